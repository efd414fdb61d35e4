/*
 * Checks a settings click in a fixed order: a non-zero tag first, then the list's delete state,
 * then a pending refused root deletion, and only then the panel path with its toggle rule.
 */
#include "tree/show_setting.h"

namespace ostrel::tree {

ShowSettingDecision decideShowSetting(const ShowSettingInput &in) {
  ShowSettingDecision d;
  d.isDeleteState = in.isDeleteState;
  // A tag of 0 is treated as a panel click; only a non-zero tag searches again or opens the web
  // page.
  if (in.tag && *in.tag != 0) {
    d.kind = in.node == ShowSettingNode::AutoSearchFolder ? ShowSettingDecision::SearchAgain
                                                          : ShowSettingDecision::OpenWebPage;
    return d;
  }
  d.setPanelNode = true;
  if (in.deleteCameraState) {
    d.reloadList = true;
    // Deletion is asked about only while the panel is hidden and the camera list has children; any
    // other case just leaves delete mode.
    if (!in.panelShown && in.cameraListHasChildren) {
      switch (in.node) {
        case ShowSettingNode::CameraListRoot:
          d.kind = ShowSettingDecision::RefuseRootDelete;
          d.isDeleteState = true;
          break;
        case ShowSettingNode::Folder:
        case ShowSettingNode::AutoSearchFolder:
          d.kind = ShowSettingDecision::ConfirmDeleteFolder;
          break;
        case ShowSettingNode::Camera:
        case ShowSettingNode::None:  // no selection: row 0 is asked about
          d.kind = ShowSettingDecision::ConfirmDeleteCamera;
          break;
      }
      d.saveTree = true;
    } else {
      d.kind = ShowSettingDecision::LeaveDeleteMode;
    }
    return d;
  }
  d.reloadList = true;
  if (in.isDeleteState) {
    d.kind = ShowSettingDecision::SwallowClick;
    d.isDeleteState = false;
    return d;
  }
  const int kind = in.node == ShowSettingNode::CameraListRoot ? 2
                   : in.node == ShowSettingNode::Camera       ? 0
                                                              : 1;
  // The tab kind is set only when a tag is present: root 2, camera 0, any other node 1.
  if (in.tag) d.tabKind = kind;
  d.toggle = settingsClickToggles(in.tag.has_value(), in.panelHadNode, in.sameNode, in.panelShown);
  return d;
}

bool settingsClickToggles(bool hasPayload, bool hadNode, bool sameNode, bool panelShown) {
  return !hasPayload || !hadNode || sameNode || !panelShown;
}

}  // namespace ostrel::tree
