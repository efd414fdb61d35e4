/*
 * A camera's settings window with four pages (ID and password, stream, video, camera) in one
 * central host, switched from a toolbar and built in code under object names that applyTitles then
 * fills with localized text. Every request goes through the window's single SettingsExchange,
 * which sits on RecordCopyLink: that link copies the video record into the shared settings slot as
 * a video write is sent, and stages a copy of the slot when a video read succeeds. runExchange
 * holds back a request that arrives while a write runs and starts it once the write has ended. The
 * stream and video pages read when they are shown and write after an administrator prompt. The
 * camera page first logs in with a probe, then reads one tab at a time; its update runs a chain of
 * writes, and its sheets send their requests on the same exchange through a SheetContext.
 */
#include "settings/window/xnv_setting_view.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/cam_id_validator.h"
#include "ui/ostrel_delegate.h"
#include "ui/strings.h"
#include "link/cam_info.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "base/log.h"
#include "settings/core/admin_session.h"
#include "settings/core/camera_capabilities.h"
#include "settings/core/firmware_catalog_matcher.h"
#include "settings/core/settings_exchange.h"
#include "settings/core/utf8_limit_validator.h"
#include "settings/core/value_tables.h"
#include "settings/core/video_request_queue.h"
#include "settings/pages/network_loaders.h"
#include "settings/pages/upgrade_progress.h"
#include "settings/panel/own_value_combo.h"
#include "settings/panel/panel_widgets.h"
#include "settings/window/window_sheet_alarms.h"
#include "settings/window/window_sheet_schedule.h"
#include "settings/window/window_sheet_wifi.h"

namespace ostrel::settings::xnv {

namespace {

// Reply type of a video read: a wait that lists it among its reply types makes RecordCopyLink
// stage the shared record as the result arrives.
constexpr uint8_t kVideoReadReply = 12;
// Smallest size of each page, indexed by the page constants; the constructor widens each one to
// its size hint, so a page whose hint is 400x300 ends up 420x300.
constexpr QSize kPageSizes[4] = {{420, 200}, {440, 280}, {560, 430}, {640, 500}};

// The shared settings record of the settings channel. Video writes copy the window's record into
// it and video reads copy out of it, both through RecordCopyLink.
link::IPC_CHANNEL_SETTINGS_T &settingsSlot() { return link::gIPCSettings_ipad[link::kSettingsChannel]; }

// A check box writes its state only when the user changed it.
uint8_t boxOr(bool box, bool asRead, uint8_t stored, uint8_t on, uint8_t off) {
  // Keeps the stored byte unless the user flipped the box. For example, with auto_mode stored as
  // 3, asRead is true; a box still checked returns 3 unchanged, and a box the user unchecked
  // returns the off value 0.
  return box == asRead ? stored : box ? on : off;
}

// The page host keeps its one page centred, so while the window grows or shrinks around it the
// page stays in the middle and ends at the host's origin.
class PageHost : public QWidget {
 public:
  using QWidget::QWidget;
  // The page being shown. The constructor sets it, switchView replaces it, and centre does nothing
  // while it is null.
  QWidget *page = nullptr;
  void centre() {
    // Integer halves of the spare room. A 500x300 host holding a 440x280 page puts the page at
    // (30, 10); a page larger than the host gets a negative offset and overhangs evenly on both
    // sides.
    if (page != nullptr) page->move((width() - page->width()) / 2, (height() - page->height()) / 2);
  }

 protected:
  // The geometry animation resizes the host on every frame, and each resize re-centres the page,
  // so the page stays in the middle throughout the switch.
  void resizeEvent(QResizeEvent *) override { centre(); }
};

}  // namespace

// The record's way through the link: a video read's result copies the settings record into the
// window's staging copy at once (a later reader of the shared record cannot change it), and a
// video write copies the window's record into the shared one right before the request goes out.
struct RecordShared {
  // Points at the window's record_. The destructor clears it, so a result that arrives later
  // stages nothing and a write sent later copies nothing.
  VideoRecord *write = nullptr;  // null once the window is gone
  // Filled from the shared slot when a video read succeeds. The read handlers copy it into record_
  // only after checking stagedValid.
  VideoRecord staged;
  // Set only by a positive video-read result while the window is alive. Both read handlers refuse
  // to fill their controls while it is false.
  bool stagedValid = false;
};

// Wraps the real link so that the shared video record is copied at the moment a video request
// leaves or its answer returns, not when the controls are applied.
class RecordCopyLink : public SettingsLink {
 public:
  using Shared = RecordShared;
  RecordCopyLink(SettingsLink &inner, std::shared_ptr<Shared> shared) : inner_(inner), shared_(std::move(shared)) {}

  int send(const SettingsRequest &request) override {
    // Only video-settings writes copy the record. The copy is made just before the inner send, so
    // the slot holds this window's values at the moment the request goes out, whatever else had
    // written to the slot before.
    if (request.builder == Builder::SetVideoSettings && shared_->write != nullptr)
      shared_->write->writeInto(settingsSlot());
    return inner_.send(request);
  }
  uint64_t waitForResult(const std::vector<uint8_t> &replyTypes, int window, std::function<void(int)> done) override {
    // A wait counts as a video read when any of its reply types is the video-read reply; the other
    // waits pass through without staging anything.
    const bool read = std::find(replyTypes.begin(), replyTypes.end(), kVideoReadReply) != replyTypes.end();
    // The wrapper holds its own copy of the shared state, so it stays valid after the link or the
    // window is gone; the write pointer is what tells it whether the window still exists.
    return inner_.waitForResult(replyTypes, window, [shared = shared_, read, done = std::move(done)](int value) {
      // Staging needs a read, a positive result and a live window. A zero or negative result
      // leaves the previous staged copy and its flag as they were.
      if (read && value > 0 && shared->write != nullptr) {
        shared->staged = VideoRecord::fromRecord(settingsSlot());
        shared->stagedValid = true;
      }
      // The caller's callback runs after staging, so a read handler already finds the fresh copy
      // in staged.
      if (done) done(value);
    });
  }
  bool cancelWait(uint64_t id) override { return inner_.cancelWait(id); }

 private:
  // The link this one wraps: deps_.link, or the engine link's single instance when none is
  // injected. It must outlive this wrapper.
  SettingsLink &inner_;
  std::shared_ptr<Shared> shared_;
};

// The one request held back while a write runs. It keeps its spec, whether it is a write, and its
// completion callback, so it can be started later exactly as it was asked.
struct XNVSettingView::Pending {
  ExchangeSpec spec;
  bool isWrite = false;
  std::function<void(const ExchangeOutcome &)> done;
};

// ---------------------------------------------------------------------------------------------
// Construction

XNVSettingView::XNVSettingView(QWidget *parent) : XNVSettingView(Deps{}, parent) {}

// Missing dependencies fall back to the application's own: the engine link, the shared data model,
// the video request queue, the settings poll ticker, the string table, and Qt dialogs owned by the
// window.
XNVSettingView::XNVSettingView(Deps deps, QWidget *parent) : QMainWindow(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("XNVSettingView"));
  if (deps_.link == nullptr) deps_.link = &EngineSettingsLink::instance();
  if (deps_.model == nullptr) deps_.model = link::ShareData::instance();
  if (deps_.queue == nullptr) deps_.queue = &VideoRequestQueue::instance();
  if (!deps_.makeTicker) deps_.makeTicker = [] { return TimerTicker::settingsPoll(); };
  if (!deps_.lookup) deps_.lookup = [](std::string_view key) { return ui::localized(key); };
  if (deps_.dialogs == nullptr) {
    // Dialogs made here belong to the window through own_dialogs_; injected dialogs are used as
    // given and are not owned.
    own_dialogs_ = std::make_unique<QtDialogs>(this);
    deps_.dialogs = own_dialogs_.get();
  }
  // The shared record must point at record_ before the exchange exists, since every request the
  // exchange sends passes through the copy link.
  record_shared_ = std::make_shared<RecordShared>();
  record_shared_->write = &record_;
  record_link_ = std::make_unique<RecordCopyLink>(*deps_.link, record_shared_);
  // The exchange is built on record_link_ rather than on the raw link, so video reads and writes
  // always take the staging and copy path.
  exchange_ = std::make_unique<SettingsExchange>(*record_link_, *deps_.model, deps_.makeTicker(), *deps_.queue);
  // A second ticker, apart from the exchange's, that only delays the video write's result message
  // by one tick.
  result_ticker_ = deps_.makeTicker();

  // The order matters. The toolbar comes first so items_ exist, the host before the pages that are
  // its children, and the sheets before fillLists and applyTitles, which find their controls by
  // object name.
  buildToolbar();
  host_ = new PageHost(this);
  host_->setObjectName(QStringLiteral("contentView"));
  setCentralWidget(host_);
  buildIdPwPage();
  buildStreamPage();
  buildVideoPage();
  buildCameraPage();
  buildSheets();
  // Every page starts hidden; only the ID/PW page is shown again below, once it has been placed in
  // the host.
  for (QWidget *p : pages_) p->hide();
  fillLists();
  // Any object name in the title table that matches no action, button, label, group box or tab
  // page is logged at error level; the window still opens.
  const QStringList missing = applyTitles();
  for (const QString &m : missing)
    if (LogOn(LOG_ERR)) print_log("settings window: no control named %s\n", m.toUtf8().constData());
  // The sheet controllers look up the sheets by name, so they can only be built after buildSheets
  // and after the titles are in place.
  buildSheetControllers();
  // A page is never smaller than what its texts and controls need: nothing is cut.
  for (int i = 0; i < 4; ++i) pages_[i]->setFixedSize(pages_[i]->sizeHint().expandedTo(kPageSizes[i]));

  // Animates the window's geometry when pages are switched; switchView sets its duration and its
  // end points each time.
  animation_ = new QPropertyAnimation(this, "geometry", this);
  auto *host = static_cast<PageHost *>(host_);
  // The window opens on the ID/PW page: no read is needed for it, and its toolbar item is disabled
  // because it is the current page.
  host->page = pages_[kIdPwPage];
  pages_[kIdPwPage]->show();
  // Window height is the page's height plus the toolbar's hinted height, so the first page fits
  // without being cut or surrounded by spare room.
  resize(pages_[kIdPwPage]->width(), pages_[kIdPwPage]->height() + toolbar_->sizeHint().height());
  host->centre();
  items_[kIdPwPage]->setEnabled(false);
  setWindowTitle(pageTitle(kIdPwPage, deps_.lookup));
}

XNVSettingView::~XNVSettingView() {
  // The record pointer is cleared before the exchange is cancelled, so a result delivered while
  // the window is being destroyed does not touch the freed record_.
  record_shared_->write = nullptr;
  if (exchange_) exchange_->cancel();
}

// Every localized text goes through the injected lookup, the application's string table by
// default.
QString XNVSettingView::tr_(std::string_view key) const { return deps_.lookup(key); }

