// One camera as the engine reports it (online-status record, LAN search, play reply), and the
// tables that say which controls a camera gets: fixed lists by model number for the older models,
// a feature set computed from the camera's supported setting types for the others.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace ostrel::link {

class CamInfo {
 public:
  using FunctionBits = std::array<uint8_t, 7>;

  CamInfo() = default;

  uint32_t modelID() const { return modelID_; }
  void setModelID(uint32_t v) { modelID_ = v; }
  const QString &camID_str() const { return camID_str_; }
  void setCamID_str(const QString &v) { camID_str_ = v; }
  const QString &camIP_str() const { return camIP_str_; }
  void setCamIP_str(const QString &v) { camIP_str_ = v; }
  const QString &camName() const { return camName_; }
  void setCamName(const QString &v) { camName_ = v; }
  // Byte k of the record is entry k. Byte 0 bit 0x08: SD-card recordings can be deleted; byte 1
  // bit 0x01: temperature history; byte 2 bit 0x01: firmware upgrade over HTTP.
  const FunctionBits &functionBits() const { return functionBits_; }
  void setFunctionBits(const FunctionBits &v) { functionBits_ = v; }
  int32_t functionVersion() const { return functionVersion_; }
  void setFunctionVersion(int32_t v) { functionVersion_ = v; }
  int32_t functionUsage() const { return functionUsage_; }
  void setFunctionUsage(int32_t v) { functionUsage_ = v; }
  bool isOnline() const { return isOnline_; }
  void setIsOnline(bool v) { isOnline_ = v; }
  int32_t supported_features() const { return supported_features_; }
  void setSupported_features(int32_t v) { supported_features_ = v; }
  uint32_t fw_version() const { return fw_version_; }
  void setFw_version(uint32_t v) { fw_version_ = v; }
  uint32_t config_version() const { return config_version_; }
  void setConfig_version(uint32_t v) { config_version_ = v; }
  const QString &clientModelID() const { return clientModelID_; }
  void setClientModelID(const QString &v) { clientModelID_ = v; }
  bool skip_fw_upgrade() const { return skip_fw_upgrade_; }
  void setSkip_fw_upgrade(bool v) { skip_fw_upgrade_ = v; }
  bool skip_config_upgrade() const { return skip_config_upgrade_; }
  void setSkip_config_upgrade(bool v) { skip_config_upgrade_ = v; }

  QString description() const;

  // Capability tables by model number: true exactly for the models each lists.
  static bool isWirelessModel(int64_t model);
  static bool isNightModeSupported(int64_t model);
  static bool isRs485Supported(int64_t model);
  static bool isVideoServer(int64_t model);
  static bool isSdCardSupported(int64_t model);
  static bool isDiSupported(int64_t model);
  static bool isDoSupported(int64_t model);
  static bool isPanTiltSupported(int64_t model);
  static bool isPIRSupported(int64_t model);
  static bool isSpeakerSupported(int64_t model);
  static bool isIrNumberSupported(int64_t model);

  // True when `dict` exists and holds the setting type as a "%d" key.
  static bool isCameraSettingType(int type, const QVariantMap *dict);

 private:
  uint32_t modelID_ = 0;
  QString camID_str_;
  QString camIP_str_;
  QString camName_;
  FunctionBits functionBits_{};
  int32_t functionVersion_ = 0;
  int32_t functionUsage_ = 0;
  bool isOnline_ = false;
  int32_t supported_features_ = 0;
  uint32_t fw_version_ = 0;
  uint32_t config_version_ = 0;
  QString clientModelID_;
  bool skip_fw_upgrade_ = false;
  bool skip_config_upgrade_ = false;
};

// The capability tables as data: one row per operation, for the tests and any reader that wants
// to list them.
struct CapabilityTable {
  const char *name;
  std::span<const int> models;
};
extern const std::span<const CapabilityTable> kCapabilityTables;

// Feature set bits (the value carried by "sendQueryingForGetAllSupportedTypes").
enum CamFeature : int32_t {
  kFeatureDi = 0x1,
  kFeatureDo = 0x2,
  kFeatureNightMode = 0x4,
  kFeatureSdCard = 0x10,
  kFeatureType64 = 0x40,
  kFeaturePir = 0x80,
  kFeatureType71 = 0x100,
  kFeatureWireless = 0x200,
  kFeatureUsage22 = 0x400,
  kFeatureSpeaker = 0x800,
};

struct FeatureTypeRow {
  int settingType;
  int32_t bit;
};
// Supported setting type -> feature bit.
extern const std::span<const FeatureTypeRow> kFeatureTypeRows;

// The feature set of a camera from its supported setting types (keys "%d" of `types`, which may
// be null) and its record (may be null): the record adds 0x10 and 0x400 from its function version
// and usage.
int32_t SupportedFeatures(const QVariantMap *types, const CamInfo *record);

}  // namespace ostrel::link

Q_DECLARE_METATYPE(std::shared_ptr<ostrel::link::CamInfo>)
