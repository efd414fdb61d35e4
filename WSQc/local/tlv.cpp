#include "local/tlv.h"
#include "core/byte_order.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "base/log.h"

namespace {

// Viewer codes and message types the converters produce or react to.
constexpr uint8_t kVarNextTlvLen = 102;
constexpr uint8_t kVarScheduleEvents = 154;
constexpr uint8_t kVarWifiApInfo = 161;
constexpr uint8_t kVarSupportedType = 164;
constexpr int kMsgGetAllSupportedTypesReq = 88;
constexpr int kMsgGetAllSupportedTypesRep = 89;
// AddTLVWithLen's fixed length byte; the real length travels in variable 102.
constexpr uint8_t kFixedLenByte = 100;

struct TlvCodeRow {
  uint8_t p2p;   // camera code
  uint8_t wsq;   // viewer code
  uint8_t kind;  // 4, TLV_VAR_LEN_TEXT or TLV_VAR_LEN_SPECIAL
};

constexpr uint8_t K4 = 4;
constexpr uint8_t KT = TLV_VAR_LEN_TEXT;
constexpr uint8_t KS = TLV_VAR_LEN_SPECIAL;

// Camera code, viewer code, value kind. Row i holds camera code i + 1.
constexpr TlvCodeRow kTlvCodes[] = {
    {1, 108, K4},    // motion trigger type
    {2, 163, K4},    // supported types
    {3, 109, KT},    // login user name
    {4, 110, KT},    // login password
    {5, 3, KT},      // video play password
    {6, 111, K4},    // reboot
    {7, 112, K4},    // time zone
    {8, 113, K4},    // daylight saving time
    {9, 114, KS},    // DST range: 6 bytes
    {10, 115, K4},   // system up time
    {11, 116, KS},   // current time: 6 bytes
    {12, 117, K4},   // wired DHCP
    {13, 118, K4},   // wired IP address
    {14, 119, K4},   // wired netmask
    {15, 120, K4},   // wired gateway
    {16, 121, K4},   // wired DNS 1
    {17, 122, K4},   // wired DNS 2
    {18, 90, K4},    // Wi-Fi enabled
    {19, 91, KT},    // Wi-Fi SSID
    {20, 92, K4},    // Wi-Fi security mode
    {21, 93, K4},    // Wi-Fi WEP encryption
    {22, 94, KT},    // Wi-Fi WEP key
    {23, 95, K4},    // Wi-Fi WPA encryption
    {24, 96, KT},    // Wi-Fi WPA key
    {25, 123, KS},   // Wi-Fi access-point list
    {26, 124, K4},   // Wi-Fi test
    {27, 125, K4},   // Wi-Fi DHCP
    {28, 126, K4},   // Wi-Fi IP address
    {29, 127, K4},   // Wi-Fi netmask
    {30, 128, K4},   // Wi-Fi gateway
    {31, 129, K4},   // Wi-Fi DNS 1
    {32, 130, K4},   // Wi-Fi DNS 2
    {33, 131, K4},   // PPPoE enable
    {34, 132, KT},   // PPPoE user name
    {35, 133, KT},   // PPPoE password
    {36, 134, K4},   // motion sensitivity
    {37, 135, K4},   // e-mail alarm
    {38, 136, KT},   // e-mail recipient 1
    {39, 137, KT},   // e-mail recipient 2
    {40, 138, KT},   // e-mail recipient 3
    {41, 139, KT},   // SMTP server
    {42, 140, K4},   // SMTP port
    {43, 141, KT},   // SMTP user name
    {44, 142, KT},   // SMTP password
    {45, 143, K4},   // DI normal status
    {46, 144, K4},   // DI current status
    {47, 145, K4},   // DO normal status
    {48, 146, K4},   // DO current status
    {49, 147, K4},   // DO alarm trigger
    {50, 148, K4},   // DO alarm duration
    {51, 149, K4},   // SD recording
    {52, 150, K4},   // SD full option
    {53, 151, K4},   // SD status
    {54, 152, K4},   // SD capacity
    {55, 153, K4},   // SD available
    {56, 154, KS},   // schedule events
    {57, 155, K4},   // registration status
    {58, 156, K4},   // current IP address
    {59, 157, KT},   // current network type
    {60, 158, KS},   // MAC address
    {61, 159, KS},   // Wi-Fi MAC address
    {62, 160, K4},   // NAT type
    {63, 162, K4},   // SMTP uses the user account
    {64, 167, K4},   // sound alarm status
    {65, 168, K4},   // sound alarm sensitivity
    {66, 169, K4},   // PIR status
    {67, 170, K4},   // current temperature
    {68, 171, K4},   // high temperature
    {69, 172, K4},   // low temperature
    {70, 173, K4},   // temperature type
    {71, 174, K4},   // temperature alarm
    {72, 175, K4},   // temperature alarm status
    {73, 176, KT},   // camera name
    {74, 179, K4},   // code 179
    {75, 180, K4},   // code 180
    {76, 181, K4},   // speaker alarm trigger
    {77, 182, K4},   // speaker alarm loop times
    {78, 183, K4},   // code 183
    {79, 184, K4},   // code 184
    {80, 185, K4},   // code 185
    {81, 186, KT},   // code 186
    {82, 187, KT},   // code 187
    {83, 188, KT},   // code 188
    {84, 189, KT},   // code 189
    {85, 190, KT},   // code 190
    {86, 191, KT},   // code 191
    {87, 192, KT},   // code 192
    {88, 228, KS},   // temperature records: 724 bytes
    {89, 229, K4},   // cloud select
    {90, 230, K4},   // cloud recording option
    {91, 231, K4},   // cloud keep days
    {92, 232, K4},   // cloud left free space
    {93, 233, K4},   // cloud full option
    {94, 234, K4},   // cloud status
    {95, 235, K4},   // NAS IP address
    {96, 236, KT},   // NAS server name
    {97, 237, KT},   // NAS shared folder
    {98, 238, KT},   // NAS access account
    {99, 239, KT},   // NAS access password
    {100, 240, KT},  // Dropbox token
    {101, 241, KT},  // Dropbox token secret
    {102, 242, K4},  // code 242
    {103, 243, K4},  // code 243
};

constexpr bool TableIsWellFormed() {
  if (std::size(kTlvCodes) != kP2pTlvTypeCount) return false;
  bool seen[256] = {};
  for (size_t i = 0; i < std::size(kTlvCodes); ++i) {
    const TlvCodeRow &row = kTlvCodes[i];
    if (row.p2p != i + 1 || row.wsq == 0 || seen[row.wsq]) return false;
    if (row.kind != K4 && row.kind != KT && row.kind != KS) return false;
    seen[row.wsq] = true;
  }
  return true;
}
static_assert(TableIsWellFormed(), "camera/viewer code table must be one to one, in camera order");

const TlvCodeRow *FindRow(int code, TlvDialect side) {
  for (const TlvCodeRow &row : kTlvCodes) {
    if ((side == TlvDialect::Camera ? row.p2p : row.wsq) == code) return &row;
  }
  return nullptr;
}

constexpr auto ReadBe32 = wire::Be32;

void PutWsqText(std::vector<uint8_t> &out, uint8_t type, const char *text, size_t n) {
  out.push_back(type);
  out.push_back(TLV_VAR_LEN_TEXT);
  out.insert(out.end(), text, text + n);
  out.push_back(0);
}

// snprintf into the caller's buffer, then one viewer text TLV. Texts here are short by
// construction (numbers and a 32-byte name); one that somehow does not fit is not sent cut.
void PutWsqFormatted(std::vector<uint8_t> &out, uint8_t type, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void PutWsqFormatted(std::vector<uint8_t> &out, uint8_t type, const char *fmt, ...) {
  char text[100];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - [%s:%d] text for variable %u does not fit, skipped\n", __func__, __LINE__, type);
    return;
  }
  PutWsqText(out, type, text, static_cast<size_t>(n));
}

// A count-prefixed record list (access points, schedule events): the count must fit the value.
bool CountedRecordsFit(const P2pTlvView &tlv, size_t record_size, uint32_t *count) {
  if (tlv.len < 4) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - [%s:%d] camera TLV %u of %u bytes has no record count, skipped\n", __func__,
                __LINE__, tlv.type, tlv.len);
    return false;
  }
  *count = ReadBe32(tlv.value);
  size_t room = (tlv.len - 4u) / record_size;
  if (*count > room) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - [%s:%d] camera TLV %u claims %u records, its %u bytes hold %zu, skipped\n",
                __func__, __LINE__, tlv.type, *count, tlv.len, room);
    return false;
  }
  return true;
}

