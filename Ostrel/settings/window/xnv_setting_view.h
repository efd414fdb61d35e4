// The separate settings window of one camera: a toolbar of four pages (ID/PW, stream, video,
// camera). The stream and video pages read and write the camera's video settings through the
// window's own copy of the settings record; the camera page logs in with the administrator
// credentials and offers the admin tab's maintenance (firmware check, FTP upgrade, reboot).
//
// One settings exchange per window: a new read cancels a running read, a request made while a
// write runs waits for it, closing cancels everything. Every close (cancel, close box, ID/PW
// update) tells the delegate `closeSettingWindow` once.
//
// The window opens centred on the window it was opened from and stays on its screen as it grows
// on a page switch. The camera page logs in with the credentials the session already holds for
// the camera (a login of the settings panel or of an earlier visit) and asks only without them.
//
//   +---------------------------------------+
//   | [ID/PW] [stream] [video] [camera]     |  toolbar
//   +---------------------------------------+
//   |        the current page, centred      |  page switch: the top edge stays
//   +---------------------------------------+
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QVariantMap>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "link/settings_blocks.h"
#include "settings/core/dialogs.h"
#include "settings/core/settings_link.h"
#include "settings/core/ticker.h"
#include "settings/pages/network_loaders.h"
#include "settings/window/window_camera_update.h"
#include "settings/window/xnv_tables.h"
#include "tree/camera_tree.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QTabWidget;
class QToolBar;

namespace ostrel::ui {
class OstrelDelegate;
}
namespace ostrel::link {
class CamInfo;
class ShareData;
}  // namespace ostrel::link
namespace ostrel::pages {
class UpgradeProgressDialog;
}

namespace ostrel::settings {
class SettingsExchange;
class VideoRequestQueue;
struct ExchangeOutcome;
struct ExchangeSpec;
}  // namespace ostrel::settings

namespace ostrel::settings::xnv {

struct RecordShared;
struct SheetContext;
class WindowWifiSheet;
class WindowEmailSheet;
class WindowSpeakerSheet;
class WindowSdSheet;
class WindowScheduleSheet;

class XNVSettingView : public QMainWindow {
  Q_OBJECT

 public:
  enum Page { kIdPwPage = 0, kStreamPage = 1, kVideoPage = 2, kCameraPage = 3 };
  static constexpr int kSwitchMs = 250;
  static constexpr int kSwitchShiftMs = 1000;
  // Ticks of the write results: the stream's five come from the exchange; the video page waits
  // one more.
  static constexpr int kNightReadBudget = 15;

  struct Deps {
    SettingsLink *link = nullptr;          // the engine's by default
    link::ShareData *model = nullptr;      // ShareData::instance() by default
    Dialogs *dialogs = nullptr;            // application-modal dialogs over the window by default
    VideoRequestQueue *queue = nullptr;    // the application's by default
    std::function<std::unique_ptr<Ticker>()> makeTicker;  // the settings poll's timers by default
    std::function<QString(std::string_view key)> lookup;  // the string table by default
    // The upgrade progress window's 2 s ticker and status snapshot (defaults: timer, status block).
    std::function<std::unique_ptr<Ticker>()> makeUpgradeTicker;
    std::function<link::UPGRADE_STATUS_T()> upgradeSnapshot;
  };

  explicit XNVSettingView(QWidget *parent = nullptr);
  explicit XNVSettingView(Deps deps, QWidget *parent = nullptr);
  ~XNVSettingView() override;

  void setNodeData(const tree::SimpleNodeData &node);
  const tree::SimpleNodeData &nodeData() const { return node_; }
  // The main window: told when the window closes, asked about camera-list edits. Not owned.
  void setOspDelegate(ui::OstrelDelegate *delegate) { delegate_ = delegate; }
  // Who answers the ID/PW page's camera-list questions when the main window does not (the
  // camera list); the main window itself when not set. Not owned.
  void setListDelegate(ui::OstrelDelegate *delegate) { list_delegate_ = delegate; }

