// The alarm, storage and schedule pages inside the real panel and its logic, offscreen: the
// schedule list read, an entry added and deleted, the update's table; the e-mail sub-views; the
// speaker test without a poll; the NAS page's refusal; the temperature chart from a reply.
#include <gtest/gtest.h>

#include <QListView>
#include <QTimeZone>

#include "ostrel/gui/panel_logic_support.h"
#include "settings/pages/alarm_page_group.h"
#include "settings/pages/schedule_list_model.h"
#include "settings/pages/schedule_row_delegate.h"

namespace ostrel::panel::testing {
namespace {

using pages::AlarmPageGroup;

// The logic harness registers an AlarmPageGroup with the logic, attaches it to the panel and logs
// in. Each test therefore starts on a live panel that can open the alarm pages.
struct AlarmHarness : LogicHarness {
  std::shared_ptr<AlarmPageGroup> group;
  std::vector<settings::SettingsRequest> sentOnly;
  AlarmHarness() : LogicHarness(111, 0) {
    AlarmPageGroup::Deps d;
    // The clock is fixed at 1398931200, 08:00 UTC, shown in local time, so anything the group
    // derives from "now" does not depend on when the test runs. openSchedule uses the same instant
    // as each entry's start.
    d.now = [] { return QDateTime(QDate(2014, 5, 1), QTime(8, 0), QTimeZone::utc()).toLocalTime(); };
    // Each request that goes through the send-only path is recorded first and then forwarded to
    // the link. Tests can tell these requests apart from the full list in link.sent.
    d.sendOnly = [this](const settings::SettingsRequest &r) {
      sentOnly.push_back(r);
      return link.send(r);
    };
    group = std::make_shared<AlarmPageGroup>(dialogs, d);
    logic->addPageGroup(group);
    group->attachPanel(*panel);
    login();
  }
  // Page tags start at 10 in cameraSettingTable2, so tag 10 clicks field 0, tag 11 clicks field 1,
  // and so on.
  void openPage(int tag) { clickField(c().cameraSettingTable2[size_t(tag - 10)]); }
  // The scheduling page read with `n` entries "64-2-65-<start>-<end>".
  void openSchedule(int n) {
    openPage(SETTING_PAGE_SCHEDULING);
    auto r = For(121).Be32(108, 4);
    // Each entry text is the same, and its end time is 33000 s (9 h 10 min) after its start.
    for (int i = 0; i < n; ++i) r.Text(154, QByteArray("64-2-65-1398931200-1398964200"));
    reply(r);
    // tick lets the logic handle the queued reply before the test reads the page.
    tick();
  }
  // optionOutlineView is the panel's one list view. The schedule page borrows it and must give it
  // back.
  QListView *list() { return c().optionOutlineView; }
};

// Three read entries fill rows 0 to 2 of the schedule model. The list view takes the group's
// model, and the option frame is sized for three entries. A read with entries also turns on the
// panel's e-mail schedule flag.
TEST(PagesAlarmPanel, ScheduleReadAddAndUpdate) {
  AlarmHarness h;
  h.openSchedule(3);
  ASSERT_EQ(h.group->scheduleModel()->entryCount(), 3);
  EXPECT_EQ(h.list()->model(), h.group->scheduleModel());
  EXPECT_FALSE(h.c().optionScrollView->isHidden());
  // The frame is checked against the same pages::scheduleListFrame the page uses, so a change to
  // that sizing rule keeps this test in step.
  EXPECT_EQ(specFrame(h.c().optionScrollView), pages::scheduleListFrame(3));
  EXPECT_TRUE(h.panel->flags().isEmailScheduleEnabled);

  // With three entries, row 3 is one past the last entry. That row is the add row, and choosing it
  // opens an empty editor in place of the list.
  h.group->scheduleRowChosen(3, *h.logic);  // the add row
  EXPECT_TRUE(h.c().optionScrollView->isHidden());
  EXPECT_EQ(h.c().cameraSettingTitle->text(), "add schedule");
  // setChecked alone does not reach the logic. checkButtonClicked passes the box on, and the
  // e-mail-on-motion box sets the event action bit 0x40.
  h.c().triggerBoxes[BOX_EMAIL_MOTION]->setChecked(true);
  h.logic->checkButtonClicked(h.c().triggerBoxes[BOX_EMAIL_MOTION]);
  EXPECT_EQ(h.group->editor().eventAction, 0x40u);
  // Done commits the editor as a new entry and brings the list back. The count is now 4, the frame
  // grows with it, and no alert is shown.
  h.press(h.c().doneButton);
  ASSERT_EQ(h.group->scheduleModel()->entryCount(), 4);
  EXPECT_EQ(specFrame(h.c().optionScrollView), pages::scheduleListFrame(4));
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());

