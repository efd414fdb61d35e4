// The camera settings window against the real engine link and a fake engine on test ports in the
// test's own network namespace: the sizes, night-mode bytes and upgrade fields as they travel.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/engine_replies.h"
#include "peers/fake_engine.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/wire_capture.h"
#include "ostrel/link_harness.h"
#include "ostrel/model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "settings/core/settings_link.h"
#include "settings/core/video_request_queue.h"
#include "settings/window/xnv_setting_view.h"
#include "ostrel/gui/xnv_test_support.h"

namespace {

using wire_test::DecodedRequest;
using wire_test::kWireDecoder;
using wire_test::WireCapture;

using namespace std::chrono_literals;
using linktest::Bytes;
using ostrel::settings::ManualTicker;
using ostrel::settings::testing::ScriptedDialogs;
using ostrel::settings::xnv::XNVSettingView;
using peer::EngineRequest;
using peer::ScriptedReply;
namespace lk = ostrel::link;
namespace replies = peer::replies;

using xnv_test::kCam;

// Builds a video-settings read reply of size `w` x `h`. Every other field is fixed, so tests
// differ only in the size the camera reports.
Bytes VideoReply(uint16_t w, uint16_t h) {
  replies::VideoSettings v;
  v.width = w;
  v.height = h;
  v.frame_rate = 15;
  v.microphone = 2;
  v.place = 1;
  v.motion = 0x83;
  return replies::VideoSettingsRead(v);
}


// Fixture for the real link and window against a fake engine. The window's tickers are manual, so
// nothing polls until a test ticks.
class XnvLinkTest : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    // The engine starts before the link, and the model listens on the link's listener port, so
    // replies from the engine reach the model through the real link.
    ASSERT_TRUE(engine_.start());
    ASSERT_EQ(link_.start(), 0);
    ShareData::Options o;
    o.startListener = true;
    o.listenerPort = link_.config.listener_port;
    model_ = std::make_unique<ShareData>(o);
    XNVSettingView::Deps d =
        xnv_test::Deps(ostrel::settings::EngineSettingsLink::instance(), *model_, dialogs_, queue_, tickers_);
    d.upgradeSnapshot = nullptr;  // the upgrade reads the link's own status block here
    // Keeps a raw pointer to the ticker the view makes for the upgrade. Notice ticks it, and the
    // pointer stays null until an upgrade starts.
    d.makeUpgradeTicker = [this] {
      auto t = std::make_unique<ManualTicker>();
      upgrade_ticker_ = t.get();
      return t;
    };
    view_ = std::make_unique<XNVSettingView>(std::move(d));
    view_->setNodeData(xnv_test::Node(kCam));
    view_->setAnimationDurationOverride(0);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the view before the model it was built with, then the link, then
    // the engine.
    view_.reset();
    model_.reset();
    link_.stop();
    engine_.stop();
    DataFolders::TearDown();
  }
  using ShareData = lk::ShareData;

  // Runs the GUI side of the link once `n` tasks in all have been posted.
  void ApplyPosted(size_t n) {
    // The count is a running total, so callers pass the count taken before their step plus one.
    ASSERT_TRUE(link_.poster.WaitPosted(n, 3s)) << "posted " << link_.poster.posted() << " of " << n;
    link_.poster.drain();
  }
  // The first ticker the dependencies created; `at` throws if the view made none.
  ManualTicker &ticker() { return *tickers_.at(0); }
  // Turns the event loop until the shared model has taken a reply of `type`.
  bool ArrivedReply(int type) {
    return gui_test::WaitFor([this, type] {
      const lk::SettingsReply *last = model_->lastSettingsReply();
      return last != nullptr && last->msgType == type;
    }, 5000);
  }
  // The stream page read against a camera of size w x h.
  void ReadStream(uint16_t w, uint16_t h) {
    engine_.on(11, [w, h](const EngineRequest &) { return std::vector<ScriptedReply>{{VideoReply(w, h)}}; });
    // Taken before the switch, so ApplyPosted waits for exactly the one task the read posts.
    const size_t before = link_.poster.posted();
    view_->switchView(XNVSettingView::kStreamPage);
    ApplyPosted(before + 1);
    // One poll after the reply has been applied, so the page takes the read.
    ticker().tick();
  }
  EngineRequest WriteStream() {
    engine_.ClearRequests();
    // Queued before the click because the write asks for credentials; without it the scripted
    // dialogs have no answer.
    dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
    view_->streamUpdateButton()->click();
    const auto r = engine_.WaitRequest(13, 3s);
    EXPECT_TRUE(r.has_value());
    // An empty request on timeout keeps the tests running; its missing fields then read as Value's
    // 0xEE.
    return r.value_or(EngineRequest{});
  }
  // Logs in on the camera page, fills the FTP form and sends the upgrade; the request as taken.
  EngineRequest StartUpgrade() {
    dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
    engine_.on(138, [](const EngineRequest &) {
      return std::vector<ScriptedReply>{{replies::SettingsReply(139, kCam)}};
    });
    view_->switchView(XNVSettingView::kCameraPage);
    EXPECT_TRUE(ArrivedReply(139));
    ticker().tick();
    EXPECT_TRUE(view_->ftpServerField()->isEnabled()) << "logged in";
    view_->ftpServerField()->setText("10.0.0.8");
    view_->ftpUserField()->setText("fu");
    view_->ftpPasswordField()->setText("fp");
    view_->firmwareNameField()->setText("fw.bin");
    view_->ftpUpgrade();
    const auto r = engine_.WaitRequest(25, 3s);
    EXPECT_TRUE(r.has_value());
    EXPECT_NE(dialogs_.lastProgress, nullptr);
    EXPECT_NE(upgrade_ticker_, nullptr);
    return r.value_or(EngineRequest{});
  }
  // One progress notice from the camera, then one poll of the progress window.
  void Notice(uint8_t state, uint8_t percent) {
    const size_t before = link_.poster.posted();
    engine_.send({replies::UpgradeProgress(0, kCam, state, percent)});
    ApplyPosted(before + 1);
    ASSERT_NE(upgrade_ticker_, nullptr);
    upgrade_ticker_->tick();
  }
  static Bytes Value(const EngineRequest &r, uint16_t var) {
    const peer::EngineTlv *t = r.Find(var);
    // 0xEE is not a valid size byte, so an absent field fails its comparison visibly instead of
    // matching by chance.
    return t != nullptr ? t->value : Bytes{0xEE};
  }

  linktest::LinkHarness link_;
  // Initialised after link_ because it is declared after it, so link_.config already holds the
  // ports.
  peer::FakeEngine engine_{{link_.config.engine_port, link_.config.viewer_port}};
  ScriptedDialogs dialogs_;
  ostrel::settings::VideoRequestQueue queue_;
  std::unique_ptr<lk::ShareData> model_;
  // Filled by the dependencies as the view makes its tickers; ticker() relies on the first entry.
  std::vector<ManualTicker *> tickers_;
  ManualTicker *upgrade_ticker_ = nullptr;
  std::unique_ptr<XNVSettingView> view_;
};

