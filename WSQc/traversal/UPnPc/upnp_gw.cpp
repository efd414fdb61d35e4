#include "traversal/UPnPc/upnp_gw.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/config.h"
#include "core/P2Pc.h"
#include "traversal/wan_port.h"
#include "base/log.h"
#include "traversal/nic_info.h"
#include "core/p2pc_utility.h"

std::atomic<uint32_t> upnp_gw_last_check_time{0};
std::atomic<uint8_t> initializing_upnp{0};

namespace {

constexpr int kDefaultDiscoveryWaitMs = 1500;
// A search lets routers answer within MX whole seconds, at least one: a shorter wait would end
// before answers the search itself allowed.
constexpr int kMinDiscoveryWaitMs = 1000;
constexpr int kMaxDiscoveryWaitMs = 10000;
constexpr const char *kSearchTypes[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

// The chosen gateway: the device list it came from, its control URLs and service data, and the
// local address through which it was reached.
struct UPNPDevNode {
  UPNPDev *devlist = nullptr;
  UPNPUrls urls{};
  IGDdatas data{};
  char lanaddr[64] = "";
  bool chosen = false;
};

std::mutex g_gw_mutex;
UPNPDevNode g_dev_node;

void FreeNodeLocked() {
  if (g_dev_node.chosen) FreeUPNPUrls(&g_dev_node.urls);
  if (g_dev_node.devlist != nullptr) freeUPNPDevlist(g_dev_node.devlist);
  g_dev_node = UPNPDevNode{};
}

// Keeps only the devices whose LOCATION host is the gateway; the others are freed through the
// library's own list release.
UPNPDev *KeepGatewayOnly(UPNPDev *list, const char *gateway) {
  UPNPDev *kept = nullptr, **kept_tail = &kept;
  UPNPDev *dropped = nullptr;
  while (list != nullptr) {
    UPNPDev *next = list->pNext;
    list->pNext = nullptr;
    const char *loc = list->descURL != nullptr ? list->descURL : "";
    if (upnp_location_host_is(loc, strnlen(loc, 2048), gateway)) {
      *kept_tail = list;
      kept_tail = &list->pNext;
    } else {
      if (LogOn(LOG_UPNP)) print_log("\n UPnP - answer from %.80s ignored: not the gateway %s\n", loc, gateway);
      list->pNext = dropped;
      dropped = list;
    }
    list = next;
  }
  if (dropped != nullptr) freeUPNPDevlist(dropped);
  return kept;
}

// How long each search listens for answers: the setting, or the default when it is not a number
// of milliseconds in range.
int DiscoveryWaitMs() {
  const std::string text = CurrentSettings().text("upnp_search_wait_ms");
  char *end = nullptr;
  const long ms = strtol(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0' || ms < kMinDiscoveryWaitMs || ms > kMaxDiscoveryWaitMs) {
    if (!text.empty())
      print_log("\n UPnP - upnp_search_wait_ms = %.20s is not 1000 to 10000: %d ms\n", text.c_str(),
                kDefaultDiscoveryWaitMs);
    return kDefaultDiscoveryWaitMs;
  }
  return static_cast<int>(ms);
}

const char *ProtocolText(int protocol) { return protocol == 1 ? "UDP" : "TCP"; }

bool ReadyLocked() {
  return g_dev_node.chosen && g_dev_node.devlist != nullptr && g_dev_node.urls.controlURL != nullptr &&
         g_dev_node.urls.controlURL[0] != '\0';
}

}  // namespace

bool upnp_location_host_is(const char *location, size_t size, const char *gateway) {
  if (location == nullptr || gateway == nullptr || gateway[0] == '\0') return false;
  static constexpr char kScheme[] = "http://";
  constexpr size_t kSchemeLen = sizeof kScheme - 1;
  if (size < kSchemeLen || strncasecmp(location, kScheme, kSchemeLen) != 0) return false;
  size_t i = kSchemeLen, start = i;
  while (i < size && location[i] != '\0' && location[i] != ':' && location[i] != '/' && location[i] != '?' &&
         location[i] != '#' && location[i] != '@')
    ++i;
  // user information ("user@host") is a trick to make a URL look like it names another host
  if (i < size && location[i] == '@') return false;
  const size_t host_len = i - start;
  return host_len == strlen(gateway) && strncmp(location + start, gateway, host_len) == 0;
}

int upnp_gw_init(const char *gateway) {
  const std::string gw = gateway != nullptr ? gateway : "";
  const int wait_ms = DiscoveryWaitMs();
  std::lock_guard<std::mutex> lock(g_gw_mutex);
  FreeNodeLocked();
  // No gateway and no local address: the host has no LAN to search (only loopback is up).
  if (gw.empty() && my_local_ip.load() == 0) {
    if (LogOn(LOG_UPNP)) print_log("\n UPnP - no local address yet, no discovery\n");
    return 0;
  }

  UPNPDev *devlist = nullptr;
  for (const char *type : kSearchTypes) {
    if ((goDie.load() & 1) != 0) break;
    if (LogOn(LOG_UPNP)) print_log("\n UPnP - Looking for %s\n", type);
    const char *types[] = {type, nullptr};
    int error = 0;
    UPNPDev *found = upnpDiscoverDevices(types, wait_ms, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (!gw.empty()) found = KeepGatewayOnly(found, gw.c_str());
    if (found != nullptr) {
      devlist = found;
      break;
    }
  }
  if (devlist == nullptr) return 0;

  UPNPDevNode node;
  node.devlist = devlist;
  const int r = UPNP_GetValidIGD(devlist, &node.urls, &node.data, node.lanaddr, sizeof node.lanaddr);
  if (LogOn(LOG_UPNP))
    print_log("\nUPNP_GetValidIGD() ret=%d, contrlURL=%.120s\n", r,
              r != 0 && node.urls.controlURL != nullptr ? node.urls.controlURL : "");
  if (r == 0) {
    freeUPNPDevlist(devlist);
    return 0;
  }
  node.chosen = true;
  g_dev_node = node;

  const uint32_t wan = my_wan_ip.load();
  if (wan != 0) {
    char ext[40] = "";
    if (UPNP_GetExternalIPAddress(g_dev_node.urls.controlURL, g_dev_node.data.first.servicetype, ext) != 0) {
      print_log("\n Error - UPNP_GetExternalIPAddress failed\n");
      ext[0] = '\0';
    }
    ext[sizeof ext - 1] = '\0';
    char wan_text[kIpTextSize];
    FormatIpv4(wan, wan_text, sizeof wan_text);
    if (ext[0] == '\0' || gw == ext || strcmp(wan_text, ext) == 0) {
      behind_more_than_1_router = 0;
    } else {
      print_log("\n WAN IP of Default Gateway = %.39s\n", ext);
      behind_more_than_1_router = 1;
    }
  }
  return 1;
}

int upnp_gw_add_port_mapping(int external_port, int internal_port, const char *description, int protocol) {
  std::lock_guard<std::mutex> lock(g_gw_mutex);
  if (!ReadyLocked()) return 0;
  char ext[12], in[12];
  snprintf(ext, sizeof ext, "%d", external_port);
  snprintf(in, sizeof in, "%d", internal_port);
  // The mapping must lead to the engine: a gateway reached "through" loopback names no client.
  std::string client = g_dev_node.lanaddr;
  if (client.empty() || client == "127.0.0.1") client = MyLocalIpStr();
  const int r = UPNP_AddPortMapping(g_dev_node.urls.controlURL, g_dev_node.data.first.servicetype, ext, in,
                                    client.c_str(), description != nullptr ? description : "", ProtocolText(protocol),
                                    nullptr, "0");
  if (r != 0) {
    print_log("\n uPnPAddPortMapping#1(%s, %s) failed %d", ext, in, r);
    return 0;
  }
  if (LogOn(LOG_UPNP)) print_log("\n uPnPAddPortMapping(%s, %s)", ext, in);
  return 1;
}

int upnp_gw_del_port_mapping(int external_port, int protocol) {
  std::lock_guard<std::mutex> lock(g_gw_mutex);
  if (!ReadyLocked()) return 0;
  char ext[12];
  snprintf(ext, sizeof ext, "%d", external_port);
  const int r = UPNP_DeletePortMapping(g_dev_node.urls.controlURL, g_dev_node.data.first.servicetype, ext,
                                       ProtocolText(protocol), nullptr);
  if (r != 0) {
    if (LogOn(LOG_UPNP)) print_log("\nuPnPDelPortMapping(%s) failed %d", ext, r);
    return 0;
  }
  if (LogOn(LOG_UPNP)) print_log("\nuPnPDelPortMapping(%s)", ext);
  return 1;
}

namespace {

// Walks the mapping table; deletes the entries whose description equals `clear` when given.
int WalkMappingsLocked(const char *clear) {
  int seen = 0, r = 0;
  // Bounded by steps, not by index: a deleted entry keeps the index where it was.
  for (int i = 0, steps = 0; steps < 65536; ++steps, ++i) {
    char index[12], ext[8] = "", client[40] = "", in[8] = "", proto[8] = "", desc[96] = "", enabled[8] = "",
                   rhost[72] = "", duration[24] = "";
    snprintf(index, sizeof index, "%d", i);
    r = UPNP_GetGenericPortMappingEntry(g_dev_node.urls.controlURL, g_dev_node.data.first.servicetype, index, ext,
                                        client, in, proto, desc, enabled, rhost, duration);
    if (r != 0) break;
    ++seen;
    fprintf(stderr, "\n%2d %s %5s->%s:%-5s '%s'", i, proto, ext, client, in, desc);
    if (clear != nullptr && strcmp(desc, clear) == 0) {
      const int d = UPNP_DeletePortMapping(g_dev_node.urls.controlURL, g_dev_node.data.first.servicetype, ext, proto,
                                           nullptr);
      fprintf(stderr, d == 0 ? "\nDel %s ok" : "\nDel %s failed", ext);
      // The table closed up behind the deleted entry: the same index names the next one.
      if (d == 0) --i;
    }
  }
  if (clear != nullptr) {
    if (seen > 0)
      fprintf(stderr, "\nupnp_device_clear_specified_mappings() end");
    else
      fprintf(stderr, "\nGetGenericPortMappingEntry() returned %d (%s)", r, strupnperror(r));
  }
  return seen;
}

}  // namespace

int upnp_gw_list_port_mapping() {
  std::lock_guard<std::mutex> lock(g_gw_mutex);
  if (ReadyLocked()) WalkMappingsLocked(nullptr);
  return 0;
}

int upnp_gw_clear_old_mappings(const char *description) {
  std::lock_guard<std::mutex> lock(g_gw_mutex);
  if (!ReadyLocked()) return 0;
  WalkMappingsLocked(description != nullptr ? description : "");
  return 1;
}

void upnp_gw_release() {
  std::lock_guard<std::mutex> lock(g_gw_mutex);
  FreeNodeLocked();
}

bool upnp_gw_chosen() {
  std::lock_guard<std::mutex> lock(g_gw_mutex);
  return ReadyLocked();
}

int RunUpnpDiscovery() {
  uint8_t expected = 0;
  if (!initializing_upnp.compare_exchange_strong(expected, 1)) return -1;
  const int r = upnp_gw_init(MyDefaultGwStr().c_str());
  upnp_gw_available = r;
  initializing_upnp = 0;
  upnp_gw_last_check_time = gettime_sec();
  return r;
}
