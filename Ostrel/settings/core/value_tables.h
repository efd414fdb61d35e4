// The fixed value lists of the settings pages: what a camera's video settings may be chosen from
// (some lists depend on the camera's model), the panel's own choice lists, the camera's 51 time
// zones and the texts of the upgrade states. One place for all of them, so the panel, the settings
// window and the small windows show the same rows.
//
// Lists that the user sees through the string table take a lookup; lists "shown as is" do not.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace ostrel::settings {

// The string-table lookup used for looked-up rows; the application's table when not given.
using Lookup = std::function<QString(std::string_view key)>;
Lookup defaultLookup();

// ---- video lists (rows in the order the camera numbers them)

// "64 Kbps" .. "1.5 Mbps", plus "2 Mbps", "3 Mbps" for models above 109 and model 201.
QStringList bandwidthList(uint32_t modelID);
// The rate in kbit/s of each bandwidth row (the longest list; the camera numbers them alike).
inline constexpr std::array<uint16_t, 10> kBandwidthKbps = {64, 128, 256, 512, 768, 1024, 1280, 1536, 2048, 3072};
// The row of a bandwidth list of `rows` rows that stands for the camera's rate: by the rate itself
// when the camera reported it (`kbps` non-zero), else by the index; -1 when the list has none.
int bandwidthRow(uint16_t index, uint16_t kbps, qsizetype rows);
// How a rate that no row of the list stands for is shown: "1000 Kbps".
QString bandwidthText(uint16_t index, uint16_t kbps);
// The list with one more row, `ownText`, when `row` is not one of its rows; `row` then selects it.
// A value the list lacks is shown as itself, and the extra row, left selected, writes it back.
QStringList withOwnRow(QStringList list, int &row, const QString &ownText);
// The sizes a model offers, shown as is.
QStringList resolutionList(uint32_t modelID);
// "1 fps" .. "30 fps", ten rows.
QStringList frameRateList();
// Frames per second of each frame-rate row.
inline constexpr std::array<uint8_t, 10> kFrameRates = {1, 2, 3, 4, 5, 10, 15, 20, 25, 30};

// Width and height a resolution text stands for; 160x120 for a text the table does not know.
struct VideoSize {
  uint16_t width = 0, height = 0;
  bool operator==(const VideoSize &) const = default;
};
VideoSize sizeOfResolutionText(const QString &text);

// One row of a resolution box: the text shown and the size its write sends.
struct ResolutionChoice {
  QString text;
  VideoSize size;
  bool operator==(const ResolutionChoice &) const = default;
};
struct ResolutionChoices {
  QList<ResolutionChoice> rows;
  int selected = 0;
  bool extra = false;  // the last row is the camera's own size, which no text of the list stands for
};
// The rows of `texts`, each carrying the size its text stands for, with the row of `current`
// selected. A size that no row has becomes one more row "<w>x<h>" carrying that size, selected,
// so an unchanged write sends the camera's own size back instead of a size it never chose.
ResolutionChoices resolutionChoices(const QStringList &texts, VideoSize current);

struct VideoLists {
  QStringList bandwidth, resolution, frameRate, colour, brightness, sharpness, lowLight, place, frequency,
      preference, microphone, flip, statusLed, motion, motionOld;
};
// Every list of the stream and video tabs for one model.
VideoLists videoLists(uint32_t modelID, const Lookup &lookup = defaultLookup());

// ---- the panel's fixed choice lists

struct FixedLists {
  QStringList arrayNightMode, arrayDayNight, arrayHour, arrayMinute, arrayledNumber;
  QStringList whichArray, dayArray, monthArray;
  QStringList arrayMotionSensitivity, arrayAlarmLoopTimes;
  QStringList timePeriodItemArray, wifiSecurityItemArray;
};
FixedLists fixedLists(const Lookup &lookup = defaultLookup());

// ---- the infrared lamps

// A camera says whether the number of its infrared lamps may be chosen and, only when it may, how
// many lamps it has (one byte on the wire: bit 7 and bits 0-6; the engine reports them apart as
// "irNumbersSupported_i" and "irNumbers_i"). The panel, the settings window and the night-mode
// window all show that count this one way.
//
// The counts offered: "1", "2" and "3" lamps.
QStringList lampCountList();
struct LampCountView {
  bool choosable = false;  // the box is enabled; when not, it shows no count, for the camera gave none
  int row = -1;            // the offered count's row; -1: `text` stands on a row of its own
  QString text;            // the count as it reads, "7"; empty when it cannot be chosen
  bool operator==(const LampCountView &) const = default;
};
LampCountView lampCountView(bool choosable, int count);
// What a write sends for the row chosen: a row of the list its count; any other (the camera's own
// row, or none) the count as it was read.
uint8_t lampCountOfRow(int row, int asRead);

// ---- time zones

inline constexpr int kTimeZoneCount = 51;

struct TimeZoneRow {
  const char *label;  // shown as is
  bool daylightSaving;
};
// Row r is the camera's zone number r + 1.
const std::array<TimeZoneRow, kTimeZoneCount> &timeZoneTable();
QStringList timeZoneLabels();
// The row of a camera zone number (1..51), or nothing.
std::optional<int> timeZoneRowOfNumber(int number);
// Whether the row offers daylight saving; false for a row outside the table.
bool timeZoneOffersDaylightSaving(int row);

// ---- upgrade states

// A state 1..4 with its percentage goes on; it shows "%@ (%d%%)" with these keys.
// Empty for any other state.
QString upgradeProgressKey(int32_t state);
// The key that ends the progress for a state reported with a percentage of 0 or more: "idle"
// for 0, the error names for 5..10, "unknown Error" above 10; empty for 1..4 (the upgrade goes on)
// and for negative states (nothing reported yet).
QString upgradeEndKey(int32_t state);

}  // namespace ostrel::settings
