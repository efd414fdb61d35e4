// The settings exchange over the real engine link, against the fake engine on loopback: the
// request bytes the builders send, replies forwarded to the model's listener port, and the video
// results that come back through the link's result waits.
#include <gtest/gtest.h>

#include <memory>

#include "link/result_wait.h"
#include "link/share_data.h"
#include "link_harness.h"
#include "model_test_support.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"
#include "settings/core/settings_exchange.h"
#include "settings/core/video_request_queue.h"

namespace {

using namespace ostrel::settings;
using namespace linktest;
namespace replies = peer::replies;
using peer::EngineRequest;
using peer::ScriptedReply;

// Camera ID used for every request here; the engine's scripted settings reply names the same ID,
// and the read request must carry it as variable 2.
constexpr char kCam[] = "123456789";

// Fixture that pairs the real engine link with the fake engine on loopback. A UDP sink stands in
// for the model's listener port. The exchange runs on a manual ticker, so each test decides when
// posted tasks run, when forwarded replies reach the model and when a tick fires.
class SettingsExchangeLinkTest : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    // Each start must succeed or the test stops here; the link reports success from start() as 0.
    ASSERT_TRUE(engine_.start());
    ASSERT_TRUE(listener_.start(link_.config.listener_port));
    ASSERT_EQ(link_.start(), 0);
    ostrel::link::ShareData::Options o;
    // The model opens no listener of its own, so forwarded replies reach it only through
    // DeliverForwarded, at a point the test chooses.
    o.startListener = false;
    model_ = std::make_unique<ostrel::link::ShareData>(o);
    auto t = std::make_unique<ManualTicker>();
    // The exchange takes ownership of the ticker; the raw pointer stays usable only while
    // exchange_ lives.
    ticker_ = t.get();
    // EngineSettingsLink::instance() is the real link, so request bytes really go to the fake
    // engine.
    exchange_ = std::make_unique<SettingsExchange>(EngineSettingsLink::instance(), *model_, std::move(t), queue_);
  }
  void TearDown() override {
    // The exchange goes first, before the link stops and before model_ is freed, because it was
    // given both the link and *model_.
    exchange_.reset();
    link_.stop();
    engine_.stop();
    model_.reset();
    DataFolders::TearDown();
  }

  void Start(const ExchangeSpec &spec) {
    exchange_->start(spec, [this](const ExchangeOutcome &o) { outcomes_.push_back(o); });
  }
  // Runs the GUI side once `n` tasks in all have been posted by the receive thread.
  void ApplyPosted(size_t n) {
    // n is the total posted since the link started, not a count of new tasks; on failure the
    // message shows how many were posted.
    ASSERT_TRUE(link_.poster.WaitPosted(n, 3s)) << "posted " << link_.poster.posted() << " of " << n;
    // Runs the posted tasks on the test thread in place of the GUI event loop.
    link_.poster.drain();
  }
  // Hands the model the replies the link forwarded to its listener port so far.
  void DeliverForwarded(size_t n) {
    ASSERT_TRUE(listener_.WaitCount(n, 3s)) << "forwarded " << listener_.count();
    // Only datagrams after delivered_ are handed over; with one already delivered and n = 2, only
    // all[1] goes to the model.
    const auto all = listener_.datagrams();
    for (size_t i = delivered_; i < all.size(); ++i)
      model_->handleDatagram(QByteArray(reinterpret_cast<const char *>(all[i].bytes.data()),
                                        static_cast<qsizetype>(all[i].bytes.size())));
    // Remembers how far delivery got, so the next call does not hand the same reply over twice.
    delivered_ = all.size();
  }

  LinkHarness link_;
  // Declared after link_ so that link_.config exists when this initializer reads its ports.
  peer::FakeEngine engine_{{link_.config.engine_port, link_.config.viewer_port}};
  peer::UdpSink listener_;
  std::unique_ptr<ostrel::link::ShareData> model_;
  VideoRequestQueue queue_;
  ManualTicker *ticker_ = nullptr;
  std::unique_ptr<SettingsExchange> exchange_;
  std::vector<ExchangeOutcome> outcomes_;
  size_t delivered_ = 0;
};

TEST_F(SettingsExchangeLinkTest, LoginWithAnEmptyUserGoesOutAsNullAndItsReplyLoads) {
  // The engine answers push-alarm read 138 with settings reply 139 for the same camera.
  engine_.on(138, [](const EngineRequest &) {
    return std::vector<ScriptedReply>{{replies::SettingsReply(139, kCam)}};
  });
  SettingsRequest r;
  r.builder = Builder::getPushAlarmSettings;
  r.camID = QString::fromLatin1(kCam);
  // Empty fields: the request that goes out carries the user as the text "null" and an empty
  // password.
  const Credentials c = Credentials::fromFields(QString(), QString());
  r.user = c.user;
  r.password = c.password;
  Start(ExchangeSpec::read(r));

  std::optional<EngineRequest> sent = engine_.WaitRequest(138, 3s);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Text(2), std::optional<std::string>(kCam));
  EXPECT_EQ(sent->Text(14), std::optional<std::string>("null"));
  EXPECT_EQ(sent->Text(15), std::optional<std::string>(""));

  // The reply has only been forwarded to the sink, not yet given to the model, so this tick finds
  // nothing.
  ticker_->tick();
  EXPECT_TRUE(outcomes_.empty());
  DeliverForwarded(1);
  // With the reply now in the model, the next tick loads it.
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].loaded());
  EXPECT_EQ(outcomes_[0].reply->msgType, 139);
}

