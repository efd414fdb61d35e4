/*
 * A NAT-PMP client that asks the default gateway to map, unmap or report its external address,
 * keeps a registry of the UDP mappings it made, and listens for address announcements.
 * natPmpPortmapping builds a request with natpmp_map_request_write, and for a map runs Exchange
 * with a callback that reads the answer through natpmp_map_answer_read; an accepted answer goes
 * into the registry through Record. AppleNatPMPThread receives announcements on the multicast
 * group and, on every pass of its loop, calls NatPmpRenewDue to resend the map requests that are
 * due. Two locks are involved: nat_pmp_handle serialises exchanges with the gateway, and the
 * registry mutex guards the mapping list. Neither function holds the registry lock while it waits
 * on the gateway.
 */
#include "traversal/nat_pmp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/P2Pc.h"
#include "core/byte_order.h"
#include "traversal/wan_port.h"
#include "base/log.h"
#include "traversal/net_watch.h"
#include "traversal/nic_info.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"

// Held for the whole of a map or unmap exchange and while NatPmpRenewDue sends renewals, so two
// requests never share the gateway at once.
std::mutex nat_pmp_handle;

namespace {

// Try k listens for kTryWaitStepMs * k: 250, 500 and 750 ms. Three tries therefore wait at most
// 1,500 ms before giving up.
constexpr int kTries = 3;
constexpr int kTryWaitStepMs = 250;
// Receive buffer size and poll timeout of the listener thread. The timeout also sets how often
// renewals are checked.
constexpr int kListenerRxMax = 100;
constexpr int kListenerWaitMs = 100;

// Only their addresses are used, as the keys passed to LogRateLimit: one for datagrams from a
// stranger, one for unreadable answers.
const char g_pmp_rate_foreign = 0, g_pmp_rate_bad = 0;

// Mappings made through natPmpPortmapping. Record keeps at most one entry per internal port.
struct Registry {
  std::mutex mutex;
  std::vector<NatPmpMapping> mappings;
};
// A function-local static, built on first use, so it exists before any caller touches it.
Registry &registry() {
  static Registry r;
  return r;
}

using wire::Be16;
using wire::Be32;
using wire::PutBe16;
using wire::PutBe32;

// The gateway as a destination; false when none is known.
bool GatewayAddress(sockaddr_in *to, std::string *text) {
  *text = MyDefaultGwStr();
  *to = sockaddr_in{};
  to->sin_family = AF_INET;
  to->sin_port = htons(kNatPmpPort);
  // False for empty gateway text, text that is not dotted IPv4, and 0.0.0.0.
  return !text->empty() && inet_pton(AF_INET, text->c_str(), &to->sin_addr) == 1 && to->sin_addr.s_addr != 0;
}

// A repeated map of the same internal port updates that entry's external port and renewal time
// instead of adding a second entry. The renewal falls due kNatPmpRenewMs from now.
void Record(uint16_t internal_port, uint16_t external_port) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const uint64_t renew = gettime_ms() + kNatPmpRenewMs;
  for (NatPmpMapping &m : r.mappings) {
    if (m.internal_port == internal_port) {
      m.external_port = external_port;
      m.renew_at_ms = renew;
      return;
    }
  }
  r.mappings.push_back(NatPmpMapping{internal_port, external_port, renew});
}

void ForgetInternal(uint16_t internal_port) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::erase_if(r.mappings, [&](const NatPmpMapping &m) { return m.internal_port == internal_port; });
}

