// The demultiplexer on streams written by the test's own transport-stream writer: frames are
// reassembled whole, split and open-ended PES are joined, damaged packets cost only what they
// must, and the buffering figures follow the tables.
#include <gtest/gtest.h>

#include <random>

#include "base/log.h"
#include "camera/channel_open.h"
#include "live_stream.h"
#include "media/ts_demux.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

struct Frame {
  bool video;
  bool key;
  int64_t pts;
  Bytes es;
};

// A camera-like stream: video at 15 fps with a key frame every `gop`, one 800-byte G.711 frame
// per 100 ms, starting at 1.4 s.
std::vector<Frame> CameraFrames(int videoFrames, int gop = 15) {
  std::vector<Frame> out;
  int64_t audio_pts = 1400;
  for (int i = 0; i < videoFrames; ++i) {
    int64_t pts = 1400 + i * 1000 / 15;
    while (audio_pts <= pts) {
      out.push_back({false, false, audio_pts, Bytes(800, static_cast<uint8_t>(0x10 + out.size() % 7))});
      audio_pts += 100;
    }
    bool key = i % gop == 0;
    out.push_back({true, key, pts, H264Frame(key, key ? 9000 + i : 2500 + 13 * i, static_cast<uint8_t>(i))});
  }
  return out;
}

Bytes Stream(const std::vector<Frame> &frames, bool pmt = true) {
  TsWriter ts;
  if (pmt) ts.pmt({{0x1B, kVideoPid}, {0x06, kAudioPid}});
  for (const auto &f : frames) {
    if (f.video)
      ts.video(f.es, f.pts);
    else
      ts.audio(f.es, f.pts);
  }
  return ts.bytes();
}

void Feed(ChannelState &s, const Bytes &b, size_t piece = 1316) {
  for (size_t off = 0; off < b.size(); off += piece) GoTSParser(s, b.data() + off, std::min(piece, b.size() - off));
}

// The rows a stream of these frames must give: every frame, except the last video frame, which
// is stored only when the next video PES header shows it has ended.
void ExpectRows(const MemorySink &sink, const std::vector<Frame> &frames, const char *what) {
  std::vector<const Frame *> video, audio;
  for (const auto &f : frames) (f.video ? video : audio).push_back(&f);
  video.pop_back();
  auto v = sink.video();
  auto a = sink.audio();
  ASSERT_EQ(v.size(), video.size()) << what;
  ASSERT_EQ(a.size(), audio.size()) << what;
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].frame, video[i]->es) << what << " video " << i;
    EXPECT_EQ(v[i].isKey, video[i]->key) << what << " video " << i;
    EXPECT_EQ(v[i].ptsMs(), video[i]->pts) << what << " video " << i;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].frame, audio[i]->es) << what << " audio " << i;
    EXPECT_EQ(a[i].ptsMs(), audio[i]->pts) << what << " audio " << i;
    EXPECT_EQ(a[i].refID, -1) << what;
  }
}

TEST(MediaDemux, CameraStreamGivesOneRowPerFrame) {
  auto frames = CameraFrames(31);
  TestChannel ch;
  Feed(ch.state, Stream(frames));
  ExpectRows(ch.sink, frames, "1316-byte pieces");
  EXPECT_TRUE(ch.state.stream.isH264Stream.load());
  EXPECT_TRUE(ch.state.stream.isG711mu.load());
  EXPECT_EQ(ch.state.stream.ResolutionWidth_ipad.load(), 640u);
  EXPECT_EQ(ch.state.stream.ResolutionHeight_ipad.load(), 360u);
  EXPECT_EQ(ch.state.audioValue.load(), 2);
  EXPECT_FALSE(ch.state.wait4buf.load());
  EXPECT_EQ(ch.state.DropMode.load(), 0);
  EXPECT_EQ(ch.state.bufferSize.load(), 30);
  EXPECT_EQ(ch.state.frame_rate_value.load(), 15);
}

