// The settings panel's numbers: tabs, node kinds, page codes, the collections the pages address by
// entry number, every tag a handler switches on, the schedule editor's rows, the action masks, the
// panel's flags and state, and the typed handles of every control.
//
// This header is the contract between the panel's construction, its tab switching and the pages:
// the pages reach a control only as `controls.<collection>[Row::value(r)]`, so the sizes and row
// orders below are fixed, and each is checked at compile time.
#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

#include "settings/core/camera_capabilities.h"

class QWidget;
class QLabel;
class QLineEdit;
class QCheckBox;
class QComboBox;
class QListView;
class QDateTimeEdit;
class QScrollArea;
class QAbstractButton;

namespace ostrel::panel {

// ---------------------------------------------------------------------------------------------
// Tabs and node kinds

// A tab's number is its position in the tab strip and its button's tag; the action buttons carry
// the open tab's number.
enum SettingTab : int {
  SETTING_TAB_ADD_FOLDER = 0,
  SETTING_TAB_ADD_CAMERA = 1,
  SETTING_TAB_ID_PASSWORD = 2,
  SETTING_TAB_STREAM = 3,
  SETTING_TAB_VIDEO = 4,
  SETTING_TAB_CAMERA_SETTING = 5,
  SETTING_TAB_TEMPERATURE_CHART = 6,
  SETTING_TAB_RENAME_FOLDER = 7,
  // No tab 8. The "ok" of a camera found by the LAN search carries 9.
  SETTING_TAB_LOCAL_SEARCH = 9,
};
inline constexpr int kTabCount = 8;

// What the camera tree hands to `showTabButton`.
enum SettingTabsKind : int {
  SETTING_TABS_CAMERA = 0,
  SETTING_TABS_FOLDER = 1,
  SETTING_TABS_LIST_ROOT = 2,
  SETTING_TABS_NONE = 4,  // the LAN search list; any other value acts the same
};

// ---------------------------------------------------------------------------------------------
// Page codes: the page item's tag, `hideUIComponent`'s argument and `replyType` while awaited.

enum SettingPage : int {
  SETTING_PAGE_ADMIN_LOGIN = -1,
  SETTING_PAGE_INFORMATION = 0,
  SETTING_PAGE_WIRED_NETWORK = 10,
  SETTING_PAGE_WIFI_NETWORK = 11,
  SETTING_PAGE_ADVANCE = 12,
  SETTING_PAGE_EMAIL_ALARM = 13,
  SETTING_PAGE_SPEAKER_ALARM = 14,
  SETTING_PAGE_SD_CARD = 15,
  SETTING_PAGE_SCHEDULING = 16,
  SETTING_PAGE_DATE_TIME = 17,
  SETTING_PAGE_UPGRADE = 18,
  SETTING_PAGE_REBOOT = 19,
  SETTING_PAGE_NAS_CLOUD = 20,
  SETTING_PAGE_TEMPERATURE_CHART = 50,
};

// The reply that answers the temperature-history request.
inline constexpr int kTemperatureReplyType = 159;

// Purposes of the admin sheet.
enum AuthPurpose : int {
  AUTH_FOR_VIDEO_SET = 3,
  AUTH_FOR_NIGHT_MODE_SET = 4,
  AUTH_FOR_CAMERA_SETTING = 5,
};

// Feature bits of a node's `supported_features` that the camera-setting tab reads.
enum FeatureBit : int32_t {
  FEATURE_BIT_DI = settings::kFeatureDi,
  FEATURE_BIT_DO = settings::kFeatureDo,
  FEATURE_BIT_SD_CARD = settings::kFeatureSdCard,
  FEATURE_BIT_PIR = settings::kFeaturePir,
  FEATURE_BIT_WIRELESS = settings::kFeatureWireless,
  FEATURE_BIT_CLOUD_RECORDING = settings::kFeatureCloudRecording,
  FEATURE_BIT_SPEAKER = settings::kFeatureSpeaker,
};

// ---------------------------------------------------------------------------------------------
// Collections

// Every collection of controls, in the order the panel creates them.
enum class Collection : int {
  idPasswordTable,
  streamSettingTable,
  videoSettingTable,
  cameraSettingTable,
  cameraSettingTable2,
  videoItemArray,
  controlItemArray,
  camInfoItemArray,
  informationItemArray,
  wiredNetworkItemArray,
  wifiNetworkItemArray,
  advanceItemArray,
  emailAlarmItemArray,
  speakerAlarmItemArray,
  nasDropboxItemArray,
  sdCardItemArray,
  scheduleItemArray,
  dateTimeItemArray,
  upgradeItemArray,
  wifiSecurityArray,
  recipientItemArray,
  SMTPItemArray,
  scheduleWeekDayItemArray,
  timeZoneItemArray,
  Count,
};
inline constexpr int kCollectionCount = static_cast<int>(Collection::Count);
static_assert(kCollectionCount == 24);

// Entry 2r is row r's label, 2r + 1 its value control.
constexpr int label(int row) { return 2 * row; }
constexpr int value(int row) { return 2 * row + 1; }

inline constexpr std::size_t kIdPasswordSize = 6;
inline constexpr std::size_t kStreamSize = 10;
inline constexpr std::size_t kVideoHeaderSize = 4;
inline constexpr std::size_t kPageHeaderSize = 4;
inline constexpr std::size_t kPageItemSize = 11;
inline constexpr std::size_t kVideoItemSize = 16;
inline constexpr std::size_t kControlItemSize = 4;
inline constexpr std::size_t kCamInfoSize = 4;
inline constexpr std::size_t kInformationSize = 10;
inline constexpr std::size_t kWiredSize = 10;
inline constexpr std::size_t kWifiNetworkSize = 2;
inline constexpr std::size_t kAdvanceSize = 8;
inline constexpr std::size_t kEmailAlarmSize = 16;
inline constexpr std::size_t kSpeakerAlarmSize = 12;
inline constexpr std::size_t kNasDropboxSize = 32;
inline constexpr std::size_t kSdCardSize = 20;
inline constexpr std::size_t kScheduleRowCount = 23;
inline constexpr std::size_t kDateTimeSize = 6;
inline constexpr std::size_t kUpgradeSize = 8;
inline constexpr std::size_t kWifiSecuritySize = 3;
inline constexpr std::size_t kRecipientSize = 6;
inline constexpr std::size_t kSmtpSize = 10;
inline constexpr std::size_t kWeekDaySize = 7;
inline constexpr std::size_t kTimeZoneRowSize = 3;

// Row enums: the rows of each paired collection, top to bottom. `Count` times two is the size.
enum class IdPasswordRow : int { Name, Id, Password, Count };
enum class StreamRow : int { Bandwidth, Auto, Resolution, FrameRate, Microphone, Count };
enum class VideoHeader : int { Video, Control, NightModeControl, CameraInfo, Count };
enum class PageHeader : int { Information, Network, Schedule, Admin, Count };
enum class VideoRow : int { VideoColor, Brightness, Sharpness, LowLight, Place, Preference, TimeDisplay, VideoFlip, Count };
enum class ControlRow : int { StatusLed, MotionSensitivity, Count };
enum class CamInfoRow : int { ModelIndex, FirmwareVersion, Count };
enum class InformationRow : int { Registration, NetworkType, IpAddress, MacAddress, WifiMacAddress, Count };
enum class WiredRow : int { IpAddress, SubnetMask, DefaultGateway, Dns1, Dns2, Count };
enum class WifiRow : int { WiFi, Count };
enum class AdvanceRow : int { Pppoe, Username, Password, PasswordConfirm, Count };
enum class EmailRow : int { EmailTrigger, MotionSensitivity, Motion, Pir, Schedule, SendEmail, Recipient, SmtpSettings, Count };
enum class RecipientRow : int { Recipient1, Recipient2, Recipient3, Count };
enum class SmtpRow : int { UseDefault, Server, Port, Username, Password, Count };
enum class SpeakerRow : int { Trigger, Motion, Pir, Schedule, Disable, LoopTimes, Count };
enum class NasRow : int {
  Nas, Dropbox, Record, AlwaysRecording, ScheduleRecording, ByRecordingDays, ByDiskSpace, KeepDays, FreeDiskGb,
  CirclarRecording, StopRecording, Status, NasIpAddress, SharedFolder, AccessAccount, AccessPassword, Count
};
enum class SdCardRow : int {
  Record, AlwaysRecording, ScheduleRecording, CirclarRecording, StopRecording, Status, RecordingState, Capacity, Used,
  Available, Count
};
enum class DateTimeRow : int { TimeZone, CurrentTime, UpTime, Count };
enum class UpgradeRow : int { FtpServer, Username, Password, FirmwareName, Count };
// Not paired: one control per entry.
enum class WifiSecurityEntry : int { SsidLabel, SsidField, SecurityLabel, Count };
enum class TimeZoneEntry : int { DaylightSaving, StartTime, EndTime, Count };

template <typename Row>
constexpr int label(Row r) { return label(static_cast<int>(r)); }
template <typename Row>
constexpr int value(Row r) { return value(static_cast<int>(r)); }
template <typename Row>
constexpr std::size_t pairedSize() { return 2 * static_cast<std::size_t>(Row::Count); }

// Size of each collection, by Collection.
inline constexpr std::array<std::size_t, kCollectionCount> kCollectionSize = {
    kIdPasswordSize, kStreamSize, kVideoHeaderSize, kPageHeaderSize, kPageItemSize, kVideoItemSize,
    kControlItemSize, kCamInfoSize, kInformationSize, kWiredSize, kWifiNetworkSize, kAdvanceSize,
    kEmailAlarmSize, kSpeakerAlarmSize, kNasDropboxSize, kSdCardSize, kScheduleRowCount, kDateTimeSize,
    kUpgradeSize, kWifiSecuritySize, kRecipientSize, kSmtpSize, kWeekDaySize, kTimeZoneRowSize,
};

static_assert(pairedSize<IdPasswordRow>() == kIdPasswordSize);
static_assert(pairedSize<StreamRow>() == kStreamSize);
static_assert(static_cast<std::size_t>(VideoHeader::Count) == kVideoHeaderSize);
static_assert(static_cast<std::size_t>(PageHeader::Count) == kPageHeaderSize);
static_assert(pairedSize<VideoRow>() == kVideoItemSize);
static_assert(pairedSize<ControlRow>() == kControlItemSize);
static_assert(pairedSize<CamInfoRow>() == kCamInfoSize);
static_assert(pairedSize<InformationRow>() == kInformationSize);
static_assert(pairedSize<WiredRow>() == kWiredSize);
static_assert(pairedSize<WifiRow>() == kWifiNetworkSize);
static_assert(pairedSize<AdvanceRow>() == kAdvanceSize);
static_assert(pairedSize<EmailRow>() == kEmailAlarmSize);
static_assert(pairedSize<RecipientRow>() == kRecipientSize);
static_assert(pairedSize<SmtpRow>() == kSmtpSize);
static_assert(pairedSize<SpeakerRow>() == kSpeakerAlarmSize);
static_assert(pairedSize<NasRow>() == kNasDropboxSize);
static_assert(pairedSize<SdCardRow>() == kSdCardSize);
static_assert(pairedSize<DateTimeRow>() == kDateTimeSize);
static_assert(pairedSize<UpgradeRow>() == kUpgradeSize);
static_assert(static_cast<std::size_t>(WifiSecurityEntry::Count) == kWifiSecuritySize);
static_assert(static_cast<std::size_t>(TimeZoneEntry::Count) == kTimeZoneRowSize);

// ---------------------------------------------------------------------------------------------
// Tags

// Clickable fields (the handler tells them apart by these; where they repeat, by the open tab).
enum FieldTag : int {
  TAG_STREAM_BANDWIDTH = 1,
  TAG_STREAM_RESOLUTION = 5,
  TAG_STREAM_FRAME_RATE = 7,
  TAG_VIDEO_ITEM_BASE = 10,  // videoItemArray entry e carries 10 + e
  TAG_VIDEO_COLOR = 11,
  TAG_VIDEO_BRIGHTNESS = 13,
  TAG_VIDEO_SHARPNESS = 15,
  TAG_VIDEO_LOW_LIGHT = 17,
  TAG_VIDEO_PLACE = 19,
  TAG_VIDEO_PREFERENCE = 21,
  TAG_CONTROL_ITEM_BASE = 30,  // controlItemArray entry e carries 30 + e
  TAG_CONTROL_STATUS_LED = 31,
  TAG_CONTROL_MOTION = 33,
  TAG_EMAIL_MOTION_SENSITIVITY = 23,
  TAG_EMAIL_RECIPIENT = 33,
  TAG_EMAIL_SMTP = 35,
  TAG_SPEAKER_LOOP_TIMES = 51,
  TAG_DATE_TIME_ZONE = 61,
  TAG_DAYLIGHT_START = 81,
  TAG_DAYLIGHT_END = 82,
  TAG_SCHEDULE_START_TIME = 114,
  TAG_SCHEDULE_END_TIME = 115,
  TAG_SCHEDULE_TIME_PERIOD = 122,
  TAG_PAGE_ITEM_BASE = 10,  // cameraSettingTable2 entry p carries 10 + p, its page code
};

// Combo boxes: the data source lists by these.
enum ComboTag : int {
  COMBO_BEGIN_HOUR = 0,
  COMBO_BEGIN_MINUTE = 1,
  COMBO_END_HOUR = 2,
  COMBO_END_MINUTE = 3,
  COMBO_LED_NUMBER = 4,
  COMBO_TIME_ZONE = 40,
  COMBO_DAYLIGHT_WEEK = 41,
  COMBO_DAYLIGHT_DAY = 42,
  COMBO_DAYLIGHT_MONTH = 43,
};

// Segmented controls: `changeStep` takes 0 as the wired DHCP/static choice, anything else as the
// chart's day/month span.
enum SegmentedTag : int {
  SEGMENTED_WIRED_STATE = 0,
  SEGMENTED_CHART_SPAN = 1,
};

// The three lists.
enum ListTag : int {
  LIST_OPTION = 0,
  LIST_ADDITIONAL = 1,
  LIST_WIFI = 2,
};

// ---------------------------------------------------------------------------------------------
// The schedule editor

enum ScheduleRow : int {
  ROW_EMAIL_HEADER = 0,
  ROW_EMAIL_MOTION = 1,
  ROW_EMAIL_PIR = 2,
  ROW_EMAIL_TEMPERATURE = 3,
  ROW_EMAIL_NOT_SUPPORTED = 4,
  ROW_SPEAKER_HEADER = 5,
  ROW_SPEAKER_MOTION = 6,
  ROW_SPEAKER_PIR = 7,
  ROW_SPEAKER_TEMPERATURE = 8,
  ROW_SPEAKER_NOT_SUPPORTED = 9,
  ROW_NAS_HEADER = 10,
  ROW_NAS_MOTION = 11,
  ROW_NAS_PIR = 12,
  ROW_NAS_CONTINUOUS = 13,
  ROW_NAS_TEMPERATURE = 14,
  ROW_NAS_NOT_SUPPORTED = 15,
  ROW_SD_HEADER = 16,
  ROW_SD_MOTION = 17,
  ROW_SD_PIR = 18,
  ROW_SD_CONTINUOUS = 19,
  ROW_SD_TEMPERATURE = 20,
  ROW_SD_NOT_SUPPORTED = 21,
  ROW_TIME_PERIOD = 22,
};
static_assert(ROW_TIME_PERIOD + 1 == static_cast<int>(kScheduleRowCount));

// The fourteen trigger boxes, in the order they are put into the schedule document.
enum TriggerBox : int {
  BOX_EMAIL_MOTION,
  BOX_EMAIL_PIR,
  BOX_EMAIL_TEMPERATURE,
  BOX_SPEAKER_MOTION,
  BOX_SPEAKER_PIR,
  BOX_SPEAKER_TEMPERATURE,
  BOX_NAS_MOTION,
  BOX_NAS_PIR,
  BOX_NAS_TEMPERATURE,
  BOX_NAS_CONTINUOUS,
  BOX_SD_MOTION,
  BOX_SD_PIR,
  BOX_SD_TEMPERATURE,
  BOX_SD_CONTINUOUS,
  kTriggerBoxCount,
};
// The row each trigger box stands on.
inline constexpr std::array<int, kTriggerBoxCount> kTriggerBoxRow = {
    ROW_EMAIL_MOTION, ROW_EMAIL_PIR, ROW_EMAIL_TEMPERATURE, ROW_SPEAKER_MOTION, ROW_SPEAKER_PIR,
    ROW_SPEAKER_TEMPERATURE, ROW_NAS_MOTION, ROW_NAS_PIR, ROW_NAS_TEMPERATURE, ROW_NAS_CONTINUOUS,
    ROW_SD_MOTION, ROW_SD_PIR, ROW_SD_TEMPERATURE, ROW_SD_CONTINUOUS,
};
static_assert(kTriggerBoxCount == 14);

// Event-action bit of each trigger box, same order.
inline constexpr std::array<uint32_t, kTriggerBoxCount> kTriggerBoxBit = {
    0x40, 0x8000, 0x10000, 0x100000, 0x400000, 0x800000, 0x2, 0x800, 0x1000, 0x1, 0x10, 0x2000, 0x4000, 0x8,
};

// Which actions a schedule entry's event-action word holds.
inline constexpr uint32_t EMAIL_ALARM_TYPES = 0x180C0;
inline constexpr uint32_t SPEAKER_ALARM_TYPES = 0xF00000;
inline constexpr uint32_t SDCARD_RECORD_TYPES = 0x86038;
inline constexpr uint32_t NASCLOUD_RECORD_TYPE = 0x1803;

// Weekday flag bits, Sunday first.
inline constexpr std::array<uint8_t, kWeekDaySize> kWeekDayBit = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40};

