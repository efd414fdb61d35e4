/*
 * Capability lookups for the camera record: fixed model-number arrays, each searched linearly by
 * one CamInfo static and also exposed by name through kCapabilityTables, and setting-type rows
 * that SupportedFeatures ORs into a feature set, topped up from the record's function version and
 * usage. description formats a record for the log.
 */
#include "link/cam_info.h"

#include <QStringList>
#include <algorithm>

namespace ostrel::link {

namespace {

// clang-format off
constexpr int kWireless[] = {1, 3, 5, 23, 25, 101, 110, 111, 112, 121, 131, 135, 141, 151};
constexpr int kNightMode[] = {3, 4, 13, 14, 23, 24, 110, 111, 112, 121, 131, 132, 141, 142, 151};
constexpr int kRs485[] = {10, 12};
constexpr int kVideoServer[] = {10, 12};
constexpr int kSdCard[] = {5, 6, 12, 23, 24, 25, 26, 101, 102, 110, 111, 112, 121, 131, 132, 135, 141, 142, 151};
constexpr int kDi[] = {5, 6, 12, 13, 14, 25, 26};
constexpr int kDo[] = {5, 6, 12, 25, 26};
constexpr int kPanTilt[] = {5, 6, 12, 25, 26, 131, 132, 135, 141, 142, 151};
constexpr int kPir[] = {23, 24, 111, 112, 131, 132, 141, 142};
constexpr int kSpeaker[] = {23, 24, 110, 111, 112, 131, 132, 141, 142, 151};
constexpr int kIrNumber[] = {13, 121};

// Each row points at the same array its CamInfo static searches, so editing an array changes the
// static and the listed table together.
constexpr CapabilityTable kTables[] = {
    {"isWirelessModel", kWireless},
    {"isNightModeSupported", kNightMode},
    {"isRs485Supported", kRs485},
    {"isVideoServer", kVideoServer},
    {"isSdCardSupported", kSdCard},
    {"isDiSupported", kDi},
    {"isDoSupported", kDo},
    {"isPanTiltSupported", kPanTilt},
    {"isPIRSupported", kPir},
    {"isSpeakerSupported", kSpeaker},
    {"isIrNumberSupported", kIrNumber},
};

// Row order does not matter: SupportedFeatures ORs the bit of every matching row.
constexpr FeatureTypeRow kFeatureRows[] = {
    {45, kFeatureDi},       {47, kFeatureDo},        {75, kFeatureNightMode}, {51, kFeatureSdCard},
    {64, kFeatureType64},   {66, kFeaturePir},       {71, kFeatureType71},    {18, kFeatureWireless},
    {74, kFeatureSpeaker},
};
// clang-format on

bool Listed(std::span<const int> models, int64_t model) {
  // A model outside int's range never matches, since the comparison widens the listed int values.
  return std::find(models.begin(), models.end(), model) != models.end();
}

// All of the mask's bits, not any: Both(0x44, 0x44) and Both(0xC4, 0x44) hold, Both(0x40, 0x44)
// does not.
bool Both(int32_t v, int32_t bits) { return (v & bits) == bits; }

}  // namespace

const std::span<const CapabilityTable> kCapabilityTables(kTables);
const std::span<const FeatureTypeRow> kFeatureTypeRows(kFeatureRows);

bool CamInfo::isWirelessModel(int64_t m) { return Listed(kWireless, m); }
bool CamInfo::isNightModeSupported(int64_t m) { return Listed(kNightMode, m); }
bool CamInfo::isRs485Supported(int64_t m) { return Listed(kRs485, m); }
bool CamInfo::isVideoServer(int64_t m) { return Listed(kVideoServer, m); }
bool CamInfo::isSdCardSupported(int64_t m) { return Listed(kSdCard, m); }
bool CamInfo::isDiSupported(int64_t m) { return Listed(kDi, m); }
bool CamInfo::isDoSupported(int64_t m) { return Listed(kDo, m); }
bool CamInfo::isPanTiltSupported(int64_t m) { return Listed(kPanTilt, m); }
bool CamInfo::isPIRSupported(int64_t m) { return Listed(kPir, m); }
bool CamInfo::isSpeakerSupported(int64_t m) { return Listed(kSpeaker, m); }
bool CamInfo::isIrNumberSupported(int64_t m) { return Listed(kIrNumber, m); }

// The key is the decimal text of the type, so type 45 looks for "45"; a null map gives false.
bool CamInfo::isCameraSettingType(int type, const QVariantMap *dict) {
  return dict != nullptr && dict->contains(QString::number(type));
}

// isOnline prints as 1 or 0 and the seven function bytes as a decimal list such as "8, 1, 0, 0, 0,
// 0, 0".
QString CamInfo::description() const {
  QStringList bits;
  for (uint8_t b : functionBits_) bits << QString::number(b);
  // One pass over all fields, so a "%n" inside a camera's texts is never taken for a placeholder.
  return QStringLiteral(
             "\nID:%1 IP:[%2] modelID:%3 isOnline:%4 supported_features:%5 fw_version:%6 config_version:%7 "
             "clientModelID:%8 functionbit : (%9) ")
      .arg(camID_str_, camIP_str_, QString::number(modelID_), QString::number(isOnline_ ? 1 : 0),
           QString::number(supported_features_), QString::number(fw_version_), QString::number(config_version_),
           clientModelID_, bits.join(QStringLiteral(", ")));
}

int32_t SupportedFeatures(const QVariantMap *types, const CamInfo *record) {
  // A null type map gives 0 even when a record is passed, so the record's bits are only added
  // alongside the types.
  if (types == nullptr) return 0;
  int32_t set = 0;
  for (const FeatureTypeRow &row : kFeatureRows)
    if (types->contains(QString::number(row.settingType))) set |= row.bit;
  if (record != nullptr) {
    const int32_t v = record->functionVersion(), u = record->functionUsage();
    // Example: types holding "45" and "51" give 0x1 | 0x10 = 0x11; a version of 0xC4 adds nothing
    // new (0x10 is already set) and fails the 0x88 test, since 0xC4 & 0x88 is 0x80.
    if (Both(v, 0x44) || Both(u, 0x11)) set |= kFeatureSdCard;
    if (Both(v, 0x88) || Both(u, 0x22)) set |= kFeatureUsage22;
  }
  return set;
}

}  // namespace ostrel::link
