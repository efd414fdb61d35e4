/*
 * Keeps the engine's view of the network current through three kinds of service thread: the
 * interface watch, the Internet check the viewer asks for, and the STUN-list fetcher.
 * InstallNetworkServices resets the shared state and installs the hooks, and it runs before any of
 * these threads. StopNetworkServices writes to one process-wide eventfd. That makes every
 * WatchSleep, and every poll on WatchWakeFd, return at once. Stopping itself is read from bit 0 of
 * goDie. Only one Internet check thread exists at a time; a request that arrives during a run is
 * parked in `pending` and picked up by the same thread. StunListFetcher is a state machine
 * advanced by Step: it sends a request, waits for the answer, then walks to the next server or
 * port, with its pauses measured on gettime_ms.
 */
#include "traversal/net_watch.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/P2Pc.h"
#include "traversal/UPnPc/upnp_gw.h"
#include "core/camera_datagram.h"
#include "traversal/wan_port.h"
#include "base/log.h"
#include "traversal/nat_pmp.h"
#include "core/p2pc_utility.h"
#include "traversal/rendezvous_servers.h"
#include "core/sock_table.h"
#include "traversal/stun.h"
#include "traversal/upnp_call.h"

// Works as a try-lock. CheckNewNIC sets it by compare-exchange, and InterfaceWatchStep skips its
// step while it is set.
std::atomic<uint8_t> checking_nic{0};
std::atomic<uint16_t> CheckInternetPort{0};

namespace {

constexpr uint64_t kRefreshIntervalMs = 30000;
constexpr int kWatchPollMs = 1000;
constexpr int kWatchRetryMs = 5000;
constexpr int kFetchWaitMs = 1000;
constexpr uint64_t kFetchIntervalMs = 600000;
// Each destination gets three one-second waits before Advance moves to the next one.
constexpr int kFetchTimeoutsPerDestination = 3;
constexpr int kNoDestinationPauseMs = 5000;
// Pause taken after every server on every port has been tried once.
constexpr int kCyclePauseMs = 10000;
constexpr int kBackoffMs = 1000;
constexpr int kRebindPauseMs = 5000;
constexpr int kUpnpRecheckSec = 60;

// Only its address is used: it is passed to LogRateLimit for the fetcher's log lines.
const char g_rate_fetch = 0;

// ---- Waking the service threads on stop ----

int WakeFd() {
  // Lives for the process: every engine run re-arms it, so it is made once.
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// The eventfd is non-blocking, so reading it until it fails empties the counter. A wake left over
// from the previous stop would otherwise make the first WatchSleep of the new run see the fd
// readable and return false.
void DrainWake() {
  uint64_t v = 0;
  while (read(WakeFd(), &v, sizeof v) > 0) {
  }
}

bool Stopping() { return (goDie.load() & 1) != 0; }

// ---- Internet check ----

int DefaultInternetProbe(uint16_t local_port) {
  // The check treats only a return of 0 from GetWanInfo as success.
  WAN_INFO_T w{};
  return GetWanInfo(&w, local_port, 0, 1);
}

// `running` is true from the moment RequestInternetCheck starts a thread until that thread clears
// it under `mutex`. `pending` holds at most one port, the latest one asked for.
struct InternetCheck {
  std::mutex mutex;
  bool running = false;
  bool closed = false;  // the engine is stopping: no new check thread
  uint16_t pending = 0;
  std::thread thread;
  InternetProbe probe = DefaultInternetProbe;
};
InternetCheck &internet_check() {
  static InternetCheck c;
  return c;
}

// The probe is copied under the lock so SetInternetProbe can swap it between iterations, but it
// runs without the lock so requests are not blocked meanwhile. It probes port + 1; for example, a
// viewer port of 6000 is probed from local port 6001. `running` is cleared under the same lock
// that RequestInternetCheck checks, so each request is either picked up by this loop or starts a
// new thread.
void CheckInternetThreadBody(uint16_t port) {
  InternetCheck &c = internet_check();
  for (;;) {
    InternetProbe probe;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      probe = c.probe;
    }
    if (!Stopping() && probe(static_cast<uint16_t>(port + 1)) == 0) notifyInternetAvailable();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.pending != 0 && !Stopping()) {
      port = c.pending;
      c.pending = 0;
      // Updated so that notifyInternetAvailable answers on the port of the check now running.
      CheckInternetPort = port;
      continue;
    }
    c.pending = 0;
    c.running = false;
    return;
  }
}