// ---------------------------------------------------------------------------------------------
// Fixed frames the tab switching and pages use (bottom-left origin, panel coordinates).

struct SpecFrame {
  double x, y, w, h;
  constexpr bool operator==(const SpecFrame &) const = default;
};
inline constexpr double kContentWidth = 725;
inline constexpr double kContentHeight = 664;
inline constexpr double kNasDocumentWidth = 440;
inline constexpr double kNasDocumentHeight = 780;
inline constexpr double kScheduleDocumentWidth = 440;
inline constexpr double kScheduleDocumentHeight = 980;

inline constexpr SpecFrame kCancelFrameLeft{20, 570, 55, 34};
inline constexpr SpecFrame kCancelFramePage{260, 570, 55, 34};
inline constexpr SpecFrame kDoneFrame{655, 570, 55, 34};
inline constexpr SpecFrame kUpdateFrameTab{190, 570, 55, 34};
inline constexpr SpecFrame kUpdateFramePage{655, 570, 55, 34};
// "update" while a sub-view of a page (a list or a form) shows "ok" in its place: beside it.
inline constexpr SpecFrame kUpdateFrameBesideDone{590, 570, 55, 34};
// One-line date editors of the schedule editor: date and time for a fixed span, time of day
// otherwise. Both lie between the start/end fields and the weekday rows.
inline constexpr SpecFrame kDatePickerFrameDateTime{350, 410, 250, 30};
inline constexpr SpecFrame kDatePickerFrameTime{400, 410, 150, 30};