bool ExactLength(const P2pTlvView &tlv, size_t want) {
  if (tlv.len == want) return true;
  if (LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - [%s:%d] camera TLV %u has %u bytes, %zu expected, skipped\n", __func__, __LINE__,
              tlv.type, tlv.len, want);
  return false;
}

// Special camera values become texts (or, for the temperature records, the raw 724 bytes).
void PutSpecialValue(std::vector<uint8_t> &out, uint8_t wsq_type, const P2pTlvView &tlv) {
  const uint8_t *v = tlv.value;
  switch (tlv.type) {
    case P2P_TLV_DST_RANGE:
    case P2P_TLV_CURRENT_TIME:
      if (!ExactLength(tlv, 6)) return;
      // The camera's clock starts at year 0 after a reset; a year below 11 means it was never set.
      if (tlv.type == P2P_TLV_CURRENT_TIME && v[0] < 11) printf("\n Error - Current time year %d < 11\n", v[0]);
      PutWsqFormatted(out, wsq_type, "%d-%d-%d-%d-%d-%d", v[0], v[1], v[2], v[3], v[4], v[5]);
      return;
    case P2P_TLV_MAC_ADDR:
    case P2P_TLV_WIFI_MAC_ADDR:
      if (!ExactLength(tlv, 6)) return;
      PutWsqFormatted(out, wsq_type, "%02X:%02X:%02X:%02X:%02X:%02X", v[0], v[1], v[2], v[3], v[4], v[5]);
      return;
    case P2P_TLV_WIFI_AP_LIST: {
      uint32_t count = 0;
      if (!CountedRecordsFit(tlv, kWifiApRecordSize, &count)) return;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *rec = v + 4 + size_t{i} * kWifiApRecordSize;
        // The name fills its 32 bytes when it is that long: no NUL then.
        const char *name = reinterpret_cast<const char *>(rec);
        int name_len = static_cast<int>(strnlen(name, 32));
        PutWsqFormatted(out, kVarWifiApInfo, "%.*s|%d|%d|%d", name_len, name, rec[32], rec[34], rec[33]);
      }
      return;
    }
    case P2P_TLV_SCHEDULE_EVENTS: {
      uint32_t count = 0;
      if (!CountedRecordsFit(tlv, kScheduleRecordSize, &count)) return;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *rec = v + 4 + size_t{i} * kScheduleRecordSize;
        PutWsqFormatted(out, kVarScheduleEvents, "%d-%d-%d-%d-%d", static_cast<int>(ReadBe32(rec)), rec[6],
                        rec[7], static_cast<int>(ReadBe32(rec + 8)), static_cast<int>(ReadBe32(rec + 12)));
      }
      return;
    }
    case P2P_TLV_TEMPERATURE_RECORDS:
      out.push_back(wsq_type);
      out.push_back(TLV_VAR_LEN_TEXT);
      // The viewer reads 724 bytes behind this variable; a short value is reported as one 0 byte.
      if (tlv.len >= kTemperatureRecordsSize) {
        out.insert(out.end(), v, v + kTemperatureRecordsSize);
      } else {
        out.push_back(0);
      }
      return;
    default:
      if (LogOn(LOG_ERR_DETAIL))
        print_log("\n Err - [%s:%d] no form for special camera TLV %u, skipped\n", __func__, __LINE__, tlv.type);
      return;
  }
}

