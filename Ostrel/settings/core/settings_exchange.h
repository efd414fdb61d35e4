// One settings exchange with one camera: a request, the one reply that answers it, a budget of
// one-second ticks and an outcome. The panel, the settings windows and the small windows run
// every read, write, reboot, login, night-mode, Wi-Fi and video request through it.
//
// Page requests (reply store): just before sending, the exchange takes a ticket with
// ShareData::beginSettingsExchange(camID, {request + 1}) (which empties the store); each tick
// looks only at replyFor(ticket). Replies of an earlier or cancelled exchange, of another camera,
// or of another type (an 89, say) never complete it.
//
// Video requests (reply 12 / 14): sent through the VideoRequestQueue, the result wait registered
// before the request; the wait's result is kept and the next tick consumes it. A failed read is
// retried once, unless its refusal is final (RefusalIsFinal); a write reports five ticks after its
// result (the ticker restarts when the result arrives, so that is 5.0 s with the real ticker).
//
// Each exchange counts its own ticks from 0 and has its whole budget; start() on a running
// exchange cancels it first. cancel() stops the ticks and drops the ticket: an answer that still
// arrives for it is logged and dropped, never taken by the next exchange.
//
// GUI thread only.
#pragma once

#include <QMetaObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/wsq_codes.h"
#include "link/reply_store.h"
#include "link/result_wait.h"
#include "settings/core/dialogs.h"
#include "settings/core/settings_link.h"
#include "settings/core/ticker.h"

namespace ostrel::link {
class ShareData;
}

namespace ostrel::settings {

class VideoRequestQueue;

// Message keys of the exchanges.
inline constexpr std::string_view kGetSettingsFailed = "get settings failed";
inline constexpr std::string_view kUpdateSettingsFailed = "update settings failed";
inline constexpr std::string_view kUpdateSettingsSuccess = "update settings success";
inline constexpr std::string_view kAdminInvalid = "admin username or password is invalid";
inline constexpr std::string_view kPleaseReboot = "please reboot the camera";
inline constexpr std::string_view kGetNightModeFailed = "get night mode settings failed";
inline constexpr std::string_view kWifiTestFailed = "wifi Test Failed";
// The camera's failure reason for a wrong administrator user name or password.
inline constexpr int kReasonWrongAdmin = 26;
// The video write's result for that reason (-(10 + 26)).
inline constexpr int kVideoResultWrongAdmin = -36;
// The engine's reason for a camera ID it cannot use (nothing was sent for it): the same words as
// the play of such an ID shows, whatever the request.
inline constexpr int kReasonCameraIdInvalid = ERR_CAMID_INVALID;
inline constexpr int kVideoResultCameraIdInvalid = -(10 + ERR_CAMID_INVALID);
inline constexpr std::string_view kCameraIdNotValid = "camera ID not valid";

// The failure reason a video wait's result carries (-(10 + reason)); 0 when it carries none.
constexpr int VideoResultReason(int result) { return result < -10 ? -result - 10 : 0; }
// Whether sending a failed read again cannot change its answer. The engine refuses a camera ID it
// cannot use at once, before anything goes to a camera, and refuses it the same way every time:
// a second try would only keep the user waiting for the same words.
constexpr bool RefusalIsFinal(int reason) { return reason == kReasonCameraIdInvalid; }
// The text of a refusal for `reason`. Reason 11 is the engine's own and has its words whatever the
// request; the camera's wrong-administrator reason (26) has its words only while `reasonText` is
// on; every other refusal shows `failedKey`.
std::string RefusalKey(int reason, std::string_view failedKey, bool reasonText = true);

enum class ExchangeKind : uint8_t {
  Read,        // a page read, the login, the night-mode read, the Wi-Fi scan
  Write,       // a page write, the night-mode write, the Wi-Fi join
  Reboot,      // 132/133: a reply with code 0 holds the exchange to the end of its budget
  VideoRead,   // GetVideoSettings: result wait on 12, one retry
  VideoWrite,  // SetVideoSettings: result wait on 14, reported five ticks after the result
};

struct ExchangeSpec {
  SettingsRequest request;
  ExchangeKind kind = ExchangeKind::Read;
  // Ticks without an accepted reply before the exchange gives up.
  int budget = 30;
  // The reply type awaited; 0 takes request.replyType().
  int awaitedReply = 0;
  // Replies that name no camera (night mode) must come for this window. Any by default: the engine
  // answers every settings job on its job window, not on the window the request named. A reply
  // that names a camera is matched by its camera ID whatever the window.
  int window = link::kAnyWindow;
  // Time-out text and refusal text. While `reasonText` is on, a refusal with reason 26 shows
  // kAdminInvalid instead; one with reason 11 shows kCameraIdNotValid in every exchange.
  std::string failedKey;
  bool reasonText = true;
  // A successful write appends "\n\n" and kPleaseReboot (the PPPoE write).
  bool rebootNote = false;