// ---------------------------------------------------------------------------------------------
// Flags and state

// Capability and schedule flags, written by the tab switching and the scheduling loader and read by
// the pages and the schedule layout.
struct PanelFlags {
  // ID/Password tab
  bool temperature_supported = false;
  bool dropbox_supported = false;
  // camera-setting tab
  bool wireless_model = false;
  bool di_supported = false;
  bool do_supported = false;
  bool sdcard_supported = false;
  bool speaker_supported = false;
  bool pirAlarmSupported = false;
  // scheduling reply
  bool isTemperatureSupport = false;
  bool isEmailScheduleEnabled = false;
  bool isSpeakerScheduleEnabled = false;
  bool isDoScheduleEnabled = false;
  bool isNasCloudShcedulEnable = false;
  bool isSdCardScheduleEnabled = false;
};

// The panel's state apart from its controls and flags. The admin credentials live only here, in
// memory: nothing writes them to a file or a log line.
struct PanelState {
  QString chartTitleStr_day;
  QString chartTitleStr_month;
  int replyType = SETTING_PAGE_ADMIN_LOGIN;
  QString authentication_Username;
  QString authentication_Password;
  bool isShowOptionData = false;
  int backgroundImage = 1;  // 1, 2 or 3
  int isSettingGetSuccess = 0;
  bool isVideoSettingActionAchieve = false;
  bool isNightModeSupported = false;
  int wifiSelectedIndex = -1;
  int seconds_passed = 0;
};

