/*
 * Builds a tool window with three stacked pages (new camera, new folder, rename folder) that
 * toolbar actions switch between, sliding the incoming page in when the window is visible. Free
 * functions decide whether input is refused, which title a page gets and whether a confirmed
 * folder name emits handleShowSetting. Confirm handlers check the fields, show any refusal through
 * the alert callback or an error sheet, and pass accepted values to the delegate together with the
 * node set by setNodeData. Set the delegate before the folder pages are used: without one,
 * folderConfirm only logs.
 */
#include "app/add_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "ui/cam_id_validator.h"
#include "ui/error_alert.h"
#include "ui/ostrel_delegate.h"
#include "ui/strings.h"
#include "ui/window_place.h"
#include "base/log.h"

namespace ostrel::app {

namespace {
constexpr int kFolderNameLimit = 30;
// Passed unchanged as the operation argument of OneFieldInputWithNewString to tell the delegate
// which folder action is meant.
constexpr int kNewFolderOperation = 4;
constexpr int kRenameFolderOperation = 5;
}  // namespace

QString checkNewCamera(const QString &name, const QString &camID, const QString &password) {
  if (name.isEmpty()) return QStringLiteral("camera Name cannot be empty");
  // The pattern is not anchored, so it finds nine digits anywhere; the size check before it leaves
  // exactly nine digits. "12345678a" has no run of nine and is refused, and "1234567890" is too
  // long.
  static const QRegularExpression nineDigits(QStringLiteral("[0-9]{9}"));
  if (camID.size() > 9 || !nineDigits.match(camID).hasMatch()) return QStringLiteral("camID must be 9 digits");
  if (!ui::IsUsableCameraId(camID)) return QStringLiteral("camera ID not valid");
  if (password.isEmpty()) return QStringLiteral("password cannot be empty");
  return QString();
}

QString checkFolderName(AddWindowVariant variant, int page, const QString &text) {
  if (text.isEmpty()) return QStringLiteral("folder name cannot be empty");
  // In the XNVAddWindow variant the rename page has no length limit, so a 31-character rename
  // passes there but is refused on the new-folder page.
  const bool limited = page == kNewFolderPage || variant == AddWindowVariant::XNVSubFolderAddWindow;
  if (limited && text.size() > kFolderNameLimit) return QStringLiteral("folder name limit");
  return QString();
}

bool postsShowSettingAfter(AddWindowVariant variant, int page) {
  // The rename page always emits; the new-folder page emits only in the sub-folder variant.
  return page == kRenamePage || variant == AddWindowVariant::XNVSubFolderAddWindow;
}

QString addWindowTitle(AddWindowVariant variant, int page, const QString &current) {
  // Titles go through the string table like every other text: a desktop without a CJK font
  // would show fixed Japanese titles as boxes.
  if (page == kNewCameraPage) return ui::localized("new camera");
  if (page == kNewFolderPage) return ui::localized("new folder");
  // Any page other than 0 or 1 counts as rename; in XNVAddWindow it keeps the title passed in,
  // which switchView takes from windowTitle(), so the previous page's title stays.
  return variant == AddWindowVariant::XNVSubFolderAddWindow ? ui::localized("rename folder") : current;
}

int slideDuration(bool shift) { return shift ? kSlideShiftMs : kSlideMs; }

AddWindow::AddWindow(AddWindowVariant variant, QWidget *parent) : QWidget(parent, Qt::Window), variant_(variant) {
  setObjectName(variant == AddWindowVariant::XNVAddWindow ? QStringLiteral("XNVAddWindow")
                                                          : QStringLiteral("XNVSubFolderAddWindow"));
  auto *column = new QVBoxLayout(this);
  toolbar_ = new QToolBar(this);
  static const char *const kItems[3] = {"new camera", "new folder", "rename folder"};
  // Each tag equals the page index of its action; Shift is read when the action fires and chooses
  // the slow slide.
  for (int tag = 0; tag < 3; ++tag) {
    items_[tag] = toolbar_->addAction(ui::localized(kItems[tag]));
    items_[tag]->setData(tag);
    connect(items_[tag], &QAction::triggered, this, [this, tag] {
      switchView(tag, QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
    });
  }
  column->addWidget(toolbar_);
  pages_ = new QStackedWidget(this);
  column->addWidget(pages_);

  // The pages that make something new confirm with "add"; the rename page updates a name.
  auto buttons = [this](QWidget *page, QFormLayout *form, void (AddWindow::*confirm)()) {
    auto *row = new QHBoxLayout;
    // The label is chosen by comparing the member pointer, so only the rename page reads "update".
    auto *ok = new QPushButton(ui::localized(confirm == &AddWindow::renameConfirmClicked ? "update" : "add"), page);
    ok->setObjectName(QStringLiteral("confirm"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(ui::localized("cancel"), page);
    connect(ok, &QPushButton::clicked, this, confirm);
    connect(cancel, &QPushButton::clicked, this, &AddWindow::cancelBtnClicked);
    row->addWidget(cancel);
    row->addWidget(ok);
    form->addRow(row);
  };
  auto *camera = new QWidget(pages_);
  auto *cameraForm = new QFormLayout(camera);
  camera_name_ = new QLineEdit(camera);
  camera_id_ = new QLineEdit(camera);
  camera_id_notice_ = new QLabel(camera);
  ui::SetUpCameraIdField(camera_id_, camera_id_notice_);
  camera_pw_ = new QLineEdit(camera);
  camera_pw_->setEchoMode(QLineEdit::Password);
  cameraForm->addRow(ui::localized("camera name"), camera_name_);
  cameraForm->addRow(ui::localized("camera ID"), camera_id_);
  // An unlabelled row places the ID notice directly under the ID field.
  cameraForm->addRow(QString(), camera_id_notice_);
  cameraForm->addRow(ui::localized("camera password"), camera_pw_);
  // Return in a field confirms its page, as the page's update button does.
  for (QLineEdit *f : {camera_name_, camera_id_, camera_pw_})
    connect(f, &QLineEdit::returnPressed, this, &AddWindow::newCameraConfirmClicked);
  buttons(camera, cameraForm, &AddWindow::newCameraConfirmClicked);
  auto *folder = new QWidget(pages_);
  auto *folderForm = new QFormLayout(folder);
  new_folder_ = new QLineEdit(folder);
  folderForm->addRow(ui::localized("folder name"), new_folder_);
  connect(new_folder_, &QLineEdit::returnPressed, this, &AddWindow::newFolderConfirmClicked);
  buttons(folder, folderForm, &AddWindow::newFolderConfirmClicked);
  auto *rename = new QWidget(pages_);
  auto *renameForm = new QFormLayout(rename);
  rename_ = new QLineEdit(rename);
  renameForm->addRow(ui::localized("folder name"), rename_);
  connect(rename_, &QLineEdit::returnPressed, this, &AddWindow::renameConfirmClicked);
  buttons(rename, renameForm, &AddWindow::renameConfirmClicked);
  // The order of insertion must match AddPage, because switchView and slide use the page value as
  // the stack index.
  pages_->addWidget(camera);
  pages_->addWidget(folder);
  pages_->addWidget(rename);

  setWindowTitle(addWindowTitle(variant_, kNewCameraPage, QString()));
  // current_ already holds the camera page and the window is hidden, so this only sets the stack
  // index and the toolbar states.
  switchView(kNewCameraPage);
}

void AddWindow::showCentredOver(QWidget *over) {
  adjustSize();
  move(ui::centredOver(size(), over));
  show();
  raise();
  activateWindow();
}

void AddWindow::switchView(int tag, bool shift) {
  const int page = tag == kNewCameraPage || tag == kNewFolderPage ? tag : kRenamePage;
  const int old = current_;
  current_ = page;
  // Only the action of the page being shown is disabled.
  for (int t = 0; t < 3; ++t) items_[t]->setEnabled(toolbarItemEnabled(t, current_));
  setWindowTitle(addWindowTitle(variant_, page, windowTitle()));
  // No animation for the same page or a hidden window; the page is switched directly.
  if (old == page || !isVisible()) {
    pages_->setCurrentIndex(page);
    return;
  }
  // Going to a higher index slides leftward: from 0 to 2, direction 1 starts the new page one
  // width to the right, and the old picture ends one width to the left.
  slide(pages_->widget(old), pages_->widget(page), page > old ? 1 : -1, slideDuration(shift));
}

void AddWindow::slide(QWidget *from, QWidget *to, int direction, int durationMs) {
  // Stopping an old slide does not emit finished, so its target is not moved home; deleting the
  // group removes its picture through the destroyed connection.
  if (slide_) {
    slide_->stop();
    slide_->deleteLater();
  }
  // The old page leaves as a picture of itself, so its fields keep their place and focus.
  auto *picture = new QLabel(pages_);
  picture->setObjectName(QStringLiteral("slideOut"));
  picture->setPixmap(from->grab());
  picture->setGeometry(from->geometry());
  pages_->setCurrentWidget(to);
  picture->show();
  // home is read after the switch but before the move below, so it is the page's resting position.
  const QPoint home = to->pos();
  const int width = pages_->width();
  slide_ = new QParallelAnimationGroup(this);
  auto *out = new QPropertyAnimation(picture, "pos", slide_);
  out->setDuration(durationMs);
  out->setStartValue(home);
  out->setEndValue(home - QPoint(direction * width, 0));
  out->setEasingCurve(QEasingCurve::OutCubic);
  auto *in = new QPropertyAnimation(to, "pos", slide_);
  in->setDuration(durationMs);
  in->setStartValue(home + QPoint(direction * width, 0));
  in->setEndValue(home);
  in->setEasingCurve(QEasingCurve::OutCubic);
  // Moved before start so the new page is not drawn once at home before the first frame.
  to->move(home + QPoint(direction * width, 0));
  connect(slide_, &QAbstractAnimation::finished, picture, &QObject::deleteLater);
  connect(slide_, &QObject::destroyed, picture, &QObject::deleteLater);
  // Puts the page back at home when the slide finishes normally.
  connect(slide_, &QAbstractAnimation::finished, to, [to, home] { to->move(home); });
  slide_->start();
}

bool AddWindow::sliding() const { return slide_ && slide_->state() == QAbstractAnimation::Running; }

void AddWindow::showAlertErrorMessage(const QString &key) {
  // A custom alert gets the raw key; only the default sheet localizes it.
  if (alert_)
    alert_(key);
  else
    ui::ErrorAlert::ShowErrorSheet(ui::localized(key.toStdString()), this);
}

void AddWindow::newCameraConfirmClicked() {
  const QString refused = checkNewCamera(camera_name_->text(), camera_id_->text(), camera_pw_->text());
  if (!refused.isEmpty()) {
    showAlertErrorMessage(refused);
    return;
  }
  // Without a delegate a valid camera is not stored anywhere, yet the signal below is still
  // emitted.
  if (delegate_ != nullptr) {
    const QString other = delegate_->shouldAllowAddingCamera(camera_id_->text());
    // A null result allows the ID; any other text names the entry that already holds it. The
    // message is already localized, so it bypasses showAlertErrorMessage, which would localize it
    // a second time.
    if (!other.isNull()) {
      const QString message = QStringLiteral("%1\n(%2)").arg(ui::localized("this ID is already in the camera list."), other);
      if (alert_)
        alert_(message);
      else
        ui::ErrorAlert::ShowErrorSheet(message, this);
      return;
    }
    delegate_->cameraInfoUpdated(camera_name_->text(), camera_id_->text(), camera_pw_->text(), true, nullptr);
  }
  emit handleShowSetting();
}

void AddWindow::folderConfirm(int page, QLineEdit *field, int operation) {
  // Without a delegate nothing is checked and no signal is emitted.
  if (delegate_ == nullptr) {
    if (LogOn(LOG_ERR)) print_log("osp_delegate is either nil or not responds to OneFieldInputWithNewString:");
    return;
  }
  const QString refused = checkFolderName(variant_, page, field->text());
  if (!refused.isEmpty()) {
    showAlertErrorMessage(refused);
    return;
  }
  delegate_->OneFieldInputWithNewString(field->text(), node_.camID, node_.name, operation);
  if (postsShowSettingAfter(variant_, page)) emit handleShowSetting();
}

void AddWindow::newFolderConfirmClicked() { folderConfirm(kNewFolderPage, new_folder_, kNewFolderOperation); }
void AddWindow::renameConfirmClicked() { folderConfirm(kRenamePage, rename_, kRenameFolderOperation); }
// Cancel leaves every field as typed.
void AddWindow::cancelBtnClicked() { emit handleShowSetting(); }

void AddWindow::closeEvent(QCloseEvent *event) {
  // The signal goes out before the base class handles the close.
  emit handleXNVWindowClose();
  QWidget::closeEvent(event);
}

}  // namespace ostrel::app
