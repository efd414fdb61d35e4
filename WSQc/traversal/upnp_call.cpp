#include "traversal/upnp_call.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/P2Pc.h"
#include "traversal/UPnPc/upnp_gw.h"
#include "traversal/wan_port.h"
#include "base/config.h"
#include "base/log.h"
#include "traversal/nat_pmp.h"
#include "traversal/net_watch.h"
#include "traversal/nic_info.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"

namespace {

constexpr uint16_t kDefaultServerPort = 11131;
constexpr uint16_t kDefaultCallPort = 11130;
constexpr int kBindTries = 30;
constexpr int kMaxWaits = 20;
constexpr int kWaitSliceMs = 1000;
constexpr int kServerWaitMs = 500;
constexpr int kServerRxMax = 512;
constexpr int kSndBuf = 32768;

// The ports the server and the requester hold at this moment, 0 while they hold none. Their
// settings are only the first ports tried: another user's engine on this machine may hold them,
// and nothing may go to a port this process does not hold.
std::atomic<uint16_t> miniupnp_listen_port{0};
std::atomic<uint16_t> miniupnp_call_port{0};
std::atomic<int> upnp_call_fd{-1};

// One request outstanding at a time: the socket, its sequence counter and the wait belong together.
std::mutex g_call_mutex;
uint8_t g_call_seq = 0;

std::mutex g_ops_mutex;
UpnpGatewayOps g_ops;

const char g_rate_server = 0, g_rate_call = 0;

UpnpGatewayOps CurrentOps() {
  std::lock_guard<std::mutex> lock(g_ops_mutex);
  UpnpGatewayOps ops = g_ops;
  if (ops.init == nullptr) ops.init = upnp_gw_init;
  if (ops.list == nullptr) ops.list = upnp_gw_list_port_mapping;
  if (ops.add == nullptr) ops.add = upnp_gw_add_port_mapping;
  if (ops.del == nullptr) ops.del = upnp_gw_del_port_mapping;
  if (ops.clear == nullptr) ops.clear = upnp_gw_clear_old_mappings;
  return ops;
}

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// Binds a loopback socket at `first`, then at random ports from `base` after each failure, and at
// last at a port the kernel chooses, so another user holding every port tried still leaves this
// engine one. The socket with `*bound` set to its port, or -1.
int BindLoopback(uint16_t first, uint16_t base, const char *label, uint16_t *bound) {
  for (int attempt = 0; attempt <= kBindTries + 1; ++attempt) {
    uint16_t port = first;
    if (attempt > kBindTries)
      port = 0;
    else if (attempt > 0)
      port = static_cast<uint16_t>(p2pc_rand() % 10000 + base);
    const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, label);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    int sndbuf = kSndBuf;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) == 0) {
      *bound = LocalPort(fd);
      if (*bound != 0) return fd;
    }
    close(fd);
  }
  return -1;
}

uint16_t SettingOr(const char *key, uint16_t fallback) {
  const uint16_t port = CurrentSettings().port(key);
  return port != 0 ? port : fallback;
}

int CallSocketLocked() {
  int fd = upnp_call_fd.load();
  if (fd >= 0) return fd;
  const uint16_t first = SettingOr("mapping_wake_port", kDefaultCallPort);
  uint16_t port = 0;
  fd = BindLoopback(first, kDefaultCallPort, "UPnP reqeust (never close)", &port);
  if (fd < 0) {
    print_log("\n !!!!!!! ERROR -- miniupnp Can not open call port(%d) !!!!!!!!", first);
    return -1;
  }
  if (port != first) print_log("\n UPnP requester: port %u is taken, bound %u instead\n", first, port);
  upnp_call_fd = fd;
  // Announced once the socket is there: the server takes records from this port alone, and the
  // viewer wakes the requester here.
  miniupnp_call_port = port;
  return fd;
}

}  // namespace

int upnp_record_write(void *buf, size_t size, const UPNP_REQUEST_FORMAT_T *in) {
  if (buf == nullptr || in == nullptr || size < static_cast<size_t>(kUpnpRecordLen)) return -1;
  UPNP_REQUEST_FORMAT_T r{};
  r.magic = in->magic;
  r.seq = in->seq;
  r.code = in->code;
  r.result = in->result;
  r.external_port = in->external_port;
  r.internal_port = in->internal_port;
  const size_t n = strnlen(in->description, kUpnpDescriptionSize - 1);
  memcpy(r.description, in->description, n);
  r.protocol = in->protocol;
  memcpy(buf, &r, sizeof r);
  return kUpnpRecordLen;
}

int upnp_record_read(const void *data, size_t size, UPNP_REQUEST_FORMAT_T *out) {
  if (data == nullptr || out == nullptr || size != static_cast<size_t>(kUpnpRecordLen)) return -1;
  UPNP_REQUEST_FORMAT_T r;
  memcpy(&r, data, sizeof r);
  if (r.magic != kUpnpMagic) return -2;
  if (r.code > UPNP_CODE_CLEAR) return -3;
  r.description[kUpnpDescriptionSize - 1] = '\0';
  *out = r;
  return 0;
}