TEST_F(SettingsExchangeLinkTest, AVideoReadEndsThroughTheLinksResultWait) {
  // Video read 11 is answered with an empty settings read on reply 12.
  engine_.on(11, [](const EngineRequest &) { return std::vector<ScriptedReply>{{replies::VideoSettingsRead({})}}; });
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCam)));
  ASSERT_TRUE(engine_.WaitRequest(11, 3s));
  // The receive thread posts one task with the result; running it completes the link's result
  // wait, so no wait is left pending.
  ApplyPosted(1);
  EXPECT_EQ(ostrel::link::PendingWaits(), 0u);
  // The result is held until a tick reports it.
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].loaded());
  EXPECT_EQ(outcomes_[0].result, 1);
  EXPECT_FALSE(queue_.busy());
}

TEST_F(SettingsExchangeLinkTest, AVideoWriteRefusedForTheAdminAccountReportsItFiveTicksLater) {
  engine_.on(13, [](const EngineRequest &) {
    // A failed job with reason 26 reaches the exchange as result -(10 + 26) = -36.
    return std::vector<ScriptedReply>{{replies::JobFailed(14, 26)}};
  });
  Start(ExchangeSpec::videoWrite(QString::fromLatin1(kCam), Credentials{QStringLiteral("admin"), QStringLiteral("pw")}));
  std::optional<EngineRequest> sent = engine_.WaitRequest(13, 3s);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Text(14), std::optional<std::string>("admin"));
  ApplyPosted(1);
  // Four ticks after the result are quiet; tick(4) returns how many ticks ran.
  EXPECT_EQ(ticker_->tick(4), 4);
  EXPECT_TRUE(outcomes_.empty());
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].result, -36);
  EXPECT_EQ(outcomes_[0].messageKey, "admin username or password is invalid");
}

TEST_F(SettingsExchangeLinkTest, ACancelledVideoReadsLateAnswerIsNotTheNextReads) {
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCam)));
  ASSERT_TRUE(engine_.WaitRequest(11, 3s));
  // The cancel comes after two ticks, with the first read's wait still open at the link.
  ticker_->tick(2);
  exchange_->cancel();
  Start(ExchangeSpec::videoRead(QString::fromLatin1(kCam)));
  // The second read stays queued until the first one's answer is in.
  EXPECT_FALSE(engine_.WaitRequest(11, 300ms, 1));

  engine_.send({replies::VideoSettingsRead({})});  // the cancelled read's late answer
  // Applying the late answer closes the first read's wait and frees the queue, which lets the
  // second read go out.
  ApplyPosted(1);
  ASSERT_TRUE(engine_.WaitRequest(11, 3s, 1));
  // Three ticks bring no outcome: the late answer was not credited to the second read.
  ticker_->tick(3);
  EXPECT_TRUE(outcomes_.empty());

  engine_.send({replies::VideoSettingsRead({})});
  // The count is cumulative: the late answer was post 1 and this one is post 2.
  ApplyPosted(2);
  ticker_->tick();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_TRUE(outcomes_[0].loaded());
}

TEST_F(SettingsExchangeLinkTest, GoldenVideoAndNightModeWrites) {
  // The video write builder takes width and height from this shared record.
  ostrel::link::IPC_CHANNEL_SETTINGS_T &rec = ostrel::link::gIPCSettings_ipad[ostrel::link::kSettingsChannel];
  rec.setVideoWidth(640);
  rec.setVideoHeight(480);
  Start(ExchangeSpec::videoWrite(QString::fromLatin1(kCam), Credentials{QStringLiteral("admin"), QStringLiteral("pw")}));
  std::optional<EngineRequest> video = engine_.WaitRequest(13, 3s);
  ASSERT_TRUE(video);
  ASSERT_NE(video->Find(4), nullptr);
  ASSERT_NE(video->Find(5), nullptr);
  // 640 is 0x0280 and 480 is 0x01E0; each goes out as two bytes, high byte first.
  EXPECT_EQ(ToHex(video->Find(4)->value), "02 80");
  EXPECT_EQ(ToHex(video->Find(5)->value), "01 E0");
  // Frees the exchange for the next start.
  exchange_->cancel();

  const uint8_t night[9] = {1, 22, 30, 6, 15, 1, 1, 1, 2};
  // Nine-byte night-mode block put into the shared array that the night-mode write builder reads.
  std::copy(std::begin(night), std::end(night), ostrel::link::night_model_settings);
  SettingsRequest r;
  r.builder = Builder::setNightModeSettings;
  r.camID = QString::fromLatin1(kCam);
  r.user = QStringLiteral("admin");
  r.password = QStringLiteral("pw");
  Start(ExchangeSpec::write(r));
  std::optional<EngineRequest> nm = engine_.WaitRequest(41, 3s);
  ASSERT_TRUE(nm);
  // Bytes 0 to 5 go out as variables 54 to 59, and bytes 7 and 8 as variables 84 and 85; byte 6
  // would be variable 60, which must be absent.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(nm->U8(static_cast<uint16_t>(54 + i)), night[i]) << "variable " << 54 + i;
  EXPECT_EQ(nm->U8(84), night[7]);
  EXPECT_EQ(nm->U8(85), night[8]);
  EXPECT_EQ(nm->Count(60), 0u) << "the current state is not sent";
}

}  // namespace
