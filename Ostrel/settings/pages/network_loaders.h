// What the information, network, PPPoE and date/time pages show, read from one settings reply.
// Each loader is a pure function from the reply's values to the page's state: the panel copies the
// state into its controls, and the tests read it without a widget.
//
// An absent integer reads as 0 and an absent text as the empty text; a value of the wrong kind
// reads as absent. Nothing here touches a settings block or sends anything.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <array>
#include <functional>
#include <string_view>

#include "link/wifi_info.h"

namespace ostrel::pages {

// The string table; the identity when a caller has none (tests compare keys then).
using Lookup = std::function<QString(std::string_view key)>;
QString lookupOrKey(const Lookup &lookup, std::string_view key);

// Reading one value of a reply.
int64_t replyInt(const QVariantMap &reply, const char *key);
bool replyFlag(const QVariantMap &reply, const char *key);
QString replyText(const QVariantMap &reply, const char *key);

// ---- information page (reply 95)
struct InformationState {
  QString registrationStatus;  // looked up "registered" or "notRegistered"
  QString networkType;         // composed, looked up
  QString ipAddress, macAddress, wifiMacAddress;
  // The five value fields in row order.
  std::array<QString, 5> rows() const {
    return {registrationStatus, networkType, ipAddress, macAddress, wifiMacAddress};
  }
};
InformationState loadInformationInfo(const QVariantMap &reply, const Lookup &lookup = {});

// ---- wired page, and the Wi-Fi page's address form (reply 97, or the scan reply's Wi-Fi values)
struct AddressState {
  bool dhcp = false;
  QString ip, netmask, gateway, dns1, dns2;
  std::array<QString, 5> texts() const { return {ip, netmask, gateway, dns1, dns2}; }
  bool operator==(const AddressState &) const = default;
};
AddressState loadWiredInfo(const QVariantMap &reply);
// The Wi-Fi interface's addresses as the scan reply gives them.
AddressState loadWifiAddresses(const QVariantMap &reply);

// How the address rows show for a DHCP flag: segment 0 and greyed rows for DHCP, segment 1 and
// editable values for fixed addresses.
struct AddressRowsView {
  int segment = 0;
  bool enabled = false;        // every field of the page
  bool labelsEditable = true;  // even indexes
  bool valuesEditable = true;  // odd indexes
};
AddressRowsView addressRowsView(bool dhcp);

// ---- Wi-Fi page (reply 101)
struct WifiPageState {
  bool wifiEnabled = false;
  int wifiAPCounts = 0;
  bool startScan = false;   // Wi-Fi on: the page scans at once
  QVariantMap reply;        // the page's own copy (the scan empties the store)
};
WifiPageState loadWifiInfo(const QVariantMap &reply);
// The networks of a scan reply in the camera's order ("wifiApInfo%d_s" for 0 to
// "wifiApCounts_i" - 1). A count above the entries present lists what is there, with a log line.
QList<link::WifiInfo> loadScannedNetworks(const QVariantMap &reply);

// ---- advance page, PPPoE (reply 105)
struct AdvanceState {
  bool pppoeEnabled = false;
  QString username, password, confirm;  // confirm is always empty after a load
  bool allRowsShown = false;            // off: row 0 only
};
AdvanceState loadAdvanceInfo(const QVariantMap &reply);

// ---- date/time page (reply 129)

// One end of the daylight-saving period as combo rows: month 0..11, week 0..3 ("1st".."4th"),
// weekday 0..6 (Sunday first). Values outside those ranges are kept as read, select no row and go
// back to the camera unchanged.
struct DstPoint {
  int month = 0;
  int week = 0;
  int weekday = 0;
  int monthRow() const { return month >= 0 && month <= 11 ? month : -1; }
  int weekRow() const { return week >= 0 && week <= 3 ? week : -1; }
  int weekdayRow() const { return weekday >= 0 && weekday <= 6 ? weekday : -1; }
  bool operator==(const DstPoint &) const = default;
};

// The last date/time reply, kept whole: the time-zone sub-page starts over from it each time it
// opens.
struct DateTimeState {
  int zoneNumber = 0;       // as read (1..51 when valid)
  int timeZone = 0;         // row 0..50
  bool zoneValid = false;
  QString currentTime, systemUpTime;
  bool daylightSaving = false;
  std::array<int64_t, 6> dstRange{};  // as read: start month, week, weekday, end month, week, weekday
  bool loaded = false;
};
// Logs "\n timeZone = %d\n" or the out-of-range line on standard output, as the camera's number
// was read.
DateTimeState loadDateTimeInfo(const QVariantMap &reply);
// Row 0's text for the zone of the state.
QString timeZoneLabel(int row);
int timeZoneCount();
bool timeZoneOffersDaylightSaving(int row);

// The time-zone sub-page.
struct TimeZonePage {
  int timeZone = 0;  // row 0..50
  bool dstEnabled = false;
  bool dstApplicable = false;
  DstPoint start, end;          // committed: what "update" writes
  DstPoint startNew, endNew;    // edited in the start or end editor
  int prevSelectedPickerRow = 0;
  // What shows.
  bool checkBoxShown = false;
  bool labelWhite = false;
  bool startEndShown = false;
};
// `checkBoxShownBefore`: the check box keeps its visibility for a zone without daylight saving.
TimeZonePage loadTimeZoneInfo(const DateTimeState &last, bool checkBoxShownBefore = false);

// ---- combo boxes 0-4 and 40-43

struct ComboLists {
  QStringList arrayHour, arrayMinute, arrayledNumber, whichArray, dayArray, monthArray;
  // The fixed lists, looked up where the panel looks them up.
  static ComboLists standard(const Lookup &lookup = {});
};
int comboItemCount(int tag, const ComboLists &lists);
// The item's text; the empty text for an unknown tag or an index outside the list.
QString comboItemText(int tag, int index, const ComboLists &lists);

// What a combo selection writes.
struct NightModeChoice {
  int scheduleStartHour = 0, scheduleStartMin = 0, scheduleStopHour = 0, scheduleStopMin = 0, number = 0;
};
// `editingStart`: the panel title reads the looked-up "start time". An index outside its list
// changes nothing. Returns whether anything changed.
bool comboSelectionChanged(int tag, int index, bool editingStart, NightModeChoice &night, TimeZonePage &zone);

}  // namespace ostrel::pages