  // The update writes the whole table with message type 122. Byte 3 holds the entry count. The
  // second check reads byte 4 + 3 * 16 + 3 = 55, byte 3 of record index 3, which holds the 0x40
  // action.
  h.press(h.c().updateButton);
  ASSERT_FALSE(h.link.sent.empty());
  const auto &s = h.link.sent.back();
  EXPECT_EQ(s.messageType, 122);
  EXPECT_EQ(s.schedule.schedule_table[3], 4);
  EXPECT_EQ(s.schedule.schedule_table[4 + 3 * 16 + 3], 0x40) << "the added entry is the fourth record";
}

// The first deletion is declined, and both rows stay. The second is confirmed, and only row 0
// goes, so the frame shrinks to fit one entry.
TEST(PagesAlarmPanel, DeleteAsksAndRemovesTheRowOnly) {
  AlarmHarness h;
  h.openSchedule(2);
  h.dialogs.confirmAnswers.push_back(false);
  // Calling the signal as a plain function reaches the same slots as emit, so the page's
  // confirmation runs either way.
  h.group->scheduleDelegate()->deleteRequested(1);
  EXPECT_EQ(h.group->scheduleModel()->entryCount(), 2);
  h.dialogs.confirmAnswers.push_back(true);
  emit h.group->scheduleDelegate()->deleteRequested(0);
  EXPECT_EQ(h.group->scheduleModel()->entryCount(), 1);
  EXPECT_EQ(specFrame(h.c().optionScrollView), pages::scheduleListFrame(1));
}

// Twelve entries fill the table. Row 12 is the add row, and Done on a new entry raises the limit
// alert and leaves the count at 12.
TEST(PagesAlarmPanel, TwelveEntriesRefuseAThirteenth) {
  AlarmHarness h;
  h.openSchedule(12);
  h.group->scheduleRowChosen(12, *h.logic);
  h.c().triggerBoxes[BOX_SD_CONTINUOUS]->setChecked(true);
  h.logic->checkButtonClicked(h.c().triggerBoxes[BOX_SD_CONTINUOUS]);
  h.press(h.c().doneButton);
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"Schedule limit is 12"});
  EXPECT_EQ(h.group->scheduleModel()->entryCount(), 12);
}

// The panel's model and delegate are captured before the schedule page swaps its own into the
// shared list. Hiding the page must put back exactly those two objects.
TEST(PagesAlarmPanel, ListsGoBackToThePanelWhenHidden) {
  AlarmHarness h;
  QAbstractItemModel *panelModel = h.list()->model();
  QAbstractItemDelegate *panelDelegate = h.list()->itemDelegate();
  h.openSchedule(1);
  EXPECT_EQ(h.list()->itemDelegate(), h.group->scheduleDelegate());
  EXPECT_NE(h.list()->model(), panelModel);
  h.panel->hideUIComponent(SETTING_PAGE_SCHEDULING);
  EXPECT_EQ(h.list()->model(), panelModel);
  EXPECT_EQ(h.list()->itemDelegate(), panelDelegate);
}

// The e-mail alarm reply sets the trigger box. Clicking item 3 opens a ten-row option list.
// Choosing row 6 stores sensitivity 7 (row + 1), and the update sends type 110 with that
// sensitivity and trigger 1.
TEST(PagesAlarmPanel, EmailSensitivityChosenAndWritten) {
  AlarmHarness h;
  h.openPage(SETTING_PAGE_EMAIL_ALARM);
  h.reply(LogicHarness::For(109).Be32(108, 1).Be32(134, 3).Be32(135, 0));
  h.tick();
  EXPECT_TRUE(h.c().emailTriggerCheckButton->isChecked());
  h.clickField(h.c().emailAlarmItemArray[3]);
  EXPECT_FALSE(h.c().optionScrollView->isHidden());
  ASSERT_EQ(h.list()->model()->rowCount(), 10);
  emit h.list()->clicked(h.list()->model()->index(6, 0));
  h.press(h.c().doneButton);
  EXPECT_EQ(h.group->state().email.motionSensitivity, 7);
  h.press(h.c().updateButton);
  ASSERT_FALSE(h.link.sent.empty());
  EXPECT_EQ(h.link.sent.back().messageType, 110);
  EXPECT_EQ(h.link.sent.back().schedule.motion_sensitivity, 7);
  EXPECT_EQ(h.link.sent.back().schedule.motion_trigger, 1);
}

