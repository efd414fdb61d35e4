// What the video-view picture tests share: a view delegate that ignores every call, and the
// peak signal-to-noise ratio of two pictures' R, G, B bytes.
#pragma once

#include <QImage>
#include <cmath>

#include "view/eagl_view.h"

namespace view_test {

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
