/*
 * Connects the panel's schedule list model, row delegate and schedule editor to the camera
 * settings window's schedule tab and its event sheet. The constructor finds each named control on
 * the sheet, or makes and places one, and wires the list, boxes and buttons; the proxy model lets
 * only entry rows through to the view. load fills the model from the tab's reply, and newEvent
 * does nothing until it has run. showEditor pushes editor state into the controls, saveEvent reads
 * it back for the editor to validate, and edits only mark the table changed until writeTable packs
 * and sends it on the window's shared exchange.
 */
#include "settings/window/window_sheet_schedule.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>

#include "link/schedule_info.h"
#include "settings/core/schedule_table.h"
#include "settings/pages/alarm_loaders.h"
#include "settings/pages/schedule_list_model.h"
#include "settings/pages/schedule_row_delegate.h"

namespace ostrel::settings::xnv {

namespace {

// Returns the sheet's child of type T with this object name. A sheet without one, such as a bare
// dialog, gets a new one: it becomes a full-width row at the bottom of a grid layout or goes at
// the end of any other layout, and a vertical layout is made when the sheet has none. A later call
// with the same name finds that widget, so each control exists only once.
template <class T>
T *scheduleWidget(QDialog *sheet, const char *name) {
  const QString n = QString::fromLatin1(name);
  if (T *t = sheet->findChild<T *>(n)) return t;
  auto *t = new T(sheet);
  t->setObjectName(n);
  QLayout *l = sheet->layout();
  if (!l) l = new QVBoxLayout(sheet);
  if (auto *g = qobject_cast<QGridLayout *>(l)) g->addWidget(t, g->rowCount(), 0, 1, 3);
  else l->addWidget(t);
  return t;
}

constexpr uint32_t kSdContinuous = 0x8;
constexpr uint32_t kSdEventBits = 0x10 | 0x2000 | 0x4000;

}  // namespace

// The order of steps matters: an SD trigger box first sets its bit and clears continuous, then the
// continuous box runs last. So when both are on, continuous wins. Example: a = 0x8 with boxes 4
// and 6 on gives (0x8|0x10)&~0x8 = 0x10, then (0x10|0x8)&~(0x10|0x2000|0x4000) = 0x8.
uint32_t eventActionOfBoxes(uint32_t a, const std::array<bool, 7> &boxes) {
  for (int i = 0; i < 4; ++i) a = boxes[i] ? (a | kEventBoxBits[i]) : (a & ~kEventBoxBits[i]);
  for (int i = 4; i < 6; ++i) {
    if (boxes[i]) a = (a | kEventBoxBits[i]) & ~kSdContinuous;
    else a &= ~kEventBoxBits[i];
  }
  if (boxes[6]) a = (a | kSdContinuous) & ~kSdEventBits;
  else a &= ~kSdContinuous;
  return a;
}

// ---------------------------------------------------------------------------------------------
// Rows

WindowScheduleRows::WindowScheduleRows(pages::ScheduleListModel *source, std::function<QString(std::string_view)> tr,
                                       QObject *parent)
    : QSortFilterProxyModel(parent), source_(source), tr_(std::move(tr)) {
  setSourceModel(source);
}

// Rows the model does not report as entries never reach the view, so every proxy row stands for a
// stored entry.
bool WindowScheduleRows::filterAcceptsRow(int sourceRow, const QModelIndex &) const {
  return source_->isEntryRow(sourceRow);
}

QVariant WindowScheduleRows::data(const QModelIndex &index, int role) const {
  if (!index.isValid()) return {};
  // The source row is used as the index into entries(), which the entry check below guards.
  const int row = mapToSource(index).row();
  if (role == pages::ScheduleListModel::IsEntryRole) return false;
  if (role == Qt::DisplayRole && source_->isEntryRow(row)) {
    // The shared row text without its action letters: the same entry with no actions.
    link::ScheduleInfo bare = source_->entries().at(row);
    // Only the copy loses its actions; the model's entry keeps them, and the shared formatter
    // prints it as an entry with none.
    bare.setEvent_action(0);
    return pages::scheduleRowText(bare, tr_);
  }
  return QSortFilterProxyModel::data(index, role);
}

// ---------------------------------------------------------------------------------------------
// Sheet

WindowScheduleSheet::WindowScheduleSheet(QListView *list, QDialog *sheet, SheetContext context)
    : QObject(sheet), ctx_(std::move(context)), list_(list), sheet_(sheet) {
  // The sheet blocks only the window it belongs to, not the whole application.
  sheet->setWindowModality(Qt::WindowModal);
  // The model and proxy are children of this object and share the context's string lookup for
  // their row texts.
  model_ = new pages::ScheduleListModel(ctx_.lookup, this);
  rows_ = new WindowScheduleRows(model_, ctx_.lookup, this);
  // No image: the window's rows carry no delete button.
  delegate_ = new pages::ScheduleRowDelegate(QPixmap(), list);
  list->setModel(rows_);
  list->setItemDelegate(delegate_);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows are never edited in place: a double-click opens the event sheet instead.
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);

