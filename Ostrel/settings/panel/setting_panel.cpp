/*
 * Builds and drives the settings panel. build makes the content canvas and backgrounds, then
 * buildNib adds the tab strip, action buttons, lists, documents and chart controls. buildRows then
 * turns the panelControlRows table into controls, so buildNib must come first: rows attach arrow
 * buttons to the list viewports it made. A tab click runs functionTabClicked, which looks the tab
 * up in kTabCases and hides whole pages through kHideTable. It then shows or hides control groups
 * and finishes with one follow-up step. Camera-facing services arrive through PanelEnv, whose
 * lookup and ticker get defaults if empty. A single PanelPoll carries the temperature request and
 * is stopped on every tab change.
 */
#include "settings/panel/setting_panel.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "ui/cam_id_validator.h"
#include "ui/strings.h"
#include "link/link_state.h"
#include "link/settings_requests.h"
#include "link/share_data.h"
#include "pictures/pictures.h"
#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_logic.h"
#include "settings/panel/panel_tag.h"
#include "settings/panel/panel_text_limits.h"
#include "settings/panel/panel_widgets.h"

namespace ostrel::panel {
namespace {

// buildRows compares a row's chosen colour against these three to pick one of four shared
// palettes, so they must stay distinct from each other and from white.
const QColor kGrey(128, 128, 128);
const QColor kGreen(0, 255, 0);
const QColor kBlue = QColor::fromRgb(kChosenTextRgb);


// ---- named controls the hide and tab tables address

enum class Ctl : uint8_t {
  cancelButton, updateButton, doneButton, cameraSettingTitle, tabTitle,
  wiredStateSegmentedControl, wifiCheckButton, wifiListScrollView, additionalScrollView, optionScrollView,
  pppoeCheckButton, emailTriggerCheckButton, emailAlarmMotionCheckButton, emailAlarmPirCheckButton,
  emailAlarmScheduleCheckButton, sendEmailCheckButton, useDefaultStmpSeverCheckButton,
  speakerAlarmMotionCheckButton, speakerAlarmPirCheckButton, speakerAlarmScheduleCheckButton,
  speakerAlarmTriggerCheckButton, speakerAlarmTestButton, recordTriggerCheckButton, alwaysRecordingCheckButton,
  scheduleRecordingCheckButton, circlarRecordingCheckButton, stopRecordingCheckButton, schedulingScrollView,
  timeperiodButton, datePicker, startTimeText, endTimeText, weekDay0, weekDay1, weekDay2, weekDay3, weekDay4,
  weekDay5, weekDay6, daylightSavingTimeCheckButton, comboBox_TimeZone, comboBox_DaylightTimeMonth,
  comboBox_DaylightTimeWeek, comboBox_DaylightTimeDay, nas_cloudStorageScrollView, hostingView,
  celsiusAndFahrenheitSwitchButton, dateStateSegmentedControl, autoCheckButton, microphoneCheckButton,
  timeDisplayCheckButton, videoFlipCheckButton, currentStatusText, ledNumberText, nightModeTitle, scheduleText,
  comboBox_LedNumber, comboBox_beginHour, comboBox_beginMinute, comboBox_endHour, comboBox_endMinute,
  checkFirmwareButton,
};

// Maps a table name to the control currently held in c. The casts turn the panel's own button and
// label types into QWidget. A control not built yet comes back null, and hideIf and act skip it.
// nullptr is returned for a value outside the enum.
QWidget *resolve(PanelControls &c, Ctl k) {
  switch (k) {
    case Ctl::cancelButton: return static_cast<QWidget *>(c.cancelButton);
    case Ctl::updateButton: return static_cast<QWidget *>(c.updateButton);
    case Ctl::doneButton: return static_cast<QWidget *>(c.doneButton);
    case Ctl::cameraSettingTitle: return c.cameraSettingTitle;
    case Ctl::tabTitle: return c.tabTitle;
    case Ctl::wiredStateSegmentedControl: return static_cast<QWidget *>(c.wiredStateSegmentedControl);
    case Ctl::wifiCheckButton: return c.wifiCheckButton;
    case Ctl::wifiListScrollView: return c.wifiListScrollView;
    case Ctl::additionalScrollView: return c.additionalScrollView;
    case Ctl::optionScrollView: return c.optionScrollView;
    case Ctl::pppoeCheckButton: return c.pppoeCheckButton;
    case Ctl::emailTriggerCheckButton: return c.emailTriggerCheckButton;
    case Ctl::emailAlarmMotionCheckButton: return c.emailAlarmMotionCheckButton;
    case Ctl::emailAlarmPirCheckButton: return c.emailAlarmPirCheckButton;
    case Ctl::emailAlarmScheduleCheckButton: return c.emailAlarmScheduleCheckButton;
    case Ctl::sendEmailCheckButton: return c.sendEmailCheckButton;
    case Ctl::useDefaultStmpSeverCheckButton: return c.useDefaultStmpSeverCheckButton;
    case Ctl::speakerAlarmMotionCheckButton: return c.speakerAlarmMotionCheckButton;
    case Ctl::speakerAlarmPirCheckButton: return c.speakerAlarmPirCheckButton;
    case Ctl::speakerAlarmScheduleCheckButton: return c.speakerAlarmScheduleCheckButton;
    case Ctl::speakerAlarmTriggerCheckButton: return c.speakerAlarmTriggerCheckButton;
    case Ctl::speakerAlarmTestButton: return static_cast<QWidget *>(c.speakerAlarmTestButton);
    case Ctl::recordTriggerCheckButton: return c.recordTriggerCheckButton;
    case Ctl::alwaysRecordingCheckButton: return c.alwaysRecordingCheckButton;
    case Ctl::scheduleRecordingCheckButton: return c.scheduleRecordingCheckButton;
    case Ctl::circlarRecordingCheckButton: return c.circlarRecordingCheckButton;
    case Ctl::stopRecordingCheckButton: return c.stopRecordingCheckButton;
    case Ctl::schedulingScrollView: return c.schedulingScrollView;
    case Ctl::timeperiodButton: return static_cast<QWidget *>(c.timeperiodButton);
    case Ctl::datePicker: return c.datePicker;
    case Ctl::startTimeText: return static_cast<QWidget *>(c.startTimeText);
    case Ctl::endTimeText: return static_cast<QWidget *>(c.endTimeText);
    case Ctl::weekDay0: return c.weekDayBoxes[0];
    case Ctl::weekDay1: return c.weekDayBoxes[1];
    case Ctl::weekDay2: return c.weekDayBoxes[2];
    case Ctl::weekDay3: return c.weekDayBoxes[3];
    case Ctl::weekDay4: return c.weekDayBoxes[4];
    case Ctl::weekDay5: return c.weekDayBoxes[5];
    case Ctl::weekDay6: return c.weekDayBoxes[6];
    case Ctl::daylightSavingTimeCheckButton: return c.daylightSavingTimeCheckButton;
    case Ctl::comboBox_TimeZone: return c.comboBox_TimeZone;
    case Ctl::comboBox_DaylightTimeMonth: return c.comboBox_DaylightTimeMonth;
    case Ctl::comboBox_DaylightTimeWeek: return c.comboBox_DaylightTimeWeek;
    case Ctl::comboBox_DaylightTimeDay: return c.comboBox_DaylightTimeDay;
    case Ctl::nas_cloudStorageScrollView: return c.nas_cloudStorageScrollView;
    case Ctl::hostingView: return c.hostingView;
    case Ctl::celsiusAndFahrenheitSwitchButton: return static_cast<QWidget *>(c.celsiusAndFahrenheitSwitchButton);
    case Ctl::dateStateSegmentedControl: return static_cast<QWidget *>(c.dateStateSegmentedControl);
    case Ctl::autoCheckButton: return c.autoCheckButton;
    case Ctl::microphoneCheckButton: return c.microphoneCheckButton;
    case Ctl::timeDisplayCheckButton: return c.timeDisplayCheckButton;
    case Ctl::videoFlipCheckButton: return c.videoFlipCheckButton;
    case Ctl::currentStatusText: return c.currentStatusText;
    case Ctl::ledNumberText: return c.ledNumberText;
    case Ctl::nightModeTitle: return c.nightModeTitle;
    case Ctl::scheduleText: return static_cast<QWidget *>(c.scheduleText);
    case Ctl::comboBox_LedNumber: return c.comboBox_LedNumber;
    case Ctl::comboBox_beginHour: return c.comboBox_beginHour;
    case Ctl::comboBox_beginMinute: return c.comboBox_beginMinute;
    case Ctl::comboBox_endHour: return c.comboBox_endHour;
    case Ctl::comboBox_endMinute: return c.comboBox_endMinute;
    case Ctl::checkFirmwareButton: return static_cast<QWidget *>(c.checkFirmwareButton);
  }
  return nullptr;
}

// One item of a hide or show list: a whole collection or one named control.
struct Item {
  bool isCollection;
  Collection collection;
  Ctl ctl;
};
// The member that isCollection does not select gets a filler value; hideUIComponent reads only the
// selected one.
constexpr Item col(Collection c) { return {true, c, Ctl::cancelButton}; }
constexpr Item ctl(Ctl k) { return {false, Collection::Count, k}; }

struct HideRow {
  int codeA, codeB;  // the codes this row answers (10 and 11 share one)
  // Only the first `count` items are read; the remaining slots of the 16 stay value-initialised.
  std::array<Item, 16> items;
  int count;
};

using CC = Collection;
// hideUIComponent scans every row, so a code with no row here hides only the four controls it
// hides for every code. A control may sit in several rows; optionScrollView, for instance, hides
// for codes 14 and 16.
constexpr HideRow kHideTable[] = {
    {10, 11,
     {ctl(Ctl::wiredStateSegmentedControl), col(CC::wiredNetworkItemArray), col(CC::wifiNetworkItemArray),
      ctl(Ctl::wifiCheckButton), col(CC::wifiSecurityArray), ctl(Ctl::wifiListScrollView),
      ctl(Ctl::additionalScrollView)},
     7},
    {12, 12, {col(CC::advanceItemArray), ctl(Ctl::pppoeCheckButton)}, 2},
    {13, 13,
     {col(CC::emailAlarmItemArray), col(CC::recipientItemArray), col(CC::SMTPItemArray),
      ctl(Ctl::emailTriggerCheckButton), ctl(Ctl::emailAlarmMotionCheckButton), ctl(Ctl::emailAlarmPirCheckButton),
      ctl(Ctl::emailAlarmScheduleCheckButton), ctl(Ctl::sendEmailCheckButton),
      ctl(Ctl::useDefaultStmpSeverCheckButton)},
     9},
    {14, 14,
     {col(CC::speakerAlarmItemArray), ctl(Ctl::speakerAlarmMotionCheckButton), ctl(Ctl::speakerAlarmPirCheckButton),
      ctl(Ctl::speakerAlarmScheduleCheckButton), ctl(Ctl::speakerAlarmTriggerCheckButton),
      ctl(Ctl::speakerAlarmTestButton), ctl(Ctl::optionScrollView)},
     7},
    {15, 15,
     {col(CC::sdCardItemArray), ctl(Ctl::recordTriggerCheckButton), ctl(Ctl::alwaysRecordingCheckButton),
      ctl(Ctl::scheduleRecordingCheckButton), ctl(Ctl::circlarRecordingCheckButton),
      ctl(Ctl::stopRecordingCheckButton)},
     6},
    {16, 16,
     {ctl(Ctl::optionScrollView), ctl(Ctl::additionalScrollView), ctl(Ctl::schedulingScrollView),
      ctl(Ctl::timeperiodButton), ctl(Ctl::datePicker), ctl(Ctl::startTimeText), ctl(Ctl::endTimeText),
      col(CC::scheduleWeekDayItemArray), ctl(Ctl::weekDay0), ctl(Ctl::weekDay1), ctl(Ctl::weekDay2),
      ctl(Ctl::weekDay3), ctl(Ctl::weekDay4), ctl(Ctl::weekDay5), ctl(Ctl::weekDay6)},
     15},
    {17, 17,
     {col(CC::dateTimeItemArray), col(CC::timeZoneItemArray), ctl(Ctl::daylightSavingTimeCheckButton),
      ctl(Ctl::comboBox_TimeZone), ctl(Ctl::comboBox_DaylightTimeMonth), ctl(Ctl::comboBox_DaylightTimeWeek),
      ctl(Ctl::comboBox_DaylightTimeDay)},
     7},
    {18, 18, {col(CC::upgradeItemArray), ctl(Ctl::checkFirmwareButton)}, 2},
    {20, 20, {ctl(Ctl::nas_cloudStorageScrollView)}, 1},
    {50, 50,
     {ctl(Ctl::hostingView), ctl(Ctl::celsiusAndFahrenheitSwitchButton), ctl(Ctl::dateStateSegmentedControl)}, 3},
};

// ---- the tab cases

enum Act : int8_t { K = 0, SHOW = 1, HIDE = 2 };
// setIdRows receives this as an int and casts it back, so the value order must match its switch.
enum class IdRows : int8_t { NewFolder, NewCamera, FromNode, Hide, Rename };
// The single step functionTabClicked runs last, after every show and hide.
enum class Then : int8_t { None, TemperatureFlag, RedrawAndVideo, Video, Capabilities, TemperatureRequest };
// Which action buttons get their frames reset to the defaults from panel_geometry.
enum class Frames : int8_t { None, CancelDone, Update, Cancel };

// One row per tab tag. K leaves a control as it was, SHOW and HIDE set it, and background (1..3)
// goes to setBackgroundImage.
struct TabCase {
  const char *nameKey;  // nullptr: unchanged
  int hideSet;          // 0 none, 1 the page set, 2 the page set and 50
  bool spinnerEarly;    // show and spin before the rest
  bool spinnerLate;     // show and spin after the hiding
  int background;
  Act tabTitle, update, cancel, done;
  Frames frames;
  IdRows idRows;
  Act stream, option, videoHeaders, videoRows, chart;
  Then then;
};

// Indexed by the tab tag, in the same order as buildNib's kTabKeys. Traced for tab 6 (temperature
// chart): pages and code 50 are hidden, tab title and cancel shown, update and done hidden, and ID
// rows hidden. The chart host stays hidden, the spinner starts after the hiding, and the
// temperature request is sent.
constexpr TabCase kTabCases[kTabCount] = {
    /*0*/ {"name2", 0, false, false, 1, SHOW, HIDE, SHOW, SHOW, Frames::None, IdRows::NewFolder, K, K, K, K, K,
           Then::None},
    /*1*/ {"name", 2, false, false, 1, SHOW, HIDE, SHOW, SHOW, Frames::CancelDone, IdRows::NewCamera, HIDE, HIDE,
           HIDE, HIDE, HIDE, Then::None},
    /*2*/ {"name", 2, false, false, 1, SHOW, HIDE, SHOW, SHOW, Frames::CancelDone, IdRows::FromNode, HIDE, HIDE,
           HIDE, HIDE, HIDE, Then::TemperatureFlag},
    /*3*/ {nullptr, 1, true, false, 2, HIDE, SHOW, HIDE, HIDE, Frames::Update, IdRows::Hide, K, HIDE, HIDE, HIDE,
           HIDE, Then::RedrawAndVideo},
    /*4*/ {nullptr, 1, true, false, 2, HIDE, SHOW, HIDE, HIDE, Frames::Update, IdRows::Hide, HIDE, HIDE, K, HIDE,
           HIDE, Then::Video},
    /*5*/ {nullptr, 1, false, false, 3, HIDE, HIDE, HIDE, HIDE, Frames::Update, IdRows::Hide, HIDE, HIDE, HIDE, HIDE,
           HIDE, Then::Capabilities},
    /*6*/ {nullptr, 2, false, true, 1, SHOW, HIDE, SHOW, HIDE, Frames::Cancel, IdRows::Hide, HIDE, HIDE, HIDE, HIDE,
           HIDE, Then::TemperatureRequest},
    /*7*/ {"name2", 0, false, false, 1, K, K, K, K, Frames::None, IdRows::Rename, K, K, K, K, K, Then::None},
};

// The arrows that stand on a list's row (the Wi-Fi address settings, the time period).
constexpr int kRowArrowSize = 20;

// Room on each side of a tab's title.
constexpr int kTabTitlePadding = 10;

// The ground of the panel's lists, a shade of the panel's own dark, and their chosen row.
constexpr QRgb kListGround = 0xFF1B2726;
constexpr QRgb kListHighlight = 0xFF2F5F9E;

// Text in `color` on no background: fields and labels show the panel's background through them.
// A palette rather than a style sheet: style sheets on some 300 controls would dominate start-up.
QPalette textPalette(const QColor &color) {
  // The colour goes into all three groups, so a read-only, unfocused or disabled control keeps it.
  // Base and Window are set for every group at once.
  QPalette p = QApplication::palette();
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Active, role, color);
    p.setColor(QPalette::Inactive, role, color);
    p.setColor(QPalette::Disabled, role, color);
  }
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Window, Qt::transparent);
  return p;
}

