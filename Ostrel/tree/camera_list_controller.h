// The left pane's camera list: owns the tree and its file, the view, the dialogs and the list
// commands, the LAN search folder, the start's model-ID query and the supported-types chain.
// Everything runs on the GUI thread: the shared model's signals arrive there already.
//
// Mounting: create it with its ports, call initCameraList() during start-up, give widget() to
// the main window's left pane, and route the OstrelDelegate operations 1-4 and 10 to it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "ui/ostrel_delegate.h"
#include "tree/camera_list_file.h"
#include "tree/camera_row_delegate.h"
#include "tree/camera_tree.h"
#include "tree/camera_tree_model.h"
#include "tree/supported_types_chain.h"
#include "tree/tree_dialogs.h"
#include "tree/tree_ports.h"

class QAction;
class QMenu;
class QTreeView;

namespace ostrel::link {
class CamInfo;
class ShareData;
struct SettingsReply;
}  // namespace ostrel::link

namespace ostrel::tree {

// The page a LAN camera serves: "http://<camIP>" when camIP is a plain dotted IPv4 address (it
// comes from the LAN, so nothing else goes into a URL); empty otherwise.
std::optional<QUrl> CameraWebPageUrl(const QString &camIP);

class CameraListController : public QObject, public ui::OstrelDelegate {
  Q_OBJECT

 public:
  struct Ports {
    TreeWall *wall = nullptr;
    TreePanel *panel = nullptr;  // may be absent
    TreeEngine *engine = nullptr;
    link::ShareData *shareData = nullptr;  // may be absent (tests)
    QString archivePath;                   // empty: <support>/cameraList.data
    std::function<void(const QUrl &)> openUrl;  // default: the desktop's browser
  };

  explicit CameraListController(Ports ports, QObject *parent = nullptr);
  ~CameraListController() override;

  // Loads the archive (or starts and writes a new tree) and builds the view.
  void initCameraList();
  bool saveCameraList();
  // The one-shot start queries (model IDs, supported types), 0.5 s from now.
  void scheduleStartQueries();

  QTreeView *widget() const { return view_; }
  CameraTree *tree() const { return tree_.get(); }
  CameraTreeModel *model() const { return model_.get(); }
  CameraRowDelegate *rowDelegate() const { return delegate_; }
  // The menu-bar "Camera" menu (owned by the controller).
  QMenu *cameraMenu() const { return camera_menu_; }
  QAction *playAction() const { return play_action_; }
  QAction *editAction() const { return edit_action_; }
  QAction *videoAction() const { return video_action_; }
  QAction *nightModeAction() const { return night_action_; }
  QAction *sdCardPlaybackAction() const { return sd_action_; }
  QAction *addWindowAction() const { return add_window_action_; }
  // The right-click menu of a node (null for none); the caller owns it.
  QMenu *menuForNode(TreeNode *node);
  // The right-click menu of the empty space below the rows of "camera list": a new camera or
  // folder there. The caller owns it.
  QMenu *menuForEmptySpace();
  // A sample menu for a row ("Add package", "Remove '<row>'") whose items only log; null for a
  // negative row. The list shows menuForNode instead. The caller owns it.
  static QMenu *defaultMenuForRow(int row);

  void setShowCameraList(bool show);
  bool isShowCameraList() const { return model_->isShowCameraList(); }
  TreeNode *selectedNode() const;
  void selectNode(const TreeNode *node);
  // The command's node: the selected row's, else row 0's.
  TreeNode *commandNode() const;

  // ---- commands ----
  void playChannel();
  void playCamera();
  void autoSearchClicked();
  // A row's button (tag 0 in the camera-list pane, 1 in the LAN pane): a LAN row searches again or
  // opens its web page, delete mode asks to delete the row's node; otherwise handleShowSetting.
  void rowButtonClicked(int tag, qulonglong nodeId);
  void webConfigureClicked();
  void newCamera();
  void editCamera();
  void deleteCamera();
  void newFolder();
  void renameFolder();
  void deleteFolder();
  void getVideoSettings();
  void getNightModeSettings();
  void allChannelSetting(int tag);

  // ---- tree operations ----
  TreeNode *addContainerWithName(const QString &name, bool forAutoSearch);
  TreeNode *addLeafWithName(const QString &name, const QString &camID, const QString &password, bool forAutoSearch);
  TreeNode *addLeafWithNameForAutoSearch(const QString &camID, const QString &camIP);
  void editLeafWithName(const QString &name, const QString &camID, const QString &password, TreeNode *node);

