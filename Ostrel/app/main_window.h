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
#include <functional>
#include <vector>

#include "app/ostrel_delegate.h"
#include "app/settings_file.h"

namespace ostrel::app {

class ImageButton;
class WallInterface;

// The bar above the wall: its background picture, the logo and the sound controls; later parts
// add their buttons to it.
class UpView : public QWidget {
  Q_OBJECT

 public:
  explicit UpView(QWidget *parent = nullptr);
  static constexpr int kHeight = 52;
  static constexpr QRgb kBackground = 0xFF24323F;  // the picture's colour, also drawn without it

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

class MainWindow : public QMainWindow, public OstrelDelegate {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1120;
  static constexpr int kHeight = 716;
  static constexpr int kPaneWidth = 228;
  static constexpr int kPaneHeight = 664;
  static constexpr QRgb kPaneBackground = 0xFFDCE2E8;

  explicit MainWindow(QWidget *parent = nullptr);
  ~MainWindow() override;

  // Opens the window at its least size again (after the menu bar has been filled).
  void fitToContent();

  // The settings file the window reads and writes (mute and volume).
  void setSettingsFile(SettingsFile file) { settings_ = std::move(file); }
  SettingsFile &settingsFile() { return settings_; }

  // The wall: its widget fills the right-hand side; the window becomes its delegate. Not owned.
  void setWall(WallInterface *wall);
  WallInterface *wall() const { return wall_; }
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
  // The quit sequence: the wall stores its tiles and stops them, the camera tree is saved, the
  // receive thread and the engine are stopped, then the application is asked to quit. Runs
  // once; a second call only says so.
  void handleWindowWillClose();

  // The live layout to return to after a playback, search or settings mode.
  int currentChannelNum() const { return current_channel_num_; }
  void setCurrentChannelNum(int layout) { current_channel_num_ = layout; }
  bool appExit() const { return app_exit_; }

  // OstrelDelegate
  void closeSettingWindow() override { is_close_setting_window_ = true; }
  bool isCloseSettingWindow() const { return is_close_setting_window_; }
  void setIsCloseSettingWindow(bool v) { is_close_setting_window_ = v; }

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:

  SettingsFile settings_;
  WallInterface *wall_ = nullptr;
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
};

}  // namespace ostrel::app
