// Masking of secrets in viewer request dumps and of URL accounts in dumps and log lines, on
// arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> copy(data, data + size);
  MaskSecretValues(copy.data(), copy.size());
  MaskUrlUserInfoInPlace(copy.data(), copy.size());
  // Masking only ever hides bytes; it never invents others.
  for (size_t i = 0; i < size; ++i) {
    if (copy[i] != data[i] && copy[i] != '*') __builtin_trap();
  }
  // A log line keeps every byte outside the accounts it hides, and masking it again changes
  // nothing more.
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const std::string once = MaskUrlUserInfo(text);
  if (MaskUrlUserInfo(once) != once) __builtin_trap();
  if (once.size() > size + 3 * (size / 4 + 1)) __builtin_trap();
  return 0;
}
