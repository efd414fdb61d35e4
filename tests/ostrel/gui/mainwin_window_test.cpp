// The main window applying its pane modes: top-bar places and states, the pane's frames, the
// settings panel over the wall, the playback controls and the pop-up menus, with a fake wall.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QUrl>
#include <QMenu>
#include <QSlider>
#include <limits>
#include <memory>

#include "pictures/image_button.h"
#include "app/main_window.h"
#include "app/pan_tilt_controller.h"
#include "ui/strings.h"
#include "ui/wall_interface.h"
#include "link/link_state.h"
#include "settings/panel/settings_panel_interface.h"
#include "ostrel/gui/gui_test_support.h"

namespace ostrel::app {
namespace {

using gui_test::App;

// Stands in for the wall without playing video: layout changes, seeks, playback starts, password
// changes and the all-channel commands each append to a public vector or bump a counter that the
// tests read back.
class FakeWall : public ui::WallInterface {
 public:
  QWidget *widget() override { return &w_; }
  void setDelegate(ui::OstrelDelegate *) override {}
  void initChannelData() override {}
  void saveChannelData() override {}
  int channelNumber() const override { return layout; }
  void setChannelNumber(int l) override { layout = l; }
  // Unlike setChannelNumber, a change driven by the window's view is also appended to layouts, so
  // the two paths can be told apart.
  void channelNumberChangeForView(int l) override {
    layout = l;
    layouts.push_back(l);
  }
  void rightViewFullScreen() override { ++fullScreens; }
  // Fixed at 2, which is the tile the window's mute hook is later expected to report.
  int selectedPlayerNumber() const override { return 2; }
  void setSelection(int) override {}
  void setCameraCheckState(bool) override {}
  // The four arguments are joined with "|", so one string comparison checks name, id, password and
  // file together; an empty argument leaves two bars side by side.
  void playChannel(const QString &n, const QString &id, const QString &pw, const QString &file) override {
    plays.push_back((n + "|" + id + "|" + pw + "|" + file).toStdString());
  }
  void stopEveryChannel() override {}
  bool checkAllChannelPlayStatus() const override { return false; }
  void clearPlaybackInfo() override { ++clears; }
  void updatePlayerViewButtonState(bool) override {}
  void play() override { calls.push_back("play"); }
  void togglePauseResume() override { calls.push_back("pause"); }
  void stop() override { calls.push_back("stop"); }
  void trackBarValueChangedTo(int s) override { seeks.push_back(s); }
  void setSpeedValue(int) override {}
  void recordAllChannels() override { calls.push_back("record"); }
  void stopRecordingAllChannels() override { calls.push_back("stopRecording"); }
  void snapshotAllChannels() override { calls.push_back("snapshot"); }
  void playAllChannels() override { calls.push_back("playAll"); }
  void stopAllChannels() override { calls.push_back("stopAll"); }
  void clearAllConnectionInfo() override { calls.push_back("clearAll"); }
  void clearCammeraInfo(const QString &) override {}
  void changefromSettingWithCamID(const QString &id, const QString &pw, const QString &name) override {
    changes.push_back((id + "|" + pw + "|" + name).toStdString());
  }
  std::vector<std::string> plays, changes;

  // The starting layout 4 is what the camera-list mode is expected to restore after playback
  // switches the wall to 7.
  int layout = 4;
  std::vector<int> layouts;
  std::vector<int> seeks;
  std::vector<std::string> calls;
  int fullScreens = 0, clears = 0;

 private:
  QWidget w_;
};

// Stands in for the settings panel: it keeps the node it is given and records, in order, each tab
// kind it is asked to show.
class FakePanel : public panel::SettingsPanelInterface {
 public:
  FakePanel() : w_(new QWidget) {}
  ~FakePanel() override { delete w_.data(); }
  void setNodeData(std::shared_ptr<panel::PanelNode> n) override { node = std::move(n); }
  std::shared_ptr<panel::PanelNode> nodeData() const override { return node; }
  void showTabButton(int kind) override { tabs.push_back(kind); }
  QWidget *widget() override { return w_; }
  std::shared_ptr<panel::PanelNode> node;
  std::vector<int> tabs;

