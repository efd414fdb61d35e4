// The left pane's six modes and the switches between them, as plain data: a transition takes
// the current state and a command and returns the next state, the ordered list of things to do
// (wall calls, list reloads, notices) and what the window then shows. MainWindow only applies
// the result, so every path is testable as a table without widgets.
//
// Frames are (x, y, w, h) counted from the bottom-left of their parent: the top bar for the
// buttons, the left pane for the list and the pan/tilt panel. The window turns them into Qt
// coordinates with fromSpecRect.
#pragma once

#include <QRectF>
#include <array>
#include <optional>
#include <vector>

namespace ostrel::app {

enum class PaneMode { CameraList, LocalPlayback, SdPlayback, DropboxPlayback, LanSearch, SettingsPanel };
inline constexpr int kPaneModeCount = 6;

enum class PaneCommand {
  ShowCameraList,
  ShowLocalPlayback,
  ShowSdPlayback,
  ShowDropboxPlayback,
  ShowLanSearch,
  // A settings click that toggles the panel (see tree::settingsClickToggles).
  ToggleSettingsPanel,
  OneChannel,
  FourChannel,
  SixChannel,
  FullScreen,
};
inline constexpr int kPaneCommandCount = 10;

// The wall value of the playback tile alone.
inline constexpr int kPlaybackLayout = 7;

// The process-wide flags each mode stands for.
struct PaneFlags {
  bool isShowCameraList = true;
  bool isShowSettingView = false;
  bool isPlaybackStatus = false;
  bool isSDcardPlayback = false;
  bool isSDPlaybackStatus = false;
  bool isDropboxPlayback = false;
  bool isDropboxPlaybackStatus = false;
  int isLocalSearchStatus = 0;
  bool operator==(const PaneFlags &) const = default;
};
PaneFlags flagsFor(PaneMode mode);

// Top-bar controls whose place, visibility or enabled state the mode decides.
enum PaneButton : unsigned {
  kLayout1Button = 1u << 0,
  kLayout4Button = 1u << 1,
  kLayout6Button = 1u << 2,
  kAllFunctionButton = 1u << 3,
  kFullScreenButton = 1u << 4,
  kPlaybackModeButton = 1u << 5,
  kCameraListModeButton = 1u << 6,
  kLocalSearchModeButton = 1u << 7,
  kPlayButton = 1u << 8,
  kPauseButton = 1u << 9,
  kStopButton = 1u << 10,
  kTimeSlider = 1u << 11,
  kLogo = 1u << 12,
};
inline constexpr unsigned kLayoutButtons = kLayout1Button | kLayout4Button | kLayout6Button;
inline constexpr unsigned kModeButtons = kPlaybackModeButton | kCameraListModeButton | kLocalSearchModeButton;
// The eight buttons whose enabled state the mode sets; play and pause follow the playback
// tile's state instead.
inline constexpr unsigned kModeManagedButtons = kLayoutButtons | kAllFunctionButton | kFullScreenButton | kModeButtons;

enum class PaneList { CameraTree, PlaybackList, DropboxList };

// What the window shows in a mode.
struct PaneView {
  unsigned visible = 0;  // PaneButton bits in the top bar
  unsigned enabled = 0;  // among kModeManagedButtons
  QRectF playBackMenuFrame, cameraListModeFrame, localSearchModeFrame, fullScreenFrame;
  PaneList list = PaneList::CameraTree;
  QRectF listFrame;
  bool panTiltVisible = false;
  QRectF panTiltFrame;
  bool settingsPanelVisible = false;
  bool operator==(const PaneView &) const = default;
};
// `panTiltShown`: the pan/tilt panel is slid up (else only its strip shows).
PaneView viewFor(PaneMode mode, bool panTiltShown);

// Fixed frames of the left pane (bottom-left, pane 664 high).
inline constexpr QRectF kListFramePanTiltShown{2, 140, 226, 524};
inline constexpr QRectF kPanTiltFrameShown{2, 0, 226, 140};
inline constexpr QRectF kListFramePanTiltHidden{2, 10, 226, 654};
inline constexpr QRectF kPanTiltFrameHidden{2, -130, 226, 140};
inline constexpr QRectF kListFrameFull{2, 0, 226, 664};
inline constexpr qreal kPaneFrameHeight = 664;

// A pane frame placed in a pane `paneHeight` high, in top-left coordinates: the children stand
// on the pane's bottom edge as the frames give them, and a frame that reaches the top of the
// 664-high pane (the lists) stretches to the top of a taller one, so a maximised window shows
// more rows rather than an empty block above them.
QRectF paneChildRect(qreal paneHeight, const QRectF &frame);

// One step of a transition, in the order it is to be done.
struct PaneAction {
  enum Kind {
    // The wall.
    WallClearPlaybackInfo,
    WallSetLayout,                  // value: layout (channelNumberChangeForView)
    WallUpdatePlayerViewButtonState,  // value: 0 or 1
    WallMuteSelected,               // value: 1 mute, 0 unmute the selected tile
    WallFullScreen,
    // The lists and the rest of the window.
    TimeSliderToZero,
    ReloadPlaybackList,
    PlaybackListTag,                // value: 0 local, 1 SD card
    ExpandPlaybackFirstRow,
    ClearDateArray,
    FillSdCardItems,
    ReloadCameraList,               // and expand all
    OutlineTag,                     // value: 0 camera list, 1 LAN search
    LoadDropboxAccounts,
    PostDropboxDisconnect,          // "handleDropboxDisConnect"
    DropboxPlayingFlagZero,
    ShowTabButton,                  // value: kind
    ClearAddCameraState,
  };
  Kind kind;
  int value = 0;
  bool operator==(const PaneAction &) const = default;
};

struct PaneState {
  PaneMode mode = PaneMode::CameraList;
  int currentChannelNum = 0;  // the live layout to return to
  int wallLayout = 4;         // the wall's layout as it stands
  bool panTiltShown = false;
  bool operator==(const PaneState &) const = default;
};

struct PaneTransition {
  PaneState next;
  std::vector<PaneAction> actions;
  PaneFlags flags;
  PaneView view;
};

PaneTransition paneTransition(const PaneState &state, PaneCommand command);

const char *paneModeName(PaneMode mode);
const char *paneCommandName(PaneCommand command);

}  // namespace ostrel::app


namespace ostrel::app {

// The layout buttons' pictures (1, 4, 6) for the wall's layout: the shown one takes its
// "_selected" picture. Empty for any other value, which leaves the pictures as they are.
std::optional<std::array<const char *, 3>> layoutButtonImages(int layout);

}  // namespace ostrel::app