int upnpc_request(char code, int external_port, int internal_port, const char *description, int timeout_ms,
                  int protocol) {
  std::lock_guard<std::mutex> lock(g_call_mutex);
  // The server's port as its thread holds it now: before it binds, after it ends, or when it could
  // bind none, the setting's port may be another process's, and the request stays here.
  const uint16_t server_port = miniupnp_listen_port.load();
  if (server_port == 0) {
    if (LogRateLimit(&g_rate_call)) print_log("\n uPnP request %d not sent: no UPnP server is running\n", code);
    return 0;
  }
  const int fd = CallSocketLocked();
  if (fd < 0) return 0;

  UPNP_REQUEST_FORMAT_T rec{};
  rec.magic = kUpnpMagic;
  rec.seq = ++g_call_seq;
  rec.code = static_cast<uint8_t>(code);
  rec.external_port = external_port;
  rec.internal_port = internal_port;
  CopyTextBounded(rec.description, sizeof rec.description, description != nullptr ? description : "");
  rec.protocol = static_cast<uint8_t>(protocol);
  uint8_t out[kUpnpRecordLen];
  upnp_record_write(out, sizeof out, &rec);

  if (LogOn(LOG_UPNP)) print_log("\n upnp send msg %d\n", rec.code);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server_port);
  if (sendto(fd, out, sizeof out, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to) != kUpnpRecordLen) {
    if (LogRateLimit(&g_rate_call)) print_log("\n uPnP request %d not sent, errno = %d\n", rec.code, errno);
    return -1;
  }
  if (timeout_ms <= 0) return 0;

  const int64_t deadline = RealMs() + timeout_ms;
  for (int waits = 0; waits < kMaxWaits; ++waits) {
    const int64_t left = deadline - RealMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    uint8_t rx[200];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    const ssize_t n = recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &flen);
    if (n <= 0) continue;
    // Only the server speaks here; the viewer's wake-up byte and strangers fall through.
    if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(from.sin_port) != server_port) continue;
    UPNP_REQUEST_FORMAT_T ans{};
    if (upnp_record_read(rx, static_cast<size_t>(n), &ans) != 0) continue;
    if (ans.code != rec.code || ans.seq != rec.seq) continue;  // a late answer to an earlier request
    return ans.result;
  }
  if (RealMs() >= deadline) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n uPnP request %d failed, timeout!!", rec.code);
    return -1;
  }
  print_log("\n uPnP request %d failed, over 20 times!!", rec.code);
  return -2;
}

int upnpc_gw_add_port_mapping(int internal_port, int *external_port, const char *description, int protocol) {
  if (external_port == nullptr) return 0;
  const int requested = *external_port;
  int r = upnpc_request(UPNP_CODE_ADD, requested, internal_port, description, 2000, protocol);
  if (r == 1) return 1;
  if (r == -1) {
    print_log("\n UPnP add internal port %d, external port %d failed, delete it!\n", internal_port, requested);
    upnpc_request(UPNP_CODE_DELETE, requested, 0, "", 200, protocol);
  }
  if (r < 0) {
    // The server lost its gateway or itself: let it discover again.
    upnpc_request(UPNP_CODE_INIT, 0, 0, "", 500, protocol);
    return r;
  }
  // Refused: one more try with a port above the internal one. The top port leaves no room for
  // another choice.
  if (internal_port >= 65535 || internal_port < 0) return r;
  const int e2 = internal_port + static_cast<int>(p2pc_rand() % static_cast<uint32_t>(65535 - internal_port));
  r = upnpc_request(UPNP_CODE_ADD, e2, internal_port, description, 1000, protocol);
  if (r == 1) {
    *external_port = e2;
    return 1;
  }
  if (r == -1) {
    print_log("\n UPnP add port %d failed, delete it!\n", e2);
    upnpc_request(UPNP_CODE_DELETE, e2, 0, "", 200, protocol);
  }
  return r;
}

int upnpc_gw_del_port_mapping(int external_port, int protocol, int timeout_ms) {
  print_log("\n UPnP delete port %d\n", external_port);
  return upnpc_request(UPNP_CODE_DELETE, external_port, 0, "", timeout_ms, protocol);
}

void DeleteRouterMapping(uint16_t external_port) {
  // A NAT-PMP mapping is removed by the internal port it was made for; the renewals stop with it.
  NatPmpUnmapByExternal(external_port);
  upnpc_gw_del_port_mapping(external_port, 1, 0);
}

void CloseAllUpnpPort(int window) {
  if (window < 0 || window >= kMaxWindows) return;
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (w.upnp_port != 0) {
    DeleteRouterMapping(w.upnp_port);
    w.upnp_port = 0;
  }
  for (int i = 0; i < 4; ++i) {
    SOCKFD_INFO_NAME *slot = w.sock_info[i];
    if (slot == nullptr || slot->port_mapped == 0) continue;
    slot->port_mapped = 0;
    DeleteRouterMapping(slot->mapped_port);
  }
}

