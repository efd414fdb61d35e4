/*
 * Fakes the relay's HTTP tunnels in two layers. In layer A the test thread drives
 * TunnelListener::Accept, which reads heads, pairs a GET and a POST with the same crap value,
 * answers the GET and hands back an AcceptedTunnel for direct reads and writes. Layer B,
 * FakeRelay, does the same pairing on its own thread, then parses frames from each POST and
 * answers as a rendezvous service, handles a connect-tunnel request, forwards to a camera's own
 * link, or relays over UDP to the camera endpoints. Camera datagrams go back as frames on the GET.
 * Events are logged under log_mutex and signalled on log_changed for WaitUntil.
 */
#include "fake_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "peer_wire.h"

namespace peer {

namespace {

constexpr size_t kHeadMax = 2048;
constexpr uint8_t kRelayRequestOp = 35;
constexpr uint8_t kConnectTunnelReq = 37;
constexpr uint8_t kConnectTunnelResp = 38;
constexpr uint8_t kRelayAnswerOp = 36;
constexpr char kForbiddenHead[] = "HTTP/1.1 403 Forbidden\r\n\r\n";

int ListenTcp(Endpoint at, int rcvbuf) {
  // A non-blocking listener; -1 on any failure, with the socket closed. rcvbuf 0 keeps the system
  // default.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // Lets a restarted fake bind an address whose earlier connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in sa{};
  at.ToSockaddr(&sa);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int AcceptOne(int listener) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    int on = 1;
    // Nagle is off so small frames leave at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}


// Reads what is there into a head buffer; true once the empty line has arrived (bytes after it go
// to `rest`). `closed` is set when the peer closed or the head grew too long.
bool ReadHead(int fd, std::string *head, Bytes *rest, bool *closed) {
  // One recv per call; the caller calls again on the next readiness. EAGAIN or EINTR return false
  // without setting closed.
  uint8_t buf[kHeadMax];
  const ssize_t r = recv(fd, buf, sizeof buf, 0);
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    *closed = true;
    return false;
  }
  if (r < 0) return false;
  head->append(reinterpret_cast<const char *>(buf), static_cast<size_t>(r));
  const size_t end = head->find("\r\n\r\n");
  if (end == std::string::npos) {
    // Checked only while no terminator is found, so a head may exceed kHeadMax by one read before
    // it is given up.
    if (head->size() > kHeadMax) *closed = true;
    return false;
  }
  // Bytes after the blank line are the start of the body stream (the first frames), kept so they
  // are not lost.
  rest->assign(head->begin() + static_cast<long>(end) + 4, head->end());
  head->resize(end + 4);
  return true;
}

Bytes PlainOf(std::span<const uint8_t> data) {
  // A marker-prefixed datagram of at least 8 bytes is unscrambled after its 4-byte marker. A
  // failed unscramble gives empty Bytes, which callers read as opcode 0.
  if (StartsWith(data, kControlMarker) && data.size() >= 8) {
    auto inner = Unscrambled(data.subspan(4));
    return inner ? *inner : Bytes{};
  }
  auto p = Unscrambled(data);
  return p ? *p : Bytes{};
}

}  // namespace

// Loops over partial sends, polling for writability in 20 ms steps. It fails on a hard error or
// the deadline, possibly after sending part. MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE.
bool SendAll(int fd, std::span<const uint8_t> bytes, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t r = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (r > 0) {
      off += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Clock::now() >= end) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 20);
  }
  return true;
}

// ---- Framing ------------------------------------------------------------------------------------

