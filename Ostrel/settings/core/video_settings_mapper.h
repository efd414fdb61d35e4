// Between the camera's video record (the settings slot of the engine link) and the rows the stream
// and video tabs select, and between the night-mode reply and the night-mode block.
//
// The record keeps the camera's values; a row only shows one. A stored value that no row of its
// list stands for selects no row (kNoRow), and so does a row past the list (the extra row that
// `showOwnValues` adds to show the value as itself): the write then sends the stored value back
// unchanged unless the user picks a row of the list. Nothing is repaired on the way in.
#pragma once

#include <QString>
#include <cstdint>

#include "link/settings_blocks.h"
#include "settings/core/value_tables.h"

namespace ostrel::settings {

inline constexpr int kNoRow = -1;

struct VideoSelections {
  int bandwidth = 0;
  int resolution = 0;  // row of resolutionList(model)
  int frameRate = 0;
  int colour = 0, brightness = 0, sharpness = 0, lowLight = 0;
  int place = 0, frequency = 0;
  int environment = 0;  // 0 outdoor, 1/2 indoor at 60/50 Hz, 3/4 indoor with sunlight at 60/50 Hz
  int preference = 0;
  int statusLed = 0;
  int motion = 0;
  bool microphone = false, autoMode = false, osd = false, flip = false, motorControl = false;

  bool operator==(const VideoSelections &) const = default;
};

class VideoSettingsMapper {
 public:
  // Record to rows. `modelID` is the camera record's model (it chooses the lists); `sel` keeps
  // what the record does not say (a colour on models 7, 10 and 12, sharpness, low light, flip
  // and preference the camera does not have, pan/tilt it did not report).
  static void load(const link::IPC_CHANNEL_SETTINGS_T &record, uint32_t modelID, VideoSelections &sel);
  // Rows back into the record, ready for the write request. A field whose row is not one of its
  // list, and a check box left as the read showed it, keep the record's value.
  static void store(const VideoSelections &sel, uint32_t modelID, link::IPC_CHANNEL_SETTINGS_T &record);
  // Gives every field that selects no row one more row in its list, the record's value shown as
  // itself ("1000 Kbps", "640x360", "17 fps"), and selects it. `lists.motion` becomes the rows of
  // the scale the camera counts motion in.
  static void showOwnValues(const link::IPC_CHANNEL_SETTINGS_T &record, VideoSelections &sel, VideoLists &lists);

  // The row a stored size selects on a model: the model's own list first, then the fixed table of
  // older sizes; nothing when neither gives a row of the list.
  static int resolutionRow(uint16_t width, uint16_t height, uint32_t modelID);
  // Frames per second to its row and back; kNoRow for a rate the list does not have.
  static int frameRateRow(uint8_t fps);
};

// The night-mode values as read, and the rows they select (kNoRow where a value is off its list).
struct NightModeSelections {
  // As read from the reply.
  int mode = 0, startHour = 0, startMinute = 0, stopHour = 0, stopMinute = 0, ledNumber = 0;
  bool numbersSupported = false, currentIrOn = false, manualIrOn = false;
  // Rows of the mode, hour, minute and lamp-count lists (lampCountView's row for the last).
  int modeRow = 0, startHourRow = 0, startMinuteRow = 0, stopHourRow = 0, stopMinuteRow = 0, ledNumberRow = 0;
};

class NightModeMapper {
 public:
  struct Reply {
    int irMode = 0, irScheduleStartHour = 0, irScheduleStartMin = 0, irScheduleStopHour = 0, irScheduleStopMin = 0;
    int irNumbers = 0;
    bool irNumbersSupported = false, irCurrentState = false, irManualIrOn = false;
  };
  static NightModeSelections load(const Reply &reply);
  // Fills [0]-[5], [7] and [8]; [6], the current state, is the camera's and stays.
  static void store(const NightModeSelections &sel, uint8_t (&block)[9]);
};

}  // namespace ostrel::settings
