// The sound stage over a fake OpenAL: the queue of 50 buffers, running dry, the audio clock, mute
// and volume; and the decoder's sample dropping as the output receives it.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "media/audio_output.h"
#include "media/ts_demux.h"
#include "media_fake_al.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

struct AudioRig {
  FakeAl al;
  ManualClock clock;
  SharedPacing pacing[kMediaChannels];
  AudioOutput out{al, clock.fn()};
  AudioRig() {
    for (int c = 0; c < kMediaChannels; ++c) out.bindChannel(c, &pacing[c]);
  }
  std::map<int, uint32_t> sourceOf;
  int open(int c) {
    int r = out.openAudioDevice(c);
    sourceOf[c] = al.next - 1;  // the newest name made is the channel's source
    return r;
  }
  uint32_t source(int c) { return sourceOf.at(c); }
  int play(int c, int64_t pts) {
    int16_t pcm[800] = {};
    return out.playsound(pcm, sizeof pcm, 8000, c, pts);
  }
};

TEST(MediaAudio, CircularBufferFullEmptyWrap) {
  CircularBuffer cb;
  EXPECT_TRUE(cbIsEmpty(cb));
  EXPECT_FALSE(cbIsFull(cb));
  cbIncrMult(cb, kAudioBuffers - 1);
  EXPECT_FALSE(cbIsFull(cb));
  cbIncr(cb);
  EXPECT_TRUE(cbIsFull(cb)) << "write wrapped onto read";
  EXPECT_EQ(cb.write, 0);
  cbReadMult(cb, 49);
  EXPECT_EQ(cb.read, 49);
  EXPECT_FALSE(cbIsEmpty(cb));
  cbRead(cb);
  EXPECT_TRUE(cbIsEmpty(cb)) << "both wrapped once";
  cbIncrMult(cb, 3);
  cbReadMult(cb, 3);
  EXPECT_TRUE(cbIsEmpty(cb));
  EXPECT_EQ(cb.read, 3);
}

TEST(MediaAudio, QueueFillsThenDropsWhileNotPlaying) {
  AudioRig r;
  ASSERT_EQ(r.open(2), 0);
  for (int i = 0; i < kAudioBuffers; ++i) ASSERT_EQ(r.play(2, 1000 + 100 * i), 0) << i;
  EXPECT_EQ(r.al.sources[r.source(2)].state, AlLayer::kInitial) << "sound is not on yet";
  EXPECT_EQ(r.play(2, 6000), -2) << "the 51st frame with nothing finished and the source idle";
  EXPECT_EQ(r.al.queued(r.source(2)), kAudioBuffers);
}

TEST(MediaAudio, SoundStartsWhenAllowedAndTheClockFollowsFinishedBuffers) {
  AudioRig r;
  ASSERT_EQ(r.open(1), 0);
  uint32_t s = r.source(1);
  r.play(1, 1000);
  r.pacing[1].isPlaySound = 1;
  r.play(1, 1100);
  EXPECT_EQ(r.al.sources[s].state, AlLayer::kPlaying);
  r.play(1, 1200);
  r.play(1, 1300);
  r.clock.advance(250);
  r.al.finish(s, 3);
  r.out.audioBufUnqueue(1);
  EXPECT_EQ(r.pacing[1].latest_played_audio_pts.load(), 1200) << "the last of the three finished buffers";
  EXPECT_EQ(r.pacing[1].audio_unqueue_system_time_ms.load(), 1250u);
  EXPECT_EQ(r.out.queue(1).read, 3);
  r.pacing[1].isWaitUpdateUnqueueSystime = true;
  r.out.audioBufUnqueue(1);
  EXPECT_TRUE(r.pacing[1].isWaitUpdateUnqueueSystime.load()) << "nothing new finished: no clock move";
  // Noticed 40 ms after the buffer ended (the source is 40 ms into the next one): the stamp is
  // when it ended, so the clock does not lag by however late the sound tick came.
  r.clock.advance(150);
  r.al.finish(s, 1);
  r.al.sources[s].playedIntoHeadMs = 40;
  r.out.audioBufUnqueue(1);
  EXPECT_EQ(r.pacing[1].latest_played_audio_pts.load(), 1300);
  EXPECT_EQ(r.pacing[1].audio_unqueue_system_time_ms.load(), 1250u + 150u - 40u);
}

