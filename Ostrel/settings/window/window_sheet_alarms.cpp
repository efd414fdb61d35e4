/*
 * Drives the e-mail, speaker and SD-card sheets through one cycle: opening reads the sheet's
 * schedule sub-page, and only a successful reply marks it loaded, enables update and hands the
 * values to the subclass's load. Update asks the subclass's commit to turn the controls into its
 * page's patch, then writes the same sub-page. Each subclass keeps the last loaded or committed
 * state, so values its controls cannot show go back unchanged. Controls are found by object name
 * in the dialog, and any that are missing are made.
 */
#include "settings/window/window_sheet_alarms.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "link/settings_blocks.h"
#include "settings/core/utf8_limit_validator.h"
#include "settings/pages/alarm_apply.h"
#include "settings/panel/own_value_combo.h"

namespace ostrel::settings::xnv {

namespace {

// A sheet with no layout gets a vertical one first; a grid takes the control on a new row spanning
// three columns.
void place(QDialog *sheet, QWidget *w) {
  QLayout *l = sheet->layout();
  if (!l) l = new QVBoxLayout(sheet);
  if (auto *g = qobject_cast<QGridLayout *>(l)) g->addWidget(w, g->rowCount(), 0, 1, 3);
  else l->addWidget(w);
}

// The control called `name` in the sheet, made (and laid out) when the sheet has none.
template <class T>
T *ensure(QDialog *sheet, const char *name) {
  const QString n = QString::fromLatin1(name);
  if (T *t = sheet->findChild<T *>(n)) return t;
  // No control of type T has the name, but a widget of another kind may; findChild searches all
  // descendants.
  QWidget *old = sheet->findChild<QWidget *>(n);
  auto *t = new T(sheet);
  t->setObjectName(n);
  if (old) {
    // A control of another kind (a radio cell where the sheet wants a check box) is replaced in
    // place, keeping its title.
    if (auto *b = qobject_cast<QAbstractButton *>(old)) {
      if constexpr (std::is_base_of_v<QAbstractButton, T>) t->setText(b->text());
    }
    // replaceWidget hands back the layout item that held the old control, deleted here; it is null
    // when the old control was not in the layout.
    if (QLayout *l = sheet->layout()) delete l->replaceWidget(old, t);
    // Clearing the name before the deferred deletion keeps a later lookup of this name from
    // finding the old control instead of the new one.
    old->setObjectName(QString());
    old->hide();
    old->deleteLater();
  } else {
    place(sheet, t);
  }
  return t;
}

// The sheet's unnamed check boxes (those the window made without a name), in creation order.
QList<QCheckBox *> unnamedBoxes(QDialog *sheet) {
  // Only direct children are collected, so boxes inside nested containers are never claimed.
  QList<QCheckBox *> out;
  for (QCheckBox *b : sheet->findChildren<QCheckBox *>(Qt::FindDirectChildrenOnly))
    if (b->objectName().isEmpty()) out << b;
  return out;
}

// The list is shared between calls, so successive calls claim successive unnamed boxes before any
// new box is made.
QCheckBox *namedBox(QDialog *sheet, const char *name, QList<QCheckBox *> &unnamed) {
  const QString n = QString::fromLatin1(name);
  if (auto *b = sheet->findChild<QCheckBox *>(n)) return b;
  if (!unnamed.isEmpty()) {
    QCheckBox *b = unnamed.takeFirst();
    b->setObjectName(n);
    return b;
  }
  return ensure<QCheckBox>(sheet, name);
}

// Counts UTF-8 bytes, not characters: with a room of 4, "ééé" (6 bytes) is too long.
bool tooLong(const QString &text, int room) { return Utf8LimitValidator::utf8Size(text) > room; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared

WindowAlarmSheet::WindowAlarmSheet(QDialog *sheet, SheetContext context, int subPage, const char *updateName,
                                   const char *cancelName, const char *spinnerName)
    : QObject(sheet), ctx_(std::move(context)), sheet_(sheet), sub_page_(subPage) {
  // The controller is a child of the dialog and goes with it; window modality blocks only the
  // parent window.
  sheet->setWindowModality(Qt::WindowModal);
  update_ = ensure<QPushButton>(sheet, updateName);
  cancel_ = ensure<QPushButton>(sheet, cancelName);
  spinner_ = ensure<QProgressBar>(sheet, spinnerName);
  // A range of 0 to 0 turns the bar into a busy indicator with no percentage.
  spinner_->setRange(0, 0);
  // Shown or not, the spinner keeps its room: the sheet's rows stay where they are when a read
  // or a write starts or ends.
  QSizePolicy kept = spinner_->sizePolicy();
  kept.setRetainSizeWhenHidden(true);
  spinner_->setSizePolicy(kept);
  spinner_->hide();
  connect(update_, &QPushButton::clicked, this, &WindowAlarmSheet::update);
  connect(cancel_, &QPushButton::clicked, this, &WindowAlarmSheet::close);
}

void WindowAlarmSheet::open() {
  // Each opening starts unloaded, so update() refuses until this read's reply has loaded.
  loaded_ = false;
  setControlsEnabled(false);
  update_->setEnabled(false);
  spinner_->show();
  sheet_->open();
  QPointer<WindowAlarmSheet> self(this);
  // The reply may arrive after the controller is gone; the guarded pointer turns the callback into
  // a no-op then.
  ctx_.run(ExchangeSpec::read(ctx_.request(Builder::getScheduleSettings, sub_page_)), false,
           [self](const ExchangeOutcome &out) {
             if (!self) return;
             self->spinner_->hide();
             // A failed read leaves the sheet unloaded with update disabled; only an outcome that
             // ends in a message is shown.
             if (!out.loaded() || !out.reply) {
               if (out.end == ExchangeOutcome::End::Message) self->ctx_.alert(out.text(self->ctx_.lookup));
               return;
             }
             // This must come before load(), whose closing setControlsEnabled(true) enables
             // nothing while loaded_ is false.
             self->loaded_ = true;
             self->update_->setEnabled(true);
             self->load(out.reply->values);
           });
}

void WindowAlarmSheet::close() {
  // The pointer is null once the dialog has been destroyed.
  if (sheet_) sheet_->reject();
}

void WindowAlarmSheet::update() {
  // Nothing was loaded: the block holds no state of this camera's page to write back.
  if (!loaded_ || writing_) return;
  // A refusing commit has already alerted and patched nothing.
  if (!commit()) return;
  write(sub_page_, false);
}

void WindowAlarmSheet::write(int subPage, bool silent) {
  // Blocks update() and the speaker test until the reply arrives.
  writing_ = true;
  // A silent write (the speaker test) shows no spinner, leaves update enabled and, below, shows no
  // alert.
  if (!silent) {
    spinner_->show();
    update_->setEnabled(false);
  }
  QPointer<WindowAlarmSheet> self(this);
  ctx_.run(ExchangeSpec::write(ctx_.request(Builder::setScheduleSettings, subPage)), true,
           [self, silent](const ExchangeOutcome &out) {
             if (!self) return;
             // Cleared before setControlsEnabled, so the speaker's interlock sees no write and can
             // enable the test button again.
             self->writing_ = false;
             self->spinner_->hide();
             self->update_->setEnabled(true);
             self->setControlsEnabled(true);
             if (!silent && out.end == ExchangeOutcome::End::Message) self->ctx_.alert(out.text(self->ctx_.lookup));
           });
}

// ---------------------------------------------------------------------------------------------
// E-mail

WindowEmailSheet::WindowEmailSheet(QDialog *sheet, SheetContext context)
    : WindowAlarmSheet(sheet, std::move(context), 1, "emailUpdateBtn", "emailCancelBtn", "emailProgress") {
  enable_ = ensure<QCheckBox>(sheet, "enableEmail");
  sensitivity_ = ensure<QComboBox>(sheet, "popUpEmailMotion");
  sensitivity_->clear();
  // The rows are rebuilt here, so row i stands for sensitivity i+1 in load and commit.
  sensitivity_->addItems(pages::motionSensitivityTexts(ctx_.lookup));
  // The trigger cells are check boxes: motion and PIR may both be on, schedule stands alone.
  motion_ = ensure<QCheckBox>(sheet, "emailModeMotion");
  pir_ = ensure<QCheckBox>(sheet, "emailModePir");
  schedule_ = ensure<QCheckBox>(sheet, "emailModeSchedule");
  send_ = ensure<QCheckBox>(sheet, "enableSendEmail");
  smtp_ = ensure<QCheckBox>(sheet, "enableSMTP");
  static const char *const kNames[7] = {"emailRecipient1Field", "emailRecipient2Field", "emailRecipient3Field",
                                        "smtpServerField",      "smtpPortField",        "smtpUsernameField",
                                        "smtpPasswordField"};
  // Fields missing by name are filled in order from the sheet's unnamed direct-child line edits; a
  // new edit is made only when those run out.
  QList<QLineEdit *> unnamed;
  for (QLineEdit *e : sheet->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly))
    if (e->objectName().isEmpty()) unnamed << e;
  for (int i = 0; i < 7; ++i) {
    QLineEdit *e = sheet->findChild<QLineEdit *>(QString::fromLatin1(kNames[i]));
    if (!e && !unnamed.isEmpty()) {
      e = unnamed.takeFirst();
      e->setObjectName(QString::fromLatin1(kNames[i]));
    }
    if (!e) e = ensure<QLineEdit>(sheet, kNames[i]);
    fields_[i] = e;
  }
  // A room of 0 (the port) means no byte limit.
  const int rooms[7] = {pages::kRecipientRoom, pages::kRecipientRoom, pages::kRecipientRoom, pages::kSmtpServerRoom,
                        0, pages::kSmtpUserRoom, pages::kSmtpPasswordRoom};
  for (int i = 0; i < 7; ++i)
    if (rooms[i] > 0) fields_[i]->setValidator(new Utf8LimitValidator(rooms[i], fields_[i]));
  fields_[4]->setValidator(new QIntValidator(0, 65535, fields_[4]));
  fields_[6]->setEchoMode(QLineEdit::Password);
  // clicked fires only for user clicks, not for setChecked, so load() can set any mix without
  // these handlers clearing boxes.
  connect(schedule_, &QCheckBox::clicked, this, [this](bool on) {
    if (on) {
      motion_->setChecked(false);
      pir_->setChecked(false);
    }
  });
  for (QCheckBox *b : {motion_, pir_})
    connect(b, &QCheckBox::clicked, this, [this](bool on) {
      if (on) schedule_->setChecked(false);
    });
  // Each of these three changes which rows are editable.
  for (QCheckBox *b : {enable_, send_, smtp_}) connect(b, &QCheckBox::clicked, this, [this] { interlock(); });
  setControlsEnabled(false);
}

void WindowEmailSheet::setControlsEnabled(bool on) {
  // Until a reply has loaded, on enables nothing.
  enable_->setEnabled(on && loaded_);
  if (!on || !loaded_) {
    for (QWidget *w : std::initializer_list<QWidget *>{sensitivity_, motion_, pir_, schedule_, send_, smtp_}) w->setEnabled(false);
    for (QLineEdit *f : fields_) f->setEnabled(false);
    return;
  }
  interlock();
}

void WindowEmailSheet::interlock() {
  // Nested gates: enable opens the triggers and sending; sending opens the recipients and the
  // built-in SMTP box; the built-in server turned off opens server, port, user and password.
  // Example: enable, send and built-in all on leave the recipients editable and fields 3 to 6
  // disabled.
  const bool trigger = enable_->isChecked();
  for (QWidget *w : std::initializer_list<QWidget *>{sensitivity_, motion_, schedule_, send_}) w->setEnabled(trigger);
  pir_->setEnabled(trigger && pir_supported_);
  // Without PIR the box is hidden, not only disabled.
  pir_->setVisible(pir_supported_);
  const bool mail = trigger && send_->isChecked();
  for (int i = 0; i < 3; ++i) fields_[i]->setEnabled(mail);
  smtp_->setEnabled(mail);
  for (int i = 3; i < 7; ++i) fields_[i]->setEnabled(mail && !smtp_->isChecked());
}

void WindowEmailSheet::load(const QVariantMap &values) {
  state_ = pages::loadEmailInfo(values, pir_supported_, ctx_.lookup).state;
  // Sensitivity rows "1(High)".."10(Low)" stand for 1..10; anything else shows as its number and
  // is written back as loaded.
  const int v = state_.motionSensitivity;
  // Example: a loaded 3 selects row 2; a loaded 0 selects no row and shows "0".
  ostrel::panel::selectRowOrShowValue(sensitivity_, v >= 1 && v <= 10 ? v - 1 : -1, QString::number(v));
  enable_->setChecked(state_.emailTriggerOn);
  // Schedule stands alone on this sheet, so motion and PIR are not shown beside it.
  motion_->setChecked(state_.motionTriggerOn && !state_.scheduleTriggerOn);
  pir_->setChecked(state_.pirTriggerOn && !state_.scheduleTriggerOn);
  schedule_->setChecked(state_.scheduleTriggerOn);
  // Compared in commit to tell untouched trigger boxes from changed ones.
  triggers_read_ = {motion_->isChecked(), pir_->isChecked(), schedule_->isChecked()};
  send_->setChecked(state_.sendEmailOn);
  smtp_->setChecked(state_.useBuiltinSmtpServer);
  const QString texts[7] = {state_.recipient1, state_.recipient2, state_.recipient3, state_.smtpServer,
                            QString::number(state_.smtpPort), state_.smtpUsername, state_.smtpPassword};
  for (int i = 0; i < 7; ++i) fields_[i]->setText(texts[i]);
  setControlsEnabled(true);
}

bool WindowEmailSheet::commit() {
  static const char *const kLabels[7] = {"recipient", "recipient", "recipient", "smtp server", "port", "username",
                                         "password"};
  const int rooms[7] = {pages::kRecipientRoom, pages::kRecipientRoom, pages::kRecipientRoom, pages::kSmtpServerRoom,
                        0, pages::kSmtpUserRoom, pages::kSmtpPasswordRoom};
  // Longer texts than the block's rooms are refused, never cut.
  for (int i = 0; i < 7; ++i)
    if (rooms[i] > 0 && tooLong(fields_[i]->text(), rooms[i])) {
      ctx_.alert(QStringLiteral("%1 %2.").arg(ctx_.tr(kLabels[i]), ctx_.tr("is too long")));
      return false;
    }
  // Starting from the loaded state keeps fields that have no control here.
  pages::EmailState s = state_;
  s.emailTriggerOn = enable_->isChecked();
  // Boxes left as the read set them keep the camera's triggers, even a mix the boxes cannot show
  // (a schedule beside motion); once the user turns one, the boxes say it all.
  if (std::array<bool, 3>{motion_->isChecked(), pir_->isChecked(), schedule_->isChecked()} != triggers_read_) {
    s.scheduleTriggerOn = schedule_->isChecked();
    s.motionTriggerOn = !s.scheduleTriggerOn && motion_->isChecked();
    s.pirTriggerOn = !s.scheduleTriggerOn && pir_->isChecked();
  }
  // The digital-input bit has no cell here: it goes back as loaded.
  const int row = sensitivity_->currentIndex();
  // No selection (-1), or a row past the combo's own rows, keeps the loaded sensitivity.
  if (row >= 0 && row < ostrel::panel::ownRowCount(sensitivity_)) s.motionSensitivity = row + 1;
  s.sendEmailOn = send_->isChecked();
  s.recipient1 = fields_[0]->text();
  s.recipient2 = fields_[1]->text();
  s.recipient3 = fields_[2]->text();
  s.smtpServer = fields_[3]->text();
  // An empty port gives 0, since QString::toInt returns 0 when parsing fails.
  s.smtpPort = fields_[4]->text().toInt();
  s.smtpUsername = fields_[5]->text();
  s.smtpPassword = fields_[6]->text();
  s.useBuiltinSmtpServer = smtp_->isChecked();
  // Uses the model given by setCameraModel.
  pages::commitEmailPatch(pages::applyEmail(s, cam_model_));
  // What was just committed becomes the base for the next commit and the next load-free write.
  state_ = s;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Speaker

WindowSpeakerSheet::WindowSpeakerSheet(QDialog *sheet, SheetContext context)
    : WindowAlarmSheet(sheet, std::move(context), 5, "speakerUpdateBtn", "speakerCancelBtn", "speakerProgress") {
  enable_ = ensure<QCheckBox>(sheet, "enableSpeaker");
  // Taken after enable_ is in place; the three lookups below claim the unnamed boxes in order:
  // first motion, then PIR, then schedule.
  QList<QCheckBox *> unnamed = unnamedBoxes(sheet);
  motion_ = namedBox(sheet, "speakerMotionBox", unnamed);
  pir_ = namedBox(sheet, "speakerPirBox", unnamed);
  schedule_ = namedBox(sheet, "speakerScheduleBox", unnamed);
  loop_ = ensure<QComboBox>(sheet, "popUpSpeakerLoop");
  loop_->clear();
  // The rows are rebuilt here, so row i stands for i+1 loops.
  loop_->addItems(pages::alarmLoopTimesTexts());
  test_ = ensure<QPushButton>(sheet, "speakerTestBtn");
  connect(test_, &QPushButton::clicked, this, &WindowSpeakerSheet::alarmTest);
  connect(schedule_, &QCheckBox::clicked, this, [this](bool on) {
    if (on) {
      motion_->setChecked(false);
      pir_->setChecked(false);
    }
  });
  for (QCheckBox *b : {motion_, pir_})
    connect(b, &QCheckBox::clicked, this, [this](bool on) {
      if (on) schedule_->setChecked(false);
    });
  connect(enable_, &QCheckBox::clicked, this, [this] { interlock(); });
  setControlsEnabled(false);
}

void WindowSpeakerSheet::setControlsEnabled(bool on) {
  enable_->setEnabled(on && loaded_);
  if (!on || !loaded_) {
    // The test button stays locked with the rest until a read has loaded.
    for (QWidget *w : std::initializer_list<QWidget *>{motion_, pir_, schedule_, loop_, test_}) w->setEnabled(false);
    return;
  }
  interlock();
}

void WindowSpeakerSheet::interlock() {
  const bool on = enable_->isChecked();
  for (QWidget *w : std::initializer_list<QWidget *>{motion_, schedule_, loop_}) w->setEnabled(on);
  pir_->setEnabled(on && pir_supported_);
  pir_->setVisible(pir_supported_);
  // The test needs no poll, but never runs beside a write.
  test_->setEnabled(on && !writing());
}

void WindowSpeakerSheet::load(const QVariantMap &values) {
  state_ = pages::loadSpeakerInfo(values, pir_supported_).state;
  // Loop rows "1".."10" stand for 1..10; anything else shows as its number and goes back as loaded.
  const int v = pages::replyInt32(values, "spkAlarmLoopTimes_i");
  if (v < 1 || v > 10) state_.loop_times = v;
  ostrel::panel::selectRowOrShowValue(loop_, v >= 1 && v <= 10 ? v - 1 : -1, QString::number(v));
  // The box means the alarm is on and the camera's flag means disabled, hence the negation.
  enable_->setChecked(!state_.speakerAlarmDisableOn);
  motion_->setChecked(state_.motionTriggerOn && !state_.scheduleTriggerOn);
  pir_->setChecked(state_.pirTriggerOn && !state_.scheduleTriggerOn);
  schedule_->setChecked(state_.scheduleTriggerOn);
  triggers_read_ = {motion_->isChecked(), pir_->isChecked(), schedule_->isChecked()};
  setControlsEnabled(true);
}

bool WindowSpeakerSheet::commit() {
  pages::SpeakerState s = state_;
  s.speakerAlarmDisableOn = !enable_->isChecked();
  // As on the e-mail sheet: untouched trigger boxes keep the camera's triggers.
  if (std::array<bool, 3>{motion_->isChecked(), pir_->isChecked(), schedule_->isChecked()} != triggers_read_) {
    s.scheduleTriggerOn = schedule_->isChecked();
    s.motionTriggerOn = !s.scheduleTriggerOn && motion_->isChecked();
    s.pirTriggerOn = !s.scheduleTriggerOn && pir_->isChecked();
  }
  const int row = loop_->currentIndex();
  if (row >= 0 && row < ostrel::panel::ownRowCount(loop_)) s.loop_times = row + 1;
  // Rebuilt from the three flags so it always matches them, including the untouched ones kept from
  // the read.
  s.trigger_types = pages::speakerTriggerTypes(s);
  pages::commitSpeakerPatch(pages::applySpeaker(s));
  state_ = s;
  // The reply to the write that follows re-enables the test through setControlsEnabled and
  // interlock.
  test_->setEnabled(false);
  return true;
}

void WindowSpeakerSheet::alarmTest() {
  if (!loaded_ || writing()) return;
  // The test plays what the camera was last given, not what the controls show now.
  pages::commitSpeakerPatch({static_cast<uint8_t>(state_.trigger_types & 0xFF),
                             static_cast<uint8_t>(state_.loop_times & 0xFF)});
  // The test flag goes onto the shared schedule block after the patch and before the write; only
  // the low byte of each value was patched above.
  link::gOtherSettings_schedule.speaker_third = 1;
  test_->setEnabled(false);
  // No spinner or alert here, and update stays enabled; writing_ still blocks update() and another
  // test until the reply.
  write(5, true);
}

// ---------------------------------------------------------------------------------------------
// SD card

WindowSdSheet::WindowSdSheet(QDialog *sheet, SheetContext context)
    : WindowAlarmSheet(sheet, std::move(context), 3, "sdUpdateBtn", "sdCancelBtn", "sdProgress") {
  enable_ = ensure<QCheckBox>(sheet, "enableSD");
  // Each row is named by the label beside it in the window's sheet.
  always_ = ensure<QRadioButton>(sheet, "sdModeAlways");
  schedule_ = ensure<QRadioButton>(sheet, "sdModeSchedule");
  circular_ = ensure<QRadioButton>(sheet, "sdFullCircular");
  stop_ = ensure<QRadioButton>(sheet, "sdFullStop");
  // Owned by the controller; each group makes its pair of rows exclusive.
  auto *mode = new QButtonGroup(this);
  mode->addButton(always_, 0);
  mode->addButton(schedule_, 1);
  auto *full = new QButtonGroup(this);
  full->addButton(circular_, 0);
  full->addButton(stop_, 1);
  status_ = ensure<QLabel>(sheet, "sdStatusValue");
  recording_ = ensure<QLabel>(sheet, "sdRecordingValue");
  figures_ = {ensure<QLabel>(sheet, "sdCapacityValue"), ensure<QLabel>(sheet, "sdUsedValue"),
              ensure<QLabel>(sheet, "sdAvailableValue")};
  // Plain text, so reply and translation texts are never read as markup.
  for (QLabel *l : {status_, recording_, figures_[0], figures_[1], figures_[2]}) l->setTextFormat(Qt::PlainText);
  empty_ = ensure<QLabel>(sheet, "sdEmptyLabel");
  empty_->setText(ctx_.tr("xnvsdempty"));
  empty_->hide();
  // The enable box only opens or closes the rows.
  connect(enable_, &QCheckBox::clicked, this, [this] { setControlsEnabled(true); });
  setControlsEnabled(false);
}

void WindowSdSheet::setControlsEnabled(bool on) {
  enable_->setEnabled(on && loaded_);
  const bool rows = on && loaded_ && enable_->isChecked();
  for (QWidget *w : std::initializer_list<QWidget *>{always_, schedule_, circular_, stop_}) w->setEnabled(rows);
  // Hidden until a read has loaded; load() shows it.
  if (!loaded_) status_->hide();
}

void WindowSdSheet::load(const QVariantMap &values) {
  state_ = pages::loadSDcardInfo(values, ctx_.lookup).state;
  const bool on = state_.recordingType != 0;
  enable_->setChecked(on);
  // Type 2 is the "always" row, 1 the "schedule" row; other types show no row and stay.
  QButtonGroup *const groups[2] = {always_->group(), circular_->group()};
  for (QButtonGroup *g : groups) g->setExclusive(false);
  always_->setChecked(state_.recordingType == 2);
  schedule_->setChecked(state_.recordingType == 1);
  circular_->setChecked(state_.isCircularWhenFull);
  stop_->setChecked(!state_.isCircularWhenFull);
  for (QButtonGroup *g : groups) g->setExclusive(true);
  const int status = pages::replyInt32(values, "sdStatus_i");
  // Any non-zero status counts as inserted, and only 2 counts as recording; 0 leaves the recording
  // label empty.
  status_->setText(ctx_.tr(status != 0 ? "inserted" : "removed"));
  recording_->setText(status == 0 ? QString() : ctx_.tr(status == 2 ? "recording" : "not Recording"));
  status_->show();
  // The card's three figures from the reply; a card that is not there has none.
  const qint64 mb[3] = {state_.capacityMB, state_.usedMB(), state_.availableMB};
  // With no card (status 0), the figures are blanked and the empty-card label shows instead.
  for (int i = 0; i < 3; ++i) figures_[size_t(i)]->setText(status != 0 ? pages::megabytesText(mb[i]) : QString());
  empty_->setVisible(status == 0);
  setControlsEnabled(true);
}

bool WindowSdSheet::commit() {
  pages::SdState s = state_;
  // Example: with the box off, 0 is always sent; with a loaded type 3, the box on and no row
  // chosen, 3 goes back.
  if (!enable_->isChecked()) s.recordingType = 0;
  else if (always_->isChecked()) s.recordingType = 2;
  else if (schedule_->isChecked()) s.recordingType = 1;
  // On without a chosen row: a type the rows cannot show goes back as loaded.
  if (circular_->isChecked()) s.isCircularWhenFull = true;
  else if (stop_->isChecked()) s.isCircularWhenFull = false;
  pages::commitSdPatch(pages::applySd(s));
  state_ = s;
  return true;
}

}  // namespace ostrel::settings::xnv
