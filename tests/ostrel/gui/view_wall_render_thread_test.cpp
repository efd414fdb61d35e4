// The wall's frames are drawn on the surface's own thread while the GUI thread goes on: tiles come
// and go, players stop, the wall goes into a window of its own and back, pictures are grabbed and
// the wall itself goes, all while a frame may be on its way to the screen. Nothing the thread
// touches may be gone, nothing the two threads share may be touched by both without a lock (the
// ThreadSanitizer build runs these too), and what a frame put on the screen is told to the view it
// belongs to, and to no other. Under a real X server (Xvfb, Mesa):
// each test runs itself again on an X server of its own (xcb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Larger than the fixture's 320 x 240 pictures: drawn from their own planes, as the picture tests check them.
constexpr int kRenderTileW = 400, kRenderTileH = 300;

// Runs the event loop (timers and the frames' news included) for `ms`.
void RunLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// One tile of a test wall: a channel of its own (stream, store, decoder) and the view playing it.
// The view goes before the rig: the rig holds the decoder the view reads.
struct WallTile {
  std::unique_ptr<LiveRig> rig;
  QPointer<EAGLView> view;
  int ticks = 0;

  void start(int channel, QWidget *wall, int place, NoDelegate &d) {
    rig = std::make_unique<LiveRig>(channel);
    rig->dropsAtTick40 = false;
    view = new EAGLView(channel, QString(), &d, rig->deps(DecodeThreading::kWorker), wall);
    view->setGeometry((place % 2) * kRenderTileW, (place / 2) * kRenderTileH, kRenderTileW, kRenderTileH);
    view->stopAnimation();  // the test is the timer
    view->show();
    ticks = 0;
  }
  // One animation tick and one render tick, as the view's timers would run them.
  void tick() {
    if (!view) return;
    rig->beforeTick(ticks++);
    view->drawView();
    view->finishPendingTick();
    view->renderTick();
  }
  // The view and then its decoder, at once.
  void end() {
    delete view.data();
    rig.reset();
  }
};

