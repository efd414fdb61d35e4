// Turns the pan/tilt panel's and the patrol window's buttons into engine requests, runs the
// one-second patrol poll and shows its answers and failures.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "app/pan_tilt_logic.h"
#include "app/pan_tilt_panel.h"

class QTimer;

namespace ostrel::app {

class PanTiltController : public QObject {
  Q_OBJECT

 public:
  // The three requests return what the engine link returns: link::kMotorNotAllowed when the
  // camera does not allow motor control and nothing was sent.
  struct Ports {
    std::function<int(int command, int speed, int channel)> motorControl;
    std::function<int(int command, int channel, int point, int stayTime, int speed)> patrolControl;
    std::function<int(int channel)> getPatrolSetting;
    // Begins a settings exchange for the tile's camera (empties the store) and returns its ticket.
    std::function<link::SettingsTicket(int channel, int replyType)> begin;
    std::function<std::optional<link::SettingsReply>(const link::SettingsTicket &)> replyFor;
    // The wall's selected tile and its speed choice.
    std::function<int()> selectedTile;
    std::function<void(int speed)> setWallSpeed;
    // A localised alert key on a window.
    std::function<void(const QString &key, QWidget *window)> alert;
  };

  PanTiltController(PanTiltPanel *panel, Ports ports, QObject *parent = nullptr);
  ~PanTiltController() override;

  // The wall's reports.
  void updatePanTileControlViewStatus(bool canPanTilt);
  void closePanTiltSettingWindow(int channel);

  void patrolButtonAction();
  // One second of the poll (the timer's action; tests call it directly).
  void pollTick();

  PatrolWindow *patrolWindow() const { return window_; }
  PatrolPoll &poll() { return poll_; }
  QTimer *pollTimer() const { return timer_; }
  int speedValue() const { return speed_value_; }

 private:
  void startPoll(bool read, int point);
  // Says at once, on `window`, that the camera refused a request the link did not send. True
  // when the request went out.
  bool sent(int result, QWidget *window);
  void sayNotAllowed(QWidget *window);
  QWidget *mainWindow() const;

  QPointer<PanTiltPanel> panel_;
  Ports ports_;
  PatrolWindow *window_ = nullptr;
  PatrolPoll poll_{PatrolPoll::Ports{}};
  QTimer *timer_ = nullptr;
  int speed_value_ = 1;
  int window_speed_ = 1;
};

}  // namespace ostrel::app
