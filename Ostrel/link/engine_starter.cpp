/*
 * Picks loopback UDP ports and starts the engine on them. The candidate helpers list the ports a
 * probe walks, OpenAvailableUdpSocket binds the first free one, and EngineStarter::start binds the
 * viewer's socket before choosing the engine's port and calling Run, keeping an error text and the
 * failed port when either step fails. takeViewerSocket hands the bound socket over; stop closes
 * what is still held.
 */
#include "link/engine_starter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loop/main_loop.h"
#include "base/config.h"
#include "base/log.h"

// The first port always fits, so the list is never empty while kEngineBindTries is at least one,
// which start's back() relies on; near 65535 it holds fewer entries.
std::vector<uint16_t> EngineBindCandidates(uint16_t first) {
  std::vector<uint16_t> ports;
  for (int i = 0; i < kEngineBindTries; ++i) {
    const uint32_t p = static_cast<uint32_t>(first) + static_cast<uint32_t>(i * kEngineBindStep);
    if (p > 65535) break;
    ports.push_back(static_cast<uint16_t>(p));
  }
  return ports;
}

std::vector<uint16_t> ProbeCandidates(uint16_t first) {
  std::vector<uint16_t> ports;
  for (int i = 0; i < kPortProbeTries; ++i) {
    const uint32_t p = static_cast<uint32_t>(first) + static_cast<uint32_t>(kPortProbeStep * i);
    if (p > 65535) break;
    ports.push_back(static_cast<uint16_t>(p));
  }
  return ports;
}

// Binds and at once closes, so the port is only known free at that moment; *port changes only on
// success, and the result is 0 or the -1 or -2 of OpenAvailableUdpSocket.
int FindAvailableUdpPort(uint16_t *port) {
  const int fd = OpenAvailableUdpSocket(port);
  if (fd < 0) return fd;
  close(fd);
  return 0;
}

// One socket is reused for every bind attempt, and only the loopback address is bound.
int OpenAvailableUdpSocket(uint16_t *port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (LogOn(LOG_ERR)) print_log("open socket fail!\n");
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kPortProbeTries; ++i) {
    // Counted wide: a base near the top must not wrap round to a low port that some other
    // program owns.
    const uint32_t candidate = static_cast<uint32_t>(*port) + static_cast<uint32_t>(kPortProbeStep * i);
    // Candidates only grow, so once one passes 65535 every later try is logged with ERANGE and
    // skipped.
    if (candidate > 65535) {
      if (LogOn(LOG_ERR)) print_log("\n bind failed on port %u, errno = %d\n", candidate, ERANGE);
      continue;
    }
    addr.sin_port = htons(static_cast<uint16_t>(candidate));
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
      *port = static_cast<uint16_t>(candidate);
      return fd;
    }
    if (LogOn(LOG_ERR)) print_log("\n bind failed on port %u, errno = %d\n", candidate, errno);
  }
  close(fd);
  return -2;
}

EngineStarter::~EngineStarter() { stop(); }

bool EngineStarter::start() {
  if (running_) return true;
  error_.clear();
  failed_port_ = 0;
  const Settings settings = CurrentSettings();
  uint16_t viewer = settings.port("viewer_port");
  uint16_t engine = settings.port("engine_port");
  if (viewer_fd_ >= 0) close(viewer_fd_);
  const uint16_t viewer_first = viewer;
  viewer_fd_ = OpenAvailableUdpSocket(&viewer);
  if (viewer_fd_ < 0) {
    if (LogOn(LOG_ERR)) print_log("\n Error, rv = %d, no ports available for mOstrelListenPort %d\n", viewer_fd_, viewer);
    viewer_fd_ = -1;
    // The engine takes requests from the viewer's port and answers there: started on a port
    // another process holds, it would serve that process. It is not started at all.
    failed_port_ = viewer_first;
    error_ = QStringLiteral("The viewer could not bind a loopback port (tried %1 to %2).")
                 .arg(viewer_first)
                 .arg(ProbeCandidates(viewer_first).back());
    return false;
  }
  // A failed probe is only logged: engine keeps the configured port and Run's own bind walks from
  // there.
  int rv = FindAvailableUdpPort(&engine);
  if (rv < 0 && LogOn(LOG_ERR))
    print_log("\n Error, rv = %d, no ports available for wsqcListenPort %d\n", rv, engine);
  viewer_port_ = viewer;

  uint16_t bound = 0;
  if (Run(viewer, engine, &bound) != 0) {
    failed_port_ = engine;
    if (viewer_fd_ >= 0) close(viewer_fd_);
    viewer_fd_ = -1;
    // The range the engine's own bind walked, which stops at the last port number.
    error_ = QStringLiteral("The engine could not bind a loopback port (tried %1 to %2).")
                 .arg(engine)
                 .arg(EngineBindCandidates(engine).back());
    return false;
  }
  // The port Run reports bound, which may differ from the one passed in.
  engine_port_ = bound;
  running_ = true;
  return true;
}

// Ownership moves to the caller: stop and the destructor no longer close it, and a second call
// returns -1.
int EngineStarter::takeViewerSocket() {
  const int fd = viewer_fd_;
  viewer_fd_ = -1;
  return fd;
}

// The viewer socket is closed whether or not the engine runs; Stop is called only after a
// successful start.
void EngineStarter::stop() {
  if (viewer_fd_ >= 0) close(viewer_fd_);
  viewer_fd_ = -1;
  if (!running_) return;
  Stop();
  running_ = false;
}
