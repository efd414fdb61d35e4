// The robust media transport against raw loopback UDP, in one process: every figure is a ratio
// to a bare relay (recvfrom, then sendto to a sink) measured in the same run.
//
//   RobustThroughput/loss: 64 MiB of TS as 1,160-byte datagrams through the relay and through a
//     window's media slot (the sender honouring the engine's ACKs and answering its NACKs);
//     MiB/s and CPU seconds per MiB of the receiving thread, as engine / relay.
//   RobustLatency/delay_ms: frame latency (last byte in to forwarded) p50/p99 and NACK-to-fill
//     time at 1 % loss, against the relay's per-datagram latency.
//   RobustInstructions: only under callgrind (bench/callgrind-robust): user-space instructions of
//     the receiving thread per datagram, relay and engine, each written out as a part of its own.
//   RobustSixWindows: six windows at 4 Mbit/s each, engine CPU against one thread relaying six.
//   RobustAllocations: allocations per datagram after a window's first (counting allocator) and
//     memory per window against (W + 256) x 1,128.
// Run inside tests/netns/run (make bench); loopback only.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "bare_relay.h"
#include "core/frame_buffer.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"

// ---- counting allocator: counts only while the counting thread asks for it ----

namespace {
// Only the thread that sets this flag counts its allocations, so the sink, camera and relay
// threads allocate freely while the engine thread is measured.
thread_local bool t_count_allocs = false;
// Shared by all threads and updated with relaxed ordering; it is read only after the counting
// thread has been joined, so the total is complete by then.
std::atomic<uint64_t> g_alloc_count{0};
}  // namespace

