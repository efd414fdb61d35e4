// The settings exchange: one request, the one reply that answers it, its own tick budget and its
// outcome, over the recording link, the real reply store and hand-driven ticks.
#include <gtest/gtest.h>

#include <memory>

#include "link/result_wait.h"
#include "link/share_data.h"
#include "model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "settings/core/settings_exchange.h"
#include "settings/core/video_request_queue.h"

using namespace ostrel::settings;
using ostrel::link::ShareData;
using model_test::Reply;
using testing_fakes = ostrel::settings::testing::FakeSettingsLink;

namespace {

// Camera B appears only in replies and queued requests that must never complete camera A's read.
constexpr char kCamA[] = "123456789";
constexpr char kCamB[] = "987654321";

// Fixture in which the fake link records what is sent and answers video waits on demand through
// answer(). Settings replies go straight into the real model's store through Inject, and ticks are
// driven by hand.
class SettingsExchangeTest : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    ShareData::Options o;
    o.startListener = false;
    model_ = std::make_unique<ShareData>(o);
    auto t = std::make_unique<ManualTicker>();
    ticker_ = t.get();
    // The exchange is given the fake link and the queue by reference, so the fixture must outlive
    // it.
    exchange_ = std::make_unique<SettingsExchange>(link_, *model_, std::move(t), queue_);
  }
  void TearDown() override {
    // Reset before the model, since the exchange was given *model_.
    exchange_.reset();
    model_.reset();
    DataFolders::TearDown();
  }

  // A settings reply as the engine forwards it.
  void Inject(uint8_t type, const char *camID, int code = 0, int reason = -1, uint8_t window = 6) {
    // Variable 1 is the window (6 unless given), 2 the camera ID unless null, and 9 the code (0
    // accepts, 1 refuses in these tests); the reason goes into variable 10 only when it is not
    // negative.
    Reply r(type);
    r.U8(1, window);
    if (camID != nullptr) r.Text(2, camID);
    r.U8(9, static_cast<uint8_t>(code));
    if (reason >= 0) r.U8(10, static_cast<uint8_t>(reason));
    model_->handleDatagram(r.Bytes());
  }

  // Defaults: sub page 0, camera A and fixed administrator credentials.
  static SettingsRequest Req(Builder b, int subPage = 0, const char *cam = kCamA) {
    SettingsRequest r;
    r.builder = b;
    r.camID = QString::fromLatin1(cam);
    r.user = QStringLiteral("admin");
    r.password = QStringLiteral("secret");
    r.subPage = subPage;
    return r;
  }

  void Start(const ExchangeSpec &spec) {
    // Cleared on each start, so a loop over cases sees only the current exchange's outcome.
    outcomes_.clear();
    exchange_->start(spec, [this](const ExchangeOutcome &o) { outcomes_.push_back(o); });
  }

  testing_fakes link_;
  VideoRequestQueue queue_;
  std::unique_ptr<ShareData> model_;
  ManualTicker *ticker_ = nullptr;
  std::unique_ptr<SettingsExchange> exchange_;
  std::vector<ExchangeOutcome> outcomes_;
};

TEST_F(SettingsExchangeTest, ReadWithoutReplyIsQuietTo29AndFailsAt30) {
  // Sub page 1 of the network read is message 96, and its budget is 30 ticks.
  Start(ExchangeSpec::read(Req(Builder::getNetworkSettings, 1)));
  ASSERT_EQ(link_.types(), std::vector<int>{96});
  // Ticks 1 to 29 pass with no outcome; the 30th reports a timeout with ticks 30 and stops the
  // ticker.
  EXPECT_EQ(ticker_->tick(29), 29);
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_TRUE(exchange_->running());
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].end, ExchangeOutcome::End::Message);
  EXPECT_EQ(outcomes_[0].messageKey, "get settings failed");
  EXPECT_TRUE(outcomes_[0].timedOut);
  EXPECT_EQ(outcomes_[0].ticks, 30);
  EXPECT_FALSE(ticker_->active());
}


