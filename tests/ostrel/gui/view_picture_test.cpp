// The video view's drawing under a real X server (Xvfb, Mesa): what the OpenGL surface shows is
// the decoded picture scaled to the view. Colour order, flips, row strides and centring errors all
// push the PSNR far below the bar. The test runs itself again on an X server of its own with the xcb platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDropEvent>
#include <QMimeData>
#include <QDrag>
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

QApplication &ViewPictureApp() {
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
  ViewPictureApp();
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
  // The surface draws on a thread of its own: its first frame (the renderer's set-up) may come
  // after a few pictures were decoded, on a busy machine.
  while ((view.picturesDecoded() < 3 || view.picturesShown() == 0) && t.elapsed() < 60000) {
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

// A view smaller than the picture is drawn from the copy its decode worker scaled to it; once it
// grows (into full screen) with no new picture coming, it draws the picture's own planes, not the
// small copy stretched.
TEST(ViewPictures, ASmallViewShowsThePictureScaledToItAndWholeOnceItGrows) {
  if (!InsideXvfb("ViewPictures.ASmallViewShowsThePictureScaledToItAndWholeOnceItGrows")) return;
  ViewPictureApp();
  ASSERT_TRUE(OpenGlAvailable());
  QTemporaryDir dir;
  ASSERT_TRUE(view_test::StoreFixtureOnChannelSix(dir.filePath("store.sdb")));
  NoDelegate d;
  QWidget window;
  window.resize(700, 500);
  EaglViewDeps deps;
  deps.threading = DecodeThreading::kWorker;
  EAGLView view(6, QString(), &d, deps, &window);
  view.setGeometry(10, 10, 120, 90);
  window.show();
  QApplication::processEvents(QEventLoop::AllEvents, 50);
  QElapsedTimer t;
  t.start();
  while (view.picturesDecoded() < 3 && t.elapsed() < 60000) {
    view.drawView();
    view.finishPendingTick();
    view.renderTick();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_GE(view.picturesDecoded(), 3u);
  view.stopAnimation();
  view.renderTick();
  QApplication::processEvents(QEventLoop::AllEvents, 50);
  const QImage picture = view.currentPicture();
  ASSERT_EQ(picture.size(), QSize(320, 240)) << "the snapshot's picture keeps its own size";
  auto shownAt = [&](QSize place) {
    view.resize(place);
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    return view.grabSurface();
  };
  auto want = [&](const QImage &shown) {
    return picture.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  };
  // The scaler's filter and Qt's differ on the fixture's sharp edges by more than the full-size
  // bar allows; a wrong plane, stride or colour order is far below this one.
  const QImage small = shownAt(QSize(120, 90));
  ASSERT_EQ(small.size(), QSize(120, 90) * view.devicePixelRatioF());
  EXPECT_GE(Psnr(small, want(small)), 20.0);
  const QImage grown = shownAt(QSize(640, 400));
  ASSERT_EQ(grown.size(), QSize(640, 400) * view.devicePixelRatioF());
  EXPECT_GE(Psnr(grown, want(grown)), 30.0);
  EXPECT_GT(Psnr(grown, want(grown)), Psnr(small.scaled(grown.size()), want(grown)) + 3.0)
      << "the grown view draws more than the small copy stretched";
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

// Waits (at most a minute: a busy machine's X server and software OpenGL can be slow) for `done`.
bool WaitUntil(const std::function<bool()> &done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// The X server has mapped the widget's window and Qt has been told so: a press aimed at it lands there.
bool Exposed(QWidget &w) { return w.windowHandle() != nullptr && w.windowHandle()->isExposed(); }

}  // namespace

// The picture is drawn by a surface under the view, and the view is an ordinary widget: clicks
// the X server delivers reach it and the tile under it, a drag over it reaches the tile (which
// takes drops) at the tile's own coordinates, and full screen takes the picture along.
TEST(ViewPictures, InputOnThePictureReachesTheViewAndTheTile) {
  if (!InsideXvfb("ViewPictures.InputOnThePictureReachesTheViewAndTheTile")) return;
  ViewPictureApp();
  ASSERT_TRUE(OpenGlAvailable());
  ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool is not installed";
  InputDelegate d;
  DropTarget tile;
  tile.resize(500, 400);
  auto *view = new EAGLView(2, QString(), &d, {}, &tile);
  view->setGeometry(40, 30, 320, 240);
  tile.show();
  ASSERT_TRUE(WaitUntil([&] { return Exposed(tile) && view->hasGl(); })) << "the surface never drew";
  // The picture's own native window lies over the view; the pointer must pass through it.
  for (QWindow *w : QGuiApplication::allWindows()) {
    if (w == tile.windowHandle() || !w->isVisible()) continue;
    EXPECT_TRUE(w->flags().testFlag(Qt::WindowTransparentForInput)) << "a window over the tile takes input";
  }
  QWidget *surface = view->surface();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->size(), QSize(320, 240)) << "a view on its own has a surface of its own under it";

  // Through the X server: the click lands on the view.
  const QPoint at = view->mapToGlobal(QPoint(100, 80));
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()),
                                          "click", "1"}),
            0);
  ASSERT_TRUE(WaitUntil([&] { return !d.selected.empty(); }));
  EXPECT_EQ(d.selected, std::vector<int>{2});
  ASSERT_EQ(QProcess::execute("xdotool", {"click", "--repeat", "2", "--delay", "50", "1"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return d.fullScreens == 1; })) << "a double click asks for full screen";

  // A drag from this program's own widget, by the X server's pointer, over the view onto it.
  QWidget source;
  source.setGeometry(600, 30, 100, 100);
  source.show();
  ASSERT_TRUE(WaitUntil([&] { return Exposed(source); })) << "the drag's source never came on the screen";
  bool started = false;
  class DragSource : public QObject {
   public:
    explicit DragSource(QWidget *w, bool *started) : w_(w), started_(started) {}
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() != QEvent::MouseMove || *started_) return false;
      *started_ = true;
      auto *drag = new QDrag(w_);
      auto *mime = new QMimeData;
      mime->setText("camera 123456789");
      drag->setMimeData(mime);
      drag->exec(Qt::CopyAction);
      return true;
    }
    QWidget *w_;
    bool *started_;
  } dragSource(&source, &started);
  source.installEventFilter(&dragSource);
  const QPoint from = source.mapToGlobal(QPoint(50, 50));
  const QPoint to = view->mapToGlobal(QPoint(7, 8));
  // One xdotool run for the whole gesture: the drag's own loop runs while it moves the pointer.
  QStringList gesture = {"mousemove", "--sync", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
  for (int step = 1; step <= 10; ++step) {
    const QPoint p = from + (to - from) * step / 10;
    gesture << "sleep" << "0.05" << "mousemove" << QString::number(p.x()) << QString::number(p.y());
  }
  gesture << "sleep" << "0.2" << "mouseup" << "1";
  QProcess hand;
  hand.start("xdotool", gesture);
  ASSERT_TRUE(WaitUntil([&] { return hand.state() == QProcess::NotRunning; }));
  EXPECT_EQ(hand.exitCode(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !tile.dropped.isEmpty(); })) << "the drop never reached the tile";
  EXPECT_TRUE(started);
  EXPECT_EQ(tile.droppedAt, QPoint(47, 38));
  EXPECT_EQ(tile.dropped, "camera 123456789");

  // Full screen takes the view out of the tile into a window of its own (sized here by hand: a
  // bare X server has no window manager to make it full screen); a surface of its own goes along.
  view->setParent(nullptr);
  view->resize(640, 480);
  view->show();
  EXPECT_TRUE(WaitUntil([&] { return view->surface() != nullptr && view->surface()->size() == QSize(640, 480); }))
      << "the surface fills the view as a window of its own";
  view->setParent(&tile);
  view->setGeometry(40, 30, 320, 240);
  view->show();
  EXPECT_TRUE(WaitUntil([&] { return view->surface() != nullptr && view->surface()->size() == QSize(320, 240); }));
  view->release();
  delete view;
}
