// The embedded settings panel in the application: the panel, its logic and its dialogs, placed in
// the main window behind SettingsPanelInterface and tied to the camera list. A camera-list row's
// settings button gives the panel its node and toggles it; the panel's forms reach the camera list
// through the list's delegate operations, with the panel's node standing for the tree node.
#pragma once

#include <QString>
#include <memory>

namespace ostrel::app {
class MainWindow;
}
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

class PanelMount {
 public:
  // Builds the panel and mounts it in `window`; `list` may be null (no forms reach a list then).
  PanelMount(app::MainWindow *window, tree::CameraListController *list);
  ~PanelMount();
  PanelMount(const PanelMount &) = delete;
  PanelMount &operator=(const PanelMount &) = delete;

  SettingPanel *panel() const { return panel_; }
  SettingPanelLogic &logic() { return *logic_; }

  // A camera-list row's settings button (pane tag 0: the camera list) for the node `nodeId`.
  void showSetting(int tag, unsigned long long nodeId);

 private:
  app::MainWindow *window_;
  tree::CameraListController *list_;
  std::unique_ptr<settings::QtDialogs> dialogs_;
  std::unique_ptr<SettingPanelLogic> logic_;
  std::unique_ptr<PanelListDelegate> delegate_;
  SettingPanel *panel_ = nullptr;  // owned by the window once mounted
  unsigned long long shownNode_ = 0;
};

}  // namespace ostrel::panel
