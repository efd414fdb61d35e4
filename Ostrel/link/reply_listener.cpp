/*
 * Binds a loopback UDP socket and runs a thread that polls it, together with an eventfd that only
 * stop() writes. A datagram is kept only if it comes from loopback, at the port the sender
 * callback names, and has a valid header. Its bytes are then copied into a mutex-guarded queue,
 * and a second eventfd is poked. A QSocketNotifier on that eventfd runs drain() on the starting
 * thread, which hands each datagram to the deliver callback. start() first calls stop(), and
 * stop() joins the thread before it closes any descriptor.
 */
#include "link/reply_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>
#include <cerrno>
#include <cstring>
#include <vector>

#include "link/loopback_port.h"
#include "link/reply_frame.h"
#include "base/log.h"

namespace ostrel::link {

namespace {

// These objects serve only by their addresses, as LogRateLimit keys, so drop logs and receive
// errors are limited apart.
const char g_rate_drop = 0, g_rate_recv = 0;

// Setting -1 lets a later call skip the close, so stop() after a failed start() does no harm.
void CloseFd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void Poke(int fd) {
  // Each write adds one to the counter. EAGAIN means the counter is full, which already makes it
  // readable.
  const uint64_t one = 1;
  if (write(fd, &one, sizeof one) < 0 && errno != EAGAIN && LogOn(LOG_ERR))
    print_log("\n ShareData - reply listener: eventfd write failed, errno = %d\n", errno);
}

}  // namespace

ReplyListener::~ReplyListener() { stop(); }

bool ReplyListener::start(uint16_t port, QObject *receiver, Deliver deliver, Sender sender) {
  stop();
  error_.clear();
  port_ = 0;
  deliver_ = std::move(deliver);
  sender_ = std::move(sender);
  dropped_ = 0;
  dropped_foreign_ = 0;
  delivered_ = 0;
  auto describe = [](const char *what, uint16_t at, int err) {
    return QStringLiteral("%1 (port %2): %3")
        .arg(QString::fromUtf8(what), QString::number(at), QString::fromUtf8(strerror(err)));
  };
  // Every failure after the socket exists closes all three descriptors, so start() leaves nothing
  // half open.
  auto fail = [&](const char *what, uint16_t at) {
    error_ = describe(what, at, errno);
    if (LogOn(LOG_ERR)) print_log("\n ShareData - reply listener: %s\n", error_.toUtf8().constData());
    port_ = 0;
    CloseFd(&fd_);
    CloseFd(&wake_fd_);
    CloseFd(&notify_fd_);
    return false;
  };
  // Another user's process may hold the port asked for: the next candidates, then any free port.
  // The link forwards to the port bound here, so a move costs nothing but a log line.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A socket whose bind failed is closed, so every candidate gets a fresh socket.
  for (const uint16_t candidate : LoopbackPortCandidates(port)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail("create socket fail", candidate);
    addr.sin_port = htons(candidate);
    if (bind(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) break;
    error_ = describe("bind UDP port error", candidate, errno);
    if (LogOn(LOG_ERR)) print_log("\n ShareData - reply listener: %s\n", error_.toUtf8().constData());
    CloseFd(&fd_);
  }
  // When no candidate binds, error_ keeps the last bind failure.
  if (fd_ < 0) return false;
  error_.clear();
  socklen_t len = sizeof addr;
  // The bound port is read back, because the candidate that bound may differ from the one asked
  // for.
  if (getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return fail("getsockname", port);
  port_ = ntohs(addr.sin_port);
  if (port_ != port && port != 0 && LogOn(LOG_ERR))
    print_log("\n ShareData - reply listener: port %u is taken, listening on %u instead\n", port, port_);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return fail("eventfd", port_);
  notify_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (notify_fd_ < 0) return fail("eventfd", port_);
  // Owned here, not by `receiver`: the listener decides when it goes (stop), whoever dies first.
  Q_ASSERT(receiver == nullptr || receiver->thread() == QThread::currentThread());
  notifier_ = std::make_unique<QSocketNotifier>(notify_fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
  stop_ = false;
  // The thread starts last: run() reads fd_ and wake_fd_, and both must exist by then.
  thread_ = std::thread([this] { run(); });
  if (LogOn(LOG_INFO)) print_log("\n start listening on %u....\n", port_);
  return true;
}

void ReplyListener::stop() {
  if (thread_.joinable()) {
    // stop_ is set before the poke, so the woken thread breaks out at its next check.
    stop_ = true;
    Poke(wake_fd_);
    thread_.join();
  }
  notifier_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
  }
  CloseFd(&fd_);
  CloseFd(&wake_fd_);
  CloseFd(&notify_fd_);
  port_ = 0;
}

// GUI thread: one datagram at a time, each taken from the queue just before it is handed on, so
// a receiver that runs a nested event loop still sees them in the order they came.
void ReplyListener::drain() {
  // One read clears the whole counter, so many pokes can end in one call; that is why the loop
  // below empties the queue.
  uint64_t count = 0;
  if (read(notify_fd_, &count, sizeof count) < 0 && errno != EAGAIN && LogOn(LOG_ERR))
    print_log("\n ShareData - reply listener: eventfd read failed, errno = %d\n", errno);
  for (;;) {
    QByteArray datagram;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return;
      datagram = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is released before the callback, so a nested drain() can lock it again and the
    // receive thread can keep queuing.
    if (deliver_) deliver_(datagram);
  }
}

void ReplyListener::drop(const char *why, uint32_t source_addr, size_t len) {
  ++dropped_;
  if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_rate_drop))
    print_log("\n ShareData - reply listener: datagram of %zu bytes from 0x%x dropped: %s\n", len, source_addr, why);
}

void ReplyListener::run() {
  // Replies reach 3 KB today; a whole UDP payload fits, so nothing is ever cut.
  std::vector<uint8_t> buf(kReplyMaxLen);
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stop_.load()) {
    // With no timeout, only data or a stop poke ends the wait.
    const int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (LogOn(LOG_ERR) && LogRateLimit(&g_rate_recv))
        print_log("\n ShareData - reply listener: poll errno = %d\n", errno);
      continue;
    }
    // A stop wins over a datagram that is waiting. wake_fd_ is never read, so it stays readable
    // until stop() closes it.
    if (fds[1].revents != 0 || stop_.load()) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t got =
        recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (got < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && LogOn(LOG_ERR) && LogRateLimit(&g_rate_recv))
        print_log("\n ShareData - reply listener: recvfrom errno = %d\n", errno);
      continue;
    }
    const size_t size = static_cast<size_t>(got);
    const uint32_t source = ntohl(from.sin_addr.s_addr);
    // With no sender callback, or a port of 0, every datagram is dropped as foreign.
    const uint16_t expected = sender_ ? sender_() : 0;
    if (from.sin_family != AF_INET || source != INADDR_LOOPBACK || expected == 0 ||
        ntohs(from.sin_port) != expected) {
      ++dropped_foreign_;
      drop("not from the engine link's forwarder", source, size);
      continue;
    }
    if (size > buf.size()) {
      drop("larger than a reply can be", source, size);
      continue;
    }
    // Only the header is checked here, to drop bad frames early.
    const FrameError e = ReadReplyFrame(buf.data(), size, nullptr);
    if (e != FrameError::None) {
      drop(FrameErrorText(e), source, size);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // kMaxQueued bounds memory while the GUI thread is busy; the newest datagram is the one
      // dropped.
      if (queue_.size() >= kMaxQueued) {
        drop("the GUI thread has not taken the ones before", source, size);
        continue;
      }
      // The bytes are copied, because buf is reused for the next datagram.
      queue_.emplace_back(reinterpret_cast<const char *>(buf.data()), static_cast<qsizetype>(size));
    }
    ++delivered_;
    // The datagram is parsed on the GUI thread, never here.
    Poke(notify_fd_);
  }
}

}  // namespace ostrel::link
