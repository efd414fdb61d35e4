// The video view's drawing under a real X server (Xvfb, Mesa): what the OpenGL surface shows is
// the decoded picture scaled to the view. Colour order, flips, row strides and centring errors all
// push the PSNR far below the bar. The test runs itself again under xvfb-run with the xcb platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QOpenGLWidget>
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

TEST(ViewPictures, TheOpenGlSurfaceShowsTheDecodedPicture) {
  if (std::getenv("VIEW_XVFB_INNER") == nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VIEW_XVFB_INNER", "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ALSOFT_DRIVERS", "null");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    p.start("xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24", QString::fromLocal8Bit(self),
                         "--gtest_filter=ViewPictures.TheOpenGlSurfaceShowsTheDecodedPicture"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray out = p.readAll();
    EXPECT_EQ(p.exitCode(), 0) << out.right(3000).constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.right(3000).constData();
    return;
  }
  App();
  ASSERT_TRUE(OpenGlAvailable()) << "Xvfb with Mesa gives an OpenGL context";
  QTemporaryDir dir;
  ASSERT_TRUE(view_test::StoreFixtureOnChannelSix(dir.filePath("store.sdb")));
  ChannelState &six = MediaChannel(6);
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
  auto *gl = qobject_cast<QOpenGLWidget *>(view.surface());
  ASSERT_NE(gl, nullptr);
  const QImage shown = gl->grabFramebuffer();
  const QImage want = view.currentPicture().scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_GT(view.uploads(), 0u);
  EXPECT_GE(Psnr(shown, want), 30.0);
  // The bar would catch the faults it is there for.
  EXPECT_LT(Psnr(shown, want.rgbSwapped()), 30.0) << "red and blue swapped";
  EXPECT_LT(Psnr(shown, want.mirrored(false, true)), 30.0) << "upside down";
  view.release();
  CloseChannelStore(6);
  six.isPlaybackStatus = false;
}

}  // namespace
