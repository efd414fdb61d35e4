/*
 * Keeps the host interface table `nic_info` and chooses the local address the engine publishes:
 * my_local_ip, my_broadcast_ip and their text forms. A refresh lists the addresses (getifaddrs by
 * default), reads the default routes (/proc/net/route) and asks the kernel which source address
 * its route would use. Any of these three sources can be replaced through NicSources. Pure steps
 * (BuildNicTable, ApplyDefaultRoutes, ClassifyNicAddress, ChooseBestNic) work on caller arrays.
 * The engine operations recognise the shared table by its pointer and lock NicTableMutex only for
 * it. FindBestIP decides on a copy, publishes under its own locks, and calls the NicChangeHooks
 * after all locks are released.
 */
#include "traversal/nic_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/config.h"
#include "base/log.h"
#include "core/P2Pc.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"

// Used entries are packed at the front; the first entry whose ip_addr is 0 ends the used part.
NIC_INFO_T nic_info[kMaxNicCount];
std::atomic<int> nic_count{0};
std::atomic<uint32_t> my_local_ip{0};
std::atomic<uint32_t> my_last_local_ip{0};
std::atomic<uint32_t> my_broadcast_ip{0};

namespace {

// Port used for the outgoing-interface probe when the setting names none. Nothing is ever sent to
// it: connecting a UDP socket only asks the kernel which route and source address it would use.
constexpr uint16_t kRouteProbeDefaultPort = 9;

// A plain, non-recursive mutex: code that holds it must not call a function that locks it again
// for nic_info.
std::mutex g_nic_table_mutex;

// The dotted texts of the chosen address and its gateway: written by the refresh, read by the
// router-mapping threads, so they live behind their own lock.
std::mutex g_address_text_mutex;
char g_local_ip_str[kIpTextSize] = "0.0.0.0";
// Empty while no gateway has been chosen.
char g_default_gw_str[kIpTextSize] = "";

// One choice at a time: two refreshes never overlap by design, but a choice that interleaved with
// another would publish an address from one and a gateway from the other.
std::mutex g_choice_mutex;

std::mutex g_hooks_mutex;
// Both the hooks and the sources are copied out under their locks and then called without them.
NicChangeHooks g_hooks;

std::mutex g_sources_mutex;
NicSources g_sources;

// Members left unset fall back to the host readers, so ResetNicSources restores host behaviour,
// and a test can replace a single source.
NicSources CurrentSources() {
  std::lock_guard<std::mutex> lock(g_sources_mutex);
  NicSources s = g_sources;
  if (!s.list_addresses) s.list_addresses = ReadHostAddresses;
  if (!s.list_routes) s.list_routes = ReadHostRoutes;
  if (!s.outgoing_address) s.outgoing_address = ProbeOutgoingAddress;
  return s;
}

NicChangeHooks CurrentHooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  return g_hooks;
}

// Decided by pointer identity alone. A copy of the shared table is treated as a private array.
bool IsSharedTable(const NIC_INFO_T *table) { return table == nic_info; }

// Alias labels ("eth0:1") name addresses of their interface, not interfaces of their own.
std::string_view InterfaceName(std::string_view label) {
  size_t colon = label.find(':');
  return colon == std::string_view::npos ? label : label.substr(0, colon);
}

// Counts up to the first zero address. Example: entries 0 and 1 set and entry 2 zero gives 2.
int UsedEntries(const NIC_INFO_T *table, int count) {
  int n = std::clamp(count, 0, kMaxNicCount);
  for (int i = 0; i < n; ++i)
    if (table[i].ip_addr == 0) return i;
  return n;
}

uint32_t HostOrder(uint32_t ip) { return ntohl(ip); }

}  // namespace

// ---- Table access -----------------------------------------------------------------------------

std::mutex &NicTableMutex() { return g_nic_table_mutex; }

