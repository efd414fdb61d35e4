// The network and admin pages of the camera-setting tab, plugged into the panel's logic: the
// information page (0), wired (10), Wi-Fi (11), advance (12), date/time (17) and upgrade (18).
// It copies the loaders' states into the panel's controls, runs the Wi-Fi scan, list and join,
// and turns "update", "ok" and "cancel" into the applies' patches and writes.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "settings/core/dialogs.h"
#include "settings/core/wifi_list_builder.h"
#include "settings/pages/network_applies.h"
#include "settings/pages/network_loaders.h"
#include "settings/pages/network_version_check.h"
#include "settings/pages/upgrade_progress.h"
#include "settings/panel/page_group.h"

class QModelIndex;

namespace ostrel::pages {

class WifiListModel;
class WifiRowDelegate;

class NetworkPageGroup : public QObject, public panel::PageGroup {
  Q_OBJECT

 public:
  struct Deps {
    // Sends the upgrade request from the admin block (25; `useAddress` the download address);
    // the engine link's by default.
    std::function<int(const QString &camID, const QString &user, const QString &password, bool useAddress)>
        sendUpgrade;
    // The progress window's ticker (2 s by default) and the status snapshot (the block's).
    std::function<std::unique_ptr<settings::Ticker>()> makeProgressTicker;
    std::function<link::UPGRADE_STATUS_T()> upgradeSnapshot;
    // The camera record and catalogues for the version check (the shared model's by default).
    std::function<std::optional<settings::FirmwareCameraFacts>(const QString &camID)> camera;
    std::function<QVariantMap()> jsonCatalogue;
    std::function<QMap<QString, QString>()> clientModelMapping;
    // Runs the join write and reports its outcome, whatever the reply's code; the panel logic's
    // exchange by default.
    std::function<void(panel::PageHost &host, settings::SettingsRequest request,
                       std::function<void(const std::optional<QVariantMap> &reply)> done)>
        runJoin;
    std::function<QPixmap(const QString &)> image;  // the row images; the application's by default
  };

  NetworkPageGroup(settings::Dialogs &dialogs, Deps deps = Deps());
  ~NetworkPageGroup() override;

  // Readies the panel's fields for these pages: byte limits on the PPPoE and upgrade texts (so no
  // value is ever cut behind the user's back) and the Wi-Fi list's rows. Call once after the
  // panel is built; the first page event does it otherwise.
  void attachPanel(panel::SettingPanel &panel);

  bool ownsPage(int page) const override;
  void load(int page, const QVariantMap &reply, panel::PageHost &host) override;
  bool updateClicked(int page, panel::PageHost &host) override;
  bool doneClicked(int page, panel::PageHost &host) override;
  bool cancelClicked(int page, panel::PageHost &host) override;
  bool fieldClicked(int tag, QWidget *field, panel::PageHost &host) override;
  bool checkClicked(QAbstractButton *box, panel::PageHost &host) override;
  bool comboChanged(int tag, int index, panel::PageHost &host) override;
  bool segmentChanged(int tag, int segment, panel::PageHost &host) override;
  bool buttonClicked(panel::PageButton which, panel::PageHost &host) override;

  // Starts a scan of the camera's networks (the Wi-Fi page's loader, the Wi-Fi box, after a join).
  void scanNow(panel::PageHost &host);
  // A double click on a row of the Wi-Fi list.
  void doubleClickedOnItem(int row, panel::PageHost &host);
  // A click that chooses a row of the Wi-Fi list.
  void rowChosen(int row, panel::PageHost &host);

  // ---- state, for the tests
  const settings::WifiListLayout &wifiList() const { return wifi_; }
  WifiListModel *wifiModel() const { return model_; }
  const TimeZonePage &timeZonePage() const { return zone_; }
  const DateTimeState &lastDateTime() const { return lastDateTime_; }
  bool dhcp() const { return dhcp_; }
  bool newDhcpEnabled() const { return newAddresses_.dhcp; }
  UpgradeProgressDialog *progress() const { return progress_.get(); }

 private:
  void attachList(panel::PageHost &host);
  void attachHost(panel::PageHost &host);
  void showWifiList(panel::PageHost &host);
  void showAddresses(panel::PageHost &host, const AddressState &a);
  void openAddedNetworkForm(panel::PageHost &host);
  void backToWifiMain(panel::PageHost &host, bool fromForm);
  void showTimeZoneView(panel::PageHost &host);
  void showDaylightEditor(panel::PageHost &host, bool start);
  void join(panel::PageHost &host, const QString &ssid, int mode, const std::optional<QString> &key);
  void goUpgradeNow(panel::PageHost &host, const PageApply &apply);
  void openProgress();
  bool editingStart(panel::PageHost &host) const;

  settings::Dialogs &dialogs_;
  Deps deps_;
  panel::PageHost *host_ = nullptr;  // the host of the last event (the list's signals use it)
  QPointer<panel::SettingPanel> attached_;
  QPointer<WifiListModel> model_;
  QPointer<WifiRowDelegate> delegate_;
  settings::WifiListLayout wifi_;
  int wifiSelectedTempIndex_ = -1;
  QString configuredSsid_;
  int configuredMode_ = 0;
  QString newSelectedSsid_;
  WifiPageState wifiPage_;
  AddressState newAddresses_;  // the Wi-Fi interface's, from the page's read and then the scan
  AddressState wiredRead_;     // the wired interface's, as the wired page read them
  bool dhcp_ = false;
  bool pppoeEnabled_ = false;
  QString pppoeReadPassword_;  // the PPPoE password as the camera had it
  DateTimeState lastDateTime_;
  TimeZonePage zone_;
  NightModeChoice night_;
  std::unique_ptr<UpgradeProgressDialog> progress_;
  std::unique_ptr<VersionCheckFlow> versionCheck_;
};

}  // namespace ostrel::pages
