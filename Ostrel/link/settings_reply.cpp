/*
 * Decodes a settings reply datagram into a map of named values. After the frame header is read,
 * the TLVs are walked up to the frame's end or the end marker. ValueExtent measures each value,
 * since text runs to its NUL and temperature records come either as a fixed block or as one zero
 * byte. Each known type is then decoded as its row in kRows says. A TLV that crosses the frame's
 * end drops the whole reply, while a value too short or unreadable for its decoding is only
 * skipped and logged under a rate limit. Repeated variables (schedule entries, Wi-Fi access
 * points, supported types) get numbered keys and a count.
 */
#include "settings_reply.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "base/log.h"
#include "reply_frame.h"
#include "status_replies.h"
#include "base/wsq_codes.h"

namespace ostrel::link {

namespace {

using D = SettingDecode;

// clang-format off
constexpr SettingKeyRow kRows[] = {
    {2, "camID_s", D::Text},
    {3, "videoPlayPassword_s", D::Text},
    {9, "responseCode_i", D::Byte},
    {10, "failedReason_i", D::Byte},
    {42, "patrol_speed", D::Byte},
    {44, "patrol_stayTime", D::Byte},
    {45, "pos1_coordinate", D::Text},
    {46, "pos2_coordinate", D::Text},
    {47, "pos3_coordinate", D::Text},
    {48, "pos4_coordinate", D::Text},
    {49, "pos5_coordinate", D::Text},
    {51, "patrol_points", D::Byte},
    {54, "irMode_i", D::Byte},
    {55, "irScheduleStartHour_i", D::Byte},
    {56, "irScheduleStartMin_i", D::Byte},
    {57, "irScheduleStopHour_i", D::Byte},
    {58, "irScheduleStopMin_i", D::Byte},
    {59, "irManualIrOn_i", D::Byte},
    {60, "irCurrentState_i", D::Byte},
    {84, "irNumbersSupported_i", D::Byte},
    {85, "irNumbers_i", D::Byte},
    {90, "wifiEnabled_i", D::Int32},
    {91, "wifiSsid_s", D::Text},
    {92, "wifiSecurityMode_i", D::Int32},
    {93, "wifiWepEncrypt_i", D::Int32},
    {94, "wifiWepKey_s", D::Text},
    {95, "wifiWpaEncrypt_i", D::Int32},
    {96, "wifiWpaKey_s", D::Text},
    {108, "motionTriggerType_i", D::Int32},
    {109, "loginUsername_s", D::Text},
    {110, "loginPassword_s", D::Text},
    {112, "timeZone_i", D::Int32},
    {113, "daylightSavingTime_i", D::Int32},
    {114, "dstRangeS0_i", D::DstRange},
    {115, "systemUpTime_s", D::UpTime},
    {116, "currentTime_s", D::Clock},
    {117, "wiredDhcp_i", D::Int32},
    {118, "wiredIpAddr_s", D::Address},
    {119, "wiredNetmask_s", D::Address},
    {120, "wiredGateway_s", D::Address},
    {121, "wiredDns1_s", D::Address},
    {122, "wiredDns2_s", D::Address},
    {124, "wifiTest_i", D::Int32},
    {125, "wifiDhcp_i", D::Int32},
    {126, "wifiIpAddr_s", D::Address},
    {127, "wifiNetmask_s", D::Address},
    {128, "wifiGateway_s", D::Address},
    {129, "wifiDns1_s", D::Address},
    {130, "wifiDns2_s", D::Address},
    {131, "pppoeEnable_i", D::Int32},
    {132, "pppoeUsername_s", D::Text},
    {133, "pppoePassword_s", D::Text},
    {134, "motionSensitivity_i", D::Int32},
    {135, "emailAlarm_i", D::Int32},
    {136, "emailRecipient1_s", D::Text},
    {137, "emailRecipient2_s", D::Text},
    {138, "emailRecipient3_s", D::Text},
    {139, "smtpServer_s", D::Text},
    {140, "smtpPort_i", D::Int32},
    {141, "smtpUsername_s", D::Text},
    {142, "smtpPassword_s", D::Text},
    {143, "diNormalStatus_i", D::Int32},
    {144, "diCurrentStatus_i", D::Int32},
    {145, "doNormalStatus_i", D::Int32},
    {146, "doCurrentStatus_i", D::Int32},
    {147, "doAlarmTrigger_i", D::Int32},
    {148, "doAlarmDuration_i", D::Int32},
    {149, "sdRecording_i", D::Int32},
    {150, "sdFullOption_i", D::Int32},
    {151, "sdStatus_i", D::Int32},
    {152, "sdCapacity_i", D::Int32},
    {153, "sdAvailable_i", D::Int32},
    {154, "scheduleEvent%d_s", D::Schedule},
    {155, "registrationStatus_s", D::Registration},
    {156, "currentIpAddr_s", D::Address},
    {157, "currentNetworkType_s", D::Text},
    {158, "macAddr_s", D::Text},
    {159, "wifiMacAddr_s", D::Text},
    {160, "natType_s", D::NatType},
    {161, "wifiApInfo%d_s", D::WifiAp},
    {162, "smtpUseUserAccount_i", D::Int32},
    {164, "ST%d_i", D::SupportedType},
    {167, "soundAlarmStatus_i", D::Int32},
    {168, "soundAlarmSensitivity_i", D::Int32},
    {169, "pirStatus_i", D::Int32},
    {170, "currentTemperature_i", D::Int32},
    {171, "highTemperature_i", D::Int32},
    {172, "lowTemperature_i", D::Int32},
    {173, "temperatureType_i", D::Int32},
    {174, "temperatureAlarm_i", D::Int32},
    {175, "temperatureAlarmStatus_i", D::Int32},
    {176, "cameraName_s", D::Text},
    {181, "spkAlarmTrigger_i", D::Int32},
    {182, "spkAlarmLoopTimes_i", D::Int32},
    {228, "Temperaturerecords_d", D::Temperature},
    {229, "CloudSelect_i", D::Int32},
    {230, "CloudRecordingOption_i", D::Int32},
    {231, "CloudKeepDays_i", D::Int32},
    {232, "CloudLeftFreeSpace_i", D::Int32},
    {233, "CloudFullOption_i", D::Int32},
    {234, "CloudStatus_i", D::Int32},
    {235, "NasIpAddress_s", D::Address},
    {236, "NasServerName_s", D::Text},
    {237, "NasSharedFolder_s", D::Text},
    {238, "NasAccessAccount_s", D::Text},
    {239, "NasAccessPassword_s", D::Text},
    {240, "DropboxToken_s", D::Text},
    {241, "DropboxTokenSecret_s", D::Text},
};
// clang-format on

// Keys of the rate limits of lines that what arrives can trigger.
const char g_settings_rate_unknown = 0, g_settings_rate_short = 0, g_settings_rate_malformed = 0,
           g_settings_rate_text = 0;

// Logs only when error detail is on and the rate limit allows it; every dropped-reply line shares
// one rate key.
void LogMalformedReply(const char *why) {
  if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_settings_rate_malformed))
    print_log("\n ShareData - settings reply dropped: %s\n", why);
}

