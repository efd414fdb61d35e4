// The one-button alert: warning, window-modal, plain text, one "ok"; the close variant closes its
// window only once the alert is dismissed, the plain one never.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QPointer>

#include "ui/error_alert.h"

namespace {

using ostrel::ui::ErrorAlert;

QApplication *App() {
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "ostrel_gui_tests";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication *>(QApplication::instance());
}

void PressOk(ErrorAlert *alert) {
  const QList<QAbstractButton *> buttons = alert->messageBox()->buttons();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->text(), QStringLiteral("OK"));
  buttons.front()->click();
}

TEST(ShellErrorAlert, CloseVariantClosesItsWindowOnlyAfterOk) {
  App();
  QMainWindow window;
  window.show();
  ErrorAlert *alert = ErrorAlert::ShowErrorSheetForWindowClose(QStringLiteral("<b>cam</b> & co"), &window);
  QPointer<QMessageBox> box = alert->messageBox();
  int ended = 0;
  QObject::connect(alert, &ErrorAlert::finished, [&ended] { ++ended; });
  QApplication::processEvents();
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), QStringLiteral("<b>cam</b> & co"));
  EXPECT_TRUE(window.isVisible()) << "the window stays while the alert is up";
  PressOk(alert);
  QApplication::processEvents();
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(window.isVisible());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(box.isNull()) << "the alert goes away with its box";
}

TEST(ShellErrorAlert, PlainVariantNeverClosesItsWindow) {
  App();
  QMainWindow window;
  window.show();
  ErrorAlert *alert = ErrorAlert::ShowErrorSheet(QStringLiteral("please disconnect"), &window);
  int ended = 0;
  QObject::connect(alert, &ErrorAlert::finished, [&ended] { ++ended; });
  PressOk(alert);
  QApplication::processEvents();
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(window.isVisible());
}

TEST(ShellErrorAlert, AlertGoesWithItsWindow) {
  App();
  auto *window = new QMainWindow;
  window->show();
  ErrorAlert *alert = ErrorAlert::ShowErrorSheetForWindowClose(QStringLiteral("gone"), window);
  QPointer<QMessageBox> box = alert->messageBox();
  QPointer<ErrorAlert> watch(alert);
  delete window;
  EXPECT_TRUE(box.isNull());
  EXPECT_TRUE(watch.isNull());
}

}  // namespace
