/*
 * Decides whether a typed Wi-Fi key may be sent, and fills the network block for a join. `check`
 * turns a security mode and a key into a verdict: send the key, keep the block's key, or refuse
 * with a message key. `fillJoin` then writes Wi-Fi on, the SSID, the mode and, for a Send verdict,
 * the key. `message` turns a refusal into alert text.
 */
#include "settings/core/wifi_key_rule.h"

#include <string_view>

namespace ostrel::settings {

QString WifiKeyVerdict::message(const Lookup &tr) const {
  // Send and KeepKey verdicts carry no message key, so they give no alert text.
  if (messageKey.isEmpty()) return {};
  const QString text = tr(messageKey.toStdString());
  if (messageNumber < 0) return text;
  // For example, maxPasswordLengthIs with 63 reads as the looked-up text, a space, then 63.
  return QStringLiteral("%1 %2").arg(text).arg(messageNumber);
}

uint8_t WifiKeyRule::wepKind(int n) {
  switch (n) {
    case 5: return 63;
    case 10: return 64;
    case 13: return 127;
    case 26: return 128;
    default: return 0;
  }
}

WifiKeyVerdict WifiKeyRule::check(int mode, const QString &key) {
  WifiKeyVerdict v;
  // An open network needs no key check, and the verdict's key stays empty.
  if (mode == 0) {
    v.action = WifiKeyVerdict::Action::Send;
    return v;
  }
  const QByteArray bytes = key.toUtf8();
  if (bytes.isEmpty()) {
    v.messageKey = QStringLiteral("password cannot be empty");
    return v;
  }
  if (mode == 1) {
    // The length is counted in UTF-8 bytes: five characters of two bytes each give 10, which is a
    // length WEP takes.
    v.wepEncryption = wepKind(static_cast<int>(bytes.size()));
    if (v.wepEncryption == 0) {
      v.messageKey = QStringLiteral("passwordLengthIncorrect.Either5CharsOr13Chars");
      return v;
    }
    v.action = WifiKeyVerdict::Action::Send;
    v.key = bytes;
    return v;
  }
  if (mode == 2) {
    if (bytes.size() > kWpaMaxBytes) {
      v.messageKey = QStringLiteral("maxPasswordLengthIs");
      v.messageNumber = kWpaMaxBytes;
      return v;
    }
    v.action = WifiKeyVerdict::Action::Send;
    v.key = bytes;
    return v;
  }
  // Any mode other than 0, 1 and 2 with a non-empty key keeps the block's key fields.
  v.action = WifiKeyVerdict::Action::KeepKey;
  return v;
}

bool WifiKeyRule::fillJoin(const QString &ssid, int mode, const WifiKeyVerdict &v, link::OTHER_SETTINGS_NETWORK_T &b) {
  if (v.action == WifiKeyVerdict::Action::Refuse) return false;
  b.wifi_on = 1;
  const QByteArray name = ssid.toUtf8();
  link::SetBlockText(b.ssid, std::string_view(name.constData(), static_cast<size_t>(name.size())));
  b.security_mode = static_cast<uint8_t>(mode);
  if (v.action == WifiKeyVerdict::Action::Send) {
    if (mode == 1) b.wep_encryption = v.wepEncryption;
    link::SetBlockText(b.key, std::string_view(v.key.constData(), static_cast<size_t>(v.key.size())));
  }
  return true;
}

}  // namespace ostrel::settings
