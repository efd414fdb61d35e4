/*
 * Runs the schedule editor's steps as plain changes to its values, with no widgets involved. The
 * editor is opened with openNew or openEntry, then choosePeriod, openTimeLayout and pick work on
 * the staged _temp dates. commitPicked or dropPicked settles the staged dates, and commit checks
 * the whole entry and builds it. Staged dates reach startDT and endDT only through commitPicked,
 * so cancelling in the picker leaves the committed times unchanged.
 */
#include "settings/pages/alarm_schedule_editor.h"

#include "settings/pages/schedule_list_model.h"

namespace ostrel::pages {

// Any row other than the three period rows gives nothing, so choosePeriod leaves the current
// method as it is. For example, row kPeriodEveryWeek gives method 2.
std::optional<uint8_t> methodOfPeriod(int row) {
  switch (row) {
    case kPeriodFixedTime: return 4;
    case kPeriodEveryWeek: return 2;
    case kPeriodEveryDay: return 1;
    default: return std::nullopt;
  }
}

int periodOfMethod(uint8_t method) {
  // Every method other than 2 or 1, including 0 and 4, falls to the fixed-time row.
  return method == 2 ? kPeriodEveryWeek : method == 1 ? kPeriodEveryDay : kPeriodFixedTime;
}

void ScheduleEditor::openNew(const QDateTime &now) {
  *this = ScheduleEditor{};
  // Resetting to a default editor drops the row, bits and picks left from the last opening. For
  // example, a start of 10:00:00 gives an end of 10:03:00.
  startDT = now;
  endDT = now.addSecs(180);
  startDT_temp = startDT;
  endDT_temp = endDT;
}

void ScheduleEditor::openEntry(int index, const link::ScheduleInfo &entry) {
  *this = ScheduleEditor{};
  row = index;
  isAddingSchedule = false;
  scheduleMethod = entry.schedule_method();
  eventAction = entry.event_action();
  // entryWeekdayFlag keeps the entry's days so that openTimeLayout can bring them back after it
  // clears weekDayFlag.
  weekDayFlag = entryWeekdayFlag = entry.weekday_flag();
  // A stored method of 0 is shown as fixed time, the same row that periodOfMethod chooses for it.
  if (scheduleMethod == 0) scheduleMethod = 4;
  startDT = wallClockToLocal(entry.startDate());
  endDT = wallClockToLocal(entry.endDate());
  startDT_temp = startDT;
  endDT_temp = endDT;
}

void ScheduleEditor::choosePeriod(int r) {
  timeperiodSelectedindex = r;
  if (const std::optional<uint8_t> m = methodOfPeriod(r)) scheduleMethod = *m;
}

void ScheduleEditor::openTimeLayout() {
  // The days are cleared on each opening, and only an existing entry opened as every week gets its
  // stored days back. The layout follows timeperiodSelectedindex, not scheduleMethod.
  weekDayFlag = 0;
  isFixedTime = timeperiodSelectedindex == kPeriodFixedTime;
  isEveryWeek = timeperiodSelectedindex == kPeriodEveryWeek;
  if (isEveryWeek) weekDayFlag = isAddingSchedule ? 0 : entryWeekdayFlag;
  isStartDTSelected = true;
  startDT_temp = startDT;
  endDT_temp = endDT;
}

void ScheduleEditor::pick(const QDateTime &picked) {
  (isStartDTSelected ? startDT_temp : endDT_temp) = picked;
}

std::optional<QString> ScheduleEditor::commitPicked() {
  // The day check runs before the order check. Equal start and end times pass. When a check fails,
  // the _temp values stay as they are so the user can correct them.
  if (isEveryWeek && weekDayFlag == 0) return QString("pleaseSelectAtLeastOneDay");
  if (endDT_temp < startDT_temp) return QString("starttimeshouldnotbelaterthanendtime");
  startDT = startDT_temp;
  endDT = endDT_temp;
  return std::nullopt;
}

void ScheduleEditor::dropPicked() {
  startDT_temp = startDT;
  endDT_temp = endDT;
}

// commit checks the committed dates, not the staged ones, in this order: no action, then no day,
// then the limit. The limit applies only when adding, so editing an entry in a full list still
// passes.
std::variant<QString, link::ScheduleInfo> ScheduleEditor::commit(int entries) const {
  if (eventAction == 0) return QString("noActionHasBeenEnabled");
  if (timeperiodSelectedindex == kPeriodEveryWeek && weekDayFlag == 0) return QString("pleaseSelectAtLeastOneDay");
  if (isAddingSchedule && entries >= kScheduleLimit) return QString("Schedule limit is 12");
  link::ScheduleInfo e;
  e.setSchedule_method(scheduleMethod);
  e.setEvent_action(eventAction);
  e.setWeekday_flag(weekDayFlag);
  e.setStartDate(localToWallClock(startDT));
  e.setEndDate(localToWallClock(endDT));
  return e;
}

}  // namespace ostrel::pages