  static const char *const kBoxes[7] = {"eventEmailMotion", "eventEmailPir", "eventSpeakerMotion", "eventSpeakerPir",
                                        "eventSdMotion",    "eventSdPir",    "eventSdContinuous"};
  // Box i follows kEventBoxBits[i], an order that eventActionOfBoxes and showEditor both index by.
  for (int i = 0; i < 7; ++i) boxes_[i] = scheduleWidget<QCheckBox>(sheet, kBoxes[i]);
  static const char *const kPeriods[3] = {"eventMethodFixed", "eventMethodWeek", "eventMethodDay"};
  auto *group = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    periods_[i] = scheduleWidget<QRadioButton>(sheet, kPeriods[i]);
    // The button ids 0 to 2 are the period numbers that periodChosen receives; saveEvent maps the
    // checked button back the same way, with 0 as the fallback.
    group->addButton(periods_[i], i);
  }
  connect(group, &QButtonGroup::idClicked, this, &WindowScheduleSheet::periodChosen);
  static const char *const kDays[7] = {"eventSunday",   "eventMonday", "eventTuesday", "eventWednesday",
                                       "eventThursday", "eventFriday", "eventSaturday"};
  // Weekday box i is bit i of weekDayFlag, with Sunday as bit 0.
  for (int i = 0; i < 7; ++i) weekdays_[i] = scheduleWidget<QCheckBox>(sheet, kDays[i]);
  start_ = scheduleWidget<QDateTimeEdit>(sheet, "eventStartPicker");
  end_ = scheduleWidget<QDateTimeEdit>(sheet, "eventEndPicker");
  // SD continuous and the SD event triggers exclude each other, as the written bits do.
  connect(boxes_[6], &QCheckBox::clicked, this, [this](bool on) {
    if (on) boxes_[4]->setChecked(false), boxes_[5]->setChecked(false);
  });
  for (int i : {4, 5})
    connect(boxes_[i], &QCheckBox::clicked, this, [this](bool on) {
      if (on) boxes_[6]->setChecked(false);
    });
  // The sheet's own buttons: its add and delete buttons are not the window's; "ok" stores.
  for (const char *hidden : {"eventAddBtn", "eventDeleteBtn"})
    if (auto *b = sheet->findChild<QPushButton *>(QString::fromLatin1(hidden))) b->hide();
  connect(scheduleWidget<QPushButton>(sheet, "eventSetupBtn"), &QPushButton::clicked, this, &WindowScheduleSheet::saveEvent);
  connect(scheduleWidget<QPushButton>(sheet, "eventCancelBtn"), &QPushButton::clicked, this, &WindowScheduleSheet::closeSheet);
  connect(list, &QListView::doubleClicked, this, [this] { editEvent(); });
}

WindowScheduleSheet::~WindowScheduleSheet() = default;

void WindowScheduleSheet::load(const QVariantMap &values) {
  QList<link::ScheduleInfo> entries;
  const int n = pages::replyInt32(values, "scheduleEventCounts_i");
  for (int i = 0; i < n && i < 64; ++i) {
    const QVariant v = values.value(QStringLiteral("scheduleEvent%1_s").arg(i));
    if (!v.canConvert<link::ScheduleInfo>()) {
      std::printf("schedule: entry %d could not be read and is skipped\n", i);
      continue;
    }
    entries << v.value<link::ScheduleInfo>();
  }
  // This is counted before the model keeps its first twelve. Fourteen readable entries set the
  // flag, which keeps tableWritable false until the next load. An entry that fails to convert is
  // skipped, and at most 64 are read.
  over_limit_ = entries.size() > pages::kScheduleLimit;
  model_->setEntries(entries);  // the first twelve
  // The order is e-mail, speaker, SD card, matching schedule_enabled_: the two trigger values must
  // be 4 and SD recording must be 1.
  schedule_enabled_ = {pages::replyInt32(values, "motionTriggerType_i") == 4,
                       pages::replyInt32(values, "spkAlarmTrigger_i") == 4,
                       pages::replyInt32(values, "sdRecording_i") == 1};
  loaded_ = true;
  // A fresh load discards earlier edits and the selection, so edit and delete need a new pick.
  changed_ = false;
  if (list_) list_->clearSelection();
  // The rest stays on the camera: this visit never writes the table back.
  if (over_limit_) ctx_.alert(ctx_.tr("Schedule limit is 12"));
}