// The Disabled group gets its own ground and a grey text, so a disabled list keeps the dark ground
// but reads dimmed.
QPalette listPalette() {
  QPalette p = QApplication::palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Base, QColor::fromRgb(kListGround));
    p.setColor(group, QPalette::AlternateBase, QColor::fromRgb(kListGround).lighter(115));
    p.setColor(group, QPalette::Text, Qt::white);
    p.setColor(group, QPalette::Highlight, QColor::fromRgb(kListHighlight));
    p.setColor(group, QPalette::HighlightedText, Qt::white);
  }
  p.setColor(QPalette::Disabled, QPalette::Base, QColor::fromRgb(kListGround));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(150, 150, 150));
  return p;
}

// Null is skipped, so table entries for controls that were never built cost nothing.
void hideIf(QWidget *w, bool hidden) {
  if (w) w->setHidden(hidden);
}
// K does nothing, which is how a tab case leaves a control in whatever state the previous tab left
// it.
void act(QWidget *w, Act a) {
  if (a == SHOW) hideIf(w, false);
  else if (a == HIDE) hideIf(w, true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PanelEnv PanelEnv::application() {
  PanelEnv env;
  env.lookup = [](std::string_view key) { return ui::localized(key); };
  env.image = [](const QString &name) { return pictures::image(name.toStdString()); };
  env.makeTicker = [] { return TimerTicker::settingsPoll(); };
  // Gives nullopt when ShareData knows no camera with this ID; setTemperatureFlag then leaves
  // temperature unsupported.
  env.functionBits = [](const QString &camID) -> std::optional<link::CamInfo::FunctionBits> {
    auto info = link::ShareData::instance()->GetCamInfo(camID);
    if (!info) return std::nullopt;
    return info->functionBits();
  };
  env.beginTemperatureExchange = [](const QString &camID) {
    return link::ShareData::instance()->beginSettingsExchange(camID, {kTemperatureReplyType});
  };
  env.getTemperatureRecord = [](const QString &camID) {
    return link::GetTemperatureRecord(camID.toStdString());
  };
  env.setAddCameraState = [](bool on) { link::isAddCameraState.store(on); };
  return env;
}

// Missing services get defaults before anything uses them. A lookup falls back to the key's own
// text, and a ticker falls back to ManualTicker. The callback given to PanelPoll checks
// progressIndicator because poll_ exists before build creates the spinner.
SettingPanel::SettingPanel(PanelLogic *logic, PanelEnv env, QWidget *parent)
    : QWidget(parent), logic_(logic), env_(std::move(env)) {
  if (!env_.lookup) env_.lookup = [](std::string_view key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); };
  if (!env_.makeTicker) env_.makeTicker = [] { return std::make_unique<ManualTicker>(); };
  poll_ = std::make_unique<PanelPoll>(env_.makeTicker(), [this] {
    if (c_.progressIndicator) {
      c_.progressIndicator->stopAnimation();
      c_.progressIndicator->hide();
    }
  });
  // Runs after env_ is complete, since building calls tr_ and env_.image throughout.
  build();
}

// Stopping first keeps the poll's tick, which captures this, from reaching the panel while its
// members go away.
SettingPanel::~SettingPanel() { poll_->stop(); }

QString SettingPanel::tr_(std::string_view key) const { return env_.lookup(key); }

// Hands out a view onto the named array in c_. Collection::Count, or any value outside the switch,
// gives an empty span, so loops over it do nothing.
std::span<QWidget *> SettingPanel::collection(Collection c) {
  switch (c) {
    case CC::idPasswordTable: return c_.idPasswordTable;
    case CC::streamSettingTable: return c_.streamSettingTable;
    case CC::videoSettingTable: return c_.videoSettingTable;
    case CC::cameraSettingTable: return c_.cameraSettingTable;
    case CC::cameraSettingTable2: return c_.cameraSettingTable2;
    case CC::videoItemArray: return c_.videoItemArray;
    case CC::controlItemArray: return c_.controlItemArray;
    case CC::camInfoItemArray: return c_.camInfoItemArray;
    case CC::informationItemArray: return c_.informationItemArray;
    case CC::wiredNetworkItemArray: return c_.wiredNetworkItemArray;
    case CC::wifiNetworkItemArray: return c_.wifiNetworkItemArray;
    case CC::advanceItemArray: return c_.advanceItemArray;
    case CC::emailAlarmItemArray: return c_.emailAlarmItemArray;
    case CC::speakerAlarmItemArray: return c_.speakerAlarmItemArray;
    case CC::nasDropboxItemArray: return c_.nasDropboxItemArray;
    case CC::sdCardItemArray: return c_.sdCardItemArray;
    case CC::scheduleItemArray: return c_.scheduleItemArray;
    case CC::dateTimeItemArray: return c_.dateTimeItemArray;
    case CC::upgradeItemArray: return c_.upgradeItemArray;
    case CC::wifiSecurityArray: return c_.wifiSecurityArray;
    case CC::recipientItemArray: return c_.recipientItemArray;
    case CC::SMTPItemArray: return c_.SMTPItemArray;
    case CC::scheduleWeekDayItemArray: return c_.scheduleWeekDayItemArray;
    case CC::timeZoneItemArray: return c_.timeZoneItemArray;
    case CC::Count: break;
  }
  return {};
}

void SettingPanel::build() {
  // Cleared first; it is set again at 747 only once all three backgrounds have been checked.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  content_ = new QWidget(this);
  makeCanvas(content_, kContentWidth, kContentHeight);
  // Anchors the fixed-size canvas to the panel's bottom edge. A panel 100 taller than the canvas
  // puts it at y 100, and a shorter panel keeps it at 0 here.
  content_->move(0, std::max(0, height() - int(kContentHeight)));

  // A missing image or image service leaves a null pixmap; paintEvent then draws nothing, and the
  // panel is not marked opaque.
  backgrounds_[0] = env_.image ? env_.image("settingView_background.png") : QPixmap();
  backgrounds_[1] = env_.image ? env_.image("settingView_background2.png") : QPixmap();
  backgrounds_[2] = env_.image ? env_.image("settingView_background3.png") : QPixmap();
  // Backgrounds that cover every pixel, whichever is shown, spare the window's own fill under them.
  setAttribute(Qt::WA_OpaquePaintEvent, std::all_of(backgrounds_.begin(), backgrounds_.end(), [](const QPixmap &b) {
                 return !b.isNull() && !b.hasAlphaChannel();
               }));

  // The fixed choice lists (hours, minutes, months and the like), translated through tr_, which
  // the combo rows fill from.
  lists_ = settings::fixedLists([this](std::string_view key) { return tr_(key); });

  // Order matters: buildRows places arrow buttons inside the viewports of list views that buildNib
  // creates.
  buildNib();
  buildRows();
}

void SettingPanel::buildNib() {
  QFont f13 = QApplication::font();
  f13.setPixelSize(13);

  // Tab strip: left-aligned, hidden tabs take no room.
  tabStrip_ = new QWidget(content_);
  auto *strip = new QHBoxLayout(tabStrip_);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(0);
  static const char *kTabKeys[kTabCount] = {"new folder", "new camera", "ID/Password", "stream setting",
                                            "video setting", "camera setting", "temperature chart", "rename folder"};
  const QPixmap tabImg = env_.image ? env_.image("ostrel_functionTab.png") : QPixmap();
  const QPixmap tabSel = env_.image ? env_.image("ostrel_functionTab_selected.png") : QPixmap();
  for (int i = 0; i < kTabCount; ++i) {
    auto *b = new PanelButton(tabStrip_);
    b->setCheckable(true);
    // Not exclusive: updateTabButtonState alone decides which tab is checked.
    b->setAutoExclusive(false);
    b->setImages(tabImg, tabSel);
    b->setText(tr_(kTabKeys[i]));
    b->setFont(f13);
    // A tab is as wide as its title needs, never narrower than the strip's own step: a cut
    // title ("Video Setti…") names no tab.
    b->setFixedSize(std::max(89, QFontMetrics(f13).horizontalAdvance(b->text()) + 2 * kTabTitlePadding), 34);
    // The tag is the tab's index, and the click handler passes it to functionTabClicked.
    setPanelTag(b, i);
    // Hidden until showTabButton picks the set of tabs for the current node.
    b->setHidden(true);
    strip->addWidget(b);
    connect(b, &QAbstractButton::clicked, this, [this, b] {
      // The click itself toggles a checkable button; the tab state is the panel's to set.
      b->setChecked(!b->isChecked());
      // functionTabClicked then checks exactly this tab through updateTabButtonState.
      functionTabClicked(panelTag(b));
    });
    c_.btnArray[i] = b;
  }
  strip->addStretch(1);
  setSpecFrame(tabStrip_, {5, 620, 715, 34});

  // Its text is set only by updateTabButtonState, which copies the selected tab's title.
  c_.tabTitle = new QLabel(content_);
  c_.tabTitle->setTextFormat(Qt::PlainText);
  c_.tabTitle->setAlignment(Qt::AlignCenter);
  c_.tabTitle->setPalette(textPalette(Qt::white));
  c_.tabTitle->setFont(f13);
  setSpecFrame(c_.tabTitle, {250, 570, 340, 34});

  // Hidden until a tab case with spinnerEarly or spinnerLate shows it; the poll's stop callback
  // hides it again.
  c_.progressIndicator = new BusySpinner(content_);
  setSpecFrame(c_.progressIndicator, {610, 572, 30, 30});
  c_.progressIndicator->hide();

  // Action buttons, in the order update, cancel, done.
  struct Act3 {
    PanelButton *PanelControls::*m;
    const char *key;
    const char *name;
    SpecFrame frame;
  } acts[] = {{&PanelControls::updateButton, "update", "updateButton", kUpdateFrameTab},
              {&PanelControls::cancelButton, "cancel", "cancelButton", kCancelFrameLeft},
              {&PanelControls::doneButton, "ok", "doneButton", kDoneFrame}};
  // Every action button sends itself to the logic. Its panel tag is set to the current tab by
  // functionTabClicked, so one handler serves every tab.
  for (const Act3 &a : acts) {
    auto *b = new PanelButton(content_);
    b->setImages(tabImg, tabSel);
    b->setText(tr_(a.key));
    b->setObjectName(a.name);
    b->setFont(f13);
    setSpecFrame(b, a.frame);
    b->hide();
    connect(b, &QAbstractButton::clicked, this, [this, b] {
      if (logic_) logic_->settingViewButtonClicked(b);
    });
    c_.*(a.m) = b;
  }

  // Lists in frames standing in for their scroll views.
  auto makeList = [&](QWidget *&frame, QListView *&view, int tag) {
    // Each list lives in a margin-free frame, and the frame is what gets hidden, shown and placed.
    // All three share the frame {270, 40, 455, 500}, so they overlap.
    frame = new QWidget(content_);
    auto *lay = new QHBoxLayout(frame);
    lay->setContentsMargins(0, 0, 0, 0);
    view = new QListView(frame);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The lists stand on the panel's dark ground and write in white: a light list ground would
    // swallow the Wi-Fi names, which the panel draws white.
    view->setPalette(listPalette());
    // Fixes every row at 38 px, which placeRowArrow relies on when it centres an arrow on a row.
    view->setItemDelegate(new PanelRowDelegate(view));
    setPanelTag(view, tag);
    lay->addWidget(view);
    setSpecFrame(frame, {270, 40, 455, 500});
    frame->hide();
  };
  makeList(c_.optionScrollView, c_.optionOutlineView, LIST_OPTION);
  makeList(c_.additionalScrollView, c_.additionalOutlineView, LIST_ADDITIONAL);
  makeList(c_.wifiListScrollView, c_.wifiListOutlineView, LIST_WIFI);
  c_.additionalSelectedText = new QLabel(content_);
  c_.additionalSelectedText->setTextFormat(Qt::PlainText);
  c_.additionalSelectedText->hide();

  // Documents of the NAS/cloud page and the schedule editor.
  auto makeDoc = [&](QScrollArea *&area, QWidget *&doc, double w, double h) {
    area = new QScrollArea(content_);
    area->setFrameShape(QFrame::NoFrame);
    // The panel's background shows through the page.
    area->setPalette(textPalette(Qt::white));
    area->setAutoFillBackground(false);
    // Created without a parent; setWidget makes the scroll area its owner.
    doc = new QWidget;
    makeCanvas(doc, w, h);
    doc->setAutoFillBackground(false);
    area->setWidget(doc);
    // The viewport must not fill either, or it would paint over the background that shows through
    // the page.
    area->viewport()->setAutoFillBackground(false);
    setSpecFrame(area, {270, 40, 455, 500});
    area->hide();
  };
  makeDoc(c_.nas_cloudStorageScrollView, c_.nas_cloudStorageView, kNasDocumentWidth, kNasDocumentHeight);
  makeDoc(c_.schedulingScrollView, c_.schedulingView, kScheduleDocumentWidth, kScheduleDocumentHeight);

  // Temperature chart host and its two controls.
  c_.hostingView = new QWidget(content_);
  setSpecFrame(c_.hostingView, {20, 20, 690, 480});
  c_.hostingView->hide();
  c_.dateStateSegmentedControl = new SegmentedControl(content_);
  // Segment 0 is the 24-hour span and segment 1 the 30-day span; the segment index goes to
  // changeStep as it is.
  c_.dateStateSegmentedControl->setLabel(0, QString("24 %1").arg(tr_("hours")));
  c_.dateStateSegmentedControl->setLabel(1, QString("30 %1").arg(tr_("days")));
  setPanelTag(c_.dateStateSegmentedControl, SEGMENTED_CHART_SPAN);
  setSpecFrame(c_.dateStateSegmentedControl, {20, 510, 160, 30});
  c_.dateStateSegmentedControl->hide();
  connect(c_.dateStateSegmentedControl, &SegmentedControl::segmentActivated, this, [this](int s) {
    if (logic_) logic_->changeStep(SEGMENTED_CHART_SPAN, s);
  });
  c_.celsiusAndFahrenheitSwitchButton = new PanelButton(content_);
  c_.celsiusAndFahrenheitSwitchButton->setImages(tabImg, tabSel);
  setSpecFrame(c_.celsiusAndFahrenheitSwitchButton, {190, 510, 60, 30});
  c_.celsiusAndFahrenheitSwitchButton->hide();
  connect(c_.celsiusAndFahrenheitSwitchButton, &QAbstractButton::clicked, this, [this] {
    if (logic_) logic_->celsiusAndFahrenheitSwitchButtonClicked();
  });
}

// Builds one control per entry of panelControlRows, in the table's order. Each control is made by
// its Kind in its holder, with text, font, alignment and colour taken from the row's flags. It is
// then registered in its collection slot and named field. Some rows are followed by extra controls
// built right after them; later widgets stack above earlier siblings, so the table order decides
// what is drawn on top.
void SettingPanel::buildRows() {
  QFont f13 = QApplication::font();
  f13.setPixelSize(13);
  QFont f16 = f13;
  f16.setPixelSize(16);
  const QPixmap arrow = env_.image ? env_.image("ostrel_arrow.png") : QPixmap();
  const QPixmap arrowDown = env_.image ? env_.image("ostrel_arrow_down.png") : QPixmap();

  auto holderOf = [&](Holder h) -> QWidget * {
    switch (h) {
      case Holder::NasDocument: return c_.nas_cloudStorageView;
      case Holder::ScheduleDocument: return c_.schedulingView;
      case Holder::Content: break;
    }
    return content_;
  };
  // The design height each holder gives its children's frames.
  auto holderHeight = [](Holder h) {
    switch (h) {
      case Holder::NasDocument: return kNasDocumentHeight;
      case Holder::ScheduleDocument: return kScheduleDocumentHeight;
      case Holder::Content: break;
    }
    return kContentHeight;
  };
  // Serves both BorderedLabel and ClickableField, which declare the same clicked(QWidget *)
  // signal; the clicked field is passed on to the logic.
  auto connectClick = [&](auto *w) {
    connect(w, &std::remove_pointer_t<decltype(w)>::clicked, this, [this](QWidget *field) {
      if (logic_) logic_->textFiledClicked(field);
    });
  };

  // Made once and shared by every control of a colour, rather than a palette per control.
  const QPalette whitePal = textPalette(Qt::white), greenPal = textPalette(kGreen), greyPal = textPalette(kGrey),
                 bluePal = textPalette(kBlue);
  for (const PanelRow &r : panelControlRows()) {
    QWidget *parent = holderOf(r.holder);
    QWidget *w = nullptr;
    // Check boxes and combos keep the application's font; every other control takes its size.
    const QFont &font = (r.flags & F_FONT16) ? f16 : f13;
    // Text is empty for a missing or empty key and for every check box and combo. F_RAW uses the
    // key verbatim. F_TAB_PREFIX puts a tab first, so a BorderedLabel starts the text at its first
    // 28 px tab stop.
    const QString text = !r.key || !*r.key || r.kind == Kind::CheckBox || r.kind == Kind::Combo ? QString()
                         : (r.flags & F_RAW) ? QString::fromUtf8(r.key)
                         : (r.flags & F_TAB_PREFIX) ? "\t" + tr_(r.key)
                                                    : tr_(r.key);
    // F_RIGHT wins over F_CENTER; without either, text is left-aligned and vertically centred.
    const Qt::Alignment align = (r.flags & F_RIGHT) ? Qt::AlignRight | Qt::AlignVCenter
                                : (r.flags & F_CENTER) ? Qt::AlignCenter
                                                       : Qt::AlignLeft | Qt::AlignVCenter;
    // Priority when several flags are set: green, then grey, then blue, else white.
    const QColor color = (r.flags & F_GREEN) ? kGreen : (r.flags & F_GREY) ? kGrey : (r.flags & F_BLUE) ? kBlue : QColor(Qt::white);
    const QPalette &pal = color == kGreen ? greenPal : color == kGrey ? greyPal : color == kBlue ? bluePal : whitePal;

    switch (r.kind) {
      case Kind::Bordered: {
        auto *b = new BorderedLabel(parent);
        b->setFont(font);
        b->setText(text);
        b->setTextColor(color);
        b->setAlignment(align);
        // Clicks reach the logic only for rows flagged F_DELEGATE.
        if (r.flags & F_DELEGATE) connectClick(b);
        w = b;
        break;
      }
      case Kind::Clickable:
      case Kind::Switch: {
        auto *k = new ClickableField(parent);
        // The font before the text, so the text is measured once.
        k->setFont(font);
        k->setText(text);
        // The call is skipped when the row wants the label's default alignment.
        if (align != k->alignment()) k->setAlignment(align);
        k->setPalette(pal);
        // A Switch row never reports clicks, even with F_DELEGATE, because ClickableField reports
        // only while the expand image is on.
        if (r.kind == Kind::Switch) k->setIsShowExpendImage(false);
        if (r.flags & F_DELEGATE) connectClick(k);
        w = k;
        break;
      }
      case Kind::Value:
      case Kind::Secure:
      case Kind::Placeholder: {
        auto *e = new QLineEdit(parent);
        e->setFrame(false);
        // The font before the text, so the text is laid out once and in its own font.
        e->setFont(font);
        // A new field is empty already; setting "" would only run the editor's change machinery.
        if (!text.isEmpty()) e->setText(text);
        if (align != e->alignment()) e->setAlignment(align);
        e->setPalette(pal);
        // A new field is editable already.
        if (!(r.flags & F_EDITABLE)) {
          e->setReadOnly(true);
          e->setFocusPolicy(Qt::NoFocus);
        }
        // Fields of idPasswordTable get CamIdFieldValidator; every other ID field gets
        // ui::CamIdValidator.
        if (r.flags & F_ID_VALIDATOR)
          e->setValidator(r.collection == CC::idPasswordTable ? new CamIdFieldValidator(e)
                                                              : new ui::CamIdValidator(e));
        if (r.kind == Kind::Secure || (r.flags & F_PASSWORD)) e->setEchoMode(QLineEdit::Password);
        // Replaces any ID validator set just above: a Secure field keeps only the password length
        // check.
        if (r.kind == Kind::Secure) e->setValidator(new PasswordLengthValidator(e));
        w = e;
        break;
      }
      case Kind::Plain: {
        auto *l = new QLabel(parent);
        l->setTextFormat(Qt::PlainText);
        l->setFont(font);
        l->setText(text);
        if (align != l->alignment()) l->setAlignment(align);
        l->setPalette(pal);
        w = l;
        break;
      }
      case Kind::CheckBox: {
        // The slot is chosen in this order. A named member pointer comes first; then a boxIndex of
        // 100 or more picks weekDayBoxes[boxIndex - 100], so 103 is the fourth, Wednesday by
        // kWeekNames. Any other boxIndex picks triggerBoxes[boxIndex].
        QCheckBox **slot = r.box ? &(c_.*(r.box))
                           : r.boxIndex >= 100 ? &c_.weekDayBoxes[size_t(r.boxIndex - 100)]
                                                : &c_.triggerBoxes[size_t(r.boxIndex)];
        if (*slot) {
          // Placed again: in front of the rows built since.
          (*slot)->raise();
          setSpecFrame(*slot, r.frame);
          (*slot)->setHidden(!(r.flags & F_SHOWN));
          // Skips the shared tail below: a second row for a box only raises, frames and shows or
          // hides it, and registers nothing again.
          continue;
        }
        auto *box = new PanelCheckBox(parent);
        // Listed in triggerBoxes index order, which must match the row table's boxIndex values.
        static const char *const kTriggerNames[kTriggerBoxCount] = {
            "schedulingEmailAlarmMotionTrigger",       "schedulingEmailAlarmPirTrigger",
            "schedulingEmailAlarmTemperatureTrigger",  "schedulingSpeakerAlarmMotionTrigger",
            "schedulingSpeakerAlarmPirTrigger",        "schedulingSpeakerAlarmTemperatureTrigger",
            "schedulingNasCloudRecordMotionTrigger",   "schedulingNasCloudRecordPirTrigger",
            "schedulingNasCloudRecordTemperatureTrigger", "schedulingNasCloudRecordContinuous",
            "schedulingSDcardRecordMotionTrigger",     "schedulingSDcardRecordPirTrigger",
            "schedulingSDcardRecordTemperatureTrigger", "schedulingSDcardRecordContinuous"};
        static const char *const kWeekNames[kWeekDaySize] = {
            "schedulingWeekDaySunTrigger", "schedulingWeekDayMonTrigger", "schedulingWeekDayTueTrigger",
            "schedulingWeekDayWedTrigger", "schedulingWeekDayThuTrigger", "schedulingWeekDayFriTrigger",
            "schedulingWeekDaySatTrigger"};
        box->setObjectName(r.box ? r.key
                           : r.boxIndex >= 100 ? kWeekNames[r.boxIndex - 100]
                                                : kTriggerNames[r.boxIndex]);
        // clicked fires for the user's clicks only, not for setChecked, so the logic hears no echo
        // of states it sets.
        connect(box, &QCheckBox::clicked, this, [this, box] {
          if (logic_) logic_->checkButtonClicked(box);
        });
        *slot = box;
        w = box;
        break;
      }
      case Kind::Combo: {
        auto *cb = new QComboBox(parent);
        cb->setObjectName(r.key);
        cb->setEditable(false);
        setPanelTag(cb, r.tag);
        switch (r.tag) {
          case COMBO_BEGIN_HOUR: case COMBO_END_HOUR: cb->addItems(lists_.arrayHour); break;
          case COMBO_BEGIN_MINUTE: case COMBO_END_MINUTE: cb->addItems(lists_.arrayMinute); break;
          case COMBO_LED_NUMBER: cb->addItems(lists_.arrayledNumber); break;
          // The time zone list comes from the logic; without a logic this combo stays empty.
          case COMBO_TIME_ZONE: if (logic_) cb->addItems(logic_->timeZoneNames()); break;
          case COMBO_DAYLIGHT_WEEK: cb->addItems(lists_.whichArray); break;
          case COMBO_DAYLIGHT_DAY: cb->addItems(lists_.dayArray); break;
          case COMBO_DAYLIGHT_MONTH: cb->addItems(lists_.monthArray); break;
          default: break;
        }
        const int tag = r.tag;
        // activated fires only for a choice the user makes, not for setCurrentIndex in code.
        connect(cb, &QComboBox::activated, this, [this, tag](int index) {
          if (logic_) logic_->comboBoxSelectionIsChanging(tag, index);
        });
        c_.*(r.combo) = cb;
        w = cb;
        break;
      }
    }
    // Null only when a row's kind is not one of the cases above.
    if (!w) continue;
    // A control without a tag reads as tag 0 already.
    if (r.kind != Kind::CheckBox && r.kind != Kind::Combo && r.tag != 0) setPanelTag(w, r.tag);
    // A control without a frame reads back as all zeros already.
    if (!(r.flags & F_NO_FRAME) && r.kind != Kind::Placeholder) setSpecFrame(w, r.frame, holderHeight(r.holder));
    w->setHidden(!(r.flags & F_SHOWN));
    // The row's entry must lie inside that collection's array.
    if (r.entry >= 0 && r.collection != CC::Count) collection(r.collection)[size_t(r.entry)] = w;
    switch (r.named) {
      case Named::nameText: c_.nameText = w; break;
      case Named::scheduleText: c_.scheduleText = static_cast<BorderedLabel *>(w); break;
      case Named::cameraSettingTitle: c_.cameraSettingTitle = static_cast<QLabel *>(w); break;
      case Named::currentStatusText: c_.currentStatusText = static_cast<QLabel *>(w); break;
      case Named::ledNumberText: c_.ledNumberText = static_cast<QLabel *>(w); break;
      case Named::nightModeTitle: c_.nightModeTitle = static_cast<QLabel *>(w); break;
      case Named::startTimeText: c_.startTimeText = static_cast<BorderedLabel *>(w); break;
      case Named::endTimeText: c_.endTimeText = static_cast<BorderedLabel *>(w); break;
      case Named::None: break;
    }
    // Nib objects that sit between rows in the build order.
    if (r.collection == CC::cameraSettingTable && r.entry == 3) {
      // (the page title follows as its own row)
    }
    // Built right after the title row, so it stacks above every row built before it.
    if (r.named == Named::cameraSettingTitle) {
      c_.wiredStateSegmentedControl = new SegmentedControl(content_);
      c_.wiredStateSegmentedControl->setLabel(0, tr_("dhcp"));
      c_.wiredStateSegmentedControl->setLabel(1, tr_("static"));
      setPanelTag(c_.wiredStateSegmentedControl, SEGMENTED_WIRED_STATE);
      setSpecFrame(c_.wiredStateSegmentedControl, {275, 500, 160, 30});
      c_.wiredStateSegmentedControl->hide();
      connect(c_.wiredStateSegmentedControl, &SegmentedControl::segmentActivated, this, [this](int s) {
        if (logic_) logic_->changeStep(SEGMENTED_WIRED_STATE, s);
      });
    }
    if (r.collection == CC::wifiSecurityArray && r.entry == 2) {
      // Lives in the Wi-Fi list's viewport and scrolls with it; placeRowArrow puts it on a row.
      c_.wifiIPSettingButton = new PanelButton(c_.wifiListOutlineView->viewport());
      c_.wifiIPSettingButton->setImages(arrow, arrowDown);
      c_.wifiIPSettingButton->resize(kRowArrowSize, kRowArrowSize);
      connect(c_.wifiIPSettingButton, &QAbstractButton::clicked, this, [this] {
        if (logic_) logic_->wifiIPSettingButtonClicked();
      });
    }
    if (r.collection == CC::speakerAlarmItemArray && r.entry == 11) {
      c_.speakerAlarmTestButton = new PanelButton(content_);
      // Drawn as the panel's other buttons are: bare text on the panel reads as a label.
      if (env_.image)
        c_.speakerAlarmTestButton->setImages(env_.image("ostrel_functionTab.png"),
                                             env_.image("ostrel_functionTab_selected.png"));
      c_.speakerAlarmTestButton->setText(tr_("alarm test"));
      setSpecFrame(c_.speakerAlarmTestButton, {275, 250, 120, 34});
      c_.speakerAlarmTestButton->hide();
      connect(c_.speakerAlarmTestButton, &QAbstractButton::clicked, this, [this] {
        if (logic_) logic_->speakerTestBtnClicked();
      });
    }
    // The picker is built after row 22 of the schedule items and stacks above the rows built
    // before it.
    if (r.collection == CC::scheduleItemArray && r.entry == 22) {
      c_.datePicker = new QDateTimeEdit(content_);
      c_.datePicker->setCalendarPopup(false);
      setSpecFrame(c_.datePicker, kDatePickerFrameDateTime);
      c_.datePicker->hide();
      // Every step the user takes is taken at once: "ok" and the start and end texts never take
      // the focus, so a picker that reported only on leaving it would lose the last pick.
      connect(c_.datePicker, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime &picked) {
        if (logic_) logic_->pickerValueChanged(picked);
      });
    }
    if (r.named == Named::endTimeText) {
      // Sits in the additional list's viewport and starts hidden until placeRowArrow shows it on a
      // row.
      c_.timeperiodButton = new PanelButton(c_.additionalOutlineView->viewport());
      c_.timeperiodButton->setImages(arrow, arrowDown);
      c_.timeperiodButton->resize(kRowArrowSize, kRowArrowSize);
      c_.timeperiodButton->hide();
      connect(c_.timeperiodButton, &QAbstractButton::clicked, this, [this] {
        if (logic_) logic_->timeperiodButtonClicked();
      });
    }
    if (r.collection == CC::upgradeItemArray && r.entry == 7) {
      c_.checkFirmwareButton = new PanelButton(content_);
      c_.checkFirmwareButton->setImages(env_.image ? env_.image("ostrel_functionTab.png") : QPixmap(),
                                        env_.image ? env_.image("ostrel_functionTab_selected.png") : QPixmap());
      c_.checkFirmwareButton->setText(tr_("check now for update"));
      setSpecFrame(c_.checkFirmwareButton, {275, 330, 200, 34});
      c_.checkFirmwareButton->hide();
      connect(c_.checkFirmwareButton, &QAbstractButton::clicked, this, [this] {
        if (logic_) logic_->checkFirmwareVerion();
      });
    }
  }
  // The trigger boxes start hidden: the layout shows the ones a section uses.
  for (QCheckBox *b : c_.triggerBoxes) b->hide();
  // The NAS boxes stay shown inside their document; the document hides with its scroll view.
}

