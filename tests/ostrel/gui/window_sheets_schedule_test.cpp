// The settings window's schedule list and event sheet: rows without letters, add row or delete
// button; the twelve-entry limit on load and on adding; edit and delete of the selected row; and
// the table packed into the block's 196 bytes only when it was loaded and changed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QItemSelectionModel>
#include <QListView>
#include <QRadioButton>
#include <QTimeZone>
#include <cstring>
#include <memory>
#include <vector>

#include "link/schedule_info.h"
#include "link/settings_blocks.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/settings_fakes.h"
#include "settings/pages/schedule_list_model.h"
#include "settings/window/window_sheet_schedule.h"

namespace {

using namespace ostrel::settings;
using namespace ostrel::settings::xnv;
using ostrel::link::ScheduleInfo;
using ostrel::settings::testing::ScriptedDialogs;
namespace lk = ostrel::link;

// One exchange the schedule sheet asked for, kept so a test can check it and finish it.
struct ScheduleCall {
  ExchangeSpec spec;
  bool isWrite = false;
  SheetContext::Done done;
};

// start and end are seconds since the epoch read as UTC; days is the weekday flag, left 0 for
// entries that do not use it.
ScheduleInfo Entry(uint8_t method, uint32_t action, qint64 start, qint64 end, uint8_t days = 0) {
  ScheduleInfo e;
  e.setSchedule_method(method);
  e.setEvent_action(action);
  e.setWeekday_flag(days);
  e.setStartDate(QDateTime::fromSecsSinceEpoch(start, QTimeZone::utc()));
  e.setEndDate(QDateTime::fromSecsSinceEpoch(end, QTimeZone::utc()));
  return e;
}

// Each entry has method 1 and action 0x40 and runs ten minutes from i+1 hours, so entry 1 runs
// 7200 to 7800. With allSchedules, the motion, speaker and SD values are the ones the alarm sheets
// show as schedule, which lets their action boxes be enabled.
QVariantMap Reply(int n, bool allSchedules = true) {
  QVariantMap v;
  v.insert("scheduleEventCounts_i", n);
  for (int i = 0; i < n; ++i)
    v.insert(QStringLiteral("scheduleEvent%1_s").arg(i),
             QVariant::fromValue(Entry(1, 0x40, 3600 * (i + 1), 3600 * (i + 1) + 600)));
  if (allSchedules) {
    v.insert("motionTriggerType_i", 4);
    v.insert("spkAlarmTrigger_i", 4);
    v.insert("sdRecording_i", 1);
  }
  return v;
}

// The sheet runs on a bare list view and dialog under a top-level window, with exchanges recorded
// in calls and the clock fixed so new entries never depend on the real time.
class ScheduleSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::App();
    lk::ResetSettingsBlocks();
    window = std::make_unique<QWidget>();
    // list and dialog are children of window, so resetting window frees them.
    list = new QListView(window.get());
    dialog = new QDialog(window.get());
    SheetContext ctx;
    ctx.run = [this](const ExchangeSpec &s, bool w, SheetContext::Done d) { calls.push_back({s, w, std::move(d)}); };
    ctx.dialogs = &dialogs;
    ctx.lookup = [](std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); };
    ctx.request = [](Builder b, int sub) {
      SettingsRequest r;
      r.builder = b;
      r.subPage = sub;
      r.camID = QStringLiteral("123456789");
      return r;
    };
    sheet = std::make_unique<WindowScheduleSheet>(list, dialog, ctx);
    sheet->setNow([] { return QDateTime(QDate(2026, 5, 1), QTime(10, 0)); });
    window->show();
  }
  void TearDown() override {
    // The sheet goes first because it points at the list and dialog that die with window.
    sheet.reset();
    window.reset();
    lk::ResetSettingsBlocks();
  }
  // Selection goes through the view's selection model as a click would, since edit and delete act
  // on the selected row.
  void select(int row) {
    list->selectionModel()->select(sheet->rows()->index(row, 0), QItemSelectionModel::ClearAndSelect);
  }
  QStringList alerts() const {
    QStringList out;
    for (const auto &s : dialogs.shown)
      if (s.kind == "alert") out << s.text;
    return out;
  }

  std::unique_ptr<QWidget> window;
  QListView *list = nullptr;
  QDialog *dialog = nullptr;
  std::unique_ptr<WindowScheduleSheet> sheet;
  ScriptedDialogs dialogs;
  std::vector<ScheduleCall> calls;
};

