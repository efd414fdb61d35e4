// Picture buffers and the decoders' edges: buffer sizes, kept planes (and their copy scaled to a
// smaller view), pictures above 2048, empty input, the RGBA copy, the process's decoders, and the
// legacy whole-file parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "media/legacy_ts_parser.h"
#include "media/media_codecs.h"
#include "media/ts_demux.h"
#include "media/video_decoder.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

TEST(MediaDecoder, DisplayBuffersAreThePicturesOwnSize) {
  // Rows hold four bytes a pixel (R, G, B, A), the texture's layout, and no margin: a 720p
  // picture takes 1280 x 720 x 4 bytes, not the 2048 x 1024 of the next powers of two.
  const struct {
    uint32_t w, h;
  } cases[] = {{640, 480}, {1280, 720}, {1920, 1080}, {352, 288}, {257, 100}, {2048, 2048}, {1, 1}};
  for (const auto &c : cases) {
    VideoDecoder d;
    ASSERT_EQ(d.allocBufSize(c.w, c.h), 0);
    EXPECT_EQ(d.displayWidth(), c.w) << c.w << "x" << c.h;
    EXPECT_EQ(d.displayHeight(), c.h) << c.w << "x" << c.h;
    EXPECT_EQ(d.pictureWidth(), c.w);
    EXPECT_EQ(d.pictureHeight(), c.h);
    EXPECT_EQ(d.lineSize(), c.w * 4);
    EXPECT_EQ(d.imageMoveRight(), 0u) << c.w << "x" << c.h;
    EXPECT_EQ(d.imageMoveDown(), 0u) << c.w << "x" << c.h;
  }
  VideoDecoder d;
  EXPECT_EQ(d.allocBufSize(4096, 100), -1) << "the buffers take fitted pictures only";
  EXPECT_EQ(d.allocBufSize(0, 100), -1);
}

TEST(MediaDecoder, PicturesAbove2048AreFitted) {
  const struct {
    uint32_t w, h, fw, fh;
  } cases[] = {{4096, 2160, 2048, 1080}, {2160, 4096, 1080, 2048}, {2048, 2048, 2048, 2048}, {3000, 10, 2048, 6}};
  for (const auto &c : cases) {
    uint32_t w = 0, h = 0;
    FitPicture(c.w, c.h, w, h);
    EXPECT_EQ(w, c.fw);
    EXPECT_EQ(h, c.fh);
  }
}

TEST(MediaDecoder, EmptyInputIsAnError) {
  VideoDecoder d;
  ASSERT_TRUE(d.open());
  EXPECT_EQ(d.decode(nullptr, 10, true), DecodeResult::kError);
  const uint8_t one = 0;
  EXPECT_EQ(d.decode(&one, 0, true), DecodeResult::kError);
  EXPECT_EQ(d.do_video_stream_decode(nullptr, 0, false), -1);
  EXPECT_FALSE(d.do_yuv2rgb()) << "nothing decoded yet";
  EXPECT_TRUE(d.GetRGBAfromVideo(64, 64).empty());
}

TEST(MediaDecoder, RgbaCopyAndSizeProbe) {
  TestChannel ch;
  Bytes ts = LoadFixture("cam_mpeg4_mp3.ts");
  GoTSParser(ch.state, ts.data(), ts.size());
  auto video = ch.sink.video();
  ASSERT_FALSE(video.empty());
  VideoDecoder d;
  ASSERT_TRUE(d.open());
  int w = 0, h = 0;
  ASSERT_EQ(d.PreDecodeGetResolution(video[0].frame.data(), video[0].frame.size(), false, w, h), 0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  ASSERT_TRUE(d.do_yuv2rgb());
  auto rgba = d.GetRGBAfromVideo(w, h);
  ASSERT_EQ(rgba.size(), static_cast<size_t>(w * h * 4));
  size_t differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        differ += rgba[(y * w + x) * 4 + k] != d.pictureBuffer()[y * d.lineSize() + x * 4 + k];
  EXPECT_EQ(differ, 0u) << "the same picture as the display path";
  size_t translucent = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) translucent += d.pictureBuffer()[y * d.lineSize() + x * 4 + 3] != 255;
  EXPECT_EQ(translucent, 0u) << "the shown picture is opaque";
  for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 0);
  EXPECT_EQ(d.GetRGBAfromVideo(160, 120).size(), 160u * 120 * 4);
  d.do_flush_avcodec();
  d.freeBuf();
  EXPECT_EQ(d.displayWidth(), 0u);
}

