/*
 * Writes TLVs in the viewer's forms and builds whole requests from them. Each free function writes
 * one TLV between a cursor and an end, or returns the cursor unchanged when it writes nothing.
 * RequestWriter chains these calls over its own buffer and records any TLV that was left out. TLVs
 * appear in call order. finish appends the closing TLV and fills the big-endian length field; the
 * length field is written only once.
 */
#include "request_writer.h"

#include <cstring>

namespace ostrel::link {

namespace {

bool Room(const uint8_t *cursor, const uint8_t *end, size_t need) {
  // A null pointer or a cursor past the end also fails, so a writer handed such a cursor writes
  // nothing and returns it unchanged.
  return cursor != nullptr && end != nullptr && cursor <= end && static_cast<size_t>(end - cursor) >= need;
}

void PutLe(uint8_t *at, uint32_t value, int bytes) {
  // Least significant byte first: 0x1234 with bytes 2 gives 0x34, then 0x12.
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Grow(uint16_t *total, size_t n) {
  if (total != nullptr) *total = static_cast<uint16_t>(*total + n);
}

}  // namespace

uint8_t *AddTLV(uint8_t *cursor, const uint8_t *end, uint8_t type, int lengthCode, uint32_t value,
                const char *text, uint16_t *total) {
  size_t len = 0;
  switch (lengthCode) {
    case 1:
    case 2:
    case 4:
      len = static_cast<size_t>(lengthCode);
      break;
    case 8:
      if (text == nullptr) return cursor;
      len = strnlen(text, kMaxTextChars + 1);
      if (len > kMaxTextChars) return cursor;
      // The NUL counts in the length byte: "abc" gives len 4 and a six-byte TLV of type, 4, 'a',
      // 'b', 'c', 0.
      len += 1;
      break;
    default:
      return cursor;
  }
  if (!Room(cursor, end, len + 2)) return cursor;
  cursor[0] = type;
  cursor[1] = static_cast<uint8_t>(len);
  if (lengthCode == 8) {
    std::memcpy(cursor + 2, text, len - 1);
    cursor[1 + len] = 0;
  } else {
    PutLe(cursor + 2, value, lengthCode);
  }
  Grow(total, len + 2);
  return cursor + 2 + len;
}

uint8_t *AddTLVWithLen(uint8_t *cursor, const uint8_t *end, uint8_t type, const uint8_t *bytes, size_t length,
                       uint16_t *total) {
  if (bytes == nullptr && length > 0) return cursor;
  if (!Room(cursor, end, length + 2)) return cursor;
  cursor[0] = type;
  // Only the low byte of the count is kept. For 800 bytes of audio the length byte is 0x20, yet
  // all 800 bytes are copied and the cursor moves past them.
  cursor[1] = static_cast<uint8_t>(length % 256);
  if (length > 0) std::memcpy(cursor + 2, bytes, length);
  Grow(total, length + 2);
  return cursor + 2 + length;
}

namespace {

uint8_t *PutV2Header(uint8_t *cursor, uint16_t type, size_t len) {
  // Type and length are big-endian: type 0x0102 with length 5 gives 01 02 00 05.
  cursor[0] = static_cast<uint8_t>(type >> 8);
  cursor[1] = static_cast<uint8_t>(type);
  cursor[2] = static_cast<uint8_t>(len >> 8);
  cursor[3] = static_cast<uint8_t>(len);
  return cursor + 4;
}

}  // namespace

uint8_t *AddTLV_v2(uint8_t *cursor, const uint8_t *end, uint16_t type, int lengthCode, uint32_t value,
                   const char *text, uint16_t *total) {
  size_t len = 0;
  switch (lengthCode) {
    case 1:
    case 2:
    case 4:
      len = static_cast<size_t>(lengthCode);
      break;
    case 8:
      if (text == nullptr || !Room(cursor, end, 4)) return cursor;
      // The text is measured no further than the room left. A text that cannot fit then makes len
      // + 4 exceed the room, and the check below leaves it out.
      len = strnlen(text, static_cast<size_t>(end - cursor)) + 1;
      if (len > 0xFFFF) return cursor;
      break;
    default:
      return cursor;
  }
  if (!Room(cursor, end, len + 4)) return cursor;
  uint8_t *v = PutV2Header(cursor, type, len);
  if (lengthCode == 8) {
    std::memcpy(v, text, len - 1);
    v[len - 1] = 0;
  } else {
    PutLe(v, value, lengthCode);
  }
  Grow(total, len + 4);
  return v + len;
}

uint8_t *AddTLV_v2_d(uint8_t *cursor, const uint8_t *end, uint16_t type, int lengthCode, size_t length,
                     const uint8_t *bytes, uint16_t *total) {
  size_t len = 0;
  switch (lengthCode) {
    case 1:
    case 2:
    case 4:
      len = static_cast<size_t>(lengthCode);
      break;
    case 8:
      len = length;
      break;
    default:
      return cursor;
  }
  // Length code 8 takes the caller's count as it stands; codes 1, 2 and 4 copy that many bytes
  // from `bytes`, whatever `length` says.
  if (len > 0xFFFF || (bytes == nullptr && len > 0) || !Room(cursor, end, len + 4)) return cursor;
  uint8_t *v = PutV2Header(cursor, type, len);
  if (len > 0) std::memcpy(v, bytes, len);
  Grow(total, len + 4);
  return v + len;
}

RequestWriter::RequestWriter(uint8_t type) {
  buf_[0] = kMarker0;
  buf_[1] = kMarker1;
  // Byte 4 is the version, fixed at 1. Bytes 2 and 3 stay zero until finish writes the length.
  buf_[4] = 1;
  buf_[5] = type;
  cursor_ = buf_.data() + kRequestHeaderLen;
}

RequestWriter &RequestWriter::add(uint8_t var, int lengthCode, uint32_t value) {
  // Three bytes stay free for the closing TLV.
  uint8_t *next = AddTLV(cursor_, buf_.data() + buf_.size() - 3, var, lengthCode, value, nullptr, &total_);
  // A TLV that is left out leaves the cursor and total unchanged. Only complete_ records it, and
  // the request still goes out without it.
  if (next == cursor_) complete_ = false;
  cursor_ = next;
  return *this;
}

RequestWriter &RequestWriter::be32(uint8_t var, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint32_t swapped = 0;
  // Reorders the bytes so that the little-endian writer puts them on the wire big-endian:
  // 0x11223344 becomes 0x44332211, which is written as 11 22 33 44.
  for (int i = 0; i < 4; ++i) swapped |= uint32_t{b[i]} << (8 * i);
  return add(var, 4, swapped);
}

RequestWriter &RequestWriter::be16(uint8_t var, uint16_t value) {
  // The same for two bytes: 0x1F90 becomes 0x901F, which is written as 1F 90.
  return add(var, 2, static_cast<uint32_t>((value >> 8) | ((value & 0xFF) << 8)));
}

RequestWriter &RequestWriter::text(uint8_t var, std::string_view value) {
  value = value.substr(0, value.find('\0'));
  if (value.size() > kMaxTextChars) return *this;  // the writer cannot carry it: left out
  // The view need not end in a NUL, so the text is copied into a terminated buffer for AddTLV.
  char copy[kMaxTextChars + 1];
  std::memcpy(copy, value.data(), value.size());
  copy[value.size()] = '\0';
  uint8_t *next = AddTLV(cursor_, buf_.data() + buf_.size() - 3, var, 8, 0, copy, &total_);
  if (next == cursor_) complete_ = false;
  cursor_ = next;
  return *this;
}

RequestWriter &RequestWriter::raw(uint8_t var, const void *bytes, size_t length) {
  // withLen keeps only the count modulo 256. raw instead refuses a count its length byte cannot
  // carry and marks the request incomplete.
  if (length > 255) {
    complete_ = false;
    return *this;
  }
  return withLen(var, static_cast<const uint8_t *>(bytes), length);
}

RequestWriter &RequestWriter::withLen(uint8_t var, const uint8_t *bytes, size_t length) {
  uint8_t *next = AddTLVWithLen(cursor_, buf_.data() + buf_.size() - 3, var, bytes, length, &total_);
  if (next == cursor_) complete_ = false;
  cursor_ = next;
  return *this;
}

RequestWriter &RequestWriter::tlvs(std::span<const uint8_t> bytes) {
  // The caller's bytes are copied whole or not at all, and are not checked as TLVs.
  if (!Room(cursor_, buf_.data() + buf_.size() - 3, bytes.size())) {
    complete_ = false;
    return *this;
  }
  if (!bytes.empty()) std::memcpy(cursor_, bytes.data(), bytes.size());
  cursor_ += bytes.size();
  total_ = static_cast<uint16_t>(total_ + bytes.size());
  return *this;
}

std::span<const uint8_t> RequestWriter::finish() {
  if (!finished_) {
    cursor_ = AddTLV(cursor_, buf_.data() + buf_.size(), kEndTlv, 1, 0, nullptr, &total_);
    // Two more than the TLV bytes. For a request with no TLVs of its own, total is 3 and length is
    // 5, giving a nine-byte datagram.
    uint16_t length = static_cast<uint16_t>(total_ + 2);
    buf_[2] = static_cast<uint8_t>(length >> 8);
    buf_[3] = static_cast<uint8_t>(length);
    finished_ = true;
  }
  return std::span<const uint8_t>(buf_.data(), static_cast<size_t>(cursor_ - buf_.data()));
}

}  // namespace ostrel::link
