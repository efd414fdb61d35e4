/*
 * Holds the helpers behind PageView. lookUp falls back to the key itself, and boxName gives each
 * Box a name for log lines. The builders only append operations, so one control can appear several
 * times in a view. fieldState and boxState fold those operations in order, so the last value set
 * for each member wins.
 */
#include "settings/pages/alarm_view.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_widgets.h"

namespace ostrel::pages {

QString lookUp(const Lookup &tr, std::string_view key) {
  // With no table, the key's own bytes are read as UTF-8. Its size is passed because a string_view
  // need not end in a null.
  return tr ? tr(key) : QString::fromUtf8(key.data(), qsizetype(key.size()));
}

const char *boxName(Box b) {
  static constexpr const char *kNames[] = {
      "emailTriggerCheckButton", "sendEmailCheckButton", "useDefaultStmpSeverCheckButton",
      "emailAlarmMotionCheckButton", "emailAlarmPirCheckButton", "emailAlarmScheduleCheckButton",
      "speakerAlarmMotionCheckButton", "speakerAlarmPirCheckButton", "speakerAlarmScheduleCheckButton",
      "speakerAlarmTriggerCheckButton", "recordTriggerCheckButton", "alwaysRecordingCheckButton",
      "scheduleRecordingCheckButton", "circlarRecordingCheckButton", "stopRecordingCheckButton",
      "nasEnableCheckButton", "dropboxEnableCheckButton", "nasDropboxRecordTriggerCheckButton",
      "nasDropboxAlwaysRecordingCheckButton", "nasDropBoxScheduleRecordingCheckButton",
      "byRecordingDaysEnableCheckButton", "byDiskSpaceEnableCheckButton", "nasDropBoxCirclarRecordingCheckButton",
      "nasDropboxStopRecordingCheckButton", "autoCheckButton", "microphoneCheckButton", "timeDisplayCheckButton",
      "videoFlipCheckButton", "wifiCheckButton", "pppoeCheckButton", "daylightSavingTimeCheckButton"};
  // kNames must follow Box's order up to Trigger0. The assert stops the build if a box is added
  // without a name. The trigger boxes share one name, and so do the weekday boxes. Any other value
  // gives an empty string.
  static_assert(std::size(kNames) == size_t(Box::Trigger0));
  if (isTriggerBox(b)) return "schedulingTrigger";
  if (isWeekdayBox(b)) return "schedulingWeekDayTrigger";
  const int i = static_cast<int>(b);
  return i >= 0 && i < static_cast<int>(Box::Trigger0) ? kNames[i] : "";
}

namespace {
template <typename Op>
void mergeOpt(std::optional<Op> &into, const std::optional<Op> &from) {
  if (from) into = from;
}
void merge(FieldOp &into, const FieldOp &from) {
  mergeOpt(into.shown, from.shown);
  mergeOpt(into.frame, from.frame);
  mergeOpt(into.text, from.text);
  mergeOpt(into.tone, from.tone);
  mergeOpt(into.editable, from.editable);
  mergeOpt(into.enabled, from.enabled);
}
void merge(BoxOp &into, const BoxOp &from) {
  mergeOpt(into.checked, from.checked);
  mergeOpt(into.shown, from.shown);
  mergeOpt(into.enabled, from.enabled);
  mergeOpt(into.frame, from.frame);
}
}  // namespace

FieldOp &PageView::field(panel::Collection c, int index) {
  // The returned reference points into the vector, and the next field or box call may move it. Set
  // the members before making another call.
  fields.push_back(FieldOp{c, index, {}, {}, {}, {}, {}, {}});
  return fields.back();
}

BoxOp &PageView::box(Box b) {
  boxes.push_back(BoxOp{b, {}, {}, {}, {}});
  return boxes.back();
}

void PageView::append(const PageView &other) {
  fields.insert(fields.end(), other.fields.begin(), other.fields.end());
  // Only a flag that other has set overrides this view's. An unset one leaves the current value in
  // place.
  if (other.speakerTestShown) speakerTestShown = other.speakerTestShown;
  boxes.insert(boxes.end(), other.boxes.begin(), other.boxes.end());
}

// Returns nothing when no operation names the control. For example, an operation setting shown
// false, followed by one setting text "x" and shown true, merges to shown true with text "x".
std::optional<FieldOp> PageView::fieldState(panel::Collection c, int index) const {
  std::optional<FieldOp> out;
  for (const FieldOp &f : fields) {
    if (f.collection != c || f.index != index) continue;
    if (!out) out = FieldOp{c, index, {}, {}, {}, {}, {}, {}};
    merge(*out, f);
  }
  return out;
}

std::optional<BoxOp> PageView::boxState(Box b) const {
  std::optional<BoxOp> out;
  for (const BoxOp &o : boxes) {
    if (o.box != b) continue;
    if (!out) out = BoxOp{b, {}, {}, {}, {}};
    merge(*out, o);
  }
  return out;
}

}  // namespace ostrel::pages