// The live road keeps the decoder's planes instead of converting: what it shows and what a
// snapshot of it holds are the converting road's picture, byte for byte, and the back picture
// stays unseen until it is published.
TEST(MediaDecoder, KeptPlanesShowTheConvertedPicture) {
  for (const char *fixture : {"cam_h264_g711.ts", "cam_mpeg4_mp3.ts"}) {
    SCOPED_TRACE(fixture);
    TestChannel ch;
    Bytes ts = LoadFixture(fixture);
    GoTSParser(ch.state, ts.data(), ts.size());
    auto video = ch.sink.video();
    ASSERT_GE(video.size(), 3u);
    const bool h264 = std::string(fixture).find("h264") != std::string::npos;
    VideoDecoder kept, converted;
    ASSERT_TRUE(kept.open());
    ASSERT_TRUE(converted.open());
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(kept.decode(video[i].frame.data(), video[i].frame.size(), h264), DecodeResult::kPicture);
      ASSERT_EQ(converted.decode(video[i].frame.data(), video[i].frame.size(), h264), DecodeResult::kPicture);
    }
    PicturePlanes planes;
    ASSERT_TRUE(kept.keepPicture());
    EXPECT_FALSE(kept.shownPlanes(planes)) << "nothing is shown before the publish";
    kept.publishPicture();
    ASSERT_TRUE(kept.shownPlanes(planes));
    EXPECT_EQ(planes.width, kept.decodedWidth());
    EXPECT_EQ(planes.height, kept.decodedHeight());
    EXPECT_EQ(planes.chromaShiftX, 1);
    EXPECT_EQ(planes.chromaShiftY, 1);
    EXPECT_EQ(kept.pictureBuffer(), nullptr) << "a kept picture has no R, G, B, A copy";
    ASSERT_TRUE(converted.do_yuv2rgb());
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(kept.shownRgba(rgba, w, h));
    ASSERT_EQ(w, converted.pictureWidth());
    ASSERT_EQ(h, converted.pictureHeight());
    size_t differ = 0;
    for (uint32_t y = 0; y < h; ++y)
      differ += std::memcmp(rgba.data() + y * w * 4, converted.pictureBuffer() + y * converted.lineSize(), w * 4) != 0;
    EXPECT_EQ(differ, 0u) << "rows that differ from the converted picture";
    // A further decode does not touch the planes being shown: they are the decoder's, shared.
    const std::vector<uint8_t> before(planes.plane[0], planes.plane[0] + planes.stride[0]);
    ASSERT_NE(kept.decode(video[3].frame.data(), video[3].frame.size(), h264), DecodeResult::kError);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), planes.plane[0]));
    kept.freeBuf();
    EXPECT_FALSE(kept.shownPlanes(planes));
    EXPECT_FALSE(kept.shownRgba(rgba, w, h));
  }
}

// The plane of a kept picture, `w` x `h` samples, averaged over boxes down to `ow` x `oh`, against
// the same plane of the scaled copy: the PSNR (dB) of the copy. A filter other than the box one
// keeps it above 25 dB on the fixture's sharp edges; a wrong plane, stride or size falls far below.
double ScaledPlanePsnr(const uint8_t *full, int stride, int w, int h, const uint8_t *scaled, int scaledStride, int ow,
                       int oh) {
  double err = 0;
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      const int x0 = x * w / ow, x1 = std::max(x0 + 1, (x + 1) * w / ow);
      const int y0 = y * h / oh, y1 = std::max(y0 + 1, (y + 1) * h / oh);
      double sum = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) sum += full[yy * stride + xx];
      const double d = sum / ((x1 - x0) * (y1 - y0)) - scaled[y * scaledStride + x];
      err += d * d;
    }
  }
  err /= static_cast<double>(ow) * oh;
  return err == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / err);
}

