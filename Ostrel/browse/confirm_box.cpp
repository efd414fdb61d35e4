/*
 * Builds a plain-text, window-modal Ok/Cancel question with localized labels and Ok as the
 * default, for the caller to show.
 */
#include "browse/confirm_box.h"

#include <QPushButton>

#include "ui/strings.h"

namespace ostrel::browse {

QMessageBox *OkCancelQuestion(QWidget *window, const QString &title, const QString &text, const QString &informative) {
  auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel, window);
  box->setTextFormat(Qt::PlainText);
  if (!informative.isEmpty()) box->setInformativeText(informative);
  box->button(QMessageBox::Ok)->setText(ui::localized("ok"));
  box->button(QMessageBox::Cancel)->setText(ui::localized("cancel"));
  box->setDefaultButton(QMessageBox::Ok);
  box->setWindowModality(Qt::WindowModal);
  // The box frees itself once closed, so the returned pointer must not be used after that.
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

}  // namespace ostrel::browse
