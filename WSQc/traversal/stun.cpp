/*
 * Sends classic STUN Binding Requests over UDP, reads the answers and keeps the list of STUN
 * servers to ask. The list comes either from the `stun_servers` setting, resolved outside its
 * mutex, or from a rendezvous server through SetStunSrvIp, and that second source wins until
 * ResetStunServers. The NAT classification's pass runs in a fixed order: refresh the list, send
 * from the main socket to both ports of each server, send from each extra socket to one server,
 * then collect. The two send calls record their transaction IDs and sent bits in a shared pass
 * state, and the collector matches answers against a snapshot of it. Two standalone samplings keep
 * their own requests in local Ask records instead.
 */
#include "traversal/stun.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/P2Pc.h"
#include "core/byte_order.h"
#include "traversal/wan_port.h"
#include "base/config.h"
#include "base/log.h"
#include "traversal/nic_info.h"
#include "core/p2pc_utility.h"

uint16_t stun_wan_ports[3 * kMaxStunSampled] = {};

namespace {

// Size of the receive buffer. With MSG_TRUNC, recvfrom reports a longer datagram's full length, so
// such a datagram is rejected rather than parsed cut short.
constexpr int kStunRxMax = 1518;
// Quiet time that ends a sampling pass.
constexpr int kSamplingWaitMs = 1005;

// Keys of the rate limits of lines that the network's bytes trigger.
const char g_stun_rate_parse = 0, g_stun_rate_foreign = 0, g_stun_rate_len = 0;

// The server list in use; entries [0, count) are valid. While from_rendezvous is set, resolving
// the setting leaves the list alone.
struct StunList {
  std::mutex mutex;
  StunServer servers[kMaxStunSrv] = {};
  int count = 0;
  bool from_rendezvous = false;
};
// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
StunList &stun_list() {
  static StunList list;
  return list;
}

// What the last sends asked, so the collection takes only the answers to them.
struct PassState {
  // Guards the whole pass state. The collector copies it under this lock and then polls without
  // holding it.
  std::mutex mutex;
  // The servers of the current pass, copied from the list by the first send so that later list
  // changes do not shift indices k.
  StunServer servers[kMaxStunSampled] = {};
  int count = 0;
  UINT128 main_id{};
  // A separate ID for the extra sockets, so an answer to the main socket's request is never taken
  // as an extra-socket sample.
  UINT128 extra_id{};
  uint32_t main_sent = 0;   // bit k: server k asked on its first port; bit 16 + k on its second
  uint32_t extra_sent = 0;  // bit k: extra socket k asked server k
};
PassState &pass_state() {
  static PassState s;
  return s;
}

using wire::Be16;
using wire::Be32;
using wire::IpText;

// Requests count as known here so that the header check passes them; parse_stun_msg then rejects
// them by type.
bool KnownResponseType(uint16_t t) {
  switch (t) {
    case STUN_BINDING_REQUEST:
    case STUN_SHARED_SECRET_REQUEST:
    case STUN_BINDING_RESPONSE:
    case STUN_SHARED_SECRET_RESPONSE:
    case STUN_BINDING_ERROR_RESPONSE:
    case STUN_SHARED_SECRET_ERROR_RESPONSE:
      return true;
    default:
      return false;
  }
}

// The header check: 0, or the negative reason that the header line reports.
int ParseHeader(const uint8_t *buf, int len, STUN_HEADER_T *hdr) {
  if (len < kStunHeaderLen) {
    if (LogRateLimit(&g_stun_rate_parse)) fprintf(stderr, "\n Error ~ STUN header less than 20 !!\n");
    return -1;
  }
  hdr->msg_type = Be16(buf);
  hdr->msg_len = Be16(buf + 2);
  memcpy(hdr->id.b, buf + 4, sizeof hdr->id.b);
  if (!KnownResponseType(hdr->msg_type)) return -2;
  // The length field must match the body exactly: a 28-byte datagram needs msg_len 8.
  if (hdr->msg_len != len - kStunHeaderLen) return -3;
  return 0;
}

STUN_ADDR_ATTR_T *AddressSlot(STUN_MSG_T *msg, uint16_t type) {
  switch (type) {
    case STUN_ATTR_MAPPED_ADDRESS:
      return &msg->mapped_address;
    case STUN_ATTR_SOURCE_ADDRESS:
      return &msg->source_address;
    case STUN_ATTR_CHANGED_ADDRESS:
      return &msg->changed_address;
    case STUN_ATTR_REFLECTED_FROM:
      return &msg->reflected_from;
    default:
      return nullptr;
  }
}

// Walks the attributes of a body. Every read is checked against the datagram's length; values are
// padded to 4 bytes, so the next attribute starts at the length rounded up.
void WalkAttributes(const uint8_t *buf, int len, STUN_MSG_T *msg, bool binding_response) {
  int pos = kStunHeaderLen;
  // At least the 4-byte type and length must fit before an attribute is read.
  while (pos + 4 <= len) {
    const uint16_t type = Be16(buf + pos);
    const uint16_t alen = Be16(buf + pos + 2);
    const int value = pos + 4;
    if (alen > len - value) break;  // longer than the rest of the body
    // Values are padded to 4 bytes, so an alen of 5 puts the next attribute 8 bytes after the
    // value start.
    const int next = value + ((alen + 3) & ~3);
    if (binding_response) {
      if (STUN_ADDR_ATTR_T *slot = AddressSlot(msg, type)) {
        // Only an IPv4 address value (8 bytes) is stored. Any other length or family is logged and
        // skipped without ending the walk.
        if (alen != 8) {
          if (LogRateLimit(&g_stun_rate_parse))
            fprintf(stderr, "\n Error! address attribute %d of length %d, skipped\n", type, alen);
        } else if (buf[value + 1] != 1) {
          if (LogRateLimit(&g_stun_rate_parse))
            fprintf(stderr, "\n Error! We don't support address faily = %d\n", buf[value + 1]);
        } else {
          slot->present = true;
          slot->type = type;
          slot->len = alen;
          slot->family = buf[value + 1];
          slot->port = Be16(buf + value + 2);
          slot->ip = Be32(buf + value + 4);
        }
      } else if (type == STUN_ATTR_MESSAGE_INTEGRITY || (type & 0x8000) != 0) {
        // Opaque to us: an HMAC, or an optional attribute of a later revision (XOR-MAPPED-ADDRESS...).
      } else {
        if (LogRateLimit(&g_stun_rate_parse)) fprintf(stderr, "\n Mandatory attribute! BUG ~, attr_type = %d\n", type);
        break;
      }
    } else {
      // Error responses keep only the error code and the unknown-attributes flag.
      if (type == STUN_ATTR_ERROR_CODE && alen >= 4) {
        msg->has_error_code = true;
        // The class is the low 3 bits of byte 2 and the number is byte 3. Bytes 0x04 and 0x01 give
        // 401.
        msg->error_code = static_cast<uint16_t>((buf[value + 2] & 0x7) * 100 + buf[value + 3]);
      } else if (type == STUN_ATTR_UNKNOWN_ATTRIBUTES) {
        msg->has_unknown_attributes = true;
      }
    }
    pos = next;
  }
}

bool SameId(const UINT128 &a, const uint8_t *b) { return memcmp(a.b, b, sizeof a.b) == 0; }

// Resolves "host" or "host:port" (port 3478 when absent); false when it names nothing usable.
bool ResolveServer(const std::string &item, StunServer *out) {
  std::string host = item;
  uint16_t port = kStunPort;
  // rfind means the part after the last colon is taken as the port.
  const size_t colon = item.rfind(':');
  if (colon != std::string::npos) {
    host = item.substr(0, colon);
    const std::string p = item.substr(colon + 1);
    // At most five digits, all numeric and not empty, so stoul cannot throw. Values such as 99999
    // are rejected by the range check below.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long v = std::stoul(p);
    // The second request goes to port + 1, so the last port cannot be the first.
    if (v == 0 || v >= 65535) return false;
    port = static_cast<uint16_t>(v);
  }
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo *res = nullptr;
  // Only the first IPv4 result of the lookup is used.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  bool ok = false;
  if (res->ai_addr != nullptr && res->ai_addrlen == sizeof(sockaddr_in)) {
    out->ip = reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    out->port = port;
    ok = out->ip != 0;
  }
  freeaddrinfo(res);
  return ok;
}

int SendRequest(int sock, const UINT128 &id, const StunServer &server, uint16_t port) {
  uint8_t req[kStunHeaderLen];
  stun_binding_request_write(req, sizeof req, id);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = server.ip;
  to.sin_port = htons(port);
  const ssize_t n = sendto(sock, req, sizeof req, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
  // 1 only when all 20 bytes went out. Callers add the result straight into their sent counts.
  return n == static_cast<ssize_t>(sizeof req) ? 1 : 0;
}

// Receives one datagram and reads it as a Binding Response; false (logged) when it is none.
bool ReceiveResponse(int sock, STUN_MSG_T *msg, sockaddr_in *from, const uint8_t **id) {
  // thread_local keeps concurrent receivers apart. The ID pointer handed back points into this
  // buffer, so it stays valid only until the next receive on the same thread.
  static thread_local uint8_t rx[kStunRxMax];
  socklen_t flen = sizeof *from;
  const ssize_t n =
      recvfrom(sock, rx, sizeof rx, MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr *>(from), &flen);
  if (n <= 0) return false;
  // STUN messages are whole 32-bit words, so a length that is not a multiple of 4 cannot be a
  // valid message.
  if (n > kStunRxMax || n % 4 != 0) {
    if (LogRateLimit(&g_stun_rate_len)) fprintf(stderr, "\n Error .. should be divided by 4\n");
    return false;
  }
  if (parse_stun_msg(rx, static_cast<int>(n), msg) != 1) {
    if (LogRateLimit(&g_stun_rate_parse)) fprintf(stderr, "\n parse stun msg error !\n");
    return false;
  }
  // An error response parses successfully but gives no sample, so it is dropped here, with its
  // code logged.
  if (msg->hdr.msg_type != STUN_BINDING_RESPONSE) {
    if (LogRateLimit(&g_stun_rate_foreign) && LogOn(LOG_NAT))
      print_log("\n [STUN] response type 0x%x (error %d) from %s, no sample\n", msg->hdr.msg_type, msg->error_code,
                IpText(from->sin_addr.s_addr).c_str());
    return false;
  }
  *id = rx + 4;
  return true;
}

void DropForeign(const sockaddr_in &from, const char *why) {
  if (LogRateLimit(&g_stun_rate_foreign) && LogOn(LOG_NAT))
    print_log("\n [STUN] answer from %s:%d dropped: %s\n", IpText(from.sin_addr.s_addr).c_str(),
              ntohs(from.sin_port), why);
}

}  // namespace

int parse_stun_msg(const uint8_t *buf, int len, STUN_MSG_T *msg) {
  if (buf == nullptr || msg == nullptr || len < 0) return -1;
  *msg = STUN_MSG_T{};
  const int hr = ParseHeader(buf, len, &msg->hdr);
  if (hr != 0) {
    if (LogRateLimit(&g_stun_rate_parse)) fprintf(stderr, "\n parse stun msg header error! ret = %d\n", hr);
    return -1;
  }
  switch (msg->hdr.msg_type) {
    case STUN_BINDING_REQUEST:
    case STUN_SHARED_SECRET_REQUEST:
      // Requests arriving at a client are not answers, so they are refused.
      return -1;
    case STUN_BINDING_RESPONSE:
      WalkAttributes(buf, len, msg, true);
      return 1;
    case STUN_BINDING_ERROR_RESPONSE:
      WalkAttributes(buf, len, msg, false);
      return 1;
    default:
      return 1;
  }
}

int stun_binding_request_write(void *buf, size_t size, const UINT128 &id) {
  if (buf == nullptr || size < static_cast<size_t>(kStunHeaderLen)) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  // Type 0x0001 (Binding Request) followed by length 0; the request carries no attributes.
  p[0] = 0x00;
  p[1] = 0x01;
  p[2] = 0;
  p[3] = 0;
  memcpy(p + 4, id.b, sizeof id.b);
  return kStunHeaderLen;
}

bool get_rand128(UINT128 *id) {
  if (id == nullptr) return true;
  // Each byte takes the low 8 bits of one p2pc_rand draw.
  for (uint8_t &b : id->b) b = static_cast<uint8_t>(p2pc_rand());
  return true;
}

void get_ip_of_all_stun_servers() {
  StunList &list = stun_list();
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    // A rendezvous list stands, so the setting is not resolved at all.
    if (list.from_rendezvous) return;
  }
  // Resolution may take long: done outside the lock, the list swapped in whole.
  std::vector<StunServer> resolved;
  for (const std::string &item : CurrentSettings().list("stun_servers")) {
    // Only resolved entries count toward the cap, so names that fail to resolve do not use up a
    // slot.
    if (resolved.size() == static_cast<size_t>(kMaxStunSrv)) {
      if (LogOn(LOG_NAT)) print_log("\n [STUN] only the first %d configured servers are used\n", kMaxStunSrv);
      break;
    }
    StunServer s{};
    if (ResolveServer(item, &s))
      resolved.push_back(s);
    else if (LogOn(LOG_NAT))
      print_log("\n [STUN] server \"%.64s\" does not resolve, skipped\n", item.c_str());
  }
  std::lock_guard<std::mutex> lock(list.mutex);
  // Checked again because SetStunSrvIp may have run while the names were being resolved.
  if (list.from_rendezvous) return;  // a list arrived meanwhile: it wins
  list.count = static_cast<int>(resolved.size());
  std::copy(resolved.begin(), resolved.end(), list.servers);
}

