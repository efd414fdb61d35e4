// The host's IPv4 interfaces as the engine sees them: a table of at most ten interfaces with the
// default gateway that lies on each one's subnet, and the choice of the one local address the
// engine advertises to rendezvous servers and cameras. The gateway of that choice is where router
// port mappings (UPnP, NAT-PMP) are sent.
//
// Sharing: `nic_info` is written by the interface refresh and read by the main loop, the lookup
// threads and the router-mapping threads. Every access to it holds NicTableMutex(); readers take a
// copy (CopyNicTable) and work on that. The chosen address and broadcast address are atomics; the
// dotted texts are read through MyLocalIpStr()/MyDefaultGwStr().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct SOCKFD_INFO_NAME;

constexpr int kMaxNicCount = 10;
constexpr size_t kIpTextSize = 16;  // "255.255.255.255" and its NUL

// One local IPv4 interface. Addresses are in network order.
struct NIC_INFO_T {
  uint32_t ip_addr;
  uint32_t broadcast_addr;  // 0 when the interface has no broadcast address (point-to-point)
  uint32_t netmask;
  uint32_t subnet;          // ip_addr & netmask
  uint32_t gateway;         // the default gateway on this subnet, 0 when none
  char gateway_str[kIpTextSize];
  SOCKFD_INFO_NAME *search_slot;  // this interface's LAN-search slot, null when none
};

// The used entries are packed at the front; an entry with ip_addr 0 ends the list.
extern NIC_INFO_T nic_info[kMaxNicCount];
extern std::atomic<int> nic_count;
// Held by every reader and writer of nic_info (and by writers of nic_count with it).
std::mutex &NicTableMutex();
// Copies nic_info under its mutex into out (room for `capacity` entries) and returns the number of
// used entries copied.
int CopyNicTable(NIC_INFO_T *out, int capacity);

// The chosen local address (network order), 0 until the first choice.
extern std::atomic<uint32_t> my_local_ip;
// The address of the previous choice; a change of it makes the engine probe its servers again.
extern std::atomic<uint32_t> my_last_local_ip;
// The chosen interface's broadcast address (network order).
extern std::atomic<uint32_t> my_broadcast_ip;
// Dotted texts of the chosen address ("0.0.0.0" before the first choice) and of its gateway ("" when
// none), read as copies.
std::string MyLocalIpStr();
std::string MyDefaultGwStr();

// Engine start: forget the chosen address, broadcast address and gateway text (my_last_local_ip is
// kept, so a restart onto another address is still noticed as a change).
void ResetLocalAddress();
// Engine start: release every interface's LAN-search slot and empty the table (nic_count 0).
void ResetNicTable();

// Lists the host's IPv4 interfaces into table (at most kMaxNicCount entries from the first on) and
// returns their count, or -1 when the host's list cannot be read. Fills ip_addr, broadcast_addr,
// netmask and subnet only; the caller passes a zeroed table. When table is nic_info the entries are
// written under its mutex and nic_count is set to the count.
int GetDefaultGw(NIC_INFO_T *table);

// Reads the kernel's default routes; each default gateway goes into every one of the first count
// entries whose subnet holds it (value and dotted text). *gw gets the last default gateway found.
// 0 when at least one default route was found, -1 otherwise.
int getDefaultGateway(uint32_t *gw, NIC_INFO_T *table, int count);

// Chooses the engine's local address from table (the engine passes nic_info), publishes it in the
// globals above, forgets the NAT type when the address changed and sets off the relearning of the
// surroundings (see NicChangeHooks). 0: the interface the kernel routes through was found in the table; 1, 2, 3: chosen
// by class (public, private, link-local); -1: the table offers nothing and no global changed.
int FindBestIP(NIC_INFO_T *table, bool recheck);

// The ip_addr of the first of the nic_count entries on the same subnet as ip (network order), or 0.
uint32_t LookUpSameSubnetLocalIP(uint32_t ip);

// The chosen local address (network order).
uint32_t ret_local_ip();

// The largest of the first n ports; 0 when n is 0 or less.
int max_of_all_ports(int n, const uint16_t *ports);

// A second listing, kept for the viewer side's diagnostics: every interface other than "lo" (up or
// not), each with its first IPv4 address; the interface named if_name gets `gateway` (network order,
// value and text), the others none. Sets nic_count only when table is nic_info and nic_count is still
// 0. Returns the count, or -2 when the host's list cannot be read.
int GetLocalIPAddress(NIC_INFO_T *table, const char *if_name, uint32_t gateway);

