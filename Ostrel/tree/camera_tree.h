// The camera tree: a plain node tree owned by the main window. The root holds two fixed folders,
// found by position: child 0 the user's camera list (kept in cameraList.data) and child 1 the LAN
// search results (never kept). Below the camera list the user nests cameras and folders freely.
//
// Every change goes through CameraTree, which tells its observer before and after, so the list
// view shows each change at once. GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tree/tree_archive.h"

namespace ostrel::tree {

// One node's record. Absent texts are null QStrings.
class SimpleNodeData {
 public:
  QString name = QStringLiteral("Untitled");
  bool expandable = true;
  bool selectable = true;
  bool container = true;
  bool removable = true;
  QString camID;
  QString password;
  QString camIP;
  bool isOnline = false;
  int camModel = 0;
  int supported_features = 0;

  static SimpleNodeData nodeDataWithName(const QString &name) {
    SimpleNodeData d;
    d.name = name;
    return d;
  }
  // Orders by name, plain case-sensitive text order (-1, 0, 1).
  int compare(const SimpleNodeData &other) const { return name.compare(other.name, Qt::CaseSensitive); }
  // The node for a log line; the password never appears.
  QString description() const;
};

class TreeNode {
 public:
  SimpleNodeData data;

  TreeNode *parent() const { return parent_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  TreeNode *child(int i) const {
    return i >= 0 && i < childCount() ? children_[static_cast<size_t>(i)].get() : nullptr;
  }
  int indexInParent() const;
  // A stable identity for drags and dialogs; never reused within one tree.
  uint64_t id() const { return id_; }
  bool isLeaf() const { return !data.container; }

 private:
  friend class CameraTree;
  TreeNode *parent_ = nullptr;
  std::vector<std::unique_ptr<TreeNode>> children_;
  uint64_t id_ = 0;
};

// Told about every change, so a view can follow it.
class TreeObserver {
 public:
  virtual ~TreeObserver() = default;
  virtual void aboutToInsert(TreeNode *parent, int index) = 0;
  virtual void inserted(TreeNode *parent, int index) = 0;
  virtual void aboutToRemove(TreeNode *parent, int index) = 0;
  virtual void removed(TreeNode *parent, int index) = 0;
  // A whole folder's children replaced or reordered.
  virtual void aboutToReset(TreeNode *folder) = 0;
  virtual void reset(TreeNode *folder) = 0;
  virtual void changed(TreeNode *node) = 0;
};

struct Place {
  TreeNode *parent = nullptr;
  int index = 0;
  bool operator==(const Place &) const = default;
};

class CameraTree {
 public:
  // A new tree: root "Name" with the two fixed folders under the given (localised) names.
  CameraTree(const QString &cameraListName, const QString &autoSearchName);
  // The tree an archive holds; its first two children become the fixed folders, named anew.
  static std::unique_ptr<CameraTree> fromArchive(const ArchivedNode &root, const QString &cameraListName,
                                                 const QString &autoSearchName);
  // The archived form: the search folder's children are never written.
  ArchivedNode toArchive() const;

  void setObserver(TreeObserver *observer) { observer_ = observer; }

  TreeNode *root() const { return root_.get(); }
  TreeNode *cameraList() const { return root_->child(0); }
  TreeNode *autoSearchList() const { return root_->child(1); }
  bool isFixedFolder(const TreeNode *n) const { return n != nullptr && (n == cameraList() || n == autoSearchList()); }
  bool isLanResult(const TreeNode *n) const { return n != nullptr && n->parent() == autoSearchList(); }
  // A camera of the user's tree.
  bool isUserCamera(const TreeNode *n) const { return n != nullptr && n->isLeaf() && !isLanResult(n); }
  // A folder the user made (not root, not a fixed folder).
  bool isUserFolder(const TreeNode *n) const {
    return n != nullptr && n->data.container && n != root() && !isFixedFolder(n);
  }
  TreeNode *find(uint64_t id) const;
  // True when `node` is `ancestor` or lies below it.
  static bool isWithin(const TreeNode *node, const TreeNode *ancestor);

  // How far below the root a node lies (the root is 0).
  static int depthOf(const TreeNode *node);
  // Whether `node` (with its subtree) may sit under `parent` and the tree still be read back: the
  // archive reader refuses folders nested deeper than kMaxArchiveDepth, and refusing the file
  // would set the user's whole list aside at the next start.
  static bool fitsUnder(const TreeNode *parent, const TreeNode *node);

  // The camera leaves below `node`, depth first in child order.
  static QList<TreeNode *> leaves(TreeNode *node);
  QList<TreeNode *> cameraLeaves() const { return leaves(cameraList()); }
  // The name of the first camera of the camera list holding this ID, skipping `except`; null
  // when none.
  QString cameraNameWithID(const QString &camID, const TreeNode *except = nullptr) const;

  // Where a new node goes: with the search flag a folder goes to the root and anything else to
  // the search folder (appended); otherwise into the selected folder (appended), right after the
  // selected camera, or, with nothing selected, appended to `shown` (the folder on row 0).
  Place insertionPlace(const TreeNode *selected, const TreeNode *shown, bool forAutoSearch, bool isFolder) const;
  // Null when the place is not a folder, or a folder would go deeper than the archive keeps.
  TreeNode *insert(Place place, SimpleNodeData data);
  // Removes the node (and its subtree). Fixed folders and the root stay.
  bool remove(TreeNode *node);
  void removeAllChildren(TreeNode *folder);
  // Sorts a folder's children by name, case-insensitively (that folder only).
  void sortChildrenCaseInsensitive(TreeNode *folder);
  // Where a drop lands, or nothing when it is refused: onto the search folder or a LAN result,
  // onto a folder of the dragged node's name, a fixed folder dragged, a drop into the dragged
  // node's own subtree, or one that nests folders deeper than the archive keeps. `item` null is the top level; `childIndex` -1 is a drop onto the item.
  std::optional<Place> dropPlace(const TreeNode *dragged, TreeNode *item, int childIndex) const;
  // Moves the node to a drop place as found above (the index is that of the tree before the move).
  bool move(TreeNode *node, Place place);
  // Marks a node's fields changed.
  void touch(TreeNode *node);

 private:
  CameraTree();
  std::unique_ptr<TreeNode> make(SimpleNodeData data);
  std::unique_ptr<TreeNode> take(TreeNode *node);
  void put(TreeNode *parent, int index, std::unique_ptr<TreeNode> node);
  void fromArchived(TreeNode *into, const ArchivedNode &a, int depth);
  ArchivedNode archived(const TreeNode *n) const;

  std::unique_ptr<TreeNode> root_;
  uint64_t next_id_ = 1;
  TreeObserver *observer_ = nullptr;
};

}  // namespace ostrel::tree
