/*
 * A pure state machine for the left pane. paneTransition copies the current PaneState into a
 * Builder, whose steps append PaneActions in the order the interface must perform them while
 * updating that copy. A step that runs first, usually showCameraList, therefore changes the mode
 * and wall layout the following steps read. finish returns the next state and the actions, along
 * with the new mode's flags and its view from viewFor. The file also maps layouts to button
 * pictures and stretches pane frames to the real pane height.
 */
#include "app/pane_mode.h"

#include <algorithm>

#include "ui/geometry.h"

namespace ostrel::app {

namespace {

using A = PaneAction;

// Only Dropbox playback and LAN search hide the tree, matching isShowCameraList in flagsFor.
bool showsCameraList(PaneMode m) {
  return m != PaneMode::DropboxPlayback && m != PaneMode::LanSearch;
}

// Used once per command; only the copy in s_ changes, never the caller's state.
class Builder {
 public:
  explicit Builder(const PaneState &s) : s_(s) {}

  void add(A::Kind kind, int value = 0) { actions_.push_back({kind, value}); }
  // Keeps wallLayout in step with the emitted action, so later steps in the same transition read
  // the new layout.
  void wallTo(int layout) {
    add(A::WallSetLayout, layout);
    s_.wallLayout = layout;
  }
  // The playback tile alone; the live layout is remembered unless the wall already shows 7.
  void enterPlaybackLayout() {
    // With the wall on 4, currentChannelNum becomes 4 so it can be restored later. Entering again
    // while already on the playback layout keeps that 4 instead of overwriting it.
    if (s_.wallLayout != kPlaybackLayout) s_.currentChannelNum = s_.wallLayout;
    wallTo(kPlaybackLayout);
  }

  // Back to the camera list, undoing whichever mode is shown.
  void showCameraList() {
    const PaneMode from = s_.mode;
    if (from == PaneMode::LocalPlayback) {
      add(A::TimeSliderToZero);
      add(A::WallClearPlaybackInfo);
      add(A::ReloadPlaybackList);
      // Returns to the remembered live layout, or to the current wall layout when none was
      // remembered (currentChannelNum 0).
      wallTo(s_.currentChannelNum != 0 ? s_.currentChannelNum : s_.wallLayout);
      add(A::ReloadCameraList);
    } else if (from == PaneMode::SdPlayback) {
      add(A::WallClearPlaybackInfo);
      wallTo(s_.currentChannelNum != 0 ? s_.currentChannelNum : s_.wallLayout);
      add(A::ClearDateArray);
      add(A::ReloadPlaybackList);
    } else if (from == PaneMode::DropboxPlayback) {
      add(A::PostDropboxDisconnect);
      add(A::WallClearPlaybackInfo);
      add(A::DropboxPlayingFlagZero);
    }
    // Dropbox playback and LAN search had hidden the tree, so it has to be reloaded.
    if (!showsCameraList(from)) add(A::ReloadCameraList);
    if (from == PaneMode::SettingsPanel) add(A::ClearAddCameraState);
    s_.mode = PaneMode::CameraList;
    // For example, currentChannelNum 0 with the wall on 6 sets 6, while currentChannelNum 4 sets 4
    // whatever the wall shows.
    wallTo(s_.currentChannelNum != 0 ? s_.currentChannelNum : s_.wallLayout);
    add(A::WallMuteSelected, 0);
    add(A::OutlineTag, 0);
  }

  void showLocalPlayback() {
    // The list tag and reload are added even when local playback is already shown; only the layout
    // switch and first-row expansion are skipped then.
    add(A::PlaybackListTag, 0);
    add(A::ReloadPlaybackList);
    const PaneMode m = s_.mode;
    // SD playback, Dropbox, LAN search and the settings panel are first undone through
    // showCameraList; from the camera list it goes straight in.
    if (!showsCameraList(m) || m == PaneMode::SdPlayback || m == PaneMode::SettingsPanel) showCameraList();
    if (s_.mode != PaneMode::LocalPlayback) {
      s_.mode = PaneMode::LocalPlayback;
      enterPlaybackLayout();
      add(A::ExpandPlaybackFirstRow);
    }
    add(A::WallUpdatePlayerViewButtonState, 1);
    add(A::WallMuteSelected, 1);
  }

