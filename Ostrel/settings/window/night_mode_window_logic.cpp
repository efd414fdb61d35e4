/*
 * Implements the night-mode rules without widgets: reading the reply into NightModeValues,
 * choosing each mode's layout, packing the nine write bytes and classifying the write's answer.
 * The window calls these in that order across a load, a user edit and a write.
 */
#include "settings/window/night_mode_window_logic.h"

#include "ui/strings.h"

namespace ostrel::settings::window {

using ostrel::ui::localized;

namespace {

// A missing key yields an invalid QVariant, and toInt gives 0 for it.
int32_t Key(const QVariantMap &m, const char *key) { return m.value(QString::fromLatin1(key)).toInt(); }

// A reply value is one byte on the wire; anything else is cut to a byte rather than wrapped wide.
uint8_t Byte(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

QStringList TwoDigits(int count) {
  QStringList l;
  // Zero-padded to two digits, so TwoDigits(3) gives "00", "01", "02".
  for (int i = 0; i < count; ++i) l << QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
  return l;
}

}  // namespace

NightModeValues LoadNightModeInfo(const QVariantMap &r) {
  NightModeValues v;
  v.LEDControlSelected_Video = Key(r, "irMode_i");
  v.isNumbersSupported = Key(r, "irNumbersSupported_i") != 0;
  v.LEDNumber_Video = Key(r, "irNumbers_i");
  v.LEDScheStartHour_Video = Key(r, "irScheduleStartHour_i");
  v.LEDScheStartMin_Video = Key(r, "irScheduleStartMin_i");
  v.LEDScheStopHour_Video = Key(r, "irScheduleStopHour_i");
  v.LEDScheStopMin_Video = Key(r, "irScheduleStopMin_i");
  v.isCurrentIrOn = Key(r, "irCurrentState_i") != 0;
  v.isManualIrOn = Key(r, "irManualIrOn_i") != 0;
  return v;
}

NightModeLayout LayoutForMode(int mode) {
  NightModeLayout l;
  switch (mode) {
    // Automatic shows no mode label, no times and no manual matrix; the label key stays empty.
    case 0:
      l.applies = true;
      l.modeRow = 0;
      break;
    case 1:
      l.applies = true;
      l.modeRow = 1;
      l.modeLabelKey = QStringLiteral("schedule");
      l.modeLabelShown = true;
      l.timesShown = true;
      break;
    case 2:
      l.applies = true;
      l.modeRow = 2;
      l.modeLabelKey = QStringLiteral("manual");
      l.modeLabelShown = true;
      l.manualShown = true;
      break;
    // Any other mode keeps applies false, and the window leaves its controls as they are.
    default:
      break;
  }
  return l;
}

// Rows are the hours themselves; 24 or a negative value gives -1.
int HourRow(int32_t hour) { return hour >= 0 && hour <= 23 ? hour : -1; }
int MinuteRow(int32_t minute) { return minute >= 0 && minute <= 59 ? minute : -1; }

QStringList HourList() { return TwoDigits(24); }
QStringList MinuteList() { return TwoDigits(60); }

QString CurrentStateText(bool irOn) {
  return localized("currentstatus") + QStringLiteral(": ") + localized(irOn ? "night" : "day");
}

std::array<uint8_t, 9> NightModeBytes(const NightModeValues &v, uint8_t block6) {
  return {Byte(v.LEDControlSelected_Video),
          Byte(v.LEDScheStartHour_Video),
          Byte(v.LEDScheStartMin_Video),
          Byte(v.LEDScheStopHour_Video),
          Byte(v.LEDScheStopMin_Video),
          static_cast<uint8_t>(v.isManualIrOn ? 1 : 0),
          block6,
          static_cast<uint8_t>(v.isNumbersSupported ? 1 : 0),
          Byte(v.LEDNumber_Video)};
}

NightModeResult NightModeWriteResult(const QVariantMap &r) {
  NightModeResult out;
  // A zero response code wins even when a failure reason is also present.
  if (Key(r, "responseCode_i") == 0) {
    out.text = QStringLiteral("set night mode settings success");
  } else if (Key(r, "failedReason_i") == 26) {
    out.text = QStringLiteral("Admin username or password is invalid");
    out.localize = false;
    out.adminInvalid = true;
  } else {
    out.text = QStringLiteral("update settings failed");
  }
  return out;
}

// Aggregate order is text, localize, adminInvalid: a localized generic failure without the admin
// notification.
NightModeResult NightModeTimeout() { return {QStringLiteral("update settings failed"), true, false}; }

}  // namespace ostrel::settings::window
