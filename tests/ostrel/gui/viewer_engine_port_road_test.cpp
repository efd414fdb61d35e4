// The engine's request port is open to every local process. A road of the viewer as the program
// wires it (the ViewerRoads fixture): while a tile plays the simulated camera, another process's
// worth of requests arrives at the engine's port, the viewer's own requests mutated (types, windows,
// TLVs, lengths) from a fixed seed. Types that end a play by design are not among them: a play
// (3, 227, 230) replaces the window's, a pause (5) holds its pictures until resumed, a stop (9) and
// the engine's close (240) end it. Everything else, SD-card requests for the playing window
// included, leaves the tile playing with its pictures moving on.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "forged_requests.h"
#include "local_message.h"
#include "link/link_config.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "ostrel/gui/viewer_roads.h"
#include "view/eagl_view.h"
#include "wsqc/integration/udp_test_socket.h"

namespace {

using namespace viewer_roads;

// Types that end a play by design, never forged here.
const std::set<uint8_t> kEndsAPlay = {3, 5, 9, 227, 230, 240};

// The forging process: its own loopback socket, `count` requests from the seed at a small pace,
// and what the engine answered it.
class Forger {
 public:
  Forger(uint16_t enginePort, uint32_t seed, int count) : port_(enginePort), count_(count) {
    peer::ForgeryKnobs k;
    k.seed = seed;
    k.cam_id = kCamId;
    k.password = kPassword;
    k.window = 0;
    k.never = kEndsAPlay;
    forger_ = std::make_unique<peer::RequestForger>(k);
    fd_ = udp_test::Bound("127.0.0.1");
  }
  ~Forger() {
    if (thread_.joinable()) thread_.join();
    if (fd_ > 0) close(fd_);
  }
  bool ready() const { return fd_ > 0; }
  void start() { thread_ = std::thread([this] { run(); }); }
  bool done() const { return done_.load(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // SD-card refusals the engine answered for window 0: replies 54, 79, 81 or 157, failed, reason 3.
  int refusals() const { return refusals_.load(); }
  int sent() const { return sent_.load(); }

 private:
  void run() {
    const sockaddr_in to = udp_test::Addr("127.0.0.1", port_);
    for (int i = 0; i < count_; ++i) {
      const peer::Bytes d = forger_->Next();
      if (sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
          static_cast<ssize_t>(d.size()))
        ++sent_;
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Answers still on their way.
    for (int i = 0; i < 50; ++i) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done_ = true;
  }
  void drain() {
    for (const peer::LocalMessage &m : peer::ReceiveWaitingMessages(fd_)) {
      if ((m.type == 54 || m.type == 79 || m.type == 81 || m.type == 157) && m.window() == 0 && m.failed() &&
          m.U8(peer::kVarFailedReason) == 3)
        ++refusals_;
    }
  }

  uint16_t port_;
  int count_;
  std::unique_ptr<peer::RequestForger> forger_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> sent_{0}, refusals_{0};
};

TEST_F(ViewerRoads, ForgedRequestsAtTheEnginesPortLeaveAPlayingTilePlaying) {
  constexpr int kSeconds = 40;
  const QByteArray live = viewer_roads::MakeStream(dir_.path(), "live", "320x240", kSeconds);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  streamSeconds_ = kSeconds;
  StartCamera(FastCamera(live), true);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();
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

  Forger forger(ostrel::link::ActiveLinkConfig().engine_port, 5501, 2000);
  ASSERT_TRUE(forger.ready());
  forger.start();
  // Every two seconds while the requests arrive and for four seconds after, the tile plays and
  // shows a later picture than two seconds before.
  QElapsedTimer clock;
  clock.start();
  int64_t before = pictureTime();
  bool stillPlaying = true, moving = true;
  QElapsedTimer after;
  while (stillPlaying && moving && (!forger.done() || !after.isValid() || after.elapsed() < 4000) &&
         clock.elapsed() < 30000) {
    WaitFor([&] { return !playing(); }, 2000);
    stillPlaying = playing();
    const int64_t now = pictureTime();
    moving = now > before;
    EXPECT_TRUE(moving) << "the picture stood at " << now << " ms of the stream, " << clock.elapsed()
                        << " ms into the requests";
    before = now;
    if (forger.done() && !after.isValid()) after.start();
  }
  forger.join();
  EXPECT_TRUE(stillPlaying) << "tile 0 says " << t->statusText().toStdString();
  EXPECT_TRUE(forger.done()) << "the requests took longer than the road allows";
  EXPECT_EQ(forger.sent(), 2000);
  EXPECT_GT(forger.refusals(), 0) << "no SD-card request for the playing window was among them";
  EXPECT_TRUE(Alerts().isEmpty()) << Alerts().join(QStringLiteral(" | ")).toStdString();
}

}  // namespace
