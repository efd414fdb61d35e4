// The small settings windows against the real engine link and a fake engine on test ports in the
// test's own network namespace: the video read and write, the night-mode write and the password
// change as they travel.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "app/pollers.h"
#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "link/settings_requests.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/wire_capture.h"
#include "ostrel/link_harness.h"
#include "ostrel/model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"
#include "settings/core/settings_link.h"
#include "settings/core/video_request_queue.h"
#include "settings/window/change_new_password.h"
#include "settings/window/night_mode_window.h"
#include "app/small_windows.h"
#include "settings/window/video_settings_window.h"
#include "settings/window/window_notifications.h"

namespace {

using namespace std::chrono_literals;
using linktest::Bytes;
using ostrel::settings::EngineSettingsLink;
using ostrel::settings::ManualTicker;
using ostrel::settings::testing::ScriptedDialogs;
using peer::EngineRequest;
using peer::ScriptedReply;
namespace lk = ostrel::link;
namespace sw = ostrel::settings::window;
namespace replies = peer::replies;

// Camera id that every test in this file sends and expects back, for example in the window title.
constexpr char kLinkCam[] = "123456789";

// Fixture that puts the real engine link started by LinkHarness in front of a FakeEngine on the
// harness's ports, with a model listening on the link's listener port so replies arrive over the
// socket.
class WindowSmallLink : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    lk::ResetSettingsBlocks();
    // The fake engine is started before the link, and the link reports success as 0.
    ASSERT_TRUE(engine_.start());
    ASSERT_EQ(link_.start(), 0);
    lk::ShareData::Options o;
    o.startListener = true;
    o.listenerPort = link_.config.listener_port;
    model_ = std::make_unique<lk::ShareData>(o);
  }
  // Teardown runs in the reverse order of SetUp: the model first, then the link, then the engine.
  void TearDown() override {
    model_.reset();
    link_.stop();
    engine_.stop();
    DataFolders::TearDown();
  }
  // Returns a ticker factory; each ticker it makes is also stored in ticker_, so ticker_ always
  // points at the most recent one.
  std::function<std::unique_ptr<ostrel::settings::Ticker>()> tickers() {
    return [this] {
      auto t = std::make_unique<ManualTicker>();
      ticker_ = t.get();
      return t;
    };
  }
  // Waits up to 3 s until `n` posts have been counted, then drains them so that their effects are
  // in place before the next check.
  void ApplyPosted(size_t n) {
    ASSERT_TRUE(link_.poster.WaitPosted(n, 3s)) << "posted " << link_.poster.posted() << " of " << n;
    link_.poster.drain();
  }
  // Polls for up to 5000 ms until the model's last settings reply has message type `type`.
  bool ArrivedReply(int type) {
    return gui_test::WaitFor(
        [this, type] {
          const lk::SettingsReply *last = model_->lastSettingsReply();
          return last != nullptr && last->msgType == type;
        },
        5000);
  }

  linktest::LinkHarness link_;
  // link_ is declared before engine_, so the harness config already exists when the engine takes
  // its ports from it.
  peer::FakeEngine engine_{{link_.config.engine_port, link_.config.viewer_port}};
  ScriptedDialogs dialogs_;
  ostrel::settings::VideoRequestQueue queue_;
  std::unique_ptr<lk::ShareData> model_;
  ManualTicker *ticker_ = nullptr;
};

