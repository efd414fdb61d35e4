/*
 * Owns the camera tree's file, model, view and menus, and turns clicks, drags and dialog results
 * into tree edits, saves, and calls on the wall, engine and settings panel passed in through
 * Ports. initCameraList must run first, because it loads the tree, builds the model, and then
 * builds the view and menus that the other methods use. Dialogs report back through
 * camNameIDResult and oneFieldResult, which look the node up again by id, so a node removed in the
 * meantime is skipped. ShareData's signals keep online state, model numbers and supported-feature
 * bits current, and they rebuild the LAN search folder from the link's local camera list.
 */
#include "tree/camera_list_controller.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMenu>
#include <QPalette>
#include <QTimer>
#include <QTreeView>

#include "ui/error_alert.h"
#include "ui/storage_folders.h"
#include "ui/strings.h"
#include "link/cam_info.h"
#include "link/link_state.h"
#include "link/path.h"
#include "link/share_data.h"
#include "tree/show_setting.h"
#include "base/log.h"
#include "pictures/pictures.h"
#include "base/wsq_codes.h"

namespace ostrel::tree {

using ui::localized;

namespace {

bool IsDottedIPv4(const QString &text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (const QString &p : parts) {
    if (p.isEmpty() || p.size() > 3) return false;
    for (QChar c : p) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    if (p.toInt() > 255) return false;
  }
  return true;
}

}  // namespace

CameraListController::CameraListController(Ports ports, QObject *parent) : QObject(parent), ports_(std::move(ports)) {
  // An empty archivePath in Ports selects CameraListFile's default location.
  file_ = std::make_unique<CameraListFile>(ports_.archivePath.isEmpty() ? CameraListFile::defaultPath()
                                                                        : ports_.archivePath);
  // Ports may carry its own URL opener; without one, URLs go to QDesktopServices.
  if (!ports_.openUrl) ports_.openUrl = [](const QUrl &u) { QDesktopServices::openUrl(u); };
  // Without ShareData no link signal is connected, so online states, models and feature answers
  // never reach the tree.
  if (ports_.shareData != nullptr) {
    link::ShareData *sd = ports_.shareData;
    connect(sd, &link::ShareData::RefreshAutoSearchList, this, &CameraListController::handleRefreshAutoSearchList);
    connect(sd, &link::ShareData::handleUpdateCamInfo, this, &CameraListController::handleUpdateCamInfo);
    connect(sd, &link::ShareData::settingsReplyArrived, this, &CameraListController::onSettingsReply);
    connect(sd, &link::ShareData::sendQueryingForGetAllSupportedTypes, this,
            &CameraListController::onSupportedTypesSignal);
  }
}

CameraListController::~CameraListController() {
  // The drop handler captures this. Clearing it first keeps a drop that arrives while members are
  // being destroyed from calling saveCameraList.
  if (model_) model_->setDropHandler(nullptr);
  // The view belongs to the pane once mounted; a view never mounted goes with us.
  if (view_guard_ && view_guard_->parent() == nullptr) delete view_guard_.data();
  // The camera menu is created without a parent, so the controller deletes it itself.
  delete camera_menu_;
}

void CameraListController::initCameraList() {
  // The two fixed folders are named with looked-up texts, so they show in the current language.
  CameraListFile::Loaded l = file_->load(localized("camera list"), localized("auto search list"));
  tree_ = std::move(l.tree);
  model_ = std::make_unique<CameraTreeModel>(tree_.get());
  // Every drop that the model accepts rewrites the list file.
  model_->setDropHandler([this] { saveCameraList(); });
  // The order matters: the view needs model_, and buildMenus ends with updateActions, which reads
  // the view's selection.
  buildView();
  buildMenus();
}

bool CameraListController::saveCameraList() { return tree_ && file_->save(*tree_); }

void CameraListController::scheduleStartQueries() {
  // Both queries run 500 ms later on this object's thread. With this as the context object, a
  // query is dropped if the controller is destroyed first.
  QTimer::singleShot(500, this, &CameraListController::sendQueryingForCamIDsWithTLVData);
  QTimer::singleShot(500, this, &CameraListController::sendQueryingForGetAllSupportedTypes);
}

namespace {

// Each repaint of the list is one thumbnail pass: the thumbnail folder's change notices are read
// once for all the rows it draws.
class CameraListView : public QTreeView {
 protected:
  void paintEvent(QPaintEvent *event) override {
    // The pass object lives across the base class's paint, so every row the delegate draws in this
    // repaint shares it; it ends when the paint returns.
    CameraRowDelegate::PaintPass pass;
    QTreeView::paintEvent(event);
  }
};

}  // namespace

void CameraListController::buildView() {
  view_ = new CameraListView();
  // The guard follows the view, so the destructor can tell whether the view still exists and has
  // no parent.
  view_guard_ = view_;
  view_->setObjectName(QStringLiteral("camListOV"));
  view_->setHeaderHidden(true);
  view_->setModel(model_.get());
  // Rows are never edited in place; names change only through the dialogs.
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setDragEnabled(true);
  view_->setAcceptDrops(true);
  view_->setDropIndicatorShown(true);
  view_->setDragDropMode(QAbstractItemView::DragDrop);
  view_->setDefaultDropAction(Qt::CopyAction);
  view_->setUniformRowHeights(false);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->setMouseTracking(true);
  // Names are drawn white (offline cameras red): the list has a dark ground.
  QPalette pal = view_->palette();
  // Fills the view's base colour, behind the rows, with a dark grey.
  pal.setColor(QPalette::Base, QColor(0x2e, 0x33, 0x3a));
  view_->setPalette(pal);
  pictures::drawBehind(view_, "myOutlineView_background.png");
  delegate_ = new CameraRowDelegate(view_);
  // The delegate gets a model number for each camera ID. The lookup gives 0 when there is no
  // ShareData, or when the link has no info for that ID.
  delegate_->setModelLookup([this](const QString &id) {
    if (ports_.shareData == nullptr) return 0;
    std::shared_ptr<link::CamInfo> ci = ports_.shareData->GetCamInfo(id);
    return ci ? static_cast<int>(ci->modelID()) : 0;
  });
  view_->setItemDelegate(delegate_);
  // A narrow step per folder level: the pane is 228 wide, and a camera three folders down still
  // keeps its name and its button inside it.
  view_->setIndentation(12);
  // Each row button is routed to rowButtonClicked, which decides what that click means.
  connect(delegate_, &CameraRowDelegate::handleShowSetting, this, &CameraListController::rowButtonClicked);
  connect(view_, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
    // On a double-click, a user camera plays and the auto-search folder searches again. Any other
    // folder except the camera list toggles open or closed. A LAN result, being neither, does
    // nothing.
    TreeNode *n = model_->nodeOf(index);
    if (n == nullptr) return;
    if (tree_->isUserCamera(n)) {
      playChannel();
    } else if (n == tree_->autoSearchList()) {
      autoSearchClicked();
    } else if (n->data.container && n != tree_->cameraList()) {
      view_->setExpanded(index, !view_->isExpanded(index));
    }
  });
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
    const QModelIndex index = view_->indexAt(pos);
    QMenu *m = nullptr;
    if (index.isValid()) {
      // Right-clicking a row first makes it the current selection, so menu commands that read
      // selectedNode act on that row.
      view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
      m = menuForNode(model_->nodeOf(index));
    } else if (isShowCameraList()) {
      // Empty space below the rows: what is made goes into "camera list", so nothing stays
      // selected that the insertion rule would put it beside.
      view_->clearSelection();
      view_->selectionModel()->clearCurrentIndex();
      m = menuForEmptySpace();
    }
    if (m == nullptr) return;
    // A new menu is built for each request, and it deletes itself once closed.
    m->setAttribute(Qt::WA_DeleteOnClose);
    m->popup(view_->viewport()->mapToGlobal(pos));
  });
  // Every selection change refreshes which actions are enabled and emits the new node's id, or 0
  // when nothing is selected.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    TreeNode *n = selectedNode();
    updateActions();
    emit selectionChanged(n != nullptr ? n->id() : 0);
    // A LAN result fills the settings panel's add form a moment later, unless the panel is shown.
    if (n != nullptr && !isShowCameraList() && n != tree_->autoSearchList() && ports_.panel != nullptr &&
        !ports_.panel->isShown()) {
      const uint64_t id = n->id();
      // After 100 ms the node must still be the one selected. Clicking quickly through several
      // results therefore fills the add form only for the last one.
      QTimer::singleShot(100, this, [this, id] {
        TreeNode *sel = selectedNode();
        if (sel != nullptr && sel->id() == id && ports_.panel != nullptr) ports_.panel->fillAddFormFromLanResult(sel->data);
      });
    }
  });
  // A row added below a folder shows at once: the folder opens.
  connect(model_.get(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent) {
    // A row inserted at the top level has an invalid parent and expands nothing.
    if (parent.isValid()) view_->expand(parent);
  });
  // After a reset every folder is open again.
  connect(model_.get(), &QAbstractItemModel::modelReset, this, &CameraListController::expandShown);
  expandShown();
}

