// The camera settings window's Wi-Fi sheet: the enable box, the networks of the camera's last
// scan in a list (the panel's list model and row delegate), a field and a security pop-up for a
// network typed in by hand, the address-settings button beside the configured network, and
// "update" (the Wi-Fi interface back to DHCP).
//
// Opening reads the Wi-Fi page (reply 101); with Wi-Fi on that chains into a scan. A double click
// joins the row's network (asking for a key when it is protected) and rescans once the camera
// answered. Every request runs on the window's exchange. Keys are never logged or shown.
#pragma once

#include <QObject>
#include <QPointer>
#include <QPixmap>
#include <functional>

#include "settings/core/wifi_list_builder.h"
#include "settings/pages/network_loaders.h"
#include "settings/window/window_sheet_context.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;
class QListView;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QWidget;

namespace ostrel::panel {
class PanelButton;
}  // namespace ostrel::panel

namespace ostrel::pages {
class WifiListModel;
class WifiRowDelegate;
}  // namespace ostrel::pages

namespace ostrel::settings::xnv {

class WindowWifiSheet : public QObject {
  Q_OBJECT

 public:
  // The key prompt's message (a string-table key).
  static constexpr const char *kKeyPromptKey = "Please enter wifi password";

  // Fills `sheet` (the window's "wifiSheet" dialog with its enable box, SSID field, add button,
  // security pop-up, cancel and update buttons, and the places "wifiListScrollView" and
  // "wifiProgress") with the list, the address button and a spinner; a sheet without those places
  // gets them at its end. `image` gives the row and arrow pictures (the application's by default).
  WindowWifiSheet(QDialog *sheet, SheetContext context, std::function<QPixmap(const QString &)> image = nullptr);
  ~WindowWifiSheet() override;

  // Empties the rows, opens the sheet window-modally and reads the Wi-Fi page.
  void open();
  void close();
  void scanNow();
  void enableWifi(bool on);
  void addWifi();
  void doubleClickedOnItem(const QModelIndex &index);
  // "update": the Wi-Fi interface takes its address by DHCP.
  void updateBtnClicked();
  // The address button: closes the sheet and hands the Wi-Fi addresses to the network tab.
  void ipSettingsClicked();

  const WifiListLayout &layout() const { return layout_; }
  const pages::WifiPageState &pageState() const { return page_; }
  const pages::AddressState &wifiAddresses() const { return addresses_; }
  bool loaded() const { return loaded_; }
  // The Wi-Fi switch as loaded, or as the user set it since.
  bool wifiOn() const { return wifi_on_; }

  QDialog *sheet() const { return sheet_; }
  QListView *listView() const { return list_; }
  pages::WifiListModel *model() const { return model_; }
  QWidget *listContainer() const { return container_; }
  QAbstractButton *ipSettingButton() const;
  QCheckBox *enableBox() const { return enable_; }
  QLineEdit *ssidField() const { return ssid_; }
  QComboBox *securityPopUp() const { return security_; }
  QProgressBar *spinner() const { return spinner_; }

 signals:
  // The address button was pressed: the network tab shows these Wi-Fi addresses (the form then
  // addresses the Wi-Fi interface).
  void wifiAddressSettingsRequested(const ostrel::pages::AddressState &addresses, bool wifiOn);
  // The Wi-Fi page was read: the camera page's address form now belongs to the Wi-Fi interface.
  void wifiPageLoaded();
  // The Wi-Fi interface's DHCP flag and addresses as the page read or a scan gave them.
  void wifiAddressesLoaded(const ostrel::pages::AddressState &addresses);

 private:
  void setSpinner(bool on);
  void setListControlsEnabled(bool on);
  void showRows();
  void join(const QString &ssid, int mode, int row, const std::optional<QString> &key);
  void failed(const QString &text);

  SheetContext ctx_;
  QPointer<QDialog> sheet_;
  QCheckBox *enable_ = nullptr;
  QLineEdit *ssid_ = nullptr;
  QComboBox *security_ = nullptr;
  QPushButton *add_ = nullptr, *cancel_ = nullptr, *update_ = nullptr;
  QWidget *container_ = nullptr;
  QListView *list_ = nullptr;
  panel::PanelButton *ip_button_ = nullptr;
  QProgressBar *spinner_ = nullptr;
  pages::WifiListModel *model_ = nullptr;
  pages::WifiRowDelegate *delegate_ = nullptr;

  pages::WifiPageState page_;
  pages::AddressState addresses_;
  WifiListLayout layout_;
  bool loaded_ = false;
  bool wifi_on_ = false;  // as loaded, or as the user set it
  bool busy_ = false;
};

}  // namespace ostrel::settings::xnv
