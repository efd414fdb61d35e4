// A live tile's firmware prompt, upgrade and forced password change. The wall calls check() at the
// first status 4 of a live camera (its firmware-check hook); the prompt then runs on its own:
// window-modal alerts over the tile, a credential check through a settings read, the upgrade
// request, and the camera's progress read from the upgrade status every 2 s on the GUI thread.
//
// Credentials typed here are kept only for the running upgrade and never logged.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "settings/core/firmware_check.h"
#include "link/reply_store.h"

#include <QDialog>
#include <QMessageBox>
#include <QProgressBar>

namespace ostrel::view {

struct FirmwarePromptDeps {
  // Sends the push-alarm settings read (the credential check); the default is the engine link's.
  std::function<int(const QString &camID, const QString &user, const QString &password)> sendCredentialCheck;
  // Sends the upgrade request from the admin block; the default is the engine link's
  // otherSettings_setAdminSettings(camID, user, password, 3, useAddress).
  std::function<int(const QString &camID, const QString &user, const QString &password, bool useAddress)> sendUpgrade;
  // Opens the change-password dialog for the camera; the default shows nothing but a log line
  // until the settings windows provide it.
  std::function<void(QWidget *tile, const QString &camID, const QString &camName)> openChangePassword;
  int promptDelayMs = 2000;
  int pollMs = 1000;
  int progressMs = 2000;
};

// What one check found for one camera. A prompt answers for the camera it was shown for: the tile
// may play another camera by the time its turn in the alerts' line comes and the user answers.
struct FirmwareOffer {
  QPointer<QWidget> tile;
  QString camID, camName;
  settings::FirmwareCamera cam;
  settings::FirmwareDecision decision;
};

class TileFirmwarePrompt : public QObject {
  Q_OBJECT

 public:
  explicit TileFirmwarePrompt(FirmwarePromptDeps deps = {}, QObject *parent = nullptr);
  ~TileFirmwarePrompt() override;

  // After status 4 of a live camera (the wall has already ruled out SD files, playback and the
  // default password). Reads the camera record and the catalogues and schedules a prompt.
  void check(QWidget *tile, const QString &camID, const QString &camName);
  // The tile plays with the factory password: after 2 s the tile is stopped (stopTile) and the
  // user is made to change it.
  void forcePasswordChange(QWidget *tile, const QString &camID, const QString &camName, std::function<void()> stopTile);

  // ---- steps, public for the tests ----
  void promptNewFirmwareAvailable(const FirmwareOffer &offer);
  void promptNewConfigFileAvailable(const FirmwareOffer &offer);
  void AuthenicationDone(const QString &user, const QString &password, bool firmware, bool config);
  void seeIfRxAnySettingsReply();
  void progressTick();

  // The last check's decision.
  const settings::FirmwareDecision &decision() const { return checked_; }
  QMessageBox *currentAlert() const { return alert_; }
  QProgressBar *progressBar() const { return bar_; }
  QString lastMessageKey() const { return last_message_; }
  bool upgradeRunning() const { return progress_timer_.isActive(); }
  // The upgrade's progress bar is on screen (the tile then stops quietly when the camera drops).
  bool progressVisible() const { return bar_ && bar_->isVisible(); }
  bool haveNewFirmwareAndConfig() const { return choice_.configThenFirmware; }

 signals:
  // Each alert as it comes on screen, when its turn in the alerts' line has come (tests answer
  // them).
  void alertOpened(QMessageBox *box);
  void credentialsWanted(bool firmware, bool config);

 private:
  // Puts a box of the prompt in the alerts' line; `followsAnswer`: first in line, as the next
  // step of the box just answered.
  void present(QMessageBox *box);
  void present(QDialog *dialog, bool followsAnswer, std::function<void()> whenShown);
  void showMessage(const QString &key);
  void askCredentials(bool firmware, bool config);
  void startUpgrade();
  void updateProgressUI(int32_t status, int32_t percentage);

  FirmwarePromptDeps deps_;
  settings::FirmwareDecision checked_;
  // The camera of the upgrade the user accepted (its credential check, request and progress).
  FirmwareOffer taken_;
  settings::UpgradeChoice choice_;
  QString user_, password_;
  ostrel::link::SettingsTicket ticket_;
  int seconds_passed_ = 0;
  QTimer poll_timer_;
  QTimer progress_timer_;
  QPointer<QMessageBox> alert_;
  QPointer<QProgressBar> bar_;
  bool user_dismissed_ = false;
  int32_t last_status_ = -2, last_percentage_ = -2;
  QString last_message_;
};

}  // namespace ostrel::view