void XNVSettingView::buildToolbar() {
  toolbar_ = addToolBar(QStringLiteral("pages"));
  toolbar_->setObjectName(QStringLiteral("toolbar"));
  toolbar_->setMovable(false);
  // These names let applyTitles give each action its text; the array index is the tag, which is
  // also the page index used by switchView.
  static const char *const kNames[4] = {"idpwToolbarItem", "streamToolbarItem", "videoToolbarItem", "cameraToolbarItem"};
  for (int tag = 0; tag < 4; ++tag) {
    QAction *a = toolbar_->addAction(QString());
    a->setObjectName(QString::fromLatin1(kNames[tag]));
    // The tag is also kept as the action's data, alongside the value the lambda below captures.
    a->setData(tag);
    connect(a, &QAction::triggered, this, [this, tag] {
      // The Shift key is read when the action fires, not when it is built; holding it picks the
      // longer switch duration in switchView.
      switchView(tag, QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
    });
    items_[tag] = a;
  }
}

namespace {

template <typename T>
T *named(QWidget *parent, const char *name) {
  // Each widget is created under its parent and named at once; applyTitles and findChild depend on
  // these names.
  T *w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QProgressBar *spinner(QWidget *parent, const char *name) {
  auto *p = named<QProgressBar>(parent, name);
  // A range of 0 to 0 makes the bar an endless busy indicator; it stays hidden until startSpinner
  // shows it.
  p->setRange(0, 0);  // busy
  p->setTextVisible(false);
  p->setMaximumWidth(80);
  p->hide();
  return p;
}

QLineEdit *field(QWidget *parent, const char *name) {
  auto *f = named<QLineEdit>(parent, name);
  return f;
}

// A "label | control" row in a grid.
void row(QGridLayout *g, QWidget *label, QWidget *control, QWidget *extra = nullptr) {
  // Each call appends a row below the grid's current rows, so rows appear in the order the calls
  // are made.
  const int r = g->rowCount();
  g->addWidget(label, r, 0);
  if (control != nullptr) g->addWidget(control, r, 1);
  if (extra != nullptr) g->addWidget(extra, r, 2);
}

// Standard bottom row: an optional left widget (usually the spinner), a stretch, then cancel and
// update at the right edge.
QHBoxLayout *buttons(QVBoxLayout *v, QWidget *left, QPushButton *update, QPushButton *cancel) {
  auto *h = new QHBoxLayout;
  if (left != nullptr) h->addWidget(left);
  h->addStretch();
  h->addWidget(cancel);
  h->addWidget(update);
  v->addLayout(h);
  return h;
}

}  // namespace

void XNVSettingView::buildIdPwPage() {
  QWidget *p = named<QWidget>(host_, "idpwView");
  p->setFixedSize(kPageSizes[kIdPwPage]);
  auto *v = new QVBoxLayout(p);
  auto *g = new QGridLayout;
  text_name_ = field(p, "textFieldName");
  text_id_ = field(p, "textFieldID");
  // Nine characters match the nine-digit ID that idpwUpdataClicked insists on.
  text_id_->setMaxLength(9);
  text_password_ = field(p, "textFieldPassword");
  text_password_->setEchoMode(QLineEdit::Password);
  row(g, named<QLabel>(p, "idpwNameLabel"), text_name_);
  row(g, named<QLabel>(p, "idpwIDLabel"), text_id_);
  row(g, named<QLabel>(p, "idpwPasswordLabel"), text_password_);
  v->addLayout(g);
  auto *update = named<QPushButton>(p, "idpwUpdateBtn");
  auto *cancel = named<QPushButton>(p, "idpwCancelBtn");
  buttons(v, nullptr, update, cancel);
  // The ID/PW update needs no administrator prompt: it checks the fields and hands them to the
  // camera list.
  connect(update, &QPushButton::clicked, this, &XNVSettingView::idpwUpdataClicked);
  connect(cancel, &QPushButton::clicked, this, &XNVSettingView::cancelBtnClicked);
  pages_[kIdPwPage] = p;
}

void XNVSettingView::buildStreamPage() {
  QWidget *p = named<QWidget>(host_, "streamView");
  p->setFixedSize(kPageSizes[kStreamPage]);
  auto *v = new QVBoxLayout(p);
  auto *g = new QGridLayout;
  pop_bandwidth_ = named<QComboBox>(p, "popUpBandwidth");
  enable_auto_ = named<QCheckBox>(p, "enableBtnAuto");
  pop_resolution_ = named<QComboBox>(p, "popUpResolution");
  pop_fps_ = named<QComboBox>(p, "popUpFPS");
  enable_mic_ = named<QCheckBox>(p, "enableBtnMic");
  row(g, named<QLabel>(p, "streamBandwidthLabel"), pop_bandwidth_);
  row(g, named<QLabel>(p, "streamAutoLabel"), enable_auto_);
  row(g, named<QLabel>(p, "streamResolutionLabel"), pop_resolution_);
  row(g, named<QLabel>(p, "streamFrameRateLabel"), pop_fps_);
  row(g, named<QLabel>(p, "streamMicrophoneLabel"), enable_mic_);
  v->addLayout(g);
  stream_spinner_ = spinner(p, "streamProgress");
  stream_update_ = named<QPushButton>(p, "streamUpdateBtn");
  stream_cancel_ = named<QPushButton>(p, "streamCancelBtn");
  buttons(v, stream_spinner_, stream_update_, stream_cancel_);
  // Every stream control stays disabled until fillStreamControls has shown the camera's values, so
  // nothing can be written before a read succeeded.
  for (QWidget *w : std::initializer_list<QWidget *>{pop_bandwidth_, enable_auto_, pop_resolution_, pop_fps_, enable_mic_,
                                                     stream_update_})
    w->setEnabled(false);
  // Auto mode leaves resolution and frame rate to the camera, so their pop-ups are locked while
  // the box is checked; fillStreamControls applies the same rule after a read.
  connect(enable_auto_, &QCheckBox::toggled, this, [this](bool on) {
    pop_resolution_->setEnabled(!on);
    pop_fps_->setEnabled(!on);
  });
  // The write starts only after the administrator prompt returns credentials, through
  // authenicationDone.
  connect(stream_update_, &QPushButton::clicked, this, [this] { showAuthenticationWindow(kPromptStreamWrite); });
  connect(stream_cancel_, &QPushButton::clicked, this, &XNVSettingView::cancelBtnClicked);
  pages_[kStreamPage] = p;
}

void XNVSettingView::buildVideoPage() {
  QWidget *p = named<QWidget>(host_, "videoView");
  p->setFixedSize(kPageSizes[kVideoPage]);
  auto *v = new QVBoxLayout(p);
  video_tabs_ = named<QTabWidget>(p, "videoTabView");
  v->addWidget(video_tabs_);

  // quality
  QWidget *quality = named<QWidget>(video_tabs_, "videoQualityTab");
  auto *gq = new QGridLayout(quality);
  pop_color_ = named<QComboBox>(quality, "popUpColor");
  pop_bright_ = named<QComboBox>(quality, "popUpBright");
  pop_sharp_ = named<QComboBox>(quality, "popUpSharp");
  pop_lowlight_ = named<QComboBox>(quality, "popUpLowlight");
  pop_location_ = named<QComboBox>(quality, "popUpLocation");
  pop_preference_ = named<QComboBox>(quality, "popUpPreference");
  row(gq, named<QLabel>(quality, "videoColorLabel"), pop_color_);
  row(gq, named<QLabel>(quality, "videoBrightnessLabel"), pop_bright_);
  row(gq, named<QLabel>(quality, "videoSharpnessLabel"), pop_sharp_);
  row(gq, named<QLabel>(quality, "videoLowlightLabel"), pop_lowlight_);
  auto *placeBox = named<QWidget>(quality, "placeRadioBtnGroup");
  // One cell under another, so each keeps its whole text beside the frequency pop-up.
  auto *ph = new QVBoxLayout(placeBox);
  ph->setContentsMargins(0, 0, 0, 0);
  // The group's ids are the camera's place values, so fillVideoControls selects a button directly
  // from record_.place, and placeRadioBtnGroup receives the value itself.
  place_group_ = new QButtonGroup(this);
  // The cells read outdoor, indoor + sunlight, indoor; their ids are what they mean.
  auto *outdoor = named<QRadioButton>(placeBox, "placeOutdoorCell");
  auto *sunlight = named<QRadioButton>(placeBox, "placeSunlightCell");
  auto *indoor = named<QRadioButton>(placeBox, "placeIndoorCell");
  // Outdoor is 0, indoor is 1, and indoor with sunlight is 2, while the buttons are laid out as
  // outdoor, sunlight, indoor; the ids follow the values, not the order on screen.
  place_group_->addButton(outdoor, 0);
  place_group_->addButton(sunlight, 2);
  place_group_->addButton(indoor, 1);
  ph->addWidget(outdoor);
  ph->addWidget(sunlight);
  ph->addWidget(indoor);
  row(gq, named<QLabel>(quality, "videoPlaceLabel"), placeBox, pop_location_);
  row(gq, named<QLabel>(quality, "videoPreferenceLabel"), pop_preference_);
  // Clicks go through placeRadioBtnGroup, which asks placeInterlock what to enable and records the
  // chosen place.
  connect(place_group_, &QButtonGroup::idClicked, this, &XNVSettingView::placeRadioBtnGroup);
  video_tabs_->addTab(quality, QString());

  // control
  QWidget *control = named<QWidget>(video_tabs_, "videoControlTab");
  auto *gc = new QGridLayout(control);
  enable_timebar_ = named<QCheckBox>(control, "enableBtnTimebar");
  enable_flip_ = named<QCheckBox>(control, "enableBtnVideoFlip");
  pop_led_ = named<QComboBox>(control, "popUpLedMode");
  pop_motion_ = named<QComboBox>(control, "popUpMotionSenstitivity");
  row(gc, named<QLabel>(control, "videoTimeDisplayLabel"), enable_timebar_);
  row(gc, named<QLabel>(control, "videoFlipLabel"), enable_flip_);
  row(gc, named<QLabel>(control, "videoStatusLedLabel"), pop_led_);
  row(gc, named<QLabel>(control, "videoMotionLabel"), pop_motion_);
  video_tabs_->addTab(control, QString());

  // night mode
  night_tab_ = named<QWidget>(video_tabs_, "videoNightModeTab");
  auto *gn = new QGridLayout(night_tab_);
  night_current_ = named<QLabel>(night_tab_, "currentStatusText");
  pop_ir_ = named<QComboBox>(night_tab_, "popUpNumOfIR");
  row(gn, named<QLabel>(night_tab_, "nightCurrentStatusLabel"), night_current_);
  row(gn, named<QLabel>(night_tab_, "nightIrLedsLabel"), pop_ir_);
  auto *modeBox = named<QWidget>(night_tab_, "nightModeRadioGroup");
  auto *mv = new QVBoxLayout(modeBox);
  mv->setContentsMargins(0, 0, 0, 0);
  // Ids 0 to 2 are the camera's night-mode values; fillNightControls checks the button whose id
  // equals irMode_i.
  night_group_ = new QButtonGroup(this);
  const char *const modeNames[3] = {"nightModeAutoCell", "nightModeScheduleCell", "nightModeManualCell"};
  for (int id = 0; id < 3; ++id) {
    auto *r = named<QRadioButton>(modeBox, modeNames[id]);
    night_group_->addButton(r, id);
    mv->addWidget(r);
  }
  row(gn, named<QLabel>(night_tab_, "nightModeLabel"), modeBox);
  // Hour and minute pop-ups rather than time editors: a time editor cannot hold a camera's hour
  // of 24 or minute of 75, and would show and write another time in its place.
  const char *const timeNames[4] = {"nightStartHourPopUp", "nightStartMinutePopUp", "nightStopHourPopUp",
                                    "nightStopMinutePopUp"};
  // Separators go before the second, third and fourth pop-up, which gives start hour:minute ~ stop
  // hour:minute.
  const char *const timeGlue[4] = {nullptr, ":", "~", ":"};
  auto *times = new QHBoxLayout;
  // Even indices are hours and odd indices are minutes; fillLists and fillNightControls assume
  // this same order.
  for (size_t i = 0; i < night_times_.size(); ++i) {
    if (timeGlue[i] != nullptr) times->addWidget(new QLabel(QString::fromLatin1(timeGlue[i]), night_tab_));
    night_times_[i] = named<QComboBox>(night_tab_, timeNames[i]);
    times->addWidget(night_times_[i]);
  }
  gn->addLayout(times, gn->rowCount(), 1);
  pop_manual_ = named<QComboBox>(night_tab_, "popUpManualOfNightMode");
  gn->addWidget(pop_manual_, gn->rowCount(), 1);
  // The failure line is a child of the page and is placed under the tabs, so it stays readable
  // whichever tab is open and while the night tab is disabled.
  night_failed_ = named<QLabel>(p, "nightModeFailedText");
  // Text that comes from the camera or the string table is shown as written, never read as rich
  // text.
  night_failed_->setTextFormat(Qt::PlainText);
  night_failed_->hide();
  connect(night_group_, &QButtonGroup::idClicked, this, &XNVSettingView::nightModeSwitch);
  video_tabs_->addTab(night_tab_, QString());

  // camera information
  QWidget *info = named<QWidget>(video_tabs_, "videoCamInfoTab");
  auto *gi = new QGridLayout(info);
  model_value_ = named<QLabel>(info, "modelIndexValue");
  firmware_value_ = named<QLabel>(info, "firmwareVersionValue");
  model_value_->setTextFormat(Qt::PlainText);
  firmware_value_->setTextFormat(Qt::PlainText);
  row(gi, named<QLabel>(info, "camInfoModelLabel"), model_value_);
  row(gi, named<QLabel>(info, "camInfoFirmwareLabel"), firmware_value_);
  video_tabs_->addTab(info, QString());

  v->addWidget(night_failed_);
  video_spinner_ = spinner(p, "videoProgress");
  video_update_ = named<QPushButton>(p, "videoUpdateBtn");
  video_cancel_ = named<QPushButton>(p, "videoCancelBtn");
  buttons(v, video_spinner_, video_update_, video_cancel_);
  // The video controls, the place and mode groups and the update button wait for a successful
  // read, which enables them again in fillVideoControls and fillNightControls.
  for (QWidget *w : std::initializer_list<QWidget *>{pop_color_, pop_bright_, pop_sharp_, pop_lowlight_, pop_location_,
                                                     pop_preference_, pop_led_, pop_motion_, enable_timebar_,
                                                     enable_flip_, pop_ir_, pop_manual_, video_update_, placeBox,
                                                     modeBox})
    w->setEnabled(false);
  // The night time pop-ups stay locked until nightModeSwitch enables them for a mode that uses
  // them.
  for (QComboBox *box : night_times_) box->setEnabled(false);
  connect(video_update_, &QPushButton::clicked, this, [this] { showAuthenticationWindow(kPromptVideoWrite); });
  connect(video_cancel_, &QPushButton::clicked, this, &XNVSettingView::cancelBtnClicked);
  pages_[kVideoPage] = p;
}

void XNVSettingView::buildCameraPage() {
  QWidget *p = named<QWidget>(host_, "cameraView");
  p->setFixedSize(kPageSizes[kCameraPage]);
  auto *v = new QVBoxLayout(p);
  camera_tabs_ = named<QTabWidget>(p, "cameraTabView");
  v->addWidget(camera_tabs_);

  QWidget *info = named<QWidget>(camera_tabs_, "cameraSettingInfo");
  auto *gi = new QGridLayout(info);
  const char *const infoLabels[5] = {"infoRegistrationLabel", "infoNetworkTypeLabel", "infoIpLabel", "infoMacLabel",
                                     "infoWifiMacLabel"};
  const char *const infoValues[5] = {"infoRegistrationValue", "infoNetworkTypeValue", "infoIpValue", "infoMacValue",
                                     "infoWifiMacValue"};
  // Five value labels shown in plain text; readInformationTab finds them by these names and fills
  // them from the information reply.
  for (int i = 0; i < 5; ++i) {
    auto *value = named<QLabel>(info, infoValues[i]);
    value->setTextFormat(Qt::PlainText);
    row(gi, named<QLabel>(info, infoLabels[i]), value);
  }
  camera_tabs_->addTab(info, QString());

  QWidget *net = named<QWidget>(camera_tabs_, "cameraSettingNetwork");
  auto *gn = new QGridLayout(net);
  // DHCP or static as the panel shows it: two halves of one width, the chosen one filled.
  auto *wiredState = named<ostrel::panel::SegmentedControl>(net, "segmentWiredState");
  // Buttons 0 and 1 are DHCP and static; showAddressForm and cameraUpdateInput use these same ids.
  segment_group_ = new QButtonGroup(this);
  const char *const segmentNames[2] = {"segmentDhcp", "segmentStatic"};
  for (int i = 0; i < 2; ++i) {
    QPushButton *half = wiredState->segmentButton(i);
    half->setObjectName(QString::fromLatin1(segmentNames[i]));
    // The window is worked with the keyboard too.
    half->setFocusPolicy(Qt::StrongFocus);
    segment_group_->addButton(half, i);
  }
  // Neither is chosen until the camera said which it uses.
  segment_group_->setExclusive(false);
  wiredState->segmentButton(0)->setChecked(false);
  segment_group_->setExclusive(true);
  row(gn, named<QLabel>(net, "netWiredLabel"), wiredState);
  gn->setAlignment(wiredState, Qt::AlignLeft | Qt::AlignVCenter);
  const char *const wired[5] = {"wiredIpCell", "wiredNetmaskCell", "wiredGatewayCell", "wiredDns1Cell", "wiredDns2Cell"};
  for (int i = 0; i < 5; ++i) {
    // The address fields start disabled; segmentSelected enables them when wiredFormEnabled allows
    // it for the chosen segment.
    wired_fields_[i] = new QLineEdit(net);
    wired_fields_[i]->setObjectName(QStringLiteral("wiredField%1").arg(i));
    wired_fields_[i]->setEnabled(false);
    row(gn, named<QLabel>(net, wired[i]), wired_fields_[i]);
  }
  connect(segment_group_, &QButtonGroup::idClicked, this, &XNVSettingView::segmentSelected);
  auto *pppoeBox = named<QCheckBox>(net, "pppoeCheckBox");
  pppoe_box_ = pppoeBox;
  row(gn, named<QLabel>(net, "netAdvanceLabel"), pppoeBox);
  const char *const pppoe[3] = {"pppoeUserCell", "pppoePasswordCell", "pppoeConfirmCell"};
  for (int i = 0; i < 3; ++i) {
    pppoe_fields_[i] = new QLineEdit(net);
    pppoe_fields_[i]->setObjectName(QStringLiteral("pppoeField%1").arg(i));
    // The password and its confirmation are masked; the user name is shown as typed.
    if (i > 0) pppoe_fields_[i]->setEchoMode(QLineEdit::Password);
    // The block's rooms in UTF-8 bytes: typing stops there, and the update refuses what is longer.
    pppoe_fields_[i]->setValidator(
        new Utf8LimitValidator(i == 0 ? pages::kPppoeUserBytes : pages::kPppoePasswordBytes, pppoe_fields_[i]));
    pppoe_fields_[i]->setEnabled(false);
    row(gn, named<QLabel>(net, pppoe[i]), pppoe_fields_[i]);
  }
  // Whether a PPPoE field may be edited is decided from the box's state by pppoeFormEnabled; all
  // three fields follow that one answer.
  connect(pppoeBox, &QCheckBox::stateChanged, this, [this](int state) {
    for (QLineEdit *f : pppoe_fields_) f->setEnabled(pppoeFormEnabled(state));
  });
  // The Wi-Fi button only opens the Wi-Fi sheet; buildSheetControllers connects it by this name,
  // and it works only after login.
  row(gn, named<QLabel>(net, "netWifiLabel"), named<QPushButton>(net, "wifiSetupBtn"));
  camera_tabs_->addTab(net, QString());

  QWidget *sched = named<QWidget>(camera_tabs_, "cameraSettingSchedule");
  auto *gs = new QGridLayout(sched);
  // A row with a label but no control, used as a heading for the buttons below it.
  row(gs, named<QLabel>(sched, "schedPreferenceLabel"), nullptr);
  row(gs, named<QLabel>(sched, "schedEmailLabel"), named<QPushButton>(sched, "emailSetupBtn"));
  row(gs, named<QLabel>(sched, "schedSpeakerLabel"), named<QPushButton>(sched, "speakerSetupBtn"));
  row(gs, named<QLabel>(sched, "schedSdLabel"), named<QPushButton>(sched, "sdSetupBtn"));
  row(gs, named<QLabel>(sched, "schedScheduleLabel"), named<QPushButton>(sched, "scheduleEditBtn"));
  // The entries with their new and delete buttons under the edit button.
  gs->addWidget(named<QListView>(sched, "scheduleOutlineView"), gs->rowCount(), 0, 1, 3);
  // The new and delete buttons share the row below the outline view.
  const int buttonsRow = gs->rowCount();
  gs->addWidget(named<QPushButton>(sched, "scheduleNewBtn"), buttonsRow, 0);
  gs->addWidget(named<QPushButton>(sched, "scheduleDeleteBtn"), buttonsRow, 1);
  camera_tabs_->addTab(sched, QString());

  QWidget *admin = named<QWidget>(camera_tabs_, "cameraSettingAdmin");
  auto *ga = new QGridLayout(admin);
  auto *dateTime = named<QLabel>(admin, "adminDateTimeLabel");
  ga->addWidget(dateTime, 0, 0, 1, 3);
  pop_time_zone_ = named<QComboBox>(admin, "popUpTimeZoom");
  row(ga, named<QLabel>(admin, "adminTimeZoneLabel"), pop_time_zone_);
  row(ga, named<QLabel>(admin, "adminCurrentTimeLabel"), named<QLabel>(admin, "currentTimeValue"));
  row(ga, named<QLabel>(admin, "adminUpTimeLabel"), named<QLabel>(admin, "upTimeValue"));
  row(ga, named<QCheckBox>(admin, "daylightSavingCheckBox"), nullptr);
  ga->addWidget(named<QLabel>(admin, "adminUpgradeLabel"), ga->rowCount(), 0, 1, 3);
  ftp_server_ = field(admin, "ftpServerField");
  ftp_user_ = field(admin, "ftpUsernameField");
  ftp_password_ = field(admin, "ftpPasswordField");
  ftp_password_->setEchoMode(QLineEdit::Password);
  ftp_name_ = field(admin, "firmwareNameField");
  // The camera's rooms count UTF-8 bytes: typing stops at the limit, nothing is ever cut.
  ftp_server_->setValidator(new Utf8LimitValidator(kFtpServerBytes, ftp_server_));
  // Each FTP field counts its limit in UTF-8 bytes, so multi-byte characters use up the room
  // faster than plain letters.
  ftp_user_->setValidator(new Utf8LimitValidator(kFtpUserBytes, ftp_user_));
  ftp_password_->setValidator(new Utf8LimitValidator(kFtpPasswordBytes, ftp_password_));
  ftp_name_->setValidator(new Utf8LimitValidator(kFtpNameBytes, ftp_name_));
  row(ga, named<QLabel>(admin, "ftpServerCell"), ftp_server_);
  row(ga, named<QLabel>(admin, "ftpUsernameCell"), ftp_user_);
  row(ga, named<QLabel>(admin, "ftpPasswordCell"), ftp_password_);
  row(ga, named<QLabel>(admin, "firmwareNameCell"), ftp_name_);
  ftp_upgrade_ = named<QPushButton>(admin, "ftpUpgradeBtn");
  check_firmware_ = named<QPushButton>(admin, "checkFirmwareBtn");
  reboot_ = named<QPushButton>(admin, "rebootBtn");
  auto *maint = new QHBoxLayout;
  maint->addWidget(ftp_upgrade_);
  maint->addWidget(check_firmware_);
  maint->addWidget(reboot_);
  ga->addLayout(maint, ga->rowCount(), 0, 1, 3);
  connect(ftp_upgrade_, &QPushButton::clicked, this, &XNVSettingView::ftpUpgrade);
  connect(check_firmware_, &QPushButton::clicked, this, &XNVSettingView::checkFWUpgrade);
  connect(reboot_, &QPushButton::clicked, this, &XNVSettingView::reboot);
  camera_tabs_->addTab(admin, QString());

  camera_spinner_ = spinner(p, "cameraProgress");
  camera_update_ = named<QPushButton>(p, "cameraSettingUpdataBtn");
  camera_cancel_ = named<QPushButton>(p, "cameraSettingCancelBtn");
  buttons(v, camera_spinner_, camera_update_, camera_cancel_);
  connect(camera_cancel_, &QPushButton::clicked, this, &XNVSettingView::cancelBtnClicked);
  connect(camera_update_, &QPushButton::clicked, this, &XNVSettingView::cameraPageUpdate);
  // Tab changes read the tab's page only after login has stored credentials; before that,
  // switching tabs sends nothing.
  connect(camera_tabs_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (camera_credentials_) tabViewSwitch(tab);
  });
  pages_[kCameraPage] = p;
}

void XNVSettingView::buildSheets() {
  // The sheets' controls, each in its own cell of a grid (a label beside what it names, the
  // buttons last), so no control is ever drawn over another; the camera page's sheets fill and
  // send them.
  auto sheet = [this](const char *name) {
    // Every sheet is window-modal over the settings window and starts hidden; its controller opens
    // it.
    auto *d = named<QDialog>(this, name);
    d->setWindowModality(Qt::WindowModal);
    d->hide();
    return d;
  };
  auto lineEdit = [](QWidget *parent, const char *name, bool secret = false) {
    auto *f = named<QLineEdit>(parent, name);
    if (secret) f->setEchoMode(QLineEdit::Password);
    return f;
  };
  auto valueLabel = [](QWidget *parent, const char *name) {
    auto *l = named<QLabel>(parent, name);
    l->setTextFormat(Qt::PlainText);
    return l;
  };
  // A label and the bare choice it names (a check box or a radio button without a title) stand
  // apart by more than the style's spacing: the choice's mark must not read as the label's last
  // letter. The alarm and Wi-Fi sheets are always as large as what they show, their spinners
  // beside their buttons: no room a finished request leaves is spread between their rows.
  constexpr int kLabelToChoice = 18;
  // cancel and update (and what stands before them) under the grid.
  auto buttonRow = [](QGridLayout *g, std::initializer_list<QWidget *> left, QWidget *cancel, QWidget *update) {
    auto *h = new QHBoxLayout;
    for (QWidget *w : left) h->addWidget(w);
    h->addStretch();
    h->addWidget(cancel);
    h->addWidget(update);
    g->addLayout(h, g->rowCount(), 0, 1, g->columnCount());
  };

  QDialog *email = sheet("emailSheet");
  auto *ge = new QGridLayout(email);
  ge->setHorizontalSpacing(kLabelToChoice);
  // A fixed size constraint keeps the sheet exactly as large as its contents, so rows never spread
  // apart when a spinner hides.
  ge->setSizeConstraint(QLayout::SetFixedSize);
  ge->addWidget(named<QLabel>(email, "emailTitleLabel"), 0, 0, 1, 3);
  ge->addWidget(named<QLabel>(email, "emailEnableLabel"), 1, 0);
  ge->addWidget(named<QCheckBox>(email, "enableEmail"), 1, 1);
  ge->addWidget(named<QLabel>(email, "emailMotionLabel"), 2, 0);
  ge->addWidget(named<QComboBox>(email, "popUpEmailMotion"), 2, 1, 1, 2);
  // Motion and PIR may both be on; schedule stands alone (the sheet's interlock).
  ge->addWidget(named<QLabel>(email, "emailModeLabel"), 3, 0);
  // Motion and PIR share one row and schedule has the row below; the sheet's controller enforces
  // how they combine.
  ge->addWidget(named<QCheckBox>(email, "emailModeMotion"), 3, 1);
  ge->addWidget(named<QCheckBox>(email, "emailModePir"), 3, 2);
  ge->addWidget(named<QCheckBox>(email, "emailModeSchedule"), 4, 1);
  ge->addWidget(named<QLabel>(email, "emailSendLabel"), 5, 0);
  ge->addWidget(named<QCheckBox>(email, "enableSendEmail"), 5, 1);
  const char *const recipients[3][2] = {{"emailRecipient1Cell", "emailRecipient1Field"},
                                        {"emailRecipient2Cell", "emailRecipient2Field"},
                                        {"emailRecipient3Cell", "emailRecipient3Field"}};
  for (int i = 0; i < 3; ++i) {
    ge->addWidget(named<QLabel>(email, recipients[i][0]), 6 + i, 0);
    ge->addWidget(lineEdit(email, recipients[i][1]), 6 + i, 1, 1, 2);
  }
  ge->addWidget(named<QLabel>(email, "emailSmtpLabel"), 9, 0);
  ge->addWidget(named<QCheckBox>(email, "enableSMTP"), 9, 1);
  const char *const smtp[4][2] = {{"smtpServerCell", "smtpServerField"},
                                  {"smtpPortCell", "smtpPortField"},
                                  {"smtpUsernameCell", "smtpUsernameField"},
                                  {"smtpPasswordCell", "smtpPasswordField"}};
  for (int i = 0; i < 4; ++i) {
    ge->addWidget(named<QLabel>(email, smtp[i][0]), 10 + i, 0);
    ge->addWidget(lineEdit(email, smtp[i][1], i == 3), 10 + i, 1, 1, 2);
  }
  buttonRow(ge, {spinner(email, "emailProgress")}, named<QPushButton>(email, "emailCancelBtn"),
            named<QPushButton>(email, "emailUpdateBtn"));

  QDialog *speaker = sheet("speakerSheet");
  auto *gk = new QGridLayout(speaker);
  gk->setHorizontalSpacing(kLabelToChoice);
  gk->setSizeConstraint(QLayout::SetFixedSize);
  gk->addWidget(named<QLabel>(speaker, "speakerTitleLabel"), 0, 0, 1, 2);
  const char *const speakerRows[5][2] = {{"speakerEnableLabel", "enableSpeaker"},
                                         {"speakerMotionLabel", "speakerMotionBox"},
                                         {"speakerPirLabel", "speakerPirBox"},
                                         {"speakerScheduleLabel", "speakerScheduleBox"},
                                         {"speakerLoopLabel", "popUpSpeakerLoop"}};
  for (int i = 0; i < 5; ++i) {
    gk->addWidget(named<QLabel>(speaker, speakerRows[i][0]), 1 + i, 0);
    // The first four speaker rows are check boxes and the fifth is the loop-count pop-up.
    if (i < 4) gk->addWidget(named<QCheckBox>(speaker, speakerRows[i][1]), 1 + i, 1);
    else gk->addWidget(named<QComboBox>(speaker, speakerRows[i][1]), 1 + i, 1);
  }
  buttonRow(gk, {named<QPushButton>(speaker, "speakerTestBtn"), spinner(speaker, "speakerProgress")},
            named<QPushButton>(speaker, "speakerCancelBtn"), named<QPushButton>(speaker, "speakerUpdateBtn"));

  // The SD card: each recording mode and each choice when full beside its label, then the card's
  // state and the three figures of its reply.
  QDialog *sd = sheet("sdSheet");
  auto *gd = new QGridLayout(sd);
  gd->setHorizontalSpacing(kLabelToChoice);
  gd->setSizeConstraint(QLayout::SetFixedSize);
  gd->addWidget(named<QLabel>(sd, "sdTitleLabel"), 0, 0, 1, 2);
  gd->addWidget(named<QLabel>(sd, "sdRecordLabel"), 1, 0);
  gd->addWidget(named<QCheckBox>(sd, "enableSD"), 1, 1);
  const char *const modes[4][2] = {{"sdAlwaysLabel", "sdModeAlways"},
                                   {"sdScheduleLabel", "sdModeSchedule"},
                                   {"sdCircularLabel", "sdFullCircular"},
                                   {"sdStopLabel", "sdFullStop"}};
  for (int i = 0; i < 4; ++i) {
    gd->addWidget(named<QLabel>(sd, modes[i][0]), 2 + i, 0);
    gd->addWidget(named<QRadioButton>(sd, modes[i][1]), 2 + i, 1);
  }
  const char *const figures[5][2] = {{"sdStatusTitleLabel", "sdStatusValue"},
                                     {"sdRecordingStateLabel", "sdRecordingValue"},
                                     {"sdCapacityLabel", "sdCapacityValue"},
                                     {"sdUsedLabel", "sdUsedValue"},
                                     {"sdAvailableLabel", "sdAvailableValue"}};
  for (int i = 0; i < 5; ++i) {
    gd->addWidget(named<QLabel>(sd, figures[i][0]), 6 + i, 0);
    gd->addWidget(valueLabel(sd, figures[i][1]), 6 + i, 1);
  }
  // Spans both columns under the figures.
  gd->addWidget(named<QLabel>(sd, "sdEmptyLabel"), 11, 0, 1, 2);
  buttonRow(gd, {spinner(sd, "sdProgress")}, named<QPushButton>(sd, "sdCancelBtn"),
            named<QPushButton>(sd, "sdUpdateBtn"));

  // The schedule event: the trigger boxes of each action with its "not supported" line under
  // them, then the time period with the weekdays and the start and end pickers.
  QDialog *event = sheet("eventSheet");
  auto *ev = new QVBoxLayout(event);
  auto *edit = named<QGroupBox>(event, "eventEditBox");
  auto *gv = new QGridLayout(edit);
  // Each action has a label, up to three trigger boxes and a "not supported" label; a null entry
  // leaves that grid column empty, so only the SD row has a continuous box.
  const char *const actions[3][5] = {
      {"eventEmailLabel", "eventEmailMotion", "eventEmailPir", nullptr, "eventEmailNotSupportLabel"},
      {"eventSpeakerLabel", "eventSpeakerMotion", "eventSpeakerPir", nullptr, "eventSpeakerNotSupportLabel"},
      {"eventSdLabel", "eventSdMotion", "eventSdPir", "eventSdContinuous", "eventSdNotSupportLabel"}};
  for (int a = 0; a < 3; ++a) {
    // Each action takes two grid rows: the label with its boxes, then its "not supported" line
    // spanning four columns.
    gv->addWidget(named<QLabel>(edit, actions[a][0]), 2 * a, 0);
    for (int b = 1; b <= 3; ++b)
      if (actions[a][b] != nullptr) gv->addWidget(named<QCheckBox>(edit, actions[a][b]), 2 * a, b);
    gv->addWidget(named<QLabel>(edit, actions[a][4]), 2 * a + 1, 0, 1, 4);
  }
  ev->addWidget(edit);
  auto *period = named<QGroupBox>(event, "eventTimePeriodBox");
  auto *gp = new QGridLayout(period);
  const char *const methods[3] = {"eventMethodFixed", "eventMethodWeek", "eventMethodDay"};
  for (int i = 0; i < 3; ++i) gp->addWidget(named<QRadioButton>(period, methods[i]), 0, i);
  const char *const days[7] = {"eventSunday",   "eventMonday", "eventTuesday", "eventWednesday",
                               "eventThursday", "eventFriday", "eventSaturday"};
  // Four weekdays per row: Sunday at index 0 goes to row 1, column 0, and Thursday at index 4 goes
  // to row 2, column 0.
  for (int i = 0; i < 7; ++i) gp->addWidget(named<QCheckBox>(period, days[i]), 1 + i / 4, i % 4);
  gp->addWidget(named<QLabel>(period, "eventStartLabel"), 3, 0);
  gp->addWidget(named<QDateTimeEdit>(period, "eventStartPicker"), 3, 1, 1, 3);
  gp->addWidget(named<QLabel>(period, "eventEndLabel"), 4, 0);
  gp->addWidget(named<QDateTimeEdit>(period, "eventEndPicker"), 4, 1, 1, 3);
  ev->addWidget(period);
  auto *eb = new QHBoxLayout;
  eb->addStretch();
  for (const char *b : {"eventAddBtn", "eventDeleteBtn", "eventCancelBtn", "eventSetupBtn"})
    eb->addWidget(named<QPushButton>(event, b));
  ev->addLayout(eb);

  // The Wi-Fi sheet: the form, the scanned networks under it, then the buttons with the spinner
  // beside them. The sheet is always as large as what it shows, so no room a request's spinner or
  // a shorter list leaves behind is ever spread between its rows.
  QDialog *wifi = sheet("wifiSheet");
  auto *gw = new QGridLayout(wifi);
  gw->setSizeConstraint(QLayout::SetFixedSize);
  gw->addWidget(named<QCheckBox>(wifi, "wifiEnableCheckBox"), 0, 0, 1, 3);
  gw->addWidget(named<QLabel>(wifi, "wifiSsidLabel"), 1, 0);
  gw->addWidget(new QLineEdit(wifi), 1, 1);
  gw->addWidget(named<QPushButton>(wifi, "wifiAddBtn"), 1, 2);
  gw->addWidget(named<QLabel>(wifi, "wifiSecurityLabel"), 2, 0);
  gw->addWidget(named<QComboBox>(wifi, "popUpNetworkSecure"), 2, 1);
  // An empty placeholder the Wi-Fi sheet controller fills with its list; the controller adds its
  // own place when the sheet lacks this one.
  gw->addWidget(named<QWidget>(wifi, "wifiListScrollView"), 3, 0, 1, 3);
  buttonRow(gw, {spinner(wifi, "wifiProgress")}, named<QPushButton>(wifi, "wifiCancelBtn"),
            named<QPushButton>(wifi, "wifiUpdateBtn"));
}

void XNVSettingView::fillLists() {
  const WindowLists l = windowLists();
  pop_bandwidth_->addItems(l.bandwidth);
  // Only the base resolutions are listed at first; fillStreamControls replaces the rows with those
  // built from the camera's own size.
  pop_resolution_->addItems(baseResolutionTexts());
  pop_fps_->addItems(l.fps);
  pop_color_->addItems(l.colour);
  pop_bright_->addItems(l.bright);
  // Brightness and sharpness start on their default row until a read selects the camera's value.
  pop_bright_->setCurrentIndex(kBrightSharpDefaultRow);
  pop_sharp_->addItems(l.sharp);
  pop_sharp_->setCurrentIndex(kBrightSharpDefaultRow);
  pop_lowlight_->addItems(l.lowLight);
  pop_location_->addItems(l.frequency);
  pop_preference_->addItems(l.preference);
  pop_led_->addItems(l.ledMode);
  // The motion pop-up starts with the new-scale labels; fillVideoControls rebuilds it for the
  // scale the camera's value uses.
  pop_motion_->addItems(motionLabels(true, deps_.lookup));
  pop_ir_->addItems(l.irNumber);
  // No count until the camera gives one.
  const settings::LampCountView noLamps = settings::lampCountView(false, 0);
  // Shows the no-count state through the same helper that fillNightControls uses once the camera
  // reports its lamps.
  ostrel::panel::selectRowOrShowValue(pop_ir_, noLamps.row, noLamps.text);
  pop_ir_->setEnabled(false);
  pop_manual_->addItems(l.manualMode);
  // Even pop-ups take the hour list and odd ones the minute list, matching the start-hour,
  // start-minute, stop-hour, stop-minute order.
  for (size_t i = 0; i < night_times_.size(); ++i) night_times_[i]->addItems(i % 2 == 0 ? l.hour : l.minute);
  // These pop-ups live in the sheets and are found by name, so fillLists has to run after
  // buildSheets.
  if (auto *secure = findChild<QComboBox *>(QStringLiteral("popUpNetworkSecure"))) secure->addItems(l.secure);
  if (auto *m = findChild<QComboBox *>(QStringLiteral("popUpEmailMotion"))) m->addItems(motionLabels(true, deps_.lookup));
  if (auto *m = findChild<QComboBox *>(QStringLiteral("popUpSpeakerLoop"))) m->addItems(l.bright);
  pop_time_zone_->addItems(l.timeZone);
  // The admin controls and the camera update wait for a successful login; cameraLogin and
  // loadDateTimeTab enable them.
  for (QWidget *w : std::initializer_list<QWidget *>{pop_time_zone_, ftp_server_, ftp_user_, ftp_password_, ftp_name_,
                                                     ftp_upgrade_, check_firmware_, reboot_, camera_update_})
    w->setEnabled(false);
}

QStringList XNVSettingView::applyTitles() {
  QStringList missing;
  // A row either carries a literal text or a key looked up in the string table.
  for (const TitleRow &r : titleRows()) {
    const QString name = QString::fromLatin1(r.objectName);
    const QString text = r.literal ? QString::fromUtf8(r.key) : tr_(r.key);
    QObject *o = findChild<QObject *>(name);
    // Actions are tried first because they are not widgets; the widget kinds follow, and a tab
    // page is recognised last.
    if (auto *a = qobject_cast<QAction *>(o)) {
      a->setText(text);
    } else if (auto *b = qobject_cast<QAbstractButton *>(o)) {
      b->setText(text);
    } else if (auto *l = qobject_cast<QLabel *>(o)) {
      l->setText(text);
    } else if (auto *g = qobject_cast<QGroupBox *>(o)) {
      g->setTitle(text);
    } else if (auto *w = qobject_cast<QWidget *>(o);
               w != nullptr && qobject_cast<QStackedWidget *>(w->parentWidget()) != nullptr &&
               qobject_cast<QTabWidget *>(w->parentWidget()->parentWidget()) != nullptr) {
      auto *tabs = static_cast<QTabWidget *>(w->parentWidget()->parentWidget());
      tabs->setTabText(tabs->indexOf(w), text);
    } else {
      // A name that matches none of these is returned, and the constructor logs it.
      missing << name;
    }
  }
  return missing;
}

void XNVSettingView::setNodeData(const tree::SimpleNodeData &node) {
  // The node is kept whole; later requests take their camera ID from it, and the ID/PW checks pass
  // it to the list delegate.
  node_ = node;
  text_name_->setText(node.name);
  text_id_->setText(node.camID);
  text_password_->setText(node.password);
  // The sheets write what this camera can take: the user's own mail account only where the model
  // has one, PIR triggers only with a PIR sensor.
  const CameraCapabilities can = capabilitiesOf(node.camModel, node.supported_features);
  // The email sheet gets the model as well as the PIR capability; the speaker sheet gets only the
  // PIR capability.
  email_sheet_->setCameraModel(node.camModel);
  email_sheet_->setPirSupported(can.pir);
  speaker_sheet_->setPirSupported(can.pir);
}

// ---------------------------------------------------------------------------------------------
// Page switch

QWidget *XNVSettingView::viewForTag(int tag) const { return tag >= 0 && tag <= 2 ? pages_[tag] : pages_[kCameraPage]; }

// Switching from code never uses the Shift duration.
void XNVSettingView::switchView(int tag) { switchView(tag, false); }

void XNVSettingView::switchView(int tag, bool shift) {
  // Tags outside 0 to 3, and the page already shown, are ignored, so clicking the current page's
  // item starts no read.
  if (tag < 0 || tag > 3 || tag == current_) return;
  QWidget *next = viewForTag(tag);
  QWidget *old = viewForTag(current_);
  current_ = tag;
  // Only the current page's toolbar item is disabled, which is what stops it from being triggered
  // again.
  for (int i = 0; i < 4; ++i) items_[i]->setEnabled(i != current_);

  // The window keeps its top edge: only the height below it and the width change.
  const int chrome = height() - host_->height();
  // The target keeps the window's left and top and takes the next page's size plus the chrome
  // above the host; a 640x500 camera page under a 40-pixel toolbar asks for 640x540 before the
  // screen fit.
  const QRect from = geometry();
  const QRect to = onScreen(QRect(from.x(), from.y(), next->width(), next->height() + chrome));

  auto *host = static_cast<PageHost *>(host_);
  // The old page is hidden and the new one centred in the current host size, so it starts centred
  // even before the first animation frame resizes the host.
  old->hide();
  next->move((host_->width() - next->width()) / 2, (host_->height() - next->height()) / 2);
  host->page = next;
  next->show();

  animation_->stop();
  // An injected duration wins, then Shift picks the longer switch time; a duration of 0 skips the
  // animation below.
  animation_->setDuration(animation_override_ >= 0 ? animation_override_ : shift ? kSwitchShiftMs : kSwitchMs);
  animation_->setStartValue(from);
  animation_->setEndValue(to);
  // With no duration the geometry is set at once, because an animation with zero duration is not
  // started here.
  if (animation_->duration() == 0) setGeometry(to);
  else animation_->start();

  setWindowTitle(pageTitle(tag, deps_.lookup));
  // Stream and video pages read their settings each time they are shown; the ID/PW page reads
  // nothing.
  switch (tag) {
    case kStreamPage:
      getStreamSetting();
      break;
    case kVideoPage:
      getVideoSetting();
      break;
    case kCameraPage:
      // A login the session already holds for this camera is used as it stands.
      if (const std::optional<Credentials> held = AdminSession::find(node_.camID)) cameraLogin(*held, true);
      else showAuthenticationWindow(kPromptLogin);
      break;
    default:
      break;
  }
}

QRect XNVSettingView::onScreen(const QRect &g) const {
  // Without a screen the geometry is returned unchanged.
  const QScreen *s = screen();
  if (s == nullptr) return g;
  // The frame around the client area, as the window manager draws it (none before it did).
  const QRect frame = frameGeometry(), client = geometry();
  // The frame's thickness on each side; before the window manager has drawn a frame, frame and
  // client match and every margin is 0.
  const QMargins m(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                   frame.bottom() - client.bottom());
  // The frame-sized rectangle is fitted against the screen's available area by keptInside, and the
  // frame is taken off again, so the fit is judged on what the user sees.
  return keptInside(g.marginsAdded(m), s->availableGeometry()).marginsRemoved(m);
}

void XNVSettingView::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // The window is placed only the first time it is shown; later shows keep wherever the user moved
  // it.
  if (placed_) return;
  placed_ = true;
  // Centred on the window it was opened from (the main window), or on the screen.
  QWidget *over = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  // Uses the screen of the window it was opened from when that window is visible, and the window's
  // own screen otherwise.
  const QScreen *s = over != nullptr && over->isVisible() ? over->screen() : screen();
  if (s == nullptr) return;
  const QRect area = s->availableGeometry();
  // move() places the frame's corner, as frameGeometry() measures it.
  move(centredOn(frameGeometry().size(), over != nullptr && over->isVisible() ? over->frameGeometry() : area, area)
           .topLeft());
}

