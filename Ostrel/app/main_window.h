// The main window: a top bar (logo, mute button, volume slider), the left pane, the wall, and the
// menu bar. It answers the wall's and the dialogs' reports (OstrelDelegate) and runs the quit
// sequence, whichever way the user quits: the close box, Ctrl+Q, SIGINT or SIGTERM all close it.
//
//   +---------------------------------------------+  top bar, 52 high
//   | left pane 228 x 664 |  wall (grows with the  |
//   |  (fixed)            |  window)               |
//   +---------------------------------------------+  1120 x 716 at least
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSlider>
#include <QVariantMap>
#include <functional>
#include <vector>

#include "ui/ostrel_delegate.h"
#include "ui/palette.h"
#include "app/pane_mode.h"
#include "ui/settings_file.h"
#include "browse/small_cells.h"

class QMenu;
namespace ostrel::panel {
class SettingsPanelInterface;
}
namespace ostrel::settings::xnv {
class XNVSettingView;
}
namespace ostrel::tree {
class SimpleNodeData;
}
namespace ostrel::pictures {
class ImageButton;
}

namespace ostrel::ui {
class WallInterface;
}  // namespace ostrel::ui

namespace ostrel::app {

using pictures::ImageButton;
class PanTiltController;
class PanTiltPanel;

// The bar above the wall: its background picture, the logo and the sound controls; later parts
// add their buttons to it.
class UpView : public QWidget {
  Q_OBJECT

 public:
  explicit UpView(QWidget *parent = nullptr);
  static constexpr int kHeight = 52;

  // Keeps `child` at a frame measured from the bar's right edge (x is the distance of the
  // frame's left side from that edge; y counts up from the bar's bottom).
  void anchorRight(QWidget *child, qreal fromRight, qreal y, qreal w, qreal h);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  struct Anchor {
    QPointer<QWidget> child;
    qreal fromRight, y, w, h;
  };
  void place(const Anchor &a);
  std::vector<Anchor> anchors_;
};

// The speaker button's pictures and tool-tip key for a mute state and a volume.
struct SpeakerLook {
  const char *image, *pressed, *tip;
};
SpeakerLook speakerLook(bool muted, int volume);

class MainWindow : public QMainWindow, public ui::OstrelDelegate {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1120;
  static constexpr int kHeight = 716;
  static constexpr int kPaneWidth = 228;
  static constexpr int kPaneHeight = 664;
  static constexpr QRgb kPaneBackground = ui::kPaneGround;

  explicit MainWindow(QWidget *parent = nullptr);
  ~MainWindow() override;

  // Opens the window at its least size again (after the menu bar has been filled).
  void fitToContent();

  // The settings file the window reads and writes (mute and volume).
  void setSettingsFile(ui::SettingsFile file) { settings_ = std::move(file); }
  ui::SettingsFile &settingsFile() { return settings_; }

  // The wall: its widget fills the right-hand side; the window becomes its delegate. Not owned.
  void setWall(ui::WallInterface *wall);
  ui::WallInterface *wall() const { return wall_; }
  // The left pane's content (the camera tree); the window takes ownership, the old one is
  // deleted.
  void setLeftPaneWidget(QWidget *widget);
  QWidget *leftPaneWidget() const { return pane_content_; }
  QWidget *leftPane() const { return pane_; }
  UpView *upView() const { return up_view_; }
  QWidget *wallHost() const { return wall_host_; }

  // Where the volume goes: 0..100 for every channel that is not muted.
  void setVolumeSink(std::function<void(int)> sink) { change_volume_ = std::move(sink); }
  // The quit sequence's last steps: save the camera tree, then stop the receive thread and the
  // engine (both joined before the application is asked to quit).
  void setSaveCameraList(std::function<void()> save) { save_camera_list_ = std::move(save); }
  void setShutdown(std::function<void()> shutdown) { shutdown_ = std::move(shutdown); }

  // Sound: the stored state is applied at start (the mute button is flipped twice, so the
  // stored state ends up on the controls, the output and the file).
  void restoreSound();
  void toggleMute();
  void setVolume(int value);
  bool isMute() const { return is_mute_; }
  int valueOfVolume() const { return value_of_volume_; }
  ImageButton *muteButton() const { return mute_button_; }
  QSlider *soundSlider() const { return sound_slider_; }

  // The way out for the menu's quit item and the quit signals: closes the window, or runs the
  // quit sequence directly when the window is not shown.
  void quit();
  // The quit sequence when the display has gone: the wall's tiles saved and ended without their
  // widgets (WallInterface::endWithoutWindows), the camera tree saved, the receive thread and the
  // engine stopped. No window is touched and no event loop is needed.
  void endWithoutWindows();
  // The quit sequence: the wall stores its tiles and stops them, the camera tree is saved, the
  // receive thread and the engine are stopped, then the application is asked to quit. Runs
  // once; a second call only says so.
  void handleWindowWillClose();
  // The speaker button shows the sound as it is heard: muted, at volume 0, or playing.
  void showSpeakerLook();