// ---- Hooks into the channel opening ----

uint16_t NatPmpHook(int command, uint16_t local_port) { return natPmpPortmapping(static_cast<char>(command), local_port); }

// A null `external` returns 0 without asking. The mapped port is written back only when the router
// call returns a positive value. For example, local port 8000 with *external = 0 asks for 8000
// outside.
int UpnpAddHook(uint16_t local_port, uint16_t *external, const char *description, int protocol) {
  if (external == nullptr) return 0;
  // Ask for the same port outside as inside unless the caller named one.
  int ext = *external != 0 ? *external : local_port;
  const int r = upnpc_gw_add_port_mapping(local_port, &ext, description, protocol);
  if (r > 0) *external = static_cast<uint16_t>(ext);
  return r;
}

void ProbeServersHook() { ConnectionBetweenP2PcAndP2PdCheck(); }

}  // namespace

// ---- Service plumbing ----------------------------------------------------------------------------

// Installs the relearning hooks (NicChangeHooks), router mappings and STUN sampling
// (ChannelOpenHooks) and the slot table's mapping closer (SockTableHooks). Run calls it first in
// its service table, whose row also hands the mapping closers to the stages above this one.
void InstallNetworkServices() {
  DrainWake();
  {
    // The previous run's thread is joined before its flags are reset, so no old body still touches
    // this state.
    InternetCheck &c = internet_check();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.thread.joinable()) c.thread.join();
    c.closed = false;
    c.running = false;
    c.pending = 0;
  }
  ResetStunServers();
  ResetNatPmpState();
  ResetUpnpCallState();
  upnp_gw_release();
  checking_nic = 0;
  initializing_upnp = 0;
  upnp_gw_last_check_time = 0;
  behind_more_than_1_router = 0;
  CheckInternetPort = 0;

  NicChangeHooks nic{};
  nic.probe_rendezvous_servers = ProbeServersHook;
  nic.relearn_surroundings = RelearnSurroundings;
  SetNicChangeHooks(nic);

  // The current hooks are read first and only these members replaced, so members installed by
  // other stages survive.
  ChannelOpenHooks ch = GetChannelOpenHooks();
  ch.natPmpPortmapping = NatPmpHook;
  ch.upnpc_gw_add_port_mapping = UpnpAddHook;
  ch.stun_get_all_wan_ports = StunSampleForNatType;
  SetChannelOpenHooks(ch);

  SockTableHooks st = GetSockTableHooks();
  st.close_all_upnp_ports = CloseAllUpnpPort;
  SetSockTableHooks(st);
}

// `closed` is set before the thread is taken out, so no new check can start after the join. The
// join runs outside the lock because the thread body takes the same mutex at its end, and joining
// under the lock would deadlock.
void StopNetworkServices() {
  const uint64_t one = 1;
  if (write(WakeFd(), &one, sizeof one) < 0 && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - waking the service threads failed, errno = %d\n", errno);
  InternetCheck &c = internet_check();
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.closed = true;
    t = std::move(c.thread);
  }
  if (t.joinable()) t.join();
  CloseUpnpCallSocket();
  upnp_gw_release();
}

// Returns true only when the whole timeout passed with no wake. A readable wake fd or a poll error
// ends the sleep with false.
bool WatchSleep(int ms) {
  if (Stopping()) return false;
  pollfd p{WakeFd(), POLLIN, 0};
  const int r = poll(&p, 1, std::max(ms, 0));
  return r == 0 && !Stopping();
}

int WatchWakeFd() { return WakeFd(); }

// ---- Interface refresh ---------------------------------------------------------------------------

