// The settings file reader on arbitrary text, with a fixed environment.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/config.h"
#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  debugFilter = 0;
  std::string_view text(reinterpret_cast<const char *>(data), size);
  Settings s = Settings::LoadFrom(text, [](const char *name) -> const char * {
    std::string_view n(name);
    if (n == "HOME") return "/home/fuzz";
    if (n == "OSTREL_VIEWER_PORT") return "7038";
    return nullptr;
  });
  // Whatever was read, every accessor must hold up on it.
  for (size_t i = 0; i < kSettingDefCount; ++i) {
    const char *key = kSettingDefs[i].key;
    s.text(key);
    s.port(key);
    s.ports(key);
    s.list(key);
  }
  if (s.port("viewer_port") != 7038) __builtin_trap();
  return 0;
}
