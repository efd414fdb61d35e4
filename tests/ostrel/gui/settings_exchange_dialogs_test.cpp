// The settings dialogs as the application shows them: application-modal, answered through
// callbacks after the call has returned, masked password and key fields, plain-text messages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "gui_test_support.h"
#include "settings/core/dialogs.h"

using namespace ostrel::settings;

namespace {

// Searches every descendant button and returns the first whose text matches exactly, or nullptr
// when none does.
QAbstractButton *ButtonNamed(QWidget *dialog, const QString &text) {
  for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
    if (b->text() == text) return b;
  return nullptr;
}

// The accept or reject button of a field dialog, whatever the string table calls it.
QAbstractButton *ButtonWithRole(QWidget *dialog, QDialogButtonBox::ButtonRole role) {
  // Only the first button box found is searched; a dialog without one yields nullptr.
  auto *box = dialog->findChild<QDialogButtonBox *>();
  if (box == nullptr) return nullptr;
  for (QAbstractButton *b : box->buttons())
    if (box->buttonRole(b) == role) return b;
  return nullptr;
}

// Google Test builds a new fixture for each test, so every test gets its own QtDialogs with no
// dialog carried over.
class SettingsExchangeDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { gui_test::App(); }
  QtDialogs dialogs_;
};

TEST_F(SettingsExchangeDialogsTest, CredentialsPromptIsModalMaskedAndAnsweredLater) {
  struct Case {
    const char *user, *password;
    bool ok;
    std::optional<std::pair<QString, QString>> expect;
  };
  // The second case shows that accepting an empty form answers with the user "null" and an empty
  // password. The third shows that cancelling answers with no credentials at all.
  const Case cases[] = {
      {"admin", "pw", true, std::make_pair(QStringLiteral("admin"), QStringLiteral("pw"))},
      {"", "", true, std::make_pair(QStringLiteral("null"), QString())},
      {"admin", "pw", false, std::nullopt},
  };
  // All three cases share one dialogs_, so each case must see its dialog deleted, as checked at
  // its end, before the next prompt opens.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.user) + (c.ok ? " ok" : " cancel"));
    bool answered = false;
    std::optional<Credentials> got;
    dialogs_.credentials(QStringLiteral("please enter your administrator username and password"),
                         [&](std::optional<Credentials> cr) {
                           answered = true;
                           got = cr;
                         });
    // The call returned with the dialog up: no event loop of its own ran.
    EXPECT_FALSE(answered);
    QWidget *dlg = dialogs_.currentDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowModality(), Qt::ApplicationModal);
    auto *user = dlg->findChild<QLineEdit *>(QStringLiteral("username"));
    auto *pass = dlg->findChild<QLineEdit *>(QStringLiteral("password"));
    ASSERT_TRUE(user && pass);
    EXPECT_EQ(user->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    user->setText(QString::fromUtf8(c.user));
    pass->setText(QString::fromUtf8(c.password));
    // Choosing the button by role keeps the click independent of how the buttons are labelled.
    QAbstractButton *button =
        ButtonWithRole(dlg, c.ok ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole);
    ASSERT_NE(button, nullptr);
    button->click();
    // The answer comes through the callback on a later event, so the test polls for up to 5000 ms
    // instead of checking at once.
    EXPECT_TRUE(gui_test::WaitFor([&] { return answered; }, 5000));
    // Presence is compared first so the fields are read only when both sides hold a value.
    ASSERT_EQ(got.has_value(), c.expect.has_value());
    if (got) {
      EXPECT_EQ(got->user, c.expect->first);
      EXPECT_EQ(got->password, c.expect->second);
    }
    EXPECT_TRUE(gui_test::WaitFor([&] { return dialogs_.currentDialog() == nullptr; }, 5000))
        << "the dialog is deleted once closed";
  }
}

TEST_F(SettingsExchangeDialogsTest, AlertShowsCameraTextPlainAndCallsBackOnOk) {
  bool done = false;
  // The markup must come back literally as the box text, which works only because the box uses
  // plain-text format.
  dialogs_.alert(QStringLiteral("<b>cam</b>"), [&] { done = true; });
  auto *box = qobject_cast<QMessageBox *>(dialogs_.currentDialog());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), QStringLiteral("<b>cam</b>"));
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(box->buttons().size(), 1);
  EXPECT_FALSE(done);
  // The single button is the OK, and clicking it must run the callback exactly as the prompt's
  // answer.
  box->buttons().first()->click();
  EXPECT_TRUE(gui_test::WaitFor([&] { return done; }, 5000));
}