// One exchange with up to three tries. `accept` reads a datagram from the gateway and returns true
// when it is the answer wanted; another answer from the gateway moves on to the next try, a
// datagram from anyone else is dropped and the try keeps waiting. The socket is connected to the
// gateway, so a gateway with nothing on the NAT-PMP port says so at once (port unreachable) and
// the exchange ends there instead of waiting out every try.
template <typename Accept>
bool Exchange(int fd, const uint8_t *req, size_t req_len, const sockaddr_in &gw, size_t rx_max, const char *name,
              Accept accept) {
  uint8_t rx[kNatPmpMapAnswerLen];
  if (connect(fd, reinterpret_cast<const sockaddr *>(&gw), sizeof gw) != 0) {
    print_log("\n [%s:%d] connect to the gateway failed, errno %d\n", name, __LINE__, errno);
    return false;
  }
  const auto refused = [&] {
    if (LogOn(LOG_UPNP))
      print_log("\n [%s:%d] the gateway refused NAT-PMP (nothing on port %d)\n", name, __LINE__, kNatPmpPort);
    return false;
  };
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const ssize_t sent = send(fd, req, req_len, MSG_NOSIGNAL);
    if (sent < 0 && errno == ECONNREFUSED) return refused();
    if (sent != static_cast<ssize_t>(req_len)) {
      print_log("\n [%s:%d] slen %d != txLen %d\n", name, __LINE__, static_cast<int>(sent), static_cast<int>(req_len));
      return false;
    }
    // The deadline is fixed once per try. Datagrams from strangers keep the wait going but never
    // extend it.
    const int64_t deadline = RealMs() + kTryWaitStepMs * attempt;
    for (;;) {
      const int64_t left = deadline - RealMs();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0) {
        // A signal retries the poll against the same deadline.
        if (errno == EINTR) continue;
        print_log("\n [%s:%d] select failed!\n", name, __LINE__);
        return false;
      }
      if (ready == 0) break;
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      // Non-blocking because poll already reported the socket readable.
      const ssize_t n = recvfrom(fd, rx, std::min(sizeof rx, rx_max), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&from), &flen);
      // On a connected UDP socket, an ICMP port unreachable from the gateway shows up here or on
      // send as ECONNREFUSED.
      if (n < 0 && errno == ECONNREFUSED) return refused();
      if (n <= 0) continue;
      // Both the address and the source port must match the gateway's.
      if (from.sin_addr.s_addr != gw.sin_addr.s_addr || from.sin_port != gw.sin_port) {
        if (LogRateLimit(&g_pmp_rate_foreign))
          print_log("\n [%s:%d] reply is not from the one we requested. should NOT happen\n", name, __LINE__);
        continue;
      }
      if (accept(rx, static_cast<size_t>(n))) return true;
      break;  // the gateway said something else: the next try
    }
  }
  return false;
}

}  // namespace

// Writes the request: byte 0 version 0, byte 1 opcode 1, bytes 4-5 internal port, 6-7 suggested
// external port, 8-11 lifetime, all big-endian. A map of port 5000 gives bytes 4-7 = 13 88 13 88
// and lifetime kNatPmpLifetimeSec. An unmap of one port keeps the internal port with lifetime 0;
// an unmap of all leaves both ports 0. Returns the length, or -1 for a short buffer or an unknown
// command.
int natpmp_map_request_write(void *buf, size_t size, uint8_t command, uint16_t port) {
  if (buf == nullptr || size < static_cast<size_t>(kNatPmpMapReqLen)) return -1;
  uint16_t internal = 0, suggested = 0;
  uint32_t lifetime = 0;
  switch (command) {
    case NATPMP_MAP:
      internal = port;
      suggested = port;
      lifetime = kNatPmpLifetimeSec;
      break;
    case NATPMP_UNMAP_ONE:
      internal = port;
      break;
    case NATPMP_UNMAP_ALL:
      break;
    default:
      return -1;
  }
  auto *p = static_cast<uint8_t *>(buf);
  memset(p, 0, kNatPmpMapReqLen);
  p[1] = 1;  // map UDP
  PutBe16(p + 4, internal);
  PutBe16(p + 6, suggested);
  PutBe32(p + 8, lifetime);
  return kNatPmpMapReqLen;
}

// Returns -1 when the answer is short, -2 when the version is not 0 or the opcode is not 0x81, and
// -3 when the result code is non-zero. Bytes 4-7 are not read.
int natpmp_map_answer_read(const uint8_t *data, size_t size, uint16_t *internal_port, uint16_t *external_port) {
  if (data == nullptr || size < static_cast<size_t>(kNatPmpMapAnswerLen)) return -1;
  if (data[0] != 0 || data[1] != 0x81) return -2;
  if (Be16(data + 2) != 0) return -3;
  if (internal_port != nullptr) *internal_port = Be16(data + 8);
  if (external_port != nullptr) *external_port = Be16(data + 10);
  return 0;
}

// The address answer has opcode 0x80. Bytes 4-7 are converted to host order, while bytes 8-11 (the
// external address) are copied as they are, in network order.
int natpmp_address_answer_read(const uint8_t *data, size_t size, uint32_t *external_ip, uint32_t *sssoe) {
  if (data == nullptr || size < static_cast<size_t>(kNatPmpAddrAnswerLen)) return -1;
  if (data[0] != 0 || data[1] != 0x80) return -2;
  if (Be16(data + 2) != 0) return -3;
  if (sssoe != nullptr) *sssoe = Be32(data + 4);
  if (external_ip != nullptr) memcpy(external_ip, data + 8, 4);
  return 0;
}

