/*
 * Connects the pan/tilt panel's and the patrol window's signals to the request ports. Panel clicks
 * act on the wall's selected tile, and the window's clicks act on the window's channel. Reading
 * the patrol settings and setting a preset both run through a PatrolPoll, which the one-second
 * timer ticks until it is answered, fails or times out. An answer fills the patrol window and may
 * show it. A request that returns link::kMotorNotAllowed raises an alert on the window it came
 * from.
 */
#include "app/pan_tilt_controller.h"

#include <QComboBox>
#include <QTimer>

namespace ostrel::app {

PanTiltController::PanTiltController(PanTiltPanel *panel, Ports ports, QObject *parent)
    : QObject(parent),
      panel_(panel),
      ports_(std::move(ports)) {
  // The patrol window has no parent and is deleted by the destructor. Its channel is fixed when it
  // is opened, not taken from the current selection.
  window_ = new PatrolWindow(nullptr);
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { pollTick(); });

  connect(panel, &PanTiltPanel::directionClicked, this, [this](int tag) {
    // Without a motor port or a tile getter the click is dropped. speed_value_ stays 1 until the
    // panel's speed changes.
    if (ports_.motorControl && ports_.selectedTile)
      sent(ports_.motorControl(motorCommandForTag(tag), speed_value_, ports_.selectedTile()), mainWindow());
  });
  auto patrol = [this](int command) {
    if (ports_.patrolControl && ports_.selectedTile)
      sent(ports_.patrolControl(command, ports_.selectedTile(), -1, 0, 0), mainWindow());
  };
  connect(panel, &PanTiltPanel::panClicked, this, [patrol] { patrol(PATROL_PAN); });
  connect(panel, &PanTiltPanel::tiltClicked, this, [patrol] { patrol(PATROL_TILT); });
  connect(panel, &PanTiltPanel::runningClicked, this, [patrol] { patrol(PATROL_RUN); });
  connect(panel, &PanTiltPanel::stopClicked, this, [patrol] { patrol(PATROL_STOP); });
  connect(panel, &PanTiltPanel::patrolClicked, this, [this] { patrolButtonAction(); });
  connect(panel, &PanTiltPanel::speedChanged, this, [this](int index) {
    speed_value_ = index;
    if (ports_.setWallSpeed) ports_.setWallSpeed(index);
  });

  // The window keeps its own speed, apart from the panel's speed_value_, and uses it only for its
  // direction buttons.
  connect(window_->speedCombo(), &QComboBox::currentIndexChanged, this, [this](int i) { window_speed_ = i; });
  connect(window_, &PatrolWindow::directionClicked, this, [this](int tag) {
    if (ports_.motorControl) sent(ports_.motorControl(motorCommandForTag(tag), window_speed_, window_->channel()), window_);
  });
  connect(window_, &PatrolWindow::gotoClicked, this, [this](int point) {
    if (ports_.patrolControl) sent(ports_.patrolControl(PATROL_GOTO_PRESET, window_->channel(), point, 0, 0), window_);
  });
  connect(window_, &PatrolWindow::setClicked, this, [this](int point) {
    // Setting a preset goes through the poll, not straight to patrolControl, so its reply is
    // awaited like a read.
    startPoll(false, point);
  });
  connect(window_, &PatrolWindow::saveRefused, this, [this](StayTimeCheck why) {
    if (ports_.alert)
      ports_.alert(why == StayTimeCheck::Empty ? QStringLiteral("stay time name cannot be empty")
                                               : QStringLiteral("a stop on patrol point MUST be longer than 5 seconds"),
                   window_);
  });
  connect(window_, &PatrolWindow::saveClicked, this, [this](int mask, int stay, int speed) {
    // A refused save keeps the window, and what the user chose in it, open.
    if (ports_.patrolControl && !sent(ports_.patrolControl(PATROL_SAVE_POINTS, window_->channel(), mask, stay, speed),
                                      window_))
      return;
    window_->close();
  });
}

PanTiltController::~PanTiltController() { delete window_; }

void PanTiltController::updatePanTileControlViewStatus(bool canPanTilt) {
  if (panel_) panel_->setControlsEnabled(canPanTilt);
}

void PanTiltController::closePanTiltSettingWindow(int channel) {
  // Only the window open for that channel is closed. Its poll and timer stop with it, so no later
  // tick fills or shows it.
  if (window_->isVisible() && window_->channel() == channel) {
    window_->close();
    poll_.stop();
    timer_->stop();
  }
}

void PanTiltController::patrolButtonAction() {
  // One read at a time: a click while the window is shown or a poll is running does nothing.
  if (window_->isVisible() || poll_.active()) return;
  window_->setChannel(ports_.selectedTile ? ports_.selectedTile() : 0);
  startPoll(true, -1);
}

void PanTiltController::startPoll(bool read, int point) {
  PatrolPoll::Ports ports;
  ports.begin = [this](int type) {
    return ports_.begin ? ports_.begin(window_->channel(), type) : link::SettingsTicket{};
  };
  // The read may go out again while unanswered; the set command goes out once.
  if (read)
    ports.send = [this] { return ports_.getPatrolSetting ? ports_.getPatrolSetting(window_->channel()) : -1; };
  else
    ports.send = [this, point] {
      return ports_.patrolControl ? ports_.patrolControl(PATROL_SET_PRESET, window_->channel(), point, 0, 0) : -1;
    };
  ports.replyFor = [this](const link::SettingsTicket &t) {
    return ports_.replyFor ? ports_.replyFor(t) : std::optional<link::SettingsReply>();
  };
  poll_ = PatrolPoll(std::move(ports));
  // Nothing went out, so nothing will answer: no 30-second wait for a reply that cannot come.
  if (poll_.start(read) == PatrolPoll::Outcome::Refused) {
    // A refused read is reported on the main window, because the patrol window is not open yet. A
    // refused set is reported on the patrol window.
    sayNotAllowed(read ? mainWindow() : window_);
    return;
  }
  timer_->start();
}

bool PanTiltController::sent(int result, QWidget *window) {
  if (result != link::kMotorNotAllowed) return true;
  sayNotAllowed(window);
  return false;
}

void PanTiltController::sayNotAllowed(QWidget *window) {
  if (ports_.alert) ports_.alert(QStringLiteral("motor control not allowed"), window);
}

// This is null once the panel is deleted, since panel_ is a QPointer.
QWidget *PanTiltController::mainWindow() const { return panel_ ? panel_->window() : nullptr; }

void PanTiltController::pollTick() {
  const PatrolPoll::Outcome o = poll_.tick();
  // Pending keeps the timer going; every other outcome ends the poll.
  if (o == PatrolPoll::Outcome::Pending) return;
  timer_->stop();
  QWidget *main = mainWindow();
  if (o == PatrolPoll::Outcome::TimedOut) {
    if (ports_.alert) ports_.alert(QStringLiteral("wait timeout"), main);
  } else if (o == PatrolPoll::Outcome::Failed) {
    if (ports_.alert) ports_.alert(QStringLiteral("get settings failed"), main);
  } else if (o == PatrolPoll::Outcome::Answered) {
    const PatrolWindowContent c = patrolContentFor(*poll_.reply());
    // The reply always fills the window, but it is shown over the main window only when the
    // content's show flag is set.
    window_->apply(c);
    if (c.show) window_->showOver(main);
  }
}

}  // namespace ostrel::app