int CleanOldInterface(const NIC_INFO_T *fresh, int count) {
  count = std::clamp(count, 0, kMaxNicCount);
  std::lock_guard<std::mutex> lock(NicTableMutex());
  const int old = std::clamp(nic_count.load(), 0, kMaxNicCount);
  NIC_INFO_T kept[kMaxNicCount] = {};
  int n = 0;
  for (int i = 0; i < old; ++i) {
    NIC_INFO_T &e = nic_info[i];
    if (e.ip_addr == 0) continue;
    const NIC_INFO_T *match = nullptr;
    for (int j = 0; j < count && fresh != nullptr; ++j)
      if (fresh[j].ip_addr == e.ip_addr) match = &fresh[j];
    if (match == nullptr) {
      if (e.search_slot != nullptr) FreeSockInfo(e.search_slot);
      continue;
    }
    NIC_INFO_T k = e;
    if (k.gateway == 0 && match->gateway != 0) {
      k.gateway = match->gateway;
      memcpy(k.gateway_str, match->gateway_str, sizeof k.gateway_str);
      // Forces termination of the copied text even when the fresh text filled the buffer.
      k.gateway_str[kIpTextSize - 1] = '\0';
    }
    // Two old entries with one address would leave a duplicate: the first stands.
    bool dup = false;
    for (int m = 0; m < n; ++m) dup |= kept[m].ip_addr == k.ip_addr;
    if (dup) {
      if (k.search_slot != nullptr) FreeSockInfo(k.search_slot);
      continue;
    }
    kept[n++] = k;
  }
  std::copy(kept, kept + kMaxNicCount, nic_info);
  nic_count = n;
  return n;
}

// GetDefaultGw and getDefaultGateway fill the local `fresh` array, which is not the shared table,
// so they take no table lock. When the listing fails, `usable` is 0 and CleanOldInterface drops
// every entry.
int CheckNewNIC() {
  uint8_t expected = 0;
  if (!checking_nic.compare_exchange_strong(expected, 1)) return -1;
  NIC_INFO_T fresh[kMaxNicCount] = {};
  int listed = GetDefaultGw(fresh);
  if (listed > 0) {
    uint32_t gw = 0;
    getDefaultGateway(&gw, fresh, listed);
  }
  const int usable = std::clamp(listed, 0, kMaxNicCount);
  CleanOldInterface(fresh, usable);
  if (usable > 0) {
    {
      std::lock_guard<std::mutex> lock(NicTableMutex());
      int n = std::clamp(nic_count.load(), 0, kMaxNicCount);
      for (int j = 0; j < usable; ++j) {
        bool known = false;
        for (int i = 0; i < n; ++i) known |= nic_info[i].ip_addr == fresh[j].ip_addr;
        if (known || fresh[j].ip_addr == 0) continue;
        if (n >= kMaxNicCount) break;
        nic_info[n] = fresh[j];
        // New entries start without a LAN-search slot; slots belong to the entries already in the
        // table.
        nic_info[n].search_slot = nullptr;
        ++n;
        if (LogOn(LOG_STATE)) print_log("\n add one more interface, nic_count = %d, updated_cnt = %d", n, usable);
      }
      nic_count = n;
    }
    // Called after the table lock is released: FindBestIP locks the same non-recursive mutex when
    // handed nic_info.
    FindBestIP(nic_info, true);
  }
  // Cleared before the rendezvous checks, which may take long, so the next watch step is not held
  // back by them.
  checking_nic = 0;
  if (p2pd_ip_count.load() == 0) GetP2pdIPAddress();
  if (udpConnection2P2PdOk.load() <= 0) ConnectionBetweenP2PcAndP2PdCheck();
  return listed < 0 ? -1 : listed;
}

// A `*next_ms` of 0 means a refresh is due now. Example: a refresh that lists interfaces at t =
// 100,000 ms sets next to 130,000, and the steps in between only sleep 1 s each. A refresh that
// finds none, or fails, keeps `*next_ms` as it was, so it is tried again after 5 s.
int InterfaceWatchStep(uint64_t *next_ms) {
  if (checking_nic.load() != 0) return kWatchPollMs;
  const uint64_t now = gettime_ms();
  if (next_ms != nullptr && *next_ms != 0 && now < *next_ms) return kWatchPollMs;
  const int r = CheckNewNIC();
  // A -1 while the flag is still set means another refresh holds it. A -1 from a failed listing
  // finds the flag cleared and takes the 5 s retry.
  if (r == -1 && checking_nic.load() != 0) return kWatchPollMs;  // another refresh got there first
  if (r < 1) return kWatchRetryMs;
  if (next_ms != nullptr) *next_ms = gettime_ms() + kRefreshIntervalMs;
  return kWatchPollMs;
}

