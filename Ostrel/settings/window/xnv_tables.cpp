/*
 * Supplies the settings window's logic that needs no widget: the objectName-to-key title table,
 * the pop-up value lists, window placement, and the FTP form's check. It also converts between the
 * camera's values and pop-up rows in both directions, and holds the radio and segment interlocks.
 * Each index-of function returns -1 when no row shows a value exactly. Its of-index partner turns
 * a chosen row back into the camera's value, so reading a value and writing its row gives the same
 * value back. Titles and motion rows are looked up through a caller-supplied Lookup; the other
 * lists go through localized directly. The only state is the list that tenToOne builds once on its
 * first call.
 */
#include "settings/window/xnv_tables.h"

#include "ui/strings.h"
#include "settings/core/value_tables.h"

namespace ostrel::settings::xnv {

using ui::localized;

namespace {

// clang-format off
constexpr TitleRow kTitleRows[] = {
    // toolbar
    {"idpwToolbarItem", "xnvIDPW"}, {"streamToolbarItem", "xnvStream"}, {"videoToolbarItem", "xnvVideo"},
    {"cameraToolbarItem", "xnvCamera"},
    // ID/PW page
    {"idpwNameLabel", "xnvName"}, {"idpwIDLabel", "xnvID"}, {"idpwPasswordLabel", "xnvPassword"},
    {"idpwUpdateBtn", "update"}, {"idpwCancelBtn", "cancel"},
    // stream page
    {"streamBandwidthLabel", "xnvBandwidth"}, {"streamAutoLabel", "xnvAuto"}, {"streamResolutionLabel", "xnvResolution"},
    {"streamFrameRateLabel", "xnvFrame rate"}, {"streamMicrophoneLabel", "xnvMicrophone"},
    {"enableBtnAuto", "enabled"}, {"enableBtnMic", "enabled"}, {"streamUpdateBtn", "update"}, {"streamCancelBtn", "cancel"},
    // video page tabs
    {"videoQualityTab", "quality"}, {"videoControlTab", "control"}, {"videoNightModeTab", "night mode control"},
    {"videoCamInfoTab", "camera info"},
    // video page, quality and control
    {"videoColorLabel", "xnvVideo color"}, {"videoBrightnessLabel", "xnvBrightness"}, {"videoSharpnessLabel", "xnvSharpness"},
    {"videoLowlightLabel", "xnvLow light sensitivity"}, {"videoPlaceLabel", "xnvPlace"},
    {"videoPreferenceLabel", "xnvPreference"}, {"videoTimeDisplayLabel", "xnvTime display on video"},
    {"videoFlipLabel", "xnvVideoFlip"}, {"videoStatusLedLabel", "xnvStatus led"},
    {"videoMotionLabel", "xnvMotion sensitivity"}, {"enableBtnTimebar", "enabled"}, {"enableBtnVideoFlip", "enabled"},
    {"placeOutdoorCell", "outdoor"}, {"placeSunlightCell", "indoor + sunlight"}, {"placeIndoorCell", "indoor"},
    // video page, night mode
    {"nightCurrentStatusLabel", "xnvCurrent status"}, {"nightIrLedsLabel", "xnvNumbers of IR LEDs"},
    {"nightModeLabel", "xnvMode"}, {"nightModeAutoCell", "xnvnightmodeauto"},
    {"nightModeScheduleCell", "xnvnightmodeschedule"}, {"nightModeManualCell", "xnvnightmodemanual"},
    // video page, camera information and buttons
    {"camInfoModelLabel", "model index"}, {"camInfoFirmwareLabel", "firmware version"},
    {"videoUpdateBtn", "update"}, {"videoCancelBtn", "cancel"},
    // camera page
    {"cameraSettingUpdataBtn", "update"}, {"cameraSettingCancelBtn", "cancel"},
    {"cameraSettingInfo", "information"}, {"cameraSettingNetwork", "network"},
    {"cameraSettingSchedule", "schedule"}, {"cameraSettingAdmin", "admin"},
    // information tab
    {"infoRegistrationLabel", "registration"}, {"infoNetworkTypeLabel", "network type"},
    {"infoIpLabel", "ip address"}, {"infoMacLabel", "mac address"}, {"infoWifiMacLabel", "wifi mac address"},
    // network tab
    {"netAdvanceLabel", "advance"}, {"netWifiLabel", "wifi network"}, {"netWiredLabel", "wired network"},
    {"segmentDhcp", "dhcp"}, {"segmentStatic", "static"},
    {"wiredIpCell", "ip address"}, {"wiredNetmaskCell", "subnet mask"}, {"wiredGatewayCell", "default gateway"},
    {"wiredDns1Cell", "dns 1"}, {"wiredDns2Cell", "dns 2"}, {"pppoeCheckBox", "pppoe"},
    {"pppoeUserCell", "username"}, {"pppoePasswordCell", "password"}, {"pppoeConfirmCell", "confirm password"},
    {"wifiSetupBtn", "setup"},
    // schedule tab
    {"schedPreferenceLabel", "xnvpreference2"}, {"schedScheduleLabel", "schedule"}, {"schedEmailLabel", "email trigger"},
    {"schedSpeakerLabel", "speaker alarm"}, {"schedSdLabel", "SD card"}, {"emailSetupBtn", "setup"},
    {"speakerSetupBtn", "setup"}, {"sdSetupBtn", "setup"}, {"scheduleEditBtn", "xnvEdit"},
    {"scheduleNewBtn", "add schedule"}, {"scheduleDeleteBtn", "xnvDelete"},
    // e-mail sheet
    {"emailTitleLabel", "email alarm"}, {"emailEnableLabel", "email alarm"}, {"emailMotionLabel", "motion sensitivity"},
    {"emailModeLabel", "xnvMode"}, {"emailSendLabel", "send email"}, {"emailSmtpLabel", "use default smtp server"},
    {"enableEmail", "enabled"}, {"enableSendEmail", "enabled"}, {"enableSMTP", "enabled"},
    {"emailModeMotion", "motion"}, {"emailModePir", "pir"}, {"emailModeSchedule", "schedule"},
    {"emailRecipient1Cell", "recipient1"}, {"emailRecipient2Cell", "recipient2"}, {"emailRecipient3Cell", "recipient3"},
    {"smtpServerCell", "smtp server"}, {"smtpPortCell", "smtp port"}, {"smtpUsernameCell", "smtp username"},
    {"smtpPasswordCell", "smtp password"}, {"emailUpdateBtn", "update"}, {"emailCancelBtn", "cancel"},
    // speaker sheet
    {"speakerTitleLabel", "speaker alarm"}, {"speakerEnableLabel", "speaker alarm"}, {"speakerMotionLabel", "motion"},
    {"speakerPirLabel", "pir"}, {"speakerScheduleLabel", "schedule"}, {"speakerLoopLabel", "alarm loop times"},
    {"enableSpeaker", "enabled"}, {"speakerTestBtn", "alarm test"}, {"speakerUpdateBtn", "update"},
    {"speakerCancelBtn", "cancel"},
    // SD-card sheet
    {"sdTitleLabel", "SD card"}, {"sdRecordLabel", "xnvsdrecord"}, {"sdAlwaysLabel", "always recording"},
    {"sdScheduleLabel", "schedule recording"}, {"sdCircularLabel", "circlar recording"},
    {"sdStopLabel", "stop recording"}, {"sdStatusTitleLabel", "status"}, {"sdEmptyLabel", "xnvsdempty"},
    {"sdRecordingStateLabel", "recording state"}, {"sdCapacityLabel", "capacity"}, {"sdUsedLabel", "used"},
    {"sdAvailableLabel", "available"},
    {"enableSD", "enabled"}, {"sdUpdateBtn", "update"}, {"sdCancelBtn", "cancel"},
    // schedule-event sheet
    {"eventEditBox", "edit schedule"}, {"eventTimePeriodBox", "time period"}, {"eventEmailLabel", "email alarm"},
    {"eventEmailNotSupportLabel", "email schedule not support"}, {"eventSpeakerLabel", "speaker alarm"},
    {"eventSpeakerNotSupportLabel", "speaker schedule not support"}, {"eventSdLabel", "SD card record"},
    {"eventSdNotSupportLabel", "SD card schedule not support"}, {"eventAddBtn", "add schedule"},
    {"eventDeleteBtn", "xnvDelete"}, {"eventCancelBtn", "cancel"}, {"eventSetupBtn", "setup"},
    {"eventStartLabel", "start time"}, {"eventEndLabel", "end time"},
    {"eventEmailMotion", "motion"}, {"eventEmailPir", "pir"}, {"eventSpeakerMotion", "motion"},
    {"eventSpeakerPir", "pir"}, {"eventSdMotion", "motion"}, {"eventSdPir", "pir"}, {"eventSdContinuous", "continuous"},
    {"eventMethodFixed", "fixed time"}, {"eventMethodWeek", "every week"}, {"eventMethodDay", "every day"},
    {"eventSunday", "sunday"}, {"eventMonday", "monday"}, {"eventTuesday", "tuesday"}, {"eventWednesday", "wednesday"},
    {"eventThursday", "thursday"}, {"eventFriday", "friday"}, {"eventSaturday", "saturday"},
    // admin tab
    {"adminDateTimeLabel", "date/time"}, {"adminUpgradeLabel", "upgrade"}, {"adminTimeZoneLabel", "time zone"},
    {"adminCurrentTimeLabel", "current time"}, {"adminUpTimeLabel", "system up time"},
    {"daylightSavingCheckBox", "daylight saving time"}, {"ftpUpgradeBtn", "update"},
    {"checkFirmwareBtn", "check now for update"}, {"rebootBtn", "reboot"}, {"ftpServerCell", "ftp server"},
    {"ftpUsernameCell", "username"}, {"ftpPasswordCell", "password"}, {"firmwareNameCell", "firmware name"},
    // Wi-Fi sheet
    {"wifiEnableCheckBox", "enabled"}, {"wifiSsidLabel", "ssid"}, {"wifiSecurityLabel", "security"},
    {"wifiAddBtn", "add"}, {"wifiUpdateBtn", "update"}, {"wifiCancelBtn", "cancel"},
};
// clang-format on

QStringList lookedUp(std::initializer_list<const char *> keys) {
  // Looks the keys up in the order given, so row i of the result is the text of the i-th key, and
  // a repeated key gives a repeated row.
  QStringList out;
  for (const char *k : keys) out << localized(k);
  return out;
}

const QStringList &tenToOne() {
  // Built on the first call and shared by the brightness and sharpness lists. Row 0 is "10" and
  // row 9 is "1", which is the order levelIndexOf and levelOfIndex assume.
  static const QStringList rows = {"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"};
  return rows;
}

// The order of these texts is the row order of the stream page's resolution pop-up, as
// baseResolutionTexts returns it.
constexpr const char *kStreamResolutions[] = {"320x240(QVGA)", "640x480(VGA)", "1024x768", "1280x800"};

}  // namespace

// The span views the whole static array, whose size is fixed at compile time and which lives for
// the whole program, so the view never dangles.
std::span<const TitleRow> titleRows() { return kTitleRows; }

// Keys go through the caller's Lookup rather than localized. For example, tag 2 returns
// lookup("xnvVideo setting"), and tag 4 or -1 returns an empty QString without calling the lookup
// at all.
QString pageTitle(int tag, const Lookup &lookup) {
  switch (tag) {
    case 0: return lookup("xnvIDPW setting");
    case 1: return lookup("xnvStream setting");
    case 2: return lookup("xnvVideo setting");
    case 3: return lookup("xnvCamera setting");
    default: return {};
  }
}

QRect keptInside(const QRect &frame, const QRect &available) {
  // An invalid available rect, such as a default-constructed QRect, gives the frame back unmoved.
  if (!available.isValid()) return frame;
  QRect r = frame;
  // Right and bottom are corrected before left and top, so for an oversized frame the top-left
  // corner wins. Frame x 0..1199 in an area 0..999: moveRight shifts the left edge to -200, then
  // moveLeft brings it back to 0, and the frame runs past the right edge instead.
  if (r.right() > available.right()) r.moveRight(available.right());
  if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
  if (r.left() < available.left()) r.moveLeft(available.left());
  if (r.top() < available.top()) r.moveTop(available.top());
  return r;
}

QRect centredOn(const QSize &size, const QRect &over, const QRect &available) {
  // The origin only carries the size here; moveCenter places the rect in the next step.
  QRect r(QPoint(0, 0), size);
  // With no valid rect to centre over, the frame is centred on the available area instead; the
  // result is then moved inside that area.
  r.moveCenter(over.isValid() ? over.center() : available.center());
  return keptInside(r, available);
}

WindowLists windowLists() {
  WindowLists l;
  // The bandwidth and fps rows are literal texts, not looked up. A row's index is what the
  // conversions below map to and from.
  l.bandwidth = {"64 Kbps", "128 Kbps", "256 Kbps", "512 Kbps", "768 Kbps", "1 Mbps", "1.2 Mbps", "1.5 Mbps", "2 Mbps",
                 "3 Mbps"};
  // Row 0 to row 4 stand for 1 to 5 fps, and rows 5 to 9 stand for 10 to 30 fps in steps of 5,
  // which matches the arithmetic in fpsOfIndex.
  l.fps = {"1 fps", "2 fps", "3 fps", "4 fps", "5 fps", "10 fps", "15 fps", "20 fps", "25 fps", "30 fps"};
  l.colour = lookedUp({"colored", "black & white"});
  // Brightness and sharpness share the same shared list, running from "10" down to "1".
  l.bright = tenToOne();
  l.sharp = tenToOne();
  l.lowLight = lookedUp({"very high", "high", "normal"});
  l.frequency = {"60 Hz", "50 Hz"};
  l.preference = lookedUp({"video motion", "image quality", "better quality", "best quality"});
  l.ledMode = lookedUp({"normal", "always turn off", "turn off after network connected"});
  // The IR lamp counts and the time-zone labels both come from the core's value tables.
  l.irNumber = settings::lampCountList();
  l.manualMode = lookedUp({"day", "night"});
  l.secure = lookedUp({"none", "wep", "wpa-psk/wpa2-psk"});
  l.timeZone = settings::timeZoneLabels();
  // The texts are zero-padded ("00".."23", "00".."59") and added in order, so a picker's row index
  // equals its hour or minute.
  for (int h = 0; h < 24; ++h) l.hour << QString::asprintf("%02d", h);
  for (int m = 0; m < 60; ++m) l.minute << QString::asprintf("%02d", m);
  return l;
}

QStringList motionLabels(bool newScale, const Lookup &lookup) {
  // Old scale: three rows, for camera values 0, 1 and 2 as motionIndexOf maps them.
  if (!newScale) return {lookup("1(High)"), lookup("5(Medium)"), lookup("10(Low)")};
  // New scale: row i stands for value 129 + i. Only rows 0, 4 and 9 carry looked-up text; the
  // other rows are plain digits.
  return {lookup("1(High)"), "2", "3", "4", lookup("5(Medium)"), "6", "7", "8", "9", lookup("10(Low)")};
}

// ---- conversions

uint8_t fpsOfIndex(int index) {
  // A negative index, meaning no selection, writes rate 0.
  if (index < 0) return 0;
  // Rows 0 to 4 give index + 1, that is 1 to 5 fps. Higher rows give 5 * index - 15, so row 5
  // gives 10 and row 9 gives 30.
  return static_cast<uint8_t>(index <= 4 ? index + 1 : 5 * index - 15);
}

int fpsIndexOf(int fps) {
  // This inverts fpsOfIndex as a first guess. For example, 15 fps gives 15 / 5 + 3 = 6. 17 fps
  // also gives row 6, but the round-trip test below rejects it because row 6 writes 15. A rate of
  // 0 gives -1.
  const int index = fps <= 9 ? fps - 1 : fps / 5 + 3;
  // Only a row that writes the same rate back shows it (0, 6-9, 11-14, ... and above 30 do not).
  if (index < 0 || index > 9 || fpsOfIndex(index) != fps) return -1;
  return index;
}

// The choice between matching by kbit/s and matching by index is made in the core's bandwidthRow.
int bandwidthIndexOf(uint16_t index, uint16_t kbps, int rows) { return settings::bandwidthRow(index, kbps, rows); }
// The value is the row only when 0 <= v < rows. With 4 rows, v = 4 or v = -1 gives -1.
int plainIndexOf(int v, int rows) { return v >= 0 && v < rows ? v : -1; }
// Value 0 is row 0 ("colored") and value 1 is row 1 ("black & white"), following the list order in
// windowLists.
int colourIndexOf(uint8_t colour) { return colour <= 1 ? colour : -1; }
// Level 10 maps to row 0 and level 1 to row 9; 0 or 11 gives -1. levelOfIndex undoes this as 10 -
// index.
int levelIndexOf(uint8_t level) { return level >= 1 && level <= 10 ? 10 - level : -1; }

// The camera's order differs from the pop-up's order ("very high", "high", "normal"). Camera value
// 0 is row 1 ("high"), 1 is row 2 ("normal") and 2 is row 0 ("very high").
int lowLightIndexOf(int v) {
  switch (v) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 0;
    default: return -1;
  }
}

