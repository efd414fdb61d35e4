// The pacing core of a channel's video view: which stored video rows are due, decoding them, the
// trim of the live store, and feeding stored audio rows to the sound stage. A picture is shown
// when its time is at most 100 ms ahead of the sound actually heard (or, without sound, of the
// wall clock since the first picture); a decode error skips to the next key row.
//
// The view ticks it (videoDecode every 1/60 s, playbackAudio every 0.1 s) on one thread. Rows are
// read under the channel's ring and store locks, which are released before anything is decoded.
//
// A tick splits into three steps so the decoding can leave the GUI thread: planDecode (the pacing:
// which rows are due), RunDecodeJob (the decoder, on any one thread) and finishDecode (what the
// decodes' results decide: the next key row after an error, the trim). Between planDecode and
// finishDecode nothing else may tick the player; videoDecode runs the three in a row.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio_output.h"
#include "channel_state.h"
#include "frame_row.h"
#include "video_decoder.h"

namespace ostrel::media {

// What the player tells the tile.
class PlayerEvents {
 public:
  virtual ~PlayerEvents() = default;
  virtual void setDoubleValue(double seconds) = 0;  // local playback position
  virtual void renderDataOver() = 0;                // a played recording has ended
  // The stream carries sound that cannot be heard here (no output device): told once.
  virtual void soundUnavailable() {}
};

// The view's pacing fields.
struct PlayerViewState {
  int64_t last_rendered_frame_rid = 0;
  int64_t last_frame_rendered_time_ms = 0;
  int64_t pts_ms_of_first_frame = 0;
  bool first_frame_pts_init_done = false;
  uint64_t baseTime_ms = 0;
  uint64_t currentTime_ms = 0;
  bool waitNextIFrame = false;
  bool isDecodeVideo = false;
  bool hasAudio = false;
  bool isG711 = false;
  bool first_audio_frame_pts_init_done = false;
  int64_t playback_last_read_audio_index = 0;
  uint64_t render_data_index_value = 0;  // changes with every decoded row
  int32_t RemainBufSize = 0;
  bool IsFirstIFrmae = false;
  int64_t waitTimeDiff = 0;
  int64_t extendSystemTime = 0;
  int64_t video_ptss = 0, video_ptsms = 0, audio_ptss = 0, audio_ptsms = 0;
};

// The rows one tick found due, in ascending ID, for the decoder.
struct DecodeJob {
  std::vector<FrameRow> rows;
  // Per row: the view's very first row gets a second try (a decoder just opened may need the
  // parameter sets twice).
  std::vector<bool> retryOnError;
  bool h264 = true;
  bool empty() const { return rows.empty(); }
};

// What the decoder made of a job.
struct DecodeOutcome {
  size_t decoded = 0;      // rows decoded, a failing last one included
  bool failed = false;     // the last decoded row could not be decoded; the rest were left
  bool picture = false;    // some decode gave a picture
  bool cancelled = false;  // stopped before the end: the tick is dropped
};

// Decodes the job's rows in order, up to the first that fails. cancel, when set, is read between
// rows.
DecodeOutcome RunDecodeJob(VideoStage &video, const DecodeJob &job, const std::atomic<bool> *cancel = nullptr);

class ChannelPlayer {
 public:
  ChannelPlayer(ChannelState &state, PlayerStore &store, VideoStage &video, AudioStage &audio, MediaClock clock,
                PlayerEvents *events = nullptr);

  // The view starts showing the channel: jitter is measured afresh and one row per tick is read
  // until the demultiplexer has a frame rate.
  void start();
  // True when a row was decoded in this tick and the last decode gave a picture to show.
  bool videoDecode();
  // The pacing half of a tick. The job may be empty; finishDecode must follow either way.
  const DecodeJob &planDecode();
  // The rest of the tick once the job's decodes are known; videoDecode's result. A cancelled
  // outcome drops the tick: the rows stay unconsumed.
  bool finishDecode(const DecodeOutcome &outcome);
  // A tick is planned and not finished.
  bool tickPending() const { return pending_.active; }
  void playbackAudio();
  void startAudio();
  void stopAudio();
  // After a pause or a seek the next picture sets the time bases again.
  void restartTimeBase() { view.first_frame_pts_init_done = false; }

