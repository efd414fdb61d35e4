// One access point of a camera's Wi-Fi scan, as the settings reply lists them.
#pragma once

#include <QMetaType>
#include <QString>
#include <cstdint>

namespace ostrel::link {

class WifiInfo {
 public:
  WifiInfo() = default;

  const QString &ssid() const { return ssid_; }
  void setSsid(const QString &ssid) { ssid_ = ssid; }
  // 1 (weak) to 5 (strong); 0 when the camera gave none.
  int32_t signalStrengthLevel() const { return signalStrengthLevel_; }
  void setSignalStrengthLevel(int32_t level) { signalStrengthLevel_ = level; }
  // 0 open, 1 WEP, 2 WPA.
  int32_t securityMode() const { return securityMode_; }
  void setSecurityMode(int32_t mode) { securityMode_ = mode; }

  bool operator==(const WifiInfo &) const = default;

 private:
  QString ssid_;
  int32_t signalStrengthLevel_ = 0;
  int32_t securityMode_ = 0;
};

}  // namespace ostrel::link

Q_DECLARE_METATYPE(ostrel::link::WifiInfo)
