// The settings panel's behaviour: what its tabs, page list, fields and buttons do with a camera.
//
// It runs every request through one SettingsExchange whose ticks are the panel's own poll, so a
// tab switch (which stops that poll) and every click on a field (which cancels the exchange)
// leave at most one exchange running, and a late answer of a cancelled one is dropped.
//
// What it does itself:
// - the administrator credentials prompt and its three purposes: the login (a push-alarm read,
//   138/139, whose success lays out the page list), the video write and the night-mode write;
// - the camera-setting page list: the four group headers as an accordion, the page items with
//   their titles, buttons and read requests, the upgrade form and the reboot with its hold;
// - the stream and video tabs: the video record read and write, their option lists and buttons,
//   the night-mode section with its read (15 ticks) and write (41/42);
// - the camera-list forms of the folder, camera and LAN-result tabs, with the debug code.
//
// The pages' own contents (their loaders, interlocks and writes) come from page groups
// (PageGroup.h): addPageGroup() plugs one in; a page no group owns shows only its title and
// buttons. A successful login lays the page list out.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/core/dialogs.h"
#include "settings/core/settings_exchange.h"
#include "settings/core/value_tables.h"
#include "settings/core/video_settings_mapper.h"
#include "settings/panel/page_group.h"
#include "settings/core/panel_ids.h"
#include "settings/panel/panel_logic.h"
#include "settings/panel/settings_panel_interface.h"

class QStringListModel;
class QModelIndex;

namespace ostrel::link {
class ShareData;
}

namespace ostrel::settings {
class VideoRequestQueue;
}

namespace ostrel::panel {

class SettingPanel;

// What the panel asks of the camera list that the main window holds. Names as the main window's
// delegate has them; the node is the panel's.
class PanelListDelegate {
 public:
  virtual ~PanelListDelegate() = default;
  // The name of the camera that already has `camID`; null when it is free.
  virtual QString shouldAllowAddingCamera(const QString &camID) = 0;
  // The name of another camera than `node` with `camID`; null when none has it.
  virtual QString shouldAllowUpdateCamera(const QString &camID, PanelNode *node) = 0;
  // isAdd: a new camera at the tree's selection; else `node` takes the three values.
  virtual void cameraInfoUpdated(const QString &name, const QString &camID, const QString &password, bool isAdd,
                                 PanelNode *node) = 0;
  // Appends a camera at the end of the camera list (a LAN search result).
  virtual void addNewItemToCameraList(const QString &name, const QString &camID, const QString &password) = 0;
  // Operation 4 new folder, 5 rename the selected folder.
  virtual void OneFieldInputWithNewString(const QString &text, const QString &camID, const QString &camName,
                                          int operation) = 0;
  // The notifications the panel posts.
  virtual void handleShowSetting() = 0;
  virtual void handleChangePasswordFromSetting(const QString &camName, const QString &camID,
                                               const QString &camPassword) = 0;
};

// The camera ID that switches the jitter log line instead of adding a camera.
inline constexpr const char *kDebugCamID = "416203857";
// The engine log bit of the jitter line.
inline constexpr uint32_t kJitterLogBit = 0x1000000;

// The form check of "new camera", "ID/Password" and a LAN result: the message key of the first
// failing field, or empty when the form passes.
std::string checkCameraForm(const QString &name, const QString &camID, const QString &password);

// Where the page list's headers and items stand once a group is opened. Frames use panel
// coordinates (origin bottom left); an item without a frame is hidden.
struct PageListLayout {
  std::array<SpecFrame, 4> headers{};
  std::array<std::optional<SpecFrame>, 11> items{};
};
// The login's and the information header's list: every header at y 500 - 40 i, every item hidden.
PageListLayout pageListClosed();
PageListLayout pageListNetwork(const std::array<SpecFrame, 4> &current);
PageListLayout pageListSchedule(const std::array<SpecFrame, 4> &current, bool dropbox, bool speaker, bool sdcard);
PageListLayout pageListAdmin();

struct PanelLogicEnv {
  settings::SettingsLink *link = nullptr;      // default: the engine link
  link::ShareData *model = nullptr;            // default: ShareData::instance()
  settings::Dialogs *dialogs = nullptr;        // required
  settings::VideoRequestQueue *queue = nullptr;  // default: the application's queue
  settings::Lookup lookup;                     // default: the application's string table
  // The first of the user's preferred languages ("ja" changes the place text).
  std::function<QString()> language;
  // The engine's log mask (the debug code toggles a bit of it); default: the engine's.
  std::function<uint32_t(uint32_t bit)> toggleLogBit;
};

class SettingPanelLogic : public PanelLogic, public PageHost {
 public:
  explicit SettingPanelLogic(PanelLogicEnv env);
  ~SettingPanelLogic() override;

  // The panel whose controls this logic drives; call once, right after building it.
  void attach(SettingPanel *panel);
  void setDelegate(PanelListDelegate *delegate) { delegate_ = delegate; }
  void addPageGroup(std::shared_ptr<PageGroup> group);

  // A LAN search result is the panel's node: the add form takes its name and ID.
  void getLocalSearchItemValue();