// ---------------------------------------------------------------------------------------------
// One exchange per window

void XNVSettingView::runExchange(const ExchangeSpec &spec, bool isWrite,
                                 std::function<void(const ExchangeOutcome &)> done) {
  // Only a running write holds a request back; a new request asked during a read starts at once,
  // and the exchange handles what it replaces.
  if (exchange_->running() && exchange_is_write_) {
    // Asked while a write runs: it waits for the write; a later request replaces it.
    pending_ = std::make_unique<Pending>(Pending{spec, isWrite, std::move(done)});
    return;
  }
  // A write started from the end of another write (the camera page's chain) keeps what waits for
  // that write: it runs once the chain's last write has ended.
  if (!isWrite) pending_.reset();
  // Recorded before starting, so a request arriving while this one runs can tell whether it must
  // wait.
  exchange_is_write_ = isWrite;
  exchange_->start(spec, [this, done = std::move(done)](const ExchangeOutcome &out) {
    // The flag is cleared before done runs, so a write started from done (the next step of a
    // chain) runs at once instead of being queued behind itself.
    exchange_is_write_ = false;
    if (done) done(out);
    // After done, exchangeFinished starts the waiting request, unless done has just begun another
    // write.
    exchangeFinished();
  });
}

void XNVSettingView::exchangeFinished() {
  // Nothing to run, or a write started by the previous completion is still running; in that case
  // that write's own completion calls this again.
  if (!pending_ || (exchange_->running() && exchange_is_write_)) return;
  // The pending request is moved out before it runs, so runExchange may queue another without
  // losing the one being started.
  std::unique_ptr<Pending> p = std::move(pending_);
  runExchange(p->spec, p->isWrite, std::move(p->done));
}