// This is the inverse of lowLightIndexOf for rows 0 to 2. Every other index, including -1, also
// returns 1, the value that row 2 ("normal") stands for.
uint8_t lowLightOfIndex(int index) {
  switch (index) {
    case 0: return 2;
    case 1: return 0;
    default: return 1;
  }
}

// Value 0 is row 0 ("60 Hz") and value 1 is row 1 ("50 Hz"), in the order of the frequency list.
int frequencyIndexOf(int v) { return v == 0 || v == 1 ? v : -1; }

int motionIndexOf(uint8_t v) {
  // A value with the high bit set uses the new scale, where only 129 to 138 map to rows 0 to 9;
  // 128 and 139 to 255 give -1. On the old scale only 0 to 2 map, each to the row of the same
  // number.
  if (motionIsNewScale(v)) return v >= 129 && v <= 138 ? v - 129 : -1;
  return v <= 2 ? v : -1;
}

uint8_t motionOfIndex(int index, bool newScale) {
  // The index is not range-checked: the caller passes a row of the scale it names. For example,
  // row 4 on the new scale gives 133.
  return static_cast<uint8_t>(newScale ? index + 129 : index);
}

// ---- resolution

ResolutionSize resolutionOfText(const QString &text) { return settings::sizeOfResolutionText(text); }

