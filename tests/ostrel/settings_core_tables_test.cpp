// The value tables, the option list's frames and the place text.
#include <gtest/gtest.h>

#include "settings/core/option_list_frame.h"
#include "settings/core/place_text.h"
#include "settings/core/value_tables.h"

namespace {

using namespace ostrel::settings;
using ostrel::panel::SpecFrame;

// Pins the lookup tables behind the settings screens: per-model bandwidth and resolution lists,
// the video and fixed option lists, the lamp count mapping, the time-zone rows, the upgrade state
// keys, the option list frames and the place text. asKey stands in for the translation function
// that the list builders take. It returns each key unchanged, so the expected texts are the keys
// themselves. Each function takes plain inputs such as a model number, a row or a count, so each
// test compares inputs against expected lists, sizes or frames.
QString asKey(std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); }

TEST(SettingsCoreTables, ListsByModel) {
  EXPECT_EQ(bandwidthList(15).size(), 8);
  EXPECT_EQ(bandwidthList(109).size(), 8);
  EXPECT_EQ(bandwidthList(110).size(), 10);
  EXPECT_EQ(bandwidthList(201).size(), 10);
  EXPECT_EQ(bandwidthList(201).last(), "3 Mbps");
  EXPECT_EQ(resolutionList(201), (QStringList{"640x360", "1280x720", "1920x1080"}));
  EXPECT_EQ(resolutionList(15), (QStringList{"160x120(Q2VGA)", "320x240(QVGA)", "640x480(VGA)"}));
  EXPECT_EQ(resolutionList(23), (QStringList{"320x240(QVGA)", "640x480(VGA)"}));
  EXPECT_EQ(resolutionList(110).size(), 4);
  EXPECT_EQ(frameRateList().at(8), "25 fps");
  EXPECT_EQ(sizeOfResolutionText("1920x1080"), (VideoSize{1920, 1080}));
  EXPECT_EQ(sizeOfResolutionText("480x320(HVGA)"), (VideoSize{480, 320}));
  // "800x600" is not parsed from its digits. A text outside the known sizes yields 160x120, while
  // a known text such as "480x320(HVGA)" gives its size whatever suffix follows.
  EXPECT_EQ(sizeOfResolutionText("800x600"), (VideoSize{160, 120}));

  // brightness runs downward from "10(Bright)". The place list's third row is the "indoor +
  // sunlight" text that placeText later splits.
  const VideoLists l = videoLists(30, asKey);
  EXPECT_EQ(l.brightness.size(), 10);
  EXPECT_EQ(l.brightness.first(), "10(Bright)");
  EXPECT_EQ(l.brightness.at(1), "9");
  EXPECT_EQ(l.motion.size(), 10);
  EXPECT_EQ(l.motionOld.size(), 3);
  EXPECT_EQ(l.statusLed.size(), 3);
  EXPECT_EQ(l.place.at(2), "indoor + sunlight");
}

TEST(SettingsCoreTables, ResolutionChoicesSelectTheCameraSizeOrAddItsOwnRow) {
  const QStringList ntsc{"176x120", "352x240", "720x480"};
  const QStringList hd{"640x360", "1280x720", "1920x1080"};
  struct Case {
    const char *name;
    QStringList texts;
    VideoSize current;
    int selected;
    bool extra;
    qsizetype rows;
  };
  // When no text's size equals the camera's size, one extra row carrying that size is appended and
  // selected. "800x600" maps to the 160x120 fallback, so it fails to match 800x600 and the extra
  // row lands at 1. An empty list leaves the extra row alone at 0.
  const Case cases[] = {
      {"first row", ntsc, {176, 120}, 0, false, 3},
      {"last row", hd, {1920, 1080}, 2, false, 3},
      {"a size the texts lack", ntsc, {1280, 720}, 3, true, 4},
      {"the table's fallback size is no match for an unknown text", {"800x600"}, {800, 600}, 1, true, 2},
      {"an empty list", {}, {640, 480}, 0, true, 1},
  };
  for (const Case &c : cases) {
    const ResolutionChoices r = resolutionChoices(c.texts, c.current);
    EXPECT_EQ(r.rows.size(), c.rows) << c.name;
    EXPECT_EQ(r.selected, c.selected) << c.name;
    EXPECT_EQ(r.extra, c.extra) << c.name;
    // The selected row always writes the camera's size back unchanged.
    ASSERT_LT(r.selected, r.rows.size()) << c.name;
    EXPECT_EQ(r.rows[r.selected].size, c.current) << c.name;
  }
}

