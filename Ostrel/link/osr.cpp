#include "osr.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "engine_reply.h"
#include "gui_bridge.h"
#include "base/log.h"
#include "osr_extend.h"
#include "core/p2pc_utility.h"
#include "reply_apply.h"
#include "traversal/upnp_call.h"
#include "base/wsq_codes.h"

namespace ostrel::link {

std::atomic<int> av_fd_ipad[kLiveChannels] = {-1, -1, -1, -1, -1, -1, -1};
std::atomic<int> av_fd{-1};
std::atomic<int> AP2SvWSQc_fd{-1};

namespace {

constexpr int kViewerRcvBuf = 85600;
constexpr int kMediaRcvBuf = 2 * 1024 * 1024;
constexpr int kMediaPortDraws = 64;
// Media datagrams carry at most 1,316 bytes; anything the kernel had to cut is not a stream.
constexpr size_t kMediaReadLen = 2048;
constexpr int kPollMs = 1000;
constexpr uint8_t kMappingWake = 0x67;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Replies, notices and media all leave the engine from its request port. Any local process can
// send from 127.0.0.1; none can send from that port while the engine holds it.
bool FromEngine(const sockaddr_in &src, socklen_t len, uint16_t engine_port) {
  return len >= sizeof(sockaddr_in) && src.sin_family == AF_INET && src.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
         ntohs(src.sin_port) == engine_port;
}

void CloseFd(int fd) {
  if (fd >= 0) close(fd);
}

// The link's own generator for media ports: seeded once from the system, never from the clock.
class PortRandom {
 public:
  uint32_t next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!seeded_) {
      uint32_t seed = 0;
      if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) seed = std::random_device{}();
      engine_.seed(seed);
      seeded_ = true;
    }
    return static_cast<uint32_t>(engine_());
  }

 private:
  std::mutex mutex_;
  std::mt19937 engine_;
  bool seeded_ = false;
};

struct Link {
  // Guards the viewer socket against closing while a builder sends (shared), and the start and
  // stop of the link (exclusive).
  std::shared_mutex life;
  bool running = false;
  LinkConfig config;
  LinkHooks hooks;
  MediaPath *media = nullptr;
  // The viewer socket itself is AP2SvWSQc_fd. Only the receive thread replaces it (a reopen);
  // senders on other threads hold this shared while they use it, the replacement exclusively. The
  // end of sends to the engine (engine_gone, guarded by it) takes it exclusively too: once set, no
  // such send starts and none is under way.
  std::shared_mutex viewer_swap;
  bool engine_gone = false;
  int wake_fd = -1;
  std::thread thread;
  std::atomic<bool> stop{false};

  std::mutex commands_mutex;
  std::vector<std::function<void()>> commands;

  // Receive-thread state.
  int forward_fd = -1;
  std::vector<uint8_t> viewer_buf = std::vector<uint8_t>(kViewerReadLen);
  uint8_t media_buf[kMediaReadLen];

  PortRandom random;

  // Media sockets a channel gave up, still bound until their port may go (PortRelease). Touched
  // by the receive thread only, and by StopOSR once it has joined it.
  struct HeldSocket {
    int channel;
    int fd;  // -1: a stop of a channel that held none, kept so its answer finds its own entry
    bool awaits_stop_answer;
    uint64_t until_ms;
  };
  std::vector<HeldSocket> held;
};

Link &link() {
  static Link l;
  return l;
}

NullMediaPath &null_media() {
  static NullMediaPath m;
  return m;
}

LinkCounters g_counters;
// The port of the socket that forwards replies to the shared model's listener (0: none).
std::atomic<uint16_t> g_forwarder_port{0};

// The forwarder's socket on 127.0.0.1, its port published for the listener. -1 when none could be made.
int OpenForwarder() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in self = Loopback(0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) {
    CloseFd(fd);
    return -1;
  }
  g_forwarder_port.store(LocalPortOf(fd));
  return fd;
}

