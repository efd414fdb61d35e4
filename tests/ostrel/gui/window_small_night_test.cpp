// The night-mode window: layouts from the read's reply, the LED box, the bytes of its write and
// the poll for reply 42 with its own ticket.
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QLabel>
#include <QRadioButton>

#include "ui/strings.h"
#include "settings/window/night_mode_window.h"
#include "settings/window/window_notifications.h"
#include "window_small_support.h"

namespace ostrel::settings::window {
namespace {

using ostrel::ui::localized;
using window_small_test::kCam;

// Builds the read's reply map from nine values given in the same order as the nine bytes of the
// write block, as the write tests show. Bytes 0, 1, 7 and 8 carry the mode, the start hour, the
// supported flag and the LED count.
QVariantMap Reply(int mode, int startH, int startM, int stopH, int stopM, int manual, int current, int supported,
                  int number) {
  return {{"irMode_i", mode},          {"irScheduleStartHour_i", startH}, {"irScheduleStartMin_i", startM},
          {"irScheduleStopHour_i", stopH}, {"irScheduleStopMin_i", stopM},   {"irManualIrOn_i", manual},
          {"irCurrentState_i", current}, {"irNumbersSupported_i", supported}, {"irNumbers_i", number}};
}

class WindowSmallNight : public window_small_test::Base {
 protected:
  // Wires the fixture's fake link, shared model, scripted dialogs and ticker factory into the
  // window, then sets the camera, loads the reply and shows it. Tests hold the result in a
  // QPointer because closing can delete the window, as the null checks after settle() show.
  NightModeSettingsWindow *open(const QVariantMap &r) {
    NightModeSettingsWindow::Deps d;
    d.link = &link;
    d.model = model.get();
    d.dialogs = &dialogs;
    // Each ticker the window makes becomes the fixture's `ticker`, so the tests' tick() calls
    // drive this window's poll.
    d.makeTicker = tickers();
    auto *w = new NightModeSettingsWindow(d);
    w->setCamID(kCam);
    w->LoadInfo(r);
    w->showWindow();
    return w;
  }
  // The credential answer is queued before the click because the prompt that the click opens takes
  // its answer from that queue.
  void update(NightModeSettingsWindow *w) {
    dialogs.credentialAnswers.push_back(
        testing::ScriptedDialogs::CredentialFields{QStringLiteral("admin"), QStringLiteral("secret")});
    w->updateButton()->click();
  }
};

// Mode 1 with 22:30 to 06:15: combo boxes 2 to 5 show start hour, start minute, stop hour and stop
// minute with two digits ("06"). A current state of 1 reads "night", and a supported flag of 1
// shows the LED box with a count of 2.
TEST_F(WindowSmallNight, ScheduleLayoutShowsTheStoredTimes) {
  QPointer<NightModeSettingsWindow> w = open(Reply(1, 22, 30, 6, 15, 0, 1, 1, 2));
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(w->modeButton(1)->isChecked());
  EXPECT_TRUE(w->modeLabel()->isVisible());
  EXPECT_EQ(w->modeLabel()->text(), localized("schedule"));
  EXPECT_TRUE(w->timeControls()->isVisible());
  EXPECT_FALSE(w->manualMatrix()->isVisible());
  EXPECT_EQ(w->comboBox(2)->currentText(), QStringLiteral("22"));
  EXPECT_EQ(w->comboBox(3)->currentText(), QStringLiteral("30"));
  EXPECT_EQ(w->comboBox(4)->currentText(), QStringLiteral("06"));
  EXPECT_EQ(w->comboBox(5)->currentText(), QStringLiteral("15"));
  EXPECT_EQ(w->currentStatusText()->text(), localized("currentstatus") + ": " + localized("night"));
  EXPECT_TRUE(w->comboBox(1)->isVisible());
  EXPECT_TRUE(w->ledNumberText()->isVisible());
  EXPECT_EQ(w->ledNumberText()->text(), QStringLiteral("Number of IR LEDs"));
  EXPECT_EQ(w->comboBox(1)->currentText(), QStringLiteral("2")) << "two lamps";
  w->close();
}

// Mode 2 with a manual value of 1 checks manual button 1, and a current state of 0 reads "day".
// Clicking mode button 0 then sets LEDControlSelected_Video to 0 and hides the label, the manual
// matrix and the time controls.
TEST_F(WindowSmallNight, ModeLayouts) {
  QPointer<NightModeSettingsWindow> w = open(Reply(2, 0, 0, 0, 0, 1, 0, 0, 0));
  EXPECT_TRUE(w->modeButton(2)->isChecked());
  EXPECT_EQ(w->modeLabel()->text(), localized("manual"));
  EXPECT_TRUE(w->manualMatrix()->isVisible());
  EXPECT_TRUE(w->manualButton(1)->isChecked());  // "night"
  EXPECT_FALSE(w->timeControls()->isVisible());
  EXPECT_EQ(w->currentStatusText()->text(), localized("currentstatus") + ": " + localized("day"));
  w->modeButton(0)->click();
  EXPECT_EQ(w->values().LEDControlSelected_Video, 0);
  EXPECT_TRUE(w->modeLabel()->text().isEmpty());
  EXPECT_FALSE(w->modeLabel()->isVisible());
  EXPECT_FALSE(w->manualMatrix()->isVisible());
  EXPECT_FALSE(w->timeControls()->isVisible());
  w->close();
}

// Mode 3 matches none of buttons 0 to 2, so no layout shows. The out-of-range hour 24 and count 7
// still go back unchanged: b[0]=3, b[1]=24, b[8]=7.
TEST_F(WindowSmallNight, UnknownModeAppliesNoLayoutAndWritesItBack) {
  QPointer<NightModeSettingsWindow> w = open(Reply(3, 24, 5, 6, 15, 0, 0, 1, 7));
  for (int m = 0; m < 3; ++m) EXPECT_FALSE(w->modeButton(m)->isChecked()) << m;
  EXPECT_FALSE(w->timeControls()->isVisible());
  EXPECT_EQ(w->comboBox(1)->currentText(), QStringLiteral("7")) << "seven lamps, a count the list lacks";
  update(w);
  ASSERT_EQ(link.sent.size(), 1u);
  const uint8_t *b = link.sent[0].nightMode;
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 24);
  EXPECT_EQ(b[8], 7);
  w->close();
}

// A supported flag of 0 hides and disables the LED box. The write then carries 0 in byte 7 and
// keeps the read's count of 1 in byte 8 instead of a value from the box.
TEST_F(WindowSmallNight, LedBoxHiddenWhenUnsupported) {
  QPointer<NightModeSettingsWindow> w = open(Reply(0, 0, 0, 0, 0, 0, 0, 0, 1));
  EXPECT_FALSE(w->comboBox(1)->isVisible());
  EXPECT_FALSE(w->ledNumberText()->isVisible());
  EXPECT_FALSE(w->comboBox(1)->isEnabled());
  update(w);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].nightMode[7], 0);
  EXPECT_EQ(link.sent[0].nightMode[8], 1);  // the byte as it was read
  w->close();
}

