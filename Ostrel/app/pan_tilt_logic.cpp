/*
 * Widget-free rules behind the pan/tilt panel and the patrol window: tag-to-motor codes, the
 * five-box patrol mask, the stay-time checks, the control table, and what a reply puts into the
 * window. PatrolPoll runs one request/reply exchange through its Ports callbacks. start sends and
 * arms the wait; each tick then looks up the reply, counts toward the timeout and, for reads,
 * resends.
 */
#include "app/pan_tilt_logic.h"

namespace ostrel::app {

// Tags 0-4 take consecutive codes from kMotorCenter, so tag 3 (left) gives 8.
int motorCommandForTag(int tag) { return tag >= 0 && tag <= 4 ? kMotorCenter + tag : -1; }

// Boxes 1 and 3 ticked (indices 0 and 2) give 0b101 = 5; patrolTicks reverses this and ignores
// bits above 4.
int patrolMask(const PatrolTicks &ticked) {
  int mask = 0;
  for (int i = 0; i < 5; ++i)
    if (ticked[i]) mask |= 1 << i;
  return mask;
}

PatrolTicks patrolTicks(int points) {
  PatrolTicks t{};
  for (int i = 0; i < 5; ++i) t[i] = (points & (1 << i)) != 0;
  return t;
}

// Empty text passes, so the field can be cleared while typing; "123" fails on its length and "1a"
// on the letter.
bool stayTimePartialValid(const QString &text) {
  if (text.size() > 2) return false;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

StayTimeCheck checkStayTime(const QString &text) {
  if (text.isEmpty()) return StayTimeCheck::Empty;
  bool ok = false;
  const int seconds = text.toInt(&ok);
  // Text that toInt cannot read also counts as TooShort; "5" and "05" fail and "6" passes.
  return ok && seconds > 5 ? StayTimeCheck::Ok : StayTimeCheck::TooShort;
}

// Rows 0-4 must be the direction buttons in tag order, because setControlsEnabled indexes this
// table by tag.
const PanTiltControl kPanTiltControls[kPanTiltControlCount] = {
    {"center_btn", {35, 48, 40, 40}, "control_center_disable_btn.png", "control_center_down_btn.png", nullptr, 0},
    {"up_btn", {22, 79, 66, 36}, "control_up_disable_btn.png", "control_up_down_btn.png", nullptr, 1},
    {"down_btn", {22, 19, 66, 37}, "control_down_disable_btn.png", "control_down_down_btn.png", nullptr, 2},
    {"left_btn", {7, 30.5, 38, 72}, "control_left_disable_btn.png", "control_left_down_btn.png", nullptr, 3},
    {"right_btn", {65, 31, 39, 72}, "control_right_disable_btn.png", "control_right_down_btn.png", nullptr, 4},
    {"pan_btn", {110, 100, 55, 25}, "pan_button.png", "pan_button.png", "pan", -1},
    {"tilt_btn", {170, 100, 55, 25}, "tilt_button.png", "tilt_button.png", "tilt", -1},
    {"patrol_btn", {137, 20, 55, 25}, "patrol_button.png", "patrol_button.png", "patrol", -1},
    {"running_btn", {110, 20, 25, 25}, "running_button.png", "running_button.png", nullptr, -1},
    {"stop_btn", {195, 20, 25, 25}, "stop_button.png", "stop_button.png", nullptr, -1},
    {"speed_combo_btn", {170, 60, 55, 25}, nullptr, nullptr, nullptr, -1},
    {"speed_label_view", {115, 58, 55, 25}, nullptr, nullptr, "speed", -1},
    {"hide_patrol_btn", {0, 130, 226, 10}, "hide_patrol_view_button.png", "hide_patrol_view_button.png", nullptr, -1},
};

const char *directionEnabledImage(int tag) {
  static const char *const kImages[5] = {"control_center_btn.png", "control_up_btn.png", "control_down_btn.png",
                                         "control_left_btn.png", "control_right_btn.png"};
  return tag >= 0 && tag <= 4 ? kImages[tag] : nullptr;
}

// An empty optional tells PatrolWindow::apply to leave that widget alone. A control reply fills
// only the point named by patrol_points. A settings reply fills everything and sets show. Any
// other reply type gives empty content.
PatrolWindowContent patrolContentFor(const link::SettingsReply &reply) {
  PatrolWindowContent c;
  const QVariantMap &v = reply.values;
  // Point 0 reads pos1_coordinate; a missing field stays nullopt rather than becoming an empty
  // title.
  auto coordinate = [&v](int n) -> std::optional<QString> {
    // A reply field, not a text to show.
    const QString field = QStringLiteral("pos%1_coordinate").arg(n + 1);
    if (!v.contains(field)) return std::nullopt;
    return v.value(field).toString();
  };
  if (reply.msgType == kPatrolControlReply) {
    bool ok = false;
    const int n = v.value(QStringLiteral("patrol_points")).toInt(&ok);
    if (ok && n >= 0 && n <= 4) c.titles[n] = coordinate(n);
  } else if (reply.msgType == kPatrolSettingsReply) {
    bool ok = false;
    const qlonglong stay = v.value(QStringLiteral("patrol_stayTime")).toLongLong(&ok);
    if (ok) c.stayTime = QString::number(stay);
    for (int n = 0; n < 5; ++n) c.titles[n] = coordinate(n);
    // A missing patrol_points reads as 0, so all five boxes come out unticked.
    c.ticks = patrolTicks(v.value(QStringLiteral("patrol_points")).toInt());
    c.show = true;
  }
  return c;
}

PatrolPoll::Outcome PatrolPoll::start(bool read) {
  replyType_ = read ? kPatrolSettingsReply : kPatrolControlReply;
  resend_ = read;
  resends_ = 0;
  sends_ = 0;
  ticks_ = 0;
  reply_.reset();
  // Only a kMotorNotAllowed result refuses. Any other result leaves the wait Pending, including -1
  // when no send port is set.
  active_ = sendOnce() != link::kMotorNotAllowed;
  return active_ ? Outcome::Pending : Outcome::Refused;
}

int PatrolPoll::sendOnce() {
  // The exchange begins before the request leaves, so its answer cannot slip past the ticket.
  if (ports_.begin) ticket_ = ports_.begin(replyType_);
  const int result = ports_.send ? ports_.send() : -1;
  if (result != link::kMotorNotAllowed) ++sends_;
  return result;
}

PatrolPoll::Outcome PatrolPoll::tick() {
  if (!active_) return Outcome::Idle;
  // Each read resend calls begin again and replaces ticket_, so only the reply to the latest
  // exchange is looked up.
  std::optional<link::SettingsReply> r = ports_.replyFor ? ports_.replyFor(ticket_) : std::nullopt;
  if (r && r->msgType == replyType_) {
    active_ = false;
    reply_ = std::move(r);
    // The engine's patrol answers carry no result of their own: only a result that is there and
    // says failure fails.
    const QVariant code = reply_->values.value(QStringLiteral("responseCode_i"));
    // A missing responseCode_i or a code of 0 gives Answered; -1 gives Failed.
    return code.isValid() && code.toInt() != 0 ? Outcome::Failed : Outcome::Answered;
  }
  ++ticks_;
  // The reply is checked before counting, so a reply that is present at the 30th tick still wins
  // over TimedOut.
  if (ticks_ >= kTimeoutTicks) {
    active_ = false;
    return Outcome::TimedOut;
  }
  // Resend only while the read is still unanswered.
  if (resend_ && resends_ < kResends) {
    ++resends_;
    // Runs on ticks 1-3, so an unanswered read sends four times in all; a refused resend does not
    // end the wait.
    sendOnce();
  }
  return Outcome::Pending;
}

}  // namespace ostrel::app
