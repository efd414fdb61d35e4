/*
 * Keeps the engine's table of rendezvous servers and learns which of them answer. GetP2pdIPAddress
 * fills each slot from the settings, resolving a host name or falling back to a configured
 * address, and LoadRendezvousPorts fills the listen ports. ConnectionBetweenP2PcAndP2PdCheck sends
 * one encrypted WAN-info request to every server with a static address on every listen port, then
 * collects answers for up to two seconds. From those answers it records the silent servers in
 * dead_p2pds, ranks the answering servers into p2pd_ip through AdjustP2pdPriority, and publishes
 * the answering source ports as p2pd_available_port. The tables are atomics because other threads
 * read them.
 */
#include "traversal/rendezvous_servers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/log.h"
#include "core/P2Pc.h"
#include "core/byte_order.h"
#include "core/camera_datagram.h"
#include "core/p2pc_utility.h"
#include "traversal/nic_info.h"
#include "traversal/wan_port.h"

std::atomic<uint32_t> p2pd_dn_ip[kRendezvousServers];
std::atomic<uint32_t> p2pd_ip[kRendezvousServers];
// These are defaults until LoadRendezvousPorts runs; it overwrites every slot and the count.
std::atomic<uint16_t> p2pd_listen_port[kRendezvousPortsMax] = {27540, 123, 161, 53};
std::atomic<int> p2pd_listen_port_cnt{kRendezvousPortsMax};
std::atomic<uint16_t> p2pd_available_port[kAvailablePortsMax];
// Bit i stays set when server i had a static address but sent nothing that decrypted during the
// last probe.
std::atomic<int> dead_p2pds{0};

namespace {

// Key of the rate limit of lines driven by what the network sends.
const char g_servers_rate_foreign = 0;

using wire::IpText;

using wire::Endpoint;

}  // namespace

int SendToRendezvous(int fd, const uint8_t *data, int len, const sockaddr_in &to) {
  // A descriptor of 0 or less sends nothing and yields -1, the same result as a failed sendto.
  if (fd <= 0) return -1;
  return static_cast<int>(
      sendto(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to));
}

uint32_t RendezvousStaticIp(int i) { return std::atomic_ref<uint32_t>(p2pd_static_ip[i]).load(); }

// The ip != 0 test keeps empty slots, whose address is 0, from matching an unknown source. The
// first matching slot wins.
int RendezvousStaticIndex(uint32_t ip) {
  for (int i = 0; i < kRendezvousServers; ++i)
    if (ip != 0 && RendezvousStaticIp(i) == ip) return i;
  return -1;
}

// ---- The server table ---------------------------------------------------------------------------

void LoadRendezvousPorts() {
  // Zero ports are skipped, ports beyond kRendezvousPortsMax are logged and dropped, and an empty
  // result falls back to kDefaultRendezvousPorts. For example, "27540, 0, 53" gives ports {27540,
  // 53}, a count of 2 and the other slots 0.
  std::vector<uint16_t> ports = CurrentSettings().ports("rendezvous_ports");
  int n = 0;
  for (uint16_t p : ports) {
    if (p == 0) continue;
    if (n == kRendezvousPortsMax) {
      print_log("\n rendezvous_ports: only the first %d ports are used\n", kRendezvousPortsMax);
      break;
    }
    p2pd_listen_port[n++].store(p);
  }
  if (n == 0) {
    for (int i = 0; i < kRendezvousPortsMax; ++i) p2pd_listen_port[i].store(kDefaultRendezvousPorts[i]);
    n = kRendezvousPortsMax;
  }
  // Clearing the unused slots keeps readers that use the first p2pd_listen_port_cnt ports from
  // meeting stale ports.
  for (int i = n; i < kRendezvousPortsMax; ++i) p2pd_listen_port[i].store(0);
  p2pd_listen_port_cnt.store(n);
}

uint32_t RendezvousServerIp(int i) {
  if (i < 0 || i >= kRendezvousServers) return 0;
  return RendezvousStaticIp(i);
}

bool AnyRendezvousServerConfigured() {
  for (int i = 0; i < kRendezvousServers; ++i)
    if (RendezvousStaticIp(i) != 0 || p2pd_dn_ip[i].load() != 0) return true;
  return false;
}

// A slot matches on either its resolved or its static address. A 0 address never matches, so an
// empty slot cannot be returned.
int ConfiguredServerIndex(uint32_t ip) {
  if (ip == 0) return -1;
  for (int i = 0; i < kRendezvousServers; ++i)
    if (RendezvousStaticIp(i) == ip || p2pd_dn_ip[i].load() == ip) return i;
  return -1;
}

