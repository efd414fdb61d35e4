#include "app/add_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/error_alert.h"
#include "app/ostrel_delegate.h"
#include "app/strings.h"
#include "log.h"

namespace ostrel::app {

namespace {
constexpr int kFolderNameLimit = 30;
constexpr int kNewFolderOperation = 4;
constexpr int kRenameFolderOperation = 5;
}  // namespace

QString checkNewCamera(const QString &name, const QString &camID, const QString &password) {
  if (name.isEmpty()) return QStringLiteral("camera Name cannot be empty");
  static const QRegularExpression nineDigits(QStringLiteral("[0-9]{9}"));
  if (camID.size() > 9 || !nineDigits.match(camID).hasMatch()) return QStringLiteral("camID must be 9 digits");
  if (password.isEmpty()) return QStringLiteral("password cannot be empty");
  return QString();
}

QString checkFolderName(AddWindowVariant variant, int page, const QString &text) {
  if (text.isEmpty()) return QStringLiteral("folder name cannot be empty");
  const bool limited = page == kNewFolderPage || variant == AddWindowVariant::XNVSubFolderAddWindow;
  if (limited && text.size() > kFolderNameLimit) return QStringLiteral("folder name limit");
  return QString();
}

bool postsShowSettingAfter(AddWindowVariant variant, int page) {
  return page == kRenamePage || variant == AddWindowVariant::XNVSubFolderAddWindow;
}

QString addWindowTitle(AddWindowVariant variant, int page, const QString &current) {
  if (page == kNewCameraPage) return QStringLiteral("新しいカメラ");
  if (page == kNewFolderPage) return QStringLiteral("新しいフォルダ");
  return variant == AddWindowVariant::XNVSubFolderAddWindow ? QStringLiteral("フォルダ名の変更") : current;
}

AddWindow::AddWindow(AddWindowVariant variant, QWidget *parent) : QWidget(parent, Qt::Window), variant_(variant) {
  setObjectName(variant == AddWindowVariant::XNVAddWindow ? QStringLiteral("XNVAddWindow")
                                                          : QStringLiteral("XNVSubFolderAddWindow"));
  auto *column = new QVBoxLayout(this);
  toolbar_ = new QToolBar(this);
  static const char *const kItems[3] = {"new camera", "new folder", "rename folder"};
  for (int tag = 0; tag < 3; ++tag) {
    items_[tag] = toolbar_->addAction(localized(kItems[tag]));
    items_[tag]->setData(tag);
    connect(items_[tag], &QAction::triggered, this, [this, tag] { switchView(tag); });
  }
  column->addWidget(toolbar_);
  pages_ = new QStackedWidget(this);
  column->addWidget(pages_);

  auto buttons = [this](QWidget *page, QFormLayout *form, void (AddWindow::*confirm)()) {
    auto *row = new QHBoxLayout;
    auto *ok = new QPushButton(localized("update"), page);
    auto *cancel = new QPushButton(localized("cancel"), page);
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
  camera_pw_ = new QLineEdit(camera);
  camera_pw_->setEchoMode(QLineEdit::Password);
  cameraForm->addRow(localized("camera name"), camera_name_);
  cameraForm->addRow(localized("camera ID"), camera_id_);
  cameraForm->addRow(localized("camera password"), camera_pw_);
  buttons(camera, cameraForm, &AddWindow::newCameraConfirmClicked);
  auto *folder = new QWidget(pages_);
  auto *folderForm = new QFormLayout(folder);
  new_folder_ = new QLineEdit(folder);
  folderForm->addRow(localized("folder name"), new_folder_);
  buttons(folder, folderForm, &AddWindow::newFolderConfirmClicked);
  auto *rename = new QWidget(pages_);
  auto *renameForm = new QFormLayout(rename);
  rename_ = new QLineEdit(rename);
  renameForm->addRow(localized("folder name"), rename_);
  buttons(rename, renameForm, &AddWindow::renameConfirmClicked);
  pages_->addWidget(camera);
  pages_->addWidget(folder);
  pages_->addWidget(rename);

  setWindowTitle(addWindowTitle(variant_, kNewCameraPage, QString()));
  switchView(kNewCameraPage);
}

void AddWindow::switchView(int tag) {
  const int page = tag == kNewCameraPage || tag == kNewFolderPage ? tag : kRenamePage;
  current_ = page;
  pages_->setCurrentIndex(page);
  for (int t = 0; t < 3; ++t) items_[t]->setEnabled(toolbarItemEnabled(t, current_));
  setWindowTitle(addWindowTitle(variant_, page, windowTitle()));
}

void AddWindow::showAlertErrorMessage(const QString &key) {
  if (alert_)
    alert_(key);
  else
    ErrorAlert::ShowErrorSheet(localized(key.toStdString()), this);
}

void AddWindow::newCameraConfirmClicked() {
  const QString refused = checkNewCamera(camera_name_->text(), camera_id_->text(), camera_pw_->text());
  if (!refused.isEmpty()) {
    showAlertErrorMessage(refused);
    return;
  }
  if (delegate_ != nullptr) {
    const QString other = delegate_->shouldAllowAddingCamera(camera_id_->text());
    if (!other.isNull()) {
      const QString message = QStringLiteral("%1\n(%2)").arg(localized("this ID is already in the camera list."), other);
      if (alert_)
        alert_(message);
      else
        ErrorAlert::ShowErrorSheet(message, this);
      return;
    }
    delegate_->cameraInfoUpdated(camera_name_->text(), camera_id_->text(), camera_pw_->text(), true, nullptr);
  }
  emit handleShowSetting();
}

void AddWindow::folderConfirm(int page, QLineEdit *field, int operation) {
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
void AddWindow::cancelBtnClicked() { emit handleShowSetting(); }

void AddWindow::closeEvent(QCloseEvent *event) {
  emit handleXNVWindowClose();
  QWidget::closeEvent(event);
}

}  // namespace ostrel::app