void CameraListController::expandShown() {
  // The view keeps no collapsed state: each reset or pane switch opens every folder.
  if (view_ != nullptr) view_->expandAll();
}

void CameraListController::setShowCameraList(bool show) {
  model_->setShowCameraList(show);
  // Pane tag 0 is the camera list and 1 the other pane; the delegate receives the tag with each
  // row button click.
  delegate_->setPaneTag(show ? 0 : 1);
  expandShown();
}

TreeNode *CameraListController::selectedNode() const {
  if (view_ == nullptr) return nullptr;
  // In single-selection mode there is at most one selected row, so the first one is the node.
  const QModelIndexList rows = view_->selectionModel()->selectedRows();
  return rows.isEmpty() ? nullptr : model_->nodeOf(rows.first());
}

void CameraListController::selectNode(const TreeNode *node) {
  const QModelIndex i = model_->indexOf(node);
  // A node that the model does not show gives an invalid index, and the selection stays as it was.
  if (i.isValid()) view_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
}

TreeNode *CameraListController::commandNode() const {
  TreeNode *n = selectedNode();
  if (n != nullptr) return n;
  // With nothing selected, commands act on the folder being shown, or on the root when the root
  // has no children.
  return tree_->root()->childCount() > 0 ? model_->shownFolder() : tree_->root();
}

QWidget *CameraListController::dialogParent() const { return view_ != nullptr ? view_->window() : nullptr; }

// ---------------------------------------------------------------------------------------------
// Menus

void CameraListController::buildMenus() {
  camera_menu_ = new QMenu(localized("Camera"));
  play_action_ = camera_menu_->addAction(localized("play on selected window"), this, &CameraListController::playChannel);
  edit_action_ = camera_menu_->addAction(localized("ID / Password setting"), this, &CameraListController::editCamera);
  settings_action_ = camera_menu_->addAction(localized("camera settings"), this, [this] {
    // This reads commandNode, not selectedNode, and still emits only for a user camera; it sends
    // the node's data record.
    if (TreeNode *n = commandNode(); n != nullptr && tree_->isUserCamera(n)) emit cameraSettingsRequested(n->data);
  });
  video_action_ = camera_menu_->addAction(localized("video setting"), this, &CameraListController::getVideoSettings);
  night_action_ =
      camera_menu_->addAction(localized("night mode control"), this, &CameraListController::getNightModeSettings);
  sd_action_ = camera_menu_->addAction(localized("SD card playback"), this, [this] {
    if (TreeNode *n = selectedNode(); n != nullptr && tree_->isUserCamera(n)) emit sdCardPlaybackRequested(n->id());
  });
  add_window_action_ = camera_menu_->addAction(localized("add window"), this, [this] {
    // With nothing selected the first camera (or folder) goes into "camera list".
    TreeNode *n = selectedNode();
    if (n == nullptr && isShowCameraList()) n = tree_->cameraList();
    // The second argument tells the receiver whether the node is the camera list itself rather
    // than a user folder.
    if (n != nullptr && isAddWindowNode(n)) emit addWindowRequested(n->data, n == tree_->cameraList());
  });
  updateActions();
}