int SetStunSrvIp(uint8_t count, const uint8_t *addrs) {
  // A count of 0 leaves the current list in place, flag included.
  if (count == 0 || addrs == nullptr) return 0;
  const int n = std::min<int>(count, kMaxStunSrv);
  StunList &list = stun_list();
  std::lock_guard<std::mutex> lock(list.mutex);
  for (int i = 0; i < n; ++i) {
    // Addresses arrive in network order and are copied unchanged. Each server gets port 3478, so
    // its second request goes to 3479.
    memcpy(&list.servers[i].ip, addrs + 4 * i, 4);
    list.servers[i].port = kStunPort;
  }
  list.count = n;
  list.from_rendezvous = true;
  return n;
}

int CopyStunServers(StunServer *out, int capacity) {
  StunList &list = stun_list();
  std::lock_guard<std::mutex> lock(list.mutex);
  // A negative capacity copies nothing.
  const int n = std::min(list.count, std::max(capacity, 0));
  if (out != nullptr) std::copy(list.servers, list.servers + n, out);
  // With out null this returns the full count; callers use that to ask how many servers are known.
  return out != nullptr ? n : list.count;
}

bool StunListFromRendezvous() {
  StunList &list = stun_list();
  std::lock_guard<std::mutex> lock(list.mutex);
  return list.from_rendezvous;
}