uint16_t UpnpServerPort() { return miniupnp_listen_port.load(); }
bool UpnpServerReady() { return miniupnp_listen_port.load() != 0; }
void SetUpnpServerServing(uint16_t port) { miniupnp_listen_port = port; }
uint16_t UpnpCallPort() { return miniupnp_call_port.load(); }

int UpnpServeRecord(const uint8_t *data, size_t size, uint32_t from_ip, UPNP_REQUEST_FORMAT_T *answer) {
  if (answer == nullptr) return -1;
  if (from_ip != htonl(INADDR_LOOPBACK)) {
    if (LogRateLimit(&g_rate_server)) print_log("\n UPnP request from a non-loopback address dropped\n");
    return -1;
  }
  UPNP_REQUEST_FORMAT_T rec{};
  if (upnp_record_read(data, size, &rec) != 0) {
    if (LogRateLimit(&g_rate_server) && LogOn(LOG_UPNP))
      print_log("\n UPnP datagram of %d bytes is no request, dropped\n", static_cast<int>(size));
    return -1;
  }
  if (LogOn(LOG_UPNP)) print_log("\n miniupnp rx code=%d", rec.code);
  const UpnpGatewayOps ops = CurrentOps();
  int result = 0;
  switch (rec.code) {
    case UPNP_CODE_INIT:
      result = ops.init(MyDefaultGwStr().c_str());
      break;
    case UPNP_CODE_LIST:
      result = ops.list();
      break;
    case UPNP_CODE_ADD:
      result = ops.add(rec.external_port, rec.internal_port, rec.description, rec.protocol);
      break;
    case UPNP_CODE_DELETE:
      result = ops.del(rec.external_port, rec.protocol);
      break;
    case UPNP_CODE_CLEAR:
      result = ops.clear(rec.description);
      break;
  }
  rec.result = static_cast<uint8_t>(result);
  *answer = rec;
  return 0;
}

void UpnpcThread() {
  const uint16_t first = SettingOr("upnp_server_port", kDefaultServerPort);
  uint16_t port = 0;
  const int fd = BindLoopback(first, kDefaultServerPort, "UPnP thread (never close)", &port);
  if (fd < 0) {
    // No request is sent anywhere then: the requester finds no server port.
    print_log("\n !!!!!!! ERROR -- miniupnp Can not open internal port(%d) ^^^^^^^^", first);
    return;
  }
  if (port != first) print_log("\n UPnP request server: port %u is taken, serving on %u\n", first, port);
  SetUpnpServerServing(port);
  while ((goDie.load() & 1) == 0) {
    pollfd p[2] = {{fd, POLLIN, 0}, {WatchWakeFd(), POLLIN, 0}};
    if (poll(p, 2, kServerWaitMs) <= 0 || (p[0].revents & POLLIN) == 0) continue;
    uint8_t rx[kServerRxMax];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    const ssize_t n = recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &flen);
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && LogRateLimit(&g_rate_server)) fprintf(stderr, "\nrecvfrom len=%d", static_cast<int>(n));
      continue;
    }
    // The engine's requester socket (127.0.0.1 at its port) is the server's only client: another
    // local process must not open or close ports on the user's router.
    const uint16_t requester = UpnpCallPort();
    if (requester == 0 || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(from.sin_port) != requester) {
      LoopbackDropCounts().upnp_server.fetch_add(1, std::memory_order_relaxed);
      if (LogRateLimit(&g_rate_server))
        print_log("\n UPnP request from %s:%u dropped: not the engine's requester\n", inet_ntoa(from.sin_addr),
                  ntohs(from.sin_port));
      continue;
    }
    UPNP_REQUEST_FORMAT_T answer{};
    if (UpnpServeRecord(rx, static_cast<size_t>(n), from.sin_addr.s_addr, &answer) != 0) continue;
    uint8_t out[kUpnpRecordLen];
    upnp_record_write(out, sizeof out, &answer);
    sendto(fd, out, sizeof out, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&from), flen);
  }
  SetUpnpServerServing(0);
  CloseUpnpCallSocket();
  close(fd);
  print_log("\n End UPnP Thread!\n");
}

void SetUpnpGatewayOps(const UpnpGatewayOps &ops) {
  std::lock_guard<std::mutex> lock(g_ops_mutex);
  g_ops = ops;
}

void CloseUpnpCallSocket() {
  std::lock_guard<std::mutex> lock(g_call_mutex);
  // Withdrawn before the port is let go, so no wake is aimed at it once another process may hold it.
  miniupnp_call_port = 0;
  const int fd = upnp_call_fd.exchange(-1);
  if (fd >= 0) close(fd);
}

void ResetUpnpCallState() {
  // The requester binds again, from its setting, at its next request; the server's port is its
  // thread's to announce.
  CloseUpnpCallSocket();
  upnp_call_fail_conut = 0;
}