// Copies min(capacity, kMaxNicCount) entries, including unused ones, but returns only the used
// count, clamped to that size.
int CopyNicTable(NIC_INFO_T *out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  std::lock_guard<std::mutex> lock(g_nic_table_mutex);
  int n = std::min({nic_count.load(), capacity, kMaxNicCount});
  n = std::max(n, 0);
  std::copy(nic_info, nic_info + std::min(capacity, kMaxNicCount), out);
  return n;
}

// Returns a copy, so the caller reads it without holding the lock.
std::string MyLocalIpStr() {
  std::lock_guard<std::mutex> lock(g_address_text_mutex);
  return g_local_ip_str;
}

std::string MyDefaultGwStr() {
  std::lock_guard<std::mutex> lock(g_address_text_mutex);
  return g_default_gw_str;
}

// my_last_local_ip is left as it is.
void ResetLocalAddress() {
  my_local_ip.store(0);
  my_broadcast_ip.store(0);
  std::lock_guard<std::mutex> lock(g_address_text_mutex);
  CopyTextBounded(g_local_ip_str, sizeof g_local_ip_str, "0.0.0.0");
  g_default_gw_str[0] = '\0';
}

// Frees every entry's LAN-search slot before zeroing the entry.
void ResetNicTable() {
  std::lock_guard<std::mutex> lock(g_nic_table_mutex);
  for (NIC_INFO_T &entry : nic_info) {
    if (entry.search_slot != nullptr) FreeSockInfo(entry.search_slot);
    entry = NIC_INFO_T{};
  }
  nic_count.store(0);
}

void SetNicChangeHooks(const NicChangeHooks &hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  g_hooks = hooks;
}

void SetNicSources(const NicSources &sources) {
  std::lock_guard<std::mutex> lock(g_sources_mutex);
  g_sources = sources;
}

void ResetNicSources() { SetNicSources(NicSources{}); }

// Prints the bytes in memory order, so a network-order address comes out in its usual dotted form.
// snprintf truncates the text to `size`.
void FormatIpv4(uint32_t ip, char *out, size_t size) {
  if (out == nullptr || size == 0) return;
  const auto *b = reinterpret_cast<const unsigned char *>(&ip);
  snprintf(out, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// ---- Host readers -----------------------------------------------------------------------------

bool ReadHostAddresses(std::vector<NicAddressRecord> &out) {
  out.clear();
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    perror("getifaddrs failed");
    return false;
  }
  for (const ifaddrs *ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET || ifa->ifa_name == nullptr)
      continue;
    NicAddressRecord rec;
    rec.name = ifa->ifa_name;
    rec.flags = ifa->ifa_flags;
    rec.addr = reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr.s_addr;
    if (ifa->ifa_netmask != nullptr && ifa->ifa_netmask->sa_family == AF_INET)
      rec.netmask = reinterpret_cast<const sockaddr_in *>(ifa->ifa_netmask)->sin_addr.s_addr;
    // The same field holds the peer's address on a point-to-point link; only a broadcast-capable
    // interface has a broadcast address to search the LAN on.
    if ((ifa->ifa_flags & IFF_BROADCAST) != 0 && ifa->ifa_broadaddr != nullptr &&
        ifa->ifa_broadaddr->sa_family == AF_INET)
      rec.broadcast = reinterpret_cast<const sockaddr_in *>(ifa->ifa_broadaddr)->sin_addr.s_addr;
    out.push_back(std::move(rec));
  }
  freeifaddrs(list);
  return true;
}

