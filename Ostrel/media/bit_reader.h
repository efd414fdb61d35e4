// Most-significant-bit-first reader with Exp-Golomb codes, for the sequence parameter sets and
// video object layer headers that cameras put at the start of key frames.
//
// Reads never leave the buffer: a read past the end yields zero bits and sets overrun(), so a
// header cut short by the network reads as garbage that the caller rejects, never as a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::media {

class BitContext {
 public:
  BitContext(const uint8_t *buffer, size_t bytes);

  // n in 1..32; bits past the end read as 0.
  uint32_t GetBits(int n);
  void SkipBits(size_t n);
  // Unsigned Exp-Golomb: z leading zeros, then z bits b; value 2^z - 1 + b. More than 31 leading
  // zeros cannot come from a valid header and reads as overrun.
  uint32_t GetUEGolomb();
  int32_t GetSEGolomb();

  bool overrun() const { return overrun_; }
  size_t bitsLeft() const { return pos_ >= size_bits_ ? 0 : size_bits_ - pos_; }
  size_t bitsConsumed() const { return pos_; }

 private:
  uint32_t bit();

  const uint8_t *buffer_;
  size_t size_bits_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

}  // namespace ostrel::media
