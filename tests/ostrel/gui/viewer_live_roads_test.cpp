// The live roads of the running viewer over and over, end to end: the viewer as main() wires it
// (ViewerWiring) with the real engine, simulated cameras found through three rendezvous servers,
// the user's clicks and double-clicks.
//
//   Play and stop   a camera played, stopped with the tile's button and replayed by a double-click
//                   on the tile, then lost (the camera goes off the network) and replayed: every
//                   stop gives its media port back, and the process keeps the descriptors and
//                   threads it had after the first play.
#include <dirent.h>

#include <fstream>
#include <sstream>

#include "ostrel/gui/viewer_roads.h"
#include "view/wall_geometry.h"

namespace {

using namespace viewer_roads;

// The range the viewer draws its media ports from in these roads: apart from every other port
// the process holds, so a socket in it is a play's and nothing else's.
constexpr int kMediaFirst = 20100, kMediaLast = 20199;

int DescriptorsOfThisProcess() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n - 1;  // the listing's own
}

int ThreadsOfThisProcess() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// The UDP sockets of the test's namespace (only this process lives in it) bound to 127.0.0.1 at
// a port of the media range.
int MediaSocketsOpen() {
  std::ifstream in("/proc/self/net/udp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || local.substr(0, colon) != "0100007F") continue;
    const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
    n += port >= kMediaFirst && port <= kMediaLast;
  }
  return n;
}

// A click's handler ends with the tile's views let go later, which the application's own loop
// does as soon as the handler returns; the tests' waits turn the loop without doing that.
void LetGoWhatTheClickLetGo() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST_F(ViewerRoads, PlaysAndStopsGiveBackTheirPortsAndKeepNothingElse) {
  settings_.set("media_port_first", std::to_string(kMediaFirst));
  settings_.set("media_port_last", std::to_string(kMediaLast));
  const QByteArray stream = viewer_roads::MakeStream(dir_.path(), "cycles", "320x180", 20);
  ASSERT_GT(stream.size(), 10000) << "ffmpeg made no stream";
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  peer::CameraKnobs k;
  k.camera_id = kCamId;
  k.password = kPassword;
  k.stream = BytesOf(stream);
  streamSeconds_ = 20;
  StartCamera(k, true);
  StartViewer();
  ASSERT_FALSE(HasFatalFailure());
  PlayerView *t = tile(0);

  enum class Play { kFromTheList, kDoubleClickOnTheTile };
  enum class End { kConnectButton, kCameraLost };
  struct Cycle {
    Play play;
    End end;
  };
  const Cycle cycles[] = {{Play::kFromTheList, End::kConnectButton},
                          {Play::kDoubleClickOnTheTile, End::kConnectButton},
                          {Play::kDoubleClickOnTheTile, End::kCameraLost},
                          {Play::kDoubleClickOnTheTile, End::kConnectButton},
                          {Play::kDoubleClickOnTheTile, End::kConnectButton}};
  int descriptors = -1, threads = -1;
  for (size_t i = 0; i < std::size(cycles); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    if (cycles[i].play == Play::kFromTheList)
      PlayFromCameraList(kCamId);
    else
      QTest::mouseDClick(t, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); })) << "tile 0 says " << t->statusText().toStdString();
    EXPECT_EQ(MediaSocketsOpen(), 1) << "the play's own media port";
    if (cycles[i].end == End::kConnectButton) {
      QTest::mouseClick(t->button(ostrel::view::kConnectButton), Qt::LeftButton);
      ASSERT_FALSE(t->isPlaying());
    } else {
      camera_->stop();
      ASSERT_TRUE(WaitFor([&] { return !t->isPlaying(); }, 60000)) << "the tile never saw the camera go";
      EXPECT_EQ(t->statusText(), localized("disconnected"));
      Alerts(true);
      ASSERT_TRUE(camera_->start()) << "the camera cannot bind 127.0.0.2 again";
    }
    LetGoWhatTheClickLetGo();
    EXPECT_TRUE(WaitFor([] { return MediaSocketsOpen() == 0; }, 5000)) << "the stopped play's media port stays open";
    if (i == 0) {
      // What the first play made for good (the sound context, the link's socket towards the
      // shared model, the codecs) is the mark no later cycle may pass.
      WaitFor([] { return false; }, 500);
      descriptors = DescriptorsOfThisProcess();
      threads = ThreadsOfThisProcess();
      continue;
    }
    EXPECT_TRUE(WaitFor([&] { return DescriptorsOfThisProcess() <= descriptors; }, 5000))
        << DescriptorsOfThisProcess() << " descriptors open, " << descriptors << " after the first play";
    EXPECT_TRUE(WaitFor([&] { return ThreadsOfThisProcess() <= threads; }, 5000))
        << ThreadsOfThisProcess() << " threads, " << threads << " after the first play";
  }
}

}  // namespace