// Fills the row's key pattern with an index, e.g. "wifiApInfo%d_s" with 3 gives "wifiApInfo3_s";
// snprintf cuts anything beyond 31 characters.
std::string Format(const char *fmt, int n) {
  char key[32];
  snprintf(key, sizeof key, fmt, n);
  return key;
}

// Signed integer as sscanf's %d reads one: leading blanks, a sign, at least one digit; saturated.
std::optional<int64_t> ScanInteger(std::string_view text, size_t *pos) {
  // Example: with "  -12-5" and pos 0, the blanks are skipped, the sign is read, 12 is read, pos
  // is left on the '-' and -12 is returned. A lone sign or a blank reads no digit and returns
  // nothing, leaving *pos unchanged.
  size_t i = *pos;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  const size_t digits = i;
  int64_t v = 0;
  constexpr int64_t kCap = int64_t{1} << 40;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Saturating at 2^40 keeps v * 10 + 9 far below the int64 limit however many digits follow.
    if (v > kCap) v = kCap;
  }
  if (i == digits) return std::nullopt;
  *pos = i;
  return neg ? -v : v;
}

// The value's extent by the engine's rules; nothing when it crosses the end.
// `ambiguous_checks` bounds how often a zero-led temperature value is resolved by walking the rest.
std::optional<size_t> ValueExtent(const ReplyFrame &f, size_t pos, const ReplyTlv &t, int *ambiguous_checks);

