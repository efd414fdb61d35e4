// The shared model's reply listener: a thread that receives what the engine link's receive thread
// forwards (status, search, file-list, audio, play and settings replies) on 127.0.0.1 and hands each
// datagram, whole and unparsed, to the GUI thread. It never touches the model itself.
//
// It binds without SO_REUSEADDR: that option would let a second process on the same port take
// the replies; one viewer per user is the application's single-instance lock's job. It takes
// datagrams from one sender only, the link's forwarder: any local process can send from
// 127.0.0.1, none from the port the forwarder holds.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel::link {

// The hand-over to the GUI thread is a queue of this listener's own, guarded by its mutex, with
// an eventfd that a socket notifier on the GUI thread watches: no datagram travels inside a Qt
// event, so the hand-over is plain to see for the thread checkers too.
class ReplyListener {
 public:
  // Called on the GUI thread (the thread that called start), once per accepted datagram.
  using Deliver = std::function<void(const QByteArray &)>;
  // The port on 127.0.0.1 the listener takes datagrams from, asked on the listener's thread for
  // each one (0: none is taken).
  using Sender = std::function<uint16_t()>;

  // Datagrams waiting for the GUI thread at most; more are dropped with a log line.
  static constexpr size_t kMaxQueued = 4096;

  ReplyListener() = default;
  ~ReplyListener();
  ReplyListener(const ReplyListener &) = delete;
  ReplyListener &operator=(const ReplyListener &) = delete;

  // Binds 127.0.0.1 and starts the thread. `port` is the first port tried: when another process
  // holds it, the probe's next candidates and then a free port of the kernel's choosing
  // (loopback_port.h; 0: the kernel's at once). port() is the one bound, the one to forward to.
  // Call on the GUI thread, the thread of `receiver`, where `deliver` will run. False, with
  // error() saying why, when no socket can be made or none of them bound.
  bool start(uint16_t port, QObject *receiver, Deliver deliver, Sender sender);
  // Wakes the thread and joins it; datagrams not yet delivered are dropped. Call on the GUI
  // thread. Safe to call more than once.
  void stop();

  bool running() const { return thread_.joinable(); }
  // The port bound since start; 0 when the listener holds none.
  uint16_t port() const { return port_; }
  QString error() const { return error_; }
  // Datagrams dropped for their source, their header or a full queue, since start.
  uint64_t dropped() const { return dropped_.load(); }
  // Of those, the ones dropped for their sender (not the forwarder), since start.
  uint64_t droppedForeign() const { return dropped_foreign_.load(); }
  // Datagrams handed to the GUI thread's queue, since start.
  uint64_t delivered() const { return delivered_.load(); }

 private:
  void run();
  void drain();
  void drop(const char *why, uint32_t source_addr, size_t len);

  int fd_ = -1;
  int wake_fd_ = -1;    // stop() -> thread
  int notify_fd_ = -1;  // thread -> GUI thread
  uint16_t port_ = 0;
  QString error_;
  Deliver deliver_;
  Sender sender_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<QByteArray> queue_;
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> dropped_foreign_{0};
  std::atomic<uint64_t> delivered_{0};
};

}  // namespace ostrel::link