// The speaker test goes through sendOnly exactly once, on sub-page 5, with speaker_third and
// speaker_trigger at 1. It starts no poll. The plain update that follows sends speaker_third as 0,
// so the test flag rides only on the test request.
TEST(PagesAlarmPanel, SpeakerTestSendsTheFlagAndStartsNoPoll) {
  AlarmHarness h;
  h.openPage(SETTING_PAGE_SPEAKER_ALARM);
  h.reply(LogicHarness::For(147).Be32(181, 1).Be32(182, 3));
  h.tick();
  h.logic->speakerTestBtnClicked();
  ASSERT_EQ(h.sentOnly.size(), 1u);
  EXPECT_EQ(h.sentOnly[0].subPage, 5);
  EXPECT_EQ(h.link.sent.back().schedule.speaker_third, 1);
  EXPECT_EQ(h.link.sent.back().schedule.speaker_trigger, 1);
  EXPECT_FALSE(h.panel->poll().active());
  h.press(h.c().updateButton);
  EXPECT_EQ(h.link.sent.back().schedule.speaker_third, 0);
}

// "1.2.3" has three parts, so the update is refused before anything reaches the link, and the
// alert is raised. Field 31 is still shown as a password.
TEST(PagesAlarmPanel, NasRefusesABadAddressAndSendsNothing) {
  AlarmHarness h;
  h.openPage(SETTING_PAGE_NAS_CLOUD);
  h.reply(LogicHarness::For(161).Be32(229, 0).Be32(230, 2).Be32(233, 1).Be32(232, 50));
  h.tick();
  const size_t before = h.link.sent.size();
  static_cast<QLineEdit *>(h.c().nasDropboxItemArray[25])->setText("1.2.3");
  h.press(h.c().updateButton);
  EXPECT_EQ(h.link.sent.size(), before);
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"invalidIpAddress"});
  EXPECT_EQ(static_cast<QLineEdit *>(h.c().nasDropboxItemArray[31])->echoMode(), QLineEdit::Password);
}

// The record is 724 bytes filled with 20. Its first four bytes hold the timestamp in little-endian
// order: byte 0 is t & 0xFF, and so on up to t >> 24.
TEST(PagesAlarmPanel, TemperatureChartFromAReply) {
  AlarmHarness h;
  QByteArray rec(724, char(20));
  const uint32_t t = 1398931200;
  for (int i = 0; i < 4; ++i) rec[i] = char((t >> (8 * i)) & 0xFF);
  QVariantMap values;
  values.insert("Temperaturerecords_d", rec);
  // Loading the record builds the chart view and shows the hosting view. The unit button starts at
  // °C and flips to °F. The span step turns day mode off and keeps the Fahrenheit unit.
  h.group->load(SETTING_PAGE_TEMPERATURE_CHART, values, *h.logic);
  ASSERT_TRUE(h.group->chartView());
  EXPECT_FALSE(h.c().hostingView->isHidden());
  EXPECT_EQ(h.c().celsiusAndFahrenheitSwitchButton->text(), "°C");
  h.logic->celsiusAndFahrenheitSwitchButtonClicked();
  EXPECT_EQ(h.c().celsiusAndFahrenheitSwitchButton->text(), "°F");
  h.logic->changeStep(SEGMENTED_CHART_SPAN, 1);
  EXPECT_FALSE(h.group->chart().showDays());
  EXPECT_FALSE(h.group->chart().celsius());

  // A one-byte record cannot be read. The chart's host is hidden again and the read-failure alert
  // is shown.
  values.insert("Temperaturerecords_d", QByteArray(1, 0));
  h.group->load(SETTING_PAGE_TEMPERATURE_CHART, values, *h.logic);
  EXPECT_TRUE(h.c().hostingView->isHidden());
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"get settings failed"});
}

}  // namespace
}  // namespace ostrel::panel::testing