// Returns false when the header lacks either the Destination or the Gateway column. A header alone
// yields true with no routes. Rows with fewer than eight fields, or with a non-hex field, are
// skipped. Example row: "eth0 00000000 0101A8C0 0003 0 0 0 00000000" gives destination 0, mask 0,
// flags RTF_UP|RTF_GATEWAY, and the gateway word 0x0101A8C0.
bool ParseProcNetRoute(std::string_view text, std::vector<NicRouteRecord> &out) {
  out.clear();
  size_t eol = text.find('\n');
  std::string_view header = text.substr(0, eol);
  if (header.find("Destination") == std::string_view::npos || header.find("Gateway") == std::string_view::npos)
    return false;
  if (eol == std::string_view::npos) return true;
  text.remove_prefix(eol + 1);

  while (!text.empty()) {
    eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);

    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...: the addresses are the kernel's
    // network-order words printed as hexadecimal numbers, so the parsed number is already in
    // network order.
    std::string_view field[8];
    int n = 0;
    size_t pos = 0;
    while (n < 8 && pos < line.size()) {
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
      size_t start = pos;
      while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
      if (pos > start) field[n++] = line.substr(start, pos - start);
    }
    if (n < 8) continue;
    auto hex = [](std::string_view f, uint32_t &v) {
      auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v, 16);
      return ec == std::errc() && p == f.data() + f.size();
    };
    NicRouteRecord r;
    uint32_t flags = 0;
    if (!hex(field[1], r.destination) || !hex(field[2], r.gateway) || !hex(field[3], flags) ||
        !hex(field[7], r.mask))
      continue;
    r.flags = flags;
    out.push_back(r);
  }
  return true;
}

bool ReadHostRoutes(std::vector<NicRouteRecord> &out) {
  out.clear();
  // The whole file is read before parsing. A file that cannot be opened returns false.
  std::ifstream in("/proc/net/route");
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return ParseProcNetRoute(text.str(), out);
}

uint32_t ProbeOutgoingAddressTo(std::string_view address) {
  std::string host(address);
  uint16_t port = kRouteProbeDefaultPort;
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    std::string_view p = std::string_view(host).substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (ec != std::errc() || end != p.data() + p.size() || value == 0 || value > 65535) return 0;
    port = static_cast<uint16_t>(value);
    host.resize(colon);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (host.empty() || inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 || to.sin_addr.s_addr == 0) return 0;

  // A socket per probe: it is cheap, nothing keeps it open across an engine stop, and two threads
  // never share it.
  int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "FindBestIP");
  if (fd < 0) return 0;
  uint32_t local = 0;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len) == 0 && me.sin_family == AF_INET)
      local = me.sin_addr.s_addr;
  }
  SVCloseSockFD(fd);
  return local;
}

// An empty setting makes the probe return 0, and FindBestIP then chooses by address class only.
uint32_t ProbeOutgoingAddress() { return ProbeOutgoingAddressTo(CurrentSettings().text("route_probe_address")); }

// ---- Pure steps -------------------------------------------------------------------------------

int BuildNicTable(const std::vector<NicAddressRecord> &addresses, NIC_INFO_T *table) {
  if (table == nullptr) return 0;
  std::vector<std::string_view> seen;  // interfaces whose first address has been met
  int count = 0;
  for (const NicAddressRecord &rec : addresses) {
    std::string_view name = InterfaceName(rec.name);
    // An interface is represented by its first address, even when that one is not listed (down,
    // or 127.0.0.1): its further addresses are the same interface.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    if ((rec.flags & IFF_UP) == 0) continue;
    if (rec.addr == htonl(INADDR_LOOPBACK)) continue;
    if (rec.addr == 0) continue;  // an empty entry would end the table early
    if (count == kMaxNicCount) {
      if (LogOn(LOG_ERR_RESOURCE))
        print_log("\n Err - GetDefaultGw: no room for interface %.*s beyond %d, skipped\n",
                  static_cast<int>(std::min<size_t>(name.size(), IFNAMSIZ)), name.data(), kMaxNicCount);
      continue;
    }
    NIC_INFO_T &e = table[count++];
    e.ip_addr = rec.addr;
    e.broadcast_addr = rec.broadcast;
    e.netmask = rec.netmask;
    e.subnet = rec.addr & rec.netmask;
  }
  return count;
}

