// Property lists from disk are outside bytes: the adapter's checks and libplist's readers behind
// them, then the way back to XML for whatever was accepted.
//
// Needs libplist-2.0 and Ostrel/link/plist_value.cpp, which the wsqc-only fuzz build does not
// link; it waits here until the build does.
#include <cstddef>
#include <cstdint>

#include "link/plist_value.h"

using namespace ostrel::plist;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::optional<Value> v = Parse(data, size);
  if (!v) return 0;
  std::optional<std::string> xml = ToXml(*v);
  if (!xml) return 0;
  // What the viewer writes back it can read again: a list it accepted never becomes unreadable.
  if (!Parse(reinterpret_cast<const uint8_t *>(xml->data()), xml->size())) __builtin_trap();
  return 0;
}