// The listener stops taking the port before the socket gives it back.
void CloseForwarder(int *fd) {
  g_forwarder_port.store(0);
  CloseFd(*fd);
  *fd = -1;
}

void Wake(Link &l) {
  uint64_t one = 1;
  if (l.wake_fd >= 0 && write(l.wake_fd, &one, sizeof one) < 0 && LinkLogRateLimit(&l.wake_fd))
    print_log1("\n link: wake-up write failed (%d)\n", errno);
}

void RunCommands(Link &l) {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(l.commands_mutex);
    run.swap(l.commands);
  }
  for (auto &task : run) task();
}

void SetMediaBuffer(int fd) {
  int size = kMediaRcvBuf;
  // Forced past the system's cap when the process may (a stalled GUI thread must not cost media);
  // otherwise as much as the cap allows.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    print_log1("\n set SO_RCVBUF for av_fd2 error in OSRthread\n");
  }
  int got = 0;
  socklen_t len = sizeof got;
  if (LogOn(LOG_SOCKET) && getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0)
    print_log1("\n media socket %d: receive buffer %d bytes\n", fd, got);
}

// Moves `channel` to the media socket `fd` (-1: none), closing the one it had at once: only for
// what runs once the engine sends nothing more (the link's stop) or names fixed ports anew.
void AdoptMediaSocket(int channel, int fd) {
  int old = av_fd_ipad[channel].exchange(fd);
  if (old >= 0 && old != fd) close(old);
}

// Moves `channel` to `fd` (-1: none); the socket it had is no longer read but keeps its port
// until `release` lets it go.
void ReplaceMediaSocket(Link &l, int channel, int fd, PortRelease release) {
  const int old = av_fd_ipad[channel].exchange(fd);
  const bool stop = release == PortRelease::kAfterStopAnswer;
  if (old == fd || (old < 0 && !stop)) return;
  l.held.push_back({channel, old, stop, gettime_ms() + l.config.media_hold_ms});
}

// The engine has answered `channel`'s oldest unanswered stop: it sends nothing more of that play.
void ReleaseAnsweredStop(Link &l, int channel) {
  auto it = std::find_if(l.held.begin(), l.held.end(),
                         [channel](const Link::HeldSocket &h) { return h.channel == channel && h.awaits_stop_answer; });
  if (it == l.held.end()) return;
  CloseFd(it->fd);
  l.held.erase(it);
}

// Lets go of the ports whose hold has run out. The milliseconds until the next one does (-1: none
// is held).
int ReleaseExpiredHolds(Link &l) {
  // Every pass asks: the clock only when something is held.
  if (l.held.empty()) return -1;
  const uint64_t now = gettime_ms();
  int next = -1;
  for (auto it = l.held.begin(); it != l.held.end();) {
    if (it->until_ms <= now) {
      if (it->awaits_stop_answer && LinkLogRateLimit(&l.held))
        print_log1("\n channel %d: no stop answer within %u ms, media port let go\n", it->channel,
                   l.config.media_hold_ms);
      CloseFd(it->fd);
      it = l.held.erase(it);
      continue;
    }
    const int left = static_cast<int>(std::min<uint64_t>(it->until_ms - now, INT32_MAX));
    next = next < 0 ? left : std::min(next, left);
    ++it;
  }
  return next;
}

void ReleaseAllHolds(Link &l) {
  for (const Link::HeldSocket &h : l.held) CloseFd(h.fd);
  l.held.clear();
}

// The port a play reply names: a socket already bound there stays, so nothing queued on it is
// lost, and so does its stream (it may have begun before the reply; its time base restarted with
// the request); otherwise the new one is open before the old one goes and the stream starts over.
void MoveToPort(Link &l, int channel, uint16_t port) {
  print_log1("\n Got port number : %d for channel %d", port, channel);
  int current = av_fd_ipad[channel].load();
  if (current >= 0 && LocalPortOf(current) == port) return;
  int fd = OpenMediaSocket(port);
  if (fd < 0) {
    print_log1("\n channel %d: cannot open media port %u, socket kept\n", channel, port);
  } else {
    ReplaceMediaSocket(l, channel, fd, PortRelease::kAfterHold);
  }
  l.media->restartTimebase(channel);
}

