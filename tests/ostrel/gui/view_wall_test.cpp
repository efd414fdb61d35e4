// The wall and its tiles as widgets: layouts and selection, and the live road against the fake
// engine: play, statuses, the first picture, recording with cut and split, snapshots, talk-back,
// stop, and the wall state kept across runs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include "ui/strings.h"
#include "fake_engine.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/path.h"
#include "media/channel_state.h"
#include "media/ts_media_path.h"
#include "view/right_view.h"
#include "view/talk_back.h"
#include "view/view_media.h"
#include "ostrel/gui/gui_test_support.h"

using namespace ostrel::view;
namespace lk = ostrel::link;

namespace {

using gui_test::App;
using gui_test::WaitFor;

// Records what the wall tells the main window.
struct RecordingDelegate : ostrel::ui::OstrelDelegate {
  // Each override appends its argument, so a test reads the whole order of calls the wall made,
  // not only the last one.
  std::vector<int> layouts, playbackStates;
  std::vector<bool> panTilt;
  void setCurrentLayoutImage(int l) override { layouts.push_back(l); }
  void updatePanTileControlViewStatus(bool p) override { panTilt.push_back(p); }
  void updatePlaybackState(int s) override { playbackStates.push_back(s); }
};

// Keeps only the newest mute value per channel; fn captures this, so the log must outlive any
// hooks that hold the function.
struct MuteLog {
  std::map<int, int> last;
  std::function<void(int, int)> fn() {
    return [this](int c, int m) { last[c] = m; };
  }
};

// The returned hooks keep the mute function from `mutes`, which therefore has to live as long as
// the wall built from them.
WallHooks QuietHooks(MuteLog &mutes, const QString &dataPath = QString()) {
  WallHooks h;
  h.tile.sendRequests = false;
  h.mute = mutes.fn();
  h.channelDataPath = dataPath;
  h.restoreDelayMs = -1;
  return h;
}

// ---- Geometry, selection and muting ----

TEST(ViewWallGui, LayoutsPlaceTilesAndKeepOrMoveTheSelection) {
  App();
  MuteLog mutes;
  std::vector<int> stored;
  WallHooks h = QuietHooks(mutes);
  // Every layout the wall stores is appended here, so the end of the test can check which values
  // got through and which did not.
  h.writeLayout = [&](int v) { stored.push_back(v); };
  RightView wall(h);
  RecordingDelegate d;
  wall.setDelegate(&d);
  wall.resize(900, 600);
  wall.show();
  // Layout 6 at 900 x 600: tile 0 takes two thirds each way (600 x 400), the others sit in 300 x
  // 200 cells on the right and the bottom, and tile 6 is hidden with its rendering paused.
  wall.channelNumberChangeForView(6);
  EXPECT_EQ(wall.tile(0)->geometry(), QRect(0, 0, 600, 400));
  EXPECT_EQ(wall.tile(1)->geometry(), QRect(600, 0, 300, 200));
  EXPECT_EQ(wall.tile(2)->geometry(), QRect(600, 200, 300, 200));
  EXPECT_EQ(wall.tile(5)->geometry(), QRect(600, 400, 300, 200));
  EXPECT_TRUE(wall.tile(6)->isHidden());
  EXPECT_TRUE(wall.tile(6)->glViewPauseRenderState());

  // The new selection gets mute value 0 and the one before it, tile 0, gets 1; the number also
  // goes to the link's shared selected channel.
  wall.setSelection(2);
  EXPECT_EQ(wall.selectedPlayerNumber(), 2);
  EXPECT_EQ(lk::selectedChannelNumber.load(), 2);
  EXPECT_EQ(mutes.last[2], 0);
  EXPECT_EQ(mutes.last[0], 1);
  EXPECT_TRUE(wall.tile(2)->isSelected());
  EXPECT_FALSE(wall.tile(0)->isSelected());

  wall.channelNumberChangeForView(4);
  EXPECT_EQ(wall.selectedPlayerNumber(), 2) << "tile 2 is still shown";
  // Layout 7 shows tile 6 alone over the whole wall and hides tile 0.
  wall.channelNumberChangeForView(7);
  EXPECT_FALSE(wall.tile(6)->isHidden());
  EXPECT_EQ(wall.tile(6)->geometry(), QRect(0, 0, 900, 600));
  EXPECT_TRUE(wall.tile(0)->isHidden());
  wall.setSelection(6);
  // Tile 6 is not part of the four-tile wall, so the selection falls back to tile 0 and the mute
  // values swap to match.
  wall.channelNumberChangeForView(4);
  EXPECT_EQ(wall.selectedPlayerNumber(), 0) << "tile 6 is not shown in layout 4";
  EXPECT_EQ(mutes.last[6], 1);
  EXPECT_EQ(mutes.last[0], 0);

  // Each of the four tiles takes 1001 / 2 = 500 points, leaving one column at the right that no
  // tile covers.
  wall.resize(1001, 600);
  wall.channelNumberChangeForView(4);
  EXPECT_EQ(wall.tile(1)->geometry(), QRect(500, 0, 500, 300)) << "a one-point strip stays empty at the right";
  // Value 3 is taken as 4; the stored list 6, 4, 4, 4, 4 comes from the calls with 6, 4, 4, 4 and
  // 3, with layout 7 skipped.
  wall.channelNumberChangeForView(3);
  EXPECT_EQ(wall.channelNumber(), 4) << "an undefined layout value is the four-tile wall";
  EXPECT_EQ(stored, (std::vector<int>{6, 4, 4, 4, 4})) << "layout 7 is never stored";
  EXPECT_EQ(d.layouts.back(), 4);
}

TEST(ViewWallGui, StatusTextsAlertsAndOneAlertPerTile) {
  App();
  MuteLog mutes;
  RightView wall(QuietHooks(mutes));
  wall.resize(800, 600);
  wall.show();
  PlayerView *t = wall.tile(1);
  t->setCamID("123456789");
  t->setCamName("door");
  // The second argument is the channel; status 2 on tile 1's channel shows the handshaking text.
  t->setProgress(2, 1);
  EXPECT_EQ(t->statusText(), ostrel::ui::localized("handshaking"));
  t->setProgress(1, 1);
  EXPECT_EQ(t->statusText(), ostrel::ui::localized("handshaking")) << "status 1 keeps the text";
  // None of these statuses changes the text or opens an alert.
  for (uint8_t s : {10, 14, 30, 234}) {
    t->setProgress(s, 1);
    EXPECT_EQ(t->statusText(), ostrel::ui::localized("handshaking")) << int(s);
    EXPECT_EQ(t->alert(), nullptr);
  }
  // Status 11 is the first here to open an alert.
  t->setProgress(11, 1);
  EXPECT_EQ(t->statusText(), ostrel::ui::localized("password error"));
  ASSERT_NE(t->alert(), nullptr);
  QMessageBox *first = t->alert();
  EXPECT_EQ(first->text(), ostrel::ui::localized("password error"));
  // A later failing status rewrites the same alert's text instead of opening a second one.
  t->setProgress(5, 1);
  EXPECT_EQ(t->alert(), first) << "one alert per tile";
  EXPECT_EQ(first->text(), ostrel::ui::localized("connection failed"));
  // Closing the alert and flushing deferred deletes removes it before the full-screen checks
  // below.
  first->done(0);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // Status 6 while the wall is full screen stops without an alert.
  wall.rightViewFullScreen();
  t->setProgress(6, 1);
  EXPECT_EQ(t->statusText(), ostrel::ui::localized("disconnected"));
  EXPECT_EQ(t->alert(), nullptr);
  wall.rightViewFullscreenState();
  // A status for channel 2 leaves tile 1's text untouched.
  t->setProgress(3, 2);
  EXPECT_EQ(t->statusText(), ostrel::ui::localized("disconnected")) << "another channel's status is not this tile's";
}

TEST(ViewWallGui, AllTileCommandsAndDuplicates) {
  App();
  MuteLog mutes;
  RightView wall(QuietHooks(mutes));
  wall.resize(800, 600);
  wall.show();
  wall.channelNumberChangeForView(4);
  wall.tile(0)->setCamID("123456789");
  wall.tile(0)->setCamName("a");
  wall.tile(1)->setCamID("123456789");
  // With "(null)" as its name, tile 1 is skipped by playAllChannels even though it has an id.
  wall.tile(1)->setCamName("(null)");
  wall.tile(5)->setCamID("234567891");
  wall.tile(5)->setCamName("hidden");
  wall.playAllChannels();
  EXPECT_TRUE(wall.tile(0)->isPlaying());
  EXPECT_FALSE(wall.tile(1)->isPlaying()) << "a tile restored as (null) is skipped";
  EXPECT_FALSE(wall.tile(5)->isPlaying()) << "tile 5 is not shown in layout 4";
  // The id plays on tile 0, so the check is true when asked for tile 3 and false for tile 0
  // itself.
  EXPECT_TRUE(wall.checkIDRePlay("123456789", 3));
  EXPECT_FALSE(wall.checkIDRePlay("123456789", 0));

  // The same camera on another tile is refused there; the tile stays idle.
  wall.setSelection(3);
  wall.playChannel("a", "123456789", "pw", QString());
  EXPECT_FALSE(wall.tile(3)->isPlaying());
  ASSERT_NE(wall.tile(3)->alert(), nullptr);
  EXPECT_TRUE(wall.tile(3)->alert()->text().contains("is playing already"));
  // The same camera again on its own tile keeps the running play.
  wall.setSelection(0);
  wall.playChannel("a", "123456789", "pw", QString());
  EXPECT_TRUE(wall.tile(0)->isPlaying());
  EXPECT_NE(wall.tile(0)->alert(), nullptr);

  // Only the four shown tiles are armed, and none records until its first picture arrives.
  wall.recordAllChannels();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(wall.tile(i)->recordBtnStatus()) << i;
  EXPECT_FALSE(wall.tile(5)->recordBtnStatus());
  EXPECT_FALSE(wall.tile(0)->isRecording()) << "armed until the first picture";
  // Only the shown tiles lose their ids; hidden tile 5 keeps its own.
  wall.clearAllConnectionInfo();
  EXPECT_TRUE(wall.tile(1)->camID().isEmpty());
  EXPECT_EQ(wall.tile(5)->camID(), "234567891");
  EXPECT_FALSE(wall.checkAllChannelPlayStatus());
  // Stopping also deletes each tile's view, so glView is null afterwards.
  wall.stopEveryChannel();
  EXPECT_FALSE(wall.tile(0)->isPlaying());
  EXPECT_EQ(wall.tile(0)->glView(), nullptr);
}

TEST(ViewWallGui, ADroppedCameraIsPassedOnUnreadAndForeignDropsAreIgnored) {
  App();
  MuteLog mutes;
  RightView wall(QuietHooks(mutes));
  wall.resize(800, 600);
  wall.show();
  std::vector<std::pair<QByteArray, int>> drops;
  // Collects each drop the wall passes on, with the tile that took it.
  QObject::connect(&wall, &RightView::handleDraggingPlay,
                   [&](const QByteArray &p, int c) { drops.push_back({p, c}); });
  auto drop = [&](const QString &type, const QByteArray &bytes) {
    QMimeData data;
    data.setData(type, bytes);
    return wall.tile(3)->takeDrop(&data);
  };
  // Only the camera drop type is accepted; its bytes go out unchanged with tile index 3, and the
  // plain-text drop is refused.
  EXPECT_TRUE(drop(kCameraDropType, QByteArray("opaque-row-7")));
  EXPECT_FALSE(drop("text/plain", QByteArray("123456789")));
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].first, QByteArray("opaque-row-7"));
  EXPECT_EQ(drops[0].second, 3);
  EXPECT_FALSE(wall.tile(3)->isPlaying()) << "the main window decides what plays";
}

}  // namespace
