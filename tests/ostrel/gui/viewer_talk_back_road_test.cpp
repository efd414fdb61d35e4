// Talk-back as a user starts it, a road of the viewer as the program wires it (the ViewerRoads
// fixture), with a capture device that has no clock: OpenAL's ALSA capture of ALSA's "null"
// device, which keeps tens of millions of samples ready at every poll. The user plays a camera
// with a speaker and clicks the tile's microphone; the camera switches its speaker on and the
// talk-back runs. It sends no more than its sound's worth (a block per 100 ms of the clock), and
// the log says once that the device runs ahead of real time.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "fake_rendezvous.h"
#include "link/share_data.h"
#include "ostrel/gui/viewer_roads.h"
#include "view/talk_back.h"
#include "view/wall_geometry.h"

namespace {

using namespace viewer_roads;

std::mutex g_talk_road_mutex;
std::vector<std::string> g_talk_road_lines;
void KeepTalkBackLines(const char *line, size_t len) {
  const std::string text(line, len);
  if (text.find("talk-back") == std::string::npos) return;
  std::lock_guard<std::mutex> lock(g_talk_road_mutex);
  g_talk_road_lines.push_back(text);
}

// Talk-back datagrams (marker 0x97654321, native order, then the counter and 800 bytes) that
// reached the camera's media socket.
size_t TalkBlocksAt(const peer::FakeCamera &camera) {
  size_t n = 0;
  for (const peer::Received &r : camera.log().Snapshot())
    n += r.raw.size() == 808 && r.raw[0] == 0x21 && r.raw[1] == 0x43 && r.raw[2] == 0x65 && r.raw[3] == 0x97 ? 1 : 0;
  return n;
}

// OpenAL reads its settings once per process, so the road runs in a process of its own.
TEST_F(ViewerRoads, TalkBackFromACaptureDeviceWithoutAClockKeepsItsPaceAndSaysSoOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Sound out through the null backend, capture through ALSA from its null device.
        const std::string conf = dir_.filePath(QStringLiteral("alsoft.conf")).toStdString();
        std::ofstream(conf) << "[alsa]\ncapture = null\n";
        setenv("ALSOFT_DRIVERS", "null,alsa", 1);
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        SetLogSink(KeepTalkBackLines);
        const QByteArray live = viewer_roads::MakeStream(dir_.path(), "live", "320x240", 20);
        if (live.size() <= 10000) _exit(2);
        const peer::CameraKnobs k = FastCamera(live, 23);  // a camera with a speaker
        // The servers know it as what it is; the fixture's own would call it model 5.
        peer::CameraRegistration reg = peer::FakeCamera(k).registration();
        reg.function_bits[0] = 0x09;
        for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(reg, 1, 5)) {
          servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
          if (!servers_.back()->start()) _exit(3);
        }
        streamSeconds_ = 20;
        StartCamera(k, true);
        if (!WriteCameraList({{"porch", kCamId, kPassword, 23}})) _exit(4);
        // The test's own process keeps the shared model's reply listener bound from the roads before.
        settings_.set("reply_listener_port", "6139");
        StartViewer();
        // As a user would, once the list knows the camera (its model, from the servers).
        if (!WaitFor(
                [] {
                  auto info = ostrel::link::ShareData::instance()->GetCamInfo(QString::fromLatin1(kCamId));
                  return info && info->modelID() == 23;
                },
                30000)) {
          fprintf(stderr, "the viewer never learned the camera's model\n");
          _exit(12);
        }
        PlayFromCameraList(kCamId);
        PlayerView *t = tile(0);
        if (!WaitFor([&] { return t->playingVideo(); }, 30000)) {
          fprintf(stderr, "no picture; tile 0 says %s\n", t->statusText().toUtf8().constData());
          _exit(5);
        }
        QAbstractButton *mic = t->button(ostrel::view::kMicrophoneButton);
        if (!mic->isEnabled()) {
          fprintf(stderr, "the microphone is off for a camera with a speaker\n");
          _exit(6);
        }
        QElapsedTimer talking;
        talking.start();
        QTest::mouseClick(mic, Qt::LeftButton);
        ostrel::view::TalkBack &talk = ostrel::view::TalkBack::instance();
        if (!WaitFor([&] { return talk.running(); }, 10000)) {
          fprintf(stderr, "talk-back never started; the camera's speaker is %s\n",
                  camera_->knobs().speaker_on ? "on" : "off");
          _exit(7);
        }
        // A few seconds of talk, then the user clicks the microphone off.
        WaitFor([] { return false; }, 3000);
        QTest::mouseClick(mic, Qt::LeftButton);
        const bool stopped = WaitFor([&] { return !talk.running(); }, 5000);
        const qint64 elapsedMs = talking.elapsed();
        WaitFor([] { return false; }, 300);  // the last blocks on their way
        const size_t blocks = TalkBlocksAt(*camera_);
        std::vector<std::string> lines;
        {
          std::lock_guard<std::mutex> lock(g_talk_road_mutex);
          lines = g_talk_road_lines;
        }
        SetLogSink(nullptr);
        fprintf(stderr, "%zu blocks in %lld ms of talk, %zu talk-back lines\n", blocks,
                static_cast<long long>(elapsedMs), lines.size());
        for (const std::string &l : lines) fprintf(stderr, "log: %s", l.c_str());
        if (!stopped) _exit(8);
        if (blocks == 0) _exit(9);
        // A block per 100 ms of the clock and the lead of the first instant, however long the
        // machine made the talk last.
        if (blocks > static_cast<size_t>(elapsedMs / 100 + 3)) _exit(10);
        if (lines.size() != 1 || lines[0].find("ahead of real time") == std::string::npos) _exit(11);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
