/*
 * Builds the night-mode dialog and keeps its NightModeValues in step with the controls. LoadInfo
 * fills values_ from the read reply and lays the window out through applyLayout. The radio buttons
 * and combo boxes then change only values_. "Update" goes through the credentials prompt to
 * AuthenicationDone, which copies values_ into the process-wide night-mode block and starts the
 * write exchange. finished turns the exchange's outcome into the text shown on the write buttons.
 */
#include "settings/window/night_mode_window.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstring>

#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "base/log.h"
#include "settings/core/value_tables.h"
#include "settings/panel/own_value_combo.h"
#include "settings/window/window_credentials.h"
#include "settings/window/window_notifications.h"

namespace ostrel::settings::window {

using ostrel::ui::localized;

namespace {

// Read-only list box; the rows are fixed by the caller and never typed over.
QComboBox *MakeCombo(const QStringList &rows, QWidget *parent) {
  auto *box = new QComboBox(parent);
  box->addItems(rows);
  box->setEditable(false);
  return box;
}

}  // namespace

NightModeSettingsWindow::NightModeSettingsWindow(QWidget *parent) : NightModeSettingsWindow(Deps(), parent) {}

NightModeSettingsWindow::NightModeSettingsWindow(Deps deps, QWidget *parent)
    : QDialog(parent, Qt::Window), deps_(std::move(deps)) {
  // Each empty dependency gets its default here, before anything below uses deps_.
  if (deps_.link == nullptr) deps_.link = &EngineSettingsLink::instance();
  if (deps_.model == nullptr) deps_.model = link::ShareData::instance();
  if (deps_.dialogs == nullptr) {
    // The window owns the default dialogs, so deps_.dialogs stays valid exactly as long as the
    // window does.
    own_dialogs_ = std::make_unique<QtDialogs>(this);
    deps_.dialogs = own_dialogs_.get();
  }
  if (!deps_.makeTicker) deps_.makeTicker = [] { return TimerTicker::settingsPoll(); };
  // One exchange per window, with its ticker made once here; every write of this window reuses it.
  exchange_ = std::make_unique<SettingsExchange>(*deps_.link, *deps_.model, deps_.makeTicker());
  // The dialog deletes itself on close, and exchange_ goes with it.
  setAttribute(Qt::WA_DeleteOnClose);

  // Mode matrix.
  mode_group_ = new QButtonGroup(this);
  auto *modes = new QVBoxLayout;
  // Button ids 0, 1 and 2 are the mode numbers that LayoutForMode and LEDControlSelected_Video
  // use.
  const char *mode_keys[] = {"auto", "schedule time of night mode", "manual night mode control"};
  for (int i = 0; i < 3; ++i) {
    auto *b = new QRadioButton(localized(mode_keys[i]), this);
    mode_group_->addButton(b, i);
    modes->addWidget(b);
  }
  // idClicked fires only on a user click, not on setChecked, so applyLayout checking a mode button
  // never re-enters these handlers.
  connect(mode_group_, &QButtonGroup::idClicked, this, [this](int id) {
    if (id == 0) autoModeSelected();
    if (id == 1) scheduleModeSelected();
    if (id == 2) manualModeSelected();
  });

  // Stays hidden until a layout with modeLabelShown shows it.
  mode_label_ = new QLabel(this);
  mode_label_->setTextFormat(Qt::PlainText);
  mode_label_->hide();

  // Schedule times: start hour : minute ~ stop hour : minute.
  time_box_ = new QWidget(this);
  // The combo rows equal the values: row 7 of the hour list is "07" and stands for hour 7.
  start_hour_ = MakeCombo(HourList(), time_box_);
  start_minute_ = MakeCombo(MinuteList(), time_box_);
  stop_hour_ = MakeCombo(HourList(), time_box_);
  stop_minute_ = MakeCombo(MinuteList(), time_box_);
  auto *times = new QHBoxLayout(time_box_);
  times->setContentsMargins(0, 0, 0, 0);
  times->addWidget(start_hour_);
  times->addWidget(new QLabel(QStringLiteral(":"), time_box_));
  times->addWidget(start_minute_);
  times->addWidget(new QLabel(QStringLiteral("~"), time_box_));
  times->addWidget(stop_hour_);
  times->addWidget(new QLabel(QStringLiteral(":"), time_box_));
  times->addWidget(stop_minute_);
  // The schedule times and the manual matrix start hidden; only applyLayout shows them, and only
  // for modes 1 and 2.
  time_box_->hide();

  // Manual matrix.
  manual_matrix_ = new QWidget(this);
  manual_group_ = new QButtonGroup(manual_matrix_);
  auto *manual = new QHBoxLayout(manual_matrix_);
  manual->setContentsMargins(0, 0, 0, 0);
  const char *state_keys[] = {"day", "night"};
  // Id 0 is day and id 1 is night, matching isManualIrOn false and true.
  for (int i = 0; i < 2; ++i) {
    auto *b = new QRadioButton(localized(state_keys[i]), manual_matrix_);
    manual_group_->addButton(b, i);
    manual->addWidget(b);
  }
  connect(manual_group_, &QButtonGroup::idClicked, this, [this](int id) {
    id == 0 ? dayModeSelected() : nightModeSelected();
  });
  manual_matrix_->hide();

  // LED number and current state.
  led_label_ = new QLabel(QStringLiteral("Number of IR LEDs"), this);
  led_box_ = MakeCombo(settings::lampCountList(), this);
  current_status_ = new QLabel(this);
  current_status_->setTextFormat(Qt::PlainText);

  buttons_ = new WriteButtons(this);
  connect(buttons_, &WriteButtons::updateClicked, this, &NightModeSettingsWindow::updateBtnClicked);
  connect(buttons_, &WriteButtons::cancelClicked, this, &NightModeSettingsWindow::cancelBtnClicked);

  auto *grid = new QGridLayout;
  // The three mode buttons fill column 0 over rows 0 to 2, so the mode label, times and manual
  // matrix sit beside them in column 1. The LED row and the status line (spanning both columns)
  // follow below.
  grid->addLayout(modes, 0, 0, 3, 1);
  grid->addWidget(mode_label_, 0, 1);
  grid->addWidget(time_box_, 1, 1);
  grid->addWidget(manual_matrix_, 2, 1);
  grid->addWidget(led_label_, 3, 0);
  grid->addWidget(led_box_, 3, 1);
  grid->addWidget(current_status_, 4, 0, 1, 2);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons_);