bool IsConfiguredServer(uint32_t ip, uint16_t port) {
  if (ConfiguredServerIndex(ip) < 0) return false;
  // Port 0 accepts any port. Otherwise the port must be one of the listen ports, and the check
  // does not care which server sent it.
  if (port == 0) return true;
  const int n = p2pd_listen_port_cnt.load();
  for (int k = 0; k < n && k < kRendezvousPortsMax; ++k)
    if (p2pd_listen_port[k].load() == port) return true;
  return false;
}

void GetP2pdIPAddress() {
  if (my_local_ip.load() == 0) need2updateP2PdIP = 1;
  const Settings settings = CurrentSettings();
  int got = 0;
  // The keys count from 1: slot 0 reads "rendezvous_1_host" and "rendezvous_1_ip".
  for (int i = 0; i < kRendezvousServers; ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string host = settings.text("rendezvous_" + n + "_host");
    const std::string fallback = settings.text("rendezvous_" + n + "_ip");
    in_addr fb{};
    const uint32_t fallback_ip = (!fallback.empty() && inet_aton(fallback.c_str(), &fb)) ? fb.s_addr : 0;
    if (host.empty()) {
      // No name to resolve: the configured address stands for the server, and none leaves no
      // server behind from an earlier start.
      p2pd_dn_ip[i].store(fallback_ip);
      if (fallback_ip != 0) ++got;
      continue;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    // A failed lookup keeps the slot usable through the configured address and raises
    // need2updateP2PdIP. A result that is not a sockaddr_in stores nothing, so the slot keeps its
    // earlier address.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
      p2pd_dn_ip[i].store(fallback_ip);
      need2updateP2PdIP = 1;
      if (fallback_ip != 0) ++got;
      continue;
    }
    if (res->ai_addr != nullptr && res->ai_addrlen == sizeof(sockaddr_in)) {
      uint32_t ip = reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
      p2pd_dn_ip[i].store(ip);
      // Only a resolved name replaces the static address; the configured address alone never does.
      std::atomic_ref<uint32_t>(p2pd_static_ip[i]).store(ip);
      print_log("\n P2Pd[%d] = 0x%x\n", i, ntohl(ip));
      ++got;
    }
    freeaddrinfo(res);
  }
  // The count is the number of slots that ended with a nonzero address.
  p2pd_dn_ip_cnt = got;
}

int AdjustP2pdPriority(const uint32_t *answered, uint32_t count) {
  int rv = 0;
  // The return value is -1 when any answering address is outside the table, but such an address
  // still takes no place below.
  for (uint32_t k = 0; k < count; ++k)
    if (ConfiguredServerIndex(answered[k]) < 0) rv = -1;
  uint8_t n = 0;
  // The order comes from the table, not from the answers. With table {A, B, C} and answers {C, A},
  // p2pd_ip becomes {A, C, 0} and the count becomes 2.
  for (int j = 0; j < kRendezvousServers; ++j) {
    uint32_t ip = p2pd_dn_ip[j].load();
    if (ip == 0) ip = RendezvousStaticIp(j);
    if (ip == 0) continue;
    for (uint32_t k = 0; k < count; ++k) {
      if (answered[k] == ip) {
        p2pd_ip[n++].store(ip);
        break;
      }
    }
  }
  for (int j = n; j < kRendezvousServers; ++j) p2pd_ip[j].store(0);
  // Only servers of the table are listed, so the count is what was listed: an answering stranger
  // never gets a place.
  p2pd_ip_count = n;
  all_WSQ_servers_available = n == kRendezvousServers ? 1 : 0;
  return rv;
}