void Post(Link &l, std::span<const uint8_t> datagram) {
  if (!l.hooks.post) return;
  g_counters.replies_posted.fetch_add(1, std::memory_order_relaxed);
  l.hooks.post([bytes = std::vector<uint8_t>(datagram.begin(), datagram.end())] { ApplyReply(bytes); });
}

void HandlePlayReply(Link &l, const EngineReply &reply, std::span<const uint8_t> datagram) {
  int window = -1;
  bool forwarded = false;
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    if (tlv.type == WSQ_VAR_WINDOW_NO) {
      window = tlv.u8();
    } else if (tlv.type == WSQ_VAR_MEDIA_PORT && tlv.value.size() >= 2) {
      if (IsChannel(window)) {
        MoveToPort(l, window, static_cast<uint16_t>(tlv.value[0] << 8 | tlv.value[1]));
      } else if (LinkLogRateLimit(&l.config)) {
        print_log1("\n play reply for window %d: media port not applied\n", window);
      }
    } else if ((tlv.type == WSQ_VAR_FW_VERSION || tlv.type == WSQ_VAR_CURRENT_IP_ADDR) && !forwarded) {
      // The camera's versions, function bits and address are the shared model's.
      Forward2ShareData(datagram.data(), datagram.size());
      forwarded = true;
    }
  }
  Post(l, datagram);
}

