/*
 * Runs the tunnel thread, which serves datagrams from the engine's tunnel links on a loopback UDP
 * socket and moves their payloads to and from relay tunnels. Each datagram is a header of
 * kTunnelHdrLen bytes followed by a carried record. A creation op opens a tunnel to a relay; any
 * other op looks its tunnel up by ID and writes the carried bytes into it. Bytes read from a
 * tunnel are descrambled and sent back to the engine address recorded for its channel. Tunnels sit
 * on one list headed by first_tunnel and guarded by g_tunnel_Mutex: they are marked released
 * first, then unlinked and destroyed outside the mutex by FreeUpUnusedTunnel. Creations in
 * progress live only in the loop's ThreadState until they connect.
 */
#include "tunnel/tunnel.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byte_order.h"
#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "base/config.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"

// Port the tunnel thread has bound, or 0 when no loop serves. SendPkt2TunnelThread reads it on
// each send, so a fallback port chosen by BindTunnelThreadSocket still reaches every sender.
std::atomic<uint16_t> TUNNEL_THREAD_LISTEN_PORT{0};
// Head of the tunnel list. Both TunnelListPush and FinishCreation push at the front, so walks from
// here meet the newest tunnel first.
tunnel *first_tunnel = nullptr;

// The mutex is a function-local static, so it is constructed on first call and does not depend on
// static initialization order.
std::mutex &TunnelListMutex() {
  static std::mutex m;
  return m;
}

