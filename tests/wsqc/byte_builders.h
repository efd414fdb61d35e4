// Datagram bytes as the tests write them: parts joined, the engine's and the camera's TLV forms,
// big-endian numbers and hex text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace byte_builders {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One engine TLV: a type byte and a length byte.
inline Bytes Wsq(uint8_t type, const Bytes &value) { return Cat({{type, uint8_t(value.size())}, value}); }

// One camera TLV: type and length big-endian.
inline Bytes P2p(uint16_t type, const Bytes &value) {
  return Cat({{uint8_t(type >> 8), uint8_t(type), uint8_t(value.size() >> 8), uint8_t(value.size())}, value});
}

inline Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// "01 02 ff" → {1, 2, 255}; stops at the first pair that is not hex.
inline Bytes Hex(const char *text) {
  Bytes out;
  unsigned v;
  int n;
  while (sscanf(text, " %2x%n", &v, &n) == 1) {
    out.push_back(static_cast<uint8_t>(v));
    text += n;
  }
  return out;
}

}  // namespace byte_builders
