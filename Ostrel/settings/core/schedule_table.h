// The camera's schedule table from the schedule list: the count and up to twelve records, the
// records after the last entry zeroed, times as whole seconds since 1970 (any fraction dropped).
#pragma once

#include <QList>
#include <cstdint>
#include <span>

#include "link/schedule_info.h"
#include "link/settings_blocks.h"

namespace ostrel::settings {

class ScheduleTable {
 public:
  // Fills `table` from `entries`. More than twelve entries are refused: false, table unchanged.
  static bool pack(const QList<link::ScheduleInfo> &entries, std::span<uint8_t, link::kScheduleTableSize> table);
  // The same into the schedule block's table, the one the schedule write sends.
  static bool pack(const QList<link::ScheduleInfo> &entries);

  // Seconds since 1970 of a point in time as the table keeps it: the fraction dropped, the low 32
  // bits kept; 0 for an entry without the time.
  static uint32_t seconds(const QDateTime &t);
  static link::ScheduleRecord entryOf(const link::ScheduleInfo &info);
};

}  // namespace ostrel::settings
