/*
 * Builds and parses the wire forms for the public-address request and answer and for
 * port-information records, finds this host's public address by asking rendezvous servers, sorts
 * the NAT into a type from STUN port samples, and predicts the public port a media socket will
 * show a peer. The address query runs in steps: WanQueryStart sends, WanQueryStep takes answers or
 * resends, WanQueryFinish closes and records, and GetWanInfo drives them with poll.
 * predict_wan_port_for_known_nat_type asks the router for a mapping through the installed hooks
 * first, NAT-PMP before UPnP, and otherwise runs the query and hands its result to
 * FinishWanPortPrediction. They share my_wan_ip, g_nat_type, the hooks and the test ports of the
 * last classification.
 */
#include "traversal/wan_port.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "base/log.h"
#include "core/camera_datagram.h"
#include "core/P2Pc.h"
#include "core/byte_order.h"
#include "core/p2pc_utility.h"
#include "traversal/rendezvous_servers.h"
#include "traversal/nic_info.h"

// Read here only as greater than 0, which lets the NAT-PMP branch run; it starts at -1.
std::atomic<int> nat_pmp_available{-1};
std::atomic<uint8_t> behind_more_than_1_router{0};

namespace {

// The hooks for router mapping and STUN sampling; a null member makes its step be skipped.
ChannelOpenHooks g_hooks{};

constexpr int kWanWaitMs = 500;
// Caps the requests a query sends on a socket it opened itself at three, counted across all
// servers.
constexpr int kWanOwnSocketWaits = 3;
constexpr int kNatTestSockets = 7;
// The stride of each sample row in GetNATType and the cap on the number of columns the classifier
// reads.
constexpr int kMaxStunServers = 10;
constexpr uint16_t kStunPort = 3478;

const char g_rate_wan = 0;

// The test sockets' local ports of the last classification.
uint16_t port_tst[kMaxStunServers] = {};
// Lets only one GetNATType run at a time; a second caller gets -1 at once.
std::atomic<bool> g_nat_type_running{false};

using wire::IpText;

}  // namespace

// ---- Wire forms ---------------------------------------------------------------------------------

int wan_info_read(const void *data, size_t size, uint8_t seq, WAN_INFO_T *out) {
  // Answer layout: byte 2 sequence, 3 op, 5 sender, address at 6 and port at 10, both copied as
  // they lie, so callers apply ntohs. -1 for null or short input, -2 when the answer is not from a
  // server for this sequence.
  if (data == nullptr || out == nullptr || size < static_cast<size_t>(kWanInfoAnswerMinLen)) return -1;
  const auto *p = static_cast<const uint8_t *>(data);
  if (p[2] != seq || p[5] != SENDER_SERVER || p[3] != WAN_INFO_RESP_OP) return -2;
  WAN_INFO_T w{};
  memcpy(&w.ip, p + 6, 4);
  memcpy(&w.port, p + 10, 2);
  *out = w;
  return 0;
}

// Byte 0 is random, byte 1 the length, byte 4 is set to 1, and every byte past 5 is 0;
// WanQueryStart encrypts the result.
int wan_info_request_write(void *buf, size_t size, uint8_t seq) {
  if (buf == nullptr || size < static_cast<size_t>(kWanInfoReqLen)) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  memset(p, 0, kWanInfoReqLen);
  p[0] = static_cast<uint8_t>(p2pc_rand());
  p[1] = kWanInfoReqLen;
  p[2] = seq;
  p[3] = WAN_INFO_REQ_OP;
  p[4] = 1;
  p[5] = SENDER_ENGINE;
  return kWanInfoReqLen;
}