  // ---- frame
  // Shows the page of `tag`; `shift` makes the animation last 1.0 s. The current page's toolbar
  // item is disabled, so choosing it again is impossible.
  void switchView(int tag, bool shift);
  void switchView(int tag);
  int currentViewTag() const { return current_; }
  QWidget *viewForTag(int tag) const;
  QAction *toolbarItem(int tag) const { return items_[tag]; }
  QPropertyAnimation *pageAnimation() const { return animation_; }
  // Tests replace the duration (0 ends the animation at once); -1 restores 250 ms / 1.0 s.
  void setAnimationDurationOverride(int ms) { animation_override_ = ms; }
  // Names of title-table rows without an object in the window (empty when all were titled).
  QStringList applyTitles();

  // ---- stream and video pages
  void getStreamSetting();
  void getVideoSetting();
  void showAuthenticationWindow(int type);
  void authenicationDone(const Credentials &credentials, int type);
  const VideoRecord &videoRecord() const { return record_; }
  bool nightTabLoaded() const { return night_loaded_; }

  // ---- camera page and maintenance
  const std::optional<Credentials> &cameraCredentials() const { return camera_credentials_; }
  void checkFWUpgrade();
  bool isCheckFwClicked() const { return is_check_fw_clicked_; }
  void ftpUpgrade();
  void reboot();
  pages::UpgradeProgressDialog *upgradeProgress() const { return upgrade_.get(); }

  // ---- ID/PW page
  void idpwUpdataClicked();
  void cancelBtnClicked();

  // ---- controls (for the tests and the camera-page helpers)
  QLineEdit *textFieldName() const { return text_name_; }
  QLineEdit *textFieldID() const { return text_id_; }
  QLineEdit *textFieldPassword() const { return text_password_; }
  QComboBox *popUpBandwidth() const { return pop_bandwidth_; }
  QComboBox *popUpResolution() const { return pop_resolution_; }
  QComboBox *popUpFPS() const { return pop_fps_; }
  QCheckBox *enableBtnAuto() const { return enable_auto_; }
  QCheckBox *enableBtnMic() const { return enable_mic_; }
  QPushButton *streamUpdateButton() const { return stream_update_; }
  QPushButton *streamCancelButton() const { return stream_cancel_; }
  QComboBox *popUpColor() const { return pop_color_; }
  QComboBox *popUpBright() const { return pop_bright_; }
  QComboBox *popUpSharp() const { return pop_sharp_; }
  QComboBox *popUpLowlight() const { return pop_lowlight_; }
  QComboBox *popUpLocation() const { return pop_location_; }
  QComboBox *popUpPreference() const { return pop_preference_; }
  QComboBox *popUpLedMode() const { return pop_led_; }
  QComboBox *popUpMotionSenstitivity() const { return pop_motion_; }
  QComboBox *popUpNumOfIR() const { return pop_ir_; }
  QComboBox *popUpManualOfNightMode() const { return pop_manual_; }
  QButtonGroup *placeGroup() const { return place_group_; }
  QButtonGroup *nightModeGroup() const { return night_group_; }
  // The night schedule's pop-ups: start hour, start minute, stop hour, stop minute.
  QComboBox *nightTimePopUp(int field) const { return night_times_.at(size_t(field)); }
  QTabWidget *videoTabs() const { return video_tabs_; }
  QWidget *nightModeTab() const { return night_tab_; }
  QLabel *nightModeStatusLabel() const { return night_failed_; }
  QPushButton *videoUpdateButton() const { return video_update_; }
  QTabWidget *cameraTabs() const { return camera_tabs_; }
  QLineEdit *ftpServerField() const { return ftp_server_; }
  QLineEdit *ftpUserField() const { return ftp_user_; }
  QLineEdit *ftpPasswordField() const { return ftp_password_; }
  QLineEdit *firmwareNameField() const { return ftp_name_; }
  QProgressBar *cameraSpinner() const { return camera_spinner_; }
  QProgressBar *streamSpinner() const { return stream_spinner_; }
  QProgressBar *videoSpinner() const { return video_spinner_; }
  int placeSelected() const { return place_selected_; }
  int nightModeControlModeSelected() const { return night_mode_selected_; }

