// The engine main loop's datagram rate through one slot, against a bare recvfrom loop on the same
// loopback sockets, and the loop's idle wake-up rate. Run inside tests/netns/run (make bench).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "loop/main_loop.h"
#include "base/config.h"
#include "base/log.h"

namespace {

constexpr int kBatch = 64;
constexpr size_t kDatagram = 1316;
// How long a batch's datagrams are waited for. On loopback they arrive within microseconds; one
// that has not come after this was dropped (a loaded machine can drop one) and counts as lost.
constexpr auto kBatchWait = std::chrono::seconds(2);

int BoundSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  // A blocking receive gives up on a datagram that was dropped instead of waiting for ever.
  timeval wait{};
  wait.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kBatchWait).count();
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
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
  int64_t lost = 0;
  for (auto _ : state) {
    SendBatch(tx, to, d);
    for (int i = 0; i < kBatch; ++i) {
      sockaddr_in src{};
      socklen_t len = sizeof src;
      const ssize_t n = recvfrom(rx, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&src), &len);
      benchmark::DoNotOptimize(n);
      // Timed out: this datagram and the rest of the batch will not come.
      if (n < 0) {
        lost += kBatch - i;
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch - lost);
  state.counters["lost"] = static_cast<double>(lost);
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
  // The slot is window 0's media slot, as on a playing window: the loop's time-out scan releases
  // a slot that belongs to no window, and nothing would reach it after the first pass.
  const uint8_t osr[4] = {1, 2, 3, 4};
  memcpy(slot->osr_id, osr, 4);
  memcpy(windowInfo[0].osr_ids[0], osr, 4);
  windowInfo[0].sock_info[1] = slot;
  int tx = BoundSocket();
  sockaddr_in to = AddressOf(slot->sockfd);
  std::vector<uint8_t> d(kDatagram, 0x47);
  int64_t lost = 0;
  for (auto _ : state) {
    g_seen = 0;
    SendBatch(tx, to, d);
    const auto deadline = std::chrono::steady_clock::now() + kBatchWait;
    while (g_seen < kBatch && std::chrono::steady_clock::now() < deadline) P2PcLoopPass(10);
    lost += kBatch - g_seen;
  }
  state.SetItemsProcessed(state.iterations() * kBatch - lost);
  state.counters["lost"] = static_cast<double>(lost);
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
