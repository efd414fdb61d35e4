/*
 * Runs a modal dialog that asks twice for a new camera password. On OK the password is checked,
 * put into the shared administrator block and written to the camera by a settings exchange, and
 * the window closes at once. When the exchange answers, success posts the window notifications and
 * tells the delegate the new password; failure shows an alert. The controller deletes itself only
 * when both the window is gone and no exchange is awaited, so the exchange's callback never
 * reaches a freed object. Its copy of the password is zeroed after the answer and in the
 * destructor.
 */
#include "settings/window/change_new_password.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "ui/error_alert.h"
#include "ui/strings.h"
#include "link/link_config.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "base/log.h"
#include "settings/window/window_notifications.h"

namespace ostrel::settings::window {

using ostrel::ui::localized;

QString FactoryPassword() { return QString::fromStdString(link::CameraFactoryPassword()); }

// Returns the first refusal text in a fixed order: empty, mismatch, equal to the factory password,
// too long; nullopt means the password passes. For example, "abc" against "abd" gives the
// "password do not match" text.
std::optional<QString> CheckNewPassword(const QString &password, const QString &confirmation,
                                        const QString &factoryPassword) {
  if (password.isEmpty()) return localized("password cannot be empty");
  if (password != confirmation) return localized("password do not match");
  // An empty factory password turns this check off.
  if (!factoryPassword.isEmpty() && password == factoryPassword)
    return QStringLiteral("%1 %2").arg(localized("Please change password to something other than"), password);
  // The camera's field keeps 19 bytes and a zero: a longer password would arrive cut, and the
  // camera would then answer to a password the user never typed.
  if (password.toUtf8().size() > kMaxVideoPasswordBytes)
    return QStringLiteral("%1 %2").arg(localized("maxPasswordLengthIs")).arg(kMaxVideoPasswordBytes);
  return std::nullopt;
}

// Each dependency left unset gets its default. The factory password is replaced only when null, so
// an empty string passed in keeps the factory check off.
ChangeNewPasswordController::ChangeNewPasswordController(Deps deps, QWidget *parent, QWidget *mainWindow)
    : deps_(std::move(deps)), main_window_(mainWindow) {
  if (deps_.link == nullptr) deps_.link = &EngineSettingsLink::instance();
  if (deps_.model == nullptr) deps_.model = link::ShareData::instance();
  if (!deps_.makeTicker) deps_.makeTicker = [] { return TimerTicker::settingsPoll(); };
  if (deps_.factoryPassword.isNull()) deps_.factoryPassword = FactoryPassword();

  auto *w = new QDialog(parent, Qt::Window);
  window_ = w;
  // The dialog deletes itself on close, and its destroyed signal is what calls windowClosed().
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(localized("change password"));
  new_password_label_ = new QLabel(localized("new password"), w);
  confirm_password_label_ = new QLabel(localized("confirm password"), w);
  new_password_tf_ = new QLineEdit(w);
  new_password_tf_->setObjectName(QStringLiteral("new_password_tf"));
  new_password_tf_->setEchoMode(QLineEdit::Password);
  confirm_password_tf_ = new QLineEdit(w);
  confirm_password_tf_->setObjectName(QStringLiteral("confirm_password_tf"));
  confirm_password_tf_->setEchoMode(QLineEdit::Password);
  btn_ok_ = new QPushButton(localized("ok"), w);
  btn_ok_->setDefault(true);
  btn_cancel_ = new QPushButton(localized("cancel"), w);

  auto *grid = new QGridLayout;
  grid->addWidget(new_password_label_, 0, 0);
  grid->addWidget(new_password_tf_, 0, 1);
  grid->addWidget(confirm_password_label_, 1, 0);
  grid->addWidget(confirm_password_tf_, 1, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btn_cancel_);
  buttons->addWidget(btn_ok_);
  auto *layout = new QVBoxLayout(w);
  layout->addLayout(grid);
  layout->addLayout(buttons);

  connect(btn_ok_, &QPushButton::clicked, this, &ChangeNewPasswordController::btnOk_clicked);
  connect(btn_cancel_, &QPushButton::clicked, this, &ChangeNewPasswordController::btnCancel_clicked);
  // Closed by OK, Cancel, its close box, or with the tile it stands over.
  connect(w, &QObject::destroyed, this, &ChangeNewPasswordController::windowClosed);
}

// Disconnecting before close() keeps the window's destroyed signal from calling windowClosed() on
// a controller that is being destroyed.
ChangeNewPasswordController::~ChangeNewPasswordController() {
  new_password_.fill(QChar(0));
  if (window_) {
    window_->disconnect(this);
    window_->close();
  }
}

ChangeNewPasswordController *ChangeNewPasswordController::openForTile(QWidget *tile, const QString &camID,
                                                                      const QString &camName) {
  return openForTile(tile, camID, camName, Deps());
}

ChangeNewPasswordController *ChangeNewPasswordController::openForTile(QWidget *tile, const QString &camID,
                                                                      const QString &camName, Deps deps) {
  // The tile's top-level window is kept for the failure alert, because the dialog is already
  // closed by the time the answer comes.
  auto *c = new ChangeNewPasswordController(std::move(deps), tile, tile != nullptr ? tile->window() : nullptr);
  c->setDelegate(tile);
  c->setCamID(camID);
  c->setCamName(camName);
  c->showWindow();
  return c;
}

void ChangeNewPasswordController::showWindow() {
  if (!window_) return;
  window_->setWindowModality(Qt::ApplicationModal);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void ChangeNewPasswordController::btnOk_clicked() {
  // awaiting_ stops a second click from starting another exchange while one is running.
  if (!window_ || awaiting_) return;
  const QString password = new_password_tf_->text();
  if (std::optional<QString> refusal = CheckNewPassword(password, confirm_password_tf_->text(), deps_.factoryPassword)) {
    showAlert(*refusal, window_);
    return;
  }
  new_password_ = password;
  // The size check above caps the UTF-8 byte count, so this text fits the block's field.
  link::SetBlockText(link::gOtherSettings_admin.video_password, password.toStdString());

  SettingsRequest request;
  request.builder = Builder::setAdminSettings;
  request.camID = camID_;
  request.subPage = 4;  // the video password alone; the write needs no administrator login
  request.flag = 0;
  ExchangeSpec spec = ExchangeSpec::write(request);
  spec.awaitedReply = kChangePasswordReply;
  spec.budget = 30;
  exchange_ = std::make_unique<SettingsExchange>(*deps_.link, *deps_.model, deps_.makeTicker());
  if (LogOn(LOG_INFO)) print_log("\n change password for %s: password ***\n", camID_.toStdString().c_str());
  // This is set before start() and before close(), so the windowClosed() that close() triggers
  // cannot delete the controller while the exchange runs.
  awaiting_ = true;
  exchange_->start(spec, [this](const ExchangeOutcome &o) { exchangeEnded(o); });
  window_->close();
}

void ChangeNewPasswordController::btnCancel_clicked() {
  if (window_) window_->close();
}

void ChangeNewPasswordController::exchangeEnded(const ExchangeOutcome &o) {
  awaiting_ = false;
  // Success needs a reply, no timeout and response code 0. A reply with code 1, or a timeout,
  // takes the failure branch.
  const bool ok = o.reply.has_value() && !o.timedOut && o.responseCode == 0;
  if (ok) {
    WindowNotifications &n = WindowNotifications::instance();
    emit n.handlePasswordChanged({{QStringLiteral("camID"), camID_}, {QStringLiteral("camPassword"), new_password_}});
    emit n.handleChangePasswordFromSetting({{QStringLiteral("camID"), camID_},
                                            {QStringLiteral("camPassword"), new_password_},
                                            {QStringLiteral("camName"), camName_}});
    // A delegate that implements the typed protocol is called directly. Otherwise a Qt method
    // named newPasswordEntered(QString) is invoked by name. With neither, nothing is told.
    if (auto *protocol = dynamic_cast<ChangeNewPasswordProtocol *>(delegate_.data()))
      protocol->newPasswordEntered(new_password_);
    else if (delegate_ && delegate_->metaObject()->indexOfMethod("newPasswordEntered(QString)") >= 0)
      QMetaObject::invokeMethod(delegate_, "newPasswordEntered", Q_ARG(QString, new_password_));
  } else {
    if (o.reply) std::printf("faild %d, failed reason = %d\n", o.responseCode, o.failedReason);
    // The alert goes over the main window, since the dialog closed when OK was accepted.
    showAlert(localized("Change password failed"), main_window_);
  }
  // The characters are overwritten before clearing, so the old buffer does not keep the password.
  new_password_.fill(QChar(0));
  new_password_.clear();
  releaseWhenDone();
}

void ChangeNewPasswordController::windowClosed() {
  window_closed_ = true;
  releaseWhenDone();
}

// Whichever of windowClosed() and exchangeEnded() comes last deletes the controller. Cancel starts
// no exchange, so closing alone is enough.
void ChangeNewPasswordController::releaseWhenDone() {
  if (window_closed_ && !awaiting_) deleteLater();
}

void ChangeNewPasswordController::showAlert(const QString &text, QWidget *over) {
  ostrel::ui::ErrorAlert::ShowErrorSheet(text, over);
  // The signal follows the sheet, so listeners learn the text and the widget it was shown over.
  emit alertShown(text, over);
}

}  // namespace ostrel::settings::window
