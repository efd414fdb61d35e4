// The embedded settings panel in the application: the panel, its logic and its dialogs, placed in
// the main window behind SettingsPanelInterface and tied to the camera list. A camera-list row's
// settings button gives the panel its node and toggles it; the panel's forms reach the camera list
// through the list's delegate operations, with the panel's node standing for the tree node.
#pragma once

#include <QString>
#include <memory>

#include "tree/tree_ports.h"

namespace ostrel::tree {
class CameraListController;
}
namespace ostrel::settings {
class QtDialogs;
}

namespace ostrel::panel {
class SettingPanel;
class SettingPanelLogic;
class PanelListDelegate;
}  // namespace ostrel::app

namespace ostrel::app {

class MainWindow;
class PanelMount;

// The camera list's door to the panel, made before the list and bound to the panel once it is
// mounted: a LAN search result selected while the panel is not open fills the add form.
class PanelTreePort : public tree::TreePanel {
 public:
  void bind(PanelMount *mount) { mount_ = mount; }
  bool isShown() const override;
  void fillAddFormFromLanResult(const tree::SimpleNodeData &node) override;

 private:
  PanelMount *mount_ = nullptr;
};

class PanelMount {
 public:
  // Builds the panel and mounts it in `window`; `list` may be null (no forms reach a list then).
  // `port` (may be null) is bound to this panel.
  PanelMount(MainWindow *window, tree::CameraListController *list, PanelTreePort *port = nullptr);
  ~PanelMount();
  PanelMount(const PanelMount &) = delete;
  PanelMount &operator=(const PanelMount &) = delete;

  panel::SettingPanel *panel() const { return panel_; }
  panel::SettingPanelLogic &logic() { return *logic_; }

  // A camera-list row's settings button (pane tag 0: the camera list) for the node `nodeId`.
  void showSetting(int tag, unsigned long long nodeId);
  bool isShown() const;
  void fillAddFormFromLanResult(const tree::SimpleNodeData &node);

 private:
  MainWindow *window_;
  tree::CameraListController *list_;
  std::unique_ptr<settings::QtDialogs> dialogs_;
  std::unique_ptr<panel::SettingPanelLogic> logic_;
  std::unique_ptr<panel::PanelListDelegate> delegate_;
  panel::SettingPanel *panel_ = nullptr;  // owned by the window once mounted
  unsigned long long shownNode_ = 0;
  PanelTreePort *port_ = nullptr;
};

}  // namespace ostrel::app
