// The camera list view's model: one top-level row, the camera list folder or the LAN search
// folder (whichever the pane shows), and the tree below it. It follows every tree change as it
// happens.
//
// Drags carry only this model's instance token and the node's id in a private format: never a
// password. A drop inside the tree moves the node itself and the drag reports a copy, so a drop
// on a tile never removes the row.
#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <functional>
#include <optional>

#include "tree/camera_tree.h"
#include "tree/row_layout.h"

namespace ostrel::tree {

inline constexpr char kNodeMimeType[] = "application/x-ostrel-camera-node";

class CameraTreeModel : public QAbstractItemModel, public TreeObserver {
  Q_OBJECT

 public:
  enum Role { NodeIdRole = Qt::UserRole + 1, RowKindRole, OnlineRole };

  explicit CameraTreeModel(CameraTree *tree, QObject *parent = nullptr);
  ~CameraTreeModel() override;

  // YES while the camera list is shown, NO while the LAN results are.
  bool isShowCameraList() const { return show_camera_list_; }
  void setShowCameraList(bool show);
  TreeNode *shownFolder() const { return show_camera_list_ ? tree_->cameraList() : tree_->autoSearchList(); }

  TreeNode *nodeOf(const QModelIndex &index) const;
  QModelIndex indexOf(const TreeNode *node) const;
  RowKind rowKind(const TreeNode *node) const;

  // The drag payload and its reading: the node of a payload this model made, else nullptr.
  QByteArray payloadFor(const TreeNode *node) const;
  TreeNode *nodeOfPayload(const QByteArray &payload) const;

  // Called after each accepted drop inside the tree (the archive is saved there).
  void setDropHandler(std::function<void()> handler) { after_drop_ = std::move(handler); }

  QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QStringList mimeTypes() const override;
  QMimeData *mimeData(const QModelIndexList &indexes) const override;
  bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                       const QModelIndex &parent) const override;
  bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                    const QModelIndex &parent) override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  // TreeObserver
  void aboutToInsert(TreeNode *parent, int index) override;
  void inserted(TreeNode *parent, int index) override;
  void aboutToRemove(TreeNode *parent, int index) override;
  void removed(TreeNode *parent, int index) override;
  void aboutToReset(TreeNode *folder) override;
  void reset(TreeNode *folder) override;
  void changed(TreeNode *node) override;

 private:
  bool shown(const TreeNode *node) const;

  CameraTree *tree_;
  bool show_camera_list_ = true;
  QByteArray token_;
  std::function<void()> after_drop_;
  // Whether the change in progress was signalled (its parent is in the shown part).
  bool pending_ = false;
  bool reset_pending_ = false;
};

}  // namespace ostrel::tree
