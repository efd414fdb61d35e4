// The change-default-password dialog: its checks, the admin write that carries only the new video
// password, and what follows the camera's answer (or its silence).
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "settings/window/change_new_password.h"
#include "settings/window/window_notifications.h"
#include "window_small_support.h"

namespace ostrel::settings::window {
namespace {

using ostrel::ui::localized;
using window_small_test::kCam;
using window_small_test::kOtherCam;

// A tile standing in as delegate; it records when it hears of the new password.
class FakeTile : public QWidget, public ChangeNewPasswordProtocol {
 public:
  // Keeps a pointer to the fixture's event list without owning it.
  explicit FakeTile(std::vector<std::string> *events) : events_(events) {}
  void newPasswordEntered(const QString &password) override {
    // Logs the delegate call in the same list as the notifications, so their order can be checked.
    events_->push_back("delegate " + password.toStdString());
  }

 private:
  std::vector<std::string> *events_;
};

class WindowSmallPassword : public window_small_test::Base {
 protected:
  WindowSmallPassword() {
    // Both notifications are logged as "changed id password" and "wall id password name". `guard`
    // is the context object, so the lambdas are disconnected when the fixture is destroyed.
    QObject::connect(&WindowNotifications::instance(), &WindowNotifications::handlePasswordChanged, &guard,
                     [this](const QVariantMap &m) {
                       events.push_back("changed " + m.value("camID").toString().toStdString() + " " +
                                        m.value("camPassword").toString().toStdString());
                     });
    QObject::connect(&WindowNotifications::instance(), &WindowNotifications::handleChangePasswordFromSetting, &guard,
                     [this](const QVariantMap &m) {
                       events.push_back("wall " + m.value("camID").toString().toStdString() + " " +
                                        m.value("camPassword").toString().toStdString() + " " +
                                        m.value("camName").toString().toStdString());
                     });
    // The main window is shown and the tile is made its child, so failure alerts can be checked
    // against the main window.
    main_window.resize(400, 300);
    main_window.show();
    tile = new FakeTile(&events);
    tile->setParent(&main_window);
  }
  ChangeNewPasswordController *open() {
    ChangeNewPasswordController::Deps d;
    d.link = &link;
    d.model = model.get();
    d.makeTicker = tickers();
    // "pelma" is the factory password that the refusal test expects to be rejected.
    d.factoryPassword = QStringLiteral("pelma");
    auto *c = ChangeNewPasswordController::openForTile(tile, kCam, QStringLiteral("door"), d);
    // Records every alert's text together with the widget it was shown over.
    QObject::connect(c, &ChangeNewPasswordController::alertShown, &guard,
                     [this](const QString &text, QWidget *over) { alerts.emplace_back(text, over); });
    return c;
  }
  void type(ChangeNewPasswordController *c, const QString &password, const QString &confirmation) {
    c->newPasswordField()->setText(password);
    c->confirmPasswordField()->setText(confirmation);
  }