TEST_F(XnvLinkTest, AReportedSizeSelectsItsRowAndTheChosenOneTravelsBigEndian) {
  ReadStream(640, 480);
  EXPECT_EQ(view_->popUpResolution()->currentText(), "640x480(VGA)");
  view_->popUpResolution()->setCurrentText("1280x800");
  const EngineRequest r = WriteStream();
  // The chosen row travels big-endian: 1280 is 0x0500 and 800 is 0x0320.
  EXPECT_EQ(Value(r, 4), (Bytes{0x05, 0x00}));
  EXPECT_EQ(Value(r, 5), (Bytes{0x03, 0x20}));
  EXPECT_EQ(r.Text(14).value_or(""), "admin");
}

TEST_F(XnvLinkTest, AnUnchangedWriteKeepsAnUnlistedSize) {
  ReadStream(800, 600);
  EXPECT_EQ(view_->popUpResolution()->currentText(), "800x600");
  const EngineRequest r = WriteStream();
  // A size with no row of its own is written back as read: 800 is 0x0320 and 600 is 0x0258.
  EXPECT_EQ(Value(r, 4), (Bytes{0x03, 0x20}));
  EXPECT_EQ(Value(r, 5), (Bytes{0x02, 0x58}));
}

TEST_F(XnvLinkTest, VideoWriteThenNightModeWithItsBytes) {
  engine_.on(11, [](const EngineRequest &) { return std::vector<ScriptedReply>{{VideoReply(640, 480)}}; });
  engine_.on(39, [](const EngineRequest &) {
    replies::NightMode n;
    n.start_hour = 20;
    n.start_min = 30;
    n.stop_hour = 6;
    n.stop_min = 15;
    n.numbers_supported = 1;
    n.numbers = 1;
    return std::vector<ScriptedReply>{{replies::NightModeRead(n)}};
  });
  engine_.on(13, [](const EngineRequest &) { return std::vector<ScriptedReply>{{replies::JobDone(14)}}; });
  // The first tick applies the video read. The second applies the night-mode reply that the page
  // asks for after it.
  size_t before = link_.poster.posted();
  view_->switchView(XNVSettingView::kVideoPage);
  ApplyPosted(before + 1);
  ticker().tick();
  ASSERT_TRUE(engine_.WaitRequest(39, 3s).has_value());
  ASSERT_TRUE(ArrivedReply(40));
  ticker().tick();
  ASSERT_TRUE(view_->nightTabLoaded());

  view_->nightModeGroup()->button(1)->click();  // schedule
  // Pop-up 2 set to index 7 and pop-up 3 to index 5; the request below must carry 7 and 5 in place
  // of the 6:15 the camera reported.
  view_->nightTimePopUp(2)->setCurrentIndex(7);
  view_->nightTimePopUp(3)->setCurrentIndex(5);
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  before = link_.poster.posted();
  view_->videoUpdateButton()->click();
  ASSERT_TRUE(engine_.WaitRequest(13, 3s).has_value());
  // The write's JobDone reply must be applied and polled before the night-mode request is sent.
  ApplyPosted(before + 1);
  // Several polls, so the write's result is taken and the night-mode write that follows it can go
  // out.
  ticker().tick(5);
  const auto night = engine_.WaitRequest(41, 3s);
  ASSERT_TRUE(night.has_value()) << "the night mode follows a good video write";
  EXPECT_EQ(night->U8(54), 1);
  // The hour and minute fields are sent as the camera reported them, 20 and 30, because the test
  // left those pop-ups alone.
  EXPECT_EQ(night->U8(55), 20);
  EXPECT_EQ(night->U8(56), 30);
  EXPECT_EQ(night->U8(57), 7);
  EXPECT_EQ(night->U8(58), 5);
  EXPECT_EQ(night->U8(59), 0);
  EXPECT_EQ(night->U8(84), 1);
  EXPECT_EQ(night->U8(85), 1);
  EXPECT_EQ(night->Count(60), 0u) << "the current state is not sent";
}

