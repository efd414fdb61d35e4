/*
 * Serves the playback list from one item model that shows either of two trees, chosen by tag_. Tag
 * 0 puts LocalRecordingItem pointers straight into indexes. Tag 1 builds a flat vector of SdNode
 * records for the cameras, the days and the times, and uses their heap addresses as internal
 * pointers. The model follows SdListController's signals and rebuilds its rows with a full reset
 * each time, so any index kept across a change is stale. The view turns clicks, double-clicks and
 * Enter into camera selection, playback or expand/collapse. It expands the camera row when the
 * model reports a complete listing.
 */
#include "playback_list.h"

#include <QKeyEvent>

#include "ui/strings.h"
#include "browse/small_cells.h"

namespace ostrel::browse {

using ostrel::ui::localized;

PlaybackListModel::PlaybackListModel(SdListController *sd, QObject *parent) : QAbstractItemModel(parent), sd_(sd) {
  if (sd_) {
    // rebuildSdNodes takes its vector by value, so the controller's days are copied here; later
    // clearing on the controller side does not touch the rows. The camera index is taken after
    // endResetModel, so it is valid in the new row set. This does nothing while tag 0 is shown.
    connect(sd_, &SdListController::listShown, this, [this](bool complete) {
      if (tag_ == 1) {
        beginResetModel();
        rebuildSdNodes(sd_->days());
        endResetModel();
        if (complete && selected_ >= 0) emit selectedCameraListed(index(selected_, 0));
      }
    });
    // Setting selected_ to -1 before the rebuild makes rebuildSdNodes drop all days; the camera
    // rows stay.
    connect(sd_, &SdListController::failed, this, [this] {
      if (tag_ == 1) {
        beginResetModel();
        selected_ = -1;
        rebuildSdNodes({});
        endResetModel();
      }
    });
    // A recording left the card: the camera's row closes while its list is asked for again.
    connect(sd_, &SdListController::deleteDone, this, [this](bool ok) {
      // A failed delete leaves the rows as they are. The rows come back when the controller's
      // relisting emits listShown.
      if (tag_ == 1 && ok) {
        beginResetModel();
        rebuildSdNodes({});
        endResetModel();
      }
    });
  }
}

void PlaybackListModel::setTag(int tag) {
  beginResetModel();
  tag_ = tag;
  // The local root is created only on the first switch to tag 0 and is kept afterwards;
  // setLocalRoot can replace it.
  if (tag_ == 0 && !root_) root_ = LocalRecordingItem::rootItem();
  // Moving days_ into the by-value parameter hands the same days back, so only the node list is
  // remade for the new tag.
  rebuildSdNodes(std::move(days_));
  endResetModel();
}

void PlaybackListModel::setLocalRoot(std::unique_ptr<LocalRecordingItem> root) {
  beginResetModel();
  root_ = std::move(root);
  endResetModel();
}

// The new camera list invalidates row numbers, so the selection and the shown days are dropped.
// The controller is not told.
void PlaybackListModel::setSdCameras(const std::vector<SdCamera> &cameras) {
  beginResetModel();
  cameras_ = cameras;
  selected_ = -1;
  rebuildSdNodes({});
  endResetModel();
}

void PlaybackListModel::selectCamera(int row) {
  // An out-of-range row or a missing controller leaves the model untouched and sends no request.
  if (row < 0 || static_cast<size_t>(row) >= cameras_.size() || !sd_) return;
  beginResetModel();
  selected_ = row;
  rebuildSdNodes({});
  endResetModel();
  const SdCamera &c = cameras_[static_cast<size_t>(row)];
  // The request is sent after the reset, so the camera row has no children until listShown brings
  // the days.
  sd_->retrieveFileListFromSD(c.camID, c.password, c.name);
}

// Every SD row is a node kept by the model so an index can point at it.
void PlaybackListModel::rebuildSdNodes(std::vector<SdDay> days) {
  // Nodes are laid out as cameras first, then each day followed by its times. For example, 2
  // cameras and a selected camera with days of 3 and 1 times give 2 + (1+3) + (1+1) = 8 nodes. Day
  // and time nodes carry selected_ as their camera. Unused fields stay -1, so the (camera, day,
  // time) triple alone tells the kinds apart.
  days_ = std::move(days);
  // Without a selected camera or a controller no day is kept, which keeps rowCount and the nodes
  // consistent.
  if (selected_ < 0 || !sd_) days_.clear();
  sd_nodes_.clear();
  for (size_t c = 0; c < cameras_.size(); ++c) sd_nodes_.push_back(std::make_unique<SdNode>(SdNode{kCamera, int(c)}));
  for (size_t d = 0; d < days_.size(); ++d) {
    sd_nodes_.push_back(std::make_unique<SdNode>(SdNode{kDay, selected_, int(d)}));
    for (qsizetype t = 0; t < days_[d].times.size(); ++t)
      sd_nodes_.push_back(std::make_unique<SdNode>(SdNode{kTime, selected_, int(d), int(t)}));
  }
}

const SdDay *PlaybackListModel::shownDay(int day) const {
  return day >= 0 && static_cast<size_t>(day) < days_.size() ? &days_[static_cast<size_t>(day)] : nullptr;
}

const PlaybackListModel::SdNode *PlaybackListModel::sdNode(int camera, int day, int time) const {
  // This is a linear scan. When no node matches it returns null, and index() then creates an index
  // with a null pointer, which rowCount, hasChildren and data treat as empty.
  for (const auto &n : sd_nodes_)
    if (n->camera == camera && n->day == day && n->time == time) return n.get();
  return nullptr;
}

QModelIndex PlaybackListModel::index(int row, int column, const QModelIndex &parent) const {
  // Checking rowCount first ensures that every lookup below is for an existing row.
  if (column != 0 || row < 0 || row >= rowCount(parent)) return {};
  if (tag_ == 0) {
    // The local tree has a single top row, the root.
    if (!parent.isValid()) return createIndex(row, 0, root_.get());
    auto *item = static_cast<LocalRecordingItem *>(parent.internalPointer());
    return createIndex(row, 0, item->childAtIndex(row));
  }
  // A top-level row number is the camera number, a row under a camera is a day number, and a row
  // under a day is a time number.
  if (!parent.isValid()) return createIndex(row, 0, const_cast<SdNode *>(sdNode(row, -1, -1)));
  auto *p = static_cast<const SdNode *>(parent.internalPointer());
  // Only the selected camera has children, so p->camera is selected_ here.
  if (p->kind == kCamera) return createIndex(row, 0, const_cast<SdNode *>(sdNode(p->camera, row, -1)));
  return createIndex(row, 0, const_cast<SdNode *>(sdNode(p->camera, p->day, row)));
}

QModelIndex PlaybackListModel::parent(const QModelIndex &child) const {
  if (!child.isValid()) return {};
  if (tag_ == 0) {
    auto *item = static_cast<LocalRecordingItem *>(child.internalPointer());
    LocalRecordingItem *p = item ? item->parent() : nullptr;
    if (!p) return {};
    return createIndex(p->row(), 0, p);
  }
  auto *n = static_cast<const SdNode *>(child.internalPointer());
  if (n == nullptr || n->kind == kCamera) return {};
  // The parent's row is its own number, mirroring index(): a camera's row is its camera number,
  // and a day's row is its day number.
  if (n->kind == kDay) return createIndex(n->camera, 0, const_cast<SdNode *>(sdNode(n->camera, -1, -1)));
  return createIndex(n->day, 0, const_cast<SdNode *>(sdNode(n->camera, n->day, -1)));
}

int PlaybackListModel::rowCount(const QModelIndex &parent) const {
  if (tag_ == 0) {
    if (!root_) return 0;
    if (!parent.isValid()) return 1;
    const int n = static_cast<LocalRecordingItem *>(parent.internalPointer())->numberOfChildren();
    // A negative child count, the -1 that hasChildren treats as a leaf, gives no rows.
    return n < 0 ? 0 : n;
  }
  if (!parent.isValid()) return static_cast<int>(cameras_.size());
  auto *n = static_cast<const SdNode *>(parent.internalPointer());
  // Cameras other than the selected one, and stale null nodes, have no rows.
  if (n == nullptr || n->camera != selected_) return 0;
  if (n->kind == kCamera) return static_cast<int>(days_.size());
  if (n->kind == kDay) {
    const SdDay *day = shownDay(n->day);
    return day ? static_cast<int>(day->times.size()) : 0;
  }
  return 0;
}

bool PlaybackListModel::hasChildren(const QModelIndex &parent) const {
  if (!parent.isValid()) return rowCount(parent) > 0;
  // Any count other than -1, 0 included, shows an expand arrow.
  if (tag_ == 0) return static_cast<LocalRecordingItem *>(parent.internalPointer())->numberOfChildren() != -1;
  auto *n = static_cast<const SdNode *>(parent.internalPointer());
  // The selected camera and its days report children even while empty, matching rowCount.
  return n != nullptr && n->kind != kTime && n->camera == selected_;
}

QVariant PlaybackListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid()) return {};
  // Every row of both lists, whatever its kind.
  if (role == Qt::ForegroundRole) return QBrush(RecordingRowTextColor());
  if (role == Qt::FontRole) return RecordingRowFont();
  if (tag_ == 0) {
    auto *item = static_cast<LocalRecordingItem *>(index.internalPointer());
    const QString name = item->relativePath();
    switch (role) {
      case Qt::DisplayRole:
        return LocalRecordingLabel(name, localized("Local Playback"));
      case Qt::ToolTipRole: {
        auto tip = LocalRecordingToolTip(name);
        return tip ? QVariant(*tip) : QVariant();
      }
      case KindRole:
        return int(kLocal);
      case PathRole:
        return item->fullPath();
      default:
        return {};
    }
  }
  auto *n = static_cast<const SdNode *>(index.internalPointer());
  // Guards against a node that outlived a change to the camera list.
  if (n == nullptr || n->camera < 0 || static_cast<size_t>(n->camera) >= cameras_.size()) return {};
  const SdCamera &cam = cameras_[static_cast<size_t>(n->camera)];
  const SdDay *day = n->kind == kCamera ? nullptr : shownDay(n->day);
  // Day or time numbers past the current days_ give an empty value instead of reading out of
  // range.
  if (n->kind != kCamera && (day == nullptr || (n->kind == kTime && (n->time < 0 || n->time >= day->times.size()))))
    return {};
  switch (role) {
    case Qt::DisplayRole:
      if (n->kind == kCamera) return cam.name;
      if (n->kind == kDay) return day->key;
      return day->times[n->time];
    case Qt::ToolTipRole:
      return n->kind == kCamera ? QVariant(cam.camID) : QVariant();
    case KindRole:
      return int(n->kind);
    case CanDeleteRole:
      // True only on time rows, and only when the camera has canDelete set.
      return n->kind == kTime && cam.canDelete;
    default:
      return {};
  }
}

