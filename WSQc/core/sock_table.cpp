#include "core/sock_table.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/p2pc_utility.h"

MULTI_SOCKFD_NAME Msockfd;
INTERNAL_SOCK_T windowInfo[kMaxWindows];

namespace {

std::mutex g_slot_mutex[kMaxSockSlots];
std::mutex g_robust_mutex[kMaxWindows];
// Other tables (tests build their own) share one spare lock per index.
std::mutex g_foreign_slot_mutex[kMaxSockSlots];

SockTableHooks g_hooks{};

// The order in which a window's pointers are compared when a slot's window is looked for.
constexpr int kWindowScanOrder[6] = {0, 1, 4, 5, 2, 3};

void ReleaseTunnelOf(SOCKFD_INFO_NAME *slot, const char *reason) {
  if (slot->tunnel_id != 0 && g_hooks.release_tunnel != nullptr) g_hooks.release_tunnel(slot->tunnel_id, reason);
}

// Shared by the three ways a slot ends: the tunnel reference goes, the camera socket is closed,
// the viewer media socket is closed or left to its new owner, and every field returns to zero.
void ClearSlot(SOCKFD_INFO_NAME *slot, const char *reason, bool close_vlc) {
  ReleaseTunnelOf(slot, reason);
  if (slot->sockfd != 0) {
    SVCloseSockFD(slot->sockfd);
    slot->sockfd = 0;
  }
  if (close_vlc && slot->vlc_sockfd != 0) SVCloseSockFD(slot->vlc_sockfd);
  slot->vlc_sockfd = 0;
  *slot = SOCKFD_INFO_NAME{};
}

}  // namespace

void SetSockTableHooks(const SockTableHooks &hooks) { g_hooks = hooks; }
SockTableHooks GetSockTableHooks() { return g_hooks; }

int SlotIndex(const MULTI_SOCKFD_NAME *table, const SOCKFD_INFO_NAME *slot) {
  if (table == nullptr || slot < &table->sock[0] || slot >= &table->sock[kMaxSockSlots]) return -1;
  return static_cast<int>(slot - &table->sock[0]);
}

std::mutex &SlotMutex(const SOCKFD_INFO_NAME *slot) {
  int i = SlotIndex(&Msockfd, slot);
  if (i >= 0) return g_slot_mutex[i];
  // A slot of another table: key the lock by address so distinct slots rarely share one.
  auto h = reinterpret_cast<uintptr_t>(slot) / sizeof(SOCKFD_INFO_NAME);
  return g_foreign_slot_mutex[h % kMaxSockSlots];
}

std::mutex &WindowRobustMutex(int window) { return g_robust_mutex[(window >= 0 && window < kMaxWindows) ? window : 0]; }

void InitMsockfd(MULTI_SOCKFD_NAME *table) {
  for (auto &slot : table->sock) slot = SOCKFD_INFO_NAME{};
}

int InitWindowInfo() {
  for (auto &w : windowInfo) w = INTERNAL_SOCK_T{};
  return 0;
}

SOCKFD_INFO_NAME *GetFreeSockInfo(MULTI_SOCKFD_NAME *table, const char *label) {
  for (auto &slot : table->sock) {
    if ((slot.sock_flags & SOCK_FLAG_IN_USE) == 0) {
      slot.sock_flags |= SOCK_FLAG_IN_USE;
      if (LogOn(LOG_CHANNEL))
        print_log("\n GetFreeSockInfo sock[%d] = %p, msg = %s\n", SlotIndex(table, &slot), static_cast<void *>(&slot),
                  label ? label : "");
      return &slot;
    }
  }
  return nullptr;
}

void FreeSockInfo(SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr) return;
  if (LogOn(LOG_CHANNEL)) print_log("\n FreeSockInfo %p\n", static_cast<void *>(slot));
  {
    std::lock_guard<std::mutex> lock(SlotMutex(slot));
    ClearSlot(slot, "FreeSockInfo", true);
  }
  // Every window pointer to the slot goes, not only the first: a stale second reference would
  // let a later claim of this slot be mistaken for the old exchange.
  while (clearSockInfoForWindowInfo(slot) >= 0) {
  }
}

int ClearSockInfoButDontFreeBuffers(SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr) return -1;
  ClearSlot(slot, "ClearSockInfoButDontFreeBuffers", false);
  return 0;
}

int ClearSockInfoWithoutCloseSocket(SOCKFD_INFO_NAME *old_slot, SOCKFD_INFO_NAME *new_slot) {
  (void)new_slot;  // the caller has already copied the viewer media socket into it
  if (old_slot == nullptr) return 0;
  if (LogOn(LOG_CHANNEL)) print_log("\n ClearSockInfo %p\n", static_cast<void *>(old_slot));
  std::lock_guard<std::mutex> lock(SlotMutex(old_slot));
  ClearSlot(old_slot, "ClearSockInfo", false);
  return 0;
}

