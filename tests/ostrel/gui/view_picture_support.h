// What the video-view picture tests share: the fixture stream stored on channel 6 for playback, a
// view delegate that ignores every call, and the peak signal-to-noise ratio of two pictures' R, G,
// B bytes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <cmath>
#include <string>

#include "media/channel_state.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "view/eagl_view.h"
#include "view/view_media.h"

namespace view_test {

// Stores tests/ostrel/fixtures/media/cam_h264_g711.ts (H.264 with G.711) on channel 6 as a
// playback in `storePath`, whole and finished; false when the fixture or the store cannot be opened.
inline bool StoreFixtureOnChannelSix(const QString &storePath) {
  const std::string here = __FILE__;
  const std::string gui = here.substr(0, here.rfind('/'));
  QFile ts(QString::fromStdString(gui.substr(0, gui.rfind('/')) + "/fixtures/media/cam_h264_g711.ts"));
  if (!ts.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = ts.readAll();
  ChannelState &six = MediaChannel(6);
  six.isPlaybackStatus = true;
  if (!ostrel::view::OpenChannelStore(6, storePath)) return false;
  GoTSParser(six, reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
  finishStream(six);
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
