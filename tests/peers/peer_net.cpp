/*
 * Wraps POSIX sockets for the test peers. Endpoint converts between dotted text, sockaddr_in and
 * its own pair of a network-order address and a host-order port. UdpSocket owns one non-blocking
 * datagram descriptor, which Bind, Share, the moves and Close hand on or give up. PollSockets
 * waits on several descriptors plus a Waker's eventfd, so another thread can end the wait early.
 * ReceivedLog gathers what a peer thread took in under one mutex and signals a condition variable,
 * so a test thread can wait for a predicate over it.
 */
#include "peer_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peer {

uint32_t Ipv4(const char *dotted) {
  in_addr a{};
  if (dotted == nullptr || inet_pton(AF_INET, dotted, &a) != 1) return 0;
  return a.s_addr;
}

std::string Ipv4Text(uint32_t ip_net) {
  in_addr a{};
  a.s_addr = ip_net;
  char text[INET_ADDRSTRLEN] = {};
  // INET_ADDRSTRLEN is room enough for the longest dotted quad and its terminator.
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

Endpoint Endpoint::Of(const char *dotted, uint16_t port) { return Endpoint{Ipv4(dotted), port}; }

// Only the port is byte-swapped; the address stays in network order, as Endpoint keeps it.
Endpoint Endpoint::FromSockaddr(const sockaddr_in &sa) { return Endpoint{sa.sin_addr.s_addr, ntohs(sa.sin_port)}; }

void Endpoint::ToSockaddr(sockaddr_in *sa) const {
  // Zeroing first also clears sin_zero and any other padding before the three fields are set.
  std::memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_addr.s_addr = ip;
  sa->sin_port = htons(port);
}

std::string Endpoint::Text() const { return Ipv4Text(ip) + ":" + std::to_string(port); }

UdpSocket::~UdpSocket() { Close(); }

// The source is left at -1 so that its destructor's Close does not shut the descriptor this object
// now owns.
UdpSocket::UdpSocket(UdpSocket &&other) noexcept : fd_(other.fd_), local_(other.local_) { other.fd_ = -1; }

UdpSocket &UdpSocket::operator=(UdpSocket &&other) noexcept {
  // Without the self check, Close would shut the very descriptor that is about to be kept.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    local_ = other.local_;
    other.fd_ = -1;
  }
  return *this;
}

bool UdpSocket::Bind(Endpoint local) {
  Close();
  // SOCK_NONBLOCK is what lets Receive come back at once when nothing is queued.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  local.ToSockaddr(&sa);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof sa;
  // When local.port was 0, this reads back the port the system picked, so Local() reports the real
  // one.
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  fd_ = fd;
  local_ = Endpoint::FromSockaddr(sa);
  return true;
}

bool UdpSocket::Share(const UdpSocket &other) {
  Close();
  if (other.fd_ < 0) return false;
  // The duplicate refers to the same open socket: both descriptors send from one port and read one
  // queue, and closing one leaves the other working.
  const int fd = fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  fd_ = fd;
  local_ = other.local_;
  return true;
}

void UdpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UdpSocket::SendTo(std::span<const uint8_t> bytes, Endpoint to) const {
  if (fd_ < 0) return false;
  sockaddr_in sa{};
  to.ToSockaddr(&sa);
  const ssize_t sent = sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&sa),
                              sizeof sa);
  // A result of -1 never equals a size, so any error reports false.
  return sent == static_cast<ssize_t>(bytes.size());
}

std::optional<Datagram> UdpSocket::Receive() const {
  if (fd_ < 0) return std::nullopt;
  // 65536 bytes holds any UDP payload; the buffer is then cut down to the count actually read.
  Bytes buffer(65536);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  const ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), &len);
  // Nothing waiting (EAGAIN) and real errors both give nullopt.
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(got));
  return Datagram{std::move(buffer), Endpoint::FromSockaddr(sa)};
}

std::optional<Datagram> UdpSocket::ReceiveWithin(std::chrono::milliseconds timeout) const {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto d = Receive()) return d;
    // The remaining time is truncated to whole milliseconds, so under 1 ms left counts as expired.
    // The result of poll is ignored; the next Receive decides whether anything came.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

Waker::Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

void Waker::Wake() {
  const uint64_t one = 1;
  // A full counter already wakes the poll; nothing to do when the write does not go through.
  if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) return;
}

void Waker::Drain() {
  uint64_t value = 0;
  // One read returns the whole count and resets it to zero, however many Wakes came first.
  if (fd_ >= 0 && read(fd_, &value, sizeof value) < 0) return;
}

bool SendWholeStream(int fd, std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    // A partial send moves `at` forward and tries again; 0 or an error ends the loop with false.
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

std::vector<bool> PollSockets(std::span<const int> fds, Waker &waker, std::chrono::milliseconds timeout) {
  std::vector<pollfd> p;
  p.reserve(fds.size() + 1);
  for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
  // The waker goes last, so entries 0..n-1 line up with fds and p.back() is the waker.
  p.push_back(pollfd{waker.fd(), POLLIN, 0});
  // A negative timeout is clamped to 0 because poll would treat -1 as waiting forever.
  const long ms = timeout.count() < 0 ? 0 : timeout.count();
  const int rc = poll(p.data(), p.size(), static_cast<int>(ms));
  std::vector<bool> ready(fds.size(), false);
  // On timeout or error every flag is false and the waker is left undrained.
  if (rc <= 0) return ready;
  // poll reports nothing for negative descriptors; the extra check keeps their flags false.
  for (size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i] >= 0 && (p[i].revents & POLLIN);
  if (p.back().revents & POLLIN) waker.Drain();
  return ready;
}

void ReceivedLog::Add(Received r) {
  {
    std::lock_guard lock(mutex_);
    // The count rises even when entries are not kept, so Count covers every Add.
    ++count_;
    if (keep_) entries_.push_back(std::move(r));
  }
  // Notifying after the lock is released lets woken waiters take the mutex without waiting on this
  // thread.
  changed_.notify_all();
}

void ReceivedLog::KeepEntries(bool keep) {
  std::lock_guard lock(mutex_);
  keep_ = keep;
  // Switching keeping off also throws away what is already held.
  if (!keep) entries_.clear();
}

size_t ReceivedLog::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::vector<Received> ReceivedLog::Snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void ReceivedLog::Clear() {
  std::lock_guard lock(mutex_);
  // count_ is left alone, so Count keeps rising across Clear.
  entries_.clear();
}

bool ReceivedLog::WaitUntil(const std::function<bool(const std::vector<Received> &)> &pred,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait and again after each notify. With keeping off it only
  // ever sees an empty vector.
  return changed_.wait_for(lock, timeout, [&] { return pred(entries_); });
}

}  // namespace peer