TEST_F(ScheduleSheetTest, RowsCarryNoLettersNoAddRowAndNoDeleteButton) {
  QVariantMap v;
  v.insert("scheduleEventCounts_i", 4);
  v.insert("scheduleEvent0_s", QVariant::fromValue(Entry(1, 0x40 | 0x10, 3600, 7200)));
  v.insert("scheduleEvent1_s", QVariant::fromValue(Entry(2, 0x100000, 3600, 7200, 0x41)));
  v.insert("scheduleEvent2_s", QVariant::fromValue(Entry(4, 0x8, 1700000000, 1700003600)));
  v.insert("scheduleEvent3_s", QVariant::fromValue(Entry(9, 0x40, 0, 60)));
  sheet->load(v);
  ASSERT_EQ(sheet->rows()->rowCount(), 4);
  // Method 1 shows every day with times, method 2 every week with its weekday letters, method 4
  // full dates, and the unknown method 9 an empty row.
  const QString texts[4] = {" every day 01:00 ~ 02:00", " every week OXXXXXO 01:00 ~ 02:00",
                            " 2023/11/14 22:13 ~ 2023/11/14 23:13", ""};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(sheet->rows()->index(r, 0).data().toString(), texts[r]) << r;
    EXPECT_FALSE(sheet->rows()->index(r, 0).data(ostrel::pages::ScheduleListModel::IsEntryRole).toBool());
  }
  EXPECT_TRUE(alerts().isEmpty());
}

TEST_F(ScheduleSheetTest, LoadCountsAndTheLimitSaidOnce) {
  struct Case {
    int entries, shown;
    bool alerted;
  };
  // Twelve entries load whole; thirteen show only twelve rows and raise the limit alert once.
  for (const Case c : {Case{0, 0, false}, Case{12, 12, false}, Case{13, 12, true}}) {
    SCOPED_TRACE(c.entries);
    dialogs.shown.clear();
    sheet->load(Reply(c.entries));
    EXPECT_EQ(sheet->rows()->rowCount(), c.shown);
    EXPECT_EQ(alerts(), c.alerted ? QStringList{"Schedule limit is 12"} : QStringList{});
  }
  // Thirteen on the camera: even after a change the table does not go back this visit.
  select(0);
  dialogs.confirmAnswers.push_back(true);
  sheet->deleteEvent();
  EXPECT_EQ(sheet->rows()->rowCount(), 11);
  // Neither packing nor writing happens, and no exchange is run.
  EXPECT_FALSE(sheet->packTable());
  EXPECT_FALSE(sheet->writeTable({}));
  EXPECT_TRUE(calls.empty());
}

// Eleven loaded plus one saved reaches twelve and closes the sheet; the next save alerts, keeps
// twelve rows and leaves the dialog open.
TEST_F(ScheduleSheetTest, TwelfthEntryIsAllowedAndThirteenthRefused) {
  sheet->load(Reply(11));
  sheet->newEvent();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // At least one action box must be checked, or save alerts noActionHasBeenEnabled.
  sheet->eventBox(0)->click();
  sheet->saveEvent();
  EXPECT_TRUE(alerts().isEmpty());
  EXPECT_EQ(sheet->rows()->rowCount(), 12);
  EXPECT_FALSE(dialog->isVisible());
  sheet->newEvent();
  sheet->eventBox(0)->click();
  sheet->saveEvent();
  EXPECT_EQ(alerts(), QStringList{"Schedule limit is 12"});
  EXPECT_EQ(sheet->rows()->rowCount(), 12);
  EXPECT_TRUE(dialog->isVisible());  // the sheet stays open
}

