// The add window of the camera menu, in its two variants: one for "camera list" and one for a
// user folder. Three pages switched by a toolbar: a new camera, a new folder, and a new name for
// the folder. The checks are plain functions; the window shows their messages as alerts.
#pragma once

#include <QParallelAnimationGroup>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

#include "tree/camera_tree.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolBar;

namespace ostrel::ui {
class OstrelDelegate;
}

namespace ostrel::app {

enum class AddWindowVariant { XNVAddWindow, XNVSubFolderAddWindow };
enum AddPage { kNewCameraPage = 0, kNewFolderPage = 1, kRenamePage = 2 };
// A page switch slides the new page in over this long; with Shift held, slowly.
inline constexpr int kSlideMs = 250;
inline constexpr int kSlideShiftMs = 1000;
int slideDuration(bool shift);

// The alert key of a refused new camera, or an empty text when the values pass.
QString checkNewCamera(const QString &name, const QString &camID, const QString &password);
// The alert key of a refused folder name on `page`, or an empty text.
QString checkFolderName(AddWindowVariant variant, int page, const QString &text);
// Whether a valid folder name on `page` is followed by "handleShowSetting".
bool postsShowSettingAfter(AddWindowVariant variant, int page);
// The window title on `page`; `current` where the variant leaves it.
QString addWindowTitle(AddWindowVariant variant, int page, const QString &current);
inline bool toolbarItemEnabled(int tag, int currentViewTag) { return tag != currentViewTag; }

class AddWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AddWindow(AddWindowVariant variant, QWidget *parent = nullptr);

  AddWindowVariant variant() const { return variant_; }
  void setNodeData(const tree::SimpleNodeData &node) { node_ = node; }
  const tree::SimpleNodeData &nodeData() const { return node_; }
  void setOspDelegate(ui::OstrelDelegate *delegate) { delegate_ = delegate; }
  // Shows alerts; the default is the one-button alert sheet on this window.
  void setAlert(std::function<void(const QString &message)> alert) { alert_ = std::move(alert); }

  // Shows the page of `tag`; on a shown window the new page slides in from the side of its
  // toolbar item (slowly with `shift`).
  void switchView(int tag, bool shift = false);
  // Shows the window centred over `over`'s window (the screen when there is none), kept whole on
  // that screen.
  void showCentredOver(QWidget *over);
  bool sliding() const;
  int currentViewTag() const { return current_; }
  QAction *toolbarItem(int tag) const { return items_[tag]; }

  void newCameraConfirmClicked();
  void newFolderConfirmClicked();
  void renameConfirmClicked();
  void cancelBtnClicked();

  QLineEdit *cameraName() const { return camera_name_; }
  QLineEdit *cameraID() const { return camera_id_; }
  QLabel *cameraIDNotice() const { return camera_id_notice_; }
  QLineEdit *cameraPW() const { return camera_pw_; }
  QLineEdit *newFolderField() const { return new_folder_; }
  QLineEdit *renameField() const { return rename_; }

 signals:
  void handleShowSetting();
  void handleXNVWindowClose();

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  void showAlertErrorMessage(const QString &key);
  void folderConfirm(int page, QLineEdit *field, int operation);
  void slide(QWidget *from, QWidget *to, int direction, int durationMs);

  AddWindowVariant variant_;
  tree::SimpleNodeData node_;
  ui::OstrelDelegate *delegate_ = nullptr;
  std::function<void(const QString &)> alert_;
  QToolBar *toolbar_ = nullptr;
  std::array<QAction *, 3> items_{};
  QStackedWidget *pages_ = nullptr;
  QLineEdit *camera_name_ = nullptr, *camera_id_ = nullptr, *camera_pw_ = nullptr;
  QLabel *camera_id_notice_ = nullptr;
  QPointer<QParallelAnimationGroup> slide_;
  QLineEdit *new_folder_ = nullptr, *rename_ = nullptr;
  int current_ = kNewCameraPage;
};

}  // namespace ostrel::app
