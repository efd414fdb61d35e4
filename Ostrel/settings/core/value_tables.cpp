/*
 * Builds the choice lists of the settings pages and translates between their rows and camera
 * values. Texts meant for the user go through a Lookup, while texts shown as is come from literals
 * or numbered(). Bandwidth, resolution and frame-rate rows are matched to camera values through
 * the parallel tables kBandwidthKbps, kSizes and kFrameRates. withOwnRow() and resolutionChoices()
 * add a row for a value no table row stands for. Time zones and upgrade states are fixed tables
 * indexed by the camera's numbers.
 */
#include "settings/core/value_tables.h"

#include <algorithm>

#include "ui/strings.h"

namespace ostrel::settings {

namespace {

// Returns every integer from `from` to `to` inclusive, zero-padded when twoDigits is set:
// numbered(0, 23, true) gives "00".."23". The list is empty when from > to.
QStringList numbered(int from, int to, bool twoDigits) {
  QStringList out;
  for (int i = from; i <= to; ++i) out << (twoDigits ? QString::asprintf("%02d", i) : QString::number(i));
  return out;
}

// One, two or three infrared lamps.
constexpr int kLampCountsOffered = 3;

// A ten-step scale: the first, middle and last rows are looked up, the plain digits are shown as is.
QStringList tenScale(const Lookup &tr, const char *top, const char *middle, const char *bottom) {
  // Rows run from 10 down to 1, so row r stands for the value 10 - r, and the looked-up middle
  // text sits on row 4 (value 5).
  return {tr(top), "9", "8", "7", "6", tr(middle), "4", "3", "2", tr(bottom)};
}

// The table holds exactly kTimeZoneCount rows in the camera's zone order; one row too many fails
// to compile.
const std::array<TimeZoneRow, kTimeZoneCount> kTimeZones = {{
    {"(GMT-12:00) Kwajalein", false},
    {"(GMT-11:00) Midway Island, Samoa", false},
    {"(GMT-10:00) Hawaii", false},
    {"(GMT-09:00) Alaska", true},
    {"(GMT-08:00) Pacific Time (USA & Canada)", true},
    {"(GMT-07:00) Arizona", false},
    {"(GMT-07:00) Mountain Time (USA & Canada)", true},
    {"(GMT-06:00) Mexico", true},
    {"(GMT-06:00) Central Time (USA & Canada)", true},
    {"(GMT-05:00) Indiana East, Colombia, Panama", false},
    {"(GMT-05:00) Eastern Time (USA & Canada)", true},
    // The camera's own table marks Caracas (and Kolkata below) as offering daylight saving; the
    // flag is the camera's data and is kept as it comes.
    {"(GMT-04:30) Caracas", true},
    {"(GMT-04:00) Bolivia, Venezuela", false},
    {"(GMT-04:00) Atlantic Time (Canada), Brzail West", true},
    {"(GMT-03:00) Guyana", false},
    {"(GMT-03:00) Brazil East, Greenland", true},
    {"(GMT-02:00) Mid-Atlantic", true},
    {"(GMT-01:00) Azores", true},
    {"(GMT) Gambia, Liberia, Morocco", false},
    {"(GMT) England", true},
    {"(GMT+01:00) Tunisia", false},
    {"(GMT+01:00) France, Germany, Italy", true},
    {"(GMT+02:00) South Africa", false},
    {"(GMT+02:00) Greece, Ukraine, Romania, Turkey", true},
    {"(GMT+03:00) Iraq, Jordan, Kuwait", false},
    {"(GMT+03:00) Moscow, St. Petersburg, Volgograd", true},
    {"(GMT+03:30) Tehran", true},
    {"(GMT+04:00) Armenia", false},
    {"(GMT+04:00) Baku", true},
    {"(GMT+05:00) Pakistan, Russia", false},
    {"(GMT+05:00) Ekaterinburg", true},
    {"(GMT+05:30) Kolkata, Mumbai, New Delhi", true},
    {"(GMT+05:45) Kathmandu", false},
    {"(GMT+06:00) Bangladesh, russia", false},
    {"(GMT+06:00) Almaty, Novosibirsk", true},
    {"(GMT+06:30) Yangon (Rangoon)", false},
    {"(GMT+07:00) Thailand, Russia", false},
    {"(GMT+07:00) Krasnoyarsk", true},
    {"(GMT+08:00) China, Hong Kong, Australia Western", false},
    {"(GMT+08:00) Singapore, Taiwan, Russia", false},
    {"(GMT+08:00) Irkutsk, Ulaan Bataar", true},
    {"(GMT+09:00) Japan, Korea", false},
    {"(GMT+09:00) Yakutsk", true},
    {"(GMT+09:30) Central Australia", false},
    {"(GMT+09:30) Adelaide", true},
    {"(GMT+10:00) Guam, Russia", false},
    {"(GMT+10:00) Australia", true},
    {"(GMT+11:00) Solomon Islands", false},
    {"(GMT+12:00) Fiji", false},
    {"(GMT+12:00) New Zealand", true},
    {"(GMT+13:00) Nukualofa", false},
}};

// Links each resolution text to the size it stands for. The match is on the whole text, suffix
// included, so "320x240" without "(QVGA)" is not found.
struct SizeRow {
  const char *text;
  uint16_t width, height;
};
constexpr SizeRow kSizes[] = {
    {"160x120(Q2VGA)", 160, 120}, {"320x240(QVGA)", 320, 240}, {"176x144", 176, 144},   {"352x288", 352, 288},
    {"176x120", 176, 120},        {"352x240", 352, 240},       {"480x320(HVGA)", 480, 320}, {"640x480(VGA)", 640, 480},
    {"640x360", 640, 360},        {"720x576", 720, 576},       {"720x480", 720, 480},   {"1024x768", 1024, 768},
    {"1280x800", 1280, 800},      {"1280x720", 1280, 720},     {"1920x1080", 1920, 1080},
};

}  // namespace

// The returned function calls ui::localized on each lookup and keeps no table of its own.
Lookup defaultLookup() {
  return [](std::string_view key) { return ui::localized(key); };
}

// Rows line up with kBandwidthKbps, so the eight-row list just lacks the last two rates. Model 109
// gets eight rows, model 110 gets ten.
QStringList bandwidthList(uint32_t modelID) {
  QStringList out{"64 Kbps", "128 Kbps", "256 Kbps", "512 Kbps", "768 Kbps", "1 Mbps", "1.2 Mbps", "1.5 Mbps"};
  if (modelID > 109 || modelID == 201) out << "2 Mbps" << "3 Mbps";
  return out;
}

// `rows` caps the search, so a rate the model's list lacks finds no row. With eight rows, kbps
// 2048 gives -1 even though the table holds it at index 8. Without a reported rate, the index
// itself is the row when it lies inside the list.
int bandwidthRow(uint16_t index, uint16_t kbps, qsizetype rows) {
  const qsizetype n = std::min<qsizetype>(rows, static_cast<qsizetype>(kBandwidthKbps.size()));
  if (kbps == 0) return index < n ? index : -1;
  for (qsizetype i = 0; i < n; ++i)
    if (kBandwidthKbps[static_cast<size_t>(i)] == kbps) return static_cast<int>(i);
  return -1;
}

// Without a reported rate, the index is turned into a rate from the table. Index 3 with kbps 0
// gives "512 Kbps"; index 12 with kbps 0 falls outside the table and gives "#12".
QString bandwidthText(uint16_t index, uint16_t kbps) {
  if (kbps == 0 && index < kBandwidthKbps.size()) kbps = kBandwidthKbps[index];
  if (kbps == 0) return QStringLiteral("#%1").arg(index);
  return QStringLiteral("%1 Kbps").arg(kbps);
}

// The list is taken by value, so the caller's list is unchanged. A three-row list with row -1
// gains a fourth row, and row becomes 3, which equals the old list's length.
QStringList withOwnRow(QStringList list, int &row, const QString &ownText) {
  if (row >= 0 && row < list.size()) return list;
  list << ownText;
  row = static_cast<int>(list.size() - 1);
  return list;
}

// The order of the tests matters: model 201 also passes ">= 110" but gets its own widescreen list.
// Models 23..109 get two rows.
QStringList resolutionList(uint32_t modelID) {
  if (modelID == 201) return {"640x360", "1280x720", "1920x1080"};
  if (modelID >= 110) return {"320x240(QVGA)", "640x480(VGA)", "1024x768", "1280x800"};
  if (modelID < 23) return {"160x120(Q2VGA)", "320x240(QVGA)", "640x480(VGA)"};
  return {"320x240(QVGA)", "640x480(VGA)"};
}

// Row i shows kFrameRates[i], so an index into kFrameRates is also the box row.
QStringList frameRateList() {
  QStringList out;
  for (uint8_t fps : kFrameRates) out << QString::asprintf("%d fps", fps);
  return out;
}

// The first row of kSizes whose text matches exactly decides the size.
VideoSize sizeOfResolutionText(const QString &text) {
  for (const SizeRow &r : kSizes)
    if (text == QLatin1String(r.text)) return {r.width, r.height};
  return {160, 120};
}

// Only the first row whose size equals `current` is selected. An unknown text counts as 160x120,
// so it can be selected for a current size of 160x120. With texts "320x240(QVGA)" and
// "640x480(VGA)" and current 800x600, a third row "800x600" is added, selected is 2 and extra is
// true.
ResolutionChoices resolutionChoices(const QStringList &texts, VideoSize current) {
  ResolutionChoices out;
  out.selected = -1;
  for (const QString &text : texts) {
    const VideoSize size = sizeOfResolutionText(text);
    if (out.selected < 0 && size == current) out.selected = static_cast<int>(out.rows.size());
    out.rows.append({text, size});
  }
  if (out.selected < 0) {
    out.selected = static_cast<int>(out.rows.size());
    out.rows.append({QStringLiteral("%1x%2").arg(current.width).arg(current.height), current});
    out.extra = true;
  }
  return out;
}

// Only bandwidth and resolution depend on the model. Both motion and motionOld are filled, so the
// ten-row or three-row scale can be chosen once the camera's record is known.
VideoLists videoLists(uint32_t modelID, const Lookup &tr) {
  VideoLists l;
  l.bandwidth = bandwidthList(modelID);
  l.resolution = resolutionList(modelID);
  l.frameRate = frameRateList();
  l.colour = {tr("colored"), tr("black & white")};
  l.brightness = tenScale(tr, "10(Bright)", "5(Medium)", "1(Dark)");
  l.sharpness = tenScale(tr, "10(Sharp)", "5(Medium)", "1(Less)");
  l.lowLight = {tr("very high"), tr("high"), tr("normal")};
  l.place = {tr("outdoor"), tr("indoor"), tr("indoor + sunlight")};
  l.frequency = {"60 Hz", "50 Hz"};
  l.preference = {tr("video motion"), tr("image quality"), tr("better quality"), tr("best quality")};
  l.microphone = {tr("disabled"), tr("enabled")};
  l.flip = {tr("normal"), tr("flip")};
  l.statusLed = {tr("normal"), tr("always turn off"), tr("turn off after network connected")};
  l.motion = {tr("1(High)"), "2", "3", "4", tr("5(Medium)"), "6", "7", "8", "9", tr("10(Low)")};
  l.motionOld = {tr("1(High)"), tr("5(Medium)"), tr("10(Low)")};
  return l;
}

// Hour and minute rows read as the two-digit number of their row. Alarm loop rows start at 1, so
// row r reads r + 1.
FixedLists fixedLists(const Lookup &tr) {
  FixedLists l;
  l.arrayNightMode = {tr("auto"), tr("schedule"), tr("manual")};
  l.arrayDayNight = {tr("day"), tr("night")};
  l.arrayHour = numbered(0, 23, true);
  l.arrayMinute = numbered(0, 59, true);
  l.arrayledNumber = lampCountList();
  l.whichArray = {"1st", "2nd", "3rd", "4th"};
  for (const char *d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"})
    l.dayArray << tr(d);
  for (const char *m : {"january", "february", "march", "april", "may", "june", "july", "august", "september",
                        "october", "november", "december"})
    l.monthArray << tr(m);
  l.arrayMotionSensitivity = {tr("1(High)"), "2", "3", "4", tr("5(Medium)"), "6", "7", "8", "9", tr("10(Low)")};
  l.arrayAlarmLoopTimes = numbered(1, 10, false);
  l.timePeriodItemArray = {tr("fixed time"), tr("every week"), tr("every day")};
  l.wifiSecurityItemArray = {tr("none"), tr("wep"), tr("wpa-psk/wpa2-psk")};
  return l;
}

QStringList lampCountList() { return numbered(1, kLampCountsOffered, false); }

// A count outside 1..3 keeps row -1 and only its text, so the caller shows it on a row of its own.
// Count 7 gives row -1 and text "7"; count 2 gives row 1.
LampCountView lampCountView(bool choosable, int count) {
  LampCountView v;
  v.choosable = choosable;
  if (!choosable) return v;
  v.text = QString::number(count);
  if (count >= 1 && count <= kLampCountsOffered) v.row = count - 1;
  return v;
}

// Rows 0..2 write 1..3, and any other row writes asRead back, truncated to one byte.
uint8_t lampCountOfRow(int row, int asRead) {
  return static_cast<uint8_t>(row >= 0 && row < kLampCountsOffered ? row + 1 : asRead);
}

const std::array<TimeZoneRow, kTimeZoneCount> &timeZoneTable() { return kTimeZones; }

QStringList timeZoneLabels() {
  QStringList out;
  for (const TimeZoneRow &r : kTimeZones) out << QString::fromUtf8(r.label);
  return out;
}

// Zone numbers are 1-based: 1 gives row 0, 51 gives row 50, and 0 or 52 gives nothing.
std::optional<int> timeZoneRowOfNumber(int number) {
  if (number < 1 || number > kTimeZoneCount) return std::nullopt;
  return number - 1;
}

bool timeZoneOffersDaylightSaving(int row) {
  return row >= 0 && row < kTimeZoneCount && kTimeZones[static_cast<size_t>(row)].daylightSaving;
}

// State 4 has a key here, while upgradeEndKey gives an empty key for it, so state 4 is shown as
// progress.
QString upgradeProgressKey(int32_t state) {
  switch (state) {
    case 1: return QStringLiteral("downloading");
    case 2: return QStringLiteral("erasing Flash");
    case 3: return QStringLiteral("writing Flash");
    case 4: return QStringLiteral("finished");
    default: return {};
  }
}

// kEnds is indexed by the state itself, and its eleven entries cover 0..10. The range checks
// before the lookup keep the index inside the table. The empty entries make states 1..4 return an
// empty key.
QString upgradeEndKey(int32_t state) {
  static const char *const kEnds[] = {"idle",         "",           "",           "",
                                      "",             "failed",     "file Error", "model Error",
                                      "flash Error",  "download Error", "memory Error"};
  if (state < 0) return {};
  if (state > 10) return QStringLiteral("unknown Error");
  return QString::fromLatin1(kEnds[state]);
}

}  // namespace ostrel::settings
