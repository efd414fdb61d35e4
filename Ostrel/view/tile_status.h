// What a tile makes of its channel's connection status: the text it shows, the alert it raises,
// whether it stops first, and the watch that turns 80 s without a picture into a wait time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include <QString>

namespace ostrel::view {

// The channel record's progress flag, which a few statuses move.
enum class ProgressFlag : uint8_t { kKeep, kSet, kClearBeforeStop, kClearAfterStop };

struct StatusRow {
  uint8_t status;
  const char *text;  // string-table key; nullptr leaves the shown text as it is
  bool alert;        // the text is also raised as an alert
  bool stop;         // the tile stops before the text is set
  ProgressFlag flag;
};

// One line per status value; values not listed change nothing.
inline constexpr StatusRow kStatusTable[] = {
    {1, nullptr, false, false, ProgressFlag::kKeep},
    {2, "handshaking", false, false, ProgressFlag::kSet},
    {3, "handshaking#2", false, false, ProgressFlag::kSet},
    {4, "loadingVideo", false, false, ProgressFlag::kKeep},
    {5, "connection failed", true, true, ProgressFlag::kKeep},
    {6, "disconnected", true, true, ProgressFlag::kKeep},
    {7, "wait timeout", true, true, ProgressFlag::kKeep},
    {11, "password error", true, true, ProgressFlag::kKeep},
    {12, "reject", true, true, ProgressFlag::kKeep},
    {13, "failed", true, true, ProgressFlag::kClearAfterStop},
    {17, "reject", true, true, ProgressFlag::kKeep},
    // Reason 11: the engine cannot use the camera ID, and nothing was sent for it.
    {21, "camera ID not valid", true, true, ProgressFlag::kClearBeforeStop},
    {22, "error", true, true, ProgressFlag::kKeep},
    {23, "error", true, true, ProgressFlag::kKeep},
    {24, "error", true, true, ProgressFlag::kKeep},
    {25, "access denied", true, true, ProgressFlag::kKeep},
    {29, "storage unavailable", true, true, ProgressFlag::kKeep},
    {33, "camera offline", true, true, ProgressFlag::kClearBeforeStop},
    // Reason 24: no rendezvous server answered; the tile tells why (NoServerKey), not "offline".
    {34, "no rendezvous server answered", true, true, ProgressFlag::kClearBeforeStop},
    {37, "access denied", true, true, ProgressFlag::kKeep},
    {235, "file finished", true, true, ProgressFlag::kKeep},
};

struct StatusReaction {
  bool known = false;       // false: nothing changes
  const char *text = nullptr;
  const char *alert = nullptr;  // nullptr: no alert
  bool stop = false;
  ProgressFlag flag = ProgressFlag::kKeep;
  bool playing = false;     // status 4: the steps after the text follow
};

// The status a lookup that no rendezvous server answered ends in (10 + reason 24).
inline constexpr uint8_t kNoServerStatus = 34;
// Its text: with no server in the settings the user is told which setting to set and where;
// with servers set, that none of them answered.
const char *NoServerKey(bool serversConfigured);
// True when any rendezvous server is named in the settings.
bool RendezvousServersConfigured();

// `sdPlayback`: the last play named an SD-card file. `quietDisconnect`: the wall is full screen or
// the tile shows an upgrade's progress, so a disconnection stops without an alert.
StatusReaction ReactionFor(uint8_t status, bool sdPlayback, bool quietDisconnect);

// The date and time an SD-card file name tells ("YYYYMMDD/HHMMSS.crf"), as the name bar shows
// them: "YYYY/MM/DD\tHH:MM:SS". Nothing for a name of another form.
std::optional<QString> SdFileDateTime(const QString &file);

// The video view's watch on the channel status, ticked every 1/60 s: a change is reported, and a
// connection that stays below "playing" for 80 s after its last change becomes a wait time-out,
// after which the view stops ticking. A change to "disconnected" sets no new deadline.
class StatusWatch {
 public:
  static constexpr uint64_t kWaitMs = 80'000;
  explicit StatusWatch(std::function<uint64_t()> clock) : clock_(std::move(clock)) {}

  // The status to report this tick, if any.
  std::optional<uint8_t> tick(uint8_t current);
  bool timedOut() const { return timed_out_; }
  uint8_t last() const { return last_; }

 private:
  std::function<uint64_t()> clock_;
  uint8_t last_ = 0;
  uint64_t deadline_ = 0;
  bool timed_out_ = false;
};

// One tile as the duplicate test sees it.
struct TileIdentity {
  bool isPlaying = false;
  QString camID;
  bool sdPlaying = false;
};
// True when a tile other than `channel` plays `camID` in the same SD-card mode as `channel`.
// A Dropbox playback on `channel` is never a duplicate.
bool CheckIDRePlay(std::span<const TileIdentity> tiles, const QString &camID, int channel, bool dropboxOnChannel);

// Milliseconds on the monotonic clock.
uint64_t MonotonicMs();

}  // namespace ostrel::view
