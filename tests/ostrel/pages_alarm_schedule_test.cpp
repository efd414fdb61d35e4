// The scheduling page's list and editor: row texts in any time zone, list frames, the editor's
// checks, the twelve-entry limit, and times across daylight saving.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>

#include "settings/pages/alarm_schedule_editor.h"
#include "settings/pages/schedule_list_model.h"
#include "ostrel/scoped_tz.h"

namespace {

using namespace ostrel::pages;
using ostrel::link::ScheduleInfo;

using tz_test::ScopedTz;

// Start and end are built in UTC, so an entry's instants do not depend on the zone the test sets.
ScheduleInfo Entry(uint32_t action, uint8_t method, uint8_t weekdays, int64_t start, int64_t end) {
  ScheduleInfo e;
  e.setEvent_action(action);
  e.setSchedule_method(method);
  e.setWeekday_flag(weekdays);
  e.setStartDate(QDateTime::fromSecsSinceEpoch(start, QTimeZone::utc()));
  e.setEndDate(QDateTime::fromSecsSinceEpoch(end, QTimeZone::utc()));
  return e;
}

// 2014-05-01 08:00 and 17:30 GMT
constexpr int64_t kMay1At8 = 1398931200;
// 17:30 is 9 h 30 min after 08:00: 9 * 3600 + 1800 = 34200 s.
constexpr int64_t kMay1At1730 = kMay1At8 + 9 * 3600 + 1800;

// Each zone must give the same texts, so the rows show the stored UTC times of day rather than
// local time.
TEST(PagesAlarmSchedule, RowTextsInEveryTimeZone) {
  for (const char *tz : {"UTC", "America/New_York", "Asia/Kathmandu"}) {
    ScopedTz scoped(tz);
    SCOPED_TRACE(tz);
    // Method 2 shows the weekday mask as O or X per bit, bit 0 leftmost: 0x41 sets bits 0 and 6,
    // giving OXXXXXO.
    EXPECT_EQ(scheduleRowText(Entry(0x40 | 0x8, 2, 0x41, kMay1At8, kMay1At1730), {}),
              "ES every week OXXXXXO 08:00 ~ 17:30");
    // Method 4 shows full dates on both ends of the span.
    EXPECT_EQ(scheduleRowText(Entry(0x2, 4, 0, kMay1At8, kMay1At8 + 86400), {}),
              "N 2014/05/01 08:00 ~ 2014/05/02 08:00");
    EXPECT_EQ(scheduleRowText(Entry(0x100000, 1, 0, kMay1At8, kMay1At1730), {}), "P every day 08:00 ~ 17:30");
    // An unknown method 9 leaves only the letters.
    EXPECT_EQ(scheduleRowText(Entry(0x1, 9, 0, kMay1At8, kMay1At1730), {}), "N");
    // the masks reach beyond the boxes
    EXPECT_EQ(scheduleRowText(Entry(0x80 | 0x80000 | 0x200000 | 0x800, 1, 0, kMay1At8, kMay1At1730), {}),
              "ENSP every day 08:00 ~ 17:30");
    // No action bits leave the letter part empty, so the row starts with a space.
    EXPECT_EQ(scheduleRowText(Entry(0, 1, 0, kMay1At8, kMay1At1730), {}), " every day 08:00 ~ 17:30");
    for (int bit = 0; bit < 7; ++bit) {
      const QString t = scheduleRowText(Entry(0x40, 2, uint8_t(1 << bit), kMay1At8, kMay1At1730), {});
      QString days(7, 'X');
      days[bit] = 'O';
      EXPECT_TRUE(t.contains(" " + days + " ")) << t.toStdString();
    }
  }
}

TEST(PagesAlarmSchedule, ListFrames) {
  using ostrel::panel::SpecFrame;
  // n entries take n + 1 rows of 38 plus an extra, e.g. 5 give 38 * 6 + 16.6; from 11 entries on,
  // the frame is fixed at y 61, height 479.5.
  EXPECT_EQ(scheduleListFrame(0), (SpecFrame{275, 495, 420, 43.5}));
  const SpecFrame five = scheduleListFrame(5);
  EXPECT_DOUBLE_EQ(five.y, 487 - 190);
  EXPECT_DOUBLE_EQ(five.h, 38 * 6 + 16.6);
  const SpecFrame ten = scheduleListFrame(10);
  EXPECT_DOUBLE_EQ(ten.y, 481 - 380);
  EXPECT_DOUBLE_EQ(ten.h, 38 * 11 + 25.5);
  for (int n : {11, 12}) EXPECT_EQ(scheduleListFrame(n), (SpecFrame{275, 61, 420, 479.5}));
}

TEST(PagesAlarmSchedule, ModelRowsAddRowAndLimit) {
  ScheduleListModel m;
  // An empty model still has one row, the add row, which is not an entry.
  EXPECT_EQ(m.rowCount(), 1);
  EXPECT_EQ(m.data(m.index(0)).toString(), "add schedule");
  EXPECT_FALSE(m.data(m.index(0), ScheduleListModel::IsEntryRole).toBool());
  QList<ScheduleInfo> many;
  for (int i = 0; i < 14; ++i) many << Entry(0x40, 1, 0, kMay1At8 + i * 60, kMay1At1730);
  // Fourteen entries are cut to twelve, the add row makes 13 rows, and a further append is
  // refused.
  m.setEntries(many);
  EXPECT_EQ(m.entryCount(), 12);
  EXPECT_EQ(m.rowCount(), 13);
  EXPECT_FALSE(m.appendEntry(many[0]));
  // equal texts stay distinct rows: removing the second removes exactly it
  m.setEntries({Entry(0x40, 1, 0, kMay1At8, kMay1At1730), Entry(0x40, 1, 0, kMay1At8, kMay1At1730),
                Entry(0x8, 1, 0, kMay1At8, kMay1At1730)});
  ScheduleInfo second = m.entries()[1];
  // Weekday 5 does not show in a method 1 row text, yet marks the second entry.
  second.setWeekday_flag(5);  // a hidden difference to tell them apart
  m.replaceEntry(1, second);
  EXPECT_EQ(m.data(m.index(0)).toString(), m.data(m.index(1)).toString());
  // Removing index 1 takes exactly the marked entry; the one left at index 0 has weekday 0.
  EXPECT_TRUE(m.removeEntry(1));
  EXPECT_EQ(m.entryCount(), 2);
  EXPECT_EQ(m.entries()[0].weekday_flag(), 0);
  EXPECT_FALSE(m.removeEntry(2));  // the add row
  // Indexes past the entries are refused just as the add row is.
  EXPECT_FALSE(m.removeEntry(7));
}

TEST(PagesAlarmSchedule, EditorChecks) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(kMay1At8);
  ScheduleEditor e;
  // A new entry defaults to method 4, no action, and a 180-second window from now.
  e.openNew(now);
  EXPECT_EQ(e.scheduleMethod, 4);
  EXPECT_EQ(e.eventAction, 0u);
  EXPECT_EQ(e.startDT, now);
  EXPECT_EQ(e.endDT, now.addSecs(180));
  // With no action set, commit refuses with the action message before any day check.
  EXPECT_EQ(std::get<QString>(e.commit(0)), "noActionHasBeenEnabled");
  e.eventAction = 0x40;
  e.choosePeriod(kPeriodEveryWeek);
  EXPECT_EQ(std::get<QString>(e.commit(0)), "pleaseSelectAtLeastOneDay");
  // Opening the time layout keeps the every-week choice, and committing the picked times without a
  // day is refused.
  e.openTimeLayout();
  EXPECT_TRUE(e.isEveryWeek);
  EXPECT_EQ(e.commitPicked(), QString("pleaseSelectAtLeastOneDay"));
  e.weekDayFlag = 0x2;
  // With the start not selected, pick sets the end; an end one minute before the start is refused
  // and the end stays at start + 180.
  e.isStartDTSelected = false;
  e.pick(now.addSecs(-60));
  EXPECT_EQ(e.commitPicked(), QString("starttimeshouldnotbelaterthanendtime"));
  EXPECT_EQ(e.endDT, now.addSecs(180));
  e.pick(now);
  EXPECT_EQ(e.commitPicked(), std::nullopt);  // equal passes
  // commit takes the current entry count: a new entry at 12 is refused, at 11 accepted, with every
  // week stored as method 2.
  EXPECT_EQ(std::get<QString>(e.commit(12)), "Schedule limit is 12");
  const auto ok = e.commit(11);
  ASSERT_TRUE(std::holds_alternative<ScheduleInfo>(ok));
  EXPECT_EQ(std::get<ScheduleInfo>(ok).schedule_method(), 2);
  EXPECT_EQ(std::get<ScheduleInfo>(ok).weekday_flag(), 2);
  // Period rows 0, 1 and 2 map to methods 4, 2 and 1; any other row has none.
  for (auto [row, method] : {std::pair{0, 4}, {1, 2}, {2, 1}}) EXPECT_EQ(methodOfPeriod(row), method);
  EXPECT_EQ(methodOfPeriod(3), std::nullopt);
}