// Replaces the global operator new, so every allocation in the process passes through here. A
// zero-byte request asks malloc for 1 byte, so a null return only ever means failure, which throws
// bad_alloc.
__attribute__((noinline)) void *operator new(size_t n) {
  if (t_count_allocs) g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The array form forwards to the counted single form, so new[] is counted exactly once per call.
void *operator new[](size_t n) { return operator new(n); }
// The nothrow form counts in the same way but returns null on failure instead of throwing.
__attribute__((noinline)) void *operator new(size_t n, const std::nothrow_t &) noexcept {
  if (t_count_allocs) g_alloc_count.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
// Deallocations just free and are not counted; the benchmarks report allocations per datagram
// only.
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
// Wire offsets are kStart plus the relative offset, so they pass 2^32 and wrap after the first
// 65,536 bytes. Relative offsets are recovered by unsigned subtraction (Be32(...) - kStart), which
// undoes the wrap.
constexpr uint32_t kStart = 0xFFFF0000u;
// A 32-byte header plus this payload gives the 1,160-byte datagram.
constexpr uint32_t kPayload = 1128;                      // 1,160-byte datagrams
// Frames are an exact multiple of the payload, so every datagram carries a full 1,128 bytes and
// exactly 30 of them make a frame.
constexpr uint32_t kFrameBytes = 30 * kPayload;          // 33,840-byte frames
// 1,983 × 33,840 = 67,104,720 bytes, which is 4,144 bytes short of 64 MiB.
constexpr uint32_t kTotal = 1983 * kFrameBytes;          // just under 64 MiB
constexpr uint8_t kWindowCode = 0xFC;                    // W = 1,024
// 1,024 payloads, or 1,155,072 bytes: the in-flight limit, counted in bytes rather than datagrams.
constexpr uint32_t kWindowBytes = 1024 * kPayload;
constexpr double kMiB = 1024.0 * 1024.0;

using bench::AddressOf;
using bench::NowNs;
using bench::ThreadCpuSeconds;

int BoundSocket() { return bench::LoopbackSocket(64 << 20); }

// Built once, on the first call, from a fixed seed, so every run and both paths send identical
// bytes. kTotal is a multiple of 4, so every byte is filled.
const std::vector<uint8_t> &Source() {
  static const std::vector<uint8_t> src = [] {
    std::vector<uint8_t> v(kTotal);
    std::mt19937 r(42);
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
      uint32_t x = r();
      std::memcpy(&v[i], &x, 4);
    }
    return v;
  }();
  return src;
}

// One robust datagram of the source at a relative offset.
size_t BuildDatagram(uint32_t rel, uint8_t count, uint8_t *out) {
  // Example: rel 33,840 gives in_frame 0 and frame number 2. rel 32,712 gives in_frame 32,712, so
  // len is 1,128 and the datagram ends frame 1.
  const uint32_t in_frame = rel % kFrameBytes;
  const uint32_t len = std::min(kPayload, kFrameBytes - in_frame);
  // Zeroing the whole header leaves every field that is not set below at 0.
  std::memset(out, 0, 32);
  out[0] = 0x21, out[1] = 0x43, out[2] = 0x65, out[3] = 0x87;
  const uint32_t off = kStart + rel;
  // The offset is written big-endian, which is the order Be32 reads back.
  out[4] = static_cast<uint8_t>(off >> 24), out[5] = static_cast<uint8_t>(off >> 16);
  out[6] = static_cast<uint8_t>(off >> 8), out[7] = static_cast<uint8_t>(off);
  // Frame numbers start at 1 and are 16 bits wide; 1,983 frames fit.
  const uint16_t fno = static_cast<uint16_t>(rel / kFrameBytes + 1);
  out[20] = static_cast<uint8_t>(fno >> 8), out[21] = static_cast<uint8_t>(fno);
  // Byte 22 is 0 on a first send. A resend copies the value from the NACK, and RunEngine treats a
  // non-zero value as a fill.
  out[22] = count;
  // Datagram 0 of each frame carries the start flag and datagram 29 carries the end flag; all the
  // others carry neither.
  out[28] = static_cast<uint8_t>((in_frame == 0 ? ROBUST_FLAG_FRAME_START : 0) |
                                 (in_frame + len == kFrameBytes ? ROBUST_FLAG_FRAME_END : 0));
  out[29] = kWindowCode;
  out[30] = static_cast<uint8_t>(len >> 8), out[31] = static_cast<uint8_t>(len);
  // Reads Source() at rel, so rel + len must stay within kTotal; SixStreams keeps this by taking
  // its offset modulo (kTotal - kFrameBytes).
  std::memcpy(out + 32, Source().data() + rel, len);
  return 32 + len;
}

uint32_t Be32(const uint8_t *p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// The longest one run may take: a stream that still trickles by then counts what has not arrived
// as lost (delivered below 1) instead of holding the run.
constexpr uint64_t kRunLimitNs = 120'000'000'000ull;

// Counts what reaches the viewer's socket; done once every byte is there (or after 2 s of quiet,
// or at the run limit).
struct Sink {
  // Receives the forwarded payload; bytes is compared against want in the loop below.
  int fd = BoundSocket();
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> done{false};
  // Written by the sink thread before done is set, so a reader that has seen done also sees this
  // value.
  uint64_t finished_ns = 0;
  std::thread th;
  void Start(uint64_t want) {
    th = std::thread([this, want] {
      std::vector<uint8_t> buf(2048);
      const uint64_t limit = NowNs() + kRunLimitNs;
      uint64_t quiet_since = NowNs();
      // Ends once all wanted bytes arrive, when done is set from outside (as SixStreams does), or
      // at the run limit.
      while (bytes.load() < want && !done.load() && NowNs() < limit) {
        ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) {
          bytes.fetch_add(static_cast<uint64_t>(n));
          quiet_since = NowNs();
          continue;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5);
        // Two seconds without data ends the run early; what is missing then shows up as delivered
        // below 1.
        if (NowNs() - quiet_since > 2'000'000'000ull) break;
      }
      finished_ns = NowNs();
      done = true;
    });
  }
  // Joins before closing the socket; the thread stops by its own exit conditions, so a caller that
  // never feeds the sink waits up to 2 s here.
  ~Sink() {
    if (th.joinable()) th.join();
    close(fd);
  }
};

struct RunResult {
  double mib_s = 0;
  double cpu_s_per_mib = 0;
  double delivered = 0;  // fraction of the stream that reached the sink
  // frame_lat_ns and fill_ns are filled only by a measuring engine run; datagram_lat_ns is filled
  // by the relay through options.send_ns.
  std::vector<uint64_t> frame_lat_ns, fill_ns, datagram_lat_ns;
};

// ---- (a) the bare relay ----

RunResult RunRelay(uint64_t total, bool count_instructions = false) {
  Sink sink;
  sink.Start(total);
  RunResult r;
  // One slot per datagram plus slack, so recording times never reallocates the vector while the
  // relay is running.
  r.datagram_lat_ns.reserve(total / kPayload + 16);
  bench::BareRelay::Options options;
  // The relay drops the 32-byte header, so the sink counts payload bytes in the same units as
  // total.
  options.strip = 32;
  options.send_ns = &r.datagram_lat_ns;
  options.count_instructions = count_instructions;
  options.rcvbuf = 64 << 20;
  bench::BareRelay relay(AddressOf(sink.fd), options);
  const sockaddr_in relay_addr = relay.address();
  int sender = BoundSocket();
  relay.Start();
  const uint64_t t0 = NowNs();
  std::vector<uint8_t> d(2048);
  // The same window as the engine's, kept with the sink's count instead of ACKs.
  for (uint32_t rel = 0; rel < total;) {
    // Holds back once a full window's bytes are unaccounted for at the sink; if the sink has given
    // up, sending stops instead of spinning forever.
    if (rel - sink.bytes.load() >= kWindowBytes) {
      if (sink.done.load()) break;
      std::this_thread::yield();
      continue;
    }
    size_t n = BuildDatagram(rel, 0, d.data());
    sendto(sender, d.data(), n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&relay_addr), sizeof relay_addr);
    rel += static_cast<uint32_t>(n - 32);
  }
  while (!sink.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  relay.Stop();
  const double secs = static_cast<double>(sink.finished_ns - t0) / 1e9;
  r.delivered = static_cast<double>(sink.bytes.load()) / static_cast<double>(total);
  r.mib_s = static_cast<double>(sink.bytes.load()) / kMiB / secs;
  // Counts only the relay thread's CPU time, to match the engine's receiving thread.
  r.cpu_s_per_mib = relay.cpu_seconds() / (static_cast<double>(sink.bytes.load()) / kMiB);
  close(sender);
  return r;
}

// ---- (b) through a window's media slot ----

struct EngineStats {
  int media_fd = -1;
  int vlc_fd = -1;
  uint64_t forwarded = 0;
  uint32_t frames_out = 0;
  std::vector<uint64_t> last_arrival;  // per frame
  std::vector<uint64_t> nack_at;       // per 1,128-byte unit: first request time
  std::vector<uint8_t> filled;
  RunResult *out = nullptr;
  bool measure = false;
};
// Global because TimingSend is installed as a plain function hook and has no other way to reach
// this state.
EngineStats g_stats;

// Forwards each send first, then classifies it. Sends on vlc_fd are forwards to the viewer: each
// time the forwarded total crosses a frame boundary, that frame's latency is now minus its last
// datagram's arrival. 32-byte sends on media_fd without the ACK flag are NACKs, and the first one
// per unit has its time kept.
ssize_t TimingSend(int fd, const void *buf, size_t len, const sockaddr_in *to) {
  ssize_t r = RobustDefaultSend(fd, buf, len, to);
  if (!g_stats.measure) return r;
  if (fd == g_stats.vlc_fd) {
    g_stats.forwarded += len;
    // A loop rather than an if, because one send could complete more than one frame. For example,
    // forwarded reaching 33,840 records frame 0.
    while (g_stats.forwarded >= uint64_t{g_stats.frames_out + 1} * kFrameBytes &&
           g_stats.frames_out < g_stats.last_arrival.size()) {
      g_stats.out->frame_lat_ns.push_back(NowNs() - g_stats.last_arrival[g_stats.frames_out]);
      ++g_stats.frames_out;
    }
  } else if (fd == g_stats.media_fd && len == 32 && (static_cast<const uint8_t *>(buf)[28] & ROBUST_FLAG_ACK) == 0) {
    // The NACK's start offset at byte 8, rebased and divided by the payload size, gives the unit
    // index.
    const uint32_t unit = (Be32(static_cast<const uint8_t *>(buf) + 8) - kStart) / kPayload;
    if (unit < g_stats.nack_at.size() && g_stats.nack_at[unit] == 0) g_stats.nack_at[unit] = NowNs();
  }
  return r;
}

// The camera side: a window of W datagrams slid on ACKs, NACKed ranges resent after a delay,
// a repeated ACK with data out answered by the newest datagram, and a seeded first-send loss.
struct Camera {
  int fd = -1;
  sockaddr_in engine{};
  double loss = 0;
  uint64_t resend_delay_ns = 0;
  uint32_t total = 0;
  std::mt19937 rng{7};
  // next is the relative offset of the next first send; acked is the highest acknowledged end.
  uint32_t next = 0, acked = 0;
  bool have_ack = false;
  struct Resend {
    uint64_t due;
    uint32_t a, n;
    uint8_t count;
  };
  // Every entry is due at its push time plus a constant delay, so the front of the queue is always
  // the earliest due.
  std::deque<Resend> resends;
  uint8_t d[2048] = {};

  void Send(uint32_t rel, uint8_t count, bool lossy) {
    size_t n = BuildDatagram(rel, count, d);
    // Loss applies only to lossy sends; the answer to a repeated ACK always goes out.
    if (lossy && std::uniform_real_distribution<double>(0, 1)(rng) < loss) return;
    sendto(fd, d, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&engine), sizeof engine);
  }
  void Run(const std::atomic<bool> &stop) {
    uint8_t in[64];
    // Stops when the sink is done or when every byte has been acknowledged.
    while (!stop.load() && !(have_ack && acked == total)) {
      bool busy = false;
      // Drains every pending 32-byte datagram; an empty socket, or a datagram of any other length,
      // ends the drain.
      for (ssize_t n; (n = recv(fd, in, sizeof in, MSG_DONTWAIT)) == 32;) {
        busy = true;
        const uint32_t a = Be32(in + 8) - kStart, b = Be32(in + 12) - kStart;
        if (in[28] & ROBUST_FLAG_ACK) {
          // The signed difference accepts only forward-moving ACKs, and this still holds across
          // the 2^32 wrap of the offsets.
          if (!have_ack || static_cast<int32_t>(b - acked) > 0) {
            acked = b;
            have_ack = true;
          } else if (b == acked && next > acked) {
            Send(next - kPayload, 0, false);
          }
        } else {
          // A NACK queues its range [a, b) together with the resend count from byte 22.
          resends.push_back({NowNs() + resend_delay_ns, a, b, in[22]});
        }
      }
      const uint64_t now = NowNs();
      while (!resends.empty() && resends.front().due <= now) {
        Resend r = resends.front();
        resends.pop_front();
        // Starts at the unit boundary and never goes past what was first sent. Example: a = 2,300
        // starts at 2,256.
        for (uint32_t rel = r.a - r.a % kPayload; rel < r.n && rel < next; rel += kPayload) Send(rel, r.count, true);
        busy = true;
      }
      // At most 64 new datagrams per pass, and only while the window allows.
      for (int k = 0; k < 64 && next < total && next - acked < kWindowBytes; ++k, next += kPayload) {
        Send(next, 0, true);
        busy = true;
      }
      // Only when a pass did nothing, wait up to 1 ms for an ACK or NACK.
      if (!busy) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 1);
      }
    }
  }
};

