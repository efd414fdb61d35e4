// The play road's costs, each as a ratio to a loopback baseline measured in the same run:
//
//   PlainTsForwarding: 1,316-byte transport-stream datagrams from a camera socket through a
//     playing plain window (main loop pass, media channel, forward to the viewer's port), against
//     a bare relay thread (recvfrom, then sendto) between the same kind of sockets. Goal: the
//     engine keeps at least 0.8 of the relay's datagram rate.
//   ForwardingWhileASecondWindowOpens/servers: the same playing window, paced at 2,000 datagrams
//     a second, while the main loop opens a second window's channel pair, whose public-address
//     queries (GetWanInfo) wait on the loop thread: its forwarding rate and longest gap at the
//     viewer's port against the window alone, and how long the opening held the loop. Servers
//     answering (1) and silent (0, the bounded worst case).
//   PingRoundTrip: the viewer's ping (56) answered by the engine's own main thread, against a plain
//     UDP echo thread. Goals: p50 within 3x, p99 within 10x.
//   PlayRequestParse: a 60-byte play request read into the request container, against one
//     loopback sendto/recvfrom pair. Goal: under 0.1.
//
// In-process, loopback only; run inside tests/netns/run (make bench).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "loop/main_loop.h"
#include "bare_relay.h"
#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "traversal/wan_port.h"
#include "core/p2pc_utility.h"
#include "lookup/rendezvous.h"
#include "base/config.h"
#include "base/log.h"
#include "core/sock_table.h"
#include "local/wsq_msg.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kTsDatagram = 1316;
constexpr int kForwardDatagrams = 40000;  // about 50 MiB
constexpr int kInFlight = 256;            // datagrams the sender lets run ahead of the sink
constexpr int kPings = 4000;

using bench::AddressOf;
using bench::LoopbackSocket;
using bench::NowNs;
using bench::WaitReadable;

void DropLog(const char *, size_t) {}

// The engine as the bench needs it: no service threads, its log formatted but thrown away.
bool StartEngine(uint16_t viewer_port, bool main_thread, uint16_t *engine_port) {
  SetCurrentSettings(Settings{});
  EngineRunOptions opts;
  opts.start_main_thread = main_thread;
  opts.start_service_threads = false;
  SetLogSink(DropLog);
  return RunWithOptions(viewer_port, 17037, opts, engine_port) == 0;
}

void StopEngine() {
  Stop();
  SetLogSink(nullptr);
}

double Percentile(std::vector<uint64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))]);
}

// ---- plain transport stream forwarding ----

const std::vector<uint8_t> &TsDatagram() {
  static const std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(kTsDatagram);
    for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 188 == 0) ? 0x47 : static_cast<uint8_t>(i * 13);
    return v;
  }();
  return d;
}

// Counts datagrams reaching the viewer's port.
struct Sink {
  int fd = LoopbackSocket();
  std::atomic<int> count{0};
  std::atomic<bool> stop{false};
  std::thread th;
  void Start() {
    th = std::thread([this] {
      std::vector<uint8_t> buf(2048);
      while (!stop.load()) {
        if (recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
          count.fetch_add(1);
          continue;
        }
        WaitReadable(fd, 5);
      }
    });
  }
  ~Sink() {
    stop = true;
    if (th.joinable()) th.join();
    close(fd);
  }
};

