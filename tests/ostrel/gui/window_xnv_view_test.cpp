// The camera settings window offscreen: scripted dialogs, a recording engine link, a private
// shared model whose replies the test injects, hand-driven ticks and keys shown as texts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "ui/ostrel_delegate.h"
#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "peers/engine_replies.h"
#include "settings/core/utf8_limit_validator.h"
#include "settings/core/video_request_queue.h"
#include "settings/pages/upgrade_progress.h"
#include "settings/core/admin_session.h"
#include "settings/window/xnv_setting_view.h"
#include "ostrel/gui/xnv_test_support.h"

namespace {

using ostrel::ui::localized;
using ostrel::link::ShareData;
using ostrel::settings::Builder;
using ostrel::settings::ManualTicker;
using ostrel::settings::VideoRequestQueue;
using ostrel::settings::testing::FakeSettingsLink;
using ostrel::settings::testing::ScriptedDialogs;
using ostrel::settings::xnv::XNVSettingView;
namespace lk = ostrel::link;
namespace xnv = ostrel::settings::xnv;

using xnv_test::kCam;
constexpr char kOtherCam[] = "987654321";

// Counts closeSettingWindow calls so tests can check the window tells its delegate exactly once.
struct RecordingDelegate : ostrel::ui::OstrelDelegate {
  int closes = 0;
  void closeSettingWindow() override { ++closes; }
};

class XnvViewTest : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    lk::ResetSettingsBlocks();
    ShareData::Options o;
    o.startListener = false;
    model_ = std::make_unique<ShareData>(o);
    XNVSettingView::Deps d = xnv_test::Deps(link_, *model_, dialogs_, queue_, tickers_);
    // The view owns the returned ticker; the test keeps a raw pointer to drive it, which stays
    // null until the view asks for one.
    d.makeUpgradeTicker = [this] {
      auto t = std::make_unique<ManualTicker>();
      upgrade_ticker_ = t.get();
      return t;
    };
    // Returns status_ at each call, so changing status_ between ticks scripts the upgrade's
    // progress.
    d.upgradeSnapshot = [this] { return status_; };
    view_ = std::make_unique<XNVSettingView>(std::move(d));
    view_->setNodeData(xnv_test::Node(kCam, QStringLiteral("porch"), QStringLiteral("pw")));
    view_->setOspDelegate(&delegate_);
    view_->setAnimationDurationOverride(0);
  }
  void TearDown() override {
    view_.reset();
    model_.reset();
    lk::ResetSettingsBlocks();
    DataFolders::TearDown();
  }

  // Tickers in the order the view creates them: index 0 takes replies, index 1 is the one the
  // video write's result waits on.
  ManualTicker &exchangeTicker() { return *tickers_.at(0); }
  ManualTicker &resultTicker() { return *tickers_.at(1); }

  // A null camID leaves out the camera field and a negative reason leaves out field 10; unlike the
  // other file's Answer, this does not tick.
  void Inject(uint8_t type, const char *camID, int code = 0, int reason = -1) {
    model_test::Reply r(type);
    r.U8(1, 6);
    if (camID != nullptr) r.Text(2, camID);
    r.U8(9, static_cast<uint8_t>(code));
    if (reason >= 0) r.U8(10, static_cast<uint8_t>(reason));
    model_->handleDatagram(r.Bytes());
  }
  // A successful night-mode reply for camID: the given mode, the schedule that shows as 20:30 to
  // 06:15 in the night popups, and the manual value.
  void InjectNight(const char *camID, uint8_t mode, uint8_t manual = 0) {
    model_test::Reply r(40);
    r.U8(1, 6);
    if (camID != nullptr) r.Text(2, camID);
    r.U8(9, 0);
    r.U8(54, mode).U8(55, 20).U8(56, 30).U8(57, 6).U8(58, 15).U8(59, manual).U8(60, 0).U8(84, 0).U8(85, 0);
    model_->handleDatagram(r.Bytes());
  }
  // What the camera put into the settings record before its read result.
  static void CameraRecord(uint16_t w, uint16_t h, uint8_t fps = 15, uint8_t brightness = 4) {
    lk::IPC_CHANNEL_SETTINGS_T &s = lk::gIPCSettings_ipad[lk::kSettingsChannel];
    s.setVideoWidth(w);
    s.setVideoHeight(h);
    s.frame_rate = fps;
    s.bandwidth = 3;
    s.brightness = brightness;
    s.sharpness = 5;
    s.sharpness_present = 1;
    // Shows as row 2 of the motion list and goes back unchanged as 0x83.
    s.motion = 0x83;
    s.colour = 0;
    s.place = 1;
    // A microphone value of 2 shows as the mic switch on.
    s.microphone.store(2);
  }
  // Answers the pending video read with `result` and lets the exchange take it.
  void AnswerRead(int result) {
    ASSERT_TRUE(link_.answer(12, result));
    exchangeTicker().tick();
  }
  int Count(int type) const {
    int n = 0;
    for (int t : link_.types()) n += t == type;
    return n;
  }
  // Same login as in the update tests, but the 95 is not answered, so the information read is left
  // pending.
  void Login() {
    dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "secret"});
    view_->switchView(XNVSettingView::kCameraPage);
    Inject(139, kCam);
    exchangeTicker().tick();
    ASSERT_TRUE(view_->cameraCredentials().has_value());
    ASSERT_EQ(link_.types().back(), 94) << "the information tab is read next";
  }

  ScriptedDialogs dialogs_;
  FakeSettingsLink link_;
  VideoRequestQueue queue_;
  std::unique_ptr<ShareData> model_;
  std::vector<ManualTicker *> tickers_;
  ManualTicker *upgrade_ticker_ = nullptr;
  lk::UPGRADE_STATUS_T status_;
  RecordingDelegate delegate_;
  // Declared last so it is destroyed first, before the delegate, status, model and link it refers
  // to.
  std::unique_ptr<XNVSettingView> view_;
};

// ---- frame