// True when the TLVs from `pos` reach the frame's end (or TLV 254) exactly.
bool RestWalks(const ReplyFrame &f, size_t pos) {
  // The nested walk gets no checks of its own, so inside it a zero-led block that fits is taken as
  // a whole block. This keeps the look-ahead to a single level.
  int no_more_checks = 0;
  ReplyTlv t;
  while (pos < f.end) {
    if (!TlvAt(f, pos, &t)) return false;
    // The end marker ends the walk as a success even before the frame's end.
    if (t.type == WSQ_VAR_END) return true;
    std::optional<size_t> extent = ValueExtent(f, pos, t, &no_more_checks);
    if (!extent) return false;
    pos += 2 + *extent;
  }
  return true;
}

std::optional<size_t> ValueExtent(const ReplyFrame &f, size_t pos, const ReplyTlv &t, int *ambiguous_checks) {
  // The length byte is not used for this type. Example: a first byte of 0 with fewer bytes left
  // than kTemperatureRecordsLen gives 1. A first byte of 0 with room for a block, while a check
  // remains, gives the full block only when the TLVs after it still walk; otherwise it gives 1. A
  // non-zero first byte without room for the block is an error.
  if (t.type == WSQ_VAR_TEMPERATURE_RECORDS) {
    // 724 bytes behind a length byte of 8, or a single zero byte when the camera had no records.
    // A zero-led block that fits is told from the short form by whether the rest still walks.
    const bool fits = t.avail >= kTemperatureRecordsLen;
    if (t.avail >= 1 && t.value[0] == 0) {
      if (!fits) return 1;
      if (*ambiguous_checks > 0) {
        --*ambiguous_checks;
        return RestWalks(f, pos + 2 + kTemperatureRecordsLen) ? kTemperatureRecordsLen : 1;
      }
    }
    if (fits) return kTemperatureRecordsLen;
    return std::nullopt;
  }
  // A text value runs to its first NUL, and the extent includes that NUL: "ab" followed by NUL
  // gives 3. If no NUL comes before the frame ends, the value crosses the end.
  if (t.len == WSQ_W_TEXT) {
    const void *nul = memchr(t.value, 0, t.avail);
    if (nul == nullptr) return std::nullopt;
    return static_cast<size_t>(static_cast<const uint8_t *>(nul) - t.value) + 1;
  }
  // Any other value is as long as its length byte, provided that many bytes remain.
  if (t.len > t.avail) return std::nullopt;
  return t.len;
}

// A false result skips only this variable; the walk has already moved past it by its extent.
bool NeedBytes(const ReplyTlv &t, size_t extent, size_t n) {
  if (extent >= n) return true;
  if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_settings_rate_short))
    print_log("\n ShareData - settings reply: variable %u with %zu value bytes, %zu needed, skipped\n", t.type, extent,
              n);
  return false;
}

// The big-endian bytes are read as signed, so FF FF FF FF gives -1.
int32_t ReadInt32(const uint8_t *p) { return static_cast<int32_t>(ReadBE32(p)); }

}  // namespace

const std::span<const SettingKeyRow> kSettingKeyRows(kRows);

// A linear search that returns the first row for the type, or nullptr for a type with no row,
// which the parser skips.
const SettingKeyRow *SettingKeyRowOf(unsigned var) {
  for (const SettingKeyRow &row : kRows)
    if (row.var == var) return &row;
  return nullptr;
}

// Example: "1-2-3x" with max 6 gives 1, 2, 3 and stops at the x. Because the number after a dash
// may carry its own sign, "12--3" gives 12 and -3. Reading stops once max values are held.
std::vector<int64_t> ScanDashIntegers(std::string_view text, size_t max) {
  std::vector<int64_t> out;
  size_t pos = 0;
  while (out.size() < max) {
    std::optional<int64_t> v = ScanInteger(text, &pos);
    if (!v) break;
    out.push_back(*v);
    if (pos >= text.size() || text[pos] != '-') break;
    ++pos;
  }
  return out;
}

// Takes "action-method-weekdays-start-end"; fewer than five numbers give nothing, and more are not
// read. The casts keep the low bits, so a method of 300 becomes 44.
std::optional<ScheduleEntry> ParseScheduleText(std::string_view text) {
  const std::vector<int64_t> v = ScanDashIntegers(text, 5);
  if (v.size() < 5) return std::nullopt;
  ScheduleEntry e;
  e.eventAction = static_cast<uint32_t>(v[0]);
  e.scheduleMethod = static_cast<uint8_t>(v[1]);
  e.weekdayFlag = static_cast<uint8_t>(v[2]);
  e.start = static_cast<uint32_t>(v[3]);
  e.end = static_cast<uint32_t>(v[4]);
  return e;
}

