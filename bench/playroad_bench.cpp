// The play road's costs, each as a ratio to a loopback baseline measured in the same run:
//
//   PlainTsForwarding: 1,316-byte transport-stream datagrams from a camera socket through a
//     playing plain window (main loop pass, media channel, forward to the viewer's port), against
//     a bare relay thread (recvfrom, then sendto) between the same kind of sockets. Goal: the
//     engine keeps at least 0.8 of the relay's datagram rate.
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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "P2Pc.h"
#include "config.h"
#include "log.h"
#include "sock_table.h"
#include "wsq_msg.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kTsDatagram = 1316;
constexpr int kForwardDatagrams = 40000;  // about 50 MiB
constexpr int kInFlight = 256;            // datagrams the sender lets run ahead of the sink
constexpr int kPings = 4000;

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

int LoopbackSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  int big = 8 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  return fd;
}

sockaddr_in AddressOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return a;
}

bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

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
  const sockaddr_in sink_addr = AddressOf(sink.fd);
  int relay = LoopbackSocket();
  int sender = LoopbackSocket();
  std::atomic<bool> stop{false};
  std::thread relay_th([&] {
    std::vector<uint8_t> buf(2048);
    while (!stop.load()) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(relay, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
      if (n > 0) {
        sendto(relay, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&sink_addr),
               sizeof sink_addr);
        continue;
      }
      WaitReadable(relay, 1);
    }
  });
  const double rate = Push(sender, AddressOf(relay), sink);
  stop = true;
  relay_th.join();
  close(relay);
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
  slot->vlc_sockfd = OpenLoopbackUdpSocket(0, "bench viewer media");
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
  {
    int a = LoopbackSocket(), b = LoopbackSocket();
    const sockaddr_in to = AddressOf(b);
    uint8_t buf[256];
    constexpr int kPairs = 20000;
    const uint64_t t0 = NowNs();
    for (int i = 0; i < kPairs; ++i) {
      sendto(a, d.data(), d.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
      benchmark::DoNotOptimize(recv(b, buf, sizeof buf, 0));
    }
    sendrecv_ns = static_cast<double>(NowNs() - t0) / kPairs;
    close(a);
    close(b);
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