TEST_F(XnvViewTest, EveryTitleRowFindsItsControl) {
  // applyTitles lists the rows whose control it could not find, so an empty list means every row
  // matched.
  EXPECT_TRUE(view_->applyTitles().isEmpty()) << view_->applyTitles().join(", ").toStdString();
  // Under an identity string table every control shows its row's key, literal or not.
  for (const xnv::TitleRow &row : xnv::titleRows()) {
    QObject *o = view_->findChild<QObject *>(QString::fromLatin1(row.objectName));
    ASSERT_NE(o, nullptr) << row.objectName;
    QString text;
    if (auto *a = qobject_cast<QAction *>(o)) text = a->text();
    else if (auto *b = qobject_cast<QAbstractButton *>(o)) text = b->text();
    else if (auto *l = qobject_cast<QLabel *>(o)) text = l->text();
    else if (auto *g = qobject_cast<QGroupBox *>(o)) text = g->title();
    else {
      auto *w = qobject_cast<QWidget *>(o);
      // A tab page's parent is the QStackedWidget inside its QTabWidget, so the title of such a
      // row is the tab text, found two parents up.
      auto *tabs = qobject_cast<QTabWidget *>(w->parentWidget()->parentWidget());
      ASSERT_NE(tabs, nullptr) << row.objectName;
      text = tabs->tabText(tabs->indexOf(w));
    }
    EXPECT_EQ(text, QString::fromUtf8(row.key)) << row.objectName;
  }
  EXPECT_EQ(view_->findChild<QPushButton *>("scheduleEditBtn")->text(), "xnvEdit");
}

TEST_F(XnvViewTest, OpensOnTheIdPwPage) {
  // Tag 0 is the ID/password page; the toolbar item of the current page is the disabled one.
  EXPECT_EQ(view_->currentViewTag(), 0);
  EXPECT_EQ(view_->windowTitle(), "xnvIDPW setting");
  EXPECT_FALSE(view_->toolbarItem(0)->isEnabled());
  for (int t = 1; t < 4; ++t) EXPECT_TRUE(view_->toolbarItem(t)->isEnabled());
  EXPECT_EQ(view_->textFieldName()->text(), "porch");
  EXPECT_EQ(view_->textFieldID()->text(), kCam);
  EXPECT_EQ(view_->textFieldPassword()->text(), "pw");
  EXPECT_EQ(view_->textFieldPassword()->echoMode(), QLineEdit::Password);
  // Both lists show 5 before any camera read.
  EXPECT_EQ(view_->popUpBright()->currentText(), "5");
  EXPECT_EQ(view_->popUpSharp()->currentText(), "5");
  EXPECT_FALSE(view_->popUpNumOfIR()->isEnabled());
  EXPECT_EQ(view_->popUpNumOfIR()->currentText(), QString()) << "no lamp count before the camera gives one";
  EXPECT_EQ(view_->ftpPasswordField()->echoMode(), QLineEdit::Password);
}

TEST_F(XnvViewTest, PageSwitchKeepsTheTopEdgeAndSetsTheTitle) {
  view_->show();
  // Page switches resize the window downward: the top edge stays while the height grows for the
  // video page.
  const int top = view_->y();
  const int before = view_->height();
  view_->switchView(XNVSettingView::kVideoPage);
  EXPECT_EQ(view_->y(), top);
  EXPECT_GT(view_->height(), before);
  EXPECT_EQ(view_->windowTitle(), "xnvVideo setting");
  EXPECT_FALSE(view_->toolbarItem(2)->isEnabled());
  EXPECT_EQ(Count(11), 1) << "each visit reads the camera";
  view_->switchView(XNVSettingView::kStreamPage);
  EXPECT_EQ(view_->windowTitle(), "xnvStream setting");
  EXPECT_EQ(view_->y(), top);

  // With -1 the real durations come back: 1000 ms for a switch with true, 250 ms with false.
  view_->setAnimationDurationOverride(-1);
  view_->switchView(XNVSettingView::kIdPwPage, true);
  EXPECT_EQ(view_->pageAnimation()->duration(), 1000);
  view_->switchView(XNVSettingView::kVideoPage, false);
  EXPECT_EQ(view_->pageAnimation()->duration(), 250);
}

TEST_F(XnvViewTest, PlaceCellsAreBoundByMeaning) {
  view_->switchView(XNVSettingView::kVideoPage);
  CameraRecord(640, 480);
  // The record says place 1, which checks button 1.
  AnswerRead(1);
  EXPECT_TRUE(view_->placeGroup()->button(1)->isChecked()) << "place 1 is indoor";
  // Button ids are place values, not positions: place 2 enables the location list and place 0
  // disables it.
  view_->placeGroup()->button(2)->click();  // the cell that reads "indoor + sunlight"
  EXPECT_EQ(view_->placeGroup()->button(2)->objectName(), "placeSunlightCell");
  EXPECT_EQ(view_->placeSelected(), 2);
  EXPECT_TRUE(view_->popUpLocation()->isEnabled());
  view_->placeGroup()->button(0)->click();
  EXPECT_EQ(view_->placeSelected(), 0);
  EXPECT_FALSE(view_->popUpLocation()->isEnabled());
  view_->placeGroup()->button(1)->click();
  EXPECT_EQ(view_->placeGroup()->button(1)->objectName(), "placeIndoorCell");
  EXPECT_EQ(view_->placeSelected(), 1);

  // Mode 1 enables the schedule time popups and disables the manual list; mode 2 reverses both;
  // isEnabledTo measures against the night tab, whatever that tab's own state.
  view_->nightModeSwitch(1);
  EXPECT_TRUE(view_->nightTimePopUp(0)->isEnabledTo(view_->nightModeTab()));
  EXPECT_FALSE(view_->popUpManualOfNightMode()->isEnabledTo(view_->nightModeTab()));
  view_->nightModeSwitch(2);
  EXPECT_FALSE(view_->nightTimePopUp(3)->isEnabledTo(view_->nightModeTab()));
  EXPECT_TRUE(view_->popUpManualOfNightMode()->isEnabledTo(view_->nightModeTab()));
  EXPECT_EQ(view_->nightModeControlModeSelected(), 2);
}

// ---- closing