  void showSdPlayback() {
    const PaneMode m = s_.mode;
    if (m == PaneMode::LocalPlayback || !showsCameraList(m) || m == PaneMode::SettingsPanel) showCameraList();
    // Already in SD playback, so the mode did not change above and no actions are added.
    if (s_.mode == PaneMode::SdPlayback) return;
    s_.mode = PaneMode::SdPlayback;
    add(A::FillSdCardItems);
    add(A::PlaybackListTag, 1);
    add(A::ReloadPlaybackList);
    enterPlaybackLayout();
    add(A::WallUpdatePlayerViewButtonState, 0);
    add(A::WallMuteSelected, 1);
  }

  void showDropboxPlayback() {
    const PaneMode m = s_.mode;
    // Dropbox playback itself hides the tree, so repeating the command goes through showCameraList
    // (disconnect, clear and reload), and then the accounts are loaded again.
    if (m == PaneMode::LocalPlayback || m == PaneMode::SdPlayback || !showsCameraList(m) ||
        m == PaneMode::SettingsPanel)
      showCameraList();
    add(A::LoadDropboxAccounts);
    s_.mode = PaneMode::DropboxPlayback;
    enterPlaybackLayout();
    add(A::WallUpdatePlayerViewButtonState, 0);
    add(A::WallMuteSelected, 1);
  }

  void showLanSearch() {
    add(A::ShowTabButton, 4);
    const PaneMode m = s_.mode;
    if (m == PaneMode::LocalPlayback || m == PaneMode::SdPlayback || m == PaneMode::DropboxPlayback) showCameraList();
    // The tree is reloaded and the playback layout taken only from the camera list or the settings
    // panel, or after showCameraList has just led back there. Repeating LAN search adds only its
    // tab and outline actions.
    if (showsCameraList(s_.mode)) {
      add(A::ReloadCameraList);
      enterPlaybackLayout();
      add(A::WallMuteSelected, 1);
    }
    s_.mode = PaneMode::LanSearch;
    add(A::OutlineTag, 1);
  }

  void toggleSettingsPanel() {
    if (s_.mode == PaneMode::SettingsPanel) {
      s_.mode = PaneMode::CameraList;
      // Closing restores the live layout the same way showCameraList does.
      wallTo(s_.currentChannelNum != 0 ? s_.currentChannelNum : s_.wallLayout);
      add(A::ClearAddCameraState);
    } else if (s_.mode == PaneMode::CameraList) {
      s_.mode = PaneMode::SettingsPanel;
      enterPlaybackLayout();
    }
    // The row settings buttons only exist beside the camera tree; elsewhere nothing toggles.
  }

  void liveLayout(int layout, unsigned button) {
    // A layout command acts only when its button is both enabled and visible; in SD or Dropbox
    // playback, FourChannel changes neither the state nor the actions. When it does act, its
    // layout becomes the one that later returns restore.
    if ((viewFor(s_.mode, s_.panTiltShown).enabled & button) == 0) return;
    if ((viewFor(s_.mode, s_.panTiltShown).visible & button) == 0) return;
    s_.currentChannelNum = layout;
    wallTo(layout);
  }

  void fullScreen() {
    const PaneView v = viewFor(s_.mode, s_.panTiltShown);
    // Only emits the action; the state is unchanged.
    if ((v.enabled & v.visible & kFullScreenButton) != 0) add(A::WallFullScreen);
  }

  PaneTransition finish() {
    PaneTransition t;
    t.next = s_;
    // The actions are moved out, so finish is called only once.
    t.actions = std::move(actions_);
    t.flags = flagsFor(s_.mode);
    t.view = viewFor(s_.mode, s_.panTiltShown);
    return t;
  }

