// A camera dragged out of the camera list across the wall, the way a user does it: the real pointer
// of an X server (Xvfb, with Mesa's OpenGL, so the wall draws its pictures as it does on a desktop)
// pressed on the camera's row, moved over a tile that plays and an empty one and let go on a third. The viewer is
// the one the program wires (ViewerWiring, in the test's process) with the real engine; the
// simulated camera answers on 127.0.0.2 and three rendezvous servers that know it on 127.0.0.11-13.
// The test runs itself again under xvfb-run with the xcb platform.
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
#include <vector>

#include "app/main_window.h"
#include "app/viewer_wiring.h"
#include "base/config.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/view_picture_support.h"
#include "ostrel/gui/viewer_roads.h"
#include "peers/fake_camera.h"
#include "peers/fake_rendezvous.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_list_file.h"
#include "tree/camera_tree_model.h"
#include "tree/tree_archive.h"
#include "view/right_view.h"
#include "view/wall_surface.h"

namespace {

using gui_test::WaitFor;
using ostrel::view::PlayerView;

// Cameras of the list; the simulated camera answers as the first.
constexpr const char *kCams[3] = {"123045256", "123045257", "123045258"};
constexpr char kPassword[] = "1234";

// The three listed cameras (the simulated camera answers as the first), in the roads' own list.
bool WriteCameraList() {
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
    if (camera_) camera_->stop();
    for (auto &s : servers_) s->stop();
  }

  // The simulated camera answers as `camID` (the one before gives its address up); its servers
  // locate any camera at its address, so each camera of the list plays in turn.
  void StartCamera(const char *camID) {
    peer::CameraKnobs k;
    k.camera_id = camID;
    k.password = kPassword;
    k.model_id = 5;
    k.stream = stream_;
    const size_t datagrams = (k.stream.size() + 1315) / 1316;
    k.stream_gap = std::chrono::microseconds(int64_t{kSeconds} * 1'000'000 / static_cast<int64_t>(datagrams));
    if (camera_) camera_->stop();
    camera_.reset();
    camera_ = std::make_unique<peer::FakeCamera>(k);
    ASSERT_TRUE(camera_->start()) << "the camera cannot bind 127.0.0.2";
    if (!servers_.empty()) return;
    peer::CameraRegistration reg = camera_->registration();
    reg.model_id = 5;
    for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(reg, 1, 5)) {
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

  static constexpr int kSeconds = 60;
  peer::Bytes stream_;
  Settings settings_;
  std::vector<std::unique_ptr<peer::FakeRendezvous>> servers_;
  std::unique_ptr<peer::FakeCamera> camera_;
  std::unique_ptr<ostrel::app::ViewerWiring> viewer_;
};

TEST_F(ViewerDrag, ACameraDraggedAcrossAPlayingTileGoesWhereItIsLetGo) {
  if (!view_test::InsideXvfb("ViewerDrag.ACameraDraggedAcrossAPlayingTileGoesWhereItIsLetGo")) return;
  ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool is not installed";
  ASSERT_TRUE(ostrel::view::OpenGlAvailable()) << "Xvfb with Mesa gives an OpenGL context";
  QTemporaryDir dir;
  const QByteArray stream = viewer_roads::MakeStream(dir.path(), "live", "320x240", kSeconds);
  ASSERT_GT(stream.size(), 10000) << "ffmpeg made no stream";
  stream_.assign(stream.begin(), stream.end());
  ASSERT_TRUE(WriteCameraList());
  StartCamera(kCams[0]);
  ASSERT_FALSE(HasFatalFailure());
  StartViewer();
  ASSERT_FALSE(HasFatalFailure());
  viewer_->window()->resize(1280, 900);
  wall()->channelNumberChangeForView(4);
  WaitFor([] { return false; }, 200);

  PlayOnTile(0, kCams[0]);
  ASSERT_FALSE(HasFatalFailure());
  // The picture comes from the wall's one surface, not from a window of the tile's own.
  ostrel::view::WallSurface *surface = wall()->findChild<ostrel::view::WallSurface *>();
  ASSERT_NE(surface, nullptr);
  EXPECT_TRUE(surface->draws(tile(0)->glView()));
  ASSERT_TRUE(WaitFor([&] { return tile(0)->glView()->picturesShown() > 5; })) << "pictures reach the screen";

  // Pressed on the second camera's row, dragged over tile 0 while it plays and over tile 1, let
  // go on tile 2: one xdotool run for the whole gesture, so the drag's own loop runs meanwhile.
  QPoint at = rowOnScreen(kCams[1]);
  QStringList gesture = {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "mousedown", "1"};
  Steps(gesture, at, at + QPoint(30, 0));
  Steps(gesture, at, tileOnScreen(tile(0)));
  Steps(gesture, at, tileOnScreen(tile(1)));
  Steps(gesture, at, tileOnScreen(tile(2)));
  gesture << "sleep" << "0.2" << "mouseup" << "1";
  const uint64_t shownBefore = tile(0)->glView()->picturesShown();
  QProcess hand;
  hand.start("xdotool", gesture);
  ASSERT_TRUE(WaitFor([&] { return hand.state() == QProcess::NotRunning; }));
  ASSERT_EQ(hand.exitCode(), 0);

  // The drop lands on tile 2, which takes the camera and asks to play it; the tiles passed over
  // keep theirs, and tile 0 kept showing pictures all along.
  ASSERT_TRUE(WaitFor([&] { return tile(2)->camID() == QLatin1String(kCams[1]) && tile(2)->isPlaying(); }))
      << "tile 2 has " << tile(2)->camID().toStdString() << ", says " << tile(2)->statusText().toStdString();
  EXPECT_EQ(wall()->selectedPlayerNumber(), 2);
  EXPECT_EQ(tile(0)->camID(), QLatin1String(kCams[0])) << "the tile passed over keeps its camera";
  EXPECT_TRUE(tile(0)->playingVideo());
  EXPECT_TRUE(tile(1)->camID().isEmpty() || tile(1)->camID() != QLatin1String(kCams[1]));
  EXPECT_GT(tile(0)->glView()->picturesShown(), shownBefore);
  EXPECT_TRUE(WaitFor([&] { return tile(0)->glView()->picturesShown() > shownBefore + 10; }))
      << "the playing tile goes on";
}

}  // namespace