void HandleStopReply(Link &l, const EngineReply &reply) {
  print_log1("\n<NatDebug>recv WSQ_MSG_STOP_REP<<============================");
  // Ends the engine's wait for a router-mapping answer early; nothing answers it. Aimed at the port
  // the engine's requester holds now, never at its setting, which another user's engine may hold;
  // while the engine holds none there is nobody to wake.
  {
    std::shared_lock<std::shared_mutex> swap(l.viewer_swap);
    if (const uint16_t requester = l.engine_gone ? 0 : UpnpCallPort(); requester != 0) {
      sockaddr_in to = Loopback(requester);
      uint8_t wake = kMappingWake;
      sendto(AP2SvWSQc_fd.load(), &wake, 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
  }
  EngineTlvWalk walk(reply);
  EngineTlv tlv;
  while (walk.next(&tlv)) {
    if (tlv.type != WSQ_VAR_WINDOW_NO) continue;
    if (IsChannel(tlv.u8())) {
      l.media->resetOnStop(tlv.u8());
      ReleaseAnsweredStop(l, tlv.u8());
    } else if (LinkLogRateLimit(&l.hooks)) {
      print_log1("\n stop reply for window %d, outside 0-6: no channel reset\n", tlv.u8());
    }
    break;
  }
}

void ReadMedia(Link &l, int channel, int fd) {
  sockaddr_in src{};
  socklen_t src_len = sizeof src;
  ssize_t n = recvfrom(fd, l.media_buf, sizeof l.media_buf, MSG_DONTWAIT | MSG_TRUNC,
                       reinterpret_cast<sockaddr *>(&src), &src_len);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && LinkLogRateLimit(l.media_buf))
      print_log1("\nrecv video data fail!");
    return;
  }
  if (!FromEngine(src, src_len, l.config.engine_port)) {
    g_counters.media_foreign.fetch_add(1, std::memory_order_relaxed);
    if (LinkLogRateLimit(&g_counters.media_foreign))
      print_log1("\n media datagram from %s:%u dropped: channel %d takes media from the engine only\n",
                 inet_ntoa(src.sin_addr), ntohs(src.sin_port), channel);
    return;
  }
  if (static_cast<size_t>(n) > sizeof l.media_buf) {
    g_counters.media_truncated.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  uint64_t now = gettime_ms();
  receive_data_system_time[channel].store(now, std::memory_order_relaxed);
  l.media->feed(channel, std::span<const uint8_t>(l.media_buf, static_cast<size_t>(n)), now);
  g_counters.media_fed.fetch_add(1, std::memory_order_relaxed);
}

void ReadViewer(Link &l) {
  sockaddr_in src{};
  socklen_t src_len = sizeof src;
  ssize_t n = recvfrom(AP2SvWSQc_fd.load(), l.viewer_buf.data(), l.viewer_buf.size(), MSG_DONTWAIT | MSG_TRUNC,
                       reinterpret_cast<sockaddr *>(&src), &src_len);
  if (n < 0) return;
  static const char foreign_site = 0, drop_site = 0;
  if (!FromEngine(src, src_len, l.config.engine_port)) {
    g_counters.replies_foreign.fetch_add(1, std::memory_order_relaxed);
    if (LinkLogRateLimit(&foreign_site))
      print_log1("\n datagram from %s:%u dropped: the viewer socket takes only the engine's (127.0.0.1:%u)\n",
                 inet_ntoa(src.sin_addr), ntohs(src.sin_port), l.config.engine_port);
    return;
  }
  size_t size = static_cast<size_t>(n);
  EngineReply reply;
  ReplyDrop why = size > l.viewer_buf.size() ? ReplyDrop::kLength
                                             : CheckReply(std::span<const uint8_t>(l.viewer_buf.data(), size), &reply);
  if (why != ReplyDrop::kNone) {
    g_counters.replies_dropped.fetch_add(1, std::memory_order_relaxed);
    if (LinkLogRateLimit(&drop_site)) print_log1("\n reply of %zu bytes dropped: %s\n", size, ReplyDropText(why));
    return;
  }
  std::span<const uint8_t> datagram(l.viewer_buf.data(), size);
  if (LogOn(LOG_STATE)) print_log1("\n --> msg_type 0x%x from WSQc\n", reply.type);
  switch (RouteOf(reply.type)) {
    case ReplyRoute::kReconnect:
      print_log1("\nYoff ~~ Reconnect ! \n");
      [[fallthrough]];
    case ReplyRoute::kForward:
      Forward2ShareData(datagram.data(), datagram.size());
      break;
    case ReplyRoute::kPlay:
      HandlePlayReply(l, reply, datagram);
      break;
    case ReplyRoute::kStop:
      HandleStopReply(l, reply);
      break;
    case ReplyRoute::kApply:
      Post(l, datagram);
      break;
    case ReplyRoute::kIgnore:
      g_counters.replies_ignored.fetch_add(1, std::memory_order_relaxed);
      break;
  }
}

void OSRthread(Link *lp) {
  Link &l = *lp;
  std::vector<pollfd> fds;
  std::vector<int> channel_of;  // per poll entry: the channel it feeds, -1 for the others
  while (!l.stop.load()) {
    fds.clear();
    channel_of.clear();
    fds.push_back({l.wake_fd, POLLIN, 0});
    channel_of.push_back(-1);
    fds.push_back({AP2SvWSQc_fd.load(), POLLIN, 0});
    channel_of.push_back(-1);
    for (int ch = 0; ch < kLiveChannels; ++ch) {
      int fd = av_fd_ipad[ch].load();
      if (fd < 0) continue;
      fds.push_back({fd, POLLIN, 0});
      channel_of.push_back(ch);
    }
    if (int legacy = av_fd.load(); legacy >= 0) {
      fds.push_back({legacy, POLLIN, 0});
      channel_of.push_back(0);
    }
    const int hold_ms = ReleaseExpiredHolds(l);
    int n = poll(fds.data(), fds.size(), hold_ms < 0 ? kPollMs : std::min(kPollMs, hold_ms));
    g_counters.passes.fetch_add(1, std::memory_order_relaxed);
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      if (read(l.wake_fd, &count, sizeof count) < 0) {
        // Nothing to drain: another pass read it.
      }
    }
    RunCommands(l);
    if (l.stop.load()) break;
    if (n <= 0) continue;
    for (size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLERR)) == 0) continue;
      int ch = channel_of[i];
      // A command may have replaced the socket since the poll: read only the one held now.
      bool legacy = i + 1 == fds.size() && av_fd.load() == fds[i].fd;
      if (!legacy && av_fd_ipad[ch].load() != fds[i].fd) continue;
      ReadMedia(l, ch, fds[i].fd);
    }
    if (fds[1].revents & POLLIN) ReadViewer(l);
  }
}

}  // namespace