// ---------------------------------------------------------------------------------------------
// Controls

class BorderedLabel;
class ClickableField;
class PanelButton;
class SegmentedControl;
class BusySpinner;

// Typed handles of every control, filled once by the builder. Collections hold QWidget pointers
// because a row's label and value are of different kinds; the pages cast where they need more.
struct PanelControls {
  // tab strip and title line
  std::array<PanelButton *, kTabCount> btnArray{};
  QLabel *tabTitle = nullptr;
  PanelButton *updateButton = nullptr;
  PanelButton *cancelButton = nullptr;
  PanelButton *doneButton = nullptr;
  BusySpinner *progressIndicator = nullptr;

  // collections
  std::array<QWidget *, kIdPasswordSize> idPasswordTable{};
  std::array<QWidget *, kStreamSize> streamSettingTable{};
  std::array<QWidget *, kVideoHeaderSize> videoSettingTable{};
  std::array<QWidget *, kPageHeaderSize> cameraSettingTable{};
  std::array<QWidget *, kPageItemSize> cameraSettingTable2{};
  std::array<QWidget *, kVideoItemSize> videoItemArray{};
  std::array<QWidget *, kControlItemSize> controlItemArray{};
  std::array<QWidget *, kCamInfoSize> camInfoItemArray{};
  std::array<QWidget *, kInformationSize> informationItemArray{};
  std::array<QWidget *, kWiredSize> wiredNetworkItemArray{};
  std::array<QWidget *, kWifiNetworkSize> wifiNetworkItemArray{};
  std::array<QWidget *, kAdvanceSize> advanceItemArray{};
  std::array<QWidget *, kEmailAlarmSize> emailAlarmItemArray{};
  std::array<QWidget *, kSpeakerAlarmSize> speakerAlarmItemArray{};
  std::array<QWidget *, kNasDropboxSize> nasDropboxItemArray{};
  std::array<QWidget *, kSdCardSize> sdCardItemArray{};
  std::array<QWidget *, kScheduleRowCount> scheduleItemArray{};
  std::array<QWidget *, kDateTimeSize> dateTimeItemArray{};
  std::array<QWidget *, kUpgradeSize> upgradeItemArray{};
  std::array<QWidget *, kWifiSecuritySize> wifiSecurityArray{};
  std::array<QWidget *, kRecipientSize> recipientItemArray{};
  std::array<QWidget *, kSmtpSize> SMTPItemArray{};
  std::array<QWidget *, kWeekDaySize> scheduleWeekDayItemArray{};
  std::array<QWidget *, kTimeZoneRowSize> timeZoneItemArray{};