TEST_F(WindowSmallNight, ScheduleManualScheduleKeepsTheTimes) {
  QPointer<NightModeSettingsWindow> w = open(Reply(1, 22, 30, 6, 15, 0, 0, 1, 0));
  // Index 45 shows "45", so each minute box's index equals its minute value.
  w->comboBox(3)->setCurrentIndex(45);  // the user picks 22:45
  // Going to manual and back to schedule keeps the user's 22:45 and the stored 06:15; the times
  // are not reloaded from the reply.
  w->modeButton(2)->click();
  EXPECT_FALSE(w->timeControls()->isVisible());
  w->modeButton(1)->click();
  EXPECT_TRUE(w->timeControls()->isVisible());
  EXPECT_EQ(w->comboBox(2)->currentText(), QStringLiteral("22"));
  EXPECT_EQ(w->comboBox(3)->currentText(), QStringLiteral("45"));
  EXPECT_EQ(w->comboBox(4)->currentText(), QStringLiteral("06"));
  EXPECT_EQ(w->comboBox(5)->currentText(), QStringLiteral("15"));
  w->close();
}

// The block is filled only when "update" runs. Before it, byte 1 of the global block is still 0.
// Afterwards the builder is setNightModeSettings, the message type is 41 and the user comes from
// the prompt. The buttons stay disabled while the window waits.
TEST_F(WindowSmallNight, WriteFillsTheBlockJustBeforeSending) {
  link::night_model_settings[6] = 1;  // the camera's current state: not the window's to write
  QPointer<NightModeSettingsWindow> w = open(Reply(0, 0, 0, 0, 0, 0, 1, 1, 0));
  w->modeButton(1)->click();
  w->comboBox(2)->setCurrentIndex(22);
  w->comboBox(3)->setCurrentIndex(30);
  w->comboBox(4)->setCurrentIndex(6);
  w->comboBox(5)->setCurrentIndex(15);
  // Index 1 becomes a byte 8 of 2, so the LED list starts at one lamp.
  w->comboBox(1)->setCurrentIndex(1);  // two lamps
  EXPECT_EQ(link::night_model_settings[1], 0);  // nothing written before "update"
  update(w);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].request.builder, Builder::setNightModeSettings);
  EXPECT_EQ(link.sent[0].messageType, 41);
  EXPECT_EQ(link.sent[0].request.user, QStringLiteral("admin"));
  // Traced: mode 1, times 22:30 to 06:15, manual 0, current state 1 kept from the global block
  // rather than the reply, supported 1, two lamps.
  const uint8_t expected[9] = {1, 22, 30, 6, 15, 0, 1, 1, 2};
  EXPECT_EQ(std::memcmp(link.sent[0].nightMode, expected, 9), 0);
  EXPECT_FALSE(w->updateButton()->isEnabled());
  EXPECT_FALSE(w->cancelButton()->isEnabled());
  w->close();
}

