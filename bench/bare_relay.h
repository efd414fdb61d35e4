// The baseline of the forwarding benchmarks: a bare loopback UDP relay that takes each datagram
// from its socket (recvfrom) and sends it on to a sink (sendto), nothing else, and the loopback
// helpers the benchmarks share with it.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// Instruction counts under callgrind (bench/callgrind-robust): collection is switched on only
// around a receiving thread's work on one datagram, so idle polling never counts. Without the
// header, or outside valgrind, these do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define OSTREL_BENCH_CALLGRIND 1
#else
#define OSTREL_BENCH_CALLGRIND 0
#endif

namespace bench {

inline bool UnderValgrind() {
#if OSTREL_BENCH_CALLGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

// Switches callgrind's collection for the calling thread (collection starts off: valgrind runs
// with --collect-atstart=no).
inline void ToggleCollect() {
#if OSTREL_BENCH_CALLGRIND
  CALLGRIND_TOGGLE_COLLECT;
#endif
}

// Writes out what was collected so far under `label` and starts counting from zero.
inline void DumpCounts(const char *label) {
#if OSTREL_BENCH_CALLGRIND
  CALLGRIND_DUMP_STATS_AT(label);
#else
  (void)label;
#endif
}

inline uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// CPU seconds (user and system) of the calling thread.
inline double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A UDP socket on 127.0.0.1 and a free port, its receive buffer `rcvbuf` bytes where allowed.
inline int LoopbackSocket(int rcvbuf = 8 << 20) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  return fd;
}

inline sockaddr_in AddressOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return a;
}

inline bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// One relay step: one datagram from `from` (if one is waiting) to `to` through `out`, its first
// `strip` bytes left behind. The bytes received, or -1 when nothing was waiting.
inline ssize_t RelayOne(int from, int out, const sockaddr_in &to, uint8_t *buf, size_t cap, size_t strip) {
  const ssize_t n = recv(from, buf, cap, MSG_DONTWAIT);
  if (n <= 0) return -1;
  const size_t skip = static_cast<size_t>(n) > strip ? strip : static_cast<size_t>(n);
  sendto(out, buf + skip, static_cast<size_t>(n) - skip, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
         sizeof to);
  return n;
}

// The relay on a thread of its own: its socket (address()) takes what the sender sends and passes
// it to the sink. Optionally strips a header and records how long each sendto took.
class BareRelay {
 public:
  struct Options {
    size_t strip = 0;                       // bytes left off the front of each datagram
    std::vector<uint64_t> *send_ns = nullptr;  // per-datagram sendto time, when given
    int rcvbuf = 8 << 20;
    bool count_instructions = false;  // callgrind counts only the relaying of each datagram
  };

  BareRelay(const sockaddr_in &sink, Options options) : sink_(sink), options_(options) {
    fd_ = LoopbackSocket(options_.rcvbuf);
  }
  explicit BareRelay(const sockaddr_in &sink) : BareRelay(sink, Options{}) {}
  ~BareRelay() {
    Stop();
    close(fd_);
  }
  BareRelay(const BareRelay &) = delete;
  BareRelay &operator=(const BareRelay &) = delete;

  sockaddr_in address() const { return AddressOf(fd_); }

  void Start() {
    th_ = std::thread([this] {
      const double c0 = ThreadCpuSeconds();
      std::vector<uint8_t> buf(2048);
      while (!stop_.load()) {
        if (options_.count_instructions) {
          if (!WaitReadable(fd_, 1)) continue;
          ToggleCollect();
          RelayOne(fd_, fd_, sink_, buf.data(), buf.size(), options_.strip);
          ToggleCollect();
          continue;
        }
        const uint64_t t = options_.send_ns != nullptr ? NowNs() : 0;
        if (RelayOne(fd_, fd_, sink_, buf.data(), buf.size(), options_.strip) < 0) {
          WaitReadable(fd_, 1);
          continue;
        }
        if (options_.send_ns != nullptr) options_.send_ns->push_back(NowNs() - t);
      }
      cpu_s_ = ThreadCpuSeconds() - c0;
    });
  }

  // Stops and joins the thread; its CPU time is then known.
  void Stop() {
    stop_ = true;
    if (th_.joinable()) th_.join();
  }
  double cpu_seconds() const { return cpu_s_; }

 private:
  sockaddr_in sink_;
  Options options_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread th_;
  double cpu_s_ = 0;
};

}  // namespace bench