// A view that shows the picture smaller than it is gets a copy of the planes scaled to its place;
// the planes themselves stay for a snapshot, which is the picture at its own size, byte for byte,
// and for a place that has grown past the copy.
TEST(MediaDecoder, APictureKeptForASmallerPlaceIsScaledAndItsSnapshotIsWhole) {
  TestChannel ch;
  Bytes ts = LoadFixture("cam_h264_g711.ts");
  GoTSParser(ch.state, ts.data(), ts.size());
  auto video = ch.sink.video();
  ASSERT_GE(video.size(), 3u);
  VideoDecoder kept, converted;
  ASSERT_TRUE(kept.open());
  ASSERT_TRUE(converted.open());
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(kept.decode(video[i].frame.data(), video[i].frame.size(), true), DecodeResult::kPicture);
    ASSERT_EQ(converted.decode(video[i].frame.data(), video[i].frame.size(), true), DecodeResult::kPicture);
  }
  ASSERT_TRUE(converted.do_yuv2rgb());
  const int w = kept.decodedWidth(), h = kept.decodedHeight();
  ASSERT_GE(w, 64);
  ASSERT_GE(h, 64);
  struct Case {
    int placeW, placeH;
    int wantW, wantH;  // the planes the view uploads
    const char *what;
  };
  const Case cases[] = {
      {0, 0, w, h, "no place known"},
      {w, h, w, h, "a place the picture's size"},
      {w * 2, h * 3, w, h, "a larger place"},
      {w / 2, h / 2, w / 2, h / 2, "half the size"},
      {w / 3 + 1, h / 4 + 1, w / 3 + 1, h / 4 + 1, "odd sides"},
      {w * 2, h / 2, w, h / 2, "narrower only"},
      {10, 10, w, h, "a place not yet laid out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kept.keepPicture(c.placeW, c.placeH));
    kept.publishPicture();
    PicturePlanes p;
    ASSERT_TRUE(kept.shownPlanes(p, c.placeW, c.placeH));
    EXPECT_EQ(p.width, c.wantW);
    EXPECT_EQ(p.height, c.wantH);
    EXPECT_EQ(p.scaled, c.wantW != w || c.wantH != h);
    if (p.scaled) {
      PicturePlanes full;
      ASSERT_TRUE(kept.shownPlanes(full, w, h)) << "a place grown to the picture's size";
      EXPECT_FALSE(full.scaled);
      ASSERT_EQ(full.width, w);
      EXPECT_EQ(p.chromaShiftX, 0) << "a chroma sample per pixel of the place";
      EXPECT_EQ(p.chromaShiftY, 0);
      for (int i = 0; i < 3; ++i) {
        const int sx = i == 0 ? 0 : full.chromaShiftX, sy = i == 0 ? 0 : full.chromaShiftY;
        EXPECT_GE(ScaledPlanePsnr(full.plane[i], full.stride[i], w >> sx, h >> sy, p.plane[i], p.stride[i], p.width,
                                  p.height),
                  25.0)
            << "plane " << i;
      }
    }
    // The snapshot: the picture at its own size, as the converting road makes it.
    std::vector<uint8_t> rgba;
    uint32_t sw = 0, sh = 0;
    ASSERT_TRUE(kept.shownRgba(rgba, sw, sh));
    ASSERT_EQ(sw, converted.pictureWidth());
    ASSERT_EQ(sh, converted.pictureHeight());
    size_t differ = 0;
    for (uint32_t y = 0; y < sh; ++y)
      differ += std::memcmp(rgba.data() + y * sw * 4, converted.pictureBuffer() + y * converted.lineSize(), sw * 4) != 0;
    EXPECT_EQ(differ, 0u) << "rows of the snapshot that differ from the converted picture";
  }
  kept.freeBuf();
  PicturePlanes p;
  EXPECT_FALSE(kept.shownPlanes(p, w / 2, h / 2));
}

TEST(MediaDecoder, ProcessDecodersOpen) {
  ASSERT_EQ(initCodec(), 1);
  TestChannel ch;
  Bytes ts = LoadFixture("cam_h264_g711.ts");
  GoTSParser(ch.state, ts.data(), ts.size());
  auto video = ch.sink.video();
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(ChannelVideoDecoder(5).decode(video[0].frame.data(), video[0].frame.size(), true), DecodeResult::kPicture);
  std::vector<int16_t> pcm;
  auto audio = ch.sink.audio();
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(ChannelAudioDecoder(5).decode(audio[0].frame.data(), audio[0].frame.size(), true, false, pcm), 8000);
  EXPECT_EQ(pcm.size(), 800u);
}

TEST(MediaLegacyParser, WholeFileIntoTables) {
  Bytes ts = LoadFixture("cam_h264_g711.ts");
  TSFrameTable t;
  ASSERT_TRUE(do_alloc_AVFrame(t));
  EXPECT_EQ(TSParser(ts.data(), ts.size(), t), 25);
  EXPECT_EQ(t.video.size(), 15u) << "every frame, the last one too";
  EXPECT_EQ(t.audio.size(), 10u);
  EXPECT_TRUE(t.video[0].isKey);
  EXPECT_EQ(t.video[0].pts_ms, 1400);
  do_freeall_AVFrame(t);
  EXPECT_TRUE(t.video.empty());

  // More frames than the table holds: the rest is counted, not stored.
  TsWriter w;
  w.pmt({{0x1B, kVideoPid}});
  for (int i = 0; i < 1510; ++i) w.video(H264Frame(i == 0, 100, static_cast<uint8_t>(i)), 1000 + i);
  Bytes big = w.bytes();
  TSParser(big.data(), big.size(), t);
  EXPECT_EQ(t.video.size(), TSFrameTable::kVideoFrames);
  EXPECT_EQ(t.dropped, 10u);
}

}  // namespace
