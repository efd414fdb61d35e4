/*
 * Reads the status replies that reach the reply listener into the plain structs declared in the
 * header. Each public reader first checks the datagram's frame with Frame, then walks its TLVs and
 * keeps the fields it knows. The file list uses its own position-driven walk, because its data TLV
 * carries a placeholder length. Status and search lists share ParseRecordListReply, which passes
 * each record text through SplitFields, the per-field length limits, LeadingInteger/AsInt32 and
 * ParseFunctionBits. The only state kept between calls is the set of rate-limit keys, whose
 * addresses keep each kind of log line limited on its own.
 */
#include "status_replies.h"

#include <cstdio>
#include <limits>

#include "base/log.h"
#include "base/wsq_codes.h"

namespace ostrel::link {

namespace {

// Keys of the rate limits of lines that what arrives can trigger.
const char g_status_rate_record = 0, g_status_rate_unknown = 0, g_status_rate_short_value = 0,
           g_status_rate_malformed = 0;

// Fields of a record: split at every separator, empty fields not counted ("a--b" is two fields).
std::vector<std::string_view> SplitFields(std::string_view text, char sep) {
  // Empty text gives no fields: the single pass finds at == start == 0 and pushes nothing.
  std::vector<std::string_view> out;
  size_t start = 0;
  // Using <= rather than < lets the last field, the one after the final separator, be cut off at
  // text.size(). Trace of "a--b": "a" is pushed, the empty piece at 2 is dropped, then "b" is
  // pushed and start becomes 5, which ends the loop.
  while (start <= text.size()) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) at = text.size();
    if (at > start) out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

// The number a field starts with, as atoi reads it (leading blanks, a sign, digits; 0 when there
// are none), saturated to 32 bits instead of overflowing.
int64_t LeadingInteger(std::string_view s) {
  // Only spaces and tabs count as leading blanks. Reading stops at the first non-digit, so "12abc"
  // reads as 12 and "-" alone reads as 0.
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Capping after every digit keeps v*10+9 well inside int64. Example: "99999999999" reads as
    // 4294967295, and a leading '-' turns that into -4294967295.
    if (v > int64_t{std::numeric_limits<uint32_t>::max()}) v = int64_t{std::numeric_limits<uint32_t>::max()};
  }
  return neg ? -v : v;
}

// Clamps to the int32 range: 4294967295 becomes 2147483647.
int32_t AsInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Fourteen digits, high digit first; digits missing at the end count as 0.
FunctionBits ParseFunctionBits(std::string_view field) {
  // Pairs of characters make bytes. "0a1" gives bits[0] = 0x0a and bits[1] = 0x10, because the
  // missing low digit reads as '0'; the other five bytes are 0. Upper-case digits read as 0.
  FunctionBits bits{};
  for (size_t i = 0; i < bits.size(); ++i) {
    const char hi = 2 * i < field.size() ? field[2 * i] : '0';
    const char lo = 2 * i + 1 < field.size() ? field[2 * i + 1] : '0';
    bits[i] = static_cast<uint8_t>(HexDigitValue(hi) * 16 + HexDigitValue(lo));
  }
  return bits;
}

struct FieldLimit {
  const char *name;
  size_t max;
};

// Writes `why` only on failure. Callers chain these checks with ||, so `why` names the first field
// found too long.
bool Over(std::string_view field, const FieldLimit &limit, std::string *why) {
  if (field.size() <= limit.max) return false;
  if (why != nullptr) {
    char line[96];
    snprintf(line, sizeof line, "%s of %zu characters (at most %zu)", limit.name, field.size(), limit.max);
    *why = line;
  }
  return true;
}

// Limits in characters per field, applied before any number is read.
constexpr FieldLimit kIdLimit{"camera ID", 9};
constexpr FieldLimit kIpLimit{"address", 15};
constexpr FieldLimit kModelLimit{"model ID", 4};
constexpr FieldLimit kVersionLimit{"function version", 9};
constexpr FieldLimit kUsageLimit{"function usage", 9};
constexpr FieldLimit kBitsLimit{"function bits", 14};
constexpr FieldLimit kFirmwareLimit{"firmware version", 9};

void LogSkippedRecord(const char *what, std::string_view text, const std::string &why) {
  if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_status_rate_record))
    print_log("\n ShareData - %s record \"%s\" skipped: %s\n", what, LogSafe(text).c_str(), why.c_str());
}

void LogUnknownTlv(const char *what, unsigned type) {
  if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_status_rate_unknown))
    print_log("\n ShareData - %s: unknown type = 0x%x, skipped\n", what, type);
}

void LogShortValue(const char *what, unsigned type, unsigned len) {
  if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_status_rate_short_value))
    print_log("\n ShareData - %s: TLV %u with %u value bytes is too short, skipped\n", what, type, len);
}