// Frees each window's robust buffer before the tables are reinitialised; delete[] on a null
// pointer does nothing.
void ResetEngineTables() {
  for (auto &w : windowInfo) delete[] w.robust_ctx.p_buffer;
  InitWindowInfo();
  InitMsockfd(&Msockfd);
}

// One window fed from its media socket by an engine-style loop: read what is there, then the
// play-out and resend scans, every pass.
RunResult RunEngine(uint32_t total, double loss, uint64_t resend_delay_ns, bool measure, uint64_t *allocs,
                    uint64_t *datagrams, bool count_instructions = false) {
  ResetEngineTables();
  Sink sink;
  sink.Start(total);
  const sockaddr_in sink_addr = AddressOf(sink.fd);
  int media = BoundSocket();
  int cam_fd = BoundSocket();
  // Slot 0 becomes window 0's media slot, through sock_info[1], the same position the play road
  // uses.
  SOCKFD_INFO_NAME *slot = &Msockfd.sock[0];
  slot->sock_flags = SOCK_FLAG_IN_USE;
  slot->sockfd = media;
  slot->peer_addr = AddressOf(cam_fd);
  slot->vlc_sockfd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  slot->vlc_addr = sink_addr;
  slot->state = STATE_MEDIA;
  slot->sockfd_type = SOCKFD_TYPE_CAMERA;
  windowInfo[0].sock_info[1] = slot;
  windowInfo[0].win_mode = WIN_MODE_UDP;

  RunResult r;
  // Cleared on every run, so no counts or sizes carry over from an earlier run.
  g_stats = EngineStats{};
  g_stats.media_fd = media;
  g_stats.vlc_fd = slot->vlc_sockfd;
  g_stats.out = &r;
  g_stats.measure = measure;
  if (measure) {
    // One entry per frame and per unit, allocated only when measuring.
    g_stats.last_arrival.assign(total / kFrameBytes, 0);
    g_stats.nack_at.assign(total / kPayload + 1, 0);
    g_stats.filled.assign(total / kPayload + 1, 0);
    r.frame_lat_ns.reserve(total / kFrameBytes);
    r.fill_ns.reserve(total / kPayload);
  }
  // Every robust send passes through TimingSend until the default is restored after the run.
  RobustSendHook = TimingSend;

  double cpu = 0;
  std::thread engine([&] {
    const double c0 = ThreadCpuSeconds();
    std::vector<uint8_t> buf(2048);
    sockaddr_in from{};
    uint64_t n_dg = 0;
    // The loop ends only when the sink finishes, even if the camera has already seen everything
    // acknowledged.
    while (!sink.done.load()) {
      if (count_instructions) {
        // Only the work on one datagram counts: its receive and RobustProcess, which plays out
        // and acknowledges; the scans of idle passes depend on timing and are left out.
        pollfd p{media, POLLIN, 0};
        if (poll(&p, 1, 1) == 1) {
          socklen_t fl = sizeof from;
          // Collection is switched on only around the receive and RobustProcess of one datagram.
          bench::ToggleCollect();
          const ssize_t n =
              recvfrom(media, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
          if (n > 0) RobustProcess(slot, buf.data(), static_cast<int>(n), &from);
          bench::ToggleCollect();
          if (n > 0) ++n_dg;
        }
        PlayOutGeneric(&Msockfd);
        RobustAskResendCheckGeneric(&Msockfd);
        continue;
      }
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(media, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
      if (n > 0) {
        if (measure) {
          const uint64_t t = NowNs();
          // The latest arrival of each frame is kept, so latency is measured from the frame's last
          // byte in.
          const uint32_t rel = Be32(buf.data() + 4) - kStart;
          if (rel / kFrameBytes < g_stats.last_arrival.size())
            g_stats.last_arrival[rel / kFrameBytes] = std::max(g_stats.last_arrival[rel / kFrameBytes], t);
          const uint32_t unit = rel / kPayload;
          // A resent datagram for a unit that was NACKed earlier counts as a fill, and only the
          // first fill of each unit is counted.
          if (buf[22] != 0 && unit < g_stats.nack_at.size() && g_stats.nack_at[unit] != 0 && !g_stats.filled[unit]) {
            g_stats.filled[unit] = 1;
            r.fill_ns.push_back(t - g_stats.nack_at[unit]);
          }
        }
        // Counting starts after the window's first datagram and covers RobustProcess and both
        // scans; the poll is excluded, and counting stops again at the end of the pass.
        t_count_allocs = allocs != nullptr && n_dg > 0;
        RobustProcess(slot, buf.data(), static_cast<int>(n), &from);
        ++n_dg;
      } else {
        pollfd p{media, POLLIN, 0};
        t_count_allocs = false;
        poll(&p, 1, 1);
        t_count_allocs = allocs != nullptr && n_dg > 0;
      }
      PlayOutGeneric(&Msockfd);
      RobustAskResendCheckGeneric(&Msockfd);
      t_count_allocs = false;
    }
    cpu = ThreadCpuSeconds() - c0;
    if (datagrams) *datagrams = n_dg;
  });
  Camera cam;
  cam.fd = cam_fd;
  cam.engine = AddressOf(media);
  cam.loss = loss;
  cam.resend_delay_ns = resend_delay_ns;
  cam.total = total;
  const uint64_t t0 = NowNs();
  // Reset just before the camera starts; the engine thread cannot count before its first datagram
  // anyway.
  if (allocs) g_alloc_count = 0;
  // The camera runs on this thread until the sink is done or everything is acknowledged.
  cam.Run(sink.done);
  engine.join();
  if (allocs) *allocs = g_alloc_count.load();
  const double secs = static_cast<double>(sink.finished_ns - t0) / 1e9;
  r.delivered = static_cast<double>(sink.bytes.load()) / total;
  r.mib_s = static_cast<double>(sink.bytes.load()) / kMiB / secs;
  r.cpu_s_per_mib = cpu / (static_cast<double>(sink.bytes.load()) / kMiB);
  RobustSendHook = RobustDefaultSend;
  g_stats.measure = false;
  close(slot->vlc_sockfd);
  close(media);
  close(cam_fd);
  ResetEngineTables();
  return r;
}

// Nearest rank by index floor(p × n), clamped to the last element. For example, n = 100 and p =
// 0.99 gives index 99; n = 10 and p = 0.5 gives index 5.
double Percentile(std::vector<uint64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))]);
}