TEST_F(SettingsExchangeTest, ACancelledReadsLateAnswerIsDroppedAndOnlyItsOwnReplyLoads) {
  model_test::LogCatcher log;
  Start(ExchangeSpec::read(Req(Builder::getInformation)));
  // Cancelling after two ticks stops the ticker and reports nothing.
  ticker_->tick(2);
  exchange_->cancel();
  EXPECT_FALSE(ticker_->active());

  Start(ExchangeSpec::read(Req(Builder::getNetworkSettings, 1)));
  // Reply 95 answers the information read, not the running read, which waits for 97; it is logged
  // as late and dropped, not loaded.
  Inject(95, kCamA);  // the information read's answer, too late
  ticker_->tick();
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_NE(log.All().find("late reply 95"), std::string::npos);

  Inject(97, kCamA);
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].loaded());
  ASSERT_TRUE(outcomes_[0].reply);
  EXPECT_EQ(outcomes_[0].reply->msgType, 97);
  // Two ticks ran for this read; only the first, which found nothing, counts, giving 1.
  EXPECT_EQ(outcomes_[0].ticks, 1) << "the tick that takes a reply does not count against the budget";
  // Its reply has been taken: the store is empty again.
  EXPECT_TRUE(model_->AnySettingsData().isEmpty());
}

TEST_F(SettingsExchangeTest, ForeignAndUnrelatedRepliesNeverCompleteARead) {
  Start(ExchangeSpec::read(Req(Builder::getNetworkSettings, 1)));
  // All four replies stay unused: two for camera B, on window 6 and on window 7, and types 89 and
  // 99, which are not this read's 97. The read can only time out.
  Inject(97, kCamB);         // another camera's wired settings
  Inject(97, kCamB, 0, -1, 7);  // nor on the engine's job window: a named camera must be this one
  Inject(89, kCamA);  // a supported-types reply of this camera
  Inject(99, kCamA);  // this camera's write reply
  ticker_->tick(29);
  EXPECT_TRUE(outcomes_.empty());
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].timedOut);
  EXPECT_EQ(outcomes_[0].messageKey, "get settings failed");
  EXPECT_FALSE(outcomes_[0].reply);
}

// Refusals: the reason picks the text, for reads and writes alike.
TEST_F(SettingsExchangeTest, RefusedRepliesShowTheReasonOrTheFailure) {
  // The first tick finds nothing; the refusal arrives before the second tick, which does not
  // count, so ticks stays 1. Reason 3 gets the read or write failure text.
  struct Case {
    bool write;
    int reason;
    const char *key;
  };
  const Case cases[] = {
      {false, 26, "admin username or password is invalid"},
      {false, 3, "get settings failed"},
      {false, 11, "camera ID not valid"},  // the engine cannot use the ID: the play's words
      {true, 26, "admin username or password is invalid"},
      {true, 3, "update settings failed"},
      {true, 11, "camera ID not valid"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.write ? "write" : "read") + " reason " + std::to_string(c.reason));
    const SettingsRequest r = Req(c.write ? Builder::setScheduleSettings : Builder::getScheduleSettings, 1);
    Start(c.write ? ExchangeSpec::write(r) : ExchangeSpec::read(r));
    ticker_->tick();
    // 109 answers the schedule read and 111 the schedule write.
    Inject(c.write ? 111 : 109, kCamA, 1, c.reason);
    ticker_->tick();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].end, ExchangeOutcome::End::Message);
    EXPECT_EQ(outcomes_[0].messageKey, c.key);
    EXPECT_EQ(outcomes_[0].failedReason, c.reason);
    EXPECT_EQ(outcomes_[0].ticks, 1);
    EXPECT_FALSE(outcomes_[0].rebootNote);
  }
}

TEST_F(SettingsExchangeTest, AStaleWriteReplyNeverReportsSuccess) {
  // This reply is already in the store before the write starts.
  Inject(99, kCamA, 0);  // answered an earlier write
  Start(ExchangeSpec::write(Req(Builder::setNetworkSettings, 1)));
  ASSERT_EQ(link_.types(), std::vector<int>{98});
  // Starting the write empties the store, so the stale 99 never passes for this write's answer and
  // the write times out at tick 30.
  EXPECT_TRUE(model_->AnySettingsData().isEmpty()) << "the store is emptied when the request goes out";
  ticker_->tick(29);
  EXPECT_TRUE(outcomes_.empty());
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].messageKey, "update settings failed");
  EXPECT_TRUE(outcomes_[0].timedOut);
}

