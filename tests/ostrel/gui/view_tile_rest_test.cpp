// The tile's remaining behaviours on their own clocks: a seek restarts at the key row at or before
// the second asked for; a recording starts at the key row of the second shown; the reconnects
// after a camera's video settings changed wait 8 s (a showing tile) or 1 s (a stopped tile with a
// new password) on the tile's clock; the folder menu opens the nearest existing folder of the
// camera's recordings or snapshots; a disconnection while an upgrade's progress is shown stops
// quietly; a failed Dropbox download ends tile 6's playback with "retrieve failed".
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdlib>
#include <map>

#include "ui/strings.h"
#include "link/link_state.h"
#include "link/path.h"
#include "media/channel_state.h"
#include "media/frame_store.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/media_test_util.h"
#include "view/eagl_view.h"
#include "view/player_view.h"
#include "view/tile_notices.h"
#include "view/tile_recording.h"
#include "view/wall_geometry.h"

using namespace ostrel::media;
using namespace ostrel::view;
namespace lk = ostrel::link;
using gui_test::App;

namespace {

QString L(const char *key) { return ostrel::ui::localized(key); }

// A wall as the tiles see it: never full screen, and it remembers nothing.
struct QuietWall : PlayerProtocol {
  bool fullScreen = false;
  void rightViewFullscreenState() override {}
  bool isWallFullScreen() const override { return fullScreen; }
  void setSelection(int) override {}
  bool checkIDRePlay(const QString &, int) override { return false; }
  void updatePlaybackState(int) override {}
  void setMaxValue(double) override {}
  void setMinValue(double) override {}
  void setDoubleValue(double) override {}
  void closePanTiltSettingWindow(int) override {}
  void draggingPlay(const QByteArray &, int) override {}
};

struct NoEvents : EaglViewDelegate {
  void setProgress(uint8_t, int) override {}
  void UpdatePlayingState(bool) override {}
  void renderDataOver() override {}
  void setDoubleValue(double) override {}
  void setSelection(int) override {}
};

// ---- Seek ----

// A recording of seconds 60 to 85 with key rows at 60, 70 and 80 and sound every second.
struct SeekRig {
  QTemporaryDir dir;
  ChannelState state{6};
  FrameStore store;
  std::map<int64_t, int64_t> keyIdAt;  // second -> row ID of its key row
  SeekRig() {
    const std::string path = dir.filePath("rec.sdb").toStdString();
    EXPECT_TRUE(FrameStore::writeTemplate(path));
    EXPECT_TRUE(store.openLive(path));
    const uint8_t bytes[4] = {0, 0, 1, 9};
    for (int64_t s = 60; s <= 85; ++s) {
      FrameRecord v;
      v.isVideo = true;
      v.isKey = s % 10 == 0;
      v.ptss = s;
      v.data = bytes;
      v.size = sizeof bytes;
      EXPECT_TRUE(store.insertFrame(v));
      if (v.isKey) keyIdAt[s] = store.lastInsertRowId();
      FrameRecord a = v;
      a.isVideo = false;
      a.isKey = false;
      a.ptsms = 500;
      EXPECT_TRUE(store.insertFrame(a));
    }
  }
};

// Each way the view can read the store: on the GUI thread at once, or on its decode worker, with
// the next animation tick (a paused playback keeps ticking) or, when no tick is coming (a stopped
// view), at once.
TEST(ViewTileRest, ASeekRestartsAtTheKeyRowAtOrBeforeTheSecond) {
  setenv("ALSOFT_DRIVERS", "null", 1);
  App();
  struct Mode {
    DecodeThreading threading;
    bool ticking;
    const char *name;
  };
  for (const Mode m : {Mode{DecodeThreading::kGuiThread, false, "GUI thread"},
                       Mode{DecodeThreading::kWorker, true, "worker, paused, with the next tick"},
                       Mode{DecodeThreading::kWorker, false, "worker, stopped view"}}) {
    SCOPED_TRACE(m.name);
    SeekRig rig;
    media_test::ManualClock clock;
    EaglViewDeps deps;
    deps.threading = m.threading;
    deps.state = &rig.state;
    deps.store = &rig.store;
    deps.clock = clock.fn();
    deps.status = [] { return uint8_t{4}; };
    NoEvents events;
    EAGLView view(6, QString(), &events, deps);
    EXPECT_EQ(view.decodesOnWorker(), m.threading == DecodeThreading::kWorker);
    if (m.ticking)
      view.togglePauseResume();
    else
      view.stopAnimation();
    // The seek as the tile makes it, then what carries it to the player.
    auto seek = [&](int second) {
      view.trackBarValueChangedTo(second);
      if (m.ticking) view.drawView();
      view.finishPendingTick();
    };

    struct Case {
      int second;
      int keySecond;
    };
    for (const Case c : {Case{75, 70}, Case{70, 70}, Case{79, 70}, Case{80, 80}, Case{99, 80}, Case{65, 60}}) {
      seek(c.second);
      const int64_t rid = view.player().view.last_rendered_frame_rid;
      EXPECT_EQ(rid, rig.keyIdAt[c.keySecond] - 1) << "second " << c.second;
      EXPECT_EQ(view.player().view.playback_last_read_audio_index, rid) << "sound follows from the same place";
      std::vector<FrameRow> next;
      ASSERT_EQ(rig.store.videoRowsAfter(rid, 1, next), 1);
      EXPECT_TRUE(next[0].isKey);
      EXPECT_EQ(next[0].ptss, c.keySecond) << "the next picture read is the key row of second " << c.keySecond;
    }
    // Before the first key row there is nowhere to go: the position stays.
    const int64_t before = view.player().view.last_rendered_frame_rid;
    seek(59);
    EXPECT_EQ(view.player().view.last_rendered_frame_rid, before);
    view.release();
  }
}

// ---- Recording start ----

// Each way the view can read the store, as for the seek: a recording that starts drops the live
// store's rows before the key row at or before the second of the picture being shown (the newest
// key row when that second has none), so the recording begins with a whole group of pictures.
TEST(ViewTileRest, ARecordingStartsAtTheKeyRowOfTheSecondShown) {
  setenv("ALSOFT_DRIVERS", "null", 1);
  App();
  struct Mode {
    DecodeThreading threading;
    bool ticking;
    const char *name;
  };
  struct Case {
    int64_t second;
    int keySecond;
  };
  for (const Mode m : {Mode{DecodeThreading::kGuiThread, false, "GUI thread"},
                       Mode{DecodeThreading::kWorker, true, "worker, paused, with the next tick"},
                       Mode{DecodeThreading::kWorker, false, "worker, stopped view"}}) {
    for (const Case c : {Case{75, 70}, Case{80, 80}, Case{85, 80}, Case{60, 60}, Case{59, 80}}) {
      SCOPED_TRACE(std::string(m.name) + ", second " + std::to_string(c.second));
      SeekRig rig;
      const int64_t rows = rig.store.rowCount();
      media_test::ManualClock clock;
      EaglViewDeps deps;
      deps.threading = m.threading;
      deps.state = &rig.state;
      deps.store = &rig.store;
      deps.clock = clock.fn();
      deps.status = [] { return uint8_t{4}; };
      NoEvents events;
      EAGLView view(6, QString(), &events, deps);
      if (m.ticking)
        view.togglePauseResume();
      else
        view.stopAnimation();
      view.recordFromKeyRowAt(c.second);
      if (m.ticking) {
        // Nothing of the store is touched on the GUI thread: the trim waits for the worker's tick.
        view.finishPendingTick();
        EXPECT_EQ(rig.store.rowCount(), rows) << "before the tick";
        view.drawView();
      }
      view.finishPendingTick();
      const int64_t key = rig.keyIdAt[c.keySecond];
      EXPECT_EQ(rig.store.rowCount(), rows - (key - 1)) << "every row from the key row on stays";
      std::vector<FrameRow> first;
      ASSERT_EQ(rig.store.videoRowsAfter(0, 1, first), 1);
      EXPECT_EQ(first[0].id, key);
      EXPECT_TRUE(first[0].isKey);
      EXPECT_EQ(first[0].ptss, c.keySecond);
      view.release();
    }
  }
}

// ---- Reconnect ----

class ViewTileReconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 1);
    App();
    lk::ResetLinkState();
    TileHooks h;
    h.sendRequests = false;
    h.clock = clock_.fn();
    h.viewDeps.threading = DecodeThreading::kGuiThread;
    tile_ = std::make_unique<PlayerView>(2, &wall_, h);
    tile_->resize(320, 240);
  }
  void TearDown() override { tile_->stopChannel(); }

  // The tile as it shows a camera's pictures.
  void Showing(const QString &id, const QString &password) {
    tile_->playChannel(2, "door", id, password);
    tile_->UpdatePlayingState(true);
    ASSERT_TRUE(tile_->playingVideo());
  }

  media_test::ManualClock clock_;
  QuietWall wall_;
  std::unique_ptr<PlayerView> tile_;
};