// For a map, returns the external port the gateway granted, or 0. An unmap always returns 0.
uint16_t natPmpPortmapping(char command, uint16_t port) {
  static constexpr const char *kName = "natPmpPortmapping";
  std::lock_guard<std::mutex> lock(nat_pmp_handle);
  sockaddr_in gw{};
  std::string gw_text;
  if (!GatewayAddress(&gw, &gw_text)) {
    if (LogOn(LOG_UPNP)) print_log("\n [%s:%d] no default gateway, no NAT-PMP request\n", kName, __LINE__);
    return 0;
  }
  uint8_t req[kNatPmpMapReqLen];
  if (natpmp_map_request_write(req, sizeof req, static_cast<uint8_t>(command), port) < 0) {
    print_log("\n [%s:%d error, unknown command %d\n", kName, __LINE__, command);
    return 0;
  }
  const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "for NAT_PMP Port mapping");
  if (fd < 0) {
    printf("\n [%s:%d] error! create socket failed for addNatPmpPortmapping, errno \n", kName, __LINE__);
    return 0;
  }
  // An answer granting external port 0 leaves this at 0, so it counts as a failure and nothing is
  // recorded.
  uint16_t mapped = 0;
  if (command == NATPMP_MAP) {
    Exchange(fd, req, sizeof req, gw, kNatPmpMapAnswerLen, kName, [&](const uint8_t *rx, size_t n) {
      uint16_t internal = 0, external = 0;
      const int rc = natpmp_map_answer_read(rx, n, &internal, &external);
      // An answer for another internal port is refused, which moves Exchange on to its next try.
      if (rc != 0 || internal != port) {
        if (LogRateLimit(&g_pmp_rate_bad) && LogOn(LOG_UPNP))
          print_log("\n [%s:%d] NAT-PMP answer refused (%d, internal port %d)\n", kName, __LINE__, rc, internal);
        return false;
      }
      mapped = external;
      return true;
    });
    if (mapped != 0) Record(port, mapped);
  } else {
    // An unmap is sent once, without awaiting an answer, on an unconnected socket. The registry
    // entry is dropped whether or not the gateway got the request.
    const ssize_t sent = sendto(fd, req, sizeof req, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&gw), sizeof gw);
    if (sent != static_cast<ssize_t>(sizeof req))
      print_log("\n [%s:%d] slen %d != txLen %d\n", kName, __LINE__, static_cast<int>(sent), kNatPmpMapReqLen);
    if (command == NATPMP_UNMAP_ONE) {
      ForgetInternal(port);
    } else {
      // An unmap of all forgets every recorded mapping.
      std::lock_guard<std::mutex> rlock(registry().mutex);
      registry().mappings.clear();
    }
  }
  close(fd);
  return mapped;
}

// When several entries share the external port, the last one wins. Internal port 0 doubles as "not
// found". The lock is released before the unmap, because ForgetInternal takes the same mutex.
bool NatPmpUnmapByExternal(uint16_t external_port) {
  uint16_t internal = 0;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const NatPmpMapping &m : r.mappings)
      if (m.external_port == external_port) internal = m.internal_port;
  }
  if (internal == 0) return false;
  natPmpPortmapping(NATPMP_UNMAP_ONE, internal);
  return true;
}

// Works only after checkIfNatPmpSupported has set nat_pmp_available to 1. The result is in network
// order, and 0 means no answer.
uint32_t getExternalIpFromNatPmp() {
  static constexpr const char *kName = "getExternalIpFromNatPmp";
  if (nat_pmp_available.load() <= 0) {
    print_log("\n NAT PMP not available! No way to get external IP!\n");
    return 0;
  }
  sockaddr_in gw{};
  std::string gw_text;
  if (!GatewayAddress(&gw, &gw_text)) return 0;
  const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "for NAT_PMP Get External IP");
  if (fd < 0) {
    printf("\n [%s:%d] error! create socket failed, errno \n", kName, __LINE__);
    return 0;
  }
  // Version 0, opcode 0: the external address request.
  const uint8_t req[2] = {0, 0};
  uint32_t ip = 0;
  Exchange(fd, req, sizeof req, gw, kNatPmpAddrAnswerLen, kName, [&](const uint8_t *rx, size_t n) {
    uint32_t a = 0;
    if (natpmp_address_answer_read(rx, n, &a, nullptr) != 0) return false;
    ip = a;
    return true;
  });
  close(fd);
  if (ip != 0) print_log("\n NAT PMP External IP = 0x%x\n", ntohl(ip));
  return ip;
}