 private:
  PaneState s_;
  std::vector<PaneAction> actions_;
};

}  // namespace

// Only the fields named for each mode are set; the camera list keeps every PaneFlags default.
PaneFlags flagsFor(PaneMode mode) {
  PaneFlags f;
  switch (mode) {
    case PaneMode::CameraList:
      break;
    case PaneMode::LocalPlayback:
      f.isPlaybackStatus = true;
      break;
    case PaneMode::SdPlayback:
      f.isSDcardPlayback = f.isSDPlaybackStatus = true;
      break;
    case PaneMode::DropboxPlayback:
      f.isDropboxPlayback = f.isDropboxPlaybackStatus = true;
      f.isShowCameraList = false;
      break;
    case PaneMode::LanSearch:
      f.isLocalSearchStatus = 1;
      f.isShowCameraList = false;
      break;
    case PaneMode::SettingsPanel:
      f.isShowSettingView = true;
      break;
  }
  return f;
}

PaneView viewFor(PaneMode mode, bool panTiltShown) {
  PaneView v;
  const unsigned liveBar = kLayoutButtons | kAllFunctionButton | kLogo | kFullScreenButton | kModeButtons;
  // Local playback replaces the layout buttons, function button and logo with play, pause, stop
  // and the time slider. It also moves the mode and full-screen buttons left, to x 20-140 and 230
  // instead of 250-370 and 750.
  if (mode == PaneMode::LocalPlayback) {
    v.visible = kFullScreenButton | kModeButtons | kPlayButton | kPauseButton | kStopButton | kTimeSlider;
    v.playBackMenuFrame = {20, 6, 40, 40};
    v.cameraListModeFrame = {80, 6, 40, 40};
    v.localSearchModeFrame = {140, 6, 40, 40};
    v.fullScreenFrame = {230, 6, 40, 40};
  } else {
    v.visible = liveBar;
    v.playBackMenuFrame = {250, 6, 40, 40};
    v.cameraListModeFrame = {310, 6, 40, 40};
    v.localSearchModeFrame = {370, 6, 40, 40};
    v.fullScreenFrame = {750, 6, 40, 40};
  }
  // This sets what may be pressed, separate from what is shown. SD and Dropbox playback lose the
  // layout and function buttons, LAN search keeps only the mode buttons, and the settings panel
  // keeps none.
  switch (mode) {
    case PaneMode::CameraList:
    case PaneMode::LocalPlayback:
      v.enabled = kModeManagedButtons;
      break;
    case PaneMode::SdPlayback:
    case PaneMode::DropboxPlayback:
      v.enabled = kModeManagedButtons & ~(kLayoutButtons | kAllFunctionButton);
      break;
    case PaneMode::LanSearch:
      v.enabled = kModeButtons;
      break;
    case PaneMode::SettingsPanel:
      v.enabled = 0;
      break;
  }
  // Only the camera list and the settings panel show the pan/tilt panel, and only there do the
  // list and panel frames depend on whether it is slid in.
  switch (mode) {
    case PaneMode::CameraList:
    case PaneMode::SettingsPanel:
      v.list = PaneList::CameraTree;
      v.listFrame = panTiltShown ? kListFramePanTiltShown : kListFramePanTiltHidden;
      v.panTiltVisible = true;
      v.panTiltFrame = panTiltShown ? kPanTiltFrameShown : kPanTiltFrameHidden;
      v.settingsPanelVisible = mode == PaneMode::SettingsPanel;
      break;
    case PaneMode::LocalPlayback:
    case PaneMode::SdPlayback:
      v.list = PaneList::PlaybackList;
      v.listFrame = kListFrameFull;
      break;
    case PaneMode::DropboxPlayback:
      v.list = PaneList::DropboxList;
      v.listFrame = kListFrameFull;
      break;
    case PaneMode::LanSearch:
      v.list = PaneList::CameraTree;
      v.listFrame = kListFrameFull;
      v.settingsPanelVisible = true;
      break;
  }
  return v;
}

PaneTransition paneTransition(const PaneState &state, PaneCommand command) {
  Builder b(state);
  switch (command) {
    case PaneCommand::ShowCameraList:
      b.showCameraList();
      break;
    case PaneCommand::ShowLocalPlayback:
      b.showLocalPlayback();
      break;
    case PaneCommand::ShowSdPlayback:
      b.showSdPlayback();
      break;
    case PaneCommand::ShowDropboxPlayback:
      b.showDropboxPlayback();
      break;
    case PaneCommand::ShowLanSearch:
      b.showLanSearch();
      break;
    case PaneCommand::ToggleSettingsPanel:
      b.toggleSettingsPanel();
      break;
    case PaneCommand::OneChannel:
      b.liveLayout(1, kLayout1Button);
      break;
    case PaneCommand::FourChannel:
      b.liveLayout(4, kLayout4Button);
      break;
    case PaneCommand::SixChannel:
      b.liveLayout(6, kLayout6Button);
      break;
    case PaneCommand::FullScreen:
      b.fullScreen();
      break;
  }
  return b.finish();
}

const char *paneModeName(PaneMode mode) {
  switch (mode) {
    case PaneMode::CameraList: return "camera list";
    case PaneMode::LocalPlayback: return "local playback";
    case PaneMode::SdPlayback: return "SD-card playback";
    case PaneMode::DropboxPlayback: return "Dropbox playback";
    case PaneMode::LanSearch: return "LAN search list";
    case PaneMode::SettingsPanel: return "settings panel";
  }
  // Reached only for a value outside the enum.
  return "?";
}

const char *paneCommandName(PaneCommand command) {
  switch (command) {
    case PaneCommand::ShowCameraList: return "showCamListScrollView";
    case PaneCommand::ShowLocalPlayback: return "showPlayBackListScrollView";
    case PaneCommand::ShowSdPlayback: return "showSDPlayBackListScrollView";
    case PaneCommand::ShowDropboxPlayback: return "showDropboxPlayBackListScrollView";
    case PaneCommand::ShowLanSearch: return "showLocalSearchList";
    case PaneCommand::ToggleSettingsPanel: return "toggle settings panel";
    case PaneCommand::OneChannel: return "oneChannelAction";
    case PaneCommand::FourChannel: return "fourChannelAction";
    case PaneCommand::SixChannel: return "sixChannelAction";
    case PaneCommand::FullScreen: return "fullScreenAction";
  }
  return "?";
}

}  // namespace ostrel::app