void LogMalformed(const char *what, const char *why) {
  if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_status_rate_malformed))
    print_log("\n ShareData - %s dropped: %s\n", what, why);
}

bool Frame(const uint8_t *data, size_t size, const char *what, ReplyFrame *f) {
  const FrameError e = ReadReplyFrame(data, size, f);
  if (e == FrameError::None) return true;
  LogMalformed(what, FrameErrorText(e));
  return false;
}

// Record TLVs (16 and 12): the text up to its NUL, or nothing when the value is too long to be one.
std::optional<std::string_view> RecordText(const ReplyTlv &t, const char *what) {
  // A length byte of 100 or more rejects the record; the caller counts it as skipped.
  if (t.len >= kRecordTextMax) {
    if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_status_rate_record))
      print_log("\n Error - p->len >= 100!!! (%s record of %u bytes skipped)\n", what, t.len);
    return std::nullopt;
  }
  return ValueText(t.value, t.len);
}

}  // namespace

// Only '0'-'9' and 'a'-'f' have values, so 'A' reads as 0.
uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

std::string DottedAddress(const uint8_t *four) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", four[0], four[1], four[2], four[3]);
  return text;
}

std::optional<StatusRecord> ParseStatusRecord(std::string_view text, std::string *why) {
  // Empty fields are dropped, so "ID--1-..." shifts every later field one place to the left.
  const std::vector<std::string_view> f = SplitFields(text, '-');
  if (f.size() < 6) {
    if (why != nullptr) *why = "fewer than six fields";
    return std::nullopt;
  }
  // The online field and the client field (f[8]) get no length check; the client text is bounded
  // only by the record text's 100-byte limit.
  if (Over(f[0], kIdLimit, why) || Over(f[2], kModelLimit, why) || Over(f[3], kVersionLimit, why) ||
      Over(f[4], kUsageLimit, why) || Over(f[5], kBitsLimit, why) || (f.size() > 6 && Over(f[6], kFirmwareLimit, why)))
    return std::nullopt;
  StatusRecord r;
  r.camId = std::string(f[0]);
  r.online = AsInt32(LeadingInteger(f[1]));
  // A negative model field wraps in the cast: "-1" becomes 4294967295.
  r.modelId = static_cast<uint32_t>(LeadingInteger(f[2]));
  r.functionVersion = AsInt32(LeadingInteger(f[3]));
  r.functionUsage = AsInt32(LeadingInteger(f[4]));
  r.functionBits = ParseFunctionBits(f[5]);
  // The eighth field (f[7]) is never read, and fields after the ninth are ignored.
  if (f.size() > 6) r.fwVersion = static_cast<uint32_t>(LeadingInteger(f[6]));
  if (f.size() > 8) r.clientModelId = std::string(f[8]);
  return r;
}

std::optional<SearchRecord> ParseSearchRecord(std::string_view text, std::string *why) {
  const std::vector<std::string_view> f = SplitFields(text, '-');
  if (f.size() < 9) {
    if (why != nullptr) *why = "fewer than nine fields";
    return std::nullopt;
  }
  // A model name with "-" in it adds fields in the middle: the ID and address stand on the left,
  // the last four fields on the right.
  const size_t n = f.size();
  // Example: the model name "AB-C" makes ten fields, so n-4 = 6 still points at the numeric model.
  // The fields from index 2 to n-5 are never read.
  const std::string_view model = f[n - 4], version = f[n - 3], usage = f[n - 2], bits = f[n - 1];
  if (Over(f[0], kIdLimit, why) || Over(f[1], kIpLimit, why) || Over(model, kModelLimit, why) ||
      Over(version, kVersionLimit, why) || Over(usage, kUsageLimit, why) || Over(bits, kBitsLimit, why))
    return std::nullopt;
  SearchRecord r;
  r.camId = std::string(f[0]);
  r.ip = std::string(f[1]);
  r.modelId = static_cast<uint32_t>(LeadingInteger(model));
  r.functionVersion = AsInt32(LeadingInteger(version));
  r.functionUsage = AsInt32(LeadingInteger(usage));
  r.functionBits = ParseFunctionBits(bits);
  return r;
}

