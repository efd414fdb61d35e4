// Where the schedule editor's rows and trigger boxes go, from the camera's capabilities and the
// sections the camera's settings switch on. Pure: no widgets, so every combination is checked
// as a table; the panel applies the result to its controls.
#pragma once

#include <array>
#include <optional>

#include "settings/core/panel_ids.h"

namespace ostrel::panel {

struct ScheduleFlags {
  // what the camera can do
  bool dropbox_supported = false;
  bool speaker_supported = false;
  bool isTemperatureSupport = false;
  bool pirAlarmSupported = false;
  // which sections the camera's settings switch on
  bool isEmailScheduleEnabled = false;
  bool isSpeakerScheduleEnabled = false;
  bool isNasCloudShcedulEnable = false;
  bool isSdCardScheduleEnabled = false;

  static ScheduleFlags from(const PanelFlags &f);
  // Bit k of `bits` is the k-th field above, in declaration order (0..255 covers every case).
  static ScheduleFlags fromBits(unsigned bits);
};

// Triggers an enabled section may show.
enum ScheduleTrigger : unsigned {
  TRIGGER_MOTION = 0x1,
  TRIGGER_PIR = 0x2,
  TRIGGER_TEMPERATURE = 0x4,
};

struct ScheduleLayout {
  int capabilityClass = 0;  // 1..8
  // The lower edge of each placed row or box in the schedule document; nullopt: hidden.
  std::array<std::optional<int>, kScheduleRowCount> rowY{};
  std::array<std::optional<int>, kTriggerBoxCount> boxY{};

  bool operator==(const ScheduleLayout &) const = default;
};

// The capability class (1..8) and its trigger set.
int scheduleCapabilityClass(const ScheduleFlags &flags);
unsigned scheduleTriggerSet(int capabilityClass);

ScheduleLayout computeScheduleLayout(const ScheduleFlags &flags);

// Frames in the schedule document (bottom-left origin): rows (10, y, 420, 40), boxes (350, y, 90, 40).
inline constexpr double kScheduleRowX = 10, kScheduleRowWidth = 420, kScheduleRowHeight = 40;
inline constexpr double kScheduleBoxX = 350, kScheduleBoxWidth = 90, kScheduleBoxHeight = 40;
inline constexpr int kScheduleTopY = 940;

}  // namespace ostrel::panel