 private:
  // Held through a QPointer, so the destructor's delete does nothing if a parent widget has
  // already destroyed the widget.
  QPointer<QWidget> w_;
};

// Builds a shown main window wired to the fake wall, the fake panel and plain placeholder widgets,
// and records each mute request that the window makes through its pane hooks.
class MainwinWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    win = std::make_unique<MainWindow>();
    win->setWall(&wall);
    // The placeholders are read back through the window's getters, so the tests can check their
    // visibility and frames.
    win->setLeftPaneWidget(new QWidget);
    win->setPlaybackListWidget(new QWidget);
    win->setDropboxListWidget(new QWidget);
    win->setPanTiltWidget(new QWidget);
    win->setSettingsPanel(&panel);
    MainWindow::PaneHooks hooks;
    // Each call appends a (tile, muted) pair; the tests read the last entry to see what the latest
    // mode switch did.
    hooks.muteChannel = [this](int tile, bool m) { mutes.emplace_back(tile, m); };
    win->setPaneHooks(std::move(hooks));
    // Showing the window and processing events lays out the widgets, so isVisible and geometry
    // hold real values before the first check.
    win->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The fakes belong to the fixture, not to the window, so the window is detached from both
    // before it is destroyed.
    win->setSettingsPanel(nullptr);
    win->setWall(nullptr);
    win.reset();
  }
  // Only x is compared, because a mode switch shows up as a sideways move of each button, for
  // example the playback button going from 250 to 20.
  int modeX(ImageButton *b) const { return b->geometry().x(); }

  // Made first: the fakes below are widgets.
  QApplication *app = App();
  // Declared before win, so both fakes are built before the window and outlive it.
  FakeWall wall;
  FakePanel panel;
  std::unique_ptr<MainWindow> win;
  std::vector<std::pair<int, bool>> mutes;
};

// In camera-list mode the mode buttons sit 60 px apart from x 250, with full screen at 750. Local
// playback moves them to 20, 80 and 140, moves full screen to 230, shows the play button and the
// time slider, hides the layout and all buttons, and switches the wall to layout 7.
TEST_F(MainwinWindow, TopBarInCameraListAndLocalPlayback) {
  EXPECT_EQ(win->playBackMenuButton()->geometry(), QRect(250, 6, 40, 40));
  EXPECT_EQ(modeX(win->cameraListButton()), 310);
  EXPECT_EQ(modeX(win->localSearchListButton()), 370);
  EXPECT_EQ(win->fullScreenButton()->geometry(), QRect(750, 6, 40, 40));
  EXPECT_TRUE(win->layoutButton(0)->isVisible());
  EXPECT_FALSE(win->playButton()->isVisible());
  EXPECT_EQ(win->playBackMenuButton()->toolTip(), ui::localized("playback"));

  win->showPlayBackListScrollView();
  EXPECT_EQ(modeX(win->playBackMenuButton()), 20);
  EXPECT_EQ(modeX(win->cameraListButton()), 80);
  EXPECT_EQ(modeX(win->localSearchListButton()), 140);
  EXPECT_EQ(modeX(win->fullScreenButton()), 230);
  EXPECT_TRUE(win->playButton()->isVisible());
  EXPECT_TRUE(win->timeSlider()->isVisible());
  EXPECT_EQ(win->timeSlider()->geometry(), QRect(470, 15, 300, 17));
  EXPECT_FALSE(win->layoutButton(1)->isVisible());
  EXPECT_FALSE(win->allButton()->isVisible());
  EXPECT_EQ(wall.layout, 7);
  // The playback flag is a shared atomic in the link module, so it must be cleared by the
  // camera-list switch below and not by the test.
  EXPECT_TRUE(link::isPlaybackStatus.load());
  EXPECT_TRUE(win->playbackListWidget()->isVisible());
  EXPECT_FALSE(win->leftPaneWidget()->isVisible());
  // Tile 2 is the fake wall's selected player: entering playback mutes it, and going back to the
  // camera list unmutes it.
  EXPECT_EQ(mutes.back(), std::make_pair(2, true));

  win->showCamListScrollView();
  // Back at 4, the layout the wall held before playback forced it to 7.
  EXPECT_EQ(wall.layout, 4);
  EXPECT_EQ(win->currentChannelNum(), 4);
  EXPECT_EQ(modeX(win->playBackMenuButton()), 250);
  EXPECT_FALSE(link::isPlaybackStatus.load());
  EXPECT_EQ(mutes.back(), std::make_pair(2, false));
}