TEST_F(XnvViewTest, CancelAndCloseBoxEachTellTheDelegateOnce) {
  int showSetting = 0;
  QObject::connect(view_.get(), &XNVSettingView::handleShowSetting, [&showSetting] { ++showSetting; });
  view_->show();
  // Cancel hides the window and tells the delegate; the later close() must not tell it a second
  // time.
  view_->findChild<QPushButton *>("idpwCancelBtn")->click();
  EXPECT_FALSE(view_->isVisible());
  EXPECT_EQ(delegate_.closes, 1);
  view_->close();
  EXPECT_EQ(delegate_.closes, 1);
  EXPECT_EQ(showSetting, 0);
}

TEST_F(XnvViewTest, CloseBoxDuringAReadCancelsItWithoutAnAlert) {
  int showSetting = 0;
  QObject::connect(view_.get(), &XNVSettingView::handleShowSetting, [&showSetting] { ++showSetting; });
  view_->show();
  view_->switchView(XNVSettingView::kStreamPage);
  // Closing while the stream read is outstanding cancels it, so its late answer and forty more
  // ticks raise no alert.
  view_->close();
  EXPECT_EQ(delegate_.closes, 1);
  link_.answer(12, 1);
  exchangeTicker().tick(40);
  EXPECT_TRUE(dialogs_.alerts().isEmpty());
  EXPECT_EQ(showSetting, 0);
}

TEST_F(XnvViewTest, IdPwUpdateChecksThenCloses) {
  // Eight digits fail the length check before any other.
  view_->textFieldID()->setText("12345678");
  view_->idpwUpdataClicked();
  EXPECT_EQ(dialogs_.alerts(), QStringList({"camID must be 9 digits"}));
  EXPECT_EQ(delegate_.closes, 0);
  std::vector<QVariantMap> changed;
  QObject::connect(view_.get(), &XNVSettingView::handleChangePasswordFromSetting,
                   [&changed](const QVariantMap &m) { changed.push_back(m); });
  // Nine digits, but group 333 has no byte on the wire: the engine could never play it.
  view_->textFieldID()->setText("111222333");
  view_->idpwUpdataClicked();
  EXPECT_EQ(dialogs_.alerts(), QStringList({"camID must be 9 digits", "camera ID not valid"}));
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(delegate_.closes, 0);
  // An ID whose groups all have a wire byte is accepted: the new ID is emitted once and the window
  // closes.
  view_->textFieldID()->setText("111222233");
  view_->idpwUpdataClicked();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].value("camID").toString(), "111222233");
  EXPECT_EQ(delegate_.closes, 1);
}

// ---- stream page

TEST_F(XnvViewTest, StreamReadRetriesOnceAfterANegativeResult) {
  view_->switchView(XNVSettingView::kStreamPage);
  EXPECT_FALSE(view_->streamUpdateButton()->isEnabled());
  // A negative result sends the read once more (two 11s); a second negative result is reported, as
  // the next test shows.
  AnswerRead(-1);
  EXPECT_EQ(Count(11), 2) << "one retry";
  CameraRecord(640, 480);
  AnswerRead(1);
  EXPECT_TRUE(dialogs_.alerts().isEmpty());
  EXPECT_TRUE(view_->streamUpdateButton()->isEnabled());
  // 640x480 is a listed row, shown with its own label.
  EXPECT_EQ(view_->popUpResolution()->currentText(), "640x480(VGA)");
  EXPECT_EQ(view_->popUpFPS()->currentText(), "15 fps");
  EXPECT_EQ(view_->popUpBandwidth()->currentIndex(), 3);
  EXPECT_TRUE(view_->enableBtnMic()->isChecked());
}

TEST_F(XnvViewTest, StreamReadFailingTwiceSaysSo) {
  view_->switchView(XNVSettingView::kStreamPage);
  AnswerRead(-1);
  AnswerRead(-1);
  EXPECT_EQ(dialogs_.alerts(), QStringList({"get settings failed"}));
  EXPECT_FALSE(view_->streamUpdateButton()->isEnabled());
  EXPECT_FALSE(view_->streamSpinner()->isVisible());
}

// The engine refused the ID itself and would only refuse it again: neither page's read goes out a
// second time, and each says why at the first tick after the answer.
TEST_F(XnvViewTest, AReadOfAnUnusableIdIsSentOnceOnTheStreamAndVideoPages) {
  for (int page : {XNVSettingView::kStreamPage, XNVSettingView::kVideoPage}) {
    SCOPED_TRACE(page);
    const int sentBefore = Count(11);
    const qsizetype alertsBefore = dialogs_.alerts().size();
    view_->switchView(page);
    // A refused ID ends the read at once: one send, no pending wait, the alert on the first tick.
    AnswerRead(ostrel::settings::kVideoResultCameraIdInvalid);
    EXPECT_EQ(Count(11), sentBefore + 1);
    EXPECT_TRUE(link_.waits.empty());
    ASSERT_EQ(dialogs_.alerts().size(), alertsBefore + 1);
    EXPECT_EQ(dialogs_.alerts().back(), "camera ID not valid");
  }
  EXPECT_FALSE(view_->streamSpinner()->isVisible());
  EXPECT_EQ(Count(39), 0) << "no night-mode read follows a failed video read";
}

// Row 3 is 1280x800; 1280 is 0x0500 and 800 is 0x0320, written high byte first.
TEST_F(XnvViewTest, StreamWriteCarriesTheChosenSizeAndReportsFiveTicksAfterTheResult) {
  view_->switchView(XNVSettingView::kStreamPage);
  CameraRecord(640, 480);
  AnswerRead(1);
  view_->popUpResolution()->setCurrentIndex(3);  // 1280x800
  // An empty user in the answered credentials.
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"", "pw"});
  view_->streamUpdateButton()->click();
  ASSERT_EQ(link_.sent.back().request.builder, Builder::SetVideoSettings);
  EXPECT_EQ(link_.sent.back().request.user, "null") << "an empty user travels as \"null\"";
  EXPECT_EQ(link_.sent.back().video.width_be[0], 0x05);
  EXPECT_EQ(link_.sent.back().video.width_be[1], 0x00);
  EXPECT_EQ(link_.sent.back().video.height_be[0], 0x03);
  EXPECT_EQ(link_.sent.back().video.height_be[1], 0x20);
  EXPECT_FALSE(view_->streamUpdateButton()->isEnabled());
  ASSERT_TRUE(link_.answer(14, 1));
  // Four ticks after the answer stay silent; the fifth reports.
  exchangeTicker().tick(4);
  EXPECT_TRUE(dialogs_.alerts().isEmpty());
  exchangeTicker().tick();
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));
  EXPECT_TRUE(view_->streamUpdateButton()->isEnabled());
}

