/*
 * Runs a tile's firmware or configuration upgrade offer, its credential check and the upgrade,
 * plus the forced password change. check reads the camera record and the version catalogues, lets
 * settings::CheckFirmware decide, and after a delay shows an offer. An accepted offer is kept in
 * taken_, and the typed credentials start a settings exchange whose reply is polled every pollMs.
 * A good reply leads to startUpgrade, which fills the shared admin block and sends it, and
 * progressTick then follows gUpgradeStatus every progressMs. Every box goes through ErrorAlert's
 * line and deletes itself on close, so alert_ and bar_ are guarded pointers.
 */
#include "tile_firmware_prompt.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/error_alert.h"
#include "ui/strings.h"
#include "link/link_config.h"
#include "link/settings_blocks.h"
#include "link/settings_requests.h"
#include "link/share_data.h"
#include "base/log.h"

namespace ostrel::view {

namespace lk = ostrel::link;
using ostrel::ui::localized;

namespace {

constexpr int kPushAlarmReply = 139;
constexpr int kWrongAdmin = 26;
// The number of poll ticks without a reply before the check is given up: 30 s at the default
// pollMs of 1000.
constexpr int kCredentialPolls = 30;

std::string Utf8(const QString &s) { return s.toStdString(); }

// A window-modal alert over the tile: message, informative text, plain text only.
QMessageBox *MakeBox(QMessageBox::Icon icon, const QString &message, const QString &informative,
                     QMessageBox::StandardButtons buttons, QWidget *tile) {
  // Boxes delete themselves on close, so anything holding one must hold it through a QPointer.
  // Window modality blocks only the tile's window, not the whole application.
  auto *box = new QMessageBox(icon, QString(), message, buttons, tile);
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(informative);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  return box;
}

}  // namespace

// Every box of the prompt waits its turn in the alerts' line: tiles reaching their first picture
// together would otherwise stack one box per tile over the window.
void TileFirmwarePrompt::present(QMessageBox *box) {
  // The box may be closed and deleted before its turn comes; the guarded pointer is then null and
  // no alertOpened is emitted.
  present(box, false, [this, box = QPointer<QMessageBox>(box)] {
    if (box) emit alertOpened(box);
  });
}

void TileFirmwarePrompt::present(QDialog *dialog, bool followsAnswer, std::function<void()> whenShown) {
  // whenShown runs when the alert's turn comes; kNext puts the dialog ahead of the alerts already
  // waiting, and kLast puts it behind them.
  ostrel::ui::ErrorAlert *turn = ostrel::ui::ErrorAlert::ForDialog(dialog);
  connect(turn, &ostrel::ui::ErrorAlert::shown, this, std::move(whenShown));
  turn->present(followsAnswer ? ostrel::ui::ErrorAlert::Turn::kNext : ostrel::ui::ErrorAlert::Turn::kLast);
}

// Empty dependencies are filled with the engine link's defaults, so tests replace only what they
// need. The timers are configured here but only started by the steps that need them.
TileFirmwarePrompt::TileFirmwarePrompt(FirmwarePromptDeps deps, QObject *parent) : QObject(parent), deps_(std::move(deps)) {
  if (!deps_.sendCredentialCheck)
    deps_.sendCredentialCheck = [](const QString &id, const QString &u, const QString &p) {
      return lk::otherSettings_getPushAlarmSettings(Utf8(id), Utf8(u), Utf8(p));
    };
  if (!deps_.sendUpgrade)
    deps_.sendUpgrade = [](const QString &id, const QString &u, const QString &p, bool address) {
      return lk::otherSettings_setAdminSettings(Utf8(id), Utf8(u), Utf8(p), 3, address ? 1 : 0);
    };
  if (!deps_.openChangePassword)
    deps_.openChangePassword = [](QWidget *, const QString &, const QString &) {
      if (LogOn(LOG_PLAYBACK)) print_log("\n No change-password dialog to open\n");
    };
  poll_timer_.setInterval(deps_.pollMs);
  connect(&poll_timer_, &QTimer::timeout, this, &TileFirmwarePrompt::seeIfRxAnySettingsReply);
  progress_timer_.setInterval(deps_.progressMs);
  connect(&progress_timer_, &QTimer::timeout, this, &TileFirmwarePrompt::progressTick);
}

TileFirmwarePrompt::~TileFirmwarePrompt() = default;

// A camera without a record is skipped silently. The offer copies the record's fields now, so the
// answer given later still applies to this camera even if the tile has moved on.
void TileFirmwarePrompt::check(QWidget *tile, const QString &camID, const QString &camName) {
  lk::ShareData *sd = lk::ShareData::instance();
  std::shared_ptr<lk::CamInfo> info = sd->GetCamInfo(camID);
  if (!info) return;
  FirmwareOffer offer;
  offer.tile = tile;
  offer.camID = camID;
  offer.camName = camName;
  offer.cam.camID = camID;
  offer.cam.clientModelID = info->clientModelID();
  offer.cam.fwVersion = info->fw_version();
  offer.cam.configVersion = info->config_version();
  offer.cam.functionByte2 = info->functionBits()[2];
  offer.cam.skipFirmware = info->skip_fw_upgrade();
  offer.cam.skipConfig = info->skip_config_upgrade();
  offer.decision = settings::CheckFirmware(offer.cam, sd->LatestVersionInfoDict(), sd->lastesVersionInfo_Dict_For_HTTP(),
                                           sd->clientModelMapping());
  // Stored even when nothing is offered, so decision() always reflects the latest check.
  checked_ = offer.decision;
  if (offer.decision.prompt == settings::FirmwarePrompt::kNone) {
    if (!offer.decision.why.isEmpty() && LogOn(LOG_PLAYBACK))
      print_log("\n Firmware check for %s: %s\n", Utf8(camID).c_str(), Utf8(offer.decision.why).c_str());
    return;
  }
  const bool firmware = offer.decision.prompt == settings::FirmwarePrompt::kFirmware;
  // The kind of prompt is fixed now; the offer goes into the timer by value.
  QTimer::singleShot(deps_.promptDelayMs, this, [this, firmware, offer] {
    firmware ? promptNewFirmwareAvailable(offer) : promptNewConfigFileAvailable(offer);
  });
}

void TileFirmwarePrompt::forcePasswordChange(QWidget *tile, const QString &camID, const QString &camName,
                                             std::function<void()> stopTile) {
  // A tile deleted during the delay leaves a null parent instead of a dangling one.
  QPointer<QWidget> on(tile);
  QTimer::singleShot(deps_.promptDelayMs, this, [this, on, camID, camName, stopTile = std::move(stopTile)] {
    if (stopTile) stopTile();
    QMessageBox *box = MakeBox(QMessageBox::Warning,
                               localized("default password") + QStringLiteral(" \"") +
                                   QString::fromStdString(lk::CameraFactoryPassword()) +
                                   QStringLiteral("\" ") + localized("is unsecure, please change password now!"),
                               QString(), QMessageBox::Ok, on);
    alert_ = box;
    // The change-password dialog opens however the box is finished, not only on Ok.
    connect(box, &QMessageBox::finished, this, [this, on, camID, camName] { deps_.openChangePassword(on, camID, camName); });
    present(box);
  });
}

void TileFirmwarePrompt::promptNewFirmwareAvailable(const FirmwareOffer &offer) {
  QMessageBox *box = MakeBox(QMessageBox::Information, localized("new firmware available"),
                             QStringLiteral("%1 v%2 %3")
                                 .arg(localized("camera has new firmware"))
                                 .arg(offer.decision.latestFirmware)
                                 .arg(localized("available.Upgrade it now?")),
                             QMessageBox::Ok | QMessageBox::Cancel, offer.tile);
  alert_ = box;
  connect(box, &QMessageBox::finished, this, [this, offer](int result) {
    // Any close other than Ok marks both skip flags on the camera record. These are the flags the
    // next check copies into offer.cam.
    if (result != QMessageBox::Ok) {
      if (auto info = lk::ShareData::instance()->GetCamInfo(offer.camID)) {
        info->setSkip_fw_upgrade(true);
        info->setSkip_config_upgrade(true);
      }
      return;
    }
    taken_ = offer;  // the credential check and the upgrade are for its camera
    askCredentials(true, false);
  });
  present(box);
}

void TileFirmwarePrompt::promptNewConfigFileAvailable(const FirmwareOffer &offer) {
  QMessageBox *box = MakeBox(QMessageBox::Information, localized("new firmware available"),
                             QStringLiteral("%1 %2 v%3 %4")
                                 .arg(offer.camID, localized("camera has new firmware"))
                                 .arg(offer.decision.latestFirmware)
                                 .arg(localized("available.Upgrade it now?")),
                             QMessageBox::Ok | QMessageBox::Cancel, offer.tile);
  alert_ = box;
  connect(box, &QMessageBox::finished, this, [this, offer](int result) {
    if (result != QMessageBox::Ok) {
      // Declining a configuration offer marks only the configuration skip.
      if (auto info = lk::ShareData::instance()->GetCamInfo(offer.camID)) info->setSkip_config_upgrade(true);
      return;
    }
    taken_ = offer;  // the credential check and the upgrade are for its camera
    askCredentials(false, true);
  });
  present(box);
}

// The dialog is parented to the accepted offer's tile and goes ahead of the waiting alerts. Only
// its accepted signal continues the flow; a cancel ends it with nothing sent.
void TileFirmwarePrompt::askCredentials(bool firmware, bool config) {
  auto *dlg = new QDialog(taken_.tile);
  dlg->setWindowModality(Qt::WindowModal);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(localized("please enter your administrator username and password"));
  auto *user = new QLineEdit(dlg);
  user->setObjectName(QStringLiteral("username"));
  auto *pass = new QLineEdit(dlg);
  pass->setObjectName(QStringLiteral("password"));
  pass->setEchoMode(QLineEdit::Password);
  auto *form = new QFormLayout;
  form->addRow(localized("username"), user);
  form->addRow(localized("password"), pass);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  auto *layout = new QVBoxLayout(dlg);
  layout->addLayout(form);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  connect(dlg, &QDialog::accepted, this, [this, user, pass, firmware, config] {
    const QString u = user->text(), p = pass->text();
    if (firmware) {
      // Entry 2 of the model's catalogue line is read as the latest configuration version. With
      // fewer than three entries, or a non-numeric one, latestConfig becomes 0.
      const QStringList entry = lk::ShareData::instance()->LatestVersionInfoDict().value(taken_.cam.clientModelID).toStringList();
      bool ok = false;
      taken_.decision.latestConfig = entry.size() > 2 ? entry[2].toUInt(&ok) : 0;
      // The configuration goes along with the firmware only when the camera's configuration is
      // older and not skipped. It goes first only when TakesConfigThenFirmware says so for the
      // current firmware version.
      const bool configWanted = taken_.cam.configVersion < taken_.decision.latestConfig && !taken_.cam.skipConfig;
      choice_.configThenFirmware = configWanted && settings::TakesConfigThenFirmware(taken_.cam.fwVersion);
      AuthenicationDone(u, p, true, configWanted);
    } else {
      // A configuration-only upgrade has no second step.
      choice_.configThenFirmware = false;
      AuthenicationDone(u, p, false, config);
    }
  });
  // It follows from the Ok just given: it comes before any alert waiting behind the prompt.
  present(dlg, true, [this, firmware, config] { emit credentialsWanted(firmware, config); });
}

// The exchange is opened before the check is sent, so a reply that arrives early is still stored
// under ticket_. The tick counter is reset for a fresh 30-tick limit.
void TileFirmwarePrompt::AuthenicationDone(const QString &user, const QString &password, bool firmware, bool config) {
  choice_.firmware = firmware;
  choice_.config = config;
  user_ = user;
  password_ = password;
  ticket_ = lk::ShareData::instance()->beginSettingsExchange(taken_.camID, {kPushAlarmReply});
  deps_.sendCredentialCheck(taken_.camID, user_, password_);
  seconds_passed_ = 0;
  poll_timer_.start();
}

void TileFirmwarePrompt::seeIfRxAnySettingsReply() {
  std::optional<lk::SettingsReply> reply = lk::ShareData::instance()->replyFor(ticket_);
  if (!reply) {
    // Each tick without a reply counts once; at kCredentialPolls the polling stops and the failure
    // is shown.
    if (++seconds_passed_ >= kCredentialPolls) {
      poll_timer_.stop();
      seconds_passed_ = 0;
      showMessage(QStringLiteral("get settings failed"));
    }
    return;
  }
  poll_timer_.stop();
  seconds_passed_ = 0;
  // A reply without responseCode_i defaults to 1 and counts as a failure.
  if (reply->values.value(QStringLiteral("responseCode_i"), 1).toInt() != 0) {
    if (reply->values.value(QStringLiteral("failedReason_i")).toInt() == kWrongAdmin) {
      // Rejected credentials are dropped, so they are not kept for an upgrade that will not
      // happen.
      user_.clear();
      password_.clear();
      showMessage(QStringLiteral("admin username or password is invalid"));
    } else {
      showMessage(QStringLiteral("get settings failed"));
    }
    return;
  }
  startUpgrade();
}

// Nothing is planned either when there is nothing to do (failed stays false, and no message is
// shown) or when planning failed. Otherwise the shared admin block is filled: only the URL for an
// address upgrade, or else the optional restart flag, the login and the FTP fields. The block is
// then sent.
void TileFirmwarePrompt::startUpgrade() {
  lk::ShareData *sd = lk::ShareData::instance();
  bool failed = false;
  std::optional<settings::UpgradeRequest> req = settings::PlanUpgrade(taken_.cam, taken_.decision.isSupportHttp, choice_, sd->LatestVersionInfoDict(),
                                                  sd->lastesVersionInfo_Dict_For_HTTP(), sd->clientModelMapping(), failed);
  if (!req) {
    if (failed) showMessage(QStringLiteral("failed"));
    return;
  }
  lk::OTHER_SETTINGS_ADMIN_T &admin = lk::gOtherSettings_admin;
  if (req->useAddress) {
    lk::SetBlockText(admin.upgrade.firmware_url, Utf8(req->url));
  } else {
    if (req->doNotRestart) admin.do_not_restart = *req->doNotRestart;
    if (req->copyLogin) {
      lk::SetBlockText(admin.login_user, Utf8(user_));
      lk::SetBlockText(admin.login_password, Utf8(password_));
    }
    lk::SetBlockText(admin.upgrade.ftp.file_name, Utf8(req->fileName));
    lk::SetBlockText(admin.upgrade.ftp.server, Utf8(req->ftpServer));
    lk::SetBlockText(admin.upgrade.ftp.user, Utf8(req->ftpUser));
    lk::SetBlockText(admin.upgrade.ftp.password, Utf8(req->ftpPassword));
  }
  deps_.sendUpgrade(taken_.camID, user_, password_, req->useAddress);
  lk::gUpgradeStatus.markUnset();
  user_dismissed_ = false;
  // Reset so the previous upgrade's last reading is not compared with this one's.
  last_status_ = last_percentage_ = -2;

  QMessageBox *box = MakeBox(QMessageBox::Information, localized("trying..."), QString(), QMessageBox::NoButton, taken_.tile);
  // The only button stays hidden while the upgrade runs, so the box cannot be dismissed until the
  // loop has ended.
  QPushButton *dismiss = box->addButton(localized("dismiss"), QMessageBox::AcceptRole);
  dismiss->hide();
  auto *bar = new QProgressBar(box);
  bar->setRange(0, 0);  // busy until the camera reports a percentage
  box->layout()->addWidget(bar);
  alert_ = box;
  bar_ = bar;
  // Once dismissed, the timer stops and progressTick returns early even if a tick is already
  // queued.
  connect(box, &QMessageBox::finished, this, [this] {
    if (LogOn(LOG_PLAYBACK)) print_log("Dismissed !\n");
    user_dismissed_ = true;
    progress_timer_.stop();
  });
  present(box);
  progress_timer_.start();
}

void TileFirmwarePrompt::progressTick() {
  if (user_dismissed_) {
    progress_timer_.stop();
    return;
  }
  // The status is read once into st, and all the checks in this tick use that copy.
  const lk::UPGRADE_STATUS_T st = lk::gUpgradeStatus;
  settings::UpgradeProgressReading r = settings::ReadUpgradeProgress(st.failed != 0, st.status, st.percentage);
  if (r.waiting) return;
  // The box is redrawn only when the status or the percentage has changed since the last tick.
  if (st.status != last_status_ || st.percentage != last_percentage_) {
    last_status_ = st.status;
    last_percentage_ = st.percentage;
    updateProgressUI(st.status, st.percentage);
  }
  // An empty end key means the upgrade is still running; any other key ends the loop and is shown
  // as a failure.
  if (r.endKey.isEmpty()) return;
  progress_timer_.stop();
  last_message_ = r.endKey;
  if (alert_) {
    alert_->setText(localized("failed"));
    alert_->setInformativeText(localized(Utf8(r.endKey)));
    if (bar_) bar_->hide();
    // The alert must stay closable once the loop has ended, whatever the reading said.
    for (QAbstractButton *b : alert_->buttons()) b->show();
  }
}

void TileFirmwarePrompt::updateProgressUI(int32_t status, int32_t percentage) {
  if (!alert_) return;
  // A negative percentage leaves the bar busy; a value above 100 is shown as 100.
  if (bar_ && percentage >= 0) {
    bar_->setRange(0, 100);
    bar_->setValue(std::min(percentage, 100));
  }
  static const char *const kSteps[] = {nullptr, "downloading", "erasing Flash", "writing Flash"};
  // Statuses 1 to 3 index kSteps; its null entry 0 is never reached.
  if (status >= 1 && status <= 3) {
    alert_->setText(QStringLiteral("%1 (%2%)").arg(localized(kSteps[status])).arg(percentage));
  } else if (status == 4) {
    if (choice_.configThenFirmware) {
      // The configuration is in; now the firmware, with a restart at its end.
      choice_.configThenFirmware = false;
      bool failed = false;
      // The second step plans the firmware alone and resends it with the login that startUpgrade
      // copied into the admin block.
      std::optional<settings::UpgradeRequest> next =
          settings::PlanSecondStep(taken_.cam, lk::ShareData::instance()->LatestVersionInfoDict(), {}, failed);
      if (!next) {
        // Sets the failed flag that the next tick passes to ReadUpgradeProgress.
        lk::gUpgradeStatus.failed = 1;
        return;
      }
      lk::gOtherSettings_admin.do_not_restart = 0;
      lk::SetBlockText(lk::gOtherSettings_admin.upgrade.ftp.file_name, Utf8(next->fileName));
      deps_.sendUpgrade(taken_.camID, QString::fromUtf8(lk::gOtherSettings_admin.login_user),
                        QString::fromUtf8(lk::gOtherSettings_admin.login_password), false);
      // The shared status and last_* are set to the same values, so the next tick sees no change
      // until the camera reports again.
      lk::gUpgradeStatus.status = 1;
      lk::gUpgradeStatus.percentage = 0;
      last_status_ = 1;
      last_percentage_ = 0;
    } else {
      alert_->setText(QStringLiteral("%1 (%2%)").arg(localized("finished")).arg(percentage));
      for (QAbstractButton *b : alert_->buttons()) b->show();
      progress_timer_.stop();
      last_message_ = QStringLiteral("finished");
    }
  }
}

// The key is kept untranslated for lastMessageKey and shown translated. The box replaces alert_ as
// the current alert.
void TileFirmwarePrompt::showMessage(const QString &key) {
  last_message_ = key;
  QMessageBox *box = MakeBox(QMessageBox::Warning, localized(Utf8(key)), QString(), QMessageBox::Ok, taken_.tile);
  alert_ = box;
  present(box);
}

}  // namespace ostrel::view