// Editing row 1 opens with every day and box 0 checked from 0x40; box 6 adds 0x8, other rows stay
// as they were. A refused confirm keeps all three, an accepted one removes row 2.
TEST_F(ScheduleSheetTest, EditAndDeleteHitTheSelectedRow) {
  sheet->load(Reply(3));
  const QList<ScheduleInfo> before = sheet->model()->entries();
  select(1);
  sheet->editEvent();
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_TRUE(sheet->periodButton(2)->isChecked());  // every day
  EXPECT_TRUE(sheet->eventBox(0)->isChecked());
  sheet->eventBox(6)->click();  // SD continuous
  sheet->saveEvent();
  ASSERT_EQ(sheet->model()->entryCount(), 3);
  EXPECT_EQ(sheet->model()->entries()[1].event_action(), 0x40u | 0x8u);
  // The wall-clock times survive the round trip through the pickers.
  EXPECT_EQ(sheet->model()->entries()[1].startDate().toSecsSinceEpoch(), before[1].startDate().toSecsSinceEpoch());
  EXPECT_EQ(sheet->model()->entries()[0].event_action(), before[0].event_action());
  EXPECT_EQ(sheet->model()->entries()[2].event_action(), before[2].event_action());

  select(2);
  dialogs.confirmAnswers.push_back(false);
  sheet->deleteEvent();
  EXPECT_EQ(sheet->model()->entryCount(), 3);
  dialogs.confirmAnswers.push_back(true);
  sheet->deleteEvent();
  ASSERT_EQ(sheet->model()->entryCount(), 2);
  EXPECT_EQ(sheet->model()->entries()[0].startDate(), before[0].startDate());
  EXPECT_EQ(sheet->model()->entries()[1].event_action(), 0x48u);
}

// With nothing selected, edit and delete each alert and the dialog never opens.
TEST_F(ScheduleSheetTest, NoSelectionSaysNotSelected) {
  sheet->load(Reply(2));
  sheet->editEvent();
  sheet->deleteEvent();
  EXPECT_EQ(alerts(), (QStringList{"not selected!!!!!", "not selected!!!!!"}));
  EXPECT_FALSE(dialog->isVisible());
}

// Without the schedule values from Reply all seven boxes stay disabled, so save has no action to
// store and alerts.
TEST_F(ScheduleSheetTest, ActionsWithoutScheduleKeepTheirBoxesDisabled) {
  sheet->load(Reply(0, false));
  sheet->newEvent();
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(sheet->eventBox(i)->isEnabled()) << i;
  sheet->saveEvent();
  EXPECT_EQ(alerts(), QStringList{"noActionHasBeenEnabled"});
}

// An unchanged load packs nothing; after deleting row 0 the table goes out as a write on sub-page
// 2.
TEST_F(ScheduleSheetTest, ChangedTableIsPackedIntoTheBlockAndSentAsSubPageTwo) {
  sheet->load(Reply(2));
  EXPECT_FALSE(sheet->packTable());  // unchanged: nothing to write
  select(0);
  dialogs.confirmAnswers.push_back(true);
  sheet->deleteEvent();
  // Filling the block with 0xAA first shows that packing zeroes every byte past the entry rather
  // than leaving old data.
  std::memset(lk::gOtherSettings_schedule.schedule_table, 0xAA, lk::kScheduleTableSize);
  ASSERT_TRUE(sheet->writeTable({}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].isWrite);
  EXPECT_EQ(calls[0].spec.request.builder, Builder::setScheduleSettings);
  EXPECT_EQ(calls[0].spec.request.subPage, 2);
  const uint8_t *t = lk::gOtherSettings_schedule.schedule_table;
  EXPECT_EQ((t[0] << 24) | (t[1] << 16) | (t[2] << 8) | t[3], 1);  // big-endian count
  // Entries start after the four-byte count, 16 bytes each; the method sits at entry byte 6 and
  // the start time at entry bytes 8 to 11, big-endian.
  EXPECT_EQ(t[4 + 6], 1);                                           // method of the one entry
  const uint32_t start = (uint32_t(t[12]) << 24) | (t[13] << 16) | (t[14] << 8) | t[15];
  // Reply's second entry started at 2 × 3600 = 7200 seconds.
  EXPECT_EQ(start, 7200u);  // the second entry is now the first
  // Everything past the one 16-byte entry, up to the table's full size, must be zero.
  for (size_t i = 4 + 16; i < lk::kScheduleTableSize; ++i) ASSERT_EQ(t[i], 0) << i;
}

}  // namespace
