/*
 * Ties the camera list's menu requests to the main window, the add window and the SD-card playback
 * model, and fills the window's pane hooks and the wall's password lookup. Each hook and lookup
 * reaches the list through a QPointer, so after the list is destroyed it does nothing or returns
 * an empty password. SdCardCameras turns the list's current tree into the rows the SD-card pane
 * shows.
 */
#include "app/camera_menu_wiring.h"

#include <QTreeView>
#include <QPointer>

#include "app/add_window.h"
#include "app/main_window.h"
#include "link/cam_info.h"
#include "link/share_data.h"
#include "tree/camera_list_controller.h"
#include "view/right_view.h"

namespace ostrel::app {

AddWindow *openAddWindow(QWidget *parent, const tree::SimpleNodeData &folder, bool cameraListRoot,
                         ui::OstrelDelegate *delegate) {
  // The add window's variant follows `cameraListRoot` only; the folder data is handed over
  // separately by setNodeData.
  auto *w = new AddWindow(cameraListRoot ? AddWindowVariant::XNVAddWindow : AddWindowVariant::XNVSubFolderAddWindow,
                          parent);
  // Nobody keeps the returned pointer for long: closing the window deletes it.
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setNodeData(folder);
  w->setOspDelegate(delegate);
  // Opened from the menu, the window has no settings panel to hand back to: its work done, it closes.
  QObject::connect(w, &AddWindow::handleShowSetting, w, &QWidget::close, Qt::QueuedConnection);
  w->showCentredOver(parent);
  return w;
}

void connectCameraMenu(MainWindow *window, tree::CameraListController *list, browse::PlaybackListModel *playback) {
  QObject::connect(list, &tree::CameraListController::sdCardPlaybackRequested, window,
                   [window, list, playback](qulonglong id) {
                     // The id is looked up afresh in the current tree, which may be absent; a
                     // missing node and a node that is not a user camera both end the request
                     // quietly.
                     tree::TreeNode *n = list->tree() != nullptr ? list->tree()->find(id) : nullptr;
                     // The camera may have been deleted since the menu opened.
                     if (n == nullptr || !list->tree()->isUserCamera(n)) return;
                     const QString camID = n->data.camID;
                     // The pane is shown first because opening it refills the playback model's
                     // SD-card cameras through fillSdCardItems, so the search below runs over the
                     // fresh rows.
                     window->showSDPlayBackListScrollView();
                     if (playback == nullptr) return;
                     // The pane lists the SD-card cameras; this one is chosen as a click would.
                     const std::vector<browse::SdCamera> &cameras = playback->sdCameras();
                     // The first row with the same camID is selected; when none matches, the pane
                     // stays open with no camera chosen.
                     for (size_t row = 0; row < cameras.size(); ++row) {
                       if (cameras[row].camID != camID) continue;
                       playback->selectCamera(static_cast<int>(row));
                       return;
                     }
                   });
  QObject::connect(list, &tree::CameraListController::addWindowRequested, window,
                   [window, list](const tree::SimpleNodeData &folder, bool root) {
                     // Each new add window gets its own connection of handleXNVWindowClose to the
                     // main window; it goes away with the window.
                     AddWindow *w = openAddWindow(window, folder, root, list);
                     QObject::connect(w, &AddWindow::handleXNVWindowClose, window, &MainWindow::handleXNVWindowClose);
                   });
}

void connectCameraListPane(MainWindow::PaneHooks &pane, tree::CameraListController *list) {
  // The hooks may outlive the list at shutdown.
  QPointer<tree::CameraListController> guard(list);
  pane.reloadCameraList = [guard] {
    // Only the list's viewport is repainted; the tree itself is not reloaded here.
    if (guard && guard->widget()) guard->widget()->viewport()->update();
  };
  pane.outlineTag = [guard](int tag) {
    // Tag 0 shows "camera list"; every other tag hides it.
    if (guard) guard->setShowCameraList(tag == 0);
  };
}

void connectTilePasswords(view::RightView *wall, tree::CameraListController *list) {
  // The wall may outlive the list at shutdown.
  QPointer<tree::CameraListController> guard(list);
  // After the list is gone every lookup gives an empty QString.
  wall->setPasswordLookup([guard](const QString &camID) { return guard ? guard->currentPasswordOf(camID) : QString(); });
}

// Walks cameraLeaves() in its order and skips models without SD-card support. With a ShareData
// whose record for the camera exists, canDelete is bit 0x08 of the first functionBits() element;
// otherwise it stays as the SdCamera was built.
std::vector<browse::SdCamera> SdCardCameras(const tree::CameraListController &list, link::ShareData *model) {
  std::vector<browse::SdCamera> out;
  if (list.tree() == nullptr) return out;
  for (const tree::TreeNode *n : list.tree()->cameraLeaves()) {
    const tree::SimpleNodeData &d = n->data;
    if (!link::CamInfo::isSdCardSupported(d.camModel)) continue;
    browse::SdCamera c{d.name, d.camID, d.password};
    if (model != nullptr) {
      if (std::shared_ptr<link::CamInfo> info = model->GetCamInfo(d.camID))
        c.canDelete = (info->functionBits()[0] & 0x08) != 0;
    }
    out.push_back(std::move(c));
  }
  return out;
}

void connectSdCardPane(MainWindow::PaneHooks &pane, tree::CameraListController *list,
                       browse::PlaybackListModel *playback) {
  // The hooks may outlive the list at shutdown.
  QPointer<tree::CameraListController> guard(list);
  QPointer<browse::PlaybackListModel> model(playback);
  pane.fillSdCardItems = [guard, model] {
    // Both objects must still exist; the cameras are rebuilt in full on every call, with the
    // ShareData instance of that moment.
    if (guard && model) model->setSdCameras(SdCardCameras(*guard, link::ShareData::instance()));
  };
}

}  // namespace ostrel::app