TEST(PagesAlarmSchedule, EditingAnEntryAtTheLimitIsAllowed) {
  ScheduleEditor e;
  e.openEntry(3, Entry(0x40, 1, 0, kMay1At8, kMay1At1730));
  // An entry opened for editing is not counted as an addition, so a count of 12 still accepts it.
  EXPECT_TRUE(std::holds_alternative<ScheduleInfo>(e.commit(12)));
}

TEST(PagesAlarmSchedule, WallClockAcrossDaylightSaving) {
  ScopedTz scoped("America/New_York");
  // 2014-01-15 08:00 GMT, in winter; whether "now" is in July or in January does not matter.
  const ScheduleInfo entry = Entry(0x40, 4, 0, 1389772800, 1389772800 + 3600);
  ScheduleEditor e;
  e.openEntry(0, entry);
  // Opening shows the stored UTC 08:00 as the local 08:00, and commit turns it back into the same
  // instants.
  EXPECT_EQ(e.startDT.time().toString("HH:mm"), "08:00");
  EXPECT_EQ(e.startDT.date(), QDate(2014, 1, 15));
  const auto saved = e.commit(1);
  ASSERT_TRUE(std::holds_alternative<ScheduleInfo>(saved));
  EXPECT_EQ(std::get<ScheduleInfo>(saved).startDate().toSecsSinceEpoch(), 1389772800);
  EXPECT_EQ(std::get<ScheduleInfo>(saved).endDate().toSecsSinceEpoch(), 1389772800 + 3600);
  // A summer entry likewise.
  const int64_t july = 1404172800 + 8 * 3600;  // 2014-07-01 08:00 GMT
  e.openEntry(0, Entry(0x40, 4, 0, july, july));
  EXPECT_EQ(e.startDT.time().toString("HH:mm"), "08:00");
  EXPECT_EQ(std::get<ScheduleInfo>(e.commit(1)).startDate().toSecsSinceEpoch(), july);
}