  // The live layout to return to after a playback, search or settings mode.
  int currentChannelNum() const { return current_channel_num_; }
  void setCurrentChannelNum(int layout) { current_channel_num_ = layout; }
  bool appExit() const { return app_exit_; }

  // Left-pane modes. Each command runs the pane's transition and applies it: the wall calls, the
  // hooks below, the flags, the top bar and the pane's frames.
  void runPaneCommand(PaneCommand command);
  void showCamListScrollView() { runPaneCommand(PaneCommand::ShowCameraList); }
  void showPlayBackListScrollView() { runPaneCommand(PaneCommand::ShowLocalPlayback); }
  void showSDPlayBackListScrollView() { runPaneCommand(PaneCommand::ShowSdPlayback); }
  void showDropboxPlayBackListScrollView() { runPaneCommand(PaneCommand::ShowDropboxPlayback); }
  void showLocalSearchList() { runPaneCommand(PaneCommand::ShowLanSearch); }
  void oneChannelAction() { runPaneCommand(PaneCommand::OneChannel); }
  void fourChannelAction() { runPaneCommand(PaneCommand::FourChannel); }
  void sixChannelAction() { runPaneCommand(PaneCommand::SixChannel); }
  void fullScreenAction() { runPaneCommand(PaneCommand::FullScreen); }
  const PaneState &paneState() const { return pane_state_; }
  const PaneFlags &paneFlags() const { return pane_flags_; }
  // Whether the pan/tilt panel is slid up (the list then leaves it room).
  void setPanTiltShown(bool shown);

  // What the pane's transitions ask of the lists and the rest of the viewer; unset hooks are
  // skipped.
  struct PaneHooks {
    std::function<void()> reloadPlaybackList, expandPlaybackFirstRow, clearDateArray, fillSdCardItems,
        reloadCameraList, loadDropboxAccounts;
    std::function<void(int)> playbackListTag, outlineTag;
    // Mutes (true) or unmutes the sound of one tile.
    std::function<void(int tile, bool mute)> muteChannel;
  };
  void setPaneHooks(PaneHooks hooks) { pane_hooks_ = std::move(hooks); }
  // The other contents of the left pane and the settings panel (which covers the wall's area).
  // Widgets are owned by the window once given; the panel is not.
  void setPlaybackListWidget(QWidget *widget);
  void setDropboxListWidget(QWidget *widget);
  void setPanTiltWidget(QWidget *widget);
  // The pan/tilt panel (owned, placed as the pan/tilt widget) and its controller (not owned):
  // the wall's reports reach the controller, the panel's strip slides it and the list.
  void setPanTilt(PanTiltPanel *panel, PanTiltController *controller);
  void setSettingsPanel(panel::SettingsPanelInterface *panel);
  panel::SettingsPanelInterface *settingsPanel() const { return settings_panel_; }
  QWidget *panTiltWidget() const { return pan_tilt_; }
  QWidget *playbackListWidget() const { return playback_list_; }
  QWidget *dropboxListWidget() const { return dropbox_list_; }

  // Top-bar controls.
  ImageButton *layoutButton(int index) const { return layout_buttons_[index]; }  // 0..2: 1, 4, 6
  ImageButton *fullScreenButton() const { return full_screen_button_; }
  ImageButton *allButton() const { return all_button_; }
  ImageButton *playBackMenuButton() const { return play_back_menu_button_; }
  ImageButton *cameraListButton() const { return camera_list_button_; }
  ImageButton *localSearchListButton() const { return local_search_list_button_; }
  ImageButton *playButton() const { return play_button_; }
  ImageButton *pauseButton() const { return pause_button_; }
  ImageButton *stopButton() const { return stop_button_; }
  browse::TimeSlider *timeSlider() const { return time_slider_; }
  QWidget *logoView() const { return logo_view_; }

  // Playback tile.
  void playVideo();
  void pauseVideo();
  void stopVideo();
  void myCustomDragMethod(int second);
  // The all-function menu (tags 0-5) and the playback menu (local, SD card, Dropbox), built
  // afresh each time; they open just below their buttons. Returned for the tests.
  QMenu *allMenuAction();
  QMenu *showPlayBackMenu();
  void allChannelSetting(int tag);

