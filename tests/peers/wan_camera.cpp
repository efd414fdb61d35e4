/*
 * Stands up a camera behind a real router for tests against the outside servers. Start first
 * learns the surroundings: STUN answers from up to three servers give the outside address and a
 * NAT code, and without a public address a UDP port mapping is sought by NAT-PMP, then by upnpc.
 * It then runs a FakeCamera whose extension, WanCameraSide, signs in to the servers on a period,
 * answers their port-information requests with the learned outside endpoint and probes the engine
 * each one names. A CameraRelayLink thread keeps an HTTP POST/GET tunnel to the relay and bridges
 * each tunnel session to the camera's query and media sockets through a local UDP socket.
 */
#include "wan_camera.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "fake_relay.h"

namespace peer {
namespace {

using Osr = std::array<uint8_t, 4>;

constexpr uint16_t kQueryPort = 11110;
constexpr uint16_t kMediaPort = 20000;
constexpr uint16_t kStunPort = 3478;
constexpr uint16_t kNatPmpPort = 5351;
constexpr uint16_t kSsdpPort = 1900;
constexpr int kProbeRepeats = 6;
constexpr auto kProbeGap = std::chrono::milliseconds(300);
constexpr auto kStunWait = std::chrono::milliseconds(800);
constexpr auto kNatPmpWait = std::chrono::milliseconds(500);
constexpr auto kConnectWait = std::chrono::milliseconds(2000);

// One generator per thread, seeded from the device, so the relay-link thread and the starting
// thread draw STUN transaction bytes and tunnel tokens without sharing state.
std::mt19937 &Rng() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return rng;
}

// ---- STUN: the mapped address of one socket as each server sees it ----

Bytes BindingRequest(uint8_t tag) {
  Bytes r(20, 0);
  r[1] = 0x01;  // Binding Request, no attributes
  for (size_t i = 4; i < 20; ++i) r[i] = static_cast<uint8_t>(Rng()());
  // The last transaction-ID byte carries the server's index. A Binding Response echoes the
  // transaction ID, so MappedAddress reads the index back from byte 19 and ClassifyNat knows which
  // server answered.
  r[19] = tag;
  return r;
}

// MAPPED-ADDRESS of a Binding Response, with the request tag it answers.
std::optional<std::pair<uint8_t, Endpoint>> MappedAddress(const Bytes &d) {
  // Only a Binding Success Response (type 0x0101) counts. Attributes follow the 20-byte header as
  // type, length and value, each value padded to a multiple of 4. An 8-byte MAPPED-ADDRESS of
  // family 1 (IPv4) holds the port at value offset 2 and the address at offset 4.
  if (d.size() < 20 || d[0] != 0x01 || d[1] != 0x01) return std::nullopt;
  size_t at = 20;
  while (at + 4 <= d.size()) {
    const uint16_t type = GetBe16(d, at), len = GetBe16(d, at + 2);
    if (at + 4 + len > d.size()) break;
    if (type == 0x0001 && len == 8 && d[at + 5] == 1)
      return std::make_pair(d[19], Endpoint{GetIp(d, at + 8), GetBe16(d, at + 6)});
    // Example: a 12-byte value advances 16 bytes, a 5-byte value 12.
    at += 4 + ((len + 3u) & ~3u);
  }
  return std::nullopt;
}

// The engine's codes: 10 public, 3 one mapping, 4 mappings per destination, 0 no answer.
void ClassifyNat(const WanCameraKnobs &k, CameraSurroundings *found) {
  UdpSocket s;
  if (!s.Bind({k.lan_ip, 0})) return;
  // At most three servers are asked, all at once and from the same socket, so differing mappings
  // show a NAT that maps per destination.
  const size_t n = std::min<size_t>(k.stun_servers.size(), 3);
  std::vector<std::optional<Endpoint>> seen(n);
  for (size_t i = 0; i < n; ++i) s.SendTo(BindingRequest(static_cast<uint8_t>(i)), {k.stun_servers[i], kStunPort});
  const auto end = Clock::now() + kStunWait;
  size_t got = 0;
  while (got < n && Clock::now() < end) {
    auto d = s.ReceiveWithin(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    if (!d) break;
    auto m = MappedAddress(d->bytes);
    // Unknown tags and second answers from the same server are skipped, so duplicates cannot end
    // the wait early.
    if (!m || m->first >= n || seen[m->first]) continue;
    seen[m->first] = m->second;
    ++got;
  }
  std::vector<Endpoint> mapped;
  for (const auto &e : seen)
    if (e) mapped.push_back(*e);
  if (mapped.empty()) return;
  // The outside address is the one seen by the lowest-indexed server that answered. An outside
  // address equal to the LAN address means no NAT.
  found->wan_ip = mapped.front().ip;
  if (mapped.front().ip == k.lan_ip) {
    found->nat_type = 10;
    return;
  }
  // Example: two servers seeing ports 40000 and 40012 give 4. A single answer always gives 3.
  const bool one = std::all_of(mapped.begin(), mapped.end(), [&](const Endpoint &e) { return e == mapped.front(); });
  found->nat_type = one ? 3 : 4;
}

// ---- Router mapping ----

// The router's own services are asked from a socket connected to the router: a port nobody
// listens on then answers at once with the router's port-unreachable, where an unconnected socket
// would only see its wait run out.
enum class Asked { kAnswered, kRefused, kSilent };

struct GatewaySocket {
  UdpSocket socket;
  bool Open(uint32_t lan_ip, Endpoint gateway) {
    sockaddr_in sa{};
    gateway.ToSockaddr(&sa);
    // Without a gateway address nothing is opened. Connecting fixes the peer, so the kernel
    // reports an ICMP port-unreachable as ECONNREFUSED on this socket.
    return gateway.ip != 0 && socket.Bind({lan_ip, 0}) &&
           connect(socket.fd(), reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0;
  }
  // Sends `request` and waits for a datagram that `fits`, a refusal, or the end of `wait`.
  Asked Ask(const Bytes &request, std::chrono::milliseconds wait, const std::function<bool(const Bytes &)> &fits,
            Bytes *answer) {
    // A refusal earned by an earlier send can already surface here.
    if (send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL) < 0)
      return errno == ECONNREFUSED ? Asked::kRefused : Asked::kSilent;
    const auto end = Clock::now() + wait;
    Bytes buf(65536);
    for (;;) {
      // The non-blocking read comes first, so datagrams already queued are drained before any
      // wait. A datagram that does not fit is dropped and the buffer is restored to full size.
      const ssize_t got = recv(socket.fd(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (got >= 0) {
        buf.resize(static_cast<size_t>(got));
        if (fits(buf)) {
          *answer = std::move(buf);
          return Asked::kAnswered;
        }
        buf.resize(65536);
        continue;
      }
      if (errno == ECONNREFUSED) return Asked::kRefused;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return Asked::kSilent;
      pollfd p{socket.fd(), POLLIN, 0};
      // The poll result is not examined: the loop reads again and lets recv's error or the clock
      // decide, and data wakes it early.
      poll(&p, 1, static_cast<int>(left));
    }
  }
};

std::optional<Bytes> AskGateway(GatewaySocket &s, const Bytes &request, uint8_t answer_op) {
  Bytes answer;
  // A NAT-PMP answer carries the request's opcode plus 128 at byte 1, and success is a zero result
  // code at bytes 2-3. Anything else is ignored while the wait runs.
  const auto fits = [answer_op](const Bytes &d) { return d.size() >= 12 && d[1] == answer_op && GetBe16(d, 2) == 0; };
  if (s.Ask(request, kNatPmpWait, fits, &answer) != Asked::kAnswered) return std::nullopt;
  return answer;
}

bool MapWithNatPmp(const WanCameraKnobs &k, CameraSurroundings *found) {
  GatewaySocket s;
  if (!s.Open(k.lan_ip, {k.gateway, kNatPmpPort})) return false;
  // Opcode 0 asks for the public address, which comes back at bytes 8-11. A gateway whose outside
  // address differs from the one STUN saw is left unused, with a note.
  auto address = AskGateway(s, Bytes{0, 0}, 0x80);
  if (!address) return false;
  if (GetIp(*address, 8) != found->wan_ip) {
    found->mapping_note = "NAT-PMP gateway's outside address is not the one the world sees";
    return false;
  }
  // Opcode 1 maps UDP: internal port at 4-5, suggested external port at 6-7 and lifetime in
  // seconds at 8-11 (an hour). The 16-byte answer holds the granted external port at 10-11, which
  // may differ from 20000; 0 means no mapping.
  Bytes map(12, 0);
  map[1] = 1;  // UDP
  PutBe16(map, 4, kMediaPort);
  PutBe16(map, 6, kMediaPort);
  PutBe32(map, 8, 3600);
  auto mapped = AskGateway(s, map, 0x81);
  if (!mapped || mapped->size() < 16 || GetBe16(*mapped, 10) == 0) return false;
  found->mapping = "NAT-PMP";
  found->mapped_port = GetBe16(*mapped, 10);
  return true;
}

std::string Command(const std::string &command) {
  std::string out;
  // stderr is merged so upnpc's messages can be searched too. Reading stops once about 64 KiB is
  // gathered, and an empty string comes back when popen fails.
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0 && out.size() < 65536) out.append(buf, n);
  pclose(p);
  return out;
}

// Whether the router's SSDP port refuses a search sent to it directly: then it has no UPnP
// gateway, and upnpc's discovery (seconds of multicast searches nobody answers) is not worth running.
// An answer or silence leaves the question to upnpc.
bool NoSsdpOnRouter(const WanCameraKnobs &k) {
  GatewaySocket s;
  if (!s.Open(k.lan_ip, {k.gateway, kSsdpPort})) return false;
  static const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
      "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";
  Bytes answer;
  // Any datagram counts as an answer, so only ECONNREFUSED, the router's port-unreachable, gives
  // true. A gateway socket that cannot be opened gives false, so upnpc still runs.
  return s.Ask(Bytes(search.begin(), search.end()), kNatPmpWait, [](const Bytes &) { return true; }, &answer) ==
         Asked::kRefused;
}

bool MapWithUpnp(const WanCameraKnobs &k, CameraSurroundings *found) {
  if (NoSsdpOnRouter(k)) return false;
  const std::string lan = Ipv4Text(k.lan_ip), port = std::to_string(kMediaPort);
  const std::string out =
      Command("timeout 10 upnpc -e 'ostrel camera' -a " + lan + " " + port + " " + port + " UDP");
  const std::string marker = "external ";
  const size_t at = out.find(marker);
  if (at == std::string::npos || out.find("is redirected to internal", at) == std::string::npos) return false;
  const size_t colon = out.find(':', at);
  const size_t space = out.find(' ', colon);
  if (colon == std::string::npos || space == std::string::npos) return false;
  const uint32_t outside = Ipv4(out.substr(at + marker.size(), colon - at - marker.size()).c_str());
  const uint16_t ext = static_cast<uint16_t>(atoi(out.substr(colon + 1, space - colon - 1).c_str()));
  if (outside != found->wan_ip) {
    found->mapping_note = "UPnP gateway's outside address is not the one the world sees";
    // The mapping just made is removed again before giving up.
    Command("timeout 10 upnpc -d " + std::to_string(ext) + " UDP");
    return false;
  }
  found->mapping = "UPnP";
  found->mapped_port = ext;
  return true;
}

// ---- Small TCP helpers for the relay link ----

int ConnectTcp(Endpoint to) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  to.ToSockaddr(&sa);
  // EINPROGRESS is the usual answer of a non-blocking connect; the outcome is read after the poll.
  if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  // Not writable within kConnectWait, a poll error or a nonzero SO_ERROR all count as failure, and
  // the fd is closed. On success the fd stays non-blocking.
  if (poll(&p, 1, static_cast<int>(kConnectWait.count())) != 1 ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    close(fd);
    return -1;
  }
  int on = 1;
  // TCP_NODELAY lets each small tunnel frame leave at once instead of waiting to be coalesced.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}


bool WriteText(int fd, const std::string &text) {
  return SendAll(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

}  // namespace

// ---- The camera's side towards its servers ----

class WanCameraSide : public CameraExtension {
 public:
  WanCameraSide(const WanCameraKnobs &k, const CameraSignIn &in, const CameraSurroundings &found)
          : knobs_(k), sign_in_(in), found_(found) {}

  // A sign-in answer records the camera's source address as that server saw it and marks the
  // camera signed in. A port-information request of at least 34 bytes is answered with the
  // registration. Other datagrams return false.
  bool OnServerDatagram(const Bytes &plain, Endpoint from, const Io &io) override {
    std::lock_guard lock(mutex_);
    if (auto seen = ReadCameraSignedIn(plain)) {
      seen_[from] = *seen;
      signed_in_ = true;
      return true;
    }
    if (plain.size() < 34 || plain[3] != kPortInfoReq) return false;
    CameraRegistration reg;
    reg.cam_id = sign_in_.cam_id;
    reg.lan = sign_in_.lan;
    auto seen = seen_.find(from);
    // The outside endpoint is that server's view. Before any sign-in answer from it, the STUN
    // address with the LAN port stands in. A mapped port replaces the port either way.
    const Endpoint wan = seen != seen_.end() ? seen->second : Endpoint{found_.wan_ip, sign_in_.lan.port};
    reg.wan = {wan.ip, found_.mapped_port != 0 ? found_.mapped_port : wan.port};
    reg.nat_type = sign_in_.nat_type;
    reg.function_version = sign_in_.function_version;
    reg.model_id = sign_in_.model_id;
    io.media(Scrambled(PortInfoAnswer(plain, reg, kSenderCamera, false)), from);
    // The engine's address and port are read from bytes 15-18 and 19-20, and the OSR from 30-33.
    // With both address and port set, one probe goes at once and five more follow 300 ms apart:
    // six in all over 1.5 s. own_probes_ counts requests, not probes.
    const Endpoint engine{GetIp(plain, 15), GetBe16(plain, 19)};
    if (engine.ip != 0 && engine.port != 0) {
      Osr osr{};
      std::copy_n(plain.begin() + 30, 4, osr.begin());
      io.probe(engine, osr);
      ++own_probes_;
      bursts_.push_back({engine, osr, kProbeRepeats - 1, Clock::now() + kProbeGap});
    }
    return true;
  }

  std::chrono::microseconds Service(Clock::time_point now, const Io &io) override {
    using std::chrono::microseconds;
    std::lock_guard lock(mutex_);
    // next_sign_in_ starts at the clock's epoch, so the first call signs in at once. seq_ wraps
    // after 255, and servers with address 0 are skipped.
    if (now >= next_sign_in_) {
      const Bytes d = Scrambled(CameraSignInDatagram(sign_in_, kCameraSignInOp, ++seq_));
      for (const Endpoint &server : knobs_.servers)
        if (server.ip != 0) io.media(d, server);
      next_sign_in_ = now + knobs_.sign_in_every;
    }
    auto wait = std::chrono::duration_cast<microseconds>(next_sign_in_ - now);
    for (Burst &b : bursts_) {
      if (b.left > 0 && now >= b.next) {
        io.probe(b.to, b.osr);
        --b.left;
        b.next = now + kProbeGap;
      }
      if (b.left > 0) wait = std::min(wait, std::chrono::duration_cast<microseconds>(b.next - now));
    }
    std::erase_if(bursts_, [](const Burst &b) { return b.left <= 0; });
    // The next wake is the sooner of the next sign-in and the next burst probe, kept between 1 ms
    // and 50 ms.
    return std::clamp(wait, microseconds(1000), microseconds(50000));
  }

  bool signed_in() const {
    std::lock_guard lock(mutex_);
    return signed_in_;
  }
  int own_probes() const {
    std::lock_guard lock(mutex_);
    return own_probes_;
  }

 private:
  struct Burst {
    Endpoint to;
    Osr osr;
    int left;
    Clock::time_point next;
  };
  const WanCameraKnobs knobs_;
  const CameraSignIn sign_in_;
  const CameraSurroundings found_;
  mutable std::mutex mutex_;
  std::map<Endpoint, Endpoint> seen_;  // server -> the camera's source as that server saw it
  std::vector<Burst> bursts_;
  Clock::time_point next_sign_in_{};
  uint8_t seq_ = 0;
  bool signed_in_ = false;
  int own_probes_ = 0;
};

// ---- The camera's link to its relay ----

class CameraRelayLink {
 public:
  CameraRelayLink(Endpoint relay, Bytes hello, Endpoint query, Endpoint media)
          : relay_(relay), hello_(std::move(hello)), query_(query), media_(media) {}
  ~CameraRelayLink() { Stop(); }

  void Start() {
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  // The exchange makes a second Stop do nothing. The connection is torn down only after the thread
  // has been joined.
  void Stop() {
    if (!running_.exchange(false)) return;
    waker_.Wake();
    if (thread_.joinable()) thread_.join();
    Disconnect();
  }
  bool up() const { return up_.load(); }

 private:
  // A Session exists per tunnel token and frame code. The token ties frames to an engine tunnel
  // and the code to its channel, and the socket's local port is where the camera's answers arrive.
  struct Session {
    unsigned crap;
    uint8_t code;
    UdpSocket socket;
  };

  bool Connect() {
    // One random token pairs the POST (camera to relay) and GET (relay to camera) of one tunnel.
    // The relay's port is tried first, then 80, and any failed step closes both connections and
    // moves on to the next port.
    const unsigned crap = static_cast<unsigned>(Rng()());
    for (uint16_t port : {relay_.port, uint16_t{80}}) {
      post_ = ConnectTcp({relay_.ip, port});
      get_ = post_ >= 0 ? ConnectTcp({relay_.ip, port}) : -1;
      const std::string host = Ipv4Text(relay_.ip);
      // The tunnel counts as up only after both heads are written, the GET is answered with 200,
      // and the hello has gone out as a talk frame on the POST.
      if (get_ >= 0 && WriteText(post_, ExpectedTunnelHead("POST", crap, host)) &&
          WriteText(get_, ExpectedTunnelHead("GET", crap, host)) && ReadOkHead() &&
          SendAll(post_, TunnelFrame(kTunTalk, Scrambled(hello_))))
        return true;
      Disconnect();
    }
    return false;
  }

  bool ReadOkHead() {
    std::string head;
    const auto end = Clock::now() + kConnectWait;
    // Reads the GET's answer head for at most kConnectWait. The bytes after the blank line are
    // already tunnel frames, so they go to the reader.
    while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < end) {
      pollfd p{get_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[512];
      const ssize_t r = recv(get_, buf, sizeof buf, 0);
      if (r <= 0) return false;
      head.append(reinterpret_cast<const char *>(buf), static_cast<size_t>(r));
    }
    const size_t end_of_head = head.find("\r\n\r\n");
    if (end_of_head == std::string::npos || head.find(" 200 ") == std::string::npos) return false;
    reader_.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(head.data()) + end_of_head + 4,
                                          head.size() - end_of_head - 4));
    return true;
  }

  // Resets everything tied to the connection: the sessions, a half-read frame and up_. With post_
  // below 0, Run connects again.
  void Disconnect() {
    if (post_ >= 0) close(post_);
    if (get_ >= 0) close(get_);
    post_ = get_ = -1;
    sessions_.clear();
    reader_ = FrameReader{};
    up_ = false;
  }

  // Linear search. A new session's socket is bound to an ephemeral port on 127.0.0.1.
  Session &SessionOf(unsigned crap, uint8_t code) {
    for (auto &s : sessions_)
      if (s->crap == crap && s->code == code) return *s;
    auto s = std::make_unique<Session>(Session{crap, code, {}});
    s->socket.Bind(Endpoint::Of("127.0.0.1", 0));
    sessions_.push_back(std::move(s));
    return *sessions_.back();
  }

  // A payload from an engine tunnel: port queries to the camera's query socket, the rest to its
  // media socket, from one socket per tunnel and channel so the answers find their way back.
  void Deliver(const Frame &f) {
    // Only data and signal frames are forwarded; their payload follows a 4-byte big-endian token,
    // and shorter frames are dropped. The payload is sent on still scrambled, and is unscrambled
    // only to choose its destination.
    if ((f.code != kTunData && f.code != kTunSignal) || f.data.size() < 4) return;
    const unsigned crap = GetBe32(f.data, 0);
    const std::span<const uint8_t> payload = std::span<const uint8_t>(f.data).subspan(4);
    const auto plain = Unscrambled(payload);
    const bool query = plain && plain->size() > 3 && (*plain)[3] == kPortInfoReq;
    SessionOf(crap, f.code).socket.SendTo(payload, query ? query_ : media_);
  }

  void Run() {
    while (running_) {
      if (post_ < 0) {
        if (Connect()) {
          up_ = true;
        } else {
          // While not connected, Run waits a second between tries, and Stop's wake cuts the wait
          // short.
          const int fds[1] = {-1};
          PollSockets(fds, waker_, std::chrono::milliseconds(1000));
          continue;
        }
      }
      // ready[0] is the GET connection, and ready[i] the session at i-1 as the list stood when
      // polled.
      std::vector<int> fds{get_};
      for (const auto &s : sessions_) fds.push_back(s->socket.fd());
      const std::vector<bool> ready = PollSockets(fds, waker_, std::chrono::milliseconds(200));
      if (!running_) break;
      if (ready[0]) {
        uint8_t buf[65536];
        const ssize_t r = recv(get_, buf, sizeof buf, MSG_DONTWAIT);
        // A zero read means the relay closed the connection. EAGAIN and EINTR only mean nothing is
        // there to read.
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
          Disconnect();
          continue;
        }
        if (r > 0) reader_.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(r)));
        bool closed = false;
        while (auto f = reader_.Next()) {
          // Close, disconnect and error frames end the whole link, but only after every frame
          // already read has been delivered.
          if (f->code == kTunClose || f->code == kTunDisconnect || f->code == kTunError) closed = true;
          Deliver(*f);
        }
        if (closed) {
          Disconnect();
          continue;
        }
      }
      // Sessions made while delivering are watched from the next pass on.
      for (size_t i = 1; i < ready.size() && i <= sessions_.size(); ++i) {
        if (!ready[i]) continue;
        Session &s = *sessions_[i - 1];
        // Each session sends up to 256 datagrams per pass, so one busy session cannot starve the
        // GET side. Each datagram goes back on the POST with its token, in a frame of the
        // session's code.
        for (int n = 0; n < 256; ++n) {
          auto d = s.socket.Receive();
          if (!d) break;
          if (!SendAll(post_, TunnelFrame(s.code, CameraLinkData(s.crap, d->bytes)))) {
            Disconnect();
            break;
          }
        }
        // A failed write has cleared sessions_, so the loop must not go on indexing it.
        if (post_ < 0) break;
      }
    }
  }

