// An AVI handed to the reader may be anything: a cut export, another program's file, random
// bytes. Whatever it accepts must describe chunks that lie inside the data.
#include <cstddef>
#include <cstdint>

#include "browse/avi_reader.h"

using namespace ostrel::browse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  AviInfo info;
  if (AviRead(data, size, info) != kAviOk) return 0;
  if (info.moviOffset + 4 > size) __builtin_trap();
  for (const auto &c : info.chunks)
    if (c.offset + 8 + c.size > size) __builtin_trap();
  return 0;
}