// The camera world's live stream, as the engine forwards it (1,316-byte datagrams), is a stream
// the viewer reads: H.264 and G.711 found in its program map, every picture and every block of
// sound stored, never a frame broken, and times that keep rising by one picture or one block
// where one pass of the clip meets the next.
TEST(MediaDemux, TheCameraWorldsLiveStreamPlaysOnAcrossItsPasses) {
  const auto clip = peer::LiveClip::From(peer::LoadFixture("camera_live.ts"));
  ASSERT_TRUE(clip);
  peer::LiveStream live(std::make_shared<const peer::LiveClip>(*clip));
  const size_t passes = 3, per_pass = clip->frames().size();
  Bytes ts;
  // One frame more: the last picture of the third pass is stored when the next one starts.
  for (size_t i = 0; i < passes * per_pass + 1; ++i) {
    const Bytes frame = live.TakeNext();
    ts.insert(ts.end(), frame.begin(), frame.end());
  }
  TestChannel ch;
  Feed(ch.state, ts);
  EXPECT_TRUE(ch.state.stream.isH264Stream.load());
  EXPECT_TRUE(ch.state.stream.isG711mu.load());
  EXPECT_EQ(ch.state.stream.ResolutionWidth_ipad.load(), 320u);
  EXPECT_EQ(ch.state.stream.ResolutionHeight_ipad.load(), 240u);
  EXPECT_EQ(ch.state.DropMode.load(), 0);
  EXPECT_EQ(ch.state.dropModeEntries.load(), 0u) << "no frame was ever broken";
  const auto video = ch.sink.video(), audio = ch.sink.audio();
  ASSERT_EQ(video.size(), passes * per_pass);
  ASSERT_EQ(audio.size(), passes * 20 + 1) << "ten blocks of sound a second, and the next pass's first, which "
                                               "comes with its first picture";
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].isKey, i % 15 == 0) << "picture " << i;
    if (i > 0) {
      const int64_t step = video[i].ptsMs() - video[i - 1].ptsMs();
      EXPECT_TRUE(step == 66 || step == 67) << "picture " << i << " comes " << step << " ms after";
    }
  }
  for (size_t i = 1; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i].frame.size(), 800u);
    EXPECT_EQ(audio[i].ptsMs() - audio[i - 1].ptsMs(), 100) << "block " << i;
  }
}

std::string g_logged;
void Keep(const char *line, size_t len) { g_logged.append(line, len); }

// The per-frame jitter line carries the engine's two NAT codes, as the engine last saw them.
TEST(MediaDemux, JitterLineNamesTheEnginesNatTypes) {
  const int own = osr_nat_type.exchange(5), camera = cam_nat_type.exchange(10);
  g_logged.clear();
  const uint32_t level = debugLevel.exchange(0x1000000);
  SetLogSink(Keep);
  TestChannel ch;
  Feed(ch.state, Stream(CameraFrames(3)));
  SetLogSink(nullptr);
  debugLevel = level;
  osr_nat_type = own;
  cam_nat_type = camera;
  EXPECT_NE(g_logged.find("osr_nat_type : 5, cam_nat_type : 10, jitter value"), std::string::npos) << g_logged;
}

TEST(MediaDemux, PieceSizeDoesNotMatter) {
  auto frames = CameraFrames(40, 10);
  Bytes ts = Stream(frames);
  std::mt19937 rng(7);
  for (size_t piece : {size_t{188}, size_t{1316}, size_t{0}}) {
    TestChannel ch;
    if (piece != 0) {
      Feed(ch.state, ts, piece);
    } else {
      for (size_t off = 0; off < ts.size();) {
        size_t n = std::min<size_t>(188 * (1 + rng() % 40), ts.size() - off);
        GoTSParser(ch.state, ts.data() + off, n);
        off += n;
      }
    }
    ExpectRows(ch.sink, frames, piece == 0 ? "random pieces" : piece == 188 ? "188" : "1316");
  }
}

TEST(MediaDemux, SplitFramesAreJoined) {
  Bytes big = H264Frame(true, 150000, 3);
  TestChannel ch;
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  // 64,000 + 64,000 + 22,000 bytes in three PES, then an unrelated key frame of exactly 64,000
  // followed by a 500-byte P frame that the camera's rule joins to it.
  ts.video(Bytes(big.begin(), big.begin() + 64000), 1000);
  ts.video(Bytes(big.begin() + 64000, big.begin() + 128000), 1000);
  ts.video(Bytes(big.begin() + 128000, big.end()), 1000);
  Bytes exact = H264Frame(true, 64000, 4);
  Bytes next = H264Frame(false, 500, 5);
  ts.video(exact, 1066);
  ts.video(next, 1133);
  ts.video(H264Frame(true, 700, 6), 1200);
  ts.video(H264Frame(false, 300, 7), 1266);
  Feed(ch.state, ts.bytes());
  auto v = ch.sink.video();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].frame, big);
  EXPECT_TRUE(v[0].isKey);
  Bytes joined = exact;
  joined.insert(joined.end(), next.begin(), next.end());
  EXPECT_EQ(v[1].frame, joined);
  EXPECT_EQ(v[1].ptsMs(), 1066);
  EXPECT_EQ(v[2].frame.size(), 700u);
}

