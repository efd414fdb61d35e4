// SD-card playback costs. The playback scan over 55 playback slots (ten SD-card windows' connections,
// nothing due) against the generic scan over 55 live slots, each reported with its ratio to the
// other measured in the same run ("x_live"); and a 10,000-recording list (40 KB) sent to the viewer
// as file-list replies against the same bytes sent as raw loopback datagrams ("x_raw").
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "P2Pc.h"
#include "log.h"
#include "p2pc_utility.h"
#include "remote_playback.h"
#include "retransmit.h"
#include "sock_table.h"

namespace {

using Clock = std::chrono::steady_clock;

// 55 slots over windows 0..9: either live (media, keep-alive, server slots) or the connections of
// SD-card windows idling between files; every next check a minute away.
void FillTable(bool playback) {
  InitMsockfd(&Msockfd);
  InitWindowInfo();
  const uint64_t later = gettime_ms() + 60000;
  const uint8_t live[6] = {STATE_IDLE, STATE_MEDIA, STATE_IDLE, STATE_KEEP_ALIVE, STATE_PLAY, STATE_USE};
  const uint8_t sd[6] = {STATE_PLAYBACK_43, STATE_PLAYBACK_46, STATE_RECV_FILE, STATE_PLAYBACK_43, STATE_PLAYBACK_46,
                         STATE_PLAYBACK_45};
  for (int i = 0; i < kMaxSockSlots; ++i) {
    SOCKFD_INFO_NAME &s = Msockfd.sock[i];
    const int w = i / 6, k = i % 6;
    s.sock_flags = SOCK_FLAG_IN_USE;
    s.direction = DIRECTION_PEER;
    s.state = playback ? sd[k] : live[k];
    s.sockfd_type = SOCKFD_TYPE_CAMERA;
    s.reTx_cnt = 3;
    s.txMsg_len = 60;
    s.next_tx_ms = later;
    s.pb_deadline_ms = later;
    s.idle_deadline_ms = later + 86400000;
    s.control_state = STATE_KEEP_ALIVE;
    s.pb_retry_cnt = 10;
    s.osr_id[0] = static_cast<uint8_t>(w + 1);
    windowInfo[w].sock_info[k] = &s;
    windowInfo[w].osr_ids[0][0] = static_cast<uint8_t>(w + 1);
    if (playback) windowInfo[w].win_mode = 0x22;
  }
}

double NsPerScan(bool playback, int rounds) {
  FillTable(playback);
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    RetransmitCheck(&Msockfd);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

void BM_PlaybackScan55Slots(benchmark::State &state) {
  debugFilter = 0;
  debugLevel = 0;
  InstallRemotePlaybackHooks();
  const double live_ns = NsPerScan(false, 20000);
  FillTable(true);
  for (auto _ : state) {
    RetransmitCheck(&Msockfd);
    benchmark::ClobberMemory();
  }
  int in_use = 0;
  for (const auto &s : Msockfd.sock) in_use += (s.sock_flags & SOCK_FLAG_IN_USE) ? 1 : 0;
  if (in_use != kMaxSockSlots) state.SkipWithError("the scan released playback slots it should have kept");
  const double playback_ns = NsPerScan(true, 20000);
  state.counters["x_live"] = live_ns > 0 ? playback_ns / live_ns : 0;
  InitMsockfd(&Msockfd);
  InitWindowInfo();
}
BENCHMARK(BM_PlaybackScan55Slots);

int LoopbackSocket(uint16_t *port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  const int big = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  if (port != nullptr) *port = ntohs(a.sin_port);
  return fd;
}

size_t DrainAll(int fd) {
  static uint8_t buf[65536];
  size_t n = 0;
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++n;
  return n;
}

void BM_FileList10000Recordings(benchmark::State &state) {
  debugFilter = 0;
  debugLevel = 0;
  InitWindowInfo();
  std::vector<uint8_t> list;
  for (uint32_t i = 0; i < 10000; ++i) {
    const uint32_t t = 1704110400u + 60 * i;
    for (int k = 3; k >= 0; --k) list.push_back(static_cast<uint8_t>(t >> (8 * k)));
  }
  list.resize((list.size() + 187) / 188 * 188, 0);
  uint16_t port = 0;
  const int viewer = LoopbackSocket(&port);
  const int engine = LoopbackSocket(nullptr);
  const int saved_fd = sockfd2ap.exchange(engine);
  const sockaddr_in saved_addr = apSockAddr;
  apSockAddr = sockaddr_in{};
  apSockAddr.sin_family = AF_INET;
  apSockAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  apSockAddr.sin_port = htons(port);

  auto raw_ns = [&] {
    const auto start = Clock::now();
    for (size_t at = 0; at < list.size(); at += kFileListMaxPart) {
      const size_t n = std::min(kFileListMaxPart, list.size() - at);
      sendto(engine, list.data() + at, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&apSockAddr),
             sizeof apSockAddr);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    DrainAll(viewer);
    return ns;
  };
  size_t replies = 0;
  for (auto _ : state) {
    SendRecordedFileListReply2OSR(0, list.data(), static_cast<uint16_t>(list.size()), 1, 0, 0);
    state.PauseTiming();
    replies = DrainAll(viewer);
    state.ResumeTiming();
  }
  double raw = 0, framed = 0;
  for (int i = 0; i < 50; ++i) {
    raw += raw_ns();
    const auto start = Clock::now();
    SendRecordedFileListReply2OSR(0, list.data(), static_cast<uint16_t>(list.size()), 1, 0, 0);
    framed += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    DrainAll(viewer);
  }
  state.counters["replies"] = static_cast<double>(replies);
  state.counters["x_raw"] = raw > 0 ? framed / raw : 0;
  sockfd2ap.store(saved_fd);
  apSockAddr = saved_addr;
  close(viewer);
  close(engine);
}
BENCHMARK(BM_FileList10000Recordings);

}  // namespace