  // Place and night-mode interlocks by the radio ids (place: 0 outdoor, 1 indoor, 2 sunlight;
  // night mode: 0 auto, 1 schedule, 2 manual).
  void placeRadioBtnGroup(int id);
  void nightModeSwitch(int id);
  // The wired mode selector: 0 DHCP, 1 static.
  void segmentSelected(int segment);
  // The camera page's tab reads: 0 information, 1 network, 2 schedule, 3 admin.
  void tabViewSwitch(int tab);
  // The camera page's "update": the time-zone question first, every field checked before anything
  // goes out, then only what changed, one write at a time (network, PPPoE, schedule, time zone).
  void cameraPageUpdate();
  // The interface the address form addresses (nothing until the network tab or the Wi-Fi sheet
  // was read) and what it was loaded with.
  AddressForm addressForm() const { return address_form_; }
  const pages::AddressState &addressFormLoaded() const { return address_loaded_; }
  QPushButton *cameraUpdateButton() const { return camera_update_; }
  QCheckBox *pppoeBox() const { return pppoe_box_; }
  QLineEdit *pppoeField(int i) const { return pppoe_fields_[i]; }
  QLineEdit *wiredField(int i) const { return wired_fields_[i]; }
  QButtonGroup *segmentGroup() const { return segment_group_; }
  QComboBox *popUpTimeZoom() const { return pop_time_zone_; }

  // ---- the camera page's sheets (they run on this window's exchange)
  WindowWifiSheet *wifiSheet() const { return wifi_sheet_; }
  WindowEmailSheet *emailSheet() const { return email_sheet_; }
  WindowSpeakerSheet *speakerSheet() const { return speaker_sheet_; }
  WindowSdSheet *sdSheet() const { return sd_sheet_; }
  WindowScheduleSheet *scheduleSheet() const { return schedule_sheet_; }

 signals:
  // A camera's name, ID and password changed on the ID/PW page: {"camName", "camID", "camPassword"}.
  void handleChangePasswordFromSetting(const QVariantMap &info);
  // Never emitted: the embedded panel's toggle is not this window's business. Declared so a test
  // can watch that it stays silent.
  void handleShowSetting();
  // The camera page has its credentials (a later camera-page helper loads its tabs from here).
  void cameraPageLoggedIn();