// A default route has destination 0, mask 0, the gateway flag and a nonzero gateway. Every such
// route overwrites *gw, so the last one wins. Each entry whose subnet contains that gateway takes
// it. Returns 0 when any default route was found, else -1.
int ApplyDefaultRoutes(const std::vector<NicRouteRecord> &routes, NIC_INFO_T *table, int count,
                       uint32_t *gw) {
  int n = table == nullptr ? 0 : std::clamp(count, 0, kMaxNicCount);
  int result = -1;
  for (const NicRouteRecord &r : routes) {
    if (r.destination != 0 || r.mask != 0 || (r.flags & RTF_GATEWAY) == 0 || r.gateway == 0) continue;
    if (gw != nullptr) *gw = r.gateway;
    result = 0;
    for (int i = 0; i < n; ++i) {
      if (table[i].subnet != (r.gateway & table[i].netmask)) continue;
      table[i].gateway = r.gateway;
      FormatIpv4(r.gateway, table[i].gateway_str, sizeof table[i].gateway_str);
    }
  }
  return result;
}

// Works in host order on well-known ranges. Multicast and everything above it, 0/8 and 127/8 are
// ignored; 169.254/16 is link-local; 10/8, 172.16/12 and 192.168/16 are private; everything else
// counts as public.
NicAddressClass ClassifyNicAddress(uint32_t ip) {
  uint32_t a = HostOrder(ip);
  auto in = [a](uint32_t prefix, int bits) { return (a & (0xFFFFFFFFu << (32 - bits))) == prefix; };
  // A loopback or "this network" address can never be reached by a camera or a server.
  if (a >= 0xE0000000u || in(0x00000000u, 8) || in(0x7F000000u, 8)) return NicAddressClass::Ignored;
  if (in(0xA9FE0000u, 16)) return NicAddressClass::LinkLocal;
  if (in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16)) return NicAddressClass::Private;
  return NicAddressClass::Public;
}

// The entry holding the kernel's outgoing address wins outright, with result 0. Otherwise public
// beats private, which beats link-local, giving results 1, 2 and 3, and -1 when nothing qualifies.
// Public and private entries need a broadcast address. Within a class the first such entry stands
// unless a later one has a gateway and it has none. Link-local takes the first entry regardless of
// broadcast.
int ChooseBestNic(const NIC_INFO_T *table, int count, uint32_t outgoing_ip, int *chosen) {
  if (table == nullptr) return -1;
  int n = UsedEntries(table, count);

  if (outgoing_ip != 0) {
    for (int i = 0; i < n; ++i) {
      if (table[i].ip_addr == outgoing_ip) {
        if (chosen != nullptr) *chosen = i;
        return 0;
      }
    }
  }

  int public_idx = -1, private_idx = -1, link_local_idx = -1;
  auto consider = [table](int &candidate, int i) {
    if (candidate < 0 || (table[candidate].gateway == 0 && table[i].gateway != 0)) candidate = i;
  };
  for (int i = 0; i < n; ++i) {
    switch (ClassifyNicAddress(table[i].ip_addr)) {
      case NicAddressClass::LinkLocal:
        if (link_local_idx < 0) link_local_idx = i;
        break;
      case NicAddressClass::Private:
        if (table[i].broadcast_addr != 0) consider(private_idx, i);
        break;
      case NicAddressClass::Public:
        if (table[i].broadcast_addr != 0) consider(public_idx, i);
        break;
      case NicAddressClass::Ignored:
        break;
    }
  }
  int result = -1, idx = -1;
  if (public_idx >= 0) {
    result = 1, idx = public_idx;
  } else if (private_idx >= 0) {
    result = 2, idx = private_idx;
  } else if (link_local_idx >= 0) {
    result = 3, idx = link_local_idx;
  }
  if (result >= 0 && chosen != nullptr) *chosen = idx;
  return result;
}

// ---- Engine operations ------------------------------------------------------------------------

