// "update" and "ok" of the network and admin pages as pure functions: each validates the page's
// entries in screen order and returns either the first failing field's message key or the patch
// the settings block takes and the sub-page the write sends. The caller applies the patch to the
// shared block and sends only after a clean result, so a failing field leaves the block as it was.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "link/settings_blocks.h"
#include "settings/core/wifi_list_builder.h"
#include "settings/pages/network_loaders.h"

namespace ostrel::pages {

// The fields a network-page write sets; the others keep what the last writer left.
struct NetworkPatch {
  std::optional<uint8_t> dhcp;
  std::optional<std::array<uint32_t, 5>> addresses;  // ip, mask, gateway, dns 1, dns 2; network order
  std::optional<uint8_t> wifiOn;
  std::optional<std::string> ssid;  // UTF-8, cut on a character boundary by the block
  std::optional<uint8_t> securityMode;
  std::optional<uint8_t> wepEncryption;
  std::optional<std::string> key;
  std::optional<uint8_t> pppoeOn;
  std::optional<std::string> pppoeUser, pppoePassword;
  void applyTo(link::OTHER_SETTINGS_NETWORK_T &n) const;
  bool empty() const;
};

struct FtpFields {
  std::string server, user, password, fileName;  // UTF-8
};

struct AdminPatch {
  std::optional<uint8_t> timeZone;
  std::optional<uint8_t> daylightSaving;
  std::optional<std::array<uint8_t, 6>> dstRange;
  std::optional<FtpFields> ftp;       // also zeroes the byte after the firmware name's room
  std::optional<std::string> firmwareUrl;
  void applyTo(link::OTHER_SETTINGS_ADMIN_T &a) const;
  bool empty() const;
};

// What one click decided.
struct PageApply {
  QString messageKey;  // non-empty: show it, write and send nothing
  int messageNumber = -1;  // shown after the looked-up key ("%@ %d") when not -1
  NetworkPatch network;
  AdminPatch admin;
  int subPage = 0;     // 0: nothing to send
  int flag = 0;        // the admin writes' second argument
  bool sends() const { return messageKey.isEmpty() && subPage != 0; }
  // The message as the alert shows it.
  QString messageText(const Lookup &lookup = {}) const;
};

// Puts a clean result's patches into the blocks; a result with a message, or one that sends
// nothing, leaves both untouched. Returns whether it wrote.
bool commitPatches(const PageApply &result, link::OTHER_SETTINGS_NETWORK_T &network = link::gOtherSettings_network,
                   link::OTHER_SETTINGS_ADMIN_T &admin = link::gOtherSettings_admin);

// An address field: the address in network order, or nothing when the text is refused.
std::optional<uint32_t> addressOf(const QString &text);

// ---- wired page and the Wi-Fi page's address form
struct IpFormInput {
  int replyType = 10;           // 10 wired, 11 Wi-Fi
  bool wiredSettings = true;    // the rows belong to the wired interface
  bool dhcp = false;            // the wired page's choice
  bool newDhcpEnabled = false;  // the Wi-Fi interface's choice
  std::array<QString, 5> texts; // ip, mask, gateway, dns 1, dns 2 as typed
  // The same five as the camera last reported them: a text left as it was goes back as read, even
  // where the camera's own value (a "0.0.0.0" second DNS server) would be refused if typed.
  std::array<QString, 5> readTexts;
  bool loadedWifiEnabled = false;  // the Wi-Fi page's loaded state: a Wi-Fi address write keeps it
};
struct IpApply : PageApply {
  // What the panel keeps once the write goes out.
  std::optional<bool> newDhcpEnabled;
  std::optional<std::array<QString, 5>> newTexts;
  bool isCurrentModeDhcp = false;
};
IpApply applyIpSettings(const IpFormInput &in);

// ---- advance page
PageApply applyPppoe(bool enabled, const QString &user, const QString &password, const QString &confirm);
// Byte rooms of the PPPoE texts, their terminating zero not counted.
inline constexpr int kPppoeUserBytes = 31, kPppoePasswordBytes = 19;

// ---- date/time page
// `confirmed`: the restart question was answered "ok".
PageApply applyDateTime(bool confirmed, const TimeZonePage &zone);
// "ok" in the start or end editor: the edited values become the committed ones.
void commitDaylightEditor(bool editingStart, TimeZonePage &zone);

// ---- upgrade page
inline constexpr int kFtpServerBytes = 29, kFtpUserBytes = 17, kFtpPasswordBytes = 17, kFirmwareNameBytes = 29;
// The four texts in screen order: the first empty one's message, else the FTP upgrade's patch
// (request 25 with the FTP variant). A text longer than its room (possible only when a field's
// limit was bypassed) is never cut: the result carries no message and sends nothing, with a log
// line.
PageApply applyUpgradeForm(const QString &server, const QString &user, const QString &password, const QString &name);

// ---- Wi-Fi join
// The key a protected network needs was asked for; `key` is nothing when the prompt was not
// answered "ok". An open network (mode 0) takes no key. Returns the join's patch (sub-page 4), a
// message, or nothing to do.
PageApply applyJoin(const QString &ssid, int securityMode, const std::optional<QString> &key);

// "ok" on the form for a network typed in by hand: the message key when the SSID is empty (the
// form stays), else the network becomes the row before "other". No security row chosen (-1)
// gives an open network, mode 0. Nothing is sent.
QString applyAddedNetwork(const QString &ssid, int securityRow, settings::WifiListLayout &list);

// The join poll: one tick with the reply that answers the join, if one arrived.
struct JoinTick {
  bool done = false;      // stop the poll, hide the spinner
  bool rescan = false;    // start a new scan
  bool adopt = false;     // the joined row becomes the configured one
  QString messageKey;     // shown before the rescan
};
inline constexpr int kJoinPollTicks = 70;
// `secondsPassed` counts the ticks without the reply, this one included.
JoinTick joinPollTick(const std::optional<QVariantMap> &reply, int secondsPassed);

}  // namespace ostrel::pages