TEST(MediaDemux, OpenEndedVideoPesEndsAtTheNextOne) {
  // ffmpeg writes a video PES length of 0 when the frame does not fit 65,535 bytes.
  std::vector<Frame> frames = {
      {true, true, 2000, H264Frame(true, 90000, 1)},  {true, false, 2066, H264Frame(false, 4000, 2)},
      {true, false, 2133, H264Frame(false, 70000, 3)}, {true, true, 2200, H264Frame(true, 100, 4)},
  };
  TestChannel ch;
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  for (const auto &f : frames) ts.video(f.es, f.pts, f.es.size() == 4000 ? kLengthAuto : 0);
  Feed(ch.state, ts.bytes(), 188);
  ExpectRows(ch.sink, frames, "length 0");
}

TEST(MediaDemux, PesWithoutPts) {
  TestChannel ch;
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}, {0x06, kAudioPid}});
  ts.audio(Bytes(800, 1), 1000);
  ts.video(H264Frame(true, 3000), 1000);
  ts.audio(Bytes(800, 2), std::nullopt);
  ts.video(H264Frame(false, 2000), std::nullopt);
  ts.audio(Bytes(800, 3), 1200);
  ts.audio(Bytes(800, 4), 1000 + 31000);  // 31 s ahead: a damaged time
  ts.video(H264Frame(false, 1000), 1133);
  Feed(ch.state, ts.bytes());
  auto v = ch.sink.video();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].ptsMs(), 1000) << "a video PES without time keeps the previous one";
  EXPECT_EQ(v[1].frame.size(), 2000u) << "its header is skipped by its length";
  auto a = ch.sink.audio();
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[1].ptsMs(), 1100) << "audio without time: 100 ms after the previous";
  EXPECT_EQ(a[1].frame, Bytes(800, 2));
  EXPECT_EQ(a[2].ptsMs(), 1200);
  EXPECT_EQ(a[3].ptsMs(), 1300) << "31 s ahead is repaired to 100 ms after the previous";
}

TEST(MediaDemux, BadSyncLosesOnlyThatPacket) {
  auto frames = CameraFrames(16);
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}, {0x06, kAudioPid}});
  for (const auto &f : frames) f.video ? ts.video(f.es, f.pts) : ts.audio(f.es, f.pts);
  // A null packet in the middle with a broken sync byte.
  Packet null_packet;
  null_packet.fill(0xFF);
  null_packet[0] = 0x46;
  null_packet[1] = 0x1F;
  ts.packets.insert(ts.packets.begin() + 40, null_packet);
  TestChannel ch;
  Feed(ch.state, ts.bytes());
  ExpectRows(ch.sink, frames, "bad sync on a null packet");

  // A broken video continuation packet: that frame is lost, and the P frames after it until the
  // next key frame, nothing else.
  TsWriter t2;
  t2.pmt({{0x1B, kVideoPid}});
  t2.video(H264Frame(true, 2000, 1), 1000);
  t2.video(H264Frame(false, 1000, 2), 1066);
  size_t broken = t2.packets.size();
  t2.video(H264Frame(false, 1000, 3), 1133);
  t2.video(H264Frame(false, 1000, 4), 1200);
  t2.video(H264Frame(true, 2000, 5), 1266);
  t2.video(H264Frame(false, 1000, 6), 1333);
  t2.packets[broken + 2][0] = 0x00;
  TestChannel c2;
  Feed(c2.state, t2.bytes());
  auto v = c2.sink.video();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].ptsMs(), 1000);
  EXPECT_EQ(v[1].ptsMs(), 1066);
  EXPECT_EQ(v[2].ptsMs(), 1266);
}

TEST(MediaDemux, BadSyncInTheLastPacketStoresTheWholeFrameAtOnce) {
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  ts.video(H264Frame(true, 2000, 1), 1000);
  ts.video(H264Frame(false, 1000, 2), 1066);
  Packet bad;
  bad.fill(0xFF);
  bad[0] = 0x11;
  ts.packets.push_back(bad);
  TestChannel ch;
  Bytes b = ts.bytes();
  GoTSParser(ch.state, b.data(), b.size());
  EXPECT_EQ(ch.sink.video().size(), 2u) << "the second frame is whole and the buffer's last packet is broken";
}

