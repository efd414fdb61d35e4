// The video view's drawing under a real X server (Xvfb, Mesa): what the OpenGL surface shows is
// the decoded picture scaled to the view. Colour order, flips, row strides and centring errors all
// push the PSNR far below the bar. The test runs itself again under xvfb-run with the xcb platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDropEvent>
#include <QMimeData>
#include <QOpenGLWindow>
#include <QStandardPaths>
#include <QWindow>
#include <functional>
#include <vector>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "link/link_state.h"
#include "media/channel_state.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "view/eagl_view.h"
#include "view/view_media.h"
#include "view_picture_support.h"

using namespace ostrel::view;

namespace {

QApplication &App() {
  static int argc = 1;
  static char name[] = "view_picture_test";
  static char *argv[] = {name, nullptr};
  static QApplication *app = qobject_cast<QApplication *>(QApplication::instance()) != nullptr
                                 ? qobject_cast<QApplication *>(QApplication::instance())
                                 : new QApplication(argc, argv);
  return *app;
}

using view_test::NoDelegate;
using view_test::Psnr;
using view_test::InsideXvfb;

TEST(ViewPictures, TheOpenGlSurfaceShowsTheDecodedPicture) {
  if (!InsideXvfb("ViewPictures.TheOpenGlSurfaceShowsTheDecodedPicture")) return;
  App();
  ASSERT_TRUE(OpenGlAvailable()) << "Xvfb with Mesa gives an OpenGL context";
  QTemporaryDir dir;
  ASSERT_TRUE(view_test::StoreFixtureOnChannelSix(dir.filePath("store.sdb")));
  NoDelegate d;
  QWidget window;
  window.resize(700, 500);
  EAGLView view(6, QString(), &d, {}, &window);
  view.setGeometry(10, 10, 640, 400);
  window.show();
  QApplication::processEvents(QEventLoop::AllEvents, 50);
  QElapsedTimer t;
  t.start();
  while (view.picturesDecoded() < 3 && t.elapsed() < 20000) {
    view.drawView();
    view.renderTick();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_GE(view.picturesDecoded(), 3u);
  EXPECT_TRUE(view.hasGl());
  view.stopAnimation();
  view.renderTick();
  QApplication::processEvents(QEventLoop::AllEvents, 50);
  const QImage shown = view.grabSurface();
  ASSERT_FALSE(shown.isNull());
  const QImage want = view.currentPicture().scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_GT(view.uploads(), 0u);
  EXPECT_GT(view.picturesShown(), 0u) << "uploaded pictures were presented";
  EXPECT_LE(view.picturesShown(), view.uploads());
  EXPECT_GE(Psnr(shown, want), 30.0);
  // The bar would catch the faults it is there for.
  EXPECT_LT(Psnr(shown, want.rgbSwapped()), 30.0) << "red and blue swapped";
  EXPECT_LT(Psnr(shown, want.mirrored(false, true)), 30.0) << "upside down";
  view.release();
  CloseChannelStore(6);
  ostrel::link::isPlaybackStatus = false;
}

}  // namespace

namespace {

// What the view tells its tile about input.
class InputDelegate : public NoDelegate {
 public:
  void setSelection(int channel) override { selected.push_back(channel); }
  void toggleFullScreen() override { ++fullScreens; }
  std::vector<int> selected;
  int fullScreens = 0;
};

// The tile's stand-in: takes drops and keeps where they landed, in its own coordinates.
class DropTarget : public QWidget {
 public:
  DropTarget() { setAcceptDrops(true); }
  QPoint enteredAt{-1, -1}, droppedAt{-1, -1};
  QString dropped;

 protected:
  void dragEnterEvent(QDragEnterEvent *e) override {
    enteredAt = e->position().toPoint();
    e->acceptProposedAction();
  }
  void dropEvent(QDropEvent *e) override {
    droppedAt = e->position().toPoint();
    dropped = e->mimeData()->text();
    e->acceptProposedAction();
  }
};

bool WaitUntil(const std::function<bool()> &done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace

// The picture is a window of its own on the X server: clicks the server gives it, and drags the
// platform delivers to it, still reach the view and the tile under it.
TEST(ViewPictures, InputOnThePictureWindowReachesTheViewAndTheTile) {
  if (!InsideXvfb("ViewPictures.InputOnThePictureWindowReachesTheViewAndTheTile")) return;
  App();
  ASSERT_TRUE(OpenGlAvailable());
  if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  InputDelegate d;
  DropTarget tile;
  tile.resize(500, 400);
  auto *view = new EAGLView(2, QString(), &d, {}, &tile);
  view->setGeometry(40, 30, 320, 240);
  tile.show();
  QWindow *picture = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    for (QWindow *w : QGuiApplication::allWindows())
      if (qobject_cast<QOpenGLWindow *>(w) != nullptr && w->isExposed()) picture = w;
    return picture != nullptr;
  })) << "the picture window never showed";
  EXPECT_TRUE(view->hasGl());
  EXPECT_EQ(picture->geometry().size(), QSize(320, 240));

  // Through the X server: the click lands on the picture's own window.
  const QPoint at = picture->mapToGlobal(QPoint(100, 80));
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()),
                                          "click", "1"}),
            0);
  ASSERT_TRUE(WaitUntil([&] { return !d.selected.empty(); }));
  EXPECT_EQ(d.selected, std::vector<int>{2});
  ASSERT_EQ(QProcess::execute("xdotool", {"click", "--repeat", "2", "--delay", "50", "1"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return d.fullScreens == 1; })) << "a double click asks for full screen";

  // A drag the platform hands to the picture window goes to the tile, at the tile's coordinates.
  QMimeData mime;
  mime.setText("camera 123456789");
  QDragEnterEvent enter(QPoint(5, 6), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picture, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(tile.enteredAt, QPoint(45, 36));
  QDropEvent drop(QPointF(7, 8), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picture, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(tile.droppedAt, QPoint(47, 38));
  EXPECT_EQ(tile.dropped, "camera 123456789");

  // Full screen takes the view out of the tile into a window of its own (sized here by hand: a
  // bare X server has no window manager to make it full screen); its picture goes along and back.
  view->setParent(nullptr);
  view->resize(640, 480);
  view->show();
  EXPECT_TRUE(WaitUntil([&] { return picture->isExposed() && picture->size() == QSize(640, 480); }))
      << "the picture window fills the view as a window of its own";
  view->setParent(&tile);
  view->setGeometry(40, 30, 320, 240);
  view->show();
  EXPECT_TRUE(WaitUntil([&] { return picture->isExposed() && picture->size() == QSize(320, 240); }));
  view->release();
  delete view;
}
