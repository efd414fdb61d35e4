// The settings window's e-mail, speaker and SD-card sheets on the window's own sheet dialogs, over
// a recording exchange runner: the reads they send on opening, how the loaded values show (rows
// for out-of-range values stay unselected and go back unchanged), the interlocks of the trigger
// boxes, and the block values and sub-pages their updates write.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>
#include <vector>

#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "settings/core/video_request_queue.h"
#include "settings/window/window_sheet_alarms.h"
#include "settings/window/xnv_setting_view.h"

namespace {

using namespace ostrel::settings;
using namespace ostrel::settings::xnv;
using ostrel::settings::testing::FakeSettingsLink;
using ostrel::settings::testing::ScriptedDialogs;
namespace lk = ostrel::link;

// One exchange a sheet asked the runner for, kept so a test can check its request and later finish
// it by calling done.
struct Call {
  ExchangeSpec spec;
  bool isWrite = false;
  SheetContext::Done done;
};

// Builds a full XNVSettingView with a fake link, manual tickers and an identity lookup so the
// named sheet dialogs exist. The sheets under test get the separate ctx, whose run only records
// calls, so no exchange reaches the link until a test plays the reply through answer or
// finishWrite.
class AlarmSheetsTest : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    // The settings blocks are process-wide globals that the sheets fill before writing; resetting
    // them here and in TearDown keeps one test's values out of the next.
    lk::ResetSettingsBlocks();
    lk::ShareData::Options o;
    o.startListener = false;
    model_ = std::make_unique<lk::ShareData>(o);
    XNVSettingView::Deps d;
    d.link = &link_;
    d.model = model_.get();
    d.dialogs = &dialogs;
    d.queue = &queue_;
    d.makeTicker = [] { return std::make_unique<ManualTicker>(); };
    d.makeUpgradeTicker = [] { return std::make_unique<ManualTicker>(); };
    d.upgradeSnapshot = [] { return lk::UPGRADE_STATUS_T{}; };
    // lookup returns the key itself, so the alert texts compared below are the raw message keys
    // such as "update settings success".
    d.lookup = [](std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); };
    view_ = std::make_unique<XNVSettingView>(std::move(d));
    view_->show();
    // run performs nothing: it stores the spec, the write flag and the completion, and the test
    // decides later how that exchange ends.
    ctx.run = [this](const ExchangeSpec &s, bool w, SheetContext::Done done) {
      calls.push_back({s, w, std::move(done)});
    };
    ctx.dialogs = &dialogs;
    ctx.lookup = [](std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); };
    // Every request carries the same camera id, so tests only need to compare builder and
    // sub-page.
    ctx.request = [](Builder b, int sub) {
      SettingsRequest r;
      r.builder = b;
      r.subPage = sub;
      r.camID = QStringLiteral("123456789");
      return r;
    };
  }
  void TearDown() override {
    calls.clear();
    // The view goes before the model it was given a pointer to.
    view_.reset();
    model_.reset();
    lk::ResetSettingsBlocks();
    DataFolders::TearDown();
  }
  // Sheets are found by object name among the view's children; a null result means the view built
  // no dialog of that name.
  QDialog *sheetNamed(const char *name) { return view_->findChild<QDialog *>(QString::fromLatin1(name)); }

  // Ends the most recent exchange as a successful load whose reply has the request's own reply
  // type and the given values, as the camera would answer a read.
  void answer(QVariantMap values) {
    ASSERT_FALSE(calls.empty());
    // Taken as a copy, so the completion stays usable even if done pushes new calls and the vector
    // grows.
    Call c = calls.back();
    ExchangeOutcome out;
    out.end = ExchangeOutcome::End::Loaded;
    out.reply = lk::SettingsReply{c.spec.request.replyType(), -1, QStringLiteral("123456789"), values, 1};
    c.done(out);
  }
  // Ends the latest exchange with a message outcome, the way a write finishes; the sheet may turn
  // the key into an alert.
  void finishWrite(std::string_view key = kUpdateSettingsSuccess) {
    ASSERT_FALSE(calls.empty());
    ExchangeOutcome out;
    out.end = ExchangeOutcome::End::Message;
    out.messageKey = std::string(key);
    calls.back().done(out);
  }
  // Only alerts count; confirms and other dialog kinds recorded by the scripted dialogs are
  // skipped.
  QStringList alerts() const {
    QStringList out;
    for (const auto &s : dialogs.shown)
      if (s.kind == "alert") out << s.text;
    return out;
  }

  FakeSettingsLink link_;
  VideoRequestQueue queue_;
  std::unique_ptr<lk::ShareData> model_;
  std::unique_ptr<XNVSettingView> view_;
  ScriptedDialogs dialogs;
  SheetContext ctx;
  std::vector<Call> calls;
};