TEST_F(WindowSmallLink, VideoReadOpensTheWindowAndTheChosenRateTravelsWithTheSize) {
  // The engine answers a video read with 640x480 at 15 fps and motion value 0x83, and answers the
  // write (13) with JobDone(14).
  engine_.on(11, [](const EngineRequest &) {
    replies::VideoSettings v;
    v.width = 640;
    v.height = 480;
    v.frame_rate = 15;
    v.microphone = 2;
    v.place = 1;
    v.motion = 0x83;
    return std::vector<ScriptedReply>{{replies::VideoSettingsRead(v)}};
  });
  engine_.on(13, [](const EngineRequest &) { return std::vector<ScriptedReply>{{replies::JobDone(14)}}; });

  // The camera menu's read, as the main window runs it.
  sw::VideoSettingsCopy copy;
  QPointer<sw::VideoSettingsWindow> window;
  ostrel::app::VideoSettingsPoller::Ports p;
  // The reply names the engine's job window, not the viewer's settings channel: the wait takes
  // any window, as the application's video queue does.
  p.registerWait = [](std::function<void(int)> done) {
    return EngineSettingsLink::instance().waitForResult({12}, lk::kAnyWindow, std::move(done));
  };
  p.send = [](const QString &id) { return lk::GetVideoSettings(id.toStdString()); };
  // readCompleted copies the settings channel record into `copy` before openWindow loads `copy`
  // into the new window.
  p.readCompleted = [&copy] { copy = sw::VideoSettingsCopy::fromRecord(lk::gIPCSettings_ipad[lk::kSettingsChannel]); };
  p.openWindow = [&](const QString &id, const QString &title) {
    sw::VideoSettingsWindow::Deps d;
    d.link = &EngineSettingsLink::instance();
    d.model = model_.get();
    d.dialogs = &dialogs_;
    d.queue = &queue_;
    d.makeTicker = tickers();
    window = new sw::VideoSettingsWindow(d);
    window->setCamID(id);
    window->LoadInfo(copy);
    window->setWindowTitle(title);
    window->showWindow();
  };
  ostrel::app::VideoSettingsPoller poller(std::move(p));
  // Starting the capture on the engine port records the bytes sent there, so they can be decoded
  // afterwards.
  wire_test::WireCapture capture;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  size_t before = link_.poster.posted();
  ASSERT_TRUE(poller.start(QString::fromLatin1(kLinkCam), QStringLiteral("door")));
  ASSERT_TRUE(engine_.WaitRequest(11, 3s).has_value());
  // Once the read's reply has been posted and applied, the poller's tick opens the window.
  ApplyPosted(before + 1);
  poller.tick();
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral("( 123456789 / door )")));
  // Combo 3 shows the 15 fps from the read.
  EXPECT_EQ(window->comboBox(3)->currentText(), QStringLiteral("15 fps"));

  QStringList reconnects;
  QObject guard;
  QObject::connect(&sw::WindowNotifications::instance(), &sw::WindowNotifications::handleReConnect, &guard,
                   [&reconnects](const QString &id) { reconnects << id; });
  window->comboBox(3)->setCurrentIndex(7);  // "20 fps"
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  before = link_.poster.posted();
  window->updateButton()->click();
  const auto r = engine_.WaitRequest(13, 3s);
  ASSERT_TRUE(r.has_value());
  // Field 7 carries the chosen 20 fps, while the size goes out big-endian: 640 is 0x0280 and 480
  // is 0x01E0; the motion value 0x83 from the read is sent back unchanged.
  EXPECT_EQ(r->U8(7), 20);
  ASSERT_NE(r->Find(4), nullptr);
  EXPECT_EQ(r->Find(4)->value, (Bytes{0x02, 0x80}));
  EXPECT_EQ(r->Find(5)->value, (Bytes{0x01, 0xE0}));
  EXPECT_EQ(r->U8(36), 0x83);
  EXPECT_EQ(r->Text(14).value_or(""), "admin");
  ApplyPosted(before + 1);
  // The successful write's posted result notifies a reconnect for the camera, exactly once.
  EXPECT_EQ(reconnects, QStringList{QString::fromLatin1(kLinkCam)});
  window->close();

  // The same write, decoded from the wire apart from any code of the system.
  const QString file = capture.finish();
  ASSERT_FALSE(file.isEmpty()) << "the capture saw its end mark";
  QString decoded;
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {file}, &decoded));
  const QStringList write = wire_test::DecodedRequest(decoded, 13);
  // The same values in hex: 14 is 20 fps, 0280 and 01e0 are the size, and field 14 is the user
  // name "admin" followed by a zero byte.
  for (const char *tlv : {"7=14", "4=0280", "5=01e0", "36=83", "14=61646d696e00"})
    EXPECT_TRUE(write.contains(QLatin1String(tlv))) << tlv << "\n" << decoded.toStdString();
}