  QObject guard;
  QWidget main_window;
  FakeTile *tile = nullptr;
  std::vector<std::string> events;
  std::vector<std::pair<QString, QWidget *>> alerts;
};

// Cancelling deletes the controller after settle(), and nothing is sent or notified.
TEST_F(WindowSmallPassword, DialogIsTitledMaskedAndModal) {
  QPointer<ChangeNewPasswordController> c = open();
  QDialog *w = c->window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), localized("change password"));
  EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(c->newPasswordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(c->confirmPasswordField()->echoMode(), QLineEdit::Password);
  c->cancelButton()->click();
  settle();
  EXPECT_TRUE(c.isNull());
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(WindowSmallPassword, RefusalsSendNothingAndKeepTheDialog) {
  QPointer<ChangeNewPasswordController> c = open();
  const QString too_long = QStringLiteral("%1 19").arg(localized("maxPasswordLengthIs"));
  // Four attempts, each refused in turn: empty, a mismatch that differs only in case, the factory
  // password, and 20 characters where the maximum is 19.
  const std::pair<QString, QString> attempts[] = {
      {"", ""}, {"Abc", "abc"}, {"pelma", "pelma"}, {QString(20, 'x'), QString(20, 'x')}};
  for (const auto &[password, confirmation] : attempts) {
    type(c, password, confirmation);
    c->okButton()->click();
  }
  ASSERT_EQ(alerts.size(), 4u);
  EXPECT_EQ(alerts[0].first, localized("password cannot be empty"));
  EXPECT_EQ(alerts[1].first, localized("password do not match"));
  EXPECT_EQ(alerts[2].first, localized("Please change password to something other than") + " pelma");
  EXPECT_EQ(alerts[3].first, too_long);
  // Every refusal alert appears over the dialog, and the dialog stays open.
  for (const auto &a : alerts) EXPECT_EQ(a.second, c->window());
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(c->window()->isVisible());
  c->window()->close();
  settle();
  EXPECT_TRUE(c.isNull());
}

TEST_F(WindowSmallPassword, RequestCarriesOnlyTheVideoPasswordWithEmptyCredentials) {
  // "keep" plus its terminating NUL is 5 bytes. It shows that the write changes no field besides
  // video_password.
  std::memcpy(link::gOtherSettings_admin.login_user, "keep", 5);
  QPointer<ChangeNewPasswordController> c = open();
  // A comma in the password is sent as typed.
  type(c, "a,b", "a,b");
  c->okButton()->click();
  ASSERT_EQ(link.sent.size(), 1u);
  const auto &s = link.sent[0];
  EXPECT_EQ(s.request.builder, Builder::setAdminSettings);
  // Admin write of type 126 on sub-page 4 with flag 0; the user name and password fields of the
  // request stay empty.
  EXPECT_EQ(s.messageType, 126);
  EXPECT_EQ(s.request.subPage, 4);
  EXPECT_EQ(s.request.flag, 0);
  EXPECT_EQ(s.request.camID, kCam);
  EXPECT_TRUE(s.request.user.isEmpty());
  EXPECT_TRUE(s.request.password.isEmpty());
  EXPECT_STREQ(s.admin.video_password, "a,b");
  EXPECT_STREQ(s.admin.login_user, "keep");  // nothing else of the block is touched
  settle();
  EXPECT_FALSE(c.isNull());  // the exchange keeps the controller
  EXPECT_TRUE(c->window() == nullptr || !c->window()->isVisible());  // but the window closed at once
  EXPECT_TRUE(events.empty());  // nobody hears of it before the camera answers
  // The controller outlives the closed window, so the test deletes it itself.
  delete c.data();
}

TEST_F(WindowSmallPassword, AcceptedPasswordReachesListWallAndDelegateInOrder) {
  QPointer<ChangeNewPasswordController> c = open();
  // A type 127 reply that arrives before the request must not count as the answer.
  reply(127, kCam, 0);  // stale: before the request
  type(c, "a,b", "a,b");
  c->okButton()->click();
  ticker->tick();
  // The type 103 reply and another camera's 127 are both ignored. Only a 127 for kCam with code 0
  // produces the three events: list, then wall, then delegate.
  reply(103, kCam, 0);       // the Wi-Fi write's reply
  reply(127, kOtherCam, 0);  // another camera's
  ticker->tick(2);
  EXPECT_TRUE(events.empty());
  reply(127, kCam, 0);
  ticker->tick();
  EXPECT_EQ(events, (std::vector<std::string>{"changed 123456789 a,b", "wall 123456789 a,b door", "delegate a,b"}));
  EXPECT_TRUE(alerts.empty());
  settle();
  // Success deletes the controller once settle() runs.
  EXPECT_TRUE(c.isNull());
}

TEST_F(WindowSmallPassword, RefusedOrUnansweredShowsFailureOnTheMainWindow) {
  // A refusal (code 1, reason 26) and 30 ticks of silence end the same way: "Change password
  // failed" over the main window, no events, and the controller deleted.
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    events.clear();
    alerts.clear();
    QPointer<ChangeNewPasswordController> c = open();
    type(c, "n3w", "n3w");
    c->okButton()->click();
    if (answered) {
      reply(127, kCam, 1, 26);
      ticker->tick();
    } else {
      ticker->tick(29);
      EXPECT_TRUE(alerts.empty());
      ticker->tick();
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, localized("Change password failed"));
    EXPECT_EQ(alerts[0].second, &main_window);
    EXPECT_TRUE(events.empty());
    settle();
    EXPECT_TRUE(c.isNull());
  }
}

TEST_F(WindowSmallPassword, UnicodeAtTheLimitIsSentWhole) {
  QPointer<ChangeNewPasswordController> c = open();
  // Nine U+00E9 characters take 18 bytes in UTF-8. The test expects all of them in video_password,
  // decoding back to the same string, and the delegate gets the same text.
  const QString nine = QString(9, QChar(0xE9));
  type(c, nine, nine);
  c->okButton()->click();
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(QString::fromUtf8(link.sent[0].admin.video_password), nine);
  reply(127, kCam, 0);
  ticker->tick();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], "delegate " + nine.toStdString());
}

}  // namespace
}  // namespace ostrel::settings::window