int GetDefaultGw(NIC_INFO_T *table) {
  if (table == nullptr) return -1;
  std::vector<NicAddressRecord> addresses;
  if (!CurrentSources().list_addresses(addresses)) return -1;
  NIC_INFO_T scratch[kMaxNicCount] = {};
  int count = BuildNicTable(addresses, scratch);

  // Only the listed fields are the listing's; gateways and search slots stay the caller's.
  auto store = [&]() {
    for (int i = 0; i < count; ++i) {
      table[i].ip_addr = scratch[i].ip_addr;
      table[i].broadcast_addr = scratch[i].broadcast_addr;
      table[i].netmask = scratch[i].netmask;
      table[i].subnet = scratch[i].subnet;
    }
  };
  if (IsSharedTable(table)) {
    std::lock_guard<std::mutex> lock(g_nic_table_mutex);
    store();
    nic_count.store(count);
  } else {
    store();
  }
  return count;
}

// Returns -1 when the routes cannot be read, else ApplyDefaultRoutes' result.
int getDefaultGateway(uint32_t *gw, NIC_INFO_T *table, int count) {
  std::vector<NicRouteRecord> routes;
  if (!CurrentSources().list_routes(routes)) return -1;
  if (table != nullptr && IsSharedTable(table)) {
    std::lock_guard<std::mutex> lock(g_nic_table_mutex);
    return ApplyDefaultRoutes(routes, table, count, gw);
  }
  return ApplyDefaultRoutes(routes, table, count, gw);
}

// Decides on a snapshot, so the outgoing-address probe, which opens a socket, runs without the
// table lock. The gateway comparison is made before the new text is stored. The NAT type is reset
// to -1 when the address differs from the current or from the last published one. The rendezvous
// probe runs only when a previous address existed, not on the first choice.
int FindBestIP(NIC_INFO_T *table, bool recheck) {
  if (table == nullptr) return -1;
  NIC_INFO_T copy[kMaxNicCount];
  if (IsSharedTable(table)) {
    std::lock_guard<std::mutex> lock(g_nic_table_mutex);
    std::copy(nic_info, nic_info + kMaxNicCount, copy);
  } else {
    std::copy(table, table + kMaxNicCount, copy);
  }

  uint32_t outgoing = CurrentSources().outgoing_address();
  int idx = -1;
  int result = ChooseBestNic(copy, kMaxNicCount, outgoing, &idx);
  if (result < 0) return -1;
  const NIC_INFO_T &choice = copy[idx];

  NicChangeHooks hooks = CurrentHooks();
  bool probe_servers = false;
  bool gateway_changed = false;
  {
    std::lock_guard<std::mutex> choice_lock(g_choice_mutex);
    // Takes the text lock inside the choice lock; the order is always choice first, then text.
    gateway_changed = MyDefaultGwStr() != std::string(choice.gateway_str, strnlen(choice.gateway_str, kIpTextSize));

    if (choice.ip_addr != my_local_ip.load()) {
      if (LogOn(LOG_INFO))
        print_log("\n Updated local_ip = 0x%x, Updated default gw = %.15s\n", HostOrder(choice.ip_addr),
                  choice.gateway_str);
      g_nat_type.store(-1);
    }
    my_local_ip.store(choice.ip_addr);
    {
      std::lock_guard<std::mutex> lock(g_address_text_mutex);
      FormatIpv4(choice.ip_addr, g_local_ip_str, sizeof g_local_ip_str);
    }

    uint32_t last = my_last_local_ip.load();
    if (choice.ip_addr != last) {
      fprintf(stderr, "\n !!! NatDebug - ip address has been changed 0x%x->0x%x!!! \n", last, choice.ip_addr);
      g_nat_type.store(-1);
      probe_servers = last != 0;
      my_last_local_ip.store(choice.ip_addr);
    }

    my_broadcast_ip.store(choice.broadcast_addr);
    {
      std::lock_guard<std::mutex> lock(g_address_text_mutex);
      // 15 characters is the longest dotted IPv4 text.
      snprintf(g_default_gw_str, sizeof g_default_gw_str, "%.15s", choice.gateway_str);
    }
  }

  // The relearning runs outside the locks: it talks to servers and the router and takes seconds.
  if (probe_servers && hooks.probe_rendezvous_servers) hooks.probe_rendezvous_servers();
  // Relearning also runs whenever the NAT type is unknown, including after an address change reset
  // it above.
  if (((gateway_changed && recheck) || g_nat_type.load() == -1) && hooks.relearn_surroundings)
    hooks.relearn_surroundings();
  return result;
}