void ResetStunServers() {
  StunList &list = stun_list();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.count = 0;
  list.from_rendezvous = false;
  // Clearing the addresses as well as the count leaves no stale server behind a later shorter
  // list.
  std::fill(std::begin(list.servers), std::end(list.servers), StunServer{});
}

int send_query_to_all_stun_servers(int sock) {
  PassState &ps = pass_state();
  std::lock_guard<std::mutex> lock(ps.mutex);
  // The pass is capped at kMaxStunSampled servers (10), so the sent bits k and 16 + k fit in 32
  // bits.
  ps.count = CopyStunServers(ps.servers, kMaxStunSampled);
  ps.main_sent = 0;
  ps.extra_sent = 0;
  get_rand128(&ps.main_id);
  int sent = 0;
  for (int k = 0; k < ps.count; ++k) {
    // A zero address is skipped without a bit, so the collector expects no answer from it.
    if (ps.servers[k].ip == 0) continue;
    if (SendRequest(sock, ps.main_id, ps.servers[k], ps.servers[k].port)) {
      ps.main_sent |= 1u << k;
      ++sent;
    }
    // The second request goes to port + 1. ResolveServer rejects port 65535, so this add cannot
    // wrap to 0.
    if (SendRequest(sock, ps.main_id, ps.servers[k], static_cast<uint16_t>(ps.servers[k].port + 1))) {
      ps.main_sent |= 1u << (16 + k);
      ++sent;
    }
  }
  return sent;
}