// "name|level|mode|fourth". A name may itself hold "|": with four fields or more the three numbers
// are taken from the right.
std::optional<WifiEntry> ParseWifiText(std::string_view text) {
  // Splitting on every '|' always yields at least one part, even from empty text.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find('|', start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  WifiEntry e;
  std::string_view name, level, mode;
  if (parts.size() >= 4) {
    // Example: "my|net|3|2|x" (12 bytes) splits into five parts, and cut = 12 - 1 - 1 - 1 - 3 = 6.
    // The name is then "my|net", the level 3 and the mode 2, while x is not read.
    const size_t cut = text.size() - parts[parts.size() - 1].size() - parts[parts.size() - 2].size() -
                       parts[parts.size() - 3].size() - 3;
    name = text.substr(0, cut);
    level = parts[parts.size() - 3];
    mode = parts[parts.size() - 2];
  } else {
    name = parts[0];
    if (parts.size() > 1) level = parts[1];
    if (parts.size() > 2) mode = parts[2];
  }
  // A nameless access point adds no entry, so the numbering of the ones after it leaves no gap.
  if (name.empty()) return std::nullopt;
  e.ssid = std::string(name);
  size_t pos = 0;
  // A level or mode that does not start with a number leaves the value WifiEntry starts with.
  if (std::optional<int64_t> v = ScanInteger(level, &pos)) e.signalStrengthLevel = static_cast<int32_t>(*v);
  pos = 0;
  if (std::optional<int64_t> v = ScanInteger(mode, &pos)) e.securityMode = static_cast<int32_t>(*v);
  return e;
}

// Needs six dash-separated numbers, in the order year, month, day, hour, minute, second. The year
// is taken as an offset from 2000, and every field after it is printed with at least two digits.
std::optional<std::string> FormatCameraClock(std::string_view text) {
  const std::vector<int64_t> v = ScanDashIntegers(text, 6);
  if (v.size() < 6) return std::nullopt;
  char out[96];
  snprintf(out, sizeof out, "%d/%02d/%02d %02d:%02d:%02d", static_cast<int>(v[0] + 2000), static_cast<int>(v[1]),
           static_cast<int>(v[2]), static_cast<int>(v[3]), static_cast<int>(v[4]), static_cast<int>(v[5]));
  return std::string(out);
}

// Example: s = 90061 gives 1 day, (90061 - 86400) / 3600 = 1 hour, 1501 % 60 = 1 minute and 1
// second. Each number is followed by the caller's word for its unit.
std::string FormatUpTime(int32_t s, const UpTimeWords &w) {
  const int days = s / 86400;
  const int hours = (s - days * 86400) / 3600;
  const int minutes = (s / 60) % 60;
  const int seconds = s % 60;
  return std::to_string(days) + " " + w.days + " " + std::to_string(hours) + " " + w.hours + " " +
         std::to_string(minutes) + " " + w.minutes + " " + std::to_string(seconds) + " " + w.seconds;
}

