/*
 * Turns SIGINT and SIGTERM into a Qt signal through a non-blocking socket pair. The handler writes
 * the signal number as one byte to the write end. A QSocketNotifier on the read end runs drain on
 * the event loop, which emits quitRequested with the last byte read. The descriptors and saved
 * handlers are global, so only one installed instance can hold the handlers at a time; the
 * destructor restores the previous handlers before closing both ends.
 */
#include "app/quit_signals.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/log.h"

namespace ostrel::app {

namespace {

// Written before the handlers are installed and cleared after they are removed.
std::atomic<int> g_write_fd{-1};
int g_read_fd = -1;
struct sigaction g_old_int {};
struct sigaction g_old_term {};

void OnSignal(int signal) {
  // errno is saved and restored because send inside the handler may change it under the
  // interrupted code.
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Non-blocking: a full pipe already holds a quit request.
    (void)!::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent) {}

QuitSignals::~QuitSignals() {
  if (notifier_ == nullptr) return;
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  // The write end is taken out of g_write_fd before it is closed, so a late signal sees -1 and
  // writes nothing.
  const int w = g_write_fd.exchange(-1);
  notifier_.reset();
  if (w >= 0) ::close(w);
  if (g_read_fd >= 0) ::close(g_read_fd);
  g_read_fd = -1;
}

bool QuitSignals::install() {
  if (notifier_ != nullptr) return true;
  if (g_write_fd.load() >= 0) return false;  // another instance holds the handlers
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    if (LogOn(LOG_ERR)) print_log("\n quit signals: no socket pair (errno %d)\n", errno);
    return false;
  }
  g_read_fd = fds[0];
  g_write_fd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &sa, &g_old_int) != 0 || sigaction(SIGTERM, &sa, &g_old_term) != 0) {
    if (LogOn(LOG_ERR)) print_log("\n quit signals: handlers not installed (errno %d)\n", errno);
    return false;
  }
  notifier_ = std::make_unique<QSocketNotifier>(g_read_fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);
  return true;
}

void QuitSignals::drain() {
  unsigned char buf[16];
  ssize_t n;
  int last = 0;
  while ((n = ::recv(g_read_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) last = buf[n - 1];
  if (last != 0) emit quitRequested(last);
}

}  // namespace ostrel::app