// Sends kForwardDatagrams from `sender` to `to`, never more than kInFlight ahead of the sink.
// Returns the datagrams per second that reached the sink (0 when they stopped coming).
double Push(int sender, const sockaddr_in &to, Sink &sink) {
  const auto &d = TsDatagram();
  const uint64_t t0 = NowNs();
  uint64_t last_progress = t0;
  int last_count = 0;
  for (int sent = 0; sent < kForwardDatagrams || sink.count.load() < kForwardDatagrams;) {
    const int seen = sink.count.load();
    if (seen != last_count) {
      last_count = seen;
      last_progress = NowNs();
    } else if (NowNs() - last_progress > 2'000'000'000ull) {
      return 0;  // datagrams were lost: the run does not count
    }
    if (sent < kForwardDatagrams && sent - seen < kInFlight) {
      sendto(sender, d.data(), d.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
      ++sent;
    } else {
      std::this_thread::yield();
    }
  }
  return kForwardDatagrams / (static_cast<double>(NowNs() - t0) / 1e9);
}

double RelayRate() {
  Sink sink;
  sink.Start();
  bench::BareRelay relay(AddressOf(sink.fd));
  relay.Start();
  int sender = LoopbackSocket();
  const double rate = Push(sender, relay.address(), sink);
  relay.Stop();
  close(sender);
  return rate;
}

// Window 0 playing a plain stream: its camera slot in the media state, the camera its peer, the
// viewer's port the sink. The engine's main loop passes run on a thread of their own.
double EngineRate() {
  if (!StartEngine(16038, false, nullptr)) return 0;
  Sink sink;
  sink.Start();
  int sender = LoopbackSocket();
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "bench camera media");
  slot->sockfd = LoopbackSocket();
  slot->direction = DIRECTION_PEER;
  slot->sockfd_type = SOCKFD_TYPE_CAMERA;
  slot->ch_type = CHANNEL_VIDEO;
  slot->state = STATE_MEDIA;
  slot->peer_addr = AddressOf(sender);
  // The window's media leaves from the engine's request port, as a play's does.
  slot->vlc_sockfd = OpenViewerSendSocket("bench viewer media");
  slot->vlc_addr = AddressOf(sink.fd);
  const uint8_t osr[4] = {1, 2, 3, 4};
  memcpy(slot->osr_id, osr, 4);
  memcpy(windowInfo[0].osr_ids[0], osr, 4);
  windowInfo[0].sock_info[1] = slot;

  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop.load()) P2PcLoopPass(1);
  });
  const double rate = Push(sender, AddressOf(slot->sockfd), sink);
  stop = true;
  loop.join();
  close(sender);
  StopEngine();
  return rate;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_PlainTsForwarding(benchmark::State &state) {
  // Alternating runs, each path's median taken: a loaded machine shifts both alike.
  constexpr int kRuns = 3;
  std::vector<double> relay, engine;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      relay.push_back(RelayRate());
      engine.push_back(EngineRate());
    }
  }
  const double r = Median(relay), e = Median(engine);
  if (r <= 0 || e <= 0) {
    state.SkipWithError("datagrams were lost on loopback; the rates are not comparable");
    return;
  }
  state.counters["relay_dgram_s"] = r;
  state.counters["engine_dgram_s"] = e;
  state.counters["engine_to_relay"] = e / r;  // goal >= 0.8
}
BENCHMARK(BM_PlainTsForwarding)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a second window opening while one plays ----