Qt::ItemFlags PlaybackListModel::flags(const QModelIndex &index) const {
  // ItemIsEditable is never given, so no row can be edited in place.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

PlaybackOutlineView::PlaybackOutlineView(QWidget *parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Double-click expansion is turned off because doubleClickedOnItem toggles the row itself; with
  // both active, a double-click would toggle twice and leave the row as it was.
  setExpandsOnDoubleClick(false);
  InstallListBackground(this);
  connect(this, &QTreeView::clicked, this, &PlaybackOutlineView::clickedOnItem);
  connect(this, &QTreeView::doubleClicked, this, &PlaybackOutlineView::doubleClickedOnItem);
}

void PlaybackOutlineView::setModel(QAbstractItemModel *model) {
  QTreeView::setModel(model);
  // The connection is made only for a PlaybackListModel; other models get plain QTreeView
  // behaviour.
  if (auto *m = qobject_cast<PlaybackListModel *>(model))
    connect(m, &PlaybackListModel::selectedCameraListed, this, [this](const QModelIndex &camera) { expand(camera); });
}

void PlaybackOutlineView::clickedOnItem(const QModelIndex &index) {
  auto *m = qobject_cast<PlaybackListModel *>(model());
  // Only camera rows of the SD list react to a click; clicking the already selected camera lists
  // it again.
  if (m == nullptr || m->tag() != 1 || !index.isValid()) return;
  if (index.data(PlaybackListModel::KindRole).toInt() == PlaybackListModel::kCamera) m->selectCamera(index.row());
}

// The arrows move the selection as in any list (a selection starts no SD-card listing: only a
// double-click or Enter acts), Enter and Return act as a double-click on the current row. Other
// keys (Delete among them) do nothing.
void PlaybackOutlineView::keyPressEvent(QKeyEvent *e) {
  // Set on every key press, navigation keys and Enter included; only setIsNotReloadItem clears it.
  not_reload_ = true;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // An invalid current index does nothing, because doubleClickedOnItem returns early on it.
      doubleClickedOnItem(currentIndex());
      e->accept();
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      QTreeView::keyPressEvent(e);
      return;
    default:
      // Accepting the event keeps it from reaching the parent widget, and skipping QTreeView's
      // handler means typing does no keyboard search.
      e->accept();
  }
}

void PlaybackOutlineView::doubleClickedOnItem(const QModelIndex &index) {
  auto *m = qobject_cast<PlaybackListModel *>(model());
  if (!m || !index.isValid()) return;
  const int kind = index.data(PlaybackListModel::KindRole).toInt();
  if (kind == PlaybackListModel::kLocal) {
    const QString path = index.data(PlaybackListModel::PathRole).toString();
    // A local path that is not playable falls through to the expand toggle at the end, as a folder
    // does.
    if (IsPlayableRecordingPath(path)) {
      emit handlePlayback(path);
      return;
    }
  }
  if (kind == PlaybackListModel::kCamera) return;
  if (kind == PlaybackListModel::kTime) {
    // The parent row's text is the day key and this row's text is the time; the controller
    // validates both before playing.
    if (SdListController *sd = m->sdController())
      sd->play(index.parent().data(Qt::DisplayRole).toString(), index.data(Qt::DisplayRole).toString());
    return;
  }
  // Reached for day rows and for non-playable local rows.
  setExpanded(index, !isExpanded(index));
}

}  // namespace ostrel::browse
