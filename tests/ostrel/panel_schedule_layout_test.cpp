// The schedule editor's layout for every combination of capabilities and enabled sections, against
// a rule stated here independently of the layout code.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/panel/schedule_layout.h"

namespace ostrel::panel {
namespace {

// ---- the oracle ----------------------------------------------------------------------------

struct OracleSection {
  // One section of the oracle's layout, written out by hand: its span of rows, the header row
  // drawn whether or not it is enabled, the row shown in place of its triggers when it is
  // disabled, and each trigger row tagged with the letter that decides whether it is placed.
  bool present;
  bool enabled;
  int first, last;        // rows of the section
  int header, notSupported;
  std::vector<std::pair<int, char>> triggerRows;  // row, 'm' 'p' 'c' 't'
};

// The trigger letters a camera offers: 'm' is always among them, and 't' only when the speaker is
// supported as well. For example, dropbox and speaker without temperature or PIR give "m", while
// speaker alone with temperature gives "mpt". 'c' is never returned; it is handled on its own
// below.
std::string triggerSetOf(const ScheduleFlags &f) {
  if (f.dropbox_supported && f.speaker_supported) {
    if (f.isTemperatureSupport) return "mpt";
    return f.pirAlarmSupported ? "mp" : "m";
  }
  if (f.dropbox_supported) return "mp";
  if (f.speaker_supported) return f.isTemperatureSupport ? "mpt" : "mp";
  return f.pirAlarmSupported ? "mp" : "m";
}

// Sections in screen order: email, speaker, cloud, SD card. Email and SD card are present whatever
// the flags, and in every section the header is the first row and the not-supported row is the
// last.
std::vector<OracleSection> sectionsOf(const ScheduleFlags &f) {
  return {
      {true, f.isEmailScheduleEnabled, 0, 4, 0, 4, {{1, 'm'}, {2, 'p'}, {3, 't'}}},
      {f.speaker_supported, f.isSpeakerScheduleEnabled, 5, 9, 5, 9, {{6, 'm'}, {7, 'p'}, {8, 't'}}},
      {f.dropbox_supported, f.isNasCloudShcedulEnable, 10, 15, 10, 15, {{11, 'm'}, {12, 'p'}, {13, 'c'}, {14, 't'}}},
      {true, f.isSdCardScheduleEnabled, 16, 21, 16, 21, {{17, 'm'}, {18, 'p'}, {19, 'c'}, {20, 't'}}},
  };
}

// Row -> placed?, then y = 940 - 40 (i - h) - 30 g.
std::array<std::optional<int>, kScheduleRowCount> oracleRows(const ScheduleFlags &f) {
  const std::string set = triggerSetOf(f);
  const auto sections = sectionsOf(f);
  // A disabled section places only its header and its not-supported row. An enabled one places its
  // header and every trigger row whose letter is offered; 'c' rows are placed whenever their
  // section is enabled.
  std::array<bool, kScheduleRowCount> placed{};
  for (const auto &s : sections) {
    if (!s.present) continue;
    placed[s.header] = true;
    if (!s.enabled) {
      placed[s.notSupported] = true;
      continue;
    }
    for (auto [row, t] : s.triggerRows)
      if (t == 'c' || set.find(t) != std::string::npos) placed[row] = true;
  }
  std::array<std::optional<int>, kScheduleRowCount> y{};
  int placedCount = 0, presentCount = 0;
  for (const auto &s : sections) presentCount += s.present;
  // Rows 0 to 21 belong to the sections; row 22 is given its own y after the loop.
  for (int i = 0; i < 22; ++i) {
    if (!placed[i]) continue;
    ++placedCount;
    int h = 0;
    // Every unplaced row above i is skipped, so placed rows close up at 40 pixels apart.
    for (int k = 0; k < i; ++k) h += !placed[k];
    int g = 0;
    // Each present section that ends above row i adds a 30-pixel gap; an absent section adds none.
    for (const auto &s : sections) g += s.present && s.last < i;
    y[i] = 940 - 40 * (i - h) - 30 * g;
  }
  // Row 22 sits one 40-pixel step below the last placed row, after all the section gaps. With all
  // flags off, rows 0, 4, 16 and 21 are placed in two sections, giving 940 - 160 - 60 = 720.
  y[22] = 940 - 40 * placedCount - 30 * presentCount;
  return y;
}

// ---- tests ---------------------------------------------------------------------------------

TEST(PanelScheduleLayout, EveryCombinationFollowsTheRule) {
  // The eight flags, taken from the bits, give 256 combinations, so every capability and enable
  // setting is checked.
  for (unsigned bits = 0; bits < 256; ++bits) {
    const ScheduleFlags f = ScheduleFlags::fromBits(bits);
    const ScheduleLayout got = computeScheduleLayout(f);
    const auto want = oracleRows(f);
    // Both sides are optionals, so a row the oracle leaves unplaced must also have no value in the
    // layout.
    for (size_t r = 0; r < kScheduleRowCount; ++r)
      EXPECT_EQ(got.rowY[r], want[r]) << "flags " << bits << " row " << r;
    // A box stands on its row exactly when that trigger row is placed.
    for (int b = 0; b < kTriggerBoxCount; ++b)
      EXPECT_EQ(got.boxY[b], want[kTriggerBoxRow[b]]) << "flags " << bits << " box " << b;
  }
}

TEST(PanelScheduleLayout, SeventySixLayoutsWithTimePeriodBetween100And720) {
  std::set<std::vector<int>> distinct;
  int lowest = 10000, highest = -1;
  for (unsigned bits = 0; bits < 256; ++bits) {
    const ScheduleLayout l = computeScheduleLayout(ScheduleFlags::fromBits(bits));
    std::vector<int> key;
    // -1 marks an unplaced row or box, so layouts that differ only in what is placed still count
    // as distinct.
    for (auto y : l.rowY) key.push_back(y.value_or(-1));
    for (auto y : l.boxY) key.push_back(y.value_or(-1));
    distinct.insert(key);
    // The time-period row is placed in every combination; the 720 maximum is the all-flags-off
    // case traced in the oracle.
    ASSERT_TRUE(l.rowY[ROW_TIME_PERIOD].has_value());
    lowest = std::min(lowest, *l.rowY[ROW_TIME_PERIOD]);
    highest = std::max(highest, *l.rowY[ROW_TIME_PERIOD]);
  }
  EXPECT_EQ(distinct.size(), 76u);
  EXPECT_EQ(lowest, 100);
  EXPECT_EQ(highest, 720);
}

TEST(PanelScheduleLayout, CapabilityClasses) {
  struct Case {
    bool dropbox, speaker, temperature, pir;
    int cls;
  } cases[] = {
      {1, 1, 1, 0, 1}, {1, 1, 1, 1, 1}, {1, 1, 0, 1, 2}, {1, 1, 0, 0, 3}, {1, 0, 0, 0, 4}, {1, 0, 1, 1, 4},
      {0, 1, 1, 0, 5}, {0, 1, 0, 0, 6}, {0, 1, 0, 1, 6}, {0, 0, 1, 1, 7}, {0, 0, 0, 1, 7}, {0, 0, 1, 0, 8},
  };
  for (const Case &c : cases) {
    // Only the four capability flags are set; every enable flag keeps its default.
    ScheduleFlags f;
    f.dropbox_supported = c.dropbox;
    f.speaker_supported = c.speaker;
    f.isTemperatureSupport = c.temperature;
    f.pirAlarmSupported = c.pir;
    EXPECT_EQ(scheduleCapabilityClass(f), c.cls);
  }
}

// The worked layouts: each placed row as "row(y)", a star where its box is placed with it.
struct Worked {
  bool dropbox, speaker, temperature, pir;
  bool email, spk, nas, sd;
  const char *placed;
};
const Worked kWorked[] = {
    {1, 1, 1, 1, 1, 1, 1, 1,
     "0(940) 1(900)* 2(860)* 3(820)* 5(750) 6(710)* 7(670)* 8(630)* 10(560) 11(520)* 12(480)* 13(440)* 14(400)* "
     "16(330) 17(290)* 18(250)* 19(210)* 20(170)* 22(100)"},
    {1, 1, 1, 0, 0, 0, 0, 0, "0(940) 4(900) 5(830) 9(790) 10(720) 15(680) 16(610) 21(570) 22(500)"},
    {1, 1, 0, 1, 0, 0, 0, 0, "0(940) 4(900) 5(830) 9(790) 10(720) 15(680) 16(610) 21(570) 22(500)"},
    {1, 1, 0, 0, 0, 0, 0, 0, "0(940) 4(900) 5(830) 9(790) 10(720) 15(680) 16(610) 21(570) 22(500)"},
    {1, 1, 0, 0, 1, 1, 1, 1, "0(940) 1(900)* 5(830) 6(790)* 10(720) 11(680)* 13(640)* 16(570) 17(530)* 19(490)* 22(420)"},
    {1, 0, 0, 0, 1, 1, 1, 1,
     "0(940) 1(900)* 2(860)* 10(790) 11(750)* 12(710)* 13(670)* 16(600) 17(560)* 18(520)* 19(480)* 22(410)"},
    {1, 0, 0, 0, 0, 0, 0, 0, "0(940) 4(900) 10(830) 15(790) 16(720) 21(680) 22(610)"},
    {0, 1, 1, 0, 1, 1, 1, 1,
     "0(940) 1(900)* 2(860)* 3(820)* 5(750) 6(710)* 7(670)* 8(630)* 16(560) 17(520)* 18(480)* 19(440)* 20(400)* "
     "22(330)"},
    {0, 1, 0, 0, 0, 1, 0, 1, "0(940) 4(900) 5(830) 6(790)* 7(750)* 16(680) 17(640)* 18(600)* 19(560)* 22(490)"},
    {0, 0, 0, 1, 1, 1, 1, 1, "0(940) 1(900)* 2(860)* 16(790) 17(750)* 18(710)* 19(670)* 22(600)"},
    {0, 0, 0, 0, 1, 1, 1, 1, "0(940) 1(900)* 16(830) 17(790)* 19(750)* 22(680)"},
    {0, 0, 0, 0, 0, 0, 0, 0, "0(940) 4(900) 16(830) 21(790) 22(720)"},
};

TEST(PanelScheduleLayout, WorkedLayouts) {
  for (const Worked &w : kWorked) {
    // The brace order follows ScheduleFlags' members: four capabilities, then the email, speaker,
    // cloud and SD enables, matching Worked.
    ScheduleFlags f{w.dropbox, w.speaker, w.temperature, w.pir, w.email, w.spk, w.nas, w.sd};
    const ScheduleLayout l = computeScheduleLayout(f);
    std::array<std::optional<int>, kScheduleRowCount> rows{};
    std::set<int> starred;
    std::istringstream in(w.placed);
    std::string tok;
    while (in >> tok) {
      int row = 0, y = 0;
      // Each token reads as "row(y)". A trailing '*' is ignored by sscanf but checked on the next
      // line.
      ASSERT_EQ(std::sscanf(tok.c_str(), "%d(%d)", &row, &y), 2) << tok;
      rows[row] = y;
      if (tok.back() == '*') starred.insert(row);
    }
    EXPECT_EQ(l.rowY, rows) << w.placed;
    for (int b = 0; b < kTriggerBoxCount; ++b) {
      const int row = kTriggerBoxRow[b];
      if (starred.count(row))
        EXPECT_EQ(l.boxY[b], rows[row]) << w.placed << " box " << b;
      else
        EXPECT_FALSE(l.boxY[b].has_value()) << w.placed << " box " << b;
    }
  }
}

// Class three (dropbox and speaker, neither temperature nor PIR) offers only "m". An enabled alarm
// section therefore places two rows, the same as a disabled one. An enabled recording section
// places three rows (header, m, c) against two, so each one moves the time period 40 lower. From
// 940 - 40*8 - 30*4 = 500.
TEST(PanelScheduleLayout, ClassThreeTimePeriodFollowsOnlyTheRecordingSections) {
  for (unsigned alarms = 0; alarms < 4; ++alarms) {
    for (unsigned rec = 0; rec < 4; ++rec) {
      ScheduleFlags f{true, true, false, false, bool(alarms & 1), bool(alarms & 2), bool(rec & 1), bool(rec & 2)};
      const int enabledRecording = (rec & 1) + ((rec & 2) >> 1);
      EXPECT_EQ(computeScheduleLayout(f).rowY[ROW_TIME_PERIOD], 500 - 40 * enabledRecording);
    }
  }
}

TEST(PanelScheduleLayout, TriggerBitsBelongToTheirSectionsMask) {
  const uint32_t masks[] = {EMAIL_ALARM_TYPES, SPEAKER_ALARM_TYPES, NASCLOUD_RECORD_TYPE, SDCARD_RECORD_TYPES};
  // Three boxes each for email and speaker and four each for cloud and SD card, in the same order
  // as the trigger boxes.
  const int sectionOfBox[kTriggerBoxCount] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  for (int b = 0; b < kTriggerBoxCount; ++b) {
    for (int s = 0; s < 4; ++s) {
      // Each box's bit must lie in its own section's mask and in none of the other three.
      EXPECT_EQ((kTriggerBoxBit[b] & masks[s]) != 0, s == sectionOfBox[b]) << "box " << b << " mask " << s;
    }
  }
}

}  // namespace
}  // namespace ostrel::panel
