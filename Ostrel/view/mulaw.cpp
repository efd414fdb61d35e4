/*
 * Encodes and decodes G.711 mu-law: the decoder expands a code from its exponent and mantissa
 * bits, and the encoder looks samples up in a table built once from the decoder's levels, one
 * entry per four linear steps.
 */
#include "view/mulaw.h"

#include <array>

namespace ostrel::view {

int MuLawToLinear(uint8_t code) {
  constexpr int kBias = 0x84;
  const uint8_t u = static_cast<uint8_t>(~code);
  // Example: code 0xFF inverts to 0, so t is 0x84 and the result is 0x84 - 0x84 = 0.
  int t = ((u & 0x0F) << 3) + kBias;
  t <<= (u & 0x70) >> 4;
  return (u & 0x80) ? (kBias - t) : (t - kBias);
}

namespace {

// Indexed by (sample + 32768) >> 2. For each code step i -> i+1 the boundary lies halfway between
// their decoded levels, so every level encodes to its nearest code.
std::array<uint8_t, 16384> BuildTable() {
  std::array<uint8_t, 16384> t{};
  constexpr int kMask = 0xFF;
  t[8192] = kMask;
  int j = 1;
  for (int i = 0; i < 127; ++i) {
    const int v1 = MuLawToLinear(static_cast<uint8_t>(i ^ kMask));
    const int v2 = MuLawToLinear(static_cast<uint8_t>((i + 1) ^ kMask));
    // The midpoint of the two levels, in table steps of four samples and rounded: (v1 + v2) / 8.
    const int v = (v1 + v2 + 4) >> 3;
    for (; j < v; ++j) {
      t[8192 - j] = static_cast<uint8_t>(i ^ (kMask ^ 0x80));
      t[8192 + j] = static_cast<uint8_t>(i ^ kMask);
    }
  }
  for (; j < 8192; ++j) {
    t[8192 - j] = static_cast<uint8_t>(127 ^ (kMask ^ 0x80));
    t[8192 + j] = static_cast<uint8_t>(127 ^ kMask);
  }
  // The loops stop at index 1, so index 0 (sample -32768) takes its neighbour's code.
  t[0] = t[1];
  return t;
}

const std::array<uint8_t, 16384> &Table() {
  static const std::array<uint8_t, 16384> table = BuildTable();
  return table;
}

}  // namespace

uint8_t LinearToMuLaw(int16_t sample) { return Table()[static_cast<size_t>((sample + 32768) >> 2)]; }

void EncodeMuLaw(const int16_t *in, size_t n, uint8_t *out) {
  const auto &table = Table();
  for (size_t i = 0; i < n; ++i) out[i] = table[static_cast<size_t>((in[i] + 32768) >> 2)];
}

}  // namespace ostrel::view