bool Fits(const uint8_t *at, const uint8_t *end, size_t need, int type) {
  if (at != nullptr && end != nullptr && at <= end && static_cast<size_t>(end - at) >= need) return true;
  if (LogOn(LOG_ERR))
    print_log("\n Err - [%s:%d] no room for TLV 0x%x of %zu bytes, not written\n", __func__, __LINE__, type, need);
  return false;
}

void AddTotal(uint16_t *total, size_t n) {
  if (total != nullptr) *total = static_cast<uint16_t>(*total + n);
}

}  // namespace

uint8_t *AddTLV(uint8_t *at, const uint8_t *end, int type, int size, int value, const char *str,
                uint16_t *total) {
  size_t len = 0;
  switch (size) {
    case 1:
    case 2:
    case 4:
      len = static_cast<size_t>(size);
      break;
    case 8:
      if (str == nullptr || str[0] == '\0') return at;
      len = strnlen(str, kMaxTlvTextLen + 1);
      if (len > kMaxTlvTextLen) {
        if (LogOn(LOG_ERR))
          print_log("\n Err - [%s:%d] text for TLV 0x%x longer than %zu characters, not written\n", __func__,
                    __LINE__, type, kMaxTlvTextLen);
        return at;
      }
      len += 1;  // the NUL travels too
      break;
    default:
      return at;
  }
  if (!Fits(at, end, len + kWsqTlvHeaderLen, type)) return at;
  at[0] = static_cast<uint8_t>(type);
  at[1] = static_cast<uint8_t>(len);
  uint8_t *v = at + kWsqTlvHeaderLen;
  if (size == 1) {
    v[0] = static_cast<uint8_t>(value);
  } else if (size == 2) {
    uint16_t h = static_cast<uint16_t>(value);
    memcpy(v, &h, 2);
  } else if (size == 4) {
    uint32_t h = static_cast<uint32_t>(value);
    memcpy(v, &h, 4);
  } else {
    memcpy(v, str, len);
  }
  AddTotal(total, len + kWsqTlvHeaderLen);
  return v + len;
}

