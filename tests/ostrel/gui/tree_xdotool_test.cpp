// A camera dragged out of the camera list onto tile 2 by the X server's own pointer (xdotool) on a
// virtual screen of its own (tests/xvfb/run): the camera list and the real wall run in a process of the test's
// own on that screen, the link talks to a fake engine on 127.0.0.1 in the test's network namespace.
// The fake engine receives PLAY for the camera on tile 2's channel, and the row stays in the list.
// Only an X server that cannot start skips the test.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>
#include <chrono>
#include <memory>

#include "link/link_config.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/xvfb_support.h"
#include "peers/fake_engine.h"
#include "tree/camera_list_controller.h"
#include "tree/tree_ports.h"
#include "view/player_view.h"
#include "view/right_view.h"

namespace {

using namespace std::chrono_literals;
using namespace ostrel::tree;
namespace lk = ostrel::link;

constexpr char kCam[] = "123456789";
constexpr int kTile = 2;

struct Host {
  std::unique_ptr<peer::FakeEngine> engine;
  std::unique_ptr<ostrel::view::RightView> wall;
  std::unique_ptr<WallInterfaceTreeWall> treeWall;
  LinkTreeEngine linkEngine;
  std::unique_ptr<CameraListController> list;
  std::unique_ptr<QWidget> window;
};

// The application object is made by the test itself, on the virtual screen; the test runner's
// namespace gives the process a private home and data folders.
class TreeXdotool : public ::testing::Test {
 protected:
  void TearDown() override {
    if (host_.list) host_.list.reset();
    // The wall's widget is the wall's own, not the window's.
    if (host_.wall && host_.wall->widget() != nullptr) host_.wall->widget()->setParent(nullptr);
    host_.window.reset();
    host_.wall.reset();
    lk::StopOSR();
    if (host_.engine) host_.engine->stop();
  }
  Host host_;
  QTemporaryDir dir_;
};

TEST_F(TreeXdotool, RowDraggedOntoTileTwoPlaysThereAndStays) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) << "xdotool missing (scripts/install-deps)";
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) << "Xvfb missing (scripts/install-deps)";
  if (!xvfb_test::InsideOwnProcess()) {
    if (const QString why = xvfb_test::XvfbUnavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  }
  // This test runs again in a process of its own on an X server of its own, whose screen outlives the
  // application object made there; its X server ends with that run.
  QProcessEnvironment software;
  software.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
  if (!xvfb_test::InOwnProcess(software, QStringLiteral("1280x800x24"))) return;
  ASSERT_EQ(QCoreApplication::instance(), nullptr) << "the application object is made on this process's screen";
  gui_test::App();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
  ASSERT_TRUE(dir_.isValid());

  lk::ResetLinkState();
  lk::ResetSettingsBlocks();
  lk::ResetWaits();
  const lk::LinkConfig config;
  host_.engine = std::make_unique<peer::FakeEngine>(peer::FakeEngineOptions{config.engine_port, config.viewer_port});
  ASSERT_TRUE(host_.engine->start());
  ASSERT_EQ(lk::InitOSR(config), 0);

  host_.wall = std::make_unique<ostrel::view::RightView>();
  host_.treeWall = std::make_unique<WallInterfaceTreeWall>(host_.wall.get());
  CameraListController::Ports p;
  p.wall = host_.treeWall.get();
  p.engine = &host_.linkEngine;
  p.shareData = lk::ShareData::instance();
  p.archivePath = dir_.path() + QStringLiteral("/cameraList.data");
  host_.list = std::make_unique<CameraListController>(p);
  host_.list->initCameraList();
  TreeNode *cam = host_.list->addLeafWithName(QStringLiteral("porch"), QString::fromLatin1(kCam),
                                              QStringLiteral("secret"), false);
  // As the application ties them: the tile hands the drag's payload to the list.
  QObject::connect(host_.wall.get(), &ostrel::view::RightView::handleDraggingPlay, host_.list.get(),
                   [this](const QByteArray &payload, int tile) {
                     host_.list->handleDraggingPlay({{QStringLiteral("payload"), payload}, {QStringLiteral("channel"), tile}});
                   });

  host_.window = std::make_unique<QWidget>();
  auto *row = new QHBoxLayout(host_.window.get());
  row->setContentsMargins(0, 0, 0, 0);
  QTreeView *view = host_.list->widget();
  view->setFixedWidth(228);
  row->addWidget(view);
  row->addWidget(host_.wall->widget(), 1);
  host_.window->resize(1000, 600);
  host_.window->move(0, 0);
  host_.window->show();
  host_.wall->channelNumberChangeForView(4);
  view->expandAll();
  ASSERT_TRUE(gui_test::WaitFor([&] { return host_.window->windowHandle() && host_.window->windowHandle()->isExposed(); }, 60000))
      << "the window was never exposed";

  const QModelIndex index = host_.list->model()->indexOf(cam);
  ASSERT_TRUE(index.isValid());
  view->scrollTo(index);
  const QRect rowRect = view->visualRect(index);
  ASSERT_FALSE(rowRect.isEmpty());
  // The pointer presses where the screen shows the row: the window stands where Qt placed it and
  // has drawn the row there.
  ASSERT_TRUE(gui_test::WaitFor([&] { return xvfb_test::ScreenShows(view->viewport(), rowRect); }, 60000))
      << "the camera's row never showed on the screen where the list has it";
  // The row's name, left of its buttons.
  const QPoint from = view->viewport()->mapToGlobal(QPoint(rowRect.left() + 40, rowRect.center().y()));
  ostrel::view::PlayerView *tile = host_.wall->tile(kTile);
  ASSERT_NE(tile, nullptr);
  ASSERT_TRUE(tile->isVisible());
  const QPoint to = tile->mapToGlobal(tile->rect().center());

  // The pointer moves in steps with pauses, so the drag starts and the drop target sees the moves.
  QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.3", "mousedown", "1",
                   "sleep", "0.3"};
  for (int step = 1; step <= 6; ++step) {
    const QPoint at = from + (to - from) * step / 6;
    args << "mousemove" << QString::number(at.x()) << QString::number(at.y()) << "sleep" << "0.2";
  }
  args << "mousemove" << QString::number(to.x() + 3) << QString::number(to.y() + 3) << "sleep" << "0.3" << "mouseup" << "1";
  QProcess pointer;
  pointer.start(QStringLiteral("xdotool"), args);
  ASSERT_TRUE(pointer.waitForStarted(10000));

  std::optional<peer::EngineRequest> play;
  ASSERT_TRUE(gui_test::WaitFor(
      [&] { return (play = host_.engine->WaitRequest(3, 0ms)).has_value(); }, 30000))
      << "no PLAY; xdotool: " << pointer.readAllStandardError().toStdString();
  pointer.waitForFinished(10000);
  EXPECT_EQ(play->U8(1), kTile);
  EXPECT_EQ(play->Text(2), kCam);
  EXPECT_EQ(host_.wall->selectedPlayerNumber(), kTile);
  ASSERT_EQ(host_.list->tree()->cameraLeaves().size(), 1);
  EXPECT_EQ(host_.list->tree()->cameraLeaves()[0], cam);
  EXPECT_TRUE(host_.list->model()->indexOf(cam).isValid()) << "the row stays";
}

}  // namespace
