/*
 * Holds the camera tree: a root whose child 0 is the camera list and child 1 the LAN search
 * folder, with each node owning its children through unique_ptr and carrying a numeric id from the
 * tree's counter. The tree converts to and from ArchivedNode for the file, and the folder-depth
 * rules (kMaxArchiveDepth) are checked in insert, move and dropPlace. Single inserts and removals
 * go through put and take, which tell observer_ before and after each change; clearing or sorting
 * a folder announces a reset of that folder instead, so an attached model stays in step.
 */
#include "tree/camera_tree.h"

#include <algorithm>

namespace ostrel::tree {

QString SimpleNodeData::description() const {
  // A null camID prints as "(null)", so it reads differently from an empty one.
  return QStringLiteral("SimpleNodeData - '%1' expandable: %2, selectable: %3, container: %4, removable: %5, "
                        "camID: %6, camModel: %7, isOnline: %8, supported_feature: %9")
      .arg(name)
      .arg(int(expandable))
      .arg(int(selectable))
      .arg(int(container))
      .arg(int(removable))
      .arg(camID.isNull() ? QStringLiteral("(null)") : camID)
      .arg(camModel)
      .arg(int(isOnline))
      .arg(supported_features);
}

int TreeNode::indexInParent() const {
  // Linear scan of the parent's children; -1 for the root or a detached node.
  if (parent_ == nullptr) return -1;
  for (int i = 0; i < parent_->childCount(); ++i) {
    if (parent_->child(i) == this) return i;
  }
  return -1;
}

CameraTree::CameraTree() = default;

CameraTree::CameraTree(const QString &cameraListName, const QString &autoSearchName) {
  // Inserting at 0 then 1 fixes the order that cameraList() and autoSearchList() rely on: the
  // camera list first, the search folder second.
  root_ = make(SimpleNodeData::nodeDataWithName(QStringLiteral("Name")));
  SimpleNodeData cl = SimpleNodeData::nodeDataWithName(cameraListName);
  cl.removable = false;
  SimpleNodeData as = SimpleNodeData::nodeDataWithName(autoSearchName);
  as.removable = false;
  put(root_.get(), 0, make(cl));
  put(root_.get(), 1, make(as));
}

std::unique_ptr<TreeNode> CameraTree::make(SimpleNodeData data) {
  auto n = std::make_unique<TreeNode>();
  n->data = std::move(data);
  // Each call takes the next counter value, so nodes made by one tree get distinct ids.
  n->id_ = next_id_++;
  return n;
}

// `depth` is the level of `into`'s children (the root's children are read at 1). A folder past
// kMaxArchiveDepth is still added, but its contents are not read.
void CameraTree::fromArchived(TreeNode *into, const ArchivedNode &a, int depth) {
  for (const ArchivedNode &c : a.children) {
    SimpleNodeData d;
    if (c.isFolder) {
      d.name = QString::fromStdString(c.name);
      TreeNode *raw = nullptr;
      {
        auto n = make(d);
        raw = n.get();
        put(into, into->childCount(), std::move(n));
      }
      // The reader lets folders down to kMaxArchiveDepth through, cameras included below them.
      if (depth <= kMaxArchiveDepth) fromArchived(raw, c, depth + 1);
    } else {
      d.name = QString::fromStdString(c.name);
      if (c.camID) d.camID = QString::fromStdString(*c.camID);
      if (c.password) d.password = QString::fromStdString(*c.password);
      d.container = false;
      // Out-of-range stored numbers saturate instead of wrapping: 5000000000 becomes INT32_MAX.
      d.camModel = static_cast<int>(std::clamp<int64_t>(c.modelID, INT32_MIN, INT32_MAX));
      d.supported_features = static_cast<int>(std::clamp<int64_t>(c.supportedFeatures, INT32_MIN, INT32_MAX));
      put(into, into->childCount(), make(d));
    }
  }
}

std::unique_ptr<CameraTree> CameraTree::fromArchive(const ArchivedNode &root, const QString &cameraListName,
                                                    const QString &autoSearchName) {
  std::unique_ptr<CameraTree> t(new CameraTree());
  t->root_ = t->make(SimpleNodeData::nodeDataWithName(QString::fromStdString(root.name)));
  t->fromArchived(t->root_.get(), root, 1);
  // The rest of the viewer needs the two fixed folders; the reader refuses an archive without them.
  while (t->root_->childCount() < 2) t->put(t->root_.get(), t->root_->childCount(), t->make(SimpleNodeData()));
  for (int i = 0; i < 2; ++i) {
    TreeNode *f = t->root_->child(i);
    f->data.removable = false;
    f->data.container = true;
    f->data.name = i == 0 ? cameraListName : autoSearchName;
  }
  // LAN results are never kept: whatever an archive holds below the search folder is dropped.
  t->autoSearchList()->children_.clear();
  return t;
}

ArchivedNode CameraTree::archived(const TreeNode *n) const {
  ArchivedNode a;
  if (n->data.container) {
    a.isFolder = true;
    a.name = n->data.name.toStdString();
    // The search folder is not removable, so its LAN results are left out while the root still has
    // both fixed folders.
    a.writeChildren = n->childCount() > 0 && (n->data.removable || root_->childCount() < 2 || n != autoSearchList());
    if (a.writeChildren) {
      for (const auto &c : n->children_) a.children.push_back(archived(c.get()));
    }
  } else {
    a.isFolder = false;
    a.name = n->data.name.toStdString();
    // Null fields are left out of the archive, and fromArchived sets them only when present.
    if (!n->data.camID.isNull()) a.camID = n->data.camID.toStdString();
    if (!n->data.password.isNull()) a.password = n->data.password.toStdString();
    a.status = 0;
    a.modelID = n->data.camModel;
    a.supportedFeatures = n->data.supported_features;
  }
  return a;
}

ArchivedNode CameraTree::toArchive() const {
  ArchivedNode a;
  a.isFolder = true;
  a.name = root_->data.name.toStdString();
  a.writeChildren = root_->childCount() > 0;
  for (const auto &c : root_->children_) a.children.push_back(archived(c.get()));
  return a;
}

TreeNode *CameraTree::find(uint64_t id) const {
  // Depth-first with an explicit stack; visits every node including the root, and returns null for
  // an unknown id.
  std::vector<TreeNode *> stack{root_.get()};
  while (!stack.empty()) {
    TreeNode *n = stack.back();
    stack.pop_back();
    if (n->id_ == id) return n;
    for (const auto &c : n->children_) stack.push_back(c.get());
  }
  return nullptr;
}

bool CameraTree::isWithin(const TreeNode *node, const TreeNode *ancestor) {
  // A node counts as within itself, so dropping a folder into itself is refused.
  for (const TreeNode *n = node; n != nullptr; n = n->parent()) {
    if (n == ancestor) return true;
  }
  return false;
}

QList<TreeNode *> CameraTree::leaves(TreeNode *node) {
  QList<TreeNode *> out;
  if (node == nullptr) return out;
  // Iterative, so a deep tree cannot exhaust the stack.
  std::vector<std::pair<TreeNode *, int>> stack{{node, 0}};
  while (!stack.empty()) {
    auto &[n, i] = stack.back();
    if (i >= n->childCount()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before emplace_back, which may reallocate the stack and leave the
    // reference `i` dangling.
    TreeNode *c = n->child(i++);
    if (c->isLeaf()) {
      out.push_back(c);
    } else {
      stack.emplace_back(c, 0);
    }
  }
  return out;
}

QString CameraTree::cameraNameWithID(const QString &camID, const TreeNode *except) const {
  for (TreeNode *n : cameraLeaves()) {
    // A matching camera with a null name yields "" rather than a null text, so callers can tell
    // "found" (non-null) from "none" (null).
    if (n != except && n->data.camID == camID) return n->data.name.isNull() ? QStringLiteral("") : n->data.name;
  }
  return QString();
}

Place CameraTree::insertionPlace(const TreeNode *selected, const TreeNode *shown, bool forAutoSearch,
                                 bool isFolder) const {
  TreeNode *target = nullptr;
  // For a search, a folder goes at the end of the root and a camera at the end of the search
  // folder. With no selection, it goes into the shown folder or the camera list.
  if (forAutoSearch) {
    target = isFolder ? root_.get() : autoSearchList();
  } else if (selected == nullptr) {
    if (root_->childCount() == 0) return Place{root_.get(), 0};
    target = const_cast<TreeNode *>(shown != nullptr ? shown : cameraList());
  } else {
    target = const_cast<TreeNode *>(selected);
  }
  if (target->data.container) return Place{target, target->childCount()};
  // A selected camera places the new node just after it: a camera at index 2 gives its parent,
  // index 3.
  return Place{target->parent(), target->indexInParent() + 1};
}

void CameraTree::put(TreeNode *parent, int index, std::unique_ptr<TreeNode> node) {
  // An index past the end appends: 9 in a three-child folder becomes 3.
  index = std::clamp(index, 0, parent->childCount());
  if (observer_ != nullptr) observer_->aboutToInsert(parent, index);
  node->parent_ = parent;
  parent->children_.insert(parent->children_.begin() + index, std::move(node));
  if (observer_ != nullptr) observer_->inserted(parent, index);
}

std::unique_ptr<TreeNode> CameraTree::take(TreeNode *node) {
  TreeNode *parent = node->parent();
  const int index = node->indexInParent();
  // Null for the root or a detached node; otherwise the caller takes ownership.
  if (parent == nullptr || index < 0) return nullptr;
  if (observer_ != nullptr) observer_->aboutToRemove(parent, index);
  std::unique_ptr<TreeNode> out = std::move(parent->children_[static_cast<size_t>(index)]);
  parent->children_.erase(parent->children_.begin() + index);
  out->parent_ = nullptr;
  if (observer_ != nullptr) observer_->removed(parent, index);
  return out;
}

int CameraTree::depthOf(const TreeNode *node) {
  // The root is at depth 0 and the two fixed folders at 1.
  int d = 0;
  for (const TreeNode *n = node; n != nullptr && n->parent() != nullptr; n = n->parent()) ++d;
  return d;
}

namespace {

// How many folder levels a subtree holds below its top (0 for a folder without sub-folders,
// -1 for a camera, which the reader takes at any depth).
int folderLevels(const TreeNode *node) {
  if (!node->data.container) return -1;
  int deepest = 0;
  // A folder holding a folder that holds a camera: the inner folder gives max(0, -1+1) = 0, the
  // outer max(0, 0+1) = 1.
  for (int i = 0; i < node->childCount(); ++i) deepest = std::max(deepest, folderLevels(node->child(i)) + 1);
  return deepest;
}

}  // namespace

bool CameraTree::fitsUnder(const TreeNode *parent, const TreeNode *node) {
  if (parent == nullptr || node == nullptr) return false;
  // A folder with one sub-folder level moved into the camera list (depth 1) needs 1+1+1 ≤
  // kMaxArchiveDepth. A camera needs only depth(parent) ≤ the limit.
  return depthOf(parent) + 1 + folderLevels(node) <= kMaxArchiveDepth;
}

TreeNode *CameraTree::insert(Place place, SimpleNodeData data) {
  if (place.parent == nullptr || !place.parent->data.container) return nullptr;
  // Cameras are accepted under a folder at any depth; only a new folder is checked against the
  // limit.
  if (data.container && depthOf(place.parent) + 1 > kMaxArchiveDepth) return nullptr;
  auto n = make(std::move(data));
  TreeNode *raw = n.get();
  put(place.parent, place.index, std::move(n));
  return raw;
}

bool CameraTree::remove(TreeNode *node) {
  // The root and the two fixed folders can never be removed.
  if (node == nullptr || node == root() || isFixedFolder(node)) return false;
  return take(node) != nullptr;
}

void CameraTree::removeAllChildren(TreeNode *folder) {
  if (folder == nullptr || folder->childCount() == 0) return;
  if (observer_ != nullptr) observer_->aboutToReset(folder);
  folder->children_.clear();
  if (observer_ != nullptr) observer_->reset(folder);
}

void CameraTree::sortChildrenCaseInsensitive(TreeNode *folder) {
  if (folder == nullptr || folder->childCount() < 2) return;
  if (observer_ != nullptr) observer_->aboutToReset(folder);
  // stable_sort keeps names that differ only in case in their existing order.
  std::stable_sort(folder->children_.begin(), folder->children_.end(), [](const auto &a, const auto &b) {
    return a->data.name.compare(b->data.name, Qt::CaseInsensitive) < 0;
  });
  if (observer_ != nullptr) observer_->reset(folder);
}

std::optional<Place> CameraTree::dropPlace(const TreeNode *dragged, TreeNode *item, int childIndex) const {
  // Fixed folders, the root and LAN results cannot be dragged, and nothing is dropped into the
  // search folder or onto a LAN result.
  if (dragged == nullptr || dragged == root() || isFixedFolder(dragged) || isLanResult(dragged)) return std::nullopt;
  if (item == autoSearchList() || isLanResult(item)) return std::nullopt;
  Place p;
  if (item == nullptr) {
    p = Place{cameraList(), cameraList()->childCount()};
  } else if (item->data.container) {
    // A folder is refused as a target when its name equals the dragged node's name.
    if (dragged->data.name == item->data.name) return std::nullopt;
    if (item == root()) return std::nullopt;
    p = Place{item, childIndex < 0 ? item->childCount() : std::min(childIndex, item->childCount())};
  } else {
    p = Place{item->parent(), item->indexInParent() + 1};
  }
  // The target must lie inside the camera list; a null item means the end of that list.
  if (p.parent == nullptr || !isWithin(p.parent, cameraList())) return std::nullopt;
  // A node never goes below itself.
  if (isWithin(p.parent, dragged)) return std::nullopt;
  if (!fitsUnder(p.parent, dragged)) return std::nullopt;
  return p;
}

bool CameraTree::move(TreeNode *node, Place place) {
  if (node == nullptr || place.parent == nullptr || isWithin(place.parent, node)) return false;
  if (!fitsUnder(place.parent, node)) return false;
  TreeNode *oldParent = node->parent();
  const int from = node->indexInParent();
  int index = place.index;
  // Taking the node shifts later siblings down by one. Moving index 1 to place 4 in one parent
  // puts it at 3, just before the node that was at 4.
  if (oldParent == place.parent && from < index) --index;
  std::unique_ptr<TreeNode> n = take(node);
  if (!n) return false;
  put(place.parent, index, std::move(n));
  return true;
}

void CameraTree::touch(TreeNode *node) {
  // Announces an edit of a node's data; the tree's structure is unchanged.
  if (observer_ != nullptr && node != nullptr) observer_->changed(node);
}

}  // namespace ostrel::tree
