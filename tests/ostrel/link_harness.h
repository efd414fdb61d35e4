// What the engine link's tests share: a GUI-thread stand-in that runs posted tasks when the test
// says so, a hand-driven wait timer, a media path that records every call, and a link started
// on test ports with all of them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/link_state.h"
#include "link/media_path.h"
#include "link/osr.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"

namespace linktest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// "AB CD 00 05" -> bytes.
inline Bytes Hex(const std::string &text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const Bytes &b) {
  static const char *digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// The GUI thread's queue, run by the test.
class ManualPoster {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }
  // Runs what is queued now; the number run.
  size_t drain() {
    std::deque<std::function<void()>> run;
    {
      std::lock_guard lock(mutex_);
      run.swap(tasks_);
      ran_ += run.size();
    }
    for (auto &t : run) t();
    return run.size();
  }
  // Runs the oldest queued task only; false when none is queued.
  bool drainOne() {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      ++ran_;
    }
    task();
    return true;
  }
  // Waits (bounded) until `n` tasks have been posted in all, counting those already run.
  bool WaitPosted(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ran_ + tasks_.size() >= n; });
  }
  size_t posted() {
    std::lock_guard lock(mutex_);
    return ran_ + tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  size_t ran_ = 0;
};

// Timers that fire when the test says so.
class ManualTimer final : public ostrel::link::WaitTimer {
 public:
  void start(uint32_t ms, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    timers_.push_back({ms, std::move(fire)});
  }
  // Fires every timer started so far; the number fired.
  size_t fireAll() {
    std::vector<std::pair<uint32_t, std::function<void()>>> run;
    {
      std::lock_guard lock(mutex_);
      run.swap(timers_);
    }
    for (auto &t : run) t.second();
    return run.size();
  }
  std::vector<uint32_t> durations() {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> out;
    for (auto &t : timers_) out.push_back(t.first);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, std::function<void()>>> timers_;
};

// Every call the receive thread makes into the media side, in order.
class RecordingMediaPath final : public ostrel::link::MediaPath {
 public:
  struct Call {
    char kind;  // 'f' feed, 'p' play reset, 'b' playback reset, 't' timebase, 's' stop
    int channel;
    Bytes data;
  };
  void feed(int channel, std::span<const uint8_t> datagram, uint64_t) override {
    add({'f', channel, Bytes(datagram.begin(), datagram.end())});
  }
  void resetForPlay(int channel) override { add({'p', channel, {}}); }
  void resetForPlayback(int channel) override { add({'b', channel, {}}); }
  void restartTimebase(int channel) override { add({'t', channel, {}}); }
  void resetOnStop(int channel) override { add({'s', channel, {}}); }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls other than feeds, as "kind channel" words ("p2 t2 s2").
  std::string resets() {
    std::lock_guard lock(mutex_);
    std::string s;
    for (auto &c : calls_) {
      if (c.kind == 'f') continue;
      if (!s.empty()) s += ' ';
      s += c.kind;
      s += std::to_string(c.channel);
    }
    return s;
  }
  size_t feeds(int channel) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto &c : calls_) n += c.kind == 'f' && c.channel == channel;
    return n;
  }
  template <class Pred>
  bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(calls_); });
  }

 private:
  void add(Call c) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(c));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// A plain socket on 127.0.0.1 standing where the engine listens, for byte-exact checks.
class Capture {
 public:
  explicit Capture(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~Capture() { close(fd_); }
  bool ok() const { return ok_; }
  // The next datagram, or empty when none came within a second.
  Bytes next() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return {};
    Bytes b(65536);
    ssize_t n = recv(fd_, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
  bool idle() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

struct Ports {
  uint16_t viewer = 17038;
  uint16_t engine = 17037;
  uint16_t listener = 17039;
};

// The link on test ports with the manual poster, timer and recording media path. Every test
// starts from fresh link state, blocks and waits.
class LinkHarness {
 public:
  explicit LinkHarness(Ports ports = {}) : ports_(ports) {
    ostrel::link::ResetLinkState();
    ostrel::link::ResetSettingsBlocks();
    ostrel::link::ResetWaits();
    ostrel::link::LinkStats().clear();
    config.viewer_port = ports.viewer;
    config.engine_port = ports.engine;
    config.listener_port = ports.listener;
  }
  ~LinkHarness() { stop(); }

  int start() {
    ostrel::link::LinkHooks hooks;
    hooks.media = &media;
    hooks.post = [this](std::function<void()> t) { poster.post(std::move(t)); };
    hooks.timer = timer;
    hooks.random = [this] { return next_random; };
    return ostrel::link::InitOSR(config, std::move(hooks));
  }
  void stop() { ostrel::link::StopOSR(); }

  ostrel::link::LinkConfig config;
  ManualPoster poster;
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  RecordingMediaPath media;
  // What every media-port draw gives: 1 draws port 40001.
  uint32_t next_random = 1;

 private:
  Ports ports_;
};

}  // namespace linktest
