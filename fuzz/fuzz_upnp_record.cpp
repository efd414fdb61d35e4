// Loopback datagrams at the UPnP request server (the gateway operations are stand-ins that check
// what reaches them) and LOCATION headers of SSDP answers against the gateway's address.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "traversal/UPnPc/upnp_gw.h"
#include "base/log.h"
#include "traversal/upnp_call.h"

namespace {

int CheckedAdd(int, int, const char *description, int) {
  // The description reaching the gateway is always terminated inside its 40 bytes.
  if (strnlen(description, kUpnpDescriptionSize) >= static_cast<size_t>(kUpnpDescriptionSize)) __builtin_trap();
  return 1;
}
int CheckedClear(const char *description) { return CheckedAdd(0, 0, description, 0); }
int Init(const char *) { return 0; }
int List() { return 0; }
int Del(int, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    UpnpGatewayOps ops;
    ops.init = Init;
    ops.list = List;
    ops.add = CheckedAdd;
    ops.del = Del;
    ops.clear = CheckedClear;
    SetUpnpGatewayOps(ops);
    return true;
  }();
  (void)ready;
  debugLevel = 0;
  if (size == 0) return 0;
  std::vector<uint8_t> buf(data + 1, data + size);
  UPNP_REQUEST_FORMAT_T answer{};
  const uint32_t from = (data[0] & 1) ? htonl(INADDR_LOOPBACK) : htonl(0x0A4D0002);
  if (UpnpServeRecord(buf.data(), buf.size(), from, &answer) == 0 &&
      (buf.size() != static_cast<size_t>(kUpnpRecordLen) || from != htonl(INADDR_LOOPBACK)))
    __builtin_trap();
  // The same bytes as a LOCATION header (not terminated: the size bounds the read).
  std::vector<char> loc(buf.begin(), buf.end());
  upnp_location_host_is(loc.data(), loc.size(), "10.77.0.1");
  return 0;
}
