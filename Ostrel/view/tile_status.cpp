/*
 * Turns a channel's status byte into its tile's reaction by a linear search of the status table,
 * and times out a connection that stays below playing. Alongside these are the duplicate-play test
 * over all tiles, the settings check that picks the no-server text, and the SD-card file name
 * reader.
 */
#include "view/tile_status.h"

#include <string>

#include "base/config.h"
#include "base/clock.h"

namespace ostrel::view {

StatusReaction ReactionFor(uint8_t status, bool sdPlayback, bool quietDisconnect) {
  StatusReaction r;
  for (const StatusRow &row : kStatusTable) {
    if (row.status != status) continue;
    r.known = true;
    r.text = row.text;
    r.stop = row.stop;
    r.flag = row.flag;
    r.playing = status == 4;
    if (row.alert) r.alert = row.text;
    // Status 6 replaces the table's alert: none when quiet, otherwise a key chosen by whether the
    // play was SD playback.
    if (status == 6) r.alert = quietDisconnect ? nullptr : (sdPlayback ? "retrieve failed" : "disconnected");
    return r;
  }
  return r;
}

std::optional<uint8_t> StatusWatch::tick(uint8_t current) {
  if (timed_out_) return std::nullopt;
  const uint64_t now = clock_();
  if (current != last_) {
    last_ = current;
    if (current != 6) deadline_ = now + kWaitMs;
    return current;
  }
  // Only statuses below 4 time out, and only after a change has set a deadline; 7 is reported
  // once, and every later tick returns nothing.
  if (current < 4 && deadline_ != 0 && now >= deadline_) {
    timed_out_ = true;
    return uint8_t{7};
  }
  return std::nullopt;
}

bool CheckIDRePlay(std::span<const TileIdentity> tiles, const QString &camID, int channel, bool dropboxOnChannel) {
  if (dropboxOnChannel) return false;
  if (channel < 0 || static_cast<size_t>(channel) >= tiles.size()) return false;
  // The mode compared is the channel's own entry, so a live play and an SD play of one camera are
  // not duplicates.
  const bool mode = tiles[static_cast<size_t>(channel)].sdPlaying;
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (static_cast<int>(i) == channel) continue;
    const TileIdentity &t = tiles[i];
    if (t.isPlaying && t.camID == camID && t.sdPlaying == mode) return true;
  }
  return false;
}

const char *NoServerKey(bool serversConfigured) {
  return serversConfigured ? "no rendezvous server answered" : "no rendezvous server set";
}

bool RendezvousServersConfigured() {
  const Settings &settings = CurrentSettings();
  for (const char *n : {"1", "2", "3"}) {
    const std::string i(n);
    if (!settings.text("rendezvous_" + i + "_host").empty() || !settings.text("rendezvous_" + i + "_ip").empty())
      return true;
  }
  return false;
}

uint64_t MonotonicMs() { return gettime_ms(); }

std::optional<QString> SdFileDateTime(const QString &file) {
  // Eight digits of the day, "/", six of the start time.
  if (file.size() < 15 || file[8] != QLatin1Char('/')) return std::nullopt;
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
    if (!file[i].isDigit()) return std::nullopt;
  return QStringLiteral("%1/%2/%3\t%4:%5:%6")
      .arg(file.mid(0, 4), file.mid(4, 2), file.mid(6, 2), file.mid(9, 2), file.mid(11, 2), file.mid(13, 2));
}

}  // namespace ostrel::view
