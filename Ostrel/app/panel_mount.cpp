/*
 * Builds the settings panel with its logic and dialogs, registers the network and alarm page
 * groups, and ties the panel to the camera list and the main window. Tree nodes reach the panel as
 * TreePanelNode handles that look the node up by id on every read. ListDelegate forwards the
 * panel's form callbacks to the CameraListController and the window, turning a TreePanelNode back
 * into tree data with treeData. A row's settings button reaches showSetting through the list's
 * handleShowSetting signal; showSetting asks decideShowSetting what to do, then sets the panel's
 * node, shows a tab and toggles the pane. PanelTreePort forwards to the mount only while bound.
 */
#include "app/panel_mount.h"

#include <QVariantMap>

#include "app/main_window.h"
#include "app/pane_mode.h"
#include "tree/show_setting.h"
#include "settings/core/dialogs.h"
#include "settings/pages/alarm_page_group.h"
#include "settings/pages/network_page_group.h"
#include "settings/pages/schedule_list_model.h"
#include "settings/pages/schedule_row_delegate.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/pages/wifi_row_delegate.h"
#include "settings/panel/setting_panel.h"
#include "settings/panel/setting_panel_logic.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_tree.h"

namespace ostrel::app {

// The mount speaks the panel's own types throughout.
using namespace ostrel::panel;

namespace {

// A camera-tree node as the panel reads it. It keeps the node's identity, not the node, so a node
// deleted meanwhile reads as empty instead of dangling.
class TreePanelNode : public PanelNode {
 public:
  TreePanelNode(tree::CameraListController *list, uint64_t id) : list_(list), id_(id) {}
  // Every accessor resolves the node afresh through data() and yields an empty string, 0 or
  // nullopt once the node is gone; setPassword then does nothing.
  QString name() const override { return data() ? data()->name : QString(); }
  QString camID() const override { return data() ? data()->camID : QString(); }
  std::optional<QString> password() const override {
    if (!data()) return std::nullopt;
    return data()->password;
  }
  void setPassword(const QString &password) override {
    if (tree::SimpleNodeData *d = data()) d->password = password;
  }
  int camModel() const override { return data() ? data()->camModel : 0; }
  int32_t supported_features() const override { return data() ? data()->supported_features : 0; }
  tree::SimpleNodeData *data() const {
    // The id is looked up in the list's current tree on each call; the result is null when there
    // is no list, no tree, or the id is no longer found.
    tree::TreeNode *n = list_ && list_->tree() ? list_->tree()->find(id_) : nullptr;
    return n ? &n->data : nullptr;
  }
  uint64_t id() const { return id_; }

 private:
  tree::CameraListController *list_;
  uint64_t id_;
};

// Any node that is not a TreePanelNode, such as the SimplePanelNode built from a LAN result,
// yields null, so the list then gets null data for it.
tree::SimpleNodeData *treeData(PanelNode *node) {
  auto *t = dynamic_cast<TreePanelNode *>(node);
  return t ? t->data() : nullptr;
}

// The panel's forms handed to the camera list and the main window.
class ListDelegate : public PanelListDelegate {
 public:
  ListDelegate(PanelMount *mount, app::MainWindow *window, tree::CameraListController *list)
      : mount_(mount), window_(window), list_(list) {}
  // Without a list, both checks return an empty QString.
  QString shouldAllowAddingCamera(const QString &camID) override {
    return list_ ? list_->shouldAllowAddingCamera(camID) : QString();
  }
  QString shouldAllowUpdateCamera(const QString &camID, PanelNode *node) override {
    return list_ ? list_->shouldAllowUpdateCamera(camID, treeData(node)) : QString();
  }
  void cameraInfoUpdated(const QString &name, const QString &camID, const QString &password, bool isAdd,
                         PanelNode *node) override {
    if (list_) list_->cameraInfoUpdated(name, camID, password, isAdd, treeData(node));
  }
  void addNewItemToCameraList(const QString &name, const QString &camID, const QString &password) override {
    if (list_) list_->addNewItemToCameraList(name, camID, password);
  }
  void OneFieldInputWithNewString(const QString &text, const QString &camID, const QString &camName,
                                  int operation) override {
    if (list_) list_->OneFieldInputWithNewString(text, camID, camName, operation);
  }
  void handleShowSetting() override {
    // The panel closes (or opens) with the tree's selection as its node.
    tree::TreeNode *sel = list_ ? list_->selectedNode() : nullptr;
    // An empty selection passes id 0, which showSetting reads as no node; tag -1 keeps the input's
    // default tag.
    mount_->showSetting(-1, sel ? sel->id() : 0);
  }
  void handleChangePasswordFromSetting(const QString &camName, const QString &camID,
                                       const QString &camPassword) override {
    // The three values go to the window as one QVariantMap keyed camID, camPassword and camName.
    if (window_)
      window_->handleChangePasswordFromSetting(
          {{QStringLiteral("camID"), camID}, {QStringLiteral("camPassword"), camPassword}, {QStringLiteral("camName"), camName}});
  }

