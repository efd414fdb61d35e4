// Everything the viewer is made of, wired the way the program runs it: the wall of tiles, the
// shell (settings, shared model, engine, receive thread, main window), the camera list, the
// settings panel, the playback pane (local and SD-card recordings) and the Dropbox pane.
//
// main() makes one after the application object, starts it and runs the event loop; the
// end-to-end tests make one in their own process and drive its widgets as a user does.
#pragma once

#include <QTimer>
#include <memory>

#include "app/application.h"
#include "app/main_window.h"
#include "app/small_windows.h"
#include "app/panel_mount.h"
#include "tree/tree_ports.h"

namespace ostrel::browse {
class DropboxBrowser;
class DropboxPane;
class PlaybackListModel;
class PlaybackOutlineView;
class SdListController;
}  // namespace ostrel::browse
namespace ostrel::tree {
class CameraListController;
}
namespace ostrel::view {
class RightView;
}

namespace ostrel::app {

class ViewerWiring {
 public:
  ViewerWiring();
  ~ViewerWiring();
  ViewerWiring(const ViewerWiring &) = delete;
  ViewerWiring &operator=(const ViewerWiring &) = delete;

  Application &shell() { return *shell_; }
  // Runs the start-up; false when a step ended it (shell().exitCode() is then the status).
  bool start();
  // Stops the receive thread and the engine (after the event loop).
  void shutdown() { shell_->shutdown(); }

  // The pieces, once start() has built them (null before).
  view::RightView *wall() const { return wall_.get(); }
  MainWindow *window() const { return shell_->window(); }
  tree::CameraListController *cameraList() const { return camera_list_.get(); }
  browse::PlaybackOutlineView *playbackList() const { return playback_view_; }
  browse::PlaybackListModel *playbackModel() const { return playback_model_; }
  browse::SdListController *sdList() const { return sd_list_; }
  browse::DropboxPane *dropboxPane() const { return dropbox_pane_; }
  browse::DropboxBrowser *dropboxBrowser() const { return dropbox_browser_; }

 private:
  bool buildCameraList();
  void buildPlaybackPane(MainWindow::PaneHooks &pane);
  void buildDropboxPane(MainWindow::PaneHooks &pane);

  // Declared in the order they must go in reverse: the wall outlives the shell, which hands it
  // back when it ends, the settings panel's logic outlives the window that deletes the panel, and
  // the port the panel unbinds itself from when it goes outlives the panel.
  std::unique_ptr<view::RightView> wall_;
  app::PanelTreePort settings_panel_port_;
  std::unique_ptr<app::PanelMount> settings_panel_;
  std::unique_ptr<Application> shell_;
  std::unique_ptr<tree::WallInterfaceTreeWall> tree_wall_;
  app::PolledTreeEngine tree_engine_;
  std::unique_ptr<tree::CameraListController> camera_list_;
  QTimer firmware_skip_reset_;

  // Owned by the window once built.
  browse::PlaybackOutlineView *playback_view_ = nullptr;
  browse::PlaybackListModel *playback_model_ = nullptr;
  browse::SdListController *sd_list_ = nullptr;
  browse::DropboxPane *dropbox_pane_ = nullptr;
  browse::DropboxBrowser *dropbox_browser_ = nullptr;
};

}  // namespace ostrel::app