  // ---- PanelLogic
  void textFiledClicked(QWidget *field) override;
  void checkButtonClicked(QAbstractButton *box) override;
  void settingViewButtonClicked(QAbstractButton *button) override;
  void changeStep(int tag, int segment) override;
  void comboBoxSelectionIsChanging(int tag, int index) override;
  void wifiIPSettingButtonClicked() override;
  void speakerTestBtnClicked() override;
  void timeperiodButtonClicked() override;
  void pickerValueChanged(const QDateTime &picked) override;
  void checkFirmwareVerion() override;
  void celsiusAndFahrenheitSwitchButtonClicked() override;
  void handleDeleteSchduleItem() override;
  void getVideoSetting() override;
  void showAuthenticationWindow(int purpose) override;
  void seeIfRxAnySettingsReply(const link::SettingsTicket &ticket) override;
  QStringList timeZoneNames() const override;

  // The credentials prompt's answer for `purpose`.
  void authenicationDone(const settings::Credentials &credentials, int purpose);

  // ---- PageHost
  SettingPanel &panel() override { return *panel_; }
  QString lookup(std::string_view key) const override;
  PanelNode *node() const override;
  QString camID() const override;
  QString adminUser() const override { return user_; }
  QString adminPassword() const override { return password_; }
  int replyType() const override { return replyType_; }
  void showAlertErrorMessage(const QString &text) override;
  void startWrite(settings::SettingsRequest request) override;
  void startRead(settings::SettingsRequest request, int budget,
                 std::function<void(const QVariantMap &reply)> loaded) override;
  void stopPoll() override;

  // ---- state, for the page groups and the tests
  bool wiredSettings() const { return wiredSettings_; }
  const settings::VideoSelections &videoSelections() const { return video_; }
  const settings::VideoLists &videoLists() const { return lists_; }
  const settings::NightModeSelections &nightMode() const { return night_; }
  bool exchangeRunning() const;
  settings::SettingsExchange &exchange() { return *exchange_; }
  // The texts of the list the option list shows, and the chosen one.
  const QStringList &optionDataArray() const { return optionData_; }
  const QString &selectedTextString() const { return selectedTextString_; }
  // A row of the option list (0) or the additional list (1) chosen, as a click on it does.
  void chooseRow(int list, int row);

 private:
  enum class OptionKind {
    None, Bandwidth, Resolution, FrameRate, Colour, Brightness, Sharpness, LowLight, Place, Preference,
    StatusLed, Motion, NightMode
  };

  QString tr_(std::string_view key) const { return lookup(key); }
  PageGroup *groupFor(int page) const;
  int currentTab() const;
  void showSpinner();
  void hideSpinner();
  void cancelExchange();
  void runRead(settings::ExchangeSpec spec, int page, std::function<void(const QVariantMap &)> loaded);
  void readFinished(int page, const settings::ExchangeOutcome &outcome,
                    const std::function<void(const QVariantMap &)> &loaded);
  void applyPageList(const PageListLayout &layout);
  void layoutPageList();
  settings::SettingsRequest request(settings::Builder builder, int subPage = 0, int flag = 0) const;

  // camera-setting tab
  void headerClicked(int tag);
  void pageItemClicked(int tag);
  void rebootClicked();
  // stream and video tabs
  void videoReadFinished(const settings::ExchangeOutcome &outcome);
  void layoutStreamTab();
  void placeMicrophoneRow();
  void layoutVideoTab();
  void sectionClicked(int tag);
  void hideNightControls();
  void nightModeRead();
  void nightModeLoaded(const QVariantMap &reply);
  void showNightModeRows();
  void openOptionList(QWidget *field, int tag);
  void showList(int list, const QStringList &rows, const QString &selected, const SpecFrame &frame);
  void streamVideoButton(QAbstractButton *button, int tab);
  void takeChoice(int tab);
  void closeVideoList();
  QString optionText(const QStringList &list, int row) const;
  QString placeFieldText() const;
  bool nightModeSupported() const;
  // camera-list forms
  void formDone(int tab);
  void debugCode();

  PanelLogicEnv env_;
  SettingPanel *panel_ = nullptr;
  PanelListDelegate *delegate_ = nullptr;
  std::vector<std::shared_ptr<PageGroup>> groups_;
  std::unique_ptr<settings::SettingsExchange> exchange_;

  QString user_, password_;
  int replyType_ = SETTING_PAGE_ADMIN_LOGIN;
  bool wiredSettings_ = false;
  int temperatureTicks_ = 0;
  uint64_t temperatureTicket_ = 0;
  QString temperatureCam_;

  // stream and video tabs
  settings::VideoSelections video_;
  settings::VideoLists lists_;
  uint32_t videoModel_ = 0;
  bool videoLoaded_ = false;
  settings::NightModeSelections night_;
  settings::FixedLists fixed_;

  // option lists
  QStringListModel *optionModel_ = nullptr;
  QStringListModel *additionalModel_ = nullptr;
  OptionKind optionKind_ = OptionKind::None;
  QStringList optionData_, additionalData_;
  QString selectedTextString_, additionalSelectedTextString_;
  QPointer<QWidget> selectedText_;
  bool isShowOptionData_ = false;
};

}  // namespace ostrel::panel
