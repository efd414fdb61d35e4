// The live roads of the running viewer over and over, end to end: the viewer as main() wires it
// (ViewerWiring) with the real engine, simulated cameras found through three rendezvous servers,
// the user's clicks and double-clicks.
//
//   Play and stop   a camera played, stopped with the tile's button and replayed by a double-click
//                   on the tile, then lost (the camera goes off the network) and replayed: every
//                   stop gives its media port back, and the process keeps the descriptors and
//                   threads it had after the first play.
//   LAN buffer      on a network of the test's own (a veth pair, 10.77.0.0/24): a camera the LAN
//                   search found plays with the LAN's 300 ms buffer from its first frame; a camera
//                   reached by ID whose address turns out to be on this network takes it once its
//                   play reply says so; a camera reached by ID from elsewhere keeps the 1,000 ms
//                   buffer, on the very tile the LAN cameras played on.
#include <dirent.h>

#include <fstream>
#include <sstream>

#include "link/share_data.h"
#include "media/channel_state.h"
#include "ostrel/gui/viewer_roads.h"
#include "peers/camera_codec.h"
#include "peers/lan_camera.h"
#include "view/wall_geometry.h"

namespace {

using namespace viewer_roads;
using ostrel::media::MediaChannel;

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

// Both ends of a veth pair in the test's namespace: the host is 10.77.0.1/24, cameras sit at
// 10.77.0.2 and 10.77.0.3. Gone with the test.
class LanOfTheTest {
 public:
  LanOfTheTest() {
    ok_ = system("ip link add olan0 type veth peer name olan1 && ip addr add 10.77.0.1/24 dev olan0 && "
                 "ip addr add 10.77.0.2/24 dev olan1 && ip addr add 10.77.0.3/24 dev olan1 && "
                 "ip link set olan0 up && ip link set olan1 up") == 0;
  }
  ~LanOfTheTest() {
    if (system("ip link del olan0 2>/dev/null") != 0) ADD_FAILURE() << "the test's LAN stays";
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The buffer target the channel's table row gives, without what dry spells added.
int64_t TableRowOf(int channel) {
  return MediaChannel(channel).bufferStartPtsms.load() - MediaChannel(channel).pacing.extendBufferSeconds.load();
}

TEST_F(ViewerRoads, ACameraOnTheLanPlaysWithTheShortBufferAndOneFromElsewhereWithTheLongOne) {
  LanOfTheTest lan;
  ASSERT_TRUE(lan.ok()) << "cannot make the test's LAN";
  settings_.set("lan_search_broadcast", "10.77.0.255");
  const QByteArray stream = viewer_roads::MakeStream(dir_.path(), "lan", "320x180", 30);
  ASSERT_GT(stream.size(), 10000) << "ffmpeg made no stream";

  struct Camera {
    const char *name, *camID, *password, *address;
    bool answersTheSearch;
    int64_t row;  // the buffer table's row the play takes
  };
  const Camera table[] = {
      {"yard", "111222233", "4321", "10.77.0.2", true, 300},       // found by the LAN search
      {"shed", "144155166", "5678", "10.77.0.3", false, 300},      // by ID, on this host's /24
      {"porch", kCamId, kPassword, "127.0.0.2", false, 1000},      // by ID, from elsewhere
  };
  std::vector<std::unique_ptr<peer::FakeCamera>> cameras;
  std::vector<peer::CameraRegistration> registrations;
  std::vector<ListedCamera> list;
  for (const Camera &c : table) {
    peer::CameraKnobs k;
    k.camera_id = c.camID;
    k.password = c.password;
    k.query = peer::Endpoint::Of(c.address, 11110);
    k.media = peer::Endpoint::Of(c.address, 20000);
    k.stream = BytesOf(stream);
    k.stream_gap = std::chrono::microseconds(30'000'000 / ((stream.size() + 1315) / 1316));
    cameras.push_back(std::make_unique<peer::FakeCamera>(k));
    ASSERT_TRUE(cameras.back()->start()) << c.name << " cannot bind " << c.address;
    registrations.push_back(cameras.back()->registration());
    list.push_back({c.name, c.camID, c.password, 5});
  }
  for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(registrations, 1, 5)) {
    servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
    ASSERT_TRUE(servers_.back()->start()) << "a rendezvous server cannot bind";
  }
  ASSERT_TRUE(WriteCameraList(list));
  peer::LanCamera searched;
  ASSERT_TRUE(searched.Open()) << "the LAN camera cannot bind port 11111";
  StartViewer();
  ASSERT_FALSE(HasFatalFailure());

  // The user searches the LAN: a double-click on the search folder of the camera list.
  ostrel::tree::CameraListController *camList = viewer_->cameraList();
  camList->widget()->expandAll();
  DoubleClick(camList->widget(), camList->model()->indexOf(camList->tree()->autoSearchList()));
  const std::vector<peer::Received> searches = searched.TakeSearches(std::chrono::seconds(5));
  ASSERT_FALSE(searches.empty()) << "the viewer's search did not reach the test's LAN";
  peer::LanAnswer answer;
  answer.cam_id = *peer::CameraIdToBytes(table[0].camID);
  ASSERT_TRUE(searched.AnswerFrom(peer::Ipv4(table[0].address), searches.front().from, answer));
  ASSERT_TRUE(WaitFor([&] { return camList->tree()->autoSearchList()->childCount() == 1; }, 10000))
      << "the search list does not show the camera";

  // One after the other on the same tile: the LAN's row is a play's own.
  PlayerView *t = tile(0);
  for (const Camera &c : table) {
    SCOPED_TRACE(c.name);
    PlayFromCameraList(c.camID);
    // The search's camera is known to be on the LAN before anything of its play came back.
    EXPECT_EQ(MediaChannel(0).checkIsLAN.load(), c.answersTheSearch);
    ASSERT_TRUE(WaitFor([&] { return t->playingVideo() && t->camID() == QLatin1String(c.camID); }))
        << "tile 0 says " << t->statusText().toStdString();
    EXPECT_TRUE(WaitFor([&] { return TableRowOf(0) == c.row; }, 20000))
        << "buffer row " << TableRowOf(0) << " at a jitter of " << MediaChannel(0).jitterValue.load() << " ms";
    EXPECT_EQ(MediaChannel(0).checkIsLAN.load(), c.row == 300);
  }
}

}  // namespace
