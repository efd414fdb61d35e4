// Talk-back's pace on the process's clock, set by hand: whatever the capture device delivers, the
// camera gets one block per 100 ms of real time, with at most a short burst after a stall. Then
// OpenAL's own capture of ALSA's null device, a device without a clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ostrel/talk_back_rig.h"
#include "view/talk_back.h"

using namespace ostrel::view;

namespace {

std::atomic<uint64_t> g_now{5'000'000};
uint64_t Now() { return g_now.load(); }

// A capture whose blocks the test delivers itself, one call at a time.
class HandCapture final : public AudioCapture {
 public:
  explicit HandCapture(Sink *out) : out_(out) {}
  bool start(Sink sink) override {
    *out_ = std::move(sink);
    return true;
  }
  void stop() override { *out_ = nullptr; }

 private:
  Sink *out_;
};

class TalkBackPace : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockSource(Now);
    TalkBack &t = TalkBack::instance();
    t.setCaptureFactory([this] { return std::make_unique<HandCapture>(&sink_); });
    t.setSender([this](std::span<const uint8_t> frame, int channel) {
      sent_.push_back(g_now.load());
      EXPECT_EQ(frame.size(), kTalkBlockSamples);
      EXPECT_EQ(channel, 3);
      return static_cast<int>(frame.size());
    });
    ASSERT_TRUE(t.start(3));
    ASSERT_TRUE(sink_);
  }
  void TearDown() override {
    TalkBack &t = TalkBack::instance();
    t.stop();
    t.setCaptureFactory(nullptr);
    t.setSender(nullptr);
    SetClockSource(nullptr);
  }
  // Delivers `blocks` blocks, `gapMs` of the clock apart.
  void Deliver(int blocks, uint64_t gapMs) {
    for (int i = 0; i < blocks; ++i) {
      sink_(samples_.data(), samples_.size());
      g_now += gapMs;
    }
  }
  // Blocks sent in [from, to) of the clock.
  size_t SentBetween(uint64_t from, uint64_t to) const {
    size_t n = 0;
    for (uint64_t t : sent_) n += t >= from && t < to ? 1 : 0;
    return n;
  }

  AudioCapture::Sink sink_;
  std::vector<int16_t> samples_ = std::vector<int16_t>(kTalkBlockSamples, 1000);
  std::vector<uint64_t> sent_;
};

TEST_F(TalkBackPace, ACaptureTenTimesFasterThanRealTimeIsSentAtRealTime) {
  const uint64_t start = g_now.load();
  Deliver(1000, 10);  // 100 s of sound in 10 s
  const uint64_t end = g_now.load();
  // Ten blocks a second, beyond the two that may run ahead at the start.
  EXPECT_LE(sent_.size(), (end - start) / TalkPacer::kTalkBlockMs + 3);
  EXPECT_GE(sent_.size(), (end - start) / TalkPacer::kTalkBlockMs);
  for (uint64_t second = start + 1000; second + 1000 <= end; second += 1000)
    EXPECT_EQ(SentBetween(second, second + 1000), 10u) << "second " << (second - start) / 1000;
}

TEST_F(TalkBackPace, ARealTimeCaptureLosesNothing) {
  // A device that hands its blocks over a little early and late in turn (its thread polls).
  for (int i = 0; i < 300; ++i) {
    sink_(samples_.data(), samples_.size());
    g_now += i % 2 == 0 ? 80 : 120;
  }
  EXPECT_EQ(sent_.size(), 300u);
}

TEST_F(TalkBackPace, AStalledCaptureCatchesUpOnlyItsLastSecond) {
  Deliver(10, 100);
  const size_t before = sent_.size();
  ASSERT_EQ(before, 10u);
  g_now += 5'000;  // the device stalls for 5 s, then hands over its whole backlog at once
  Deliver(50, 0);
  const size_t burst = sent_.size() - before;
  EXPECT_LE(burst, (TalkPacer::kLagMs + TalkPacer::kLeadMs) / TalkPacer::kTalkBlockMs + 1);
  EXPECT_GE(burst, TalkPacer::kLagMs / TalkPacer::kTalkBlockMs);
  // Then real time again.
  const size_t afterBurst = sent_.size();
  Deliver(100, 10);
  EXPECT_LE(sent_.size() - afterBurst, 11u);
}

// A device without a clock as users meet it: OpenAL's ALSA capture of ALSA's "null" device, which keeps
// tens of millions of samples ready at every poll. OpenAL reads its settings once per process, so
// the case runs in a process of its own; the clock is the test's, moved by the capture's waits.
TEST(TalkBackNullDevice, OpenAlsCaptureOfAlsasNullDeviceIsPacedAndSaidOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char dir[] = "/tmp/ostrel-talk-XXXXXX";
        if (mkdtemp(dir) == nullptr) _exit(2);
        const std::string conf = std::string(dir) + "/alsoft.conf";
        std::ofstream(conf) << "[alsa]\ncapture = null\n";
        setenv("ALSOFT_DRIVERS", "alsa", 1);
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        constexpr uint64_t kSpanMs = 10'000;
        int rc = 0;
        {
          talk_back_rig::ClockedTalk talk;
          if (!talk.start(MakeOpenAlDevice(), kSpanMs)) {
            fprintf(stderr, "the null capture device did not open\n");
            _exit(3);
          }
          if (!talk.finish()) _exit(4);
          const size_t sent = talk.sentBetween(talk.startMs(), talk.endMs());
          const std::vector<std::string> lines = talk_back_rig::ClockedTalk::lines();
          fprintf(stderr, "%zu blocks sent in %llu ms, %zu log lines, %llu waits\n", sent,
                  static_cast<unsigned long long>(kSpanMs), lines.size(),
                  static_cast<unsigned long long>(talk.waits()));
          for (const std::string &l : lines) fprintf(stderr, "log: %s", l.c_str());
          if (sent < kSpanMs / TalkPacer::kTalkBlockMs || sent > kSpanMs / TalkPacer::kTalkBlockMs + 3) rc = 5;
          if (talk.waits() != kSpanMs / kCapturePollMs) rc = 6;
          if (lines.size() != 1 || lines[0].find("ahead of real time") == std::string::npos) rc = 7;
          if (talk.malformed() != 0) rc = 8;
        }
        std::system((std::string("rm -rf ") + dir).c_str());
        _exit(rc);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