// Every message goes through the injected dialogs, so tests can catch them without a real alert.
void XNVSettingView::showMessage(const QString &text) { deps_.dialogs->alert(text); }

// The spinners are always turning; starting or stopping one only shows or hides it.
void XNVSettingView::startSpinner(QProgressBar *s, bool on) { s->setVisible(on); }

// ---------------------------------------------------------------------------------------------
// Stream page

void XNVSettingView::getStreamSetting() {
  startSpinner(stream_spinner_, true);
  // Update stays disabled until the read fills the controls, so a write cannot go out with values
  // from an earlier read.
  stream_update_->setEnabled(false);
  runExchange(ExchangeSpec::videoRead(node_.camID), false, [this](const ExchangeOutcome &out) { streamReadDone(out); });
}

void XNVSettingView::streamReadDone(const ExchangeOutcome &out) {
  startSpinner(stream_spinner_, false);
  // Both the exchange's result and the staged copy must be good; a loaded outcome without a staged
  // record still counts as a failure.
  if (!out.loaded() || !record_shared_->stagedValid) {
    if (LogOn(LOG_INFO)) print_log("\nGet stream settings failed (%d)\n", out.result);
    showMessage(out.text(deps_.lookup));
    return;
  }
  if (LogOn(LOG_INFO)) print_log("Get stream setting success!\n");
  // The staged copy, taken when the answer arrived, becomes the window's record; later writes
  // start from it.
  record_ = record_shared_->staged;
  fillStreamControls();
}

