// A camera dragged out of the camera list across the wall, the way a user does it: the real pointer
// of an X server (Xvfb, with Mesa's OpenGL, so the wall draws its pictures as it does on a desktop)
// pressed on the camera's row, moved over two tiles that play and let go on a third. The viewer is
// the one the program wires (ViewerWiring, in the test's process) with the real engine; three
// simulated cameras answer on 127.0.0.2, .3 and .4, and three rendezvous servers that know them all
// on 127.0.0.11-13. The test runs itself again on an X server of its own with the xcb platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "app/main_window.h"
#include "app/viewer_wiring.h"
#include "base/config.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/view_picture_support.h"
#include "ostrel/gui/viewer_roads.h"
#include "ostrel/gui/xvfb_support.h"
#include "peers/fake_camera.h"
#include "peers/fake_rendezvous.h"
#include "peers/live_stream.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_list_file.h"
#include "tree/camera_tree_model.h"
#include "tree/tree_archive.h"
#include "view/right_view.h"
#include "view/wall_surface.h"

namespace {

using gui_test::WaitFor;
using ostrel::view::PlayerView;

// Cameras of the list, each a simulated camera of its own address.
constexpr const char *kCams[3] = {"123045256", "123045255", "123045254"};
constexpr const char *kCamIps[3] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
using viewer_roads::kPassword;

// The three listed cameras, in the roads' own list.
bool WriteDragCameras() {
  return viewer_roads::WriteCameraList(
      {{"porch", kCams[0], kPassword, 5}, {"yard", kCams[1], kPassword, 5}, {"garage", kCams[2], kPassword, 5}});
}

class ViewerDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 1);
    gui_test::App();
    QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
    settings_.set("rendezvous_1_ip", "127.0.0.11");
    settings_.set("rendezvous_2_ip", "127.0.0.12");
    settings_.set("rendezvous_3_ip", "127.0.0.13");
  }

  void TearDown() override {
    if (viewer_) {
      if (viewer_->window() != nullptr) viewer_->window()->quit();
      viewer_.reset();
    }
    for (auto &c : cameras_) c->stop();
    for (auto &s : servers_) s->stop();
  }

  // The three cameras, each streaming its own numbered pictures when played, live (the clip over
  // and over for as long as the play lasts, so the tiles go on getting pictures however long the
  // test takes), and the servers that locate each of them by its ID.
  void StartCameras() {
    const std::optional<peer::LiveClip> clip = peer::LiveClip::From(stream_);
    ASSERT_TRUE(clip.has_value()) << "the stream has no pictures with time stamps";
    const auto live = std::make_shared<const peer::LiveClip>(*clip);
    std::vector<peer::CameraRegistration> registrations;
    for (int i = 0; i < 3; ++i) {
      peer::CameraKnobs k;
      k.camera_id = kCams[i];
      k.password = kPassword;
      k.query = peer::Endpoint::Of(kCamIps[i], 11110);
      k.media = peer::Endpoint::Of(kCamIps[i], 20000);
      k.model_id = 5;
      k.live = live;
      cameras_.push_back(std::make_unique<peer::FakeCamera>(k));
      ASSERT_TRUE(cameras_.back()->start()) << "a camera cannot bind " << kCamIps[i];
      registrations.push_back(cameras_.back()->registration());
    }
    for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(registrations, 1, 5)) {
      servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
      ASSERT_TRUE(servers_.back()->start()) << "a rendezvous server cannot bind";
    }
  }

  void StartViewer() {
    SetCurrentSettings(settings_);
    viewer_ = std::make_unique<ostrel::app::ViewerWiring>();
    ASSERT_TRUE(viewer_->start()) << "the viewer did not start";
    ASSERT_TRUE(WaitFor([&] { return viewer_->window()->isVisible(); })) << "no main window";
  }

  ostrel::view::RightView *wall() const { return viewer_->wall(); }
  PlayerView *tile(int i) const { return wall()->tile(i); }

  QTreeView *list() const { return viewer_->cameraList()->widget(); }
  QModelIndex rowOf(const char *camID) const {
    ostrel::tree::CameraListController *c = viewer_->cameraList();
    for (ostrel::tree::TreeNode *n : c->tree()->cameraLeaves())
      if (n->data.camID == QLatin1String(camID)) return c->model()->indexOf(n);
    return {};
  }
  // The centre of a camera's row and of a tile, on the screen.
  QPoint rowOnScreen(const char *camID) const {
    const QModelIndex i = rowOf(camID);
    list()->scrollTo(i);
    return list()->viewport()->mapToGlobal(list()->visualRect(i).center());
  }
  static QPoint tileOnScreen(PlayerView *t) { return t->mapToGlobal(t->rect().center()); }

  // A click on the tile selects it; a double-click on the camera's row plays it there.
  void PlayOnTile(int i, const char *camID) {
    QTest::mouseClick(tile(i), Qt::LeftButton, {}, QPoint(tile(i)->width() / 2, 5));
    ASSERT_EQ(wall()->selectedPlayerNumber(), i);
    list()->expandAll();
    const QModelIndex index = rowOf(camID);
    ASSERT_TRUE(index.isValid());
    list()->scrollTo(index);
    const QPoint at = list()->visualRect(index).center();
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(WaitFor([&] { return tile(i)->playingVideo(); }, 60000))
        << "tile " << i << " says " << tile(i)->statusText().toStdString();
  }

  // The pointer's way in small steps, as a hand moves it.
  static void Steps(QStringList &gesture, QPoint &at, QPoint to) {
    for (int step = 1; step <= 8; ++step) {
      const QPoint p = at + (to - at) * step / 8;
      gesture << "sleep" << "0.05" << "mousemove" << QString::number(p.x()) << QString::number(p.y());
    }
    at = to;
  }

  static constexpr int kSeconds = 10;  // the clip's length
  peer::Bytes stream_;
  Settings settings_;
  std::vector<std::unique_ptr<peer::FakeRendezvous>> servers_;
  std::vector<std::unique_ptr<peer::FakeCamera>> cameras_;
  std::unique_ptr<ostrel::app::ViewerWiring> viewer_;
};

