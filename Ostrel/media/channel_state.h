// Everything one channel's media pipeline shares between its stages: the stream description, the
// frame ring in which the demultiplexer assembles video, the jitter and buffering figures the
// player paces by, and the frame-store handle with its lock.
//
// Threads: the receive thread feeds the demultiplexer (or, for channel 6, an import worker); the
// GUI thread runs the player, the audio output and the tile. Scalars read across them are atomics;
// the ring, the audio assembly buffer and the store handle have their own locks. Lock order, for
// everyone: feed, then ring, then audio, then store.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "es_headers.h"
#include "frame_row.h"
#include "link/link_state.h"
#include "pts_unwrap.h"

namespace ostrel::media {

constexpr int kMediaChannels = 7;  // 0-5 live tiles, 6 playback tile
constexpr int kRingSlots = 40;

// Milliseconds on a monotonic clock; tests inject their own.
using MediaClock = std::function<uint64_t()>;
MediaClock DefaultMediaClock();

// One video frame being assembled (and, once stored, its key flag for the player's follower). Its
// bytes are the channel's VideoFrameBuf while it is assembled.
struct ESFrameSlot {
  int64_t length = 0;
  int64_t ptss = 0;
  int32_t ptsms = 0;
  int64_t pts_ms = 0;  // on the unwrapped timeline, before basetime
  bool isKey = false;
  bool isFree = true;
  // Assembled in drop mode although its first packet did not show a slice: whether it ends drop
  // mode is decided over the whole access unit when it completes.
  bool tentative = false;
};

// What the demultiplexer, the audio output and the player share about the sound: whether it may
// play and play fast, how much extra buffering a dry spell has earned, and the audio clock (the
// time of the last buffer the output finished, with when that was learnt).
struct SharedPacing {
  std::atomic<int32_t> isSoundSpeed{0};
  std::atomic<int64_t> extendBufferSeconds{0};
  std::atomic<int32_t> isPlaySound{0};
  std::atomic<int64_t> latest_played_audio_pts{0};
  std::atomic<uint64_t> audio_unqueue_system_time_ms{0};  // 0: not stamped
  std::atomic<bool> isWaitUpdateUnqueueSystime{false};
};

struct ChannelState {
  explicit ChannelState(int channel = 0);
  ChannelState(const ChannelState &) = delete;
  ChannelState &operator=(const ChannelState &) = delete;

  const int channel;
  MediaClock clock;

  // One GoTSParser call or reset at a time, whoever the callers are.
  std::mutex feed_mutex;
  // The frame ring and its indexes.
  std::mutex index_rw_mutex;
  // The audio assembly buffer.
  std::mutex audioBuf_mutex;
  // The frame store handle and every statement on it.
  std::mutex db_mutex;
  FrameSink *database = nullptr;  // under db_mutex; null while no store is open

  StreamDescription stream;

  // ---- Frame ring (index_rw_mutex) ----
  std::array<ESFrameSlot, kRingSlots> ESFrame;
  // The bytes of the frame in assembly (the slot at frame_index), capacity = size(). A frame goes
  // to the store whole as it completes, so one buffer serves every slot: a buffer per slot would
  // each keep the largest frame that ever passed through it (key frames, round the ring).
  std::vector<uint8_t> VideoFrameBuf;
  int32_t frame_index = 0;
  int32_t display_index = 0;
  bool index_reversal = false;

  // ---- Assembly (feed_mutex) ----
  int64_t pes_size = 0;        // size of the video frame in assembly
  bool pes_open = false;       // its PES announced no length: it ends at the next video PES
  bool isSameFrame = false;    // the frame continues in the next PES (64,000-byte rule)
  bool skipSplitRest = false;  // the next PES is the rest of a split frame that was refused
  int64_t video_pes_pts = -1;  // ms of the latest video PES header, -1 none
  int64_t audio_pes_pts = -1;
  int64_t last_video_pts = -1;  // a video PES without PTS takes this one
  int64_t current_pts = -1;     // the frame in assembly; -1 marks a stream start
  PtsUnwrap videoClock, audioClock;
  std::vector<uint8_t> AudioFrameBuf;  // audioBuf_mutex
  int64_t audio_index = 0;
  int32_t audio_pes_size = 0;
  std::atomic<int64_t> audio_temp_pes_pts{-1};  // last stored audio time, -1 none
  std::atomic<int64_t> basetime{0};

  std::atomic<uint8_t> DropMode{1};
  // Times the channel went into drop mode from normal reception (the benchmark reports them).
  std::atomic<uint32_t> dropModeEntries{0};
  std::atomic<bool> wait4buf{true};

  // ---- Jitter and buffering (written by the demultiplexer, read by the player) ----
  std::atomic<int32_t> jitterValue{0};
  std::atomic<int32_t> jitter_Correction{0};
  std::atomic<int32_t> frame_rate_value{0};
  int32_t frame_rate_count = 0;
  int64_t firstKeyFramePtsms = 0;
  std::atomic<int64_t> systemBaseTime{0};
  int64_t systemCurrentTime = 0;
  int64_t base_pts = 0;
  std::atomic<int64_t> bufferStartPtsms{0};
  std::atomic<int32_t> jitterState{0};
  std::atomic<int32_t> jitterStateTemp{0};
  int32_t jitterStableCnt = 0;
  int32_t jitterStableCntForExtendBuf = 0;
  std::atomic<int32_t> renderLimitValue{0};
  std::atomic<int32_t> bufferSize{0};
  SharedPacing pacing;

  // ---- Written by others, read here ----
  std::atomic<int64_t> pts_ms_of_current_frame{0};  // the player
  std::atomic<int32_t> KeyRefID{0};                 // the player
  std::atomic<bool> checkIsLAN{false};              // the camera records
  std::atomic<uint8_t> gRecordingFlag{0};           // 0 no, 1 requested, 2 recording
  std::atomic<int64_t> recordingFileLength{0};
  std::atomic<int32_t> audioValue{1};               // the camera's microphone value, 2 = on

  // ---- The link's, one copy per channel (link_state.h): read and written there ----
  bool sdPlaying() const { return ostrel::link::SD_playingFlag[channel].load(); }
  bool dropboxPlaying() const { return ostrel::link::dropbox_playingFlag[channel].load(); }
  // The local recordings pane plays on the playback tile.
  bool localPlayback() const { return channel == 6 && ostrel::link::isPlaybackStatus.load() && !sdPlaying(); }
  // When the channel's last media datagram arrived (gettime_ms), 0 none.
  uint64_t receivedAt() const { return ostrel::link::receive_data_system_time[channel].load(); }

  // A private channel that reads one whole file in order (no tile, no link): always in the
  // playback mode.
  bool wholeFile = false;

  // True in the playback modes, where the ring is not used as a ring.
  bool playbackMode() const {
    return wholeFile || sdPlaying() || dropboxPlaying() || (channel == 6 && ostrel::link::isPlaybackStatus.load());
  }
};

// The process's seven channels (0-6).
ChannelState &MediaChannel(int channel);

}  // namespace ostrel::media