namespace ostrel::app {

// Layout 4, for example, selects the middle picture; any value other than 1, 4 or 6 gives nullopt.
std::optional<std::array<const char *, 3>> layoutButtonImages(int layout) {
  switch (layout) {
    case 1: return std::array<const char *, 3>{"ostrel_layout1_selected.png", "ostrel_layout4.png", "ostrel_layout6.png"};
    case 4: return std::array<const char *, 3>{"ostrel_layout1.png", "ostrel_layout4_selected.png", "ostrel_layout6.png"};
    case 6: return std::array<const char *, 3>{"ostrel_layout1.png", "ostrel_layout4.png", "ostrel_layout6_selected.png"};
    default: return std::nullopt;
  }
}

QRectF paneChildRect(qreal paneHeight, const QRectF &frame) {
  // Frames are given for a pane kPaneFrameHeight high. A frame reaching that top grows by the
  // extra height, so a pane 100 taller makes it 100 taller, while a shorter pane leaves it at its
  // given height. All other frames keep their height.
  const bool reachesTop = frame.y() + frame.height() >= kPaneFrameHeight;
  const qreal h = reachesTop ? std::max(frame.height(), frame.height() + paneHeight - kPaneFrameHeight) : frame.height();
  return ui::fromSpecRect(paneHeight, frame.x(), frame.y(), frame.width(), h);
}

}  // namespace ostrel::app