// ---- Relearning after a change ----------------------------------------------------------------
//
// A new local address or gateway invalidates what the engine learned about its surroundings. The
// NAT type is forgotten here (g_nat_type = -1); the rest belongs to subsystems that install these
// hooks when the engine starts (InstallNetworkServices, from Run's service table). An absent hook
// means that subsystem is not running, and nothing is relearned for it.
struct NicChangeHooks {
  // The local address moved (not the first choice): probe which rendezvous server ports answer from
  // the new one.
  void (*probe_rendezvous_servers)() = nullptr;
  // The gateway changed on a re-check, or no NAT type is known: learn the NAT type, the UPnP
  // gateway and NAT-PMP again for the published address and gateway.
  void (*relearn_surroundings)() = nullptr;
};
void SetNicChangeHooks(const NicChangeHooks &hooks);

// ---- The pure steps, and the sources they read ------------------------------------------------

// One IPv4 address of one interface as the host reports it; addresses in network order.
struct NicAddressRecord {
  std::string name;    // may carry an alias label ("eth0:1")
  unsigned flags = 0;  // IFF_* of the interface
  uint32_t addr = 0;
  uint32_t netmask = 0;
  uint32_t broadcast = 0;  // 0 when the interface has none
};

// One IPv4 route of the kernel's routing table; addresses in network order.
struct NicRouteRecord {
  uint32_t destination = 0;
  uint32_t gateway = 0;
  uint32_t mask = 0;
  unsigned flags = 0;  // RTF_*
};

// Where the listing, the route reading and the outgoing-interface probe get their facts. Tests
// install their own; an empty member keeps the host's reader.
struct NicSources {
  std::function<bool(std::vector<NicAddressRecord> &)> list_addresses;
  std::function<bool(std::vector<NicRouteRecord> &)> list_routes;
  // The local address (network order) the kernel would send from towards the route probe address,
  // 0 when it cannot tell.
  std::function<uint32_t()> outgoing_address;
};
void SetNicSources(const NicSources &sources);
// Back to the host's readers.
void ResetNicSources();

// The host's readers: getifaddrs, /proc/net/route, and a connected UDP socket towards the
// `route_probe_address` setting (a connect sends nothing).
bool ReadHostAddresses(std::vector<NicAddressRecord> &out);
bool ReadHostRoutes(std::vector<NicRouteRecord> &out);
uint32_t ProbeOutgoingAddress();
// The same probe towards a given "a.b.c.d" or "a.b.c.d:port"; 0 when the text is not an address or
// no route leads there.
uint32_t ProbeOutgoingAddressTo(std::string_view address);

// Parses the text of /proc/net/route; false when the header is missing. Malformed lines are skipped.
bool ParseProcNetRoute(std::string_view text, std::vector<NicRouteRecord> &out);

// Builds the table from an address list: one entry per interface (its first IPv4 address; alias
// labels count as their interface), only interfaces that are up, never 127.0.0.1, at most
// kMaxNicCount entries (more are logged and skipped). Writes ip_addr, broadcast_addr, netmask and
// subnet of the entries it returns.
int BuildNicTable(const std::vector<NicAddressRecord> &addresses, NIC_INFO_T *table);

// Stores each default route's gateway in the first count entries whose subnet holds it.
int ApplyDefaultRoutes(const std::vector<NicRouteRecord> &routes, NIC_INFO_T *table, int count,
                       uint32_t *gw);

enum class NicAddressClass { Public, Private, LinkLocal, Ignored };
// Private: 10/8, 172.16/12, 192.168/16. Link-local: 169.254/16. Ignored: 0/8, loopback 127/8 and
// everything from 224.0.0.0 up (multicast, reserved). Everything else is public.
NicAddressClass ClassifyNicAddress(uint32_t ip);

// The choice without its side effects: scans table up to count entries (at most kMaxNicCount,
// stopping at the first empty one). The entry whose ip_addr equals outgoing_ip (network order; 0 for
// unknown) wins outright (0); otherwise the first public (1), private (2) or link-local (3)
// candidate, where a public or private entry needs a broadcast address and a later entry of the same
// class replaces a candidate without gateway when it has one. *chosen gets the entry's index.
int ChooseBestNic(const NIC_INFO_T *table, int count, uint32_t outgoing_ip, int *chosen);

// Dotted text of an address in network order, always terminated.
void FormatIpv4(uint32_t ip, char *out, size_t size);
