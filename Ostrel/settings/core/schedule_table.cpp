/*
 * Converts schedule entries into records and hands them to link::WriteScheduleTable, which fills
 * the byte table; pack refuses more entries than link::kScheduleMaxEntries before converting or
 * writing anything.
 */
#include "settings/core/schedule_table.h"

#include <vector>

namespace ostrel::settings {

uint32_t ScheduleTable::seconds(const QDateTime &t) {
  if (!t.isValid()) return 0;
  // Integer division drops the fraction toward zero, before as after 1970.
  const qint64 s = t.toMSecsSinceEpoch() / 1000;
  // A time before 1970 gives a negative count, and only its low 32 bits are kept, so -1 becomes
  // 0xFFFFFFFF.
  return static_cast<uint32_t>(static_cast<uint64_t>(s));
}

link::ScheduleRecord ScheduleTable::entryOf(const link::ScheduleInfo &info) {
  link::ScheduleRecord e;
  e.event_actions = info.event_action();
  e.method = info.schedule_method();
  e.weekdays = info.weekday_flag();
  e.start = seconds(info.startDate());
  e.end = seconds(info.endDate());
  return e;
}

bool ScheduleTable::pack(const QList<link::ScheduleInfo> &entries, std::span<uint8_t, link::kScheduleTableSize> table) {
  if (entries.size() > static_cast<qsizetype>(link::kScheduleMaxEntries)) return false;
  std::vector<link::ScheduleRecord> records;
  records.reserve(static_cast<size_t>(entries.size()));
  for (const link::ScheduleInfo &info : entries) records.push_back(entryOf(info));
  // Success means the writer returned zero; any other value makes pack report false.
  return link::WriteScheduleTable(table, records) == 0;
}

bool ScheduleTable::pack(const QList<link::ScheduleInfo> &entries) {
  return pack(entries, std::span<uint8_t, link::kScheduleTableSize>(link::gOtherSettings_schedule.schedule_table));
}

}  // namespace ostrel::settings
