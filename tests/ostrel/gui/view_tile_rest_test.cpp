// The tile's remaining behaviours: a failed Dropbox download ends tile 6's playback with
// "retrieve failed".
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

#include "app/strings.h"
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

using namespace ostrel::view;
namespace lk = ostrel::link;
using gui_test::App;

namespace {

QString L(const char *key) { return ostrel::app::localized(key); }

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
  MediaChannel(6).dropbox_playingFlag = true;
  tile.playChannel(6, "13:05:09", "123456789", QString());
  ASSERT_TRUE(tile.isPlaying());
  other.playChannel(1, "door", "111111111", "pw");

  emit TileNotices::instance().playbackFailed(6, "retrieve failed");
  EXPECT_FALSE(tile.isPlaying());
  EXPECT_EQ(tile.statusText(), L("retrieve failed"));
  ASSERT_NE(tile.alert(), nullptr);
  EXPECT_EQ(tile.alert()->text(), L("retrieve failed"));
  EXPECT_FALSE(lk::dropbox_playingFlag[6]) << "the next live play is not routed to tile 6";
  EXPECT_FALSE(MediaChannel(6).dropbox_playingFlag.load());
  EXPECT_TRUE(other.isPlaying()) << "only the fed channel's tile";
  EXPECT_EQ(other.alert(), nullptr);
  tile.alert()->done(0);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A playback the user already stopped stays as it is.
  lk::dropbox_playingFlag[6] = true;
  MediaChannel(6).dropbox_playingFlag = true;
  tile.playChannel(6, "13:05:09", "123456789", QString());
  tile.stopChannel();
  emit TileNotices::instance().playbackFailed(6, "retrieve failed");
  EXPECT_EQ(tile.alert(), nullptr);
  EXPECT_EQ(tile.statusText(), L("disconnected"));
  lk::dropbox_playingFlag[6] = false;
  MediaChannel(6).dropbox_playingFlag = false;
  other.stopChannel();
}

}  // namespace
