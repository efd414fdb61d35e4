// What a tile decides after status 4 of a live camera: whether the camera's firmware or
// configuration is behind the catalogues the main window fetched, and, once the user agreed, what
// the upgrade request carries. Plain logic over the camera record and the catalogues, so every
// rule is tested without alerts or timers.
//
// Text catalogue: client-model key -> [fw version, fw file, config version, config file];
//                 "FTP" -> [server, user, password, ...] (at least four fields).
// JSON catalogue: brand model -> {"version", "devices" ("*" or ["hh:hh:hh:hh:hh:hh", ...]),
//                 "source" ("*" or ["*", "<fw>", ...]), "url"}.
#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace ostrel::settings {

inline constexpr uint32_t kConfigThenFirmware = 30406;       // above: configuration, then firmware

struct FirmwareCamera {
  QString camID;
  QString clientModelID;
  uint32_t fwVersion = 0;
  uint32_t configVersion = 0;
  uint8_t functionByte2 = 0;
  bool skipFirmware = false;
  bool skipConfig = false;
};

enum class FirmwarePrompt { kNone, kFirmware, kConfig };

struct FirmwareDecision {
  FirmwarePrompt prompt = FirmwarePrompt::kNone;
  bool isSupportHttp = false;
  uint32_t latestFirmware = 0;
  uint32_t latestConfig = 0;
  // The video view's flag: the JSON path stopped, or the record skips firmware.
  bool needFwUpgradeMark = false;
  QString why;  // for the log when there is no prompt
};

bool TakesDownloadAddress(uint8_t functionByte2, uint32_t fwVersion);
bool TakesConfigThenFirmware(uint32_t fwVersion);

// The JSON path asks the settings core's FirmwareCatalogMatcher whether the product applies: the
// tile, the settings panel and the settings window follow one rule.

FirmwareDecision CheckFirmware(const FirmwareCamera &cam, const QVariantMap &textCatalogue,
                               const QVariantMap &jsonCatalogue, const QMap<QString, QString> &clientModelMapping);

// What the user accepted and what the catalogues say: the upgrade request's source.
struct UpgradeRequest {
  bool useAddress = false;
  QString url;                                          // address form
  QString ftpServer, ftpUser, ftpPassword, fileName;    // FTP form
  std::optional<uint8_t> doNotRestart;                  // set only when this step decides it
  bool copyLogin = false;                               // the admin login goes into the block
};

struct UpgradeChoice {
  bool firmware = false;
  bool config = false;
  bool configThenFirmware = false;  // have_new_firmware_and_config
};

// Fields longer than the admin block holds are not cut: nothing is sent. nullopt with `failed`
// set means "show failed"; nullopt without it means "end quietly" (no FTP entry).
std::optional<UpgradeRequest> PlanUpgrade(const FirmwareCamera &cam, bool isSupportHttp, const UpgradeChoice &choice,
                                          const QVariantMap &textCatalogue, const QVariantMap &jsonCatalogue,
                                          const QMap<QString, QString> &clientModelMapping, bool &failed);
// The firmware step after the configuration step finished (status 4): file field 1.
std::optional<UpgradeRequest> PlanSecondStep(const FirmwareCamera &cam, const QVariantMap &textCatalogue,
                                             const QVariantMap &ftpCatalogueEntry, bool &failed);

// The progress thread's reading of the upgrade status: the end text (a key, empty while it goes
// on) and whether the alert's button shows.
struct UpgradeProgressReading {
  bool waiting = false;  // status below 0: nothing known yet
  QString endKey;
  bool showButton = false;
};
UpgradeProgressReading ReadUpgradeProgress(bool failed, int32_t status, int32_t percentage);

// The field limits of the admin block.
inline constexpr int kFtpServerMax = 29, kFtpUserMax = 17, kFtpPasswordMax = 17, kFtpFileMax = 29, kUrlMax = 95;

}  // namespace ostrel::settings