TEST(MediaDemux, AdaptationFieldLengths) {
  // A 184-byte audio PES whose one continuation packet carries an adaptation field of the given
  // length (the payload shrinks to match).
  const struct {
    int adaptation;
    bool stored;
  } cases[] = {{0, true}, {182, true}, {183, false}, {200, false}};
  for (const auto &c : cases) {
    size_t second = c.adaptation <= 182 ? 183 - c.adaptation : 1;
    size_t first = 184 - 14;  // PES header with PTS: 14 bytes
    Bytes es(first + second, 0x5A);
    TsWriter ts;
    auto ps = ts.pesPackets(kAudioPid, 0xBD, es, 1000);
    ASSERT_EQ(ps.size(), 2u);
    Packet p = ps[1];
    p[3] = 0x30;
    p[4] = static_cast<uint8_t>(c.adaptation);
    std::memset(p.data() + 5, 0xFF, 183);
    if (c.adaptation <= 182) std::memset(p.data() + 188 - second, 0x5A, second);
    TestChannel ch;
    GoTSParser(ch.state, ps[0].data(), 188);
    GoTSParser(ch.state, p.data(), 188);
    EXPECT_EQ(ch.sink.audio().size(), c.stored ? 1u : 0u) << "adaptation " << c.adaptation;
    if (c.stored) {
      EXPECT_EQ(ch.sink.audio()[0].frame, es);
    }
  }
}

TEST(MediaDemux, TrailingPartPacketIsIgnored) {
  auto frames = CameraFrames(4);
  Bytes b = Stream(frames);
  b.resize(b.size() + 100, 0x47);
  TestChannel ch;
  GoTSParser(ch.state, b.data(), b.size());
  ExpectRows(ch.sink, frames, "length % 188 != 0");
}

TEST(MediaDemux, FirstPayloadAboveAnnouncedSizeDropsTheFrame) {
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}, {0x06, kAudioPid}});
  ts.video(H264Frame(true, 2000, 1), 1000);
  ts.video(H264Frame(false, 1000, 2), 1066);
  // Announces 50 bytes of payload and carries 170 in its first packet.
  ts.video(H264Frame(false, 1000, 3), 1133, 50 + 8);
  ts.video(H264Frame(false, 1000, 4), 1200);
  ts.audio(Bytes(800, 9), 1200);
  ts.video(H264Frame(true, 2000, 5), 1266);
  ts.video(H264Frame(false, 1000, 6), 1333);
  TestChannel ch;
  Feed(ch.state, ts.bytes());
  auto v = ch.sink.video();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].ptsMs(), 1066);
  EXPECT_EQ(v[2].ptsMs(), 1266) << "drop mode until the next key frame";
  EXPECT_EQ(ch.sink.audio().size(), 1u) << "audio goes on in drop mode";
  EXPECT_EQ(ch.state.dropModeEntries.load(), 1u) << "the start's drop mode is not an entry; the bad frame's is";
}

TEST(MediaDemux, FramesBeforeTheFirstKeyFrameAreDropped) {
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  ts.video(H264Frame(false, 1000, 1), 900);
  ts.video(H264Frame(false, 1000, 2), 966);
  ts.video(H264Frame(true, 3000, 3), 1033);
  ts.video(H264Frame(false, 1000, 4), 1100);
  ts.video(H264Frame(false, 1000, 5), 1166);
  TestChannel ch;
  Feed(ch.state, ts.bytes(), 188);
  auto v = ch.sink.video();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].isKey);
  EXPECT_EQ(v[0].ptsMs(), 1033);
  EXPECT_EQ(v[1].refID, 0) << "the player has not reached a key row yet";
}

TEST(MediaDemux, InterleavedPesGiveTheSameRows) {
  std::vector<Frame> frames = {
      {true, true, 1000, H264Frame(true, 5000, 1)},  {false, false, 1000, Bytes(800, 1)},
      {true, false, 1066, H264Frame(false, 3000, 2)}, {false, false, 1100, Bytes(800, 2)},
      {true, false, 1133, H264Frame(false, 3000, 3)}, {false, false, 1200, Bytes(800, 3)},
      {true, false, 1200, H264Frame(false, 3000, 4)},
  };
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}, {0x06, kAudioPid}});
  // Each audio PES's packets alternate with the packets of the video PES beside it.
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame &f = frames[i];
    if (!f.video) continue;
    auto vp = ts.pesPackets(kVideoPid, 0xE0, f.es, f.pts);
    std::vector<Packet> ap;
    if (i + 1 < frames.size() && !frames[i + 1].video)
      ap = ts.pesPackets(kAudioPid, 0xBD, frames[i + 1].es, frames[i + 1].pts);
    for (size_t k = 0; k < std::max(vp.size(), ap.size()); ++k) {
      if (k < vp.size()) ts.packets.push_back(vp[k]);
      if (k < ap.size()) ts.packets.push_back(ap[k]);
    }
  }
  TestChannel ch;
  Feed(ch.state, ts.bytes());
  ExpectRows(ch.sink, frames, "interleaved");
}