QStringList baseResolutionTexts() {
  QStringList out;
  // The texts are ASCII literals, so reading them as Latin-1 keeps every character.
  for (const char *text : kStreamResolutions) out << QString::fromLatin1(text);
  return out;
}

ResolutionRows resolutionRows(uint16_t width, uint16_t height) {
  // The four base texts and the camera's size go to the core's resolutionChoices, which decides
  // whether to add an extra row.
  return resolutionChoices(baseResolutionTexts(), {width, height});
}

// ---- helpers

QChar weekdayFlagSymbol(uint32_t flags, int bit) {
  // Bits outside 0 to 31 give 'X' before any shift happens, so a 32-bit value is never shifted by
  // 32 or more.
  if (bit < 0 || bit > 31) return QLatin1Char('X');
  // For example, flags 0b101 gives 'O' for bit 0 and bit 2, and 'X' for bit 1.
  return (flags >> bit) & 1u ? QLatin1Char('O') : QLatin1Char('X');
}

// ---- interlocks

std::optional<PlaceEffect> placeInterlock(int id) {
  // Outdoor (0) disables the frequency pop-up, and both indoor choices enable it. placeSelected
  // repeats the id. Any other id gives nullopt, so the caller changes nothing.
  switch (id) {
    case 0: return PlaceEffect{false, 0};
    case 1: return PlaceEffect{true, 1};
    case 2: return PlaceEffect{true, 2};
    default: return std::nullopt;
  }
}

