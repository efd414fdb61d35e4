// The pacing core of a channel's video view: which stored video rows are due, decoding them, the
// trim of the live store, and feeding stored audio rows to the sound stage. A picture is shown
// when its time is at most 100 ms ahead of the sound actually heard (or, without sound, of the
// wall clock since the first picture); a decode error skips to the next key row.
//
// The view ticks it (videoDecode every 1/60 s, playbackAudio every 0.1 s) on one thread. Rows are
// read under the channel's ring and store locks, which are released before anything is decoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio_output.h"
#include "channel_state.h"
#include "frame_row.h"
#include "video_decoder.h"

// What the player tells the tile.
class PlayerEvents {
 public:
  virtual ~PlayerEvents() = default;
  virtual void setDoubleValue(double seconds) = 0;  // local playback position
  virtual void renderDataOver() = 0;                // a played recording has ended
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

class ChannelPlayer {
 public:
  ChannelPlayer(ChannelState &state, PlayerStore &store, VideoStage &video, AudioStage &audio, MediaClock clock,
                PlayerEvents *events = nullptr);

  // The view starts showing the channel: jitter is measured afresh and one row per tick is read
  // until the demultiplexer has a frame rate.
  void start();
  // True when a row was decoded in this tick and the last decode gave a picture to show.
  bool videoDecode();
  void playbackAudio();
  void startAudio();
  void stopAudio();
  // After a pause or a seek the next picture sets the time bases again.
  void restartTimeBase() { view.first_frame_pts_init_done = false; }

  bool audioRunning() const { return audio_running_; }

  // Playback signals from the tile, the SD-card and Dropbox browsers.
  std::atomic<bool> isPaused{false};
  std::atomic<int32_t> SDFile_ReceiveStatus{0};  // 235: the engine finished sending the file
  std::atomic<int32_t> SDFile_PlayFinishedStatus{0};
  std::atomic<bool> dropbox_receiveDataFinishFlag{false};

  PlayerViewState view;

 private:
  bool playbackMode() const;
  bool localPlayback() const;
  bool videoDecodeLive();
  bool videoDecodePlayback();
  // Decodes one row (the very first row of the view gets a second try). False on failure.
  bool decodeRow(const FrameRow &row, bool &picture);
  bool due(int64_t p, uint64_t now, bool live) const;
  bool dueByAudioClock(int64_t p, uint64_t now, bool live) const;
  void firstPicture(const FrameRow &row, uint64_t now);

  ChannelState &state_;
  PlayerStore &store_;
  VideoStage &video_;
  AudioStage &audio_;
  MediaClock clock_;
  PlayerEvents *events_;
  bool audio_running_ = false;
  bool end_told_ = false;
  std::vector<FrameRow> rows_;
};
