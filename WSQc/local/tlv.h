// The two TLV dialects the engine speaks, the writers for viewer datagrams, the fixed translation
// between camera and viewer variable codes, and the converters between a viewer settings request
// and a camera TLV list (and back for the camera's answer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Viewer TLV WSQ_TLV_T (local protocol, loopback only):
//
//   0        1        2 .. 2+len-1
//  +--------+--------+-----------------+
//  |  type  |  len   |   value         |
//  +--------+--------+-----------------+
//  type: viewer variable code. Integers in the value are in the sender's host order unless the
//  variable is named big-endian. The length byte 8 on a translated camera value means "a text up
//  to its NUL", whatever the text's real length (and variable 228 then holds 724 bytes).
struct WSQ_TLV_T {
  uint8_t type;
  uint8_t len;
};
static_assert(sizeof(WSQ_TLV_T) == 2);
constexpr size_t kWsqTlvHeaderLen = 2;

// Camera TLV P2P_TLV_T (inside the camera's settings exchanges):
//
//   0      1      2      3      4 .. 4+len-1
//  +------+------+------+------+-----------------+
//  |  type (BE)  |  len (BE)   |   value         |
//  +------+------+------+------+-----------------+
//  type: camera variable code 1..103. 32-bit values are big-endian as the camera sends them.
struct P2P_TLV_T {
  uint16_t type_be;
  uint16_t len_be;
};
static_assert(sizeof(P2P_TLV_T) == 4);
constexpr size_t kP2pTlvHeaderLen = 4;

// Camera variable codes that need more than a copy of their value.
enum P2P_TLV_TYPE_E : uint16_t {
  P2P_TLV_SUPPORTED_TYPES = 2,
  P2P_TLV_DST_RANGE = 9,
  P2P_TLV_CURRENT_TIME = 11,
  P2P_TLV_WIFI_AP_LIST = 25,
  P2P_TLV_SCHEDULE_EVENTS = 56,
  P2P_TLV_MAC_ADDR = 60,
  P2P_TLV_WIFI_MAC_ADDR = 61,
  P2P_TLV_TEMPERATURE_RECORDS = 88,
};
constexpr int kP2pTlvTypeCount = 103;

// Value kinds of camera codes (P2P_TLV_VALUE_TYPE).
constexpr uint8_t TLV_VAR_LEN_TEXT = 8;
constexpr uint8_t TLV_VAR_LEN_SPECIAL = 99;

// Sizes the viewer's settings blocks lay out for the camera.
constexpr size_t SCHEDULES_T_SIZE = 196;    // a count and up to 12 records of 16 bytes
constexpr size_t kDstRangeSize = 6;         // six date bytes
constexpr size_t kTemperatureRecordsSize = 724;
constexpr size_t kWifiApRecordSize = 36;    // 32-byte network name, then three bytes
constexpr size_t kScheduleRecordSize = 16;
// Longest text AddTLV carries: its length byte also counts the NUL.
constexpr size_t kMaxTlvTextLen = 254;

// ---- Writers for viewer datagrams ----
// Each writes one TLV at `at` and returns the position after it; `end` is one past the last byte
// the caller may write. When the TLV does not fit, nothing is written, a line is logged and `at`
// comes back unchanged. `total` (may be null) grows by what was written.

// size 1, 2 or 4: the low bytes of `value` in host order (swap first for big-endian);
// size 8: `str` with its NUL, length = characters + 1. Writes nothing for any other size, a null
// or empty `str`, or a text longer than 254 characters (logged).
uint8_t *AddTLV(uint8_t *at, const uint8_t *end, int type, int size, int value, const char *str,
                uint16_t *total);

// `len` raw bytes. Above 255 bytes a variable-102 TLV with the real length (2 bytes big-endian up
// to 65,535, else 4) goes first and the block's own length byte holds len mod 256.
// Null `data` or `len` <= 0 writes nothing.
uint8_t *AddTLVWithBinaryData(uint8_t *at, const uint8_t *end, int type, const void *data, int len,
                              uint16_t *total);

// `len` raw bytes behind the fixed length byte 100; the caller has put the real length in a
// variable-102 TLV just before (the recorded-file-name list).
uint8_t *AddTLVWithLen(uint8_t *at, const uint8_t *end, int type, const void *data, uint16_t len,
                       uint16_t *total);

// ---- Bounded readers ----
struct WsqTlvView {
  uint8_t type;
  uint8_t len;
  const uint8_t *value;
};
// Bytes taken (len + 2), or -1 when fewer than 2 bytes remain or the value runs past `size`.
int wsq_tlv_read(const void *data, size_t size, WsqTlvView *out);

struct P2pTlvView {
  uint16_t type;
  uint16_t len;
  const uint8_t *value;
};
// Bytes taken (len + 4), or -1 when fewer than 4 bytes remain or the value runs past `size`.
int p2p_tlv_read(const void *data, size_t size, P2pTlvView *out);
// Appends one camera TLV.
void p2p_tlv_append(std::vector<uint8_t> &out, uint16_t type, const void *value, uint16_t len);

// ---- Code translation ----
enum class TlvDialect : uint8_t { Camera, Viewer };
// The partner of `code` in the other dialect, or 0 (logged) when it has none.
int TranslateTlvVarType(int code, TlvDialect from);
uint8_t P2pTLVVarTypeToWsqTLVVarType(int p2p_type);
uint16_t WsqTLVVarTypeToP2pTLVVarType(int wsq_type);
// 4, TLV_VAR_LEN_TEXT or TLV_VAR_LEN_SPECIAL for camera codes 1..103; 0 for any other code.
uint8_t P2pTlvValueType(int p2p_type);

// ---- Converters ----
// A camera settings answer as viewer TLVs. For reply type 89 (supported types) `p2p` is a bare
// list of 2-byte codes instead. Empty input gives no list. Truncated TLVs, values of the wrong
// length and counts the value cannot hold are skipped with a log line.
std::optional<std::vector<uint8_t>> ParseP2pTlvIntoWsqTlv(const uint8_t *p2p, size_t size,
                                                         int reply_type);
// Each 2-byte big-endian camera code becomes a variable-164 TLV holding its low byte; appended to
// `out`. Returns the bytes appended. An odd last byte is ignored.
size_t ParseP2pTlvSupportedTypesIntoWSQTlv(const uint8_t *codes, size_t size,
                                           std::vector<uint8_t> &out);
// A viewer settings request as a camera TLV list: variables without a camera code are dropped.
// Empty input gives 00 02 00 02 for request type 88 and no list otherwise. A schedule must be 196
// bytes and a DST range 6, else that TLV is skipped with a log line; in a `read` their values are
// only placeholders that ask for them, and go to the camera as any other placeholder does.
std::optional<std::vector<uint8_t>> ParseWsqTlvIntoP2pTlv(const uint8_t *wsq, size_t size,
                                                         int request_type, bool read = false);
