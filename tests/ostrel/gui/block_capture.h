// A microphone for talk-back tests: a thread of its own hands the sink one block of
// kTalkBlockSamples samples every `period`, each filled by `fill` (`n` counts the samples so far).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "view/talk_back.h"

namespace view_test {

class BlockCapture final : public ostrel::view::AudioCapture {
 public:
  using Fill = std::function<void(std::vector<int16_t> &block, size_t &n)>;
  BlockCapture(std::chrono::microseconds period, Fill fill) : period_(period), fill_(std::move(fill)) {}
  ~BlockCapture() override { stop(); }

  bool start(Sink sink) override {
    running_ = true;
    thread_ = std::thread([this, sink = std::move(sink)] {
      std::vector<int16_t> block(ostrel::view::kTalkBlockSamples);
      size_t n = 0;
      while (running_.load()) {
        fill_(block, n);
        sink(block.data(), block.size());
        std::this_thread::sleep_for(period_);
      }
    });
    return true;
  }
  void stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  const std::chrono::microseconds period_;
  const Fill fill_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace view_test
