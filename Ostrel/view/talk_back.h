// Talk-back: the computer's microphone to the speaker of the camera on one tile. Capture runs
// behind AudioCapture on its own thread; each 800-sample block (100 ms at 8 kHz) is mu-law
// encoded and sent to the engine for the talking tile's channel. One capture for the process,
// so at most one tile talks at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

namespace ostrel::view {

inline constexpr size_t kTalkBlockSamples = 800;

class AudioCapture {
 public:
  using Sink = std::function<void(const int16_t *samples, size_t count)>;
  virtual ~AudioCapture() = default;
  // Starts delivering blocks of kTalkBlockSamples 8 kHz mono samples to `sink`, on the capture's
  // own thread. False when the device cannot be opened or started.
  virtual bool start(Sink sink) = 0;
  // Stops and joins the capture thread; no block is delivered after it returns.
  virtual void stop() = 0;
  // Whether the capture delivers its blocks at the clock's pace itself (the polled capture does).
  // Talk-back paces only a capture that does not: two pacers reading the clock at different
  // moments drift apart over stalls, and the second would drop blocks the first had let through.
  virtual bool pacesItself() const { return false; }
};

// Keeps talk-back at the rate its audio represents, one block per kTalkBlockMs of the clock,
// whatever the capture device delivers: a block that runs further ahead than kLeadMs is dropped.
// A device that fell behind (a stall, then its backlog at once) may catch up by at most kLagMs,
// so the camera never gets more than a short burst. Used from one thread at a time.
class TalkPacer {
 public:
  static constexpr uint64_t kTalkBlockMs = 100;  // 800 samples at 8 kHz
  static constexpr uint64_t kLeadMs = 200;
  static constexpr uint64_t kLagMs = 1000;

  // True when the block captured now is to be sent.
  bool admit(uint64_t nowMs);
  // Whether admit(nowMs) would take a block, without counting one.
  bool wouldAdmit(uint64_t nowMs) const { return !started_ || sentUntil_ <= nowMs + kLeadMs; }
  uint64_t dropped() const { return dropped_; }

 private:
  bool started_ = false;
  uint64_t sentUntil_ = 0;  // clock time up to which the blocks sent so far play
  uint64_t dropped_ = 0;
};

// What the capture loop asks of an input device. OpenAL's capture in the program.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // Opens and starts the device; false when it cannot.
  virtual bool open() = 0;
  virtual void close() = 0;
  // Samples ready to be taken.
  virtual long ready() = 0;
  // Takes `count` of the ready samples.
  virtual void take(int16_t *out, size_t count) = 0;
};

// The default input device through OpenAL capture: 8000 Hz mono 16-bit with room for 1600 samples.
std::unique_ptr<CaptureDevice> MakeOpenAlDevice();

// A capture that polls `device` on a thread of its own, every kCapturePollMs, and takes from it only the
// blocks the clock (gettime_ms) has made due, at the pace of TalkPacer. A device without a clock
// of its own (ALSA's null device keeps tens of millions of samples "ready" at every poll) is thus
// read at ten blocks a second instead of as fast as the thread can run; that it runs ahead of the
// clock is logged once per capture. `wait` is how the thread waits between polls (by default it
// sleeps); tests pass one that moves their clock.
using CaptureWait = std::function<void(uint64_t ms)>;
std::unique_ptr<AudioCapture> MakePolledCapture(std::unique_ptr<CaptureDevice> device, CaptureWait wait = {});
inline constexpr uint64_t kCapturePollMs = 20;

// The polled capture of the OpenAL device.
std::unique_ptr<AudioCapture> MakeOpenAlCapture();

// The process's one running talk-back: encodes what the capture delivers and sends it, paced by
// the monotonic clock (gettime_ms), for the channel it was started for.
class TalkBack {
 public:
  using Sender = std::function<int(std::span<const uint8_t>, int channel)>;
  static TalkBack &instance();

  // Who captures and who sends; tests install their own.
  void setCaptureFactory(std::function<std::unique_ptr<AudioCapture>()> factory);
  void setSender(Sender sender);

  // False when it already runs (for any channel) or the capture does not start.
  bool start(int channel);
  void stop();
  bool running() const { return capture_ != nullptr; }
  int channel() const { return channel_.load(); }

 private:
  std::function<std::unique_ptr<AudioCapture>()> factory_;
  Sender sender_;
  std::unique_ptr<AudioCapture> capture_;
  std::atomic<int> channel_{-1};
};

}  // namespace ostrel::view
