// The camera list file is outside bytes: any file in the support folder may be handed to the
// reader. What it accepts must be written back and read again.
#include <cstddef>
#include <cstdint>

#include "tree/tree_archive.h"

using namespace ostrel::tree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::optional<ArchivedNode> root = DecodeCameraArchive(data, size);
  if (!root) return 0;
  std::optional<std::vector<uint8_t>> again = EncodeCameraArchive(*root);
  if (!again) __builtin_trap();
  if (!DecodeCameraArchive(again->data(), again->size())) __builtin_trap();
  return 0;
}
