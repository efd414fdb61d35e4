// MD5 message digest (RFC 1321) with a small streaming interface: start, feed, finish.
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_context {
  uint32_t total[2];    // message length in bytes: [0] low word, [1] counts overflows of [0]
  uint32_t state[4];    // chaining words A, B, C, D
  uint8_t buffer[64];   // input not yet making up a full block
};

// Length 0, chaining words at their RFC 1321 initial values.
void md5_starts(md5_context *ctx);
// Feeds `length` bytes; full 64-byte blocks are compressed at once, the rest waits in the buffer.
void md5_update(md5_context *ctx, const uint8_t *input, size_t length);
// One compression of a 64-byte block (words read little-endian).
void md5_process(md5_context *ctx, const uint8_t data[64]);
// Pads, appends the bit length and writes the 16-byte digest. The context is spent afterwards.
void md5_finish(md5_context *ctx, uint8_t output[16]);