TEST(PagesAlarmSchedule, SpringForwardGapIsNormalised) {
  ScopedTz scoped("America/New_York");
  // 2014-03-09 02:30 does not exist in New York.
  const int64_t gap = 1394332200;  // 2014-03-09 02:30 GMT
  // 02:30 on the spring-forward day has no local time in New York; the conversion still returns a
  // valid time on that date, moved off 02:30.
  const QDateTime local = wallClockToLocal(QDateTime::fromSecsSinceEpoch(gap, QTimeZone::utc()));
  EXPECT_TRUE(local.isValid());
  EXPECT_EQ(local.date(), QDate(2014, 3, 9));
  EXPECT_NE(local.time(), QTime(2, 30));
}

TEST(PagesAlarmSchedule, AddedEntryTimesFollowTheWallClock) {
  for (const char *tz : {"UTC", "Asia/Kathmandu", "America/New_York"}) {
    ScopedTz scoped(tz);
    ScheduleEditor e;
    // Local 08:00 on 1 May commits as kMay1At8 in every zone, so the wall clock, not the instant,
    // is stored.
    e.openNew(QDateTime(QDate(2014, 5, 1), QTime(8, 0), Qt::LocalTime));
    e.eventAction = 0x8;
    const auto r = e.commit(0);
    ASSERT_TRUE(std::holds_alternative<ScheduleInfo>(r));
    EXPECT_EQ(std::get<ScheduleInfo>(r).startDate().toSecsSinceEpoch(), kMay1At8) << tz;
  }
}

}  // namespace
