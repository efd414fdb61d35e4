#include "channel_player.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "media_log.h"

namespace {

// A picture may run this far ahead of the sound heard.
constexpr int64_t kAheadOfAudioMs = 100;
// Reception silent this long is a gap: sound speed ends and the audio clock is stamped afresh.
constexpr int64_t kGapMs = 1500;
constexpr int64_t kMaxExtendMs = 10000;
constexpr int32_t kSdFileFinished = 235;
constexpr int kAudioRowsPerPass = 5;

}  // namespace

ChannelPlayer::ChannelPlayer(ChannelState &state, PlayerStore &store, VideoStage &video, AudioStage &audio,
                             MediaClock clock, PlayerEvents *events)
    : state_(state), store_(store), video_(video), audio_(audio), clock_(std::move(clock)), events_(events) {}

void ChannelPlayer::start() {
  state_.jitterValue = 0;
  state_.systemBaseTime = 0;
  state_.renderLimitValue = 1;
}

bool ChannelPlayer::playbackMode() const { return state_.playbackMode(); }

bool ChannelPlayer::localPlayback() const { return state_.isPlaybackStatus.load() && !state_.SD_playingFlag.load(); }

bool ChannelPlayer::decodeRow(const FrameRow &row, bool &picture) {
  ++view.render_data_index_value;
  const bool h264 = state_.stream.isH264Stream.load();
  DecodeResult r = video_.decode(row.frame.data(), row.frame.size(), h264);
  // The very first row of a view gets a second chance: a decoder that has just been opened may
  // need the parameter sets twice.
  if (r == DecodeResult::kError && view.last_rendered_frame_rid == 0)
    r = video_.decode(row.frame.data(), row.frame.size(), h264);
  state_.bufferSize -= 1;
  picture = r == DecodeResult::kPicture;
  if (r == DecodeResult::kError) {
    MEDIA_BAD_INPUT("\n Err- video decode error!");
    view.waitNextIFrame = true;
    return false;
  }
  return true;
}

void ChannelPlayer::firstPicture(const FrameRow &row, uint64_t now) {
  const int64_t p = row.ptsMs();
  view.pts_ms_of_first_frame = p;
  state_.pts_ms_of_current_frame = p;
  view.baseTime_ms = now;
  state_.pacing.latest_played_audio_pts = p;
  view.first_frame_pts_init_done = true;
}

bool ChannelPlayer::due(int64_t p, uint64_t now, bool live) const {
  if (view.hasAudio) return p <= state_.pacing.latest_played_audio_pts.load() + kAheadOfAudioMs;
  const int64_t elapsed = static_cast<int64_t>(now - view.baseTime_ms) + (live ? view.extendSystemTime : 0);
  return p - view.pts_ms_of_first_frame <= elapsed;
}

bool ChannelPlayer::dueByAudioClock(int64_t p, uint64_t now, bool live) const {
  // Between two finished buffers the audio clock is extrapolated with the wall clock.
  const uint64_t stamp = state_.pacing.audio_unqueue_system_time_ms.load();
  if (stamp == 0) return false;
  if (live && state_.pacing.isWaitUpdateUnqueueSystime.load()) return false;
  return state_.pacing.latest_played_audio_pts.load() + static_cast<int64_t>(now - stamp) + kAheadOfAudioMs >= p;
}

bool ChannelPlayer::videoDecode() { return playbackMode() ? videoDecodePlayback() : videoDecodeLive(); }