// The grabbed place of `v` against its newest picture scaled to it.
double GrabAgainstOwnPicture(EAGLView &v) {
  const QImage shown = v.grabSurface();
  const QImage own = v.currentPicture();
  if (shown.isNull() || own.isNull()) return 0;
  return Psnr(shown, own.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// A wall of four tiles in a window; the views share the wall's one surface, made by the first.
struct RenderWall {
  QWidget top;
  QWidget *wall = nullptr;
  std::array<WallTile, 4> tiles;
  NoDelegate d;

  RenderWall() {
    top.resize(2 * kRenderTileW, 2 * kRenderTileH);
    wall = new QWidget(&top);
    wall->setGeometry(top.rect());
    WallSurface::markWall(wall);
    for (int i = 0; i < 4; ++i) tiles[i].start(i, wall, i, d);
    top.show();
  }
  ~RenderWall() {
    for (WallTile &s : tiles) s.end();
  }
  WallSurface *surface() const { return WallSurface::below(wall); }
  // One tick of each tile; true when one of them has a new picture.
  bool tickAll() {
    bool news = false;
    for (WallTile &s : tiles) {
      const uint64_t had = s.view ? s.view->picturesDecoded() : 0;
      s.tick();
      news = news || (s.view && s.view->picturesDecoded() > had);
    }
    return news;
  }
  // Waits until a frame has been handed to the surface's thread after now: it takes each tile's
  // newest picture (or a newer one of the same tile) to the screen. Tiles that play on before then
  // only skip pictures, as many as the machine is slow.
  bool frameHandedOver() {
    WallSurface *s = surface();
    const uint64_t frames = s->frames();
    return gui_test::WaitFor([&] { return s->frames() > frames; }, 60000);
  }
  // Plays until every tile has a new picture, lets the event loop run until the frame that shows
  // them is handed to the surface's thread, and returns a moment (up to 1 ms) into its drawing: the
  // renderer takes a few ms for the uploads and the swap. False when no frame is handed over.
  bool frameOnItsWay(std::mt19937 &random) {
    std::array<uint64_t, 4> had{};
    for (int i = 0; i < 4; ++i) had[i] = tiles[i].view ? tiles[i].view->picturesDecoded() : 0;
    for (int k = 0; k < 12; ++k) {
      bool all = true;
      for (int i = 0; i < 4; ++i) {
        if (!tiles[i].view || tiles[i].view->picturesDecoded() > had[i]) continue;
        all = false;
        tiles[i].tick();
      }
      if (all) break;
    }
    if (!frameHandedOver()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
    return true;
  }
  // Plays until every view has a picture on the screen. Each tile plays only until it has its
  // first picture (a second of its stream at most); then the wall is waited for, up to a minute,
  // asked for a frame at each look: under the race checker, on two busy cores, the first pictures
  // of six views took longer than three seconds, and a tile that played on all that time would
  // reach the end of its stream before the test had begun.
  bool playing() {
    for (int k = 0; k < 60; ++k) {
      bool all = true;
      for (WallTile &s : tiles) {
        if (!s.view || s.view->picturesDecoded() > 0) continue;
        all = false;
        s.tick();
      }
      if (all) break;
    }
    return gui_test::WaitFor(
        [&] {
          if (std::all_of(tiles.begin(), tiles.end(),
                          [](const WallTile &s) { return s.view && s.view->picturesShown() > 0; }))
            return true;
          if (WallSurface *s = surface()) s->requestFrame();
          return false;
        },
        60000);
  }
};

// Tiles go in every way a wall loses them (the view deleted with its decoder, its player stopped,
// the view moved out to a window of its own) and the whole wall moves into a window of its own and
// back, each at a moment a frame may be drawing, many times over; new tiles take the places. The
// tiles left still show their own pictures, and frames keep coming.
TEST(ViewWallRender, TilesGoingAwayWhileFramesAreDrawnLeaveTheOthersDrawing) {
  if (!InsideXvfb("ViewWallRender.TilesGoingAwayWhileFramesAreDrawnLeaveTheOthersDrawing")) return;
  gui_test::App();
  ASSERT_TRUE(OpenGlAvailable());
  RenderWall w;
  ASSERT_TRUE(w.playing());
  WallSurface *surface = w.surface();
  ASSERT_NE(surface, nullptr);
  EXPECT_TRUE(surface->drawsOnThread()) << "Mesa under Xvfb draws from a thread of its own";

  std::mt19937 random(45);
  std::array<int, 5> done{};
  for (int round = 0; round < 120; ++round) {
    ASSERT_TRUE(w.frameOnItsWay(random)) << "round " << round;
    const int i = static_cast<int>(random() % 4);
    const int how = static_cast<int>(random() % 5);
    WallTile &s = w.tiles[i];
    ++done[how];
    switch (how) {
      case 0:  // deleted, its decoder with it
        s.end();
        break;
      case 1:  // its player stopped and its view hidden, as a tile whose play stopped does
        s.view->release();
        s.view->hide();
        RunLoopFor(static_cast<int>(random() % 20));
        s.end();
        break;
      case 2: {  // into a window of its own and deleted there
        s.view->setParent(nullptr);
        s.view->resize(200, 150);
        s.view->show();
        s.tick();
        RunLoopFor(static_cast<int>(random() % 20));
        EXPECT_FALSE(surface->draws(s.view)) << "the wall no longer draws a view gone from it";
        s.end();
        break;
      }
      case 3:  // the wall into a window of its own and back, its tiles playing on
        w.wall->setParent(nullptr);
        w.wall->show();
        w.tickAll();
        RunLoopFor(static_cast<int>(random() % 20));
        w.wall->setParent(&w.top);
        w.wall->show();
        break;
      default:  // deleted while the wall is hidden
        w.top.hide();
        s.end();
        w.top.show();
        break;
    }
    ASSERT_EQ(w.surface(), surface) << "the wall keeps its one surface";
    if (!s.view) s.start(i, w.wall, i, w.d);
  }
  for (int how = 0; how < 5; ++how) EXPECT_GT(done[how], 5) << "way " << how;

  ASSERT_TRUE(w.playing());
  const uint64_t frames = surface->frames();
  for (int k = 0; k < 5; ++k) {
    w.tickAll();
    RunLoopFor(17);
  }
  EXPECT_TRUE(gui_test::WaitFor([&] { return surface->frames() > frames; })) << "frames keep coming";
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("tile " + std::to_string(i));
    EXPECT_TRUE(surface->draws(w.tiles[i].view));
    EXPECT_GE(GrabAgainstOwnPicture(*w.tiles[i].view), 30.0);
  }
}

// Each view is told of the pictures that reached the screen in its own place, and only of its
// own: the tiles play at different paces, so a picture told to the wrong view is one that view
// never decoded, or out of its order.
TEST(ViewWallRender, EachViewIsToldOfItsOwnPicturesOnceTheyAreOnTheScreen) {
  if (!InsideXvfb("ViewWallRender.EachViewIsToldOfItsOwnPicturesOnceTheyAreOnTheScreen")) return;
  gui_test::App();
  ASSERT_TRUE(OpenGlAvailable());
  RenderWall w;
  std::array<std::set<int64_t>, 4> decoded;
  std::array<std::vector<int64_t>, 4> told;
  for (int i = 0; i < 4; ++i) {
    EAGLView *v = w.tiles[i].view;
    v->setShownObserver([&told, v, i, surface = w.surface()](int64_t pts) {
      // Told from the GUI thread once the frame has been swapped: the surface has drawn by then.
      EXPECT_TRUE(surface->ready());
      EXPECT_EQ(surface->draws(v), true);
      told[static_cast<size_t>(i)].push_back(pts);
    });
  }
  // Tile i plays on every (i + 1)th round, until each view has been told of a few pictures. A
  // round that gave a tile a new picture goes on only once a frame has been handed to the
  // surface's thread after it: that frame takes the picture (or a newer one of the same tile) to
  // the screen, however late the first frames come (the OpenGL start under the race checker on
  // busy cores took seconds) and however slowly they are drawn. So the rounds follow the screen,
  // and what bounds them is tile 0's stream (one tick of its clock a round), not the machine's pace.
  auto toldEnough = [&] {
    for (const auto &t : told)
      if (t.size() < 5) return false;
    return true;
  };
  constexpr int kStreamRounds = 6000 / 16;
  for (int round = 0; round < 160 || (!toldEnough() && round < kStreamRounds); ++round) {
    bool news = false;
    for (int i = 0; i < 4; ++i) {
      if (round % (i + 1) != 0) continue;
      const uint64_t had = w.tiles[i].view->picturesDecoded();
      w.tiles[i].tick();
      news = news || w.tiles[i].view->picturesDecoded() > had;
      decoded[static_cast<size_t>(i)].insert(w.tiles[i].view->pictureTime());
    }
    if (news) {
      ASSERT_TRUE(w.frameHandedOver()) << "round " << round;
    }
    RunLoopFor(round % 7 == 0 ? 30 : 8);
  }
  ASSERT_TRUE(gui_test::WaitFor([&] {
    for (int i = 0; i < 4; ++i)
      if (told[i].empty() || told[i].back() != w.tiles[i].view->pictureTime()) return false;
    return true;
  })) << "every view is told of its newest picture";
  EXPECT_TRUE(w.surface()->drawsOnThread());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("tile " + std::to_string(i));
    EAGLView &v = *w.tiles[i].view;
    EXPECT_EQ(v.picturesShown(), told[i].size());
    EXPECT_LE(v.picturesShown(), v.uploads());
    EXPECT_GE(told[i].size(), 5u);
    for (int64_t pts : told[i]) EXPECT_TRUE(decoded[i].count(pts)) << "told of " << pts << ", never decoded here";
    EXPECT_TRUE(std::is_sorted(told[i].begin(), told[i].end())) << "in the order the pictures came";
  }
  // The paces differ, so the tiles reached different pictures: a mix-up would show.
  EXPECT_GT(w.tiles[0].view->pictureTime(), w.tiles[3].view->pictureTime() + 1000);
  for (WallTile &s : w.tiles) s.view->setShownObserver({});
}

// A grab draws a frame of its own and waits for it, whether or not a frame is on its way: it
// reads back the view's newest picture, and the frames after it keep coming.
TEST(ViewWallRender, AGrabWhileFramesAreDrawnReadsTheNewestPictureAndFramesGoOn) {
  if (!InsideXvfb("ViewWallRender.AGrabWhileFramesAreDrawnReadsTheNewestPictureAndFramesGoOn")) return;
  gui_test::App();
  ASSERT_TRUE(OpenGlAvailable());
  RenderWall w;
  ASSERT_TRUE(w.playing());
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 2 == 0) {
      ASSERT_TRUE(w.frameOnItsWay(random));
    } else {
      w.tickAll();
      RunLoopFor(static_cast<int>(random() % 24));
    }
    EAGLView &v = *w.tiles[round % 4].view;
    ASSERT_EQ(v.grabSurface().size(), QSize(kRenderTileW, kRenderTileH) * v.devicePixelRatioF());
    EXPECT_GE(GrabAgainstOwnPicture(v), 30.0);
  }
  std::array<uint64_t, 4> shown{};
  for (int i = 0; i < 4; ++i) shown[i] = w.tiles[i].view->picturesShown();
  // Half a second of the stream: seven pictures or so per tile, each handed to a frame.
  for (int k = 0; k < 32; ++k) {
    if (w.tickAll()) {
      ASSERT_TRUE(w.frameHandedOver()) << "tick " << k;
    }
    RunLoopFor(20);
  }
  ASSERT_TRUE(gui_test::WaitFor(
      [&] {
        for (int i = 0; i < 4; ++i)
          if (w.tiles[i].view->picturesShown() < shown[i] + 3) return false;
        return true;
      }))
      << "the frames after the grabs reach the screen";
}

// The wall goes (its window, or its surface alone) at a moment a frame may be drawing: the render
// thread ends with its frame and gives its OpenGL state back first. Many times, each wall anew.
TEST(ViewWallRender, TheWallGoesWhileAFrameIsDrawn) {
  if (!InsideXvfb("ViewWallRender.TheWallGoesWhileAFrameIsDrawn")) return;
  gui_test::App();
  ASSERT_TRUE(OpenGlAvailable());
  std::mt19937 random(3);
  int surfacesFirst = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto w = std::make_unique<RenderWall>();
    ASSERT_TRUE(w->playing());
    ASSERT_TRUE(w->frameOnItsWay(random));
    if (round % 2 == 0) {
      // The surface alone: its views stay, drawn by nothing until they find another.
      QPointer<WallSurface> surface = w->surface();
      delete surface.data();
      ++surfacesFirst;
      for (WallTile &s : w->tiles) EXPECT_EQ(s.view->surface(), nullptr);
      w->tickAll();
      RunLoopFor(5);
    }
    w.reset();
  }
  EXPECT_EQ(surfacesFirst, 15);
}

}  // namespace
