#include "base/clock.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<ClockSource> g_clock_source{nullptr};

}  // namespace

uint64_t gettime_ms() {
  if (ClockSource source = g_clock_source.load(std::memory_order_acquire)) return source();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint32_t gettime_sec() { return static_cast<uint32_t>(gettime_ms() / 1000); }

uint32_t wallclock_sec() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

void SetClockSource(ClockSource source) { g_clock_source.store(source, std::memory_order_release); }
