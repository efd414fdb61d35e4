// What the alarm, storage and schedule pages want done to their controls, as data: each loader and
// interlock returns a PageView (which fields and boxes to show, hide, move, tick, grey or fill),
// and one small binder applies it to the panel's controls. The logic never touches a widget, so
// every layout is checked as a table.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/core/panel_ids.h"

namespace ostrel::pages {

// The string table; the identity (the key itself) where none is given.
using Lookup = std::function<QString(std::string_view key)>;
QString lookUp(const Lookup &tr, std::string_view key);

// Every check box these pages touch.
enum class Box : int {
  // e-mail
  EmailTrigger, SendEmail, UseDefaultSmtp, EmailMotion, EmailPir, EmailSchedule,
  // speaker
  SpeakerMotion, SpeakerPir, SpeakerSchedule, SpeakerDisable,
  // SD card
  SdRecord, SdAlways, SdSchedule, SdCircular, SdStop,
  // NAS / cloud
  Nas, Dropbox, NasRecord, NasAlways, NasSchedule, ByDays, ByDiskSpace, NasCircular, NasStop,
  // other pages whose boxes share the one click handler
  Auto, Microphone, TimeDisplay, VideoFlip, Wifi, Pppoe, DaylightSaving,
  // schedule editor: the fourteen trigger boxes (panel::TriggerBox order), then Sunday..Saturday
  Trigger0,
  Weekday0 = Trigger0 + panel::kTriggerBoxCount,
  Count = Weekday0 + 7,
};
constexpr Box triggerBox(int i) { return static_cast<Box>(static_cast<int>(Box::Trigger0) + i); }
constexpr Box weekdayBox(int i) { return static_cast<Box>(static_cast<int>(Box::Weekday0) + i); }
constexpr bool isTriggerBox(Box b) { return b >= Box::Trigger0 && b < Box::Weekday0; }
constexpr bool isWeekdayBox(Box b) { return b >= Box::Weekday0 && b < Box::Count; }
const char *boxName(Box b);

enum class Tone { White, Grey };

// One field of a collection: each set member is applied, the others left as they are.
struct FieldOp {
  panel::Collection collection;
  int index;
  std::optional<bool> shown;
  std::optional<panel::SpecFrame> frame;
  std::optional<QString> text;
  std::optional<Tone> tone;
  std::optional<bool> editable;
  std::optional<bool> enabled;
};

struct BoxOp {
  Box box;
  std::optional<bool> checked;
  std::optional<bool> shown;
  std::optional<bool> enabled;
  std::optional<panel::SpecFrame> frame;
};

struct PageView {
  std::vector<FieldOp> fields;
  std::vector<BoxOp> boxes;
  std::optional<bool> speakerTestShown;  // the "alarm test" button

  // Later operations on the same control merge over earlier ones.
  FieldOp &field(panel::Collection c, int index);
  BoxOp &box(Box b);
  void append(const PageView &other);

  // What the view says about one control, merged (tests read these).
  std::optional<FieldOp> fieldState(panel::Collection c, int index) const;
  std::optional<BoxOp> boxState(Box b) const;
};

// Common frames of the alarm pages (bottom-left origin, panel points).
inline constexpr double kLabelX = 275, kLabelW = 420, kValueX = 510, kValueW = 180, kBoxX = 620, kBoxW = 90;
inline constexpr double kRowH = 40;
inline panel::SpecFrame labelFrame(double y) { return {kLabelX, y, kLabelW, kRowH}; }
inline panel::SpecFrame valueFrame(double y) { return {kValueX, y, kValueW, kRowH}; }
inline panel::SpecFrame boxFrame(double y) { return {kBoxX, y, kBoxW, kRowH}; }

}  // namespace ostrel::pages