TEST_F(XnvViewTest, AnUnlistedSizeIsItsOwnRowAndAnUnchangedWriteKeepsIt) {
  view_->switchView(XNVSettingView::kStreamPage);
  // 800x600 is in no row, so it gets a row of its own; an unchanged write sends it back as 0x0320
  // and 0x0258.
  CameraRecord(800, 600);
  AnswerRead(1);
  EXPECT_EQ(view_->popUpResolution()->currentText(), "800x600");
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  view_->streamUpdateButton()->click();
  const auto &v = link_.sent.back().video;
  EXPECT_EQ(v.width_be[0], 0x03);
  EXPECT_EQ(v.width_be[1], 0x20);
  EXPECT_EQ(v.height_be[0], 0x02);
  EXPECT_EQ(v.height_be[1], 0x58);
}

TEST_F(XnvViewTest, ValuesNoRowShowsGoBackAsTheyCame) {
  view_->switchView(XNVSettingView::kStreamPage);
  // A 7 fps rate and bandwidth 12 match no row; each is shown as its own entry and written back
  // unchanged.
  CameraRecord(640, 480, 7);
  lk::gIPCSettings_ipad[lk::kSettingsChannel].bandwidth = 12;
  AnswerRead(1);
  EXPECT_EQ(view_->popUpFPS()->currentText(), "7 fps") << "shown as itself";
  EXPECT_EQ(view_->popUpBandwidth()->currentText(), "#12") << "an index past every list";
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  view_->streamUpdateButton()->click();
  EXPECT_EQ(link_.sent.back().video.frame_rate, 7);
  EXPECT_EQ(link_.sent.back().video.bandwidth, 12);
  ASSERT_TRUE(link_.answer(14, 1));
  // Five ticks finish the stream write before the video page is opened.
  exchangeTicker().tick(5);

  // A row the user picks is written.
  view_->switchView(XNVSettingView::kVideoPage);
  CameraRecord(640, 480);
  // Motion 128 shows as "0" and LED mode 9 as an added fourth row; picking row 1 writes 1 while
  // the untouched motion goes back as 128.
  lk::gIPCSettings_ipad[lk::kSettingsChannel].motion = 128;
  lk::gIPCSettings_ipad[lk::kSettingsChannel].led_mode = 9;
  AnswerRead(1);
  EXPECT_EQ(view_->popUpMotionSenstitivity()->currentText(), "0");
  EXPECT_EQ(view_->popUpLedMode()->currentText(), "9");
  EXPECT_EQ(view_->popUpLedMode()->count(), 4) << "three rows and the camera's own";
  view_->popUpLedMode()->setCurrentIndex(1);
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  view_->videoUpdateButton()->click();
  EXPECT_EQ(link_.sent.back().video.motion, 128);
  EXPECT_EQ(link_.sent.back().video.led_mode, 1);
}

TEST_F(XnvViewTest, TheGuiStaysFreeWhileAWriteWaits) {
  view_->switchView(XNVSettingView::kStreamPage);
  CameraRecord(640, 480);
  AnswerRead(1);
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  view_->streamUpdateButton()->click();
  // The write is recorded as awaited, so the event loop keeps running: the zero-time timer has to
  // fire within 5000 ms.
  ASSERT_EQ(link_.waits.size(), 1u) << "the write's result is awaited, not blocked on";
  bool fired = false;
  QTimer::singleShot(0, [&fired] { fired = true; });
  EXPECT_TRUE(gui_test::WaitFor([&fired] { return fired; }, 5000));
}

// ---- video page

TEST_F(XnvViewTest, VideoWriteSendsTheWindowsOwnCopy) {
  view_->switchView(XNVSettingView::kVideoPage);
  CameraRecord(640, 480, 15, 4);  // A
  AnswerRead(1);
  EXPECT_EQ(view_->popUpBright()->currentText(), "4");
  EXPECT_EQ(view_->popUpMotionSenstitivity()->currentIndex(), 2);
  // Another reader of the shared record puts B there before the update.
  CameraRecord(1920, 1080, 30, 9);
  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  view_->videoUpdateButton()->click();
  const auto &v = link_.sent.back().video;
  EXPECT_EQ(link_.sent.back().request.builder, Builder::SetVideoSettings);
  EXPECT_EQ(v.width, 640);
  EXPECT_EQ(v.height, 480);
  EXPECT_EQ(v.frame_rate, 15);
  EXPECT_EQ(v.brightness, 4);
  EXPECT_EQ(v.motion, 0x83);
}

TEST_F(XnvViewTest, WithoutANightReplyTheNightTabIsDisabledAtTick15) {
  view_->switchView(XNVSettingView::kVideoPage);
  CameraRecord(640, 480);
  AnswerRead(1);
  EXPECT_TRUE(view_->videoUpdateButton()->isEnabled()) << "the video tabs do not wait for the night mode";
  // The night-mode read (39) follows a successful video read without holding up the video tabs.
  EXPECT_EQ(Count(39), 1);
  InjectNight(kOtherCam, 1);  // another camera's answer
  // Fourteen ticks, with only another camera's reply in, leave the tab unloaded; the 15th ends the
  // wait.
  exchangeTicker().tick(14);
  EXPECT_FALSE(view_->nightTabLoaded());
  exchangeTicker().tick();
  EXPECT_FALSE(view_->nightModeTab()->isEnabled());
  EXPECT_EQ(view_->nightModeStatusLabel()->text(), "get night mode settings failed");
  EXPECT_TRUE(dialogs_.alerts().isEmpty());
}

