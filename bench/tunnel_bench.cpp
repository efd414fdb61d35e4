// Relayed throughput through the tunnel thread against a bare TCP-to-UDP forwarder, in one run.
//
//   TunnelRelay/tunnels: a relay on 127.0.0.3 writes 1,316-byte transport-stream requests on the
//     GET side of 1 or 6 tunnels; the tunnel thread reads them and forwards each to its engine slot
//     (a UDP socket on 127.0.0.1). Counters: MB/s and requests/s delivered, and the same figures
//     of the bare forwarder (one thread reading the same frames from TCP and sending each to a UDP
//     socket) on the same streams, with the ratio tunnel / bare. Goal: at least 0.5.
// Run inside tests/netns/run (make bench); loopback only.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/P2Pc.h"
#include "base/config.h"
#include "base/log.h"
#include "core/sock_table.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequest = 1316;
constexpr int kRequestsPerTunnel = 20000;
// The longest any step waits for the other side: a connection, a head, an answer, room to write.
// What has not happened by then will not (a stalled thread, a dropped datagram) and counts as lost.
constexpr int kStepWaitMs = 5000;

// Blocking receives and sends on `fd` give up after kStepWaitMs.
void BoundWaits(int fd) {
  timeval t{};
  t.tv_sec = kStepWaitMs / 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

sockaddr_in At(const char *ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int Udp(const char *ip) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = At(ip, 0);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  int big = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  return ntohs(a.sin_port);
}

bool SendAll(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    const ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The frames every stream carries: DATA requests of transport-stream packets.
std::vector<uint8_t> Stream(int requests) {
  std::vector<uint8_t> s;
  s.reserve(static_cast<size_t>(requests) * (kRequest + 3));
  for (int i = 0; i < requests; ++i) {
    s.push_back(2);
    s.push_back(kRequest >> 8);
    s.push_back(kRequest & 0xFF);
    for (int k = 0; k < kRequest; ++k) s.push_back(k % 188 == 0 ? 0x47 : static_cast<uint8_t>(i + k));
  }
  return s;
}

// Counts datagrams on the sinks until `want` arrived or nothing came for a while.
int64_t Collect(const std::vector<int> &sinks, int64_t want) {
  std::vector<pollfd> fds;
  for (int fd : sinks) fds.push_back({fd, POLLIN, 0});
  uint8_t buf[2048];
  int64_t got = 0;
  while (got < want) {
    if (poll(fds.data(), fds.size(), 500) <= 0) break;
    for (auto &p : fds)
      if (p.revents & POLLIN)
        while (recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++got;
  }
  return got;
}

// The relay's listener: accepts POST and GET, reads their heads, answers the GET.
struct Relay {
  int listener = -1;
  Relay() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = At("127.0.0.3", 8000);
    bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listener, 64);
  }
  ~Relay() { close(listener); }
  // One tunnel's GET connection (the POST one is kept in `posts`); -1 when the tunnel thread did
  // not open both within kStepWaitMs.
  int AcceptTunnel(std::vector<int> *posts) {
    int get = -1;
    for (int k = 0; k < 2; ++k) {
      if (!Readable(listener, kStepWaitMs)) break;
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) break;
      BoundWaits(fd);
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
      if (head.rfind("GET", 0) == 0) {
        get = fd;
      } else {
        posts->push_back(fd);
      }
    }
    if (get < 0) return -1;
    const char ok[] = "HTTP/1.1 200 OK\r\n\r\n";
    SendAll(get, reinterpret_cast<const uint8_t *>(ok), sizeof ok - 1);
    return get;
  }
};