uint8_t *AddTLVWithBinaryData(uint8_t *at, const uint8_t *end, int type, const void *data, int len,
                              uint16_t *total) {
  if (data == nullptr || len <= 0) return at;
  size_t n = static_cast<size_t>(len);
  size_t prefix = 0;
  if (n > 255) prefix = kWsqTlvHeaderLen + (n <= 0xFFFF ? 2 : 4);
  // All or nothing: a length TLV without its block would mislead the reader.
  if (!Fits(at, end, prefix + kWsqTlvHeaderLen + n, type)) return at;
  if (n > 255) {
    if (n <= 0xFFFF) {
      at = AddTLV(at, end, kVarNextTlvLen, 2, htons(static_cast<uint16_t>(n)), nullptr, total);
    } else {
      at = AddTLV(at, end, kVarNextTlvLen, 4, static_cast<int>(htonl(static_cast<uint32_t>(n))), nullptr, total);
    }
  }
  at[0] = static_cast<uint8_t>(type);
  at[1] = static_cast<uint8_t>(n & 0xFF);
  memcpy(at + kWsqTlvHeaderLen, data, n);
  AddTotal(total, n + kWsqTlvHeaderLen);
  return at + kWsqTlvHeaderLen + n;
}

uint8_t *AddTLVWithLen(uint8_t *at, const uint8_t *end, int type, const void *data, uint16_t len,
                       uint16_t *total) {
  if (data == nullptr) return at;
  if (!Fits(at, end, kWsqTlvHeaderLen + len, type)) return at;
  at[0] = static_cast<uint8_t>(type);
  at[1] = kFixedLenByte;
  memcpy(at + kWsqTlvHeaderLen, data, len);
  AddTotal(total, size_t{len} + kWsqTlvHeaderLen);
  return at + kWsqTlvHeaderLen + len;
}