// Sound queued while the player still buffers starts when the player allows it, at the next
// collection of finished buffers, also when no further frame comes to start it (every sound frame
// of a short recording, or of one whose last part came late, may be queued by then). Only a source
// that has not started, or one that ran dry and buffers afresh, is started: a source that ran dry
// and was not yet buffered afresh would play its finished buffers again.
TEST(MediaAudio, QueuedSoundStartsOnceAllowedWithoutAFurtherFrame) {
  const struct {
    const char *name;
    bool ranDry;       // the source played out and stopped before the frames were queued
    bool reinit;       // a frame after the dry spell has queued afresh
    bool allowed;      // the player has allowed sound
    AlLayer::SourceState after;
  } cases[] = {
      {"queued before the first start, allowed", false, false, true, AlLayer::kPlaying},
      {"queued before the first start, not allowed yet", false, false, false, AlLayer::kInitial},
      {"queued afresh after a dry spell, allowed", true, true, true, AlLayer::kPlaying},
      {"queued afresh after a dry spell, not allowed yet", true, true, false, AlLayer::kStopped},
      {"ran dry, not yet queued afresh", true, false, true, AlLayer::kStopped},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AudioRig r;
    ASSERT_EQ(r.open(6), 0);
    const uint32_t s = r.source(6);
    SharedPacing &p = r.pacing[6];
    int64_t pts = 1000;
    if (c.ranDry) {
      p.isPlaySound = 1;
      r.play(6, pts += 100);
      r.al.finish(s, 1);
      ASSERT_EQ(r.al.sources[s].state, AlLayer::kStopped);
    }
    if (!c.ranDry || c.reinit) {
      for (int i = 0; i < 30; ++i) ASSERT_EQ(r.play(6, pts += 100), 0);  // a 3 s recording's sound
      ASSERT_EQ(p.isPlaySound.load(), 0) << "queued while the player buffers";
    }
    p.isPlaySound = c.allowed ? 1 : 0;
    r.out.audioBufUnqueue(6);
    EXPECT_EQ(r.al.sources[s].state, c.after);
    if (c.after == AlLayer::kPlaying) {
      r.clock.advance(100);
      r.al.finish(s, 1);
      r.out.audioBufUnqueue(6);
      EXPECT_EQ(p.latest_played_audio_pts.load(), c.ranDry ? 1200 : 1100) << "the audio clock follows the sound";
    }
  }
}

TEST(MediaAudio, FullQueueWhilePlayingMakesRoomFromFinishedBuffers) {
  AudioRig r;
  r.open(0);
  uint32_t s = r.source(0);
  r.pacing[0].isPlaySound = 1;
  for (int i = 0; i < kAudioBuffers; ++i) r.play(0, 100 * i);
  r.al.finish(s, 2);
  r.al.sources[s].state = AlLayer::kPlaying;
  // The write during play collects the finished ones itself.
  EXPECT_EQ(r.play(0, 5000), 0);
  EXPECT_EQ(r.pacing[0].latest_played_audio_pts.load(), 100);
  EXPECT_EQ(r.al.queued(s), kAudioBuffers - 1);
}

TEST(MediaAudio, RunningDry) {
  const struct {
    int channel;
    int64_t extendBefore;
    int64_t extendAfter;
  } cases[] = {{2, 0, 1000}, {2, 9000, 10000}, {2, 10000, 10000}, {6, 0, 0}, {6, 5000, 5000}};
  for (const auto &c : cases) {
    AudioRig r;
    r.open(c.channel);
    uint32_t s = r.source(c.channel);
    SharedPacing &p = r.pacing[c.channel];
    p.isPlaySound = 1;
    p.isSoundSpeed = 1;
    p.extendBufferSeconds = c.extendBefore;
    r.play(c.channel, 1000);
    r.play(c.channel, 1100);
    r.al.finish(s, 2);  // everything played: the source stops
    ASSERT_EQ(r.al.sources[s].state, AlLayer::kStopped);
    EXPECT_EQ(r.play(c.channel, 1200), 0);
    EXPECT_EQ(p.extendBufferSeconds.load(), c.extendAfter) << "channel " << c.channel << " from " << c.extendBefore;
    EXPECT_EQ(p.isPlaySound.load(), 0) << "the player buffers up again before sound restarts";
    EXPECT_EQ(p.isSoundSpeed.load(), 0);
    EXPECT_EQ(p.latest_played_audio_pts.load(), 1100);
    EXPECT_EQ(r.al.queued(s), 1) << "the frame after the dry spell waits in a fresh queue";
    // Until the player allows sound again, frames queue without playing and without another
    // dry-spell penalty.
    r.play(c.channel, 1300);
    EXPECT_EQ(p.extendBufferSeconds.load(), c.extendAfter);
    p.isPlaySound = 1;
    r.play(c.channel, 1400);
    EXPECT_EQ(r.al.sources[s].state, AlLayer::kPlaying);
  }
}

TEST(MediaAudio, MuteAndVolumeAreSourceGains) {
  AudioRig r;
  for (int c : {0, 1, 2}) r.open(c);
  auto gain = [&](int c) { return r.al.sources[r.source(c)].gain; };
  r.out.toggleMuteChannel(1, 1);
  EXPECT_EQ(gain(0), 1.0f);
  EXPECT_EQ(gain(1), 0.0f);
  r.out.changeVolume(50);
  EXPECT_EQ(gain(0), 0.5f);
  EXPECT_EQ(gain(1), 0.0f) << "a muted channel stays silent";
  r.out.changeVolume(0);
  EXPECT_EQ(gain(0), 0.0f);
  EXPECT_EQ(gain(2), 0.0f);
  r.out.changeVolume(80);
  r.out.toggleMuteChannel(1, 0);
  EXPECT_FLOAT_EQ(gain(1), 0.8f);
  r.open(4);
  EXPECT_FLOAT_EQ(gain(4), 0.8f) << "a new source starts at the common volume";
}

