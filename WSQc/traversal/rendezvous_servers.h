// The rendezvous servers as this host reaches them: the table of the three configured servers,
// the ports they listen on, which of them answered the last probe and on which ports. The probe
// asks each server for this host's public address (wan_port.h), so it learns both at once. The
// camera lookup (lookup/rendezvous.h) and the public-address query read the table; the network
// watch resolves and probes the servers.
#pragma once

#include <atomic>
#include <cstdint>

struct sockaddr_in;

constexpr int kRendezvousServers = 3;
constexpr int kRendezvousPortsMax = 4;
constexpr int kAvailablePortsMax = 5;
constexpr uint16_t kDefaultRendezvousPorts[kRendezvousPortsMax] = {27540, 123, 161, 53};

// ---- The server table ---------------------------------------------------------------------------
// All atomics: the network-watch threads, the online-status thread and the main loop share them.

// Address each server's name resolved to (its fallback address when it did not); network order.
extern std::atomic<uint32_t> p2pd_dn_ip[kRendezvousServers];
// Servers that answered the last probe, in the order of p2pd_dn_ip; count in p2pd_ip_count.
extern std::atomic<uint32_t> p2pd_ip[kRendezvousServers];
// The server ports in the order tried (setting rendezvous_ports, at most four).
extern std::atomic<uint16_t> p2pd_listen_port[kRendezvousPortsMax];
extern std::atomic<int> p2pd_listen_port_cnt;
// Ports that answered the last probe, host order; count in p2pd_available_port_cnt.
extern std::atomic<uint16_t> p2pd_available_port[kAvailablePortsMax];
// Bit per server index: did not answer the last probe or lookup.
extern std::atomic<int> dead_p2pds;

// Re-reads the server ports from the settings into p2pd_listen_port (defaults when unset).
void LoadRendezvousPorts();
// Address of server i that requests go to (its resolved or configured fallback), network order.
uint32_t RendezvousServerIp(int i);
// True when at least one server has an address.
bool AnyRendezvousServerConfigured();
// True when ip (network order) is a configured server and port (host order, 0 = any) one of
// its ports.
bool IsConfiguredServer(uint32_t ip, uint16_t port);
// Index of ip among the configured servers (p2pd_static_ip, then p2pd_dn_ip), or -1.
int ConfiguredServerIndex(uint32_t ip);

// A datagram to a server (or to what answers for one) from socket `fd`; -1 when it is not open.
int SendToRendezvous(int fd, const uint8_t *data, int len, const sockaddr_in &to);
// The address the settings fix for server i (rendezvous_N_ip), network order; 0 when none.
uint32_t RendezvousStaticIp(int i);
// Index of ip among the addresses the settings fix, or -1.
int RendezvousStaticIndex(uint32_t ip);

void GetP2pdIPAddress();
int ConnectionBetweenP2PcAndP2PdCheck();
int AdjustP2pdPriority(const uint32_t *answered, uint32_t count);
// Runs the reachability probe when no port answered the last one.
void check_p2pd_available_port();