void XNVSettingView::fillStreamControls() {
  // A bandwidth outside the pop-up's own rows is shown as the camera's value without changing the
  // list.
  ostrel::panel::selectRowOrShowValue(pop_bandwidth_, bandwidthIndexOf(record_.bandwidth, record_.bandwidth_kbps, ostrel::panel::ownRowCount(pop_bandwidth_)),
              bandwidthText(record_.bandwidth, record_.bandwidth_kbps));
  // The resolution list is rebuilt for the camera's size, and selected is the row that stands for
  // it.
  resolution_rows_ = resolutionRows(record_.width, record_.height);
  pop_resolution_->clear();
  for (const ResolutionRow &r : resolution_rows_.rows) pop_resolution_->addItem(r.text);
  pop_resolution_->setCurrentIndex(resolution_rows_.selected);
  ostrel::panel::selectRowOrShowValue(pop_fps_, fpsIndexOf(record_.frame_rate), QStringLiteral("%1 fps").arg(record_.frame_rate));
  enable_auto_->setChecked(record_.auto_mode != 0);
  // A microphone value of 2 is on; applyStreamControls writes 2 for on and 1 for off.
  enable_mic_->setChecked(record_.microphone == 2);
  pop_bandwidth_->setEnabled(true);
  enable_auto_->setEnabled(true);
  // Resolution and frame rate follow the auto box exactly as its toggled handler does.
  pop_resolution_->setEnabled(!enable_auto_->isChecked());
  pop_fps_->setEnabled(!enable_auto_->isChecked());
  enable_mic_->setEnabled(true);
  stream_update_->setEnabled(true);
  stream_cancel_->setEnabled(true);
}

void XNVSettingView::applyStreamControls() {
  // A pop-up left on the camera's own row leaves the camera's value as it came.
  if (const int i = ostrel::panel::selectedListRow(pop_bandwidth_); i >= 0 && i < static_cast<int>(kBandwidthKbps.size())) {
    // Only a row of the pop-up's own list is written; the extra row showing the camera's own value
    // gives -1 and keeps the record's value.
    record_.bandwidth = static_cast<uint16_t>(i);
    // The rate goes beside the index only when the camera reported its own.
    if (record_.bandwidth_kbps != 0) record_.bandwidth_kbps = kBandwidthKbps[static_cast<size_t>(i)];
  }
  // Written only when the user changed the box; otherwise the stored byte goes back as it came,
  // whatever non-zero value it was.
  record_.auto_mode = boxOr(enable_auto_->isChecked(), record_.auto_mode != 0, record_.auto_mode, 1, 0);
  // The index is checked against the rows built by the last read, so an empty list writes no size.
  if (const int i = pop_resolution_->currentIndex(); i >= 0 && i < resolution_rows_.rows.size()) {
    record_.width = resolution_rows_.rows[i].size.width;
    record_.height = resolution_rows_.rows[i].size.height;
  }
  // A frame-rate row maps back through fpsOfIndex; the camera's own value row gives -1 and keeps
  // the record's rate.
  if (const int i = ostrel::panel::selectedListRow(pop_fps_); i >= 0) record_.frame_rate = fpsOfIndex(i);
  // Unchanged, the stored byte returns; changed, checked writes 2 and unchecked 1.
  record_.microphone = boxOr(enable_mic_->isChecked(), record_.microphone == 2, record_.microphone, 2, 1);
}

void XNVSettingView::streamWrite(const Credentials &c) {
  startSpinner(stream_spinner_, true);
  stream_update_->setEnabled(false);
  stream_cancel_->setEnabled(false);
  // The controls go into record_ here, and RecordCopyLink copies record_ into the shared slot only
  // when the write is sent.
  applyStreamControls();
  runExchange(ExchangeSpec::videoWrite(node_.camID, c), true, [this](const ExchangeOutcome &out) {
    startSpinner(stream_spinner_, false);
    // Controls come back whatever the outcome, and the outcome's own text is always shown, for
    // success and failure alike.
    stream_update_->setEnabled(true);
    stream_cancel_->setEnabled(true);
    showMessage(out.text(deps_.lookup));
  });
}

// ---------------------------------------------------------------------------------------------
// Video page

void XNVSettingView::getVideoSetting() {
  startSpinner(video_spinner_, true);
  // As on the stream page, update waits for the read to succeed.
  video_update_->setEnabled(false);
  runExchange(ExchangeSpec::videoRead(node_.camID), false, [this](const ExchangeOutcome &out) { videoReadDone(out); });
}

void XNVSettingView::videoReadDone(const ExchangeOutcome &out) {
  startSpinner(video_spinner_, false);
  // The same two checks as the stream read: the outcome and the staged record.
  if (!out.loaded() || !record_shared_->stagedValid) {
    showMessage(out.text(deps_.lookup));
    return;
  }
  if (LogOn(LOG_INFO)) print_log("Get Video setting success!\n");
  record_ = record_shared_->staged;
  fillVideoControls();
  // The night mode follows; the video tabs do not wait for it.
  night_loaded_ = false;
  // The night tab is locked until its own read answers; the video controls are already usable by
  // then.
  night_tab_->setEnabled(false);
  SettingsRequest night;
  night.builder = Builder::getNightModeSettings;
  night.camID = node_.camID;
  // Night-mode replies name no camera and the engine answers them on its job window, whatever
  // the request named: the exchange takes them from any window.
  runExchange(ExchangeSpec::read(night), false, [this](const ExchangeOutcome &o) { nightReadDone(o); });
}

void XNVSettingView::nightReadDone(const ExchangeOutcome &out) {
  // A night read needs both a loaded outcome and a reply carrying the values.
  if (!out.loaded() || !out.reply) {
    if (LogOn(LOG_INFO)) print_log("get night mode settings failed\n");
    night_tab_->setEnabled(false);
    // Loaded without a reply shows the generic night-mode failure; otherwise the outcome's own
    // text explains it.
    night_failed_->setText(out.loaded() ? tr_(kGetNightModeFailed) : out.text(deps_.lookup));
    night_failed_->show();
    return;
  }
  night_failed_->hide();
  night_tab_->setEnabled(true);
  fillNightControls(out.reply->values);
}