TEST_F(AlarmSheetsTest, EmailSheetReadsSubPageOneAndTriggerRoundTrips) {
  QDialog *d = sheetNamed("emailSheet");
  ASSERT_NE(d, nullptr);
  WindowEmailSheet email(d, ctx);
  email.setCameraModel(120);
  email.open();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowModality(), Qt::WindowModal);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].spec.request.builder, Builder::getScheduleSettings);
  EXPECT_EQ(calls[0].spec.request.subPage, 1);
  // Update stays disabled while the read is still pending.
  EXPECT_FALSE(email.updateButton()->isEnabled());

  // Motion, DI and PIR: the DI bit has no cell and goes back as loaded.
  answer({{"motionTriggerType_i", 0x13}, {"emailAlarm_i", 1}, {"motionSensitivity_i", 3},
          {"emailRecipient1_s", "a@b.example"}, {"smtpServer_s", "smtp.example"}, {"smtpPort_i", 587},
          {"smtpPassword_s", "secret"}, {"smtpUseUserAccount_i", 1}});
  EXPECT_TRUE(email.enableBox()->isChecked());
  EXPECT_TRUE(email.motionBox()->isChecked());
  EXPECT_TRUE(email.pirBox()->isChecked());
  EXPECT_FALSE(email.scheduleBox()->isChecked());
  // Value 3 lands on row 2 because rows start at value 1, as the range test below shows with 1 on
  // row 0 and 10 on row 9.
  EXPECT_EQ(email.sensitivity()->currentIndex(), 2);
  EXPECT_EQ(email.field(6)->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(email.field(3)->isEnabled());  // own SMTP account: the form is open
  EXPECT_EQ(email.field(0)->text(), "a@b.example");

  // update fills the global schedule block before handing the write to run, so the block can be
  // checked while the write is still unanswered.
  email.update();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].isWrite);
  EXPECT_EQ(calls[1].spec.request.builder, Builder::setScheduleSettings);
  EXPECT_EQ(calls[1].spec.request.subPage, 1);
  // 0x13 comes back whole although only motion and PIR have boxes on the sheet.
  EXPECT_EQ(lk::gOtherSettings_schedule.motion_trigger, 0x13);
  EXPECT_EQ(lk::gOtherSettings_schedule.motion_sensitivity, 3);
  EXPECT_STREQ(lk::gOtherSettings_schedule.smtp_password, "secret");
  EXPECT_EQ(lk::gOtherSettings_schedule.smtp_use_account, 1);
  finishWrite();
  // The success key, through the identity lookup, becomes the only alert.
  EXPECT_EQ(alerts(), QStringList{"update settings success"});
}

// Motion and PIR may be checked together, but checking the schedule box clears both, and the
// written trigger then holds only 0x4.
TEST_F(AlarmSheetsTest, EmailScheduleExcludesMotionAndPirWhichMayBothBeOn) {
  WindowEmailSheet email(sheetNamed("emailSheet"), ctx);
  email.open();
  answer({{"motionTriggerType_i", 0x1}});
  email.pirBox()->click();
  EXPECT_TRUE(email.motionBox()->isChecked());
  EXPECT_TRUE(email.pirBox()->isChecked());
  email.scheduleBox()->click();
  EXPECT_FALSE(email.motionBox()->isChecked());
  EXPECT_FALSE(email.pirBox()->isChecked());
  email.update();
  EXPECT_EQ(lk::gOtherSettings_schedule.motion_trigger, 0x4);
}

// In-range values 1 to 10 select row value minus one; 0 and 11 select no row, show as their own
// number and are written back unchanged.
TEST_F(AlarmSheetsTest, EmailSensitivityRowsAndOutOfRangeValues) {
  struct Case {
    int loaded, row, written;
  };
  for (const Case c : {Case{0, -1, 0}, Case{1, 0, 1}, Case{10, 9, 10}, Case{11, -1, 11}}) {
    SCOPED_TRACE(c.loaded);
    // Cleared each round so answer completes this round's read and not one left by the previous
    // sheet.
    calls.clear();
    WindowEmailSheet email(sheetNamed("emailSheet"), ctx);
    email.open();
    answer({{"motionTriggerType_i", 1}, {"motionSensitivity_i", c.loaded}});
    if (c.row >= 0) {
      EXPECT_EQ(email.sensitivity()->currentIndex(), c.row);
    } else {
      EXPECT_EQ(email.sensitivity()->currentText(), QString::number(c.loaded)) << "a value off the list shows as itself";
    }
    email.update();
    EXPECT_EQ(lk::gOtherSettings_schedule.motion_sensitivity, c.written);
  }
}

// 32 characters is over the server field's length; update alerts and runs no write, so calls still
// holds only the read.
TEST_F(AlarmSheetsTest, OverlongSmtpServerIsRefusedAndNothingSent) {
  WindowEmailSheet email(sheetNamed("emailSheet"), ctx);
  email.open();
  answer({{"motionTriggerType_i", 1}, {"emailAlarm_i", 1}, {"smtpUseUserAccount_i", 1}});
  email.field(3)->setText(QString(32, QLatin1Char('s')));  // setText passes the typing limit
  email.update();
  EXPECT_EQ(alerts(), QStringList{"smtp server is too long."});
  EXPECT_EQ(calls.size(), 1u);
}

