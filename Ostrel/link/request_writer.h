// Requests as the viewer writes them to the engine:
//
//   0      1      2      3      4      5      6 ...                        last 3
//  +------+------+------+------+------+------+----------------------------+------+------+------+
//  | 0xAB | 0xCD |  length (BE) | ver 1| type | TLVs: type, len, value ... | 0xFE | 0x01 | 0x00 |
//  +------+------+------+------+------+------+----------------------------+------+------+------+
//  length = 2 + the bytes of all TLVs (the closing one included); the datagram is length + 4.
//
// The viewer's TLV writer has its own forms, which the engine expects from it:
//   length code 1   one byte, the value's low byte
//   length code 2   two bytes, least significant first
//   length code 4   four bytes, least significant first
//   length code 8   a text and its NUL, length byte strlen + 1; an empty text is a lone NUL;
//                   a text of 255 characters or more cannot be carried and is left out
// It never swaps: a value that must travel big-endian is swapped by the builder first.
// Every writer takes the end of the buffer and writes a whole TLV or nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::link {

inline constexpr uint8_t kMarker0 = 0xAB;
inline constexpr uint8_t kMarker1 = 0xCD;
inline constexpr size_t kRequestHeaderLen = 6;
// The engine reads no more of a request than this.
inline constexpr size_t kRequestMaxLen = 8192;
inline constexpr size_t kMaxTextChars = 254;
inline constexpr uint8_t kEndTlv = 254;

// One TLV at `cursor` in the form its length code selects; `total` grows by the length byte + 2.
// Returns the position after it, or `cursor` when nothing was written (unknown length code, a
// null or too long text, no room before `end`).
uint8_t *AddTLV(uint8_t *cursor, const uint8_t *end, uint8_t type, int lengthCode, uint32_t value,
                const char *text, uint16_t *total);
// `length` raw bytes behind a length byte of `length` modulo 256 (the talk-back audio's form);
// `total` grows by length + 2.
uint8_t *AddTLVWithLen(uint8_t *cursor, const uint8_t *end, uint8_t type, const uint8_t *bytes, size_t length,
                       uint16_t *total);
// Version-2 forms: type and length two bytes each, big-endian; values as above. `total` grows by
// the length + 4.
uint8_t *AddTLV_v2(uint8_t *cursor, const uint8_t *end, uint16_t type, int lengthCode, uint32_t value,
                   const char *text, uint16_t *total);
// Version 2 with the value's bytes given: length code 8 copies `length` bytes; 1, 2 and 4 copy
// that many.
uint8_t *AddTLV_v2_d(uint8_t *cursor, const uint8_t *end, uint16_t type, int lengthCode, size_t length,
                     const uint8_t *bytes, uint16_t *total);

// Builds one request in a buffer of its own.
class RequestWriter {
 public:
  explicit RequestWriter(uint8_t type);

  RequestWriter &u8(uint8_t var, uint32_t value) { return add(var, 1, value); }
  RequestWriter &u16le(uint8_t var, uint32_t value) { return add(var, 2, value); }
  RequestWriter &u32le(uint8_t var, uint32_t value) { return add(var, 4, value); }
  // A 4-byte number that travels big-endian: swapped here, written by the 4-byte form.
  RequestWriter &be32(uint8_t var, uint32_t value);
  RequestWriter &be16(uint8_t var, uint16_t value);
  // A text up to its first NUL; 255 characters or more are left out.
  RequestWriter &text(uint8_t var, std::string_view value);
  // Bytes as they stand (addresses in network order, the schedule table, the daylight-saving
  // range); the length byte is the count, so at most 255.
  RequestWriter &raw(uint8_t var, const void *bytes, size_t length);
  RequestWriter &withLen(uint8_t var, const uint8_t *bytes, size_t length);
  // Bytes laid out by the caller, already TLVs.
  RequestWriter &tlvs(std::span<const uint8_t> bytes);

  // Adds the closing TLV and the length field; the finished datagram.
  std::span<const uint8_t> finish();
  // False when a TLV did not fit the buffer (it was left out).
  bool complete() const { return complete_; }
  uint16_t total() const { return total_; }

 private:
  RequestWriter &add(uint8_t var, int lengthCode, uint32_t value);

  std::array<uint8_t, kRequestMaxLen> buf_{};
  uint8_t *cursor_;
  uint16_t total_ = 0;
  bool complete_ = true;
  bool finished_ = false;
};

// Finishes the request and hands it to the engine; what SendToEngine returns.
int SendRequest(RequestWriter &w);

}  // namespace ostrel::link