bool ChannelPlayer::videoDecodePlayback() {
  if (isPaused.load()) return false;
  const uint64_t now = clock_();
  SharedPacing &pacing = state_.pacing;
  rows_.clear();
  {
    std::lock_guard<std::mutex> store(state_.db_mutex);
    if (!store_.isOpen()) return false;
    if (!pacing.isPlaySound.load()) {
      int64_t newest = 0;
      if (!store_.newestVideoTime(newest)) return false;
      view.video_ptss = newest / 1000;
      view.video_ptsms = newest % 1000;
      if (view.last_frame_rendered_time_ms == 0) {
        view.last_frame_rendered_time_ms = newest;
        return false;
      }
      const bool enough = newest - view.last_frame_rendered_time_ms >= state_.bufferStartPtsms.load() ||
                          SDFile_ReceiveStatus.load() != 0 || state_.isPlaybackStatus.load() ||
                          (dropbox_receiveDataFinishFlag.load() && state_.dropbox_playingFlag.load());
      if (!enough) return false;
      pacing.isPlaySound = 1;
    }
    store_.videoRowsAfter(view.last_rendered_frame_rid, 1, rows_);
  }

  if (rows_.empty()) {
    // The end of a recording is told once, not on every tick that finds no further row.
    bool over = false;
    if (SDFile_ReceiveStatus.load() == kSdFileFinished) {
      SDFile_ReceiveStatus = 0;
      SDFile_PlayFinishedStatus = 1;
      over = true;
    } else if (localPlayback() && state_.channel == 6) {
      over = !end_told_;
    } else if (dropbox_receiveDataFinishFlag.load() && state_.dropbox_playingFlag.load()) {
      state_.dropbox_playingFlag = false;
      over = true;
    }
    if (over) {
      end_told_ = true;
      if (events_) events_->renderDataOver();
    }
    return false;
  }
  end_told_ = false;

  const FrameRow &row = rows_.front();
  const int64_t p = row.ptsMs();
  view.video_ptss = row.ptss;
  view.video_ptsms = row.ptsms;
  bool ok = false, picture = false;
  if (!view.first_frame_pts_init_done) {
    firstPicture(row, now);
    if (localPlayback() && events_) events_->setDoubleValue(static_cast<double>(row.ptss));
    ok = decodeRow(row, picture);
  } else {
    view.currentTime_ms = now;
    state_.pts_ms_of_current_frame = p;
    if (localPlayback() && events_) events_->setDoubleValue(static_cast<double>(row.ptss));
    if (view.waitNextIFrame && !row.isKey) {
      state_.bufferSize -= 1;
      view.last_rendered_frame_rid = row.id;
      view.last_frame_rendered_time_ms = p;
      return false;
    }
    view.waitNextIFrame = false;
    view.isDecodeVideo = due(p, now, false);
    if (!view.isDecodeVideo && !dueByAudioClock(p, now, false)) return false;
    ok = decodeRow(row, picture);
  }
  view.last_rendered_frame_rid = row.id;
  view.last_frame_rendered_time_ms = state_.pts_ms_of_current_frame.load();
  return ok && picture;
}