TEST_F(ViewTileReconnect, AShowingTileStopsAndPlaysAgainEightSecondsLater) {
  Showing("123456789", "pw");
  tile_->handleReConnect("123456789");
  EXPECT_FALSE(tile_->isPlaying()) << "stopped at once";
  EXPECT_TRUE(tile_->reconnectPending());
  clock_.advance(PlayerView::kReconnectAfterStopMs - 1);
  tile_->reconnectTick();
  EXPECT_FALSE(tile_->isPlaying()) << "not before 8 s";
  clock_.advance(1);
  tile_->reconnectTick();
  EXPECT_TRUE(tile_->isPlaying());
  EXPECT_EQ(tile_->camID(), "123456789");
  EXPECT_EQ(tile_->statusText(), L("locating"));
  EXPECT_FALSE(tile_->reconnectPending()) << "once";
}

TEST_F(ViewTileReconnect, AStoppedTileTakesTheNewPasswordAndPlaysOneSecondLater) {
  tile_->setCamID("123456789");
  tile_->setCamName("door");
  tile_->setPassword("old");
  tile_->handleReConnect("987654321,other");
  EXPECT_FALSE(tile_->reconnectPending()) << "another camera's change";
  tile_->handleReConnect("123456789,new");
  EXPECT_EQ(tile_->password(), "new");
  clock_.advance(PlayerView::kReconnectWithPasswordMs - 1);
  tile_->reconnectTick();
  EXPECT_FALSE(tile_->isPlaying());
  clock_.advance(1);
  tile_->reconnectTick();
  EXPECT_TRUE(tile_->isPlaying());
  EXPECT_EQ(tile_->password(), "new");
}