  bool audioRunning() const { return audio_running_; }

  // Paused by the tile. The end-of-data signals of the SD-card and Dropbox playbacks are the
  // link's (link_state.h), read and written there.
  std::atomic<bool> isPaused{false};

  PlayerViewState view;

  // What the player did, for the benchmark and tests.
  struct Counters {
    uint64_t rowsDecoded = 0;   // video rows given to the decoder (one picture per tick is shown)
    uint64_t keyWaitSkips = 0;  // rows passed over waiting for the next key row
  };
  const Counters &counters() const { return counters_; }

 private:
  // What a tick's row loop writes, kept aside until the decodes are known: a decode error stops
  // the loop at that row, so what later rows would have written must not land.
  struct Scratch {
    PlayerViewState view;
    int64_t currentFramePts = 0;        // the channel's pts_ms_of_current_frame
    std::optional<int32_t> keyRefID;    // the channel's KeyRefID
    std::optional<int64_t> audioClock;  // the audio clock, set by a first picture
    int32_t consumed = 0;               // rows taken off the channel's bufferSize
    int64_t trimAt = 0;                 // key row before which the live store is trimmed
    uint32_t keyWaitSkips = 0;          // rows passed over on the way to a key row
  };
  struct PendingTick {
    bool active = false;
    bool live = false;
    bool endsWithoutDecode = false;  // the plan alone is the tick (nothing to decode)
    bool result = false;             // its result then
    std::vector<Scratch> afterRow;   // per job row: the loop's state after decoding it
    Scratch end;                     // the loop's state when every decode succeeds
  };

  bool playbackMode() const;
  bool localPlayback() const;
  // The pictures follow the sound heard: the stream has sound and it can be played. Otherwise
  // they keep the wall clock from their first picture, at the camera's own rate.
  bool pacedBySound(const PlayerViewState &v) const { return v.hasAudio && audio_.canPlay(); }
  // The engine has sent the whole SD-card file (and the player has not yet shown all of it).
  bool sdFileReceived() const;
  // A Dropbox playback whose download has ended: no more data will come.
  bool dropboxDownloadOver() const;
  Scratch scratchNow() const;
  // Plan the tick into job_ and pending_.
  void planLive(uint64_t now);
  void planPlayback(uint64_t now);
  // Adds a row to the job and notes the state after its decode.
  void queueRow(FrameRow &&row, Scratch &s);
  void apply(const Scratch &s);
  bool due(const Scratch &s, int64_t p, uint64_t now, bool live) const;
  bool dueByAudioClock(const Scratch &s, int64_t p, uint64_t now, bool live) const;
  void firstPicture(Scratch &s, const FrameRow &row, uint64_t now);
  // A stored row went to the decoder at `now`: how long its picture stays before the next.
  void noteShown(int64_t p, uint64_t now);
  void endWithoutDecode(bool result) {
    pending_.endsWithoutDecode = true;
    pending_.result = result;
  }

  ChannelState &state_;
  PlayerStore &store_;
  VideoStage &video_;
  AudioStage &audio_;
  MediaClock clock_;
  PlayerEvents *events_;
  bool audio_running_ = false;
  bool end_told_ = false;
  bool silence_told_ = false;
  bool tail_flushed_ = false;  // the SD-card file's last picture was taken out of assembly
  // Stored playback: when the newest picture went to the decoder, its time, and how long it is
  // shown (the distance between the last two pictures; a tenth of a second until two are known).
  uint64_t shownAt_ = 0;
  int64_t shownPts_ = 0;
  int64_t shownFor_ = 100;
  std::vector<FrameRow> rows_;
  DecodeJob job_;
  PendingTick pending_;
  Counters counters_;
};

}  // namespace ostrel::media