bool CameraListController::isAddWindowNode(const TreeNode *node) const {
  return node != nullptr && (node == tree_->cameraList() || tree_->isUserFolder(node));
}

void CameraListController::updateActions() {
  TreeNode *n = selectedNode();
  // The camera-only commands are enabled only while a user camera is selected. Add window is also
  // enabled with nothing selected while the camera list is shown, matching the fallback in its
  // action.
  const bool camera = tree_ && tree_->isUserCamera(n);
  if (play_action_ != nullptr) play_action_->setEnabled(camera);
  if (edit_action_ != nullptr) edit_action_->setEnabled(camera);
  if (settings_action_ != nullptr) settings_action_->setEnabled(camera);
  if (video_action_ != nullptr) video_action_->setEnabled(camera);
  if (night_action_ != nullptr) night_action_->setEnabled(camera);
  if (sd_action_ != nullptr) sd_action_->setEnabled(camera);
  if (add_window_action_ != nullptr)
    add_window_action_->setEnabled(tree_ && (isAddWindowNode(n) || (n == nullptr && isShowCameraList())));
}

QMenu *CameraListController::menuForNode(TreeNode *node) {
  if (node == nullptr) return nullptr;
  // The menu's items depend on the kind of node: a user camera, a LAN result, the auto-search
  // folder, or a folder.
  auto *m = new QMenu(localized("camera list"));
  if (tree_->isUserCamera(node)) {
    m->addAction(localized("play on selected window"), this, &CameraListController::playChannel);
    m->addAction(localized("ID / Password setting"), this, &CameraListController::editCamera);
    m->addAction(localized("video setting"), this, &CameraListController::getVideoSettings);
    m->addAction(localized("night mode control"), this, &CameraListController::getNightModeSettings);
    // The init-capture copies the node's data when the menu is built, so the request carries the
    // record as it was at that moment.
    m->addAction(localized("camera settings"), this, [this, data = node->data] { emit cameraSettingsRequested(data); });
    m->addAction(localized("delete camera"), this, &CameraListController::deleteCamera);
    const qulonglong id = node->id();
    // The id is captured instead of the node pointer, so the receiver can look the camera up
    // again.
    m->addAction(localized("SD card playback"), this, [this, id] { emit sdCardPlaybackRequested(id); });
  } else if (tree_->isLanResult(node)) {
    m->addAction(localized("web configure"), this, &CameraListController::webConfigureClicked);
  } else if (node == tree_->autoSearchList()) {
    m->addAction(localized("auto search"), this, &CameraListController::autoSearchClicked);
  } else {
    m->addAction(localized("new camera"), this, &CameraListController::newCamera);
    m->addAction(localized("new folder"), this, &CameraListController::newFolder);
    if (tree_->isUserFolder(node)) {
      m->addAction(localized("rename folder"), this, &CameraListController::renameFolder);
      m->addAction(localized("delete folder"), this, &CameraListController::deleteFolder);
    }
    // Only the camera list and user folders get add window. The root flag is fixed when the menu
    // is built.
    if (isAddWindowNode(node))
      m->addAction(localized("add window"), this,
                   [this, data = node->data, root = node == tree_->cameraList()] { emit addWindowRequested(data, root); });
  }
  return m;
}

QMenu *CameraListController::menuForEmptySpace() {
  auto *m = new QMenu(localized("camera list"));
  m->setObjectName(QStringLiteral("emptySpaceMenu"));
  m->addAction(localized("new camera"), this, &CameraListController::newCamera);
  m->addAction(localized("new folder"), this, &CameraListController::newFolder);
  return m;
}

QMenu *CameraListController::defaultMenuForRow(int row) {
  if (row < 0) return nullptr;
  auto *m = new QMenu(QStringLiteral("Model browser context menu"));
  m->addAction(QStringLiteral("Add package"), [] {
    if (LogOn(LOG_INFO)) print_log("\n addSite!\n");
  });
  m->addAction(QStringLiteral("Remove '%1'").arg(row), [] {
    if (LogOn(LOG_INFO)) print_log("\n removeSite!\n");
  });
  return m;
}

// ---------------------------------------------------------------------------------------------
// Commands

void CameraListController::playChannel() {
  TreeNode *n = selectedNode();
  // The log shows -1 when nothing is selected.
  if (LogOn(LOG_WINDOW)) print_log("\n %s, selected row %d\n ", __func__, n != nullptr ? n->indexInParent() : -1);
  if (n == nullptr || !tree_->isUserCamera(n) || ports_.wall == nullptr) return;
  // A camera whose feature bits are not known yet, or which is offline, turns the wall's check
  // state on before anything plays.
  if (n->data.supported_features == 0 || !n->data.isOnline) ports_.wall->setCameraCheckState(true);
  // A stored password plays at once. Otherwise the password dialog opens, and oneFieldResult later
  // plays with the typed password under OneFieldInputOpPlayPassword, without storing it.
  if (!n->data.password.isEmpty()) {
    ports_.wall->playChannel(n->data.name, n->data.camID, n->data.password, QString());
    return;
  }
  OneFieldInputController::Options o;
  o.op = OneFieldInputOpPlayPassword;
  o.isSecureText = true;
  o.name_string = QStringLiteral("Password");
  o.camID = n->data.camID;
  o.camName = n->data.name;
  o.title = localized("play password");
  o.nodeId = n->id();
  openOneField(o);
}