TEST(SettingsCoreTables, ResolutionChoiceRowsCarryTheSizesOfTheirTexts) {
  // The extra row's text is the camera's size written as width x height, here "800x600" after the
  // three model texts.
  const ResolutionChoices r = resolutionChoices(resolutionList(201), {800, 600});
  const QList<ResolutionChoice> want{{"640x360", {640, 360}},
                                     {"1280x720", {1280, 720}},
                                     {"1920x1080", {1920, 1080}},
                                     {"800x600", {800, 600}}};
  EXPECT_EQ(r.rows, want);
}

TEST(SettingsCoreTables, FixedLists) {
  const FixedLists l = fixedLists(asKey);
  EXPECT_EQ(l.arrayHour.size(), 24);
  EXPECT_EQ(l.arrayHour.first(), "00");
  EXPECT_EQ(l.arrayMinute.size(), 60);
  EXPECT_EQ(l.arrayMinute.last(), "59");
  EXPECT_EQ(l.whichArray, (QStringList{"1st", "2nd", "3rd", "4th"}));
  EXPECT_EQ(l.dayArray.size(), 7);
  EXPECT_EQ(l.monthArray.size(), 12);
  EXPECT_EQ(l.arrayAlarmLoopTimes.last(), "10");
}

// The camera's lamp byte read one way: the count of lamps, only when it may be chosen. A count
// the list offers selects its row and a row writes its count; any other count stands as itself
// and goes back as read.
TEST(SettingsCoreTables, LampCountReadsAsTheNumberOfLamps) {
  EXPECT_EQ(lampCountList(), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(fixedLists(asKey).arrayledNumber, lampCountList());
  // A count that is not choosable gives row -1 and empty text whatever the count, and
  // lampCountOfRow(-1, count) then returns the count unchanged. Counts outside 1 to 3 show as
  // their own number with no row.
  const struct {
    bool choosable;
    int count;
    LampCountView shown;
  } cases[] = {
      {true, 1, {true, 0, "1"}},
      {true, 3, {true, 2, "3"}},
      {true, 7, {true, -1, "7"}},    // a camera with seven lamps
      {true, 0, {true, -1, "0"}},
      {true, 127, {true, -1, "127"}},
      {false, 2, {false, -1, ""}},   // a count the camera did not give is never shown
      {false, 0, {false, -1, ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.choosable << " " << c.count);
    const LampCountView v = lampCountView(c.choosable, c.count);
    EXPECT_EQ(v, c.shown) << v.row << " \"" << v.text.toStdString() << "\"";
    if (v.row >= 0) {
      EXPECT_EQ(lampCountList().at(v.row), v.text);
    }
    // Left as shown, the write gives the camera its own count back.
    EXPECT_EQ(lampCountOfRow(v.row, c.count), uint8_t(c.count));
  }
  // Rows 0 to 2 write counts 1 to 3. Any other row, including -1 and rows past the list, writes
  // back the count passed in, here 7.
  for (int row : {0, 1, 2}) EXPECT_EQ(lampCountOfRow(row, 7), row + 1) << row;
  for (int row : {-1, 3, 9}) EXPECT_EQ(lampCountOfRow(row, 7), 7) << row;
}

TEST(SettingsCoreTables, TimeZones) {
  const auto &t = timeZoneTable();
  ASSERT_EQ(t.size(), 51u);
  EXPECT_STREQ(t[0].label, "(GMT-12:00) Kwajalein");
  EXPECT_STREQ(t[50].label, "(GMT+13:00) Nukualofa");
  EXPECT_STREQ(t[21].label, "(GMT+01:00) France, Germany, Italy");
  int offering = 0;
  // daylightSaving is summed as a count: 26 of the 51 rows offer it.
  for (const auto &r : t) offering += r.daylightSaving;
  EXPECT_EQ(offering, 26);
  // Rows 12 and 32 are the camera's data as it marks them.
  EXPECT_TRUE(ostrel::settings::timeZoneOffersDaylightSaving(*timeZoneRowOfNumber(12)));
  EXPECT_TRUE(ostrel::settings::timeZoneOffersDaylightSaving(*timeZoneRowOfNumber(32)));
  EXPECT_FALSE(ostrel::settings::timeZoneOffersDaylightSaving(*timeZoneRowOfNumber(13)));
  EXPECT_FALSE(ostrel::settings::timeZoneOffersDaylightSaving(*timeZoneRowOfNumber(51)));
  // timeZoneOffersDaylightSaving takes a row index, valid from 0 to 50, so -1 and 51 answer false.
  EXPECT_FALSE(ostrel::settings::timeZoneOffersDaylightSaving(-1));
  EXPECT_FALSE(ostrel::settings::timeZoneOffersDaylightSaving(51));
  // Row numbers run from 1 to 51, so 0, 52 and -1 give no row.
  for (int bad : {0, 52, -1}) EXPECT_FALSE(timeZoneRowOfNumber(bad).has_value()) << bad;
  EXPECT_EQ(timeZoneLabels().size(), 51);
}

TEST(SettingsCoreTables, UpgradeStateTexts) {
  EXPECT_EQ(upgradeProgressKey(1), "downloading");
  EXPECT_EQ(upgradeProgressKey(2), "erasing Flash");
  EXPECT_EQ(upgradeProgressKey(3), "writing Flash");
  EXPECT_EQ(upgradeProgressKey(4), "finished");
  // Codes with no text give an empty key: 0 for progress, and 2 or -1 for the end state.
  EXPECT_EQ(upgradeProgressKey(0), "");
  EXPECT_EQ(upgradeEndKey(0), "idle");
  EXPECT_EQ(upgradeEndKey(2), "");
  EXPECT_EQ(upgradeEndKey(5), "failed");
  EXPECT_EQ(upgradeEndKey(10), "memory Error");
  EXPECT_EQ(upgradeEndKey(11), "unknown Error");
  EXPECT_EQ(upgradeEndKey(-1), "");
}

TEST(SettingsCoreTables, OptionListFrames) {
  // The frame depends on the list as well as the count. At ten rows, EmailMotionSensitivity and
  // AlarmLoopTimes sit at y 140 while Bandwidth and VideoMotion sit at 150. Three Place rows are
  // 123.5 high against 125.5 for Resolution. In these cases each added row moves y up by 38 while
  // x and the width stay the same.
  const struct {
    OptionList list;
    int n;
    SpecFrame want;
  } cases[] = {
      {OptionList::Bandwidth, 10, {275, 150, 430, 403.5}},
      {OptionList::Bandwidth, 8, {275, 226, 430, 323.5}},
      {OptionList::Resolution, 2, {275, 454, 430, 83.5}},
      {OptionList::Resolution, 3, {275, 416, 430, 125.5}},
      {OptionList::EmailMotionSensitivity, 10, {275, 140, 430, 403.5}},
      {OptionList::AlarmLoopTimes, 10, {275, 140, 430, 403.5}},
      {OptionList::VideoMotion, 10, {275, 150, 430, 403.5}},
      {OptionList::Place, 3, {275, 416, 430, 123.5}},
      {OptionList::VideoColor, 2, {275, 454, 430, 83.5}},
      {OptionList::Preference, 4, {275, 378, 430, 163.5}},
  };
  for (const auto &c : cases) EXPECT_EQ(optionListFrame(c.list, c.n), c.want) << int(c.list) << " " << c.n;
}

TEST(SettingsCorePlaceText, Forms) {
  // For "en" the frequency follows "indoor", including the first half of "indoor + sunlight". For
  // "ja" or any "ja-" locale it follows the whole text. "outdoor" gets none.
  EXPECT_EQ(placeText("indoor", "60 Hz", "en", asKey), "indoor(60 Hz)");
  EXPECT_EQ(placeText("indoor + sunlight", "50 Hz", "en", asKey), "indoor(50 Hz) + sunlight");
  EXPECT_EQ(placeText("indoor + sunlight", "50 Hz", "ja", asKey), "indoor + sunlight(50 Hz)");
  EXPECT_EQ(placeText("indoor + sunlight", "50 Hz", "ja-JP", asKey), "indoor + sunlight(50 Hz)");
  EXPECT_EQ(placeText("outdoor", "60 Hz", "en", asKey), "outdoor");
  // A translation whose sunlight text has no " + " keeps it whole: a missing half is never taken.
  auto table = [](std::string_view k) {
    return k == "indoor + sunlight" ? QString("Innen/Sonne") : asKey(k);
  };
  EXPECT_EQ(placeText("Innen/Sonne", "50 Hz", "de", table), "Innen/Sonne(50 Hz)");
  // A translation that ends in " + " has an empty second half, so it is also kept whole and the
  // frequency goes at its end.
  auto trailing = [](std::string_view k) { return k == "indoor + sunlight" ? QString("Innen + ") : asKey(k); };
  EXPECT_EQ(placeText("Innen + ", "60 Hz", "de", trailing), "Innen + (60 Hz)");
}

}  // namespace
