// The video settings window: its boxes and interlocks, the write as the link sees it, and the
// result that arrives through the video queue and is shown five ticks later.
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QLabel>

#include "ui/strings.h"
#include "settings/core/video_request_queue.h"
#include "settings/window/video_settings_window.h"
#include "settings/window/window_notifications.h"
#include "window_small_support.h"

namespace ostrel::settings::window {
namespace {

using ostrel::ui::localized;
using window_small_test::kCam;
using window_small_test::kOtherCam;

// 640x480 is later sent big-endian as 0x0280 and 0x01E0. Model 5 with both pan/tilt flags set
// enables and checks the pan/tilt box.
VideoSettingsCopy Record() {
  VideoSettingsCopy c;
  c.frame_rate = 15;
  c.bandwidth = 3;
  c.width = 640;
  c.height = 480;
  c.microphone = 2;
  c.place = 1;
  c.frequency = 1;
  c.brightness = 6;
  c.motion = 134;
  c.osd = 1;
  c.model = 5;  // a pan/tilt model
  c.remote_motor_control = 1;
  c.pan_tilt_reported = 1;
  c.users = 2;
  c.nas = 1;
  c.sd = 0;
  c.firmware = "2.1.0.7";
  return c;
}

class WindowSmallVideo : public window_small_test::Base {
 protected:
  // Defaults to kCam and Record(). The shared `queue` carries this window's video requests.
  VideoSettingsWindow *open(const QString &cam = kCam, VideoSettingsCopy rec = Record()) {
    VideoSettingsWindow::Deps d;
    d.link = &link;
    d.model = model.get();
    d.dialogs = &dialogs;
    d.queue = &queue;
    d.makeTicker = tickers();
    auto *w = new VideoSettingsWindow(d);
    w->setCamID(cam);
    w->LoadInfo(rec);
    w->showWindow();
    return w;
  }
  // "update", the credentials prompt answered with `user`/`password`.
  void update(VideoSettingsWindow *w, const QString &user = QStringLiteral("admin"),
              const QString &password = QStringLiteral("secret")) {
    dialogs.credentialAnswers.push_back(testing::ScriptedDialogs::CredentialFields{user, password});
    w->updateButton()->click();
  }
  VideoRequestQueue queue;
};

TEST_F(WindowSmallVideo, BoxesShowTheCopyAndItsFacts) {
  model->AddCamInfo(kCam, 5, true, {}, 0, 0, QString(), 0);
  QPointer<VideoSettingsWindow> w = open();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  ASSERT_EQ(w->tabs()->count(), 4);
  EXPECT_EQ(w->tabs()->tabText(3), localized("camera info"));
  // Each row's box carries its tag as a property. Its item count comes from row.list with the
  // window's list context, and its index equals the selections member that the row points to.
  for (const VideoComboRow &row : kVideoComboRows) {
    QComboBox *box = w->comboBox(row.tag);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("tag").toInt(), row.tag);
    EXPECT_EQ(box->count(), row.list(w->listContext()).size()) << row.tag;
    EXPECT_EQ(box->currentIndex(), w->selections().*row.selection) << row.tag;
  }
  EXPECT_EQ(w->comboBox(3)->currentText(), QStringLiteral("15 fps"));
  EXPECT_EQ(w->comboBox(14)->count(), 10);
  // The brightness box holds 10 items, and the stored 6 shows as "6".
  EXPECT_EQ(w->comboBox(14)->currentText(), QStringLiteral("6"));
  // Title and value apart, as "Model index: 5" (run together they read "Model index5").
  EXPECT_EQ(w->factLabel(0)->text(), localized("model index") + ": 5");
  EXPECT_EQ(w->factLabel(1)->text(), localized("connected user(s)") + ": 2");
  // NAS flag 1 reads "recording" and SD flag 0 reads "not recording".
  EXPECT_EQ(w->factLabel(2)->text(), localized("NAS recording") + ": " + localized("recording"));
  EXPECT_EQ(w->factLabel(3)->text(), localized("SD-card recording") + ": " + localized("not recording"));
  EXPECT_EQ(w->factLabel(4)->text(), localized("firmware version") + ": 2.1.0.7");
  EXPECT_TRUE(w->checkBox(2)->isChecked());
  w->close();
}

TEST_F(WindowSmallVideo, Interlocks) {
  QPointer<VideoSettingsWindow> w = open();
  EXPECT_TRUE(w->comboBox(2)->isEnabled());
  // Checking box 1 disables the resolution and frame-rate boxes and sets isAutoEnabled. Unchecking
  // enables them again.
  w->checkBox(1)->setChecked(true);
  EXPECT_FALSE(w->comboBox(2)->isEnabled());
  EXPECT_FALSE(w->comboBox(3)->isEnabled());
  EXPECT_TRUE(w->selections().isAutoEnabled);
  w->checkBox(1)->setChecked(false);
  EXPECT_TRUE(w->comboBox(3)->isEnabled());
  EXPECT_TRUE(w->comboBox(10)->isEnabled());
  // Index 0 on box 9 disables box 10, and index 2 enables it again.
  w->comboBox(9)->setCurrentIndex(0);  // outdoor
  EXPECT_FALSE(w->comboBox(10)->isEnabled());
  w->comboBox(9)->setCurrentIndex(2);
  EXPECT_TRUE(w->comboBox(10)->isEnabled());
  w->close();
}

TEST_F(WindowSmallVideo, PanTiltOnlyWhenSupportedAndReported) {
  struct Case {
    uint8_t model, reported, remote;
    bool enabled, checked;
  };
  // Pan/tilt is enabled only for model 5 with pan_tilt_reported set. It is checked only when
  // remote_motor_control is also 1.
  for (const Case c : {Case{5, 1, 1, true, true}, Case{5, 1, 0, true, false}, Case{5, 0, 1, false, false},
                       Case{3, 1, 1, false, false}}) {
    VideoSettingsCopy rec = Record();
    rec.model = c.model;
    rec.pan_tilt_reported = c.reported;
    rec.remote_motor_control = c.remote;
    QPointer<VideoSettingsWindow> w = open(kCam, rec);
    EXPECT_EQ(w->checkBox(3)->isEnabled(), c.enabled) << int(c.model) << "/" << int(c.reported);
    EXPECT_EQ(w->checkBox(3)->isChecked(), c.checked) << int(c.model) << "/" << int(c.reported);
    w->close();
  }
}

// No AddCamInfo call here, so the model holds no entry for kCam. The resolution box then lists
// three sizes and selects the record's 160x120.
TEST_F(WindowSmallVideo, NoCameraRecordListsAsModelZero) {
  VideoSettingsCopy rec = Record();
  rec.width = 160;
  rec.height = 120;
  QPointer<VideoSettingsWindow> w = open(kCam, rec);
  EXPECT_EQ(w->comboBox(2)->count(), 3);
  EXPECT_EQ(w->comboBox(2)->currentText(), QStringLiteral("160x120(Q2VGA)"));
  w->close();
}

TEST_F(WindowSmallVideo, TwoWindowsForTwoCamerasStayApart) {
  QPointer<VideoSettingsWindow> a = open(kCam);
  QPointer<VideoSettingsWindow> b = open(kOtherCam);
  // Index 9 and LED index 2 on window a leave b at its defaults: frame-rate index 6, the index of
  // 15 fps, and LED 0.
  a->comboBox(3)->setCurrentIndex(9);
  a->comboBox(13)->setCurrentIndex(2);
  EXPECT_EQ(a->selections().FrameRateSelected_Video, 9);
  EXPECT_EQ(b->selections().FrameRateSelected_Video, 6);
  EXPECT_EQ(b->selections().LEDControlSelected_Video, 0);
  a->close();
  b->close();
}

TEST_F(WindowSmallVideo, WriteSendsTheCopyWithTheChosenRate) {
  model->AddCamInfo(kCam, 5, true, {}, 0, 0, QString(), 0);
  // The process-wide record holds another camera's values until the write goes out.
  link::gIPCSettings_ipad[link::kSettingsChannel].frame_rate = 3;
  QPointer<VideoSettingsWindow> w = open();
  // Index 7 is 20 fps. Index 6 is the record's 15 fps and index 9 is 30 fps.
  w->comboBox(3)->setCurrentIndex(7);  // "20 fps"
  // An empty user from the prompt is sent empty, and the password is sent as typed.
  update(w, QString(), QStringLiteral("pw"));
  ASSERT_EQ(link.sent.size(), 1u);
  const auto &s = link.sent[0];
  EXPECT_EQ(s.request.builder, Builder::SetVideoSettings);
  EXPECT_EQ(s.messageType, 13);
  EXPECT_EQ(s.request.camID, kCam);
  EXPECT_EQ(s.request.user, QString());  // sent empty, not "null"
  EXPECT_EQ(s.request.password, QStringLiteral("pw"));
  EXPECT_EQ(s.video.frame_rate, 20);
  // 640 = 0x0280 and 480 = 0x01E0, high byte first.
  EXPECT_EQ(s.video.width_be[0], 0x02);
  EXPECT_EQ(s.video.width_be[1], 0x80);
  EXPECT_EQ(s.video.height_be[0], 0x01);
  EXPECT_EQ(s.video.height_be[1], 0xE0);
  EXPECT_EQ(s.video.bandwidth, 3);
  EXPECT_EQ(s.video.microphone, 2);
  EXPECT_EQ(s.video.motion, 134);
  EXPECT_EQ(s.video.brightness, 6);
  EXPECT_EQ(s.video.remote_motor_control, 1);
  ASSERT_EQ(link.waits.size(), 1u);
  // The link waits for a single reply type, 14. The write stays pending, both buttons are disabled
  // and the progress indicator shows.
  EXPECT_EQ(link.waits[0].types, std::vector<uint8_t>{14});
  EXPECT_TRUE(w->writePending());
  EXPECT_FALSE(w->updateButton()->isEnabled());
  EXPECT_FALSE(w->cancelButton()->isEnabled());
  EXPECT_TRUE(w->progressIndicator()->isVisible());
  // The wait is answered so it ends before the window closes.
  link.answer(14, 1);
  w->close();
}

TEST_F(WindowSmallVideo, CancelledPromptSendsNothing) {
  QPointer<VideoSettingsWindow> w = open();
  // A nullopt answer cancels the prompt. The prompt was shown with kind "credentials" and the
  // localized request text, and nothing was sent.
  dialogs.credentialAnswers.push_back(std::nullopt);
  w->updateButton()->click();
  // The prompt says what it asks for.
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown.back().kind, "credentials");
  EXPECT_EQ(dialogs.shown.back().text, localized("please enter your administrator username and password"));
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->writePending());
  w->close();
}