TEST_F(SettingsExchangeTest, APppoeWriteAsksForAReboot) {
  Start(ExchangeSpec::write(Req(Builder::setNetworkSettings, 3)));
  // Sub page 3 maps the network write to 106, answered by 107.
  ASSERT_EQ(link_.types(), std::vector<int>{106});
  Inject(107, kCamA, 0);
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].messageKey, "update settings success");
  EXPECT_TRUE(outcomes_[0].rebootNote);
  // Returns the key itself as the text, so the joined text shows both keys separated by a blank
  // line.
  const auto key = [](std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); };
  EXPECT_EQ(outcomes_[0].text(key), QStringLiteral("update settings success\n\nplease reboot the camera"));
}

TEST_F(SettingsExchangeTest, TheNightModeWriteHasItsOwnCodeAndNoRebootNote) {
  // The PPPoE page was read last; the night-mode write still reports plain success.
  Start(ExchangeSpec::read(Req(Builder::getNetworkSettings, 3)));
  // Reads the PPPoE page, 104 answered by 105, before the night-mode write.
  Inject(105, kCamA, 0);
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  ASSERT_TRUE(outcomes_[0].loaded());

  Start(ExchangeSpec::write(Req(Builder::setNightModeSettings)));
  // link_.sent still holds the earlier read's 104; the night-mode write is 41 and waits for 42.
  ASSERT_EQ(link_.types(), (std::vector<int>{104, 41}));
  // 40 answers the night-mode read, so the write ignores it.
  Inject(40, nullptr, 0);  // a read's reply, not the write's
  ticker_->tick();
  EXPECT_TRUE(outcomes_.empty());
  // Night-mode replies name no camera, and the engine answers on its job window, not on the window
  // the request named: the write's 42 is taken whatever its window.
  Inject(42, nullptr, 0, -1, 7);
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].messageKey, "update settings success");
  EXPECT_FALSE(outcomes_[0].rebootNote);
}

TEST_F(SettingsExchangeTest, AnAcceptedRebootHoldsToTick30AndEndsSilently) {
  Start(ExchangeSpec::reboot(Req(Builder::reboot)));
  // The reboot is 132 and waits for 133.
  ASSERT_EQ(link_.types(), std::vector<int>{132});
  ticker_->tick(2);
  Inject(133, kCamA, 0);
  ticker_->tick();  // tick 3 finds it
  // Two empty ticks plus the one that finds the acceptance make 3; here the finding tick counts.
  EXPECT_EQ(exchange_->ticks(), 3);
  // 3 + 26 = 29, and the 30th tick ends the reboot with no message.
  EXPECT_EQ(ticker_->tick(26), 26);  // to tick 29
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_TRUE(exchange_->running());
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].end, ExchangeOutcome::End::Silent);
  EXPECT_TRUE(outcomes_[0].messageKey.empty());
  EXPECT_EQ(outcomes_[0].ticks, 30);
}

TEST_F(SettingsExchangeTest, ARefusedRebootFailsAtOnce) {
  Start(ExchangeSpec::reboot(Req(Builder::reboot)));
  // The refusal is already in the store before the first tick, and that tick is not counted, so
  // ticks is 0.
  Inject(133, kCamA, 1, 26);
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].messageKey, "admin username or password is invalid");
  EXPECT_EQ(outcomes_[0].ticks, 0);
}

// The night-mode read has one text for whatever the camera refuses it for, a wrong administrator
// too; an ID the engine cannot use has the words a play of it shows.
TEST_F(SettingsExchangeTest, ARefusedNightModeReadShowsItsOwnTextUnlessTheIdIsUnusable) {
  struct Case {
    int reason;
    const char *key;
  };
  const Case cases[] = {{26, "get night mode settings failed"},
                        {3, "get night mode settings failed"},
                        {11, "camera ID not valid"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    // Cleared so that types() shows only this case's request.
    link_.sent.clear();
    Start(ExchangeSpec::read(Req(Builder::getNightModeSettings)));
    ASSERT_EQ(link_.types(), std::vector<int>{39});
    // Night-mode replies name no camera. Reasons 26 and 3 share one text, and only reason 11 gets
    // the ID text.
    Inject(40, nullptr, 1, c.reason);
    ticker_->tick();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].end, ExchangeOutcome::End::Message);
    EXPECT_EQ(outcomes_[0].messageKey, c.key);
  }
}