  // single controls built in code
  QWidget *nameText = nullptr;  // idPasswordTable[0]
  QLabel *cameraSettingTitle = nullptr;
  BorderedLabel *scheduleText = nullptr;
  BorderedLabel *startTimeText = nullptr;
  BorderedLabel *endTimeText = nullptr;
  PanelButton *wifiIPSettingButton = nullptr;
  PanelButton *timeperiodButton = nullptr;

  // night-mode strip
  QLabel *currentStatusText = nullptr;
  QLabel *ledNumberText = nullptr;
  QLabel *nightModeTitle = nullptr;
  QComboBox *comboBox_LedNumber = nullptr;
  QComboBox *comboBox_beginHour = nullptr;
  QComboBox *comboBox_beginMinute = nullptr;
  QComboBox *comboBox_endHour = nullptr;
  QComboBox *comboBox_endMinute = nullptr;

  // date and time
  QDateTimeEdit *datePicker = nullptr;
  QComboBox *comboBox_TimeZone = nullptr;
  QComboBox *comboBox_DaylightTimeWeek = nullptr;
  QComboBox *comboBox_DaylightTimeDay = nullptr;
  QComboBox *comboBox_DaylightTimeMonth = nullptr;

  // lists (frames standing in for the scroll views) and their views
  QWidget *optionScrollView = nullptr;
  QListView *optionOutlineView = nullptr;
  QWidget *additionalScrollView = nullptr;
  QListView *additionalOutlineView = nullptr;
  QLabel *additionalSelectedText = nullptr;
  QWidget *wifiListScrollView = nullptr;
  QListView *wifiListOutlineView = nullptr;