  // Each box reports only its own changes: two windows for two cameras never hear each other.
  connect(led_box_, &QComboBox::currentIndexChanged, this, [this](int row) {
    // Rows at or past ownRowCount, and the -1 that an emptied box reports, leave the lamp count as
    // read. lampCountOfRow also receives the current count.
    if (row >= 0 && row < ostrel::panel::ownRowCount(led_box_))
      values_.LEDNumber_Video = settings::lampCountOfRow(row, values_.LEDNumber_Video);
  });
  connect(start_hour_, &QComboBox::currentIndexChanged, this, [this](int row) {
    // Storing the row is enough, since row and hour are the same number. A value with no row, such
    // as hour 24, stays as read unless a real row is picked.
    if (row >= 0 && row < ostrel::panel::ownRowCount(start_hour_)) values_.LEDScheStartHour_Video = row;
  });
  connect(start_minute_, &QComboBox::currentIndexChanged, this, [this](int row) {
    if (row >= 0 && row < ostrel::panel::ownRowCount(start_minute_)) values_.LEDScheStartMin_Video = row;
  });
  connect(stop_hour_, &QComboBox::currentIndexChanged, this, [this](int row) {
    if (row >= 0 && row < ostrel::panel::ownRowCount(stop_hour_)) values_.LEDScheStopHour_Video = row;
  });
  connect(stop_minute_, &QComboBox::currentIndexChanged, this, [this](int row) {
    if (row >= 0 && row < ostrel::panel::ownRowCount(stop_minute_)) values_.LEDScheStopMin_Video = row;
  });
}

NightModeSettingsWindow::~NightModeSettingsWindow() = default;

QRadioButton *NightModeSettingsWindow::modeButton(int mode) const {
  return qobject_cast<QRadioButton *>(mode_group_->button(mode));
}

QRadioButton *NightModeSettingsWindow::manualButton(int state) const {
  return qobject_cast<QRadioButton *>(manual_group_->button(state));
}

QComboBox *NightModeSettingsWindow::comboBox(int tag) const {
  switch (tag) {
    case 1:
      return led_box_;
    case 2:
      return start_hour_;
    case 3:
      return start_minute_;
    case 4:
      return stop_hour_;
    case 5:
      return stop_minute_;
    default:
      return nullptr;
  }
}

void NightModeSettingsWindow::LoadInfo(const QVariantMap &reply) {
  // values_ is replaced whole; any earlier choice made in the window is dropped.
  values_ = LoadNightModeInfo(reply);
  current_status_->setText(CurrentStateText(values_.isCurrentIrOn));
  // Where the count cannot be chosen, the label and the box are disabled and hidden together.
  const settings::LampCountView lamps = settings::lampCountView(values_.isNumbersSupported, values_.LEDNumber_Video);
  led_label_->setEnabled(lamps.choosable);
  led_box_->setEnabled(lamps.choosable);
  led_label_->setVisible(lamps.choosable);
  led_box_->setVisible(lamps.choosable);
  ostrel::panel::selectRowOrShowValue(led_box_, lamps.row, lamps.text);
  // A mode with no layout leaves the controls as built and the value unchanged, so it is written
  // back as read.
  if (LayoutForMode(values_.LEDControlSelected_Video).applies) {
    applyLayout(values_.LEDControlSelected_Video);
  } else if (LogOn(LOG_INFO)) {
    print_log("\n night mode %d has no layout\n", values_.LEDControlSelected_Video);
  }
}

