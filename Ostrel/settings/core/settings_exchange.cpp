#include "settings/core/settings_exchange.h"

#include <QObject>
#include <utility>

#include "link/link_state.h"
#include "link/share_data.h"
#include "base/log.h"
#include "settings/core/video_request_queue.h"

namespace ostrel::settings {

namespace {

constexpr int kReadBudget = 30;
constexpr int kNightModeReadBudget = 15;
constexpr int kWifiJoinBudget = 70;
// A video write is reported this many ticks after its result.
constexpr int kVideoReportTicks = 5;
// The login-account read: its reply ends the wait without loading anything.
constexpr int kSilentReply = 125;
constexpr int kPppoeWrite = 106;

int IntValue(const link::SettingsReply &r, const char *key) { return r.values.value(QString::fromLatin1(key)).toInt(); }

const char *KindName(ExchangeKind k) {
  switch (k) {
    case ExchangeKind::Read: return "read";
    case ExchangeKind::Write: return "write";
    case ExchangeKind::Reboot: return "reboot";
    case ExchangeKind::VideoRead: return "video read";
    case ExchangeKind::VideoWrite: return "video write";
  }
  return "?";
}

}  // namespace

// What a video request's wait reports back to, for as long as its exchange still wants it.
struct SettingsExchange::VideoSlot {
  SettingsExchange *owner = nullptr;  // null once cancelled, ended or destroyed
  uint64_t queueTicket = 0;
  std::optional<int> result;
};

// ---- specs ----

ExchangeSpec ExchangeSpec::read(SettingsRequest request) {
  ExchangeSpec s;
  s.kind = ExchangeKind::Read;
  const bool nightMode = request.builder == Builder::getNightModeSettings;
  s.budget = nightMode ? kNightModeReadBudget : kReadBudget;
  s.failedKey = std::string(nightMode ? kGetNightModeFailed : kGetSettingsFailed);
  // The night-mode read has one text for every reason of the camera's, a wrong administrator too.
  s.reasonText = !nightMode;
  s.request = std::move(request);
  return s;
}

ExchangeSpec ExchangeSpec::write(SettingsRequest request) {
  ExchangeSpec s;
  s.kind = ExchangeKind::Write;
  const bool join = request.builder == Builder::setNetworkSettings && (request.subPage == 2 || request.subPage == 4);
  s.budget = join ? kWifiJoinBudget : kReadBudget;
  s.failedKey = std::string(join ? kWifiTestFailed : kUpdateSettingsFailed);
  s.rebootNote = request.messageType() == kPppoeWrite;
  s.request = std::move(request);
  return s;
}

ExchangeSpec ExchangeSpec::reboot(SettingsRequest request) {
  ExchangeSpec s;
  s.kind = ExchangeKind::Reboot;
  s.budget = kReadBudget;
  s.failedKey = std::string(kGetSettingsFailed);
  s.request = std::move(request);
  return s;
}

ExchangeSpec ExchangeSpec::videoRead(const QString &camID) {
  ExchangeSpec s;
  s.kind = ExchangeKind::VideoRead;
  s.budget = kReadBudget;
  s.failedKey = std::string(kGetSettingsFailed);
  s.reasonText = false;
  s.request.builder = Builder::GetVideoSettings;
  s.request.camID = camID;
  return s;
}

ExchangeSpec ExchangeSpec::videoWrite(const QString &camID, const Credentials &credentials) {
  ExchangeSpec s;
  s.kind = ExchangeKind::VideoWrite;
  s.budget = kReadBudget;
  s.failedKey = std::string(kUpdateSettingsFailed);
  s.request.builder = Builder::SetVideoSettings;
  s.request.camID = camID;
  s.request.user = credentials.user;
  s.request.password = credentials.password;
  return s;
}

std::string RefusalKey(int reason, std::string_view failedKey, bool reasonText) {
  if (reason == kReasonCameraIdInvalid) return std::string(kCameraIdNotValid);
  if (reasonText && reason == kReasonWrongAdmin) return std::string(kAdminInvalid);
  return std::string(failedKey);
}

QString ExchangeOutcome::text(const std::function<QString(std::string_view key)> &lookup) const {
  QString t = lookup(messageKey);
  if (rebootNote) t += QStringLiteral("\n\n") + lookup(kPleaseReboot);
  return t;
}

// ---- the exchange ----

SettingsExchange::SettingsExchange(SettingsLink &link, link::ShareData &model, std::unique_ptr<Ticker> ticker)
    : SettingsExchange(link, model, std::move(ticker), VideoRequestQueue::instance()) {}

SettingsExchange::SettingsExchange(SettingsLink &link, link::ShareData &model, std::unique_ptr<Ticker> ticker,
                                   VideoRequestQueue &queue)
    : link_(link), model_(model), ticker_(std::move(ticker)), queue_(queue) {
  arrivals_ = QObject::connect(&model_, &link::ShareData::settingsReplyArrived,
                               [this](const link::SettingsReply &reply) { onReplyArrived(reply); });
}

SettingsExchange::~SettingsExchange() {
  QObject::disconnect(arrivals_);
  cancel();
}

int SettingsExchange::start(const ExchangeSpec &spec, Finished finished) {
  cancel();
  spec_ = spec;
  if (spec_.awaitedReply == 0) spec_.awaitedReply = spec_.request.replyType();
  finished_ = std::move(finished);
  running_ = true;
  ticks_ = 0;
  hold_ = false;
  held_.reset();
  retried_ = false;
  report_in_ = -1;
  if (LogOn(LOG_STATE))
    link::print_log1("\nsettings %s: %s, awaiting %d within %d ticks\n", KindName(spec_.kind),
                     spec_.request.describe().c_str(), spec_.awaitedReply, spec_.budget);

  int sent = 0;
  if (spec_.kind == ExchangeKind::VideoRead || spec_.kind == ExchangeKind::VideoWrite) {
    video_ = std::make_shared<VideoSlot>();
    video_->owner = this;
    sendVideo();
  } else {
    // The ticket is taken right before the request goes out: whatever arrived earlier, and
    // whatever answers someone else, can never complete this exchange.
    ticket_ = model_.beginSettingsExchange(spec_.request.camID, {spec_.awaitedReply}, spec_.window);
    sent = link_.send(spec_.request);
  }
  // A video request may have failed synchronously (link down) and ended the exchange already.
  if (running_) ticker_->start([this] { tick(); });
  return sent;
}

void SettingsExchange::sendVideo() {
  std::shared_ptr<VideoSlot> slot = video_;
  slot->result.reset();
  slot->queueTicket = queue_.submit(link_, spec_.request, [slot, what = spec_.request.describe()](int result) {
    if (slot->owner == nullptr) {
      if (LogOn(LOG_STATE))
        link::print_log1("\nlate video settings result %d of a dropped %s: ignored\n", result, what.c_str());
      return;
    }
    slot->result = result;
    SettingsExchange *ex = slot->owner;
    if (ex->spec_.kind == ExchangeKind::VideoWrite) {
      // The report comes a fixed time after the result: restart the beat at the result.
      ex->report_in_ = kVideoReportTicks;
      if (ex->running_) ex->ticker_->start([ex] { ex->tick(); });
    }
  });
}

void SettingsExchange::cancel() {
  if (!running_) return;
  ticker_->stop();
  running_ = false;
  finished_ = nullptr;
  if (video_) {
    // Not sent yet: it never goes out. Sent: its wait runs to its end and its result is dropped.
    queue_.withdraw(video_->queueTicket);
    video_->owner = nullptr;
    video_.reset();
  } else {
    late_ = ticket_;
  }
  if (LogOn(LOG_STATE))
    link::print_log1("\nsettings %s awaiting %d cancelled at tick %d\n", KindName(spec_.kind), spec_.awaitedReply,
                     ticks_);
}

void SettingsExchange::onReplyArrived(const link::SettingsReply &reply) {
  if (!late_ || !link::ReplyStore::satisfies(reply, *late_)) return;
  if (LogOn(LOG_STATE))
    link::print_log1("\nlate reply %d of a cancelled settings exchange: dropped\n", reply.msgType);
  late_.reset();
}

void SettingsExchange::tick() {
  if (!running_) return;
  if (video_) tickVideo();
  else tickStore();
}

void SettingsExchange::tickStore() {
  ExchangeOutcome out;
  if (hold_) {
    // The camera accepted the reboot: the spinner keeps turning to the end of the budget.
    if (++ticks_ < spec_.budget) return;
    out.end = ExchangeOutcome::End::Silent;
    out.reply = held_;
    finish(std::move(out));
    return;
  }

  std::optional<link::SettingsReply> reply = model_.replyFor(ticket_);
  if (!reply) {
    if (++ticks_ < spec_.budget) return;
    out.end = ExchangeOutcome::End::Message;
    out.messageKey = spec_.failedKey;
    out.timedOut = true;
    finish(std::move(out));
    return;
  }

  out.responseCode = IntValue(*reply, "responseCode_i");
  out.failedReason = IntValue(*reply, "failedReason_i");
  out.reply = reply;
  const bool refused = out.responseCode != 0;
  const std::string refusedKey = spec_.refusalKey(out.failedReason);

  switch (spec_.kind) {
    case ExchangeKind::Reboot:
      if (!refused) {
        ++ticks_;
        hold_ = true;
        held_ = reply;
        if (ticks_ < spec_.budget) return;
        out.end = ExchangeOutcome::End::Silent;
        break;
      }
      [[fallthrough]];
    case ExchangeKind::Read:
      if (reply->msgType == kSilentReply) {
        out.end = ExchangeOutcome::End::Silent;
      } else if (refused) {
        out.end = ExchangeOutcome::End::Message;
        out.messageKey = refusedKey;
      } else {
        out.end = ExchangeOutcome::End::Loaded;
      }
      break;
    case ExchangeKind::Write:
      out.end = ExchangeOutcome::End::Message;
      if (!refused) {
        out.messageKey = std::string(kUpdateSettingsSuccess);
        out.rebootNote = spec_.rebootNote;
      } else {
        out.messageKey = refusedKey;
      }
      break;
    case ExchangeKind::VideoRead:
    case ExchangeKind::VideoWrite:
      return;  // not reached: video exchanges tick through tickVideo
  }
  // The store goes back to empty once its reply has been taken, unless a newer one replaced it.
  const link::SettingsReply *last = model_.lastSettingsReply();
  if (last != nullptr && last->serial == reply->serial) model_.setAnySettingsData({});
  finish(std::move(out));
}

void SettingsExchange::tickVideo() {
  ExchangeOutcome out;
  ++ticks_;
  if (spec_.kind == ExchangeKind::VideoRead) {
    if (!video_->result) {
      if (ticks_ < spec_.budget) return;
      out.messageKey = spec_.failedKey;
      out.timedOut = true;
      out.result = -1;
      finish(std::move(out));
      return;
    }
    const int result = *video_->result;
    if (result < 0 && !retried_ && !RefusalIsFinal(VideoResultReason(result))) {
      // One more try, still without blocking: a new wait and a new request; a later tick takes it.
      retried_ = true;
      sendVideo();
      return;
    }
    out.result = result;
    if (result < 1) {
      out.end = ExchangeOutcome::End::Message;
      out.messageKey = spec_.refusalKey(VideoResultReason(result));
    } else {
      out.end = ExchangeOutcome::End::Loaded;
    }
    finish(std::move(out));
    return;
  }

  // Video write.
  if (report_in_ < 0) {
    if (ticks_ < spec_.budget) return;
    out.messageKey = spec_.failedKey;
    out.timedOut = true;
    out.result = -1;
    finish(std::move(out));
    return;
  }
  if (--report_in_ > 0) return;
  const int result = video_->result.value_or(-1);
  out.result = result;
  out.end = ExchangeOutcome::End::Message;
  if (result >= 0) out.messageKey = std::string(kUpdateSettingsSuccess);
  else out.messageKey = spec_.refusalKey(VideoResultReason(result));
  finish(std::move(out));
}

void SettingsExchange::finish(ExchangeOutcome outcome) {
  ticker_->stop();
  running_ = false;
  outcome.ticks = ticks_;
  if (video_) {
    // A wait still under way (the budget ran out first) ends unheard.
    video_->owner = nullptr;
    video_.reset();
  }
  if (LogOn(LOG_STATE))
    link::print_log1("\nsettings %s awaiting %d ended at tick %d: %s\n", KindName(spec_.kind), spec_.awaitedReply,
                     ticks_, outcome.messageKey.empty() ? "no message" : outcome.messageKey.c_str());
  Finished done = std::move(finished_);
  finished_ = nullptr;
  if (done) done(outcome);
}

}  // namespace ostrel::settings
