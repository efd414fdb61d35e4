// SD-card playback costs. The playback scan over 55 playback slots (ten SD-card windows' connections,
// nothing due) against the generic scan over 55 live slots, each reported with its ratio to the
// other measured in the same run ("x_live"); and a 10,000-recording list (40 KB) sent to the viewer
// as file-list replies against the same bytes sent as raw loopback datagrams ("x_raw"). The
// playback scan also counts the heap allocations it makes ("allocs", expected 0). Under callgrind
// (bench/callgrind-sdcard) a recording played from the SD card as robust TS at 4 and 20 Mbit/s is
// counted in instructions against the same bytes on a live robust play in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bare_relay.h"
#include "core/frame_buffer.h"

#include "core/P2Pc.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "streams/remote_playback.h"
#include "loop/retransmit_scan.h"
#include "core/sock_table.h"

// Every heap allocation of the process passes here (operator new ends in malloc too); it is counted
// only on a thread that asked for it.
namespace {
thread_local bool t_count_mallocs = false;
std::atomic<uint64_t> g_malloc_count{0};
}  // namespace

extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t n);
void *malloc(size_t n) {
  if (t_count_mallocs) g_malloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
  if (t_count_mallocs) g_malloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
  if (t_count_mallocs) g_malloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
}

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
  uint64_t scans = 0;
  g_malloc_count.store(0);
  t_count_mallocs = true;
  for (auto _ : state) {
    RetransmitCheck(&Msockfd);
    benchmark::ClobberMemory();
    ++scans;
  }
  t_count_mallocs = false;
  const uint64_t allocs = g_malloc_count.load();
  if (allocs != 0) state.SkipWithError("the playback scan allocated on the heap");
  int in_use = 0;
  for (const auto &s : Msockfd.sock) in_use += (s.sock_flags & SOCK_FLAG_IN_USE) ? 1 : 0;
  if (in_use != kMaxSockSlots) state.SkipWithError("the scan released playback slots it should have kept");
  const double playback_ns = NsPerScan(true, 20000);
  state.counters["x_live"] = live_ns > 0 ? playback_ns / live_ns : 0;
  state.counters["allocs"] = static_cast<double>(allocs);
  state.counters["scans"] = static_cast<double>(scans);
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

// ---- SD playback against live play, in instructions (callgrind) ----

constexpr uint32_t kRobustStart = 0xFFFF0000u;
constexpr uint32_t kTsPayload = 6 * 188;               // 1,128 bytes of TS per datagram
constexpr uint32_t kTsFrame = 30 * kTsPayload;
constexpr uint32_t kTsTotal = 60 * kTsFrame;           // ~1.9 MiB per path and rate

// One robust datagram of the stream at byte `rel`: the header, then TS packets.
size_t RobustTs(uint32_t rel, uint8_t *out) {
  const uint32_t in_frame = rel % kTsFrame;
  const uint32_t len = std::min(kTsPayload, kTsFrame - in_frame);
  std::memset(out, 0, 32);
  out[0] = 0x21, out[1] = 0x43, out[2] = 0x65, out[3] = 0x87;
  const uint32_t off = kRobustStart + rel;
  out[4] = static_cast<uint8_t>(off >> 24), out[5] = static_cast<uint8_t>(off >> 16);
  out[6] = static_cast<uint8_t>(off >> 8), out[7] = static_cast<uint8_t>(off);
  const uint16_t fno = static_cast<uint16_t>(rel / kTsFrame + 1);
  out[20] = static_cast<uint8_t>(fno >> 8), out[21] = static_cast<uint8_t>(fno);
  out[28] = static_cast<uint8_t>((in_frame == 0 ? ROBUST_FLAG_FRAME_START : 0) |
                                 (in_frame + len == kTsFrame ? ROBUST_FLAG_FRAME_END : 0));
  out[29] = 0xFC;
  out[30] = static_cast<uint8_t>(len >> 8), out[31] = static_cast<uint8_t>(len);
  for (uint32_t i = 0; i < len; i += 188) {
    out[32 + i] = 0x47;
    std::memset(out + 32 + i + 1, static_cast<int>((rel + i) / 188), 187);
  }
  return 32 + len;
}