// Rendezvous servers on 127.0.0.11-13 at the first server port: they answer each public-address
// query (6) with the asker's address (7), or stay silent. The first port-information request (4)
// that reaches them is kept: how the second window's opening ended.
struct WanServers {
  int fd[3] = {-1, -1, -1};
  bool answer = true;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> port_info_at{0};
  P2P_PORT_INFO_FORMAT_T port_info{};  // written before port_info_at
  std::thread th;
  bool Start(uint16_t port) {
    for (int i = 0; i < 3; ++i) {
      fd[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(0x7F00000B + i);
      if (bind(fd[i], reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
    }
    th = std::thread([this] {
      pollfd p[3];
      for (int i = 0; i < 3; ++i) p[i] = {fd[i], POLLIN, 0};
      while (!stop.load()) {
        if (poll(p, 3, 5) <= 0) continue;
        for (int i = 0; i < 3; ++i) {
          if ((p[i].revents & POLLIN) == 0) continue;
          uint8_t d[512];
          sockaddr_in from{};
          socklen_t fl = sizeof from;
          const ssize_t n = recvfrom(fd[i], d, sizeof d, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
          if (n < kWanInfoReqLen || DecryptPkt(d, static_cast<size_t>(n)) != 0) continue;
          if (d[3] == PORT_INFO_REQ_OP && port_info_at.load() == 0 &&
              port_info_read(d, static_cast<size_t>(n), &port_info) == 0) {
            port_info_at = NowNs();
            continue;
          }
          if (!answer || d[3] != WAN_INFO_REQ_OP) continue;
          uint8_t a[kWanInfoReqLen] = {};
          a[1] = kWanInfoReqLen;
          a[2] = d[2];
          a[3] = WAN_INFO_RESP_OP;
          a[4] = 1;
          a[5] = SENDER_SERVER;
          memcpy(a + 6, &from.sin_addr.s_addr, 4);
          memcpy(a + 10, &from.sin_port, 2);
          EncryptPkt(a, sizeof a);
          sendto(fd[i], a, sizeof a, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&from), fl);
        }
      }
    });
    return true;
  }
  ~WanServers() {
    stop = true;
    if (th.joinable()) th.join();
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

// Arrival times at the viewer's port.
struct TimedSink {
  int fd = LoopbackSocket();
  std::vector<uint64_t> at;
  std::atomic<bool> stop{false};
  std::thread th;
  void Start() {
    at.reserve(1 << 16);
    th = std::thread([this] {
      uint8_t buf[2048];
      while (!stop.load()) {
        if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
          at.push_back(NowNs());
          continue;
        }
        WaitReadable(fd, 5);
      }
    });
  }
  void Stop() {
    stop = true;
    if (th.joinable()) th.join();
  }
  ~TimedSink() {
    Stop();
    close(fd);
  }
};

struct GapResult {
  double rate = 0;        // datagrams a second reaching the viewer's port
  double longest_ms = 0;  // longest pause between two of them
  double open_ms = 0;     // how long the second window's opening held the loop
  double delivered = 0;   // share of the stream that reached the viewer's port
  // The second window's port-information request: how long after the opening it reached the
  // server, and whether it carries what an opening with these servers puts there (the public
  // address the server saw, or none when they are silent; the media socket's port either way).
  double request_after_ms = 0;
  bool request_as_expected = false;
  bool ok = false;
};

// Window 0 plays a plain stream paced at kPacedRate for kPacedSeconds; with `open_second`, the
// loop opens window 1's channel pair a second in.
constexpr int kPacedRate = 2000;
constexpr double kPacedSeconds = 3.0;

GapResult PlayWhileOpening(bool open_second, bool servers_answer) {
  GapResult out;
  Settings settings;
  settings.set("rendezvous_1_ip", "127.0.0.11");
  settings.set("rendezvous_2_ip", "127.0.0.12");
  settings.set("rendezvous_3_ip", "127.0.0.13");
  SetCurrentSettings(settings);
  EngineRunOptions opts;
  opts.start_main_thread = false;
  opts.start_service_threads = false;
  SetLogSink(DropLog);
  if (RunWithOptions(16038, 17037, opts, nullptr) != 0) return out;
  LoadRendezvousPorts();
  const uint16_t server_port = p2pd_listen_port[0].load();
  WanServers servers;
  servers.answer = servers_answer;
  if (!servers.Start(server_port)) {
    StopEngine();
    return out;
  }
  // What the rendezvous probes would have found: three servers, their first port, UDP working,
  // a NAT whose public port must be asked for.
  for (int i = 0; i < 3; ++i) p2pd_ip[i] = htonl(0x7F00000B + i);
  p2pd_ip_count = 3;
  p2pd_available_port[0] = server_port;
  p2pd_available_port_cnt = 1;
  udpConnection2P2PdOk = 1;
  g_nat_type = NAT_TYPE_CONE;

  TimedSink sink;
  sink.Start();
  int sender = LoopbackSocket();
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "bench camera media");
  slot->sockfd = LoopbackSocket();
  slot->direction = DIRECTION_PEER;
  slot->sockfd_type = SOCKFD_TYPE_CAMERA;
  slot->ch_type = CHANNEL_VIDEO;
  slot->state = STATE_MEDIA;
  slot->peer_addr = AddressOf(sender);
  // The window's media leaves from the engine's request port, as a play's does.
  slot->vlc_sockfd = OpenViewerSendSocket("bench viewer media");
  slot->vlc_addr = AddressOf(sink.fd);
  const uint8_t osr[4] = {1, 2, 3, 4};
  memcpy(slot->osr_id, osr, 4);
  memcpy(windowInfo[0].osr_ids[0], osr, 4);
  windowInfo[0].sock_info[1] = slot;

  // Window 1 as the play job leaves it: its camera registered on server 2.
  INTERNAL_SOCK_T &second = windowInfo[1];
  const uint8_t cam[3] = {122, 44, 255};
  const uint8_t osr2[4] = {5, 6, 7, 8};
  memcpy(second.cam_id, cam, 3);
  memcpy(second.osr_ids[0], osr2, 4);
  second.window_no = 1;
  second.cam_register_info.p2pd_ip = htonl(0x7F00000C);
  second.cam_register_info.p2pd_port = htons(server_port);
  second.cam_register_info.nat_type = NAT_TYPE_CONE;

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> open_at{0};
  std::atomic<uint64_t> opened_at{0};
  uint64_t open_ns = 0;
  std::thread loop([&] {
    bool opened = false;
    while (!stop.load()) {
      P2PcLoopPass(1);
      const uint64_t due = open_at.load();
      if (open_second && !opened && due != 0 && NowNs() >= due) {
        opened = true;
        const uint64_t t = NowNs();
        OpenP2PChannel(&Msockfd, second.cam_id, "bench", second.osr_ids[0], 1, CHANNEL_VIDEO, 0, 0, 1);
        open_ns = NowNs() - t;
        opened_at = t;
      }
    }
  });
  const auto &d = TsDatagram();
  const sockaddr_in to = AddressOf(slot->sockfd);
  const uint64_t t0 = NowNs();
  open_at = t0 + 1'000'000'000ull;
  const int total = static_cast<int>(kPacedRate * kPacedSeconds);
  for (int i = 0; i < total; ++i) {
    const uint64_t due = t0 + static_cast<uint64_t>(i) * (1'000'000'000ull / kPacedRate);
    while (NowNs() < due) std::this_thread::yield();
    sendto(sender, d.data(), d.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  }
  // Whatever the loop still holds comes out once it runs again.
  const uint64_t end = NowNs() + 10'000'000'000ull;
  while (sink.at.size() < static_cast<size_t>(total) && NowNs() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second window's request, which silent servers delay by every wait of its public-address
  // queries (two servers' worth of waits on each of its two sockets).
  const uint64_t request_end = NowNs() + 10'000'000'000ull;
  while (open_second && servers.port_info_at.load() == 0 && NowNs() < request_end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  loop.join();
  sink.Stop();
  close(sender);
  StopEngine();
  SetCurrentSettings(Settings{});

  if (sink.at.size() < 2) return out;
  uint64_t longest = 0;
  for (size_t i = 1; i < sink.at.size(); ++i) longest = std::max(longest, sink.at[i] - sink.at[i - 1]);
  out.rate = static_cast<double>(sink.at.size()) / (static_cast<double>(sink.at.back() - t0) / 1e9);
  out.longest_ms = static_cast<double>(longest) / 1e6;
  out.open_ms = static_cast<double>(open_ns) / 1e6;
  out.delivered = static_cast<double>(sink.at.size()) / total;
  out.ok = !open_second || open_ns > 0;
  if (open_second && servers.port_info_at.load() != 0) {
    const P2P_PORT_INFO_FORMAT_T &r = servers.port_info;
    out.request_after_ms = static_cast<double>(servers.port_info_at.load() - opened_at.load()) / 1e6;
    const uint32_t seen = servers_answer ? htonl(INADDR_LOOPBACK) : 0;
    out.request_as_expected = r.wan_ip == seen && r.wan_port == r.lan_port && memcmp(r.osr_id, osr2, 4) == 0;
  }
  return out;
}

void BM_ForwardingWhileASecondWindowOpens(benchmark::State &state) {
  const bool answer = state.range(0) != 0;
  GapResult alone, opening;
  for (auto _ : state) {
    alone = PlayWhileOpening(false, answer);
    opening = PlayWhileOpening(true, answer);
  }
  if (!alone.ok || !opening.ok) {
    state.SkipWithError("nothing reached the viewer, or the second window did not open");
    return;
  }
  state.counters["alone_dgram_s"] = alone.rate;
  state.counters["opening_dgram_s"] = opening.rate;
  state.counters["rate_ratio"] = opening.rate / alone.rate;
  state.counters["alone_longest_gap_ms"] = alone.longest_ms;
  state.counters["opening_longest_gap_ms"] = opening.longest_ms;
  state.counters["gap_ratio"] = opening.longest_ms / std::max(alone.longest_ms, 1e-3);
  state.counters["open_held_loop_ms"] = opening.open_ms;
  state.counters["alone_delivered"] = alone.delivered;
  state.counters["opening_delivered"] = opening.delivered;  // below 1: the socket overflowed meanwhile
  // The second window still sends its port-information request, as it should, however long its
  // queries waited: 1 when it arrived with the expected fields, and when.
  state.counters["second_request_ok"] = opening.request_as_expected ? 1 : 0;
  state.counters["second_request_after_ms"] = opening.request_after_ms;
}
BENCHMARK(BM_ForwardingWhileASecondWindowOpens)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- ping round trip ----

const uint8_t kPing[] = {0xAB, 0xCD, 0x00, 0x05, 0x01, 0x38, 0xFE, 0x01, 0x00};

// Round trips of kPings pings from `viewer` to `to`; each waits for its answer (1 s bound).
std::vector<uint64_t> RoundTrips(int viewer, const sockaddr_in &to) {
  std::vector<uint64_t> rtt;
  rtt.reserve(kPings);
  uint8_t buf[256];
  for (int i = 0; i < kPings; ++i) {
    const uint64_t t = NowNs();
    sendto(viewer, kPing, sizeof kPing, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (!WaitReadable(viewer, 1000) || recv(viewer, buf, sizeof buf, 0) <= 0) return {};
    rtt.push_back(NowNs() - t);
  }
  return rtt;
}

std::vector<uint64_t> EchoRoundTrips() {
  int echo = LoopbackSocket();
  int viewer = LoopbackSocket();
  std::atomic<bool> stop{false};
  std::thread th([&] {
    // The engine's answer to a ping is 15 bytes; the echo answers with as many.
    const uint8_t reply[15] = {0xAB, 0xCD, 0x00, 0x0B, 0x01, 0x38, 0x01, 0x01,
                               0x00, 0x09, 0x01, 0x00, 0xFE, 0x01, 0x00};
    uint8_t buf[256];
    while (!stop.load()) {
      if (!WaitReadable(echo, 10)) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      if (recvfrom(echo, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl) > 0)
        sendto(echo, reply, sizeof reply, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&from), fl);
    }
  });
  auto rtt = RoundTrips(viewer, AddressOf(echo));
  stop = true;
  th.join();
  close(echo);
  close(viewer);
  return rtt;
}

std::vector<uint64_t> EngineRoundTrips() {
  int viewer = LoopbackSocket();
  uint16_t engine_port = 0;
  if (!StartEngine(ntohs(AddressOf(viewer).sin_port), true, &engine_port)) {
    close(viewer);
    return {};
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(engine_port);
  auto rtt = RoundTrips(viewer, to);
  StopEngine();
  close(viewer);
  return rtt;
}

void BM_PingRoundTrip(benchmark::State &state) {
  std::vector<uint64_t> echo, engine;
  for (auto _ : state) {
    echo = EchoRoundTrips();
    engine = EngineRoundTrips();
  }
  if (echo.empty() || engine.empty()) {
    state.SkipWithError("a ping went unanswered");
    return;
  }
  const double e50 = std::max(1.0, Percentile(echo, 0.5)), e99 = std::max(1.0, Percentile(echo, 0.99));
  state.counters["echo_p50_us"] = e50 / 1e3;
  state.counters["echo_p99_us"] = e99 / 1e3;
  state.counters["engine_p50_us"] = Percentile(engine, 0.5) / 1e3;
  state.counters["engine_p99_us"] = Percentile(engine, 0.99) / 1e3;
  state.counters["p50_ratio"] = Percentile(engine, 0.5) / e50;   // goal <= 3
  state.counters["p99_ratio"] = Percentile(engine, 0.99) / e99;  // goal <= 10
}
BENCHMARK(BM_PingRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- reading a play request ----

// The viewer's play request at 60 bytes: window, camera ID, a 26-character password, 209 = 0, the
// media port in host order, the closing TLV.
std::vector<uint8_t> PlayRequest60() {
  std::vector<uint8_t> d{0xAB, 0xCD, 0x00, 0x00, 0x01, 0x03};
  auto text = [&](uint8_t var, const char *s) {
    const size_t n = strlen(s) + 1;
    d.push_back(var);
    d.push_back(static_cast<uint8_t>(n));
    d.insert(d.end(), s, s + n);
  };
  d.insert(d.end(), {0x01, 0x01, 0x00});
  text(0x02, "123045256");
  text(0x03, "abcdefghijklmnopqrstuvwxyz");
  d.insert(d.end(), {0xD1, 0x01, 0x00});
  const uint16_t port = 45678;
  d.insert(d.end(), {0x08, 0x02});
  d.insert(d.end(), reinterpret_cast<const uint8_t *>(&port), reinterpret_cast<const uint8_t *>(&port) + 2);
  d.insert(d.end(), {0xFE, 0x01, 0x00});
  d[2] = static_cast<uint8_t>((d.size() - 4) >> 8);
  d[3] = static_cast<uint8_t>(d.size() - 4);
  return d;
}

void BM_PlayRequestParse(benchmark::State &state) {
  const auto d = PlayRequest60();
  if (d.size() != 60) {
    state.SkipWithError("the play request is not 60 bytes");
    return;
  }
  // The baseline, timed here so both figures come from the same run.
  double sendrecv_ns = 0;
  int lost = 0;
  {
    int a = LoopbackSocket(), b = LoopbackSocket();
    // A dropped datagram ends its receive after a second instead of never.
    timeval wait{1, 0};
    setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const sockaddr_in to = AddressOf(b);
    uint8_t buf[256];
    constexpr int kPairs = 20000;
    const uint64_t t0 = NowNs();
    for (int i = 0; i < kPairs; ++i) {
      sendto(a, d.data(), d.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
      const ssize_t n = recv(b, buf, sizeof buf, 0);
      benchmark::DoNotOptimize(n);
      lost += n < 0;
    }
    sendrecv_ns = static_cast<double>(NowNs() - t0) / kPairs;
    close(a);
    close(b);
  }
  if (lost != 0) {
    state.SkipWithError("loopback datagrams of the baseline were lost; its time is not comparable");
    return;
  }
  uint64_t failures = 0;
  const uint64_t t0 = NowNs();
  for (auto _ : state) {
    INTERNAL_MSG_CONTAINER_T msg{};
    failures += ParseRxInternalMsg_v2(&msg, d.data(), d.size()) != 0;
    benchmark::DoNotOptimize(msg);
    ReleaseInternalMsgContainer(&msg);
  }
  const double parse_ns = static_cast<double>(NowNs() - t0) / static_cast<double>(state.iterations());
  if (failures != 0) {
    state.SkipWithError("the play request was refused");
    return;
  }
  state.counters["parse_ns"] = parse_ns;
  state.counters["sendrecv_pair_ns"] = sendrecv_ns;
  state.counters["parse_to_pair"] = parse_ns / sendrecv_ns;  // goal < 0.1
}
BENCHMARK(BM_PlayRequestParse);

}  // namespace
