/*
 * Runs the camera menu's two settings reads, each driven by its own one-second QTimer and reported
 * through the injected Ports callbacks. VideoSettingsPoller registers a wait and sends the
 * request, and each tick checks whether the wait has delivered. A failure that is not final earns
 * one resend; after that the refusal text is alerted, while a positive value opens the window.
 * NightModePoller sends under a ticket and polls the reply store for a kNightModeReply reply on
 * that ticket. It opens the window on response code 0 and alerts on a refusal or after
 * kTimeoutTicks ticks without a reply.
 */
#include "app/pollers.h"

#include <QPointer>
#include <QTimer>

#include "ui/strings.h"
#include "base/log.h"
#include "settings/core/settings_exchange.h"

namespace ostrel::app {

namespace {

// The camera menu's reads word their failures as the settings panel and windows do: the texts
// are the ones their settings exchanges show.
std::string NightModeRefusalKey(const QString &camID, int reason) {
  settings::SettingsRequest request;
  request.builder = settings::Builder::getNightModeSettings;
  request.camID = camID;
  return settings::ExchangeSpec::read(std::move(request)).refusalKey(reason);
}

// The view's explicit length is used, since a string_view need not end in a null.
QString KeyText(std::string_view key) { return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size())); }

}  // namespace

VideoSettingsPoller::VideoSettingsPoller(Ports ports, QObject *parent) : QObject(parent), ports_(std::move(ports)) {
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

VideoSettingsPoller::~VideoSettingsPoller() {
  // An outstanding wait is cancelled only if it has not ended; tick clears wait_id_ once a read is
  // over.
  if (wait_id_ != 0 && !done_ && ports_.cancelWait) ports_.cancelWait(wait_id_);
}

QString VideoSettingsPoller::windowTitle(const QString &camID, const QString &camName) {
  return QStringLiteral("%1 - ( %2 / %3 )").arg(ui::localized("video setting"), camID, camName);
}

bool VideoSettingsPoller::start(const QString &camID, const QString &camName) {
  if (active_) return false;
  cam_id_ = camID;
  cam_name_ = camName;
  active_ = true;
  retried_ = false;
  sends_ = 0;
  if (LogOn(LOG_INFO)) print_log("\n[Orlet] GotVideoSettings");
  sendWithWait();
  timer_->start();
  return true;
}

void VideoSettingsPoller::sendWithWait() {
  done_ = false;
  value_ = 0;
  const uint64_t generation = ++generation_;
  // The wait is in place before the request leaves, so a quick answer cannot be missed; an
  // answer for an earlier attempt finds its generation gone and is dropped.
  QPointer<VideoSettingsPoller> self(this);
  wait_id_ = ports_.registerWait ? ports_.registerWait([self, generation](int value) {
    if (!self || self->generation_ != generation) return;
    self->done_ = true;
    self->value_ = value;
    // readCompleted runs inside the wait's callback and only for a positive value, so the record
    // is copied before the next tick opens the window.
    if (value > 0 && self->ports_.readCompleted) self->ports_.readCompleted();
  })
                                 : 0;
  if (ports_.send) ports_.send(cam_id_);
  ++sends_;
}

void VideoSettingsPoller::tick() {
  if (!active_ || !done_) return;
  // A reply without a result (0) is no success.
  const int reason = settings::VideoResultReason(value_);
  // Example: a first reply of 0 with a non-final reason resends once with retried_ set; a second
  // failure then goes on to the alert.
  if (value_ <= 0 && !retried_ && !settings::RefusalIsFinal(reason)) {
    if (LogOn(LOG_INFO)) print_log("\nGet video settings fail do it again!");
    retried_ = true;
    sendWithWait();
    return;
  }
  timer_->stop();
  active_ = false;
  wait_id_ = 0;
  if (value_ <= 0) {
    if (LogOn(LOG_INFO)) print_log("\n[Orlet] Did not receive it...");
    if (ports_.alert) ports_.alert(KeyText(settings::ExchangeSpec::videoRead(cam_id_).refusalKey(reason)));
    return;
  }
  if (LogOn(LOG_INFO)) print_log("\n[Orlet] I got it!!!!!!!!!!!!");
  if (ports_.openWindow) ports_.openWindow(cam_id_, windowTitle(cam_id_, cam_name_));
}

NightModePoller::NightModePoller(Ports ports, QObject *parent) : QObject(parent), ports_(std::move(ports)) {
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

bool NightModePoller::start(const QString &camID) {
  if (active_) return false;
  cam_id_ = camID;
  // ticks_ restarts at 0, so each read gets the full 15 ticks, about 15 seconds at the one-second
  // interval.
  ticks_ = 0;
  active_ = true;
  if (ports_.begin) ticket_ = ports_.begin(camID);
  if (ports_.send) ports_.send(camID);
  timer_->start();
  return true;
}

void NightModePoller::tick() {
  if (!active_) return;
  if (LogOn(LOG_INFO)) print_log("\n[Orlet] seconds_passed = %d", ticks_);
  const std::optional<link::SettingsReply> r = ports_.replyFor ? ports_.replyFor(ticket_) : std::nullopt;
  if (!r || r->msgType != kNightModeReply) {
    // Each tick without a matching reply counts; the 15th ends the read with the time-out text
    // (reason 0).
    if (++ticks_ >= kTimeoutTicks) fail();
    return;
  }
  timer_->stop();
  active_ = false;
  bool ok = false;
  // A response code that is missing or not a number counts as failure, and failedReason_i then
  // picks the refusal text.
  const int code = r->values.value(QStringLiteral("responseCode_i")).toInt(&ok);
  if (ok && code == 0) {
    if (ports_.accepted) ports_.accepted(*r);
    if (ports_.openWindow) ports_.openWindow(cam_id_, ui::localized("night mode control"));
    return;
  }
  const int reason = r->values.value(QStringLiteral("failedReason_i")).toInt();
  if (LogOn(LOG_INFO)) print_log("\n faild %d, failed reason = %d\n", code, reason);
  fail(reason);
}

void NightModePoller::fail(int reason) {
  timer_->stop();
  active_ = false;
  if (ports_.alert) ports_.alert(KeyText(NightModeRefusalKey(cam_id_, reason)));
}

}  // namespace ostrel::app
