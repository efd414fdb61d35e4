// The clock of the pictures, roads of the viewer as the program wires it (the ViewerRoads fixture:
// ViewerWiring, the real engine, the simulated camera and its rendezvous servers). Every picture
// the camera sends carries its own number, eight stripes of black or white, so the test reads from
// the tile's picture which frame the user sees.
//
//   Bad timestamps   a live stream with one time 2^32 ticks ahead, one 2^31 behind and a real
//                    restart of the camera's clock plays on: every part of it reaches the screen.
//   Sound heard      a G.711 stream's sound reaches the channel's source and plays, and its clock
//                    runs with the pictures (the sound is read and queued on the decode worker).
//   No sound device  with OpenAL's backends unable to open (a fresh process, since OpenAL reads
//                    ALSOFT_DRIVERS once), a G.711 stream plays its pictures at the camera's rate
//                    and the tile says once that its sound is unavailable.
//   Last frame       a local recording (a kept ".sdb" and a camera file ".crf") is shown to its very
//                    last frame before the tile stops.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "link/path.h"
#include "media/channel_state.h"
#include "media/audio_output.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "ostrel/gui/viewer_roads.h"
#include "view/view_media.h"

namespace {

using namespace viewer_roads;
using ostrel::view::EAGLView;

constexpr int kRate = 15;               // pictures a second
constexpr uint64_t kWrap = 1ull << 33;  // the PES time counter

// Seconds of numbered pictures (320x240 H.264, a key frame a second) with G.711 sound, in the
// cameras' transport-stream layout. Picture n shows n in eight stripes 40 pixels wide, bit 0 at
// the left, white for 1.
QByteArray NumberedStream(const QString &dir, const QString &name, int seconds) {
  const QString ts = dir + "/" + name + ".ts";
  const QString cmd =
      QString("ffmpeg -v error -y -f lavfi -i color=c=black:s=320x240:r=%1 -f lavfi -i sine=frequency=440:sample_rate=8000"
              " -t %2 -map 0:v -map 1:a -vf \"format=gray,geq=lum='16+219*mod(floor(N/pow(2\\,floor(X/40)))\\,2)',"
              "format=yuv420p\" -c:v libx264 -preset veryfast -bf 0"
              " -x264-params keyint=%1:min-keyint=%1:scenecut=0 -bsf:v filter_units=remove_types=6"
              " -c:a pcm_mulaw -ar 8000 -ac 1 -af asetnsamples=n=800 -f mpegts -mpegts_pmt_start_pid 0xfff"
              " -mpegts_start_pid 0x100 -omit_video_pes_length 0 -pes_payload_size 0 '%3'")
          .arg(kRate)
          .arg(seconds)
          .arg(ts);
  const int st = system(cmd.toLocal8Bit().constData());
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return {};
  QFile f(ts);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The number a picture shows, or -1 when it shows none (no picture, or not one of ours).
int PictureNumber(const QImage &picture) {
  if (picture.width() < 320 || picture.height() < 8) return -1;
  int n = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const int grey = qGray(picture.pixel(40 * bit + 20, picture.height() / 2));
    if (grey > 90 && grey < 170) return -1;
    if (grey >= 170) n |= 1 << bit;
  }
  return n;
}

// Rewrites the PES times of a transport stream: `f(stream id, index of that stream's PES, time)`
// gives the new 33-bit time.
template <typename F>
void RewriteTimes(QByteArray &ts, F f) {
  int video = 0, audio = 0;
  for (qsizetype at = 0; at + 188 <= ts.size(); at += 188) {
    auto *p = reinterpret_cast<uint8_t *>(ts.data() + at);
    if (p[0] != 0x47 || !(p[1] & 0x40)) continue;
    size_t off = 4;
    if (p[3] & 0x20) off += 1 + p[4];
    if (off + 14 > 188 || p[off] != 0 || p[off + 1] != 0 || p[off + 2] != 1 || !(p[off + 7] & 0x80)) continue;
    const bool isVideo = (p[off + 3] & 0xF0) == 0xE0;
    uint8_t *t = p + off + 9;
    const uint64_t old = (uint64_t(t[0] & 0x0E) << 29) | (uint64_t(t[1]) << 22) | (uint64_t(t[2] & 0xFE) << 14) |
                         (uint64_t(t[3]) << 7) | (t[4] >> 1);
    const uint64_t v = f(isVideo, isVideo ? video++ : audio++, old) % kWrap;
    t[0] = static_cast<uint8_t>((t[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
    t[1] = static_cast<uint8_t>(v >> 22);
    t[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
    t[3] = static_cast<uint8_t>(v >> 7);
    t[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
  }
}

// What a tile showed: the number of each picture that reached the screen, in order.
struct Seen {
  std::vector<int> numbers;
  int last() const { return numbers.empty() ? -1 : numbers.back(); }
  size_t distinct() const { return std::set<int>(numbers.begin(), numbers.end()).size(); }
  size_t distinctFrom(int first) const {
    std::set<int> s;
    for (int n : numbers)
      if (n >= first) s.insert(n);
    return s.size();
  }
};

// Turns the event loop while `keepOn(what was seen so far)` holds (at most limitMs), noting the
// number of every picture tile `t` puts on the screen.
template <typename F>
Seen Watch(PlayerView *t, F keepOn, int limitMs) {
  auto seen = std::make_shared<Seen>();
  EAGLView *watched = nullptr;
  WaitFor(
      [&] {
        EAGLView *v = t->glView();
        if (v != nullptr && v != watched) {
          watched = v;
          v->setShownObserver([v, seen](int64_t) {
            const int n = PictureNumber(v->currentPicture());
            if (n >= 0) seen->numbers.push_back(n);
          });
        }
        return !keepOn(*seen);
      },
      limitMs);
  return *seen;
}

// The simulated camera sends `stream` live, about one second of it a second.
peer::CameraKnobs LiveCamera(const QByteArray &stream) {
  peer::CameraKnobs k;
  k.camera_id = kCamId;
  k.password = kPassword;
  k.model_id = 5;
  k.stream = BytesOf(stream);
  return k;
}

// One time 2^32 ticks ahead (frame 45), one 2^31 behind (frame 90), then the camera's clock
// restarts at 0 for both streams (frame 120 on): the picture never stops.
TEST_F(ViewerRoads, OneBadTimestampNeverFreezesTheLivePicture) {
  constexpr int kSeconds = 12;
  QByteArray ts = NumberedStream(dir_.path(), "live", kSeconds);
  ASSERT_GT(ts.size(), 10000) << "ffmpeg made no stream";
  uint64_t restartAt = 0;
  RewriteTimes(ts, [&](bool video, int n, uint64_t t) -> uint64_t {
    if (video && n == 120) restartAt = t;
    if (video && n == 45) return t + (1ull << 32);
    if (video && n == 90) return t + kWrap - (1ull << 31);
    return t;
  });
  ASSERT_GT(restartAt, 0u);
  // Frame 120's time and every later one (sound too) count again from 0.
  RewriteTimes(ts, [&](bool, int, uint64_t t) -> uint64_t {
    return t >= restartAt && t < restartAt + 60ull * 90000 ? t - restartAt : t;
  });
  streamSeconds_ = kSeconds;
  StartCamera(LiveCamera(ts), true);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  PlayFromCameraList(kCamId);
  PlayerView *t = tile(0);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }, 30000)) << "tile 0 says " << t->statusText().toStdString();
  QElapsedTimer clock;
  clock.start();
  // Until the stream's last picture is on the screen, or the camera has sent it all and the tile
  // had a few seconds to show it.
  const Seen seen = Watch(
      t, [&](const Seen &s) { return s.last() < kSeconds * kRate - 1 && clock.elapsed() < (kSeconds + 4) * 1000; },
      (kSeconds + 5) * 1000);
  ASSERT_FALSE(seen.numbers.empty());
  EXPECT_TRUE(t->playingVideo()) << "tile 0 says " << t->statusText().toStdString();
  EXPECT_GE(seen.distinctFrom(50), 30u) << "pictures after the time 2^32 ahead";
  EXPECT_GE(seen.distinctFrom(95), 20u) << "pictures after the time 2^31 behind";
  EXPECT_GE(seen.distinctFrom(125), 40u) << "pictures after the restart";
  EXPECT_GE(seen.last(), kSeconds * kRate - 5) << "the picture reached the stream's end";
  EXPECT_TRUE(std::is_sorted(seen.numbers.begin(), seen.numbers.end())) << "pictures in the camera's order";
}

// The camera's sound is played while its pictures are shown: the channel's source plays, and the
// sound's clock, which moves only as the device finishes what was queued, keeps up with the stream.
TEST_F(ViewerRoads, ALiveG711StreamIsHeardWithItsPictures) {
  constexpr int kSeconds = 8;
  const QByteArray ts = NumberedStream(dir_.path(), "heard", kSeconds);
  ASSERT_GT(ts.size(), 10000) << "ffmpeg made no stream";
  streamSeconds_ = kSeconds;
  StartCamera(LiveCamera(ts), true);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  PlayFromCameraList(kCamId);
  PlayerView *t = tile(0);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }, 30000)) << "tile 0 says " << t->statusText().toStdString();
  const int channel = t->channelNumber();
  const auto &pacing = ostrel::media::MediaChannel(channel).pacing;
  bool playing = false;
  int64_t firstClock = 0, lastClock = 0;
  QElapsedTimer clock;
  clock.start();
  const Seen seen = Watch(
      t,
      [&](const Seen &s) {
        playing = playing || ostrel::view::SoundOutput().sourceState(channel) == ostrel::media::AlLayer::kPlaying;
        const int64_t heard = pacing.latest_played_audio_pts.load();
        if (heard > 0 && firstClock == 0) firstClock = heard;
        lastClock = std::max(lastClock, heard);
        // Until the stream's last picture is on the screen, or at most two seconds past its end.
        return s.last() < kSeconds * kRate - 1 && clock.elapsed() < (kSeconds + 2) * 1000;
      },
      (kSeconds + 3) * 1000);
  EXPECT_TRUE(playing) << "the channel's sound never played";
  EXPECT_GE(lastClock - firstClock, (kSeconds - 4) * 1000) << "seconds of sound heard";
  EXPECT_NE(t->soundNoticeText(), localized("sound unavailable"));
  EXPECT_GE(seen.distinct(), static_cast<size_t>(kSeconds * kRate / 2)) << "pictures shown with the sound";
  EXPECT_TRUE(t->playingVideo()) << "tile 0 says " << t->statusText().toStdString();
}

