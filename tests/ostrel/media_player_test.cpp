// The player's pacing on a manual clock, over a store in memory and fake decoders: what is due
// against the audio clock and the wall clock, reception gaps, skipping to the next key row after
// a decode error, the trim, and the audio passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "media/audio_decoder.h"
#include "media/audio_output.h"
#include "media/channel_player.h"
#include "media/ts_demux.h"
#include "media_fake_al.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

class MemoryStore : public PlayerStore {
 public:
  std::vector<FrameRow> rows;
  bool open = true;
  int64_t lastInsert = 0;
  std::vector<int64_t> trims;

  FrameRow &add(bool video, bool key, int64_t ms, size_t size = 100) {
    FrameRow r;
    r.id = static_cast<int64_t>(rows.size()) + 1;
    r.isVideo = video;
    r.isKey = key;
    r.ptss = ms / 1000;
    r.ptsms = static_cast<int32_t>(ms % 1000);
    r.frame.assign(size, static_cast<uint8_t>(r.id));
    rows.push_back(r);
    lastInsert = r.id;
    return rows.back();
  }
  bool isOpen() const override { return open; }
  bool newestVideoTime(int64_t &ms) override {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      if (it->isVideo) {
        ms = it->ptsMs();
        return true;
      }
    return false;
  }
  int after(bool video, int64_t id, int limit, std::vector<FrameRow> &out) {
    int n = 0;
    for (const auto &r : rows)
      if (r.isVideo == video && r.id > id && n < limit) {
        out.push_back(r);
        ++n;
      }
    return n;
  }
  int videoRowsAfter(int64_t id, int limit, std::vector<FrameRow> &out) override { return after(true, id, limit, out); }
  int audioRowsAfter(int64_t id, int limit, std::vector<FrameRow> &out) override { return after(false, id, limit, out); }
  bool trimBefore(int64_t id) override {
    trims.push_back(id);
    std::erase_if(rows, [id](const FrameRow &r) { return r.id < id; });
    return true;
  }
  int64_t lastInsertRowId() const override { return lastInsert; }
};

class FakeVideo : public VideoStage {
 public:
  std::vector<int64_t> decoded;  // first byte of each frame = its row ID
  std::set<int64_t> failing;
  DecodeResult decode(const uint8_t *frame, size_t, bool) override {
    decoded.push_back(frame[0]);
    return failing.count(frame[0]) ? DecodeResult::kError : DecodeResult::kPicture;
  }
};

class FakeAudio : public AudioStage {
 public:
  bool audible = true;  // false: a machine whose sound output could not be opened
  bool canPlay() const override { return audible; }
  std::vector<int64_t> played;
  std::map<int64_t, int> results;  // row ID -> result
  int unqueues = 0;
  int do_audio_stream_decode(const uint8_t *frame, size_t, int64_t) override {
    auto it = results.find(frame[0]);
    int r = it == results.end() ? 0 : it->second;
    if (r == 0) played.push_back(frame[0]);
    return r;
  }
  void audioBufUnqueue() override { ++unqueues; }
};

class Events : public PlayerEvents {
 public:
  std::vector<double> positions;
  int over = 0;
  int silent = 0;
  void setDoubleValue(double s) override { positions.push_back(s); }
  void renderDataOver() override { ++over; }
  void soundUnavailable() override { ++silent; }
};

struct PlayerRig {
  ChannelState state{1};
  MemoryStore store;
  FakeVideo video;
  FakeAudio audio;
  Events events;
  ManualClock clock;
  ChannelPlayer player{state, store, video, audio, clock.fn(), &events};

  // A live channel past its first key frame and buffering: new frames have arrived in the ring.
  PlayerRig() {
    state.clock = clock.fn();
    state.wait4buf = false;
    state.ESFrame[0].isKey = true;
    state.frame_index = 10;
    state.renderLimitValue = 10;
    state.pacing.isPlaySound = 1;
  }
  void newFrames() { state.frame_index = (state.display_index + 5) % kRingSlots; }
  // Stamps the audio clock as the sound stage does when buffers finish.
  void heard(int64_t pts) {
    state.pacing.latest_played_audio_pts = pts;
    state.pacing.audio_unqueue_system_time_ms = clock.now->load();
  }
};