// An empty user name from the prompt is sent as an empty QString.
TEST_F(WindowSmallNight, EmptyUserNameGoesEmpty) {
  QPointer<NightModeSettingsWindow> w = open(Reply(0, 0, 0, 0, 0, 0, 0, 0, 0));
  dialogs.credentialAnswers.push_back(testing::ScriptedDialogs::CredentialFields{QString(), QStringLiteral("pw")});
  w->updateButton()->click();
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].request.user, QString());
  w->close();
}

TEST_F(WindowSmallNight, StoredReplyIsIgnoredAndSuccessClosesTheWindow) {
  QPointer<NightModeSettingsWindow> w = open(Reply(0, 0, 0, 0, 0, 0, 0, 0, 0));
  window_small_test::TextSpy shown(w.data(), &NightModeSettingsWindow::resultShown);
  // Arguments are the reply type, no camera ID, and result code 0.
  reply(42, QString(), 0);  // an earlier write's answer, still in the store
  update(w);
  // Three ticks pass with the stale reply in the store and nothing is shown.
  ticker->tick(3);
  EXPECT_EQ(shown.count(), 0);
  // Type 40 belongs to the read, so the poll ignores it.
  reply(40, QString(), 0);  // the read's kind: not the answer
  ticker->tick();
  EXPECT_EQ(shown.count(), 0);
  reply(42, QString(), 0);
  ticker->tick();
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(shown.at(0), localized("set night mode settings success"));
  // The shown text is the localized lookup's result, not the key itself.
  EXPECT_NE(shown.at(0), QStringLiteral("set night mode settings success")) << "a key, not a sentence";
  QMessageBox *sheet = sheetOver(w);
  ASSERT_NE(sheet, nullptr);
  sheet->buttons().first()->click();
  settle();
  EXPECT_TRUE(w.isNull());
}

// Code 1 with reason 26 emits AdminAccountInvalid once and shows the English sentence as written,
// not a localized key.
TEST_F(WindowSmallNight, WrongAdminSignalsAndShowsTheLiteralText) {
  window_small_test::TextSpy invalid(&WindowNotifications::instance(), &WindowNotifications::AdminAccountInvalid);
  QPointer<NightModeSettingsWindow> w = open(Reply(0, 0, 0, 0, 0, 0, 0, 0, 0));
  window_small_test::TextSpy shown(w.data(), &NightModeSettingsWindow::resultShown);
  update(w);
  reply(42, QString(), 1, 26);
  ticker->tick();
  EXPECT_EQ(invalid.count(), 1);
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(shown.at(0), QStringLiteral("Admin username or password is invalid"));
  w->close();
}

TEST_F(WindowSmallNight, OtherRefusalAndTimeOutFail) {
  {
    QPointer<NightModeSettingsWindow> w = open(Reply(0, 0, 0, 0, 0, 0, 0, 0, 0));
    window_small_test::TextSpy shown(w.data(), &NightModeSettingsWindow::resultShown);
    update(w);
    // Code 1 with any other reason, here 3, shows the localized failure.
    reply(42, QString(), 1, 3);
    ticker->tick();
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0), localized("update settings failed"));
    w->close();
  }
  QPointer<NightModeSettingsWindow> w = open(Reply(0, 0, 0, 0, 0, 0, 0, 0, 0));
  window_small_test::TextSpy shown(w.data(), &NightModeSettingsWindow::resultShown);
  update(w);
  // Without a reply nothing is shown for 29 ticks. The 30th tick gives the failure and enables
  // "update" again.
  ticker->tick(29);
  EXPECT_EQ(shown.count(), 0);
  ticker->tick();
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(shown.at(0), localized("update settings failed"));
  EXPECT_TRUE(w->updateButton()->isEnabled());
  w->close();
}

// The window is closed while it is still polling. After settle() it is gone, and the later reply
// of type 42 finds no window to reach.
TEST_F(WindowSmallNight, ClosingMidPollIsSafe) {
  QPointer<NightModeSettingsWindow> w = open(Reply(0, 0, 0, 0, 0, 0, 0, 0, 0));
  update(w);
  w->close();
  settle();
  EXPECT_TRUE(w.isNull());
  reply(42, QString(), 0);  // answers nobody
}

}  // namespace
}  // namespace ostrel::settings::window