// Same as playChannel, except that it plays with the stored password even when that password is
// empty.
void CameraListController::playCamera() {
  TreeNode *n = selectedNode();
  if (n == nullptr || !tree_->isUserCamera(n) || ports_.wall == nullptr) return;
  if (n->data.supported_features == 0 || !n->data.isOnline) ports_.wall->setCameraCheckState(true);
  ports_.wall->playChannel(n->data.name, n->data.camID, n->data.password, QString());
}

void CameraListController::rowButtonClicked(int tag, qulonglong nodeId) {
  // A nodeId of 0, or an id the tree no longer holds, gives a null node, which is classed as None
  // below.
  TreeNode *n = nodeId != 0 ? tree_->find(nodeId) : nullptr;
  if (n != nullptr) selectNode(n);
  tree::ShowSettingInput in;
  in.tag = tag;
  // The camera list and the auto-search folder are tested by identity before leaf-ness, so they
  // are never classed as an ordinary Folder or Camera.
  in.node = n == nullptr                   ? tree::ShowSettingNode::None
            : n == tree_->cameraList()     ? tree::ShowSettingNode::CameraListRoot
            : n == tree_->autoSearchList() ? tree::ShowSettingNode::AutoSearchFolder
            : n->isLeaf()                  ? tree::ShowSettingNode::Camera
                                           : tree::ShowSettingNode::Folder;
  // The global delete flag is read once, so the decision sees one consistent value.
  in.deleteCameraState = link::isDeleteCameraState.load();
  in.isDeleteState = isDeleteState_;
  in.panelShown = ports_.panel != nullptr && ports_.panel->isShown();
  in.cameraListHasChildren = tree_->cameraList()->childCount() > 0;
  const tree::ShowSettingDecision d = tree::decideShowSetting(in);
  // The decision's delete state is stored before acting, so the delete commands below run in the
  // updated state.
  isDeleteState_ = d.isDeleteState;
  switch (d.kind) {
    case tree::ShowSettingDecision::SearchAgain:
      autoSearchClicked();
      break;
    case tree::ShowSettingDecision::OpenWebPage:
      openWebPageOf(n);
      break;
    case tree::ShowSettingDecision::ConfirmDeleteFolder:
      deleteFolder();
      break;
    case tree::ShowSettingDecision::ConfirmDeleteCamera:
      deleteCamera();
      break;
    case tree::ShowSettingDecision::LeaveDeleteMode:
      link::isDeleteCameraState = false;
      break;
    case tree::ShowSettingDecision::RefuseRootDelete:
    case tree::ShowSettingDecision::SwallowClick:
      break;
    case tree::ShowSettingDecision::ShowPanel:
      // The settings panel shows (or hides) the node: its mount listens.
      emit handleShowSetting(tag, nodeId);
      break;
  }
  // Saving and repainting follow the action, so a deletion the action completes is both written
  // and shown.
  if (d.saveTree) saveCameraList();
  if (d.reloadList && view_ != nullptr) view_->viewport()->update();
}

void CameraListController::autoSearchClicked() {
  // Old results are cleared before the new search starts; the results come back through
  // handleRefreshAutoSearchList.
  tree_->removeAllChildren(tree_->autoSearchList());
  if (ports_.engine != nullptr) ports_.engine->autoSearch();
}

std::optional<QUrl> CameraWebPageUrl(const QString &camIP) {
  // Anything that is not a dotted IPv4 address, such as a host name or an empty string, gives no
  // URL.
  if (!IsDottedIPv4(camIP)) return std::nullopt;
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(camIP);
  return url;
}

void CameraListController::webConfigureClicked() { openWebPageOf(selectedNode()); }

void CameraListController::openWebPageOf(const TreeNode *n) {
  if (n == nullptr) return;
  if (LogOn(LOG_WINDOW)) {
    print_log("Web configure clicked, %s, %s\n", qPrintable(n->data.camID), qPrintable(n->data.camIP));
  }
  const std::optional<QUrl> url = CameraWebPageUrl(n->data.camIP);
  // An address that is not IPv4 is only logged; the user sees nothing.
  if (!url) {
    if (LogOn(LOG_INFO)) print_log("\n web page not opened: not an IPv4 address\n");
    return;
  }
  ports_.openUrl(*url);
}

void CameraListController::newCamera() {
  auto *d = new CamNameIDWindow(true, dialogParent());
  // The add dialog reports back through camNameIDResult with isAdd set.
  d->setResult([this](const QString &name, const QString &id, const QString &pw, bool add, uint64_t node) {
    camNameIDResult(name, id, pw, add, node);
  });
  // Before the add dialog accepts an ID, it asks the tree for the name of any camera that already
  // has that ID.
  d->setDuplicateCheck([this](const QString &id) { return shouldAllowAddingCamera(id); });
  d->open();
}

void CameraListController::editCamera() {
  TreeNode *n = commandNode();
  if (n == nullptr || !tree_->isUserCamera(n)) return;
  auto *d = new CamNameIDWindow(false, dialogParent());
  // The node id goes with the dialog, so the result edits this camera even if the selection
  // changes while the dialog is open.
  d->setValues(n->data.name, n->data.camID, n->data.password);
  d->setNodeId(n->id());
  d->setResult([this](const QString &name, const QString &id, const QString &pw, bool add, uint64_t node) {
    camNameIDResult(name, id, pw, add, node);
  });
  d->open();
}

