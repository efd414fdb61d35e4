#include "ui/error_alert.h"

#include <QPushButton>

#include "ui/strings.h"

namespace ostrel::ui {

ErrorAlert::ErrorAlert(const QString &message, QWidget *window, bool closeWindow)
    : window_(window), close_window_(closeWindow) {
  box_ = new QMessageBox(window);
  box_->setIcon(QMessageBox::Warning);
  // Messages quote camera names and file names; none of it may be read as rich text.
  box_->setTextFormat(Qt::PlainText);
  box_->setText(message);
  box_->addButton(localized("ok"), QMessageBox::AcceptRole);
  box_->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  box_->setAttribute(Qt::WA_DeleteOnClose);
  // The alert is owned by its box, so it lives exactly as long as the sheet is up.
  setParent(box_);
  connect(box_, &QMessageBox::finished, this, &ErrorAlert::alertDidEnd);
}

ErrorAlert *ErrorAlert::ShowErrorSheet(const QString &message, QWidget *window) {
  auto *alert = new ErrorAlert(message, window, false);
  alert->present();
  return alert;
}

ErrorAlert *ErrorAlert::ShowErrorSheetForWindowClose(const QString &message, QWidget *window) {
  auto *alert = new ErrorAlert(message, window, true);
  alert->present();
  return alert;
}

void ErrorAlert::present() {
  // open() makes a dialog window-modal, and a window-modal alert without a window blocks
  // nothing: one without a window is shown application-modal instead, still without an event
  // loop of its own.
  if (window_)
    box_->open();
  else
    box_->show();
}

void ErrorAlert::alertDidEnd() {
  if (close_window_ && window_) window_->close();
  window_.clear();
  emit finished();
}

}  // namespace ostrel::ui