int send_query_to_all_stun_servers_with_varying_local_port(const int *socks, int n) {
  PassState &ps = pass_state();
  std::lock_guard<std::mutex> lock(ps.mutex);
  // Normally the main send has already filled the pass, so socket k asks the same server k. The
  // list is copied here only when no pass exists yet.
  if (ps.count == 0) ps.count = CopyStunServers(ps.servers, kMaxStunSampled);
  ps.extra_sent = 0;
  if (ps.count == 0) {
    printf("\n stun_srv_cnt = %d!\n", ps.count);
    return 0;
  }
  get_rand128(&ps.extra_id);
  int sent = 0;
  for (int k = 0; socks != nullptr && k < n && k < ps.count; ++k) {
    // Extra socket k always asks server k, so only min(n, count) servers get an extra request.
    if (ps.servers[k].ip == 0 || socks[k] < 0) continue;
    if (SendRequest(socks[k], ps.extra_id, ps.servers[k], ps.servers[k].port)) {
      ps.extra_sent |= 1u << k;
      ++sent;
    }
  }
  return sent;
}

int stun_get_all_wan_ports_in_fd(const int *socks, int n, int sock, uint16_t *ports, uint32_t *wan, int *answers) {
  // A snapshot taken so that the long wait runs without holding the pass lock.
  PassState ps_copy;
  {
    PassState &ps = pass_state();
    std::lock_guard<std::mutex> lock(ps.mutex);
    ps_copy.count = ps.count;
    std::copy(ps.servers, ps.servers + kMaxStunSampled, ps_copy.servers);
    ps_copy.main_id = ps.main_id;
    ps_copy.extra_id = ps.extra_id;
    ps_copy.main_sent = ps.main_sent;
    ps_copy.extra_sent = ps.extra_sent;
  }
  const int cnt = std::min(ps_copy.count, kMaxStunSampled);
  uint32_t wan_local = 0;
  int answered = 0;
  // All three groups are zeroed first, so an index with no answer reads 0.
  if (ports != nullptr) std::fill(ports, ports + 3 * cnt, 0);
  if (wan != nullptr) *wan = 0;
  if (answers != nullptr) *answers = 0;
  if (cnt == 0) return 0;

  // fds[0] is the main socket and fds[1 + k] is extra socket k. A null socks gives fd -1, which
  // poll ignores.
  const int extras = std::max(0, std::min(n, cnt));
  // One expected answer per sent bit. For example, 3 servers asked on both ports plus 3 extra
  // sockets makes 9.
  int expected = __builtin_popcount(ps_copy.main_sent) + __builtin_popcount(ps_copy.extra_sent);
  uint32_t got_main = 0, got_extra = 0;

  std::vector<pollfd> fds;
  fds.push_back(pollfd{sock, POLLIN, 0});
  for (int k = 0; k < extras; ++k) fds.push_back(pollfd{socks != nullptr ? socks[k] : -1, POLLIN, 0});

  // Tracks the mapped address across answers and logs each change, starting from 0. A mapped
  // address equal to the local address means there is no NAT, so the type is set to public.
  auto note_wan = [&](uint32_t mapped_net) {
    if (mapped_net == wan_local) return;
    print_log("\n [STUN] WAN IP changed from %s ", IpText(wan_local).c_str());
    print_log("to %s\n", IpText(mapped_net).c_str());
    wan_local = mapped_net;
    if (mapped_net == my_local_ip.load()) g_nat_type = NAT_TYPE_PUBLIC;
  };

  // A pass ends on silence; a flood of rejected datagrams is bounded by the receive budget.
  int passes = 0, receives = 0;
  // passes counts only rounds that took a sample, so at most three rounds per server can yield
  // samples.
  const int max_passes = 3 * cnt;
  // Rejected datagrams also count toward this budget: with 9 expected, at most 320 receives before
  // the loop stops.
  const int max_receives = 32 * (expected + 1);
  while (expected > 0 && passes < max_passes && receives < max_receives) {
    for (pollfd &p : fds) p.revents = 0;
    const int ready = poll(fds.data(), fds.size(), kSamplingWaitMs);
    if (ready <= 0) {
      if (ready < 0 && errno == EINTR) continue;
      break;  // silence or an error ends the sampling
    }
    bool took = false;
    // POLLERR is read too, so a pending socket error is drained by recvfrom instead of waking poll
    // again and again.
    if (fds[0].revents & (POLLIN | POLLERR)) {
      ++receives;
      STUN_MSG_T msg;
      sockaddr_in from{};
      const uint8_t *id = nullptr;
      if (ReceiveResponse(sock, &msg, &from, &id)) {
        int k = -1;
        // If two servers share an address, the answer goes to the highest index among them.
        for (int j = 0; j < cnt; ++j)
          if (ps_copy.servers[j].ip != 0 && ps_copy.servers[j].ip == from.sin_addr.s_addr) k = j;
        const uint16_t sport = ntohs(from.sin_port);
        if (k < 0) {
          DropForeign(from, "no server of this pass");
        } else if (!SameId(ps_copy.main_id, id)) {
          DropForeign(from, "another transaction");
        } else if (sport != ps_copy.servers[k].port && sport != ps_copy.servers[k].port + 1) {
          DropForeign(from, "a port that was not asked");
        } else if (!msg.mapped_address.present) {
          DropForeign(from, "no mapped address");
        } else {
          // The port the answer came from tells which of the two requests it answers. Source port
          // 3479 with base 3478 is a second-port sample, stored at cnt + k.
          const bool first = sport == ps_copy.servers[k].port;
          const uint32_t bit = first ? (1u << k) : (1u << (16 + k));
          // A repeated answer to the same request is ignored, so expected drops only once for each
          // request.
          if ((got_main & bit) == 0) {
            got_main |= bit;
            took = true;
            --expected;
            if (first) {
              // Counts only first-port answers; this becomes *answers.
              ++answered;
              if (ports != nullptr) ports[k] = msg.mapped_address.port;
            } else if (ports != nullptr) {
              ports[cnt + k] = msg.mapped_address.port;
            }
            // The attribute holds the address in host order; htonl turns it back to network order
            // for comparison and logging.
            note_wan(htonl(msg.mapped_address.ip));
          }
        }
      }
    }
    for (int k = 0; k < extras; ++k) {
      if ((fds[1 + k].revents & (POLLIN | POLLERR)) == 0) continue;
      ++receives;
      STUN_MSG_T msg;
      sockaddr_in from{};
      const uint8_t *id = nullptr;
      if (!ReceiveResponse(socks[k], &msg, &from, &id)) continue;
      // Socket k must be answered by its own server on its first port; an answer from anything
      // else is not a sample.
      if (from.sin_addr.s_addr != ps_copy.servers[k].ip || ntohs(from.sin_port) != ps_copy.servers[k].port) {
        DropForeign(from, "not the server this socket asked");
      } else if (!SameId(ps_copy.extra_id, id)) {
        DropForeign(from, "another transaction");
      } else if (!msg.mapped_address.present) {
        DropForeign(from, "no mapped address");
      } else if ((got_extra & (1u << k)) == 0) {
        got_extra |= 1u << k;
        took = true;
        --expected;
        // Extra socket k's mapped port goes to the third group, at 2 * cnt + k.
        if (ports != nullptr) ports[2 * cnt + k] = msg.mapped_address.port;
      }
    }
    // A round that only rejected datagrams does not count as a pass.
    if (took) ++passes;
  }
  if (wan != nullptr) *wan = wan_local;
  if (answers != nullptr) *answers = answered;
  return cnt;
}

