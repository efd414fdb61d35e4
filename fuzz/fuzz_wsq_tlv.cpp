// Viewer settings requests, as they arrive on the engine's port: translate them into a camera TLV
// list, check that list is well formed to its last byte, and translate it back.
// First byte picks the request type (bit 0 set: the supported-types query) and whether the request
// is a read (bit 1 set: schedule and DST values are placeholders of any length).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/log.h"
#include "local/tlv.h"

namespace {
const bool kQuiet = [] {
  debugFilter = 0;
  debugLevel = 0;
  return freopen("/dev/null", "w", stdout) != nullptr;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  (void)kQuiet;
  if (size == 0) return 0;
  const int request_type = (data[0] & 1) != 0 ? 88 : 247;
  const bool read = (data[0] & 2) != 0;
  std::optional<std::vector<uint8_t>> camera = ParseWsqTlvIntoP2pTlv(data + 1, size - 1, request_type, read);
  if (!camera) {
    if (size - 1 != 0 || request_type == 88) abort();
    return 0;
  }
  // The empty query's 00 02 00 02 announces 2 bytes it does not carry: the cameras expect it so.
  if (size == 1) return 0;
  // The camera must be able to walk the list exactly to its end, and see only codes it knows.
  size_t off = 0;
  while (off < camera->size()) {
    P2pTlvView tlv{};
    int taken = p2p_tlv_read(camera->data() + off, camera->size() - off, &tlv);
    if (taken < 0 || tlv.type < 1 || tlv.type > kP2pTlvTypeCount) abort();
    off += static_cast<size_t>(taken);
  }
  ParseP2pTlvIntoWsqTlv(camera->data(), camera->size(), 246);
  return 0;
}