// A refused night-mode read keeps its own words on the night tab whatever the camera's reason, a
// wrong administrator too; an ID the engine cannot use has the words a play of it shows.
TEST_F(XnvViewTest, ARefusedNightReadSaysWhyOnTheNightTab) {
  struct Case {
    int reason;
    const char *text;
  };
  // Reason 26 keeps the night tab's own words; reason 11 shows the invalid-ID text.
  const Case cases[] = {{26, "get night mode settings failed"}, {11, "camera ID not valid"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    // Each round reads the stream and video pages again so that a fresh night read is pending for
    // the refusal.
    view_->switchView(XNVSettingView::kStreamPage);
    CameraRecord(640, 480);
    AnswerRead(1);
    view_->switchView(XNVSettingView::kVideoPage);
    CameraRecord(640, 480);
    AnswerRead(1);
    // A refusal without a camera field is still taken as this read's answer.
    Inject(40, nullptr, 1, c.reason);
    exchangeTicker().tick();
    EXPECT_FALSE(view_->nightModeTab()->isEnabled());
    EXPECT_EQ(view_->nightModeStatusLabel()->text(), c.text);
  }
  EXPECT_TRUE(dialogs_.alerts().isEmpty());
}

TEST_F(XnvViewTest, AStaleNightReplyIsIgnored) {
  // Injected before the video page sends its night read, so that read must not take it.
  InjectNight(kCam, 2);  // before the read's ticket
  view_->switchView(XNVSettingView::kVideoPage);
  CameraRecord(640, 480);
  AnswerRead(1);
  exchangeTicker().tick();
  EXPECT_FALSE(view_->nightTabLoaded());
  InjectNight(kCam, 1);
  exchangeTicker().tick();
  EXPECT_TRUE(view_->nightTabLoaded());
  EXPECT_TRUE(view_->nightModeTab()->isEnabled());
  EXPECT_EQ(view_->nightModeControlModeSelected(), 1);
  EXPECT_EQ(view_->nightTimePopUp(0)->currentText(), QStringLiteral("20"));
  EXPECT_EQ(view_->nightTimePopUp(1)->currentText(), QStringLiteral("30"));
}

class XnvVideoWriteTest : public XnvViewTest {
 protected:
  // Loads the video page and a mode-0 night reply, giving an unchanged baseline to edit.
  void LoadVideoAndNight() {
    view_->switchView(XNVSettingView::kVideoPage);
    CameraRecord(640, 480);
    AnswerRead(1);
    InjectNight(kCam, 0);
    exchangeTicker().tick();
    ASSERT_TRUE(view_->nightTabLoaded());
  }
  void Update() {
    dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
    view_->videoUpdateButton()->click();
  }
};

TEST_F(XnvVideoWriteTest, WrongCredentialsSendNoNightMode) {
  LoadVideoAndNight();
  view_->nightModeGroup()->button(2)->click();  // night mode changed
  Update();
  // A -36 result shows the credentials alert, and the changed night mode (41) is not sent.
  ASSERT_TRUE(link_.answer(14, -36));
  exchangeTicker().tick(5);
  resultTicker().tick();
  EXPECT_EQ(Count(41), 0);
  EXPECT_EQ(dialogs_.alerts(), QStringList({"admin username or password is invalid"}));
}

TEST_F(XnvVideoWriteTest, UnchangedNightModeIsNotWrittenAndTheResultWaitsSixTicks) {
  LoadVideoAndNight();
  Update();
  ASSERT_TRUE(link_.answer(14, 1));
  // Five exchange ticks alone stay silent; the result ticker's tick then reports, six in all.
  exchangeTicker().tick(5);
  EXPECT_TRUE(dialogs_.alerts().isEmpty());
  resultTicker().tick();
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));
  EXPECT_EQ(Count(41), 0);
}

// A schedule time or lamp count the lists lack (an hour of 24, a minute of 75, seven lamps) shows as
// itself; a write after the user changed other night fields gives those values back unchanged,
// and the fields the user did change carry the new choice (the own minute replaced by a row).
TEST_F(XnvVideoWriteTest, NightValuesTheListsLackShowAsThemselvesAndGoBackUnchanged) {
  view_->switchView(XNVSettingView::kVideoPage);
  CameraRecord(640, 480);
  AnswerRead(1);
  peer::replies::NightMode night;
  night.mode = 1;
  night.start_hour = 24, night.start_min = 75, night.stop_hour = 6, night.stop_min = 15;
  night.numbers_supported = 1, night.numbers = 7;
  const peer::Bytes reply = peer::replies::NightModeRead(night);
  model_->handleDatagram(QByteArray(reinterpret_cast<const char *>(reply.data()), qsizetype(reply.size())));
  exchangeTicker().tick();
  ASSERT_TRUE(view_->nightTabLoaded());
  EXPECT_EQ(view_->nightTimePopUp(0)->currentText(), QStringLiteral("24"));
  EXPECT_EQ(view_->nightTimePopUp(1)->currentText(), QStringLiteral("75"));
  EXPECT_EQ(view_->nightTimePopUp(2)->currentText(), QStringLiteral("06"));
  EXPECT_EQ(view_->nightTimePopUp(3)->currentText(), QStringLiteral("15"));
  EXPECT_EQ(view_->popUpNumOfIR()->currentText(), QStringLiteral("7")) << "seven lamps";
  EXPECT_TRUE(view_->popUpNumOfIR()->isEnabled());
  // Popup rows are values from 0, so row 7 of the stop hour is 7 and row 10 of the start minute is
  // 10.
  view_->nightTimePopUp(2)->setCurrentIndex(7);
  view_->nightTimePopUp(1)->setCurrentIndex(10);
  Update();
  ASSERT_TRUE(link_.answer(14, 1));
  exchangeTicker().tick(5);
  ASSERT_EQ(Count(41), 1) << "the changed night mode is written";
  const uint8_t *n = link_.sent.back().nightMode;
  // Bytes 0 to 4 are mode, start hour, start minute, stop hour and stop minute; 7 and 8 are the
  // lamp support flag and lamp count.
  EXPECT_EQ(n[0], 1);
  EXPECT_EQ(n[1], 24) << "the untouched hour goes back as read";
  EXPECT_EQ(n[2], 10) << "the minute the user chose";
  EXPECT_EQ(n[3], 7);
  EXPECT_EQ(n[4], 15);
  EXPECT_EQ(n[7], 1);
  EXPECT_EQ(n[8], 7) << "the untouched lamp count goes back as read";
}