// Maps the view's selection back to the model row; returns -1 when there is no list, no selection,
// or the row is not an entry.
int WindowScheduleSheet::selectedEntry() const {
  if (!list_ || !list_->selectionModel()) return -1;
  const QModelIndexList sel = list_->selectionModel()->selectedRows();
  if (sel.isEmpty()) return -1;
  const int row = rows_->mapToSource(sel.first()).row();
  return model_->isEntryRow(row) ? row : -1;
}

void WindowScheduleSheet::setPickerFormat(int period) {
  // Fixed-time entries show a full date and time; the other periods show only a time of day.
  const QString f = period == pages::kPeriodFixedTime ? QStringLiteral("yyyy/MM/dd HH:mm") : QStringLiteral("HH:mm");
  start_->setDisplayFormat(f);
  end_->setDisplayFormat(f);
}

// Called by the button group and by showEditor, so the editor's period, the picker format and the
// weekday boxes always change together. Weekdays are enabled only for the every-week period.
void WindowScheduleSheet::periodChosen(int row) {
  editor_.choosePeriod(row);
  setPickerFormat(row);
  for (QCheckBox *d : weekdays_) d->setEnabled(row == pages::kPeriodEveryWeek);
}

// Boxes are enabled by action: 0–1 for e-mail, 2–3 for speaker, 4–6 for SD. A disabled box still
// shows its bit, and saveEvent reads disabled boxes too, so a bit the user cannot change comes
// back as it went in.
void WindowScheduleSheet::showEditor() {
  // Boxes of an action that takes no schedule stay disabled.
  const bool enabled[7] = {schedule_enabled_[0], schedule_enabled_[0], schedule_enabled_[1], schedule_enabled_[1],
                           schedule_enabled_[2], schedule_enabled_[2], schedule_enabled_[2]};
  for (int i = 0; i < 7; ++i) {
    boxes_[i]->setEnabled(enabled[i]);
    boxes_[i]->setChecked((editor_.eventAction & kEventBoxBits[i]) != 0);
  }
  // An action's "not supported" line says why its boxes are off, and only then.
  static const char *const kNotSupported[3] = {"eventEmailNotSupportLabel", "eventSpeakerNotSupportLabel",
                                               "eventSdNotSupportLabel"};
  for (int a = 0; a < 3; ++a)
    if (auto *line = sheet_->findChild<QLabel *>(QString::fromLatin1(kNotSupported[a])))
      line->setVisible(!schedule_enabled_[size_t(a)]);
  const int period = pages::periodOfMethod(editor_.scheduleMethod);
  editor_.choosePeriod(period);
  periods_[period]->setChecked(true);
  periodChosen(period);
  for (int i = 0; i < 7; ++i) weekdays_[i]->setChecked((editor_.weekDayFlag >> i) & 1);
  start_->setDateTime(editor_.startDT);
  end_->setDateTime(editor_.endDT);
  // open() returns at once; the sheet ends through saveEvent or closeSheet.
  sheet_->open();
}

void WindowScheduleSheet::newEvent() {
  if (!loaded_) return;
  // A clock set through setNow takes the place of the system time, which keeps new-entry times
  // fixed in tests.
  editor_.openNew(now_ ? now_() : QDateTime::currentDateTime());
  showEditor();
}

void WindowScheduleSheet::editEvent() {
  const int row = selectedEntry();
  if (row < 0) {
    ctx_.alert(QStringLiteral("not selected!!!!!"));
    return;
  }
  // The editor keeps the row, so saveEvent replaces this entry instead of appending a new one.
  editor_.openEntry(row, model_->entries().at(row));
  showEditor();
}

