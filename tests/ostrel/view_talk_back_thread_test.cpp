// Talk-back's capture thread against a device without a clock, on a clock the test moves: blocks
// still leave at ten a second, the device is read only for the blocks that leave, the thread
// waits between its polls instead of spinning, and the log says it once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"

#include "ostrel/talk_back_rig.h"
#include "view/talk_back.h"

using namespace ostrel::view;

namespace {

// ALSA's null device as OpenAL shows it: the same tens of millions of samples ready at every poll,
// and any of them taken at once.
class ClocklessDevice final : public CaptureDevice {
 public:
  struct Counts {
    std::atomic<long> takes{0};
    std::atomic<bool> open{false};
    std::mutex mutex;
    std::vector<uint64_t> polls;  // the clock at each poll
    size_t pollsBetween(uint64_t from, uint64_t to) {
      std::lock_guard<std::mutex> lock(mutex);
      size_t n = 0;
      for (uint64_t t : polls) n += t >= from && t < to ? 1 : 0;
      return n;
    }
  };
  explicit ClocklessDevice(Counts *counts) : counts_(counts) {}
  bool open() override {
    counts_->open = true;
    return true;
  }
  void close() override { counts_->open = false; }
  long ready() override {
    std::lock_guard<std::mutex> lock(counts_->mutex);
    counts_->polls.push_back(gettime_ms());
    return 34'359'738;
  }
  void take(int16_t *out, size_t count) override {
    ++counts_->takes;
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(i * 37);
  }

 private:
  Counts *counts_;
};

TEST(TalkBackCapture, ADeviceWithoutAClockIsReadAtTenBlocksASecondAndSaidOnce) {
  constexpr uint64_t kSpanMs = 20'000;
  ClocklessDevice::Counts counts;
  talk_back_rig::ClockedTalk talk;
  ASSERT_TRUE(talk.start(std::make_unique<ClocklessDevice>(&counts), kSpanMs));
  ASSERT_TRUE(talk.finish()) << "the capture thread never let the clock run its span";
  EXPECT_FALSE(counts.open.load()) << "the device was left open";

  // Ten blocks in each whole second, beyond the lead of the first instant.
  const uint64_t start = talk.startMs();
  for (uint64_t s = start + 1000; s + 1000 <= talk.endMs(); s += 1000)
    EXPECT_EQ(talk.sentBetween(s, s + 1000), 10u) << "second " << (s - start) / 1000;
  const size_t sent = talk.sentTotal();
  EXPECT_GE(sent, kSpanMs / TalkPacer::kTalkBlockMs);
  EXPECT_LE(sent, kSpanMs / TalkPacer::kTalkBlockMs + TalkPacer::kLeadMs / TalkPacer::kTalkBlockMs + 1);
  EXPECT_EQ(talk.malformed(), 0u);
  // Only what was sent was read, and the thread waited after each of its polls: one poll per
  // kCapturePollMs of the clock.
  EXPECT_EQ(static_cast<size_t>(counts.takes.load()), sent);
  EXPECT_EQ(talk.waits(), kSpanMs / kCapturePollMs);
  EXPECT_EQ(counts.pollsBetween(start, talk.endMs()), kSpanMs / kCapturePollMs);

  const std::vector<std::string> lines = talk_back_rig::ClockedTalk::lines();
  ASSERT_EQ(lines.size(), 1u) << "first: " << lines.front();
  EXPECT_NE(lines[0].find("talk-back: the capture device has sound ready ahead of real time (34359738 samples)"),
            std::string::npos)
      << lines[0];
}

// A real device on a loaded machine: now and then a read takes a while (the very first one
// included), so the clock has moved on between the poll that counted the blocks due and the moment
// a block is handed over. Every block read is sent; none is dropped on its way for being "ahead".
class StallingDevice final : public CaptureDevice {
 public:
  explicit StallingDevice(std::atomic<long> *takes) : takes_(takes) {}
  bool open() override { return true; }
  void close() override {}
  long ready() override { return 34'359'738; }
  void take(int16_t *out, size_t count) override {
    if (++*takes_ % 7 == 1) talk_back_rig::g_rig_now += 50;
    for (size_t i = 0; i < count; ++i) out[i] = 0;
  }

 private:
  std::atomic<long> *takes_;
};

TEST(TalkBackCapture, ReadsThatStallSendEveryBlockTheyRead) {
  std::atomic<long> takes{0};
  talk_back_rig::ClockedTalk talk;
  ASSERT_TRUE(talk.start(std::make_unique<StallingDevice>(&takes), 20'000));
  ASSERT_TRUE(talk.finish()) << "the capture thread never let the clock run its span";
  EXPECT_GT(takes.load(), 20) << "the device was hardly read";
  EXPECT_EQ(talk.sentTotal(), static_cast<size_t>(takes.load())) << "blocks read but not sent";
  for (const std::string &line : talk_back_rig::ClockedTalk::lines())
    EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
}

}  // namespace