  // Defaults by request: budget 30 and "get settings failed"; the night-mode read 15 ticks and
  // "get night mode settings failed" whatever the camera's reason. A reply 125 (the login-account
  // read) ends the exchange silently.
  static ExchangeSpec read(SettingsRequest request);
  // Budget 30 and "update settings failed"; the Wi-Fi join (network sub-page 2 or 4) 70 ticks and
  // "wifi Test Failed" (its caller acts on any reply 103, whatever its code). The reboot note for
  // the PPPoE write (106) only.
  static ExchangeSpec write(SettingsRequest request);
  // The reboot (request 132), budget 30, "get settings failed".
  static ExchangeSpec reboot(SettingsRequest request);
  // The video read carries no credentials: only the engine's reason has words of its own.
  static ExchangeSpec videoRead(const QString &camID);
  static ExchangeSpec videoWrite(const QString &camID, const Credentials &credentials);

  // The text of this exchange's refusal for `reason` (RefusalKey with its own failure text).
  std::string refusalKey(int reason) const { return RefusalKey(reason, failedKey, reasonText); }
};

struct ExchangeOutcome {
  enum class End : uint8_t {
    Loaded,   // a read's accepted reply with code 0 (or a video read's positive result)
    Message,  // show messageKey (success or failure)
    Silent,   // reply 125, the end of the reboot hold: nothing to show
  };
  End end = End::Message;
  std::string messageKey;
  bool rebootNote = false;  // append "\n\n" + kPleaseReboot to the message
  bool timedOut = false;    // the budget ran out
  // The awaited reply whenever it came (every end but a time-out and the video kinds).
  std::optional<link::SettingsReply> reply;
  int responseCode = 0;  // of the reply (0 when none)
  int failedReason = 0;
  int result = 0;        // video kinds: the wait's result
  int ticks = 0;         // ticks counted when the exchange ended

  bool loaded() const { return end == End::Loaded; }
  // The text to show: the looked-up key, plus "\n\n%@" with the looked-up reboot note.
  QString text(const std::function<QString(std::string_view key)> &lookup) const;
};

class SettingsExchange {
 public:
  using Finished = std::function<void(const ExchangeOutcome &)>;

  // `model` holds the reply store (ShareData::instance() in the application, a private one in
  // tests); `queue` serialises the video requests (the application's by default).
  SettingsExchange(SettingsLink &link, link::ShareData &model, std::unique_ptr<Ticker> ticker);
  SettingsExchange(SettingsLink &link, link::ShareData &model, std::unique_ptr<Ticker> ticker,
                   VideoRequestQueue &queue);
  ~SettingsExchange();  // cancels
  SettingsExchange(const SettingsExchange &) = delete;
  SettingsExchange &operator=(const SettingsExchange &) = delete;

  // Cancels a running exchange, takes the ticket, sends the request and starts the ticks.
  // `finished` runs once, from a tick, when the exchange ends by itself (never after cancel);
  // it may start the next exchange. Returns the send result (0 for a queued video request).
  int start(const ExchangeSpec &spec, Finished finished);
  // Stops the ticks and drops the ticket; a late answer is logged and dropped.
  void cancel();

  bool running() const { return running_; }
  // Ticks of the running (or last) exchange.
  int ticks() const { return ticks_; }
  const ExchangeSpec &spec() const { return spec_; }
  Ticker &ticker() { return *ticker_; }

 private:
  struct VideoSlot;
  void tick();
  void tickStore();
  void tickVideo();
  void finish(ExchangeOutcome outcome);
  void sendVideo();
  void onReplyArrived(const link::SettingsReply &reply);

  SettingsLink &link_;
  link::ShareData &model_;
  std::unique_ptr<Ticker> ticker_;
  VideoRequestQueue &queue_;

  ExchangeSpec spec_;
  Finished finished_;
  bool running_ = false;
  int ticks_ = 0;
  link::SettingsTicket ticket_;
  bool hold_ = false;  // the reboot was accepted: wait out the budget
  std::optional<link::SettingsReply> held_;
  std::shared_ptr<VideoSlot> video_;
  bool retried_ = false;
  int report_in_ = -1;  // video write: ticks left before the result is reported

  // The ticket of a cancelled exchange, watched so that its late answer is logged.
  std::optional<link::SettingsTicket> late_;
  QMetaObject::Connection arrivals_;
};

}  // namespace ostrel::settings
