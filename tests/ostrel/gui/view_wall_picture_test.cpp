// Six video views side by side, as on the live wall, under a real X server (Xvfb, Mesa): each
// one's part of the wall's one OpenGL surface shows its own channel's decoded picture scaled to the
// tile, not a neighbour's, not a stale one. The test runs itself again under xvfb-run (xcb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "live_rig.h"
#include "view/eagl_view.h"
#include "view/wall_surface.h"
#include "view_picture_support.h"

using namespace ostrel::view;
using view_test::InsideXvfb;
using view_test::LiveRig;
using view_test::NoDelegate;
using view_test::Psnr;

namespace {

constexpr int kTiles = 6;
constexpr int kColumns = 3;
constexpr int kTileWidth = 400, kTileHeight = 337;

TEST(ViewWallPicture, EachOfSixTilesShowsItsOwnDecodedPicture) {
  if (!InsideXvfb("ViewWallPicture.EachOfSixTilesShowsItsOwnDecodedPicture")) return;
  // Each channel its own stream, store, decoder and clock; declared before the window so the views
  // go first even when a check below ends the test early.
  std::array<std::unique_ptr<LiveRig>, kTiles> rigs;
  for (int i = 0; i < kTiles; ++i) {
    rigs[i] = std::make_unique<LiveRig>(i);
    rigs[i]->dropsAtTick40 = false;
  }
  ASSERT_TRUE(OpenGlAvailable()) << "Xvfb with Mesa gives an OpenGL context";
  NoDelegate d;
  QWidget wall;
  wall.resize(kColumns * kTileWidth, 675);
  // The wall's one surface, under the tiles: every view draws through it.
  auto *surface = new WallSurface(&wall);
  std::array<EAGLView *, kTiles> views{};
  for (int i = 0; i < kTiles; ++i) {
    views[i] = new EAGLView(i, QString(), &d, rigs[i]->deps(DecodeThreading::kWorker), &wall);
    views[i]->setGeometry((i % kColumns) * kTileWidth, (i / kColumns) * kTileHeight, kTileWidth, kTileHeight);
    views[i]->stopAnimation();  // the test is the timer
  }
  wall.show();
  QApplication::processEvents(QEventLoop::AllEvents, 50);

  // Tile i plays until it has decoded 3 + 2i pictures, so no two tiles stop on the same frame.
  std::array<int, kTiles> ticks{};
  auto wanted = [](int i) { return uint64_t(3 + 2 * i); };
  for (int round = 0; round < 1000; ++round) {
    bool all = true;
    for (int i = 0; i < kTiles; ++i) {
      EAGLView &v = *views[i];
      if (v.picturesDecoded() >= wanted(i)) continue;
      all = false;
      rigs[i]->beforeTick(ticks[i]++);
      v.drawView();
      v.finishPendingTick();
      v.renderTick();
    }
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (all) break;
  }
  QApplication::processEvents(QEventLoop::AllEvents, 50);

  std::array<QImage, kTiles> shown, want;
  for (int i = 0; i < kTiles; ++i) {
    SCOPED_TRACE("tile " + std::to_string(i));
    EAGLView &v = *views[i];
    ASSERT_EQ(v.picturesDecoded(), wanted(i)) << "after " << ticks[i] << " ticks";
    EXPECT_TRUE(v.hasGl());
    EXPECT_EQ(v.surface(), surface) << "drawn by the wall's surface, not one of its own";
    EXPECT_GT(v.picturesShown(), 0u);
    shown[i] = v.grabSurface();
    ASSERT_EQ(shown[i].size(), QSize(kTileWidth, kTileHeight));
    const QImage picture = v.currentPicture();
    ASSERT_FALSE(picture.isNull());
    want[i] = picture.scaled(shown[i].size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  for (int i = 0; i < kTiles; ++i) {
    SCOPED_TRACE("tile " + std::to_string(i));
    EXPECT_GE(Psnr(shown[i], want[i]), 30.0);
    // The bar tells a tile's own picture from one that is not: its own upside down, or the
    // frame a neighbour stopped on (the fixture moves enough between them).
    EXPECT_LT(Psnr(shown[i], want[i].mirrored(false, true)), 30.0) << "upside down";
    for (int j = 0; j < kTiles; ++j) {
      if (j == i) continue;
      EXPECT_LT(Psnr(shown[i], want[j]), 30.0) << "tile " << j << "'s picture";
    }
  }
  for (EAGLView *v : views) v->release();
}

}  // namespace