TEST_F(ViewTileReconnect, NoReconnectForOtherCamerasSdFilesOrAfterAPlayOfItsOwn) {
  Showing("123456789", "pw");
  tile_->handleReConnect("555555555");
  EXPECT_TRUE(tile_->isPlaying()) << "another camera's settings leave this tile alone";
  EXPECT_FALSE(tile_->reconnectPending());

  // An SD-card file is stopped but not played again.
  tile_->playChannel(2, "door", "123456789", "pw", "/20250102/130509.crf");
  tile_->UpdatePlayingState(true);
  tile_->handleReConnect("123456789");
  EXPECT_FALSE(tile_->isPlaying());
  EXPECT_FALSE(tile_->reconnectPending());

  // A play the user starts while a reconnect waits takes its place.
  Showing("123456789", "pw");
  tile_->handleReConnect("123456789");
  ASSERT_TRUE(tile_->reconnectPending());
  tile_->playChannel(2, "hall", "111111111", "pw2");
  EXPECT_FALSE(tile_->reconnectPending());
  clock_.advance(PlayerView::kReconnectAfterStopMs);
  tile_->reconnectTick();
  EXPECT_EQ(tile_->camID(), "111111111");
  EXPECT_EQ(tile_->alert(), nullptr) << "no 'is playing already' over the user's play";
}

// ---- Folder menu ----

TEST(ViewTileRest, FolderToOpenIsTheNearestExistingFolder) {
  QTemporaryDir dir;
  const QString base = dir.path();
  const QString file = base + "/L@door-123456789/20250102/130509.sdb";
  EXPECT_EQ(FolderToOpen(file), base) << "neither day nor camera folder yet";
  ASSERT_TRUE(QDir().mkpath(base + "/L@door-123456789"));
  EXPECT_EQ(FolderToOpen(file), base + "/L@door-123456789");
  ASSERT_TRUE(QDir().mkpath(base + "/L@door-123456789/20250102"));
  EXPECT_EQ(FolderToOpen(file), base + "/L@door-123456789/20250102");
  EXPECT_EQ(FolderToOpen(QString()), QString());
}

// A camera of this test's own: no other test takes snapshots of it, so its snapshot folder is
// still missing whatever ran before.
constexpr char kFolderCam[] = "135192168";

