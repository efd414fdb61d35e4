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

class OpenAlCapture final : public AudioCapture {
 public:
  ~OpenAlCapture() override { stop(); }

  bool start(Sink sink) override {
    if (device_ != nullptr) return false;
    device_ = alcCaptureOpenDevice(nullptr, 8000, AL_FORMAT_MONO16, 1600);
    if (device_ == nullptr) {
      VIEW_ERR("talk-back: no capture device\n");
      return false;
    }
    alcCaptureStart(device_);
    running_ = true;
    thread_ = std::thread([this, sink = std::move(sink)] {
      std::vector<int16_t> block(kTalkBlockSamples);
      while (running_.load()) {
        ALCint available = 0;
        alcGetIntegerv(device_, ALC_CAPTURE_SAMPLES, 1, &available);
        while (available >= static_cast<ALCint>(kTalkBlockSamples) && running_.load()) {
          alcCaptureSamples(device_, block.data(), static_cast<ALCsizei>(kTalkBlockSamples));
          sink(block.data(), block.size());
          available -= static_cast<ALCint>(kTalkBlockSamples);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    return true;
  }

  void stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (device_ != nullptr) {
      alcCaptureStop(device_);
      alcCaptureCloseDevice(device_);
      device_ = nullptr;
    }
  }

 private:
  ALCdevice *device_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioCapture> MakeOpenAlCapture() { return std::make_unique<OpenAlCapture>(); }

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
  if (capture_ != nullptr) {
    VIEW_INFO("\n [%s:%d] is already running! ignore~\n", "TalkBack::start", __LINE__);
    return false;
  }
  std::unique_ptr<AudioCapture> capture = factory_ ? factory_() : MakeOpenAlCapture();
  if (!capture) return false;
  channel_ = channel;
  Sender send = sender_ ? sender_ : Sender([](std::span<const uint8_t> frame, int channel) {
    return link::SendAudioData(frame, channel);
  });
  // Each capture paces afresh; only its own thread uses the pacer.
  auto pacer = std::make_shared<TalkPacer>();
  const bool ok = capture->start([this, send, pacer](const int16_t *samples, size_t count) {
    if (!pacer->admit(gettime_ms())) {
      // A device running ahead of the clock: at 1 in 100 dropped blocks it is said in the log.
      if (pacer->dropped() % 100 == 1) VIEW_INFO("talk-back: capture runs ahead of real time, %llu blocks dropped\n",
                                                 static_cast<unsigned long long>(pacer->dropped()));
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
    channel_ = -1;
    return false;
  }
  capture_ = std::move(capture);
  return true;
}

void TalkBack::stop() {
  if (capture_) {
    capture_->stop();
    capture_.reset();
  }
  channel_ = -1;
}

}  // namespace ostrel::view