// SD playback disables the layout and all buttons but keeps full screen usable; the LAN search
// mode then disables full screen as well.
TEST_F(MainwinWindow, SdAndLanModesDisableTheirButtons) {
  win->showSDPlayBackListScrollView();
  EXPECT_FALSE(win->layoutButton(0)->isEnabled());
  EXPECT_FALSE(win->allButton()->isEnabled());
  EXPECT_TRUE(win->fullScreenButton()->isEnabled());
  win->oneChannelAction();  // reaches the wall only where its button is usable
  // Still the 7 set by the SD mode, not 1.
  EXPECT_EQ(wall.layout, 7);
  win->showLocalSearchList();
  // LAN search opens the settings panel on tab kind 4 alone and hides the pan/tilt panel.
  EXPECT_EQ(panel.tabs, std::vector<int>{4});
  EXPECT_FALSE(win->fullScreenButton()->isEnabled());
  EXPECT_TRUE(panel.widget()->isVisible());
  EXPECT_FALSE(win->panTiltWidget()->isVisible());
  const int h = win->leftPane()->height();
  // With pan/tilt hidden, the list is 664 high and anchored to the bottom of the left pane, so its
  // top is the pane height minus 664.
  EXPECT_EQ(win->leftPaneWidget()->geometry(), QRect(2, h - 664, 226, 664));
  win->fullScreenAction();
  // With the button disabled, the action never reaches the wall, so its counter stays 0.
  EXPECT_EQ(wall.fullScreens, 0);
}

// Opening the panel with the wall at layout 6 switches the wall to 7 and hides it. Closing the
// panel restores 6, so the window has to remember the layout from before the panel opened.
TEST_F(MainwinWindow, SettingsPanelCoversTheWallAndRestoresTheLayout) {
  wall.layout = 6;
  win->runPaneCommand(PaneCommand::ToggleSettingsPanel);
  EXPECT_TRUE(panel.widget()->isVisible());
  // The panel covers exactly the rectangle of the wall's host.
  EXPECT_EQ(panel.widget()->geometry(), win->wallHost()->rect());
  EXPECT_EQ(wall.layout, 7);
  EXPECT_FALSE(wall.widget()->isVisible()) << "the tiles' picture windows would stand above the panel";
  // Each button that is still enabled is named in the failure message by its object name.
  for (QWidget *b : {static_cast<QWidget *>(win->layoutButton(2)), static_cast<QWidget *>(win->allButton()),
                     static_cast<QWidget *>(win->fullScreenButton()), static_cast<QWidget *>(win->cameraListButton())})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  // The same command closes the panel again.
  win->runPaneCommand(PaneCommand::ToggleSettingsPanel);
  EXPECT_FALSE(panel.widget()->isVisible());
  EXPECT_TRUE(wall.widget()->isVisible());
  EXPECT_EQ(wall.layout, 6);
  EXPECT_TRUE(win->layoutButton(2)->isEnabled());
}

// With the left pane h high and the panel shown, the panel fills the bottom 140 rows (top at h -
// 140) and the list shrinks to 664 - 140 = 524. Hidden, the panel slides down to h - 10, leaving
// only its 10-row strip inside the pane, and the list grows to 654.
TEST_F(MainwinWindow, PanTiltPanelFrames) {
  const int h = win->leftPane()->height();
  win->setPanTiltShown(true);
  EXPECT_EQ(win->leftPaneWidget()->geometry(), QRect(2, h - 664, 226, 524));
  EXPECT_EQ(win->panTiltWidget()->geometry(), QRect(2, h - 140, 226, 140));
  win->setPanTiltShown(false);
  EXPECT_EQ(win->leftPaneWidget()->geometry(), QRect(2, h - 664, 226, 654));
  EXPECT_EQ(win->panTiltWidget()->geometry(), QRect(2, h - 10, 226, 140));
}