void XNVSettingView::fillVideoControls() {
  const auto number = [](int v) { return QString::number(v); };
  ostrel::panel::selectRowOrShowValue(pop_color_, colourIndexOf(record_.colour), number(record_.colour));
  ostrel::panel::selectRowOrShowValue(pop_bright_, levelIndexOf(record_.brightness), number(record_.brightness));
  ostrel::panel::selectRowOrShowValue(pop_sharp_, levelIndexOf(record_.sharpness), number(record_.sharpness));
  ostrel::panel::selectRowOrShowValue(pop_lowlight_, lowLightIndexOf(record_.low_light), number(record_.low_light));
  for (QWidget *w : std::initializer_list<QWidget *>{pop_color_, pop_bright_, pop_sharp_, pop_lowlight_})
    w->setEnabled(true);

  findChild<QWidget *>(QStringLiteral("placeRadioBtnGroup"))->setEnabled(true);
  // Kept apart from record_ so that the place interlock can change it and applyVideoControls
  // writes it back.
  place_selected_ = record_.place;
  // Places above 2 check no button and leave the frequency pop-up as it was, while the place value
  // itself is still kept.
  if (record_.place <= 2) {
    if (QAbstractButton *b = place_group_->button(record_.place)) b->setChecked(true);
    // Frequency is editable for the indoor places (1 and 2) and locked outdoors (0).
    pop_location_->setEnabled(record_.place != 0);
    ostrel::panel::selectRowOrShowValue(pop_location_, frequencyIndexOf(record_.frequency), number(record_.frequency));
  }
  ostrel::panel::selectRowOrShowValue(pop_preference_, plainIndexOf(record_.preference, ostrel::panel::ownRowCount(pop_preference_)), number(record_.preference));
  pop_preference_->setEnabled(true);
  enable_flip_->setChecked(record_.flip != 0);
  enable_timebar_->setChecked(record_.osd != 0);
  enable_flip_->setEnabled(true);
  enable_timebar_->setEnabled(true);
  ostrel::panel::selectRowOrShowValue(pop_led_, plainIndexOf(record_.led_mode, ostrel::panel::ownRowCount(pop_led_)), number(record_.led_mode));
  pop_led_->setEnabled(true);
  // The label scale follows the camera's value, and the pop-up is rebuilt so its rows match that
  // scale.
  motion_new_scale_ = motionIsNewScale(record_.motion);
  pop_motion_->clear();
  pop_motion_->addItems(motionLabels(motion_new_scale_, deps_.lookup));
  ostrel::panel::selectRowOrShowValue(pop_motion_, motionIndexOf(record_.motion),
              number(motion_new_scale_ ? record_.motion - 128 : record_.motion));
  pop_motion_->setEnabled(true);
  // The model number and firmware text are shown as read and are never written back.
  model_value_->setText(QString::number(record_.model));
  firmware_value_->setText(record_.firmware);
  video_update_->setEnabled(true);
  video_cancel_->setEnabled(true);
}

