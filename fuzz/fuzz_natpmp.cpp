// NAT-PMP answers and announcements from the gateway (127.0.0.61 here) and from anyone else.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/log.h"
#include "traversal/nat_pmp.h"
#include "traversal/nic_info.h"

namespace {

bool SetUpGateway() {
  SetNicChangeHooks({});
  NicSources s;
  s.list_addresses = [](std::vector<NicAddressRecord> &out) {
    NicAddressRecord r;
    r.name = "eth0";
    r.flags = IFF_UP | IFF_BROADCAST;
    inet_pton(AF_INET, "10.78.0.2", &r.addr);
    inet_pton(AF_INET, "10.78.0.255", &r.broadcast);
    out.push_back(r);
    return true;
  };
  s.list_routes = [](std::vector<NicRouteRecord> &out) {
    NicRouteRecord r;
    inet_pton(AF_INET, "127.0.0.61", &r.gateway);
    r.flags = RTF_UP | RTF_GATEWAY;
    out.push_back(r);
    return true;
  };
  s.outgoing_address = [] { return 0u; };
  SetNicSources(s);
  NIC_INFO_T table[kMaxNicCount] = {};
  const int n = GetDefaultGw(table);
  uint32_t gw = 0;
  getDefaultGateway(&gw, table, n);
  FindBestIP(table, false);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Built once per process, so every input meets the same gateway set-up.
  static const bool ready = SetUpGateway();
  (void)ready;
  debugLevel = 0;
  if (size == 0) return 0;
  // The first byte picks the sender; the rest is the datagram.
  std::vector<uint8_t> buf(data + 1, data + size);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, (data[0] & 1) ? "127.0.0.61" : "127.0.0.62", &from.sin_addr);
  from.sin_port = htons(5351);
  const int rc = handleNatPmpAddressAnnouncement(buf.data(), buf.size(), &from);
  // An announcement accepted must have been at least 12 bytes long.
  if (rc == 0 && buf.size() < 12) __builtin_trap();
  uint16_t in = 0, ext = 0;
  // Likewise, a map answer read without error must have been at least 16 bytes.
  if (natpmp_map_answer_read(buf.data(), buf.size(), &in, &ext) == 0 && buf.size() < 16) __builtin_trap();
  uint32_t ip = 0, secs = 0;
  // Its result is ignored. It runs so the sanitizer checks its reads against the exact-length
  // buffer.
  natpmp_address_answer_read(buf.data(), buf.size(), &ip, &secs);
  return 0;
}