TEST_F(WindowSmallLink, NightScheduleTravelsAsItsVariablesWithoutTheCurrentState) {
  engine_.on(41, [](const EngineRequest &) { return std::vector<ScriptedReply>{{replies::JobDone(42)}}; });
  sw::NightModeSettingsWindow::Deps d;
  d.link = &EngineSettingsLink::instance();
  d.model = model_.get();
  d.dialogs = &dialogs_;
  d.makeTicker = tickers();
  QPointer<sw::NightModeSettingsWindow> w = new sw::NightModeSettingsWindow(d);
  w->setCamID(QString::fromLatin1(kLinkCam));
  // irCurrentState_i is loaded as 1, yet the write must leave it out.
  w->LoadInfo({{"irMode_i", 0}, {"irNumbersSupported_i", 1}, {"irNumbers_i", 2}, {"irCurrentState_i", 1}});
  w->showWindow();
  wire_test::WireCapture capture;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  // Mode button 1 gives field 54 the value 1, and combo indexes 22, 30, 6 and 15 go out as fields
  // 55 to 58; fields 84 and 85 carry the loaded 1 and 2.
  w->modeButton(1)->click();
  w->comboBox(2)->setCurrentIndex(22);
  w->comboBox(3)->setCurrentIndex(30);
  w->comboBox(4)->setCurrentIndex(6);
  w->comboBox(5)->setCurrentIndex(15);
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  w->updateButton()->click();
  const auto r = engine_.WaitRequest(41, 3s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->U8(54), 1);
  EXPECT_EQ(r->U8(55), 22);
  EXPECT_EQ(r->U8(56), 30);
  EXPECT_EQ(r->U8(57), 6);
  EXPECT_EQ(r->U8(58), 15);
  EXPECT_EQ(r->U8(59), 0);
  EXPECT_EQ(r->U8(84), 1);
  EXPECT_EQ(r->U8(85), 2);
  EXPECT_EQ(r->Count(60), 0u) << "the current state is not sent";
  // The result is shown only after the JobDone reply (42) has reached the model and the window's
  // ticker has ticked.
  ASSERT_TRUE(ArrivedReply(42));
  QString shown;
  QObject::connect(w.data(), &sw::NightModeSettingsWindow::resultShown, [&shown](const QString &t) { shown = t; });
  ticker_->tick();
  EXPECT_EQ(shown, ostrel::ui::localized("set night mode settings success"));
  w->close();

  const QString file = capture.finish();
  ASSERT_FALSE(file.isEmpty()) << "the capture saw its end mark";
  QString decoded;
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {file}, &decoded));
  const QStringList write = wire_test::DecodedRequest(decoded, 41);
  // In hex, 16 is 22, 1e is 30 and 0f is 15.
  for (const char *tlv : {"54=01", "55=16", "56=1e", "57=06", "58=0f", "59=00", "84=01", "85=02"})
    EXPECT_TRUE(write.contains(QLatin1String(tlv))) << tlv << "\n" << decoded.toStdString();
  for (const QString &tlv : write) EXPECT_FALSE(tlv.startsWith(QLatin1String("60="))) << "no current state";
}

