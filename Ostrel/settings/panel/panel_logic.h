// What the settings panel's controls call: the handlers of the pages and the settings exchange.
// The panel only builds, shows, hides and places controls; every user action on them ends here.
//
// Handlers run only on user signals (a click, an `activated` combo, a toggled box): a selection
// the code makes itself reaches none of them.
#pragma once

#include <QDateTime>
#include <QStringList>

#include "link/reply_store.h"

class QAbstractButton;
class QWidget;

namespace ostrel::panel {

class PanelLogic {
 public:
  virtual ~PanelLogic() = default;

  // A clickable field, group header or page item was clicked; the field's tag (panelTag) and, where
  // tags repeat, the open tab tell which.
  virtual void textFiledClicked(QWidget *field) = 0;
  // Any check box of the panel; told apart by identity.
  virtual void checkButtonClicked(QAbstractButton *box) = 0;
  // The update, cancel or ok button; their tag is the open tab.
  virtual void settingViewButtonClicked(QAbstractButton *button) = 0;
  // A segment of a segmented control was chosen (tag 0 wired DHCP/static, other tags the chart span).
  virtual void changeStep(int tag, int segment) = 0;
  // A combo box entry was chosen by the user.
  virtual void comboBoxSelectionIsChanging(int tag, int index) = 0;
  virtual void wifiIPSettingButtonClicked() = 0;
  virtual void speakerTestBtnClicked() = 0;
  virtual void timeperiodButtonClicked() = 0;
  virtual void pickerValueChanged(const QDateTime &picked) = 0;
  virtual void checkFirmwareVerion() = 0;
  virtual void celsiusAndFahrenheitSwitchButtonClicked() = 0;
  // Only the panel's own schedule list (its row delegate) reaches this.
  virtual void handleDeleteSchduleItem() = 0;

  // Tab work.
  virtual void getVideoSetting() = 0;
  virtual void showAuthenticationWindow(int purpose) = 0;
  // One tick of a settings poll; the ticket names the reply that completes it.
  virtual void seeIfRxAnySettingsReply(const link::SettingsTicket &ticket) = 0;

  // The time-zone names of the time-zone combo box (tag 40).
  virtual QStringList timeZoneNames() const = 0;
};

}  // namespace ostrel::panel