TEST_F(SettingsExchangeDialogsTest, ConfirmTellsOkFromCancel) {
  // Both answers are tried in turn; the button is found by the labels passed in the Question, "ok"
  // and "cancel".
  for (bool pressOk : {true, false}) {
    std::optional<bool> answer;
    dialogs_.confirm(Question{QStringLiteral("are you sure to reboot the remote device?"), QString(),
                              QStringLiteral("ok"), QStringLiteral("cancel")},
                     [&](bool ok) { answer = ok; });
    QWidget *box = dialogs_.currentDialog();
    ASSERT_NE(box, nullptr);
    QAbstractButton *b = ButtonNamed(box, pressOk ? QStringLiteral("ok") : QStringLiteral("cancel"));
    ASSERT_NE(b, nullptr);
    b->click();
    ASSERT_TRUE(gui_test::WaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(*answer, pressOk);
  }
}

TEST_F(SettingsExchangeDialogsTest, KeyPromptIsMasked) {
  // The outer optional stays empty until the callback runs; an empty inner value would mean the
  // prompt was cancelled.
  std::optional<std::optional<QString>> answer;
  dialogs_.keyPrompt(QStringLiteral("Please enter wifi password"), [&](std::optional<QString> k) { answer = k; });
  QWidget *dlg = dialogs_.currentDialog();
  ASSERT_NE(dlg, nullptr);
  auto *key = dlg->findChild<QLineEdit *>(QStringLiteral("key"));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  key->setText(QStringLiteral("abcde"));
  QAbstractButton *ok = ButtonWithRole(dlg, QDialogButtonBox::AcceptRole);
  ASSERT_NE(ok, nullptr);
  ok->click();
  ASSERT_TRUE(gui_test::WaitFor([&] { return answer.has_value(); }, 5000));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, QStringLiteral("abcde"));
}

// A field prompt takes the keyboard as it opens: the user types into whatever has the focus, Tab
// moves on to the next field, and Return accepts what was typed.
TEST_F(SettingsExchangeDialogsTest, FieldPromptsTakeTypingAtOnceAndReturnAcceptsIt) {
  using Answer = std::function<void(const QString &)>;
  // Each case wraps its prompt so that every prompt reports a single string: credentials become
  // user/password, and a cancel becomes "<cancelled>".
  struct Case {
    const char *name;
    std::function<void(Answer)> open;
    QStringList typed;  // one text per field, in focus order
    QString answer;
  };
  const Case cases[] = {
      {"credentials",
       [this](Answer a) {
         dialogs_.credentials(QStringLiteral("please enter your administrator username and password"),
                              [a](std::optional<Credentials> c) {
                                a(c ? c->user + QLatin1Char('/') + c->password : QStringLiteral("<cancelled>"));
                              });
       },
       {QStringLiteral("admin"), QStringLiteral("pw")},
       QStringLiteral("admin/pw")},
      {"key",
       [this](Answer a) {
         dialogs_.keyPrompt(QStringLiteral("Please enter wifi password"),
                            [a](std::optional<QString> k) { a(k ? *k : QStringLiteral("<cancelled>")); });
       },
       {QStringLiteral("abcde")},
       QStringLiteral("abcde")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<QString> answer;
    c.open([&answer](const QString &a) { answer = a; });
    QWidget *dlg = dialogs_.currentDialog();
    ASSERT_NE(dlg, nullptr);
    // Keystrokes reach the focus widget only once the dialog window is active, so the test waits
    // for that first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    for (qsizetype i = 0; i < c.typed.size(); ++i) {
      // A Tab is sent before every field after the first, so the focus order decides which text
      // lands in which field.
      if (i > 0) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget *focused = QApplication::focusWidget();
      ASSERT_NE(focused, nullptr);
      QTest::keyClicks(focused, c.typed[i]);
    }
    // Return is pressed on whichever field holds the focus, and it must accept the dialog without
    // the OK button being clicked.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(gui_test::WaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(*answer, c.answer);
    EXPECT_TRUE(gui_test::WaitFor([&] { return dialogs_.currentDialog() == nullptr; }, 5000));
  }
}

TEST_F(SettingsExchangeDialogsTest, ProgressWindowShowsPercentagesAndReportsDismissal) {
  int dismissed = 0;
  std::shared_ptr<ProgressWindow> p =
      dialogs_.progress(QStringLiteral("trying..."), QStringLiteral("dismiss"), [&] { ++dismissed; });
  QWidget *box = dialogs_.currentDialog();
  ASSERT_NE(box, nullptr);
  auto *bar = box->findChild<QProgressBar *>(QStringLiteral("progressBar"));
  ASSERT_NE(bar, nullptr);
  // A QProgressBar whose maximum is 0 shows a busy indicator and no percentage.
  EXPECT_EQ(bar->maximum(), 0) << "busy until the first percentage";
  // The first percentage switches the bar to the 0 to 100 range and sets its value to 40.
  p->setPercentage(40);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 40);
  p->setMessage(QStringLiteral("downloading (40%)"));
  EXPECT_EQ(qobject_cast<QMessageBox *>(box)->text(), QStringLiteral("downloading (40%)"));
  // Dismissing through the button is what reports, so dismissed becomes 1 here.
  ButtonNamed(box, QStringLiteral("dismiss"))->click();
  EXPECT_TRUE(gui_test::WaitFor([&] { return dismissed == 1; }, 5000));

  // Closed by the program: no dismissal reported.
  std::shared_ptr<ProgressWindow> q =
      dialogs_.progress(QStringLiteral("trying..."), QStringLiteral("dismiss"), [&] { ++dismissed; });
  EXPECT_TRUE(q->isOpen());
  // A close made by the program must not run the dismissal callback, so the count stays at 1.
  q->close();
  EXPECT_TRUE(gui_test::WaitFor([&] { return !q->isOpen(); }, 5000));
  EXPECT_EQ(dismissed, 1);
}

}  // namespace
