// The engine and the viewer answer only each other. On a machine shared with other users any local
// process can send from 127.0.0.1; none can send from a port the viewer or the engine holds. A
// road of the viewer as the program wires it (the ViewerRoads fixture): while a tile starts and
// then plays the simulated camera, a stranger's socket floods the engine's request port with
// every request type (plays, pauses, stops, the engine's close, 21, 33, 35 among them, each naming
// the stranger's own port as the media port, and the viewer's requests mutated) and the viewer's
// sockets with forged notices, replies and media. The tile plays on with its pictures moving, the
// stranger hears nothing at all, and the drop counters on both sides say why.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "core/sock_table.h"
#include "engine_replies.h"
#include "fake_engine.h"
#include "forged_requests.h"
#include "local_message.h"
#include "link/link_config.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/share_data.h"
#include "ostrel/gui/viewer_roads.h"
#include "view/eagl_view.h"
#include "wsqc/integration/udp_test_socket.h"

namespace {

using namespace viewer_roads;

// The stranger: one socket on 127.0.0.1 of its own, sending a datagram about every millisecond in
// turn to the engine's request port, the viewer's socket, channel 0's media socket and the shared
// model's listener, and counting everything that ever reaches it.
class Stranger {
 public:
  explicit Stranger(uint32_t seed) : rng_(seed) {
    peer::ForgeryKnobs k;
    k.seed = seed;
    k.cam_id = kCamId;
    k.password = kPassword;
    k.window = 0;
    forger_ = std::make_unique<peer::RequestForger>(k);
    fd_ = udp_test::Bound("127.0.0.1");
    port_ = fd_ > 0 ? udp_test::PortOf(fd_) : 0;
  }
  ~Stranger() {
    stop();
    if (fd_ > 0) close(fd_);
  }
  bool ready() const { return fd_ > 0 && port_ != 0; }
  void start() { thread_ = std::thread([this] { run(); }); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  int received() const { return received_.load(); }
  int sentToEngine() const { return to_engine_.load(); }
  int sentToViewer() const { return to_viewer_.load(); }
  int sentToMedia() const { return to_media_.load(); }
  int sentToListener() const { return to_listener_.load(); }

 private:
  // Every type in turn, each for a window 0-7 in turn, naming the camera, its password and the
  // stranger's own port as where the media should go; every other one the viewer's own request
  // mutated.
  peer::Bytes Request() {
    if (++requests_ % 2 == 0) return forger_->Next();
    const uint8_t type = next_type_++;
    const uint8_t window = static_cast<uint8_t>(rng_() % 8);
    return peer::LocalMessageWriter(type)
        .Add(peer::kVarWindow, 1, window)
        .AddText(peer::kVarCamId, kCamId)
        .AddText(peer::kVarPassword, kPassword)
        .Add(peer::kVarMediaPort, 2, port_)
        .Finish();
  }
  // What the engine would tell the viewer: the window closed, stopped, paused, its play moved to
  // the stranger's port or failed, the microphone or the motor taken, or a framed reply of noise.
  peer::Bytes Notice() {
    peer::CameraKnobs camera;
    camera.camera_id = kCamId;
    camera.model_id = 5;
    switch (notices_++ % 7) {
      case 0: return peer::replies::WindowClosed(0);
      case 1: return peer::replies::Stop(0);
      case 2: return peer::NormalReply(6, 0, 0);  // "paused"
      case 3: return peer::replies::Play(0, camera, port_);
      case 4: return peer::replies::PlayFailed(0, camera, 3);
      case 5: return peer::replies::Microphone(0, 1);
      default: return peer::replies::MotorNotice(0, 0, 5, 1);
    }
  }
  // The camera gone offline, as the shared model would hear it.
  peer::Bytes Status() {
    peer::replies::CameraStatus s;
    s.cam_id = kCamId;
    s.online = false;
    s.model_id = 5;
    return peer::replies::Status(s);
  }
  // Transport-stream sized junk on the picture's PID.
  peer::Bytes Media() {
    peer::Bytes d(1316);
    for (uint8_t &b : d) b = static_cast<uint8_t>(rng_());
    for (size_t k = 0; k + 188 <= d.size(); k += 188) {
      d[k] = 0x47;
      d[k + 1] = 0x41;
      d[k + 2] = 0x00;
    }
    return d;
  }

  bool SendTo(uint16_t port, const peer::Bytes &d) {
    if (port == 0) return false;
    const sockaddr_in to = udp_test::Addr("127.0.0.1", port);
    return sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
           static_cast<ssize_t>(d.size());
  }

  void drain() {
    uint8_t buf[2048];
    while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++received_;
  }

  void run() {
    const ostrel::link::LinkConfig link = ostrel::link::ActiveLinkConfig();
    const uint16_t listener = ostrel::link::ShareData::instance()->listenerPort();
    for (uint32_t i = 0; !stop_.load(); ++i) {
      switch (i % 4) {
        case 0:
          if (SendTo(link.engine_port, Request())) ++to_engine_;
          break;
        case 1:
          if (SendTo(link.viewer_port, Notice())) ++to_viewer_;
          break;
        case 2:
          // The channel's media socket as it is now: none while the tile has not asked yet.
          if (SendTo(ostrel::link::LocalPortOf(ostrel::link::av_fd_ipad[0].load()), Media())) ++to_media_;
          break;
        default:
          if (SendTo(listener, Status())) ++to_listener_;
          break;
      }
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Anything the engine or the viewer might still have sent back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drain();
  }

  std::mt19937 rng_;
  std::unique_ptr<peer::RequestForger> forger_;
  int fd_ = -1;
  uint16_t port_ = 0;
  uint8_t next_type_ = 0;
  uint32_t requests_ = 0, notices_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0}, to_engine_{0}, to_viewer_{0}, to_media_{0}, to_listener_{0};
};

TEST_F(ViewerRoads, AStrangersRequestsNoticesAndMediaLeaveAStartingAndPlayingTileToItsViewer) {
  constexpr int kSeconds = 40;
  const QByteArray live = viewer_roads::MakeStream(dir_.path(), "live", "320x240", kSeconds);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  streamSeconds_ = kSeconds;
  StartCamera(FastCamera(live), true);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();

  const uint64_t requestsBefore = LoopbackDropCounts().requests.load();
  const uint64_t repliesBefore = ostrel::link::LinkStats().replies_foreign.load();
  const uint64_t mediaBefore = ostrel::link::LinkStats().media_foreign.load();
  const uint64_t listenerBefore = ostrel::link::ShareData::instance()->listenerDroppedForeign();

  Stranger stranger(6101);
  ASSERT_TRUE(stranger.ready());
  // The flood begins before the tile asks for its play and goes on while it starts and plays.
  stranger.start();
  PlayFromCameraList(kCamId);
  PlayerView *t = tile(0);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }, 30000)) << "tile 0 says " << t->statusText().toStdString();
  auto pictureTime = [&]() -> int64_t {
    ostrel::view::EAGLView *v = t->glView();
    return v != nullptr ? v->pictureTime() : -1;
  };
  auto playing = [&] {
    return t->playingVideo() && t->isPlaying() && t->camID() == QLatin1String(kCamId) &&
           ostrel::link::gConnectionStatus_ipad[0].load() == ostrel::link::kStatusPlaying;
  };
  // Every two seconds for at least eight seconds of play under the flood, the tile plays and shows a
  // later picture than two seconds before. The rounds go on until the stranger has sent its flood to
  // every port (a busy machine gives its thread less time), within the 40-second stream.
  auto flooded = [&] {
    return stranger.sentToEngine() > 1000 && stranger.sentToViewer() > 1000 && stranger.sentToMedia() > 100 &&
           stranger.sentToListener() > 1000;
  };
  int64_t before = pictureTime();
  for (int round = 0; round < 4 || (round < 10 && !flooded()); ++round) {
    WaitFor([&] { return !playing(); }, 2000);
    ASSERT_TRUE(playing()) << "round " << round << ": tile 0 says " << t->statusText().toStdString();
    const int64_t now = pictureTime();
    EXPECT_GT(now, before) << "the picture stood at " << now << " ms of the stream in round " << round;
    before = now;
  }
  stranger.stop();

  EXPECT_EQ(stranger.received(), 0) << "the stranger was answered or sent media";
  ASSERT_GT(stranger.sentToEngine(), 1000);
  ASSERT_GT(stranger.sentToViewer(), 1000);
  ASSERT_GT(stranger.sentToMedia(), 100);
  ASSERT_GT(stranger.sentToListener(), 1000);
  // What the sockets dropped for their sender: at most what was sent (the kernel may have dropped
  // some of a burst before anyone read them), and plainly the flood's.
  const uint64_t requests = LoopbackDropCounts().requests.load() - requestsBefore;
  const uint64_t replies = ostrel::link::LinkStats().replies_foreign.load() - repliesBefore;
  const uint64_t media = ostrel::link::LinkStats().media_foreign.load() - mediaBefore;
  const uint64_t listener = ostrel::link::ShareData::instance()->listenerDroppedForeign() - listenerBefore;
  EXPECT_GT(requests, static_cast<uint64_t>(stranger.sentToEngine()) / 2);
  EXPECT_LE(requests, static_cast<uint64_t>(stranger.sentToEngine()));
  EXPECT_GT(replies, static_cast<uint64_t>(stranger.sentToViewer()) / 2);
  EXPECT_LE(replies, static_cast<uint64_t>(stranger.sentToViewer()));
  EXPECT_GT(media, static_cast<uint64_t>(stranger.sentToMedia()) / 2);
  EXPECT_LE(media, static_cast<uint64_t>(stranger.sentToMedia()));
  EXPECT_GT(listener, static_cast<uint64_t>(stranger.sentToListener()) / 2);
  EXPECT_LE(listener, static_cast<uint64_t>(stranger.sentToListener()));
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join(QStringLiteral(" | ")).toStdString();
}

}  // namespace
