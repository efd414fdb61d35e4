// Whether the HTTP firmware catalogue offers a camera a newer firmware: one rule for the live
// tile, the settings panel and the settings window.
//
// A catalogue product ("version", "devices", "source", "url") applies to a camera only when both
// tests pass:
//   devices: "*", or a list with an entry naming the camera. An entry is hexadecimal groups
//            separated by ":" (a hardware address); the groups from the fourth on, each plus one
//            as "%03d", joined, are a camera ID. Three groups or fewer name no camera.
//   source:  "*", a list whose first entry is "*", or a list with a later entry equal to the
//            camera's firmware version.
// Anything else (a missing or malformed value, an empty list) fails its test.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace ostrel::settings {

struct FirmwareCameraFacts {
  QString camID;          // nine digits
  QString clientModelID;  // the catalogue key of the camera's model
  uint32_t fwVersion = 0;
  uint8_t functionByte2 = 0;  // element 2 of the camera's function bits
};

enum class FirmwareVerdict {
  NoCheck,        // the camera takes no download address, or there is no HTTP catalogue
  NotApplicable,  // no product for the model, or the product does not apply to this camera
  Latest,         // the product applies and the camera already runs its version (or a newer one)
  Offer,          // the product applies and its version is newer
};

struct FirmwareMatch {
  FirmwareVerdict verdict = FirmwareVerdict::NoCheck;
  bool isSupportHttp = false;
  uint32_t latestVersion = 0;
  QVariantMap product;  // the model's product, empty when none
  QString why;          // for the log when nothing is offered
};

class FirmwareCatalogMatcher {
 public:
  static constexpr uint32_t kDownloadAddressFirmware = 30604;  // above: takes a download address

  static bool takesDownloadAddress(uint8_t functionByte2, uint32_t fwVersion);
  // The camera ID a device entry names; nothing for an entry of three groups or fewer or with a
  // group that is not a one- or two-digit hexadecimal number (logged).
  static std::optional<QString> deviceEntryCamID(const QString &entry);
  static bool deviceEntryMatches(const QString &entry, const QString &camID);
  static bool devicesPass(const QVariant &devices, const QString &camID);
  static bool sourcePass(const QVariant &source, uint32_t fwVersion);
  static bool applies(const QVariantMap &product, const QString &camID, uint32_t fwVersion);
  // A catalogue version: a non-negative whole number within 32 bits, as number or text.
  static std::optional<uint32_t> version(const QVariant &v);

  // The product the mapping names for the camera's model, empty when there is none.
  static QVariantMap productFor(const QString &clientModelID, const QVariantMap &jsonCatalogue,
                                const QMap<QString, QString> &clientModelMapping);

  static FirmwareMatch check(const FirmwareCameraFacts &camera, const QVariantMap &jsonCatalogue,
                             const QMap<QString, QString> &clientModelMapping);
};

}  // namespace ostrel::settings
