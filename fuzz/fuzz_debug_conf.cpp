// The debug settings reader on arbitrary file contents, cut to what the reader keeps of a file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  debugFilter = 0;
  if (size > kDebugConfMaxBytes) size = kDebugConfMaxBytes;
  std::string text(reinterpret_cast<const char *>(data), size);  // the reader's NUL follows

  uint32_t filter = 0;
  uint32_t level = 0;
  ParseDebugConf(text.c_str(), &filter, &level);

  // The pieces on their own, with a buffer small enough that long values must be refused.
  char out[4];
  memset(out, 'u', sizeof out);
  if (GetConfigParam(text.c_str(), kDebugLevelKey, out, sizeof out) == 1 && strlen(out) >= sizeof out) {
    __builtin_trap();
  }
  Hex2Decimal(text.c_str());
  Binary2Decimal(text.c_str());
  return 0;
}
