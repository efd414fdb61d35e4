// What the video-view picture tests share: a test's run of itself under a virtual X server, the
// fixture stream stored on channel 6 for playback, a view delegate that ignores every call, and the
// peak signal-to-noise ratio of two pictures' R, G, B bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <string>

#include "media/channel_state.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "ostrel/gui/xvfb_support.h"
#include "view/eagl_view.h"
#include "view/view_media.h"

namespace view_test {

// False in the test as ctest starts it: that one runs `test` again in a process of its own under
// an X server of its own (xvfb_test::XRun) with the xcb platform and checks it passed there. True in that inner run.
inline bool InsideXvfb(const char *test) {
  if (std::getenv("VIEW_XVFB_INNER") != nullptr) return true;
  xvfb_test::GroupProcess p;
  QProcessEnvironment env = xvfb_test::ChildTestEnvironment();
  env.insert("VIEW_XVFB_INNER", "1");
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ALSOFT_DRIVERS", "null");
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(n, 0);
  if (n <= 0) return false;
  p.startGroup(xvfb_test::XRun(), {"-s", "-screen 0 1280x1024x24", QString::fromLocal8Bit(self),
                            QStringLiteral("--gtest_filter=") + QString::fromLatin1(test)});
  // Only a guard against a run that hangs: a test of thirty walls under the race checker, on two
  // busy cores, took more than two minutes.
  EXPECT_TRUE(p.waitForFinished(600000));
  const QByteArray out = p.readAll();
  EXPECT_EQ(p.exitCode(), 0) << out.right(3000).constData();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.right(3000).constData();
  return false;
}

// Stores tests/ostrel/fixtures/media/cam_h264_g711.ts (H.264 with G.711) on channel 6 as a
// playback in `storePath`, whole and finished; false when the fixture or the store cannot be opened.
inline bool StoreFixtureOnChannelSix(const QString &storePath) {
  const std::string here = __FILE__;
  const std::string gui = here.substr(0, here.rfind('/'));
  QFile ts(QString::fromStdString(gui.substr(0, gui.rfind('/')) + "/fixtures/media/cam_h264_g711.ts"));
  if (!ts.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = ts.readAll();
  ostrel::media::ChannelState &six = ostrel::media::MediaChannel(6);
  ostrel::link::isPlaybackStatus = true;
  if (!ostrel::view::OpenChannelStore(6, storePath)) return false;
  ostrel::media::GoTSParser(six, reinterpret_cast<const uint8_t *>(bytes.constData()),
                            static_cast<size_t>(bytes.size()));
  ostrel::media::finishStream(six);
  return true;
}

class NoDelegate : public ostrel::view::EaglViewDelegate {
 public:
  void setProgress(uint8_t, int) override {}
  void UpdatePlayingState(bool) override {}
  void renderDataOver() override {}
  void setDoubleValue(double) override {}
  void setSelection(int) override {}
};

// In dB; 0 when the sizes differ, 99 for identical pictures.
inline double Psnr(const QImage &a, const QImage &b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
  if (x.size() != y.size() || x.isNull()) return 0;
  double se = 0;
  for (int r = 0; r < x.height(); ++r) {
    const uchar *p = x.constScanLine(r), *q = y.constScanLine(r);
    for (int i = 0; i < x.width() * 3; ++i) se += double(p[i] - q[i]) * double(p[i] - q[i]);
  }
  const double mse = se / (double(x.width()) * x.height() * 3);
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace view_test
