// The schedule editor's working values and its steps, without widgets: opening a new entry or an
// existing one, choosing the time period, picking dates, and the checks of "ok". The panel shows
// what these values say and feeds the user's choices back.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

#include "link/schedule_info.h"

namespace ostrel::pages {

// Time-period list rows and the schedule methods they stand for.
inline constexpr int kPeriodFixedTime = 0, kPeriodEveryWeek = 1, kPeriodEveryDay = 2;
// The method of a time-period row, or nothing for a row that is not one.
std::optional<uint8_t> methodOfPeriod(int row);
// The time-period row of a method (4 fixed time, 2 every week, 1 every day); fixed time otherwise.
int periodOfMethod(uint8_t method);

struct ScheduleEditor {
  std::optional<int> row;  // the entry open, none when adding
  bool isAddingSchedule = true;
  uint32_t eventAction = 0;
  uint8_t weekDayFlag = 0;
  uint8_t entryWeekdayFlag = 0;  // of the entry opened (0 when adding)
  uint8_t scheduleMethod = 4;
  int timeperiodSelectedindex = 0;
  bool isFixedTime = true, isEveryWeek = false;
  // Local times the editor shows and picks.
  QDateTime startDT, endDT, startDT_temp, endDT_temp;
  bool isStartDTSelected = true;

  // The add row chosen: fixed time, every box off, start now and end three minutes later.
  void openNew(const QDateTime &now);
  // An entry opened: its bits and its wall-clock times as local times.
  void openEntry(int index, const link::ScheduleInfo &entry);
  // The time-period list's choice ("ok" on the list).
  void choosePeriod(int row);
  // The time-period button: the time layout of the chosen period.
  void openTimeLayout();
  void pick(const QDateTime &picked);
  // "ok" in the date picker: a message key, or nothing when the picked dates were taken.
  std::optional<QString> commitPicked();
  // "cancel" back from the time layout: picked dates dropped.
  void dropPicked();
  // "ok" in the editor: a message key, or the entry to store (times as the camera keeps them).
  // `entries` is the number the list holds now.
  std::variant<QString, link::ScheduleInfo> commit(int entries) const;
};

}  // namespace ostrel::pages