Bytes TunnelFrame(uint8_t code, std::span<const uint8_t> data) {
  Bytes out;
  out.push_back(code);
  // Codes with bit 0x40 are a bare byte and ignore `data`. Others get a big-endian 2-byte length,
  // e.g. 3 data bytes give code, 0, 3, then the data.
  if (code & 0x40) return out;
  out.push_back(static_cast<uint8_t>(data.size() >> 8));
  out.push_back(static_cast<uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void FrameReader::Feed(std::span<const uint8_t> bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }

std::optional<Frame> FrameReader::Next() {
  // Nothing is consumed until a whole frame is buffered. Example: code, 0, 2, x, y, z yields a
  // frame with data x y and leaves z for the next call.
  if (buf_.empty()) return std::nullopt;
  Frame f;
  f.code = buf_[0];
  if (f.code & 0x40) {
    buf_.erase(buf_.begin());
    return f;
  }
  if (buf_.size() < 3) return std::nullopt;
  const size_t n = (size_t{buf_[1]} << 8) | buf_[2];
  if (buf_.size() < 3 + n) return std::nullopt;
  f.data.assign(buf_.begin() + 3, buf_.begin() + 3 + static_cast<long>(n));
  buf_.erase(buf_.begin(), buf_.begin() + 3 + static_cast<long>(n));
  return f;
}

std::string ExpectedTunnelHead(const std::string &method, unsigned crap, const std::string &host) {
  return method + " /index.html?crap=" + std::to_string(crap) + " HTTP/1.1\r\nHost:" + host +
         "\r\nConnection:close\r\n\r\n";
}

std::optional<TunnelHead> ParseTunnelHead(const std::string &head) {
  // Lenient: only a method and a crap number are required and the host is optional. exact records
  // whether the head equals the canonical form byte for byte, so variants are flagged, not
  // refused.
  TunnelHead h;
  const size_t sp = head.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  h.method = head.substr(0, sp);
  const std::string target = "/index.html?crap=";
  if (head.compare(sp + 1, target.size(), target) != 0) return std::nullopt;
  size_t i = sp + 1 + target.size();
  unsigned long n = 0;
  size_t digits = 0;
  while (i < head.size() && head[i] >= '0' && head[i] <= '9' && digits < 10) {
    n = n * 10 + static_cast<unsigned long>(head[i] - '0');
    ++i;
    ++digits;
  }
  // At most 10 digits are read; values above 32 bits, such as 4294967296, are rejected.
  if (digits == 0 || n > 0xFFFFFFFFul) return std::nullopt;
  h.crap = static_cast<unsigned>(n);
  const size_t host_at = head.find("\r\nHost:");
  if (host_at != std::string::npos) {
    const size_t start = host_at + 7;
    const size_t end = head.find("\r\n", start);
    if (end != std::string::npos) h.host = head.substr(start, end - start);
  }
  h.exact = head == ExpectedTunnelHead(h.method, h.crap, h.host);
  return h;
}

// ---- Layer A ------------------------------------------------------------------------------------

AcceptedTunnel::~AcceptedTunnel() { Close(); }

bool AcceptedTunnel::Write(std::span<const uint8_t> bytes, const std::vector<size_t> &split_points) {
  // Sends the bytes in pieces ending at each split point, with 20 ms between pieces so the engine
  // sees separate reads. Example: 12 bytes with points {3, 10} go as 0-3, 3-10, 10-12; points past
  // the end are clamped, and points not beyond the previous cut are skipped.
  if (get_fd_ < 0) return false;
  size_t from = 0;
  std::vector<size_t> cuts = split_points;
  cuts.push_back(bytes.size());
  for (size_t cut : cuts) {
    cut = std::min(cut, bytes.size());
    if (cut <= from) continue;
    if (!SendAll(get_fd_, bytes.subspan(from, cut - from))) return false;
    from = cut;
    if (from < bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<Frame> AcceptedTunnel::ReadFrame(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // Buffered frames are returned before reading more.
    if (auto f = post_.Next()) return f;
    if (post_fd_ < 0) return std::nullopt;
    const auto now = Clock::now();
    if (now >= end) return std::nullopt;
    pollfd p{post_fd_, POLLIN, 0};
    // The +1 ms keeps a remainder under a millisecond from polling with 0.
    poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
    uint8_t buf[65536];
    const ssize_t r = recv(post_fd_, buf, sizeof buf, 0);
    // After the peer closes, only a frame already buffered can still come back.
    if (r == 0) return post_.Next();
    if (r > 0) post_.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(r)));
  }
}

void AcceptedTunnel::ClosePost() {
  if (post_fd_ >= 0) close(post_fd_);
  post_fd_ = -1;
}

void AcceptedTunnel::Close() {
  ClosePost();
  if (get_fd_ >= 0) close(get_fd_);
  get_fd_ = -1;
}

TunnelListener::~TunnelListener() { Close(); }

bool TunnelListener::Listen(Endpoint at, int rcvbuf) {
  const int fd = ListenTcp(at, rcvbuf);
  if (fd < 0) return false;
  // listeners_, ats_ and accepted_ are parallel and indexed by listener number, which
  // Pending::listener refers to.
  listeners_.push_back(fd);
  ats_.push_back(at);
  accepted_.push_back(0);
  return true;
}

void TunnelListener::Close() {
  for (int fd : listeners_) close(fd);
  listeners_.clear();
  for (Pending &p : pending_)
    if (p.fd >= 0) close(p.fd);
  pending_.clear();
}

std::unique_ptr<AcceptedTunnel> TunnelListener::Accept(std::chrono::milliseconds timeout, const std::string &head,
                                                       const Bytes &first) {
  // Each round first pairs already-parsed connections, then waits for more. Unpaired connections
  // stay in pending_ across calls, so a GET accepted in one call can pair with a POST in a later
  // one.
  const auto end = Clock::now() + timeout;
  for (;;) {
    // A GET whose POST is here completes a tunnel.
    for (size_t g = 0; g < pending_.size(); ++g) {
      if (!pending_[g].parsed || pending_[g].parsed->method != "GET") continue;
      for (size_t p = 0; p < pending_.size(); ++p) {
        if (!pending_[p].parsed || pending_[p].parsed->method != "POST" ||
            pending_[p].parsed->crap != pending_[g].parsed->crap)
          continue;
        auto t = std::unique_ptr<AcceptedTunnel>(new AcceptedTunnel);
        t->post_fd_ = pending_[p].fd;
        t->get_fd_ = pending_[g].fd;
        t->crap_ = pending_[g].parsed->crap;
        t->at_ = ats_[pending_[g].listener];
        t->post_head_ = *pending_[p].parsed;
        t->get_head_ = *pending_[g].parsed;
        t->post_.Feed(pending_[p].rest);
        Bytes answer(head.begin(), head.end());
        answer.insert(answer.end(), first.begin(), first.end());
        // The answer head and `first` go out as one write.
        SendAll(t->get_fd_, answer);
        // The larger index is erased first so the smaller one stays valid.
        const size_t hi = std::max(g, p), lo = std::min(g, p);
        pending_.erase(pending_.begin() + static_cast<long>(hi));
        pending_.erase(pending_.begin() + static_cast<long>(lo));
        return t;
      }
    }
    const auto now = Clock::now();
    if (now >= end) return nullptr;
    std::vector<pollfd> fds;
    for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
    // Parsed connections get fd -1, which poll skips, so they wait for their partner without
    // further reads.
    for (const Pending &p : pending_) fds.push_back({p.parsed ? -1 : p.fd, POLLIN, 0});
    poll(fds.data(), fds.size(),
         static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      const int fd = AcceptOne(listeners_[i]);
      if (fd < 0) continue;
      ++accepted_[i];
      pending_.push_back(Pending{fd, i, {}, {}, std::nullopt});
    }
    for (size_t k = 0; k < pending_.size();) {
      Pending &p = pending_[k];
      bool closed = false;
      if (!p.parsed && ReadHead(p.fd, &p.head, &p.rest, &closed)) p.parsed = ParseTunnelHead(p.head);
      // A connection that closed, or whose complete head failed to parse, is dropped.
      if (closed || (!p.parsed && p.head.find("\r\n\r\n") != std::string::npos)) {
        close(p.fd);
        pending_.erase(pending_.begin() + static_cast<long>(k));
        continue;
      }
      ++k;
    }
  }
}

// ---- Layer B ------------------------------------------------------------------------------------

Bytes RelayAnswer(std::span<const uint8_t> request, bool held, uint32_t relay_ip, uint16_t relay_port,
                  uint8_t function_version) {
  // 40 bytes: sequence from request byte 2, then function version at 6. Bytes 7-9 are echoed only
  // when `held`, else zero; bytes 10-13 are echoed when present. The relay address and big-endian
  // port are at 14 and 18, and the rest is zero.
  Bytes a(40, 0);
  a[0] = 0x5A;
  a[1] = 40;
  a[2] = request.size() > 2 ? request[2] : 0;
  a[3] = kRelayAnswerOp;
  a[4] = 1;
  a[5] = kSenderServer;
  a[6] = function_version;
  if (held && request.size() >= 10) std::copy(request.begin() + 7, request.begin() + 10, a.begin() + 7);
  if (request.size() >= 14) std::copy(request.begin() + 10, request.begin() + 14, a.begin() + 10);
  PutIp(a, 14, relay_ip);
  PutBe16(a, 18, relay_port);
  return a;
}

Bytes CameraLinkData(unsigned crap, std::span<const uint8_t> payload) {
  // The engine tunnel's crap goes first as 4 big-endian bytes so a camera link can name the
  // tunnel; OnLinkFrame strips it on the way back.
  Bytes out(4, 0);
  PutBe32(out, 0, crap);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct FakeRelay::Impl {
  // An accepted connection whose head is arriving or whose partner is awaited; fd -1 marks it for
  // removal at the end of the pass.
  struct Conn {
    int fd = -1;
    size_t listener = 0;
    std::string head;
    Bytes rest;
    std::optional<TunnelHead> parsed;
  };
  // A paired GET/POST. ch1 and ch2 open lazily toward the camera. ch2_open is set by a port-info
  // request on the signal channel, and bound by a connect-tunnel request naming a camera.
  struct Tunnel {
    unsigned crap = 0;
    Endpoint at;
    int post_fd = -1;
    int get_fd = -1;
    FrameReader reader;
    UdpSocket ch1, ch2;
    bool ch2_open = false;
    int media_sent = 0;
    bool dead = false;
    Endpoint seen;                     // where the POST connection came from
    std::array<uint8_t, 3> camera{};   // engine tunnel: the camera its 37 named
    bool bound = false;
    bool link = false;                 // this tunnel is a camera's own link
  };

  // Only the knobs; listeners, ats, conns and tunnels are touched only by Run, and by stop after
  // the join.
  mutable std::mutex mutex;  // knobs
  RelayKnobs knobs;
  std::vector<int> listeners;
  std::vector<Endpoint> ats;
  std::vector<Conn> conns;
  std::vector<std::unique_ptr<Tunnel>> tunnels;
  Waker waker;

  mutable std::mutex log_mutex;
  mutable std::condition_variable log_changed;
  std::vector<RelayEvent> events;
  std::vector<std::string> heads;

  void Log(const Tunnel &t, bool to_engine, uint8_t code, std::span<const uint8_t> data) {
    RelayEvent e;
    e.crap = t.crap;
    e.at = t.at;
    e.to_engine = to_engine;
    e.code = code;
    e.data.assign(data.begin(), data.end());
    // Only data, talk and signal codes get a decoded plain.
    if (code == kTunData || code == kTunTalk || code == kTunSignal) e.plain = PlainOf(data);
    {
      std::lock_guard lock(log_mutex);
      events.push_back(std::move(e));
    }
    log_changed.notify_all();
  }

  void Kill(Tunnel &t) {
    // The closed event is logged once however often Kill runs; the tunnel stays in the vector
    // until the end of Run's pass.
    if (!t.dead) {
      RelayEvent e;
      e.crap = t.crap;
      e.at = t.at;
      e.closed = true;
      {
        std::lock_guard lock(log_mutex);
        events.push_back(std::move(e));
      }
      log_changed.notify_all();
    }
    if (t.post_fd >= 0) close(t.post_fd);
    if (t.get_fd >= 0) close(t.get_fd);
    t.post_fd = t.get_fd = -1;
    t.ch1.Close();
    t.ch2.Close();
    t.dead = true;
  }

  // A GET that cannot be written (the engine closed it, or stopped reading) ends only the way back:
  // what the engine posted before its close is still in the POST stream, and goes on to the camera
  // as a relay's would. The tunnel ends with its POST.
  void ToEngine(Tunnel &t, uint8_t code, std::span<const uint8_t> data) {
    // After a failed write, later calls return without logging.
    if (t.get_fd < 0) return;
    Log(t, true, code, data);
    if (!SendAll(t.get_fd, TunnelFrame(code, data))) {
      close(t.get_fd);
      t.get_fd = -1;
    }
  }

  UdpSocket &Channel(Tunnel &t, bool second, const RelayKnobs &k) {
    UdpSocket &s = second ? t.ch2 : t.ch1;
    // Binds once to udp_ip on an ephemeral port; the port then holds for the tunnel's life, so
    // camera replies arrive on it.
    if (!s.IsOpen()) s.Bind(Endpoint{k.udp_ip, 0});
    return s;
  }

  Tunnel *LinkOf(const std::array<uint8_t, 3> &camera) {
    for (auto &t : tunnels)
      if (t->link && !t->dead && t->camera == camera) return t.get();
    return nullptr;
  }

  // A frame on a camera's own link: the hello, or a payload for one engine tunnel.
  void OnLinkFrame(Tunnel &t, const Frame &f, const Bytes &plain, const RelayKnobs &k) {
    if (!t.link) {
      // Only a talk hello of at least 9 plain bytes makes a link; the camera ID is plain bytes
      // 6-8.
      if (f.code != kTunTalk || plain.size() < 9 || plain[3] != kCameraHelloOp) return;
      std::copy_n(plain.begin() + 6, 3, t.camera.begin());
      // A camera that comes back replaces its old link.
      if (Tunnel *old = LinkOf(t.camera)) Kill(*old);
      t.link = true;
      if (k.on_camera_hello) k.on_camera_hello(plain, t.seen);
      return;
    }
    // Link payloads must carry the 4-byte crap prefix; the rest goes to the first live engine
    // tunnel with that crap, or nowhere.
    if ((f.code != kTunData && f.code != kTunSignal) || f.data.size() < 4) return;
    const unsigned crap = GetBe32(f.data, 0);
    for (auto &e : tunnels) {
      if (e->dead || e->link || e->crap != crap) continue;
      ToEngine(*e, f.code, std::span<const uint8_t>(f.data).subspan(4));
      return;
    }
  }

  void OnFrame(Tunnel &t, const Frame &f, const RelayKnobs &k) {
    // Every frame is logged before dispatch. Close codes come first, then camera links, the
    // rendezvous service, the connect request, link forwarding, and last the UDP relay.
    Log(t, false, f.code, f.data);
    if (f.code == kTunClose || f.code == kTunDisconnect || f.code == kTunError) {
      Kill(t);
      return;
    }
    if (f.code != kTunData && f.code != kTunTalk && f.code != kTunSignal) return;
    const Bytes plain = PlainOf(f.data);
    const uint8_t op = plain.size() > 3 ? plain[3] : 0;
    // A hello is taken only on an unbound tunnel, so an engine tunnel that already sent its
    // connect request never turns into a link.
    if (k.camera_links && (t.link || (!t.bound && f.code == kTunTalk && op == kCameraHelloOp))) {
      OnLinkFrame(t, f, plain, k);
      return;
    }
    if (k.rendezvous_service) {
      // Plain under 14 bytes is dropped; other ops go to job_answer, and nothing is sent when it
      // yields nothing.
      if (plain.size() < 14) return;
      if (op == kRelayRequestOp) {
        ToEngine(t, kTunData, Scrambled(RelayAnswer(plain, k.camera_held, k.relay_ip, k.relay_port, k.function_version)));
      } else if (k.job_answer) {
        if (auto a = k.job_answer(plain)) ToEngine(t, kTunData, Scrambled(*a));
      }
      return;
    }
    // Bytes 7-13 are echoed, and bytes 7-9 become the camera ID that LinkOf looks up later.
    if (f.code == kTunTalk && op == kConnectTunnelReq && plain.size() >= 14) {
      Bytes a(40, 0);
      a[0] = 0x3C;
      a[1] = 40;
      a[2] = plain[2];
      a[3] = kConnectTunnelResp;
      a[4] = 1;
      a[5] = kSenderServer;
      std::copy(plain.begin() + 7, plain.begin() + 14, a.begin() + 7);
      std::copy_n(plain.begin() + 7, 3, t.camera.begin());
      t.bound = true;
      ToEngine(t, kTunData, Scrambled(a));
      return;
    }
    if (k.camera_links) {
      // Down the camera's link, when it has one; a camera without a link is out of reach.
      if (Tunnel *link = t.bound ? LinkOf(t.camera) : nullptr) {
        // The still-scrambled frame goes down whole, under its own code. A link with no GET or a
        // failed write is killed, and the engine tunnel survives.
        if (link->get_fd < 0 || !SendAll(link->get_fd, TunnelFrame(f.code, CameraLinkData(t.crap, f.data)))) Kill(*link);
      }
      return;
    }
    // Data and talk go out on ch1, signal on ch2; port-info requests go to camera_query,
    // everything else to camera_media.
    const bool second = f.code == kTunSignal;
    if (second && op == kPortInfoReq) t.ch2_open = true;
    UdpSocket &s = Channel(t, second, k);
    s.SendTo(f.data, op == kPortInfoReq && !plain.empty() ? k.camera_query : k.camera_media);
  }

  void OnCamera(Tunnel &t, bool second, const Datagram &d, const RelayKnobs &k) {
    if (second && !t.ch2_open) return;  // channel 2 has not asked anything yet
    ToEngine(t, second ? kTunSignal : kTunData, d.bytes);
    // Only ch1 datagrams count toward cut_after_media. With 3, the tunnel dies right after the
    // third is forwarded; a negative value never cuts.
    if (!second && !d.bytes.empty() && (d.bytes[0] == 0x47 || StartsWith(d.bytes, kRobustMarker))) {
      ++t.media_sent;
      if (k.cut_after_media >= 0 && t.media_sent >= k.cut_after_media) Kill(t);
    }
  }
};

FakeRelay::FakeRelay(RelayKnobs knobs) : impl_(std::make_unique<Impl>()) { impl_->knobs = std::move(knobs); }

FakeRelay::~FakeRelay() { stop(); }

RelayKnobs FakeRelay::knobs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->knobs;
}

void FakeRelay::set_knobs(RelayKnobs knobs) {
  std::lock_guard lock(impl_->mutex);
  impl_->knobs = std::move(knobs);
}

bool FakeRelay::start() {
  if (running_) return true;
  // Any failed listener closes those already opened and returns false.
  for (const Endpoint &at : impl_->knobs.listen) {
    const int fd = ListenTcp(at, 0);
    if (fd < 0) {
      for (int l : impl_->listeners) close(l);
      impl_->listeners.clear();
      impl_->ats.clear();
      return false;
    }
    impl_->listeners.push_back(fd);
    impl_->ats.push_back(at);
  }
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeRelay::stop() {
  // The join comes first, so the Impl state below is touched by this thread alone; each live
  // tunnel logs its closed event.
  if (!running_.exchange(false)) return;
  impl_->waker.Wake();
  if (thread_.joinable()) thread_.join();
  for (int fd : impl_->listeners) close(fd);
  impl_->listeners.clear();
  for (auto &c : impl_->conns)
    if (c.fd >= 0) close(c.fd);
  impl_->conns.clear();
  for (auto &t : impl_->tunnels) impl_->Kill(*t);
  impl_->tunnels.clear();
}

std::vector<RelayEvent> FakeRelay::events() const {
  std::lock_guard lock(impl_->log_mutex);
  return impl_->events;
}

std::vector<std::string> FakeRelay::heads() const {
  std::lock_guard lock(impl_->log_mutex);
  return impl_->heads;
}

bool FakeRelay::WaitUntil(const std::function<bool(const std::vector<RelayEvent> &)> &pred,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->log_mutex);
  // pred runs under log_mutex on the live events, so it must not call events() or heads(), which
  // take the same mutex.
  return impl_->log_changed.wait_for(lock, timeout, [&] { return pred(impl_->events); });
}

void FakeRelay::Run() {
  Impl &s = *impl_;
  while (running_) {
    // A snapshot per pass, so set_knobs takes effect on the next pass. pollfd layout: the waker,
    // the listeners, the conns, then three per tunnel (POST, ch1, ch2).
    const RelayKnobs k = knobs();
    std::vector<pollfd> fds;
    fds.push_back({s.waker.fd(), POLLIN, 0});
    for (int fd : s.listeners) fds.push_back({fd, POLLIN, 0});
    const size_t conn_base = fds.size();
    for (const auto &c : s.conns) fds.push_back({c.fd, POLLIN, 0});
    const size_t tun_base = fds.size();
    for (const auto &t : s.tunnels) {
      fds.push_back({t->post_fd, POLLIN, 0});
      fds.push_back({t->ch1.fd(), POLLIN, 0});
      fds.push_back({t->ch2.fd(), POLLIN, 0});
    }
    poll(fds.data(), fds.size(), 50);
    if (!running_) break;
    if (fds[0].revents & POLLIN) s.waker.Drain();

    for (size_t i = 0; i < s.listeners.size(); ++i) {
      if ((fds[1 + i].revents & POLLIN) == 0) continue;
      // Up to 16 accepts per listener per pass.
      for (int n = 0; n < 16; ++n) {
        const int fd = AcceptOne(s.listeners[i]);
        if (fd < 0) break;
        s.conns.push_back(Impl::Conn{fd, i, {}, {}, std::nullopt});
      }
    }
    // Conns accepted this pass have no pollfd entry and wait for the next pass.
    const size_t conns_polled = tun_base - conn_base;
    for (size_t i = 0; i < conns_polled && i < s.conns.size(); ++i) {
      Impl::Conn &c = s.conns[i];
      if (c.parsed || (fds[conn_base + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      bool closed = false;
      if (ReadHead(c.fd, &c.head, &c.rest, &closed)) {
        c.parsed = ParseTunnelHead(c.head);
        {
          std::lock_guard lock(s.log_mutex);
          s.heads.push_back(c.head);
        }
        // heads_exact_ latches false for a head that fails to parse, differs from the canonical
        // form, or names a host other than the listener's address.
        if (!c.parsed || !c.parsed->exact || c.parsed->host != Ipv4Text(s.ats[c.listener].ip)) heads_exact_ = false;
      }
      if (closed || (c.head.find("\r\n\r\n") != std::string::npos && !c.parsed)) {
        close(c.fd);
        c.fd = -1;
      }
    }
    // Pair each GET with its POST.
    for (auto &g : s.conns) {
      if (g.fd < 0 || !g.parsed || g.parsed->method != "GET") continue;
      Impl::Conn *post = nullptr;
      for (auto &p : s.conns)
        if (p.fd >= 0 && p.parsed && p.parsed->method == "POST" && p.parsed->crap == g.parsed->crap) post = &p;
      // A GET is closed unless its POST head is already parsed in the same pass, and this counts
      // as inexact.
      if (post == nullptr) {
        heads_exact_ = false;
        close(g.fd);
        g.fd = -1;
        continue;
      }
      // The first refuse_tunnels pairs get a 403 on the GET, then both sockets are closed.
      if (refused_.load() < k.refuse_tunnels) {
        // Counted before the answer goes: the engine acts on the 403 at once, and a test that asks
        // once the engine has answered must find the refusal counted.
        ++refused_;
        const std::string no = kForbiddenHead;
        SendAll(g.fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(no.data()), no.size()));
        close(g.fd);
        close(post->fd);
        g.fd = post->fd = -1;
        continue;
      }
      auto t = std::make_unique<Impl::Tunnel>();
      {
        sockaddr_in sa{};
        socklen_t n = sizeof sa;
        // The POST's peer address is passed to on_camera_hello if this tunnel becomes a link.
        if (getpeername(post->fd, reinterpret_cast<sockaddr *>(&sa), &n) == 0) t->seen = Endpoint::FromSockaddr(sa);
      }
      t->crap = g.parsed->crap;
      t->at = s.ats[g.listener];
      t->post_fd = post->fd;
      t->get_fd = g.fd;
      t->reader.Feed(post->rest);
      post->fd = g.fd = -1;
      // A failed head write kills the tunnel at once, yet it is still pushed, counted in tunnels_,
      // and removed at the end of the pass.
      const std::string &head = k.response_head;
      if (!SendAll(t->get_fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(head.data()), head.size())))
        s.Kill(*t);
      s.tunnels.push_back(std::move(t));
      ++tunnels_;
    }
    std::erase_if(s.conns, [](const Impl::Conn &c) { return c.fd < 0; });

    // Tunnels made this pass lie beyond the polled entries, so their POST is read at once with
    // MSG_DONTWAIT.
    const size_t polled_tunnels = (fds.size() - tun_base) / 3;
    for (size_t i = 0; i < s.tunnels.size(); ++i) {
      Impl::Tunnel &t = *s.tunnels[i];
      if (t.dead) continue;
      const bool polled = i < polled_tunnels;
      // Also runs when frames are buffered, such as bytes that came after the POST head.
      if (!polled || (fds[tun_base + 3 * i].revents & (POLLIN | POLLHUP | POLLERR)) || t.reader.buffered() > 0) {
        uint8_t buf[65536];
        const ssize_t r = t.post_fd >= 0 ? recv(t.post_fd, buf, sizeof buf, MSG_DONTWAIT) : -1;
        if (r == 0) {
          s.Kill(t);
          continue;
        }
        if (r > 0) t.reader.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(r)));
        // Parsing stops once a frame kills the tunnel.
        while (!t.dead) {
          auto f = t.reader.Next();
          if (!f) break;
          s.OnFrame(t, *f, k);
        }
      }
      for (int ch = 0; ch < 2 && !t.dead; ++ch) {
        UdpSocket &sock = ch == 0 ? t.ch1 : t.ch2;
        if (!sock.IsOpen()) continue;
        // Up to 256 datagrams per channel per pass.
        for (int n = 0; n < 256 && !t.dead; ++n) {
          auto d = sock.Receive();
          if (!d) break;
          s.OnCamera(t, ch == 1, *d, k);
        }
      }
    }
    // This also drops links that another tunnel's frame killed during the pass.
    std::erase_if(s.tunnels, [](const std::unique_ptr<Impl::Tunnel> &t) { return t->dead; });
  }
}

size_t CountRelayOp(const std::vector<RelayEvent> &events, uint8_t op, bool to_engine) {
  // Counts events in the given direction whose plain opcode byte equals op; events without
  // decodable plain never count.
  size_t n = 0;
  for (const RelayEvent &e : events)
    if (e.to_engine == to_engine && e.plain.size() > 3 && e.plain[3] == op) ++n;
  return n;
}

}  // namespace peer