namespace {

// One Binding Request of the offered samplings, and what its answer gave.
struct Ask {
  // answered is set to true for a request that was never sent. CollectAsks then skips it, and
  // callers keep a separate sent record to tell the two cases apart.
  int sock;
  StunServer server;
  UINT128 id;
  bool answered;
  uint16_t mapped_port;
  uint32_t mapped_ip;  // network order
};

// Collects the answers to `asks`, each matched by its socket, the server and port asked and its
// transaction ID. Ends when all are in, after 1,005 ms of silence, or after a bounded number of
// rejected datagrams.
void CollectAsks(std::vector<Ask> &asks) {
  std::vector<pollfd> fds;
  int expected = 0;
  for (const Ask &a : asks) {
    if (a.answered) continue;  // never sent
    ++expected;
    bool have = false;
    // Several asks may share one socket; it is polled once.
    for (const pollfd &p : fds) have = have || p.fd == a.sock;
    if (!have) fds.push_back(pollfd{a.sock, POLLIN, 0});
  }
  int receives = 0;
  const int max_receives = 32 * (expected + 1);
  while (expected > 0 && receives < max_receives) {
    for (pollfd &p : fds) p.revents = 0;
    const int ready = poll(fds.data(), fds.size(), kSamplingWaitMs);
    if (ready <= 0) {
      if (ready < 0 && errno == EINTR) continue;
      break;
    }
    for (const pollfd &p : fds) {
      if ((p.revents & (POLLIN | POLLERR)) == 0) continue;
      ++receives;
      STUN_MSG_T msg;
      sockaddr_in from{};
      const uint8_t *id = nullptr;
      if (!ReceiveResponse(p.fd, &msg, &from, &id)) continue;
      Ask *match = nullptr;
      // An answer must match the socket, server address, server port and ID. Among several matches
      // the last unanswered one is taken.
      for (Ask &a : asks)
        if (!a.answered && a.sock == p.fd && a.server.ip == from.sin_addr.s_addr &&
            a.server.port == ntohs(from.sin_port) && SameId(a.id, id))
          match = &a;
      if (match == nullptr) {
        DropForeign(from, "not an answer to a request of this sampling");
      } else if (!msg.mapped_address.present) {
        DropForeign(from, "no mapped address");
      } else {
        match->answered = true;
        match->mapped_port = msg.mapped_address.port;
        match->mapped_ip = htonl(msg.mapped_address.ip);
        --expected;
      }
    }
  }
}

}  // namespace

