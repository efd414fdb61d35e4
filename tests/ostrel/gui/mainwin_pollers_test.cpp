// The video and night-mode reads of the camera menu, ticked by hand: the video wait against
// recorded waits, the night-mode poll against a real reply store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "app/pollers.h"
#include "ui/strings.h"
#include "ostrel/gui/gui_test_support.h"

namespace ostrel::app {
namespace {

using gui_test::App;

const QString kPolledCam = QStringLiteral("123456789");

class MainwinVideoPoller : public ::testing::Test {
 protected:
  MainwinVideoPoller() {
    App();
    VideoSettingsPoller::Ports p;
    p.registerWait = [this](std::function<void(int)> done) {
      events.push_back("wait");
      waits.push_back(std::move(done));
      return static_cast<uint64_t>(waits.size());
    };
    p.send = [this](const QString &cam) {
      events.push_back("send " + cam.toStdString());
      return 0;
    };
    p.openWindow = [this](const QString &cam, const QString &title) { opened.emplace_back(cam, title); };
    p.alert = [this](const QString &key) { alerts.push_back(key); };
    poller = std::make_unique<VideoSettingsPoller>(std::move(p));
  }
  std::vector<std::string> events;
  std::vector<std::function<void(int)>> waits;
  std::vector<std::pair<QString, QString>> opened;
  std::vector<QString> alerts;
  std::unique_ptr<VideoSettingsPoller> poller;
};

TEST_F(MainwinVideoPoller, LateAnswerGetsExactlyOneMoreRead) {
  ASSERT_TRUE(poller->start(kPolledCam, QStringLiteral("door")));
  EXPECT_EQ(events, (std::vector<std::string>{"wait", "send 123456789"}));
  EXPECT_FALSE(poller->start(kPolledCam, QStringLiteral("door")));  // one read at a time
  poller->tick();                                              // nothing yet
  EXPECT_EQ(poller->sends(), 1);
  waits[0](-1);  // the wait's time-out
  poller->tick();
  EXPECT_EQ(poller->sends(), 2);
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], "wait");
  waits[0](1);  // the first read's answer arrives after all: not this attempt's
  poller->tick();
  EXPECT_TRUE(opened.empty());
  waits[1](1);
  poller->tick();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].second, QStringLiteral("%1 - ( 123456789 / door )").arg(ui::localized("video setting")));
  EXPECT_EQ(poller->sends(), 2);
  EXPECT_FALSE(poller->active());
  EXPECT_FALSE(poller->timer()->isActive());
}

// A reply without a result is a failure, as a refusal is, and is asked once more. The refusal of
// an ID the engine cannot use (-(10 + 11)) is not: it says so in the play's words at the first
// tick after it; every other failure ends in the read's words, a wrong administrator's too.
TEST_F(MainwinVideoPoller, AFailedReadAlertsOnceAndSaysWhyWhereItCan) {
  struct Case {
    int value;
    const char *key;
    int sends;
  };
  const Case cases[] = {{0, "get settings failed", 2},
                        {-15, "get settings failed", 2},
                        {-36, "get settings failed", 2},
                        {-21, "camera ID not valid", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    alerts.clear();
    waits.clear();
    ASSERT_TRUE(poller->start(kPolledCam, QStringLiteral("door")));
    waits[0](c.value);
    poller->tick();
    if (c.sends == 2) {
      EXPECT_TRUE(alerts.empty());
      ASSERT_EQ(waits.size(), 2u);
      waits[1](c.value);
      poller->tick();
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(alerts, std::vector<QString>{QString::fromLatin1(c.key)});
    EXPECT_EQ(poller->sends(), c.sends);
    EXPECT_FALSE(poller->active());
  }
}

class MainwinNightPoller : public ::testing::Test {
 protected:
  MainwinNightPoller() {
    App();
    NightModePoller::Ports p;
    p.begin = [this](const QString &cam) { return store.begin(cam, {kNightModeReply}, -1); };
    p.send = [this](const QString &) {
      ++sends;
      return 0;
    };
    p.replyFor = [this](const link::SettingsTicket &t) { return store.replyFor(t); };
    p.openWindow = [this](const QString &cam, const QString &title) { opened.emplace_back(cam, title); };
    p.alert = [this](const QString &key) { alerts.push_back(key); };
    poller = std::make_unique<NightModePoller>(std::move(p));
  }
  void publish(int type, const QString &cam, QVariantMap values) {
    link::SettingsReply r;
    r.msgType = type;
    r.camID = cam;
    r.values = std::move(values);
    store.publish(r);
  }
  link::ReplyStore store;
  int sends = 0;
  std::vector<std::pair<QString, QString>> opened;
  std::vector<QString> alerts;
  std::unique_ptr<NightModePoller> poller;
};

TEST_F(MainwinNightPoller, AnswerOpensTheWindowTitledWithoutTheCamera) {
  publish(kNightModeReply, kPolledCam, {{"responseCode_i", 0}});  // before the request: stale
  poller->start(kPolledCam);
  EXPECT_EQ(sends, 1);
  poller->tick();
  EXPECT_TRUE(opened.empty());
  publish(89, kPolledCam, {{"responseCode_i", 0}});                                 // another type
  publish(kNightModeReply, QStringLiteral("987654321"), {{"responseCode_i", 0}});  // another camera
  poller->tick();
  EXPECT_TRUE(opened.empty());
  publish(kNightModeReply, kPolledCam, {{"responseCode_i", 0}});
  poller->tick();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].second, ui::localized("night mode control"));
  EXPECT_TRUE(alerts.empty());
}

// A refusal ends the read at once, in the night-mode read's words whatever the camera's reason
// (a wrong administrator too); an ID the engine cannot use in the words a play of it shows.
TEST_F(MainwinNightPoller, FailedCodeAlertsAtOnce) {
  struct Case {
    int reason;
    const char *key;
  };
  const Case cases[] = {{7, "get night mode settings failed"},
                        {26, "get night mode settings failed"},
                        {11, "camera ID not valid"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    alerts.clear();
    ASSERT_TRUE(poller->start(kPolledCam));
    publish(kNightModeReply, kPolledCam, {{"responseCode_i", 2}, {"failedReason_i", c.reason}});
    poller->tick();
    EXPECT_EQ(alerts, std::vector<QString>{QString::fromLatin1(c.key)});
    EXPECT_EQ(poller->ticks(), 0);
    EXPECT_FALSE(poller->active());
    EXPECT_TRUE(opened.empty());
  }
  EXPECT_EQ(sends, 3);
}

TEST_F(MainwinNightPoller, FifteenTicksFail) {
  poller->start(kPolledCam);
  for (int i = 0; i < 14; ++i) poller->tick();
  EXPECT_TRUE(alerts.empty());
  poller->tick();
  EXPECT_EQ(alerts, std::vector<QString>{"get night mode settings failed"});
  EXPECT_FALSE(poller->timer()->isActive());
  poller->tick();
  EXPECT_EQ(alerts.size(), 1u);
}

}  // namespace
}  // namespace ostrel::app