// Returns 0 with `request` filled, 1 while `ask` is still running (the caller steps it, then
// passes its result to FinishWanPortPrediction), or -1 for null input.
int predict_wan_port_for_known_nat_type(SOCKFD_INFO_NAME *mediaSlot, P2P_PORT_INFO_FORMAT_T *request, int mediaSock,
                                        uint16_t localMediaPort, uint8_t noRouterMapping, WanQuery *ask) {
  if (request == nullptr || ask == nullptr) return -1;
  const int window = FindWindowNo(mediaSlot, nullptr);
  if ((upnp_gw_available.load() > 0 || nat_pmp_available.load() > 0) && noRouterMapping == 0) {
    uint16_t external = 0;
    // NAT-PMP is preferred when both are available; an external port of 0 means no mapping was
    // made.
    if (nat_pmp_available.load() > 0) {
      if (GetChannelOpenHooks().natPmpPortmapping != nullptr) external = GetChannelOpenHooks().natPmpPortmapping(1, localMediaPort);
      if (external != 0)
        print_log("\n [%d] [NAT-PMP] OK! predicted wan_port = %d, local_media_port = %d\n", window, external,
                  localMediaPort);
    } else if (GetChannelOpenHooks().upnpc_gw_add_port_mapping != nullptr) {
      // The description reads "<camera id text> at <local address>", cut by snprintf to 31
      // characters.
      char desc[32];
      char text[10] = "";
      ConvertIPCID(request->cam_id, text, false);
      snprintf(desc, sizeof desc, "%s at %s", text, MyLocalIpStr().c_str());
      const int rv = GetChannelOpenHooks().upnpc_gw_add_port_mapping(localMediaPort, &external, desc, 1);
      if (rv > 0) {
        upnp_call_fail_conut = 0;
        if (LogOn(LOG_NAT) || LogOn(LOG_UPNP))
          print_log("\n [%d] UPnP OK! predicted wan_port = %d, local_media_port = %d\n", window, external,
                    localMediaPort);
      } else {
        external = 0;
        // A result of 0 is a refusal and is not counted; negative results are. The fourth failure
        // in a row sets upnp_gw_available to 0, so later predictions skip the UPnP branch.
        if (rv < 0) {
          const int fails = ++upnp_call_fail_conut;
          if (LogOn(LOG_ERR_DETAIL))
            print_log("\n UPnP add port mapping failed! ret = %d, fail_count = %d\n", rv, fails);
          if (fails > 3) upnp_gw_available = 0;
        }
      }
    }
    // The slot keeps the mapped port so CloseAllUpnpPort can delete it later; with the router
    // forwarding the port, the peer is told the type is public with step 0.
    if (external != 0) {
      if (mediaSlot != nullptr) {
        mediaSlot->port_mapped = 1;
        mediaSlot->mapped_port = external;
      }
      request->port_step = 0;
      request->wan_port = external;
      request->nat_type = NAT_TYPE_PUBLIC;
      request->wan_ip = my_wan_ip.load();
      return 0;
    }
  }
  const int nat = g_nat_type.load();
  int rv = 0;
  WAN_INFO_T w{};
  // A port-preserving NAT needs no query, since the local port is the prediction. Otherwise the
  // query goes out on the media socket itself, so the answer shows that socket's mapping.
  if (nat != NAT_TYPE_PORT_PRESERVING) {
    rv = WanQueryStart(ask, 0, mediaSock, 0, gettime_ms());
    if (rv == 0) {
      if (WanQueryRunning(*ask)) return 1;
      rv = WanQueryFinish(ask, &w);
    }
  }
  return FinishWanPortPrediction(request, localMediaPort, nat, rv, w);
}

// Port-preserving: the local port. Rising: the queried port plus 1 with step 1, and a failed query
// returns -1 leaving `request` untouched. Any other type: the queried port with step 0, or the
// local port if the query failed, with port_step left as it was.
int FinishWanPortPrediction(P2P_PORT_INFO_FORMAT_T *request, uint16_t localMediaPort, int nat, int rv,
                            const WAN_INFO_T &w) {
  if (request == nullptr) return -1;
  uint16_t port = localMediaPort;
  if (nat == NAT_TYPE_PORT_PRESERVING) {
    port = localMediaPort;
  } else if (nat == NAT_TYPE_RISING) {
    if (rv != 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err 1 - predict_wan_port_for_known_nat_type, GetWanInfo failed!\n");
      return -1;
    }
    // For example, a queried port of 40000 predicts 40001 for the next mapping.
    port = static_cast<uint16_t>(ntohs(w.port) + 1);
    request->port_step = 1;
  } else if (rv != 0) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err 2 - predict_wan_port_for_known_nat_type, GetWanInfo failed! use port %d, ret = %d\n",
                localMediaPort, rv);
  } else {
    port = ntohs(w.port);
    request->port_step = 0;
  }
  if (LogOn(LOG_NAT))
    print_log("\n SSSSS predicted wan_port = %d, local_media_port = %d, g_nat_type = %d\n", port, localMediaPort, nat);
  request->wan_port = port;
  request->nat_type = static_cast<uint8_t>(nat);
  request->wan_ip = my_wan_ip.load();
  return 0;
}