  // ---- handlers ----
  // A tile drop: "payload" (the drag's bytes) and "channel" (the tile).
  void handleDraggingPlay(const QVariantMap &info);
  // "camID" and "camPassword".
  void handlePasswordChanged(const QVariantMap &info);
  void handleUpdateCamInfo(std::shared_ptr<link::CamInfo> info);
  void handleRefreshAutoSearchList();
  void sendQueryingForCamIDsWithTLVData();
  // A chain step without an answer.
  void sendQueryingForGetAllSupportedTypes();
  // An answer: the camera's bits are stored on every leaf with that ID, then the chain goes on.
  void supportedTypesAnswered(const QString &camID, int features);
  void skipFwUpgrade();
  void passwordOfSelectedNodeChanged(const QString &password);
  const SupportedTypesChain &chain() const { return chain_; }

  // The one-field answer for a node (0: the selection, as for answers from other openers).
  void oneFieldResult(const QString &text, const QString &camID, const QString &camName, int op, uint64_t nodeId);
  void camNameIDResult(const QString &name, const QString &camID, const QString &password, bool isAdd, uint64_t nodeId);

  // ---- OstrelDelegate ----
  QString shouldAllowUpdateCamera(const QString &camID, SimpleNodeData *node) override;
  QString shouldAllowAddingCamera(const QString &camID) override;
  void cameraInfoUpdated(const QString &name, const QString &camID, const QString &password, bool isAdd,
                         SimpleNodeData *node) override;
  void OneFieldInputWithNewString(const QString &text, const QString &camID, const QString &camName,
                                  int operation) override;
  void addNewItemToCameraList(const QString &name, const QString &camID, const QString &password) override;

  // The password of the first camera of "camera list" with `camID`; a null text when none has it.
  QString currentPasswordOf(const QString &camID) const;

  // The node of a record, for dialogs that hold one: the leaf whose record it is, else the one
  // leaf that still has the name, ID and password of a copy.
  TreeNode *nodeOfData(const SimpleNodeData *data) const;

 signals:
  // A row button asks the settings panel to show its node: 0 in the camera-list pane, 1 in the
  // LAN pane (searches, web pages and deletions are the list's own).
  void handleShowSetting(int tag, qulonglong nodeId);
  // The selected camera whose video or night-mode settings were asked for.
  void videoSettingsRequested(const QString &camName, const QString &camID, const QString &password);
  void nightModeSettingsRequested(const QString &camName, const QString &camID, const QString &password);
  // "camera settings" of a camera's menu: the main window opens or closes the settings window.
  void cameraSettingsRequested(const ostrel::tree::SimpleNodeData &node);
  // "SD card playback" of a camera's menu: the main window opens the SD-card browser.
  void sdCardPlaybackRequested(qulonglong nodeId);
  // "add window" of "camera list" (`cameraListRoot`) or of a user folder, with that folder.
  void addWindowRequested(const ostrel::tree::SimpleNodeData &folder, bool cameraListRoot);
  // The main window becomes key again after a dialog.
  void activateMainWindow();
  void selectionChanged(qulonglong nodeId);

 private:
  void buildView();
  void buildMenus();
  void updateActions();
  // "http://<camIP>" when the node's address is a dotted IPv4 address.
  void openWebPageOf(const TreeNode *node);
  // "camera list" and the user folders open the add window.
  bool isAddWindowNode(const TreeNode *node) const;
  void expandShown();
  void forgetCamerasBelow(TreeNode *node);
  // Carries the camera's folders (and its tiles' stores) over to its new name. False, with an
  // alert, when the new folders cannot be made: nothing has moved and the old name stays.
  bool followRename(const QString &camID, const QString &oldName, const QString &name);
  void endDeleteModeWhenEmpty();
  void onSettingsReply(const link::SettingsReply &reply);
  void onSupportedTypesSignal(const QString &featureSet);
  void openOneField(OneFieldInputController::Options o);
  QWidget *dialogParent() const;

  Ports ports_;
  std::unique_ptr<CameraListFile> file_;
  std::unique_ptr<CameraTree> tree_;
  std::unique_ptr<CameraTreeModel> model_;
  QTreeView *view_ = nullptr;  // owned by whoever mounts it, else deleted with the controller
  QPointer<QTreeView> view_guard_;
  CameraRowDelegate *delegate_ = nullptr;
  QMenu *camera_menu_ = nullptr;
  QAction *play_action_ = nullptr;
  QAction *edit_action_ = nullptr;
  QAction *settings_action_ = nullptr;
  QAction *video_action_ = nullptr;
  QAction *night_action_ = nullptr;
  QAction *sd_action_ = nullptr;
  QAction *add_window_action_ = nullptr;
  SupportedTypesChain chain_;
  QString answered_cam_;  // the camera of the last supported-types reply
  bool isDeleteState_ = false;
};

}  // namespace ostrel::tree
