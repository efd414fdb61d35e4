// The camera menu's commands that leave the camera list: "SD card playback" opens the SD-card
// pane on the camera's recordings, and "add window" opens the add window of "camera list" or of
// a user folder. Also what the SD-card pane takes from the camera list: its cameras.
#pragma once

#include <vector>

#include "app/main_window.h"
#include "browse/playback_list.h"

namespace ostrel::link {
class ShareData;
}
namespace ostrel::view {
class RightView;
}
namespace ostrel::tree {
class CameraListController;
class SimpleNodeData;
}  // namespace ostrel::tree

class QWidget;

namespace ostrel::ui {
class OstrelDelegate;
}

namespace ostrel::app {

class AddWindow;

// A new add window for `folder`, shown: `XNVAddWindow` for "camera list", `XNVSubFolderAddWindow`
// for a user folder, with the folder as its node. It is deleted when closed, and closes itself once
// it has done its work (or is cancelled).
AddWindow *openAddWindow(QWidget *parent, const tree::SimpleNodeData &folder, bool cameraListRoot,
                         ui::OstrelDelegate *delegate);

// Ties the list's "SD card playback" and "add window" requests to the window and the playback
// list (whose SD-card pane then lists that camera's recordings).
void connectCameraMenu(MainWindow *window, tree::CameraListController *list, browse::PlaybackListModel *playback);

// The cameras of "camera list", depth first, whose model records on an SD card; a camera whose
// record (in `model`, when given) says so may delete its recordings.
std::vector<browse::SdCamera> SdCardCameras(const tree::CameraListController &list, link::ShareData *model);
// The SD-card pane shows those cameras each time the window opens it.
void connectSdCardPane(MainWindow::PaneHooks &pane, tree::CameraListController *list,
                       browse::PlaybackListModel *playback);

// What the window's pane changes ask of the camera list: a repaint when it comes back, and the
// folder it shows (tag 0 "camera list", tag 1 the LAN search results, whose row clicks then carry
// pane tag 1).
void connectCameraListPane(MainWindow::PaneHooks &pane, tree::CameraListController *list);

// The wall's tiles play a camera again with the camera list's current password, so an edit in
// the list reaches a tile that was played before it.
void connectTilePasswords(view::RightView *wall, tree::CameraListController *list);

}  // namespace ostrel::app
