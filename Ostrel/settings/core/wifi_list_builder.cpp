/*
 * Builds the rows of the Wi-Fi list and places its frames. `build` appends the scanned networks,
 * then the configured network if no scanned row has its name, then the "other" row, and records
 * each name's row in `rowOfName`. `addByHand` later inserts a row before "other". Both end in
 * `place`, which sizes the list frame from the row count and positions the button.
 */
#include "settings/core/wifi_list_builder.h"

namespace ostrel::settings {

panel::SpecFrame WifiListBuilder::listFrame(int n) {
  if (n > kMaxFramedRows) return {275, 50, 420, 441.5};
  // For example, 3 rows give y 354 and height 122; past ten rows the frame stops growing.
  return {275, 430 - 38.0 * (n - 1), 420, 38.0 * n + 8};
}

void WifiListBuilder::place(WifiListLayout &l) {
  const int n = static_cast<int>(l.rows.size());
  l.listFrame = listFrame(n);
  // The button belongs beside the configured network; without one there is no row to stand by.
  l.buttonShown = n >= 2 && l.selectedIndex >= 0;
  // The frame is set even when the button is hidden; with `selectedIndex` -1 its y is -30.
  l.buttonFrame = {360, 40.0 * l.selectedIndex + 10, 20, 20};
}

WifiListLayout WifiListBuilder::build(const QList<link::WifiInfo> &scanned, const QString &ssid, int mode,
                                      const QString &otherLabel) {
  WifiListLayout l;
  for (const link::WifiInfo &w : scanned) {
    const int row = static_cast<int>(l.rows.size());
    l.rows << w;
    // QHash insert replaces the old entry, so a repeated name maps to its last row.
    l.rowOfName.insert(w.ssid(), row);
    if (!ssid.isEmpty() && w.ssid() == ssid) l.selectedIndex = row;  // the last equal row wins
  }
  if (l.selectedIndex < 0 && !ssid.isEmpty()) {
    link::WifiInfo configured;
    configured.setSsid(ssid);
    configured.setSecurityMode(mode);
    l.selectedIndex = static_cast<int>(l.rows.size());
    l.rowOfName.insert(ssid, l.selectedIndex);
    l.rows << configured;
  }
  link::WifiInfo other;
  other.setSsid(otherLabel);
  l.rowOfName.insert(otherLabel, static_cast<int>(l.rows.size()));
  l.rows << other;
  place(l);
  return l;
}

void WifiListBuilder::addByHand(WifiListLayout &l, const QString &ssid, int mode) {
  link::WifiInfo added;
  added.setSsid(ssid);
  added.setSecurityMode(mode == 1 || mode == 2 ? mode : 0);
  const int at = l.rows.isEmpty() ? 0 : static_cast<int>(l.rows.size()) - 1;
  l.rows.insert(at, added);
  l.rowOfName.insert(ssid, at);
  // The insert moved "other" down one row, so its name is pointed at the new last index.
  if (l.rows.size() > 1) l.rowOfName.insert(l.rows.last().ssid(), static_cast<int>(l.rows.size()) - 1);
  place(l);
}

}  // namespace ostrel::settings