bool ChannelPlayer::videoDecodeLive() {
  const uint64_t now = clock_();
  SharedPacing &pacing = state_.pacing;
  if (pacing.isSoundSpeed.load() && !view.hasAudio) view.extendSystemTime += 100;
  if (state_.wait4buf.load()) {
    MEDIA_INFO_LIMITED("\nPlease wait for buffer~");
    return false;
  }

  rows_.clear();
  {
    std::lock_guard<std::mutex> ring(state_.index_rw_mutex);
    const int32_t apart = std::abs(state_.frame_index - state_.display_index);
    view.RemainBufSize = state_.index_reversal ? apart : kRingSlots - apart;
    int32_t slot = 0;  // the slot the follower leaves in this tick
    if (!state_.index_reversal && state_.display_index == state_.frame_index) {
      // Nothing new has arrived.
      const uint64_t received = state_.receive_data_system_time.load();
      view.waitTimeDiff = received != 0 && now > received ? static_cast<int64_t>(now - received) : 0;
      if (view.waitTimeDiff >= kGapMs) {
        pacing.isSoundSpeed = 0;
        state_.jitterStateTemp = 0;
        pacing.isWaitUpdateUnqueueSystime = true;
      }
    } else {
      if (view.waitTimeDiff >= kGapMs) {
        // A reception gap has ended: buffer its length (whole seconds) more from now on.
        const int64_t extend = pacing.extendBufferSeconds.load();
        if (extend <= kMaxExtendMs - 1) {
          pacing.extendBufferSeconds =
              extend + view.waitTimeDiff < kMaxExtendMs ? extend + view.waitTimeDiff / 1000 * 1000 : kMaxExtendMs;
        }
        view.waitTimeDiff = 0;
      }
      slot = state_.display_index;
      if (++state_.display_index >= kRingSlots) {
        state_.display_index = 0;
        if (state_.index_reversal)
          state_.index_reversal = false;
        else
          MEDIA_ERR("\n Err3 - frame_index=%d, display_index=%d \n", state_.frame_index, state_.display_index);
      }
    }
    if (!view.IsFirstIFrmae) {
      if (!state_.ESFrame[slot].isKey) {
        MEDIA_INFO_LIMITED("\n nnnnnn\n");
        return false;
      }
      view.IsFirstIFrmae = true;
    }

    std::lock_guard<std::mutex> store(state_.db_mutex);
    if (!store_.isOpen()) return false;
    if (!pacing.isPlaySound.load()) {
      int64_t newest = 0;
      if (!store_.newestVideoTime(newest)) return false;
      view.video_ptss = newest / 1000;
      view.video_ptsms = newest % 1000;
      if (newest - view.last_frame_rendered_time_ms < state_.bufferStartPtsms.load()) return false;
      pacing.isPlaySound = 1;
      if (!view.hasAudio) view.baseTime_ms = now;
    }
    store_.videoRowsAfter(view.last_rendered_frame_rid, std::max<int32_t>(1, state_.renderLimitValue.load()), rows_);
    if (rows_.empty() && pacing.isWaitUpdateUnqueueSystime.load()) {
      pacing.isWaitUpdateUnqueueSystime = false;
      pacing.latest_played_audio_pts = 0;
      if (!view.hasAudio) {
        // Without sound the wall-clock pacing starts again from the last picture.
        pacing.isPlaySound = 0;
        view.pts_ms_of_first_frame = view.last_frame_rendered_time_ms;
      }
    }
  }

  // The rows are copies: the locks are free while the decoder works.
  bool decoded = false, lastOk = true, picture = false;
  int64_t trimAt = 0;
  for (const FrameRow &row : rows_) {
    const int64_t p = row.ptsMs();
    view.video_ptss = row.ptss;
    view.video_ptsms = row.ptsms;
    bool pic = false;
    if (!view.first_frame_pts_init_done) {
      firstPicture(row, now);
      state_.KeyRefID = 1;
    } else {
      if (row.isKey) {
        view.waitNextIFrame = false;
        state_.KeyRefID = static_cast<int32_t>(row.id);
        trimAt = row.id;
      }
      if (view.waitNextIFrame) {
        // Passed over on the way to the next key row; remembered so it is not counted twice.
        state_.bufferSize -= 1;
        view.last_rendered_frame_rid = row.id;
        view.last_frame_rendered_time_ms = state_.pts_ms_of_current_frame.load();
        continue;
      }
      state_.pts_ms_of_current_frame = p;
      view.currentTime_ms = now;
      view.isDecodeVideo = due(p, now, true);
      if (!view.isDecodeVideo && !dueByAudioClock(p, now, true)) break;
    }
    lastOk = decodeRow(row, pic);
    decoded = true;
    picture = picture || pic;
    view.last_rendered_frame_rid = row.id;
    view.last_frame_rendered_time_ms = state_.pts_ms_of_current_frame.load();
    if (!lastOk) break;
  }

  if (trimAt > 0) {
    // The live store keeps only the group of pictures being shown and what came after it.
    std::lock_guard<std::mutex> store(state_.db_mutex);
    if (store_.isOpen() && state_.gRecordingFlag.load() == 0 && store_.lastInsertRowId() > 0) {
      state_.recordingFileLength = 0;
      store_.trimBefore(trimAt);
    }
  }
  return decoded && lastOk && picture;
}

void ChannelPlayer::startAudio() {
  view.first_audio_frame_pts_init_done = false;
  audio_running_ = true;
}

void ChannelPlayer::stopAudio() {
  audio_running_ = false;
  state_.pacing.isPlaySound = 0;
  state_.pacing.audio_unqueue_system_time_ms = 0;
  state_.audio_temp_pes_pts = -1;
  view.isG711 = false;
  view.playback_last_read_audio_index = 0;
  view.first_audio_frame_pts_init_done = false;
}

void ChannelPlayer::playbackAudio() {
  if (!audio_running_ || isPaused.load()) return;
  std::vector<FrameRow> rows;
  {
    std::lock_guard<std::mutex> store(state_.db_mutex);
    if (!store_.isOpen()) return;
    store_.audioRowsAfter(view.playback_last_read_audio_index, kAudioRowsPerPass, rows);
  }
  int64_t position = view.playback_last_read_audio_index;
  bool played = false;
  for (const FrameRow &row : rows) {
    if (!view.first_audio_frame_pts_init_done) {
      view.first_audio_frame_pts_init_done = true;
      view.hasAudio = true;
      view.isG711 = row.frame.size() == 800;
    }
    view.audio_ptss = row.ptss;
    view.audio_ptsms = row.ptsms;
    int r = audio_.do_audio_stream_decode(row.frame.data(), row.frame.size(), row.ptsMs());
    if (r == -1) {
      MEDIA_BAD_INPUT("\n Err- audio decode error!");
      // Passed over, unless something played in this pass: then it is tried again next time.
      if (!played) position = row.id;
      break;
    }
    if (r == -2) break;  // queue full: the row waits for the next pass
    position = row.id;
    played = true;
  }
  view.playback_last_read_audio_index = position;
  if (state_.pacing.isPlaySound.load()) {
    audio_.audioBufUnqueue();
    if (!view.hasAudio) stopAudio();
  }
}