int stun_get_all_wan_ports(int sock, uint16_t *ports, int capacity, uint32_t *wan) {
  if (wan != nullptr) *wan = 0;
  // Resolves the setting only when the list is empty, so a list already in use is sampled as it
  // is.
  QueryDnsOfStunServer();
  StunServer servers[kMaxStunSampled];
  const int cnt = CopyStunServers(servers, std::min(std::max(capacity, 0), kMaxStunSampled));
  if (ports != nullptr) std::fill(ports, ports + cnt, 0);
  if (cnt == 0 || sock < 0) return 0;
  UINT128 id{};
  get_rand128(&id);
  std::vector<Ask> asks;
  for (int k = 0; k < cnt; ++k) {
    Ask a{sock, servers[k], id, true, 0, 0};
    // A server without an address or a failed send waits for nothing.
    if (servers[k].ip != 0 && SendRequest(sock, id, servers[k], servers[k].port)) a.answered = false;
    asks.push_back(a);
  }
  // Needed because CollectAsks leaves unsent asks with answered set to true, which would otherwise
  // look like an answer of port 0.
  std::vector<bool> sent;
  for (const Ask &a : asks) sent.push_back(!a.answered);
  CollectAsks(asks);
  for (int k = 0; k < cnt; ++k) {
    if (!sent[k] || !asks[k].answered) continue;
    if (ports != nullptr) ports[k] = asks[k].mapped_port;
    // *wan takes the first answering server in list order.
    if (wan != nullptr && *wan == 0) *wan = asks[k].mapped_ip;
  }
  return cnt;
}