void QuietEngine() {
  debugLevel = 0;
  debugFilter = 0;
  // Building the source here keeps its cost out of every timed run.
  Source();  // drawn before any clock starts
}

void BM_RobustThroughput(benchmark::State &state) {
  QuietEngine();
  // The argument is a loss percentage: 5 gives 0.05 of first sends dropped.
  const double loss = static_cast<double>(state.range(0)) / 100.0;
  RunResult relay, eng;
  for (auto _ : state) {
    relay = RunRelay(kTotal);
    eng = RunEngine(kTotal, loss, 1'000'000, false, nullptr, nullptr);
  }
  state.counters["relay_MiB_s"] = relay.mib_s;
  state.counters["engine_MiB_s"] = eng.mib_s;
  state.counters["throughput_ratio"] = eng.mib_s / relay.mib_s;          // goal >= 0.5 at 0 %
  state.counters["cpu_per_MiB_ratio"] = eng.cpu_s_per_mib / relay.cpu_s_per_mib;  // goal <= 2.5 at 0 %
  state.counters["engine_delivered"] = eng.delivered;
  state.counters["relay_delivered"] = relay.delivered;
}
BENCHMARK(BM_RobustThroughput)->Arg(0)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RobustLatency(benchmark::State &state) {
  QuietEngine();
  const uint64_t delay_ns = static_cast<uint64_t>(state.range(0)) * 1'000'000;
  constexpr uint32_t kBytes = 600 * kFrameBytes;  // ~19 MiB
  RunResult relay, eng;
  for (auto _ : state) {
    relay = RunRelay(kBytes);
    eng = RunEngine(kBytes, 0.01, delay_ns, true, nullptr, nullptr);
  }
  // Clamped to at least 1 ns, so the ratios below never divide by zero.
  const double d50 = std::max(1.0, Percentile(relay.datagram_lat_ns, 0.5));
  const double d99 = std::max(1.0, Percentile(relay.datagram_lat_ns, 0.99));
  state.counters["frame_p50_us"] = Percentile(eng.frame_lat_ns, 0.5) / 1e3;
  state.counters["frame_p99_us"] = Percentile(eng.frame_lat_ns, 0.99) / 1e3;
  state.counters["fill_p50_ms"] = Percentile(eng.fill_ns, 0.5) / 1e6;
  state.counters["fill_p99_ms"] = Percentile(eng.fill_ns, 0.99) / 1e6;
  state.counters["relay_dgram_p50_us"] = d50 / 1e3;
  state.counters["frame_p50_to_relay_p50"] = Percentile(eng.frame_lat_ns, 0.5) / d50;
  state.counters["frame_p99_to_relay_p99"] = Percentile(eng.frame_lat_ns, 0.99) / d99;
}
BENCHMARK(BM_RobustLatency)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- instruction counts under callgrind ----