TEST_F(SettingsExchangeTest, TheLoginAccountReplyEndsSilently) {
  Start(ExchangeSpec::read(Req(Builder::getAdminSettings, 1)));
  ASSERT_EQ(link_.types(), std::vector<int>{124});
  // Even a refusal with reason 26 ends this read without a message.
  Inject(125, kCamA, 1, 26);
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].end, ExchangeOutcome::End::Silent);
  EXPECT_TRUE(outcomes_[0].messageKey.empty());
}

TEST_F(SettingsExchangeTest, ACancelledPollDoesNotShortenTheNext) {
  Start(ExchangeSpec::read(Req(Builder::getNetworkSettings, 1)));
  ticker_->tick(5);
  // A cancel sends no outcome.
  exchange_->cancel();
  EXPECT_TRUE(outcomes_.empty()) << "a cancel reports nothing";
  Start(ExchangeSpec::read(Req(Builder::getNetworkSettings, 2)));
  // The next exchange starts from 0, so it gets its full 30 ticks.
  EXPECT_EQ(exchange_->ticks(), 0);
  ticker_->tick(29);
  EXPECT_TRUE(outcomes_.empty());
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].ticks, 30);
}

TEST_F(SettingsExchangeTest, BudgetsFollowTheRequest) {
  struct Case {
    ExchangeSpec spec;
    int budget;
    const char *timeoutKey;
  };
  // The night-mode read gets 15 ticks, the Wi-Fi join write 70, and the other cases 30; each times
  // out with its own key.
  const Case cases[] = {
      {ExchangeSpec::read(Req(Builder::getNightModeSettings)), 15, "get night mode settings failed"},
      {ExchangeSpec::read(Req(Builder::getNetworkSettings, 4)), 30, "get settings failed"},  // the Wi-Fi scan
      {ExchangeSpec::write(Req(Builder::setNetworkSettings, 4)), 70, "wifi Test Failed"},    // the Wi-Fi join
      {ExchangeSpec::write(Req(Builder::setNetworkSettings, 5)), 30, "update settings failed"},
      {ExchangeSpec::write(Req(Builder::setNightModeSettings)), 30, "update settings failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.spec.request.describe());
    EXPECT_EQ(c.spec.budget, c.budget);
    Start(c.spec);
    // budget - 1 ticks are quiet; the next tick times out.
    EXPECT_EQ(ticker_->tick(c.budget - 1), c.budget - 1);
    EXPECT_TRUE(outcomes_.empty());
    ticker_->tick();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_TRUE(outcomes_[0].timedOut);
    EXPECT_EQ(outcomes_[0].messageKey, c.timeoutKey);
  }
}

TEST_F(SettingsExchangeTest, TheEndCallbackMayStartTheNextExchange) {
  // The Wi-Fi join's answer starts a scan, as the network page does.
  int scans = 0;
  // Sub page 4 of the network write is 102 and is answered by 103; from the end callback, the next
  // start sends scan read 100, which waits for 101.
  exchange_->start(ExchangeSpec::write(Req(Builder::setNetworkSettings, 4)), [&](const ExchangeOutcome &o) {
    // A failing ASSERT here returns from the callback only, not from the test.
    ASSERT_EQ(o.reply->msgType, 103);
    exchange_->start(ExchangeSpec::read(Req(Builder::getNetworkSettings, 4)),
                     [&](const ExchangeOutcome &) { ++scans; });
  });
  Inject(103, kCamA, 0);
  ticker_->tick();
  EXPECT_EQ(link_.types(), (std::vector<int>{102, 100}));
  EXPECT_TRUE(exchange_->running());
  // The new exchange starts from tick 0; the finished exchange's count does not carry over.
  EXPECT_EQ(exchange_->ticks(), 0);
  Inject(101, kCamA, 0);
  ticker_->tick();
  EXPECT_EQ(scans, 1);
}

TEST_F(SettingsExchangeTest, CancelledPromptSendsNothingAndAnEmptyUserGoesOutAsNull) {
  ostrel::settings::testing::ScriptedDialogs dialogs;
  // The first prompt is cancelled and the second answered with an empty user and password.
  dialogs.credentialAnswers.push_back(std::nullopt);
  dialogs.credentialAnswers.push_back(ostrel::settings::testing::ScriptedDialogs::CredentialFields{"", ""});
  auto login = [&] {
    dialogs.credentials(QStringLiteral("please enter your administrator username and password"),
                        [&](std::optional<Credentials> c) {
                          // A cancelled prompt starts no exchange, so nothing is sent.
                          if (!c) return;
                          SettingsRequest r = Req(Builder::getPushAlarmSettings);
                          r.user = c->user;
                          r.password = c->password;
                          Start(ExchangeSpec::read(r));
                        });
  };
  login();
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_FALSE(exchange_->running());
  login();
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].messageType, 138);
  // The empty user goes out as "null", while the password stays an empty QString.
  EXPECT_EQ(link_.sent[0].request.user, QStringLiteral("null"));
  EXPECT_EQ(link_.sent[0].request.password, QString());
  EXPECT_EQ(dialogs.shown.size(), 2u);
}