TEST_F(WindowSmallVideo, ResultsReconnectAtOnceAndShowFiveTicksLater) {
  struct Case {
    int result;
    bool reconnect;
    const char *text;
  };
  // Results 1, -36 and -1 emit handleReConnect for kCam as soon as the answer arrives, and 0 does
  // not. The text follows the result: -36 means invalid credentials, -1 failure, and 1 or 0
  // success.
  const Case cases[] = {
      {1, true, "update settings success"},
      {-36, true, "admin username or password is invalid"},
      {-1, true, "update settings failed"},
      {0, false, "update settings success"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    window_small_test::TextSpy reconnect(&WindowNotifications::instance(), &WindowNotifications::handleReConnect);
    QPointer<VideoSettingsWindow> w = open();
    window_small_test::TextSpy shown(w.data(), &VideoSettingsWindow::resultShown);
    update(w);
    ASSERT_TRUE(link.answer(14, c.result));
    ASSERT_EQ(reconnect.count(), c.reconnect ? 1 : 0);
    if (c.reconnect) {
      EXPECT_EQ(reconnect.at(0), kCam);
    }
    // isVideoSetSuccess keeps the raw result until the fifth tick and reads 0 afterwards.
    EXPECT_EQ(w->isVideoSetSuccess(), c.result);
    ASSERT_NE(ticker, nullptr);
    // After four ticks there is neither a result nor a sheet.
    ticker->tick(4);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(window_small_test::Base::sheetOver(w), nullptr);
    ticker->tick();
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0), localized(c.text));
    EXPECT_EQ(w->isVideoSetSuccess(), 0);
    EXPECT_FALSE(w->progressIndicator()->isVisible());
    QMessageBox *sheet = window_small_test::Base::sheetOver(w);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), localized(c.text));
    // The sheet is window-modal over the window, and dismissing it deletes the window.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->buttons().first()->click();
    settle();
    EXPECT_TRUE(w.isNull());  // dismissing the sheet closed the window
  }
}

