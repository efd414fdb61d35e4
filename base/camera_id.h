// The camera ID, as users type it and as the engine puts it on the wire: nine digits in three
// groups of three, each group 001 to 256. A group travels as one byte, its value less one, so
// group 000 would wrap to byte 0xFF and come back as 256 (another camera), and a group above 256
// has no byte at all. The viewer's forms and the engine read an ID by this one rule, so an ID the
// engine cannot use is refused before anything is sent for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t kCameraIdDigits = 9;
inline constexpr int kCameraIdGroupMin = 1;
inline constexpr int kCameraIdGroupMax = 256;

// The three bytes of `text` into `out`, true; false (and `out` untouched) when `text` is not nine
// digits whose groups are each 001 to 256.
constexpr bool CameraIdBytes(std::string_view text, uint8_t (&out)[3]) {
  if (text.size() != kCameraIdDigits) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  uint8_t id[3] = {};
  for (size_t g = 0; g < 3; ++g) {
    const int value = (text[3 * g] - '0') * 100 + (text[3 * g + 1] - '0') * 10 + (text[3 * g + 2] - '0');
    if (value < kCameraIdGroupMin || value > kCameraIdGroupMax) return false;
    id[g] = static_cast<uint8_t>(value - 1);
  }
  for (size_t g = 0; g < 3; ++g) out[g] = id[g];
  return true;
}

// Whether `text` is an ID the engine can use.
constexpr bool IsUsableCameraId(std::string_view text) {
  uint8_t unused[3] = {};
  return CameraIdBytes(text, unused);
}
