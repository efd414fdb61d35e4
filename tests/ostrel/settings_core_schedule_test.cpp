// The schedule table the schedule write sends.
#include <gtest/gtest.h>

#include <QTimeZone>
#include <array>

#include "link/settings_blocks.h"
#include "settings/core/schedule_table.h"

namespace {

using ostrel::link::ScheduleInfo;
using ostrel::link::kScheduleTableSize;
using ostrel::settings::ScheduleTable;

// Checks two things in ScheduleTable: pack, which writes ScheduleInfo entries into a fixed
// kScheduleTableSize byte table, and seconds, which turns a time into the 32-bit count that is
// written. gmt() builds UTC times so the expected bytes do not depend on the host's time zone, and
// entry() sets the fields pack reads. The tests pin the byte layout, the limit of twelve entries,
// the zeroing of unused bytes, and the shared settings block that pack fills when given no table.
QDateTime gmt(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

ScheduleInfo entry(uint32_t action, uint8_t method, uint8_t weekdays, const QDateTime &start, const QDateTime &end) {
  ScheduleInfo s;
  s.setEvent_action(action);
  s.setSchedule_method(method);
  s.setWeekday_flag(weekdays);
  s.setStartDate(start);
  s.setEndDate(end);
  return s;
}

TEST(SettingsCoreSchedule, OneEntryGoldenBytes) {
  std::array<uint8_t, kScheduleTableSize> table;
  table.fill(0xEE);  // what an earlier, longer list left behind
  ASSERT_TRUE(ScheduleTable::pack({entry(0x50, 2, 0x41, gmt(2014, 5, 1, 8, 0), gmt(2014, 5, 1, 17, 30))}, table));
  // Layout: a 4-byte big-endian count (1), then a 16-byte record holding the action as 4 bytes
  // (0x50), two zero bytes, the method (2), the weekdays (0x41), and start and end as big-endian
  // seconds. End minus start is 0x53628498 - 0x5361FF00 = 34200, which is the 9.5 hours from 08:00
  // to 17:30.
  const uint8_t head[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00,
                          0x02, 0x41, 0x53, 0x61, 0xFF, 0x00, 0x53, 0x62, 0x84, 0x98};
  for (size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(table[i], head[i]) << "byte " << i;
  // Every byte after the used record is zero, so none of the 0xEE left by a longer earlier list
  // survives.
  for (size_t i = sizeof head; i < table.size(); ++i) ASSERT_EQ(table[i], 0) << "byte " << i;
  // 176 bytes are eleven unused 16-byte slots, so the table is 4 + 12 × 16 = 196 bytes.
  EXPECT_EQ(table.size() - sizeof head, 176u);
}

TEST(SettingsCoreSchedule, TwelveFitAThirteenthIsRefused) {
  QList<ScheduleInfo> list;
  for (int i = 0; i < 12; ++i) list << entry(uint32_t(i + 1), 1, 0, gmt(2020, 1, 1, 0, i), gmt(2020, 1, 1, 1, i));
  std::array<uint8_t, kScheduleTableSize> table{};
  ASSERT_TRUE(ScheduleTable::pack(list, table));
  EXPECT_EQ(table[3], 12);
  // Record i starts at byte 4 + 16·i, so this is the low byte of the twelfth record's action,
  // which is 12.
  EXPECT_EQ(table[4 + 11 * 16 + 3], 12) << "the twelfth record is the last of the table";

  // A copy taken before the refused pack, to show that pack writes nothing when it fails.
  const auto before = table;
  list << entry(13, 1, 0, gmt(2020, 1, 1, 0, 0), gmt(2020, 1, 1, 1, 0));
  EXPECT_FALSE(ScheduleTable::pack(list, table));
  EXPECT_EQ(table, before) << "a refused list leaves the table as it was";
}

TEST(SettingsCoreSchedule, FractionsDroppedAndNoEntries) {
  std::array<uint8_t, kScheduleTableSize> table;
  table.fill(0xAA);
  ASSERT_TRUE(ScheduleTable::pack({entry(1, 4, 0, gmt(2014, 5, 1, 8, 0, 0, 999), QDateTime())}, table));
  // Bytes 12 to 15 are the start seconds. Dropping the 999 ms leaves 0x5361FF00, whose last byte
  // is 0x00.
  EXPECT_EQ(table[12], 0x53);
  EXPECT_EQ(table[15], 0x00) << "08:00:00.999 is written as 08:00:00";
  EXPECT_EQ(table[16] | table[17] | table[18] | table[19], 0) << "an entry without an end writes 0";
  EXPECT_EQ(ScheduleTable::seconds(gmt(1969, 12, 31, 23, 59, 59, 500)), 0u) << "the fraction goes toward zero";
  EXPECT_EQ(ScheduleTable::seconds(gmt(1969, 12, 31, 23, 59, 58, 500)), 0xFFFFFFFFu)
      << "one and a half seconds before 1970 is -1 second, its low 32 bits kept";

  table.fill(0xAA);
  // An empty list still writes the table: the count and every slot become zero.
  ASSERT_TRUE(ScheduleTable::pack({}, table));
  for (uint8_t b : table) ASSERT_EQ(b, 0);
}

TEST(SettingsCoreSchedule, PacksTheBlockTheWriteSends) {
  // With no table given, pack writes gOtherSettings_schedule.schedule_table. Resetting the blocks
  // before and after keeps that shared state from leaking between tests.
  ostrel::link::ResetSettingsBlocks();
  ASSERT_TRUE(ScheduleTable::pack({entry(0x50, 2, 0x41, gmt(2014, 5, 1, 8, 0), gmt(2014, 5, 1, 17, 30))}));
  EXPECT_EQ(ostrel::link::gOtherSettings_schedule.schedule_table[3], 1);
  EXPECT_EQ(ostrel::link::gOtherSettings_schedule.schedule_table[7], 0x50);
  ostrel::link::ResetSettingsBlocks();
}

}  // namespace