void CameraListController::deleteCamera() {
  TreeNode *n = commandNode();
  if (n == nullptr || !tree_->isUserCamera(n)) return;
  if (LogOn(LOG_WINDOW)) print_log("\n[Orlet] Delete camera!");
  OneFieldInputController::Options o;
  o.op = OneFieldInputOpDeleteCamera;
  o.isMsgOnly = true;
  o.okBtn_caption = localized("ok");
  o.cancelBtn_caption = localized("cancel");
  o.name_string = QStringLiteral("%1\r(%2) ").arg(localized("are you sure you want to delete camera"), n->data.name);
  o.title = localized("delete camera");
  o.nodeId = n->id();
  // Nothing is removed yet; oneFieldResult removes the camera once the user confirms.
  openOneField(o);
}

void CameraListController::newFolder() {
  OneFieldInputController::Options o;
  o.op = OneFieldInputOpNewFolder;
  o.title = localized("new folder");
  // No node id is given, so the new folder's place is decided from the selection at the moment the
  // name comes back.
  openOneField(o);
}

void CameraListController::renameFolder() {
  // This uses selectedNode rather than commandNode, so with nothing selected it does nothing.
  TreeNode *n = selectedNode();
  if (n == nullptr || !tree_->isUserFolder(n)) return;
  OneFieldInputController::Options o;
  o.op = OneFieldInputOpRenameFolder;
  o.input_init_string = n->data.name;
  o.title = localized("rename folder");
  o.nodeId = n->id();
  openOneField(o);
}

void CameraListController::deleteFolder() {
  TreeNode *n = selectedNode();
  if (n == nullptr || !tree_->isUserFolder(n)) return;
  OneFieldInputController::Options o;
  o.op = OneFieldInputOpDeleteFolder;
  o.isMsgOnly = true;
  o.okBtn_caption = localized("ok");
  o.cancelBtn_caption = localized("cancel");
  o.name_string = QStringLiteral("%1\r(%2)\r%3 ")
                      .arg(localized("are you sure you want to delete folder"), n->data.name,
                           localized("and all the cameras in it?"));
  o.title = localized("delete folder");
  o.nodeId = n->id();
  openOneField(o);
}

void CameraListController::openOneField(OneFieldInputController::Options o) {
  // The dialog's answer arrives in oneFieldResult, carrying the op and node id set in the options.
  auto *d = new OneFieldInputController(o, dialogParent());
  d->setResult([this](const QString &text, const QString &id, const QString &name, int op, uint64_t node) {
    oneFieldResult(text, id, name, op, node);
  });
  // open() would make a confirmation window-modal only; it blocks the whole application.
  if (o.isMsgOnly) {
    d->show();
  } else {
    d->open();
  }
}

void CameraListController::getVideoSettings() {
  TreeNode *n = selectedNode();
  if (n == nullptr || !tree_->isUserCamera(n)) return;
  // The signal is emitted even without an engine, so listeners still learn which camera was asked
  // for.
  if (ports_.engine != nullptr) ports_.engine->getVideoSettings(n->data.camID);
  emit videoSettingsRequested(n->data.name, n->data.camID, n->data.password);
}

void CameraListController::getNightModeSettings() {
  TreeNode *n = selectedNode();
  if (n == nullptr || !tree_->isUserCamera(n)) return;
  if (ports_.engine != nullptr) ports_.engine->getNightModeSettings(n->data.camID);
  emit nightModeSettingsRequested(n->data.name, n->data.camID, n->data.password);
}

void CameraListController::allChannelSetting(int tag) {
  // Tags outside 0 to 5 are ignored.
  if (ports_.wall != nullptr && tag >= 0 && tag <= 5) ports_.wall->allChannelSetting(tag);
}

// ---------------------------------------------------------------------------------------------
// Tree operations

TreeNode *CameraListController::addContainerWithName(const QString &name, bool forAutoSearch) {
  // The core's insertionPlace picks the spot from the selection and the shown folder. Only user
  // folders are saved; auto-search folders are not.
  const Place p = tree_->insertionPlace(selectedNode(), model_->shownFolder(), forAutoSearch, true);
  TreeNode *n = tree_->insert(p, SimpleNodeData::nodeDataWithName(name));
  if (!forAutoSearch) saveCameraList();
  return n;
}

TreeNode *CameraListController::addLeafWithName(const QString &name, const QString &camID, const QString &password,
                                                bool forAutoSearch) {
  SimpleNodeData d = SimpleNodeData::nodeDataWithName(name);
  d.camID = camID;
  d.password = password;
  d.container = false;
  TreeNode *sel = selectedNode();
  // A camera added while the LAN pane is shown still goes into the camera list.
  if (sel != nullptr && !CameraTree::isWithin(sel, tree_->cameraList())) sel = nullptr;
  const Place p = tree_->insertionPlace(sel, tree_->cameraList(), forAutoSearch, false);
  TreeNode *n = tree_->insert(p, d);
  if (!forAutoSearch) saveCameraList();
  // A new camera triggers a model-ID query for its own ID and the next step of the
  // supported-features chain.
  if (ports_.engine != nullptr) ports_.engine->sendModelIdQueryForOne(camID);
  sendQueryingForGetAllSupportedTypes();
  return n;
}

TreeNode *CameraListController::addLeafWithNameForAutoSearch(const QString &camID, const QString &camIP) {
  SimpleNodeData d = SimpleNodeData::nodeDataWithName(camID);
  d.camID = camID;
  d.camIP = camIP;
  d.container = false;
  d.removable = false;
  // Each result is appended at the end and marked not removable. It is never saved, and
  // handleRefreshAutoSearchList sorts the folder afterwards.
  return tree_->insert(Place{tree_->autoSearchList(), tree_->autoSearchList()->childCount()}, d);
}