int stun_get_all_wan_ports_with_varying_local_port(const int *socks, int n, uint16_t *ports) {
  QueryDnsOfStunServer();
  StunServer servers[kMaxStunSampled];
  // The pass is bounded by n, so server k always has a socket k.
  const int cnt = socks == nullptr ? 0 : CopyStunServers(servers, std::min(std::max(n, 0), kMaxStunSampled));
  if (ports != nullptr) std::fill(ports, ports + cnt, 0);
  if (cnt == 0) return 0;
  std::vector<Ask> asks;
  std::vector<bool> sent;
  for (int k = 0; k < cnt; ++k) {
    Ask a{socks[k], servers[k], {}, true, 0, 0};
    get_rand128(&a.id);
    // Each socket gets its own fresh ID. A negative socket or a zero address is not sent.
    if (socks[k] >= 0 && servers[k].ip != 0 && SendRequest(socks[k], a.id, servers[k], servers[k].port))
      a.answered = false;
    sent.push_back(!a.answered);
    asks.push_back(a);
  }
  CollectAsks(asks);
  for (int k = 0; k < cnt; ++k)
    if (sent[k] && asks[k].answered && ports != nullptr) ports[k] = asks[k].mapped_port;
  return cnt;
}

int QueryDnsOfStunServer() {
  // Resolves only when nothing is known, and never replaces a rendezvous list.
  if (CopyStunServers(nullptr, 0) == 0) get_ip_of_all_stun_servers();
  return CopyStunServers(nullptr, 0);
}