// ---- video requests ----

TEST_F(SettingsExchangeTest, AVideoReadRegistersItsWaitBeforeSendingAndTheTickConsumesIt) {
  size_t waitsAtSend = 0;
  // Records how many waits exist at the moment of sending; 1 shows the wait was registered before
  // the send.
  link_.onSend = [&](const SettingsRequest &) { waitsAtSend = link_.waits.size(); };
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCamA)));
  ASSERT_EQ(link_.types(), std::vector<int>{11});
  EXPECT_EQ(waitsAtSend, 1u);
  ASSERT_EQ(link_.waits.size(), 1u);
  EXPECT_EQ(link_.waits[0].types, std::vector<uint8_t>{12});
  EXPECT_EQ(link_.waits[0].window, ostrel::link::kAnyWindow) << "the engine answers settings jobs on its job window";
  ticker_->tick(3);
  EXPECT_TRUE(outcomes_.empty());
  // answer() returns true when a registered wait took the result.
  ASSERT_TRUE(link_.answer(12, 1));
  EXPECT_TRUE(outcomes_.empty()) << "the result waits for the next tick";
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].loaded());
  EXPECT_EQ(outcomes_[0].result, 1);
  EXPECT_FALSE(queue_.busy());
}

TEST_F(SettingsExchangeTest, AFailedVideoReadIsRetriedOnceWithoutBlocking) {
  struct Case {
    int first, second;
    bool loaded;
    const char *key;
  };
  // A failed first answer makes the next tick resend once, and the second answer decides the
  // outcome. A first answer of -21 is not in this list, because that result is never resent.
  const Case cases[] = {{-1, 1, true, ""},
                        {-1, -1, false, "get settings failed"},
                        {-2, 0, false, "get settings failed"},
                        {-15, -15, false, "get settings failed"},
                        {-36, -36, false, "get settings failed"},  // the read carries no login
                        // The retry's answer is worded as a first answer would be.
                        {-15, -21, false, "camera ID not valid"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    link_.sent.clear();
    Start(ExchangeSpec::videoRead(QString::fromLatin1(kCamA)));
    ASSERT_TRUE(link_.answer(12, c.first));
    ticker_->tick();
    EXPECT_EQ(link_.types(), (std::vector<int>{11, 11})) << "the retry goes out from the tick";
    EXPECT_TRUE(outcomes_.empty());
    ASSERT_TRUE(link_.answer(12, c.second));
    ticker_->tick();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].loaded(), c.loaded);
    if (!c.loaded) {
      EXPECT_EQ(outcomes_[0].messageKey, c.key);
    }
  }
}