void CameraListController::editLeafWithName(const QString &name, const QString &camID, const QString &password,
                                            TreeNode *node) {
  if (node == nullptr || !tree_->isUserCamera(node)) return;
  const QString oldName = node->data.name;
  const QString oldID = node->data.camID;
  // The password is always taken, even when the new name is refused below.
  node->data.password = password;
  // With the ID unchanged, the name is taken if it is the same, if the ID is not a camera ID (and
  // so has no folders), or once followRename has succeeded.
  if (camID == oldID) {
    // The camera's snapshot and recording folders follow its name: a name they cannot follow is
    // not taken.
    if (name == oldName || !link::Path::isCameraID(camID) || followRename(camID, oldName, name)) node->data.name = name;
  } else {
    // A new ID resets the model and feature bits to 0, so the queries below fill them in again; no
    // folder is moved.
    node->data.name = name;
    node->data.camID = camID;
    node->data.camModel = 0;
    node->data.supported_features = 0;
  }
  // The node is marked changed before saving, and the queries run after the save.
  tree_->touch(node);
  saveCameraList();
  if (ports_.engine != nullptr) ports_.engine->sendModelIdQueryForOne(camID);
  sendQueryingForGetAllSupportedTypes();
}

bool CameraListController::followRename(const QString &camID, const QString &oldName, const QString &name) {
  // Names reach paths only through the path sanitiser.
  const QString tail = QStringLiteral("/L@%1-%2");
  struct Move {
    QString from, to;
  };
  const QString recordingRoot = link::Path::recordingBase() + QStringLiteral("Recording");
  const QString snapshotRoot = link::Path::snapshotBase() + QStringLiteral("Snapshots");
  const Move recordings{recordingRoot + tail.arg(link::Path::safeComponent(oldName), camID),
                        recordingRoot + tail.arg(link::Path::safeComponent(name), camID)};
  const Move snapshots{snapshotRoot + tail.arg(link::Path::safeComponent(oldName), camID),
                       snapshotRoot + tail.arg(link::Path::safeComponent(name), camID)};
  // Every folder that has something to take in is made before anything moves, so a name whose
  // folder cannot be made (something else stands at its name, the disk refuses) leaves the camera,
  // its tiles and its files as they were.
  for (const Move *m : {&recordings, &snapshots}) {
    // A move is skipped when the sanitised names give the same path, or when the old folder does
    // not exist.
    if (m->from == m->to || !QFileInfo(m->from).isDir()) continue;
    if (!ui::StorageFolders::makeCameraFolder(m->to)) {
      if (LogOn(LOG_ERR)) print_log("\n rename: %s cannot be made; the camera keeps its name\n", qPrintable(m->to));
      ui::ErrorAlert::ShowErrorSheet(localized("camera keeps its name").arg(QDir::toNativeSeparators(m->to)),
                                     dialogParent());
      return false;
    }
  }
  // The tiles first: a store still open in the folder would be written through a name it no
  // longer has. What they could not carry over stays, and the move leaves it be.
  const QStringList held =
      ports_.wall != nullptr ? ports_.wall->renameCamera(camID, name, recordings.from, recordings.to) : QStringList();
  for (const Move *m : {&recordings, &snapshots}) {
    if (m->from == m->to) continue;
    // The wall renames its tiles first and returns the paths it still holds; only the recordings
    // merge leaves those paths alone.
    const QStringList left = ui::StorageFolders::mergeFolder(m->from, m->to, m == &recordings ? held : QStringList());
    if (left.isEmpty()) continue;
    ui::ErrorAlert::ShowErrorSheet(
        localized("camera files left behind").arg(QDir::toNativeSeparators(m->to), QDir::toNativeSeparators(m->from)),
        dialogParent());
  }
  // The rename counts as done even if files were left behind; the sheets above have already told
  // the user.
  return true;
}

TreeNode *CameraListController::nodeOfData(const SimpleNodeData *data) const {
  if (data == nullptr) return nullptr;
  const QList<TreeNode *> leaves = tree_->cameraLeaves();
  for (TreeNode *n : leaves) {
    // The address is matched first, so a pointer into the tree itself always finds its node.
    if (&n->data == data) return n;
  }
  // A window that keeps a copy of the record (the separate settings window) names its camera by
  // the record as it was copied: the one leaf that still has that name, ID and password. None when
  // the camera has changed or gone since, or when two leaves match, so a stale copy edits nothing.
  TreeNode *match = nullptr;
  for (TreeNode *n : leaves) {
    if (n->data.camID != data->camID || n->data.name != data->name || n->data.password != data->password) continue;
    // A second leaf with the same name, ID and password means no match at all.
    if (match != nullptr) return nullptr;
    match = n;
  }
  return match;
}

void CameraListController::forgetCamerasBelow(TreeNode *node) {
  // A leaf stands for itself; a folder stands for every camera leaf below it.
  QList<TreeNode *> cams = node->isLeaf() ? QList<TreeNode *>{node} : CameraTree::leaves(node);
  for (TreeNode *c : cams) {
    // The wall forgets each camera's info, and the thumbnail is removed only for a valid camera
    // ID; a missing thumbnail is skipped.
    if (ports_.wall != nullptr) ports_.wall->clearCammeraInfo(c->data.camID);
    if (link::Path::isCameraID(c->data.camID)) {
      const QString thumb = link::Path::CameraImagePathForCamID(c->data.camID, false);
      if (!thumb.isEmpty() && QFile::exists(thumb)) QFile::remove(thumb);
    }
  }
}