TEST_F(XnvVideoWriteTest, NightModeWriteRefusedWithReason26) {
  LoadVideoAndNight();
  // Mode 2 with manual row 1 is a change, so it is written after the video write succeeds.
  view_->nightModeGroup()->button(2)->click();
  view_->popUpManualOfNightMode()->setCurrentIndex(1);
  Update();
  ASSERT_TRUE(link_.answer(14, 1));
  exchangeTicker().tick(5);
  ASSERT_EQ(Count(41), 1);
  EXPECT_EQ(link_.sent.back().nightMode[0], 2);
  EXPECT_EQ(link_.sent.back().nightMode[5], 1);
  EXPECT_EQ(link_.sent.back().request.user, "admin");
  // The 42 answer to the night write, refused with reason 26.
  Inject(42, kCam, 1, 26);
  exchangeTicker().tick();
  EXPECT_EQ(dialogs_.alerts(), QStringList({"admin username or password is invalid"}));
}

// ---- camera page: reboot, probe, upgrade

// The camera page logs in with what the session holds for the camera (a login of the panel or of
// an earlier visit) without asking; when the camera refuses it, the session forgets it, the refusal
// is said and the user is asked; the account then typed is what the session keeps.
TEST_F(XnvViewTest, CameraPageUsesTheSessionsLoginAndAsksWhenTheCameraRefusesIt) {
  using ostrel::settings::AdminSession;
  // The session store is shared beyond this test, so the entry is forgotten at the end.
  AdminSession::remember(QString::fromLatin1(kCam), {"admin", "kept"});
  auto prompts = [this] {
    return std::count_if(dialogs_.shown.begin(), dialogs_.shown.end(), [](const auto &s) { return s.kind == "credentials"; });
  };
  view_->switchView(XNVSettingView::kCameraPage);
  EXPECT_EQ(prompts(), 0) << "nothing asked";
  ASSERT_FALSE(link_.sent.empty());
  EXPECT_EQ(link_.sent.back().messageType, 138);
  EXPECT_EQ(link_.sent.back().request.password, "kept");

  dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "typed"});
  // The refusal is followed on the same tick by the alert, the prompt and a new 138 with the typed
  // password.
  Inject(139, kCam, 1, 26);
  exchangeTicker().tick();
  EXPECT_EQ(dialogs_.alerts(), QStringList{"admin username or password is invalid"});
  EXPECT_EQ(prompts(), 1) << "asked after the refusal";
  EXPECT_FALSE(AdminSession::find(QString::fromLatin1(kCam)).has_value());
  EXPECT_EQ(link_.sent.back().messageType, 138);
  EXPECT_EQ(link_.sent.back().request.password, "typed");
  Inject(139, kCam);
  exchangeTicker().tick();
  ASSERT_TRUE(AdminSession::find(QString::fromLatin1(kCam)).has_value());
  EXPECT_EQ(AdminSession::find(QString::fromLatin1(kCam))->password, "typed");
  AdminSession::forget(QString::fromLatin1(kCam));
}

TEST_F(XnvViewTest, RebootCancelledOrWithoutLoginSendsNothing) {
  // Without a login nothing is sent whatever the answer; only the sends after the cancelled
  // question are counted below.
  dialogs_.confirmAnswers.push_back(true);
  view_->reboot();  // no login yet
  dialogs_.confirmAnswers.push_back(false);
  Login();
  const size_t before = link_.sent.size();
  view_->reboot();
  EXPECT_EQ(link_.sent.size(), before);
}

TEST_F(XnvViewTest, RebootHoldsTheSpinnerToTick30) {
  Login();
  dialogs_.confirmAnswers.push_back(true);
  view_->reboot();
  ASSERT_EQ(link_.types().back(), 132);
  exchangeTicker().tick(2);
  // Answered at tick 3, the spinner still stays to tick 30: 3 plus 26 is 29, still showing, and
  // the 30th hides it.
  Inject(133, kCam);
  exchangeTicker().tick();  // tick 3
  exchangeTicker().tick(26);
  EXPECT_TRUE(view_->cameraSpinner()->isVisibleTo(view_.get()));
  exchangeTicker().tick();  // tick 30
  EXPECT_FALSE(view_->cameraSpinner()->isVisibleTo(view_.get()));
  EXPECT_TRUE(dialogs_.alerts().isEmpty());
}

TEST_F(XnvViewTest, RebootWithoutAnswerOrWithA99Fails) {
  Login();
  dialogs_.confirmAnswers.push_back(true);
  view_->reboot();
  // A 99 is not the 133 the reboot waits for, so the 30th tick reports the failure.
  Inject(99, kCam);  // a successful answer of another request holds nothing
  exchangeTicker().tick(29);
  EXPECT_TRUE(dialogs_.alerts().isEmpty());
  exchangeTicker().tick();
  EXPECT_EQ(dialogs_.alerts(), QStringList({"get settings failed"}));
}

