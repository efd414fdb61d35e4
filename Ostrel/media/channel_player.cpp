#include "channel_player.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "media_log.h"
#include "ts_demux.h"

namespace ostrel::media {

namespace {

// A picture may run this far ahead of the sound heard.
constexpr int64_t kAheadOfAudioMs = 100;
// Reception silent this long is a gap: sound speed ends and the audio clock is stamped afresh.
constexpr int64_t kGapMs = 1500;
constexpr int64_t kMaxExtendMs = 10000;
constexpr uint8_t kSdFileFinished = ostrel::link::kStatusFileFinished;
constexpr int kAudioRowsPerPass = 5;
// The last picture of a recording is held at most this long before the end is told.
constexpr int64_t kLongestPictureMs = 1000;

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

bool ChannelPlayer::localPlayback() const { return state_.localPlayback(); }

bool ChannelPlayer::sdFileReceived() const { return ostrel::link::SDFile_ReceiveStatus[state_.channel].load() != 0; }

bool ChannelPlayer::dropboxDownloadOver() const {
  return state_.dropboxPlaying() && ostrel::link::dropbox_receiveDataFinishFlag[state_.channel].load();
}

DecodeOutcome RunDecodeJob(VideoStage &video, const DecodeJob &job, const std::atomic<bool> *cancel) {
  DecodeOutcome out;
  for (size_t i = 0; i < job.rows.size(); ++i) {
    if (cancel != nullptr && cancel->load()) {
      out.cancelled = true;
      break;
    }
    const FrameRow &row = job.rows[i];
    DecodeResult r = video.decode(row.frame.data(), row.frame.size(), job.h264);
    if (r == DecodeResult::kError && i < job.retryOnError.size() && job.retryOnError[i])
      r = video.decode(row.frame.data(), row.frame.size(), job.h264);
    ++out.decoded;
    out.picture = out.picture || r == DecodeResult::kPicture;
    if (r == DecodeResult::kError) {
      out.failed = true;
      break;
    }
  }
  return out;
}

ChannelPlayer::Scratch ChannelPlayer::scratchNow() const {
  Scratch s;
  s.view = view;
  s.currentFramePts = state_.pts_ms_of_current_frame.load();
  return s;
}

void ChannelPlayer::apply(const Scratch &s) {
  // Only what the row loop writes: the sound pass owns the rest of the view's fields.
  view.video_ptss = s.view.video_ptss;
  view.video_ptsms = s.view.video_ptsms;
  view.pts_ms_of_first_frame = s.view.pts_ms_of_first_frame;
  view.baseTime_ms = s.view.baseTime_ms;
  view.first_frame_pts_init_done = s.view.first_frame_pts_init_done;
  view.waitNextIFrame = s.view.waitNextIFrame;
  view.currentTime_ms = s.view.currentTime_ms;
  view.isDecodeVideo = s.view.isDecodeVideo;
  view.last_rendered_frame_rid = s.view.last_rendered_frame_rid;
  view.last_frame_rendered_time_ms = s.view.last_frame_rendered_time_ms;
  view.render_data_index_value = s.view.render_data_index_value;
  counters_.keyWaitSkips += s.keyWaitSkips;
  state_.pts_ms_of_current_frame = s.currentFramePts;
  if (s.keyRefID) state_.KeyRefID = *s.keyRefID;
  if (s.audioClock) state_.pacing.latest_played_audio_pts = *s.audioClock;
  if (s.consumed != 0) state_.bufferSize -= s.consumed;
}

void ChannelPlayer::queueRow(FrameRow &&row, Scratch &s) {
  const int64_t id = row.id;
  // Moved, not copied: the frame's bytes go from the store's read to the decoder as they are.
  job_.rows.push_back(std::move(row));
  job_.retryOnError.push_back(s.view.last_rendered_frame_rid == 0);
  // As if the decode succeeds; finishDecode goes back to this row's state when it did not.
  ++s.view.render_data_index_value;
  s.consumed += 1;
  s.view.last_rendered_frame_rid = id;
  s.view.last_frame_rendered_time_ms = s.currentFramePts;
  pending_.afterRow.push_back(s);
}

void ChannelPlayer::firstPicture(Scratch &s, const FrameRow &row, uint64_t now) {
  const int64_t p = row.ptsMs();
  s.view.pts_ms_of_first_frame = p;
  s.currentFramePts = p;
  s.view.baseTime_ms = now;
  s.audioClock = p;
  s.view.first_frame_pts_init_done = true;
}

bool ChannelPlayer::due(const Scratch &s, int64_t p, uint64_t now, bool live) const {
  if (pacedBySound(s.view))
    return p <= s.audioClock.value_or(state_.pacing.latest_played_audio_pts.load()) + kAheadOfAudioMs;
  const int64_t elapsed = static_cast<int64_t>(now - s.view.baseTime_ms) + (live ? s.view.extendSystemTime : 0);
  return p - s.view.pts_ms_of_first_frame <= elapsed;
}

bool ChannelPlayer::dueByAudioClock(const Scratch &s, int64_t p, uint64_t now, bool live) const {
  // Between two finished buffers the audio clock is extrapolated with the wall clock.
  const uint64_t stamp = state_.pacing.audio_unqueue_system_time_ms.load();
  if (stamp == 0) return false;
  if (live && state_.pacing.isWaitUpdateUnqueueSystime.load()) return false;
  const int64_t clock = s.audioClock.value_or(state_.pacing.latest_played_audio_pts.load());
  return clock + static_cast<int64_t>(now - stamp) + kAheadOfAudioMs >= p;
}

bool ChannelPlayer::videoDecode() {
  const DecodeJob &job = planDecode();
  return finishDecode(RunDecodeJob(video_, job));
}

const DecodeJob &ChannelPlayer::planDecode() {
  job_.rows.clear();
  job_.retryOnError.clear();
  job_.h264 = state_.stream.isH264Stream.load();
  pending_ = PendingTick{};
  pending_.active = true;
  const uint64_t now = clock_();
  if (playbackMode())
    planPlayback(now);
  else
    planLive(now);
  return job_;
}

bool ChannelPlayer::finishDecode(const DecodeOutcome &outcome) {
  if (!pending_.active) return false;
  pending_.active = false;
  if (pending_.endsWithoutDecode) return pending_.result;
  const size_t decoded = std::min(outcome.decoded, pending_.afterRow.size());
  // A job stopped short without an error never finished its tick: nothing of it lands.
  if (outcome.cancelled || (!outcome.failed && decoded < pending_.afterRow.size())) return false;
  counters_.rowsDecoded += decoded;
  const Scratch *result = &pending_.end;
  Scratch failedAt;
  if (outcome.failed && decoded > 0) {
    // The loop stopped at this row: what it would have done after it never happened.
    MEDIA_BAD_INPUT("\n Err- video decode error!");
    failedAt = pending_.afterRow[decoded - 1];
    failedAt.view.waitNextIFrame = true;
    result = &failedAt;
  }
  apply(*result);
  if (pending_.live && result->trimAt > 0) {
    // The live store keeps only the group of pictures being shown and what came after it.
    std::lock_guard<std::mutex> store(state_.db_mutex);
    if (store_.isOpen() && state_.gRecordingFlag.load() == 0 && store_.lastInsertRowId() > 0) {
      state_.recordingFileLength = 0;
      store_.trimBefore(result->trimAt);
    }
  }
  return decoded > 0 && !outcome.failed && outcome.picture;
}

void ChannelPlayer::planPlayback(uint64_t now) {
  if (isPaused.load()) return endWithoutDecode(false);
  SharedPacing &pacing = state_.pacing;
  rows_.clear();
  {
    std::lock_guard<std::mutex> store(state_.db_mutex);
    if (!store_.isOpen()) return endWithoutDecode(false);
    if (!pacing.isPlaySound.load()) {
      int64_t newest = 0;
      if (!store_.newestVideoTime(newest)) return endWithoutDecode(false);
      view.video_ptss = newest / 1000;
      view.video_ptsms = newest % 1000;
      if (view.last_frame_rendered_time_ms == 0) {
        view.last_frame_rendered_time_ms = newest;
        return endWithoutDecode(false);
      }
      const bool enough = newest - view.last_frame_rendered_time_ms >= state_.bufferStartPtsms.load() ||
                          sdFileReceived() || localPlayback() || dropboxDownloadOver();
      if (!enough) return endWithoutDecode(false);
      pacing.isPlaySound = 1;
    }
    store_.videoRowsAfter(view.last_rendered_frame_rid, 1, rows_);
  }

  if (rows_.empty() && sdFileReceived() && !tail_flushed_) {
    // The card has sent the whole file: the last picture, which no later picture will close, is
    // complete too. Stored now, it is played like any other.
    tail_flushed_ = true;
    finishStream(state_);
    std::lock_guard<std::mutex> store(state_.db_mutex);
    if (store_.isOpen()) store_.videoRowsAfter(view.last_rendered_frame_rid, 1, rows_);
  }
  if (rows_.empty()) {
    // The last picture stays on the screen for its own time before the end is told; a tile that
    // stopped at once would take it away the moment it was drawn.
    if (shownAt_ != 0 && now < shownAt_ + shownFor_) return endWithoutDecode(false);
    // The end of a recording is told once, not on every tick that finds no further row.
    namespace lk = ostrel::link;
    const int ch = state_.channel;
    bool over = false;
    uint8_t finished = kSdFileFinished;
    if (lk::SDFile_ReceiveStatus[ch].compare_exchange_strong(finished, 0)) {
      lk::SDFile_PlayFinishedStatus[ch] = true;
      over = true;
    } else if (localPlayback()) {
      over = !end_told_;
    } else if (dropboxDownloadOver()) {
      lk::dropbox_playingFlag[ch] = false;
      over = true;
    }
    if (over) {
      end_told_ = true;
      if (events_) events_->renderDataOver();
    }
    return endWithoutDecode(false);
  }
  end_told_ = false;

  FrameRow &row = rows_.front();
  const int64_t p = row.ptsMs();
  Scratch s = scratchNow();
  s.view.video_ptss = row.ptss;
  s.view.video_ptsms = row.ptsms;
  if (!s.view.first_frame_pts_init_done) {
    firstPicture(s, row, now);
    if (localPlayback() && events_) events_->setDoubleValue(static_cast<double>(row.ptss));
    queueRow(std::move(row), s);
    noteShown(p, now);
  } else {
    s.view.currentTime_ms = now;
    s.currentFramePts = p;
    if (localPlayback() && events_) events_->setDoubleValue(static_cast<double>(row.ptss));
    if (s.view.waitNextIFrame && !row.isKey) {
      s.consumed += 1;
      s.keyWaitSkips += 1;
      s.view.last_rendered_frame_rid = row.id;
      s.view.last_frame_rendered_time_ms = p;
    } else {
      s.view.waitNextIFrame = false;
      s.view.isDecodeVideo = due(s, p, now, false);
      if (s.view.isDecodeVideo || dueByAudioClock(s, p, now, false)) {
        queueRow(std::move(row), s);
        noteShown(p, now);
      }
    }
  }
  pending_.end = s;
}

void ChannelPlayer::noteShown(int64_t p, uint64_t now) {
  // A picture is on the screen until the next one is due: its distance to the one before it.
  if (shownAt_ != 0 && p > shownPts_) shownFor_ = std::min<int64_t>(p - shownPts_, kLongestPictureMs);
  shownAt_ = now;
  shownPts_ = p;
}

void ChannelPlayer::planLive(uint64_t now) {
  pending_.live = true;
  SharedPacing &pacing = state_.pacing;
  if (pacing.isSoundSpeed.load() && !pacedBySound(view)) view.extendSystemTime += 100;
  if (state_.wait4buf.load()) {
    MEDIA_INFO_LIMITED("\nPlease wait for buffer~");
    return endWithoutDecode(false);
  }

  rows_.clear();
  {
    std::lock_guard<std::mutex> ring(state_.index_rw_mutex);
    const int32_t apart = std::abs(state_.frame_index - state_.display_index);
    view.RemainBufSize = state_.index_reversal ? apart : kRingSlots - apart;
    int32_t slot = 0;  // the slot the follower leaves in this tick
    if (!state_.index_reversal && state_.display_index == state_.frame_index) {
      // Nothing new has arrived.
      const uint64_t received = state_.receivedAt();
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
        return endWithoutDecode(false);
      }
      view.IsFirstIFrmae = true;
    }

    std::lock_guard<std::mutex> store(state_.db_mutex);
    if (!store_.isOpen()) return endWithoutDecode(false);
    if (!pacing.isPlaySound.load()) {
      int64_t newest = 0;
      if (!store_.newestVideoTime(newest)) return endWithoutDecode(false);
      view.video_ptss = newest / 1000;
      view.video_ptsms = newest % 1000;
      // What lies ahead is counted from the last picture passed, and before the first one from
      // the first stored picture: a camera's times need not start at zero, and counted from zero
      // the buffer would be full at once and the sound start with next to nothing queued (and
      // soon run dry).
      int64_t from = view.last_frame_rendered_time_ms;
      if (from == 0) {
        store_.videoRowsAfter(view.last_rendered_frame_rid, 1, rows_);
        if (rows_.empty()) return endWithoutDecode(false);
        from = rows_.front().ptsMs();
        rows_.clear();
      }
      if (newest - from < state_.bufferStartPtsms.load()) return endWithoutDecode(false);
      pacing.isPlaySound = 1;
      if (!pacedBySound(view)) view.baseTime_ms = now;
    }
    store_.videoRowsAfter(view.last_rendered_frame_rid, std::max<int32_t>(1, state_.renderLimitValue.load()), rows_);
    if (rows_.empty() && pacing.isWaitUpdateUnqueueSystime.load()) {
      pacing.isWaitUpdateUnqueueSystime = false;
      pacing.latest_played_audio_pts = 0;
      if (!pacedBySound(view)) {
        // Without sound the wall-clock pacing starts again from the last picture.
        pacing.isPlaySound = 0;
        view.pts_ms_of_first_frame = view.last_frame_rendered_time_ms;
      }
    }
  }

