// The pan/tilt panel and the patrol window without their widgets: the command codes of each
// button, the panel's frames, the point mask, the stay-time rules, and the one-second poll that
// waits for a patrol reply (with the read's resends).
#pragma once

#include <QRectF>
#include <QString>
#include <array>
#include <functional>
#include <optional>

#include "link/reply_store.h"
#include "link/requests.h"

namespace ostrel::app {

// Direction buttons, tags 0-4: centre, up, down, left, right.
inline constexpr int kMotorCenter = 5;
// The motor code of a direction button's tag; -1 for any other tag.
int motorCommandForTag(int tag);

// The patrol and preset command codes are the engine link's.
using enum link::PatrolCommand;

// Reply types: the patrol settings read and a patrol or preset command.
inline constexpr int kPatrolSettingsReply = 36;
inline constexpr int kPatrolControlReply = 34;

using PatrolTicks = std::array<bool, 5>;
// Box 1 is bit 0 ... box 5 is bit 4.
int patrolMask(const PatrolTicks &ticked);
PatrolTicks patrolTicks(int points);

// While typing: empty or digits only, at most two.
bool stayTimePartialValid(const QString &text);
enum class StayTimeCheck { Empty, TooShort, Ok };
// On save: a stop must be longer than 5 seconds.
StayTimeCheck checkStayTime(const QString &text);

// The panel's controls, frames (x, y, w, h) from the panel's bottom-left, in a 140-high panel.
struct PanTiltControl {
  const char *name;
  QRectF frame;
  const char *image;    // disabled picture for the direction buttons
  const char *pressed;
  const char *title;    // localised key, or nullptr
  int tag;              // direction tag, -1 for the others
};
inline constexpr int kPanTiltControlCount = 13;
extern const PanTiltControl kPanTiltControls[kPanTiltControlCount];
inline constexpr qreal kPanTiltHeight = 140;

// The plain picture of a direction button (enabled) for its tag.
const char *directionEnabledImage(int tag);

// What a patrol reply puts into the patrol window.
struct PatrolWindowContent {
  std::optional<QString> stayTime;
  std::array<std::optional<QString>, 5> titles;
  std::optional<PatrolTicks> ticks;
  bool show = false;
};
PatrolWindowContent patrolContentFor(const link::SettingsReply &reply);

// The wait for one patrol reply, ticked once a second. The read resends its request at ticks 1,
// 2 and 3 while no answer has come; the set command does not resend. Each send begins a fresh
// exchange (its ticket), and only a reply that answers that exchange ends the wait.
class PatrolPoll {
 public:
  struct Ports {
    // Begins an exchange for the reply type (empties the store) and returns its ticket.
    std::function<link::SettingsTicket(int replyType)> begin;
    // The request's result as the engine link gives it (link::kMotorNotAllowed: not sent).
    std::function<int()> send;
    std::function<std::optional<link::SettingsReply>(const link::SettingsTicket &)> replyFor;
  };
  // Refused: the engine link sent nothing, for the camera does not allow motor control; no
  // answer can come, so the wait ends at once.
  enum class Outcome { Pending, Answered, Failed, TimedOut, Refused, Idle };
  static constexpr int kTimeoutTicks = 30;
  static constexpr int kResends = 3;

  explicit PatrolPoll(Ports ports) : ports_(std::move(ports)) {}

  // Sends at once; `read` true for the settings read (reply 36, with resends), false for a set
  // command (reply 34). Pending while the answer is awaited, or Refused.
  Outcome start(bool read);
  Outcome tick();
  void stop() { active_ = false; }
  bool active() const { return active_; }
  int sends() const { return sends_; }
  int ticks() const { return ticks_; }
  // The reply that ended the wait (Answered or Failed).
  const std::optional<link::SettingsReply> &reply() const { return reply_; }

 private:
  int sendOnce();

  Ports ports_;
  link::SettingsTicket ticket_;
  std::optional<link::SettingsReply> reply_;
  int replyType_ = kPatrolSettingsReply;
  bool active_ = false;
  bool resend_ = false;
  int resends_ = 0;
  int sends_ = 0;
  int ticks_ = 0;
};

}  // namespace ostrel::app