// Returns nothing when the frame header is bad or any TLV crosses the frame's end; otherwise
// returns every value that could be decoded.
std::optional<ParsedSettingsReply> ParseSettingsReply(const uint8_t *data, size_t size, const UpTimeWords &words) {
  ReplyFrame f;
  const FrameError fe = ReadReplyFrame(data, size, &f);
  if (fe != FrameError::None) {
    LogMalformedReply(FrameErrorText(fe));
    return std::nullopt;
  }
  ParsedSettingsReply out;
  out.msgType = f.type;
  auto &values = out.values;
  // The message type is also stored as a value, so readers of the map alone can see it.
  values[kKeyMsgType] = int64_t{f.type};
  int wifi = 0, schedules = 0, types = 0;
  // Only one ambiguous temperature block per reply is resolved by walking the rest, so the extra
  // work is at most one pass over the remaining TLVs.
  int ambiguous_checks = 1;
  size_t pos = kReplyHeaderLen;
  ReplyTlv t;
  while (pos < f.end) {
    if (!TlvAt(f, pos, &t)) {
      LogMalformedReply("a TLV header crosses its end");
      return std::nullopt;
    }
    if (t.type == WSQ_VAR_END) break;
    const std::optional<size_t> extent = ValueExtent(f, pos, t, &ambiguous_checks);
    if (!extent) {
      LogMalformedReply("a value crosses its end");
      return std::nullopt;
    }
    const size_t n = *extent;
    // The walk advances before decoding, so each continue and skipped value below still lands on
    // the next TLV.
    pos += 2 + n;
    if (LogOn(LOG_STATE)) print_log("\n type = 0x%x, p->len = %d, valueLen = %zu", t.type, t.len, n);

    // The window number goes to out.window, not into the map.
    if (t.type == WSQ_VAR_WINDOW_NO) {
      if (NeedBytes(t, n, 1)) out.window = t.value[0];
      continue;
    }
    // The engine closes every settings reply with the camera's and its own WAN address.
    if (t.type == WSQ_VAR_CAMERA_WAN_IP || t.type == WSQ_VAR_MY_WAN_IP) continue;
    const SettingKeyRow *row = SettingKeyRowOf(t.type);
    if (row == nullptr) {
      if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_settings_rate_unknown))
        print_log("\n ShareData - settings reply %u: unknown type = 0x%x, skipped\n", out.msgType, t.type);
      continue;
    }
    const std::string_view text = ValueText(t.value, n);
    switch (row->decode) {
      case D::Text:
        values[row->key] = std::string(text);
        // The camera ID is also kept in out.camId, beside its key.
        if (t.type == WSQ_VAR_CAMID) out.camId = std::string(text);
        break;
      case D::Byte:
        if (NeedBytes(t, n, 1)) values[row->key] = int64_t{t.value[0]};
        break;
      case D::Int32:
        if (NeedBytes(t, n, 4)) values[row->key] = int64_t{ReadInt32(t.value)};
        break;
      case D::Address:
        if (NeedBytes(t, n, 4)) values[row->key] = DottedAddress(t.value);
        break;
      case D::DstRange: {
        const std::vector<int64_t> v = ScanDashIntegers(text, 6);
        // The values go to the DST keys in order; a range with fewer than six numbers fills fewer
        // keys, and nothing is logged.
        for (size_t i = 0; i < v.size(); ++i) values[kDstRangeKeys[i]] = v[i];
        break;
      }
      case D::UpTime:
        if (NeedBytes(t, n, 4)) values[row->key] = FormatUpTime(ReadInt32(t.value), words);
        break;
      case D::Clock:
        if (std::optional<std::string> clock = FormatCameraClock(text)) {
          values[row->key] = *clock;
        } else if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_settings_rate_text)) {
          print_log("\n ShareData - camera clock \"%s\" without six fields, skipped\n", LogSafe(text).c_str());
        }
        break;
      case D::Schedule:
        if (std::optional<ScheduleEntry> e = ParseScheduleText(text)) {
          // The index counts only the entries that parsed. If the third schedule TLV fails, the
          // fourth is stored as entry 2.
          values[Format(row->key, schedules)] = *e;
          ++schedules;
        } else if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_settings_rate_text)) {
          print_log("\n ShareData - schedule entry \"%s\" without five fields, skipped\n", LogSafe(text).c_str());
        }
        break;
      case D::Registration:
        if (NeedBytes(t, n, 4))
          values[row->key] = std::string(ReadInt32(t.value) == 1 ? "Registered" : "Not registered");
        break;
      case D::NatType:
        if (NeedBytes(t, n, 4)) values[row->key] = std::to_string(ReadInt32(t.value));
        break;
      case D::WifiAp:
        if (std::optional<WifiEntry> e = ParseWifiText(text)) {
          values[Format(row->key, wifi)] = *e;
          ++wifi;
        }
        break;
      case D::SupportedType:
        if (NeedBytes(t, n, 1)) {
          // Each supported type goes both to its own numbered key and to out.supportedTypes, in
          // order of arrival.
          values[Format(row->key, types)] = int64_t{t.value[0]};
          out.supportedTypes.push_back(t.value[0]);
          ++types;
        }
        break;
      case D::Temperature:
        if (LogOn(LOG_INFO)) print_log("\n temperature records, first byte = %u\n", t.value[0]);
        // Only a whole block is data: the short form leaves the key empty.
        values[row->key] =
            n == kTemperatureRecordsLen ? std::vector<uint8_t>(t.value, t.value + n) : std::vector<uint8_t>();
        break;
    }
  }
  // The type and access-point counts are written only when at least one entry was found, while the
  // schedule count is always written, even as 0.
  if (types > 0) values[kKeySupportedTypeCount] = int64_t{types};
  if (wifi > 0) values[kKeyWifiApCount] = int64_t{wifi};
  values[kKeyScheduleCount] = int64_t{schedules};
  return out;
}

}  // namespace ostrel::link
