// The settings replies of the engine read into named values: the reply store's contract with the
// settings windows. Plain C++ (no Qt): ShareData turns the result into its reply store, and the
// fuzz target runs this reader on its own.
//
// Value extents (the engine's translated variables):
//   - a length byte of 8 marks a NUL-terminated text whose extent is its length plus 1;
//   - the temperature records (228) are 724 bytes, or one zero byte when the camera had none;
//   - everything else takes its length byte.
// A value that crosses the datagram's end drops the whole reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::link {

// One access point of a camera's Wi-Fi scan.
struct WifiEntry {
  std::string ssid;
  int32_t signalStrengthLevel = 0;
  int32_t securityMode = 0;
  bool operator==(const WifiEntry &) const = default;
};

// One schedule entry of a camera.
struct ScheduleEntry {
  uint32_t eventAction = 0;
  uint8_t scheduleMethod = 0;
  uint8_t weekdayFlag = 0;
  uint32_t start = 0;  // seconds since 1970-01-01 00:00 UTC
  uint32_t end = 0;
  bool operator==(const ScheduleEntry &) const = default;
};

using SettingValue = std::variant<int64_t, std::string, std::vector<uint8_t>, WifiEntry, ScheduleEntry>;

// How one variable's value is read.
enum class SettingDecode : uint8_t {
  Text,           // NUL-terminated UTF-8
  Byte,           // the first value byte, unsigned
  Int32,          // the first four bytes, big-endian, signed
  Address,        // the first four bytes, network order, as dotted text
  DstRange,       // "%d-%d-%d-%d-%d-%d" into six integer keys
  UpTime,         // int32 seconds into "%d day(s) %d hour(s) %d min(s) %d sec(s)"
  Clock,          // "%d-%d-%d-%d-%d-%d" (year from 2000) into "%d/%02d/%02d %02d:%02d:%02d"
  Schedule,       // "%d-%d-%d-%d-%d" into a ScheduleEntry under "scheduleEvent%d_s"
  Registration,   // int32: 1 "Registered", else "Not registered"
  NatType,        // int32 as decimal text
  WifiAp,         // "%s|%d|%d|%d" into a WifiEntry under "wifiApInfo%d_s"
  SupportedType,  // byte under "ST%d_i"
  Temperature,    // 724 raw bytes
};

struct SettingKeyRow {
  uint8_t var;
  const char *key;  // the key, or its printf form for the list variables
  SettingDecode decode;
};

// The reply store's keys, one row per variable. A new key is one row.
extern const std::span<const SettingKeyRow> kSettingKeyRows;
const SettingKeyRow *SettingKeyRowOf(unsigned var);

// Keys the parse adds besides the table's.
inline constexpr const char kKeyMsgType[] = "msgType_i";
inline constexpr const char kKeyResponseCode[] = "responseCode_i";
inline constexpr const char kKeyFailedReason[] = "failedReason_i";
inline constexpr const char kKeyCamId[] = "camID_s";
inline constexpr const char kKeySupportedTypeCount[] = "STC_i";
inline constexpr const char kKeyWifiApCount[] = "wifiApCounts_i";
inline constexpr const char kKeyScheduleCount[] = "scheduleEventCounts_i";
inline constexpr const char *kDstRangeKeys[6] = {"dstRangeS0_i", "dstRangeS1_i", "dstRangeS2_i",
                                                 "dstRangeE0_i", "dstRangeE1_i", "dstRangeE2_i"};
inline constexpr size_t kTemperatureRecordsLen = 724;

// The words of the up-time text, looked up by the caller in its own language.
struct UpTimeWords {
  std::string days = "day(s)", hours = "hour(s)", minutes = "min(s)", seconds = "sec(s)";
};

struct ParsedSettingsReply {
  int msgType = 0;
  int window = -1;                   // TLV 1, -1 when absent
  std::optional<std::string> camId;  // TLV 2
  std::map<std::string, SettingValue> values;
  std::vector<uint8_t> supportedTypes;  // the TLV 164 values, in order
};

// One whole datagram; nothing when its frame or TLV list is malformed.
std::optional<ParsedSettingsReply> ParseSettingsReply(const uint8_t *data, size_t size,
                                                      const UpTimeWords &words = UpTimeWords());

// The value parsers, on their own for the tables of the tests.
std::vector<int64_t> ScanDashIntegers(std::string_view text, size_t max);
std::optional<ScheduleEntry> ParseScheduleText(std::string_view text);
std::optional<WifiEntry> ParseWifiText(std::string_view text);
std::optional<std::string> FormatCameraClock(std::string_view text);
std::string FormatUpTime(int32_t seconds, const UpTimeWords &words);

}  // namespace ostrel::link