// Each handler needs all of its keys. The first SD call lacks "file", the first Dropbox call lacks
// "time" and the first playback path is empty, so only the complete calls reach the wall. Dropbox
// passes the time as the name with an empty password and file, and local playback passes
// "playback" as the name with the path as the file.
TEST_F(MainwinWindow, TypedPayloadsMissingKeysAreIgnored) {
  win->handleSDFileListDoubleClickedPlay({{"camName", "door"}, {"camID", "123456789"}, {"camPassword", "pw"}});
  win->handleSDFileListDoubleClickedPlay(
      {{"camName", "door"}, {"camID", "123456789"}, {"camPassword", "pw"}, {"file", "20260101/101010.crf"}});
  win->handleDropboxPlayback({{"camID", "123456789"}});
  win->handleDropboxPlayback({{"camID", "123456789"}, {"time", "10:11:12"}});
  win->handlePlayback(QString());
  win->handlePlayback(QStringLiteral("/tmp/a.sdb"));
  EXPECT_EQ(wall.plays, (std::vector<std::string>{"door|123456789|pw|20260101/101010.crf", "10:11:12|123456789||",
                                                  "playback|||/tmp/a.sdb"}));
  // Without camName the change is dropped; the complete one reaches the wall in id, password, name
  // order.
  win->handleChangePasswordFromSetting({{"camID", "123456789"}, {"camPassword", "new"}});
  win->handleChangePasswordFromSetting({{"camID", "123456789"}, {"camPassword", "new"}, {"camName", "door"}});
  EXPECT_EQ(wall.changes, std::vector<std::string>{"123456789|new|door"});
}

// The shortcut texts are collected in menu order. The first action is one channel, which sets the
// wall's layout to 1.
TEST_F(MainwinWindow, ViewMenuItemsAndShortcuts) {
  QMenu *view = win->buildViewMenu();
  QStringList shortcuts;
  for (QAction *a : view->actions())
    if (!a->shortcut().isEmpty()) shortcuts << a->shortcut().toString();
  EXPECT_EQ(shortcuts, (QStringList{"Ctrl+1", "Ctrl+4", "Ctrl+6", "F11", "Ctrl+L"}));
  view->actions()[0]->trigger();  // oneChannel
  EXPECT_EQ(wall.layout, 1);
  QMenu *playback = nullptr;
  // The first action that carries a submenu is taken as the playback submenu; its first entry,
  // Ctrl+P, enters local playback.
  for (QAction *a : view->actions())
    if (a->menu() != nullptr && playback == nullptr) playback = a->menu();
  ASSERT_NE(playback, nullptr);
  ASSERT_EQ(playback->actions().size(), 3);
  EXPECT_EQ(playback->actions()[0]->shortcut().toString(), QStringLiteral("Ctrl+P"));
  playback->actions()[0]->trigger();
  EXPECT_TRUE(win->paneFlags().isPlaybackStatus);
  EXPECT_EQ(win->currentChannelNum(), 1);
}

// A real PanTiltPanel passed with its controller becomes the window's pan/tilt widget. Its
// controls stay disabled until the wall reports true through updatePanTileControlViewStatus.
TEST_F(MainwinWindow, WallReportsReachThePanTiltPanel) {
  auto *pt = new PanTiltPanel;
  PanTiltController ctl(pt, {});
  win->setPanTilt(pt, &ctl);
  EXPECT_EQ(win->panTiltWidget(), pt);
  // The panel starts slid in, so the list leaves it room.
  EXPECT_TRUE(win->paneState().panTiltShown);
  // This is the same shown frame as in PanTiltPanelFrames: the bottom 140 rows of the left pane.
  EXPECT_EQ(pt->geometry(), QRect(2, win->leftPane()->height() - 140, 226, 140));
  EXPECT_FALSE(pt->controlsEnabled());
  win->updatePanTileControlViewStatus(true);
  EXPECT_TRUE(pt->controlsEnabled());
  win->showPlayBackListScrollView();
  EXPECT_FALSE(pt->isVisible());
  // The panel is detached while the stack-held controller still exists, so the window keeps no
  // pointer to it at teardown.
  win->setPanTilt(nullptr, nullptr);
}

