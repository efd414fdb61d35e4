// A fake engine that answers play and stop and streams a transport stream made by ffmpeg to each
// playing channel's media port in datagrams of 1,316 bytes, paced by the stream's own time; the
// engine link (InitOSR) runs against it for as long as it lives.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_replies.h"
#include "fake_engine.h"
#include "peer_net.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "ostrel/gui/gui_test_support.h"
#include "view/right_view.h"
#include "media/ts_media_path.h"

namespace stream_test {

namespace lk = ostrel::link;

inline constexpr uint16_t kEnginePort = 16037;
inline constexpr uint16_t kViewerPort = 16038;

// A camera-layout stream of `seconds` made by ffmpeg (H.264 with a key frame every second and
// G.711 in 100 ms PES). ffmpeg is started with a plain fork and exec: the thread checker follows a
// fork, but a child sharing the parent's memory until its exec (as QProcess and posix_spawn start
// one) leaves it blind to the parent's locks from then on.
inline QByteArray MakeStream(const QString &dir, int seconds, const char *bitrate) {
  const QByteArray out = QFile::encodeName(dir + "/cam.ts");
  const QByteArray length = QByteArray::number(seconds);
  const char *argv[] = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15", "-f",
                        "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", length.constData(), "-map",
                        "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-x264-params",
                        "keyint=15:min-keyint=15:scenecut=0", "-b:v", bitrate, "-bsf:v",
                        "filter_units=remove_types=6", "-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1", "-af",
                        "asetnsamples=n=800", "-f", "mpegts", "-mpegts_pmt_start_pid", "0xfff",
                        "-mpegts_start_pid", "0x100", "-omit_video_pes_length", "0", "-pes_payload_size", "0",
                        out.constData(), nullptr};
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[0], const_cast<char *const *>(argv));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  QFile f(QFile::decodeName(out));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The PTS (ms) of a video PES starting in this packet, or -1.
inline int64_t VideoPtsOf(const uint8_t *p) {
  if (p[0] != 0x47 || !(p[1] & 0x40)) return -1;
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  if (pid != 0x100) return -1;
  size_t off = 4;
  if (p[3] & 0x20) off += 1 + p[4];
  if (off + 14 > 188 || p[off] != 0 || p[off + 1] != 0 || p[off + 2] != 1) return -1;
  if (!(p[off + 7] & 0x80)) return -1;
  const uint8_t *t = p + off + 9;
  const uint64_t pts = (uint64_t(t[0] & 0x0E) << 29) | (uint64_t(t[1]) << 22) | (uint64_t(t[2] & 0xFE) << 14) |
                       (uint64_t(t[3]) << 7) | (t[4] >> 1);
  return static_cast<int64_t>(pts / 90);
}

// The fake engine with a stream sender: a play request is answered with its own media port, and
// the stream then goes there paced by its video time.
class Engine {
 public:
  explicit Engine(QByteArray stream) : stream_(std::move(stream)), engine_({kEnginePort, kViewerPort}) {
    engine_.on(3, [this](const peer::EngineRequest &r) {
      const uint8_t window = r.U8(1).value_or(0);
      const uint16_t port = static_cast<uint16_t>(r.Le(8).value_or(0));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ports_[window] = port;
      }
      startStream(window, port);
      // The reply the real engine sends for the simulated camera under the asked ID.
      peer::CameraKnobs camera;
      camera.camera_id = r.Text(2).value_or(camera.camera_id);
      return std::vector<peer::ScriptedReply>{{peer::replies::Play(window, camera, port), std::chrono::milliseconds(300)}};
    });
    engine_.on(9, [this](const peer::EngineRequest &r) {
      const uint8_t window = r.U8(1).value_or(0);
      endStream(window);
      return std::vector<peer::ScriptedReply>{{peer::replies::Stop(window)}};
    });
    engine_.on(142, [this](const peer::EngineRequest &r) {
      const uint8_t window = r.U8(1).value_or(0);
      if (!micAnswers_) return std::vector<peer::ScriptedReply>{};
      return std::vector<peer::ScriptedReply>{{peer::replies::Microphone(window, r.U8(177).value_or(0))}};
    });
    EXPECT_TRUE(engine_.start());
    lk::LinkConfig config;
    config.engine_port = kEnginePort;
    config.viewer_port = kViewerPort;
    config.media_port_first = 42000;
    config.media_port_last = 42999;
    lk::LinkHooks hooks;
    hooks.media = &media_;
    EXPECT_EQ(lk::InitOSR(config, hooks), 0);
  }
  ~Engine() {
    stopStreams();
    lk::StopOSR();
    engine_.stop();
  }

  // Runs on the fake engine's thread; the streams list is shared with stopStreams(). As the engine
  // does, a window's stream ends at its stop, or when the window plays anew.
  void startStream(uint8_t window, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_.load()) return;
    std::shared_ptr<std::atomic<bool>> &ended = ended_[window];
    if (ended) ended->store(true);
    ended = std::make_shared<std::atomic<bool>>(false);
    streams_.emplace_back([this, port, ended] {
      // From the engine's port, as the engine forwards a play's stream.
      peer::UdpSocket s;
      s.Share(engine_.socket());
      const auto *b = reinterpret_cast<const uint8_t *>(stream_.constData());
      const size_t n = static_cast<size_t>(stream_.size()) / 188 * 188;
      int64_t firstPts = -1;
      const auto start = std::chrono::steady_clock::now();
      for (size_t off = 0; off < n && !stop_.load() && !ended->load(); off += 1316) {
        const size_t len = std::min<size_t>(1316, n - off);
        for (size_t k = 0; k < len; k += 188) {
          const int64_t pts = VideoPtsOf(b + off + k);
          if (pts < 0) continue;
          if (firstPts < 0) firstPts = pts;
          std::this_thread::sleep_until(start + std::chrono::milliseconds(pts - firstPts));
        }
        s.SendTo(std::span<const uint8_t>(b + off, len), peer::Endpoint::Of("127.0.0.1", port));
      }
      done_ = true;
    });
  }
  void endStream(uint8_t window) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = ended_.find(window); it != ended_.end() && it->second) it->second->store(true);
  }
  void stopStreams() {
    std::vector<std::thread> streams;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      streams.swap(streams_);
    }
    for (std::thread &t : streams)
      if (t.joinable()) t.join();
  }

  peer::FakeEngine &fake() { return engine_; }
  std::atomic<bool> micAnswers_{true};
  std::atomic<bool> done_{false};

 private:
  QByteArray stream_;
  peer::FakeEngine engine_;
  ostrel::media::TsMediaPath media_;
  std::mutex mutex_;
  std::map<int, uint16_t> ports_;
  std::vector<std::thread> streams_;
  std::map<uint8_t, std::shared_ptr<std::atomic<bool>>> ended_;  // the running stream's end, by window
  std::atomic<bool> stop_{false};
};

// A wall test's start: sound to the null device, the application object, the link's shared state
// reset and a folder of the test's own; Hooks() are the wall's hooks for a test without sound or
// timers of its own.
class LiveWallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 1);
    gui_test::App();
    lk::ResetLinkState();
    ASSERT_TRUE(dir_.isValid());
  }
  ostrel::view::WallHooks Hooks() const {
    ostrel::view::WallHooks h;
    h.mute = [](int, int) {};
    h.restoreDelayMs = -1;
    h.channelDataPath = dir_.filePath("channelData.data");
    return h;
  }
  QTemporaryDir dir_;
};

}  // namespace stream_test
