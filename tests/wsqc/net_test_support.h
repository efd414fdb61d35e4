// Helpers for the router-mapping and network-watch tests: a manual engine clock and an interface
// table whose default gateway is a fake on 127.0.0.x (the address has netmask 0, so every gateway
// lies on its subnet).
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "traversal/nic_info.h"
#include "core/p2pc_utility.h"

#include "wsqc/ip_text.h"

namespace nettest {

inline std::atomic<uint64_t> g_now_ms{1000000};
inline uint64_t ManualClock() { return g_now_ms.load(); }

// Makes `gateway` the engine's default gateway (local address 10.78.0.2), or none when empty.
inline void UseGateway(const char *gateway) {
  SetNicChangeHooks({});
  NicSources s;
  const std::string gw = gateway;
  s.list_addresses = [](std::vector<NicAddressRecord> &out) {
    NicAddressRecord r;
    r.name = "eth0";
    r.flags = IFF_UP | IFF_BROADCAST;
    r.addr = Ip("10.78.0.2");
    r.netmask = 0;
    r.broadcast = Ip("10.78.0.255");
    out.push_back(r);
    return true;
  };
  s.list_routes = [gw](std::vector<NicRouteRecord> &out) {
    if (gw.empty()) return true;
    NicRouteRecord r;
    r.gateway = Ip(gw.c_str());
    r.flags = RTF_UP | RTF_GATEWAY;
    out.push_back(r);
    return true;
  };
  s.outgoing_address = [] { return 0u; };
  SetNicSources(s);
  ResetLocalAddress();
  NIC_INFO_T table[kMaxNicCount] = {};
  const int n = GetDefaultGw(table);
  uint32_t g = 0;
  getDefaultGateway(&g, table, n);
  FindBestIP(table, false);
}

inline void ForgetGateway() {
  ResetNicSources();
  ResetLocalAddress();
}

}  // namespace nettest
