// The camera tree's rules: where a new node goes, where a drop lands (or why it is refused), the
// leaf list and the duplicate-ID lookup.
#include <gtest/gtest.h>

#include "tree/camera_tree.h"

namespace {

using namespace ostrel::tree;

// The ID defaults to "111111111", and container is set to false. Folder relies on
// nodeDataWithName's default, which Cam overrides.
SimpleNodeData Cam(const QString &name, const QString &id = QStringLiteral("111111111")) {
  SimpleNodeData d = SimpleNodeData::nodeDataWithName(name);
  d.container = false;
  d.camID = id;
  return d;
}
SimpleNodeData Folder(const QString &name) { return SimpleNodeData::nodeDataWithName(name); }

// camera list: [c0, F{f0, f1}, c2, c3, G{}]; search: [L]
struct Fixture {
  // f1 is a camera named "F", the same name as its folder, and c3 repeats f0's ID 000000001. The
  // drop and lookup cases depend on both. L, the only search result, is not removable.
  CameraTree t{QStringLiteral("camera list"), QStringLiteral("auto search list")};
  TreeNode *c0, *F, *f0, *f1, *c2, *c3, *G, *L;
  Fixture() {
    c0 = t.insert({t.cameraList(), 0}, Cam(QStringLiteral("c0"), QStringLiteral("000000000")));
    F = t.insert({t.cameraList(), 1}, Folder(QStringLiteral("F")));
    f0 = t.insert({F, 0}, Cam(QStringLiteral("f0"), QStringLiteral("000000001")));
    f1 = t.insert({F, 1}, Cam(QStringLiteral("F"), QStringLiteral("000000002")));
    c2 = t.insert({t.cameraList(), 2}, Cam(QStringLiteral("c2"), QStringLiteral("000000003")));
    c3 = t.insert({t.cameraList(), 3}, Cam(QStringLiteral("c3"), QStringLiteral("000000001")));
    G = t.insert({t.cameraList(), 4}, Folder(QStringLiteral("G")));
    SimpleNodeData l = Cam(QStringLiteral("999999999"), QStringLiteral("999999999"));
    l.removable = false;
    L = t.insert({t.autoSearchList(), 0}, l);
  }
};

// Each case gives the selection and two flags: search for the search list and folder for a folder.
// With no selection, both kinds go to the end of the camera list (index 5 of 5). A selected folder
// takes a camera at its end, and a selected leaf gets the new node right after it (c2 at 2 gives
// 3). With the search flag, a camera goes to the end of the search list, and a folder goes to the
// root after the two fixed folders, at index 2.
TEST(TreeInsertion, RuleTable) {
  Fixture x;
  struct Case {
    const char *what;
    TreeNode *selected;
    bool search;
    bool folder;
    Place want;
  } cases[] = {
      {"nothing, camera", nullptr, false, false, {x.t.cameraList(), 5}},
      {"nothing, folder", nullptr, false, true, {x.t.cameraList(), 5}},
      {"folder, camera", x.F, false, false, {x.F, 2}},
      {"leaf, camera", x.f0, false, false, {x.F, 1}},
      {"leaf at top, folder", x.c2, false, true, {x.t.cameraList(), 3}},
      {"search flag, leaf", x.c0, true, false, {x.t.autoSearchList(), 1}},
      {"search flag, folder", x.F, true, true, {x.t.root(), 2}},
      {"search flag, nothing", nullptr, true, false, {x.t.autoSearchList(), 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(x.t.insertionPlace(c.selected, x.t.cameraList(), c.search, c.folder), c.want);
  }
}

// A childIndex of -1 means a drop onto the item, and an item of -1 means a drop at the top level.
TEST(TreeDrop, RuleTable) {
  struct Case {
    const char *what;
    int dragged;  // index into the fixture's nodes
    int item;     // -1 top level
    int childIndex;
    bool accepted;
    int wantParent;  // node index of the parent after the move, 100 = camera list
    int wantIndex;
  };
  // 0 c0, 1 F, 2 f0, 3 f1, 4 c2, 5 c3, 6 G, 7 L, 8 search folder, 9 camera list
  const Case cases[] = {
      {"top level appends to the camera list", 2, -1, -1, true, 100, 5},
      {"onto a folder appends", 0, 6, -1, true, 6, 0},
      {"between rows of a folder", 0, 1, 1, true, 1, 1},
      {"onto a camera goes right after it", 2, 4, 0, true, 100, 3},
      {"onto the search folder", 0, 8, -1, false, 0, 0},
      {"onto a LAN result", 0, 7, -1, false, 0, 0},
      {"onto a folder of its own name", 3, 1, -1, false, 0, 0},
      {"folder into itself", 1, 1, 0, false, 0, 0},
      {"folder below a camera of its own", 1, 2, 0, false, 0, 0},
      {"0 to the gap before 3 lands at 2", 0, 9, 3, true, 100, 2},
      {"a fixed folder is never moved", 9, 6, -1, false, 0, 0},
      {"a LAN result is never moved", 7, 6, -1, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds a new Fixture, because an accepted move changes the tree for any later
    // case.
    Fixture x;
    TreeNode *nodes[] = {x.c0, x.F, x.f0, x.f1, x.c2, x.c3, x.G, x.L, x.t.autoSearchList(), x.t.cameraList()};
    TreeNode *dragged = nodes[c.dragged];
    TreeNode *item = c.item < 0 ? nullptr : nodes[c.item];
    // Taken before the drop, so each accepted move can be shown to change the archived tree.
    const ArchivedNode before = x.t.toArchive();
    std::optional<Place> p = x.t.dropPlace(dragged, item, c.childIndex);
    ASSERT_EQ(p.has_value(), c.accepted);
    if (!p) continue;
    ASSERT_TRUE(x.t.move(dragged, *p));
    TreeNode *wantParent = c.wantParent == 100 ? x.t.cameraList() : nodes[c.wantParent];
    EXPECT_EQ(dragged->parent(), wantParent);
    EXPECT_EQ(dragged->indexInParent(), c.wantIndex);
    EXPECT_NE(x.t.toArchive(), before);
  }
}

TEST(TreeLeaves, DepthFirstInChildOrderAndDuplicateLookup) {
  Fixture x;
  QList<TreeNode *> leaves = x.t.cameraLeaves();
  ASSERT_EQ(leaves.size(), 5);
  EXPECT_EQ(leaves, (QList<TreeNode *>{x.c0, x.f0, x.f1, x.c2, x.c3}));
  // The first camera in leaf order holding the ID; the LAN result never counts.
  EXPECT_EQ(x.t.cameraNameWithID(QStringLiteral("000000001")), QStringLiteral("f0"));
  EXPECT_EQ(x.t.cameraNameWithID(QStringLiteral("000000001"), x.f0), QStringLiteral("c3"));
  EXPECT_TRUE(x.t.cameraNameWithID(QStringLiteral("000000003"), x.c2).isNull());
  EXPECT_TRUE(x.t.cameraNameWithID(QStringLiteral("999999999")).isNull());
}

TEST(TreeEdit, RemoveSortAndFixedFolders) {
  Fixture x;
  // Neither fixed folder nor the root can be removed.
  EXPECT_FALSE(x.t.remove(x.t.cameraList()));
  EXPECT_FALSE(x.t.remove(x.t.root()));
  const uint64_t fid = x.F->id();
  // Removing F also removes its two cameras, so the 5 leaves become 3 and F's id no longer
  // resolves.
  EXPECT_TRUE(x.t.remove(x.F));
  EXPECT_EQ(x.t.find(fid), nullptr);
  EXPECT_EQ(x.t.cameraLeaves().size(), 3);

  // Each insert goes to index 0, so before the sort the order is a33333333, B11111111, b22222222,
  // 999999999.
  for (const char *n : {"b22222222", "B11111111", "a33333333"}) x.t.insert({x.t.autoSearchList(), 0}, Cam(n, n));
  x.t.sortChildrenCaseInsensitive(x.t.autoSearchList());
  QStringList names;
  for (int i = 0; i < x.t.autoSearchList()->childCount(); ++i) names << x.t.autoSearchList()->child(i)->data.name;
  // Sorting ignores case, so "B11111111" comes before "b22222222" by its second character, and
  // both follow "a33333333". "999999999" comes first.
  EXPECT_EQ(names, (QStringList{"999999999", "a33333333", "B11111111", "b22222222"}));
}

TEST(TreeEdit, FoldersNestOnlyAsDeepAsTheArchiveReadsBack) {
  CameraTree t{QStringLiteral("camera list"), QStringLiteral("auto search list")};
  // The camera list is depth 1: folders go in down to the reader's limit, and no deeper.
  TreeNode *deepest = t.cameraList();
  for (int d = 2; d <= kMaxArchiveDepth; ++d) {
    deepest = t.insert({deepest, 0}, Folder(QStringLiteral("d%1").arg(d)));
    ASSERT_NE(deepest, nullptr) << "depth " << d;
  }
  EXPECT_EQ(CameraTree::depthOf(deepest), kMaxArchiveDepth);
  EXPECT_EQ(t.insert({deepest, 0}, Folder(QStringLiteral("too deep"))), nullptr);
  TreeNode *cam = t.insert({deepest, 0}, Cam(QStringLiteral("cam")));
  ASSERT_NE(cam, nullptr) << "a camera is read at any depth";

  // What the tree lets in, the archive gives back.
  const auto bytes = EncodeCameraArchive(t.toArchive());
  ASSERT_TRUE(bytes.has_value());
  ArchiveDecodeError why;
  const auto back = DecodeCameraArchive(bytes->data(), bytes->size(), &why);
  ASSERT_TRUE(back.has_value()) << why.what;
  EXPECT_EQ(CameraTree::leaves(CameraTree::fromArchive(*back, "a", "b")->cameraList()).size(), 1);

  // Drops and moves keep to it too: a folder holding a folder does not fit one level up from the
  // bottom, while the camera and an empty folder do.
  TreeNode *outer = t.insert({t.cameraList(), 1}, Folder(QStringLiteral("outer")));
  t.insert({outer, 0}, Folder(QStringLiteral("inner")));
  TreeNode *empty = t.insert({t.cameraList(), 2}, Folder(QStringLiteral("empty")));
  TreeNode *nextToBottom = deepest->parent();
  EXPECT_FALSE(t.dropPlace(outer, nextToBottom, -1).has_value());
  EXPECT_FALSE(t.move(outer, {nextToBottom, 0}));
  EXPECT_EQ(outer->parent(), t.cameraList());
  EXPECT_TRUE(t.dropPlace(empty, nextToBottom, -1).has_value());
  EXPECT_FALSE(t.dropPlace(empty, deepest, -1).has_value());
  EXPECT_TRUE(t.dropPlace(cam, t.cameraList(), -1).has_value());
}

TEST(TreeNodeData, DescriptionNeverShowsThePassword) {
  SimpleNodeData d = Cam(QStringLiteral("x"));
  d.password = QStringLiteral("s3cret-pw");
  // The description leaves the password out and includes the ID as "camID: <id>".
  EXPECT_FALSE(d.description().contains(QStringLiteral("s3cret-pw")));
  EXPECT_TRUE(d.description().contains(QStringLiteral("camID: 111111111")));
  // A default SimpleNodeData is named "Untitled".
  EXPECT_EQ(SimpleNodeData().name, QStringLiteral("Untitled"));
  // compare gives a negative result for "B" against "a", the order of uppercase before lowercase
  // code points, so unlike sortChildrenCaseInsensitive it does not ignore case.
  EXPECT_LT(Cam(QStringLiteral("B")).compare(Cam(QStringLiteral("a"))), 0);
}

}  // namespace