// ---- The public-address query --------------------------------------------------------------------

namespace {

// A monotonic clock, so wait deadlines do not move when the wall clock is set.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The next request: the current server's second try, else the next server's first. The query
// ends (waiting cleared) when none is left or one cannot go out.
void WanQuerySendNext(WanQuery *q, uint64_t now_ms) {
  // Cleared first, so each return without a send leaves the query not waiting, which WanQueryStep
  // treats as ended.
  q->waiting = false;
  // Two tries per server in order. With two servers and a shared socket: A, A, B, B, then the
  // query ends with result 0 and nothing found. With its own socket: A, A, B, then -4.
  while (!q->found && q->result == 0 && q->next_server < q->server_count) {
    if (q->next_attempt >= 2) {
      ++q->next_server;
      q->next_attempt = 0;
      continue;
    }
    const uint32_t ip = q->servers[q->next_server];
    // A zero address or port ends the whole query with -3 rather than skipping to the next server.
    if (ip == 0 || q->port == 0) {
      if (LogOn(LOG_ERR_DETAIL))
        print_log("\n Err - GetWanInfo - p2pd_ip[%d] = 0x%x, p2pd_using_port[%d] = %d\n", q->next_server, ntohl(ip), 0,
                  q->port);
      q->result = -3;
      return;
    }
    if (q->own && q->waits >= kWanOwnSocketWaits) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - GetWanInfo(), no response. time out!\n");
      q->result = -4;
      return;
    }
    const sockaddr_in to = wire::Endpoint(ip, q->port);
    if (sendto(q->fd, q->request, sizeof q->request, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
               sizeof to) <= 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - GetWanInfo(), failed to send request!\n");
      q->result = -42;
      return;
    }
    ++q->waits;
    ++q->next_attempt;
    // One bounded wait: datagrams that are not the answer do not extend it.
    q->wait_until_ms = now_ms + kWanWaitMs;
    q->waiting = true;
    return;
  }
}

// The answers waiting on the socket; the first valid one from a configured server ends the query.
void WanQueryTake(WanQuery *q) {
  // At most 64 datagrams per call; an empty socket or a receive error returns.
  for (int n = 0; n < 64; ++n) {
    uint8_t rx[512];
    sockaddr_in src{};
    socklen_t sl = sizeof src;
    const ssize_t got = recvfrom(q->fd, rx, sizeof rx, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src), &sl);
    if (got < 0) return;
    // Decrypted in place; the source must match a configured server by address and port.
    if (got == 0 || DecryptPkt(rx, static_cast<size_t>(got)) != 0) continue;
    if (!IsConfiguredServer(src.sin_addr.s_addr, ntohs(src.sin_port))) {
      if (LogRateLimit(&g_rate_wan))
        print_log("\n WAN information from %s dropped: not a configured rendezvous server\n",
                  IpText(src.sin_addr.s_addr).c_str());
      continue;
    }
    WAN_INFO_T w{};
    // A wrong sequence, op or sender is dropped and does not extend the current wait.
    if (wan_info_read(rx, static_cast<size_t>(got), q->seq, &w) != 0) continue;
    q->answer = w;
    q->found = true;
    q->waiting = false;
    return;
  }
}

}  // namespace

