// A settings-button click on a camera-list row, as a table of situations and decisions.
#include <gtest/gtest.h>

#include "tree/show_setting.h"

namespace ostrel::tree {
namespace {

using D = ShowSettingDecision;
using N = ShowSettingNode;

// Each row pairs one input with the whole decision expected from decideShowSetting, so moving a
// situation to another kind, or changing any one flag, fails under that row's name.
TEST(MainwinShowSetting, Table) {
  struct Row {
    const char *what;
    ShowSettingInput in;
    D::Kind kind;
    bool toggle, saveTree, isDeleteState;
    // An empty tab means the decision carries no tab kind. Only the "first node", "folder" and
    // "same node again" rows expect one, as 0, 1 and 2.
    std::optional<int> tab;
  } rows[] = {
      {"LAN folder button", {1, N::AutoSearchFolder}, D::SearchAgain, false, false, false, {}},
      {"LAN result button", {1, N::Camera}, D::OpenWebPage, false, false, false, {}},
      {"delete: camera list root", {0, N::CameraListRoot, true, false, false, true}, D::RefuseRootDelete, false, true,
       true, {}},
      {"delete: folder", {0, N::Folder, true, false, false, true}, D::ConfirmDeleteFolder, false, true, false, {}},
      {"delete: camera", {0, N::Camera, true, false, false, true}, D::ConfirmDeleteCamera, false, true, false, {}},
      {"delete: no selection", {0, N::None, true, false, false, true}, D::ConfirmDeleteCamera, false, true, false, {}},
      {"delete: panel shown", {0, N::Camera, true, false, true, true}, D::LeaveDeleteMode, false, false, false, {}},
      {"delete: empty list", {0, N::Camera, true, false, false, false}, D::LeaveDeleteMode, false, false, false, {}},
      {"after refused root", {0, N::CameraListRoot, false, true}, D::SwallowClick, false, false, false, {}},
      {"first node", {0, N::Camera}, D::ShowPanel, true, false, false, 0},
      {"folder", {0, N::Folder, false, false, true, true, true, false}, D::ShowPanel, false, false, false, 1},
      {"same node again", {0, N::CameraListRoot, false, false, true, true, true, true}, D::ShowPanel, true, false,
       false, 2},
      {"no payload", {std::nullopt, N::Camera, false, false, true, true, true, false}, D::ShowPanel, true, false,
       false, {}},
  };
  // SCOPED_TRACE adds the row's name to every failure inside the loop, so a failing check points
  // to its situation.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Every field of the decision is checked, not only its kind. In the delete rows saveTree is
    // expected true except where the decision is LeaveDeleteMode.
    const D d = decideShowSetting(r.in);
    EXPECT_EQ(d.kind, r.kind);
    EXPECT_EQ(d.toggle, r.toggle);
    EXPECT_EQ(d.saveTree, r.saveTree);
    EXPECT_EQ(d.isDeleteState, r.isDeleteState);
    EXPECT_EQ(d.tabKind, r.tab);
    // Row buttons of the LAN list never touch the panel's node.
    EXPECT_EQ(d.setPanelNode, r.kind != D::SearchAgain && r.kind != D::OpenWebPage);
  }
}

}  // namespace
}  // namespace ostrel::tree