TEST_F(XnvLinkTest, FtpUpgradeRequestOnWindowZeroAndItsProgress) {
  const EngineRequest r = StartUpgrade();
  // The upgrade is addressed to window 0, whatever the view was showing.
  EXPECT_EQ(r.U8(1), 0);
  EXPECT_EQ(r.Text(26).value_or(""), "10.0.0.8");
  EXPECT_EQ(r.Text(27).value_or(""), "fu");
  EXPECT_EQ(r.Text(28).value_or(""), "fp");
  EXPECT_EQ(r.Text(29).value_or(""), "fw.bin");
  EXPECT_EQ(r.U8(247), 0);
  EXPECT_EQ(r.U8(32), 0);

  // The camera's progress notices, as the engine forwards them, drive the progress window.
  struct Step {
    uint8_t state, percent;
    const char *message;
  };
  // Each state from 1 to 4 gives its own word, with the percent in parentheses.
  for (const Step &st : {Step{1, 10, "downloading (10%)"}, Step{2, 40, "erasing Flash (40%)"},
                         Step{3, 70, "writing Flash (70%)"}, Step{4, 100, "finished (100%)"}}) {
    Notice(st.state, st.percent);
    EXPECT_EQ(dialogs_.lastProgress->message, st.message);
  }
  // After 100% the window stays open until the user dismisses it, so the test sees it still open.
  EXPECT_TRUE(dialogs_.lastProgress->isOpen()) << "it waits for dismiss";
}

TEST_F(XnvLinkTest, TheWireHoldsTheWriteAndTheUpgradeAsDecodedApart) {
  WireCapture capture;
  // The capture listens on the engine port, so it sees exactly the bytes the link sends to the
  // engine.
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  ReadStream(640, 480);
  view_->popUpResolution()->setCurrentText("1280x800");
  engine_.on(13, [](const EngineRequest &) { return std::vector<ScriptedReply>{{replies::JobDone(14)}}; });
  const size_t before = link_.poster.posted();
  // The write's own request is returned; here only the wire counts, and its result is applied
  // below.
  WriteStream();
  ApplyPosted(before + 1);
  ticker().tick(5);  // the write reports; the camera page's login may go
  // A single alert shows that the write succeeded before the upgrade starts.
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));
  StartUpgrade();
  const QString file = capture.finish();
  ASSERT_FALSE(file.isEmpty()) << "the capture saw its end mark";
  QString decoded;
  // The Python decoder turns the capture into one "field=hex" line per field of each request.
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(kWireDecoder), {file}, &decoded));
  const QStringList write = DecodedRequest(decoded, 13);
  EXPECT_TRUE(write.contains("4=0500")) << decoded.toStdString();
  EXPECT_TRUE(write.contains("5=0320")) << decoded.toStdString();
  // 0x0f equals 15, the frame rate VideoReply reports, which comes back unchanged in the write.
  EXPECT_TRUE(write.contains("7=0f"));
  EXPECT_TRUE(write.contains("14=61646d696e00")) << "the user \"admin\"";
  const QStringList upgrade = DecodedRequest(decoded, 25);
  EXPECT_TRUE(upgrade.contains("1=00")) << "window 0: " << decoded.toStdString();
  EXPECT_TRUE(upgrade.contains("26=31302e302e302e3800"));  // "10.0.0.8"
  // The FTP user, password and firmware name typed in StartUpgrade, each in hex with a trailing
  // zero byte, as for the address above.
  EXPECT_TRUE(upgrade.contains("27=667500"));
  EXPECT_TRUE(upgrade.contains("28=667000"));
  EXPECT_TRUE(upgrade.contains("29=66772e62696e00"));
  EXPECT_TRUE(upgrade.contains("247=00"));
  EXPECT_TRUE(upgrade.contains("32=00"));
}

TEST_F(XnvLinkTest, AnIdleNoticeEndsTheUpgradeAsFailed) {
  StartUpgrade();
  // State 0 is neither a step nor the finish, so the window reports the upgrade as failed, with
  // "idle" as its detail.
  Notice(0, 0);
  EXPECT_EQ(dialogs_.lastProgress->message, "failed");
  EXPECT_EQ(dialogs_.lastProgress->informative, "idle");
}

}  // namespace