TEST(MediaPlayer, WithAudioAFrameUpTo100MsAheadIsShown) {
  PlayerRig r;
  r.player.view.hasAudio = true;
  r.store.add(true, true, 1000);
  r.store.add(true, false, 1100);
  r.store.add(true, false, 1150);
  r.heard(1000);
  EXPECT_TRUE(r.player.videoDecode());
  EXPECT_EQ(r.video.decoded, (std::vector<int64_t>{1, 2})) << "1100 is 100 ms ahead of 1000: shown at once";
  r.newFrames();
  r.clock.advance(49);
  EXPECT_FALSE(r.player.videoDecode()) << "150 ms ahead, 49 ms after the stamp";
  r.newFrames();
  r.clock.advance(1);
  EXPECT_TRUE(r.player.videoDecode()) << "50 ms after the stamp the clock has caught up";
  EXPECT_EQ(r.video.decoded.back(), 3);
  EXPECT_EQ(r.player.view.last_rendered_frame_rid, 3);
}

TEST(MediaPlayer, WithoutAudioTheWallClockPaces) {
  PlayerRig r;
  for (int i = 0; i < 4; ++i) r.store.add(true, i == 0, 1000 + 66 * i);
  EXPECT_TRUE(r.player.videoDecode());
  EXPECT_EQ(r.video.decoded.size(), 1u) << "the first picture; the next is 66 ms later";
  r.newFrames();
  r.clock.advance(65);
  EXPECT_FALSE(r.player.videoDecode());
  r.newFrames();
  r.clock.advance(1);
  EXPECT_TRUE(r.player.videoDecode());
  EXPECT_EQ(r.video.decoded.size(), 2u);
}

TEST(MediaPlayer, SoundSpeedWithoutAudioRunsTheWallClockAhead) {
  PlayerRig r;
  for (int i = 0; i < 6; ++i) r.store.add(true, i == 0, 1000 + 100 * i);
  r.player.videoDecode();
  r.state.pacing.isSoundSpeed = 1;
  // Each tick adds 100 ms of lead: with no time passing, one more frame falls due per tick.
  for (int tick = 1; tick <= 3; ++tick) {
    r.newFrames();
    r.player.videoDecode();
    EXPECT_EQ(r.video.decoded.size(), static_cast<size_t>(tick + 1));
  }
  r.state.pacing.isSoundSpeed = 0;
  EXPECT_EQ(r.player.view.extendSystemTime, 300) << "the lead stays after sound speed ends";
}

TEST(MediaPlayer, ReceptionGaps) {
  const struct {
    int64_t extendBefore, gap, extendAfter;
  } cases[] = {{0, 2700, 2000}, {8500, 1600, 10000}, {10000, 3000, 10000}, {0, 1400, 0}, {3000, 1500, 4000}};
  for (const auto &c : cases) {
    PlayerRig r;
    r.store.add(true, true, 1000);
    r.player.view.IsFirstIFrmae = true;
    r.state.pacing.extendBufferSeconds = c.extendBefore;
    r.state.frame_index = r.state.display_index = 3;  // the follower has caught up
    ostrel::link::receive_data_system_time[r.state.channel] = r.clock.now->load();
    r.clock.advance(static_cast<uint64_t>(c.gap));
    r.state.pacing.isSoundSpeed = 1;
    r.player.videoDecode();
    EXPECT_EQ(r.player.view.waitTimeDiff, c.gap);
    EXPECT_EQ(r.state.pacing.isSoundSpeed.load(), c.gap >= 1500 ? 0 : 1) << c.gap;
    EXPECT_EQ(r.state.pacing.isWaitUpdateUnqueueSystime.load(), c.gap >= 1500);
    r.state.frame_index = 4;  // data again
    r.player.videoDecode();
    EXPECT_EQ(r.state.pacing.extendBufferSeconds.load(), c.extendAfter) << c.extendBefore << " + " << c.gap;
  }
}