  // containers
  QScrollArea *nas_cloudStorageScrollView = nullptr;
  QWidget *nas_cloudStorageView = nullptr;
  QScrollArea *schedulingScrollView = nullptr;
  QWidget *schedulingView = nullptr;
  QWidget *hostingView = nullptr;

  // segmented controls and other buttons
  SegmentedControl *wiredStateSegmentedControl = nullptr;
  SegmentedControl *dateStateSegmentedControl = nullptr;
  PanelButton *speakerAlarmTestButton = nullptr;
  PanelButton *checkFirmwareButton = nullptr;
  PanelButton *celsiusAndFahrenheitSwitchButton = nullptr;

  // check boxes
  QCheckBox *autoCheckButton = nullptr;
  QCheckBox *microphoneCheckButton = nullptr;
  QCheckBox *timeDisplayCheckButton = nullptr;
  QCheckBox *videoFlipCheckButton = nullptr;
  QCheckBox *wifiCheckButton = nullptr;
  QCheckBox *pppoeCheckButton = nullptr;
  QCheckBox *emailTriggerCheckButton = nullptr;
  QCheckBox *sendEmailCheckButton = nullptr;
  QCheckBox *useDefaultStmpSeverCheckButton = nullptr;
  QCheckBox *emailAlarmMotionCheckButton = nullptr;
  QCheckBox *emailAlarmPirCheckButton = nullptr;
  QCheckBox *emailAlarmScheduleCheckButton = nullptr;
  QCheckBox *speakerAlarmMotionCheckButton = nullptr;
  QCheckBox *speakerAlarmPirCheckButton = nullptr;
  QCheckBox *speakerAlarmScheduleCheckButton = nullptr;
  QCheckBox *speakerAlarmTriggerCheckButton = nullptr;
  QCheckBox *nasEnableCheckButton = nullptr;
  QCheckBox *dropboxEnableCheckButton = nullptr;
  QCheckBox *nasDropboxRecordTriggerCheckButton = nullptr;
  QCheckBox *nasDropboxAlwaysRecordingCheckButton = nullptr;
  QCheckBox *nasDropBoxScheduleRecordingCheckButton = nullptr;
  QCheckBox *byRecordingDaysEnableCheckButton = nullptr;
  QCheckBox *byDiskSpaceEnableCheckButton = nullptr;
  QCheckBox *nasDropBoxCirclarRecordingCheckButton = nullptr;
  QCheckBox *nasDropboxStopRecordingCheckButton = nullptr;
  QCheckBox *recordTriggerCheckButton = nullptr;
  QCheckBox *alwaysRecordingCheckButton = nullptr;
  QCheckBox *scheduleRecordingCheckButton = nullptr;
  QCheckBox *circlarRecordingCheckButton = nullptr;
  QCheckBox *stopRecordingCheckButton = nullptr;
  std::array<QCheckBox *, kTriggerBoxCount> triggerBoxes{};  // by TriggerBox
  std::array<QCheckBox *, kWeekDaySize> weekDayBoxes{};     // Sunday first
  QCheckBox *daylightSavingTimeCheckButton = nullptr;
};

}  // namespace ostrel::panel