void TunnelRelay(benchmark::State &state) {
  const int tunnels = static_cast<int>(state.range(0));
  SetCurrentSettings(Settings{});
  debugFilter = 0;
  debugLevel = 0;
  goDie = 0;
  Relay relay;
  std::thread thread(RunTunnelService);
  for (int i = 0; i < 400 && !TunnelThreadServing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const sockaddr_in thread_at = At("127.0.0.1", TUNNEL_THREAD_LISTEN_PORT.load());

  // The tunnels, each with its engine slot; a play request first so raw media passes unscrambled.
  std::vector<int> slots, gets, posts;
  for (int i = 0; i < tunnels; ++i) {
    // The engine's tunnel link, marked as the engine marks one it opens: the thread takes
    // datagrams from its links only.
    const int slot = Udp("127.0.0.1");
    MarkTunnelLinkSocket(slot);
    const uint32_t id = 0x100 + static_cast<uint32_t>(i);
    const uint8_t osr[4] = {1, 2, 3, static_cast<uint8_t>(i)};
    RegisterTunnelRequest(id, osr);
    uint8_t d[50] = {};
    TUNNEL_THREAD_PKT_HDR_T h{id, 0x22, 0xD0, 1, 0, 0xAA, 0};
    tunnel_hdr_write(d, 10, &h);
    HTTP_RELAY_FORMAT_T rec{};
    rec.len = 40;
    rec.op = 0xD0;
    rec.cam_id[0] = 1;
    memcpy(rec.osr_id, osr, 4);
    rec.relay_ip = At("127.0.0.3", 0).sin_addr.s_addr;
    rec.relay_port = 8000;
    http_relay_write(d + 10, 40, &rec);
    sendto(slot, d, sizeof d, 0, reinterpret_cast<const sockaddr *>(&thread_at), sizeof thread_at);
    const int get = relay.AcceptTunnel(&posts);
    uint8_t answer[64];
    if (get < 0 || !Readable(slot, kStepWaitMs) || recv(slot, answer, sizeof answer, 0) <= 0) {
      if (get >= 0) close(get);
      SVCloseSockFD(slot);
      for (int fd : slots) SVCloseSockFD(fd);
      for (int fd : gets) close(fd);
      for (int fd : posts) close(fd);
      StopTunnelService();
      thread.join();
      state.SkipWithError("a tunnel was not created in time: nothing to measure");
      return;
    }
    gets.push_back(get);
    uint8_t play[42] = {};
    TUNNEL_THREAD_PKT_HDR_T p{id, 0x22, 110, 1, 0, 0xAA, 0};
    tunnel_hdr_write(play, 10, &p);
    play[10 + 1] = 32;
    play[10 + 3] = 110;
    sendto(slot, play, sizeof play, 0, reinterpret_cast<const sockaddr *>(&thread_at), sizeof thread_at);
    slots.push_back(slot);
  }
  const std::vector<uint8_t> stream = Stream(kRequestsPerTunnel);

  // The bare forwarder: TCP in, one UDP datagram per frame out.
  std::vector<int> bare_in, bare_out, bare_sinks;
  for (int i = 0; i < tunnels; ++i) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    BoundWaits(sv[0]);
    bare_in.push_back(sv[0]);
    bare_out.push_back(sv[1]);
    bare_sinks.push_back(Udp("127.0.0.1"));
  }

  double tunnel_seconds = 0, bare_seconds = 0;
  int64_t tunnel_got = 0, bare_got = 0, sent = 0;
  // A writer whose reader stopped gives up after kStepWaitMs; what it could not write is lost too.
  std::atomic<int> writes_given_up{0};
  for (auto _ : state) {
    const int64_t want = static_cast<int64_t>(tunnels) * kRequestsPerTunnel;
    sent += want;
    // Through the tunnel thread.
    auto t0 = Clock::now();
    std::vector<std::thread> writers;
    for (int g : gets)
      writers.emplace_back([&, g] {
        if (!SendAll(g, stream.data(), stream.size())) ++writes_given_up;
      });
    tunnel_got += Collect(slots, want);
    tunnel_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto &w : writers) w.join();

    // Through the bare forwarder.
    t0 = Clock::now();
    writers.clear();
    for (int i = 0; i < tunnels; ++i)
      writers.emplace_back([&, i] {
        if (!SendAll(bare_in[static_cast<size_t>(i)], stream.data(), stream.size())) ++writes_given_up;
      });
    std::thread forwarder([&] {
      std::vector<std::vector<uint8_t>> bufs(static_cast<size_t>(tunnels));
      std::vector<pollfd> fds;
      for (int fd : bare_out) fds.push_back({fd, POLLIN, 0});
      int64_t done = 0;
      uint8_t chunk[65536];
      while (done < want) {
        if (poll(fds.data(), fds.size(), 500) <= 0) break;
        for (size_t i = 0; i < fds.size(); ++i) {
          if ((fds[i].revents & POLLIN) == 0) continue;
          const ssize_t r = recv(fds[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (r <= 0) continue;
          auto &b = bufs[i];
          b.insert(b.end(), chunk, chunk + r);
          size_t off = 0;
          while (b.size() - off >= 3) {
            const size_t n = (size_t{b[off + 1]} << 8) | b[off + 2];
            if (b.size() - off < 3 + n) break;
            sockaddr_in to = At("127.0.0.1", PortOf(bare_sinks[i]));
            sendto(bare_sinks[i], b.data() + off + 3, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            off += 3 + n;
            ++done;
          }
          b.erase(b.begin(), b.begin() + static_cast<long>(off));
        }
      }
    });
    bare_got += Collect(bare_sinks, want);
    bare_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    forwarder.join();
    for (auto &w : writers) w.join();
    state.SetIterationTime(tunnel_seconds);
  }
  const double mb = 1e6;
  const double tunnel_mbs = tunnel_got * kRequest / mb / tunnel_seconds;
  const double bare_mbs = bare_got * kRequest / mb / bare_seconds;
  state.counters["tunnel_MB/s"] = tunnel_mbs;
  state.counters["tunnel_req/s"] = tunnel_got / tunnel_seconds;
  state.counters["bare_MB/s"] = bare_mbs;
  state.counters["bare_req/s"] = bare_got / bare_seconds;
  state.counters["ratio"] = bare_mbs > 0 ? tunnel_mbs / bare_mbs : 0;
  state.counters["tunnel_delivered"] = sent > 0 ? static_cast<double>(tunnel_got) / static_cast<double>(sent) : 0;
  state.counters["bare_delivered"] = sent > 0 ? static_cast<double>(bare_got) / static_cast<double>(sent) : 0;
  state.counters["writes_given_up"] = writes_given_up.load();

  StopTunnelService();
  thread.join();
  for (int fd : slots) SVCloseSockFD(fd);
  for (int fd : gets) close(fd);
  for (int fd : posts) close(fd);
  for (int fd : bare_in) close(fd);
  for (int fd : bare_out) close(fd);
  for (int fd : bare_sinks) close(fd);
}

BENCHMARK(TunnelRelay)->Arg(1)->Arg(6)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
