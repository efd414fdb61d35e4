// What a click on a camera-list row's settings button does, decided without widgets: a LAN
// row's button searches again or opens the camera's web page; in delete mode the click asks
// to delete the row's node; otherwise the settings panel shows the node, toggling as the rule
// says.
#pragma once

#include <optional>

namespace ostrel::tree {

enum class ShowSettingNode { None, CameraListRoot, AutoSearchFolder, Folder, Camera };

struct ShowSettingInput {
  std::optional<int> tag;  // the clicked button's tag; empty without a payload
  ShowSettingNode node = ShowSettingNode::None;  // the selected row's node
  bool deleteCameraState = false;                // the list's delete button was pressed
  bool isDeleteState = false;                    // a root deletion was just refused
  bool panelShown = false;
  bool cameraListHasChildren = false;
  bool panelHadNode = false;
  bool sameNode = false;  // the selected node is the one the panel showed
};

struct ShowSettingDecision {
  enum Kind {
    SearchAgain,          // empty the "auto search list" folder, reload it, start a LAN search
    OpenWebPage,          // the node's camIP, when it is a dotted IPv4 address
    RefuseRootDelete,     // "camera list" is not deleted; the next click is swallowed
    ConfirmDeleteFolder,  // operation 7
    ConfirmDeleteCamera,  // operation 3
    LeaveDeleteMode,      // clear the delete state and reload
    SwallowClick,         // the click after a refused root deletion
    ShowPanel,            // the panel shows the node (and toggles when `toggle`)
  } kind = ShowPanel;
  bool setPanelNode = false;  // the panel takes the selected node
  bool saveTree = false;
  bool reloadList = false;
  std::optional<int> tabKind;  // showTabButton: 2 root, 1 folder, 0 camera
  bool toggle = false;
  bool isDeleteState = false;  // the value after the click
};

// Whether a settings click (no row-button tag) shows or hides the panel: with no payload, with
// no node shown before, on the node already shown, or while the panel is hidden. A click on
// another node while the panel is shown only changes the panel's node.
bool settingsClickToggles(bool hasPayload, bool hadNode, bool sameNode, bool panelShown);

ShowSettingDecision decideShowSetting(const ShowSettingInput &in);

}  // namespace ostrel::tree