std::optional<NightModeEffect> nightModeInterlock(int id) {
  switch (id) {
    // Auto (0) disables both controls. Schedule (1) enables only the time pickers, and manual (2)
    // enables only the manual day/night pop-up.
    case 0: return NightModeEffect{false, false, 0};
    case 1: return NightModeEffect{true, false, 1};
    case 2: return NightModeEffect{false, true, 2};
    default: return std::nullopt;
  }
}

// Any segment other than 0 or 1, for example -1 or 2, gives nullopt rather than a value.
std::optional<bool> wiredFormEnabled(int segment) {
  if (segment == 1) return true;
  if (segment == 0) return false;
  return std::nullopt;
}

// ---- FTP form

QString ftpFormCheck(const QString &server, const QString &user, const QString &password, const QString &name) {
  // Empty fields are checked first, in screen order. An empty server reports the invalid-address
  // message.
  if (server.isEmpty()) return localized("invalidIpAddress");
  if (user.isEmpty()) return localized("username cannot be empty");
  if (password.isEmpty()) return localized("password cannot be empty");
  if (name.isEmpty()) return localized("firmware name cannot be empty");
  // Limit refers to the arguments themselves, so an array of Limits is valid only inside this
  // call.
  struct Limit {
    const QString &text;
    int bytes;
    const char *label;
  };
  // The limits keep screen order too. If both the server and the firmware name are too long, only
  // the server's message is returned.
  const Limit limits[] = {{server, kFtpServerBytes, "ftp server"},
                          {user, kFtpUserBytes, "username"},
                          {password, kFtpPasswordBytes, "password"},
                          {name, kFtpNameBytes, "firmware name"}};
  // The length is counted in UTF-8 bytes, not characters. A 17-character password containing one
  // 'é' is 18 bytes, which exceeds kFtpPasswordBytes (17).
  for (const Limit &l : limits)
    if (l.text.toUtf8().size() > l.bytes)
      return QStringLiteral("%1 %2.").arg(localized(l.label), localized("is too long"));
  // An empty text means every check passed.
  return {};
}

}  // namespace ostrel::settings::xnv