int wsq_tlv_read(const void *data, size_t size, WsqTlvView *out) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (p == nullptr || size < kWsqTlvHeaderLen) return -1;
  size_t len = p[1];
  if (len > size - kWsqTlvHeaderLen) return -1;
  out->type = p[0];
  out->len = p[1];
  out->value = p + kWsqTlvHeaderLen;
  return static_cast<int>(len + kWsqTlvHeaderLen);
}

int p2p_tlv_read(const void *data, size_t size, P2pTlvView *out) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (p == nullptr || size < kP2pTlvHeaderLen) return -1;
  size_t len = (size_t{p[2]} << 8) | p[3];
  if (len > size - kP2pTlvHeaderLen) return -1;
  out->type = static_cast<uint16_t>((p[0] << 8) | p[1]);
  out->len = static_cast<uint16_t>(len);
  out->value = p + kP2pTlvHeaderLen;
  return static_cast<int>(len + kP2pTlvHeaderLen);
}

void p2p_tlv_append(std::vector<uint8_t> &out, uint16_t type, const void *value, uint16_t len) {
  out.push_back(static_cast<uint8_t>(type >> 8));
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len));
  const uint8_t *v = static_cast<const uint8_t *>(value);
  if (len > 0) out.insert(out.end(), v, v + len);
}

int TranslateTlvVarType(int code, TlvDialect from) {
  if (const TlvCodeRow *row = FindRow(code, from)) return from == TlvDialect::Camera ? row->wsq : row->p2p;
  if (LogOn(LOG_STATE)) {
    if (from == TlvDialect::Camera) {
      print_log("\n not supported p2p_tlv_type %d\n", code);
    } else {
      print_log("\n not supported wsq_tlv_type 0x%x\n", code);
    }
  }
  return 0;
}

uint8_t P2pTLVVarTypeToWsqTLVVarType(int p2p_type) {
  return static_cast<uint8_t>(TranslateTlvVarType(p2p_type, TlvDialect::Camera));
}

uint16_t WsqTLVVarTypeToP2pTLVVarType(int wsq_type) {
  return static_cast<uint16_t>(TranslateTlvVarType(wsq_type, TlvDialect::Viewer));
}

uint8_t P2pTlvValueType(int p2p_type) {
  if (p2p_type < 1 || p2p_type > kP2pTlvTypeCount) return 0;
  return kTlvCodes[p2p_type - 1].kind;
}

