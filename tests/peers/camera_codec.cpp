/*
 * The fake camera's side of the datagram codec. It covers the 8-bit sum kept in the last byte, the
 * key-driven scramble and its inverse, the camera ID in text and bytes, and the common header.
 * Build lays out a plain datagram and Scramble prepares it for sending. Unscramble and then
 * ParseHeader take a received one apart. Only the opcode chooses between the short and the long
 * form.
 */
#include "camera_codec.h"

#include <algorithm>

namespace peer {
namespace {

// A shift of 1 to 7 bits from the key's low three bits; a multiple of 8 gives 1, so the shift is
// never 0. Key 11 gives 3, key 16 gives 1.
unsigned KeyShift(uint8_t key) { return (key % 8) ? key % 8 : 1; }

// Bit b of the string made of bytes first..last, most significant bit of `first` being bit 0.
bool BitAt(std::span<const uint8_t> bytes, size_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

// Bit 10 is byte 1 with mask 0x80 >> 2 = 0x20.
void SetBit(std::span<uint8_t> bytes, size_t bit, bool on) {
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
  if (on) bytes[bit / 8] |= mask;
  else bytes[bit / 8] &= static_cast<uint8_t>(~mask);
}

// Shifts a big-endian bit string by `shift` bits: positive towards the end, negative towards the
// front; vacated bits become 0, bits pushed beyond either end are lost.
void ShiftBits(std::span<uint8_t> bytes, long shift) {
  // Reads from a copy, because writing in place would read bits that had already moved.
  const std::vector<uint8_t> src(bytes.begin(), bytes.end());
  const long total = static_cast<long>(bytes.size()) * 8;
  for (long bit = 0; bit < total; ++bit) {
    // With shift 3, bit 3 takes source bit 0, and bits 0 to 2 have no source and become 0.
    const long from = bit - shift;
    SetBit(bytes, static_cast<size_t>(bit), from >= 0 && from < total && BitAt(src, static_cast<size_t>(from)));
  }
}

}  // namespace

uint8_t Checksum(std::span<const uint8_t> datagram) {
  uint8_t sum = 0;
  // Stops before the last byte. An empty span never enters the loop, since i + 1 < 0 is false for
  // an unsigned size. The sum wraps modulo 256.
  for (size_t i = 0; i + 1 < datagram.size(); ++i) sum = static_cast<uint8_t>(sum + datagram[i]);
  return sum;
}

bool ChecksumOk(std::span<const uint8_t> datagram) {
  // An empty span is refused before back() is read.
  return !datagram.empty() && Checksum(datagram) == datagram.back();
}

bool Scramble(std::span<uint8_t> d) {
  const size_t n = d.size();
  // The shift spans bytes 1..n-2, so the key byte stays plain for the receiver. The two cleared
  // bytes take the bits shifted out of the body and the checksum's place.
  if (n < 4) return false;
  const uint8_t key = d[0];
  d[n - 2] = 0;
  d[n - 1] = 0;
  ShiftBits(d.subspan(1, n - 2), static_cast<long>(KeyShift(key)));
  // XORs the last byte too, but the checksum overwrites it next. The checksum covers the key byte
  // and the scrambled bytes.
  for (size_t i = 1; i < n; ++i) d[i] = static_cast<uint8_t>(d[i] ^ key);
  d[n - 1] = Checksum(d);
  return true;
}

bool Unscramble(std::span<uint8_t> d) {
  const size_t n = d.size();
  // The checksum is checked on the scrambled bytes before anything changes, so a refused datagram
  // is left as it came.
  if (n < 4 || !ChecksumOk(d)) return false;
  const uint8_t key = d[0];
  // XOR first, then shift back: the reverse of Scramble's order.
  for (size_t i = 1; i < n; ++i) d[i] = static_cast<uint8_t>(d[i] ^ key);
  ShiftBits(d.subspan(1, n - 2), -static_cast<long>(KeyShift(key)));
  // What is left in the spill byte is the tail of the checksum's neighbour, not content.
  d[n - 2] = 0;
  d[n - 1] = 0;
  return true;
}

// "001002256" gives {0, 1, 255}.
std::optional<std::array<uint8_t, 3>> CameraIdToBytes(std::string_view text) {
  if (text.size() != 9) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::array<uint8_t, 3> id{};
  for (size_t g = 0; g < 3; ++g) {
    int value = 0;
    for (char c : text.substr(3 * g, 3)) value = value * 10 + (c - '0');
    // Groups 000 and 257 to 999 do not fit a byte as group minus one.
    if (value < 1 || value > 256) return std::nullopt;
    id[g] = static_cast<uint8_t>(value - 1);
  }
  return id;
}

std::string CameraIdToText(const std::array<uint8_t, 3> &id) {
  std::string text;
  for (uint8_t b : id) {
    // Pads each group to three digits: byte 4 gives "005".
    const std::string group = std::to_string(b + 1);
    text += std::string(3 - group.size(), '0') + group;
  }
  return text;
}

// The long form starts at opcode 120: 56 bytes, with the payload after the second OSR ID at 17.
size_t DefaultLength(uint8_t op) { return op >= 120 ? 56 : 32; }
size_t PayloadOffset(uint8_t op) { return op >= 120 ? 17 : 13; }

std::vector<uint8_t> Build(const Header &h, std::span<const uint8_t> payload, size_t length) {
  if (length == 0) length = DefaultLength(h.op);
  const size_t offset = PayloadOffset(h.op);
  // At least offset + 2 bytes, so the spill and checksum bytes always follow the payload area,
  // even when the length asked for is smaller.
  std::vector<uint8_t> d(std::max(length, offset + 2), 0);
  d[0] = h.key;
  d[1] = static_cast<uint8_t>(d.size());
  d[2] = h.seq;
  d[3] = h.op;
  d[4] = h.version;
  d[5] = h.sender;
  std::copy(h.cam_id.begin(), h.cam_id.end(), d.begin() + 6);
  std::copy(h.osr_id.begin(), h.osr_id.end(), d.begin() + 9);
  if (offset == 17) std::copy(h.second_osr_id.begin(), h.second_osr_id.end(), d.begin() + 13);
  // The last two bytes are kept out of the payload area, and a longer payload is cut to fit.
  const size_t room = d.size() - 2 - offset;
  const size_t take = std::min(room, payload.size());
  std::copy_n(payload.begin(), take, d.begin() + static_cast<long>(offset));
  return d;
}

std::optional<Header> ParseHeader(std::span<const uint8_t> d) {
  // The length needed depends on the opcode's form. Both forms need at least 13 bytes, so bytes 4
  // to 12 are in range.
  if (d.size() < 4 || d.size() < PayloadOffset(d[3])) return std::nullopt;
  Header h;
  h.key = d[0];
  h.seq = d[2];
  h.op = d[3];
  h.version = d[4];
  h.sender = d[5];
  std::copy_n(d.begin() + 6, 3, h.cam_id.begin());
  std::copy_n(d.begin() + 9, 4, h.osr_id.begin());
  if (PayloadOffset(h.op) == 17) std::copy_n(d.begin() + 13, 4, h.second_osr_id.begin());
  return h;
}

}  // namespace peer
