// The one-button alert as the small windows use it: over their own window it is window-modal and
// leaves other windows alone; with no window to stand on (the poller's alerts before the main
// window exists) it must block the whole application until "ok", without an event loop of its own.
// And the two windows' shared write row: pending locks it, the result unlocks it and goes on a
// sheet that closes the window once dismissed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "ui/error_alert.h"
#include "gui_test_support.h"
#include "settings/window/write_buttons.h"

namespace {

using ostrel::ui::ErrorAlert;

// Counts what a window is told about modal windows that block it.
class BlockWatch : public QObject {
 public:
  int blocked = 0, unblocked = 0;

 protected:
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::WindowBlocked) ++blocked;
    if (e->type() == QEvent::WindowUnblocked) ++unblocked;
    return false;
  }
};

TEST(WindowSmallAlert, AnAlertWithoutAWindowBlocksEveryWindowUntilOk) {
  gui_test::App();
  QWidget owner;
  owner.show();
  QWidget bystander;
  bystander.show();
  QCoreApplication::processEvents();
  ASSERT_NE(bystander.windowHandle(), nullptr);
  BlockWatch watch;
  bystander.windowHandle()->installEventFilter(&watch);

  struct Case {
    const char *name;
    QWidget *window;
    bool closeVariant;
    Qt::WindowModality modality;
    bool blocksBystander;
  };
  const Case cases[] = {
      {"plain, over a window", &owner, false, Qt::WindowModal, false},
      {"close variant, over a window", &owner, true, Qt::WindowModal, false},
      {"plain, no window", nullptr, false, Qt::ApplicationModal, true},
      {"close variant, no window", nullptr, true, Qt::ApplicationModal, true},
  };
  for (const Case &c : cases) {
    owner.show();
    watch.blocked = watch.unblocked = 0;
    const QString text = QStringLiteral("update settings failed");
    ErrorAlert *alert = c.closeVariant ? ErrorAlert::ShowErrorSheetForWindowClose(text, c.window)
                                       : ErrorAlert::ShowErrorSheet(text, c.window);
    QPointer<QMessageBox> box = alert->messageBox();
    int ended = 0;
    QObject::connect(alert, &ErrorAlert::finished, [&ended] { ++ended; });
    QCoreApplication::processEvents();
    ASSERT_TRUE(box) << c.name;
    EXPECT_TRUE(box->isVisible()) << c.name;
    EXPECT_EQ(box->windowModality(), c.modality) << c.name;
    EXPECT_EQ(watch.blocked, c.blocksBystander ? 1 : 0) << c.name;

    const QList<QAbstractButton *> buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 1) << c.name;
    buttons.front()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 1) << c.name;
    EXPECT_EQ(watch.unblocked, c.blocksBystander ? 1 : 0) << c.name;
    EXPECT_TRUE(bystander.isVisible()) << c.name << ": only the alert's own window is ever closed";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull()) << c.name;
  }
}

TEST(WindowSmallWriteButtons, PendingLocksTheRowAndTheResultClosesTheWindowAfterOk) {
  gui_test::App();
  using ostrel::settings::window::WriteButtons;
  QDialog window;
  auto *row = new WriteButtons(&window);
  int updates = 0, cancels = 0;
  QObject::connect(row, &WriteButtons::updateClicked, [&updates] { ++updates; });
  QObject::connect(row, &WriteButtons::cancelClicked, [&cancels] { ++cancels; });
  ostrel::settings::window::ShowApplicationModal(&window);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(row->updateButton()->text(), QStringLiteral("Update"));
  EXPECT_EQ(row->cancelButton()->text(), QStringLiteral("Cancel"));
  EXPECT_FALSE(row->progressIndicator()->isVisible());
  row->updateButton()->click();
  row->cancelButton()->click();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(cancels, 1);

  row->setPending(true);
  EXPECT_TRUE(row->pending());
  EXPECT_FALSE(row->updateButton()->isEnabled());
  EXPECT_FALSE(row->cancelButton()->isEnabled());
  EXPECT_TRUE(row->progressIndicator()->isVisible());

  row->showResult(QStringLiteral("update settings success"));
  EXPECT_FALSE(row->pending());
  EXPECT_TRUE(row->updateButton()->isEnabled());
  EXPECT_TRUE(row->cancelButton()->isEnabled());
  EXPECT_FALSE(row->progressIndicator()->isVisible());
  auto *sheet = window.findChild<QMessageBox *>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->text(), QStringLiteral("update settings success"));
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(window.isVisible()) << "the window stays while its sheet is up";
  sheet->buttons().front()->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