TEST(MediaAudio, SeekingLeaksNothing) {
  AudioRig r;
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(r.open(6), 0);
    r.pacing[6].isPlaySound = 1;
    r.play(6, 1000);
    r.play(6, 1100);
    r.out.clearPlayedAudioBuffer(6);
    EXPECT_FALSE(r.out.hasSource(6));
  }
  EXPECT_EQ(r.al.sources.size(), 0u) << "every source was deleted";
  EXPECT_EQ(r.al.buffersLive, kAudioBuffers) << "buffers are made once per channel and reused";
  EXPECT_EQ(r.al.devicesOpen, 1) << "one device for everything";
  r.out.closeAudioDevice(6);
  EXPECT_EQ(r.al.buffersLive, 0);
  EXPECT_EQ(r.al.devicesOpen, 0) << "the last channel out closes the device";
}

// Whether a channel's sound can be heard follows its last open: no device, or no source for it,
// and the channel plays nothing (and its clock never moves); a later open that works mends it.
TEST(MediaAudio, AChannelWhoseOpenFailedIsSoundUnavailable) {
  AudioRig r;
  EXPECT_FALSE(r.out.soundUnavailable(2)) << "nothing is known before an open";
  r.al.noDevice = true;
  EXPECT_EQ(r.out.openAudioDevice(2), -1);
  EXPECT_TRUE(r.out.soundUnavailable(2));
  EXPECT_FALSE(r.out.soundUnavailable(3)) << "only the channel that tried";
  r.pacing[2].isPlaySound = 1;
  EXPECT_EQ(r.play(2, 1000), 0) << "what it plays goes nowhere, without an error";
  r.out.audioBufUnqueue(2);
  EXPECT_EQ(r.pacing[2].audio_unqueue_system_time_ms.load(), 0u) << "its clock is never stamped";

  r.al.noDevice = false;
  r.al.noSources = true;
  EXPECT_EQ(r.out.openAudioDevice(2), -1);
  EXPECT_TRUE(r.out.soundUnavailable(2)) << "a device without a source for the channel";
  r.al.noSources = false;
  EXPECT_EQ(r.out.openAudioDevice(2), 0);
  EXPECT_FALSE(r.out.soundUnavailable(2)) << "the device came back";
  r.out.closeAudioDevice(2);
}

TEST(MediaAudio, SoundSpeedShortensWhatIsQueued) {
  // Frames from the checked-in streams through the real decoders into the fake output.
  const struct {
    const char *file;
    size_t bytes, fast;
    int frequency;
  } cases[] = {{"cam_h264_g711.ts", 1600, 1520, 8000}, {"cam_mpeg4_mp3.ts", 2304, 2232, 32000}};
  for (const auto &c : cases) {
    TestChannel ch(3);
    Bytes ts = LoadFixture(c.file);
    ASSERT_FALSE(ts.empty()) << c.file;
    GoTSParser(ch.state, ts.data(), ts.size());
    auto audio = ch.sink.audio();
    ASSERT_GE(audio.size(), 4u);
    AudioRig r;
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.open());
    ChannelSound sound(ch.state, decoder, r.out);
    r.out.bindChannel(3, &ch.state.pacing);
    r.open(3);
    ASSERT_EQ(sound.do_audio_stream_decode(audio[1].frame.data(), audio[1].frame.size(), audio[1].ptsMs()), 0);
    ch.state.pacing.isSoundSpeed = 1;
    ASSERT_EQ(sound.do_audio_stream_decode(audio[2].frame.data(), audio[2].frame.size(), audio[2].ptsMs()), 0);
    const auto &q = r.out.queue(3);
    EXPECT_EQ(r.al.data[q.names[0]], std::make_pair(c.bytes, c.frequency)) << c.file;
    EXPECT_EQ(r.al.data[q.names[1]], std::make_pair(c.fast, c.frequency)) << c.file;
    EXPECT_EQ(q.pts[1], audio[2].ptsMs());
    const uint8_t junk[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(sound.do_audio_stream_decode(junk, sizeof junk, 0), ch.state.stream.isG711mu ? 0 : -1)
        << "mu-law decodes any bytes; MPEG audio refuses junk";
  }
}

TEST(MediaAudio, DropOneSampleInBlocks) {
  std::vector<int16_t> in(45);
  for (int i = 0; i < 45; ++i) in[i] = static_cast<int16_t>(i);
  std::vector<int16_t> out(45);
  size_t n = DropOneSampleIn(in.data(), in.size(), 20, out.data());
  ASSERT_EQ(n, 43u) << "two whole blocks lose one sample each; the part block stays whole";
  EXPECT_EQ(out[18], 18);
  EXPECT_EQ(out[19], 20) << "sample 19, the last of the first block, is gone";
  EXPECT_EQ(out[37], 38);
  EXPECT_EQ(out[38], 40);
  EXPECT_EQ(out[42], 44);
}

}  // namespace