size_t ParseP2pTlvSupportedTypesIntoWSQTlv(const uint8_t *codes, size_t size, std::vector<uint8_t> &out) {
  size_t before = out.size();
  if (codes == nullptr) return 0;
  if (size % 2 != 0 && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - [%s:%d] supported-type list of %zu bytes, last byte ignored\n", __func__, __LINE__, size);
  for (size_t off = 0; off + 2 <= size; off += 2) {
    // The codes stay camera codes; the viewer gets only their low byte.
    out.push_back(kVarSupportedType);
    out.push_back(1);
    out.push_back(codes[off + 1]);
  }
  return out.size() - before;
}

std::optional<std::vector<uint8_t>> ParseP2pTlvIntoWsqTlv(const uint8_t *p2p, size_t size, int reply_type) {
  if (p2p == nullptr || size == 0) return std::nullopt;
  std::vector<uint8_t> out;
  try {
    // Special values turn into longer texts; this covers ordinary answers without regrowth.
    out.reserve(size + 500);
  } catch (const std::bad_alloc &) {
    if (LogOn(LOG_ERR_RESOURCE))
      print_log("\n Error, failed to allocate %d bytes memory for wsq_tlv\n", static_cast<int>(size + 500));
    return std::nullopt;
  }
  if (reply_type == kMsgGetAllSupportedTypesRep) {
    ParseP2pTlvSupportedTypesIntoWSQTlv(p2p, size, out);
    return out;
  }
  size_t off = 0;
  while (off < size) {
    P2pTlvView tlv{};
    int taken = p2p_tlv_read(p2p + off, size - off, &tlv);
    if (taken < 0) {
      // Nothing behind a TLV that runs past the end can be trusted to start where it seems to.
      if (LogOn(LOG_ERR_DETAIL))
        print_log("\n Err - [%s:%d] camera TLV at offset %zu runs past the list end (%zu bytes left), rest skipped\n",
                  __func__, __LINE__, off, size - off);
      break;
    }
    off += static_cast<size_t>(taken);
    uint8_t wsq_type = P2pTLVVarTypeToWsqTLVVarType(tlv.type);
    if (wsq_type == 0) continue;
    uint8_t kind = P2pTlvValueType(tlv.type);
    switch (kind) {
      case 1:
      case 2:
      case 4:
        if (!ExactLength(tlv, kind)) break;
        out.push_back(wsq_type);
        out.push_back(kind);
        out.insert(out.end(), tlv.value, tlv.value + kind);
        break;
      case TLV_VAR_LEN_TEXT:
        PutWsqText(out, wsq_type, reinterpret_cast<const char *>(tlv.value),
                   strnlen(reinterpret_cast<const char *>(tlv.value), tlv.len));
        break;
      case TLV_VAR_LEN_SPECIAL:
        PutSpecialValue(out, wsq_type, tlv);
        break;
      default:
        break;
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> ParseWsqTlvIntoP2pTlv(const uint8_t *wsq, size_t size, int request_type,
                                                         bool read) {
  if (wsq == nullptr || size == 0) {
    if (request_type != kMsgGetAllSupportedTypesReq) return std::nullopt;
    // The supported-types query is the camera code 2 with an empty value, announced as 2 bytes:
    // the cameras expect exactly these four bytes.
    return std::vector<uint8_t>{0x00, 0x02, 0x00, 0x02};
  }
  std::vector<uint8_t> out;
  try {
    out.reserve(size * 2);
  } catch (const std::bad_alloc &) {
    if (LogOn(LOG_ERR_RESOURCE))
      print_log("\n Error, failed to allocate %d bytes memory for p2p_tlv\n", static_cast<int>(size * 2));
    return std::nullopt;
  }
  size_t off = 0;
  while (off < size) {
    WsqTlvView tlv{};
    int taken = wsq_tlv_read(wsq + off, size - off, &tlv);
    if (taken < 0) {
      if (LogOn(LOG_ERR_DETAIL))
        print_log("\n Err - [%s:%d] viewer TLV at offset %zu runs past the request end (%zu bytes left), "
                  "rest skipped\n",
                  __func__, __LINE__, off, size - off);
      break;
    }
    off += static_cast<size_t>(taken);
    uint16_t p2p_type = WsqTLVVarTypeToP2pTLVVarType(tlv.type);
    if (p2p_type == 0) continue;
    size_t want = 0;
    if (p2p_type == P2P_TLV_SCHEDULE_EVENTS) want = SCHEDULES_T_SIZE;
    if (p2p_type == P2P_TLV_DST_RANGE) want = kDstRangeSize;
    // A read names the schedule or DST range with a placeholder, which asks for the value like any
    // other; only a write must carry the whole value.
    if (want != 0 && tlv.len != want && !read) {
      if (LogOn(LOG_ERR_DETAIL))
        print_log("\n Err - [%s:%d] viewer TLV 0x%x has %u bytes, %zu expected, skipped\n", __func__, __LINE__,
                  tlv.type, tlv.len, want);
      continue;
    }
    if (want != 0 && tlv.len == want) {
      p2p_tlv_append(out, p2p_type, tlv.value, tlv.len);
    } else if (tlv.len == 1 || tlv.len == 2 || tlv.len == 4) {
      p2p_tlv_append(out, p2p_type, tlv.value, tlv.len);
    } else {
      // A text: the camera gets it with its NUL and a length that counts exactly what was sent,
      // even when the viewer's value lacks the NUL.
      size_t n = strnlen(reinterpret_cast<const char *>(tlv.value), tlv.len);
      std::vector<uint8_t> text(tlv.value, tlv.value + n);
      text.push_back(0);
      p2p_tlv_append(out, p2p_type, text.data(), static_cast<uint16_t>(text.size()));
    }
  }
  return out;
}
