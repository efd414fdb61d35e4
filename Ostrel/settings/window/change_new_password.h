// The dialog in which the user replaces a camera's factory password. A live tile opens it when the
// camera it plays still has the factory password: the tile sets itself as delegate, hands over
// the camera ID and name and shows the window.
//
// OK checks the new password, puts it into the admin block's video-password field, sends the
// admin write that carries only that field, and closes the window at once. The camera list and
// the wall hear of the new password only once the camera has accepted it (reply 127, code 0);
// then the delegate gets newPasswordEntered(QString) if it has that invokable method. A refusal
// or no answer within 30 ticks shows "Change password failed" over the main window, and nothing
// changes. The controller owns itself and is deleted once its window has closed and its exchange
// has ended.
//
// The new password is never logged.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "settings/core/settings_exchange.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::link {
class ShareData;
}

namespace ostrel::settings::window {

// The most UTF-8 bytes the camera's video-password field holds (it keeps a terminating zero).
inline constexpr int kMaxVideoPasswordBytes = 19;
inline constexpr int kChangePasswordReply = 127;

// What the dialog tells its delegate after the camera accepted the new password. A delegate may
// implement this, or be a QObject with an invokable newPasswordEntered(QString).
class ChangeNewPasswordProtocol {
 public:
  virtual ~ChangeNewPasswordProtocol() = default;
  virtual void newPasswordEntered(const QString &password) = 0;
};

// The factory password of the cameras, as the tiles know it (a setting, "pelma" by default).
QString FactoryPassword();

// The first check the new password fails, as the text to show; nothing when it may be sent.
// Order: empty, confirmation differs, the factory password (exact letters), too long for the
// camera's field (it is refused, never cut).
std::optional<QString> CheckNewPassword(const QString &password, const QString &confirmation,
                                        const QString &factoryPassword);

class ChangeNewPasswordController : public QObject {
  Q_OBJECT

 public:
  struct Deps {
    SettingsLink *link = nullptr;              // the engine link when null
    link::ShareData *model = nullptr;          // ShareData::instance() when null
    std::function<std::unique_ptr<Ticker>()> makeTicker;  // the settings poll's timer when empty
    QString factoryPassword;                   // FactoryPassword() when null
  };

  // `parent` is the window the dialog opens over (the tile); the controller itself has no
  // parent. `mainWindow` receives the failure alert, since the dialog is gone by then.
  ChangeNewPasswordController(Deps deps, QWidget *parent, QWidget *mainWindow);
  ~ChangeNewPasswordController() override;

  // Opens the dialog for a camera over `tile` with the tile as delegate; returns the controller.
  static ChangeNewPasswordController *openForTile(QWidget *tile, const QString &camID, const QString &camName);
  static ChangeNewPasswordController *openForTile(QWidget *tile, const QString &camID, const QString &camName,
                                                  Deps deps);

  void setDelegate(QObject *delegate) { delegate_ = delegate; }
  void setCamID(const QString &camID) { camID_ = camID; }
  void setCamName(const QString &camName) { camName_ = camName; }
  const QString &camID() const { return camID_; }

  // Application-modal, shown without an event loop of its own.
  void showWindow();

  void btnOk_clicked();
  void btnCancel_clicked();

  QDialog *window() const { return window_; }
  QLineEdit *newPasswordField() const { return new_password_tf_; }
  QLineEdit *confirmPasswordField() const { return confirm_password_tf_; }
  QPushButton *okButton() const { return btn_ok_; }
  QPushButton *cancelButton() const { return btn_cancel_; }
  bool exchangeRunning() const { return awaiting_; }
  SettingsExchange *exchange() const { return exchange_.get(); }

 signals:
  // Each alert as it opens (tests answer it).
  void alertShown(const QString &text, QWidget *over);

 private:
  void showAlert(const QString &text, QWidget *over);
  void exchangeEnded(const ExchangeOutcome &outcome);
  void windowClosed();
  void releaseWhenDone();

  Deps deps_;
  QPointer<QWidget> main_window_;
  QPointer<QObject> delegate_;
  QString camID_, camName_;
  QString new_password_;  // in memory only while the camera has not answered
  QPointer<QDialog> window_;
  QLabel *new_password_label_ = nullptr;
  QLabel *confirm_password_label_ = nullptr;
  QLineEdit *new_password_tf_ = nullptr;
  QLineEdit *confirm_password_tf_ = nullptr;
  QPushButton *btn_ok_ = nullptr;
  QPushButton *btn_cancel_ = nullptr;
  std::unique_ptr<SettingsExchange> exchange_;
  bool window_closed_ = false;
  bool awaiting_ = false;
};

}  // namespace ostrel::settings::window