 private:
  PanelMount *mount_;
  app::MainWindow *window_;
  tree::CameraListController *list_;
};

}  // namespace

// False while unbound, and also when the mount has no window or the window is not in the settings
// mode.
bool PanelTreePort::isShown() const { return mount_ && mount_->isShown(); }
void PanelTreePort::fillAddFormFromLanResult(const tree::SimpleNodeData &node) {
  if (mount_) mount_->fillAddFormFromLanResult(node);
}

PanelMount::PanelMount(app::MainWindow *window, tree::CameraListController *list, PanelTreePort *port)
    : window_(window), list_(list), dialogs_(std::make_unique<settings::QtDialogs>(nullptr)), port_(port) {
  // The logic is built first because the panel is constructed from it; each page group is attached
  // to the panel before it is moved into the logic.
  PanelLogicEnv env;
  env.dialogs = dialogs_.get();
  logic_ = std::make_unique<SettingPanelLogic>(env);
  panel_ = new SettingPanel(logic_.get(), PanelEnv::application());
  logic_->attach(panel_);
  auto network = std::make_shared<pages::NetworkPageGroup>(*dialogs_);
  network->attachPanel(*panel_);
  logic_->addPageGroup(std::move(network));
  auto alarmPages = std::make_shared<pages::AlarmPageGroup>(*dialogs_);
  alarmPages->attachPanel(*panel_);
  logic_->addPageGroup(std::move(alarmPages));
  delegate_ = std::make_unique<ListDelegate>(this, window, list);
  logic_->setDelegate(delegate_.get());
  if (window_) window_->setSettingsPanel(panel_);
  if (port_) port_->bind(this);
  // panel_ is the connection's context object, so the connection is dropped when the panel is
  // destroyed; the tag and node id go straight to showSetting.
  if (list_)
    QObject::connect(list_, &tree::CameraListController::handleShowSetting, panel_,
                     [this](int tag, qulonglong id) { showSetting(tag, id); });
}

PanelMount::~PanelMount() {
  // The window deletes the panel; the logic outlives it (it holds no reference it cannot check).
  if (port_) port_->bind(nullptr);
  // The port is unbound and the delegate cleared, so later calls through either no longer reach
  // this mount or its ListDelegate, which are destroyed with it.
  if (logic_) logic_->setDelegate(nullptr);
}

bool PanelMount::isShown() const {
  return window_ && window_->paneState().mode == app::PaneMode::SettingsPanel;
}

void PanelMount::fillAddFormFromLanResult(const tree::SimpleNodeData &data) {
  if (!panel_) return;
  // A LAN result has no tree node, so the panel gets a detached copy; shownNode_ goes to 0, so the
  // next settings click on any tree node is not taken as the same node.
  auto node = std::make_shared<SimplePanelNode>();
  node->name_ = data.name;
  node->camID_ = data.camID;
  node->camModel_ = data.camModel;
  node->features_ = data.supported_features;
  panel_->setNodeData(node);
  shownNode_ = 0;
  logic_->getLocalSearchItemValue();
}

void PanelMount::showSetting(int tag, unsigned long long nodeId) {
  if (!window_ || !panel_) return;
  tree::CameraTree *tree = list_ ? list_->tree() : nullptr;
  // nodeId 0 skips the lookup and reads as no node.
  tree::TreeNode *n = tree && nodeId ? tree->find(nodeId) : nullptr;
  tree::ShowSettingInput in;
  // A negative tag keeps ShowSettingInput's default tag.
  if (tag >= 0) in.tag = tag;
  // The root and the auto-search folder are checked before leafness, so those two nodes never
  // count as Camera or Folder.
  in.node = !n                                ? tree::ShowSettingNode::None
            : n == tree->cameraList()         ? tree::ShowSettingNode::CameraListRoot
            : n == tree->autoSearchList()     ? tree::ShowSettingNode::AutoSearchFolder
            : n->isLeaf()                     ? tree::ShowSettingNode::Camera
                                              : tree::ShowSettingNode::Folder;
  in.panelShown = window_->paneState().mode == app::PaneMode::SettingsPanel;
  in.cameraListHasChildren = tree && tree->cameraList()->childCount() > 0;
  in.panelHadNode = panel_->nodeData() != nullptr;
  // Same node only when a node was found and its id matches the last one this method set.
  in.sameNode = n && nodeId == shownNode_;
  const tree::ShowSettingDecision d = tree::decideShowSetting(in);
  // Searches, web pages and deletions belong to the camera list itself.
  if (d.kind != tree::ShowSettingDecision::ShowPanel) return;
  // The node is replaced only when the decision asks for it and the node exists; the TreePanelNode
  // keeps the id, so the panel sees later edits and deletions in the tree.
  if (d.setPanelNode && n) {
    panel_->setNodeData(std::make_shared<TreePanelNode>(list_, nodeId));
    shownNode_ = nodeId;
  }
  if (d.tabKind) panel_->showTabButton(*d.tabKind);
  // The toggle goes through the window's pane command, so the pane mode that isShown and
  // panelShown read follows the window's transition.
  if (d.toggle) window_->runPaneCommand(app::PaneCommand::ToggleSettingsPanel);
}

}  // namespace ostrel::app
