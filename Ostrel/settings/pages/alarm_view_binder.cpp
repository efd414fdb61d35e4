/*
 * Maps Box values and collection entries to the panel's widgets, and writes a PageView onto them.
 * applyPageView goes through the field operations, then the box operations, then the alarm-test
 * button. It applies only the members each operation sets, in vector order, so a later operation
 * on the same control wins. Boxes are ticked with their signals blocked, so a page's own change
 * never re-enters the click handler. boxFor works the other way round and finds the Box that a
 * sender widget is.
 */
#include "settings/pages/alarm_view_binder.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <span>

#include "settings/panel/panel_geometry.h"
#include "settings/core/panel_ids.h"
#include "settings/panel/panel_widgets.h"

namespace ostrel::pages {

using panel::Collection;
using panel::PanelControls;

QCheckBox *boxOf(PanelControls &c, Box b) {
  // Trigger and weekday boxes are found by their offset from the start of their range. For
  // example, triggerBox(3) gives triggerBoxes[3].
  if (isTriggerBox(b)) return c.triggerBoxes[size_t(static_cast<int>(b) - static_cast<int>(Box::Trigger0))];
  if (isWeekdayBox(b)) return c.weekDayBoxes[size_t(static_cast<int>(b) - static_cast<int>(Box::Weekday0))];
  switch (b) {
    case Box::EmailTrigger: return c.emailTriggerCheckButton;
    case Box::SendEmail: return c.sendEmailCheckButton;
    case Box::UseDefaultSmtp: return c.useDefaultStmpSeverCheckButton;
    case Box::EmailMotion: return c.emailAlarmMotionCheckButton;
    case Box::EmailPir: return c.emailAlarmPirCheckButton;
    case Box::EmailSchedule: return c.emailAlarmScheduleCheckButton;
    case Box::SpeakerMotion: return c.speakerAlarmMotionCheckButton;
    case Box::SpeakerPir: return c.speakerAlarmPirCheckButton;
    case Box::SpeakerSchedule: return c.speakerAlarmScheduleCheckButton;
    case Box::SpeakerDisable: return c.speakerAlarmTriggerCheckButton;
    case Box::SdRecord: return c.recordTriggerCheckButton;
    case Box::SdAlways: return c.alwaysRecordingCheckButton;
    case Box::SdSchedule: return c.scheduleRecordingCheckButton;
    case Box::SdCircular: return c.circlarRecordingCheckButton;
    case Box::SdStop: return c.stopRecordingCheckButton;
    case Box::Nas: return c.nasEnableCheckButton;
    case Box::Dropbox: return c.dropboxEnableCheckButton;
    case Box::NasRecord: return c.nasDropboxRecordTriggerCheckButton;
    case Box::NasAlways: return c.nasDropboxAlwaysRecordingCheckButton;
    case Box::NasSchedule: return c.nasDropBoxScheduleRecordingCheckButton;
    case Box::ByDays: return c.byRecordingDaysEnableCheckButton;
    case Box::ByDiskSpace: return c.byDiskSpaceEnableCheckButton;
    case Box::NasCircular: return c.nasDropBoxCirclarRecordingCheckButton;
    case Box::NasStop: return c.nasDropboxStopRecordingCheckButton;
    case Box::Auto: return c.autoCheckButton;
    case Box::Microphone: return c.microphoneCheckButton;
    case Box::TimeDisplay: return c.timeDisplayCheckButton;
    case Box::VideoFlip: return c.videoFlipCheckButton;
    case Box::Wifi: return c.wifiCheckButton;
    case Box::Pppoe: return c.pppoeCheckButton;
    case Box::DaylightSaving: return c.daylightSavingTimeCheckButton;
    // Count and any value outside the enum give null, and applyPageView skips a null control.
    default: return nullptr;
  }
}

std::optional<Box> boxFor(PanelControls &c, const QObject *sender) {
  // A null sender returns at once, so it can never match a box slot that holds a null pointer. The
  // search runs through every Box in order, including the trigger and weekday ranges.
  if (!sender) return std::nullopt;
  for (int i = 0; i < static_cast<int>(Box::Count); ++i) {
    const Box b = static_cast<Box>(i);
    if (boxOf(c, b) == sender) return b;
  }
  return std::nullopt;
}

QWidget *fieldOf(PanelControls &c, Collection collection, int index) {
  auto pick = [index](auto &arr) -> QWidget * {
    // An index below zero, or at or past the array's size, gives null. For example, index 4 in an
    // array of 4 gives null.
    return index >= 0 && size_t(index) < arr.size() ? arr[size_t(index)] : nullptr;
  };
  switch (collection) {
    case Collection::emailAlarmItemArray: return pick(c.emailAlarmItemArray);
    case Collection::recipientItemArray: return pick(c.recipientItemArray);
    case Collection::SMTPItemArray: return pick(c.SMTPItemArray);
    case Collection::speakerAlarmItemArray: return pick(c.speakerAlarmItemArray);
    case Collection::sdCardItemArray: return pick(c.sdCardItemArray);
    case Collection::nasDropboxItemArray: return pick(c.nasDropboxItemArray);
    case Collection::streamSettingTable: return pick(c.streamSettingTable);
    case Collection::advanceItemArray: return pick(c.advanceItemArray);
    case Collection::timeZoneItemArray: return pick(c.timeZoneItemArray);
    case Collection::wifiNetworkItemArray: return pick(c.wifiNetworkItemArray);
    default: return nullptr;
  }
}

namespace {

void setText(QWidget *w, const QString &text) {
  // The types are tried in this order, and a widget of none of these types keeps its text.
  if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(text);
  else if (auto *b = qobject_cast<panel::BorderedLabel *>(w)) b->setText(text);
  else if (auto *l = qobject_cast<QLabel *>(w)) l->setText(text);
}

void setTone(QWidget *w, Tone t) {
  // BorderedLabel has its own text colour. Other widgets get both WindowText and Text set, so
  // labels and line edits alike show the tone.
  const QColor col = t == Tone::White ? QColor(Qt::white) : QColor(Qt::gray);
  if (auto *b = qobject_cast<panel::BorderedLabel *>(w)) {
    b->setTextColor(col);
    return;
  }
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, col);
  p.setColor(QPalette::Text, col);
  w->setPalette(p);
}

}  // namespace