int StunSampleForNatType(int mainSock, const int *testSocks, int testCount, uint16_t *samples, int stride,
                         int *answers3478) {
  // Always resolves again, unless a rendezvous list is held.
  get_ip_of_all_stun_servers();
  send_query_to_all_stun_servers(mainSock);
  send_query_to_all_stun_servers_with_varying_local_port(testSocks, testCount);
  uint32_t wan = 0;
  int answers = 0;
  const int n = stun_get_all_wan_ports_in_fd(testSocks, testCount, mainSock, stun_wan_ports, &wan, &answers);
  // Only a nonzero mapped address that differs from the known one is stored.
  if (wan != 0 && wan != my_wan_ip.load()) my_wan_ip = wan;
  // Rows are copied only when they fit. With n = 3 and stride 5, groups 0..2, 3..5 and 6..8 land
  // at samples 0..2, 5..7 and 10..12.
  if (samples != nullptr && stride >= n) {
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < n; ++j) samples[r * stride + j] = stun_wan_ports[r * n + j];
  }
  if (answers3478 != nullptr) *answers3478 = answers;
  return n;
}

int stun_list_request_write(void *buf, size_t size, uint8_t seq) {
  if (buf == nullptr || size < static_cast<size_t>(kStunListReqLen)) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  memset(p, 0, kStunListReqLen);
  // Byte 0 is a fresh random value each time. The remaining bytes up to 52 stay zero, as the
  // memset left them.
  p[0] = static_cast<uint8_t>(p2pc_rand());
  p[1] = kStunListReqLen;
  p[2] = seq;
  p[3] = STUN_SRV_LIST_REQ_OP;
  p[4] = 1;
  p[5] = 0x88;
  return kStunListReqLen;
}

int stun_list_answer_read(const uint8_t *data, size_t size, uint8_t *addrs, int capacity, int *count) {
  if (data == nullptr || count == nullptr || size < static_cast<size_t>(kStunListAnswerHeader)) return -1;
  *count = 0;
  if (data[3] != STUN_SRV_LIST_REP_OP) return -2;
  // Counts only whole addresses after the 7-byte header: a 19-byte answer holds 3.
  const size_t fit = (size - kStunListAnswerHeader) / 4;
  // An announced count of 5 with room for 3 and a capacity of 2 copies 2 addresses.
  size_t n = std::min<size_t>({data[6], fit, static_cast<size_t>(kMaxStunSrv)});
  n = std::min<size_t>(n, static_cast<size_t>(std::max(capacity, 0)));
  // A null addrs still returns 0, with *count set to 0.
  if (addrs == nullptr) n = 0;
  if (n > 0) memcpy(addrs, data + kStunListAnswerHeader, 4 * n);
  *count = static_cast<int>(n);
  return 0;
}
