/*
 * Two dialogs that delete themselves on close and report through a callback. CamNameIDWindow
 * collects a name, ID and password to add or edit a camera. OneFieldInputController asks for one
 * text, for a password, or for a plain confirmation, and falls back to a delegate object when no
 * callback is set. Each OK handler validates, reports and closes; Cancel reports null texts, so a
 * receiver can tell a cancel from input.
 */
#include "tree/tree_dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/cam_id_validator.h"
#include "ui/error_alert.h"
#include "ui/ostrel_delegate.h"
#include "ui/strings.h"
#include "base/log.h"

namespace ostrel::tree {

using ui::localized;

CamNameIDWindow::CamNameIDWindow(bool isAdd, QWidget *parent) : QDialog(parent), is_add_(isAdd) {
  // Every close() below therefore also deletes the dialog.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(localized(isAdd ? "new camera" : "edit camera"));
  name_ = new QLineEdit(this);
  id_ = new QLineEdit(this);
  id_notice_ = new QLabel(this);
  ui::SetUpCameraIdField(id_, id_notice_);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  ok_ = new QPushButton(localized("ok"), this);
  cancel_ = new QPushButton(localized("cancel"), this);
  ok_->setDefault(true);
  auto *form = new QFormLayout();
  form->addRow(new QLabel(localized("camera name"), this), name_);
  form->addRow(new QLabel(localized("camera ID"), this), id_);
  form->addRow(QString(), id_notice_);
  form->addRow(new QLabel(localized("camera password"), this), password_);
  auto *buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addWidget(ok_);
  auto *v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &CamNameIDWindow::okBtnClicked);
  connect(cancel_, &QPushButton::clicked, this, &CamNameIDWindow::cancelBtnClicked);
}

// A null argument leaves its field unchanged, while an empty non-null one clears it.
void CamNameIDWindow::setValues(const QString &camName, const QString &camID, const QString &password) {
  if (!camName.isNull()) name_->setText(camName);
  if (!camID.isNull()) id_->setText(camID);
  if (!password.isNull()) password_->setText(password);
}

void CamNameIDWindow::okBtnClicked() {
  const QString name = name_->text(), id = id_->text(), password = password_->text();
  if (name.isEmpty()) {
    ui::ErrorAlert::ShowErrorSheet(localized("camera Name cannot be empty"), this);
    return;
  }
  // Fewer than 9 characters is refused with its own message before the fuller check: "12345678"
  // gets "camID must be 9 digits".
  if (id.size() < 9) {
    ui::ErrorAlert::ShowErrorSheet(localized("camID must be 9 digits"), this);
    return;
  }
  if (!ui::IsUsableCameraId(id)) {
    ui::ErrorAlert::ShowErrorSheet(localized("camera ID not valid"), this);
    return;
  }
  // Without a callback, a valid form just closes and reports nothing.
  if (!result_) {
    close();
    return;
  }
  // duplicate_ returns a null text when the ID is free; otherwise its text is shown in parentheses
  // below the message. The check runs only when adding.
  if (is_add_ && duplicate_) {
    const QString other = duplicate_(id);
    if (!other.isNull()) {
      // The user can change the ID and try again instead of losing what was typed.
      ui::ErrorAlert::ShowErrorSheet(
          QStringLiteral("%1\n(%2)").arg(localized("this ID is already in the camera list."), other), this);
      return;
    }
  }
  // node_id_ is passed back unchanged, so the receiver knows which node was edited.
  result_(name, id, password, is_add_, node_id_);
  close();
}

void CamNameIDWindow::cancelBtnClicked() {
  // A cancel reports null texts and node id 0.
  if (result_) result_(QString(), QString(), QString(), is_add_, 0);
  close();
}

OneFieldInputController::OneFieldInputController(const Options &options, QWidget *parent)
    : QDialog(parent), o_(options) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(o_.title);
  // Confirmations block the whole application until answered.
  if (o_.isMsgOnly) setWindowModality(Qt::ApplicationModal);
  // Null captions fall back to localized defaults, while an empty non-null caption is used as
  // given.
  label_ = new QLabel(o_.name_string.isNull() ? localized("folder name") : o_.name_string, this);
  // Plain text, so the label never interprets a name as markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  ok_ = new QPushButton(o_.okBtn_caption.isNull() ? localized("ok") : o_.okBtn_caption, this);
  cancel_ = new QPushButton(o_.cancelBtn_caption.isNull() ? localized("cancel") : o_.cancelBtn_caption, this);
  ok_->setDefault(true);
  auto *v = new QVBoxLayout(this);
  v->addWidget(label_);
  // A message-only dialog creates no input_, so it stays null and the OK handler must not read it.
  if (o_.isMsgOnly) {
    label_->setAlignment(Qt::AlignCenter);
  } else {
    input_ = new QLineEdit(this);
    if (o_.isSecureText) input_->setEchoMode(QLineEdit::Password);
    if (!o_.input_init_string.isNull()) input_->setText(o_.input_init_string);
    v->addWidget(input_);
    input_->setFocus();
  }
  auto *buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addWidget(ok_);
  v->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &OneFieldInputController::okBtnClicked);
  connect(cancel_, &QPushButton::clicked, this, &OneFieldInputController::cancelBtnClicked);
}

// The callback takes precedence over the delegate; with neither, nothing is reported.
void OneFieldInputController::report(const QString &text, const QString &camID, const QString &camName) {
  if (result_) {
    result_(text, camID, camName, o_.op, o_.nodeId);
  } else if (delegate_ != nullptr) {
    delegate_->OneFieldInputWithNewString(text, camID, camName, o_.op);
  }
}

void OneFieldInputController::okBtnClicked() {
  // With no receiver, the click is logged and the dialog stays open.
  if (!result_ && delegate_ == nullptr) {
    if (LogOn(LOG_ERR)) print_log("osp_delegate is either nil or not responds to OneFieldInputWithNewString:\n");
    return;
  }
  // The folder name check needs input_, which a message-only dialog lacks.
  if (o_.op == OneFieldInputOpNewFolder && input_ != nullptr && input_->text().isEmpty()) {
    ui::ErrorAlert::ShowErrorSheet(localized("folder name cannot be empty"), this);
    return;
  }
  if (o_.isMsgOnly) {
    // A confirmation reports the fixed text "okClicked", with null ID and name.
    report(QStringLiteral("okClicked"), QString(), QString());
  } else if (o_.isSecureText) {
    // An empty password is refused and the dialog stays open for another try.
    if (input_->text().isEmpty()) {
      ui::ErrorAlert::ShowErrorSheet(localized("password cannot be empty"), this);
      return;
    }
    report(input_->text(), o_.camID, o_.camName);
  } else {
    report(input_->text(), o_.camID, o_.camName);
  }
  close();
}

void OneFieldInputController::cancelBtnClicked() {
  // Both the callback and the delegate get null texts on cancel.
  report(QString(), QString(), QString());
  close();
}

}  // namespace ostrel::tree
