/*
 * Computes an MD5 digest in a stream over one md5_context that the caller keeps. md5_starts zeroes
 * the byte count and sets the chaining words; md5_update adds to the count, completes any
 * half-filled buffer, compresses each full 64-byte block with md5_process and keeps the tail in
 * the buffer. md5_finish feeds padding and the 8-byte bit length back through md5_update, so they
 * reach the buffer and get compressed like any other input, then writes the chaining words out.
 * The calls must come in the order start, any number of updates, finish.
 */
#include "camera/md5.h"

#include <cstring>

namespace {

// 0x80 then zeros: the padding that closes every message.
const uint8_t md5_padding[64] = {0x80};

// Builds the word least significant byte first, so the result does not depend on host byte order:
// bytes 01 02 03 04 give 0x04030201.
uint32_t LoadLe32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Inverse of LoadLe32: 0x04030201 is written as 01 02 03 04.
void StoreLe32(uint32_t v, uint8_t *p) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// n must be 1..31, because n of 0 would shift by 32, which is undefined for a 32-bit value; every
// rotation in kSteps lies between 4 and 23.
constexpr uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Bitwise select: where a bit of x is 1 the bit of y is taken, else the bit of z. G below does the
// same with z choosing between x and y.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per step: message word index, rotation, sine constant (RFC 1321, section 3.4).
struct Step {
  uint8_t word;
  uint8_t rot;
  uint32_t t;
};

// One entry per step, in step order. md5_process picks the round function from the step index, so
// entry i always goes with round i / 16.
constexpr Step kSteps[64] = {
    {0, 7, 0xd76aa478},   {1, 12, 0xe8c7b756},  {2, 17, 0x242070db},  {3, 22, 0xc1bdceee},
    {4, 7, 0xf57c0faf},   {5, 12, 0x4787c62a},  {6, 17, 0xa8304613},  {7, 22, 0xfd469501},
    {8, 7, 0x698098d8},   {9, 12, 0x8b44f7af},  {10, 17, 0xffff5bb1}, {11, 22, 0x895cd7be},
    {12, 7, 0x6b901122},  {13, 12, 0xfd987193}, {14, 17, 0xa679438e}, {15, 22, 0x49b40821},
    {1, 5, 0xf61e2562},   {6, 9, 0xc040b340},   {11, 14, 0x265e5a51}, {0, 20, 0xe9b6c7aa},
    {5, 5, 0xd62f105d},   {10, 9, 0x02441453},  {15, 14, 0xd8a1e681}, {4, 20, 0xe7d3fbc8},
    {9, 5, 0x21e1cde6},   {14, 9, 0xc33707d6},  {3, 14, 0xf4d50d87},  {8, 20, 0x455a14ed},
    {13, 5, 0xa9e3e905},  {2, 9, 0xfcefa3f8},   {7, 14, 0x676f02d9},  {12, 20, 0x8d2a4c8a},
    {5, 4, 0xfffa3942},   {8, 11, 0x8771f681},  {11, 16, 0x6d9d6122}, {14, 23, 0xfde5380c},
    {1, 4, 0xa4beea44},   {4, 11, 0x4bdecfa9},  {7, 16, 0xf6bb4b60},  {10, 23, 0xbebfbc70},
    {13, 4, 0x289b7ec6},  {0, 11, 0xeaa127fa},  {3, 16, 0xd4ef3085},  {6, 23, 0x04881d05},
    {9, 4, 0xd9d4d039},   {12, 11, 0xe6db99e5}, {15, 16, 0x1fa27cf8}, {2, 23, 0xc4ac5665},
    {0, 6, 0xf4292244},   {7, 10, 0x432aff97},  {14, 15, 0xab9423a7}, {5, 21, 0xfc93a039},
    {12, 6, 0x655b59c3},  {3, 10, 0x8f0ccc92},  {10, 15, 0xffeff47d}, {1, 21, 0x85845dd1},
    {8, 6, 0x6fa87e4f},   {15, 10, 0xfe2ce6e0}, {6, 15, 0xa3014314},  {13, 21, 0x4e0811a1},
    {4, 6, 0xf7537e82},   {11, 10, 0xbd3af235}, {2, 15, 0x2ad7d2bb},  {9, 21, 0xeb86d391},
};

}  // namespace

void md5_starts(md5_context *ctx) {
  ctx->total[0] = 0;
  ctx->total[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

// data must hold 64 readable bytes, which are read as sixteen little-endian words.
void md5_process(md5_context *ctx, const uint8_t data[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(data + 4 * i);

  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    // Steps 0-15 use F, 16-31 use G, 32-47 use H and 48-63 use I.
    switch (i / 16) {
      case 0: f = F(b, c, d); break;
      case 1: f = G(b, c, d); break;
      case 2: f = H(b, c, d); break;
      default: f = I(b, c, d); break;
    }
    const uint32_t next = b + Rotl(a + f + x[kSteps[i].word] + kSteps[i].t, kSteps[i].rot);
    // Rotates the four registers after each step: a takes d, d takes c, c takes b, and b takes the
    // new value.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the previous chaining words, modulo 2^32.
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
}

void md5_update(md5_context *ctx, const uint8_t *input, size_t length) {
  if (length == 0) return;
  // left is the number of bytes already buffered, the count mod 64. For example, a count of 70
  // gives left 6 and fill 58.
  size_t left = ctx->total[0] & 0x3F;
  const size_t fill = 64 - left;

  const uint32_t low = static_cast<uint32_t>(length);
  ctx->total[0] += low;
  // A wrap of the low word shows up as a sum smaller than what was added, and it carries one into
  // total[1].
  if (ctx->total[0] < low) ++ctx->total[1];
  // Where size_t is wider than 32 bits, the high half of length goes straight into the high word.
  if constexpr (sizeof(size_t) > 4) ctx->total[1] += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 32);

  // Runs only when the buffer is partly full and the new input completes it. For example, with
  // left 6 and length 100, 58 bytes are copied, the block is compressed and 42 bytes remain.
  if (left != 0 && length >= fill) {
    std::memcpy(ctx->buffer + left, input, fill);
    md5_process(ctx, ctx->buffer);
    input += fill;
    length -= fill;
    left = 0;
  }
  // Full blocks are compressed straight from the input without being copied.
  while (length >= 64) {
    md5_process(ctx, input);
    input += 64;
    length -= 64;
  }
  // If the first branch was skipped, the tail lands after the bytes already buffered; length <
  // fill then keeps it inside the 64-byte buffer.
  if (length > 0) std::memcpy(ctx->buffer + left, input, length);
}

void md5_finish(md5_context *ctx, uint8_t output[16]) {
  // Bit length taken before the padding changes the byte count.
  const uint32_t high = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
  const uint32_t low = ctx->total[0] << 3;
  uint8_t msglen[8];
  StoreLe32(low, msglen);
  StoreLe32(high, msglen + 4);

  const uint32_t last = ctx->total[0] & 0x3F;
  // Pads up to 56 mod 64, so the 8-byte length closes a block. last 10 gives 46 bytes, and last 60
  // gives 60 bytes (120 bytes in all). At most 64 are needed, which is the size of md5_padding.
  const uint32_t padn = last < 56 ? 56 - last : 120 - last;
  md5_update(ctx, md5_padding, padn);
  md5_update(ctx, msglen, 8);

  // The digest is the four chaining words, each written little-endian.
  for (int i = 0; i < 4; ++i) StoreLe32(ctx->state[i], output + 4 * i);
}
