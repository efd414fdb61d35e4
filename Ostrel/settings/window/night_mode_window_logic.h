// The night-mode window's rules apart from its widgets: the values read from the camera's
// night-mode reply, the layout each mode shows, the nine bytes its write sends and what the write's
// answer says. The window keeps its own values; the process-wide night-mode block is filled only
// just before the request goes out.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <array>
#include <cstdint>

namespace ostrel::settings::window {

inline constexpr int kNightModeSetReply = 42;
inline constexpr int kNightModePolls = 30;

struct NightModeValues {
  int32_t LEDControlSelected_Video = 0;  // mode: 0 automatic, 1 schedule, 2 manual
  int32_t LEDNumber_Video = 0;           // the lamp count the camera gave, or the one chosen
  int32_t LEDScheStartHour_Video = 0;
  int32_t LEDScheStartMin_Video = 0;
  int32_t LEDScheStopHour_Video = 0;
  int32_t LEDScheStopMin_Video = 0;
  bool isNumbersSupported = false;
  bool isCurrentIrOn = false;
  bool isManualIrOn = false;
  bool operator==(const NightModeValues &) const = default;
};

// The nine reply keys; a missing key reads as 0.
NightModeValues LoadNightModeInfo(const QVariantMap &reply);

// What a mode shows. `applies` is false for a mode the window has no layout for: the controls
// then stay as built.
struct NightModeLayout {
  bool applies = false;
  int modeRow = 0;
  QString modeLabelKey;  // empty: the label is emptied
  bool modeLabelShown = false;
  bool timesShown = false;
  bool manualShown = false;
};
NightModeLayout LayoutForMode(int mode);

// The combo rows of a time value; -1 when the value has no row (shown as itself, sent as is).
int HourRow(int32_t hour);
int MinuteRow(int32_t minute);

QStringList HourList();    // "00" .. "23"
QStringList MinuteList();  // "00" .. "59"

// "currentstatus" + ": " + "night" or "day", each word looked up.
QString CurrentStateText(bool irOn);

// Bytes 0-8 of the night-mode block as the write fills them. Byte 6 (the current state) is not
// the window's to write: it is taken from `block6`.
std::array<uint8_t, 9> NightModeBytes(const NightModeValues &v, uint8_t block6);

// The answer to the write: the message key to show (shown as is for the wrong-credentials text)
// and whether the administrator account was refused.
struct NightModeResult {
  QString text;
  bool localize = true;
  bool adminInvalid = false;
};
NightModeResult NightModeWriteResult(const QVariantMap &reply);
NightModeResult NightModeTimeout();

}  // namespace ostrel::settings::window
