// G.711 mu-law for talk-back: 16-bit linear PCM to one byte per sample, through a table of every
// 14-bit input level, each mapped to the code whose decoded level lies nearest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::view {

// The linear value a mu-law code stands for.
int MuLawToLinear(uint8_t code);
uint8_t LinearToMuLaw(int16_t sample);
// n samples in, n codes out.
void EncodeMuLaw(const int16_t *in, size_t n, uint8_t *out);

}  // namespace ostrel::view