TEST_F(WindowSmallLink, PasswordChangeCarriesOnlyTheVideoPassword) {
  model_test::LogCatcher log;
  wire_test::WireCapture capture;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted);
    engine_.ClearRequests();
    // The serial of the last reply is taken first, because both rounds expect a 127 reply and the
    // wait below must see a new one.
    const uint64_t seen = model_->lastSettingsReply() != nullptr ? model_->lastSettingsReply()->serial : 0;
    // A camera that took the password names it back; a refusal is the generic frame.
    engine_.on(126, [accepted](const EngineRequest &r) {
      return std::vector<ScriptedReply>{
          {accepted ? replies::SettingsReply(127, kLinkCam, replies::SettingsValues().Text(3, r.Text(3).value_or("")))
                    : replies::JobFailed(127, 26)}};
    });
    QStringList changed;
    QObject guard;
    QObject::connect(&sw::WindowNotifications::instance(), &sw::WindowNotifications::handlePasswordChanged, &guard,
                     [&changed](const QVariantMap &m) { changed << m.value("camPassword").toString(); });
    // The controller opens for a tile inside a main window, as it does for a camera tile.
    QWidget main_window;
    auto *tile = new QWidget(&main_window);
    sw::ChangeNewPasswordController::Deps d;
    d.link = &EngineSettingsLink::instance();
    d.model = model_.get();
    d.makeTicker = tickers();
    QPointer<sw::ChangeNewPasswordController> c =
        sw::ChangeNewPasswordController::openForTile(tile, QString::fromLatin1(kLinkCam), QStringLiteral("door"), d);
    c->newPasswordField()->setText(QStringLiteral("n3w,pass"));
    c->confirmPasswordField()->setText(QStringLiteral("n3w,pass"));
    c->okButton()->click();
    const auto r = engine_.WaitRequest(126, 3s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Text(3).value_or(""), "n3w,pass");
    ASSERT_NE(r->Find(3), nullptr);
    // Field 3 may hold at most 20 bytes.
    EXPECT_LE(r->Find(3)->value.size(), 20u);
    // value_or("?") makes a missing field fail: fields 14 and 15 must be present and empty.
    EXPECT_EQ(r->Text(14).value_or("?"), "");
    EXPECT_EQ(r->Text(15).value_or("?"), "");
    for (uint16_t var : {109, 110, 112, 113, 114}) EXPECT_EQ(r->Count(var), 0u) << var;
    ASSERT_TRUE(gui_test::WaitFor([&] {
      const lk::SettingsReply *last = model_->lastSettingsReply();
      return last != nullptr && last->serial > seen && last->msgType == 127;
    }, 5000));
    // Ticking lets the controller handle the reply; only an accepted change emits
    // handlePasswordChanged with the new password.
    ticker_->tick();
    EXPECT_EQ(changed, accepted ? QStringList{"n3w,pass"} : QStringList{});
    // The dialog's window and then the controller go with the next deferred deletions.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
    EXPECT_TRUE(c.isNull()) << "accepted " << accepted;
  }
  EXPECT_TRUE(log.Has("***"));  // the change was logged, its password masked
  EXPECT_FALSE(log.Has("n3w,pass"));

  // Decoded from the wire: the new password in 3, empty admin account fields, nothing else of the block.
  const QString file = capture.finish();
  ASSERT_FALSE(file.isEmpty()) << "the capture saw its end mark";
  QString decoded;
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {file}, &decoded));
  const QStringList write = wire_test::DecodedRequest(decoded, 126);
  // Field 3 is the bytes of "n3w,pass" in hex, ending in a zero byte.
  EXPECT_TRUE(write.contains(QLatin1String("3=6e33772c7061737300"))) << decoded.toStdString();
  for (const QString &tlv : write)
    for (const char *absent : {"109=", "110=", "112=", "113=", "114="})
      EXPECT_FALSE(tlv.startsWith(QLatin1String(absent))) << tlv.toStdString();
}

}  // namespace

// The camera menu's video read takes its turn behind a video write that is still out: both
// answers refill the one shared record, so the read leaves only once the write has its answer.
TEST_F(WindowSmallLink, MenuVideoReadWaitsBehindAVideoWriteStillOut) {
  // The engine answers a video read with default settings.
  engine_.on(11, [](const EngineRequest &) { return std::vector<ScriptedReply>{{replies::VideoSettingsRead({})}}; });
  // The queue is a single instance shared across the process, so it is reset before this test and
  // again at its end.
  auto &queue = ostrel::settings::VideoRequestQueue::instance();
  queue.reset();
  ostrel::settings::testing::FakeSettingsLink other;
  ostrel::settings::SettingsRequest write;
  write.builder = ostrel::settings::Builder::SetVideoSettings;
  write.camID = QStringLiteral("987654321");
  // A write on the fake link keeps the queue busy until that fake answers it.
  queue.submit(other, write, [](int) {});
  ASSERT_TRUE(queue.busy());

  ostrel::app::SmallWindows small(nullptr);
  small.getVideoSettings(QString::fromLatin1(kLinkCam), QStringLiteral("door"));
  // The menu's read waits in the queue instead of going out.
  EXPECT_EQ(queue.queued(), 1u);
  EXPECT_FALSE(engine_.WaitRequest(11, 300ms).has_value()) << "the read went out beside the write";

  ASSERT_EQ(other.waits.size(), 1u);
  // Answering the write frees the queue, and the waiting read then goes out to the engine for
  // kLinkCam.
  other.answer(14, 1);
  EXPECT_EQ(queue.queued(), 0u);
  const auto read = engine_.WaitRequest(11, 3s);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Text(2), kLinkCam);
  // Resetting leaves no queued entry or busy state for later tests.
  queue.reset();
}