// Returns the first entry whose subnet contains `ip`, or 0 when there is none. An entry with
// netmask 0 has subnet 0 and matches any address.
uint32_t LookUpSameSubnetLocalIP(uint32_t ip) {
  std::lock_guard<std::mutex> lock(g_nic_table_mutex);
  int n = std::clamp(nic_count.load(), 0, kMaxNicCount);
  for (int i = 0; i < n; ++i)
    if (nic_info[i].subnet == (ip & nic_info[i].netmask)) return nic_info[i].ip_addr;
  return 0;
}

uint32_t ret_local_ip() { return my_local_ip.load(); }

// Returns 0 for an empty or null list.
int max_of_all_ports(int n, const uint16_t *ports) {
  if (n <= 0 || ports == nullptr) return 0;
  return *std::max_element(ports, ports + n);
}

// Differs from GetDefaultGw: it skips "lo" by name rather than by flag or address, keeps down
// interfaces, and gives `gateway` to the interface named `if_name`. It replaces whole entries but
// keeps each existing search slot. For the shared table, nic_count is set only when it was 0.
// Returns -2 when the listing fails.
int GetLocalIPAddress(NIC_INFO_T *table, const char *if_name, uint32_t gateway) {
  if (table == nullptr) return -2;
  std::vector<NicAddressRecord> addresses;
  if (!CurrentSources().list_addresses(addresses)) return -2;

  NIC_INFO_T scratch[kMaxNicCount] = {};
  std::vector<std::string_view> seen;
  int count = 0;
  std::string_view wanted = if_name != nullptr ? std::string_view(if_name) : std::string_view();
  for (const NicAddressRecord &rec : addresses) {
    std::string_view name = InterfaceName(rec.name);
    if (name == "lo" || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    if (rec.addr == 0) continue;
    if (count == kMaxNicCount) {
      if (LogOn(LOG_ERR_RESOURCE))
        print_log("\n Err - GetLocalIPAddress: no room for interface %.*s beyond %d, skipped\n",
                  static_cast<int>(std::min<size_t>(name.size(), IFNAMSIZ)), name.data(), kMaxNicCount);
      continue;
    }
    NIC_INFO_T &e = scratch[count++];
    e.ip_addr = rec.addr;
    e.netmask = rec.netmask;
    e.subnet = rec.addr & rec.netmask;
    e.broadcast_addr = rec.broadcast;
    if (!wanted.empty() && name == wanted) {
      e.gateway = gateway;
      FormatIpv4(gateway, e.gateway_str, sizeof e.gateway_str);
      if (LogOn(LOG_INFO))
        print_log("\n currentUsedIFname = %.*s, gw_ip = 0x%x, gw_str = %s\n",
                  static_cast<int>(std::min<size_t>(name.size(), IFNAMSIZ)), name.data(), gateway, e.gateway_str);
    }
  }

  auto store = [&]() {
    for (int i = 0; i < count; ++i) {
      SOCKFD_INFO_NAME *slot = table[i].search_slot;
      table[i] = scratch[i];
      table[i].search_slot = slot;
    }
  };
  if (IsSharedTable(table)) {
    std::lock_guard<std::mutex> lock(g_nic_table_mutex);
    store();
    if (nic_count.load() == 0) nic_count.store(count);
  } else {
    store();
  }
  return count;
}
