// The main window's playback list: tag 0 shows the local recordings tree, tag 1 the cameras that
// record on an SD card with the days and start times of the selected one. The model is lazy (a
// folder is read when it is first expanded); the view is a QTreeView with an inline delete button
// on SD time rows when the camera can delete recordings.
#pragma once

#include <QAbstractItemModel>
#include <QTreeView>
#include <QVariantMap>
#include <memory>

#include "browse/local_tree.h"
#include "browse/sd_list_controller.h"

namespace ostrel::browse {

struct SdCamera {
  QString name, camID, password;
  bool canDelete = false;  // function bits byte 0, bit 0x08
};

class PlaybackListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Kind { kLocal = 1, kCamera, kDay, kTime };
  enum Role { KindRole = Qt::UserRole + 1, PathRole, CanDeleteRole };

  explicit PlaybackListModel(SdListController *sd, QObject *parent = nullptr);

  int tag() const { return tag_; }
  SdListController *sdController() const { return sd_; }
  // 0 local recordings, 1 SD-card recordings; resets the model.
  void setTag(int tag);
  void setLocalRoot(std::unique_ptr<LocalRecordingItem> root);
  void setSdCameras(const std::vector<SdCamera> &cameras);
  const std::vector<SdCamera> &sdCameras() const { return cameras_; }
  // The selected SD camera's row (or -1), whose days are shown.
  int selectedCamera() const { return selected_; }
  void selectCamera(int row);

  QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &) const override { return 1; }
  bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

 signals:
  // The selected camera's whole list is shown: its row (to be expanded).
  void selectedCameraListed(const QModelIndex &camera);

 private:
  struct SdNode {
    Kind kind;
    int camera = -1, day = -1, time = -1;
  };
  const SdNode *sdNode(int camera, int day, int time) const;
  // Takes `days` as the selected camera's shown list and remakes the rows; callers wrap it in a
  // model reset.
  void rebuildSdNodes(std::vector<SdDay> days);
  const SdDay *shownDay(int day) const;

  SdListController *sd_;
  int tag_ = 0;
  std::unique_ptr<LocalRecordingItem> root_;
  std::vector<SdCamera> cameras_;
  int selected_ = -1;
  // The days the view was last told of. The controller empties its own list the moment it asks
  // again (after a delete, or for another camera); the view keeps reading these until the model is
  // reset with the new list.
  std::vector<SdDay> days_;
  std::vector<std::unique_ptr<SdNode>> sd_nodes_;
};

// The list view: a click on an SD camera row chooses that camera (its recordings are listed, and
// its row opens once they are all there); a double-click plays a recording (local: handlePlayback
// with its path; SD: the controller's play notification), expands or collapses a folder or day,
// and does nothing on an SD camera row.
class PlaybackOutlineView : public QTreeView {
  Q_OBJECT

 public:
  explicit PlaybackOutlineView(QWidget *parent = nullptr);
  void setModel(QAbstractItemModel *model) override;
  void clickedOnItem(const QModelIndex &index);
  void doubleClickedOnItem(const QModelIndex &index);
  // Set by a key press.
  bool isNotReloadItem() const { return not_reload_; }
  void setIsNotReloadItem(bool v) { not_reload_ = v; }

 signals:
  void handlePlayback(const QString &path);

 protected:
  void keyPressEvent(QKeyEvent *e) override;

 private:
  bool not_reload_ = false;
};

}  // namespace ostrel::browse
