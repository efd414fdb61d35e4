/*
 * Adapts a CameraTree to Qt's item model: the single top-level row is whichever fixed folder the
 * pane shows, and every index points straight at its TreeNode through internalPointer. Tree
 * changes arrive through the TreeObserver callbacks, which open and close Qt's insert, remove and
 * reset brackets only when the affected folder lies in the shown part, keeping that choice in a
 * flag between the before and after calls. Drags carry a random per-instance token and the node
 * id; a drop reads them back, asks the tree for a drop place, moves the node, then runs the drop
 * handler.
 */
#include "tree/camera_tree_model.h"

#include <QColor>
#include <QDataStream>
#include <QFont>
#include <QIODevice>
#include <QMimeData>
#include <QRandomGenerator>

namespace ostrel::tree {

CameraTreeModel::CameraTreeModel(CameraTree *tree, QObject *parent) : QAbstractItemModel(parent), tree_(tree) {
  // A payload names a node of this tree only: another instance (or another program) cannot
  // make one up.
  token_.resize(16);
  // fillRange counts quint32 values, so 4 of them fill exactly the 16 bytes just sized.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(token_.data()), 4);
  // The tree holds one observer pointer; the destructor clears it again so the tree never calls
  // into a destroyed model.
  tree_->setObserver(this);
}

CameraTreeModel::~CameraTreeModel() { tree_->setObserver(nullptr); }

void CameraTreeModel::setShowCameraList(bool show) {
  if (show == show_camera_list_) return;
  // Switching panes swaps the node behind row 0, so every index goes stale and only a full reset
  // is correct; the early return above spares the selection when nothing changes.
  beginResetModel();
  show_camera_list_ = show;
  endResetModel();
}

TreeNode *CameraTreeModel::nodeOf(const QModelIndex &index) const {
  return index.isValid() ? static_cast<TreeNode *>(index.internalPointer()) : nullptr;
}

// True for the shown folder itself and anything below it; the root and the other fixed folder's
// subtree are not shown.
bool CameraTreeModel::shown(const TreeNode *node) const { return CameraTree::isWithin(node, shownFolder()); }

QModelIndex CameraTreeModel::indexOf(const TreeNode *node) const {
  if (node == nullptr || !shown(node)) return QModelIndex();
  // The shown folder is row 0 under the invisible root whatever its tree position: the search
  // folder is child 1 of the root but still row 0 here.
  const int row = node == shownFolder() ? 0 : node->indexInParent();
  return createIndex(row, 0, const_cast<TreeNode *>(node));
}

// Fixed folders are tested first so they get their own kinds, and the container test comes before
// the LAN test, so only leaves can be LanResult or Camera.
RowKind CameraTreeModel::rowKind(const TreeNode *node) const {
  if (node == tree_->cameraList()) return RowKind::CameraListFolder;
  if (node == tree_->autoSearchList()) return RowKind::AutoSearchFolder;
  if (node->data.container) return RowKind::Folder;
  if (tree_->isLanResult(node)) return RowKind::LanResult;
  return RowKind::Camera;
}

QModelIndex CameraTreeModel::index(int row, int column, const QModelIndex &parent) const {
  if (column != 0 || row < 0) return QModelIndex();
  // The invisible root has exactly one row, the shown folder.
  if (!parent.isValid()) return row == 0 ? createIndex(0, 0, shownFolder()) : QModelIndex();
  TreeNode *p = nodeOf(parent);
  TreeNode *c = p != nullptr ? p->child(row) : nullptr;
  return c != nullptr ? createIndex(row, 0, c) : QModelIndex();
}

QModelIndex CameraTreeModel::parent(const QModelIndex &child) const {
  TreeNode *n = nodeOf(child);
  // The shown folder is the top-level row, so its parent is the invisible root.
  if (n == nullptr || n == shownFolder()) return QModelIndex();
  return indexOf(n->parent());
}

int CameraTreeModel::rowCount(const QModelIndex &parent) const {
  if (!parent.isValid()) return 1;
  if (parent.column() != 0) return 0;
  TreeNode *n = nodeOf(parent);
  return n != nullptr ? n->childCount() : 0;
}

int CameraTreeModel::columnCount(const QModelIndex &) const { return 1; }

QVariant CameraTreeModel::data(const QModelIndex &index, int role) const {
  const TreeNode *n = nodeOf(index);
  if (n == nullptr) return QVariant();
  const RowKind kind = rowKind(n);
  switch (role) {
    case Qt::DisplayRole:
      return n->data.name;
    case Qt::ToolTipRole:
      // LAN results show their IP; other rows show the camera ID, or no tooltip when it is empty,
      // as for folders.
      if (kind == RowKind::LanResult) return n->data.camIP;
      return n->data.camID.isEmpty() ? QVariant() : QVariant(n->data.camID);
    case Qt::ForegroundRole:
      // Only an offline user camera turns red; LAN results and folders stay white whatever their
      // online flag.
      return kind == RowKind::Camera && !n->data.isOnline ? QColor(Qt::red) : QColor(Qt::white);
    case Qt::FontRole: {
      QFont f(QStringLiteral("Geneva"));
      // Size follows the row kind: a camera row gets 13 pt and a 50-pixel height, folders 16 pt
      // and 30.
      f.setPointSize(rowStyle(kind).fontPointSize);
      return f;
    }
    case Qt::SizeHintRole:
      return QSize(200, rowStyle(kind).height);
    case NodeIdRole:
      return QVariant::fromValue<qulonglong>(n->id());
    case RowKindRole:
      return static_cast<int>(kind);
    case OnlineRole:
      return n->data.isOnline;
    default:
      return QVariant();
  }
}

Qt::ItemFlags CameraTreeModel::flags(const QModelIndex &index) const {
  const TreeNode *n = nodeOf(index);
  // The empty area below the rows accepts drops; dropPlace reads its null item as the top level.
  if (n == nullptr) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Nothing leaves the LAN pane; the fixed folders never move.
  if (show_camera_list_ && !tree_->isFixedFolder(n)) f |= Qt::ItemIsDragEnabled;
  // Rows accept drops only while the camera list is shown, so nothing can be dropped into the LAN
  // pane.
  if (show_camera_list_) f |= Qt::ItemIsDropEnabled;
  return f;
}

QStringList CameraTreeModel::mimeTypes() const { return {QString::fromLatin1(kNodeMimeType)}; }

QByteArray CameraTreeModel::payloadFor(const TreeNode *node) const {
  QByteArray out;
  QDataStream s(&out, QIODevice::WriteOnly);
  // The token goes first and the id second; nodeOfPayload reads them back in that same order.
  s << token_ << quint64(node->id());
  return out;
}

TreeNode *CameraTreeModel::nodeOfPayload(const QByteArray &payload) const {
  QDataStream s(payload);
  QByteArray token;
  quint64 id = 0;
  s >> token >> id;
  // A payload from another instance or program, or a truncated one, gives nullptr; find can still
  // return nothing when the node was removed while the drag was under way.
  if (s.status() != QDataStream::Ok || token != token_) return nullptr;
  return tree_->find(id);
}

QMimeData *CameraTreeModel::mimeData(const QModelIndexList &indexes) const {
  // Only the first of the dragged indexes is carried.
  if (!show_camera_list_ || indexes.isEmpty()) return nullptr;
  const TreeNode *n = nodeOf(indexes.first());
  if (n == nullptr || tree_->isFixedFolder(n)) return nullptr;
  auto *m = new QMimeData();
  m->setData(QString::fromLatin1(kNodeMimeType), payloadFor(n));
  return m;
}

bool CameraTreeModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const {
  // Every proposal shows the drop indicator; the refusal comes at the drop.
  return data != nullptr && data->hasFormat(QString::fromLatin1(kNodeMimeType));
}

bool CameraTreeModel::dropMimeData(const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent) {
  if (data == nullptr || !show_camera_list_) return false;
  TreeNode *dragged = nodeOfPayload(data->data(QString::fromLatin1(kNodeMimeType)));
  if (dragged == nullptr) return false;
  // Qt passes row -1 for a drop onto an item, which is the childIndex dropPlace expects for that
  // case.
  std::optional<Place> p = tree_->dropPlace(dragged, nodeOf(parent), row);
  // Returning false tells Qt nothing was moved, whether dropPlace refused the drop or the move
  // itself failed.
  if (!p || !tree_->move(dragged, *p)) return false;
  if (after_drop_) after_drop_();
  return true;
}

void CameraTreeModel::aboutToInsert(TreeNode *parent, int index) {
  // One flag records whether begin was called, so inserted ends only a bracket that was opened;
  // each about-to call must be followed by its matching call before the next one.
  pending_ = shown(parent);
  // The tree's child index is also the model row, since rows are child positions under their
  // parent.
  if (pending_) beginInsertRows(indexOf(parent), index, index);
}
void CameraTreeModel::inserted(TreeNode *, int) {
  if (pending_) endInsertRows();
  pending_ = false;
}
void CameraTreeModel::aboutToRemove(TreeNode *parent, int index) {
  pending_ = shown(parent);
  if (pending_) beginRemoveRows(indexOf(parent), index, index);
}
void CameraTreeModel::removed(TreeNode *, int) {
  if (pending_) endRemoveRows();
  pending_ = false;
}
// A folder the view does not show (the search results while the camera list is shown) changes
// without a reset, which would drop the user's selection and expanded folders.
void CameraTreeModel::aboutToReset(TreeNode *folder) {
  reset_pending_ = shown(folder);
  // Qt has no reset for one subtree, so a shown folder's reset resets the whole model.
  if (reset_pending_) beginResetModel();
}
void CameraTreeModel::reset(TreeNode *) {
  if (reset_pending_) endResetModel();
  reset_pending_ = false;
}
void CameraTreeModel::changed(TreeNode *node) {
  // A node outside the shown part has no index, so its change emits nothing.
  const QModelIndex i = indexOf(node);
  if (i.isValid()) emit dataChanged(i, i);
}

}  // namespace ostrel::tree