// Status and search replies are both a list of one kind of text record: each record that reads is
// kept, each that does not is logged and counted, and a TLV crossing the end refuses the reply.
template <typename Reply, typename Parse>
std::optional<Reply> ParseRecordListReply(const uint8_t *data, size_t size, const char *what, unsigned record_type,
                                          const char *record_name, Parse parse) {
  ReplyFrame f;
  if (!Frame(data, size, what, &f)) return std::nullopt;
  // skipped counts both records with too-long text and records that fail to parse. TLVs of other
  // types are ignored and not counted.
  Reply out;
  TlvWalk walk(f);
  ReplyTlv t;
  while (walk.Next(&t)) {
    // The result flag (9) and anything else carry nothing the list needs.
    if (t.type != record_type) continue;
    std::optional<std::string_view> text = RecordText(t, record_name);
    if (!text) {
      ++out.skipped;
      continue;
    }
    std::string why;
    auto r = parse(*text, &why);
    if (!r) {
      LogSkippedRecord(record_name, *text, why);
      ++out.skipped;
      continue;
    }
    out.records.push_back(std::move(*r));
  }
  // Records parsed before the bad TLV are thrown away along with the rest of the reply.
  if (walk.bad()) {
    LogMalformed(what, "a TLV crosses its end");
    return std::nullopt;
  }
  return out;
}

std::optional<OnlineStatusReply> ParseOnlineStatusReply(const uint8_t *data, size_t size) {
  return ParseRecordListReply<OnlineStatusReply>(data, size, "online-status reply", WSQ_VAR_CAMID_STATUS_RECORD,
                                                 "status", ParseStatusRecord);
}

std::optional<AutoSearchReply> ParseAutoSearchReply(const uint8_t *data, size_t size) {
  return ParseRecordListReply<AutoSearchReply>(data, size, "auto-search reply", WSQ_VAR_AUTO_SEARCH_RECORD, "search",
                                               ParseSearchRecord);
}

// The file data rides in TLV 103 behind a placeholder length byte: its real length is the value
// of the TLV 102 before it, and the walk resumes right after the data.
std::optional<FileListReply> ParseFileListReply(const uint8_t *data, size_t size) {
  constexpr const char *kWhat = "SD-card file-list reply";
  constexpr size_t kEntryBlock = 188;
  ReplyFrame f;
  if (!Frame(data, size, kWhat, &f)) return std::nullopt;
  FileListReply out;
  std::optional<size_t> data_len;
  const uint8_t *list = nullptr;
  size_t list_len = 0;
  bool have_list = false, list_failed = false;
  int end_flag = 0;
  // The walk begins right after the reply header and moves forward by each TLV's two header bytes
  // plus its value length.
  size_t pos = kReplyHeaderLen;
  ReplyTlv t;
  while (pos < f.end) {
    if (!TlvAt(f, pos, &t)) {
      LogMalformed(kWhat, "a TLV header crosses its end");
      return std::nullopt;
    }
    if (t.type == WSQ_VAR_END) break;
    // TLV 102 must come before 103, since its length is used here. A later 103 replaces the list
    // and reuses the last announced length.
    if (t.type == WSQ_VAR_RECORDED_FILE_NAMES) {
      have_list = true;
      if (!data_len || *data_len > t.avail) {
        // Without a length, or with more data announced than arrived, nothing after it can be
        // placed: the listing failed.
        if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_status_rate_short_value))
          print_log("\n ShareData - %s: file data of %d bytes announced, %zu present\n", kWhat,
                    data_len ? static_cast<int>(*data_len) : -1, t.avail);
        list_failed = true;
        break;
      }
      list = t.value;
      list_len = *data_len;
      // The 2 skips the type byte and the placeholder length byte; the data begins at t.value.
      pos += 2 + list_len;
      continue;
    }
    // Every TLV other than 103 must hold its whole declared value inside the frame.
    if (t.len > t.avail) {
      LogMalformed(kWhat, "a TLV crosses its end");
      return std::nullopt;
    }
    switch (t.type) {
      case WSQ_VAR_RESPONSE_CODE:
        if (t.len >= 1)
          out.responseCode = t.value[0];
        else
          LogShortValue(kWhat, t.type, t.len);
        break;
      case WSQ_VAR_FAILED_REASON:
        if (t.len >= 1)
          out.failedReason = t.value[0];
        else
          LogShortValue(kWhat, t.type, t.len);
        break;
      case WSQ_VAR_NEXT_TLV_LEN:
        // Big-endian, so the bytes 01 78 announce 376 bytes of file data.
        if (t.len >= 2)
          data_len = ReadBE16(t.value);
        else
          LogShortValue(kWhat, t.type, t.len);
        break;
      case WSQ_VAR_RECORDED_FILE_LIST_END:
        if (t.len >= 1)
          end_flag = t.value[0];
        else
          LogShortValue(kWhat, t.type, t.len);
        break;
      case WSQ_VAR_WINDOW_NO:
        // Kept for the reply store: the list names no camera, its window tells whose it is.
        if (t.len >= 1)
          out.window = t.value[0];
        else
          LogShortValue(kWhat, t.type, t.len);
        break;
      default:
        LogUnknownTlv(kWhat, t.type);
        break;
    }
    pos += 2 + size_t{t.len};
  }
  // A missing TLV 9 leaves responseCode at -1 and so also fails the list. The length must be whole
  // 188-byte blocks: 376 bytes is two blocks of 47 four-byte entries, but 200 bytes fails.
  out.failed = !have_list || list_failed || out.responseCode != 0 || list_len % kEntryBlock != 0;
  if (out.failed) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\nfailed, reason = %d\n", out.failedReason);
    // A failed reply still returns its window, code and reason, with no entries and end false.
    return out;
  }
  // Entries are the camera's 32-bit start times, least significant byte first; zeros are filler.
  for (size_t i = 0; i + 4 <= list_len; i += 4) {
    // Example: the bytes 10 27 00 00 make 0x2710 = 10000.
    const uint32_t v = uint32_t{list[i]} | (uint32_t{list[i + 1]} << 8) | (uint32_t{list[i + 2]} << 16) |
                       (uint32_t{list[i + 3]} << 24);
    if (v != 0) out.entries.push_back(v);
  }
  // Any flag value other than 1, and a missing flag TLV, leave end false.
  out.end = end_flag == 1;
  return out;
}