int clearSockInfoForWindowInfo(SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr) return -2;
  for (int w = 0; w < kMaxWindows; ++w) {
    for (int k : kWindowScanOrder) {
      if (windowInfo[w].sock_info[k] == slot) {
        windowInfo[w].sock_info[k] = nullptr;
        return w;
      }
    }
  }
  return -1;
}

int ClearAllSockInfoForOneWindow(int8_t window, SOCKFD_INFO_NAME *slot) {
  if (window < 0) window = static_cast<int8_t>(FindWindowNo(slot, nullptr));
  if (window < 0 || window >= kMaxWindows) {
    print_log("\n Err, ClearAllSockInfoForOneWindow(), invalid window no %d\n", window);
    return -1;
  }
  for (auto &s : windowInfo[window].sock_info) {
    FreeSockInfo(s);
    s = nullptr;
  }
  return 0;
}

void CloseOstrelIDSockInfo(MULTI_SOCKFD_NAME *table, const unsigned char *osr_id) {
  int cleared = 0;
  for (auto &slot : table->sock) {
    if ((slot.sock_flags & SOCK_FLAG_IN_USE) && memcmp(slot.osr_id, osr_id, 4) == 0) {
      FreeSockInfo(&slot);
      ++cleared;
    }
  }
  print_log("\n ~~ CloseOstrelIDSockInfo, OSR ID = 0x%x 0x%x 0x%x 0x%x, clear cnt = %d\n", osr_id[0], osr_id[1],
            osr_id[2], osr_id[3], cleared);
}

int CalcMaxSockfd(const MULTI_SOCKFD_NAME *table) {
  int max_fd = 0;
  for (const auto &slot : table->sock)
    if ((slot.sock_flags & SOCK_FLAG_IN_USE) && slot.sockfd > max_fd) max_fd = slot.sockfd;
  return max_fd;
}

SOCKFD_INFO_NAME *FindSockInfo(MULTI_SOCKFD_NAME *table, const unsigned char *osr_id, SOCKFD_TYPE_E type) {
  for (auto &slot : table->sock) {
    if ((slot.sock_flags & SOCK_FLAG_IN_USE) == 0 || slot.sockfd_type != type) continue;
    if (type == SOCKFD_TYPE_OSR_LISTENER) return &slot;
    if (osr_id != nullptr && memcmp(slot.osr_id, osr_id, 4) == 0) return &slot;
  }
  return nullptr;
}

int FindWindowNo(const SOCKFD_INFO_NAME *slot, const unsigned char *osr_id) {
  if (slot != nullptr) {
    for (int w = 0; w < kMaxWindows; ++w)
      for (int k : kWindowScanOrder)
        if (windowInfo[w].sock_info[k] == slot) return w;
  }
  if (osr_id == nullptr) return -1;
  uint32_t id;
  memcpy(&id, osr_id, 4);
  if (id == 0) return -1;
  for (int w = 0; w < kMaxWindows; ++w) {
    for (int k : {0, 2, 1}) {
      uint32_t wid;
      memcpy(&wid, windowInfo[w].osr_ids[k], 4);
      if (wid == id) return w;
    }
  }
  return -1;
}

SOCKFD_INFO_NAME *FindSockInfoForControlMsg(int window) {
  if (window < 0 || window > 6) {
    print_log("\n FindSockInfoForControlMsg, invalid window_no %d\n", window);
    return nullptr;
  }
  INTERNAL_SOCK_T &w = windowInfo[window];
  SOCKFD_INFO_NAME *m = w.sock_info[1];
  if (m == nullptr || m->sockfd_type == SOCKFD_TYPE_TUNNEL) {
    SOCKFD_INFO_NAME *t = w.sock_info[4];
    if (t != nullptr && !t->fast_connect) return w.sock_info[5];
    return t;
  }
  return m->fast_connect ? m : w.Ctrl_sockInfo;
}

int CloseWindowInfo(int8_t window) {
  if (window < 0 || window >= kMaxWindows) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - CloseWindowInfo %d Failed!!!\n", window);
    return -1;
  }
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (g_hooks.close_all_upnp_ports != nullptr) g_hooks.close_all_upnp_ports(window);

  // The scene event may point into the trigger records; only a block of its own is freed.
  bool scene_is_own = w.scene_event != nullptr &&
                      !(w.trigger_records != nullptr && w.scene_event >= w.trigger_records &&
                        w.scene_event < w.trigger_records + 32 * static_cast<size_t>(w.trigger_record_count));
  if (scene_is_own) delete[] w.scene_event;
  delete[] w.saved_settings;
  delete[] w.saved_ir;
  delete[] w.saved_upgrade;
  delete[] w.saved_tlv;
  delete[] w.pns_camid_list;
  delete[] w.trigger_records;
  {
    std::lock_guard<std::mutex> lock(WindowRobustMutex(window));
    delete[] w.robust_ctx.p_buffer;
    w.robust_ctx.p_buffer = nullptr;
  }
  for (auto &s : w.sock_info) {
    SOCKFD_INFO_NAME *slot = s;
    s = nullptr;
    FreeSockInfo(slot);
  }
  if (w.vlc_sock_copy.sockfd != 0) SVCloseSockFD(w.vlc_sock_copy.sockfd);
  w = INTERNAL_SOCK_T{};
  if (LogOn(LOG_STATE)) print_log("\n CloseWindowInfo %d OK!\n", window);
  return 0;
}