void CheckNewNICThread() {
  uint64_t next = 0;
  while (!Stopping()) {
    const int ms = InterfaceWatchStep(&next);
    if (!WatchSleep(ms)) break;
  }
  print_log("\n End CheckNewNICThread\n");
}

// ---- Internet check ------------------------------------------------------------------------------

void RequestInternetCheck(uint16_t port) {
  // Port 0 is refused because the answer has to go to the viewer's port.
  if (port == 0) {
    printf("\n container->ap_listen_port = 0\n");
    return;
  }
  print_log("\n checkInternet listen port %d\n", port);
  InternetCheck &c = internet_check();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.closed) return;
  if (c.running) {
    // The main loop never waits for a running check: the latest port is checked right after it.
    c.pending = port;
    return;
  }
  CheckInternetPort = port;
  c.running = true;
  // The previous check has ended (running was false); its thread only has to be collected.
  if (c.thread.joinable()) c.thread.join();
  c.thread = std::thread(CheckInternetThreadBody, port);
}

int notifyInternetAvailable() {
  // An fd of 0 or less counts as no reply socket.
  const int fd = sockfd2ap.load();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(CheckInternetPort.load());
  static const char kYes[1] = {'1'};
  if (fd <= 0 ||
      sendto(fd, kYes, sizeof kYes, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to) != sizeof kYes) {
    printf("\n failed to send check internet result back. errno = %d\n", errno);
    return -1;
  }
  return 0;
}

bool InternetCheckRunning() {
  InternetCheck &c = internet_check();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.running;
}

// A null probe restores the default. The change takes effect at the check's next iteration.
void SetInternetProbe(InternetProbe probe) {
  InternetCheck &c = internet_check();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.probe = probe != nullptr ? probe : DefaultInternetProbe;
}

// ---- STUN-list fetcher ---------------------------------------------------------------------------

StunListFetcher::StunListFetcher() : seq_(static_cast<uint8_t>(p2pc_rand())) {}

StunListFetcher::~StunListFetcher() {
  if (fd_ >= 0) close(fd_);
}

// Calling it again once open does nothing. The socket is bound to any address with port 0, so the
// kernel picks the local port.
bool StunListFetcher::Open() {
  if (fd_ >= 0) return true;
  const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "Get stun server ip addr thread (never close)");
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - GetStunSrvIpAddrThread - Bind failed!\n");
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

int StunListFetcher::local_port() const { return fd_ >= 0 ? SocketLocalPort(fd_) : 0; }

// server_ indexes p2pd_ip and port_ indexes p2pd_listen_port. A zero address or port, including a
// port index past the listed count, makes the choice fail. Step then rotates server_ and pauses 5
// s.
bool StunListFetcher::ChooseDestination(uint32_t *ip, uint16_t *port) {
  // No rendezvous server configured (and none learned): no list to fetch, and nothing worth a
  // line each time.
  if (p2pd_ip_count.load() == 0 && !AnyRendezvousServerConfigured()) return false;
  if (p2pd_ip_count.load() == 0 || p2pd_available_port_cnt.load() <= 0) ConnectionBetweenP2PcAndP2PdCheck();
  const int nports = std::clamp(p2pd_listen_port_cnt.load(), 0, kRendezvousPortsMax);
  *ip = p2pd_ip[server_].load();
  *port = port_ < nports ? p2pd_listen_port[port_].load() : 0;
  if (*ip == 0 || *port == 0) {
    if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_rate_fetch, 1))
      print_log("\n Err - GetStunSrvIpAddrThread - p2pd_ip[%d] = 0x%x, p2pd_listen_port[%d] = %d\n", server_, ntohl(*ip),
                port_, *port);
    return false;
  }
  return true;
}

