/*
 * Runs six alarm-related setting pages (e-mail, speaker, SD card, scheduling, NAS/cloud and the
 * temperature chart) on one shared settings panel. load turns a camera reply into the page state
 * kept in st_ and applies the page's view; the click handlers then move between a page's main view
 * and its sub-views, telling them apart by which controls are currently visible. The panel's two
 * shared list views are borrowed: this group swaps in its own models, remembers the panel's
 * originals in borrowed_, and restores them when the scroll view hides or the group is destroyed.
 * Every entry point calls attachHost first, so host_ is set and the panel's one-time wiring is
 * done before any control is touched. "update" commits a patch and starts a write through the
 * host; the speaker test is sent through deps_.sendOnly and its answer is not awaited.
 */
#include "settings/pages/alarm_page_group.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <cstdio>

#include "ui/strings.h"
#include "pictures/pictures.h"
#include "settings/core/option_list_frame.h"
#include "settings/core/utf8_limit_validator.h"
#include "settings/core/value_tables.h"
#include "settings/pages/alarm_apply.h"
#include "settings/pages/alarm_view_binder.h"
#include "settings/pages/schedule_list_model.h"
#include "settings/pages/schedule_row_delegate.h"
#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/setting_panel.h"

namespace ostrel::pages {

namespace st = ostrel::settings;
using namespace ostrel::panel;

namespace {

// Where the time-period arrow stands in its list's rows.
constexpr double kPeriodArrowX = 380;

// QLineEdit is tried first, then BorderedLabel, then plain QLabel; a null widget or a widget of
// any other type reads as an empty QString.
QString TextOf(QWidget *w) {
  if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
  if (auto *b = qobject_cast<BorderedLabel *>(w)) return b->text();
  if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
  return {};
}

// Mirrors TextOf: the same three widget types in the same order, and any other widget is left
// unchanged.
void SetText(QWidget *w, const QString &text) {
  if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(text);
  else if (auto *b = qobject_cast<BorderedLabel *>(w)) b->setText(text);
  else if (auto *l = qobject_cast<QLabel *>(w)) l->setText(text);
}

// Null entries in the range are skipped, so a control array with empty slots can be passed whole.
template <typename Range>
void SetHidden(const Range &r, bool hidden) {
  for (QWidget *w : r)
    if (w) w->setHidden(hidden);
}

// Uses isHidden, the widget's own flag, not isVisible, so a shown widget under a hidden parent
// still counts as visible here; a null widget counts as hidden.
bool Visible(const QWidget *w) { return w && !w->isHidden(); }

// Every write carries the camera ID and the admin user and password taken from the host; callers
// pass subPage 1 for e-mail, 5 for the speaker page and its test, 3 for the SD card, 2 for
// scheduling and 0 for Dropbox.
st::SettingsRequest Request(PageHost &host, st::Builder builder, int subPage, int flag = 0) {
  st::SettingsRequest r;
  r.builder = builder;
  r.camID = host.camID();
  r.user = host.adminUser();
  r.password = host.adminPassword();
  r.subPage = subPage;
  r.flag = flag;
  return r;
}

// The key is looked up in the panel's language before it is shown, so callers pass keys, not
// display text.
void Title(PageHost &host, std::string_view key) {
  QLabel *t = host.panel().controls().cameraSettingTitle;
  t->setText(host.lookup(key));
  t->show();
}

// The lambda captures the host by reference, so the returned Lookup must not outlive that host.
Lookup LookupOf(PageHost &host) {
  return [&host](std::string_view key) { return host.lookup(key); };
}

// The six check boxes of the e-mail main view, hidden together whenever one of its sub-views
// opens.
constexpr std::array<Box, 6> kEmailBoxes = {Box::EmailTrigger, Box::SendEmail, Box::EmailMotion,
                                            Box::EmailPir,     Box::EmailSchedule, Box::UseDefaultSmtp};

}  // namespace

// A dependency left empty falls back to a default: the current clock, a send through the engine's
// settings link singleton, and a picture lookup by name. The three models are parented to this
// group, so they are freed with it.
AlarmPageGroup::AlarmPageGroup(st::Dialogs &dialogs, Deps deps) : dialogs_(dialogs), deps_(std::move(deps)) {
  if (!deps_.now) deps_.now = [] { return QDateTime::currentDateTime(); };
  if (!deps_.sendOnly) deps_.sendOnly = [](const st::SettingsRequest &r) { return st::EngineSettingsLink::instance().send(r); };
  if (!deps_.image) deps_.image = [](const QString &name) { return pictures::image(name.toStdString()); };
  // The rows' words ("every week", "add schedule") in the panel's language, like its titles.
  schedule_ = new ScheduleListModel([this](std::string_view key) { return host_ ? host_->lookup(key) : ui::localized(key); },
                                    this);
  options_ = new QStringListModel(this);
  periods_ = new QStringListModel(this);
}

AlarmPageGroup::~AlarmPageGroup() {
  // The panel's lists get their own models back; the ones this group lent them die with it.
  for (const Borrowed &b : borrowed_) {
    // Entries whose view is gone are skipped; a model or delegate that was never recorded is left
    // as the view has it now.
    if (!b.view) continue;
    if (b.model) b.view->setModel(b.model);
    if (b.delegate) b.view->setItemDelegate(b.delegate);
  }
}

// The six pages whose replies and clicks this group handles; any other page number belongs to
// another group.
bool AlarmPageGroup::ownsPage(int page) const {
  switch (page) {
    case SETTING_PAGE_EMAIL_ALARM:
    case SETTING_PAGE_SPEAKER_ALARM:
    case SETTING_PAGE_SD_CARD:
    case SETTING_PAGE_SCHEDULING:
    case SETTING_PAGE_NAS_CLOUD:
    case SETTING_PAGE_TEMPERATURE_CHART: return true;
    default: return false;
  }
}

// Returning early for the same panel keeps validators, signal connections and event filters from
// being installed twice, since every handler calls attachHost and through it this method.
void AlarmPageGroup::attachPanel(SettingPanel &panel) {
  if (attached_ == &panel) return;
  attached_ = &panel;
  PanelControls &c = panel.controls();
  // Rooms in bytes of UTF-8, the terminating zero not counted.
  auto limit = [](QWidget *w, int bytes) {
    if (auto *e = qobject_cast<QLineEdit *>(w)) e->setValidator(new st::Utf8LimitValidator(bytes, e));
  };
  // The editable recipient fields sit at indexes 1, 3 and 5, the same slots fieldClicked fills and
  // doneClicked reads.
  for (int i : {1, 3, 5}) limit(c.recipientItemArray[size_t(i)], kRecipientRoom);
  limit(c.SMTPItemArray[3], kSmtpServerRoom);
  limit(c.SMTPItemArray[7], kSmtpUserRoom);
  limit(c.SMTPItemArray[9], kSmtpPasswordRoom);
  limit(c.nasDropboxItemArray[27], 47);
  limit(c.nasDropboxItemArray[29], 23);
  limit(c.nasDropboxItemArray[31], 23);
  // The NAS field at index 31 and the SMTP field at index 9 are the ones nasForm and commitSmtp
  // read as passwords, so both are shown masked.
  if (auto *e = qobject_cast<QLineEdit *>(c.nasDropboxItemArray[31])) e->setEchoMode(QLineEdit::Password);
  if (auto *e = qobject_cast<QLineEdit *>(c.SMTPItemArray[9])) e->setEchoMode(QLineEdit::Password);

  // The delete-button picture comes through deps_.image; a new row delegate is made for each panel
  // that is attached.
  const QPixmap img = deps_.image ? deps_.image(ScheduleRowDelegate::kButtonImage) : QPixmap();
  delegate_ = new ScheduleRowDelegate(img, this);
  // Deletions from the delegate are acted on only once a host is known, since the confirmation
  // dialog needs its texts.
  connect(delegate_, &ScheduleRowDelegate::deleteRequested, this, [this](int row) {
    if (host_) deleteRequested(row, *host_);
  });
  // One click handler serves every model the option list borrows, told apart by which model is
  // set: on the schedule list only the add row acts, while on the options list the chosen row is
  // stored for the list kind last opened, and doneClicked later commits that index.
  connect(c.optionOutlineView, &QAbstractItemView::clicked, this, [this, view = c.optionOutlineView](const QModelIndex &i) {
    if (!host_ || view->model() == nullptr) return;
    if (view->model() == schedule_) scheduleRowChosen(i.row(), *host_);
    else if (view->model() == options_) {
      if (optionKind_ == ListKind::Sensitivity) st_.email.currentMotionIndex = i.row();
      if (optionKind_ == ListKind::LoopTimes) st_.speaker.currentAlarmLoopTimesIndex = i.row();
    }
  });
  // A double-click edits an existing schedule entry; a single click on an entry does nothing (see
  // scheduleRowChosen).
  connect(c.optionOutlineView, &QAbstractItemView::doubleClicked, this,
          [this, view = c.optionOutlineView](const QModelIndex &i) {
            if (host_ && view->model() == schedule_) scheduleRowDoubleClicked(i.row(), *host_);
          });
  // The chosen period row is stored at once and the arrow moved onto it, so "ok" commits it
  // without further lookups.
  connect(c.additionalOutlineView, &QAbstractItemView::clicked, this,
          [this, view = c.additionalOutlineView](const QModelIndex &i) {
            if (!host_ || view->model() != periods_) return;
            editor_.timeperiodSelectedindex = i.row();
            SettingPanel::placeRowArrow(view, host_->panel().controls().timeperiodButton, i.row(), kPeriodArrowX);
          });
  // Hiding either scroll view, by any path, hands the borrowed model back (see eventFilter).
  c.optionScrollView->installEventFilter(this);
  c.additionalScrollView->installEventFilter(this);
}

void AlarmPageGroup::attachHost(PageHost &host) {
  host_ = &host;
  attachPanel(host.panel());
}

// Both Hide and HideToParent are caught; the event is always passed on, never consumed.
bool AlarmPageGroup::eventFilter(QObject *watched, QEvent *event) {
  if ((event->type() == QEvent::Hide || event->type() == QEvent::HideToParent) && attached_) {
    PanelControls &c = attached_->controls();
    if (watched == c.optionScrollView) giveBack(c.optionOutlineView);
    if (watched == c.additionalScrollView) giveBack(c.additionalOutlineView);
  }
  return QObject::eventFilter(watched, event);
}

// Only the first borrow of a view records the panel's own model and delegate. Example: borrowing
// optionOutlineView for schedule_ records panel model M and delegate D and sets delegate_; a later
// borrow for options_ with a null delegate puts back the recorded D, not delegate_.
void AlarmPageGroup::borrow(QListView *view, QAbstractItemModel *model, QAbstractItemDelegate *delegate) {
  auto it = std::find_if(borrowed_.begin(), borrowed_.end(), [view](const Borrowed &b) { return b.view == view; });
  // Only the panel's own model and delegate are remembered, the first time a list is borrowed.
  QAbstractItemDelegate *original = it == borrowed_.end() ? view->itemDelegate() : it->delegate.data();
  if (it == borrowed_.end()) borrowed_.push_back({view, view->model(), view->itemDelegate()});
  view->setModel(model);
  view->setItemDelegate(delegate ? delegate : original);
}

// A view that was never borrowed is left alone; the entry is erased, so the next borrow records
// the originals again.
void AlarmPageGroup::giveBack(QListView *view) {
  auto it = std::find_if(borrowed_.begin(), borrowed_.end(), [view](const Borrowed &b) { return b.view == view; });
  if (it == borrowed_.end()) return;
  if (view && it->model) view->setModel(it->model);
  if (view && it->delegate) view->setItemDelegate(it->delegate);
  borrowed_.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Loads

void AlarmPageGroup::load(int page, const QVariantMap &reply, PageHost &host) {
  // Attaching first makes sure host_ is current and the panel is wired before its controls are
  // used.
  attachHost(host);
  SettingPanel &p = host.panel();
  PanelControls &c = p.controls();
  const Lookup tr = LookupOf(host);
  const bool pir = p.flags().pirAlarmSupported;
  switch (page) {
    case SETTING_PAGE_EMAIL_ALARM: {
      auto l = loadEmailInfo(reply, pir, tr);
      // The page's state is replaced whole by what the reply holds; edits not yet written are
      // dropped.
      st_.email = l.state;
      applyPageView(c, l.view);
      break;
    }
    case SETTING_PAGE_SPEAKER_ALARM: {
      auto l = loadSpeakerInfo(reply, pir);
      st_.speaker = l.state;
      applyPageView(c, l.view);
      break;
    }
    case SETTING_PAGE_SD_CARD: {
      auto l = loadSDcardInfo(reply, tr);
      st_.sd = l.state;
      applyPageView(c, l.view);
      break;
    }
    case SETTING_PAGE_NAS_CLOUD: {
      // The NAS/cloud loader also receives the previous cloud state, unlike the other loaders,
      // which start from the reply alone.
      auto l = loadNasAndCloudStorageInfo(reply, st_.cloud, tr);
      st_.cloud = l.state;
      applyPageView(c, l.view);
      // Scrolled back to the top before it is shown, so a reload does not open partway down.
      c.nas_cloudStorageScrollView->ensureVisible(0, 0);
      c.nas_cloudStorageScrollView->show();
      break;
    }
    case SETTING_PAGE_SCHEDULING: {
      PanelFlags &f = p.flags();
      // Exact equality: only a trigger value of exactly 4 (or a recording option of exactly 1)
      // sets a flag; 5 reads as false.
      f.isEmailScheduleEnabled = replyInt32(reply, "motionTriggerType_i") == 4;
      f.isSpeakerScheduleEnabled = replyInt32(reply, "spkAlarmTrigger_i") == 4;
      f.isDoScheduleEnabled = replyInt32(reply, "doAlarmTrigger_i") == 4;
      f.isNasCloudShcedulEnable = replyInt32(reply, "CloudRecordingOption_i") == 1;
      f.isSdCardScheduleEnabled = replyInt32(reply, "sdRecording_i") == 1;
      f.isTemperatureSupport = f.temperature_supported;
      // Written to standard output only; nothing on the panel depends on it.
      std::printf("scheduling: e-mail %d, speaker %d, output %d, NAS/cloud %d, SD card %d\n", f.isEmailScheduleEnabled,
                  f.isSpeakerScheduleEnabled, f.isDoScheduleEnabled, f.isNasCloudShcedulEnable,
                  f.isSdCardScheduleEnabled);
      QList<link::ScheduleInfo> entries;
      const int n = replyInt32(reply, "scheduleEventCounts_i");
      // At most 64 entries are read; a zero or negative count gives an empty list. Keys run
      // scheduleEvent0_s, scheduleEvent1_s, and so on.
      for (int i = 0; i < n && i < 64; ++i) {
        const QVariant v = reply.value(QString("scheduleEvent%1_s").arg(i));
        // An entry the reply could not read is left out rather than shown as zeros.
        if (v.canConvert<link::ScheduleInfo>()) entries << v.value<link::ScheduleInfo>();
      }
      schedule_->setEntries(entries);
      showScheduleList(host);
      break;
    }
    case SETTING_PAGE_TEMPERATURE_CHART: {
      // If the records cannot be read, the chart area is hidden and an alert shown; only on
      // success is the segment reset to the first step.
      if (!chart_.load(reply.value("Temperaturerecords_d").toByteArray())) {
        c.hostingView->hide();
        host.showAlertErrorMessage(host.lookup("get settings failed"));
        break;
      }
      c.dateStateSegmentedControl->setSelectedSegment(0);
      showChart(host);
      c.dateStateSegmentedControl->show();
      c.hostingView->show();
      break;
    }
    default: break;
  }
}

// The chart view is created once, inside the hosting view, which gets a margin-free horizontal
// layout if it has none; later calls only reapply the chart's data and the unit button's text.
void AlarmPageGroup::showChart(PageHost &host) {
  PanelControls &c = host.panel().controls();
  if (!chartView_) {
    chartView_ = new TemperatureChartView(c.hostingView);
    if (!c.hostingView->layout()) {
      auto *lay = new QHBoxLayout(c.hostingView);
      lay->setContentsMargins(0, 0, 0, 0);
    }
    c.hostingView->layout()->addWidget(chartView_);
  }
  chartView_->apply(chart_.view());
  c.celsiusAndFahrenheitSwitchButton->setText(chart_.unitTitle());
  c.celsiusAndFahrenheitSwitchButton->show();
}

// ---------------------------------------------------------------------------------------------
// Schedule list and editor

void AlarmPageGroup::showScheduleList(PageHost &host) {
  // The list is borrowed with the row delegate so entries show delete buttons; its frame is sized
  // from the entry count.
  PanelControls &c = host.panel().controls();
  borrow(c.optionOutlineView, schedule_, delegate_);
  c.optionOutlineView->clearSelection();
  setSpecFrame(c.optionScrollView, scheduleListFrame(schedule_->entryCount()));
  c.optionScrollView->show();
  c.optionScrollView->raise();
}

void AlarmPageGroup::scheduleRowChosen(int row, PageHost &host) {
  // Only the add row opens the editor on a single click; entry rows are edited through a
  // double-click.
  if (schedule_->isAddRow(row)) openEditor(host, std::nullopt);
}

void AlarmPageGroup::scheduleRowDoubleClicked(int row, PageHost &host) {
  if (schedule_->isEntryRow(row)) openEditor(host, row);
}

void AlarmPageGroup::deleteRequested(int row, PageHost &host) {
  if (!schedule_->isEntryRow(row)) {
    std::printf("schedule: delete asked for row %d, which is no entry; ignored\n", row);
    return;
  }
  st::Question q{host.lookup("delete the schedule"), host.lookup("are you sure to delete this schedule ?"),
                 host.lookup("ok"), host.lookup("cancel")};
  // The row is taken again when the answer comes: a reload in between leaves nothing to delete.
  const link::ScheduleInfo asked = schedule_->entries().at(row);
  // The callback checks both that the row still holds an entry and that it equals the copy taken
  // here before removing it.
  dialogs_.confirm(q, [this, row, asked, &host](bool ok) {
    if (!ok || !schedule_->isEntryRow(row) || !(schedule_->entries().at(row) == asked)) return;
    schedule_->removeEntry(row);
    showScheduleList(host);
  });
}

void AlarmPageGroup::openEditor(PageHost &host, std::optional<int> row) {
  SettingPanel &p = host.panel();
  PanelControls &c = p.controls();
  // A row edits a copy of that entry; no row starts a new entry at deps_.now().
  if (row) editor_.openEntry(*row, schedule_->entries().at(*row));
  else editor_.openNew(deps_.now());
  Title(host, row ? "edit schedule" : "add schedule");
  c.optionScrollView->hide();
  c.updateButton->hide();
  c.doneButton->show();
  showEditor(host);
}

void AlarmPageGroup::showEditor(PageHost &host) {
  SettingPanel &p = host.panel();
  PanelControls &c = p.controls();
  // The trigger boxes are set from the editor's eventAction bits, one bit per box. Signals are
  // blocked so that setting them does not run checkClicked's interlocks; when temperature is
  // unsupported, the four temperature boxes are skipped and keep their state.
  for (int i = 0; i < kTriggerBoxCount; ++i) {
    const bool temperatureBox =
        i == BOX_EMAIL_TEMPERATURE || i == BOX_SPEAKER_TEMPERATURE || i == BOX_NAS_TEMPERATURE || i == BOX_SD_TEMPERATURE;
    if (temperatureBox && !p.flags().temperature_supported) continue;
    const QSignalBlocker block(c.triggerBoxes[size_t(i)]);
    c.triggerBoxes[size_t(i)]->setChecked(editor_.eventAction & kTriggerBoxBit[size_t(i)]);
  }
  p.showSchedulingUI();
}

void AlarmPageGroup::openPeriodList(PageHost &host) {
  PanelControls &c = host.panel().controls();
  c.schedulingScrollView->hide();
  // Row order is fixed, every week, every day, matching the indexes periodOfMethod returns and
  // choosePeriod takes.
  periods_->setStringList({host.lookup("fixed time"), host.lookup("every week"), host.lookup("every day")});
  borrow(c.additionalOutlineView, periods_, nullptr);
  const int row = periodOfMethod(editor_.scheduleMethod);
  // Storing the row now means pressing "ok" without clicking keeps the current period.
  editor_.timeperiodSelectedindex = row;
  c.additionalOutlineView->setCurrentIndex(periods_->index(row));
  // The list's frame as x, y, width and height in panel units.
  setSpecFrame(c.additionalScrollView, {275, 380, 430, 123.5});
  c.additionalScrollView->show();
  // The arrow stands on the chosen row, wherever the list puts that row.
  SettingPanel::placeRowArrow(c.additionalOutlineView, c.timeperiodButton, row, kPeriodArrowX);
  c.updateButton->hide();
  c.doneButton->show();
  c.cancelButton->show();
  Title(host, "time period");
}

void AlarmPageGroup::openTimeLayout(PageHost &host) {
  PanelControls &c = host.panel().controls();
  c.cancelButton->show();
  c.additionalScrollView->hide();
  c.timeperiodButton->hide();
  // QStringList::value gives an empty title when the stored index is out of range.
  c.cameraSettingTitle->setText(periods_->stringList().value(editor_.timeperiodSelectedindex));
  c.cameraSettingTitle->show();
  editor_.openTimeLayout();
  const bool fixed = editor_.isFixedTime;
  // A fixed-time period picks date and time; every-week and every-day pick a time of day only.
  setSpecFrame(c.datePicker, fixed ? kDatePickerFrameDateTime : kDatePickerFrameTime);
  {
    // Set here, not picked: the picker reports only what the user does.
    const QSignalBlocker block(c.datePicker);
    c.datePicker->setDisplayFormat(fixed ? "yyyy/MM/dd HH:mm" : "HH:mm");
    c.datePicker->setDateTime(editor_.startDT_temp);
  }
  SetHidden(c.scheduleWeekDayItemArray, !editor_.isEveryWeek);
  // The seven weekday boxes are shown only for every-week and are checked from weekDayFlag one bit
  // per day, with signals blocked so the flags are not rewritten.
  for (int i = 0; i < 7; ++i) {
    QCheckBox *b = c.weekDayBoxes[size_t(i)];
    const QSignalBlocker block(b);
    b->setChecked(editor_.weekDayFlag & kWeekDayBit[size_t(i)]);
    b->setHidden(!editor_.isEveryWeek);
  }
  refreshTimeTexts(host);
  c.datePicker->show();
  c.startTimeText->show();
  c.endTimeText->show();
}

void AlarmPageGroup::refreshTimeTexts(PageHost &host) {
  PanelControls &c = host.panel().controls();
  const QString fmt = editor_.isFixedTime ? "yyyy/MM/dd HH:mm" : "HH:mm";
  c.startTimeText->setText(QString("%1 : %2").arg(host.lookup("start time"), editor_.startDT_temp.toString(fmt)));
  c.endTimeText->setText(QString("%1 : %2").arg(host.lookup("end time"), editor_.endDT_temp.toString(fmt)));
  // The time being edited, start or end, is drawn in the chosen colour and the other in white.
  const QColor chosen = QColor::fromRgb(kChosenTextRgb);
  c.startTimeText->setTextColor(editor_.isStartDTSelected ? chosen : QColor(Qt::white));
  c.endTimeText->setTextColor(editor_.isStartDTSelected ? QColor(Qt::white) : chosen);
}

bool AlarmPageGroup::pickerChanged(const QDateTime &picked, PageHost &host) {
  attachHost(host);
  // Returns false on other pages so the caller can pass the picker change elsewhere.
  if (host.replyType() != SETTING_PAGE_SCHEDULING) return false;
  editor_.pick(picked);
  refreshTimeTexts(host);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Fields, boxes and buttons

void AlarmPageGroup::emailMainView(PageHost &host) {
  SettingPanel &p = host.panel();
  PanelControls &c = p.controls();
  c.optionScrollView->hide();
  c.doneButton->hide();
  // Every sub-view's widgets are hidden before the main rows are reapplied, so whichever sub-view
  // was open is cleared.
  SetHidden(c.recipientItemArray, true);
  SetHidden(c.SMTPItemArray, true);
  c.useDefaultStmpSeverCheckButton->hide();
  setSpecFrame(c.updateButton, kUpdateFramePage);
  c.updateButton->show();
  c.cancelButton->show();
  Title(host, "email alarm");
  // Rows come from the stored trigger and send-mail flags, so coming back from a sub-view keeps
  // the boxes as last set.
  applyPageView(c, emailRowsView(st_.email.emailTriggerOn, st_.email.sendEmailOn, p.flags().pirAlarmSupported));
  c.emailTriggerCheckButton->show();
}

void AlarmPageGroup::speakerMainView(PageHost &host) {
  SettingPanel &p = host.panel();
  PanelControls &c = p.controls();
  const bool pir = p.flags().pirAlarmSupported;
  c.doneButton->hide();
  c.optionScrollView->hide();
  setSpecFrame(c.updateButton, kUpdateFramePage);
  c.updateButton->show();
  c.cancelButton->show();
  Title(host, "speaker alarm");
  // Items 4 and 5 and the PIR box are hidden when PIR is not supported; all other items are shown.
  for (int i = 0; i < int(kSpeakerAlarmSize); ++i) c.speakerAlarmItemArray[size_t(i)]->setHidden((i == 4 || i == 5) && !pir);
  c.speakerAlarmPirCheckButton->setHidden(!pir);
  for (QWidget *w : {static_cast<QWidget *>(c.speakerAlarmMotionCheckButton),
                     static_cast<QWidget *>(c.speakerAlarmScheduleCheckButton),
                     static_cast<QWidget *>(c.speakerAlarmTriggerCheckButton),
                     static_cast<QWidget *>(c.speakerAlarmTestButton)})
    w->show();
}

// Returns true when the click was handled here; false lets the caller pass it on.
bool AlarmPageGroup::fieldClicked(int tag, QWidget *field, PageHost &host) {
  (void)field;
  attachHost(host);
  SettingPanel &p = host.panel();
  PanelControls &c = p.controls();
  const int page = host.replyType();
  // A sub-view of the e-mail page: its rows and boxes go, "update" stays as it was, beside "ok".
  auto hideEmailPage = [&] {
    SetHidden(c.emailAlarmItemArray, true);
    for (Box b : kEmailBoxes) boxOf(c, b)->hide();
    setSpecFrame(c.updateButton, kUpdateFrameBesideDone);
  };
  // A value the list lacks (a sensitivity of 13) stands on a row of its own, selected; choosing
  // that row keeps the value as it was read.
  auto showOptions = [&](ListKind kind, const QStringList &list, int selected, int value, st::OptionList frame) {
    const QStringList rows = st::withOwnRow(list, selected, QString::number(value));
    optionKind_ = kind;
    options_->setStringList(rows);
    borrow(c.optionOutlineView, options_, nullptr);
    c.optionOutlineView->clearSelection();
    if (selected >= 0 && selected < rows.size()) c.optionOutlineView->setCurrentIndex(options_->index(selected));
    setSpecFrame(c.optionScrollView, st::optionListFrame(frame, int(rows.size())));
    c.optionScrollView->show();
    c.optionScrollView->raise();
    c.doneButton->show();
  };
  if (page == SETTING_PAGE_EMAIL_ALARM) {
    switch (tag) {
      case TAG_EMAIL_MOTION_SENSITIVITY:
        hideEmailPage();
        Title(host, "motion sensitivity");
        // The current index restarts at the saved one, so leaving the list without choosing keeps
        // the loaded value.
        st_.email.currentMotionIndex = st_.email.settedMotionIndex;
        showOptions(ListKind::Sensitivity, motionSensitivityTexts(LookupOf(host)), st_.email.settedMotionIndex,
                    st_.email.motionSensitivity, st::OptionList::EmailMotionSensitivity);
        return true;
      case TAG_EMAIL_RECIPIENT:
        hideEmailPage();
        c.cameraSettingTitle->setText(QString());
        SetHidden(c.recipientItemArray, false);
        SetText(c.recipientItemArray[1], st_.email.recipient1);
        SetText(c.recipientItemArray[3], st_.email.recipient2);
        SetText(c.recipientItemArray[5], st_.email.recipient3);
        c.doneButton->show();
        return true;
      case TAG_EMAIL_SMTP: {
        hideEmailPage();
        c.cameraSettingTitle->setText(QString());
        SetHidden(c.SMTPItemArray, false);
        // Items from index 2 on are hidden while the built-in server is used; the first two stay
        // shown.
        for (size_t i = 2; i < c.SMTPItemArray.size(); ++i) c.SMTPItemArray[i]->setHidden(st_.email.useBuiltinSmtpServer);
        // Blocked so that setting the box from state does not reach checkClicked and its
        // interlocks.
        const QSignalBlocker block(c.useDefaultStmpSeverCheckButton);
        c.useDefaultStmpSeverCheckButton->setChecked(st_.email.useBuiltinSmtpServer);
        c.useDefaultStmpSeverCheckButton->show();
        c.doneButton->show();
        return true;
      }
      default: return false;
    }
  }
  // The loop-times list opens only from the speaker page; the e-mail sub-views above come only
  // from the e-mail page.
  if (page == SETTING_PAGE_SPEAKER_ALARM && tag == TAG_SPEAKER_LOOP_TIMES) {
    SetHidden(c.speakerAlarmItemArray, true);
    for (Box b : {Box::SpeakerMotion, Box::SpeakerPir, Box::SpeakerSchedule, Box::SpeakerDisable}) boxOf(c, b)->hide();
    c.speakerAlarmTestButton->hide();
    setSpecFrame(c.updateButton, kUpdateFrameBesideDone);
    Title(host, "alarm loop times");
    showOptions(ListKind::LoopTimes, alarmLoopTimesTexts(), st_.speaker.currentAlarmLoopTimesIndex,
                st_.speaker.loop_times, st::OptionList::AlarmLoopTimes);
    return true;
  }
  if (page == SETTING_PAGE_SCHEDULING) {
    switch (tag) {
      case TAG_SCHEDULE_TIME_PERIOD: openPeriodList(host); return true;
      case TAG_SCHEDULE_START_TIME:
      case TAG_SCHEDULE_END_TIME: {
        // What the picker shows belongs to the time it was editing, whatever way it got there.
        if (Visible(c.datePicker)) editor_.pick(c.datePicker->dateTime());
        editor_.isStartDTSelected = tag == TAG_SCHEDULE_START_TIME;
        // Blocked so the new value is not taken as a pick by the time just selected.
        const QSignalBlocker block(c.datePicker);
        c.datePicker->setDateTime(editor_.isStartDTSelected ? editor_.startDT_temp : editor_.endDT_temp);
        refreshTimeTexts(host);
        return true;
      }
      default: return false;
    }
  }
  return false;
}

bool AlarmPageGroup::checkClicked(QAbstractButton *button, PageHost &host) {
  attachHost(host);
  SettingPanel &p = host.panel();
  PanelControls &c = p.controls();
  const std::optional<Box> box = boxFor(c, button);
  // Buttons that are not known boxes are left for the caller.
  if (!box) return false;
  // The Wi-Fi, PPPoE and daylight-saving boxes belong to the network pages.
  if (*box == Box::Wifi || *box == Box::Pppoe || *box == Box::DaylightSaving || *box == Box::Auto ||
      *box == Box::Microphone || *box == Box::TimeDisplay || *box == Box::VideoFlip)
    return false;
  // The interlock works on the whole st_, so the editor's bits are copied in before it and back
  // out after it.
  st_.editor = {editor_.eventAction, editor_.weekDayFlag};
  const InterlockResult r =
      checkButtonClicked(*box, button->isChecked(), st_, {p.flags().pirAlarmSupported, false, LookupOf(host)});
  editor_.eventAction = st_.editor.eventAction;
  editor_.weekDayFlag = st_.editor.weekDayFlag;
  applyPageView(c, r.view);
  return true;
}

bool AlarmPageGroup::segmentChanged(int tag, int segment, PageHost &host) {
  // The wired-state segment belongs to another page; every other segment is taken as the chart's
  // step.
  if (tag == SEGMENTED_WIRED_STATE) return false;
  attachHost(host);
  chart_.changeStep(segment);
  // The step is stored even before records are loaded, so the first load uses it; only loaded data
  // is redrawn.
  if (chart_.loaded()) showChart(host);
  return true;
}

bool AlarmPageGroup::buttonClicked(PageButton which, PageHost &host) {
  attachHost(host);
  switch (which) {
    case PageButton::SpeakerTest: {
      // The test goes out with what the page loaded and nobody waits for its answer.
      commitSpeakerTest(speakerTestWrite(st_.speaker));
      // The request's result is discarded: the page does not wait for the test to finish.
      deps_.sendOnly(Request(host, st::Builder::setScheduleSettings, 5));
      return true;
    }
    case PageButton::TimePeriod: openTimeLayout(host); return true;
    case PageButton::CelsiusFahrenheit:
      // Without loaded records the unit does not switch, but the click still counts as handled.
      if (!chart_.loaded()) return true;
      chart_.switchUnit();
      showChart(host);
      return true;
    case PageButton::DeleteScheduleItem: return true;  // the list's own delegate reports deletions
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// update, ok, cancel

NasForm AlarmPageGroup::nasForm(PageHost &host) const {
  PanelControls &c = host.panel().controls();
  // The field at index 25 is trimmed before checking; the others go as typed.
  return NasForm{c.byRecordingDaysEnableCheckButton->isChecked(), TextOf(c.nasDropboxItemArray[17]),
                 TextOf(c.nasDropboxItemArray[25]).trimmed(), TextOf(c.nasDropboxItemArray[27]),
                 TextOf(c.nasDropboxItemArray[29]), TextOf(c.nasDropboxItemArray[31])};
}

bool AlarmPageGroup::updateClicked(int page, PageHost &host) {
  attachHost(host);
  // "update" pressed in a sub-view writes what the sub-view shows: it is taken as "ok" takes it.
  const PanelControls &c = host.panel().controls();
  // An e-mail or speaker sub-view is open when the main view's trigger box is hidden; doneClicked
  // then commits it and returns to the main view before the write.
  if (page == SETTING_PAGE_EMAIL_ALARM && !Visible(c.emailTriggerCheckButton)) doneClicked(page, host);
  if (page == SETTING_PAGE_SPEAKER_ALARM && !Visible(c.speakerAlarmTriggerCheckButton)) doneClicked(page, host);
  switch (page) {
    case SETTING_PAGE_EMAIL_ALARM: {
      // Model 0 is passed when the host has no node.
      const int model = host.node() ? host.node()->camModel() : 0;
      commitEmailPatch(applyEmail(st_.email, model));
      host.startWrite(Request(host, st::Builder::setScheduleSettings, 1));
      return true;
    }
    case SETTING_PAGE_SPEAKER_ALARM:
      st_.speaker.trigger_types = speakerTriggerTypes(st_.speaker);
      commitSpeakerPatch(applySpeaker(st_.speaker));
      host.startWrite(Request(host, st::Builder::setScheduleSettings, 5));
      return true;
    case SETTING_PAGE_SD_CARD:
      commitSdPatch(applySd(st_.sd));
      host.startWrite(Request(host, st::Builder::setScheduleSettings, 3));
      return true;
    case SETTING_PAGE_SCHEDULING:
      // When the table cannot be committed an alert is shown and nothing is written; the list is
      // kept as it is.
      if (!commitScheduleTable(schedule_->entries())) {
        host.showAlertErrorMessage(host.lookup("Schedule limit is 12"));
        return true;
      }
      host.startWrite(Request(host, st::Builder::setScheduleSettings, 2));
      return true;
    case SETTING_PAGE_NAS_CLOUD: {
      auto r = applyNasCloud(st_.cloud, nasForm(host), LookupOf(host));
      // On a check failure only the message is shown; state and patch stay as they were.
      if (const ApplyError *e = std::get_if<ApplyError>(&r)) {
        host.showAlertErrorMessage(e->message);
        return true;
      }
      auto &[patch, state] = std::get<std::pair<CloudPatch, CloudState>>(r);
      st_.cloud = state;
      commitCloudPatch(patch);
      // The Dropbox token never leaves the panel.
      host.startWrite(Request(host, st::Builder::SetDropBoxSettings, 0, 0));
      return true;
    }
    default: return false;
  }
}

bool AlarmPageGroup::doneClicked(int page, PageHost &host) {
  attachHost(host);
  SettingPanel &p = host.panel();
  PanelControls &c = p.controls();
  switch (page) {
    case SETTING_PAGE_EMAIL_ALARM:
      // Three sub-views are told apart: the options list with options_ set means sensitivity, a
      // hidden SMTP box means recipients, and anything else means SMTP settings.
      if (Visible(c.optionScrollView) && c.optionOutlineView->model() == options_) {
        const QString text = commitMotionSensitivity(st_.email, motionSensitivityTexts(LookupOf(host)));
        // A null text means there is no row text to change.
        if (!text.isNull()) SetText(c.emailAlarmItemArray[3], text);
      } else if (!Visible(c.useDefaultStmpSeverCheckButton)) {
        commitRecipients(st_.email, TextOf(c.recipientItemArray[1]), TextOf(c.recipientItemArray[3]),
                         TextOf(c.recipientItemArray[5]));
      } else {
        commitSmtp(st_.email, c.useDefaultStmpSeverCheckButton->isChecked(), TextOf(c.SMTPItemArray[3]),
                   TextOf(c.SMTPItemArray[5]), TextOf(c.SMTPItemArray[7]), TextOf(c.SMTPItemArray[9]));
      }
      emailMainView(host);
      return true;
    case SETTING_PAGE_SPEAKER_ALARM: {
      // A null text leaves the loop-time row unchanged; the main view then returns in either case.
      const QString text = commitLoopTimes(st_.speaker);
      if (!text.isNull()) SetText(c.speakerAlarmItemArray[11], text);
      speakerMainView(host);
      return true;
    }
    case SETTING_PAGE_SCHEDULING: {
      // Three editor levels are checked from the innermost out: the period list, then the time
      // picker, then the entry editor itself.
      if (Visible(c.additionalScrollView)) {
        editor_.choosePeriod(editor_.timeperiodSelectedindex);
        p.hideUIComponent(SETTING_PAGE_SCHEDULING);
        showEditor(host);
        c.cancelButton->show();
        c.doneButton->show();
        Title(host, editor_.isAddingSchedule ? "add schedule" : "edit schedule");
        return true;
      }
      if (Visible(c.datePicker)) {
        editor_.pick(c.datePicker->dateTime());
        // On an error the picker stays open so the time can be corrected.
        if (auto err = editor_.commitPicked()) {
          host.showAlertErrorMessage(host.lookup(err->toStdString()));
          return true;
        }
        p.hideUIComponent(SETTING_PAGE_SCHEDULING);
        openPeriodList(host);
        return true;
      }
      // The entry count is passed in so the commit can refuse an entry beyond the table's room.
      auto r = editor_.commit(schedule_->entryCount());
      if (const QString *err = std::get_if<QString>(&r)) {
        host.showAlertErrorMessage(host.lookup(err->toStdString()));
        return true;
      }
      const link::ScheduleInfo &entry = std::get<link::ScheduleInfo>(r);
      // An edited entry replaces its row; a new entry is added at the end.
      if (editor_.row) schedule_->replaceEntry(*editor_.row, entry);
      else schedule_->appendEntry(entry);
      p.hideUIComponent(SETTING_PAGE_SCHEDULING);
      showScheduleList(host);
      c.cancelButton->show();
      c.updateButton->show();
      Title(host, "scheduling");
      return true;
    }
    default: return false;
  }
}

bool AlarmPageGroup::cancelClicked(int page, PageHost &host) {
  attachHost(host);
  SettingPanel &p = host.panel();
  PanelControls &c = p.controls();
  switch (page) {
    case SETTING_PAGE_EMAIL_ALARM:
      // From the main view cancel closes the page; from a sub-view it returns to the main view
      // without committing what was typed.
      if (Visible(c.emailTriggerCheckButton)) p.hideUIComponent(SETTING_PAGE_EMAIL_ALARM);
      else emailMainView(host);
      return true;
    case SETTING_PAGE_SPEAKER_ALARM:
      if (!Visible(c.speakerAlarmTriggerCheckButton)) speakerMainView(host);
      else p.hideUIComponent(SETTING_PAGE_SPEAKER_ALARM);
      return true;
    case SETTING_PAGE_SD_CARD: p.hideUIComponent(SETTING_PAGE_SD_CARD); return true;
    case SETTING_PAGE_NAS_CLOUD: p.hideUIComponent(SETTING_PAGE_NAS_CLOUD); return true;
    case SETTING_PAGE_SCHEDULING:
      // Checks run in the same order as doneClicked: the schedule list, the period list, the time
      // picker, then the editor.
      if (Visible(c.optionScrollView)) {
        c.optionOutlineView->clearSelection();
        c.optionScrollView->hide();
      } else if (Visible(c.additionalScrollView)) {
        // Cancelling the period list drops times picked but not committed, then returns to the
        // entry editor.
        editor_.dropPicked();
        p.hideUIComponent(SETTING_PAGE_SCHEDULING);
        showEditor(host);
        c.cancelButton->show();
        c.doneButton->show();
        Title(host, editor_.isAddingSchedule ? "add schedule" : "edit schedule");
      } else if (Visible(c.datePicker)) {
        p.hideUIComponent(SETTING_PAGE_SCHEDULING);
        openPeriodList(host);
      } else {
        p.hideUIComponent(SETTING_PAGE_SCHEDULING);
        showScheduleList(host);
        c.doneButton->hide();
        c.cancelButton->show();
        c.updateButton->show();
        Title(host, "scheduling");
      }
      return true;
    default: return false;
  }
}

}  // namespace ostrel::pages