TEST(MediaDemux, PtsWrapKeepsTimeRising) {
  const uint64_t wrap = 1ull << 33;
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  std::vector<uint64_t> raw = {wrap - Ticks(133), wrap - Ticks(66), 0, Ticks(67), Ticks(133)};
  for (size_t i = 0; i < raw.size(); ++i) {
    auto ps = ts.pesPackets(kVideoPid, 0xE0, H264Frame(i == 0, 1500, static_cast<uint8_t>(i)), std::nullopt,
                            kLengthAuto, raw[i]);
    ts.packets.insert(ts.packets.end(), ps.begin(), ps.end());
  }
  TestChannel ch;
  Feed(ch.state, ts.bytes());
  auto v = ch.sink.video();
  ASSERT_EQ(v.size(), 4u);
  const int64_t top = static_cast<int64_t>(wrap / 90);
  EXPECT_EQ(v[0].ptsMs(), top - 133);
  EXPECT_EQ(v[2].ptsMs(), top);
  EXPECT_EQ(v[3].ptsMs(), top + 67);
  EXPECT_GT(v[3].ptsMs(), v[1].ptsMs()) << "time keeps rising past 2^33 ticks";
}

// Bad times among good ones: what each value becomes on the timeline. A value no step of the
// running clock explains never moves it; a clock that really restarts is followed after three
// values that agree, without a jump.
TEST(MediaDemux, PtsUnwrapHoldsJumpsUntilARestartIsConfirmed) {
  const uint64_t wrap = 1ull << 33;
  constexpr int64_t kStep = 66;  // a 15-picture stream
  struct Case {
    const char *what;
    std::vector<uint64_t> raw;
    std::vector<int64_t> ms;
  };
  const int64_t t0 = 10'000;
  auto at = [&](int i) { return Ticks(t0 + kStep * i); };
  const Case cases[] = {
      {"one value 2^32 ahead is put one step on; the clock goes on as before",
       {at(0), at(1), at(2) + (1ull << 32), at(3), at(4)},
       {t0, t0 + 66, t0 + 132, t0 + 198, t0 + 264}},
      {"one value 2^31 behind",
       {at(0), at(1), at(2) + wrap - (1ull << 31), at(3)},
       {t0, t0 + 66, t0 + 132, t0 + 198}},
      {"a value 2^32 ahead and the next 2^31 behind do not agree",
       {at(0), at(1), at(2) + (1ull << 32), at(3) + wrap - (1ull << 31), at(4)},
       {t0, t0 + 66, t0 + 132, t0 + 132, t0 + 264}},
      {"the camera's clock restarts at 0: followed from the first of its new values",
       {at(0), at(1), 0, Ticks(66), Ticks(132), Ticks(198), Ticks(264)},
       {t0, t0 + 66, t0 + 132, t0 + 198, t0 + 264, t0 + 330, t0 + 396}},
      {"a restart then the old clock back for good: the old clock is followed again",
       {at(0), at(1), 0, Ticks(66), at(4), at(5)},
       {t0, t0 + 66, t0 + 132, t0 + 198, t0 + 264, t0 + 330}},
      {"the counter's wrap is a step like any other",
       {wrap - Ticks(66), 0, Ticks(66)},
       {static_cast<int64_t>((wrap - Ticks(66)) / 90), static_cast<int64_t>((wrap - Ticks(66)) / 90) + 66,
        static_cast<int64_t>((wrap - Ticks(66)) / 90) + 132}},
      {"a straggler from before the wrap steps back a little, then time goes on",
       {wrap - Ticks(66), Ticks(1), wrap - Ticks(33), Ticks(67)},
       {static_cast<int64_t>((wrap - Ticks(66)) / 90), static_cast<int64_t>((wrap - Ticks(66)) / 90) + 67,
        static_cast<int64_t>((wrap - Ticks(66)) / 90) + 33, static_cast<int64_t>((wrap - Ticks(66)) / 90) + 133}},
      {"a gap of 29 s is the same clock; one of 31 s is a jump, confirmed after three",
       {at(0), at(1), Ticks(t0 + 29'066), Ticks(t0 + 60'066), Ticks(t0 + 60'132), Ticks(t0 + 60'198)},
       {t0, t0 + 66, t0 + 29'066, t0 + 29'132, t0 + 29'198, t0 + 29'264}},
      {"2 s back is a straggler's step; 2.1 s back is a jump",
       {at(30), at(31), Ticks(t0 + 46), Ticks(t0 + 46 - 2'100)},
       {t0 + 1980, t0 + 2046, t0 + 46, t0 + 112}},
      {"only the low 33 bits count", {at(0) | (0x7Full << 33), at(1)}, {t0, t0 + 66}},
  };
  for (const Case &c : cases) {
    PtsUnwrap u;
    std::vector<int64_t> got;
    for (uint64_t v : c.raw) got.push_back(u.toMs(v));
    EXPECT_EQ(got, c.ms) << c.what;
  }
}

// The same bad times inside a camera's stream: every frame is stored, and their times keep the
// stream's own spacing.
TEST(MediaDemux, OneBadVideoTimeDoesNotMoveTheStreamsClock) {
  const uint64_t wrap = 1ull << 33;
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  std::vector<uint64_t> raw;
  for (int i = 0; i < 40; ++i) raw.push_back(Ticks(5000 + 66 * i));
  raw[10] += 1ull << 32;
  raw[20] = (raw[20] + wrap - (1ull << 31)) % wrap;
  for (int i = 30; i < 40; ++i) raw[i] = Ticks(66 * (i - 30));  // the camera's clock restarts
  for (size_t i = 0; i < raw.size(); ++i) {
    auto ps = ts.pesPackets(kVideoPid, 0xE0, H264Frame(i % 15 == 0, 1500, static_cast<uint8_t>(i)), std::nullopt,
                            kLengthAuto, raw[i]);
    ts.packets.insert(ts.packets.end(), ps.begin(), ps.end());
  }
  TestChannel ch;
  Feed(ch.state, ts.bytes());
  auto v = ch.sink.video();
  ASSERT_EQ(v.size(), 39u);
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].ptsMs(), 5000 + 66 * static_cast<int64_t>(i)) << "frame " << i;
}