// -(10 + 11): the engine refused the ID itself, at once, and refuses it the same way every time.
// The read is not sent again and ends at the first tick after the answer, in the words a play of
// the ID shows.
TEST_F(SettingsExchangeTest, AVideoReadOfAnUnusableIdIsSentOnceAndEndsAtTheNextTick) {
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCamA)));
  // The result is reported at the first tick, which counts as 1, and no second request or wait is
  // made.
  ASSERT_TRUE(link_.answer(12, kVideoResultCameraIdInvalid));
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].end, ExchangeOutcome::End::Message);
  EXPECT_EQ(outcomes_[0].messageKey, "camera ID not valid");
  EXPECT_EQ(outcomes_[0].result, kVideoResultCameraIdInvalid);
  EXPECT_EQ(outcomes_[0].ticks, 1);
  EXPECT_EQ(link_.types(), std::vector<int>{11});
  EXPECT_TRUE(link_.waits.empty()) << "no second wait for a second request";
  EXPECT_FALSE(ticker_->active());
  EXPECT_FALSE(queue_.busy());
}

TEST_F(SettingsExchangeTest, ACancelledVideoReadsResultIsNeverTakenByTheNextRead) {
  model_test::LogCatcher log;
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCamA)));
  // The cancel leaves the first read's wait in place, and it keeps holding the queue.
  ticker_->tick(2);
  exchange_->cancel();
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCamA)));
  EXPECT_EQ(link_.types(), std::vector<int>{11}) << "the next read waits for the first one's answer";
  EXPECT_TRUE(queue_.busy());
  EXPECT_EQ(queue_.queued(), 1u);

  // This answer goes to the cancelled read's wait; it is logged as late and frees the queue, so
  // the queued read is sent.
  ASSERT_TRUE(link_.answer(12, 1));  // the cancelled read's answer
  EXPECT_NE(log.All().find("late video settings result 1"), std::string::npos);
  EXPECT_EQ(link_.types(), (std::vector<int>{11, 11}));
  ticker_->tick(3);
  EXPECT_TRUE(outcomes_.empty()) << "the first read's result is not this one's";
  ASSERT_TRUE(link_.answer(12, 1));
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].loaded());
}

TEST_F(SettingsExchangeTest, AVideoReadCancelledBeforeItsTurnIsNeverSent) {
  ostrel::settings::testing::FakeSettingsLink other;
  bool otherDone = false;
  // Another link's read takes the queue first, so the exchange's read can only queue behind it.
  queue_.submit(other, Req(Builder::GetVideoSettings), [&](int) { otherDone = true; });
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCamA)));
  // The cancel removes the queued read, so it is never sent.
  exchange_->cancel();
  EXPECT_EQ(queue_.queued(), 0u);
  ASSERT_TRUE(other.answer(12, 1));
  EXPECT_TRUE(otherDone);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_FALSE(queue_.busy());
}

TEST_F(SettingsExchangeTest, AVideoWriteReportsFiveTicksAfterItsResult) {
  struct Case {
    int result;
    const char *key;
  };
  // Results 1 and 0 are success, -36 is the administrator text, -21 the ID text, and any other
  // failure the update text.
  const Case cases[] = {{1, "update settings success"},
                        {0, "update settings success"},
                        {-36, "admin username or password is invalid"},
                        {-1, "update settings failed"},
                        {-13, "update settings failed"},
                        {-21, "camera ID not valid"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    link_.sent.clear();
    Credentials cred{QStringLiteral("admin"), QStringLiteral("pw")};
    Start(ExchangeSpec::videoWrite(QString::fromLatin1(kCamA), cred));
    ASSERT_EQ(link_.types(), std::vector<int>{13});
    ASSERT_EQ(link_.waits.size(), 1u);
    EXPECT_EQ(link_.waits[0].types, std::vector<uint8_t>{14});
    ticker_->tick(2);
    // starts() counts ticker restarts; the result restarts it, so ticks after the result start
    // again from 1.
    const int startsBefore = ticker_->starts();
    ASSERT_TRUE(link_.answer(14, c.result));
    EXPECT_EQ(ticker_->starts(), startsBefore + 1) << "the beat restarts at the result";
    // Ticks 1 to 4 after the result are quiet, and the fifth reports.
    EXPECT_EQ(ticker_->tick(4), 4);
    EXPECT_TRUE(outcomes_.empty());
    ticker_->tick();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].messageKey, c.key);
    EXPECT_EQ(outcomes_[0].result, c.result);
    EXPECT_FALSE(outcomes_[0].rebootNote);
  }
}