int ConnectionBetweenP2PcAndP2PdCheck() {
  // With no server configured there is nothing to probe; the start said so once, and a probe
  // every few seconds would only repeat that no port answered.
  if (!AnyRendezvousServerConfigured()) return -1;
  if (my_local_ip.load() == 0) need2updateP2PdIP = 1;
  LoadRendezvousPorts();
  int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "check connection between p2pc and p2pd");
  if (fd <= 0) return -1;

  // The request is built and encrypted once, and the same bytes go to every server and port pair.
  // Only servers with a static address are probed.
  uint8_t req[kWanInfoReqLen];
  const uint8_t seq = static_cast<uint8_t>(p2pc_rand() + 1);
  wan_info_request_write(req, sizeof req, seq);
  EncryptPkt(req, sizeof req);
  const int nports = p2pd_listen_port_cnt.load();
  int pairs = 0;
  int awaited = 0;
  for (int i = 0; i < kRendezvousServers; ++i) {
    const uint32_t ip = RendezvousStaticIp(i);
    if (ip == 0) continue;
    awaited |= 1 << i;
    for (int k = 0; k < nports; ++k) {
      const uint16_t port = p2pd_listen_port[k].load();
      if (SendToRendezvous(fd, req, sizeof req, Endpoint(ip, port)) <= 0)
        print_log("\n Err - ConnectionBetweenP2PcAndP2PdCheck - failed to send query to 0x%x:%d\n", ntohl(ip), port);
      else
        ++pairs;
    }
  }

  uint32_t answered_ip[kRendezvousServers] = {};
  uint32_t answered_cnt = 0;
  uint16_t ports[kAvailablePortsMax] = {};
  int port_cnt = 0;
  int answers = 0;
  uint8_t rx[512];
  // A blocking probe on its caller's thread: real time, not the engine clock, bounds it. It waits in
  // short steps so that an engine told to stop is not held by servers that never answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  // The loop stops when every sent request has been answered, at the deadline, or when bit 0 of
  // goDie is set.
  while (answers < pairs && (goDie.load() & 1) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    // A timeout or poll error goes back to the deadline check, so no single wait exceeds 100 ms.
    if (poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) <= 0) continue;
    sockaddr_in src{};
    socklen_t sl = sizeof src;
    ssize_t n = recvfrom(fd, rx, sizeof rx, 0, reinterpret_cast<sockaddr *>(&src), &sl);
    if (n <= 0) continue;
    if (DecryptPkt(rx, static_cast<size_t>(n)) != 0) {
      if (LogRateLimit(&g_servers_rate_foreign))
        print_log("\n !!! Error - Decrypt failed, rx %d bytes, from %s:%d\n", static_cast<int>(n),
                  IpText(src.sin_addr.s_addr).c_str(), ntohs(src.sin_port));
      continue;
    }
    const int j = RendezvousStaticIndex(src.sin_addr.s_addr);
    if (j < 0) {
      if (LogRateLimit(&g_servers_rate_foreign))
        print_log("\n probe answer from %s:%d dropped: not a configured rendezvous server\n",
                  IpText(src.sin_addr.s_addr).c_str(), ntohs(src.sin_port));
      continue;
    }
    // The bit is cleared before the reply is parsed, so any packet from this server that decrypts
    // counts as a sign of life.
    awaited &= ~(1 << j);
    WAN_INFO_T w{};
    // wan_info_read checks the sequence byte, so a stale or unrelated reply is not counted as an
    // answer.
    if (wan_info_read(rx, static_cast<size_t>(n), seq, &w) != 0) continue;
    ++answers;
    bool known = false;
    for (uint32_t k = 0; k < answered_cnt; ++k) known |= answered_ip[k] == src.sin_addr.s_addr;
    if (!known && answered_cnt < kRendezvousServers) answered_ip[answered_cnt++] = src.sin_addr.s_addr;
    // The source port shows which listen port answered. Ports are kept without duplicates across
    // all servers.
    const uint16_t sp = ntohs(src.sin_port);
    bool known_port = false;
    for (int k = 0; k < port_cnt; ++k) known_port |= ports[k] == sp;
    if (!known_port && port_cnt < kAvailablePortsMax) ports[port_cnt++] = sp;
  }
  // dead_p2pds is written even when nothing answered.
  dead_p2pds = awaited;
  print_log("\n [%s:%d] set dead_p2pds = 0x%x\n", "ConnectionBetweenP2PcAndP2PdCheck", __LINE__, awaited);
  close(fd);

  // With no answering port, p2pd_ip and the available ports keep their earlier contents.
  if (port_cnt == 0) {
    print_log("\n No available port can be used!!!!\n");
    return -1;
  }
  AdjustP2pdPriority(answered_ip, answered_cnt);
  udpConnection2P2PdOk = 3;
  for (int k = 0; k < kAvailablePortsMax; ++k) p2pd_available_port[k].store(k < port_cnt ? ports[k] : 0);
  p2pd_available_port_cnt = port_cnt;
  // The WAN information is fetched only when no WAN address is known yet, and this function
  // discards the result.
  if (my_wan_ip.load() == 0) {
    WAN_INFO_T w{};
    GetWanInfo(&w, 0, 0, 0);
  }
  // Each port needs at most 6 characters (" 65535"), plus 1 for the terminating NUL.
  char list[kAvailablePortsMax * 6 + 1] = "";
  size_t used = 0;
  for (int k = 0; k < port_cnt && used < sizeof list; ++k)
    used += static_cast<size_t>(snprintf(list + used, sizeof list - used, " %d", ports[k]));
  print_log("\n available port cnt = %d, port =%s", port_cnt, list);
  return 0;
}

void check_p2pd_available_port() {
  // A new probe runs only while no available port is known.
  if (p2pd_available_port_cnt.load() == 0) ConnectionBetweenP2PcAndP2PdCheck();
}
