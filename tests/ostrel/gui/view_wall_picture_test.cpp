// Six video views side by side, as on the live wall, under a real X server (Xvfb, Mesa): each
// one's part of the wall's one OpenGL surface shows its own channel's decoded picture scaled to the
// tile, not a neighbour's, not a stale one. The test runs itself again on an X server of its own (xcb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <array>
#include <memory>
#include <string>

#include "gui_test_support.h"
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
  // The frames are drawn on the surface's own thread: what reached the screen is told a moment
  // after the last picture.
  gui_test::WaitFor([&] {
    for (EAGLView *v : views)
      if (!v->hasGl() || v->picturesShown() == 0) return false;
    return true;
  }, 60000);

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

// What the X server shows of the wall (the screen, not the surface's own frame): each picture in
// its view's place, and the wall's own widgets around the places (a tile's name bar, the wall's
// ground between tiles) drawn as the widgets draw them, not covered by the pictures' window. A
// view that goes (a tile whose play stopped hides it) leaves its place to the tile again.
TEST(ViewWallPicture, TheScreenShowsThePicturesInTheirPlacesAndTheWallAroundThem) {
  if (!InsideXvfb("ViewWallPicture.TheScreenShowsThePicturesInTheirPlacesAndTheWallAroundThem")) return;
  constexpr int kShown = 2;
  std::array<std::unique_ptr<LiveRig>, kShown> rigs;
  for (int i = 0; i < kShown; ++i) {
    rigs[i] = std::make_unique<LiveRig>(i);
    rigs[i]->dropsAtTick40 = false;
  }
  ASSERT_TRUE(OpenGlAvailable());
  const QColor ground(20, 120, 40), tileColour(200, 60, 160);
  auto filled = [](QWidget *w, const QColor &c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
  };
  NoDelegate d;
  QWidget wall;
  filled(&wall, ground);
  wall.setGeometry(40, 40, 700, 320);
  // The wall's views share one surface, made by the first that draws (as the live wall's do).
  WallSurface::markWall(&wall);
  // Two tiles 20 apart, each a picture over a 40-pixel name bar.
  constexpr int kTileW = 330, kTileH = 300, kBar = 40;
  std::array<QWidget *, kShown> tiles{};
  std::array<EAGLView *, kShown> views{};
  for (int i = 0; i < kShown; ++i) {
    tiles[i] = new QWidget(&wall);
    filled(tiles[i], tileColour);
    tiles[i]->setGeometry(10 + i * (kTileW + 20), 10, kTileW, kTileH);
    views[i] = new EAGLView(i, QString(), &d, rigs[i]->deps(DecodeThreading::kWorker), tiles[i]);
    views[i]->setGeometry(0, 0, kTileW, kTileH - kBar);
    views[i]->stopAnimation();  // the test is the timer
  }
  wall.show();
  QApplication::processEvents(QEventLoop::AllEvents, 50);
  std::array<int, kShown> ticks{};
  for (int round = 0; round < 1000; ++round) {
    bool all = true;
    for (int i = 0; i < kShown; ++i) {
      if (views[i]->picturesDecoded() >= uint64_t(4 + 3 * i)) continue;
      all = false;
      rigs[i]->beforeTick(ticks[i]++);
      views[i]->drawView();
      views[i]->finishPendingTick();
      views[i]->renderTick();
    }
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (all) break;
  }
  // The screen's pixels where the wall is.
  auto screen = [&] {
    const QPoint at = wall.mapToGlobal(QPoint(0, 0));
    return wall.screen()->grabWindow(0, at.x(), at.y(), wall.width(), wall.height()).toImage();
  };
  // Lets the event loop run (its timers too) until `done`, for a minute at most: on two busy cores
  // the surface's first frames have taken seconds.
  auto settle = [](const std::function<bool()> &done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000) {
      QEventLoop loop;
      QTimer::singleShot(20, &loop, &QEventLoop::quit);
      loop.exec();
    }
  };
  // The share of pixels of `r` (wall coordinates) that are `c`, within a few levels.
  auto shareOf = [](const QImage &img, const QRect &r, const QColor &c) {
    int hits = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor p = img.pixelColor(x, y);
        hits += std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) <= 6;
      }
    return double(hits) / double(r.width() * r.height());
  };
  auto placeOf = [&](int i) { return QRect(views[i]->mapTo(&wall, QPoint(0, 0)), views[i]->size()); };
  auto barOf = [&](int i) { return QRect(tiles[i]->geometry().left(), tiles[i]->geometry().bottom() - kBar + 1, kTileW, kBar); };
  const QRect between(10 + kTileW, 10, 20, kTileH);

  auto showsOwnPicture = [&](const QImage &shot, int i) {
    const QImage shown = shot.copy(placeOf(i));
    return Psnr(shown, views[i]->currentPicture().scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  };
  settle([&] {
    const QImage shot = screen();
    return showsOwnPicture(shot, 0) >= 30.0 && showsOwnPicture(shot, 1) >= 30.0;
  });
  QImage shot = screen();
  ASSERT_EQ(shot.size(), wall.size());
  for (int i = 0; i < kShown; ++i) {
    SCOPED_TRACE("tile " + std::to_string(i));
    EXPECT_GE(showsOwnPicture(shot, i), 30.0) << "the picture on the screen";
    const QImage shown = shot.copy(placeOf(i));
    EXPECT_LT(Psnr(shown, views[1 - i]->currentPicture().scaled(shown.size())), 30.0) << "the other tile's picture";
    EXPECT_GE(shareOf(shot, barOf(i), tileColour), 0.99) << "the name bar under the picture";
  }
  EXPECT_GE(shareOf(shot, between, ground), 0.99) << "the wall's ground between the tiles";

  // Tile 0's view goes; tile 1 plays on.
  views[0]->release();
  views[0]->hide();
  rigs[1]->beforeTick(ticks[1]++);
  views[1]->drawView();
  views[1]->finishPendingTick();
  views[1]->renderTick();
  settle([&] {
    const QImage now = screen();
    return shareOf(now, placeOf(0), tileColour) >= 0.99 && showsOwnPicture(now, 1) >= 30.0;
  });
  shot = screen();
  EXPECT_GE(shareOf(shot, placeOf(0), tileColour), 0.99) << "the place of a view that went shows its tile";
  EXPECT_GE(showsOwnPicture(shot, 1), 30.0) << "the tile still playing shows its newest picture";
  views[1]->release();
}

}  // namespace