// Servers turn fastest and ports slowest. With two servers and three ports the order is (0,0),
// (1,0), (0,1), (1,1), (0,2), (1,2), and then (0,0) again after the 10 s cycle pause. The port
// count is clamped to at least 1, so port_ still wraps when no ports are listed.
void StunListFetcher::Advance(uint64_t now) {
  timeouts_ = 0;
  uint64_t pause = kBackoffMs;
  if (++server_ >= kRendezvousServers) {
    server_ = 0;
    const int nports = std::clamp(p2pd_listen_port_cnt.load(), 1, kRendezvousPortsMax);
    if (++port_ >= nports) {
      port_ = 0;
      pause = kCyclePauseMs;
      if (p2pd_available_port_cnt.load() <= 0) ConnectionBetweenP2PcAndP2PdCheck();
    }
  }
  resume_ms_ = now + pause;
}

// The parsed list holds 4 bytes per server. An answer with no entries leaves the stored list
// unchanged but still counts as an answer. The next fetch is ten minutes after the later of the
// two clocks, and stepping resumes after 1 s.
int StunListFetcher::OnAnswer(const uint8_t *plain, int len, uint64_t now) {
  uint8_t addrs[4 * kMaxStunSrv];
  int count = 0;
  stun_list_answer_read(plain, static_cast<size_t>(len), addrs, kMaxStunSrv, &count);
  if (count != 0) {
    if (LogOn(LOG_STATE)) print_log("\n got stun ip list, count = %d\n", count);
    SetStunSrvIp(static_cast<uint8_t>(count), addrs);
  }
  timeouts_ = 0;
  waiting_ = false;
  if (discover_upnp_ && upnp_gw_available.load() != 1 && initializing_upnp.load() == 0) RunUpnpDiscovery();
  if (p2pd_available_port_cnt.load() <= 0) ConnectionBetweenP2PcAndP2PdCheck();
  const uint64_t after = gettime_ms();
  next_fetch_ms_ = std::max(now, after) + kFetchIntervalMs;
  resume_ms_ = after + kBackoffMs;
  return kBackoffMs;
}

// Each step runs these phases in order: open the socket, honour a resume pause, collect a pending
// answer, honour the ten-minute fetch interval, then send one request. Waits longer than 2^30 ms
// are clamped so they fit in an int.
int StunListFetcher::Step(int wait_ms) {
  uint64_t now = gettime_ms();
  if (fd_ < 0 && !Open()) {
    resume_ms_ = now + kRebindPauseMs;
    return kRebindPauseMs;
  }
  if (resume_ms_ > now) return static_cast<int>(std::min<uint64_t>(resume_ms_ - now, 1u << 30));

  if (waiting_) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, std::max(wait_ms, 0));
    if (ready < 0 && errno != EINTR) {
      // A wait that fails would fail again at once: back off before the next request.
      waiting_ = false;
      resume_ms_ = gettime_ms() + kBackoffMs;
      return kBackoffMs;
    }
    // Reads every queued datagram without blocking. A datagram from anyone other than the address
    // and port just asked is dropped, and the loop reads the next one.
    while (ready > 0) {
      uint8_t rx[512];
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      const ssize_t n = recvfrom(fd_, rx, sizeof rx, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &flen);
      if (n <= 0) break;
      if (from.sin_addr.s_addr != asked_ip_ || ntohs(from.sin_port) != asked_port_) {
        if (LogRateLimit(&g_rate_fetch))
          print_log("\n STUN list answer from 0x%x:%d dropped: not the server asked\n", ntohl(from.sin_addr.s_addr),
                    ntohs(from.sin_port));
        continue;
      }
      // Decryption works in place. rx[3] is the opcode after decryption, and a valid packet with
      // any other opcode ends the wait with a 1 s backoff.
      if (n < 4 || DecryptPkt(rx, static_cast<size_t>(n)) != 0) continue;
      now = gettime_ms();
      if (rx[3] != STUN_SRV_LIST_REP_OP) {
        waiting_ = false;
        resume_ms_ = now + kBackoffMs;
        return kBackoffMs;
      }
      return OnAnswer(rx, static_cast<int>(n), now);
    }
    now = gettime_ms();
    // Returns 0 so the caller steps again. The thread waits 100 ms per step, so the 1 s deadline
    // is polled in 100 ms slices.
    if (now < deadline_ms_) return 0;
    waiting_ = false;
    // With the 1st and 2nd timeouts, the next step finds the fetch interval already past and sends
    // again to the same destination with a new sequence number. The 3rd timeout moves on.
    if (++timeouts_ < kFetchTimeoutsPerDestination) return 0;  // the same destination once more
    Advance(now);
    return static_cast<int>(resume_ms_ - now);
  }

  // Limits fetches to one per ten minutes after each answer.
  if (next_fetch_ms_ > now) return static_cast<int>(std::min<uint64_t>(next_fetch_ms_ - now, 1u << 30));
  if (need2updateP2PdIP.load() != 0) GetP2pdIPAddress();

  uint32_t ip = 0;
  uint16_t port = 0;
  if (!ChooseDestination(&ip, &port)) {
    server_ = (server_ + 1) % kRendezvousServers;
    resume_ms_ = gettime_ms() + kNoDestinationPauseMs;
    return kNoDestinationPauseMs;
  }
  uint8_t req[kStunListReqLen];
  stun_list_request_write(req, sizeof req, ++seq_);
  EncryptPkt(req, sizeof req);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = htons(port);
  now = gettime_ms();
  if (sendto(fd_, req, sizeof req, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to) != kStunListReqLen) {
    if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_rate_fetch, 1))
      print_log("\n Error!! send failed! errno = %d. dest = 0x%x:%d\n", errno, ntohl(ip), port);
    resume_ms_ = now + kBackoffMs;
    return kBackoffMs;
  }
  // Recorded only after a full send, so the source check compares against the destination that
  // really got the request.
  asked_ip_ = ip;
  asked_port_ = port;
  waiting_ = true;
  deadline_ms_ = now + kFetchWaitMs;
  return 0;
}

