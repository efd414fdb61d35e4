// The kernel's range of ports for a bind to port 0, narrowed for one test and restored after it.
// The range belongs to the network namespace, and every test runs in one of its own
// (tests/netns/run), so nothing outside the test sees the change. Narrowed to one port that the
// test itself holds, it stands for a machine where no free port is left: a bind to port 0 fails.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace port_range_test {

class ScopedPortRange {
 public:
  // The range becomes `port`..`port`.
  explicit ScopedPortRange(uint16_t port) {
    std::ifstream in(kPath);
    in >> low_ >> high_;
    if (!in) return;
    std::ofstream out(kPath);
    out << port << ' ' << port << '\n';
    out.flush();
    ok_ = static_cast<bool>(out);
  }
  ~ScopedPortRange() {
    if (low_ == 0) return;
    std::ofstream out(kPath);
    out << low_ << ' ' << high_ << '\n';
  }
  ScopedPortRange(const ScopedPortRange &) = delete;
  ScopedPortRange &operator=(const ScopedPortRange &) = delete;
  bool ok() const { return ok_; }

 private:
  static constexpr const char *kPath = "/proc/sys/net/ipv4/ip_local_port_range";
  int low_ = 0, high_ = 0;
  bool ok_ = false;
};

// A socket of `type` bound at 127.0.0.1:`port` (a listening one for TCP), standing for another
// user's process that took the port first; -1 when the port cannot be had.
inline int HoldLoopbackPort(uint16_t port, int type = SOCK_DGRAM) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // As servers do: a connection of an earlier test left in TIME_WAIT does not keep a listener off.
  const int one = 1;
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace port_range_test