TEST_F(XnvViewTest, CameraTabsReadTheirPagesForThisCameraOnly) {
  Login();
  Inject(95, kCam);
  exchangeTicker().tick();
  view_->cameraTabs()->setCurrentIndex(1);
  ASSERT_EQ(link_.sent.back().messageType, 96);
  EXPECT_EQ(link_.sent.back().request.user, "admin");
  auto wired = [this](const char *cam, const char *ip) {
    model_test::Reply r(97);
    // A wired reply with only the static flag and an address.
    r.U8(1, 6).Text(2, cam).U8(9, 0).Be32(117, 0).Tlv(118, QByteArray(ip, 4));
    model_->handleDatagram(r.Bytes());
  };
  wired(kOtherCam, "\x0A\x00\x00\x01");
  exchangeTicker().tick();
  EXPECT_TRUE(view_->wiredField(0)->text().isEmpty()) << "another camera's reply loads nothing";
  wired(kCam, "\xC0\xA8\x01\x09");
  exchangeTicker().tick();
  EXPECT_EQ(view_->wiredField(0)->text(), "192.168.1.9");
  EXPECT_TRUE(view_->segmentGroup()->button(1)->isChecked()) << "static, as the camera says";
  EXPECT_TRUE(view_->wiredField(0)->isEnabledTo(view_.get()));
  view_->segmentGroup()->button(0)->click();
  EXPECT_FALSE(view_->wiredField(0)->isEnabledTo(view_.get()));

  auto zone = [this](uint32_t number) {
    model_test::Reply r(129);
    r.U8(1, 6).Text(2, kCam).U8(9, 0).Be32(112, number).Be32(113, 1);
    model_->handleDatagram(r.Bytes());
    exchangeTicker().tick();
  };
  view_->cameraTabs()->setCurrentIndex(3);
  ASSERT_EQ(link_.sent.back().messageType, 128);
  // Zone 5 shows on row 4; the daylight flag checks the box, which stays disabled.
  zone(5);
  EXPECT_EQ(view_->popUpTimeZoom()->currentIndex(), 4);
  auto *dst = view_->findChild<QCheckBox *>("daylightSavingCheckBox");
  EXPECT_TRUE(dst->isChecked());
  EXPECT_FALSE(dst->isEnabled());
  // Leaving tab 3 and coming back reads the zone again, so zone(52) answers a new 128.
  view_->cameraTabs()->setCurrentIndex(2);
  EXPECT_EQ(link_.sent.back().messageType, 120);
  view_->cameraTabs()->setCurrentIndex(3);
  zone(52);
  EXPECT_EQ(view_->popUpTimeZoom()->currentIndex(), -1) << "a zone outside the table selects no row";
  EXPECT_TRUE(dialogs_.alerts().isEmpty());
}

class XnvFirmwareTest : public XnvViewTest {
 protected:
  // Records the camera with feature byte 2 set and the given firmware number, and a one-product
  // catalogue offering latest under the key the view looks up.
  void Catalogue(uint32_t cameraVersion, uint32_t latest) {
    lk::CamInfo::FunctionBits bits{};
    bits[2] = 1;
    model_->AddCamInfo(QString::fromLatin1(kCam), 30, true, bits, 0, 0, QStringLiteral("P1"), cameraVersion);
    QVariantMap product{{"version", latest}, {"devices", "*"}, {"source", "*"}};
    model_->setLastesVersionInfo_Dict_For_HTTP({{"DQX510", product}});
  }
};

TEST_F(XnvFirmwareTest, LatestFirmwareSaysSo) {
  Catalogue(0xFFFFFFF0u, 40000);  // above any catalogue version when compared unsigned
  view_->checkFWUpgrade();
  EXPECT_EQ(dialogs_.alerts(), QStringList({"you are using the latest firmware version"}));
}

TEST_F(XnvFirmwareTest, CatalogueCases) {
  struct Case {
    const char *what;
    uint8_t byte2;
    uint32_t fw;
    QVariant version, devices, source;
    bool catalogue;
    const char *shown;  // "" silent, "confirm" the offer, else the alert text
  };
  const QString latest = QStringLiteral("you are using the latest firmware version");
  const QVariantList twoFields{QStringLiteral("00:01")};
  const QVariantList ours{QStringLiteral("aa:bb:cc:00:01:02")};
  const QVariantList sources{QStringLiteral("1"), QStringLiteral("30605")};
  // With byte 2 clear, 30604 stays silent and 30605 reaches the catalogue; a device list naming
  // this camera makes the source list decide, offering for 30605 but not 30606.
  const std::vector<Case> cases = {
      {"no download address at 30604", 0, 30604, 40000, "*", "*", true, ""},
      {"30605 consults the catalogue", 0, 30605, 40000, "*", "*", true, "confirm"},
      {"same version", 1, 40000, 40000, "*", "*", true, "latest"},
      {"no catalogue", 1, 30000, 40000, "*", "*", false, ""},
      {"version abc", 1, 30000, "abc", "*", "*", true, "latest"},
      {"two-field device entry", 1, 30000, 40000, twoFields, "*", true, "latest"},
      {"our device, source decides", 1, 30605, 40000, ours, sources, true, "confirm"},
      {"our device, other firmware", 1, 30606, 40000, ours, sources, true, "latest"},
  };
  // A camera whose ID a device entry can name: groups 00, 01, 02 stand for 001 002 003.
  ostrel::tree::SimpleNodeData node;
  node.camID = QStringLiteral("001002003");
  view_->setNodeData(node);
  for (const Case &c : cases) {
    // Only this case's dialogs are counted.
    dialogs_.shown.clear();
    lk::CamInfo::FunctionBits bits{};
    bits[2] = c.byte2;
    model_->AddCamInfo(node.camID, 30, true, bits, 0, 0, QStringLiteral("P1"), c.fw);
    QVariantMap product{{"version", c.version}, {"devices", c.devices}, {"source", c.source}};
    model_->setLastesVersionInfo_Dict_For_HTTP(c.catalogue ? QVariantMap{{"DQX510", product}} : QVariantMap{});
    view_->checkFWUpgrade();
    const std::string shown = c.shown;
    if (shown.empty()) {
      EXPECT_TRUE(dialogs_.shown.empty()) << c.what;
    } else {
      ASSERT_EQ(dialogs_.shown.size(), 1u) << c.what;
      EXPECT_EQ(dialogs_.shown[0].kind, shown == "confirm" ? "confirm" : "alert") << c.what;
      if (shown == "latest") {
        EXPECT_EQ(dialogs_.shown[0].text, latest) << c.what;
      }
    }
  }
}