void XNVSettingView::fillNightControls(const QVariantMap &values) {
  // A missing key reads as 0 through QVariant's toInt.
  auto num = [&values](const char *key) { return values.value(QString::fromLatin1(key)).toInt(); };
  night_mode_selected_ = num("irMode_i");
  // Only a value of exactly 1 counts as supported.
  is_numbers_supported_ = num("irNumbersSupported_i") == 1;
  night_read_lamps_ = num("irNumbers_i");
  const settings::LampCountView lamps = settings::lampCountView(is_numbers_supported_, night_read_lamps_);
  pop_ir_->setEnabled(lamps.choosable);
  ostrel::panel::selectRowOrShowValue(pop_ir_, lamps.row, lamps.text);
  // The current state label is localized from the night or day key.
  night_current_->setText(tr_(num("irCurrentState_i") != 0 ? "night" : "day"));
  pop_manual_->setCurrentIndex(num("irManualIrOn_i") != 0 ? 1 : 0);
  findChild<QWidget *>(QStringLiteral("nightModeRadioGroup"))->setEnabled(true);
  const char *const timeKeys[4] = {"irScheduleStartHour_i", "irScheduleStartMin_i", "irScheduleStopHour_i",
                                   "irScheduleStopMin_i"};
  for (size_t i = 0; i < night_times_.size(); ++i) {
    night_read_times_[i] = num(timeKeys[i]);
    const int v = night_read_times_[i];
    // A value outside the list is shown with two digits, so an hour of 7 that is not in the list
    // reads 07, and an hour of 24 reads 24.
    ostrel::panel::selectRowOrShowValue(night_times_[i], plainIndexOf(v, ostrel::panel::ownRowCount(night_times_[i])),
                QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')));
  }
  // A mode without a button leaves the group unchecked and the pickers as they were; a known mode
  // runs the interlock at once, as a click would.
  if (QAbstractButton *b = night_group_->button(night_mode_selected_)) {
    b->setChecked(true);
    nightModeSwitch(night_mode_selected_);
  }
  // The block is filled from the controls just set and copied as the baseline, so
  // nightControlsChanged compares values produced the same way.
  fillNightBlock();
  std::copy(std::begin(link::night_model_settings), std::end(link::night_model_settings), night_loaded_values_.begin());
  // Only from here on does a video write also consider sending the night mode.
  night_loaded_ = true;
}

void XNVSettingView::fillNightBlock() {
  // A pop-up left on the camera's own value gives that value back.
  auto pick = [](QComboBox *box, int asRead) {
    const int row = ostrel::panel::selectedListRow(box);
    // A pop-up left on the camera's own value gives -1, so the value read comes back: an hour of
    // 24 that matches no row is written as 24.
    return static_cast<uint8_t>(row >= 0 ? row : asRead);
  };
  // The shared night block: mode, four times, manual flag, the supported flag and the lamp count;
  // byte 6 is not filled here.
  uint8_t *n = link::night_model_settings;
  n[0] = static_cast<uint8_t>(night_mode_selected_);
  for (size_t i = 0; i < night_times_.size(); ++i) n[i + 1] = pick(night_times_[i], night_read_times_[i]);
  // A pop-up with nothing selected gives -1, written as 0.
  n[5] = static_cast<uint8_t>(std::max(0, pop_manual_->currentIndex()));
  n[7] = is_numbers_supported_ ? 1 : 0;
  // lampCountOfRow decides from the chosen row, falling back on the count read when the row gives
  // none.
  n[8] = settings::lampCountOfRow(ostrel::panel::selectedListRow(pop_ir_), night_read_lamps_);
}

bool XNVSettingView::nightControlsChanged() {
  // Before a successful night read there is nothing to compare, so no night write follows a video
  // write.
  if (!night_loaded_) return false;
  const std::array<uint8_t, 9> saved = night_loaded_values_;
  // Filling the block is a side effect: whatever this returns, the shared block now holds the
  // controls' values.
  fillNightBlock();
  std::array<uint8_t, 9> now{};
  std::copy(std::begin(link::night_model_settings), std::end(link::night_model_settings), now.begin());
  // Byte 6 is not filled from the controls, so it is taken from the baseline and never counts as a
  // change.
  now[6] = saved[6];
  return now != saved;
}

// Only the pop-ups' own rows and boxes the user flipped change record_; the rest keep what the
// read brought.
void XNVSettingView::applyVideoControls() {
  // A pop-up left on the camera's own row, and a box left as the read set it, keep the camera's value.
  if (const int i = ostrel::panel::selectedListRow(pop_color_); i >= 0) record_.colour = static_cast<uint8_t>(i);
  if (const int i = ostrel::panel::selectedListRow(pop_bright_); i >= 0) record_.brightness = levelOfIndex(i);
  if (const int i = ostrel::panel::selectedListRow(pop_sharp_); i >= 0) record_.sharpness = levelOfIndex(i);
  if (const int i = ostrel::panel::selectedListRow(pop_lowlight_); i >= 0) record_.low_light = lowLightOfIndex(i);
  // The place is always written, taken from what the read set or what the interlock last chose.
  record_.place = static_cast<uint8_t>(place_selected_);
  if (const int i = ostrel::panel::selectedListRow(pop_location_); i >= 0) record_.frequency = static_cast<uint8_t>(i);
  if (const int i = ostrel::panel::selectedListRow(pop_preference_); i >= 0) record_.preference = static_cast<uint8_t>(i);
  if (const int i = ostrel::panel::selectedListRow(pop_led_); i >= 0) record_.led_mode = static_cast<uint8_t>(i);
  if (const int i = ostrel::panel::selectedListRow(pop_motion_); i >= 0) record_.motion = motionOfIndex(i, motion_new_scale_);
  record_.osd = boxOr(enable_timebar_->isChecked(), record_.osd != 0, record_.osd, 1, 0);
  record_.flip = boxOr(enable_flip_->isChecked(), record_.flip != 0, record_.flip, 1, 0);
}

void XNVSettingView::videoWrite(const Credentials &c) {
  startSpinner(video_spinner_, true);
  video_update_->setEnabled(false);
  video_cancel_->setEnabled(false);
  applyVideoControls();
  // The credentials travel with the completion, since a night-mode write may follow with the same
  // administrator.
  runExchange(ExchangeSpec::videoWrite(node_.camID, c), true,
              [this, c](const ExchangeOutcome &out) { videoWriteDone(out, c); });
}

void XNVSettingView::videoWriteDone(const ExchangeOutcome &out, const Credentials &c) {
  // The night write goes out only after a successful video write and when the night controls
  // differ from the last values read or written; short-circuiting means the block is not refilled
  // after a failure.
  if (out.result < 0 || out.timedOut || !nightControlsChanged()) {
    // The first failure is the one reported; nothing of the night mode goes after a failed write.
    const QString text = out.text(deps_.lookup);
    // The message appears on the next tick; the ticker stops itself on its first call, so it shows
    // once.
    result_ticker_->start([this, text] {
      result_ticker_->stop();
      showVideoResult(text);
    });
    return;
  }
  // Refilled right before sending, so the write carries the controls as they are at this moment.
  fillNightBlock();
  SettingsRequest night;
  night.builder = Builder::setNightModeSettings;
  night.camID = node_.camID;
  night.user = c.user;
  night.password = c.password;
  runExchange(ExchangeSpec::write(night), true, [this](const ExchangeOutcome &o) {
    // A loaded outcome or response code 0 makes the sent values the new baseline, so the same
    // choices do not count as changed at the next update.
    if (o.loaded() || o.responseCode == 0) {
      std::copy(std::begin(link::night_model_settings), std::end(link::night_model_settings),
                night_loaded_values_.begin());
    }
    // One message covers both writes: the night write's outcome text.
    showVideoResult(o.text(deps_.lookup));
  });
}

void XNVSettingView::showVideoResult(const QString &text) {
  startSpinner(video_spinner_, false);
  video_update_->setEnabled(true);
  video_cancel_->setEnabled(true);
  showMessage(text);
}

// ---------------------------------------------------------------------------------------------
// Interlocks

void XNVSettingView::placeRadioBtnGroup(int id) {
  const std::optional<PlaceEffect> e = placeInterlock(id);
  // An id the interlock does not accept changes nothing.
  if (!e) return;
  pop_location_->setEnabled(e->frequencyEnabled);
  place_selected_ = e->placeSelected;
}

void XNVSettingView::nightModeSwitch(int id) {
  const std::optional<NightModeEffect> e = nightModeInterlock(id);
  if (!e) return;
  // The four time pop-ups enable together; a mode without a schedule locks them.
  for (QComboBox *box : night_times_) box->setEnabled(e->pickersEnabled);
  pop_manual_->setEnabled(e->manualEnabled);
  night_mode_selected_ = e->mode;
}

// ---------------------------------------------------------------------------------------------
// The administrator prompt

void XNVSettingView::showAuthenticationWindow(int type) {
  // The prompt may answer after the window is gone; the guard drops the answer then.
  QPointer<XNVSettingView> self(this);
  deps_.dialogs->credentials(tr_("please enter your administrator username and password"),
                             [self, type](std::optional<Credentials> c) {
                               // A cancelled prompt gives no credentials, and nothing runs.
                               if (self && c) self->authenicationDone(*c, type);
                             });
}

void XNVSettingView::authenicationDone(const Credentials &c, int type) {
  switch (type) {
    case kPromptStreamWrite:
      streamWrite(c);
      break;
    case kPromptVideoWrite:
      videoWrite(c);
      break;
    case kPromptLogin:
    // Both login prompts lead to the same login, from the user rather than from the session.
    case kPromptLoginAlike:
      cameraLogin(c, false);
      break;
    default:
      break;
  }
}

void XNVSettingView::cameraLogin(const Credentials &c, bool fromSession) {
  // Stored before the probe answers, so tab reads and sheets use these same credentials once it
  // succeeds.
  camera_credentials_ = c;  // kept for the window's life, in memory only
  startSpinner(camera_spinner_, true);
  SettingsRequest probe;
  // The push-alarm read is used only as a probe: its answer is not shown, and success only proves
  // the administrator.
  probe.builder = Builder::getPushAlarmSettings;
  probe.camID = node_.camID;
  probe.user = c.user;
  probe.password = c.password;
  runExchange(ExchangeSpec::read(probe), false, [this, c, fromSession](const ExchangeOutcome &out) {
    startSpinner(camera_spinner_, false);
    if (!out.loaded()) {
      // A wrong administrator also clears the firmware-check flag and drops the login the session
      // held for this camera.
      if (out.failedReason == kReasonWrongAdmin) {
        is_check_fw_clicked_ = false;
        AdminSession::forget(node_.camID);
      }
      camera_update_->setEnabled(false);
      // Only a login taken from the session and then refused by the camera leads straight to a
      // fresh prompt, after the user dismissed the alert.
      if (fromSession && out.failedReason == kReasonWrongAdmin) {
        // The camera no longer takes what the session held: the user is asked, as on a first visit.
        QPointer<XNVSettingView> self(this);
        deps_.dialogs->alert(out.text(deps_.lookup), [self] {
          if (self) self->showAuthenticationWindow(kPromptLogin);
        });
        return;
      }
      showMessage(out.text(deps_.lookup));
      return;
    }
    // A working login is remembered, so later visits to the camera page skip the prompt.
    AdminSession::remember(node_.camID, c);
    // The zone pop-up waits for the admin tab's read: a zone is written only with the camera's
    // own daylight flag and range beside it.
    for (QWidget *w : std::initializer_list<QWidget *>{ftp_server_, ftp_user_, ftp_password_, ftp_name_, ftp_upgrade_,
                                                       check_firmware_, reboot_, camera_update_})
      w->setEnabled(true);
    emit cameraPageLoggedIn();
    // The information tab is read first after login; other tabs are read when they are selected.
    readInformationTab();
  });
}

void XNVSettingView::segmentSelected(int segment) {
  // A segment the rule does not know leaves the fields as they are.
  const std::optional<bool> on = wiredFormEnabled(segment);
  if (!on) return;
  for (QLineEdit *f : wired_fields_) f->setEnabled(*on);
}

void XNVSettingView::tabViewSwitch(int tab) {
  // Without a login nothing is read.
  if (!camera_credentials_) return;
  SettingsRequest r;
  r.camID = node_.camID;
  r.user = camera_credentials_->user;
  r.password = camera_credentials_->password;
  switch (tab) {
    case 0:
      readInformationTab();
      return;
    case 1:
      r.builder = Builder::getNetworkSettings;
      // Each tab has its own builder and sub-page: network 1, schedule 2, admin 2; tab 0 uses its
      // own read.
      r.subPage = 1;
      break;
    case 2:
      r.builder = Builder::getScheduleSettings;
      r.subPage = 2;
      break;
    case 3:
      r.builder = Builder::getAdminSettings;
      r.subPage = 2;
      break;
    default:
      return;
  }
  startSpinner(camera_spinner_, true);
  runExchange(ExchangeSpec::read(r), false, [this, tab](const ExchangeOutcome &out) {
    startSpinner(camera_spinner_, false);
    if (!out.loaded() || !out.reply) {
      // A failed tab read locks the camera update, so nothing is written from a tab that did not
      // load.
      camera_update_->setEnabled(false);
      showMessage(out.text(deps_.lookup));
      return;
    }
    camera_update_->setEnabled(true);
    if (tab == 1) loadWiredTab(out.reply->values);
    else if (tab == 3) loadDateTimeTab(out.reply->values);
    else {
      // The schedule reply is kept too, so it is available apart from the sheet that loads it
      // here.
      last_schedule_reply_ = out.reply->values;
      if (schedule_sheet_) schedule_sheet_->load(out.reply->values);
    }
  });
}

void XNVSettingView::loadWiredTab(const QVariantMap &values) {
  // The camera's own DHCP flag ("wiredDhcp_i") picks the segment.
  showAddressForm(AddressForm::Wired, pages::loadWiredInfo(values));
}

void XNVSettingView::showAddressForm(AddressForm form, const pages::AddressState &a) {
  // The five texts are, in order, address, netmask, gateway and the two DNS servers, as the field
  // names say.
  const std::array<QString, 5> texts = a.texts();
  for (int i = 0; i < 5; ++i) wired_fields_[i]->setText(texts[i]);
  // DHCP selects segment 0 and static selects segment 1.
  const int segment = a.dhcp ? 0 : 1;
  segment_group_->button(segment)->setChecked(true);
  // Checking a button from code emits no idClicked, so the fields' enabled state is updated by
  // calling the handler directly.
  segmentSelected(segment);
  // The interface the form now belongs to and its loaded values; the update compares the fields
  // with these, and writes back only to the same interface.
  address_form_ = form;
  address_loaded_ = a;
}

void XNVSettingView::loadDateTimeTab(const QVariantMap &values) {
  const pages::DateTimeState d = pages::loadDateTimeInfo(values);
  // Kept whole: the update needs the loaded zone, the daylight flag and the DST range beside it.
  date_time_ = d;
  pop_time_zone_->setEnabled(true);
  // A zone outside the table selects no row; the zone is written only when the user picks one.
  pop_time_zone_->setCurrentIndex(d.zoneValid ? d.timeZone : -1);
  if (auto *l = findChild<QLabel *>(QStringLiteral("currentTimeValue"))) l->setText(d.currentTime);
  if (auto *l = findChild<QLabel *>(QStringLiteral("upTimeValue"))) l->setText(d.systemUpTime);
  if (auto *b = findChild<QCheckBox *>(QStringLiteral("daylightSavingCheckBox"))) {
    b->setChecked(d.daylightSaving);
    b->setEnabled(false);  // shown as loaded: the window has no range editor
  }
}

void XNVSettingView::readInformationTab() {
  // Needs the stored credentials; without them nothing is sent.
  if (!camera_credentials_) return;
  SettingsRequest r;
  r.builder = Builder::getInformation;
  r.camID = node_.camID;
  r.user = camera_credentials_->user;
  r.password = camera_credentials_->password;
  startSpinner(camera_spinner_, true);
  runExchange(ExchangeSpec::read(r), false, [this](const ExchangeOutcome &out) {
    startSpinner(camera_spinner_, false);
    if (!out.loaded() || !out.reply) {
      camera_update_->setEnabled(false);
      showMessage(out.text(deps_.lookup));
      return;
    }
    const pages::InformationState info = pages::loadInformationInfo(out.reply->values, deps_.lookup);
    const char *const names[5] = {"infoRegistrationValue", "infoNetworkTypeValue", "infoIpValue", "infoMacValue",
                                  "infoWifiMacValue"};
    const std::array<QString, 5> rows = info.rows();
    for (int i = 0; i < 5; ++i)
      if (auto *l = findChild<QLabel *>(QString::fromLatin1(names[i]))) l->setText(rows[i]);
  });
}

// ---------------------------------------------------------------------------------------------
// The camera page's update

SettingsRequest XNVSettingView::cameraRequest(Builder builder, int subPage) const {
  // Requests for the camera page carry the stored administrator; without one, user and password
  // stay at their defaults.
  SettingsRequest r;
  r.builder = builder;
  r.subPage = subPage;
  r.camID = node_.camID;
  if (camera_credentials_) {
    r.user = camera_credentials_->user;
    r.password = camera_credentials_->password;
  }
  return r;
}

CameraUpdateInput XNVSettingView::cameraUpdateInput() const {
  CameraUpdateInput in;
  in.zoneLoaded = date_time_.loaded;
  // A zone that was not valid is -1, so picking any row counts as a change.
  in.loadedZoneRow = date_time_.zoneValid ? date_time_.timeZone : -1;
  in.selectedZoneRow = pop_time_zone_->currentIndex();
  in.daylightSaving = date_time_.daylightSaving;
  for (int i = 0; i < 6; ++i) in.dstRange[size_t(i)] = static_cast<uint8_t>(date_time_.dstRange[size_t(i)]);
  in.form = address_form_;
  in.loaded = address_loaded_;
  // checkedId is -1 while neither half is checked, before any network read.
  in.segment = segment_group_->checkedId();
  for (int i = 0; i < 5; ++i) in.texts[size_t(i)] = wired_fields_[size_t(i)]->text();
  // Without a Wi-Fi sheet, Wi-Fi counts as off.
  in.wifiOn = wifi_sheet_ != nullptr && wifi_sheet_->wifiOn();
  in.pppoeOn = pppoe_box_->isChecked();
  in.pppoeUser = pppoe_fields_[0]->text();
  in.pppoePassword = pppoe_fields_[1]->text();
  in.pppoeConfirm = pppoe_fields_[2]->text();
  // Without a schedule sheet, the schedule counts as not writable.
  in.scheduleWritable = schedule_sheet_ != nullptr && schedule_sheet_->tableWritable();
  return in;
}

void XNVSettingView::cameraPageUpdate() {
  // Ignored before login and while a chain already runs, so one click sends one chain.
  if (!camera_credentials_ || camera_update_running_) return;
  // Without a zone change there is no restart to warn of, so the update goes on at once.
  if (!zoneChanges(cameraUpdateInput())) {
    sendCameraUpdate(false);
    return;
  }
  // The zone's write restarts the camera: asked before anything else, and anything but "ok"
  // ends the whole update with nothing sent.
  Question q;
  q.message = tr_("changing timezone will have the device restart for applying the change.\n are you sure?");
  q.okLabel = tr_("ok");
  q.cancelLabel = tr_("cancel");
  QPointer<XNVSettingView> self(this);
  // Anything but "ok", or a window closed meanwhile, sends nothing.
  deps_.dialogs->confirm(q, [self](bool ok) {
    if (self && ok) self->sendCameraUpdate(true);
  });
}

void XNVSettingView::sendCameraUpdate(bool zoneConfirmed) {
  // A second confirmation arriving while a chain runs is dropped.
  if (camera_update_running_) return;
  const CameraUpdateInput in = cameraUpdateInput();
  const CameraUpdatePlan plan = planCameraUpdate(in, zoneConfirmed);
  // A refused plan sends nothing and shows why, leaving the update button usable.
  if (plan.refused()) {
    camera_update_->setEnabled(true);
    showMessage(plan.refusalText(deps_.lookup));
    return;
  }
  // Nothing changed: the success message is shown without sending anything.
  if (plan.empty()) {
    showMessage(tr_(kUpdateSettingsSuccess));
    return;
  }

  // Each write copies its own fields into the shared block right before it goes out.
  std::vector<ChainStep> steps;
  if (plan.network) {
    const pages::IpApply ip = *plan.network;
    const AddressForm form = in.form;
    // What the form held when the update was planned; if the camera takes it, it becomes the
    // form's loaded values.
    const pages::AddressState written{in.segment == 0, in.texts[0], in.texts[1], in.texts[2], in.texts[3], in.texts[4]};
    steps.push_back([this, ip, form, written](auto done) {
      // Each step copies its patches into the shared block just before its own write, so one
      // step's fields cannot be overwritten by another before they are sent.
      pages::commitPatches(ip);
      runExchange(ExchangeSpec::write(cameraRequest(Builder::setNetworkSettings, ip.subPage)), true,
                  [this, form, written, done](const ExchangeOutcome &out) {
                    // What the camera took is what the form now holds for its interface.
                    if (writeSucceeded(out) && address_form_ == form) address_loaded_ = written;
                    // The chain goes on with this outcome, whether or not the form still belongs
                    // to the interface written.
                    done(out);
                  });
    });
  }
  if (plan.pppoe) {
    const pages::PageApply p = *plan.pppoe;
    steps.push_back([this, p](auto done) {
      pages::commitPatches(p);
      // The PPPoE step passes its outcome straight to the chain.
      runExchange(ExchangeSpec::write(cameraRequest(Builder::setNetworkSettings, p.subPage)), true, done);
    });
  }
  if (plan.schedule) {
    steps.push_back([this](auto done) {
      // The schedule sheet writes its table and calls done itself; false means it sent nothing.
      if (schedule_sheet_->writeTable(done)) return;
      ExchangeOutcome nothing;  // the table stopped being writable: nothing to send, nothing failed
      nothing.messageKey = std::string(kUpdateSettingsSuccess);
      done(nothing);
    });
  }
  if (plan.zone) {
    const pages::PageApply z = *plan.zone;
    const int row = in.selectedZoneRow;
    steps.push_back([this, z, row](auto done) {
      pages::commitPatches(z);
      SettingsRequest r = cameraRequest(Builder::setAdminSettings, z.subPage);
      r.flag = z.flag;
      runExchange(ExchangeSpec::write(r), true, [this, row, done](const ExchangeOutcome &out) {
        if (writeSucceeded(out)) {
          date_time_.timeZone = row;
          // The zone number is one past the row: row 4 is zone 5. Only a successful write updates
          // what is kept.
          date_time_.zoneNumber = row + 1;
          date_time_.zoneValid = true;
        }
        done(out);
      });
    });
  }

  // Set before the chain starts; the chain's end and closeEvent clear it.
  camera_update_running_ = true;
  startSpinner(camera_spinner_, true);
  camera_update_->setEnabled(false);
  QPointer<XNVSettingView> self(this);
  // The chain reports the first failed outcome or none; a window closed meanwhile is left alone.
  runWriteChain(std::move(steps), [self](const std::optional<ExchangeOutcome> &failure) {
    if (!self) return;
    self->camera_update_running_ = false;
    self->startSpinner(self->camera_spinner_, false);
    self->camera_update_->setEnabled(true);
    if (failure && LogOn(LOG_INFO))
      print_log("faild %d, failed reason = %d\n", failure->responseCode, failure->failedReason);
    // The first failure's text, or the success text when every step passed.
    self->showMessage(failure ? failure->text(self->deps_.lookup) : self->tr_(kUpdateSettingsSuccess));
  });
}

// ---------------------------------------------------------------------------------------------
// Firmware check, FTP upgrade, reboot

void XNVSettingView::checkFWUpgrade() {
  // Set even when nothing is known of the camera; a wrong administrator clears it again.
  is_check_fw_clicked_ = true;
  const std::shared_ptr<link::CamInfo> cam = deps_.model->GetCamInfo(node_.camID);
  if (!cam) return;  // nothing known of the camera yet: no message
  FirmwareCameraFacts facts;
  facts.camID = node_.camID;
  facts.clientModelID = cam->clientModelID();
  facts.fwVersion = cam->fw_version();
  // The third function byte of the camera's info goes to the matcher with the model and firmware
  // version.
  facts.functionByte2 = cam->functionBits()[2];
  const FirmwareMatch m = FirmwareCatalogMatcher::check(facts, deps_.model->lastesVersionInfo_Dict_For_HTTP(),
                                                        deps_.model->clientModelMapping());
  switch (m.verdict) {
    // No check is possible: the reason goes to the upgrade log only, and the user sees nothing.
    case FirmwareVerdict::NoCheck:
      if (LogOn(LOG_UPGRADE)) print_log("firmware check: %s\n", m.why.toUtf8().constData());
      return;
    case FirmwareVerdict::Offer:
      promptNewFirmwareAvailable(m.latestVersion);
      return;
    case FirmwareVerdict::NotApplicable:
    // No matching entry and already up to date end with the same message.
    case FirmwareVerdict::Latest:
      showMessage(tr_("you are using the latest firmware version"));
      return;
  }
}

void XNVSettingView::promptNewFirmwareAvailable(uint32_t latest) {
  Question q;
  q.message = tr_("new firmware available");
  // The camera ID, the localized phrase, then "v" with the latest version number and the question;
  // for a latest version of 42 the middle reads "v42".
  q.informative = QStringLiteral("%1 %2 v%3 %4")
                      .arg(node_.camID, tr_("camera has new firmware"))
                      .arg(latest)
                      .arg(tr_("available.Upgrade it now?"));
  q.okLabel = tr_("yes");
  q.cancelLabel = tr_("cancel");
  QPointer<XNVSettingView> self(this);
  deps_.dialogs->confirm(q, [self](bool ok) {
    // "yes" only runs the credential probe below.
    if (self && ok) self->firmwareProbe();
  });
}

void XNVSettingView::firmwareProbe() {
  // Only the credentials are tested: the answer loads nothing, and "yes" starts no upgrade
  // (firmware goes up through the FTP form).
  SettingsRequest probe;
  probe.builder = Builder::getPushAlarmSettings;
  probe.camID = node_.camID;
  if (camera_credentials_) {
    probe.user = camera_credentials_->user;
    probe.password = camera_credentials_->password;
  }
  runExchange(ExchangeSpec::read(probe), false, [this](const ExchangeOutcome &out) {
    // A loaded answer shows nothing; only a failure is reported.
    if (out.loaded()) return;
    if (out.failedReason == kReasonWrongAdmin) is_check_fw_clicked_ = false;
    showMessage(out.text(deps_.lookup));
  });
}

void XNVSettingView::ftpUpgrade() {
  const QString server = ftp_server_->text(), user = ftp_user_->text(), password = ftp_password_->text(),
                name = ftp_name_->text();
  // A non-empty refusal from the form check stops the upgrade before anything is written.
  if (const QString refusal = ftpFormCheck(server, user, password, name); !refusal.isEmpty()) {
    showMessage(refusal);
    return;
  }
  // The form goes into the shared admin block; SetBlockText fills each room from the UTF-8 text,
  // which the validators have already kept within its byte limit.
  link::UPGRADE_FTP_T &ftp = link::gOtherSettings_admin.upgrade.ftp;
  link::SetBlockText(ftp.server, server.toStdString());
  link::SetBlockText(ftp.user, user.toStdString());
  link::SetBlockText(ftp.password, password.toStdString());
  link::SetBlockText(ftp.file_name, name.toStdString());
  // The camera is allowed to restart once the upgrade is done.
  link::gOtherSettings_admin.do_not_restart = 0;

  SettingsRequest r;
  r.builder = Builder::setAdminSettings;
  r.camID = node_.camID;
  if (camera_credentials_) {
    r.user = camera_credentials_->user;
    r.password = camera_credentials_->password;
  }
  r.subPage = 3;
  r.flag = 0;
  // Sent directly on the copy link, not through runExchange: no result is waited for, and a write
  // running on the exchange does not hold this back.
  record_link_->send(r);

  pages::UpgradeProgressDialog::Deps d;
  // Ticker and snapshot source are used only when injected; otherwise the dialog keeps its own.
  if (deps_.makeUpgradeTicker) d.ticker = deps_.makeUpgradeTicker();
  if (deps_.upgradeSnapshot) d.snapshot = deps_.upgradeSnapshot;
  d.lookup = deps_.lookup;
  upgrade_ = std::make_unique<pages::UpgradeProgressDialog>(*deps_.dialogs, std::move(d));
  upgrade_->open();
}

void XNVSettingView::reboot() {
  // Any spinner from an earlier request is hidden before the question appears.
  startSpinner(camera_spinner_, false);
  Question q;
  q.message = tr_("are you sure to reboot the remote device?");
  q.okLabel = tr_("ok");
  q.cancelLabel = tr_("cancel");
  QPointer<XNVSettingView> self(this);
  deps_.dialogs->confirm(q, [self](bool ok) {
    if (!self || !ok) return;
    // A reboot needs a stored administrator with a non-empty user name; otherwise the confirmed
    // question sends nothing.
    if (!self->camera_credentials_ || self->camera_credentials_->user.isEmpty()) return;
    SettingsRequest r;
    r.builder = Builder::reboot;
    r.camID = self->node_.camID;
    r.user = self->camera_credentials_->user;
    r.password = self->camera_credentials_->password;
    self->startSpinner(self->camera_spinner_, true);
    // The callback uses a plain pointer to the window; the destructor and closeEvent both cancel
    // the exchange that would call it.
    self->runExchange(ExchangeSpec::reboot(r), true, [raw = self.data()](const ExchangeOutcome &out) {
      raw->startSpinner(raw->camera_spinner_, false);
      raw->camera_update_->setEnabled(true);
      // A silent end means the camera went down to restart, which is the expected result; nothing
      // is shown.
      if (out.end == ExchangeOutcome::End::Silent) return;  // the camera restarts: nothing to say
      if (out.failedReason == kReasonWrongAdmin) raw->is_check_fw_clicked_ = false;
      raw->showMessage(out.text(raw->deps_.lookup));
    });
  });
}

// ---------------------------------------------------------------------------------------------
// ID/PW page and closing

void XNVSettingView::idpwUpdataClicked() {
  const QString name = text_name_->text(), id = text_id_->text(), password = text_password_->text();
  static const QRegularExpression nine(QStringLiteral("^[0-9]{9}$"));
  // The checks run in order and the first failure is the only message: name, nine digits, a usable
  // ID, then the password.
  if (name.isEmpty()) return showMessage(tr_("camera Name cannot be empty"));
  if (!nine.match(id).hasMatch()) return showMessage(tr_("camID must be 9 digits"));
  if (!ui::IsUsableCameraId(id)) return showMessage(tr_("camera ID not valid"));
  if (password.isEmpty()) return showMessage(tr_("password cannot be empty"));
  // The list delegate is preferred; the window's own delegate is used only when there is none.
  if (ui::OstrelDelegate *list = list_delegate_ != nullptr ? list_delegate_ : delegate_) {
    const QString other = list->shouldAllowUpdateCamera(id, &node_);
    // A null string means no other camera holds this ID; otherwise that camera is named under the
    // message.
    if (!other.isNull()) {
      return showMessage(QStringLiteral("%1\n(%2)").arg(tr_("this ID is already in the camera list."), other));
    }
    list->cameraInfoUpdated(name, id, password, false, &node_);
  }
  // The new name, ID and password are announced whether or not a delegate was found, and the
  // window then closes.
  emit handleChangePasswordFromSetting(
      QVariantMap{{QStringLiteral("camName"), name}, {QStringLiteral("camID"), id}, {QStringLiteral("camPassword"), password}});
  close();
}

void XNVSettingView::cancelBtnClicked() { close(); }

void XNVSettingView::closeEvent(QCloseEvent *event) {
  // Closing ends every exchange; no alert follows a closed window.
  exchange_->cancel();
  pending_.reset();
  // The chain cannot report once the exchange is cancelled, so its running flag is cleared here.
  camera_update_running_ = false;  // its chain ended with the exchange
  // A pending video result message is dropped with the window.
  result_ticker_->stop();
  // An open upgrade progress window closes with the settings window.
  if (upgrade_ && upgrade_->window() != nullptr && upgrade_->window()->isOpen()) upgrade_->window()->close();
  upgrade_.reset();
  // The delegate is told only once, however many times the window is closed.
  if (!close_reported_) {
    close_reported_ = true;
    if (delegate_ != nullptr) delegate_->closeSettingWindow();
  }
  QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The camera page's sheets

SheetContext XNVSettingView::sheetContext() {
  SheetContext c;
  // Sheets run on the window's exchange, so their requests wait behind a running write like any
  // other.
  c.run = [this](const ExchangeSpec &spec, bool isWrite, SheetContext::Done done) {
    runExchange(spec, isWrite, std::move(done));
  };
  c.dialogs = deps_.dialogs;
  c.lookup = deps_.lookup;
  // Built each time it is called, so a sheet's request carries the credentials stored at that
  // moment.
  c.request = [this](Builder builder, int subPage) { return cameraRequest(builder, subPage); };
  return c;
}

void XNVSettingView::buildSheetControllers() {
  // Sheets are found by the names buildSheets gave them, so this must run after buildSheets.
  auto sheetNamed = [this](const char *name) { return findChild<QDialog *>(QString::fromLatin1(name)); };
  wifi_sheet_ = new WindowWifiSheet(sheetNamed("wifiSheet"), sheetContext());
  email_sheet_ = new WindowEmailSheet(sheetNamed("emailSheet"), sheetContext());
  speaker_sheet_ = new WindowSpeakerSheet(sheetNamed("speakerSheet"), sheetContext());
  sd_sheet_ = new WindowSdSheet(sheetNamed("sdSheet"), sheetContext());

  // The schedule controller gets the camera page's outline view as well as the event sheet.
  schedule_sheet_ = new WindowScheduleSheet(findChild<QListView *>(QStringLiteral("scheduleOutlineView")),
                                            sheetNamed("eventSheet"), sheetContext());

  // A sheet opens only once the camera page has logged in: its requests carry the credentials.
  auto opener = [this](const char *button, std::function<void()> open) {
    // A missing button is skipped without a message.
    if (auto *b = findChild<QPushButton *>(QString::fromLatin1(button)))
      connect(b, &QPushButton::clicked, this, [this, open = std::move(open)] {
        // Clicks before login do nothing, since the sheets' requests need the credentials.
        if (camera_credentials_) open();
      });
  };
  opener("wifiSetupBtn", [this] { wifi_sheet_->open(); });
  opener("emailSetupBtn", [this] { email_sheet_->open(); });
  opener("speakerSetupBtn", [this] { speaker_sheet_->open(); });
  opener("sdSetupBtn", [this] { sd_sheet_->open(); });
  opener("scheduleEditBtn", [this] { schedule_sheet_->editEvent(); });
  opener("scheduleNewBtn", [this] { schedule_sheet_->newEvent(); });
  opener("scheduleDeleteBtn", [this] { schedule_sheet_->deleteEvent(); });

  // Leaving an alarm sheet decides whether its action may take a schedule entry.
  connect(email_sheet_->sheet(), &QDialog::finished, this,
          [this] { schedule_sheet_->setScheduleEnabled(0, email_sheet_->scheduleBox()->isChecked()); });
  // Schedule actions are indexed 0 for email, 1 for speaker and 2 for SD.
  connect(speaker_sheet_->sheet(), &QDialog::finished, this,
          [this] { schedule_sheet_->setScheduleEnabled(1, speaker_sheet_->scheduleBox()->isChecked()); });
  connect(sd_sheet_->sheet(), &QDialog::finished, this,
          [this] { schedule_sheet_->setScheduleEnabled(2, sd_sheet_->scheduleRow()->isChecked()); });

  // The Wi-Fi sheet's address button: the network tab's form shows the Wi-Fi interface's
  // addresses (without reading the wired ones over them).
  connect(wifi_sheet_, &WindowWifiSheet::wifiAddressSettingsRequested, this,
          [this](const pages::AddressState &a, bool) {
            {
              // Signals are blocked while the network tab is selected, so the switch does not
              // start a wired read that would overwrite the Wi-Fi addresses.
              const QSignalBlocker block(camera_tabs_);
              camera_tabs_->setCurrentIndex(1);
            }
            // The form now belongs to the Wi-Fi interface, and a later update compares with these
            // addresses.
            showAddressForm(AddressForm::Wifi, a);
          });
  // Once the Wi-Fi sheet has read its page the form addresses the Wi-Fi interface: it shows the
  // Wi-Fi DHCP flag and addresses, never the wired ones.
  connect(wifi_sheet_, &WindowWifiSheet::wifiAddressesLoaded, this,
          [this](const pages::AddressState &a) { showAddressForm(AddressForm::Wifi, a); });
}

}  // namespace ostrel::settings::xnv