// 0 once started, even if the first send already ended the query with a result; -1 when no server
// port is available and `force` is 0, -2 socket open failed, -41 bind failed, -5 null. After a 0,
// WanQueryFinish must be called so an own socket is closed.
int WanQueryStart(WanQuery *q, uint16_t localPort, int sock, int8_t force, uint64_t now_ms) {
  if (q == nullptr) return -5;
  *q = WanQuery{};
  LoadRendezvousPorts();
  // A negative count means not yet known; the query still goes ahead.
  const int avail = p2pd_available_port_cnt.load();
  if (!force) {
    if (avail == 0) {
      print_log("\n Err - GetWanInfo(), p2pd_available_port_cnt = %d! don't waste time getting WAN info\n", avail);
      return -1;
    }
    if (avail < 0) print_log("\n p2pd_available_port_cnt not updated yet.");
  }
  // The list searched and its count go together: the count of the list chosen, never the other's.
  const bool use_dn = force && p2pd_ip[0].load() == 0;
  q->server_count = std::min(use_dn ? p2pd_dn_ip_cnt.load() : static_cast<int>(p2pd_ip_count.load()),
                             kRendezvousServers);
  for (int i = 0; i < q->server_count; ++i) q->servers[i] = use_dn ? p2pd_dn_ip[i].load() : p2pd_ip[i].load();

  // A socket number of 0 asks the query to open and bind its own, at `localPort` (0 lets the
  // kernel choose).
  q->own = sock == 0;
  q->fd = sock;
  if (q->own) {
    q->fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "GetWanInfo");
    if (q->fd <= 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - GetWanInfo - create QuerySock failed!\n");
      q->fd = -1;
      return -2;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(localPort);
    if (bind(q->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n we bind socket error during GetWanInfo, port = %d\n", localPort);
      SVCloseSockFD(q->fd);
      q->fd = -1;
      return -41;
    }
  }
  // Each query has a sequence of its own, so two callers on different threads never take each
  // other's answer.
  q->seq = static_cast<uint8_t>(p2pc_rand() | 1);
  wan_info_request_write(q->request, sizeof q->request, q->seq);
  // Encrypted once; the same bytes go to every server and attempt.
  EncryptPkt(q->request, sizeof q->request);
  // One destination port for every server: the first available port when the count is positive,
  // otherwise the first listen port.
  q->port = avail > 0 ? p2pd_available_port[0].load() : p2pd_listen_port[0].load();
  WanQuerySendNext(q, now_ms);
  return 0;
}

// Answers are taken before the deadline check, so one that came just before the deadline still
// counts rather than causing a resend.
void WanQueryStep(WanQuery *q, uint64_t now_ms) {
  if (q == nullptr || !q->waiting) return;
  WanQueryTake(q);
  if (q->found || now_ms < q->wait_until_ms) return;
  WanQuerySendNext(q, now_ms);
}

// Closes only a socket the query opened. A stored error is returned as is; otherwise the answer,
// even an empty one, is copied out. 0 only when both address and port are nonzero, which also
// records a changed public address, marks the NAT public when it equals the local address, and
// sets udpConnection2P2PdOk to 3; -5 otherwise.
int WanQueryFinish(WanQuery *q, WAN_INFO_T *out) {
  if (q == nullptr) return -5;
  if (q->own && q->fd > 0) SVCloseSockFD(q->fd);
  q->fd = -1;
  q->waiting = false;
  if (q->result != 0) return q->result;
  if (!q->found && LogOn(LOG_NAT)) print_log("\n GetWanInfo - Found NO response from any port of any P2Pd\n");
  const WAN_INFO_T w = q->answer;
  if (out != nullptr) *out = w;
  if (w.ip != 0 && w.port != 0) {
    if (w.ip != my_wan_ip.load()) {
      print_log("\n [WANINFO] WAN IP changed from %s ", IpText(my_wan_ip.load()).c_str());
      print_log("to %s\n", IpText(w.ip).c_str());
      my_wan_ip = w.ip;
      if (w.ip == my_local_ip.load()) g_nat_type = NAT_TYPE_PUBLIC;
    }
    udpConnection2P2PdOk = 3;
    return 0;
  }
  return -5;
}

// Blocking form: polls the socket until each wait's deadline, then steps. With two servers and a
// shared socket, that is at most four waits of 500 ms each.
int GetWanInfo(WAN_INFO_T *out, uint16_t localPort, int sock, int8_t force) {
  if (out == nullptr) return -5;
  WanQuery q;
  const int rv = WanQueryStart(&q, localPort, sock, force, SteadyMs());
  if (rv != 0) {
    // A -1 leaves *out as it was; every other start failure clears it.
    if (rv != -1) *out = WAN_INFO_T{};
    return rv;
  }
  *out = WAN_INFO_T{};
  while (WanQueryRunning(q)) {
    const uint64_t now = SteadyMs();
    if (now < q.wait_until_ms) {
      pollfd pfd{q.fd, POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(q.wait_until_ms - now));
    }
    WanQueryStep(&q, SteadyMs());
  }
  return WanQueryFinish(&q, out);
}

// Returns NAT_TYPE_PUBLIC when the public and local addresses match, -2 if no socket opens, and
// NAT_TYPE_UNDETERMINED when there is no sampling hook or fewer than three answers. Up to seven
// test sockets are opened, and their ports are kept in port_tst for the classifier.
int GetNATType() {
  if (g_nat_type_running.exchange(true)) return -1;
  if (my_wan_ip.load() != 0 && my_wan_ip.load() == my_local_ip.load()) {
    g_nat_type_running = false;
    return NAT_TYPE_PUBLIC;
  }
  int main_fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "get NAT type");
  if (main_fd <= 0) {
    g_nat_type_running = false;
    return -2;
  }
  int result = NAT_TYPE_UNDETERMINED;
  if (GetChannelOpenHooks().stun_get_all_wan_ports != nullptr) {
    int test_fd[kNatTestSockets];
    int opened = 0;
    memset(port_tst, 0, sizeof port_tst);
    for (int k = 0; k < kNatTestSockets; ++k) {
      unsigned short p = 0;
      test_fd[k] = open_an_udp_port(&p);
      if (test_fd[k] < 0) break;
      port_tst[k] = p;
      ++opened;
    }
    // Three rows of ten columns each; the hook fills the first n columns of each row.
    uint16_t samples[3 * kMaxStunServers] = {};
    int answers = 0;
    int n = GetChannelOpenHooks().stun_get_all_wan_ports(main_fd, test_fd, opened, samples, kMaxStunServers, &answers);
    for (int k = 0; k < opened; ++k) close(test_fd[k]);
    if (n > kMaxStunServers) n = kMaxStunServers;
    if (my_wan_ip.load() != 0 && my_wan_ip.load() == my_local_ip.load()) {
      result = NAT_TYPE_PUBLIC;
    } else if (n > 0 && answers >= 3) {
      if (LogOn(LOG_CHANNEL)) {
        std::string line;
        for (int j = 0; j < n; ++j)
          line += std::to_string(samples[j]) + "/" + std::to_string(samples[kMaxStunServers + j]) + "/" +
                  std::to_string(samples[2 * kMaxStunServers + j]) + " ";
        print_log("\n TEST wan_ports(%d) : %s", n, line.c_str());
      }
      // Rows of n for the classifier.
      uint16_t rows[3 * kMaxStunServers] = {};
      for (int r = 0; r < 3; ++r)
        for (int j = 0; j < n; ++j) rows[r * n + j] = samples[r * kMaxStunServers + j];
      P2P_PORT_INFO_FORMAT_T local{};
      result = predict_the_cam_wan_port(&local, n, kStunPort, rows, local_media_port, port_tst);
      if (LogOn(LOG_CHANNEL))
        print_log("\n predict result = %d, portM = 0x%x, step = 0x%x\n", result, local.wan_port, local.port_step);
    }
  }
  close(main_fd);
  g_nat_type_running = false;
  return result;
}