// For each field, the frame, text, tone and editability are set first, then enabled, and
// visibility last. A control that fieldOf or boxOf cannot find is skipped without notice. The
// editable setting affects only line edits.
void applyPageView(PanelControls &c, const PageView &view) {
  for (const FieldOp &f : view.fields) {
    QWidget *w = fieldOf(c, f.collection, f.index);
    if (!w) continue;
    if (f.frame) panel::setSpecFrame(w, *f.frame);
    if (f.text) setText(w, *f.text);
    if (f.tone) setTone(w, *f.tone);
    if (f.editable)
      if (auto *e = qobject_cast<QLineEdit *>(w)) e->setReadOnly(!*f.editable);
    if (f.enabled) w->setEnabled(*f.enabled);
    if (f.shown) w->setVisible(*f.shown);
  }
  for (const BoxOp &o : view.boxes) {
    QCheckBox *b = boxOf(c, o.box);
    if (!b) continue;
    if (o.frame) panel::setSpecFrame(b, *o.frame);
    if (o.checked) {
      // A state set by a page is no click: no handler may run for it.
      const QSignalBlocker block(b);
      b->setChecked(*o.checked);
    }
    if (o.enabled) b->setEnabled(*o.enabled);
    if (o.shown) b->setVisible(*o.shown);
  }
  // The button changes only when the view sets the flag and the panel holds the button.
  if (view.speakerTestShown && c.speakerAlarmTestButton)
    c.speakerAlarmTestButton->setVisible(*view.speakerTestShown);
}

}  // namespace ostrel::pages