// ---------------------------------------------------------------------------------------------
// Drawing

const QPixmap &SettingPanel::currentBackground() const {
  // Out-of-range values land on the nearest image, so 0 shows the first background and 7 the
  // third.
  const int i = std::clamp(state_.backgroundImage, 1, 3) - 1;
  return backgrounds_[size_t(i)];
}

void SettingPanel::paintEvent(QPaintEvent *) {
  const QPixmap &bg = currentBackground();
  // With no image the panel is not opaque, so Qt has already filled it with the window colour.
  if (bg.isNull()) return;
  // Scaled once per size, in device pixels, so the background fills the panel at any pixel density.
  const qreal dpr = devicePixelRatioF();
  // Rescaled only when the size or pixel density has changed. For example, an 800×600 panel at
  // ratio 2 gets a 1600×1200 pixmap that covers 800×600 logical pixels.
  if (scaled_.deviceIndependentSize() != QSizeF(size()) || scaled_.devicePixelRatio() != dpr) {
    scaled_ = bg.scaled(size() * dpr, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_.setDevicePixelRatio(dpr);
  }
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.drawPixmap(0, 0, scaled_);
}

void SettingPanel::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Drops the cache so the next paint rescales, and keeps the canvas anchored to the bottom edge.
  scaled_ = QPixmap();
  content_->move(0, height() - int(kContentHeight));
}

