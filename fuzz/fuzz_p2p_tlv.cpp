// Camera settings answers are outside bytes: translate whatever arrives into viewer TLVs.
// First byte picks the reply type (odd: the supported-types reply, whose data is a bare code list).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/log.h"
#include "local/tlv.h"

namespace {
// Keep the fuzzer's output readable: no engine log lines, no stdout reports.
const bool kQuiet = [] {
  debugFilter = 0;
  debugLevel = 0;
  return freopen("/dev/null", "w", stdout) != nullptr;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  (void)kQuiet;
  if (size == 0) return 0;
  const bool supported_types = (data[0] & 1) != 0;
  const int reply_type = supported_types ? 89 : 246;
  const uint8_t *list = data + 1;
  const size_t list_size = size - 1;
  std::optional<std::vector<uint8_t>> out = ParseP2pTlvIntoWsqTlv(list, list_size, reply_type);
  if (list_size == 0) {
    if (out) abort();
    return 0;
  }
  if (!out) abort();
  // Every 2-byte code becomes one 3-byte TLV.
  if (supported_types && out->size() != (list_size / 2) * 3) abort();
  return 0;
}
