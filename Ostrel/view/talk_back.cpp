/*
 * Captures microphone audio and sends it to one camera channel as mu-law blocks. TalkBack::start
 * builds a capture (the installed factory's or the polled OpenAL one) and starts it with a sink
 * that encodes each 800-sample block and passes it to the sender with the current channel.
 * PolledCapture runs a thread that polls a CaptureDevice and takes only the blocks its own
 * TalkPacer admits, so TalkBack adds a second pacer only for captures that do not pace themselves.
 * Every stop joins the capture thread before the device is closed or the capture is dropped.
 */
#include "view/talk_back.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <chrono>
#include <vector>

#include "base/clock.h"
#include "link/requests.h"
#include "view/mulaw.h"
#include "view/view_log.h"

namespace ostrel::view {

static_assert(kTalkBlockSamples == link::kAudioFrameLen, "one captured block fills one audio request");

namespace {

class OpenAlDevice final : public CaptureDevice {
 public:
  ~OpenAlDevice() override { close(); }

  bool open() override {
    // An open device refuses a second open instead of replacing its handle.
    if (device_ != nullptr) return false;
    // The default device at 8000 Hz mono 16-bit, with a buffer of 1600 samples: two blocks, or 200
    // ms of sound.
    device_ = alcCaptureOpenDevice(nullptr, 8000, AL_FORMAT_MONO16, 1600);
    if (device_ == nullptr) {
      VIEW_ERR("talk-back: no capture device\n");
      return false;
    }
    alcCaptureStart(device_);
    return true;
  }
  void close() override {
    // Safe to repeat, so the destructor may close a device that stop already closed.
    if (device_ == nullptr) return;
    alcCaptureStop(device_);
    alcCaptureCloseDevice(device_);
    device_ = nullptr;
  }
  long ready() override {
    ALCint available = 0;
    alcGetIntegerv(device_, ALC_CAPTURE_SAMPLES, 1, &available);
    return available;
  }
  // run calls this only after ready() reported at least `count` samples.
  void take(int16_t *out, size_t count) override {
    alcCaptureSamples(device_, out, static_cast<ALCsizei>(count));
  }