void BM_RobustInstructions(benchmark::State &state) {
  QuietEngine();
  // Without Valgrind, ToggleCollect and DumpCounts would give nothing to compare.
  if (!bench::UnderValgrind()) {
    state.SkipWithError("counts instructions only under callgrind: bench/callgrind-robust <build folder>");
    return;
  }
  // 120 frames × 30 = 3,600 datagrams.
  constexpr uint32_t kBytes = 120 * kFrameBytes;  // ~3.9 MiB: 3,600 datagrams
  uint64_t datagrams = 0;
  RunResult relay, eng;
  for (auto _ : state) {
    // Each dump closes a part, so the relay's and the engine's counts come out separately.
    bench::DumpCounts("start");
    relay = RunRelay(kBytes, true);
    bench::DumpCounts("relay");
    eng = RunEngine(kBytes, 0.0, 1'000'000, false, nullptr, &datagrams, true);
    bench::DumpCounts("engine");
  }
  state.counters["relay_delivered"] = relay.delivered;
  state.counters["engine_delivered"] = eng.delivered;
  state.counters["engine_datagrams"] = static_cast<double>(datagrams);
  state.counters["MiB"] = kBytes / kMiB;
}
BENCHMARK(BM_RobustInstructions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- six windows at 4 Mbit/s ----

double SixStreams(bool engine_path, double seconds) {
  constexpr int kN = 6;
  // 4 Mbit/s is 500,000 bytes a second per window.
  constexpr double kBytesPerSec = 4e6 / 8;
  ResetEngineTables();
  Sink sink;
  // A want that is never reached, so the sink ends only on 2 s of quiet or when done is set after
  // the senders stop.
  sink.Start(~uint64_t{0});
  const sockaddr_in sink_addr = AddressOf(sink.fd);
  int rx[kN], tx[kN], vlc[kN];
  for (int i = 0; i < kN; ++i) {
    rx[i] = BoundSocket();
    tx[i] = BoundSocket();
    vlc[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    SOCKFD_INFO_NAME *s = &Msockfd.sock[i];
    s->sock_flags = SOCK_FLAG_IN_USE;
    s->sockfd = rx[i];
    s->peer_addr = AddressOf(tx[i]);
    s->vlc_sockfd = vlc[i];
    s->vlc_addr = sink_addr;
    s->state = STATE_MEDIA;
    s->sockfd_type = SOCKFD_TYPE_CAMERA;
    windowInfo[i].sock_info[1] = s;
    windowInfo[i].win_mode = WIN_MODE_UDP;
  }
  std::atomic<bool> stop{false};
  double cpu = 0;
  std::thread rx_th([&] {
    const double c0 = ThreadCpuSeconds();
    std::vector<uint8_t> buf(2048);
    pollfd p[kN];
    for (int i = 0; i < kN; ++i) p[i] = {rx[i], POLLIN, 0};
    sockaddr_in from{};
    while (!stop.load()) {
      poll(p, kN, 1);
      for (int i = 0; i < kN; ++i) {
        if ((p[i].revents & POLLIN) == 0) continue;
        if (!engine_path) {
          // The relay path strips the header too and forwards to the same sink, so both paths do
          // comparable work.
          bench::RelayOne(rx[i], vlc[i], sink_addr, buf.data(), buf.size(), 32);
          continue;
        }
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(rx[i], buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n <= 0) continue;
        RobustProcess(&Msockfd.sock[i], buf.data(), static_cast<int>(n), &from);
      }
      // Both scans run once per poll round, covering all six windows.
      if (engine_path) {
        PlayOutGeneric(&Msockfd);
        RobustAskResendCheckGeneric(&Msockfd);
      }
    }
    cpu = ThreadCpuSeconds() - c0;
  });
  // Paced senders on one thread; at this rate the window never limits, so ACKs are only drained.
  uint8_t d[2048], in[64];
  uint32_t sent[kN] = {};
  const uint64_t t0 = NowNs();
  while (true) {
    const double el = static_cast<double>(NowNs() - t0) / 1e9;
    if (el >= seconds) break;
    for (int i = 0; i < kN; ++i) {
      // Acknowledgements are only drained, so the sender sockets never fill.
      while (recv(tx[i], in, sizeof in, MSG_DONTWAIT) > 0) {
      }
      // Keeps each stream at elapsed × rate; at 0.5 s that is 250,000 bytes.
      while (sent[i] < el * kBytesPerSec) {
        // The source offset wraps so the copy stays inside Source(); the header offset is then
        // overwritten with the unwrapped sent count, so offsets keep rising.
        size_t n = BuildDatagram(sent[i] % (kTotal - kFrameBytes), 0, d);
        const uint32_t off = kStart + sent[i];
        d[4] = static_cast<uint8_t>(off >> 24), d[5] = static_cast<uint8_t>(off >> 16);
        d[6] = static_cast<uint8_t>(off >> 8), d[7] = static_cast<uint8_t>(off);
        const sockaddr_in to = AddressOf(rx[i]);
        sendto(tx[i], d, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        sent[i] += static_cast<uint32_t>(n - 32);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Gives the last datagrams 20 ms to be handled before the receiving thread stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  rx_th.join();
  // Ends the sink thread, whose wanted byte count is never reached.
  sink.done = true;
  for (int i = 0; i < kN; ++i) {
    close(rx[i]);
    close(tx[i]);
    close(vlc[i]);
  }
  ResetEngineTables();
  return cpu;
}

void BM_RobustSixWindows(benchmark::State &state) {
  QuietEngine();
  double relay_cpu = 0, engine_cpu = 0;
  for (auto _ : state) {
    relay_cpu = SixStreams(false, 2.0);
    engine_cpu = SixStreams(true, 2.0);
  }
  state.counters["relay_cpu_s"] = relay_cpu;
  state.counters["engine_cpu_s"] = engine_cpu;
  state.counters["cpu_ratio"] = engine_cpu / std::max(relay_cpu, 1e-6);
}
BENCHMARK(BM_RobustSixWindows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RobustAllocations(benchmark::State &state) {
  QuietEngine();
  uint64_t allocs = 0, datagrams = 0;
  for (auto _ : state) RunEngine(400 * kFrameBytes, 0.01, 1'000'000, false, &allocs, &datagrams);
  // The two contexts plus 1,280 payload units: 1,280 × 1,128 = 1,443,840 bytes of ring.
  const double per_window = sizeof(ROBUST_CONTEXT_T) + sizeof(FRAME_CONTEXT_T) + (1024.0 + 256) * kPayload;
  // The window's first datagram is not counted, so the divisor leaves it out too.
  state.counters["allocs_per_datagram"] = datagrams > 1 ? static_cast<double>(allocs) / static_cast<double>(datagrams - 1) : 0;
  state.counters["window_bytes"] = per_window;
  // Per-window memory over the ring alone, so anything above 1 is the contexts' share.
  state.counters["window_to_ring"] = per_window / ((1024.0 + 256) * kPayload);
}
BENCHMARK(BM_RobustAllocations)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
