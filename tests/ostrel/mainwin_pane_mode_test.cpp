// The left pane's modes: every mode against every command, as tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/pane_mode.h"
#include "tree/show_setting.h"

namespace ostrel::app {
namespace {

using M = PaneMode;
using C = PaneCommand;
using A = PaneAction;

constexpr M kModes[] = {M::CameraList, M::LocalPlayback, M::SdPlayback, M::DropboxPlayback, M::LanSearch, M::SettingsPanel};
constexpr C kCommands[] = {C::ShowCameraList, C::ShowLocalPlayback, C::ShowSdPlayback, C::ShowDropboxPlayback,
                           C::ShowLanSearch,  C::ToggleSettingsPanel, C::OneChannel,   C::FourChannel,
                           C::SixChannel,     C::FullScreen};

// Where each mode stands when a command arrives: the camera list freshly started on layout 6
// (nothing remembered yet), every other mode on the playback tile with layout 6 remembered.
PaneState start(M mode) {
  PaneState s;
  s.mode = mode;
  if (mode == M::CameraList) {
    s.wallLayout = 6;
    s.currentChannelNum = 0;
  } else {
    s.wallLayout = 7;
    s.currentChannelNum = 6;
  }
  return s;
}

std::vector<int> wallLayouts(const PaneTransition &t) {
  std::vector<int> out;
  for (const A &a : t.actions)
    if (a.kind == A::WallSetLayout) out.push_back(a.value);
  return out;
}

bool has(const PaneTransition &t, A::Kind kind, int value = -1) {
  return std::any_of(t.actions.begin(), t.actions.end(),
                     [&](const A &a) { return a.kind == kind && (value < 0 || a.value == value); });
}

// Rows: modes in kModes order; columns: commands in kCommands order.
// Next mode, end wall layout and end currentChannelNum.
struct Cell {
  M next;
  int wall;
  int ccn;
};
const Cell kTable[6][10] = {
    // camera list (wall 6, nothing remembered)
    {{M::CameraList, 6, 0}, {M::LocalPlayback, 7, 6}, {M::SdPlayback, 7, 6}, {M::DropboxPlayback, 7, 6},
     {M::LanSearch, 7, 6}, {M::SettingsPanel, 7, 6}, {M::CameraList, 1, 1}, {M::CameraList, 4, 4},
     {M::CameraList, 6, 6}, {M::CameraList, 6, 0}},
    // local playback: layout buttons are not in the top bar
    {{M::CameraList, 6, 6}, {M::LocalPlayback, 7, 6}, {M::SdPlayback, 7, 6}, {M::DropboxPlayback, 7, 6},
     {M::LanSearch, 7, 6}, {M::LocalPlayback, 7, 6}, {M::LocalPlayback, 7, 6}, {M::LocalPlayback, 7, 6},
     {M::LocalPlayback, 7, 6}, {M::LocalPlayback, 7, 6}},
    // SD card: layout buttons disabled
    {{M::CameraList, 6, 6}, {M::LocalPlayback, 7, 6}, {M::SdPlayback, 7, 6}, {M::DropboxPlayback, 7, 6},
     {M::LanSearch, 7, 6}, {M::SdPlayback, 7, 6}, {M::SdPlayback, 7, 6}, {M::SdPlayback, 7, 6},
     {M::SdPlayback, 7, 6}, {M::SdPlayback, 7, 6}},
    // Dropbox
    {{M::CameraList, 6, 6}, {M::LocalPlayback, 7, 6}, {M::SdPlayback, 7, 6}, {M::DropboxPlayback, 7, 6},
     {M::LanSearch, 7, 6}, {M::DropboxPlayback, 7, 6}, {M::DropboxPlayback, 7, 6}, {M::DropboxPlayback, 7, 6},
     {M::DropboxPlayback, 7, 6}, {M::DropboxPlayback, 7, 6}},
    // LAN search list
    {{M::CameraList, 6, 6}, {M::LocalPlayback, 7, 6}, {M::SdPlayback, 7, 6}, {M::DropboxPlayback, 7, 6},
     {M::LanSearch, 7, 6}, {M::LanSearch, 7, 6}, {M::LanSearch, 7, 6}, {M::LanSearch, 7, 6},
     {M::LanSearch, 7, 6}, {M::LanSearch, 7, 6}},
    // settings panel: the toggle hides it and restores the layout
    {{M::CameraList, 6, 6}, {M::LocalPlayback, 7, 6}, {M::SdPlayback, 7, 6}, {M::DropboxPlayback, 7, 6},
     {M::LanSearch, 7, 6}, {M::CameraList, 6, 6}, {M::SettingsPanel, 7, 6}, {M::SettingsPanel, 7, 6},
     {M::SettingsPanel, 7, 6}, {M::SettingsPanel, 7, 6}},
};

TEST(MainwinPaneMode, EveryModeAgainstEveryCommand) {
  for (int m = 0; m < kPaneModeCount; ++m) {
    for (int c = 0; c < kPaneCommandCount; ++c) {
      SCOPED_TRACE(std::string(paneModeName(kModes[m])) + " / " + paneCommandName(kCommands[c]));
      const PaneTransition t = paneTransition(start(kModes[m]), kCommands[c]);
      const Cell &want = kTable[m][c];
      EXPECT_EQ(t.next.mode, want.next);
      EXPECT_EQ(t.next.wallLayout, want.wall);
      EXPECT_EQ(t.next.currentChannelNum, want.ccn);
      // The last layout the wall was told is the one it shows.
      const std::vector<int> layouts = wallLayouts(t);
      if (!layouts.empty()) {
        EXPECT_EQ(layouts.back(), want.wall);
      }
      EXPECT_EQ(t.flags, flagsFor(want.next));
      EXPECT_EQ(t.view, viewFor(want.next, false));
      // The remembered layout is a live one.
      EXPECT_NE(t.next.currentChannelNum, kPlaybackLayout);
      // Leaving Dropbox, and only that, tells the browser to let go of its download.
      const bool leavesDropbox = kModes[m] == M::DropboxPlayback &&
                                 (want.next != M::DropboxPlayback || kCommands[c] == C::ShowDropboxPlayback);
      EXPECT_EQ(has(t, A::PostDropboxDisconnect), leavesDropbox);
      // Full screen happens only through its own command, and only where its button is usable.
      EXPECT_EQ(has(t, A::WallFullScreen),
                kCommands[c] == C::FullScreen && kModes[m] != M::LanSearch && kModes[m] != M::SettingsPanel);
    }
  }
}

TEST(MainwinPaneMode, FlagsAndButtonsOfEachMode) {
  struct Row {
    M mode;
    bool showCameraList;
    unsigned enabled;
    unsigned visibleExtra;  // beyond the mode buttons and full screen
    PaneList list;
    bool panTilt, panel;
    qreal fullScreenX, firstModeX;
  } rows[] = {
      {M::CameraList, true, kModeManagedButtons, kLayoutButtons | kAllFunctionButton | kLogo, PaneList::CameraTree,
       true, false, 750, 250},
      {M::LocalPlayback, true, kModeManagedButtons, kPlayButton | kPauseButton | kStopButton | kTimeSlider,
       PaneList::PlaybackList, false, false, 230, 20},
      {M::SdPlayback, true, kFullScreenButton | kModeButtons, kLayoutButtons | kAllFunctionButton | kLogo,
       PaneList::PlaybackList, false, false, 750, 250},
      {M::DropboxPlayback, false, kFullScreenButton | kModeButtons, kLayoutButtons | kAllFunctionButton | kLogo,
       PaneList::DropboxList, false, false, 750, 250},
      {M::LanSearch, false, kModeButtons, kLayoutButtons | kAllFunctionButton | kLogo, PaneList::CameraTree, false,
       true, 750, 250},
      {M::SettingsPanel, true, 0, kLayoutButtons | kAllFunctionButton | kLogo, PaneList::CameraTree, true, true, 750,
       250},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(paneModeName(r.mode));
    const PaneView v = viewFor(r.mode, true);
    EXPECT_EQ(flagsFor(r.mode).isShowCameraList, r.showCameraList);
    EXPECT_EQ(v.enabled, r.enabled);
    EXPECT_EQ(v.visible, r.visibleExtra | kModeButtons | kFullScreenButton);
    EXPECT_EQ(v.list, r.list);
    EXPECT_EQ(v.panTiltVisible, r.panTilt);
    EXPECT_EQ(v.settingsPanelVisible, r.panel);
    EXPECT_EQ(v.fullScreenFrame, QRectF(r.fullScreenX, 6, 40, 40));
    EXPECT_EQ(v.playBackMenuFrame, QRectF(r.firstModeX, 6, 40, 40));
    EXPECT_EQ(v.cameraListModeFrame, QRectF(r.firstModeX + 60, 6, 40, 40));
    EXPECT_EQ(v.localSearchModeFrame, QRectF(r.firstModeX + 120, 6, 40, 40));
  }
  EXPECT_EQ(flagsFor(M::LanSearch).isLocalSearchStatus, 1);
  EXPECT_TRUE(flagsFor(M::SdPlayback).isSDcardPlayback && flagsFor(M::SdPlayback).isSDPlaybackStatus);
}

TEST(MainwinPaneMode, ListAndPanTiltFramesFollowThePanel) {
  const PaneView shown = viewFor(M::CameraList, true);
  EXPECT_EQ(shown.listFrame, QRectF(2, 140, 226, 524));
  EXPECT_EQ(shown.panTiltFrame, QRectF(2, 0, 226, 140));
  const PaneView hidden = viewFor(M::CameraList, false);
  EXPECT_EQ(hidden.listFrame, QRectF(2, 10, 226, 654));
  EXPECT_EQ(hidden.panTiltFrame, QRectF(2, -130, 226, 140));
  EXPECT_EQ(viewFor(M::LanSearch, true).listFrame, QRectF(2, 0, 226, 664));
}

TEST(MainwinPaneMode, SdToLocalKeepsTheLayoutFromBeforeSd) {
  PaneState s;
  s.wallLayout = 4;
  PaneTransition t = paneTransition(s, C::ShowSdPlayback);
  EXPECT_EQ(t.next.currentChannelNum, 4);
  t = paneTransition(t.next, C::ShowLocalPlayback);
  // The SD pane is undone first (the wall back to 4), then local playback is entered.
  EXPECT_EQ(wallLayouts(t), (std::vector<int>{4, 4, 7}));
  EXPECT_TRUE(has(t, A::ClearDateArray));
  EXPECT_EQ(t.next.mode, M::LocalPlayback);
  EXPECT_EQ(t.next.currentChannelNum, 4);
  t = paneTransition(t.next, C::ShowCameraList);
  EXPECT_EQ(t.next.wallLayout, 4);
  EXPECT_TRUE(has(t, A::TimeSliderToZero));
  EXPECT_TRUE(has(t, A::WallMuteSelected, 0));
}

TEST(MainwinPaneMode, LocalPlaybackStepsInOrder) {
  PaneState s;
  s.wallLayout = 1;
  const PaneTransition t = paneTransition(s, C::ShowLocalPlayback);
  const std::vector<A> want = {
      {A::PlaybackListTag, 0}, {A::ReloadPlaybackList, 0},   {A::WallSetLayout, 7},
      {A::ExpandPlaybackFirstRow, 0}, {A::WallUpdatePlayerViewButtonState, 1}, {A::WallMuteSelected, 1},
  };
  EXPECT_EQ(t.actions, want);
  // Asked again while shown: only the list reload, the buttons and the mute.
  const PaneTransition again = paneTransition(t.next, C::ShowLocalPlayback);
  EXPECT_EQ(wallLayouts(again), std::vector<int>{});
  EXPECT_FALSE(has(again, A::ExpandPlaybackFirstRow));
  EXPECT_TRUE(has(again, A::WallUpdatePlayerViewButtonState, 1));
}

TEST(MainwinPaneMode, DropboxLeftByAnyPathDisconnects) {
  PaneState s;
  s.wallLayout = 6;
  const PaneState inDropbox = paneTransition(s, C::ShowDropboxPlayback).next;
  EXPECT_EQ(inDropbox.currentChannelNum, 6);
  for (C c : {C::ShowCameraList, C::ShowLocalPlayback, C::ShowSdPlayback, C::ShowLanSearch}) {
    SCOPED_TRACE(paneCommandName(c));
    const PaneTransition t = paneTransition(inDropbox, c);
    EXPECT_EQ(std::count(t.actions.begin(), t.actions.end(), A{A::PostDropboxDisconnect, 0}), 1);
    EXPECT_TRUE(has(t, A::DropboxPlayingFlagZero));
    EXPECT_TRUE(has(t, A::ReloadCameraList));
  }
}

TEST(MainwinPaneMode, SameNodeTwiceShowsThenHidesThePanel) {
  PaneState s;
  s.wallLayout = 1;
  s.currentChannelNum = 1;
  // Shown: the layout is remembered and the wall shows the playback tile alone.
  ASSERT_TRUE(tree::settingsClickToggles(true, false, false, false));
  PaneTransition t = paneTransition(s, C::ToggleSettingsPanel);
  EXPECT_EQ(t.next.mode, M::SettingsPanel);
  EXPECT_EQ(wallLayouts(t), std::vector<int>{7});
  EXPECT_EQ(t.view.enabled, 0u);
  // The same node again hides it and restores layout 1.
  ASSERT_TRUE(tree::settingsClickToggles(true, true, true, true));
  t = paneTransition(t.next, C::ToggleSettingsPanel);
  EXPECT_EQ(t.next.mode, M::CameraList);
  EXPECT_EQ(wallLayouts(t), std::vector<int>{1});
  EXPECT_TRUE(has(t, A::ClearAddCameraState));
  EXPECT_EQ(t.view.enabled, kModeManagedButtons);
}

TEST(MainwinPaneMode, SettingsClickToggleRule) {
  struct {
    bool payload, hadNode, same, shown, toggles;
  } rows[] = {
      {false, true, false, true, true},  // no payload
      {true, false, false, true, true},  // first node
      {true, true, true, true, true},    // same node again
      {true, true, false, false, true},  // panel hidden
      {true, true, false, true, false},  // another node while shown: only the node changes
  };
  for (const auto &r : rows) EXPECT_EQ(tree::settingsClickToggles(r.payload, r.hadNode, r.same, r.shown), r.toggles);
}

TEST(MainwinPaneMode, LayoutImages) {
  EXPECT_STREQ((*layoutButtonImages(4))[1], "ostrel_layout4_selected.png");
  EXPECT_STREQ((*layoutButtonImages(4))[0], "ostrel_layout1.png");
  EXPECT_STREQ((*layoutButtonImages(6))[2], "ostrel_layout6_selected.png");
  EXPECT_STREQ((*layoutButtonImages(1))[0], "ostrel_layout1_selected.png");
  for (int other : {0, 2, 7, -1}) EXPECT_FALSE(layoutButtonImages(other).has_value()) << other;
}

}  // namespace
}  // namespace ostrel::app