// A machine whose sound cannot be opened: the tile plays the camera's pictures at the camera's rate
// and says, once, that its sound is unavailable. OpenAL reads ALSOFT_DRIVERS once per process, so
// each case runs in a fresh process of this test.
TEST_F(ViewerRoads, WithoutASoundDeviceALiveG711StreamPlaysAndSaysSo) {
  const struct {
    const char *drivers;
    const char *what;
  } cases[] = {{"oss", "a backend that cannot open its device"}, {"no-such-backend", "no backend at all"}};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto &c : cases) {
    if (std::string(c.drivers) == "oss" && QFileInfo::exists(QStringLiteral("/dev/dsp"))) continue;
    setenv("ALSOFT_DRIVERS", c.drivers, 1);
    EXPECT_EXIT(
        {
          setenv("ALSOFT_DRIVERS", c.drivers, 1);
          constexpr int kSeconds = 8;
          const QByteArray ts = NumberedStream(dir_.path(), "g711", kSeconds);
          if (ts.size() <= 10000) _exit(2);
          streamSeconds_ = kSeconds;
          StartCamera(LiveCamera(ts), true);
          if (!WriteCameraList({{"porch", kCamId, kPassword, 5}})) _exit(8);
          StartViewer();
          PlayFromCameraList(kCamId);
          PlayerView *t = tile(0);
          if (!WaitFor([&] { return t->playingVideo(); }, 30000)) {
            fprintf(stderr, "no picture; tile 0 says %s\n", t->statusText().toUtf8().constData());
            _exit(3);
          }
          int notices = 0;
          bool shown = false;
          QElapsedTimer clock;
          clock.start();
          const Seen seen = Watch(
              t,
              [&](const Seen &s) {
                const bool now = t->soundNoticeText() == localized("sound unavailable");
                notices += now && !shown ? 1 : 0;
                shown = now;
                // Until the stream's last picture is on the screen, or at most three seconds past
                // its end.
                return s.last() < kSeconds * kRate - 1 && clock.elapsed() < (kSeconds + 3) * 1000;
              },
              (kSeconds + 4) * 1000);
          const int elapsedMs = static_cast<int>(clock.elapsed());
          fprintf(stderr, "pictures %zu distinct, last %d, notices %d, in %d ms\n", seen.distinct(), seen.last(), notices,
                  elapsedMs);
          // The pictures move on at the camera's rate: most of them reach the screen, and never
          // more than the camera has sent by then.
          if (seen.distinct() < static_cast<size_t>(kSeconds * kRate * 3 / 4)) _exit(4);
          if (seen.last() < kSeconds * kRate - 5) _exit(5);
          if (notices != 1) _exit(6);
          if (!t->playingVideo()) _exit(7);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
  }
}

// A local recording plays to its last frame: the tile stops only after the recording's last picture
// was on the screen.
TEST_F(ViewerRoads, ALocalRecordingIsShownToItsLastFrame) {
  constexpr int kSeconds = 3;
  const QByteArray ts = NumberedStream(dir_.path(), "rec", kSeconds);
  ASSERT_GT(ts.size(), 10000) << "ffmpeg made no stream";
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
  const QString day = QFileInfo(ostrel::link::Path::RecordPathForCamID(kCamId, "porch", true)).absolutePath();
  ASSERT_FALSE(day.isEmpty());
  {
    // A camera file as the SD card or Dropbox keep it.
    QFile f(day + "/120000.crf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ts);
  }
  // A recording as a tile keeps it: the stream demultiplexed into a frame store.
  ASSERT_TRUE(WriteRecording(day + "/130000.sdb", ts));
  const QModelIndex dayRow = OpenLocalDay("porch");
  ASSERT_TRUE(dayRow.isValid());
  for (const char *file : {"12:00:00", "13:00:00"}) {
    const QModelIndex recording = Row(dayRow, file);
    ASSERT_TRUE(recording.isValid()) << file;
    DoubleClick(playbackList(), recording);
    PlayerView *six = tile(6);
    bool started = false;
    const Seen seen = Watch(
        six,
        [&](const Seen &) {
          started = started || six->glView() != nullptr;
          return !started || six->glView() != nullptr;
        },
        30000);
    ASSERT_TRUE(started && six->glView() == nullptr) << file << ": the playback never ended";
    ASSERT_FALSE(seen.numbers.empty()) << file;
    EXPECT_EQ(seen.last(), kSeconds * kRate - 1) << file << ": the last picture shown";
    EXPECT_GE(seen.distinct(), static_cast<size_t>(kSeconds * kRate - 3)) << file;
  }
}

}  // namespace
