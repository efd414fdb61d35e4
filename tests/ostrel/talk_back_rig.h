// Talk-back on a clock the test moves: the capture thread's waits between polls move the clock on
// (nothing sleeps), the sender notes when each block left, and every log line is kept. The clock
// runs for the span the test asks for and then stands until the test stops talk-back, so what
// was sent in the span can be counted whatever the machine's speed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "view/talk_back.h"

namespace talk_back_rig {

inline std::atomic<uint64_t> g_rig_now{7'000'000};
inline uint64_t RigNow() { return g_rig_now.load(); }

inline std::mutex g_rig_lines_mutex;
inline std::vector<std::string> g_rig_lines;
inline void RigLogSink(const char *line, size_t len) {
  std::lock_guard<std::mutex> lock(g_rig_lines_mutex);
  g_rig_lines.emplace_back(line, len);
}

class ClockedTalk {
 public:
  static constexpr int kChannel = 3;

  ClockedTalk() {
    g_rig_lines.clear();
    savedLevel_ = debugLevel.load();
    debugLevel.store(kDefaultDebugLevel);
    SetLogSink(RigLogSink);
    SetClockSource(RigNow);
  }
  ~ClockedTalk() {
    release();
    ostrel::view::TalkBack &t = ostrel::view::TalkBack::instance();
    t.stop();
    t.setCaptureFactory(nullptr);
    t.setSender(nullptr);
    SetClockSource(nullptr);
    SetLogSink(nullptr);
    debugLevel.store(savedLevel_);
  }

  // Talk-back on kChannel from `device`, the clock running `spanMs` from now.
  bool start(std::unique_ptr<ostrel::view::CaptureDevice> device, uint64_t spanMs) {
    start_ = g_rig_now.load();
    end_ = start_ + spanMs;
    auto shared = std::make_shared<std::unique_ptr<ostrel::view::CaptureDevice>>(std::move(device));
    ostrel::view::TalkBack &t = ostrel::view::TalkBack::instance();
    t.setCaptureFactory([this, shared] {
      return ostrel::view::MakePolledCapture(std::move(*shared), [this](uint64_t ms) { wait(ms); });
    });
    t.setSender([this](std::span<const uint8_t> frame, int channel) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(g_rig_now.load());
      if (frame.size() != ostrel::view::kTalkBlockSamples || channel != kChannel) ++malformed_;
      return static_cast<int>(frame.size());
    });
    return t.start(kChannel);
  }

  // Waits (at most a minute of real time) until the clock has run its span, then stops talk-back.
  bool finish() {
    bool reached;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      reached = changed_.wait_for(lock, std::chrono::minutes(1), [&] { return atEnd_; });
    }
    release();
    ostrel::view::TalkBack::instance().stop();
    return reached;
  }

  uint64_t startMs() const { return start_; }
  uint64_t endMs() const { return end_; }
  // Blocks sent in [from, to) of the clock.
  size_t sentBetween(uint64_t from, uint64_t to) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (uint64_t t : sent_) n += t >= from && t < to ? 1 : 0;
    return n;
  }
  size_t sentTotal() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_.size();
  }
  size_t malformed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return malformed_;
  }
  // Waits the capture thread made while the clock ran its span.
  uint64_t waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }
  static std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(g_rig_lines_mutex);
    return g_rig_lines;
  }

 private:
  void wait(uint64_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (g_rig_now.load() + ms <= end_) {
      ++waits_;
      g_rig_now += ms;
      return;
    }
    atEnd_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    // Released, the clock stands until the capture stops; its last polls need not spin.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  uint32_t savedLevel_ = 0;
  uint64_t start_ = 0, end_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool atEnd_ = false, released_ = false;
  uint64_t waits_ = 0;
  size_t malformed_ = 0;
  std::vector<uint64_t> sent_;
};

}  // namespace talk_back_rig