uint16_t GetLocalMediaPort() {
  static std::atomic<uint16_t> prev_port{0};
  uint16_t p = prev_port.load();
  if (p != 0 && p < 11250)
    ++p;
  else
    p = static_cast<uint16_t>(p2pc_rand() % 8000 + 3250);
  prev_port.store(p);
  return p;
}

int open_udp_server_socket(int port, const char *label) {
  int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, label);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int sndbuf = 32768;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int open_an_udp_port(unsigned short *out_port) {
  static std::atomic<int> try_udp_port{20000};
  for (int i = 0; i < 100; ++i) {
    int port = try_udp_port.load();
    int fd = open_udp_server_socket(port, "open an udp port");
    if (out_port != nullptr) *out_port = static_cast<unsigned short>(port);
    int next = port + 2;
    if (next > 50000) next = 20000;
    try_udp_port.store(next);
    if (fd >= 0) return fd;
  }
  return -1;
}

int SVOpenSockH(int family, int type, int protocol, const char *label) {
  // Non-blocking: the main loop reads one datagram per ready slot and must never stall on a
  // datagram the kernel dropped between poll and recvfrom.
  int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (LogOn(LOG_SOCKET))
    print_log("\n \t\t\tO SV Open socket fd %d (%s) - %s\n", fd, type == SOCK_DGRAM ? "UDP" : "TCP", label ? label : "");
  // SIGPIPE is suppressed per send with MSG_NOSIGNAL; Linux has no socket option for it.
  return fd < 0 ? -1 : fd;
}

extern std::atomic<int> local_sockfd_for_ostrel;

namespace {

// The tunnel links as (descriptor, port). A handful at most (two per window), read by the tunnel
// thread for each datagram and changed by the main thread when a link opens or closes.
struct TunnelLinks {
  std::mutex mutex;
  std::vector<std::pair<int, uint16_t>> links;
};
TunnelLinks &tunnel_links() {
  static TunnelLinks t;
  return t;
}

// Under the links' mutex.
void EraseTunnelLinkLocked(TunnelLinks &t, int fd) {
  std::erase_if(t.links, [fd](const std::pair<int, uint16_t> &l) { return l.first == fd; });
}

void UnmarkTunnelLink(int fd) {
  TunnelLinks &t = tunnel_links();
  std::lock_guard<std::mutex> lock(t.mutex);
  EraseTunnelLinkLocked(t, fd);
}

}  // namespace

int SVCloseSockFD(int fd) {
  if (fd != 0 && fd == local_sockfd_for_ostrel.load()) print_log("\n Close local sockfd %d for Ostrel\n", fd);
  if (fd == 0) return 0;
  UnmarkTunnelLink(fd);
  return close(fd);
}

int OpenViewerSendSocket(const char *label) {
  const int listener = local_sockfd_for_ostrel.load();
  if (listener <= 0) return -1;
  const int fd = fcntl(listener, F_DUPFD_CLOEXEC, 0);
  if (LogOn(LOG_SOCKET)) print_log("\n \t\t\tO SV viewer sender fd %d - %s\n", fd, label ? label : "");
  return fd < 0 ? -1 : fd;
}

void MarkTunnelLinkSocket(int fd) {
  const uint16_t port = SocketLocalPort(fd);
  if (port == 0) return;
  TunnelLinks &t = tunnel_links();
  std::lock_guard<std::mutex> lock(t.mutex);
  EraseTunnelLinkLocked(t, fd);
  t.links.emplace_back(fd, port);
}

bool IsTunnelLinkPort(uint16_t port) {
  if (port == 0) return false;
  TunnelLinks &t = tunnel_links();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const auto &[fd, held] : t.links) {
    // The descriptor must still hold the port: one closed without SVCloseSockFD, its number now
    // another socket's, proves nothing about the port.
    if (held == port && SocketLocalPort(fd) == port) return true;
  }
  return false;
}

LoopbackDrops &LoopbackDropCounts() {
  static LoopbackDrops d;
  return d;
}

int OpenLoopbackUdpSocket(uint16_t port, const char *label) {
  int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, label);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

uint16_t SocketLocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd <= 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}
