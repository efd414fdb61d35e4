// The shared model's reply listener: a thread that receives what the engine link's receive thread
// forwards (status, search, file-list, audio, play and settings replies) on 127.0.0.1 and hands each
// datagram, whole and unparsed, to the GUI thread. It never touches the model itself.
//
// It binds without SO_REUSEADDR: that option would let a second process on the same port take
// the replies; one viewer per user is the application's single-instance lock's job.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace ostrel::link {

class ReplyListener {
 public:
  // Called on the GUI thread (the thread of `receiver`), queued, once per accepted datagram.
  using Deliver = std::function<void(const QByteArray &)>;

  ReplyListener() = default;
  ~ReplyListener();
  ReplyListener(const ReplyListener &) = delete;
  ReplyListener &operator=(const ReplyListener &) = delete;

  // Binds 127.0.0.1:`port` (0: a free port, for tests) and starts the thread. Datagrams are posted
  // to `receiver`'s thread and handed to `deliver` there; a post still queued when `receiver` is
  // destroyed is discarded. `receiver` must outlive the thread (stop() before it goes).
  // False, with error() saying why, when the socket cannot be made or bound.
  bool start(uint16_t port, QObject *receiver, Deliver deliver);
  // Wakes the thread and joins it. Safe to call more than once.
  void stop();

  bool running() const { return thread_.joinable(); }
  uint16_t port() const { return port_; }
  QString error() const { return error_; }
  // Datagrams dropped for their source or their header, since start.
  uint64_t dropped() const { return dropped_.load(); }
  uint64_t delivered() const { return delivered_.load(); }

 private:
  void run();
  void drop(const char *why, uint32_t source_addr, size_t len);

  int fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  QString error_;
  QObject *receiver_ = nullptr;
  Deliver deliver_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> delivered_{0};
};

}  // namespace ostrel::link