TEST_F(SettingsExchangeTest, AVideoRequestThatCannotBeSentFailsWithoutHoldingTheQueue) {
  // Each send on the fake link now fails with -1.
  link_.sendResult = -1;
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCamA)));
  // A failed send leaves no wait and does not hold the queue.
  EXPECT_TRUE(link_.waits.empty()) << "a request that never went out leaves no wait behind";
  EXPECT_FALSE(queue_.busy());
  ticker_->tick();  // the retry fails the same way
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].messageKey, "get settings failed");
  // Both failed attempts are recorded as sent types.
  EXPECT_EQ(link_.types(), (std::vector<int>{11, 11}));
}

TEST_F(SettingsExchangeTest, AWaitTheLinkDropsUnansweredFreesTheQueue) {
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCamA)));
  int otherResult = 0;
  // Camera B's read queues behind the exchange's read.
  queue_.submit(link_, Req(Builder::GetVideoSettings, 0, kCamB), [&](int r) { otherResult = r; });
  EXPECT_EQ(queue_.queued(), 1u);
  // Dropping the unanswered wait frees the queue, and camera B's read goes out.
  link_.dropWaits();  // the link stopped with the first read in flight
  EXPECT_EQ(link_.types(), (std::vector<int>{11, 11})) << "the next request goes out";
  // The answer goes to camera B's request, not to the exchange.
  ASSERT_TRUE(link_.answer(12, 1));
  EXPECT_EQ(otherResult, 1);
  EXPECT_FALSE(queue_.busy());
  // The first read heard nothing and ends with its budget.
  EXPECT_EQ(ticker_->tick(29), 29);
  EXPECT_TRUE(outcomes_.empty());
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].timedOut);
  EXPECT_EQ(outcomes_[0].messageKey, "get settings failed");
}

TEST_F(SettingsExchangeTest, AnExchangeGoneBeforeItsResultLeavesNothingDangling) {
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCamA)));
  // The exchange is destroyed while its wait is still registered.
  exchange_.reset();
  // The answer is still taken by the wait, and the queue is freed.
  EXPECT_TRUE(link_.answer(12, 1));
  EXPECT_FALSE(queue_.busy());
}

// ---- requests ----

TEST(SettingsExchangeRequestTest, MessageTypesFollowBuilderAndSubPage) {
  struct Case {
    Builder b;
    int sub;
    int type, reply;
  };
  // Each builder and sub page pair maps to a request type and a reply type; pairs with no mapping,
  // such as schedule sub page 9, give -1 for both.
  const Case cases[] = {
      {Builder::getNetworkSettings, 1, 96, 97},    {Builder::getNetworkSettings, 3, 104, 105},
      {Builder::getNetworkSettings, 4, 100, 101},  {Builder::setNetworkSettings, 5, 102, 103},
      {Builder::setNetworkSettings, 9, 106, 107},  {Builder::getScheduleSettings, 5, 146, 147},
      {Builder::getScheduleSettings, 9, -1, -1},   {Builder::setAdminSettings, 3, 25, 26},
      {Builder::setAdminSettings, 4, 126, 127},    {Builder::getNightModeSettings, 0, 39, 40},
      {Builder::reboot, 0, 132, 133},              {Builder::GetTemperatureRecord, 0, 158, 159},
  };
  for (const Case &c : cases) {
    SettingsRequest r;
    r.builder = c.b;
    r.subPage = c.sub;
    EXPECT_EQ(r.messageType(), c.type) << static_cast<int>(c.b) << "/" << c.sub;
    EXPECT_EQ(r.replyType(), c.reply) << static_cast<int>(c.b) << "/" << c.sub;
  }
}

TEST(SettingsExchangeRequestTest, DescriptionsNeverCarryCredentials) {
  SettingsRequest r;
  r.builder = Builder::getPushAlarmSettings;
  r.camID = QStringLiteral("123456789");
  r.user = QStringLiteral("root-user");
  r.password = QStringLiteral("hunter2");
  const std::string d = r.describe();
  // The description contains the message type 138 and masks the credentials as ***.
  EXPECT_NE(d.find("138"), std::string::npos);
  EXPECT_NE(d.find("***"), std::string::npos);
  EXPECT_EQ(d.find("root-user"), std::string::npos);
  EXPECT_EQ(d.find("hunter2"), std::string::npos);
}

}  // namespace