std::optional<AudioCommandReply> ParseAudioCommandReply(const uint8_t *data, size_t size) {
  constexpr const char *kWhat = "audio-command reply";
  ReplyFrame f;
  if (!Frame(data, size, kWhat, &f)) return std::nullopt;
  AudioCommandReply out;
  TlvWalk walk(f);
  ReplyTlv t;
  while (walk.Next(&t)) {
    // A value shorter than one byte is logged and skipped. A repeated window TLV replaces the
    // earlier one, while every TLV 177 adds one state.
    if (t.type == WSQ_VAR_WINDOW_NO || t.type == WSQ_VAR_AUDIO_COMMAND) {
      if (t.len < 1) {
        LogShortValue(kWhat, t.type, t.len);
        continue;
      }
      if (t.type == WSQ_VAR_WINDOW_NO)
        out.window = t.value[0];
      else
        out.states.push_back(t.value[0]);
      continue;
    }
    LogUnknownTlv(kWhat, t.type);
  }
  if (walk.bad()) {
    LogMalformed(kWhat, "a TLV crosses its end");
    return std::nullopt;
  }
  return out;
}

std::optional<PlayReplyVersions> ParsePlayReplyVersions(const uint8_t *data, size_t size) {
  constexpr const char *kWhat = "play reply";
  ReplyFrame f;
  if (!Frame(data, size, kWhat, &f)) return std::nullopt;
  PlayReplyVersions out;
  TlvWalk walk(f);
  ReplyTlv t;
  // The lambda captures t by reference, so it always checks the TLV the walk is currently on.
  auto need = [&](size_t n) {
    if (t.len >= n) return true;
    LogShortValue(kWhat, t.type, t.len);
    return false;
  };
  while (walk.Next(&t)) {
    switch (t.type) {
      case WSQ_VAR_WINDOW_NO:
        if (need(1)) out.window = t.value[0];
        break;
      case WSQ_VAR_CAMID:
        // Camera ID and client model text are read at whatever length arrives, with no limit like
        // the record fields have.
        out.camId = std::string(ValueText(t.value, t.len));
        break;
      case WSQ_VAR_RESPONSE_CODE:
        // Without a TLV 9, result stays 0.
        if (need(1)) out.result = t.value[0];
        break;
      case WSQ_VAR_CURRENT_IP_ADDR:
        if (need(4)) out.lanAddress = std::array<uint8_t, 4>{t.value[0], t.value[1], t.value[2], t.value[3]};
        break;
      case WSQ_VAR_FW_VERSION:
        if (need(4)) out.fwVersion = ReadBE32(t.value);
        break;
      case WSQ_VAR_CONFIG_VERSION:
        if (need(4)) out.configVersion = ReadBE32(t.value);
        break;
      case WSQ_VAR_CLIENT_MODEL_ID:
        out.clientModelId = std::string(ValueText(t.value, t.len));
        break;
      case WSQ_VAR_FUNCTION_BITS:
        // Here the function bits come as seven raw bytes, not as hex text as in the record lists.
        // A longer value keeps only its first seven bytes.
        if (need(7)) {
          FunctionBits bits{};
          for (size_t i = 0; i < bits.size(); ++i) bits[i] = t.value[i];
          out.functionBits = bits;
        }
        break;
      default:
        break;  // the play reply's other fields belong to the tile
    }
  }
  // Fields already read are dropped too; the caller gets nothing for this datagram.
  if (walk.bad()) {
    LogMalformed(kWhat, "a TLV crosses its end");
    return std::nullopt;
  }
  return out;
}

}  // namespace ostrel::link