  // The rows are copies: the locks are free while the decoder works. Several rows may fall due
  // in one tick; only the last picture is converted and drawn.
  Scratch s = scratchNow();
  for (FrameRow &row : rows_) {
    const int64_t p = row.ptsMs();
    s.view.video_ptss = row.ptss;
    s.view.video_ptsms = row.ptsms;
    if (!s.view.first_frame_pts_init_done) {
      firstPicture(s, row, now);
      s.keyRefID = 1;
    } else {
      if (row.isKey) {
        s.view.waitNextIFrame = false;
        s.keyRefID = static_cast<int32_t>(row.id);
        s.trimAt = row.id;
      }
      if (s.view.waitNextIFrame) {
        // Passed over on the way to the next key row; remembered so it is not counted twice.
        s.consumed += 1;
        s.keyWaitSkips += 1;
        s.view.last_rendered_frame_rid = row.id;
        s.view.last_frame_rendered_time_ms = s.currentFramePts;
        continue;
      }
      s.currentFramePts = p;
      s.view.currentTime_ms = now;
      s.view.isDecodeVideo = due(s, p, now, true);
      if (!s.view.isDecodeVideo && !dueByAudioClock(s, p, now, true)) break;
    }
    queueRow(std::move(row), s);
  }
  pending_.end = s;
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
  const bool audible = audio_.canPlay();
  for (const FrameRow &row : rows) {
    if (!view.first_audio_frame_pts_init_done) {
      view.first_audio_frame_pts_init_done = true;
      view.hasAudio = true;
      view.isG711 = row.frame.size() == 800;
    }
    view.audio_ptss = row.ptss;
    view.audio_ptsms = row.ptsms;
    if (!audible) {
      // Nobody can hear it: the row is passed without decoding, and the user learns why once.
      if (!silence_told_) {
        silence_told_ = true;
        MEDIA_INFO("\n channel %d: no sound output, pictures keep their own time\n", state_.channel);
        if (events_) events_->soundUnavailable();
      }
      position = row.id;
      continue;
    }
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

}  // namespace ostrel::media