TEST(MediaDemux, RowsAreDiscardedWhileNoStoreIsOpen) {
  auto frames = CameraFrames(6);
  TestChannel ch;
  ch.state.database = nullptr;
  Feed(ch.state, Stream(frames));
  EXPECT_TRUE(ch.sink.rows.empty());
  EXPECT_GT(ch.state.bufferSize.load(), 0) << "the stream is still followed";
}

TEST(MediaDemux, RecordingWritesInfoOnceAndCommitsAtKeyRows) {
  auto frames = CameraFrames(46, 15);
  TestChannel ch;
  ch.state.gRecordingFlag = 1;
  Feed(ch.state, Stream(frames));
  ASSERT_EQ(ch.sink.infos.size(), 1u);
  EXPECT_EQ(ch.sink.infos[0].width, 640);
  EXPECT_EQ(ch.sink.infos[0].height, 360);
  EXPECT_EQ(ch.sink.infos[0].audio, 1);
  EXPECT_EQ(ch.sink.infos[0].isH264, 1);
  EXPECT_EQ(ch.state.gRecordingFlag.load(), 2);
  EXPECT_EQ(ch.sink.checkpoints, 3) << "one per stored key row (the fourth key frame is still in assembly)";
}

TEST(MediaDemux, ChannelSixWritesInfoAtEveryKeyRow) {
  auto frames = CameraFrames(31, 10);
  TestChannel ch(6);
  ostrel::link::isPlaybackStatus = true;  // the local recordings pane
  Feed(ch.state, Stream(frames));
  ostrel::link::isPlaybackStatus = false;
  EXPECT_EQ(ch.sink.infos.size(), 3u);
}

TEST(MediaDemux, ResetChannelWaitsForTheNextKeyFrame) {
  TsWriter a;
  a.pmt({{0x1B, kVideoPid}});
  a.video(H264Frame(true, 2000, 1), 1000);
  a.video(H264Frame(false, 1000, 2), 1066);
  TsWriter b;
  b.video(H264Frame(false, 1000, 3), 1133);
  b.video(H264Frame(false, 1000, 4), 1200);
  b.video(H264Frame(true, 2000, 5), 1266);
  b.video(H264Frame(false, 1000, 6), 1333);
  TestChannel ch;
  Feed(ch.state, a.bytes());
  resetChannel(ch.state);
  EXPECT_EQ(ch.state.DropMode.load(), 1);
  EXPECT_EQ(ch.state.frame_index, 0);
  EXPECT_TRUE(ch.state.VideoFrameBuf.empty());
  for (const auto &slot : ch.state.ESFrame) EXPECT_TRUE(slot.isFree);
  Feed(ch.state, b.bytes());
  auto v = ch.sink.video();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].ptsMs(), 1000);
  EXPECT_EQ(v[1].ptsMs(), 1266);
}

