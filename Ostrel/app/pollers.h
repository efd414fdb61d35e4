// The two quick-settings reads of the camera menu: the video settings (answered as one number
// through the link's result wait) and the night-mode settings (answered into the reply store).
// Each is ticked once a second by its own timer and keeps its own tick count; neither blocks the
// GUI thread, and a reply that does not answer its own request is never taken.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "link/reply_store.h"

class QTimer;

namespace ostrel::app {

inline constexpr int kVideoSettingsReply = 12;
inline constexpr int kNightModeReply = 40;

class VideoSettingsPoller : public QObject {
  Q_OBJECT

 public:
  struct Ports {
    // Registers the asynchronous wait for the video reply; `done` gets the wait's value. Returns
    // its id (0 when none could be registered).
    std::function<uint64_t(std::function<void(int)> done)> registerWait;
    std::function<void(uint64_t id)> cancelWait;
    std::function<int(const QString &camID)> send;
    // Runs when a read has succeeded, before anything else can refill the settings record: the
    // window takes its own copy of the record here.
    std::function<void()> readCompleted;
    std::function<void(const QString &camID, const QString &title)> openWindow;
    std::function<void(const QString &key)> alert;
  };
  explicit VideoSettingsPoller(Ports ports, QObject *parent = nullptr);
  ~VideoSettingsPoller() override;

  // The menu command: the wait is registered, then the read goes out. False while a read runs.
  bool start(const QString &camID, const QString &camName);
  void tick();
  bool active() const { return active_; }
  int sends() const { return sends_; }
  QTimer *timer() const { return timer_; }
  static QString windowTitle(const QString &camID, const QString &camName);

 private:
  void sendWithWait();

  Ports ports_;
  QTimer *timer_ = nullptr;
  QString cam_id_, cam_name_;
  bool active_ = false;
  bool retried_ = false;
  uint64_t wait_id_ = 0;
  // Kept apart: whether the wait has ended, and what it ended with.
  bool done_ = false;
  int value_ = 0;
  uint64_t generation_ = 0;
  int sends_ = 0;
};

class NightModePoller : public QObject {
  Q_OBJECT

 public:
  struct Ports {
    std::function<link::SettingsTicket(const QString &camID)> begin;
    std::function<int(const QString &camID)> send;
    std::function<std::optional<link::SettingsReply>(const link::SettingsTicket &)> replyFor;
    // The reply that answered the read, just before openWindow: the window loads from it, not
    // from whatever reply the store holds later.
    std::function<void(const link::SettingsReply &reply)> accepted;
    std::function<void(const QString &camID, const QString &title)> openWindow;
    std::function<void(const QString &key)> alert;
  };
  static constexpr int kTimeoutTicks = 15;

  explicit NightModePoller(Ports ports, QObject *parent = nullptr);

  bool start(const QString &camID);
  void tick();
  bool active() const { return active_; }
  int ticks() const { return ticks_; }
  QTimer *timer() const { return timer_; }

 private:
  // Ends the read with its failure text: the refusal's for `reason`, the time-out's for 0.
  void fail(int reason = 0);

  Ports ports_;
  QTimer *timer_ = nullptr;
  QString cam_id_;
  link::SettingsTicket ticket_;
  bool active_ = false;
  int ticks_ = 0;
};

}  // namespace ostrel::app
