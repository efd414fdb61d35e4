// Loopback UDP plumbing shared by the test peers: addresses, a non-blocking datagram socket, a
// waker that ends a peer thread's poll at once, and a thread-safe log of what a peer received.
// Every socket binds only the address it is given; nothing here picks an address of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr_in;

namespace peer {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// An IPv4 endpoint: the address in network order (as it travels in datagrams), the port in host order.
struct Endpoint {
  uint32_t ip = 0;
  uint16_t port = 0;

  static Endpoint Of(const char *dotted, uint16_t port);
  static Endpoint FromSockaddr(const sockaddr_in &sa);
  void ToSockaddr(sockaddr_in *sa) const;
  std::string Text() const;
  bool operator==(const Endpoint &) const = default;
  bool operator<(const Endpoint &o) const { return ip != o.ip ? ip < o.ip : port < o.port; }
};

// Network-order address of a dotted quad; 0 when the text is not one.
uint32_t Ipv4(const char *dotted);
std::string Ipv4Text(uint32_t ip_net);

struct Datagram {
  Bytes bytes;
  Endpoint from;
};

// A UDP socket bound to one given endpoint. Move-only; closes itself.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket &&other) noexcept;
  UdpSocket &operator=(UdpSocket &&other) noexcept;
  UdpSocket(const UdpSocket &) = delete;
  UdpSocket &operator=(const UdpSocket &) = delete;

  // Port 0 lets the system choose; Local() then tells which. False when the bind fails.
  bool Bind(Endpoint local);
  // A second descriptor of `other`'s socket: it sends from the same address and port. False when
  // `other` is closed or the descriptor cannot be made.
  bool Share(const UdpSocket &other);
  void Close();
  // Hands the descriptor over without closing it (the caller closes it); the socket is closed after.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  Endpoint Local() const { return local_; }

  // True when the whole datagram went out.
  bool SendTo(std::span<const uint8_t> bytes, Endpoint to) const;
  // One datagram if one is waiting, never blocks.
  std::optional<Datagram> Receive() const;
  // Waits at most timeout for one datagram.
  std::optional<Datagram> ReceiveWithin(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
  Endpoint local_;
};

// Writes all of `bytes` to a connected stream socket (never SIGPIPE); false once the peer is gone.
bool SendWholeStream(int fd, std::string_view bytes);

// Wakes a thread blocked in PollSockets from another thread (stop requests).
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker &) = delete;
  Waker &operator=(const Waker &) = delete;
  void Wake();
  void Drain();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Waits up to timeout for any of fds (negative entries ignored) or the waker; returns the
// readable flags in fds' order. A woken waker is drained.
std::vector<bool> PollSockets(std::span<const int> fds, Waker &waker, std::chrono::milliseconds timeout);

// One datagram as a peer saw it: which of its sockets took it, from where, the bytes as they came,
// and when. Peers fill `plain` with the unscrambled camera datagram when there is one.
struct Received {
  Endpoint at;
  Endpoint from;
  Bytes raw;
  Bytes plain;
  Clock::time_point when;
};

// What a peer received, readable from the test thread while the peer runs.
class ReceivedLog {
 public:
  void Add(Received r);
  std::vector<Received> Snapshot() const;
  void Clear();
  // Off: datagrams are only counted, so a peer that runs for hours holds no record of each.
  void KeepEntries(bool keep);
  // Datagrams added since the log was made, kept or not, Clear or not.
  size_t Count() const;
  // Waits (bounded) until pred holds over the whole log; returns whether it did.
  bool WaitUntil(const std::function<bool(const std::vector<Received> &)> &pred,
                 std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Received> entries_;
  size_t count_ = 0;
  bool keep_ = true;
};

}  // namespace peer