  const Endpoint relay_;
  const Bytes hello_;
  const Endpoint query_, media_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> up_{false};
  Waker waker_;
  int post_ = -1, get_ = -1;
  FrameReader reader_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

// ---- The camera ----

WanCamera::WanCamera(WanCameraKnobs knobs) : knobs_(std::move(knobs)) {}

WanCamera::~WanCamera() { Stop(); }

void WanCamera::Discover() {
  // Each Discover starts from nothing. With no STUN answer it stops with a note, and a public
  // address needs no mapping. NAT-PMP is tried before UPnP, and a mapping found makes the camera
  // report code 10, as a public address does.
  found_ = CameraSurroundings{};
  ClassifyNat(knobs_, &found_);
  if (found_.wan_ip == 0) {
    found_.mapping_note = "no STUN server answered: UDP does not get out";
    return;
  }
  if (found_.nat_type == 10) return;
  if (!MapWithNatPmp(knobs_, &found_)) MapWithUpnp(knobs_, &found_);
  if (!found_.mapping.empty()) found_.nat_type = 10;
}

bool WanCamera::Start() {
  // Discover blocks: up to 800 ms of STUN, then the gateway waits and up to 10 s of upnpc.
  Discover();
  const Endpoint query{knobs_.lan_ip, kQueryPort}, media{knobs_.lan_ip, kMediaPort};
  CameraSignIn in;
  if (auto id = CameraIdToBytes(knobs_.camera_id)) in.cam_id = *id;
  in.lan = media;
  in.mapped_port = found_.mapped_port;
  in.nat_type = found_.nat_type;
  in.upnp = !found_.mapping.empty();
  in.function_version = knobs_.function_version;
  in.model_id = knobs_.model_id;
  side_ = std::make_shared<WanCameraSide>(knobs_, in, found_);

  CameraKnobs ck;
  ck.camera_id = knobs_.camera_id;
  ck.password = knobs_.password;
  ck.query = query;
  ck.media = media;
  ck.wan_form = WanForm::kGiven;
  // The outside endpoint given to the fake camera uses the mapped port when there is one,
  // otherwise the media port 20000.
  ck.wan = {found_.wan_ip, found_.mapped_port != 0 ? found_.mapped_port : kMediaPort};
  ck.nat_type = found_.nat_type;
  ck.function_version = knobs_.function_version;
  ck.robust = knobs_.robust;
  ck.model_id = knobs_.model_id;
  // The engine forwards robust media to the port the play request named, which the viewer holds
  // already: no pause is needed for the viewer to bind one, and none is counted in a setup time.
  ck.stream_delay = std::chrono::milliseconds(20);
  ck.extension = side_;
  // If the camera fails to start, the relay link is never made. The link's hello is the sign-in
  // datagram with the hello opcode and sequence 1.
  camera_ = std::make_unique<FakeCamera>(ck);
  if (!camera_->start()) return false;
  link_ = std::make_unique<CameraRelayLink>(knobs_.relay, CameraSignInDatagram(in, kCameraHelloOp, 1), query, media);
  link_->Start();
  return true;
}

void WanCamera::Stop() {
  if (link_) link_->Stop();
  if (camera_) camera_->stop();
}

// Counts as signed in on a server's sign-in answer or an up relay tunnel.
bool WanCamera::signed_in() const { return (side_ && side_->signed_in()) || link_up(); }
bool WanCamera::link_up() const { return link_ && link_->up(); }
int WanCamera::own_probes() const { return side_ ? side_->own_probes() : 0; }

}  // namespace peer