TEST(MediaPlayer, DecodeErrorSkipsToTheNextKeyRow) {
  PlayerRig r;
  r.player.view.hasAudio = true;
  const bool keys[] = {true, false, false, false, false, true, false};
  for (int i = 0; i < 7; ++i) r.store.add(true, keys[i], 1000 + 66 * i);
  r.video.failing = {3};
  r.state.bufferSize = 7;
  EXPECT_TRUE(r.player.videoDecode());
  EXPECT_EQ(r.video.decoded, (std::vector<int64_t>{1, 2}));
  r.heard(5000);  // everything is due from now on
  r.newFrames();
  EXPECT_FALSE(r.player.videoDecode()) << "the last decode of the tick failed";
  EXPECT_EQ(r.video.decoded, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_TRUE(r.player.view.waitNextIFrame);
  r.newFrames();
  EXPECT_TRUE(r.player.videoDecode());
  EXPECT_EQ(r.video.decoded, (std::vector<int64_t>{1, 2, 3, 6, 7})) << "rows 4 and 5 are passed over";
  EXPECT_EQ(r.player.counters().keyWaitSkips, 2u);
  EXPECT_EQ(r.player.counters().rowsDecoded, 5u) << "the failed row was given to the decoder too";
  EXPECT_FALSE(r.player.view.waitNextIFrame);
  EXPECT_EQ(r.state.bufferSize.load(), 0) << "every row counted once";
  EXPECT_EQ(r.state.KeyRefID.load(), 6);
}

TEST(MediaPlayer, TheVeryFirstRowGetsASecondTry) {
  PlayerRig r;
  r.store.add(true, true, 1000);
  r.video.failing = {1};
  r.player.videoDecode();
  EXPECT_EQ(r.video.decoded, (std::vector<int64_t>{1, 1}));
  EXPECT_TRUE(r.player.view.waitNextIFrame);
}

TEST(MediaPlayer, LiveStoreIsTrimmedAtKeyRowsOnlyWhileNotRecording) {
  for (uint8_t recording : {0, 2}) {
    PlayerRig r;
    r.player.view.hasAudio = true;
    for (int i = 0; i < 8; ++i) r.store.add(true, i % 4 == 0, 1000 + 66 * i);
    r.state.gRecordingFlag = recording;
    r.state.recordingFileLength = 5000;
    r.player.videoDecode();
    EXPECT_EQ(r.state.KeyRefID.load(), 1) << "the first picture";
    r.heard(9000);
    r.newFrames();
    r.player.videoDecode();
    if (recording) {
      EXPECT_TRUE(r.store.trims.empty());
      EXPECT_EQ(r.state.recordingFileLength.load(), 5000);
    } else {
      EXPECT_EQ(r.store.trims, (std::vector<int64_t>{5}));
      EXPECT_EQ(r.store.rows.front().id, 5);
      EXPECT_EQ(r.state.recordingFileLength.load(), 0);
    }
    EXPECT_EQ(r.state.KeyRefID.load(), 5);
  }
}

TEST(MediaPlayer, RowsPerTickFollowTheRenderLimit) {
  PlayerRig r;
  r.player.view.hasAudio = true;
  for (int i = 0; i < 30; ++i) r.store.add(true, i == 0, 1000 + 66 * i);
  r.player.videoDecode();
  r.heard(99000);
  for (int limit : {3, 5, 10}) {
    r.state.renderLimitValue = limit;
    size_t before = r.video.decoded.size();
    r.newFrames();
    r.player.videoDecode();
    EXPECT_EQ(r.video.decoded.size() - before, static_cast<size_t>(limit));
  }
}

// A live start buffers the target counted from its first stored picture, whatever the stream's
// times start at (counted from zero, a stream whose times start past the target would switch the
// sound on at once with next to nothing queued); a stream stored whole before the first tick (an
// import) starts at once; after the source ran dry the target is counted from the last picture
// passed.
TEST(MediaPlayer, BuffersUntilTheTargetLiesAhead) {
  PlayerRig r;
  r.state.pacing.isPlaySound = 0;
  r.state.bufferStartPtsms = 2000;
  r.store.add(true, true, 5000);
  EXPECT_FALSE(r.player.videoDecode()) << "nothing lies ahead of the first picture";
  r.store.add(true, false, 6500);
  r.newFrames();
  EXPECT_FALSE(r.player.videoDecode()) << "1500 ms ahead of the first picture is not 2000";
  EXPECT_EQ(r.state.pacing.isPlaySound.load(), 0);
  EXPECT_TRUE(r.video.decoded.empty());
  r.store.add(true, false, 7000);
  r.newFrames();
  EXPECT_TRUE(r.player.videoDecode());
  EXPECT_EQ(r.state.pacing.isPlaySound.load(), 1);
  ASSERT_EQ(r.video.decoded, (std::vector<int64_t>{1})) << "the first picture, then the rows as they fall due";

  r.state.pacing.isPlaySound = 0;  // the source ran dry
  r.state.bufferStartPtsms = 2500;
  r.newFrames();
  EXPECT_FALSE(r.player.videoDecode()) << "2000 ms ahead of the last picture (5000) is not 2500";
  r.store.add(true, false, 7500);
  r.newFrames();
  r.player.videoDecode();
  EXPECT_EQ(r.state.pacing.isPlaySound.load(), 1);

  PlayerRig whole;
  whole.state.pacing.isPlaySound = 0;
  whole.state.bufferStartPtsms = 2000;
  for (int i = 0; i < 100; ++i) whole.store.add(true, i % 25 == 0, 5000 + 40 * i);
  EXPECT_TRUE(whole.player.videoDecode()) << "four seconds stored before the first tick";
  EXPECT_EQ(whole.state.pacing.isPlaySound.load(), 1);
}

TEST(MediaPlayer, WaitsForTheBufferAndForAKeySlot) {
  PlayerRig r;
  r.store.add(true, true, 1000);
  r.state.wait4buf = true;
  EXPECT_FALSE(r.player.videoDecode());
  r.state.wait4buf = false;
  r.state.ESFrame[0].isKey = false;
  EXPECT_FALSE(r.player.videoDecode()) << "the follower has not met a key frame";
  EXPECT_TRUE(r.video.decoded.empty());
  r.state.ESFrame[1].isKey = true;
  EXPECT_TRUE(r.player.videoDecode());
}

TEST(MediaPlayer, AudioPasses) {
  PlayerRig r;
  r.player.startAudio();
  for (int i = 0; i < 8; ++i) r.store.add(false, false, 1000 + 100 * i, 800);
  r.audio.results[3] = -2;  // queue full
  r.player.playbackAudio();
  EXPECT_EQ(r.audio.played, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(r.player.view.playback_last_read_audio_index, 2) << "the row that did not fit waits";
  EXPECT_TRUE(r.player.view.hasAudio);
  EXPECT_TRUE(r.player.view.isG711) << "800-byte rows are G.711";
  EXPECT_EQ(r.audio.unqueues, 1);
  r.audio.results.erase(3);
  r.audio.results[5] = -1;  // damaged, after a row was played: tried again next pass
  r.player.playbackAudio();
  EXPECT_EQ(r.player.view.playback_last_read_audio_index, 4);
  r.player.playbackAudio();
  EXPECT_EQ(r.player.view.playback_last_read_audio_index, 5) << "damaged first in its pass: passed over";
  r.audio.results.clear();
  r.player.playbackAudio();
  EXPECT_EQ(r.audio.played, (std::vector<int64_t>{1, 2, 3, 4, 6, 7, 8}));
}

TEST(MediaPlayer, AStreamWithoutAudioStopsTheAudioTimer) {
  PlayerRig r;
  r.player.startAudio();
  r.store.add(true, true, 1000);
  r.player.playbackAudio();
  EXPECT_FALSE(r.player.audioRunning());
  EXPECT_EQ(r.state.pacing.isPlaySound.load(), 0);
}

TEST(MediaPlayer, PlaybackOneRowPerTickAndTheEnd) {
  namespace lk = ostrel::link;
  lk::ResetLinkState();
  PlayerRig r;
  lk::SD_playingFlag[r.state.channel] = true;
  r.state.pacing.isPlaySound = 0;
  r.player.view.hasAudio = true;
  for (int i = 0; i < 3; ++i) r.store.add(true, i == 0, 5000 + 66 * i);
  EXPECT_FALSE(r.player.videoDecode()) << "the first tick notes the newest time";
  lk::SDFile_ReceiveStatus[r.state.channel] = lk::kStatusFileFinished;
  EXPECT_TRUE(r.player.videoDecode());
  r.heard(6000);
  EXPECT_TRUE(r.player.videoDecode());
  EXPECT_TRUE(r.player.videoDecode());
  EXPECT_EQ(r.video.decoded, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(r.player.videoDecode());
  r.clock.advance(65);
  EXPECT_FALSE(r.player.videoDecode());
  EXPECT_EQ(r.events.over, 0) << "the last picture stays its own 66 ms";
  r.clock.advance(1);
  EXPECT_FALSE(r.player.videoDecode());
  EXPECT_EQ(r.events.over, 1);
  EXPECT_TRUE(lk::SDFile_PlayFinishedStatus[r.state.channel].load());
  EXPECT_EQ(lk::SDFile_ReceiveStatus[r.state.channel].load(), 0);
  r.player.videoDecode();
  EXPECT_EQ(r.events.over, 1) << "told once";
  EXPECT_TRUE(r.events.positions.empty()) << "SD-card playback has no local slider";
  lk::ResetLinkState();
}

TEST(MediaPlayer, LocalPlaybackMovesTheSliderAndIsNeverTrimmed) {
  PlayerRig r;
  ChannelState six(6);
  ostrel::link::isPlaybackStatus = true;  // the local recordings pane
  ChannelPlayer player(six, r.store, r.video, r.audio, r.clock.fn(), &r.events);
  six.pacing.isPlaySound = 1;
  for (int i = 0; i < 3; ++i) r.store.add(true, i == 0, 7000 + 500 * i);
  while (player.videoDecode() || r.video.decoded.size() < 3) r.clock.advance(100);
  ASSERT_FALSE(r.events.positions.empty());
  EXPECT_EQ(r.events.positions.front(), 7);
  EXPECT_EQ(r.events.positions.back(), 8);
  EXPECT_TRUE(std::is_sorted(r.events.positions.begin(), r.events.positions.end()));
  EXPECT_TRUE(r.store.trims.empty());
  r.clock.advance(500);
  player.videoDecode();
  player.videoDecode();
  EXPECT_EQ(r.events.over, 1) << "channel 6 has played the recording to its end; told once";
  ostrel::link::isPlaybackStatus = false;
}

// A stream with sound on a machine whose sound cannot be opened: its rows are passed without
// being decoded, the user is told once, and the pictures keep the wall clock from their first.
TEST(MediaPlayer, SoundThatCannotBeHeardLeavesThePicturesOnTheWallClock) {
  PlayerRig r;
  r.audio.audible = false;
  r.player.startAudio();
  for (int i = 0; i < 20; ++i) r.store.add(false, false, 1000 + 100 * i, 800);
  for (int i = 0; i < 30; ++i) r.store.add(true, i % 15 == 0, 1000 + 66 * i);
  r.player.playbackAudio();
  EXPECT_TRUE(r.player.view.hasAudio);
  EXPECT_TRUE(r.audio.played.empty()) << "nothing is decoded for no one";
  EXPECT_EQ(r.player.view.playback_last_read_audio_index, 5);
  EXPECT_EQ(r.events.silent, 1);
  // The audio clock is never stamped, yet the pictures come at the stream's own pace.
  EXPECT_TRUE(r.player.videoDecode());
  EXPECT_EQ(r.video.decoded.size(), 1u);
  for (int tick = 1; tick <= 60; ++tick) {
    r.clock.advance(16);
    r.newFrames();
    r.player.videoDecode();
    if (tick % 6 == 0) r.player.playbackAudio();
  }
  // 960 ms on: the pictures up to 1000 + 960 ms are shown, and no later one.
  EXPECT_EQ(r.video.decoded.size(), 15u);
  EXPECT_EQ(r.events.silent, 1) << "said once";
  EXPECT_EQ(r.player.view.playback_last_read_audio_index, 20);

  // The same stream where sound can be heard waits for the sound's clock instead.
  PlayerRig heard;
  heard.player.startAudio();
  for (int i = 0; i < 20; ++i) heard.store.add(false, false, 1000 + 100 * i, 800);
  for (int i = 0; i < 30; ++i) heard.store.add(true, i % 15 == 0, 1000 + 66 * i);
  heard.player.playbackAudio();
  heard.player.videoDecode();
  for (int tick = 1; tick <= 60; ++tick) {
    heard.clock.advance(16);
    heard.newFrames();
    heard.player.videoDecode();
  }
  EXPECT_EQ(heard.video.decoded.size(), 2u) << "the first picture and the one within 100 ms of it";
  EXPECT_EQ(heard.events.silent, 0);
}

// An SD-card playback whose file the engine reported finished: the last picture, which no later
// picture closes in the demultiplexer, is stored and shown before the end is told.
TEST(MediaPlayer, SdPlaybackShowsTheFilesLastPicture) {
  namespace lk = ostrel::link;
  lk::ResetLinkState();
  PlayerRig r;
  // The demultiplexer writes into the store the player reads.
  class Sink : public FrameSink {
   public:
    explicit Sink(MemoryStore &s) : store_(s) {}
    bool insertFrame(const FrameRecord &f) override {
      FrameRow &row = store_.add(f.isVideo, f.isKey, f.ptss * 1000 + f.ptsms);
      row.frame.assign(f.data, f.data + f.size);
      row.frame[0] = static_cast<uint8_t>(row.id);  // the fake decoder reads the row ID there
      return true;
    }
    bool insertInfo(const InfoRow &) override { return true; }

   private:
    MemoryStore &store_;
  } sink(r.store);
  r.state.database = &sink;
  lk::SD_playingFlag[r.state.channel] = true;
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  for (int i = 0; i < 10; ++i) ts.video(H264Frame(i == 0, 1200, static_cast<uint8_t>(i)), 2000 + 66 * i);
  const Bytes bytes = ts.bytes();
  GoTSParser(r.state, bytes.data(), bytes.size());
  ASSERT_EQ(r.store.rows.size(), 9u) << "the last picture is still in assembly";
  lk::SDFile_ReceiveStatus[r.state.channel] = lk::kStatusFileFinished;
  for (int tick = 0; tick < 100 && r.events.over == 0; ++tick) {
    r.player.videoDecode();
    r.clock.advance(16);
  }
  EXPECT_EQ(r.video.decoded.size(), 10u) << "every picture of the file";
  EXPECT_EQ(r.events.over, 1);
  EXPECT_TRUE(lk::SDFile_PlayFinishedStatus[r.state.channel].load());
  r.state.database = nullptr;
  lk::ResetLinkState();
}

// An SD-card recording whose every sound frame was queued while the player still buffered (the
// file's last part came late, as when the camera sent it again): once the engine has the whole
// file the sound starts without a further frame, and the pictures it paces play to the end. The
// real sound output, over a fake OpenAL that plays a buffer every 100 ms.
TEST(MediaPlayer, SdPlaybackWhoseSoundWasAllQueuedWhileBufferingPlaysToItsEnd) {
  namespace lk = ostrel::link;
  lk::ResetLinkState();
  constexpr int kChannel = 6;
  ManualClock clock;
  ChannelState state{kChannel};
  state.clock = clock.fn();
  MemoryStore store;
  FakeVideo video;
  Events events;
  FakeAl al;
  AudioOutput out(al, clock.fn());
  AudioDecoder decoder;
  ASSERT_TRUE(decoder.open());
  ChannelSound sound(state, decoder, out);
  ASSERT_EQ(out.openAudioDevice(kChannel), 0);
  const uint32_t source = al.next - 1;
  ChannelPlayer player(state, store, video, sound, clock.fn(), &events);
  lk::SD_playingFlag[kChannel] = true;
  state.stream.isG711mu = true;
  state.bufferStartPtsms = 3000;  // more than the part of the file that came at first
  // A 3 s recording: a picture and a sound frame (G.711, 100 ms) every 100 ms.
  for (int i = 0; i < 30; ++i) {
    store.add(true, i % 10 == 0, 1400 + 100 * i);
    store.add(false, false, 1400 + 100 * i, 800);
  }
  player.start();
  player.startAudio();
  // Buffering: the sound passes queue every sound frame; nothing may play yet.
  for (int tick = 0; tick < 20; ++tick) {
    player.videoDecode();
    player.playbackAudio();
    clock.advance(16);
  }
  ASSERT_EQ(al.queued(source), 30) << "every sound frame is queued";
  ASSERT_EQ(state.pacing.isPlaySound.load(), 0);
  ASSERT_TRUE(video.decoded.empty());

  // The engine has the whole file.
  lk::SDFile_ReceiveStatus[kChannel] = lk::kStatusFileFinished;
  uint64_t heard = 0;
  for (int tick = 0; tick < 1000 && events.over == 0; ++tick) {
    player.videoDecode();
    player.playbackAudio();
    clock.advance(16);
    if (al.sources[source].state != AlLayer::kPlaying) continue;
    if ((heard += 16) >= 100) {
      heard -= 100;
      al.finish(source, 1);
    }
  }
  EXPECT_EQ(video.decoded.size(), 30u) << "every picture of the file";
  EXPECT_EQ(state.pacing.latest_played_audio_pts.load(), 4300) << "all of its sound was heard";
  EXPECT_EQ(events.over, 1) << "the end is told";
  out.closeAudioDevice(kChannel);
  lk::ResetLinkState();
}

}  // namespace