// Entering Dropbox playback emits no disconnect. Leaving it for the camera list must emit
// handleDropboxDisConnect once, clear the tile's playing flag (tile 6 here) and clear the wall's
// playback info once.
TEST_F(MainwinWindow, LeavingDropboxAsksTheBrowserToLetGo) {
  int disconnects = 0;
  QObject::connect(win.get(), &MainWindow::handleDropboxDisConnect, [&] { ++disconnects; });
  win->showDropboxPlayBackListScrollView();
  EXPECT_TRUE(win->dropboxListWidget()->isVisible());
  EXPECT_EQ(disconnects, 0);
  link::dropbox_playingFlag[6] = true;
  win->showCamListScrollView();
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(link::dropbox_playingFlag[6].load());
  EXPECT_EQ(wall.clears, 1);
}

TEST_F(MainwinWindow, LayoutImagesAndPlaybackState) {
  // Value 4 marks button 1 as selected and leaves button 0 plain. Value 7 leaves the marked button
  // unchanged.
  win->setCurrentLayoutImage(4);
  EXPECT_EQ(win->layoutButton(1)->imageName(), QStringLiteral("ostrel_layout4_selected.png"));
  EXPECT_EQ(win->layoutButton(0)->imageName(), QStringLiteral("ostrel_layout1.png"));
  win->setCurrentLayoutImage(7);
  EXPECT_EQ(win->layoutButton(1)->imageName(), QStringLiteral("ostrel_layout4_selected.png"));

  // State 1 disables play and enables pause, state 2 does the reverse, and any other value, such
  // as 5, changes neither button.
  win->updatePlaybackState(1);
  EXPECT_FALSE(win->playButton()->isEnabled());
  EXPECT_TRUE(win->pauseButton()->isEnabled());
  win->updatePlaybackState(5);  // unknown: unchanged
  EXPECT_TRUE(win->pauseButton()->isEnabled());
  win->updatePlaybackState(2);
  EXPECT_TRUE(win->playButton()->isEnabled());
  EXPECT_FALSE(win->pauseButton()->isEnabled());
}

// Values set from code must not seek: 120.7 becomes 120 and NaN becomes 0, and seeks stays empty
// for both. A user's single step from 0 seeks to 1, and pressing the slider issues one more seek.
TEST_F(MainwinWindow, TimeSliderSeeksOnlyOnUserMoves) {
  win->setMinValue(0);
  win->setMaxValue(600);
  win->setDoubleValue(120.7);
  EXPECT_EQ(win->timeSlider()->maximum(), 600);
  EXPECT_EQ(win->timeSlider()->value(), 120);
  EXPECT_TRUE(wall.seeks.empty());
  win->setDoubleValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(win->timeSlider()->value(), 0);
  win->timeSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  ASSERT_EQ(wall.seeks.size(), 1u);
  EXPECT_EQ(wall.seeks[0], 1);
  EXPECT_TRUE(win->timeSlider()->hasTracking());
  emit win->timeSlider()->sliderPressed();
  EXPECT_EQ(wall.seeks.size(), 2u);
}

// The six actions map in order to record, stop recording, snapshot, play all, stop all and clear
// all on the wall. The menu opens with its top at the global point just below the all button.
TEST_F(MainwinWindow, AllFunctionMenuTagsReachTheWall) {
  QMenu *menu = win->allMenuAction();
  ASSERT_EQ(menu->actions().size(), 6);
  EXPECT_EQ(menu->actions()[4]->text(), ui::localized("disconnect all"));
  for (QAction *a : menu->actions()) a->trigger();
  EXPECT_EQ(wall.calls, (std::vector<std::string>{"record", "stopRecording", "snapshot", "playAll", "stopAll",
                                                  "clearAll"}));
  const QPoint below = win->allButton()->mapToGlobal(QPoint(0, win->allButton()->height()));
  EXPECT_EQ(menu->pos().y(), below.y());
  // Closed so that the next pop-up is tested on its own.
  menu->close();

  // The playback pop-up has three entries; the second one switches to SD card playback.
  QMenu *playback = win->showPlayBackMenu();
  ASSERT_EQ(playback->actions().size(), 3);
  playback->actions()[1]->trigger();
  EXPECT_TRUE(win->paneFlags().isSDcardPlayback);
  playback->close();
}

}  // namespace
}  // namespace ostrel::app
