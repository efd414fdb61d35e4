// A one-button alert shown over a window. Callers pass text they have already localised; text
// that came from a camera, the LAN or the user is shown as plain text, never as markup. A message
// that reports a success carries the information icon, every other one the warning icon. Alerts
// come one at a time: one asked for while another is up waits until the user has dismissed it.
#pragma once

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

  QMessageBox *messageBox() const { return box_; }
  // Whether a localised text is one of the program's success messages (alone, or with advice in
  // paragraphs after it).
  static bool IsSuccessText(const QString &text);
  // The icon every one-button alert of the program carries for `text`, whoever shows it: the
  // information icon for a success, the warning icon for anything else.
  static QMessageBox::Icon IconFor(const QString &text);
  // Puts the alert on screen (the queue's turn has come).
  void show();

 signals:
  // After the alert has ended (and its window is closed, for the close variant).
  void finished();

 private:
  ErrorAlert(const QString &message, QWidget *window, bool closeWindow);
  void present();
  void alertDidEnd();

  QPointer<QWidget> window_;
  QMessageBox *box_ = nullptr;
  bool close_window_ = false;
};

}  // namespace ostrel::ui
