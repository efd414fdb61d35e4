// Snapshots and the last picture keep the decoded picture's colours: the view reads the decoder's
// four-byte pixels (R, G, B, opaque A) into the image it writes as JPEG, so a wrong image format
// there would swap red and blue or mix in the A bytes. The JPEG read back is compared with the
// decoder's own R, G, B bytes.
#include <gtest/gtest.h>

#include <vector>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <mutex>

#include "gui_test_support.h"
#include "media/channel_state.h"
#include "media/media_codecs.h"
#include "media/ts_demux.h"
#include "media/video_decoder.h"
#include "view/eagl_view.h"
#include "view/view_media.h"
#include "view_picture_support.h"

using namespace ostrel::media;
using namespace ostrel::view;

namespace {

using view_test::NoDelegate;
using view_test::Psnr;

// The shown picture as the decoder gives it out (its kept planes converted, or its converted
// buffer), R, G, B in that order.
QImage DecoderPicture(VideoDecoder &v) {
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  if (!v.shownRgba(rgba, w, h)) return {};
  QImage out(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB888);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t *row = rgba.data() + static_cast<size_t>(y) * w * VideoDecoder::kPixelBytes;
    uchar *dst = out.scanLine(static_cast<int>(y));
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) dst[x * 3 + k] = row[x * VideoDecoder::kPixelBytes + k];
  }
  return out;
}

TEST(ViewSnapshotColour, TheJpegHoldsTheDecodedColoursAtTheStreamsSize) {
  setenv("ALSOFT_DRIVERS", "null", 1);
  gui_test::App();
  QTemporaryDir dir;
  ASSERT_TRUE(view_test::StoreFixtureOnChannelSix(dir.filePath("store.sdb")));
  NoDelegate d;
  EaglViewDeps deps;
  deps.threading = DecodeThreading::kGuiThread;
  EAGLView view(6, dir.filePath("last.jpg"), &d, deps);
  view.stopAnimation();  // the test is the timer
  ASSERT_TRUE(gui_test::WaitFor([&] {
    view.drawView();
    return view.picturesDecoded() >= 3;
  }, 20000));

  const QImage want = DecoderPicture(ChannelVideoDecoder(6));
  EXPECT_EQ(want.size(), QSize(320, 240)) << "the fixture stream's size";
  const QImage shown = view.currentPicture();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), want.size());
  EXPECT_EQ(Psnr(shown, want), 99) << "the shown picture is the decoder's, byte for byte";

  view.setSnapshotPicturePath(dir.filePath("snap.jpg"));
  view.setSnapshotState(true);
  view.renderTick();
  ASSERT_TRUE(view.lastSnapshotOk());
  ASSERT_TRUE(view.saveLastRenderImage());
  // The decoder's picture written by the same writer: JPEG loses the same detail in both, so the
  // files differ only if the view handed the writer other pixels.
  ASSERT_TRUE(WriteJpeg(want, dir.filePath("reference.jpg")));
  const QImage reference(dir.filePath("reference.jpg"), "jpeg");
  ASSERT_FALSE(reference.isNull());
  for (const char *name : {"snap.jpg", "last.jpg"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    EXPECT_TRUE(f.read(3) == QByteArray("\xff\xd8\xff", 3)) << name << " is JPEG";
    const QImage jpeg(dir.filePath(name), "jpeg");
    ASSERT_FALSE(jpeg.isNull()) << name;
    EXPECT_EQ(jpeg.size(), want.size()) << name;
    EXPECT_GE(Psnr(jpeg, reference), 40.0) << name;
    EXPECT_GE(Psnr(jpeg, want), 25.0) << name;
    EXPECT_LT(Psnr(jpeg, want.rgbSwapped()), 20.0) << name << ": red and blue swapped";
    EXPECT_LT(Psnr(jpeg, want.mirrored(false, true)), 20.0) << name << ": upside down";
  }
  view.release();
  CloseChannelStore(6);
  ostrel::link::isPlaybackStatus = false;
}

}  // namespace