// The window is closed while its write is waiting. Timing that wait out afterwards still emits
// handleReConnect once for kCam, shows no sheet and leaves the queue free.
TEST_F(WindowSmallVideo, ClosingMidWaitStillReconnectsWithoutASheet) {
  window_small_test::TextSpy reconnect(&WindowNotifications::instance(), &WindowNotifications::handleReConnect);
  QPointer<VideoSettingsWindow> w = open();
  update(w);
  ASSERT_EQ(link.waits.size(), 1u);
  w->close();
  settle();
  ASSERT_TRUE(w.isNull());
  EXPECT_TRUE(link.timeOut());
  ASSERT_EQ(reconnect.count(), 1);
  EXPECT_EQ(reconnect.at(0), kCam);
  EXPECT_FALSE(queue.busy());
}

TEST_F(WindowSmallVideo, WriteQueuedBehindAnotherVideoRequestTakesItsCopyWhenSent) {
  // Another window's read holds the queue: this write must not go out, and must not touch the
  // record, until that read has ended.
  SettingsRequest read;
  read.builder = Builder::GetVideoSettings;
  read.camID = kOtherCam;
  int read_result = 0;
  // The read for another camera is submitted first, so the write's click sends nothing of its own:
  // sent stays at 1.
  queue.submit(link, read, [&read_result](int r) { read_result = r; });
  QPointer<VideoSettingsWindow> w = open();
  w->comboBox(3)->setCurrentIndex(9);  // 30 fps
  update(w);
  ASSERT_EQ(link.sent.size(), 1u);
  // The read's answer changes the shared frame rate to 2. Answering type 12 ends the read with 1
  // and lets the write go out.
  link::gIPCSettings_ipad[link::kSettingsChannel].frame_rate = 2;  // the read's answer lands
  link.answer(12, 1);
  EXPECT_EQ(read_result, 1);
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[1].messageType, 13);
  // The write carries the window's 30 fps, not the 2 that the read left behind, so its copy is
  // taken only when it is sent.
  EXPECT_EQ(link.sent[1].video.frame_rate, 30);
  // The write's wait is answered before closing.
  link.answer(14, 1);
  w->close();
}

}  // namespace
}  // namespace ostrel::settings::window
