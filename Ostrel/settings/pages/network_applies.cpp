/*
 * Turns each network and admin form into a result: a NetworkPatch or AdminPatch whose optional
 * fields set only what the page changes, a message key when the form is refused, and a sub-page
 * number. commitPatches copies the set fields into the settings blocks, and only when the result
 * sends something. joinPollTick decides, once per second, how a Wi-Fi join wait ends.
 */
#include "settings/pages/network_applies.h"

#include <arpa/inet.h>

#include "base/log.h"
#include "settings/core/ip_validator.h"
#include "settings/core/utf8_limit_validator.h"
#include "settings/core/wifi_key_rule.h"

namespace ostrel::pages {

namespace lk = ostrel::link;

namespace {

std::string Utf8(const QString &s) { return s.toStdString(); }

// The longest prefix of `text` of at most `room` bytes that ends on a character boundary.
std::string CutUtf8(const std::string &text, size_t room) {
  // The byte at index `room` is the first one past the cut; if it is a continuation byte, the
  // character straddles the cut. For example "aé" (61 C3 A9) with room 2 backs off to 1 and keeps
  // "a".
  if (text.size() <= room) return text;
  size_t n = room;
  // Back off continuation bytes so the cut never splits a character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

// Writes only the fields that are set. The addresses go in the order ip, netmask, gateway, dns1,
// dns2, the same order as the form texts and their error messages.
void NetworkPatch::applyTo(lk::OTHER_SETTINGS_NETWORK_T &n) const {
  if (dhcp) n.dhcp = *dhcp;
  if (addresses) {
    n.ip = (*addresses)[0];
    n.netmask = (*addresses)[1];
    n.gateway = (*addresses)[2];
    n.dns1 = (*addresses)[3];
    n.dns2 = (*addresses)[4];
  }
  if (wifiOn) n.wifi_on = *wifiOn;
  if (ssid) lk::SetBlockText(n.ssid, *ssid);
  if (securityMode) n.security_mode = *securityMode;
  if (wepEncryption) n.wep_encryption = *wepEncryption;
  if (key) lk::SetBlockText(n.key, *key);
  if (pppoeOn) n.pppoe_on = *pppoeOn;
  if (pppoeUser) lk::SetBlockText(n.pppoe_user, *pppoeUser);
  if (pppoePassword) lk::SetBlockText(n.pppoe_password, *pppoePassword);
}

bool NetworkPatch::empty() const {
  return !dhcp && !addresses && !wifiOn && !ssid && !securityMode && !wepEncryption && !key && !pppoeOn &&
         !pppoeUser && !pppoePassword;
}

void AdminPatch::applyTo(lk::OTHER_SETTINGS_ADMIN_T &a) const {
  if (timeZone) a.time_zone = *timeZone;
  if (daylightSaving) a.daylight_saving = *daylightSaving;
  if (dstRange) std::copy(dstRange->begin(), dstRange->end(), a.dst_range);
  if (ftp) {
    lk::SetBlockText(a.upgrade.ftp.server, ftp->server);
    lk::SetBlockText(a.upgrade.ftp.user, ftp->user);
    lk::SetBlockText(a.upgrade.ftp.password, ftp->password);
    lk::SetBlockText(a.upgrade.ftp.file_name, ftp->fileName);
    // An FTP upgrade also clears do_not_restart.
    a.do_not_restart = 0;
  }
  if (firmwareUrl) lk::SetBlockText(a.upgrade.firmware_url, *firmwareUrl);
}

bool AdminPatch::empty() const { return !timeZone && !daylightSaving && !dstRange && !ftp && !firmwareUrl; }

bool commitPatches(const PageApply &result, lk::OTHER_SETTINGS_NETWORK_T &network, lk::OTHER_SETTINGS_ADMIN_T &admin) {
  // The return value tells the caller whether there is anything to send; nothing is written when
  // there is not.
  if (!result.sends()) return false;
  result.network.applyTo(network);
  result.admin.applyTo(admin);
  return true;
}

QString PageApply::messageText(const Lookup &lookup) const {
  const QString text = lookupOrKey(lookup, messageKey.toStdString());
  // A number of -1 means none; otherwise it is appended, so text "X" with 8 gives "X 8".
  return messageNumber == -1 ? text : QStringLiteral("%1 %2").arg(text).arg(messageNumber);
}

// ---- addresses

std::optional<uint32_t> addressOf(const QString &text) { return settings::IpValidator::address(text); }

IpApply applyIpSettings(const IpFormInput &in) {
  IpApply r;
  const bool wifiForm = !in.wiredSettings;
  const int subPage = wifiForm ? 5 : 1;
  // Reply type 10 goes by the loaded DHCP flag and 11 by the newly chosen one; any other reply
  // type takes the manual path.
  const bool dhcpChosen = (in.replyType == 10 && in.dhcp) || (in.replyType == 11 && in.newDhcpEnabled);
  if (dhcpChosen) {
    r.network.dhcp = 1;
    if (wifiForm) r.newDhcpEnabled = true;
  } else {
    static const char *const kMessages[5] = {"invalidIpAddress", "invalidSubnetMask", "invalidDefaultGateway",
                                             "invalidDns1", "invalidDns2"};
    std::array<uint32_t, 5> values{};
    for (int i = 0; i < 5; ++i) {
      // A text left exactly as read back goes through parseDotted; an edited or never-read text
      // goes through addressOf.
      const bool asRead = !in.readTexts[i].isEmpty() && in.texts[i] == in.readTexts[i];
      std::optional<uint32_t> v = asRead ? settings::IpValidator::parseDotted(in.texts[i]) : addressOf(in.texts[i]);
      // The first bad field stops the loop with its own message, for example a bad gateway gives
      // invalidDefaultGateway. No address or DHCP field is set in that case.
      if (!v) {
        r.messageKey = QString::fromLatin1(kMessages[i]);
        return r;
      }
      values[i] = *v;
    }
    r.network.addresses = values;
    r.network.dhcp = 0;
    if (wifiForm) {
      r.newDhcpEnabled = false;
      r.newTexts = in.texts;
    }
  }
  // A Wi-Fi address write carries the Wi-Fi switch: it keeps the state the page loaded, so a zero
  // left in the block never turns the camera's Wi-Fi off.
  if (wifiForm) r.network.wifiOn = in.loadedWifiEnabled ? 1 : 0;
  r.isCurrentModeDhcp = in.dhcp;
  r.subPage = subPage;
  return r;
}

// ---- PPPoE

PageApply applyPppoe(bool enabled, const QString &user, const QString &password, const QString &confirm) {
  PageApply r;
  // A disabled PPPoE skips the checks and sends only pppoeOn=0, leaving the stored user and
  // password in place.
  if (enabled) {
    if (user.isEmpty()) {
      r.messageKey = QStringLiteral("username cannot be empty");
      return r;
    }
    if (password != confirm) {
      r.messageKey = QStringLiteral("password do not match");
      return r;
    }
    r.network.pppoeUser = CutUtf8(Utf8(user), kPppoeUserBytes);
    r.network.pppoePassword = CutUtf8(Utf8(password), kPppoePasswordBytes);
  }
  r.network.pppoeOn = enabled ? 1 : 0;
  r.subPage = 3;
  return r;
}

// ---- date/time

PageApply applyDateTime(bool confirmed, const TimeZonePage &zone) {
  PageApply r;
  // An unconfirmed dialog returns an empty result, so nothing is sent.
  if (!confirmed) return r;
  // A time zone outside the list falls back to row 0, and it is stored one-based, so row 0 is
  // stored as 1.
  const int row = zone.timeZone >= 0 && zone.timeZone < timeZoneCount() ? zone.timeZone : 0;
  r.admin.timeZone = static_cast<uint8_t>(row + 1);
  r.admin.daylightSaving = zone.dstEnabled ? 1 : 0;
  // The week is stored one-based, while the month and weekday are stored as they are.
  if (zone.dstEnabled) {
    // Values outside the lists go back as they were read.
    r.admin.dstRange = std::array<uint8_t, 6>{
        static_cast<uint8_t>(zone.start.month), static_cast<uint8_t>(zone.start.week + 1),
        static_cast<uint8_t>(zone.start.weekday), static_cast<uint8_t>(zone.end.month),
        static_cast<uint8_t>(zone.end.week + 1), static_cast<uint8_t>(zone.end.weekday)};
  }
  r.subPage = 2;
  r.flag = 0;
  return r;
}

// Copies only the side being edited; the other side of the range is left unchanged.
void commitDaylightEditor(bool editingStart, TimeZonePage &zone) {
  if (editingStart)
    zone.start = zone.startNew;
  else
    zone.end = zone.endNew;
}

// ---- upgrade

PageApply applyUpgradeForm(const QString &server, const QString &user, const QString &password, const QString &name) {
  PageApply r;
  // The first empty field wins, checked in the order server, user, password, name.
  if (server.isEmpty()) r.messageKey = QStringLiteral("ftp server cannot be empty");
  else if (user.isEmpty()) r.messageKey = QStringLiteral("username cannot be empty");
  else if (password.isEmpty()) r.messageKey = QStringLiteral("password cannot be empty");
  else if (name.isEmpty()) r.messageKey = QStringLiteral("firmware name cannot be empty");
  if (!r.messageKey.isEmpty()) return r;

  FtpFields f{Utf8(server), Utf8(user), Utf8(password), Utf8(name)};
  // An oversized field returns a result with no message and no fields, so nothing is sent; the log
  // leaves out the password's length.
  if (f.server.size() > size_t(kFtpServerBytes) || f.user.size() > size_t(kFtpUserBytes) ||
      f.password.size() > size_t(kFtpPasswordBytes) || f.fileName.size() > size_t(kFirmwareNameBytes)) {
    if (LogOn(LOG_UPGRADE))
      print_log("\n upgrade form: a field is longer than its room (server %zu, user %zu, password ***, name %zu); "
                "nothing sent\n",
                f.server.size(), f.user.size(), f.fileName.size());
    return r;
  }
  r.admin.ftp = std::move(f);
  r.subPage = 3;
  r.flag = 0;
  return r;
}

// ---- Wi-Fi join

PageApply applyJoin(const QString &ssid, int securityMode, const std::optional<QString> &key) {
  PageApply r;
  // A protected network needs the prompt's "ok"; an open one takes no key.
  if (securityMode != 0 && !key) return r;
  // The block holds 31 bytes of name: a longer one (a scan may list 32) is refused, never cut into
  // the name of another network.
  if (settings::Utf8LimitValidator::utf8Size(ssid) > settings::WifiKeyRule::kSsidMaxBytes) {
    r.messageKey = QStringLiteral("is too long");
    return r;
  }
  const settings::WifiKeyVerdict v = settings::WifiKeyRule::check(securityMode, key.value_or(QString()));
  if (v.action == settings::WifiKeyVerdict::Action::Refuse) {
    r.messageKey = v.messageKey;
    r.messageNumber = v.messageNumber;
    return r;
  }
  // Only a Send verdict writes the key, and the WEP encryption is written only for security mode
  // 1; other non-refuse verdicts leave the key unset.
  if (v.action == settings::WifiKeyVerdict::Action::Send) {
    if (securityMode == 1) r.network.wepEncryption = v.wepEncryption;
    r.network.key = v.key.toStdString();
  }
  r.network.wifiOn = 1;
  // The name has already passed the length check, so this cut leaves it whole.
  r.network.ssid = settings::Utf8LimitValidator::cutUtf8(ssid, settings::WifiKeyRule::kSsidMaxBytes).toStdString();
  r.network.securityMode = static_cast<uint8_t>(securityMode);
  r.subPage = 4;
  return r;
}

QString applyAddedNetwork(const QString &ssid, int securityRow, settings::WifiListLayout &list) {
  if (ssid.isEmpty()) return QStringLiteral("ssid cannot be empty");
  // Security rows 1 and 2 are kept and any other row becomes 0. An empty return means the network
  // was added.
  settings::WifiListBuilder::addByHand(list, ssid, securityRow >= 1 && securityRow <= 2 ? securityRow : 0);
  return {};
}

JoinTick joinPollTick(const std::optional<QVariantMap> &reply, int secondsPassed) {
  JoinTick t;
  // Any reply ends the wait and asks for a rescan. A nonzero response code reports failure, and
  // zero adopts the network.
  if (reply) {
    t.done = true;
    t.rescan = true;
    // A refused join is said so; the scan that follows shows what the camera really uses.
    if (replyInt(*reply, "responseCode_i") != 0)
      t.messageKey = QStringLiteral("wifi Test Failed");
    else
      t.adopt = true;
    return t;
  }
  // With no reply the wait goes on until kJoinPollTicks seconds have passed; it then ends with a
  // failure and no rescan.
  if (secondsPassed >= kJoinPollTicks) {
    t.done = true;
    t.messageKey = QStringLiteral("wifi Test Failed");
  }
  return t;
}

}  // namespace ostrel::pages
