/*
 * Computes the frame of the option list for a list kind and row count. The x of 275 and the width
 * of 430 are fixed. The bottom edge drops 38 points for each row after the first, starting from y
 * 492. The height is the rows plus a margin chosen by the kind.
 */
#include "settings/core/option_list_frame.h"

namespace ostrel::settings {

namespace {

double extraHeight(OptionList list, int n) {
  switch (list) {
    case OptionList::Bandwidth: return n <= 8 ? 19.5 : 23.5;
    case OptionList::Resolution: return n <= 2 ? 7.5 : 11.5;
    case OptionList::FrameRate:
    case OptionList::Brightness:
    case OptionList::Sharpness:
    case OptionList::VideoMotion:
    case OptionList::EmailMotionSensitivity:
    case OptionList::AlarmLoopTimes: return 23.5;
    case OptionList::LowLight:
    case OptionList::Place:
    case OptionList::StatusLed: return 9.5;
    case OptionList::Preference: return 11.5;
    case OptionList::VideoColor: return 7.5;
  }
  return 0;
}

}  // namespace

panel::SpecFrame optionListFrame(OptionList list, int n) {
  // The camera-setting tab's two lists sit 10 points lower, below the page title.
  const double drop = (list == OptionList::EmailMotionSensitivity || list == OptionList::AlarmLoopTimes) ? 10 : 0;
  // With Resolution and n = 3, y is 492 - 76 = 416 and h is 114 + 11.5 = 125.5, because three rows
  // exceed the two-row threshold.
  return {275, 492 - 38.0 * (n - 1) - drop, 430, 38.0 * n + extraHeight(list, n)};
}

}  // namespace ostrel::settings