void SettingPanel::setBackgroundImage(int n) {
  // Out-of-range numbers are ignored, and the current background stays.
  if (n < 1 || n > 3) return;
  state_.backgroundImage = n;
  scaled_ = QPixmap();
  // Counts forced repaints; repaint draws at once rather than queuing an update.
  ++redraws_;
  repaint();
}

// Checks only tab n and unchecks every other. An n outside the tabs unchecks them all and leaves
// the title unchanged.
void SettingPanel::updateTabButtonState(int n) {
  for (int i = 0; i < kTabCount; ++i) {
    PanelButton *b = c_.btnArray[size_t(i)];
    b->setChecked(i == n);
    if (i == n) c_.tabTitle->setText(b->text());
  }
}

// ---------------------------------------------------------------------------------------------
// Page hiding

void SettingPanel::hideUIComponent(int code) {
  // These four are hidden whatever the code, even a code with no row in kHideTable.
  for (Ctl k : {Ctl::cancelButton, Ctl::updateButton, Ctl::doneButton, Ctl::cameraSettingTitle})
    hideIf(resolve(c_, k), true);
  if (code == SETTING_PAGE_SCHEDULING) {
    // Deselect both lists without reaching any handler: no selection signal goes to the pages.
    for (QListView *v : {c_.optionOutlineView, c_.additionalOutlineView})
      if (v && v->selectionModel()) {
        const QSignalBlocker block(v->selectionModel());
        v->selectionModel()->clearSelection();
      }
  }
  // Codes 10 and 11 both hit the first row, and no other row shares a code.
  for (const HideRow &row : kHideTable) {
    if (code != row.codeA && code != row.codeB) continue;
    for (int i = 0; i < row.count; ++i) {
      const Item &it = row.items[size_t(i)];
      if (it.isCollection) {
        for (QWidget *w : collection(it.collection)) hideIf(w, true);
      } else {
        hideIf(resolve(c_, it.ctl), true);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Tabs

void SettingPanel::showTabButton(int kind) {
  // Without a node, the last branch clears the strip.
  if (!node_) kind = SETTING_TABS_NONE;
  // Rows are indexed by kind, so the three kinds tested below must be 0, 1 and 2. One row shows
  // tabs 2 to 6, one shows 0, 1 and 7, and the last shows only 0 and 1.
  static constexpr bool kShown[3][kTabCount] = {
      {false, false, true, true, true, true, true, false},
      {true, true, false, false, false, false, false, true},
      {true, true, false, false, false, false, false, false},
  };
  if (kind == SETTING_TABS_CAMERA || kind == SETTING_TABS_FOLDER || kind == SETTING_TABS_LIST_ROOT) {
    for (int i = 0; i < kTabCount; ++i) c_.btnArray[size_t(i)]->setHidden(!kShown[kind][i]);
    // A camera opens on ID/Password and clears the add-camera state; the other two kinds open the
    // add-camera tab with that state set.
    if (kind == SETTING_TABS_CAMERA) {
      functionTabClicked(SETTING_TAB_ID_PASSWORD);
      if (env_.setAddCameraState) env_.setAddCameraState(false);
    } else {
      functionTabClicked(SETTING_TAB_ADD_CAMERA);
      if (env_.setAddCameraState) env_.setAddCameraState(true);
    }
    return;
  }
  // Any other kind, including a missing node, blanks the title, hides tabs, ID rows, action
  // buttons and chart controls, and resets the cancel and done frames.
  c_.tabTitle->setText("");
  for (PanelButton *b : c_.btnArray) b->hide();
  for (QWidget *w : c_.idPasswordTable) w->hide();
  c_.updateButton->hide();
  c_.cancelButton->hide();
  c_.doneButton->hide();
  setSpecFrame(c_.cancelButton, kCancelFrameLeft);
  setSpecFrame(c_.doneButton, kDoneFrame);
  c_.hostingView->hide();
  c_.dateStateSegmentedControl->hide();
  c_.celsiusAndFahrenheitSwitchButton->hide();
}

// Only the QLineEdit entries get text. Entries 1, 3 and 5 take name, camera ID and password, and
// entries 0, 2 and 4 are untouched.
void SettingPanel::setIdRows(int mode) {
  auto &t = c_.idPasswordTable;
  auto setText = [](QWidget *w, const QString &s) {
    if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(s);
  };
  switch (IdRows(mode)) {
    case IdRows::NewFolder:
    case IdRows::Rename:
      // Folder modes show just the first two entries, the name pair; a rename fills in the node's
      // name, and a new folder starts empty.
      for (size_t i = 0; i < t.size(); ++i) t[i]->setHidden(i > 1);
      setText(t[1], IdRows(mode) == IdRows::Rename && node_ ? node_->name() : QString());
      break;
    case IdRows::NewCamera:
      for (QWidget *w : t) w->show();
      setText(t[1], "");
      setText(t[3], "");
      setText(t[5], "");
      break;
    case IdRows::FromNode: {
      for (QWidget *w : t) w->show();
      if (!node_) break;
      // A node with no password gets an empty one stored before the field shows it.
      if (!node_->password()) node_->setPassword("");
      setText(t[1], node_->name());
      setText(t[3], node_->camID());
      setText(t[5], node_->password().value_or(QString()));
      break;
    }
    case IdRows::Hide:
      for (QWidget *w : t) w->hide();
      break;
  }
}

void SettingPanel::setTemperatureFlag() {
  flags_.temperature_supported = false;
  if (node_ && !node_->camID().isEmpty() && env_.functionBits) {
    // Temperature support is bit 0 of the second function byte; an unknown camera or a missing
    // service leaves it false.
    if (auto bits = env_.functionBits(node_->camID())) flags_.temperature_supported = ((*bits)[1] & 0x1) != 0;
  }
  c_.btnArray[SETTING_TAB_TEMPERATURE_CHART]->setHidden(!flags_.temperature_supported);
  // The only place dropbox_supported is cleared; setCapabilityFlags can only set it. It therefore
  // stays true from the camera setting tab until the next ID/Password visit.
  flags_.dropbox_supported = false;
}

void SettingPanel::setCapabilityFlags() {
  const settings::CameraCapabilities c =
      settings::capabilitiesOf(node_ ? node_->camModel() : 0, node_ ? node_->supported_features() : 0);
  flags_.wireless_model = c.wireless;
  flags_.di_supported = c.di;
  flags_.do_supported = c.dout;
  flags_.sdcard_supported = c.sdCard;
  flags_.speaker_supported = c.speaker;
  flags_.pirAlarmSupported = c.pir;
  // NAS/cloud recording follows the camera's own report, for every model.
  if (c.cloudRecording) flags_.dropbox_supported = true;
}

void SettingPanel::startTemperatureRequest() {
  // Set even when nothing is sent, so the reply type already names the chart page.
  state_.replyType = SETTING_PAGE_TEMPERATURE_CHART;
  const QString camID = node_ ? node_->camID() : QString();
  if (camID.isEmpty()) {
    qWarning("settings panel: temperature history asked for a node without a camera ID; nothing sent");
    return;
  }
  // Without an exchange service, a ticket is built locally for the same camera and reply type.
  link::SettingsTicket ticket = env_.beginTemperatureExchange ? env_.beginTemperatureExchange(camID)
                                                              : link::SettingsTicket{camID, {kTemperatureReplyType}, -1, 0};
  if (env_.getTemperatureRecord) env_.getTemperatureRecord(camID);
  // Kept until the next tab click resets it.
  temperatureTicket_ = ticket;
  // Each tick asks the logic whether a reply for this ticket has arrived; the stop callback hides
  // the spinner.
  poll_->start([this, ticket] {
    if (logic_) logic_->seeIfRxAnySettingsReply(ticket);
  });
}

// Every tab change runs in the same order, and ends with one Then step. The order is: retag the
// action buttons, stop the poll, hide pages, start an early spinner, check the tab, set the
// background and title, and show or hide the buttons. Then come the ID rows, the stream, option,
// video and chart groups, and a late spinner.
void SettingPanel::functionTabClicked(int tag) {
  // 1. The action buttons act on the tab they carry.
  for (PanelButton *b : {c_.updateButton, c_.cancelButton, c_.doneButton}) setPanelTag(b, tag);
  // 2. One poll at a time.
  poll_->stop();
  temperatureTicket_.reset();
  // An out-of-range tag still retags the buttons and stops the poll, but changes nothing else.
  if (tag < 0 || tag >= kTabCount) return;
  const TabCase &tc = kTabCases[tag];

  if (tc.nameKey) {
    // Only a bordered name label is retitled; other kinds of nameText are left as they are.
    if (auto *b = qobject_cast<BorderedLabel *>(c_.nameText)) b->setText(tr_(tc.nameKey));
  }
  if (tc.hideSet) {
    // Every page code in kHideTable except 50, which only the hide set 2 adds.
    for (int code : {10, 12, 13, 14, 20, 15, 16, 17, 18}) hideUIComponent(code);
    if (tc.hideSet == 2) hideUIComponent(50);
  }
  if (tc.spinnerEarly) {
    c_.progressIndicator->show();
    c_.progressIndicator->startAnimation();
  }
  updateTabButtonState(tag);
  setBackgroundImage(tc.background);
  act(c_.tabTitle, tc.tabTitle);
  act(c_.updateButton, tc.update);
  act(c_.cancelButton, tc.cancel);
  act(c_.doneButton, tc.done);
  switch (tc.frames) {
    case Frames::CancelDone:
      setSpecFrame(c_.cancelButton, kCancelFrameLeft);
      setSpecFrame(c_.doneButton, kDoneFrame);
      break;
    case Frames::Update: setSpecFrame(c_.updateButton, kUpdateFrameTab); break;
    case Frames::Cancel: setSpecFrame(c_.cancelButton, kCancelFrameLeft); break;
    case Frames::None: break;
  }
  setIdRows(int(tc.idRows));
  if (tc.stream != K) {
    for (QWidget *w : c_.streamSettingTable) act(w, tc.stream);
    // The auto and microphone boxes follow the stream table, and K leaves all three alone.
    act(c_.autoCheckButton, tc.stream);
    act(c_.microphoneCheckButton, tc.stream);
  }
  act(c_.optionScrollView, tc.option);
  if (tc.videoHeaders != K)
    for (QWidget *w : c_.videoSettingTable) act(w, tc.videoHeaders);
  if (tc.videoRows != K) {
    act(c_.timeDisplayCheckButton, tc.videoRows);
    act(c_.videoFlipCheckButton, tc.videoRows);
    for (auto *arr : {&c_.videoItemArray}) for (QWidget *w : *arr) act(w, tc.videoRows);
    for (QWidget *w : c_.controlItemArray) act(w, tc.videoRows);
    for (QWidget *w : c_.camInfoItemArray) act(w, tc.videoRows);
    for (Ctl k : {Ctl::additionalScrollView, Ctl::currentStatusText, Ctl::ledNumberText, Ctl::nightModeTitle,
                  Ctl::scheduleText, Ctl::comboBox_LedNumber, Ctl::comboBox_beginHour, Ctl::comboBox_beginMinute,
                  Ctl::comboBox_endHour, Ctl::comboBox_endMinute})
      act(resolve(c_, k), tc.videoRows);
    for (QWidget *w : c_.cameraSettingTable) act(w, tc.videoRows);
    for (QWidget *w : c_.cameraSettingTable2) act(w, tc.videoRows);
    for (QWidget *w : c_.informationItemArray) act(w, tc.videoRows);
  }
  if (tc.chart != K) {
    for (Ctl k : {Ctl::hostingView, Ctl::celsiusAndFahrenheitSwitchButton, Ctl::dateStateSegmentedControl})
      act(resolve(c_, k), tc.chart);
  }
  if (tc.spinnerLate) {
    c_.progressIndicator->startAnimation();
    c_.progressIndicator->show();
  }
  switch (tc.then) {
    case Then::TemperatureFlag: setTemperatureFlag(); break;
    case Then::RedrawAndVideo:
      ++redraws_;
      repaint();
      if (logic_) logic_->getVideoSetting();
      break;
    case Then::Video:
      if (logic_) logic_->getVideoSetting();
      break;
    case Then::Capabilities:
      setCapabilityFlags();
      if (logic_) logic_->showAuthenticationWindow(AUTH_FOR_CAMERA_SETTING);
      break;
    case Then::TemperatureRequest: startTemperatureRequest(); break;
    case Then::None: break;
  }
}

// ---------------------------------------------------------------------------------------------
// The schedule editor

void SettingPanel::showSchedulingUI() { apply(computeScheduleLayout(ScheduleFlags::from(flags_))); }

// Placed rows and boxes get their frames and are shown; the rest are hidden and keep their last
// frames. Every one of the kScheduleRowCount schedule items must exist.
void SettingPanel::apply(const ScheduleLayout &layout) {
  for (size_t r = 0; r < kScheduleRowCount; ++r) {
    QWidget *w = c_.scheduleItemArray[r];
    if (layout.rowY[r]) setSpecFrame(w, {kScheduleRowX, double(*layout.rowY[r]), kScheduleRowWidth, kScheduleRowHeight});
    w->setHidden(!layout.rowY[r]);
  }
  for (size_t b = 0; b < size_t(kTriggerBoxCount); ++b) {
    QCheckBox *box = c_.triggerBoxes[b];
    if (layout.boxY[b]) setSpecFrame(box, {kScheduleBoxX, double(*layout.boxY[b]), kScheduleBoxWidth, kScheduleBoxHeight});
    box->setHidden(!layout.boxY[b]);
  }
  // Scrolls to the top, where the first header sits (kScheduleTopY), each time the editor is
  // shown.
  c_.schedulingScrollView->verticalScrollBar()->setValue(c_.schedulingScrollView->verticalScrollBar()->minimum());
  c_.schedulingScrollView->show();
}

// Keeps an arrow button centred on one row of a list, at a fixed x, while the list scrolls.
void SettingPanel::placeRowArrow(QListView *view, QWidget *button, int row, double x) {
  if (!view || !button) return;
  // Dropping the previous follower first keeps repeated calls from stacking scroll handlers.
  QObject::disconnect(view->verticalScrollBar(), &QScrollBar::valueChanged, button, nullptr);
  // A negative row, a missing model or a row past the end hides the button and leaves it
  // unattached.
  if (row < 0 || !view->model() || row >= view->model()->rowCount()) {
    button->hide();
    return;
  }
  // For example, a 20-high arrow on row 1, with rows 38 high spanning y 38 to 75, ends up centred
  // on y 56.
  auto place = [view, button, row, x] {
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QRect g(int(x), 0, button->width(), button->height());
    g.moveCenter(QPoint(g.center().x(), r.center().y()));
    button->setGeometry(g);
  };
  // An unsized button is given 20×20, the same as kRowArrowSize.
  if (button->size().isEmpty()) button->resize(20, 20);
  place();
  // Re-centres on every scroll; the handler is attached to the button, so it goes away with the
  // button.
  QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, button, place);
  button->show();
}

}  // namespace ostrel::panel
