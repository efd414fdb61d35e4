// A one-button alert shown over a window. Callers pass text they have already localised; text
// that came from a camera, the LAN or the user is shown as plain text, never as markup. A message
// that reports a success carries the information icon, every other one the warning icon. Alerts
// come one at a time: one asked for while another is up waits until the user has dismissed it.
// A modal dialog of its own (a question with buttons of its own, a small form) can take its turn
// in the same line, so the user never has two boxes stacked over the window.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace ostrel::ui {

class ErrorAlert : public QObject {
  Q_OBJECT

 public:
  // Shows the alert on `window` (window-modal, no event loop of its own); the window stays open
  // when it ends. The alert lives until it is dismissed and then deletes itself. A null window
  // gives an application-modal alert.
  static ErrorAlert *ShowErrorSheet(const QString &message, QWidget *window);
  // The same, but `window` is closed once the user has dismissed the alert.
  static ErrorAlert *ShowErrorSheetForWindowClose(const QString &message, QWidget *window);

  // Where a dialog joins the line: last, or first when it follows from the answer given to the one
  // on screen (its next step comes before the alerts waiting behind that one).
  enum class Turn { kLast, kNext };
  // Takes `dialog` (shown window-modal over its parent, application-modal without one; deleted
  // when it closes) as an alert of the line; present() puts it in line. In between, a caller may
  // connect to shown().
  static ErrorAlert *ForDialog(QDialog *dialog);
  void present(Turn turn = Turn::kLast);

  // The alert's box; null for a dialog that is not a message box.
  QMessageBox *messageBox() const { return qobject_cast<QMessageBox *>(dialog_); }
  QDialog *dialog() const { return dialog_; }
  // Whether a localised text is one of the program's success messages (alone, or with advice in
  // paragraphs after it).
  static bool IsSuccessText(const QString &text);
  // The icon every one-button alert of the program carries for `text`, whoever shows it: the
  // information icon for a success, the warning icon for anything else.
  static QMessageBox::Icon IconFor(const QString &text);
  // Puts the alert on screen (the queue's turn has come).
  void show();

 signals:
  // When its turn has come and it is on screen.
  void shown();
  // After the alert has ended (and its window is closed, for the close variant).
  void finished();

 private:
  ErrorAlert(const QString &message, QWidget *window, bool closeWindow);
  explicit ErrorAlert(QDialog *dialog);
  void alertDidEnd();

  QPointer<QWidget> window_;
  QDialog *dialog_ = nullptr;
  bool close_window_ = false;
  bool ended_ = false;  // answered before its turn came (it never comes up then)
};

}  // namespace ostrel::ui