// Rows 0 and 1 are sampled public ports per server and row 2 the test sockets' public ports; a 0
// is a missing sample and is skipped. The checks run in order and the first one that matches
// decides the type.
int predict_the_cam_wan_port(P2P_PORT_INFO_FORMAT_T *out, int n, uint16_t, const uint16_t *samples,
                             uint16_t localMediaPort, const uint16_t *testPorts) {
  if (out == nullptr || samples == nullptr || n <= 0) {
    if (out != nullptr) out->nat_type = NAT_TYPE_UNDETERMINED;
    return NAT_TYPE_UNDETERMINED;
  }
  if (n > kMaxStunServers) n = kMaxStunServers;
  const uint16_t *row0 = samples;
  const uint16_t *row1 = samples + n;
  const uint16_t *row2 = samples + 2 * n;
  const uint16_t *tports = testPorts != nullptr ? testPorts : port_tst;
  const bool nat_log = LogOn(LOG_NAT);
  auto done = [&](int type, uint16_t port, uint16_t step, bool set_port) {
    out->nat_type = static_cast<uint8_t>(type);
    if (set_port) out->wan_port = port;
    out->port_step = step;
    return type;
  };

  // 1. One mapping per destination port.
  int d = -1, c = -1;
  bool row0_equal = true, row1_equal = true;
  // Check 1: row 0 holds one value and row 1 holds one value. If row 1 is empty or holds the same
  // value, the NAT is cone at that port, as with {5000, 5000, 0} and {5000, 5000, 5000}. If the
  // values differ, it is port-dependent and the local port plus 1024 is predicted.
  for (int k = 0; k < n; ++k) {
    if (row0[k] != 0) {
      if (d < 0) d = row0[k];
      if (row0[k] != d) row0_equal = false;
    }
    if (row1[k] != 0) {
      if (c < 0) c = row1[k];
      if (row1[k] != c) row1_equal = false;
    }
  }
  if (d >= 0 && row0_equal && row1_equal) {
    if (c < 0 || c == d) {
      if (nat_log) print_log("\n predict 1 wan port = %d, port step = 0\n", d);
      return done(NAT_TYPE_CONE, static_cast<uint16_t>(d), 0, true);
    }
    const uint16_t port = static_cast<uint16_t>(localMediaPort + 1024);
    if (nat_log) print_log("\n predict 1 wan port = %d, port step = 0\n", port);
    return done(NAT_TYPE_PORT_DEPENDENT, port, 0, true);
  }

  // 2 and 4. A scan of row 0 for a steady direction; `loose` lets equal neighbours pass.
  struct Scan {
    bool reached_end = false;
    int h = -1, e = 0, g = -1, p = 0, dir = 0;
  };
  // h and e are the first sample's index and value, g and p the last accepted; dir is 1 for rising
  // and 2 for falling. A change of direction stops either scan, a repeat stops the strict one, and
  // reached_end is set only when nothing stopped it.
  auto scan = [&](bool loose) {
    Scan s;
    for (int k = 0; k < n; ++k) {
      const int v = row0[k];
      if (v == 0) continue;
      if (s.h < 0) {
        s.h = s.g = k;
        s.e = s.p = v;
        continue;
      }
      int step_dir = v > s.p ? 1 : (v < s.p ? 2 : 0);
      if (step_dir == 0) {
        if (!loose) return s;
      } else if (s.dir == 0) {
        s.dir = step_dir;
      } else if (step_dir != s.dir) {
        return s;
      }
      s.g = k;
      s.p = v;
    }
    s.reached_end = true;
    return s;
  };
  Scan strict = scan(false);
  if (strict.reached_end && strict.g > strict.h && strict.dir != 0) {
    int step, predicted;
    int type;
    if (strict.dir == 1) {
      type = NAT_TYPE_RISING;
      // With row 0 {100, 0, 104, 108} and n = 4, the step is (108 - 100) / 3 = 2 and the
      // prediction 108 + 2 * 1 = 110. If 110 appears anywhere among the 3n samples, the largest
      // sample plus 1 is predicted instead.
      step = std::max(1, (strict.p - strict.e) / (strict.g - strict.h));
      predicted = strict.p + step * (n - strict.g);
      bool taken = false;
      int largest = 0;
      for (int k = 0; k < 3 * n; ++k) {
        taken |= samples[k] == predicted;
        largest = std::max<int>(largest, samples[k]);
      }
      if (taken) predicted = largest + 1;
    } else {
      type = NAT_TYPE_FALLING;
      step = std::max(1, (strict.e - strict.p) / (strict.g - strict.h));
      // The falling case mirrors the rising one, without the check for a taken port.
      predicted = strict.p - step * (n - strict.g);
    }
    if (nat_log) print_log("\n predict 2 wan port = %d, port step = %d\n", predicted, step);
    return done(type, static_cast<uint16_t>(predicted), static_cast<uint16_t>(step), true);
  }

  // 3. Every test socket kept its own local port.
  bool preserving = true;
  for (int k = 0; k < n; ++k) {
    const uint16_t own = k < kMaxStunServers ? tports[k] : 0;
    if (row2[k] != 0 && row2[k] != own) preserving = false;
  }
  if (preserving) {
    if (nat_log) print_log("\n predict 3 wan port = ???, port step = 0\n");
    return done(NAT_TYPE_PORT_PRESERVING, 0, 0, false);
  }

  // Check 4: equal neighbours are allowed; the last value is predicted with step 1.
  Scan loose = scan(true);
  if (loose.reached_end && loose.g > loose.h && loose.dir != 0) {
    if (nat_log) print_log("\n predict 4 wan port = %d, port step = 1\n", loose.p);
    return done(loose.dir == 1 ? NAT_TYPE_RISING : NAT_TYPE_FALLING, static_cast<uint16_t>(loose.p), 1, true);
  }

  // 5. Scattered, or nothing to go by.
  int lo = -1, hi = -1, last = 0;
  for (int k = 0; k < n; ++k) {
    if (row0[k] == 0) continue;
    if (lo < 0 || row0[k] < lo) lo = row0[k];
    if (hi < 0 || row0[k] > hi) hi = row0[k];
    last = row0[k];
  }
  // Check 5: a spread over 50 splits the samples by the nearer end, and each end moves inward by
  // its group's mean distance. For {1000, 2000, 1010}, lo becomes 1000 + 10 / 2 = 1005 and hi
  // stays 2000, giving port 1005 and step 995.
  if (lo >= 0 && hi - lo > 50) {
    int sum_lo = 0, cnt_lo = 0, sum_hi = 0, cnt_hi = 0;
    for (int k = 0; k < n; ++k) {
      const int v = row0[k];
      if (v == 0) continue;
      if (v - lo < hi - v) {
        sum_lo += v - lo;
        ++cnt_lo;
      } else {
        sum_hi += hi - v;
        ++cnt_hi;
      }
    }
    if (cnt_lo > 0) lo += sum_lo / cnt_lo;
    if (cnt_hi > 0) hi -= sum_hi / cnt_hi;
    const int port = std::min(lo, hi);
    const int step = std::abs(hi - lo);
    if (nat_log) print_log("\n predict 5 wan port = %d, port step = %d\n", port, step);
    return done(NAT_TYPE_SCATTERED, static_cast<uint16_t>(port), static_cast<uint16_t>(step), true);
  }
  // Otherwise the type is undetermined, with the last nonzero sample (0 if none) and step 1.
  if (nat_log) print_log("\n predict 6 wan port = %d, port step = 1\n", last);
  return done(NAT_TYPE_UNDETERMINED, static_cast<uint16_t>(last), 1, true);
}