void CameraListController::endDeleteModeWhenEmpty() {
  // When the last camera is gone, both the global delete flag and the controller's own flag are
  // cleared.
  if (tree_->cameraList()->childCount() == 0) {
    link::isDeleteCameraState = false;
    isDeleteState_ = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Dialog results

void CameraListController::camNameIDResult(const QString &name, const QString &camID, const QString &password,
                                           bool isAdd, uint64_t nodeId) {
  // A null name means the dialog was cancelled; the main window is reactivated on both paths.
  if (name.isNull()) {
    emit activateMainWindow();
    return;
  }
  if (isAdd) {
    addLeafWithName(name, camID, password, false);
  } else {
    // The edit acts on the camera the dialog was opened for, if it is still there.
    editLeafWithName(name, camID, password, tree_->find(nodeId));
  }
  emit activateMainWindow();
}

void CameraListController::oneFieldResult(const QString &text, const QString &camID, const QString &camName, int op,
                                          uint64_t nodeId) {
  if (text.isNull()) {
    emit activateMainWindow();
    return;
  }
  // A nodeId of 0, used for a new folder and by OneFieldInputWithNewString, falls back to the
  // current selection.
  TreeNode *node = nodeId != 0 ? tree_->find(nodeId) : selectedNode();
  switch (op) {
    case OneFieldInputOpDeleteCamera:
      // Non-removable nodes are kept. The node's cameras are forgotten before the node is removed,
      // because forgetCamerasBelow reads its leaves.
      if (node != nullptr && tree_->isUserCamera(node) && node->data.removable) {
        forgetCamerasBelow(node);
        tree_->remove(node);
        endDeleteModeWhenEmpty();
        saveCameraList();
      }
      break;
    case OneFieldInputOpNewFolder:
      addContainerWithName(text, false);
      break;
    case OneFieldInputOpRenameFolder:
      if (node != nullptr && tree_->isUserFolder(node)) {
        node->data.name = text;
        tree_->touch(node);
        saveCameraList();
      }
      break;
    case OneFieldInputOpDeleteFolder:
      if (node != nullptr && tree_->isUserFolder(node)) {
        forgetCamerasBelow(node);
        tree_->remove(node);
        endDeleteModeWhenEmpty();
        saveCameraList();
      }
      break;
    case OneFieldInputOpPlayPassword:
      // The typed password is used for this play only and is not stored.
      if (ports_.wall != nullptr) ports_.wall->playChannel(camName, camID, text, QString());
      break;
    case OneFieldInputOpSDCardPassword:
      if (node != nullptr && tree_->isUserCamera(node)) {
        // The SD-card password, unlike the play password, is stored and saved.
        node->data.password = text;
        saveCameraList();
      }
      break;
    default:
      if (LogOn(LOG_WINDOW)) print_log("\n Not supported op %d\n", op);
      break;
  }
  emit activateMainWindow();
}

QString CameraListController::shouldAllowUpdateCamera(const QString &camID, SimpleNodeData *node) {
  // Looks for another camera with this ID, leaving out the node that the record belongs to. A
  // stale copy matches no node, so no node is left out.
  return tree_->cameraNameWithID(camID, nodeOfData(node));
}

QString CameraListController::shouldAllowAddingCamera(const QString &camID) { return tree_->cameraNameWithID(camID); }

QString CameraListController::currentPasswordOf(const QString &camID) const {
  // The first leaf with the ID decides. A stored null password comes back as an empty non-null
  // string, so a caller can tell "found, no password" apart from "not found" (null).
  if (!tree_ || camID.isEmpty()) return QString();
  for (const TreeNode *n : tree_->cameraLeaves())
    if (n->data.camID == camID) return n->data.password.isNull() ? QStringLiteral("") : n->data.password;
  return QString();
}

void CameraListController::cameraInfoUpdated(const QString &name, const QString &camID, const QString &password,
                                             bool isAdd, SimpleNodeData *node) {
  TreeNode *n = nodeOfData(node);
  // A record that matches no leaf passes id 0 on.
  camNameIDResult(name, camID, password, isAdd, n != nullptr ? n->id() : 0);
}

void CameraListController::OneFieldInputWithNewString(const QString &text, const QString &camID,
                                                      const QString &camName, int operation) {
  // With node id 0, any node the op needs is taken from the current selection.
  oneFieldResult(text, camID, camName, operation, 0);
}

void CameraListController::addNewItemToCameraList(const QString &name, const QString &camID, const QString &password) {
  SimpleNodeData d = SimpleNodeData::nodeDataWithName(name);
  d.camID = camID;
  d.password = password;
  d.container = false;
  // The camera is always appended at the end of the camera list, whatever is selected, unlike
  // addLeafWithName.
  tree_->insert(Place{tree_->cameraList(), tree_->cameraList()->childCount()}, d);
  saveCameraList();
  if (ports_.engine != nullptr) ports_.engine->sendModelIdQueryForOne(camID);
  sendQueryingForGetAllSupportedTypes();
}

void CameraListController::passwordOfSelectedNodeChanged(const QString &password) {
  TreeNode *n = selectedNode();
  if (n == nullptr || !tree_->isUserCamera(n)) return;
  n->data.password = password;
  saveCameraList();
}

// ---------------------------------------------------------------------------------------------
// Handlers

void CameraListController::handleDraggingPlay(const QVariantMap &info) {
  // The node comes from the drag's payload, and the channel picks the wall tile before anything
  // plays.
  TreeNode *n = model_->nodeOfPayload(info.value(QStringLiteral("payload")).toByteArray());
  if (n == nullptr || !tree_->isUserCamera(n) || ports_.wall == nullptr) return;
  ports_.wall->setSelection(info.value(QStringLiteral("channel")).toInt());
  if (n->data.supported_features == 0 || !n->data.isOnline) ports_.wall->setCameraCheckState(true);
  // With no password stored nothing plays: the tile would only fail to log in.
  if (!n->data.password.isEmpty()) ports_.wall->playChannel(n->data.name, n->data.camID, n->data.password, QString());
}

void CameraListController::handlePasswordChanged(const QVariantMap &info) {
  const QString id = info.value(QStringLiteral("camID")).toString();
  const QString pw = info.value(QStringLiteral("camPassword")).toString();
  if (id.isEmpty()) return;
  // Every leaf with the ID takes the new password, but the list file is not saved here.
  for (TreeNode *n : tree_->cameraLeaves()) {
    if (n->data.camID == id) {
      n->data.password = pw;
      tree_->touch(n);
    }
  }
}

void CameraListController::handleUpdateCamInfo(std::shared_ptr<link::CamInfo> info) {
  if (!info) return;
  for (TreeNode *n : tree_->cameraLeaves()) {
    if (n->data.camID != info->camID_str()) continue;
    // The link supplies the online flag, and the list's name is pushed back into the link's info.
    n->data.isOnline = info->isOnline();
    info->setCamName(n->data.name);
    // The camera's own word on its model wins over the list's: a camera swapped behind the same
    // ID, or a new firmware, changes what its sheets offer. A record without a model keeps the
    // list's.
    const int model = static_cast<int>(info->modelID());
    // Model 0 keeps the list's value. For example, with 12 in the list, a report of 0 changes
    // nothing, while a report of 15 sets 15 and saves.
    const bool newModel = model > 0 && model != n->data.camModel;
    if (newModel) n->data.camModel = model;
    tree_->touch(n);
    // The file is saved only when the model changed, so routine online updates never rewrite it.
    if (newModel) saveCameraList();
  }
}

void CameraListController::handleRefreshAutoSearchList() {
  if (ports_.shareData == nullptr) return;
  // The folder is rebuilt in full on each refresh, not merged.
  tree_->removeAllChildren(tree_->autoSearchList());
  for (const std::shared_ptr<link::CamInfo> &ci : ports_.shareData->LocalCamsMutableDict()) {
    if (!ci) continue;
    // Results come from any host on the LAN: only a nine-digit ID and a dotted address are kept.
    const QString id = ci->camID_str();
    if (!link::Path::isCameraID(id)) continue;
    // An address that is not dotted is stored as a null string. The leaf keeps its ID, but
    // openWebPageOf later finds no URL.
    addLeafWithNameForAutoSearch(id, IsDottedIPv4(ci->camIP_str()) ? ci->camIP_str() : QString());
  }
  // The folder is sorted once, after every result has been inserted.
  tree_->sortChildrenCaseInsensitive(tree_->autoSearchList());
  expandShown();
}

void CameraListController::sendQueryingForCamIDsWithTLVData() {
  if (ports_.engine == nullptr) return;
  QStringList ids;
  for (TreeNode *n : tree_->cameraLeaves()) ids << n->data.camID;
  // IDs that are not nine digits get no record.
  const QByteArray records = link::ShareData::ModelIdQueryRecords(ids);
  constexpr int kChunk = kModelQueryRecordsPerDatagram * 12;
  // The records are sent in slices of kChunk bytes; with no records nothing is sent.
  for (int off = 0; off < records.size(); off += kChunk) ports_.engine->sendModelIdQueryRecords(records.mid(off, kChunk));
}

void CameraListController::sendQueryingForGetAllSupportedTypes() {
  QStringList ids;
  QList<int> features;
  for (TreeNode *n : tree_->cameraLeaves()) {
    ids << n->data.camID;
    features << n->data.supported_features;
  }
  // chain_ picks the next camera to ask from the IDs and the bits already known; a null answer
  // means nothing is left to ask.
  const QString ask = chain_.step(ids, features);
  if (!ask.isNull() && ports_.engine != nullptr) ports_.engine->getAllSupportedTypes(ask);
}

void CameraListController::supportedTypesAnswered(const QString &camID, int features) {
  QStringList ids;
  QList<int> bits;
  for (TreeNode *n : tree_->cameraLeaves()) {
    if (n->data.camID == camID) {
      // Every leaf with the ID takes the bits, then the list is saved and the chain goes on.
      n->data.supported_features = features;
      tree_->touch(n);
    }
    ids << n->data.camID;
    bits << n->data.supported_features;
  }
  saveCameraList();
  const QString ask = chain_.answer(camID, ids, bits);
  if (!ask.isNull() && ports_.engine != nullptr) ports_.engine->getAllSupportedTypes(ask);
}

void CameraListController::onSettingsReply(const link::SettingsReply &reply) {
  // Only a supported-types reply records its camera. The feature-set signal that follows relies on
  // this having run first.
  if (reply.msgType == WSQ_MSG_GET_ALL_SUPPORTED_TYPES_REP) answered_cam_ = reply.camID;
}

void CameraListController::onSupportedTypesSignal(const QString &featureSet) {
  const QString cam = answered_cam_;
  // The camera is cleared at once, so each remembered ID is paired with one feature set only.
  answered_cam_.clear();
  bool ok = false;
  const int bits = featureSet.toInt(&ok);
  // A null or non-numeric set, for example "abc", or no remembered camera, records nothing and
  // just steps the chain again.
  if (featureSet.isNull() || cam.isEmpty() || !ok) {
    sendQueryingForGetAllSupportedTypes();
  } else {
    supportedTypesAnswered(cam, bits);
  }
}

void CameraListController::skipFwUpgrade() {
  if (ports_.shareData == nullptr) return;
  for (TreeNode *n : tree_->cameraLeaves()) {
    std::shared_ptr<link::CamInfo> ci = ports_.shareData->GetCamInfo(n->data.camID);
    if (!ci) continue;
    // Both skip flags are reset for each listed camera that has link info.
    ci->setSkip_fw_upgrade(false);
    ci->setSkip_config_upgrade(false);
  }
}

}  // namespace ostrel::tree