// Probes by mapping a port between 5000 and 64999, then unmapping it. Availability depends only on
// the map, since the unmap's outcome is not checked.
int checkIfNatPmpSupported() {
  // A port of our own: the probe must remove only what it made, never another program's mappings.
  const uint16_t port = static_cast<uint16_t>(p2pc_rand() % 60000 + 5000);
  if (natPmpPortmapping(NATPMP_MAP, port) == 0) {
    nat_pmp_available = 0;
    print_log("\n === [NAT-PMP] Apple NAT PMP is NOT supported!! nat_pmp_available = 0\n");
    return 0;
  }
  natPmpPortmapping(NATPMP_UNMAP_ONE, port);
  nat_pmp_available = 1;
  print_log("\n === [NAT-PMP] Apple NAT PMP is supported!! nat_pmp_available = 1\n");
  return 1;
}

// Returns 0 when read, -1 when there is no gateway or the datagram is unreadable, and -2 when the
// sender is not the gateway. The sender is compared with the gateway as dotted text.
int handleNatPmpAddressAnnouncement(const uint8_t *data, size_t size, const sockaddr_in *from) {
  static constexpr const char *kName = "handleNatPmpAddressAnnouncement";
  const std::string gw = MyDefaultGwStr();
  if (gw.empty()) {
    if (LogRateLimit(&g_pmp_rate_bad)) print_log("\n [%s:%d] Unknown Default Gateway!\n", kName, __LINE__);
    return -1;
  }
  char sender[INET_ADDRSTRLEN] = "";
  if (from != nullptr) inet_ntop(AF_INET, &from->sin_addr, sender, sizeof sender);
  if (from == nullptr || gw != sender) {
    if (LogRateLimit(&g_pmp_rate_foreign))
      print_log("\n [%s:%d] Discard the NAT_PMP packet recvd from %s, not default gateway %s\n", kName, __LINE__,
                sender, gw.c_str());
    return -2;
  }
  uint32_t ip = 0, sssoe = 0;
  const int rc = natpmp_address_answer_read(data, size, &ip, &sssoe);
  if (rc != 0) {
    // Gateways that also speak PCP announce on the same group with version 2: not ours to read.
    if (rc == -2 && data[0] != 0) {
      if (LogRateLimit(&g_pmp_rate_bad) && LogOn(LOG_UPNP))
        print_log("\n [%s:%d] announcement of version %d ignored\n", kName, __LINE__, data[0]);
    } else if (LogRateLimit(&g_pmp_rate_bad)) {
      print_log("\n [%s:%d] opcode 0x%x != ADDRESS_ANNOUNCEMENT 0x80\n", kName, __LINE__,
                data != nullptr && size > 1 ? data[1] : 0);
    }
    return -1;
  }
  const uint32_t wan = my_wan_ip.load();
  // Both values are in network order. Any difference from my_wan_ip, a zero my_wan_ip included,
  // sets the flag.
  behind_more_than_1_router = ip != wan ? 1 : 0;
  print_log("\n [%s:%d] [NAT-PMP] new external ip address = 0x%x, sssoe = %d, behind_more_than_1_router = %d(my_wan_ip: 0x%x)\n",
            kName, __LINE__, ntohl(ip), static_cast<int>(sssoe), behind_more_than_1_router.load(), ntohl(wan));
  return 0;
}

// A null or empty interface means INADDR_ANY. Returns -1 for unparsable text, otherwise the
// setsockopt result.
int joinMulticastGroup(int sock, const char *group, const char *interface_ip) {
  ip_mreq m{};
  if (group == nullptr || inet_pton(AF_INET, group, &m.imr_multiaddr) != 1) return -1;
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  if (interface_ip != nullptr && interface_ip[0] != '\0' && inet_pton(AF_INET, interface_ip, &m.imr_interface) != 1)
    return -1;
  return setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}