// Plays kTsTotal bytes at `mbit` through one slot: a live play (window 0, the media handler) or
// an SD-card playback (window 1, the playback receiver). Only the engine's work on each datagram
// is collected. The bytes that reached the viewer's media port.
uint64_t PlayThrough(bool sd, int mbit) {
  InitMsockfd(&Msockfd);
  InitWindowInfo();
  const int media = bench::LoopbackSocket();
  const int camera = bench::LoopbackSocket();
  const int sink = bench::LoopbackSocket();
  const int w = sd ? 1 : 0;
  SOCKFD_INFO_NAME *slot = &Msockfd.sock[0];
  slot->sock_flags = SOCK_FLAG_IN_USE;
  slot->sockfd = media;
  slot->peer_addr = bench::AddressOf(camera);
  slot->vlc_sockfd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  slot->vlc_addr = bench::AddressOf(sink);
  slot->state = sd ? STATE_PLAYBACK_46 : STATE_MEDIA;
  slot->sockfd_type = SOCKFD_TYPE_CAMERA;
  slot->direction = DIRECTION_PEER;
  slot->fast_connect = 1;
  slot->robust_media = 1;
  windowInfo[w].sock_info[1] = slot;
  windowInfo[w].win_mode = static_cast<uint8_t>(WIN_MODE_UDP | (sd ? 0x02 : 0));
  windowInfo[w].robust_on = 1;

  std::atomic<bool> sent_all{false};
  std::thread cam([&] {
    const sockaddr_in to = bench::AddressOf(media);
    uint8_t d[2048], acks[256];
    const double bytes_per_ns = mbit * 1e6 / 8 / 1e9;
    const uint64_t t0 = bench::NowNs();
    for (uint32_t rel = 0; rel < kTsTotal;) {
      while (recv(camera, acks, sizeof acks, MSG_DONTWAIT) > 0) {
      }
      if (rel > (bench::NowNs() - t0) * bytes_per_ns) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const size_t n = RobustTs(rel, d);
      sendto(camera, d, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
      rel += static_cast<uint32_t>(n - 32);
    }
    sent_all = true;
  });
  uint64_t got = 0;
  std::vector<uint8_t> buf(2048), out(65536);
  sockaddr_in from{};
  auto quiet_since = bench::NowNs();
  while (got < kTsTotal) {
    pollfd p{media, POLLIN, 0};
    if (poll(&p, 1, 1) == 1) {
      socklen_t fl = sizeof from;
      bench::ToggleCollect();
      const ssize_t n = recvfrom(media, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
      if (n > 0) {
        if (sd)
          RecvFileOverMediaChannel(slot, buf.data(), static_cast<int>(n), &from, fl);
        else
          RobustProcess(slot, buf.data(), static_cast<int>(n), &from);
      }
      bench::ToggleCollect();
    }
    PlayOutGeneric(&Msockfd);
    RobustAskResendCheckGeneric(&Msockfd);
    bool moved = false;
    for (ssize_t n; (n = recv(sink, out.data(), out.size(), MSG_DONTWAIT)) > 0; moved = true) got += static_cast<uint64_t>(n);
    if (moved) quiet_since = bench::NowNs();
    if (sent_all.load() && bench::NowNs() - quiet_since > 3'000'000'000ull) break;
  }
  cam.join();
  close(slot->vlc_sockfd);
  InitMsockfd(&Msockfd);
  InitWindowInfo();
  close(media);
  close(camera);
  close(sink);
  return got;
}

void BM_SdPlaybackInstructions(benchmark::State &state) {
  debugFilter = 0;
  debugLevel = 0;
  if (!bench::UnderValgrind()) {
    state.SkipWithError("counts instructions only under callgrind: bench/callgrind-sdcard <build folder>");
    return;
  }
  InstallRemotePlaybackHooks();
  const int mbit = static_cast<int>(state.range(0));
  const std::string rate = std::to_string(mbit);
  uint64_t live = 0, sd = 0;
  for (auto _ : state) {
    bench::DumpCounts("start");
    live = PlayThrough(false, mbit);
    bench::DumpCounts(("live" + rate).c_str());
    sd = PlayThrough(true, mbit);
    bench::DumpCounts(("sd" + rate).c_str());
  }
  state.counters["live_delivered"] = static_cast<double>(live) / kTsTotal;
  state.counters["sd_delivered"] = static_cast<double>(sd) / kTsTotal;
  state.counters["MiB"] = kTsTotal / (1024.0 * 1024.0);
  if (live != kTsTotal || sd != kTsTotal) state.SkipWithError("bytes were lost without any loss injected");
}
BENCHMARK(BM_SdPlaybackInstructions)->Arg(4)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