TEST(ViewTileRest, TheFolderMenuOpensTheCamerasRecordingOrSnapshotFolder) {
  App();
  lk::ResetLinkState();
  std::vector<QUrl> opened;
  TileHooks h;
  h.sendRequests = false;
  h.openUrl = [&](const QUrl &u) { opened.push_back(u); };
  QuietWall wall;
  PlayerView tile(1, &wall, h);
  tile.resize(320, 240);
  tile.show();

  tile.openFolderBtnClicked();
  EXPECT_EQ(tile.folderMenu(), nullptr) << "a tile without a camera has no menu";
  tile.setCamID("(null)");
  tile.setCamName("door");
  tile.openFolderBtnClicked();
  EXPECT_EQ(tile.folderMenu(), nullptr) << "nor one whose camera is the text (null)";

  tile.setCamID(QString::fromLatin1(kFolderCam));
  tile.button(kFolderButton)->click();
  QMenu *menu = tile.folderMenu();
  ASSERT_NE(menu, nullptr);
  const QList<QAction *> items = menu->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), L("recording folder"));
  EXPECT_EQ(items[1]->text(), L("snapshot folder"));

  // The camera's day folder of recordings exists: that is what opens.
  const QString recording = lk::Path::RecordPathForCamID(kFolderCam, "door", true);
  items[0]->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QFileInfo(recording).absolutePath()));
  // No snapshot has been taken: the snapshots' base folder (two levels above the day) opens.
  const QString snapshot = lk::Path::SnapshotPathForCamID(kFolderCam, "door", false);
  items[1]->trigger();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], QUrl::fromLocalFile(FolderToOpen(snapshot)));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(snapshot).absolutePath())) << "opening creates no folder";
}

// ---- Disconnection during an upgrade ----

TEST(ViewTileRest, ADisconnectionWhileTheUpgradeProgressShowsStopsWithoutAnAlert) {
  App();
  lk::ResetLinkState();
  bool upgrading = true;
  TileHooks h;
  h.sendRequests = false;
  h.upgradeProgressVisible = [&](const PlayerView &) { return upgrading; };
  QuietWall wall;
  PlayerView tile(3, &wall, h);
  tile.resize(320, 240);
  tile.show();
  tile.playChannel(3, "door", "123456789", "pw");
  tile.setProgress(6, 3);
  EXPECT_FALSE(tile.isPlaying()) << "the tile stops";
  EXPECT_EQ(tile.statusText(), L("disconnected"));
  EXPECT_EQ(tile.alert(), nullptr) << "the camera restarts as part of the upgrade";
  // Other failures still alert, and without the progress a disconnection does too.
  tile.playChannel(3, "door", "123456789", "pw");
  tile.setProgress(11, 3);
  ASSERT_NE(tile.alert(), nullptr);
  tile.alert()->done(0);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  upgrading = false;
  tile.playChannel(3, "door", "123456789", "pw");
  tile.setProgress(6, 3);
  ASSERT_NE(tile.alert(), nullptr);
  EXPECT_EQ(tile.alert()->text(), L("disconnected"));
}

// ---- Tile 6 when a Dropbox download fails ----

TEST(ViewTileRest, AFailedDropboxDownloadEndsTileSixWithRetrieveFailed) {
  App();
  lk::ResetLinkState();
  TileHooks h;
  h.sendRequests = false;
  QuietWall wall;
  PlayerView tile(6, &wall, h);
  PlayerView other(1, &wall, h);
  tile.resize(320, 240);
  tile.show();
  lk::dropbox_playingFlag[6] = true;
  tile.playChannel(6, "13:05:09", "123456789", QString());
  ASSERT_TRUE(tile.isPlaying());
  other.playChannel(1, "door", "111111111", "pw");

  emit TileNotices::instance().playbackFailed(6, "retrieve failed");
  EXPECT_FALSE(tile.isPlaying());
  EXPECT_EQ(tile.statusText(), L("retrieve failed"));
  ASSERT_NE(tile.alert(), nullptr);
  EXPECT_EQ(tile.alert()->text(), L("retrieve failed"));
  EXPECT_FALSE(lk::dropbox_playingFlag[6]) << "the next live play is not routed to tile 6";
  EXPECT_TRUE(other.isPlaying()) << "only the fed channel's tile";
  EXPECT_EQ(other.alert(), nullptr);
  tile.alert()->done(0);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A playback the user already stopped stays as it is.
  lk::dropbox_playingFlag[6] = true;
  tile.playChannel(6, "13:05:09", "123456789", QString());
  tile.stopChannel();
  emit TileNotices::instance().playbackFailed(6, "retrieve failed");
  EXPECT_EQ(tile.alert(), nullptr);
  EXPECT_EQ(tile.statusText(), L("disconnected"));
  lk::dropbox_playingFlag[6] = false;
  other.stopChannel();
}

}  // namespace