void LinkCounters::clear() {
  for (auto *c : {&media_fed, &media_foreign, &media_truncated, &replies_foreign, &replies_dropped,
                  &replies_forwarded, &replies_posted, &replies_ignored, &forward_failed, &passes})
    c->store(0);
}

LinkCounters &LinkStats() { return g_counters; }

uint16_t LocalPortOf(int fd) {
  if (fd < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
  return ntohs(a.sin_port);
}

int open_udp_server_socket(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    print_log1("open socket fail!\n");
    return -1;
  }
  sockaddr_in a = Loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    if (LogOn(LOG_SOCKET)) print_log1("bind fail\n");
    close(fd);
    return -1;
  }
  int size = kViewerRcvBuf;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int AdoptViewerSocket(int fd, uint16_t port) {
  if (fd < 0) return -1;
  int size = kViewerRcvBuf;
  const int flags = fcntl(fd, F_GETFL);
  if (LocalPortOf(fd) != port || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    print_log1("\n the viewer socket handed over is not bound at 127.0.0.1:%u\n", port);
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t ForwarderPort() { return g_forwarder_port.load(); }

int OpenMediaSocket(uint16_t port) {
  int fd = open_udp_server_socket(port);
  if (fd >= 0) SetMediaBuffer(fd);
  return fd;
}

int OpenRandomMediaSocket(uint16_t *port) {
  Link &l = link();
  LinkConfig config;
  std::function<uint32_t()> draw;
  {
    std::shared_lock<std::shared_mutex> lock(l.life);
    config = l.config;
    draw = l.hooks.random;
  }
  uint32_t span = uint32_t{config.media_port_last} - config.media_port_first + 1;
  for (int i = 0; i < kMediaPortDraws; ++i) {
    uint32_t r = draw ? draw() : l.random.next();
    auto p = static_cast<uint16_t>(config.media_port_first + r % span);
    print_log1("\n Got port number : %d", p);
    int fd = OpenMediaSocket(p);
    if (fd >= 0) {
      if (port != nullptr) *port = p;
      return fd;
    }
  }
  print_log1("\n no free media port after %d draws from %u-%u\n", kMediaPortDraws, config.media_port_first,
             config.media_port_last);
  return -1;
}

bool RunOnReceiveThread(std::function<void()> task) {
  Link &l = link();
  std::shared_lock<std::shared_mutex> lock(l.life);
  if (!l.running) return false;
  {
    std::lock_guard<std::mutex> q(l.commands_mutex);
    l.commands.push_back(std::move(task));
  }
  Wake(l);
  return true;
}

void QueueMediaSocket(int channel, int fd, MediaReset reset, PortRelease release) {
  if (!IsChannel(channel)) {
    CloseFd(fd);
    return;
  }
  bool queued = RunOnReceiveThread([channel, fd, reset, release] {
    Link &l = link();
    ReplaceMediaSocket(l, channel, fd, release);
    // The engine sends a play's stream to the socket the request names, possibly before its
    // reply: the stream's time base starts here.
    if (reset == MediaReset::kPlay) {
      l.media->resetForPlay(channel);
      l.media->restartTimebase(channel);
    }
    if (reset == MediaReset::kPlayback) l.media->resetForPlayback(channel);
  });
  if (!queued) CloseFd(fd);
}

int Forward2ShareData(const uint8_t *datagram, size_t length) {
  Link &l = link();
  if (l.config.listener_port == 0) {
    // No listener holds a port: whoever holds the setting's port is not this viewer.
    static const char no_listener_site = 0;
    g_counters.forward_failed.fetch_add(1, std::memory_order_relaxed);
    if (LinkLogRateLimit(&no_listener_site))
      print_log1("\n reply of %zu bytes not forwarded: the shared model's listener holds no port\n", length);
    return -3;
  }
  sockaddr_in to = Loopback(l.config.listener_port);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (l.forward_fd < 0) {
      l.forward_fd = OpenForwarder();
      if (l.forward_fd < 0) {
        print_log1("\n Error - Forward2ShareData(), create socker fail!");
        g_counters.forward_failed.fetch_add(1, std::memory_order_relaxed);
        return -1;
      }
    }
    ssize_t sent = sendto(l.forward_fd, datagram, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (sent >= 0 && static_cast<size_t>(sent) == length) {
      g_counters.replies_forwarded.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
    int err = errno;
    print_log1("\n Error, txLen %d != recv_len %d", static_cast<int>(sent), static_cast<int>(length));
    if (attempt == 0 && (err == EPIPE || err == ECONNREFUSED)) {
      CloseForwarder(&l.forward_fd);
      continue;
    }
    break;
  }
  g_counters.forward_failed.fetch_add(1, std::memory_order_relaxed);
  return -2;
}

int InitOSR(const LinkConfig &config, LinkHooks hooks) {
  Link &l = link();
  std::unique_lock<std::shared_mutex> lock(l.life);
  if (l.running) {
    CloseFd(hooks.viewer_fd);
    return 0;
  }
  int viewer = hooks.viewer_fd >= 0 ? AdoptViewerSocket(hooks.viewer_fd, config.viewer_port)
                                    : open_udp_server_socket(config.viewer_port);
  if (viewer < 0) {
    fprintf(stderr, "\nOpen socket failed!");
    return -1;
  }
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    close(viewer);
    return -2;
  }
  // Made before any reply can come, so the shared model's listener knows its one sender.
  l.forward_fd = OpenForwarder();
  if (l.forward_fd < 0) print_log1("\n Error - the forwarder to the shared model could not be made\n");
  l.config = config;
  l.hooks = std::move(hooks);
  if (!l.hooks.post) l.hooks.post = QtGuiPoster();
  if (!l.hooks.timer) l.hooks.timer = QtWaitTimer();
  l.media = l.hooks.media != nullptr ? l.hooks.media : &null_media();
  SetWaitTimer(l.hooks.timer);
  SetWaitTimeout(config.result_wait_ms);
  l.wake_fd = wake;
  AP2SvWSQc_fd.store(viewer);
  l.stop.store(false);
  try {
    l.thread = std::thread(OSRthread, &l);
  } catch (const std::system_error &) {
    close(viewer);
    close(wake);
    l.wake_fd = -1;
    AP2SvWSQc_fd.store(-1);
    CloseForwarder(&l.forward_fd);
    return -2;
  }
  {
    std::unique_lock<std::shared_mutex> swap(l.viewer_swap);
    l.engine_gone = false;
  }
  l.running = true;
  return 0;
}

void EndSendsToEngine() {
  Link &l = link();
  std::unique_lock<std::shared_mutex> swap(l.viewer_swap);
  l.engine_gone = true;
}

void StopOSR() {
  Link &l = link();
  std::unique_lock<std::shared_mutex> lock(l.life);
  if (!l.running) return;
  l.stop.store(true);
  Wake(l);
  l.thread.join();
  // Sockets handed over after the thread's last pass are closed with the rest. The engine has
  // stopped by now (the application stops it first), so no held port waits for anything more.
  RunCommands(l);
  ReleaseAllHolds(l);
  for (auto &fd : av_fd_ipad) CloseFd(fd.exchange(-1));
  CloseFd(av_fd.exchange(-1));
  CloseForwarder(&l.forward_fd);
  CloseFd(AP2SvWSQc_fd.exchange(-1));
  CloseFd(l.wake_fd);
  l.wake_fd = -1;
  l.running = false;
  l.hooks = LinkHooks{};
  l.media = nullptr;
  SetWaitTimer(nullptr);
  ResetWaits();
}

bool OSRRunning() {
  Link &l = link();
  std::shared_lock<std::shared_mutex> lock(l.life);
  return l.running;
}

LinkConfig ActiveLinkConfig() {
  Link &l = link();
  std::shared_lock<std::shared_mutex> lock(l.life);
  return l.running ? l.config : LinkConfig{};
}

int SendToEngine(std::span<const uint8_t> datagram) {
  Link &l = link();
  std::shared_lock<std::shared_mutex> lock(l.life);
  if (!l.running) return -1;
  sockaddr_in to = Loopback(l.config.engine_port);
  std::shared_lock<std::shared_mutex> swap(l.viewer_swap);
  if (l.engine_gone) return -1;
  ssize_t n = sendto(AP2SvWSQc_fd.load(), datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
                     sizeof to);
  return n < 0 ? -1 : static_cast<int>(n);
}

}  // namespace ostrel::link

// ---- OSR_extend ---------------------------------------------------------------------------------

namespace ostrel::link {

int open_udp_server_socket1(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fprintf(stderr, "open socket fail!\n");
    return -1;
  }
  sockaddr_in a = Loopback(port);
  int size = kViewerRcvBuf;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    fprintf(stderr, "bind fail\n");
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

// On the receive thread: the viewer socket replaced while no sender uses it.
void SwapViewerSocket(Link &l, int fd) {
  std::unique_lock<std::shared_mutex> swap(l.viewer_swap);
  CloseFd(AP2SvWSQc_fd.exchange(fd));
}

}  // namespace

bool closeWSQcSockets() {
  return RunOnReceiveThread([] {
    Link &l = link();
    SwapViewerSocket(l, -1);
    CloseFd(av_fd.exchange(-1));
    for (int ch = 0; ch < 4; ++ch) AdoptMediaSocket(ch, -1);
  });
}

std::future<int> reInitAP2SvWSQc_fd() {
  auto promise = std::make_shared<std::promise<int>>();
  std::future<int> result = promise->get_future();
  bool queued = RunOnReceiveThread([promise] {
    Link &l = link();
    SwapViewerSocket(l, -1);
    CloseFd(av_fd.exchange(-1));
    for (int ch = 0; ch < kLiveChannels; ++ch) AdoptMediaSocket(ch, -1);
    int viewer = open_udp_server_socket1(l.config.viewer_port);
    if (viewer < 0) {
      print_log1("\n Open AP2SvWSQc_fd failed in reInitAP2SvWSQc_fd()\n");
      promise->set_value(-1);
      return;
    }
    SwapViewerSocket(l, viewer);
    int legacy = OpenMediaSocket(kLegacyMediaPort);
    if (legacy < 0) {
      print_log1("\n Open av_fd failed in reInitAP2SvWSQc_fd()\n");
      promise->set_value(-2);
      return;
    }
    av_fd.store(legacy);
    for (int ch = 0; ch < kLiveChannels; ++ch)
      AdoptMediaSocket(ch, OpenMediaSocket(static_cast<uint16_t>(kFixedMediaPortBase + ch)));
    promise->set_value(0);
  });
  if (!queued) promise->set_value(-3);
  return result;
}

void CloseSendOutData() {}

void AddModelIDForCamID2List(const char *camID, int modelID) {
  print_log1("\n CamID = %s, modelID = %d", camID != nullptr ? camID : "", modelID);
}

int64_t maketime_s(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1070) return -1;
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = 0;
  return static_cast<int64_t>(mktime(&t));
}

}  // namespace ostrel::link
