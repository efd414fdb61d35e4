// What a join does with the key the user typed for a network: WEP keys of 5, 10, 13 or 26 bytes
// (encryption kinds 63, 64, 127, 128), WPA keys of at most 63 bytes, no key for an open network.
// Lengths are UTF-8 bytes, the room the key takes in the network block.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "link/settings_blocks.h"
#include "settings/core/value_tables.h"

namespace ostrel::settings {

struct WifiKeyVerdict {
  enum class Action {
    Send,     // fill the key fields from this verdict and send
    KeepKey,  // a security mode without key rules: send, the block's key fields stay as they are
    Refuse,   // show the message, send nothing
  };
  Action action = Action::Refuse;
  uint8_t wepEncryption = 0;  // WEP only
  QByteArray key;             // UTF-8; empty for an open network
  QString messageKey;         // Refuse: the string-table key
  int messageNumber = -1;     // Refuse: the number of a "%@ %d" message, else -1

  // The alert text of a refusal.
  QString message(const Lookup &lookup = defaultLookup()) const;
};

class WifiKeyRule {
 public:
  static constexpr int kWpaMaxBytes = 63;
  static constexpr int kSsidMaxBytes = 31;

  // securityMode: 0 open, 1 WEP, 2 WPA.
  static WifiKeyVerdict check(int securityMode, const QString &key);
  static uint8_t wepKind(int keyBytes);  // 0 for a length WEP does not take

  // The join's block fields: Wi-Fi on, the SSID (whole characters within 31 bytes), the security
  // mode and, by the verdict, the key fields. Only a Send or KeepKey verdict fills anything;
  // returns whether it did.
  static bool fillJoin(const QString &ssid, int securityMode, const WifiKeyVerdict &verdict,
                       link::OTHER_SETTINGS_NETWORK_T &block);
};

}  // namespace ostrel::settings
