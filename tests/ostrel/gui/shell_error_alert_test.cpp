// The one-button alert: warning, window-modal, plain text, one "ok"; the close variant closes its
// window only once the alert is dismissed, the plain one never. A success carries the information
// icon; alerts come one at a time, the next once the one before is dismissed or gone, and a dialog
// of its own takes its turn among them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QPointer>

#include "ui/error_alert.h"
#include "ui/strings.h"
#include "ostrel/gui/gui_test_support.h"

namespace {

using ostrel::ui::ErrorAlert;

using gui_test::App;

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

TEST(ShellErrorAlert, SuccessesCarryTheInformationIcon) {
  App();
  using ostrel::ui::localized;
  struct Case {
    QString text;
    QMessageBox::Icon icon;
  } cases[] = {
      {localized("delete file success"), QMessageBox::Information},
      {localized("update settings success"), QMessageBox::Information},
      {localized("export done").arg(QStringLiteral("/home/u/Movies/a.avi")), QMessageBox::Information},
      {localized("delete file failed"), QMessageBox::Warning},
      {localized("wait timeout"), QMessageBox::Warning},
      {localized("export done"), QMessageBox::Information},
      {QStringLiteral("x") + localized("delete file success"), QMessageBox::Warning},
      {localized("set night mode settings success"), QMessageBox::Information},
      {localized("you are using the latest firmware version"), QMessageBox::Information},
      // A success with advice after it is still a success; a failure with advice is not.
      {localized("update settings success") + "\n\n" + localized("please reboot the camera"), QMessageBox::Information},
      {localized("update settings failed") + "\n\n" + localized("please reboot the camera"), QMessageBox::Warning},
      {localized("update settings success") + " " + localized("please reboot the camera"), QMessageBox::Warning},
  };
  for (const Case &c : cases) {
    QMainWindow window;
    window.show();
    ErrorAlert *alert = ErrorAlert::ShowErrorSheet(c.text, &window);
    EXPECT_EQ(alert->messageBox()->icon(), c.icon) << c.text.toStdString();
    // The settings panel's and windows' own alerts carry the same icon.
    EXPECT_EQ(ErrorAlert::IconFor(c.text), c.icon) << c.text.toStdString();
    alert->messageBox()->buttons().front()->click();
    QApplication::processEvents();
  }
}

TEST(ShellErrorAlert, AlertsComeOneAtATime) {
  App();
  QMainWindow window;
  window.show();
  QPointer<QMessageBox> first = ErrorAlert::ShowErrorSheet(QStringLiteral("one"), &window)->messageBox();
  QPointer<QMessageBox> second = ErrorAlert::ShowErrorSheet(QStringLiteral("two"), &window)->messageBox();
  auto *other = new QMainWindow;
  other->show();
  // Waiting behind the others, on a window that goes away before its turn.
  QPointer<QMessageBox> orphan = ErrorAlert::ShowErrorSheet(QStringLiteral("orphan"), other)->messageBox();
  QPointer<QMessageBox> third = ErrorAlert::ShowErrorSheet(QStringLiteral("three"), nullptr)->messageBox();
  QApplication::processEvents();
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(second->isVisible());
  EXPECT_FALSE(third->isVisible());
  first->buttons().front()->click();
  QApplication::processEvents();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->isVisible()) << "the next comes once the first is dismissed";
  EXPECT_FALSE(third->isVisible());
  delete other;
  EXPECT_TRUE(orphan.isNull());
  // The one on screen taken down with its window: the next comes all the same.
  auto *host = new QMainWindow;
  host->show();
  second->buttons().front()->click();
  QApplication::processEvents();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->isVisible());
  QPointer<QMessageBox> hosted = ErrorAlert::ShowErrorSheet(QStringLiteral("hosted"), host)->messageBox();
  QPointer<QMessageBox> last = ErrorAlert::ShowErrorSheet(QStringLiteral("last"), &window)->messageBox();
  third->buttons().front()->click();
  QApplication::processEvents();
  ASSERT_TRUE(hosted);
  EXPECT_TRUE(hosted->isVisible());
  delete host;
  QApplication::processEvents();
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->isVisible());
  last->buttons().front()->click();
  QApplication::processEvents();
}

// A dialog of its own (a question, a small form) takes its turn in the same line: it waits behind
// the alert on screen; one that follows from the answer to the alert on screen comes before those
// already waiting; one answered before its turn never comes up.
TEST(ShellErrorAlert, DialogsTakeTheirTurnAmongTheAlerts) {
  App();
  QMainWindow window;
  window.show();
  QPointer<QMessageBox> first = ErrorAlert::ShowErrorSheet(QStringLiteral("first"), &window)->messageBox();
  auto *question = new QMessageBox(QMessageBox::Information, QString(), QStringLiteral("question"),
                                   QMessageBox::Ok | QMessageBox::Cancel, &window);
  QPointer<QMessageBox> asked = question;
  ErrorAlert *turn = ErrorAlert::ForDialog(question);
  int shown = 0;
  QObject::connect(turn, &ErrorAlert::shown, [&shown] { ++shown; });
  turn->present();
  QPointer<QMessageBox> waiting = ErrorAlert::ShowErrorSheet(QStringLiteral("waiting"), &window)->messageBox();
  // The answer to the question has a form as its next step.
  QPointer<QDialog> form;
  QObject::connect(question, &QDialog::finished, [&] {
    form = new QDialog(&window);
    ErrorAlert::ForDialog(form)->present(ErrorAlert::Turn::kNext);
  });
  QApplication::processEvents();
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(asked->isVisible());
  EXPECT_EQ(shown, 0) << "not on screen before its turn";

  first->buttons().front()->click();
  QApplication::processEvents();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->isVisible());
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(asked->windowModality(), Qt::WindowModal);
  EXPECT_FALSE(waiting->isVisible());

  asked->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->isVisible()) << "the question's next step comes before the alert waiting";
  EXPECT_FALSE(waiting->isVisible());

  // A dialog answered while it waits is skipped.
  auto *stale = new QDialog(&window);
  QPointer<QDialog> staleWatch = stale;
  ErrorAlert::ForDialog(stale)->present();
  stale->reject();
  form->reject();
  QApplication::processEvents();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->isVisible());
  waiting->buttons().front()->click();
  QApplication::processEvents();
  EXPECT_TRUE(staleWatch.isNull() || !staleWatch->isVisible()) << "an answered dialog came up";
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