TEST_F(XnvFirmwareTest, NoCameraRecordIsSilent) {
  view_->checkFWUpgrade();
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(XnvFirmwareTest, ProbeIgnoresAStored139AndClearsTheFlagOnReason26) {
  Login();
  Catalogue(30605, 40000);
  // Stored before the probe sends its 138, so this 139 must not answer it.
  Inject(139, kCam);  // already in the store before the probe
  dialogs_.confirmAnswers.push_back(true);
  view_->checkFWUpgrade();
  ASSERT_EQ(dialogs_.shown.back().kind, "confirm");
  EXPECT_EQ(link_.types().back(), 138);
  exchangeTicker().tick();
  // The flag stays set until the probe's own answer.
  EXPECT_TRUE(view_->isCheckFwClicked()) << "the stored 139 answers nothing";
  Inject(139, kCam, 1, 26);
  exchangeTicker().tick();
  EXPECT_FALSE(view_->isCheckFwClicked());
  EXPECT_EQ(dialogs_.alerts(), QStringList({"admin username or password is invalid"}));
  EXPECT_EQ(Count(25), 0) << "yes starts no upgrade";
}

TEST_F(XnvViewTest, FtpUpgradeGoldenRequestAndProgress) {
  Login();
  view_->ftpServerField()->setText("192.168.1.9");
  view_->ftpUserField()->setText("ftpuser");
  view_->ftpPasswordField()->setText("ftppass");
  view_->firmwareNameField()->setText("fw_3_07.bin");
  // The block is filled with 0x55 and a 7 first, so the request shows the view sets every field:
  // the name's last byte and do_not_restart come out as 0.
  std::memset(&lk::gOtherSettings_admin.upgrade, 0x55, sizeof lk::gOtherSettings_admin.upgrade);
  lk::gOtherSettings_admin.do_not_restart = 7;
  view_->ftpUpgrade();
  ASSERT_EQ(link_.types().back(), 25);
  const FakeSettingsLink::Sent &s = link_.sent.back();
  EXPECT_EQ(s.request.subPage, 3);
  EXPECT_EQ(s.request.flag, 0);
  EXPECT_EQ(s.request.user, "admin");
  EXPECT_EQ(lk::BlockText(s.admin.upgrade.ftp.server), "192.168.1.9");
  EXPECT_EQ(lk::BlockText(s.admin.upgrade.ftp.user), "ftpuser");
  EXPECT_EQ(lk::BlockText(s.admin.upgrade.ftp.password), "ftppass");
  EXPECT_EQ(lk::BlockText(s.admin.upgrade.ftp.file_name), "fw_3_07.bin");
  EXPECT_EQ(s.admin.upgrade.ftp.file_name[sizeof s.admin.upgrade.ftp.file_name - 1], 0) << "the rest is zeroed";
  EXPECT_EQ(s.admin.do_not_restart, 0);

  ASSERT_NE(dialogs_.lastProgress, nullptr);
  ASSERT_NE(upgrade_ticker_, nullptr);
  struct Step {
    int32_t state, percent;
    const char *message;
  };
  for (const Step &st : {Step{1, 10, "downloading (10%)"}, Step{2, 40, "erasing Flash (40%)"},
                         Step{3, 70, "writing Flash (70%)"}, Step{4, 100, "finished (100%)"}}) {
    // Each tick reads the status snapshot and updates the progress window's text: state 1 to 4
    // with its percentage.
    status_.status = st.state;
    status_.percentage = st.percent;
    upgrade_ticker_->tick();
    EXPECT_EQ(dialogs_.lastProgress->message, st.message);
  }
  EXPECT_TRUE(dialogs_.lastProgress->isOpen()) << "a finished upgrade waits for dismiss";
  view_->close();
  EXPECT_FALSE(dialogs_.lastProgress->isOpen()) << "closing the window closes its progress window";
  EXPECT_EQ(delegate_.closes, 1);
}

TEST_F(XnvViewTest, FtpFormRefusesBeforeSending) {
  Login();
  const size_t before = link_.sent.size();
  // Thirty bytes against the server's 29; the alert is the two localized words joined as "%1 %2.".
  view_->ftpServerField()->setText(QString(30, 'h'));
  view_->ftpUserField()->setText("u");
  view_->ftpPasswordField()->setText("p");
  view_->firmwareNameField()->setText("f");
  view_->ftpUpgrade();
  EXPECT_EQ(dialogs_.alerts(),
            QStringList({QStringLiteral("%1 %2.").arg(localized("ftp server"), localized("is too long"))}));
  EXPECT_EQ(link_.sent.size(), before);
  // Typing stops at the camera's rooms, counted in UTF-8 bytes.
  struct Room {
    QLineEdit *field;
    int bytes;
  };
  for (const Room &r : {Room{view_->ftpServerField(), 29}, Room{view_->ftpUserField(), 17},
                        Room{view_->ftpPasswordField(), 17}, Room{view_->firmwareNameField(), 29}}) {
    // Each field's validator limits typing in UTF-8 bytes: 29 for server and file name, 17 for
    // user and password.
    const auto *v = qobject_cast<const ostrel::settings::Utf8LimitValidator *>(r.field->validator());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->maxBytes(), r.bytes);
  }
}

// ---- the main window's toggle

TEST_F(XnvViewTest, CameraSettingsTogglesOneWindowAtATime) {
  ostrel::app::MainWindow window;
  ostrel::tree::SimpleNodeData node;
  node.name = QStringLiteral("porch");
  node.camID = QString::fromLatin1(kCam);
  window.handleXNVShowSetting(node);
  QPointer<XNVSettingView> first = window.xnvSettingView();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->textFieldID()->text(), kCam);
  // A second call for the same camera closes the open window and sets the closing flag; the
  // QPointer turns null once the event loop deletes it.
  window.handleXNVShowSetting(node);  // again: closes it
  EXPECT_TRUE(window.isCloseSettingWindow());
  EXPECT_TRUE(gui_test::WaitFor([&first] { return first.isNull(); }, 5000));
  EXPECT_EQ(window.xnvSettingView(), nullptr);
  window.handleXNVShowSetting(node);  // and opens a new one
  ASSERT_NE(window.xnvSettingView(), nullptr);
  EXPECT_FALSE(window.isCloseSettingWindow());
  // Cancel in the new window also sets the closing flag.
  window.xnvSettingView()->findChild<QPushButton *>("idpwCancelBtn")->click();
  EXPECT_TRUE(window.isCloseSettingWindow());
}

}  // namespace