  // Notification handlers with typed payloads; a payload that lacks a key is ignored.
  void handleSDFileListDoubleClickedPlay(const QVariantMap &info);  // camName, camID, camPassword, file
  void handlePlayback(const QString &path);
  void handleDropboxPlayback(const QVariantMap &info);  // camID, time
  void handleChangePasswordFromSetting(const QVariantMap &info);  // camID, camPassword, camName
  // "camera settings": opens the separate settings window for `node`, or closes the one that is
  // open (one at a time). `listDelegate` answers the window's camera-list questions.
  void handleXNVShowSetting(const tree::SimpleNodeData &node, ui::OstrelDelegate *listDelegate = nullptr);
  settings::xnv::XNVSettingView *xnvSettingView() const;

  // The View menu with its shortcuts, added to the window's menu bar.
  QMenu *buildViewMenu();

  // The camera list, which answers the delegate's list operations (1-4 and 10) for whoever holds
  // this window as its delegate. Not owned; `owner` (when given) tells when it is gone, after
  // which those operations answer as if there were no list.
  void setCameraListDelegate(ui::OstrelDelegate *list, QObject *owner = nullptr);

  // OstrelDelegate
  QString shouldAllowUpdateCamera(const QString &camID, tree::SimpleNodeData *node) override;
  QString shouldAllowAddingCamera(const QString &camID) override;
  void cameraInfoUpdated(const QString &name, const QString &camID, const QString &password, bool isAdd,
                         tree::SimpleNodeData *node) override;
  void OneFieldInputWithNewString(const QString &text, const QString &camID, const QString &camName,
                                  int operation) override;
  void addNewItemToCameraList(const QString &name, const QString &camID, const QString &password) override;
  void setCurrentLayoutImage(int layout) override;
  void updatePlaybackState(int state) override;
  void setMaxValue(double value) override;
  void setMinValue(double value) override;
  void setDoubleValue(double value) override;
  void updatePanTileControlViewStatus(bool canPanTilt) override;
  void closePanTiltSettingWindow(int channel) override;
  // The separate settings window has closed: the next "camera settings" opens a new one.
  void closeSettingWindow() override;
  // A separate window (settings or add window) has closed: the top bar's mode-managed buttons
  // take the state of the current pane mode again.
  void handleXNVWindowClose();
  bool isCloseSettingWindow() const { return is_close_setting_window_; }
  void setIsCloseSettingWindow(bool v) { is_close_setting_window_ = v; }

 signals:
  // Leaving the Dropbox pane: its browser stops any download ("handleDropboxDisConnect").
  void handleDropboxDisConnect();

 protected:
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Both quits' steps; false when the sequence has run already.
  bool runQuitSequence(bool windows);
  ui::OstrelDelegate *cameraListDelegate() const;
  ImageButton *makeBarButton(const char *name, const char *image, const char *pressed, const char *tip);
  void applyPaneAction(const PaneAction &action);
  void applyPaneView();
  void placePaneChildren();
  void placeSettingsPanel();
  void adoptPaneChild(QWidget *&slot, QWidget *widget);
  QMenu *popUpBelow(QMenu *menu, QWidget *button);

  PaneState pane_state_;
  PaneFlags pane_flags_;
  PaneHooks pane_hooks_;
  QWidget *playback_list_ = nullptr;
  QWidget *dropbox_list_ = nullptr;
  QWidget *pan_tilt_ = nullptr;
  panel::SettingsPanelInterface *settings_panel_ = nullptr;
  QPointer<PanTiltController> pan_tilt_controller_;
  ImageButton *layout_buttons_[3] = {};
  ImageButton *full_screen_button_ = nullptr;
  ImageButton *all_button_ = nullptr;
  ImageButton *play_back_menu_button_ = nullptr;
  ImageButton *camera_list_button_ = nullptr;
  ImageButton *local_search_list_button_ = nullptr;
  ImageButton *play_button_ = nullptr;
  ImageButton *pause_button_ = nullptr;
  ImageButton *stop_button_ = nullptr;
  browse::TimeSlider *time_slider_ = nullptr;

  ui::SettingsFile settings_;
  ui::WallInterface *wall_ = nullptr;
  UpView *up_view_ = nullptr;
  QWidget *pane_ = nullptr;
  QWidget *pane_content_ = nullptr;
  QWidget *wall_host_ = nullptr;
  QWidget *logo_view_ = nullptr;
  ImageButton *mute_button_ = nullptr;
  QSlider *sound_slider_ = nullptr;
  std::function<void(int)> change_volume_;
  std::function<void()> save_camera_list_;
  std::function<void()> shutdown_;
  bool is_mute_ = false;
  int value_of_volume_ = 0;
  int current_channel_num_ = 0;
  bool app_exit_ = false;
  bool is_close_setting_window_ = false;
  QPointer<settings::xnv::XNVSettingView> xnv_setting_view_;
  ui::OstrelDelegate *camera_list_delegate_ = nullptr;
  QPointer<QObject> camera_list_owner_;
  bool camera_list_owned_ = false;
};

}  // namespace ostrel::app