// ---- Port information ---------------------------------------------------------------------------------

int port_info_read(const void *data, size_t size, P2P_PORT_INFO_FORMAT_T *out) {
  if (data == nullptr || out == nullptr || size < static_cast<size_t>(kPortInfoRefusalMinLen)) return -1;
  const auto *p = static_cast<const uint8_t *>(data);
  if (p[3] == PORT_INFO_RESP_OP && size < static_cast<size_t>(kPortInfoAnswerMinLen)) return -2;
  P2P_PORT_INFO_FORMAT_T r{};
  r.key = p[0];
  r.len = p[1];
  r.seq = p[2];
  r.op = p[3];
  r.version = p[4];
  r.sender = p[5];
  memcpy(r.cam_id, p + 6, 3);
  memcpy(&r.lan_ip, p + 9, 4);
  r.lan_port = wire::Be16(p + 13);
  memcpy(&r.wan_ip, p + 15, 4);
  r.wan_port = wire::Be16(p + 19);
  r.nat_type = p[27];
  r.port_step = wire::Be16(p + 28);
  memcpy(r.osr_id, p + 30, 4);
  if (size >= static_cast<size_t>(kPortInfoAnswerMinLen)) r.function_version = p[38];
  *out = r;
  return 0;
}

// The length byte is always kPortInfoLen whatever in->len holds; bytes 21 to 26 and 34 to 37 stay
// 0.
int port_info_write(void *buf, size_t size, const P2P_PORT_INFO_FORMAT_T *in) {
  if (buf == nullptr || in == nullptr || size < static_cast<size_t>(kPortInfoLen)) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  memset(p, 0, kPortInfoLen);
  p[0] = in->key;
  p[1] = kPortInfoLen;
  p[2] = in->seq;
  p[3] = in->op;
  p[4] = in->version;
  p[5] = in->sender;
  memcpy(p + 6, in->cam_id, 3);
  memcpy(p + 9, &in->lan_ip, 4);
  wire::PutBe16(p + 13, in->lan_port);
  memcpy(p + 15, &in->wan_ip, 4);
  wire::PutBe16(p + 19, in->wan_port);
  p[27] = in->nat_type;
  wire::PutBe16(p + 28, in->port_step);
  memcpy(p + 30, in->osr_id, 4);
  p[38] = in->function_version;
  return kPortInfoLen;
}

// The hooks are copied without a lock, and every reader gets a reference to this one shared copy.
void SetChannelOpenHooks(const ChannelOpenHooks &hooks) { g_hooks = hooks; }
const ChannelOpenHooks &GetChannelOpenHooks() { return g_hooks; }