// A new play is a new stream: its times are its own, whatever the play before it on the channel
// left. That play ends with its sound two seconds past its pictures; carried over, the gap put the
// next camera's pictures two seconds behind its sound, and a tile paced by its sound froze two
// seconds before the stream's end.
TEST(MediaDemux, ANewPlayTakesItsStreamsOwnTimes) {
  std::vector<Frame> before = CameraFrames(30);
  for (Frame &f : before) f.pts += 50'000;
  for (int64_t t = before.back().pts + 100, i = 0; i < 20; ++i, t += 100)
    before.push_back({false, false, t, Bytes(800, static_cast<uint8_t>(i))});
  TestChannel ch;
  Feed(ch.state, Stream(before));
  const size_t videoBefore = ch.sink.video().size(), audioBefore = ch.sink.audio().size();

  resetForPlay(ch.state, true);
  restartTimebase(ch.state);
  const std::vector<Frame> next = CameraFrames(30);
  Feed(ch.state, Stream(next));
  std::vector<int64_t> video, audio;
  for (const Frame &f : next) (f.video ? video : audio).push_back(f.pts);
  video.pop_back();  // still in assembly
  const auto v = ch.sink.video();
  const auto a = ch.sink.audio();
  ASSERT_EQ(v.size() - videoBefore, video.size());
  ASSERT_EQ(a.size() - audioBefore, audio.size());
  for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(v[videoBefore + i].ptsMs(), video[i]) << "picture " << i;
  for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(a[audioBefore + i].ptsMs(), audio[i]) << "sound " << i;
}

TEST(MediaDemux, Mpeg4StreamSizeAndKeys) {
  TsWriter ts;
  ts.pmt({{0x10, kVideoPid}, {0x03, kAudioPid}});
  ts.video(Mpeg4Frame(false, 800, 1), 1000);  // a plane without layer header: size stays unknown
  ts.video(Mpeg4Frame(true, 4000, 2), 1066);
  ts.video(Mpeg4Frame(false, 800, 3), 1133);
  ts.audio(Bytes(288, 0x33), 1100, 0xC0);
  ts.video(Mpeg4Frame(false, 800, 4), 1200);
  TestChannel ch;
  Feed(ch.state, ts.bytes());
  EXPECT_FALSE(ch.state.stream.isH264Stream.load());
  EXPECT_FALSE(ch.state.stream.isG711mu.load());
  EXPECT_EQ(ch.state.stream.ResolutionWidth_ipad.load(), 352u);
  auto v = ch.sink.video();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].isKey);
  EXPECT_FALSE(v[1].isKey);
  ASSERT_EQ(ch.sink.audio().size(), 1u);
}

TEST(MediaDemux, KeyFramesWithoutTimeBetweenThemKeepTheFrameRate) {
  TestChannel ch;
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  // Two groups at 10 frames/s give 10; then key frames that all carry the same time.
  int64_t t = 1000;
  for (int i = 0; i < 21; ++i, t += 100) ts.video(H264Frame(i % 10 == 0, 500, static_cast<uint8_t>(i)), t);
  for (int i = 0; i < 3; ++i) ts.video(H264Frame(true, 500, static_cast<uint8_t>(i)), t);
  ts.video(H264Frame(false, 500, 9), t + 100);
  Feed(ch.state, ts.bytes());
  EXPECT_EQ(ch.state.frame_rate_value.load(), 10);
}

TEST(MediaDemux, ShortAudioFrameEndingInItsFirstPacketIsStored) {
  TsWriter ts;
  ts.audio(Bytes(100, 0x44), 1000, 0xC0);
  ts.audio(Bytes(100, 0x45), 1036, 0xC0);
  TestChannel ch;
  Feed(ch.state, ts.bytes());
  ASSERT_EQ(ch.sink.audio().size(), 2u);
  EXPECT_EQ(ch.sink.audio()[1].frame, Bytes(100, 0x45));
}

// ---- Jitter, targets and limits ----

TEST(MediaPacing, FrameRateCorrection) {
  const struct {
    int32_t fps, correction;
  } cases[] = {{30, 0}, {27, 0}, {26, 20}, {22, 20}, {21, 30}, {17, 30}, {16, 45}, {12, 45},
               {11, 30}, {7, 30}, {6, 65}, {1, 65}, {0, 77}};
  for (const auto &c : cases) EXPECT_EQ(JitterCorrectionFor(c.fps, 77), c.correction) << c.fps << " fps";
}

