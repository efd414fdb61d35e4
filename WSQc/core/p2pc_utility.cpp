/*
 * Supplies the engine's one random source: a Mersenne Twister behind a mutex, seeded on the first
 * draw from getrandom unless a test seeded it first, so draws from every thread share one
 * sequence. OSR IDs are drawn from it, and bounded text copies and a monotonic millisecond clock
 * sit beside it.
 */
#include "core/p2pc_utility.h"

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "base/log.h"

namespace {

struct RandomSource {
  std::mutex mutex;
  std::mt19937 engine;
  bool seeded = false;
};

RandomSource &random_source() {
  static RandomSource source;
  return source;
}

}  // namespace

uint32_t p2pc_rand() {
  RandomSource &rs = random_source();
  std::lock_guard<std::mutex> lock(rs.mutex);
  if (!rs.seeded) {
    uint32_t seed = 0;
    // A short or failed getrandom read falls back to std::random_device for the seed.
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      seed = static_cast<uint32_t>(std::random_device{}());
    }
    rs.engine.seed(seed);
    rs.seeded = true;
  }
  return static_cast<uint32_t>(rs.engine()) & 0x7fffffffu;
}

void p2pc_seed_random(uint32_t seed) {
  RandomSource &rs = random_source();
  std::lock_guard<std::mutex> lock(rs.mutex);
  rs.engine.seed(seed);
  rs.seeded = true;
}

void CopyTextBounded(char *dst, size_t size, const char *src) {
  if (dst == nullptr || size == 0) return;
  if (src == nullptr) {
    dst[0] = '\0';
    return;
  }
  // With size 8 and a 20-character src, n is 7 and dst[7] holds the terminator.
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void DrawOsrId(uint8_t out[4]) {
  const uint32_t a = p2pc_rand(), b = p2pc_rand();
  out[0] = static_cast<uint8_t>(a);
  out[1] = static_cast<uint8_t>(a >> 8);
  out[2] = static_cast<uint8_t>(b);
  out[3] = static_cast<uint8_t>(b >> 8);
}

std::string TimeText() {
  char buf[16];
  FormatTime2String(0, buf, sizeof buf);
  return buf;
}

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
