/*
 * Turns the camera record and the two catalogues into a prompt decision, an upgrade request and a
 * reading of upgrade progress. CheckFirmware uses the text catalogue for cameras that take no
 * download address and hands the others to FirmwareCatalogMatcher with the JSON catalogue.
 * PlanUpgrade builds either an address request from the JSON product's url or an FTP request from
 * the text catalogue. PlanSecondStep follows a configuration-then-firmware upgrade with the
 * firmware file. Field lengths are checked against the admin block's limits, and a field that is
 * too long stops the request instead of being cut.
 */
#include "firmware_check.h"

#include <QStringList>
#include <QVariantList>

#include "base/log.h"
#include "settings/core/firmware_catalog_matcher.h"
#include "settings/core/value_tables.h"

namespace ostrel::settings {

namespace {

// A missing key or a value of any other type gives an empty list, which then fails the callers'
// size checks.
QStringList Fields(const QVariantMap &catalogue, const QString &key) {
  const QVariant v = catalogue.value(key);
  if (v.typeId() == QMetaType::QStringList) return v.toStringList();
  QStringList out;
  if (v.typeId() == QMetaType::QVariantList)
    for (const QVariant &e : v.toList()) out << e.toString();
  return out;
}

// Only the text form is read. Text that is not a whole number within 0..4294967295 sets ok to
// false and returns 0.
uint32_t AsVersion(const QVariant &v, bool &ok) {
  ok = false;
  if (!v.isValid()) return 0;
  const qlonglong n = v.toString().trimmed().toLongLong(&ok);
  if (!ok || n < 0 || n > 0xFFFFFFFFll) {
    ok = false;
    return 0;
  }
  return static_cast<uint32_t>(n);
}

using settings::FirmwareCatalogMatcher;
using settings::FirmwareVerdict;

QVariantMap Product(const FirmwareCamera &cam, const QVariantMap &json, const QMap<QString, QString> &mapping) {
  return FirmwareCatalogMatcher::productFor(cam.clientModelID, json, mapping);
}

// Utf-8 length of a field against what the admin block holds (without its terminating NUL).
bool Fits(const QString &s, int max) { return s.toUtf8().size() <= max; }

}  // namespace

bool TakesDownloadAddress(uint8_t functionByte2, uint32_t fw) {
  return FirmwareCatalogMatcher::takesDownloadAddress(functionByte2, fw);
}
bool TakesConfigThenFirmware(uint32_t fw) { return fw > kConfigThenFirmware; }

FirmwareDecision CheckFirmware(const FirmwareCamera &cam, const QVariantMap &text, const QVariantMap &json,
                               const QMap<QString, QString> &mapping) {
  FirmwareDecision d;
  d.isSupportHttp = TakesDownloadAddress(cam.functionByte2, cam.fwVersion);
  d.needFwUpgradeMark = cam.skipFirmware;
  // The text catalogue is used only for cameras that take no download address. Cameras that take
  // one go to the JSON path even when a text catalogue is present.
  if (!text.isEmpty() && !d.isSupportHttp) {
    const QStringList f = Fields(text, cam.clientModelID);
    if (f.size() < 4) {
      d.why = QStringLiteral("no catalogue entry of four fields for the model");
      return d;
    }
    bool ok = false;
    d.latestFirmware = AsVersion(f[0], ok);
    if (!ok) {
      d.why = QStringLiteral("malformed firmware version in the catalogue");
      return d;
    }
    // Firmware is checked first and wins. Example: camera 30000 against catalogue "30100" prompts
    // for firmware and never reads the configuration fields. A skipped firmware falls through to
    // the configuration check.
    if (cam.fwVersion < d.latestFirmware && !cam.skipFirmware) {
      d.prompt = FirmwarePrompt::kFirmware;
      return d;
    }
    d.latestConfig = AsVersion(f[2], ok);
    if (!ok) {
      d.why = QStringLiteral("malformed configuration version in the catalogue");
      return d;
    }
    if (cam.configVersion < d.latestConfig && !cam.skipConfig) d.prompt = FirmwarePrompt::kConfig;
    return d;
  }
  // This is reached by a camera that takes an address when there is no JSON catalogue, and by one
  // that takes no address when there is no text catalogue. Both end here with the mark set.
  if (json.isEmpty() || !d.isSupportHttp) {
    d.needFwUpgradeMark = true;
    d.why = QStringLiteral("no catalogue for the camera");
    return d;
  }
  const settings::FirmwareMatch m = FirmwareCatalogMatcher::check(
      {cam.camID, cam.clientModelID, cam.fwVersion, cam.functionByte2}, json, mapping);
  d.latestFirmware = m.latestVersion;
  // NoCheck and NotApplicable set the mark and end without a prompt. Latest ends with no prompt
  // and keeps the mark only when the record skips firmware.
  if (m.verdict != FirmwareVerdict::Offer && m.verdict != FirmwareVerdict::Latest) {
    d.needFwUpgradeMark = true;
    d.why = m.why;
    return d;
  }
  if (m.verdict == FirmwareVerdict::Offer && !cam.skipFirmware) d.prompt = FirmwarePrompt::kFirmware;
  return d;
}

std::optional<UpgradeRequest> PlanUpgrade(const FirmwareCamera &cam, bool isSupportHttp, const UpgradeChoice &choice,
                                          const QVariantMap &text, const QVariantMap &json,
                                          const QMap<QString, QString> &mapping, bool &failed) {
  failed = false;
  UpgradeRequest r;
  if (isSupportHttp) {
    // The address form carries only the product's url. An empty url, or one over 95 bytes, fails.
    r.useAddress = true;
    r.url = Product(cam, json, mapping).value(QStringLiteral("url")).toString();
    if (r.url.isEmpty() || !Fits(r.url, kUrlMax)) {
      failed = true;
      return std::nullopt;
    }
    return r;
  }
  const QStringList ftp = Fields(text, QStringLiteral("FTP"));
  // Fewer than four FTP fields ends quietly: `failed` stays false, so the caller shows nothing.
  if (ftp.size() < 4) {
    if (LogOn(LOG_PLAYBACK)) print_log("\n No FTP entry in the firmware catalogue; no upgrade sent\n");
    return std::nullopt;
  }
  const QStringList entry = Fields(text, cam.clientModelID);
  if (entry.size() < 4) {
    // The camera dictionary's slot 4 is where an older catalogue kept the key; records made by the
    // migration end at slot 3, so there is nothing to look up and the upgrade ends here.
    if (LogOn(LOG_PLAYBACK)) print_log("\n No catalogue entry for the camera's model; no upgrade sent\n");
    return std::nullopt;
  }
  if (choice.configThenFirmware) {
    // The configuration file goes first, with doNotRestart set to 1 and the admin login copied.
    // PlanSecondStep later sends field 1 with doNotRestart 0.
    r.doNotRestart = 1;
    r.copyLogin = true;
    r.fileName = entry[3];
  } else {
    // Field 1 is the firmware file and field 3 the configuration file, as laid out in the text
    // catalogue.
    r.fileName = choice.firmware ? entry[1] : entry[3];
  }
  r.ftpServer = ftp[0];
  r.ftpUser = ftp[1];
  r.ftpPassword = ftp[2];
  // An empty file name also fails. An empty FTP server, user or password passes as long as it
  // fits.
  if (!Fits(r.fileName, kFtpFileMax) || !Fits(r.ftpServer, kFtpServerMax) || !Fits(r.ftpUser, kFtpUserMax) ||
      !Fits(r.ftpPassword, kFtpPasswordMax) || r.fileName.isEmpty()) {
    failed = true;
    return std::nullopt;
  }
  return r;
}

std::optional<UpgradeRequest> PlanSecondStep(const FirmwareCamera &cam, const QVariantMap &text,
                                             const QVariantMap &, bool &failed) {
  failed = false;
  const QStringList entry = Fields(text, cam.clientModelID);
  // Only the text catalogue is read. Field 1 must be present, non-empty and no longer than 29
  // bytes.
  if (entry.size() < 4 || entry[1].isEmpty() || !Fits(entry[1], kFtpFileMax)) {
    failed = true;
    return std::nullopt;
  }
  UpgradeRequest r;
  r.fileName = entry[1];
  r.doNotRestart = 0;
  return r;
}

UpgradeProgressReading ReadUpgradeProgress(bool failed, int32_t status, int32_t percentage) {
  UpgradeProgressReading r;
  // The order matters: an unknown status keeps waiting even when `failed` is set.
  if (status < 0) {
    r.waiting = true;
    return r;
  }
  if (failed) {
    r.endKey = QStringLiteral("failed");
    r.showButton = true;
    return r;
  }
  // Example: status 2 with percentage -1 reports an upgrade already running, with no button;
  // status 0 with -1 reports failed and shows the button.
  if (percentage < 0) {
    if (status > 0) {
      r.endKey = QStringLiteral("cameraIsAlreadyInTheProcessOfUpgrading.OnlyOneInstanceOfUpgradeIsAllowedAtATime");
    } else {
      r.endKey = QStringLiteral("failed");
      r.showButton = true;
    }
    return r;
  }
  // Otherwise the end key comes from the status table, and the button shows for status 5 and
  // above.
  r.endKey = settings::upgradeEndKey(status);
  r.showButton = status >= 5;
  return r;
}

}  // namespace ostrel::settings