TEST(MediaPacing, BufferTargets) {
  const struct {
    int32_t jitter;
    bool sd, lan;
    int64_t target;
  } cases[] = {
      {40, false, false, 1000}, {40, false, true, 300}, {40, true, true, 2000}, {-5, false, false, 1000},
      {41, false, true, 3000},  {200, false, false, 3000}, {201, false, false, 5000}, {399, false, false, 5000},
      {400, false, false, 7000}, {599, false, false, 7000}, {600, false, false, 9000}, {799, false, false, 9000},
      {800, false, false, 10000}, {5000, false, false, 10000},
  };
  for (const auto &c : cases) EXPECT_EQ(BufferTargetFor(c.jitter, c.sd, c.lan), c.target) << c.jitter;
}

TEST(MediaPacing, RenderLimitsAtFifteenFramesPerSecondAndTwoSeconds) {
  const struct {
    int32_t buffered, limit;
  } cases[] = {{61, 10}, {60, 5}, {31, 5}, {30, 3}, {0, 3}};
  for (const auto &c : cases) EXPECT_EQ(RenderLimitFor(c.buffered, 2000, 15), c.limit) << c.buffered;
}

TEST(MediaPacing, JitterClasses) {
  const struct {
    int32_t jitter;
    int cls;
  } cases[] = {{0, 1}, {59, 1}, {60, 2}, {79, 2}, {80, 3}, {99, 3}, {100, 4}, {129, 4}, {130, 5}, {900, 5}};
  for (const auto &c : cases) EXPECT_EQ(JitterClassOf(c.jitter), c.cls) << c.jitter;
}

TEST(MediaPacing, ClassLatchesAfterTenSecondsAndGivesBackASecondAfterFifteen) {
  ChannelState s;
  s.frame_rate_value = 15;
  s.pacing.extendBufferSeconds = 3000;
  for (int i = 0; i < 150; ++i) setJitterStableCnt(s, 2);
  EXPECT_EQ(s.jitterState.load(), 0) << "150 frames: not latched yet";
  setJitterStableCnt(s, 2);
  EXPECT_EQ(s.jitterState.load(), 2);
  for (int i = 0; i < 224; ++i) setJitterStableCnt(s, 2);
  EXPECT_EQ(s.pacing.extendBufferSeconds.load(), 3000);
  setJitterStableCnt(s, 2);
  EXPECT_EQ(s.pacing.extendBufferSeconds.load(), 2000);
  setJitterStableCnt(s, 3);
  EXPECT_EQ(s.jitterState.load(), 0) << "a new class starts over";
  EXPECT_EQ(s.jitterStateTemp.load(), 3);
}

TEST(MediaPacing, JitterFromArrivalTimes) {
  // Frames 66 ms apart in stream time that arrive alternately 0 and 132 ms apart: every step is
  // 66 ms off, and the smoothed jitter climbs toward 66 by a sixteenth of the gap each frame.
  TestChannel ch;
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  Bytes first = ts.bytes();
  Feed(ch.state, first);
  int32_t expected = 0;
  for (int i = 0; i < 40; ++i) {
    TsWriter t;
    t.video(H264Frame(i % 15 == 0, 1200, static_cast<uint8_t>(i)), 1000 + 66 * i);
    if (i >= 2) expected = expected + (66 - expected) / 16;  // the first completion sets the base
    ch.clock.advance(i % 2 ? 132 : 0);
    Feed(ch.state, t.bytes());
  }
  EXPECT_EQ(ch.state.jitterValue.load(), expected);
  EXPECT_GT(expected, 50);
}

TEST(MediaPacing, SoundSpeedWhenTooMuchIsBuffered) {
  TestChannel ch;
  ch.state.checkIsLAN = true;
  ch.state.jitterState = 1;  // as if latched
  ch.state.jitterStateTemp = 1;
  ch.state.frame_rate_value = 0;
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}});
  // Stream time runs 2 s ahead of what is shown; target 300 ms + 700 ms margin is exceeded.
  ts.video(H264Frame(true, 1200, 1), 5000);
  ts.video(H264Frame(false, 1200, 2), 5066);
  ts.video(H264Frame(false, 1200, 3), 5133);
  ch.state.pts_ms_of_current_frame = 3000;
  Feed(ch.state, ts.bytes());
  EXPECT_EQ(ch.state.bufferStartPtsms.load(), 300);
  EXPECT_EQ(ch.state.pacing.isSoundSpeed.load(), 1);
  ch.state.pts_ms_of_current_frame = 5000;
  TsWriter t2;
  t2.video(H264Frame(false, 1200, 4), 5200);
  Feed(ch.state, t2.bytes());
  EXPECT_EQ(ch.state.pacing.isSoundSpeed.load(), 0);
}

}  // namespace