int leaveMulticastGroup(int sock, const char *group, const char *interface_ip) {
  ip_mreq m{};
  if (group == nullptr || inet_pton(AF_INET, group, &m.imr_multiaddr) != 1) return -1;
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  if (interface_ip != nullptr && interface_ip[0] != '\0' && inet_pton(AF_INET, interface_ip, &m.imr_interface) != 1)
    return -1;
  return setsockopt(sock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
}

// Each due entry gets its next renewal time before anything is sent. A failed send or a missing
// gateway therefore waits a whole period instead of being retried on the next pass. Returns the
// number of requests sent.
int NatPmpRenewDue(uint64_t now_ms) {
  std::vector<uint16_t> due;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (NatPmpMapping &m : r.mappings) {
      if (m.renew_at_ms > now_ms) continue;
      due.push_back(m.internal_port);
      m.renew_at_ms = now_ms + kNatPmpRenewMs;
    }
  }
  if (due.empty()) return 0;
  sockaddr_in gw{};
  std::string gw_text;
  if (!GatewayAddress(&gw, &gw_text)) return 0;
  std::lock_guard<std::mutex> lock(nat_pmp_handle);
  const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "for NAT_PMP renewal");
  if (fd < 0) return 0;
  int sent = 0;
  for (uint16_t port : due) {
    uint8_t req[kNatPmpMapReqLen];
    natpmp_map_request_write(req, sizeof req, NATPMP_MAP, port);
    // The answer is not awaited: the gateway keeps the same mapping and its time restarts.
    if (sendto(fd, req, sizeof req, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&gw), sizeof gw) == kNatPmpMapReqLen)
      ++sent;
  }
  close(fd);
  if (LogOn(LOG_UPNP)) print_log("\n [NAT-PMP] %d mapping(s) renewed\n", sent);
  return sent;
}

// Copies at most `capacity` entries (a negative capacity counts as 0). Returns the full count, so
// a caller can tell when the copy was cut short.
int CopyNatPmpMappings(NatPmpMapping *out, int capacity) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const int n = std::min(static_cast<int>(r.mappings.size()), std::max(capacity, 0));
  if (out != nullptr) std::copy(r.mappings.begin(), r.mappings.begin() + n, out);
  return static_cast<int>(r.mappings.size());
}

// -1, like 0, is not above 0, so getExternalIpFromNatPmp treats it as unavailable.
void ResetNatPmpState() {
  nat_pmp_available = -1;
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.mappings.clear();
}

// Runs until bit 0 of goDie is set. Each pass waits up to kListenerWaitMs for an announcement,
// then renews the mappings that are due.
void AppleNatPMPThread() {
  static constexpr const char *kName = "AppleNatPMPThread";
  int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "for NAT_PMP");
  if (fd < 0) {
    printf("\n [%s:%d] error! Failed to create socket for AppleNatPMPThread, errno \n", kName, __LINE__);
  } else {
    // Before the bind: another listener of the same group may hold the port.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
      printf("\n [%s:%d] set reuseaddr failed! errno \n", kName, __LINE__);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(kNatPmpAnnouncePort);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
      printf("\n [%s:%d] bind failed for AppleNatPMPThread! errno \n", kName, __LINE__);
      close(fd);
      fd = -1;
      print_log("\n AppleNatPMPThread exits!\n");
    } else if (joinMulticastGroup(fd, "224.0.0.1", nullptr) != 0 && LogOn(LOG_UPNP)) {
      print_log("\n [%s:%d] join 224.0.0.1 failed, errno = %d\n", kName, __LINE__, errno);
    }
  }
  // Without the listener the thread still renews the mappings of open windows.
  while ((goDie.load() & 1) == 0) {
    if (fd >= 0) {
      // WatchWakeFd only cuts the wait short; this loop never reads it.
      pollfd p[2] = {{fd, POLLIN, 0}, {WatchWakeFd(), POLLIN, 0}};
      if (poll(p, 2, kListenerWaitMs) > 0 && (p[0].revents & POLLIN) != 0) {
        uint8_t rx[kListenerRxMax];
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n = recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &flen);
        if (n > 0) handleNatPmpAddressAnnouncement(rx, static_cast<size_t>(n), &from);
      }
    } else {
      WatchSleep(kListenerWaitMs);
    }
    NatPmpRenewDue(gettime_ms());
  }
  if (fd >= 0) close(fd);
}
