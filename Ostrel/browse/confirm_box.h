// The recordings panes' yes-or-no question: window-modal over the pane's window, plain text (names
// and times come from cameras and servers), "ok" and "cancel" from the string table, "ok" the
// default. It deletes itself once answered.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace ostrel::browse {

QMessageBox *OkCancelQuestion(QWidget *window, const QString &title, const QString &text,
                              const QString &informative = QString());

}  // namespace ostrel::browse
