// Masking of secrets in viewer request dumps, on arbitrary request bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> copy(data, data + size);
  MaskSecretValues(copy.data(), copy.size());
  // Masking only ever hides bytes; it never invents others.
  for (size_t i = 0; i < size; ++i) {
    if (copy[i] != data[i] && copy[i] != '*') __builtin_trap();
  }
  return 0;
}
