// The engine main loop's datagram rate through one slot, against a bare recvfrom loop on the same
// loopback sockets, and the loop's idle wake-up rate. Run inside tests/netns/run (make bench).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "P2Pc.h"
#include "config.h"
#include "log.h"

namespace {

constexpr int kBatch = 64;
constexpr size_t kDatagram = 1316;

int BoundSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  return fd;
}

sockaddr_in AddressOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return a;
}

void SendBatch(int from, const sockaddr_in &to, const std::vector<uint8_t> &d) {
  for (int i = 0; i < kBatch; ++i)
    sendto(from, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

void BM_BareRecvfromLoop(benchmark::State &state) {
  int rx = BoundSocket(), tx = BoundSocket();
  sockaddr_in to = AddressOf(rx);
  std::vector<uint8_t> d(kDatagram, 0x47), buf(8192);
  for (auto _ : state) {
    SendBatch(tx, to, d);
    for (int i = 0; i < kBatch; ++i) {
      sockaddr_in src{};
      socklen_t len = sizeof src;
      benchmark::DoNotOptimize(recvfrom(rx, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&src), &len));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  close(rx);
  close(tx);
}
BENCHMARK(BM_BareRecvfromLoop);

int g_seen = 0;
void CountMedia(SOCKFD_INFO_NAME *, uint8_t *, int, sockaddr_in *) { ++g_seen; }

void BM_EngineLoopDispatch(benchmark::State &state) {
  debugFilter = 0;
  SetCurrentSettings(Settings{});
  EngineRunOptions opts;
  opts.start_main_thread = false;
  if (RunWithOptions(6038, 6037, opts) != 0) {
    state.SkipWithError("engine did not start");
    return;
  }
  debugFilter = 0;
  Handlers().HandleCameraData = CountMedia;
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "bench media");
  slot->sockfd = BoundSocket();
  slot->direction = DIRECTION_PEER;
  slot->state = STATE_MEDIA;
  slot->sockfd_type = SOCKFD_TYPE_CAMERA;
  int tx = BoundSocket();
  sockaddr_in to = AddressOf(slot->sockfd);
  std::vector<uint8_t> d(kDatagram, 0x47);
  for (auto _ : state) {
    g_seen = 0;
    SendBatch(tx, to, d);
    while (g_seen < kBatch) P2PcLoopPass(10);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  close(tx);
  ResetHandlers();
  Stop();
}
BENCHMARK(BM_EngineLoopDispatch);

// Passes per second of an idle loop: the 10 ms wait bounds how late a resend or time-out can run.
void BM_EngineLoopIdleWakeups(benchmark::State &state) {
  debugFilter = 0;
  SetCurrentSettings(Settings{});
  EngineRunOptions opts;
  opts.start_main_thread = false;
  if (RunWithOptions(6038, 6037, opts) != 0) {
    state.SkipWithError("engine did not start");
    return;
  }
  debugFilter = 0;
  double wakeups_per_second = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int passes = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
      P2PcLoopPass(kLoopWaitMs);
      ++passes;
    }
    wakeups_per_second = passes / 0.5;
  }
  state.counters["wakeups_per_s"] = wakeups_per_second;
  Stop();
}
BENCHMARK(BM_EngineLoopIdleWakeups)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
