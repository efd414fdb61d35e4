// The panel's one poll, and the temperature poll's ticket against the reply store: only this
// camera's answer, arriving after the request, completes it. The poll's beat comes from the
// settings.
#include <gtest/gtest.h>

#include "base/config.h"
#include "link/reply_store.h"
#include "settings/core/panel_ids.h"
#include "settings/panel/panel_poll.h"

namespace ostrel::panel {
namespace {

struct PollFixture : ::testing::Test {
  ManualTicker *ticker = nullptr;
  int spinnerHides = 0;
  std::unique_ptr<PanelPoll> poll;
  void SetUp() override {
    auto t = std::make_unique<ManualTicker>();
    ticker = t.get();
    poll = std::make_unique<PanelPoll>(std::move(t), [this] { ++spinnerHides; });
  }
};

TEST_F(PollFixture, OnePollAtATime) {
  int a = 0, b = 0;
  poll->start([&] { ++a; });
  ticker->tick();
  poll->start([&] { ++b; });  // replaces the first
  ticker->tick();
  ticker->tick();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(spinnerHides, 0) << "a replacing start leaves the spinner to the new poll";
}

TEST_F(PollFixture, StopHidesTheSpinnerOnlyWhileAPollRuns) {
  poll->stop();
  EXPECT_EQ(spinnerHides, 0);
  int ticks = 0;
  poll->start([&] { ++ticks; });
  poll->stop();
  EXPECT_EQ(spinnerHides, 1);
  EXPECT_FALSE(poll->active());
  ticker->tick();
  EXPECT_EQ(ticks, 0);
  poll->stop();
  EXPECT_EQ(spinnerHides, 1);
}

TEST_F(PollFixture, ATickMayEndItsOwnPoll) {
  int ticks = 0;
  poll->start([&] {
    if (++ticks == 2) poll->stop();
  });
  for (int i = 0; i < 5; ++i) ticker->tick();
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(spinnerHides, 1);
}

TEST(PanelTemperatureTicket, OnlyThisCamerasLaterAnswerCompletesThePoll) {
  link::ReplyStore store;
  auto reply = [&](const char *camID, int type) {
    link::SettingsReply r;
    r.msgType = type;
    r.camID = camID;
    store.publish(r);
  };
  reply("123456789", kTemperatureReplyType);  // older than the request
  const link::SettingsTicket ticket = store.begin("123456789", {kTemperatureReplyType}, 6);

  auto t = std::make_unique<ManualTicker>();
  ManualTicker *ticker = t.get();
  PanelPoll poll(std::move(t), nullptr);
  bool done = false;
  poll.start([&] {
    if (store.replyFor(ticket)) {
      done = true;
      poll.stop();
    }
  });
  ticker->tick();
  EXPECT_FALSE(done);
  reply("987654321", kTemperatureReplyType);  // another camera
  reply("123456789", 121);                    // another kind of reply
  ticker->tick();
  EXPECT_FALSE(done);
  reply("123456789", kTemperatureReplyType);
  ticker->tick();
  EXPECT_TRUE(done);
  EXPECT_FALSE(poll.active());
}

// The timers the application's panel and windows tick on read the beat when they are made.
TEST(SettingsPollBeat, TheApplicationsTimerTicksOnTheSettingsBeat) {
  const Settings saved = CurrentSettings();
  Settings s = saved;
  ASSERT_TRUE(s.set("settings_tick_ms", "120"));
  SetCurrentSettings(s);
  const int fast = settings::TimerTicker::settingsPoll()->intervalMs();
  SetCurrentSettings(saved);
  const int usual = settings::TimerTicker::settingsPoll()->intervalMs();
  EXPECT_EQ(fast, 120);
  EXPECT_EQ(usual, settings::SettingsTickMs(saved));
  EXPECT_NE(fast, usual);
}

}  // namespace
}  // namespace ostrel::panel
