#include "app/camera_menu_wiring.h"

#include <QTreeView>
#include <QPointer>

#include "app/add_window.h"
#include "app/main_window.h"
#include "browse/sd_list_controller.h"
#include "tree/camera_list_controller.h"
#include "view/right_view.h"

namespace ostrel::app {

AddWindow *openAddWindow(QWidget *parent, const tree::SimpleNodeData &folder, bool cameraListRoot,
                         OstrelDelegate *delegate) {
  auto *w = new AddWindow(cameraListRoot ? AddWindowVariant::XNVAddWindow : AddWindowVariant::XNVSubFolderAddWindow,
                          parent);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setNodeData(folder);
  w->setOspDelegate(delegate);
  // Opened from the menu, the window has no settings panel to hand back to: its work done, it closes.
  QObject::connect(w, &AddWindow::handleShowSetting, w, &QWidget::close, Qt::QueuedConnection);
  w->show();
  w->activateWindow();
  return w;
}

void connectCameraMenu(MainWindow *window, tree::CameraListController *list, browse::SdListController *sd) {
  QObject::connect(list, &tree::CameraListController::sdCardPlaybackRequested, window, [window, list, sd](qulonglong id) {
    tree::TreeNode *n = list->tree() != nullptr ? list->tree()->find(id) : nullptr;
    // The camera may have been deleted since the menu opened.
    if (n == nullptr || !list->tree()->isUserCamera(n)) return;
    const tree::SimpleNodeData cam = n->data;
    window->showSDPlayBackListScrollView();
    if (sd != nullptr) sd->retrieveFileListFromSD(cam.camID, cam.password, cam.name);
  });
  QObject::connect(list, &tree::CameraListController::addWindowRequested, window,
                   [window, list](const tree::SimpleNodeData &folder, bool root) {
                     AddWindow *w = openAddWindow(window, folder, root, list);
                     QObject::connect(w, &AddWindow::handleXNVWindowClose, window, &MainWindow::handleXNVWindowClose);
                   });
}

void connectCameraListPane(MainWindow::PaneHooks &pane, tree::CameraListController *list) {
  // The hooks may outlive the list at shutdown.
  QPointer<tree::CameraListController> guard(list);
  pane.reloadCameraList = [guard] {
    if (guard && guard->widget()) guard->widget()->viewport()->update();
  };
  pane.outlineTag = [guard](int tag) {
    if (guard) guard->setShowCameraList(tag == 0);
  };
}

void connectTilePasswords(view::RightView *wall, tree::CameraListController *list) {
  // The wall may outlive the list at shutdown.
  QPointer<tree::CameraListController> guard(list);
  wall->setPasswordLookup([guard](const QString &camID) { return guard ? guard->currentPasswordOf(camID) : QString(); });
}

}  // namespace ostrel::app