void WindowScheduleSheet::deleteEvent() {
  const int row = selectedEntry();
  if (row < 0) {
    ctx_.alert(QStringLiteral("not selected!!!!!"));
    return;
  }
  Question q;
  q.message = ctx_.tr("delete the schedule");
  q.informative = ctx_.tr("are you sure to delete this schedule ?");
  q.okLabel = ctx_.tr("ok");
  q.cancelLabel = ctx_.tr("cancel");
  QPointer<WindowScheduleSheet> self(this);
  // The row is taken again when the answer comes: the entry chosen when asking is the one removed.
  const link::ScheduleInfo chosen = model_->entries().at(row);
  ctx_.dialogs->confirm(q, [self, row, chosen](bool ok) {
    if (!self || !ok) return;
    // A reload while the question is open can remove or shift the row. The entry is removed only
    // if the row still exists and its action and start date match the copy taken when asking.
    if (!self->model_->isEntryRow(row)) return;
    const link::ScheduleInfo &now = self->model_->entries().at(row);
    if (now.event_action() != chosen.event_action() || now.startDate() != chosen.startDate()) return;
    self->model_->removeEntry(row);
    self->changed_ = true;
    if (self->list_) self->list_->clearSelection();
  });
}

void WindowScheduleSheet::saveEvent() {
  std::array<bool, 7> on{};
  for (int i = 0; i < 7; ++i) on[i] = boxes_[i]->isChecked();
  editor_.eventAction = eventActionOfBoxes(editor_.eventAction, on);
  const int period = periods_[1]->isChecked() ? 1 : periods_[2]->isChecked() ? 2 : 0;
  editor_.choosePeriod(period);
  editor_.weekDayFlag = 0;
  if (period == pages::kPeriodEveryWeek)
    for (int i = 0; i < 7; ++i)
      if (weekdays_[i]->isChecked()) editor_.weekDayFlag |= uint8_t(1u << i);
  editor_.startDT = start_->dateTime();
  editor_.endDT = end_->dateTime();
  // The editor checks its fields against the current entry count and returns either a message key
  // or the finished entry.
  const std::variant<QString, link::ScheduleInfo> r = editor_.commit(model_->entryCount());
  if (const QString *msg = std::get_if<QString>(&r)) {
    ctx_.alert(ctx_.tr(msg->toStdString()));  // the sheet stays open
    return;
  }
  const link::ScheduleInfo &entry = std::get<link::ScheduleInfo>(r);
  // Returns false when the model refuses the entry, which is reported as the twelve-entry limit.
  const bool stored = editor_.row ? model_->replaceEntry(*editor_.row, entry) : model_->appendEntry(entry);
  if (!stored) {
    ctx_.alert(ctx_.tr("Schedule limit is 12"));
    return;
  }
  changed_ = true;
  closeSheet();
}

// Action numbers outside 0 to 2 are ignored.
void WindowScheduleSheet::setScheduleEnabled(int action, bool on) {
  if (action >= 0 && action < int(schedule_enabled_.size())) schedule_enabled_[size_t(action)] = on;
}

bool WindowScheduleSheet::scheduleEnabled(int action) const {
  return action >= 0 && action < int(schedule_enabled_.size()) && schedule_enabled_[size_t(action)];
}

// reject() closes the sheet without saving anything; edits made in its controls are dropped.
void WindowScheduleSheet::closeSheet() {
  if (sheet_) sheet_->reject();
}

// When the table must not go out, the schedule block is left untouched.
bool WindowScheduleSheet::packTable() const {
  if (!tableWritable()) return false;
  return ScheduleTable::pack(model_->entries());
}

// The send runs as a write, so requests made meanwhile wait for it. Only the success message
// clears changed_; any other end keeps the table writable for the next attempt. `done` gets every
// outcome, even after the sheet is gone.
bool WindowScheduleSheet::writeTable(SheetContext::Done done) {
  if (!packTable()) return false;
  QPointer<WindowScheduleSheet> self(this);
  ctx_.run(ExchangeSpec::write(ctx_.request(Builder::setScheduleSettings, 2)), true,
           [self, done = std::move(done)](const ExchangeOutcome &out) {
             if (self && out.end == ExchangeOutcome::End::Message && out.messageKey == kUpdateSettingsSuccess)
               self->changed_ = false;
             if (done) done(out);
           });
  return true;
}

}  // namespace ostrel::settings::xnv
