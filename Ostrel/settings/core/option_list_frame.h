// Where the panel's option list stands for a list of n rows: rows 38 points apart growing
// downward from y 492, with a list-specific margin. Panel coordinates, origin at the bottom left.
#pragma once

#include "settings/core/panel_ids.h"

namespace ostrel::settings {

enum class OptionList {
  Bandwidth,
  Resolution,
  FrameRate,
  Brightness,
  Sharpness,
  VideoMotion,            // motion sensitivity of the video tab
  EmailMotionSensitivity, // motion sensitivity of the e-mail page
  AlarmLoopTimes,         // speaker page
  LowLight,
  Place,
  StatusLed,
  Preference,
  VideoColor,
};

panel::SpecFrame optionListFrame(OptionList list, int n);

}  // namespace ostrel::settings