// Loop counts 1 to 10 map to rows 0 to 9 and others show as text. The alarm test writes the loaded
// count with speaker_third at 1, while update writes the chosen row's count (row 4 gives 5) with
// speaker_third back at 0.
TEST_F(AlarmSheetsTest, SpeakerLoopRowsAndTheTestUsesTheLoadedValues) {
  struct Case {
    int loaded, row, written;
  };
  for (const Case c : {Case{0, -1, 0}, Case{1, 0, 1}, Case{9, 8, 9}, Case{10, 9, 10}, Case{11, -1, 11}}) {
    SCOPED_TRACE(c.loaded);
    calls.clear();
    WindowSpeakerSheet speaker(sheetNamed("speakerSheet"), ctx);
    speaker.open();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].spec.request.subPage, 5);
    // Trigger 0x11 checks both motion and PIR, and update sends it back as 0x11.
    answer({{"spkAlarmTrigger_i", 0x11}, {"spkAlarmLoopTimes_i", c.loaded}});
    if (c.row >= 0) {
      EXPECT_EQ(speaker.loopPopUp()->currentIndex(), c.row);
    } else {
      EXPECT_EQ(speaker.loopPopUp()->currentText(), QString::number(c.loaded)) << "a value off the list shows as itself";
    }
    EXPECT_TRUE(speaker.motionBox()->isChecked());
    EXPECT_TRUE(speaker.pirBox()->isChecked());
    // A changed row shows, but the test plays what the camera has.
    speaker.loopPopUp()->setCurrentIndex(4);
    speaker.alarmTest();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(lk::gOtherSettings_schedule.speaker_loop_times, c.written);
    EXPECT_EQ(lk::gOtherSettings_schedule.speaker_third, 1);
    // The test button stays disabled while the test write is pending.
    EXPECT_FALSE(speaker.testButton()->isEnabled());
    finishWrite();
    EXPECT_TRUE(alerts().isEmpty());  // the test says nothing
    speaker.update();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(lk::gOtherSettings_schedule.speaker_loop_times, 5);
    EXPECT_EQ(lk::gOtherSettings_schedule.speaker_third, 0);
    EXPECT_EQ(lk::gOtherSettings_schedule.speaker_trigger, 0x11);
    // Recorded dialogs are cleared so the next round's alert check starts empty.
    dialogs.shown.clear();
  }
}

// Unchecking enable greys out the loop list, and update then writes trigger 0 instead of the
// loaded schedule value.
TEST_F(AlarmSheetsTest, SpeakerOffWritesNoTrigger) {
  WindowSpeakerSheet speaker(sheetNamed("speakerSheet"), ctx);
  speaker.open();
  answer({{"spkAlarmTrigger_i", 0x4}, {"spkAlarmLoopTimes_i", 3}});
  EXPECT_TRUE(speaker.scheduleBox()->isChecked());
  speaker.enableBox()->click();
  EXPECT_FALSE(speaker.loopPopUp()->isEnabled());
  speaker.update();
  EXPECT_EQ(lk::gOtherSettings_schedule.speaker_trigger, 0);
}

// Status 0 reads removed with an empty recording label, 1 and 2 read inserted with not recording
// and recording. Loaded recording 1 and full option 1 check the schedule and circular rows;
// picking always and stop writes 2 and 0 on sub-page 3.
TEST_F(AlarmSheetsTest, SdStatusRowsAndWrite) {
  struct Case {
    int status;
    const char *statusText, *recordingText;
  };
  for (const Case c : {Case{0, "removed", ""}, Case{1, "inserted", "not Recording"}, Case{2, "inserted", "recording"}}) {
    SCOPED_TRACE(c.status);
    calls.clear();
    WindowSdSheet sd(sheetNamed("sdSheet"), ctx);
    sd.open();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].spec.request.subPage, 3);
    answer({{"sdRecording_i", 1}, {"sdFullOption_i", 1}, {"sdStatus_i", c.status}});
    EXPECT_EQ(sd.statusLabel()->text(), c.statusText);
    EXPECT_EQ(sd.recordingLabel()->text(), c.recordingText);
    EXPECT_TRUE(sd.scheduleRow()->isChecked());
    EXPECT_TRUE(sd.circularRow()->isChecked());
    sd.alwaysRow()->click();
    sd.stopRow()->click();
    sd.update();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].spec.request.subPage, 3);
    EXPECT_EQ(lk::gOtherSettings_schedule.sd_recording, 2);
    EXPECT_EQ(lk::gOtherSettings_schedule.sd_full_option, 0);
  }
}

// A timed-out read ends in the get-failed alert, and with nothing loaded update sends no write.
TEST_F(AlarmSheetsTest, FailedReadAlertsAndUpdateSendsNothing) {
  WindowSdSheet sd(sheetNamed("sdSheet"), ctx);
  sd.open();
  ExchangeOutcome out;
  out.end = ExchangeOutcome::End::Message;
  out.timedOut = true;
  out.messageKey = std::string(kGetSettingsFailed);
  // Finished by hand as a message outcome, not through answer, so the sheet takes its failure
  // path.
  calls.back().done(out);
  EXPECT_EQ(alerts(), QStringList{"get settings failed"});
  sd.update();
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
