/*
 * Decides whether a product of the JSON firmware catalogue applies to a camera and whether its
 * version is newer. check first requires that the camera takes a download address and that the
 * catalogue is non-empty. It then finds the product through the model mapping, parses its version,
 * and calls applies, which needs both devicesPass and sourcePass. Once the first gate passes, the
 * verdict moves from NoCheck to NotApplicable, and it becomes Offer or Latest only when every
 * later step holds. Each failing step leaves its reason in `why`.
 */
#include "settings/core/firmware_catalog_matcher.h"

#include <QStringList>
#include <algorithm>
#include <QVariantList>

#include "base/log.h"

namespace ostrel::settings {

namespace {

// Only the string "*" is a wildcard; a list, a number or any other string is not.
bool isStar(const QVariant &v) { return v.typeId() == QMetaType::QString && v.toString() == QLatin1String("*"); }

bool isHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// A JSON array can arrive as either list type, so both are accepted.
bool isList(const QVariant &v) {
  return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

void logEntry(const char *what, const QString &entry) {
  // The log shows at most 64 bytes of the entry.
  if (LogOn(LOG_UPGRADE)) print_log("\n firmware catalogue: %s \"%.64s\"\n", what, entry.toUtf8().constData());
}

}  // namespace

bool FirmwareCatalogMatcher::takesDownloadAddress(uint8_t functionByte2, uint32_t fw) {
  // Example: firmware 30604 takes an address only when bit 0 of byte 2 is set; 30605 takes one
  // whatever the bit is.
  return (functionByte2 & 0x01) != 0 || fw > kDownloadAddressFirmware;
}

std::optional<QString> FirmwareCatalogMatcher::deviceEntryCamID(const QString &entry) {
  const QStringList groups = entry.split(QLatin1Char(':'));
  if (groups.size() <= 3) {
    logEntry("device entry without camera groups", entry);
    return std::nullopt;
  }
  QString id;
  for (qsizetype i = 3; i < groups.size(); ++i) {
    const QString &g = groups[i];
    bool ok = false;
    const uint n = g.toUInt(&ok, 16);
    // QString::toUInt takes a "0x" prefix and blanks; a group is one or two hex digits, nothing else.
    const bool digitsOnly = !g.isEmpty() && g.size() <= 2 && std::all_of(g.begin(), g.end(), isHexDigit);
    if (!ok || !digitsOnly) {
      logEntry("malformed device entry", entry);
      return std::nullopt;
    }
    // Each group becomes its value plus one, written as three digits. Example: "00:11:22:0a:0b:0c"
    // gives 10, 11 and 12, hence "011012013"; a group "ff" gives "256".
    id += QString::asprintf("%03u", n + 1);
  }
  return id;
}

bool FirmwareCatalogMatcher::deviceEntryMatches(const QString &entry, const QString &camID) {
  const auto id = deviceEntryCamID(entry);
  return id && *id == camID;
}

bool FirmwareCatalogMatcher::devicesPass(const QVariant &devices, const QString &camID) {
  if (isStar(devices)) return true;
  if (!isList(devices)) return false;
  for (const QVariant &e : devices.toList())
    if (deviceEntryMatches(e.toString(), camID)) return true;
  return false;
}

bool FirmwareCatalogMatcher::sourcePass(const QVariant &source, uint32_t fw) {
  if (isStar(source)) return true;
  if (!isList(source)) return false;
  const QVariantList list = source.toList();
  for (qsizetype i = 0; i < list.size(); ++i) {
    // Index 0 is only a wildcard slot, so a version placed there never matches; firmware versions
    // are compared from index 1 on.
    if (i == 0) {
      // The first entry says "any firmware" or is passed over.
      if (isStar(list[0])) return true;
      continue;
    }
    const auto v = version(list[i]);
    if (v && *v == fw) return true;
  }
  return false;
}

bool FirmwareCatalogMatcher::applies(const QVariantMap &product, const QString &camID, uint32_t fw) {
  if (product.isEmpty()) return false;
  return devicesPass(product.value(QStringLiteral("devices")), camID) &&
         sourcePass(product.value(QStringLiteral("source")), fw);
}

std::optional<uint32_t> FirmwareCatalogMatcher::version(const QVariant &v) {
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
    const double d = v.toDouble();
    // A double must be whole and within 0..4294967295: 30605.0 gives 30605, while 30605.5 or -1
    // gives nothing.
    if (d < 0 || d > 4294967295.0 || d != static_cast<double>(static_cast<uint64_t>(d))) return std::nullopt;
    return static_cast<uint32_t>(d);
  }
  // Any other type goes through its text form, trimmed first, so " 30605 " gives 30605.
  const qlonglong n = v.toString().trimmed().toLongLong(&ok);
  if (!ok || n < 0 || n > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(n);
}

QVariantMap FirmwareCatalogMatcher::productFor(const QString &clientModelID, const QVariantMap &json,
                                               const QMap<QString, QString> &mapping) {
  const auto brand = mapping.find(clientModelID);
  if (brand == mapping.end()) return {};
  return json.value(*brand).toMap();
}

FirmwareMatch FirmwareCatalogMatcher::check(const FirmwareCameraFacts &cam, const QVariantMap &json,
                                            const QMap<QString, QString> &mapping) {
  FirmwareMatch m;
  m.isSupportHttp = takesDownloadAddress(cam.functionByte2, cam.fwVersion);
  // The verdict stays NoCheck on this exit; it becomes NotApplicable only after this gate.
  if (!m.isSupportHttp || json.isEmpty()) {
    m.why = m.isSupportHttp ? QStringLiteral("no HTTP firmware catalogue yet")
                            : QStringLiteral("the camera takes no firmware download address");
    return m;
  }
  m.verdict = FirmwareVerdict::NotApplicable;
  m.product = productFor(cam.clientModelID, json, mapping);
  if (m.product.isEmpty()) {
    m.why = QStringLiteral("no catalogue product for the camera's model");
    return m;
  }
  const auto latest = version(m.product.value(QStringLiteral("version")));
  if (!latest) {
    m.why = QStringLiteral("malformed version in the catalogue product");
    return m;
  }
  m.latestVersion = *latest;
  // latestVersion is already filled in here, so a product that does not apply still reports its
  // version.
  if (!applies(m.product, cam.camID, cam.fwVersion)) {
    m.why = QStringLiteral("the catalogue product does not apply to the camera");
    return m;
  }
  // A camera running the same or a newer firmware gets Latest.
  m.verdict = cam.fwVersion < m.latestVersion ? FirmwareVerdict::Offer : FirmwareVerdict::Latest;
  return m;
}

}  // namespace ostrel::settings