 protected:
  void closeEvent(QCloseEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  struct Pending;
  void buildToolbar();
  void buildIdPwPage();
  void buildStreamPage();
  void buildVideoPage();
  void buildCameraPage();
  void buildSheets();
  void buildSheetControllers();
  SheetContext sheetContext();
  void fillLists();
  QString tr_(std::string_view key) const;
  void showMessage(const QString &text);
  void startSpinner(QProgressBar *spinner, bool on);

  // One exchange: reads cancel a running read; anything asked while a write runs waits for it.
  void runExchange(const ExchangeSpec &spec, bool isWrite, std::function<void(const ExchangeOutcome &)> done);
  void exchangeFinished();

  void streamReadDone(const ExchangeOutcome &out);
  void videoReadDone(const ExchangeOutcome &out);
  void nightReadDone(const ExchangeOutcome &out);
  void fillStreamControls();
  void fillVideoControls();
  void fillNightControls(const QVariantMap &values);
  void applyStreamControls();
  void applyVideoControls();
  bool nightControlsChanged();
  void fillNightBlock();
  void streamWrite(const Credentials &c);
  void videoWrite(const Credentials &c);
  void videoWriteDone(const ExchangeOutcome &out, const Credentials &c);
  void showVideoResult(const QString &text);
  // `fromSession`: the credentials were not typed now; a refusal then asks for them.
  void cameraLogin(const Credentials &c, bool fromSession);
  // The window geometry `g` moved so that the window's frame stays on its screen.
  QRect onScreen(const QRect &g) const;
  // The information tab's read, right after the login.
  void readInformationTab();
  void loadWiredTab(const QVariantMap &values);
  void loadDateTimeTab(const QVariantMap &values);
  // Shows `a` in the address form, which from now on addresses `form`.
  void showAddressForm(AddressForm form, const pages::AddressState &a);
  CameraUpdateInput cameraUpdateInput() const;
  void sendCameraUpdate(bool zoneConfirmed);
  SettingsRequest cameraRequest(Builder builder, int subPage) const;
  void promptNewFirmwareAvailable(uint32_t latest);
  void firmwareProbe();

  Deps deps_;
  std::unique_ptr<Dialogs> own_dialogs_;
  std::shared_ptr<RecordShared> record_shared_;
  std::unique_ptr<SettingsLink> record_link_;  // copies the window's record around the link
  std::unique_ptr<SettingsExchange> exchange_;
  std::unique_ptr<Ticker> result_ticker_;      // the video write's sixth second
  std::unique_ptr<pages::UpgradeProgressDialog> upgrade_;
  bool exchange_is_write_ = false;
  std::unique_ptr<Pending> pending_;

  tree::SimpleNodeData node_;
  ui::OstrelDelegate *delegate_ = nullptr;
  ui::OstrelDelegate *list_delegate_ = nullptr;
  bool close_reported_ = false;
  bool placed_ = false;
  int current_ = kIdPwPage;
  int animation_override_ = -1;
  QPropertyAnimation *animation_ = nullptr;

  // The window's copy of the settings record and what the last read showed.
  VideoRecord record_;
  bool motion_new_scale_ = true;
  ResolutionRows resolution_rows_;
  std::array<uint8_t, 9> night_loaded_values_{};
  // The schedule and lamp count as the camera reported them: a pop-up left on a value its list
  // lacks (an hour of 24) gives it back unchanged.
  std::array<int, 4> night_read_times_{};
  int night_read_lamps_ = 0;
  bool night_loaded_ = false;
  int place_selected_ = 0;
  int night_mode_selected_ = 0;
  bool is_numbers_supported_ = false;
  std::optional<Credentials> camera_credentials_;
  bool is_check_fw_clicked_ = false;

  QToolBar *toolbar_ = nullptr;
  std::array<QAction *, 4> items_{};
  QWidget *host_ = nullptr;
  std::array<QWidget *, 4> pages_{};

  QLineEdit *text_name_ = nullptr, *text_id_ = nullptr, *text_password_ = nullptr;

  QComboBox *pop_bandwidth_ = nullptr, *pop_resolution_ = nullptr, *pop_fps_ = nullptr;
  QCheckBox *enable_auto_ = nullptr, *enable_mic_ = nullptr;
  QPushButton *stream_update_ = nullptr, *stream_cancel_ = nullptr;
  QProgressBar *stream_spinner_ = nullptr;

  QTabWidget *video_tabs_ = nullptr;
  QComboBox *pop_color_ = nullptr, *pop_bright_ = nullptr, *pop_sharp_ = nullptr, *pop_lowlight_ = nullptr;
  QComboBox *pop_location_ = nullptr, *pop_preference_ = nullptr, *pop_led_ = nullptr, *pop_motion_ = nullptr;
  QComboBox *pop_ir_ = nullptr, *pop_manual_ = nullptr;
  QCheckBox *enable_timebar_ = nullptr, *enable_flip_ = nullptr;
  QButtonGroup *place_group_ = nullptr, *night_group_ = nullptr;
  std::array<QComboBox *, 4> night_times_{};
  QWidget *night_tab_ = nullptr;
  QLabel *night_current_ = nullptr, *night_failed_ = nullptr;
  QLabel *model_value_ = nullptr, *firmware_value_ = nullptr;
  QPushButton *video_update_ = nullptr, *video_cancel_ = nullptr;
  QProgressBar *video_spinner_ = nullptr;

  QTabWidget *camera_tabs_ = nullptr;
  QPushButton *camera_update_ = nullptr, *camera_cancel_ = nullptr;
  QProgressBar *camera_spinner_ = nullptr;
  QComboBox *pop_time_zone_ = nullptr;
  QButtonGroup *segment_group_ = nullptr;
  std::array<QLineEdit *, 5> wired_fields_{};
  std::array<QLineEdit *, 3> pppoe_fields_{};
  QCheckBox *pppoe_box_ = nullptr;
  AddressForm address_form_ = AddressForm::None;
  pages::AddressState address_loaded_;
  pages::DateTimeState date_time_;  // the admin tab's last load
  bool camera_update_running_ = false;
  QVariantMap last_schedule_reply_;
  QLineEdit *ftp_server_ = nullptr, *ftp_user_ = nullptr, *ftp_password_ = nullptr, *ftp_name_ = nullptr;
  QPushButton *ftp_upgrade_ = nullptr, *check_firmware_ = nullptr, *reboot_ = nullptr;
  WindowWifiSheet *wifi_sheet_ = nullptr;
  WindowEmailSheet *email_sheet_ = nullptr;
  WindowSpeakerSheet *speaker_sheet_ = nullptr;
  WindowSdSheet *sd_sheet_ = nullptr;
  WindowScheduleSheet *schedule_sheet_ = nullptr;
};

}  // namespace ostrel::settings::xnv