 private:
  ALCdevice *device_ = nullptr;
};

class PolledCapture final : public AudioCapture {
 public:
  PolledCapture(std::unique_ptr<CaptureDevice> device, CaptureWait wait)
      : device_(std::move(device)), wait_(std::move(wait)) {
    // An empty wait falls back to sleeping on the real clock.
    if (!wait_) wait_ = [](uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  ~PolledCapture() override { stop(); }
  bool pacesItself() const override { return true; }

  bool start(Sink sink) override {
    // The device is opened before running_ is set, so a failed open leaves the capture stopped and
    // able to start again.
    if (running_.load() || !device_->open()) return false;
    running_ = true;
    thread_ = std::thread([this, sink = std::move(sink)] { run(sink); });
    return true;
  }

  void stop() override {
    // exchange lets only the first stop join and close; a stop on a capture that never started
    // does nothing.
    if (!running_.exchange(false)) return;
    if (thread_.joinable()) thread_.join();
    // The device is closed only after the join, so run never polls a closed device.
    device_->close();
  }

 private:
  // Each poll takes blocks while the device has a whole block ready and the pacer would admit one.
  // For example, a device that has 2400 samples ready at the first poll at time t gives three
  // blocks at once, because sentUntil_ goes t, t+100, t+200, and the next block would start past
  // t+200. After that, a device that always has sound ready gives one block every 100 ms of the
  // clock.
  void run(const Sink &sink) {
    std::vector<int16_t> block(kTalkBlockSamples);
    TalkPacer pace;
    bool said = false;
    while (running_.load()) {
      const uint64_t now = gettime_ms();
      const long had = device_->ready();
      long ready = had;
      while (ready >= static_cast<long>(kTalkBlockSamples) && pace.wouldAdmit(now) && running_.load()) {
        device_->take(block.data(), kTalkBlockSamples);
        pace.admit(now);
        sink(block.data(), block.size());
        // ready is counted down locally rather than asked again, so one poll never takes more than
        // it saw at its start.
        ready -= static_cast<long>(kTalkBlockSamples);
      }
      // What is left is sound the clock has not yet made: the device runs ahead of real time (one
      // without a clock has any amount ready). It waits in the device for its turn.
      if (ready >= static_cast<long>(kTalkBlockSamples) && !said) {
        said = true;
        VIEW_INFO("talk-back: the capture device has sound ready ahead of real time (%ld samples); it is read at "
                  "the pace of the clock\n",
                  had);
      }
      // With the default 20 ms wait there are about five polls per 100 ms block.
      wait_(kCapturePollMs);
    }
  }

  std::unique_ptr<CaptureDevice> device_;
  CaptureWait wait_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<CaptureDevice> MakeOpenAlDevice() { return std::make_unique<OpenAlDevice>(); }

std::unique_ptr<AudioCapture> MakePolledCapture(std::unique_ptr<CaptureDevice> device, CaptureWait wait) {
  return std::make_unique<PolledCapture>(std::move(device), std::move(wait));
}

std::unique_ptr<AudioCapture> MakeOpenAlCapture() { return MakePolledCapture(MakeOpenAlDevice()); }

// For example, with calls at now = 1000: the first call sets sentUntil_ to 1000. Blocks are then
// admitted at sentUntil_ 1000, 1100 and 1200, and the fourth (1300 > 1200) is dropped. After a
// stall until now = 5000 with sentUntil_ at 1300, it is moved to 4000, so blocks up to sentUntil_
// 5200 pass: a burst of 13.
bool TalkPacer::admit(uint64_t now) {
  if (!started_) {
    started_ = true;
    sentUntil_ = now;
  }
  // Behind the clock: the backlog is sent, but only the last kLagMs of it counts.
  if (sentUntil_ + kLagMs < now) sentUntil_ = now - kLagMs;
  if (sentUntil_ > now + kLeadMs) {
    ++dropped_;
    return false;
  }
  sentUntil_ += kTalkBlockMs;
  return true;
}

TalkBack &TalkBack::instance() {
  static TalkBack t;
  return t;
}

void TalkBack::setCaptureFactory(std::function<std::unique_ptr<AudioCapture>()> factory) {
  factory_ = std::move(factory);
}

void TalkBack::setSender(Sender sender) { sender_ = std::move(sender); }

bool TalkBack::start(int channel) {
  // Whatever channel is asked for, a running talk-back is not restarted.
  if (capture_ != nullptr) {
    VIEW_INFO("\n [%s:%d] is already running! ignore~\n", "TalkBack::start", __LINE__);
    return false;
  }
  std::unique_ptr<AudioCapture> capture = factory_ ? factory_() : MakeOpenAlCapture();
  if (!capture) return false;
  // Set before start because the sink reads channel_ on the capture thread from its first block.
  channel_ = channel;
  Sender send = sender_ ? sender_ : Sender([](std::span<const uint8_t> frame, int channel) {
    return link::SendAudioData(frame, channel);
  });
  // Each capture paces afresh; only its own thread uses the pacer.
  // A capture that paces itself is not paced again.
  auto pacer = capture->pacesItself() ? nullptr : std::make_shared<TalkPacer>();
  const bool ok = capture->start([this, send, pacer](const int16_t *samples, size_t count) {
    // A null pacer means the capture paces itself, and its blocks are sent unchecked.
    if (pacer && !pacer->admit(gettime_ms())) {
      // A capture that hands over blocks ahead of the clock: said once, however long it goes on.
      if (pacer->dropped() == 1) VIEW_INFO("talk-back: the capture delivers ahead of real time; such blocks are dropped\n");
      return;
    }
    uint8_t encoded[kTalkBlockSamples] = {};
    // A block is always sent whole: a short delivery is padded with silence.
    if (count > kTalkBlockSamples) count = kTalkBlockSamples;
    EncodeMuLaw(samples, count, encoded);
    for (size_t i = count; i < kTalkBlockSamples; ++i) encoded[i] = 0xFF;
    send(std::span<const uint8_t>(encoded, kTalkBlockSamples), channel_.load());
  });
  if (!ok) {
    // A capture that did not start leaves no channel behind.
    channel_ = -1;
    return false;
  }
  capture_ = std::move(capture);
  return true;
}

void TalkBack::stop() {
  if (capture_) {
    // stop joins the capture thread, so the sink, which holds this, is not running by the time the
    // capture is destroyed.
    capture_->stop();
    capture_.reset();
  }
  channel_ = -1;
}

}  // namespace ostrel::view