void NightModeSettingsWindow::showWindow() { ShowApplicationModal(this); }

void NightModeSettingsWindow::applyLayout(int mode) {
  const NightModeLayout l = LayoutForMode(mode);
  if (!l.applies) return;
  // A mode row that has no button is skipped rather than dereferenced.
  if (QAbstractButton *b = mode_group_->button(l.modeRow)) b->setChecked(true);
  // An empty key empties the label instead of looking up an empty word.
  mode_label_->setText(l.modeLabelKey.isEmpty() ? QString() : localized(l.modeLabelKey.toStdString()));
  mode_label_->setVisible(l.modeLabelShown);
  time_box_->setVisible(l.timesShown);
  manual_matrix_->setVisible(l.manualShown);
  if (l.timesShown) {
    // A time the lists lack (an hour of 24) shows as itself and goes back as read.
    auto twoDigits = [](int32_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // The row comes from HourRow or MinuteRow. For example, hour 24 gives row -1, so the box shows
    // "24" and values_ keeps 24.
    ostrel::panel::selectRowOrShowValue(start_hour_, HourRow(values_.LEDScheStartHour_Video),
                                        twoDigits(values_.LEDScheStartHour_Video));
    ostrel::panel::selectRowOrShowValue(start_minute_, MinuteRow(values_.LEDScheStartMin_Video),
                                        twoDigits(values_.LEDScheStartMin_Video));
    ostrel::panel::selectRowOrShowValue(stop_hour_, HourRow(values_.LEDScheStopHour_Video),
                                        twoDigits(values_.LEDScheStopHour_Video));
    ostrel::panel::selectRowOrShowValue(stop_minute_, MinuteRow(values_.LEDScheStopMin_Video),
                                        twoDigits(values_.LEDScheStopMin_Video));
  }
  if (l.manualShown) {
    // isManualIrOn true checks button 1 (night), false checks button 0 (day).
    if (QAbstractButton *b = manual_group_->button(values_.isManualIrOn ? 1 : 0)) b->setChecked(true);
  }
}

void NightModeSettingsWindow::autoModeSelected() {
  // The value changes first because applyLayout reads values_ for the times and the manual state.
  values_.LEDControlSelected_Video = 0;
  applyLayout(0);
}

void NightModeSettingsWindow::scheduleModeSelected() {
  values_.LEDControlSelected_Video = 1;
  applyLayout(1);
}

void NightModeSettingsWindow::manualModeSelected() {
  values_.LEDControlSelected_Video = 2;
  applyLayout(2);
}

void NightModeSettingsWindow::dayModeSelected() { values_.isManualIrOn = false; }
void NightModeSettingsWindow::nightModeSelected() { values_.isManualIrOn = true; }

// Closing also deletes the window (WA_DeleteOnClose).
void NightModeSettingsWindow::cancelBtnClicked() { close(); }

void NightModeSettingsWindow::updateBtnClicked() {
  // While a write is pending, a second click opens no new credentials prompt.
  if (buttons_->pending()) return;
  AskCredentialsThenWrite(*deps_.dialogs, this,
                          [this](const QString &user, const QString &password) { AuthenicationDone(user, password); });
}

void NightModeSettingsWindow::AuthenicationDone(const QString &user, const QString &password) {
  // Checked again because the prompt may return after a write has already started.
  if (buttons_->pending()) return;
  buttons_->setPending(true);
  // The block is process-wide and other windows fill it too: it takes this window's values only
  // now, right before the request that reads it.
  const std::array<uint8_t, 9> bytes = NightModeBytes(values_, link::night_model_settings[6]);
  // Only the first nine bytes of the block are overwritten. Byte 6 was read from the block just
  // above, so it goes back unchanged.
  std::memcpy(link::night_model_settings, bytes.data(), bytes.size());

  SettingsRequest request;
  request.builder = Builder::setNightModeSettings;
  request.camID = camID_;
  request.user = user;
  request.password = password;
  ExchangeSpec spec = ExchangeSpec::write(request);
  spec.awaitedReply = kNightModeSetReply;
  spec.budget = kNightModePolls;
  // The callback runs once, either with the awaited reply or after the poll budget is spent.
  exchange_->start(spec, [this](const ExchangeOutcome &o) { finished(o); });
}

void NightModeSettingsWindow::finished(const ExchangeOutcome &o) {
  // A reply counts only if one arrived and the exchange did not time out; anything else reads as
  // the timeout result.
  const NightModeResult r = o.reply && !o.timedOut ? NightModeWriteResult(o.reply->values) : NightModeTimeout();
  // Only the refused-credentials answer sets adminInvalid, so only that answer emits the
  // notification.
  if (r.adminInvalid) emit WindowNotifications::instance().AdminAccountInvalid();
  // The wrong-credentials text has localize false and is shown in its English form; every other
  // text is a lookup key.
  const QString text = r.localize ? localized(r.text.toStdString()) : r.text;
  buttons_->showResult(text);
  emit resultShown(text);
}

}  // namespace ostrel::settings::window
