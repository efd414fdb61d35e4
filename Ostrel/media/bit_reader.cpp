/*
 * Reads a byte buffer bit by bit from the top bit down, with Exp-Golomb helpers built on the
 * single-bit read that guards the end.
 */
#include "bit_reader.h"

namespace ostrel::media {

BitContext::BitContext(const uint8_t *buffer, size_t bytes)
    : buffer_(buffer), size_bits_(buffer ? bytes * 8 : 0) {}

uint32_t BitContext::bit() {
  if (pos_ >= size_bits_) {
    overrun_ = true;
    return 0;
  }
  // Bit pos 10 is byte 1, shifted right by 5.
  uint32_t b = (buffer_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
  ++pos_;
  return b;
}

uint32_t BitContext::GetBits(int n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | bit();
  return v;
}

void BitContext::SkipBits(size_t n) {
  if (n > bitsLeft()) {
    overrun_ = true;
    pos_ = size_bits_;
    return;
  }
  pos_ += n;
}

uint32_t BitContext::GetUEGolomb() {
  int zeros = 0;
  while (bit() == 0) {
    // Past the end, bit() returns 0 and sets overrun_, so this check is what ends the loop there.
    if (overrun_ || ++zeros > 31) {
      overrun_ = true;
      return 0;
    }
  }
  if (zeros == 0) return 0;
  // Bits 0 0 1 0 1: two zeros, then 01, giving 3 + 1 = 4.
  return ((1u << zeros) - 1u) + GetBits(zeros);
}

int32_t BitContext::GetSEGolomb() {
  uint32_t k = GetUEGolomb();
  // 1, 2, 3, 4 ... map to 1, -1, 2, -2 ...
  return (k & 1u) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

}  // namespace ostrel::media
