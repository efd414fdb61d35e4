// The rows of the Wi-Fi list after a scan: the scanned networks in the camera's order, the
// configured network when the scan missed it, and "other" last; where the list and its
// address-settings button stand. Pure data, shared by the panel and the settings window.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "link/wifi_info.h"
#include "settings/core/panel_ids.h"

namespace ostrel::settings {

struct WifiListLayout {
  QList<link::WifiInfo> rows;   // "other" last
  QHash<QString, int> rowOfName;
  int selectedIndex = -1;       // the configured network's row, -1 when there is none
  panel::SpecFrame listFrame{};
  bool buttonShown = false;     // the address-settings button beside the configured row
  panel::SpecFrame buttonFrame{};
};

class WifiListBuilder {
 public:
  static constexpr int kMaxFramedRows = 10;

  // `configuredSsid` and `configuredMode` are the network the camera is set to (empty: none).
  static WifiListLayout build(const QList<link::WifiInfo> &scanned, const QString &configuredSsid, int configuredMode,
                              const QString &otherLabel);
  // A network typed in by hand: it becomes the row before "other" (also when its name is listed
  // already: the name then points to the new row), with signal level 0. Modes other than 1 and 2
  // give 0 (open). The list's frame follows the new count.
  static void addByHand(WifiListLayout &list, const QString &ssid, int securityMode);

  // Rows 38 points apart growing down from y 430; more than ten rows take a fixed frame and scroll.
  static panel::SpecFrame listFrame(int rows);

 private:
  static void place(WifiListLayout &list);
};

}  // namespace ostrel::settings