namespace {

// A four-byte prefix. When t->fc is set, HandleTunnelPayload forwards a tunnel payload that starts
// with these bytes without descrambling it.
constexpr uint8_t kRobustMarkerBytes[4] = {0x21, 0x43, 0x65, 0x87};
// Size of the CLOSE confirmation. Carried bytes beyond 40 are cut off, and a shorter carried
// record is zero-padded.
constexpr int kCloseConfirmLen = 40;
// Caps the datagrams read from the loopback socket in one pass, so a burst cannot hold tunnels and
// creations off for long.
constexpr int kMaxDatagramsPerPass = 64;
// Only this many tunnels from the head of the list are polled in one pass. Tunnels further down,
// which were pushed earlier, wait until the list shrinks.
constexpr int kTunnelPollCap = 256;
constexpr int kRequestRegistrySize = 64;

// Keys of the rate limits of lines driven by what the engine or a relay sends.
const char g_tun_rate_id = 0, g_tun_rate_none = 0, g_tun_rate_short = 0, g_tun_rate_decrypt = 0, g_tun_rate_signal = 0,
           g_tun_rate_foreign = 0, g_tun_rate_unknown = 0;

// Ties a tunnel ID to the osr_id of the request that announced it. A tunnel_id of 0 marks a free
// slot, which is why RegisterTunnelRequest refuses ID 0.
struct RequestEntry {
  uint32_t tunnel_id;
  uint8_t osr_id[4];
};
// As a global it starts zeroed, so every slot starts free.
RequestEntry g_requests[kRequestRegistrySize];  // under the list mutex
// Ring index of the slot to overwrite when no slot is free. It advances only on such an overwrite.
int g_request_next = 0;

// Copy of the pending creation count that other threads can read without touching the loop's
// vector.
std::atomic<int> g_creations{0};
std::atomic<bool> g_stop_loop{false};
// eventfd of the running loop, or -1. StopTunnelThreadLoop writes to it so poll returns at once.
std::atomic<int> g_wake_fd{-1};

bool IsLoopback(const sockaddr_in &a) { return a.sin_addr.s_addr == htonl(INADDR_LOOPBACK); }

// True when the first four bytes are all kMarkerByte. This is the same prefix that
// MakeServerClosePacket writes on its long form.
bool StartsWithControlMarker(const uint8_t *p, int n) {
  return n >= 4 && p[0] == kMarkerByte && p[1] == kMarkerByte && p[2] == kMarkerByte && p[3] == kMarkerByte;
}

// The caller must hold g_tunnel_Mutex. Released tunnels are skipped, so a released ID counts as
// absent. The first match from the head, which is the newest, wins.
tunnel *FindLocked(uint32_t id) {
  for (tunnel *t = first_tunnel; t != nullptr; t = t->next)
    if (t->tunnel_id == id && !t->released.load()) return t;
  return nullptr;
}

// Matches on the ID alone and ignores osr_id. The caller must hold the mutex.
bool RegisteredLocked(uint32_t id) {
  for (const RequestEntry &e : g_requests)
    if (e.tunnel_id == id) return true;
  return false;
}

// Only marks the tunnel, and the caller must hold the mutex. The tunnel stays linked until
// FreeUpUnusedTunnel unlinks and destroys it, so pointers taken earlier still point at a live
// object.
void ReleaseLocked(tunnel *t, const char *reason) {
  memset(t->cam_id, 0, sizeof t->cam_id);
  memset(t->osr_id, 0, sizeof t->osr_id);
  t->released.store(true);
  if (LogOn(LOG_KEEPALIVE))
    print_log("\n Release Tunnel %p, reason = %s\n", static_cast<void *>(t), reason ? reason : "");
}

// An fd of 0 or below counts as "no socket" here, matching the 0 that the tunnel fields hold when
// a channel has not been set.
ssize_t SendDatagram(int fd, const void *data, size_t n, const sockaddr_in &to) {
  if (fd <= 0) return -1;
  return sendto(fd, data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// Answer to a creation: the request record with op and sender rewritten.
void AnswerCreation(int htsock, const uint8_t *carried, uint8_t op, const uint8_t *cam_id, const uint8_t *osr_id,
                    const sockaddr_in &to, bool server_reached = false) {
  // Starts from a copy of the first kHttpRelayFormatLen carried bytes. It then overwrites the op
  // at byte 3, the sender at byte 5, cam_id at 7..9 and osr_id at 10..13, which are the offsets
  // http_relay_write uses.
  uint8_t answer[kHttpRelayFormatLen];
  memcpy(answer, carried, sizeof answer);
  answer[3] = op;
  answer[5] = kTunnelThreadMagic;
  // Set only on the failure answer from FinishCreation, from the connector's reached(). Every
  // other answer sends 0.
  answer[kRelayServerReachedPos] = server_reached ? 1 : 0;
  if (cam_id != nullptr) memcpy(answer + 7, cam_id, 3);
  if (osr_id != nullptr) memcpy(answer + 10, osr_id, 4);
  const ssize_t r = SendDatagram(htsock, answer, sizeof answer, to);
  if (r != static_cast<ssize_t>(sizeof answer) && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - send back created tunnel error!!! sent %d bytes, we expect %d bytes\n", static_cast<int>(r),
              kHttpRelayFormatLen);
}

// Each cam_id byte is printed plus one. For example, bytes {0, 4, 9} print as 001005010.
void LogCreateFail(const uint8_t *cam_id) {
  if (LogOn(LOG_TUNNEL)) print_log("\n tunnel camID = %03d%03d%03d\n", cam_id[0] + 1, cam_id[1] + 1, cam_id[2] + 1);
}

// A creation that runs on the thread's loop. Its record goes on the list only once connected.
struct PendingCreation {
  std::unique_ptr<TunnelConnector> connector;
  uint8_t carried[kHttpRelayFormatLen];
  TUNNEL_THREAD_PKT_HDR_T hdr;
  sockaddr_in from;
};

// State of one run of TunnelThreadLoop. It lives on that function's stack and is reached through
// g_thread.
struct ThreadState {
  int htsock = -1;
  std::vector<PendingCreation> creations;
};
// Null outside the loop. StartCreation uses that to run a creation to its end synchronously.
ThreadState *g_thread = nullptr;  // the running loop's state; tunnel thread only

// Reads the loop's vector without a lock, so it is only sound on the tunnel thread.
bool CreationInProgress(uint32_t id) {
  if (g_thread == nullptr) return false;
  for (const PendingCreation &p : g_thread->creations)
    if (p.hdr.tunnel_id == id) return true;
  return false;
}

// Checks of a creation request shared by both forms. The relay's dotted address and port on
// success; false (logged) when the request cannot be served.
bool CheckCreation(const HTTP_RELAY_FORMAT_T &rec, uint32_t tunnel_id, bool check_registry, char *host,
                   size_t host_size, int *port) {
  if (rec.cam_id[0] == 0 && rec.cam_id[1] == 0 && rec.cam_id[2] == 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n Err - [%s:%d] p->cam_id is NULL!!!\n", "ProcessP2PcMainThreadPackets", __LINE__);
    return false;
  }
  if (rec.relay_ip == 0 || rec.relay_port == 0) return false;
  if (check_registry && !TunnelRequestRegistered(tunnel_id, rec.osr_id)) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n err - ProcessConnectTunnelReq, can NOT find window no!\n");
    return false;
  }
  // relay_ip was copied raw from the wire by http_relay_read, so its bytes are already in dotted
  // order.
  const uint8_t *ip = reinterpret_cast<const uint8_t *>(&rec.relay_ip);
  snprintf(host, host_size, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  *port = rec.relay_port;
  if (LogOn(LOG_TUNNEL | LOG_NAT)) print_log("\n\t\t\tconnecting to tunnel IP %s:%d\n", host, *port);
  return true;
}

// The new tunnel takes the identity of the request that made it.
void AdoptCreated(tunnel *t, const HTTP_RELAY_FORMAT_T &rec, const TUNNEL_THREAD_PKT_HDR_T &hdr, int htsock,
                  const sockaddr_in &from) {
  memcpy(t->cam_id, rec.cam_id, 3);
  memcpy(t->osr_id, rec.osr_id, 4);
  t->ch1_fd = htsock;
  t->ch_type = hdr.ch_type;
  t->ch1_addr = from;
  t->last_op_ch1 = HTTP_TUNNEL_CREATE_REQ_OP;
  t->tunnel_id = hdr.tunnel_id;
  t->srv_magic = hdr.srv_magic;
  if (LogOn(LOG_TUNNEL))
    print_log("\n OOO newly create tunnel = %p, p->camid = %03d%03d%03d, time = %u s\n", static_cast<void *>(t),
              rec.cam_id[0] + 1, rec.cam_id[1] + 1, rec.cam_id[2] + 1, wallclock_sec());
}

// A connector that did not reach kDone gets a FAIL answer and its tunnel is left to the connector.
// Otherwise the lookup for a live tunnel with the same ID and the insertion happen under one lock,
// so two creations cannot both insert. The OK answer goes out only after the tunnel is on the list
// and can be found by ID.
void FinishCreation(PendingCreation &p, int htsock) {
  HTTP_RELAY_FORMAT_T rec{};
  http_relay_read(p.carried, sizeof p.carried, &rec);
  if (p.connector->phase() != TunnelConnector::Phase::kDone) {
    AnswerCreation(htsock, p.carried, HTTP_TUNNEL_CREATE_FAIL_OP, nullptr, nullptr, p.from, p.connector->reached());
    LogCreateFail(rec.cam_id);
    return;
  }
  // From here on, the caller owns the tunnel: it is either linked or destroyed below.
  tunnel *t = p.connector->Release();
  AdoptCreated(t, rec, p.hdr, htsock, p.from);
  bool duplicate = false;
  {
    std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
    duplicate = FindLocked(p.hdr.tunnel_id) != nullptr;
    if (!duplicate) {
      t->next = first_tunnel;
      first_tunnel = t;
    }
  }
  if (duplicate) {
    // Never two tunnels with one ID: the later one goes.
    tunnel_destroy(t);
    return;
  }
  AnswerCreation(htsock, p.carried, HTTP_TUNNEL_CREATE_OK_OP, rec.cam_id, rec.osr_id, p.from);
}

// Op 0xD0 on the thread: answered at once when it cannot be served or names a live tunnel, else a
// creation starts on the loop.
int StartCreation(int htsock, const TUNNEL_THREAD_PKT_HDR_T &hdr, const uint8_t *carried, const sockaddr_in &from) {
  HTTP_RELAY_FORMAT_T rec{};
  http_relay_read(carried, kHttpRelayFormatLen, &rec);
  {
    std::unique_lock<std::mutex> lock(g_tunnel_Mutex);
    if (tunnel *live = FindLocked(hdr.tunnel_id)) {
      // The engine asks again because our answer was lost: the tunnel it asked for is there.
      uint8_t cam[3], osr[4];
      memcpy(cam, live->cam_id, 3);
      memcpy(osr, live->osr_id, 4);
      lock.unlock();
      AnswerCreation(htsock, carried, HTTP_TUNNEL_CREATE_OK_OP, cam, osr, from);
      return TT_OK;
    }
  }
  if (CreationInProgress(hdr.tunnel_id)) return TT_OK;  // the answer comes when it is done

  char host[32];
  int port = 0;
  tunnel *t = nullptr;
  if (CheckCreation(rec, hdr.tunnel_id, true, host, sizeof host, &port))
    t = tunnel_new_client(host, port, nullptr, 0, nullptr, nullptr);
  if (t == nullptr) {
    AnswerCreation(htsock, carried, HTTP_TUNNEL_CREATE_FAIL_OP, nullptr, nullptr, from);
    LogCreateFail(rec.cam_id);
    return TT_CREATE_FAILED;
  }
  PendingCreation p;
  p.connector = std::make_unique<TunnelConnector>(t);
  memcpy(p.carried, carried, sizeof p.carried);
  p.hdr = hdr;
  p.from = from;
  // Deadlines are in gettime_ms milliseconds, so later Step calls must pass the same clock.
  p.connector->Start(gettime_ms());
  if (g_thread == nullptr) {
    // Outside the running loop (tests): run it to the end here.
    while (p.connector->fd() >= 0) {
      // Each wait lasts at most 100 ms or until the connector's deadline. A timeout calls Step
      // with revents 0 so the connector can act on its deadline. The loop ends when the connector
      // gives up its fd.
      pollfd pf{p.connector->fd(), p.connector->events(), 0};
      const uint64_t now = gettime_ms();
      const int wait = p.connector->deadline_ms() > now
                           ? static_cast<int>(std::min<uint64_t>(p.connector->deadline_ms() - now, 100))
                           : 0;
      const int r = poll(&pf, 1, wait);
      p.connector->Step(r > 0 ? pf.revents : 0, gettime_ms());
    }
    const bool ok = p.connector->phase() == TunnelConnector::Phase::kDone;
    FinishCreation(p, htsock);
    return ok ? TT_OK : TT_CREATE_FAILED;
  }
  // The connector finished or failed inside Start, so nothing is left to poll.
  if (p.connector->fd() < 0) {
    FinishCreation(p, htsock);
    return TT_OK;
  }
  g_thread->creations.push_back(std::move(p));
  // Published after every change so TunnelCreationsInProgress sees the current count.
  g_creations.store(static_cast<int>(g_thread->creations.size()));
  return TT_OK;
}

void WriteCarried(tunnel *t, uint8_t code, const uint8_t *data, int n) {
  // A failed write is the tunnel's own problem: the reader reports its end soon after.
  tunnel_write_request(t, code, data, static_cast<size_t>(n));
}

}  // namespace

// ---- Wire forms ---------------------------------------------------------------------------------

int tunnel_hdr_read(const void *data, size_t size, TUNNEL_THREAD_PKT_HDR_T *out) {
  if (data == nullptr || out == nullptr || size < kTunnelHdrLen) return -1;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  out->tunnel_id = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  out->id = p[4];
  out->op = p[5];
  out->ch_type = p[6];
  out->reserved = p[7];
  out->srv_magic = p[8];
  out->fc = p[9];
  return 0;
}

// The exact inverse of tunnel_hdr_read. Returns the bytes written, or -1 under the same
// conditions.
int tunnel_hdr_write(void *buf, size_t size, const TUNNEL_THREAD_PKT_HDR_T *in) {
  if (buf == nullptr || in == nullptr || size < kTunnelHdrLen) return -1;
  uint8_t *p = static_cast<uint8_t *>(buf);
  p[0] = static_cast<uint8_t>(in->tunnel_id);
  p[1] = static_cast<uint8_t>(in->tunnel_id >> 8);
  p[2] = static_cast<uint8_t>(in->tunnel_id >> 16);
  p[3] = static_cast<uint8_t>(in->tunnel_id >> 24);
  p[4] = in->id;
  p[5] = in->op;
  p[6] = in->ch_type;
  p[7] = in->reserved;
  p[8] = in->srv_magic;
  p[9] = in->fc;
  return kTunnelHdrLen;
}

// Byte 6 is not read. relay_ip is copied raw, while relay_port is big-endian: bytes 1F 90 read as
// 8080.
int http_relay_read(const void *data, size_t size, HTTP_RELAY_FORMAT_T *out) {
  if (data == nullptr || out == nullptr || size < kHttpRelayFormatLen) return -1;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  out->key = p[0];
  out->len = p[1];
  out->seq = p[2];
  out->op = p[3];
  out->ver = p[4];
  out->sender = p[5];
  memcpy(out->cam_id, p + 7, 3);
  memcpy(out->osr_id, p + 10, 4);
  memcpy(&out->relay_ip, p + 14, 4);
  out->relay_port = wire::Be16(p + 18);
  return 0;
}

int http_relay_write(void *buf, size_t size, const HTTP_RELAY_FORMAT_T *in) {
  if (buf == nullptr || in == nullptr || size < kHttpRelayFormatLen) return -1;
  uint8_t *p = static_cast<uint8_t *>(buf);
  // Zeroing first leaves byte 6, which has no field, at 0.
  memset(p, 0, kHttpRelayFormatLen);
  p[0] = in->key;
  p[1] = in->len;
  p[2] = in->seq;
  p[3] = in->op;
  p[4] = in->ver;
  p[5] = in->sender;
  memcpy(p + 7, in->cam_id, 3);
  memcpy(p + 10, in->osr_id, 4);
  memcpy(p + 14, &in->relay_ip, 4);
  wire::PutBe16(p + 18, in->relay_port);
  return kHttpRelayFormatLen;
}

// ---- List operations ----------------------------------------------------------------------------

void TunnelListPush(tunnel *t) {
  if (t == nullptr) return;
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  t->next = first_tunnel;
  first_tunnel = t;
}

// The lock is dropped before returning, so the pointer is used without it. Fields written later
// are guarded only where callers take the mutex themselves.
tunnel *FindTunnelbyTunnelID(uint32_t tunnelId) {
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  return FindLocked(tunnelId);
}

// Marks the tunnel under the list mutex. Unlinking and freeing are left to FreeUpUnusedTunnel.
bool ReleaseTunnel(tunnel *t, const char *reason) {
  if (t == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  ReleaseLocked(t, reason);
  return false;
}

// Registry entries for the ID are cleared even when no live tunnel carries it. A later creation
// request with that ID then fails its registry check.
bool ReleaseTunnelByID(uint32_t tunnelId, const char *reason) {
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  for (RequestEntry &e : g_requests)
    if (e.tunnel_id == tunnelId) e = RequestEntry{};
  tunnel *t = FindLocked(tunnelId);
  if (t == nullptr) return false;
  ReleaseLocked(t, reason);
  return true;
}

bool TunnelAlive(uint32_t tunnelId) {
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  return FindLocked(tunnelId) != nullptr;
}

// Draws until the value is non-zero and is used neither in the registry nor by any tunnel on the
// list. The list check counts released tunnels too, unlike FindLocked. The mutex is taken anew for
// each draw.
uint32_t NewTunnelId() {
  for (;;) {
    const uint32_t id = p2pc_rand();
    if (id == 0) continue;
    std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
    bool used = RegisteredLocked(id);
    for (tunnel *t = first_tunnel; t != nullptr && !used; t = t->next) used = t->tunnel_id == id;
    if (!used) return id;
  }
}

// Walking by the address of each link unlinks the head and inner nodes alike. Returns t's
// successor so a caller walking the list can go on. Returns null when t is not on the list or was
// its last node.
tunnel *RemoveTunnelFromTunnelList(tunnel *t) {
  if (t == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  for (tunnel **link = &first_tunnel; *link != nullptr; link = &(*link)->next) {
    if (*link == t) {
      *link = t->next;
      tunnel *next = t->next;
      t->next = nullptr;
      t->fc = false;
      return next;
    }
  }
  return nullptr;
}

// Released tunnels are collected under the mutex and destroyed after it is dropped. A
// tunnel_destroy result other than 1 is only logged.
void FreeUpUnusedTunnel() {
  std::vector<tunnel *> gone;
  {
    std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
    for (tunnel **link = &first_tunnel; *link != nullptr;) {
      tunnel *t = *link;
      if (t->released.load()) {
        *link = t->next;
        t->next = nullptr;
        t->fc = false;
        gone.push_back(t);
      } else {
        link = &t->next;
      }
    }
  }
  // Destroying writes CLOSE to the relay: never under the list mutex.
  for (tunnel *t : gone)
    if (tunnel_destroy(t) != 1 && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n Err @@@@@@ tunnel_destroy() failed!! tunnel = %p\n", static_cast<void *>(t));
}

// Skips private_use tunnels. Any fd outside 1..FD_SETSIZE-1 is left out, since FD_SET beyond the
// set's size is undefined.
void SetAllHTSockfdReadset(fd_set *set) {
  if (set == nullptr) return;
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  for (tunnel *t = first_tunnel; t != nullptr; t = t->next) {
    if (t->private_use) continue;
    for (int fd : {t->get_sock, t->post_sock, t->ch1_fd})
      if (fd > 0 && fd < FD_SETSIZE) FD_SET(fd, set);
  }
}

// Takes the highest of the same three sockets over non-private tunnels. Returns 0 for an empty
// list.
uint32_t CalcMaxHTSockfd() {
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  int max_fd = 0;
  for (tunnel *t = first_tunnel; t != nullptr; t = t->next) {
    if (t->private_use) continue;
    max_fd = std::max({max_fd, t->get_sock, t->post_sock, t->ch1_fd});
  }
  return static_cast<uint32_t>(max_fd);
}

// The frame codes HandleTunnelPackets accepts from a relay. Any other code makes it return -2.
bool IsHttpTunnelPkt(uint8_t code) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 8: case 9: case 0x40: case 0x45: case 0x46: case 0x47:
      return true;
    default:
      return false;
  }
}

// Returns the first match from the head, and does not skip released tunnels.
tunnel *FindTunnelbyCamID(const uint8_t camId3[3], uint8_t srvMagic) {
  if (camId3 == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  for (tunnel *t = first_tunnel; t != nullptr; t = t->next)
    if (memcmp(t->cam_id, camId3, 3) == 0 && t->srv_magic == srvMagic) return t;
  return nullptr;
}

int TunnelListSize() {
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  int n = 0;
  for (tunnel *t = first_tunnel; t != nullptr; t = t->next) ++n;
  return n;
}

// Updates the existing entry for the ID, else fills the first free slot, else overwrites the ring
// slot. For example, with all 64 slots taken by other IDs and g_request_next at 63, slot 63 is
// overwritten and the index wraps to 0.
void RegisterTunnelRequest(uint32_t tunnelId, const uint8_t osrId[4]) {
  if (tunnelId == 0 || osrId == nullptr) return;
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  for (RequestEntry &e : g_requests) {
    if (e.tunnel_id == tunnelId) {
      memcpy(e.osr_id, osrId, 4);
      return;
    }
  }
  for (RequestEntry &e : g_requests) {
    if (e.tunnel_id == 0) {
      e.tunnel_id = tunnelId;
      memcpy(e.osr_id, osrId, 4);
      return;
    }
  }
  // Full: the oldest entry gives way (55 slots can hold at most 55 live requests).
  RequestEntry &e = g_requests[g_request_next];
  g_request_next = (g_request_next + 1) % kRequestRegistrySize;
  e.tunnel_id = tunnelId;
  memcpy(e.osr_id, osrId, 4);
}

void ForgetTunnelRequest(uint32_t tunnelId) {
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  for (RequestEntry &e : g_requests)
    if (e.tunnel_id == tunnelId) e = RequestEntry{};
}

// Both the ID and all four osr_id bytes must match.
bool TunnelRequestRegistered(uint32_t tunnelId, const uint8_t osrId[4]) {
  if (tunnelId == 0 || osrId == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
  for (const RequestEntry &e : g_requests)
    if (e.tunnel_id == tunnelId && memcmp(e.osr_id, osrId, 4) == 0) return true;
  return false;
}

// ---- Engine-side helpers ------------------------------------------------------------------------

int MakeNormalTunnelThreadPkt(uint8_t *buf, uint8_t txOp, const uint8_t *camId3, const uint8_t *osrId,
                              const uint8_t *mediaOsrId) {
  if (buf == nullptr) return -1;
  int form = 0;
  switch (txOp) {
    case TRY_OP: case USE_OP: case LOGIN_REQ_OP: case LOGIN_DIGEST_OP: case CONTROL_REQ_OP: case PLAY_REQ_OP:
    case PLAY_MOBILE_REQ_OP: case PLAY_STORAGE_REQ_OP:
      form = kShortDatagramLen;
      break;
    case STOP_OP: case PAUSE_OP: case RESUME_OP: case CLOSE_OP: case KEEP_ALIVE_REQ_OP: case GET_CAM_TIME_OP:
    case FRAME_RATE_OP:
      form = kLongDatagramLen;
      break;
    default:
      if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n MakeNormalTunnelThreadPkt - Unknown txOP = %d\n", txOp);
      return 0;
  }
  buf[5] = txOp;
  uint8_t *m = buf + kTunnelHdrLen;
  // Whatever the buffer held before (often the answer being replied to) never reaches the camera.
  memset(m, 0, static_cast<size_t>(form));
  m[0] = static_cast<uint8_t>(p2pc_rand());
  m[1] = kShortDatagramLen;
  m[3] = txOp;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  if (camId3 != nullptr) memcpy(m + 6, camId3, 3);
  if (osrId != nullptr) memcpy(m + 9, osrId, 4);
  if (form == kLongDatagramLen && mediaOsrId != nullptr) memcpy(m + 13, mediaOsrId, 4);
  return 0;
}

// Null arguments leave their bytes as they were. The sequence byte rec[2] goes up by one and wraps
// as uint8, so 255 becomes 0.
void HTSFillinData(uint8_t *rec, const uint8_t relayIp4[4], const uint8_t relayPort2[2], const uint8_t camId3[3],
                   const uint8_t osrId4[4], uint8_t op) {
  if (rec == nullptr) return;
  rec[0] = static_cast<uint8_t>(p2pc_rand());
  rec[1] = kHttpRelayFormatLen;
  rec[2] = static_cast<uint8_t>(rec[2] + 1);
  rec[3] = op;
  rec[4] = 1;
  rec[5] = SENDER_ENGINE;
  if (camId3 != nullptr) memcpy(rec + 7, camId3, 3);
  if (osrId4 != nullptr) memcpy(rec + 10, osrId4, 4);
  if (relayIp4 != nullptr) memcpy(rec + 14, relayIp4, 4);
  if (relayPort2 != nullptr) memcpy(rec + 18, relayPort2, 2);
}

// The slot's old socket is replaced by a new loopback socket. Marking it as a tunnel link lets the
// loop accept its datagrams. Retransmission is armed for 3 tries, the first one second from now.
// Returns -1 on bad input, when no thread serves, or when no socket can be opened, and -2 on a
// short send.
int SendPkt2TunnelThread(SOCKFD_INFO_NAME *slot, const uint8_t *data, uint32_t len) {
  if (slot == nullptr || data == nullptr || len == 0 || len > static_cast<uint32_t>(kTxMsgSize)) return -1;
  // Only the port the thread holds now: the setting's may be another user's engine's.
  const uint16_t thread_port = TUNNEL_THREAD_LISTEN_PORT.load();
  if (thread_port == 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - SendPkt2TunnelThread - no tunnel thread holds a port\n");
    return -1;
  }
  if (slot->sockfd > 0) SVCloseSockFD(slot->sockfd);
  slot->sockfd = 0;
  slot->direction = DIRECTION_TUNNEL;
  slot->sockfd_type = SOCKFD_TYPE_TUNNEL;
  const int fd = OpenLoopbackUdpSocket(0, "send pkt to tunnel thread");
  if (fd <= 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - SendPkt2TunnelThread - Create p2pSockInfo->sockfd failed!\n");
    return -1;
  }
  MarkTunnelLinkSocket(fd);
  slot->sockfd = fd;
  slot->peer_addr = sockaddr_in{};
  slot->peer_addr.sin_family = AF_INET;
  slot->peer_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  slot->peer_addr.sin_port = htons(thread_port);
  // Only the tunnel thread may answer on this socket.
  connect(fd, reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr);
  // data may already be slot->txMsg, and then no copy is made.
  if (data != slot->txMsg) memcpy(slot->txMsg, data, len);
  slot->txMsg_len = static_cast<uint16_t>(len);
  slot->reTx_cnt = 3;
  slot->next_tx_ms = gettime_ms() + 1000;
  const ssize_t r = SendDatagram(fd, slot->txMsg, len, slot->peer_addr);
  if (r != static_cast<ssize_t>(len)) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - SendPkt2TunnelThread - sent %d bytes, but we expected to send %d bytes!\n",
                static_cast<int>(r), static_cast<int>(len));
    return -2;
  }
  return 0;
}

// ---- The thread's handlers ------------------------------------------------------------------------

int MinEngineDatagramLen(uint8_t op) {
  switch (op) {
    case HTTP_TUNNEL_CREATE_REQ_OP: return kTunnelCreateDatagramLen;
    case TUNNEL_AUDIO_DATA_OP: return kTalkBackDatagramLen;
    case TUNNEL_PLAIN_DATA_OP: return kTunnelHdrLen + 1;
    case PORT_INFO_REQ_OP: return kTunnelHdrLen + 34;
    default: return kTunnelHdrLen + kShortDatagramLen;
  }
}

// Returns three flags that ProcessP2PcMainThreadPackets reads as strip, signal and known. Ops not
// listed give all three false, which the caller logs as unknown. For the first group, one flag
// follows the channel and is set only when ch_type is CHANNEL_CONTROL.
TunnelOpMarks TunnelOpMarksOf(uint8_t op, uint8_t ch_type) {
  const bool ch2 = ch_type == CHANNEL_CONTROL;
  switch (op) {
    case TUNNEL_PLAIN_DATA_OP:
    case PORT_INFO_REQ_OP:
    case TRY_OP:
    case USE_OP: case LOGIN_REQ_OP: case LOGIN_DIGEST_OP: case CONTROL_REQ_OP: case PLAY_REQ_OP:
    case PLAY_MOBILE_REQ_OP: case PLAY_STORAGE_REQ_OP:
      return {ch2, false, true};
    case HTTP_TUNNEL_REQ_OP:
      return {false, false, true};
    case CLOSE_OP:
    case 10: case 13: case 16: case 22: case 24: case 26: case 28: case 39: case 42: case 60: case 63: case 90:
    case 94: case 96: case 120: case 121: case 122: case 124: case 128: case 130: case 131: case 134: case 135:
    case 137: case 143: case 153: case 160: case 161: case 164: case 165: case 172: case 176: case 177: case 181:
      return {true, true, true};
    default:
      return {false, false, false};
  }
}

// Checks run in this order: a readable header, then the thread's id magic, then the op's minimum
// length. A null datagram returns TT_BAD_ID. A creation skips the tunnel lookup. All other ops
// need a live tunnel with the header's ID, and its payload is scrambled and written with a frame
// code picked from the op's flags and the channel.
int ProcessP2PcMainThreadPackets(int htsock, uint8_t *dgram, int len, const sockaddr_in *from) {
  TUNNEL_THREAD_PKT_HDR_T hdr{};
  if (dgram == nullptr || tunnel_hdr_read(dgram, static_cast<size_t>(std::max(len, 0)), &hdr) != 0) {
    if (LogRateLimit(&g_tun_rate_short)) print_log("\n Err - tunnel thread datagram of %d bytes dropped\n", len);
    return dgram == nullptr ? TT_BAD_ID : TT_SHORT;
  }
  if (hdr.id != kTunnelThreadMagic) {
    if (LogRateLimit(&g_tun_rate_id))
      print_log("\n [%s:%d] phdr id incorrect! phdr->id = 0x%x\n", "ProcessP2PcMainThreadPackets", __LINE__, hdr.id);
    return TT_BAD_ID;
  }
  if (len < MinEngineDatagramLen(hdr.op)) {
    if (LogRateLimit(&g_tun_rate_short))
      print_log("\n Err - tunnel thread datagram op 0x%x of %d bytes is too short, dropped\n", hdr.op, len);
    return TT_SHORT;
  }
  // A null sender leaves a zeroed address, so any answer goes nowhere useful.
  const sockaddr_in src = from != nullptr ? *from : sockaddr_in{};
  uint8_t *carried = dgram + kTunnelHdrLen;
  const int n = len - kTunnelHdrLen;

  if (hdr.op == HTTP_TUNNEL_CREATE_REQ_OP) return StartCreation(htsock, hdr, carried, src);

  tunnel *t = FindTunnelbyTunnelID(hdr.tunnel_id);
  if (t == nullptr) {
    if (LogRateLimit(&g_tun_rate_none) && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n Err - [%s:%d] tunnel == NULL!, op = 0x%x, tunnelID = 0x%x\n", "ProcessP2PcMainThreadPackets",
                __LINE__, hdr.op, hdr.tunnel_id);
    return TT_NO_TUNNEL;
  }
  // Talk-back audio and plain acknowledgements leave channel 1's mark alone, so raw video keeps
  // flowing unscrambled while the viewer talks.
  if (hdr.ch_type == CHANNEL_CONTROL)
    t->last_op_ch2 = hdr.op;
  else if (hdr.op != TUNNEL_PLAIN_DATA_OP && hdr.op != TUNNEL_AUDIO_DATA_OP)
    t->last_op_ch1 = hdr.op;
  if (hdr.op != TUNNEL_PLAIN_DATA_OP && LogOn(LOG_TUNNEL))
    print_log("\n\t P2Pc --> 0x%x op, fc = %d, tunnel = %p, ch_type = %d %s\n", hdr.op, hdr.fc, static_cast<void *>(t),
              hdr.ch_type, TimeText().c_str());

  // Writes the fixed slice from kTalkBackAudioOffset up to kTalkBackDatagramLen, whatever the
  // datagram's length. MinEngineDatagramLen has already required at least kTalkBackDatagramLen
  // bytes for this op.
  if (hdr.op == TUNNEL_AUDIO_DATA_OP) {
    WriteCarried(t, TUNNEL_DATA, dgram + kTalkBackAudioOffset, kTalkBackDatagramLen - kTalkBackAudioOffset);
    return TT_OK;
  }
  // The whole carried record is scrambled and sent as talk. The op flags are not consulted.
  if (hdr.op == CONNECT_TUNNEL_REQ_OP) {
    t->fc = hdr.fc == 1;
    EncryptPkt(carried, static_cast<size_t>(n));
    WriteCarried(t, TUNNEL_TALK, carried, n);
    return TT_OK;
  }

  TunnelOpMarks marks = TunnelOpMarksOf(hdr.op, hdr.ch_type);
  if (!marks.known && LogRateLimit(&g_tun_rate_unknown) && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
    print_log("\n Err - [%s:%d] - Unknown op 0x%x", "ProcessP2PcMainThreadPackets", __LINE__, hdr.op);
  // Taken under the mutex because MakeServerClosePacket copies cam_id and osr_id under it. Channel
  // 2 takes this socket and address as its answer route. Channel 1 takes the identity instead.
  if (hdr.op == PORT_INFO_REQ_OP) {
    std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
    if (hdr.ch_type == CHANNEL_CONTROL) {
      t->ch2_fd = htsock;
      t->ch2_addr = src;
      memcpy(t->media_osr_id, carried + 30, 4);
    } else {
      memcpy(t->cam_id, carried + 6, 3);
      memcpy(t->osr_id, carried + 30, 4);
      t->fc = hdr.fc == 1;
    }
  } else if (hdr.op == TRY_OP) {
    t->fc = hdr.fc == 1;
  }

  // When t->fc is set and the op has the strip flag, the first four carried bytes go out as they
  // are and only the rest is scrambled. Plain data is never scrambled.
  if (hdr.op != TUNNEL_PLAIN_DATA_OP) {
    if (t->fc && marks.strip && n > 4)
      EncryptPkt(carried + 4, static_cast<size_t>(n - 4));
    else
      EncryptPkt(carried, static_cast<size_t>(n));
  }
  // Video while t->fc is set stays data. Otherwise the signal flag picks the signal code, and
  // everything else is data.
  uint8_t code = TUNNEL_DATA;
  if (hdr.ch_type == CHANNEL_VIDEO && t->fc)
    code = TUNNEL_DATA;
  else if (marks.signal)
    code = TUNNEL_SIGNAL;
  WriteCarried(t, code, carried, n);

  if (hdr.op == CLOSE_OP) {
    // The engine waits for this confirmation; the camera's own never comes back through a relay.
    uint8_t confirm[kCloseConfirmLen] = {};
    memcpy(confirm, carried, static_cast<size_t>(std::min(n, kCloseConfirmLen)));
    confirm[3] = CONTROL_CONF_OP;
    confirm[5] = kTunnelThreadMagic;
    SendDatagram(htsock, confirm, sizeof confirm, src);
  }
  return TT_OK;
}

// Unlike StartCreation, this skips the registry check (ID 0, no registry) and connects straight to
// the relay.
tunnel *ProcessConnectTunnelReq(const HTTP_RELAY_FORMAT_T *rec) {
  if (rec == nullptr) return nullptr;
  char host[32];
  int port = 0;
  if (!CheckCreation(*rec, 0, false, host, sizeof host, &port)) return nullptr;
  return tunnel_connect_to_server(host, port, nullptr, 0, nullptr, nullptr);
}

// How a payload is handled depends on the frame code last read into t->last_req. Signals are
// descrambled. Data and talk pass as they are in three cases: they carry the robust prefix, they
// carry the marker prefix with a body that descrambles, or channel 1 is already raw. Otherwise
// they are descrambled. A CONF answering a play request switches channel 1 to kRawMediaMark, so
// the media after it is forwarded untouched. Returns 0 once sent, -1 when dropped.
int HandleTunnelPayload(tunnel *t, int n) {
  if (t == nullptr || n <= 0 || n > kTunnelMaxData) return -1;
  uint8_t *p = t->rx_buf;
  const uint8_t code = t->last_req;
  bool forward = false;
  bool descrambled_ok = false;
  if (code == TUNNEL_SIGNAL) {
    descrambled_ok = DecryptPkt(p, static_cast<size_t>(n)) == 0;
    // A CONF answering a control request on channel 2 sets that channel's mark to kRawMediaMark.
    if (descrambled_ok && t->last_op_ch2 == CONTROL_REQ_OP && p[3] == CONF_OP) t->last_op_ch2 = kRawMediaMark;
    forward = descrambled_ok;
  } else if (code == TUNNEL_DATA || code == TUNNEL_TALK) {
    if (t->fc && n >= 4 && memcmp(p, kRobustMarkerBytes, 4) == 0) {
      forward = true;
    } else if (t->fc && StartsWithControlMarker(p, n) && DecryptPkt(p + 4, static_cast<size_t>(n - 4)) == 0) {
      forward = true;
    } else if (t->last_op_ch1 == kRawMediaMark) {
      forward = true;
    } else {
      descrambled_ok = DecryptPkt(p, static_cast<size_t>(n)) == 0;
      if (descrambled_ok && n > 3 && p[3] == CONF_OP &&
          (t->last_op_ch1 == PLAY_REQ_OP || t->last_op_ch1 == PLAY_MOBILE_REQ_OP))
        t->last_op_ch1 = kRawMediaMark;
      forward = descrambled_ok;
    }
  } else {
    descrambled_ok = DecryptPkt(p, static_cast<size_t>(n)) == 0;
    forward = descrambled_ok;
  }
  if (!forward) {
    // A camera may answer its play request with the stream itself.
    if ((t->last_op_ch1 == PLAY_REQ_OP || t->last_op_ch1 == PLAY_MOBILE_REQ_OP) && p[0] == 0x47 &&
        code != TUNNEL_SIGNAL) {
      t->last_op_ch1 = kRawMediaMark;
    } else {
      if (LogRateLimit(&g_tun_rate_decrypt) && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
        print_log("\n Err - HttpTunnelThread DecryptPktFailed, sockinfo_op = 0x%x, buf[0] = 0x%x\n", t->last_op_ch1,
                  p[0]);
      return -1;
    }
  }
  int fd;
  sockaddr_in to;
  // Signals go to channel 2's engine slot. Data and talk go to channel 1's.
  if (code == TUNNEL_SIGNAL) {
    if (t->ch2_fd <= 0) {
      // Channel 2 has not spoken yet: there is no engine slot for this answer.
      if (LogRateLimit(&g_tun_rate_signal))
        print_log("\n Err - HttpTunnelThread, signal before channel 2 is open, tunnel = %p, dropped\n",
                  static_cast<void *>(t));
      return -1;
    }
    fd = t->ch2_fd;
    to = t->ch2_addr;
  } else if (code == TUNNEL_DATA || code == TUNNEL_TALK) {
    fd = t->ch1_fd;
    to = t->ch1_addr;
  } else {
    print_log("\n Unknown tunnel->req = %d\n", code);
    return -1;
  }
  const ssize_t r = SendDatagram(fd, p, static_cast<size_t>(n), to);
  if (r != n && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
    print_log("\n Err - HttpTunnelThread signal - send back to P2Pc main thread failed!, tlen = %d, rlen = %d",
              static_cast<int>(r), n);
  return 0;
}

// When t->fc is clear, or channel 1's last op was port info, it builds a plain close of 32 bytes,
// or 40 with t->fc set. Otherwise it builds 48 bytes that start with the marker prefix, with every
// field shifted by four. out must hold 48 bytes in every case. The identity is copied under the
// mutex.
int MakeServerClosePacket(const tunnel *t, uint8_t *out, size_t size) {
  if (t == nullptr || out == nullptr || size < 48) return -1;
  uint8_t cam[3], osr[4];
  {
    std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
    memcpy(cam, t->cam_id, 3);
    memcpy(osr, t->osr_id, 4);
  }
  memset(out, 0, 48);
  if (!t->fc || t->last_op_ch1 == PORT_INFO_REQ_OP) {
    const int n = t->fc ? 40 : 32;
    out[0] = static_cast<uint8_t>(p2pc_rand());
    out[1] = static_cast<uint8_t>(n);
    out[3] = CLOSE_OP;
    out[4] = 1;
    out[5] = kTunnelThreadMagic;
    memcpy(out + 6, cam, 3);
    memcpy(out + 9, osr, 4);
    return n;
  }
  memset(out, kMarkerByte, 4);
  out[4] = static_cast<uint8_t>(p2pc_rand());
  out[5] = 48;
  out[7] = CLOSE_OP;
  out[8] = 1;
  out[9] = kTunnelThreadMagic;
  memcpy(out + 10, cam, 3);
  memcpy(out + 13, osr, 4);
  return 48;
}

// The close goes to channel 2 when it is open, else to channel 1. The tunnel is released even when
// no socket exists.
void HandleServerClose(tunnel *t) {
  if (t == nullptr || t->released.load()) return;
  uint8_t pkt[48];
  const int n = MakeServerClosePacket(t, pkt, sizeof pkt);
  if (LogOn(LOG_TUNNEL | LOG_KEEPALIVE))
    print_log("\n Connection CCCCCCCClosed by Http Tunnel Server. tunnel = %p, time = %s\n", static_cast<void *>(t),
              TimeText().c_str());
  int fd = 0;
  sockaddr_in to{};
  if (t->ch2_fd > 0) {
    fd = t->ch2_fd;
    to = t->ch2_addr;
  } else if (t->ch1_fd > 0) {
    fd = t->ch1_fd;
    to = t->ch1_addr;
  }
  if (fd > 0) {
    const ssize_t r = SendDatagram(fd, pkt, static_cast<size_t>(n), to);
    if (r != n)
      print_log("\n Err - HttpTunnelThread, sent %d bytes, but we wanna send %d bytes\n", static_cast<int>(r), n);
  } else {
    print_log("\n Err - %p, No sockfd existed!\n", static_cast<void *>(t));
  }
  // Released either way: a tunnel whose relay is gone would otherwise report its end forever.
  ReleaseTunnel(t, "HttpTunnelThread");
}

// Returns n once all bytes arrive, 0 on an orderly close, and -1 on an error or after 5 s counted
// from the call. On EAGAIN it waits up to 100 ms per try. Bytes read before a failure are lost to
// the caller.
int read_all(int fd, void *buf, int n) {
  uint8_t *p = static_cast<uint8_t *>(buf);
  int got = 0;
  const uint64_t give_up = gettime_ms() + 5000;
  while (got < n) {
    ssize_t r = recv(fd, p + got, static_cast<size_t>(n - got), 0);
    if (r == 0) return 0;
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      // Wait for the rest instead of spinning on a non-blocking socket.
      if (gettime_ms() > give_up) return -1;
      pollfd pf{fd, POLLIN, 0};
      poll(&pf, 1, 100);
      continue;
    }
    got += static_cast<int>(r);
  }
  return n;
}

// A frame is one code byte. Close, disconnect and simple codes end there. Otherwise a big-endian
// two-byte length and that many payload bytes follow. For example, code, 00 10 and 16 bytes return
// 16. *req is set before the code is checked, so the caller sees it even on -2. Other negative
// results tell which read failed.
int HandleTunnelPackets(tunnel *t, uint8_t *data, uint8_t *req) {
  if (t == nullptr || data == nullptr || req == nullptr) return -1;
  uint8_t code = 0;
  int r = read_all(t->get_sock, &code, 1);
  if (r <= 0) return r == 0 ? 0 : -1;
  *req = code;
  if (!IsHttpTunnelPkt(code)) return -2;
  if (code == TUNNEL_CLOSE || code == TUNNEL_DISCONNECT) return 0;
  if (code & TUNNEL_SIMPLE) return 0;
  uint8_t lenb[2];
  r = read_all(t->get_sock, lenb, 2);
  if (r <= 0) return r == 0 ? 0 : -3;
  const int length = wire::Be16(lenb);
  if (length > kTunnelMaxData) return -4;
  if (length == 0) return 0;
  r = read_all(t->get_sock, data, length);
  if (r <= 0) return r == 0 ? 0 : -5;
  return length;
}

// buf must hold 8196 bytes. Channel 1 while t->fc is set goes as data; everything else goes as
// signal.
int ProcessP2PcMainThreadPackets1(tunnel *t, int fd, uint8_t *buf) {
  if (t == nullptr || buf == nullptr || fd <= 0) return -1;
  const ssize_t r = recv(fd, buf, 8196, MSG_DONTWAIT);
  if (r <= 0) return static_cast<int>(r);
  const uint8_t code = (fd == t->ch1_fd && t->fc) ? TUNNEL_DATA : TUNNEL_SIGNAL;
  return tunnel_write_request(t, code, buf, static_cast<size_t>(r));
}

// ---- The thread ---------------------------------------------------------------------------------

namespace {

// Returns -1 when no socket opens and -2 when only the bind fails. Only -2 lets the caller go on
// to the next port.
int BindLoopbackAt(uint16_t port) {
  const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "http tunnel thread (never close)");
  if (fd <= 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n Err - htsock = %d", fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -2;
}

}  // namespace

// Tries the configured port, or the default, then each next port up to kTunnelThreadBindTries
// attempts, stopping at 65535. It then lets the kernel pick a port and reads the number back.
// Whichever port binds is published through SetTunnelThreadServing.
int BindTunnelThreadSocket() {
  uint16_t port = CurrentSettings().port("tunnel_thread_port");
  if (port == 0) port = kTunnelThreadPortDefault;
  for (int attempt = 1;; ++attempt) {
    const int fd = BindLoopbackAt(port);
    if (fd == -1) return -1;
    if (fd >= 0) {
      SetTunnelThreadServing(port);
      return fd;
    }
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - HttpTunnelThread - Bind failed!\n");
    if (attempt >= kTunnelThreadBindTries || port == 65535) break;
    ++port;
  }
  print_log("\n Err - bind htsock failed over 20 times");
  // Another user's engine (or anything else) may hold every port of the walk: a port the kernel
  // picks still serves, since every sender reads the port announced here.
  const int fd = BindLoopbackAt(0);
  const uint16_t bound = fd >= 0 ? SocketLocalPort(fd) : 0;
  if (bound == 0) {
    if (fd >= 0) close(fd);
    print_log("\n Err - HttpTunnelThread - no port on 127.0.0.1 could be bound, no tunnel can be used\n");
    return -1;
  }
  print_log("\n HttpTunnelThread - serving on port %u instead\n", bound);
  SetTunnelThreadServing(bound);
  return fd;
}

// Reads the count the loop publishes after each pass.
int TunnelCreationsInProgress() { return g_creations.load(); }

void SetTunnelThreadServing(uint16_t port) { TUNNEL_THREAD_LISTEN_PORT.store(port); }

bool TunnelThreadServing() { return TUNNEL_THREAD_LISTEN_PORT.load() != 0; }

// Releases every non-private tunnel and clears the whole registry under one lock, then frees the
// released tunnels outside it.
void DestroyAllTunnels() {
  {
    std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
    for (tunnel *t = first_tunnel; t != nullptr; t = t->next)
      if (!t->private_use) ReleaseLocked(t, "engine stop");
    for (RequestEntry &e : g_requests) e = RequestEntry{};
  }
  FreeUpUnusedTunnel();
}

// When a loop is running, writing 1 to its eventfd makes the pending poll return, so the flag is
// seen within one pass.
void StopTunnelThreadLoop() {
  g_stop_loop.store(true);
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const uint64_t one = 1;
    ssize_t r = write(fd, &one, sizeof one);
    (void)r;
  }
}

// Each pass frees released tunnels and snapshots up to 256 live ones. It then polls the loopback
// socket, the wake fd, each tunnel's two sockets and each connector, in that order, for at most
// 100 ms. Tunnels are served first, then creations are stepped and finished, then the wake fd is
// drained and up to 64 engine datagrams are handled.
void TunnelThreadLoop(int htsock) {
  ThreadState state;
  state.htsock = htsock;
  g_thread = &state;
  g_stop_loop.store(false);
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g_wake_fd.store(wake);
  uint8_t rx[kTunnelThreadRxBuffer];
  std::vector<tunnel *> tunnels;
  std::vector<pollfd> fds;

  // Bit 0 of goDie also ends the loop.
  while ((goDie.load() & 1) == 0 && !g_stop_loop.load()) {
    FreeUpUnusedTunnel();

    tunnels.clear();
    {
      std::lock_guard<std::mutex> lock(g_tunnel_Mutex);
      for (tunnel *t = first_tunnel; t != nullptr && static_cast<int>(tunnels.size()) < kTunnelPollCap; t = t->next)
        if (!t->private_use && !t->released.load()) tunnels.push_back(t);
    }
    fds.clear();
    fds.push_back({htsock, POLLIN, 0});
    fds.push_back({wake, POLLIN, 0});
    bool buffered = false;
    for (tunnel *t : tunnels) {
      short ev = POLLIN;
      fds.push_back({t->get_sock, ev, 0});
      // An fd of -1 is ignored by poll, yet it keeps each tunnel's pair at indexes 2+2i and 3+2i.
      fds.push_back({t->tx_pending_len > 0 ? t->post_sock : -1, POLLOUT, 0});
      // Input already buffered inside a tunnel makes poll return at once, since its socket may not
      // be readable again.
      buffered = buffered || tunnel_has_buffered_input(t);
    }
    uint64_t now = gettime_ms();
    uint64_t wait = 1000;
    for (const PendingCreation &p : state.creations) {
      // Connector entries follow all the tunnel pairs. The nearest deadline shortens the wait.
      fds.push_back({p.connector->fd(), p.connector->events(), 0});
      wait = std::min<uint64_t>(wait, p.connector->deadline_ms() > now ? p.connector->deadline_ms() - now : 0);
    }
    if (buffered) wait = 0;
    int ready = poll(fds.data(), fds.size(), static_cast<int>(std::min<uint64_t>(wait, 100)));
    // Any error other than EINTR skips the rest of the pass.
    if (ready < 0 && errno != EINTR) continue;
    now = gettime_ms();

    // Tunnels first: every complete request is handed on before the next wait.
    for (size_t i = 0; i < tunnels.size(); ++i) {
      tunnel *t = tunnels[i];
      if (t->released.load()) continue;
      const pollfd &in = fds[2 + 2 * i];
      const pollfd &out = fds[3 + 2 * i];
      if (out.revents & (POLLOUT | POLLERR | POLLHUP)) tunnel_flush(t);
      if ((in.revents & (POLLIN | POLLERR | POLLHUP)) == 0 && !tunnel_has_buffered_input(t)) continue;
      // Drains each complete payload. tunnel_read returns more than 0 for a payload, less than 0
      // when the relay side ended (the tunnel is closed and released), and 0 when nothing is
      // complete.
      for (;;) {
        const int r = tunnel_read(t);
        if (r > 0) {
          HandleTunnelPayload(t, r);
          continue;
        }
        if (r < 0) HandleServerClose(t);
        break;
      }
    }

    // Creations on their way.
    const size_t base = 2 + 2 * tunnels.size();
    for (size_t k = 0; k < state.creations.size(); ++k) {
      PendingCreation &p = state.creations[k];
      // The fd check reads revents only when the entry still matches the connector's fd. Otherwise
      // the connector is stepped with 0.
      const short rev = base + k < fds.size() && fds[base + k].fd == p.connector->fd() ? fds[base + k].revents : 0;
      p.connector->Step(rev, now);
    }
    // Finished creations are removed in a second loop, after every Step, so erasing does not shift
    // the index-to-fd match above.
    for (size_t k = 0; k < state.creations.size();) {
      PendingCreation &p = state.creations[k];
      if (p.connector->fd() >= 0) {
        ++k;
        continue;
      }
      FinishCreation(p, htsock);
      state.creations.erase(state.creations.begin() + static_cast<long>(k));
    }
    g_creations.store(static_cast<int>(state.creations.size()));

    // Reading the counter resets it, so the eventfd does not stay readable.
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      ssize_t r = read(wake, &v, sizeof v);
      (void)r;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    for (int d = 0; d < kMaxDatagramsPerPass; ++d) {
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n = recvfrom(htsock, rx, sizeof rx, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &from_len);
      if (n <= 0) break;
      // Only the engine's own tunnel links speak to this thread: a datagram from any other socket
      // could open a tunnel to a relay or write into a camera's.
      if (!IsLoopback(from) || !IsTunnelLinkPort(ntohs(from.sin_port))) {
        LoopbackDropCounts().tunnel_thread.fetch_add(1, std::memory_order_relaxed);
        if (LogRateLimit(&g_tun_rate_foreign))
          print_log("\n Err - tunnel thread: datagram from %s:%u dropped, not a tunnel link\n",
                    inet_ntoa(from.sin_addr), ntohs(from.sin_port));
        continue;
      }
      ProcessP2PcMainThreadPackets(htsock, rx, static_cast<int>(n), &from);
    }
  }
  // The port is unpublished first so senders stop targeting it. Clearing creations destroys their
  // connectors. Tunnels go last, after the socket is closed.
  if (LogOn(LOG_TUNNEL)) print_log("\n End HttpTunnelThread\n");
  SetTunnelThreadServing(0);
  state.creations.clear();
  g_creations.store(0);
  g_thread = nullptr;
  g_wake_fd.store(-1);
  if (wake >= 0) close(wake);
  close(htsock);
  // The tunnels belong to this run of the engine.
  DestroyAllTunnels();
}

// Returns 0 whether or not a port could be bound.
int HttpTunnelThread(void *) {
  const int fd = BindTunnelThreadSocket();
  if (fd < 0) return 0;
  TunnelThreadLoop(fd);
  return 0;
}