TEST_F(ViewerDrag, ACameraDraggedAcrossTwoPlayingTilesPlaysWhereItIsLetGo) {
  if (!view_test::InsideXvfb("ViewerDrag.ACameraDraggedAcrossTwoPlayingTilesPlaysWhereItIsLetGo")) return;
  ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool is not installed";
  ASSERT_TRUE(ostrel::view::OpenGlAvailable()) << "Xvfb with Mesa gives an OpenGL context";
  QTemporaryDir dir;
  const QByteArray stream = viewer_roads::MakeStream(dir.path(), "live", "320x240", kSeconds);
  ASSERT_GT(stream.size(), 10000) << "ffmpeg made no stream";
  stream_.assign(stream.begin(), stream.end());
  ASSERT_TRUE(WriteDragCameras());
  StartCameras();
  ASSERT_FALSE(HasFatalFailure());
  StartViewer();
  ASSERT_FALSE(HasFatalFailure());
  viewer_->window()->resize(1280, 900);
  wall()->channelNumberChangeForView(4);
  ASSERT_TRUE(WaitFor([&] { return viewer_->window()->size() == QSize(1280, 900); }, 60000))
      << "the window never took its new size";

  PlayOnTile(0, kCams[0]);
  ASSERT_FALSE(HasFatalFailure());
  PlayOnTile(1, kCams[1]);
  ASSERT_FALSE(HasFatalFailure());
  // The pictures come from the wall's one surface, not from windows of the tiles' own.
  ostrel::view::WallSurface *surface = wall()->findChild<ostrel::view::WallSurface *>();
  ASSERT_NE(surface, nullptr);
  for (int i : {0, 1}) {
    EXPECT_TRUE(surface->draws(tile(i)->glView()));
    ASSERT_TRUE(WaitFor([&] { return tile(i)->glView()->picturesShown() > 5; }, 60000)) << "pictures reach tile " << i;
  }

  // Pressed on the third camera's row, dragged over tile 0 and tile 1 while they play, let go on
  // tile 2: one xdotool run for the whole gesture, so the drag's own loop runs meanwhile.
  // The pointer presses where the screen shows the row: the window stands where Qt placed it, at
  // its new size, and has drawn the row there.
  ASSERT_TRUE(WaitFor([&] {
    const QModelIndex i = rowOf(kCams[2]);
    list()->scrollTo(i);
    return xvfb_test::ScreenShows(list()->viewport(), list()->visualRect(i));
  }, 60000)) << "the third camera's row never showed on the screen where the list has it";
  QPoint at = rowOnScreen(kCams[2]);
  QStringList gesture = {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "mousedown", "1"};
  Steps(gesture, at, at + QPoint(30, 0));
  Steps(gesture, at, tileOnScreen(tile(0)));
  Steps(gesture, at, tileOnScreen(tile(1)));
  Steps(gesture, at, tileOnScreen(tile(2)));
  gesture << "sleep" << "0.2" << "mouseup" << "1";
  const uint64_t shown0 = tile(0)->glView()->picturesShown();
  const uint64_t shown1 = tile(1)->glView()->picturesShown();
  QProcess hand;
  hand.start("xdotool", gesture);
  ASSERT_TRUE(WaitFor([&] { return hand.state() == QProcess::NotRunning; }, 60000)) << "the gesture never ended";
  ASSERT_EQ(hand.exitCode(), 0);

  // The drop lands on tile 2, which plays the camera: its pictures reach the screen. The tiles
  // passed over keep theirs and go on showing pictures.
  ASSERT_TRUE(WaitFor([&] { return tile(2)->camID() == QLatin1String(kCams[2]) && tile(2)->playingVideo(); }, 60000))
      << "tile 2 has " << tile(2)->camID().toStdString() << ", says " << tile(2)->statusText().toStdString();
  EXPECT_TRUE(surface->draws(tile(2)->glView()));
  EXPECT_TRUE(WaitFor([&] { return tile(2)->glView()->picturesShown() > 10; }, 60000)) << "pictures reach tile 2";
  EXPECT_EQ(wall()->selectedPlayerNumber(), 2);
  for (int i : {0, 1}) {
    EXPECT_EQ(tile(i)->camID(), QLatin1String(kCams[i])) << "tile " << i << " passed over keeps its camera";
    EXPECT_TRUE(tile(i)->playingVideo()) << "tile " << i;
  }
  EXPECT_TRUE(WaitFor([&] {
    return tile(0)->glView()->picturesShown() > shown0 + 10 && tile(1)->glView()->picturesShown() > shown1 + 10;
  }, 60000)) << "the playing tiles go on";
}

}  // namespace