// Order at start: resolve the rendezvous servers, probe them, run one UPnP discovery unless one is
// already running, then fetch the list.
void GetStunSrvIpAddrThread() {
  GetP2pdIPAddress();
  if (!AnyRendezvousServerConfigured())
    print_log("\n No rendezvous server is configured: cameras are not looked up by ID (LAN cameras still play)\n");
  if (!Stopping()) ConnectionBetweenP2PcAndP2PdCheck();
  if (!Stopping() && initializing_upnp.load() == 0) {
    RunUpnpDiscovery();
    if (LogOn(LOG_ERR_RESOURCE))
      print_log("\n UPnP available = %d, behind_more_than_1_router = %d\n", upnp_gw_available.load(),
                behind_more_than_1_router.load());
  }
  StunListFetcher fetcher;
  while (!Stopping()) {
    const int ms = fetcher.Step(100);
    // Sleeps are capped at 1 s, so a stop is noticed within a second even without the wake. A step
    // that returns 0 is stepped again at once.
    if (ms > 0 && !WatchSleep(std::min(ms, 1000))) break;
  }
  print_log("\n End GetStunSrvIpAddrThread\n");
}

// ---- Relearning ----------------------------------------------------------------------------------

void RelearnSurroundings() {
  // The UPnP gateway is searched for again when none is available, when it has never been checked,
  // or when its last check is more than 60 s old. The NAT-PMP address is compared with my_wan_ip:
  // a different address means another router sits outside the gateway. When NAT-PMP yields no
  // address, the flag keeps its previous value.
  g_nat_type = GetNATType();
  if (LogOn(LOG_NAT)) print_log("\n updated nat type = %d\n", g_nat_type.load());
  if (Stopping()) return;
  if (initializing_upnp.load() == 0) {
    const int avail = upnp_gw_available.load();
    if (avail == 0 || gettime_sec() - upnp_gw_last_check_time.load() > static_cast<uint32_t>(kUpnpRecheckSec) ||
        upnp_gw_last_check_time.load() == 0)
      RunUpnpDiscovery();
  }
  if (Stopping()) return;
  checkIfNatPmpSupported();
  const uint32_t pmp_ip = getExternalIpFromNatPmp();
  if (pmp_ip != 0) behind_more_than_1_router = pmp_ip != my_wan_ip.load() ? 1 : 0;
  if (LogOn(LOG_NAT))
    print_log("\n updated upnp available = %d, nat_pmp available = %d, behind_more_than_1_router = %d(0x%x vs 0x%x)\n",
              upnp_gw_available.load(), nat_pmp_available.load(), behind_more_than_1_router.load(),
              ntohl(my_wan_ip.load()), ntohl(pmp_ip));
}
