// The tile's firmware prompt over the shared model: which catalogue entry prompts, what Cancel
// suppresses, the credential check answered by a push-alarm settings reply, and the upgrade
// request the camera gets, configuration before firmware on a camera that takes both.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QWidget>

#include "../model_test_support.h"
#include "ui/strings.h"
#include "view/tile_firmware_prompt.h"
#include "base/config.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "settings/window/change_new_password.h"
#include "view/player_view.h"
#include "ostrel/gui/gui_test_support.h"

using namespace ostrel::settings;
using ostrel::view::TileFirmwarePrompt;
using ostrel::view::FirmwarePromptDeps;
namespace lk = ostrel::link;
using model_test::Reply;

namespace {

using gui_test::App;
using gui_test::WaitFor;

// The camera every test prompts for, added to the shared model in SetUp.
const QString kCam = "004018052";

// Records what the prompt asked the stubs to send: counts, the camera and credentials of the last
// check, and for each upgrade the file name and restart setting read from the global admin
// settings at that moment.
struct Sent {
  int checks = 0, upgrades = 0;
  QString checkedCam, upgradedCam;
  QString user, password;
  bool lastUseAddress = false;
  std::vector<std::string> files;
  std::vector<int> doNotRestart;
};

class BrowseFirmwarePrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    sd_ = lk::ShareData::instance();
    lk::CamInfo::FunctionBits bits{};
    // The camera is added as model M1 with firmware 30407, which the catalogue below is compared
    // against.
    sd_->AddCamInfo(kCam, 7, true, bits, 0, 0, "M1", 30407);
    info_ = sd_->GetCamInfo(kCam);
    ASSERT_TRUE(info_);
    // Configuration 5 is older than the catalogue's 12, so this camera is due both a configuration
    // and a firmware upgrade.
    info_->setConfig_version(5);
    info_->setSkip_fw_upgrade(false);
    info_->setSkip_config_upgrade(false);
    // The M1 entry offers firmware 30500 in fw.bin and configuration 12 in cfg.bin; the FTP entry
    // gives the server the upgrade request carries.
    sd_->setLatestVersionInfoDict({{"M1", QStringList{"30500", "fw.bin", "12", "cfg.bin"}},
                                   {"FTP", QStringList{"127.0.0.1", "ftpuser", "ftppass", "x"}}});
    FirmwarePromptDeps &deps = deps_;
    // Timings of zero and one millisecond let the prompt's delay, polls and progress run within
    // the tests' waits.
    deps.promptDelayMs = 0;
    deps.pollMs = 1;
    deps.progressMs = 1;
    deps.sendCredentialCheck = [this](const QString &cam, const QString &u, const QString &p) {
      ++sent_.checks;
      sent_.checkedCam = cam;
      sent_.user = u;
      sent_.password = p;
      // Returning 0 reports the request as sent.
      return 0;
    };
    deps.sendUpgrade = [this](const QString &cam, const QString &, const QString &, bool address) {
      ++sent_.upgrades;
      sent_.upgradedCam = cam;
      sent_.lastUseAddress = address;
      // Read at send time, since the prompt fills the global admin settings before each upgrade
      // request.
      sent_.files.push_back(lk::gOtherSettings_admin.upgrade.ftp.file_name);
      sent_.doNotRestart.push_back(lk::gOtherSettings_admin.do_not_restart);
      return 0;
    };
    prompt_ = std::make_unique<TileFirmwarePrompt>(deps);
    // Every alert the prompt opens is kept in order, as a QPointer that becomes null if the box is
    // destroyed.
    QObject::connect(prompt_.get(), &TileFirmwarePrompt::alertOpened, [this](QMessageBox *b) { alerts_.push_back(b); });
    tile_.resize(320, 240);
    tile_.show();
  }

  // The newest alert once it is open.
  QMessageBox *NextAlert(size_t n) {
    // n counts from 1: NextAlert(2) is the second alert opened.
    EXPECT_TRUE(WaitFor([&] { return alerts_.size() >= n; }, 5000));
    return alerts_.size() >= n ? alerts_[n - 1].data() : nullptr;
  }
  // Finds the visible credential dialog, whether it is top-level or a child of the tile; message
  // boxes are skipped because they are QDialogs too.
  QDialog *Credentials() {
    QDialog *found = nullptr;
    WaitFor([&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && !qobject_cast<QMessageBox *>(w) && d->isVisible()) found = d;
      for (QObject *o : tile_.children())
        if (auto *d = qobject_cast<QDialog *>(o); d && !qobject_cast<QMessageBox *>(o) && d->isVisible()) found = d;
      return found != nullptr;
    }, 5000);
    return found;
  }
  // Builds a type 139 reply for cam with the response in field 9 and, only when the response is
  // nonzero, a reason in field 10, then feeds it to the shared model as if it came from the
  // camera.
  void Answer139(int response, int reason = 0, const QString &cam = kCam) {
    auto r = Reply(139).U8(1, 0).Text(2, cam.toLatin1()).U8(9, static_cast<uint8_t>(response));
    if (response != 0) r.U8(10, static_cast<uint8_t>(reason));
    sd_->handleDatagram(r.Bytes());
  }

  FirmwarePromptDeps deps_;
  lk::ShareData *sd_ = nullptr;
  std::shared_ptr<lk::CamInfo> info_;
  std::unique_ptr<TileFirmwarePrompt> prompt_;
  std::vector<QPointer<QMessageBox>> alerts_;
  Sent sent_;
  std::unique_ptr<QWidget> tileOwner_;
  // Initialized while the fixture is constructed, before SetUp; Tile calls App first so the widget
  // has an application, and tileOwner_, declared earlier, is already constructed when Tile stores
  // into it.
  QWidget &tile_ = *Tile(tileOwner_);
  static QWidget *Tile(std::unique_ptr<QWidget> &owner) {
    App();
    owner = std::make_unique<QWidget>();
    return owner.get();
  }
};

TEST_F(BrowseFirmwarePrompt, CancelSuppressesBothPrompts) {
  prompt_->check(&tile_, kCam, "Garage");
  // Firmware 30500 is above the camera's 30407, so the decision is a firmware prompt.
  EXPECT_EQ(prompt_->decision().prompt, FirmwarePrompt::kFirmware);
  QMessageBox *box = NextAlert(1);
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->informativeText().contains("v30500"));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  box->button(QMessageBox::Cancel)->click();
  // Cancel marks both skips on the camera record, so neither upgrade prompts again.
  EXPECT_TRUE(info_->skip_fw_upgrade());
  EXPECT_TRUE(info_->skip_config_upgrade());
  EXPECT_EQ(sent_.checks, 0);
}

// A tile plays one camera, then another, while the first camera's prompt waits its turn or is on
// screen: each answer is for the camera the prompt was shown for, not the one the tile plays now.
TEST_F(BrowseFirmwarePrompt, APromptAnswersForTheCameraItWasShownFor) {
  const QString other = "004018053";
  lk::CamInfo::FunctionBits bits{};
  sd_->AddCamInfo(other, 7, true, bits, 0, 0, "M1", 30407);
  std::shared_ptr<lk::CamInfo> otherInfo = sd_->GetCamInfo(other);
  ASSERT_TRUE(otherInfo);
  otherInfo->setConfig_version(12);
  otherInfo->setSkip_fw_upgrade(false);
  otherInfo->setSkip_config_upgrade(false);

  prompt_->check(&tile_, kCam, "Garage");
  // The second check waits behind the first camera's prompt.
  prompt_->check(&tile_, other, "Porch");
  QMessageBox *first = NextAlert(1);
  ASSERT_TRUE(first);
  first->button(QMessageBox::Cancel)->click();
  EXPECT_TRUE(info_->skip_fw_upgrade()) << "Cancel on the first camera's prompt";
  EXPECT_FALSE(otherInfo->skip_fw_upgrade()) << "the camera the tile plays now was not asked";

  // The second camera's prompt comes next; the tile goes back to the first camera (now declined)
  // before the user accepts.
  QMessageBox *second = NextAlert(2);
  ASSERT_TRUE(second);
  prompt_->check(&tile_, kCam, "Garage");
  // kCam has been declined, so checking it again prompts nothing.
  EXPECT_EQ(prompt_->decision().prompt, FirmwarePrompt::kNone);
  second->button(QMessageBox::Ok)->click();
  QDialog *dlg = Credentials();
  ASSERT_TRUE(dlg);
  dlg->findChild<QLineEdit *>("username")->setText("admin");
  dlg->findChild<QLineEdit *>("password")->setText("pw");
  dlg->accept();
  ASSERT_EQ(sent_.checks, 1);
  // The credential check goes to the camera the accepted prompt was shown for.
  EXPECT_EQ(sent_.checkedCam, other);
  Answer139(0, 0, other);
  ASSERT_TRUE(WaitFor([&] { return sent_.upgrades == 1; }, 5000));
  EXPECT_EQ(sent_.upgradedCam, other);
  EXPECT_EQ(sent_.files[0], "fw.bin") << "planned from the accepted camera's record (configuration up to date)";
}

// The forced change names the factory password the settings hold, and the change dialog it opens
// refuses that password: the one setting is what both know.
TEST_F(BrowseFirmwarePrompt, ForcedChangeNamesTheFactoryPasswordOfTheSettings) {
  // The settings are swapped for this test and restored at its end.
  const Settings saved = CurrentSettings();
  Settings s = saved;
  ASSERT_TRUE(s.set("camera_factory_password", "brand7"));
  SetCurrentSettings(s);
  QStringList opened;
  deps_.openChangePassword = [&opened](QWidget *, const QString &camID, const QString &) { opened << camID; };
  TileFirmwarePrompt prompt(deps_);
  std::vector<QPointer<QMessageBox>> boxes;
  QObject::connect(&prompt, &TileFirmwarePrompt::alertOpened, [&](QMessageBox *b) { boxes.push_back(b); });
  prompt.forcePasswordChange(&tile_, kCam, "Garage", {});
  ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }, 5000));
  const QString text = boxes[0]->text();
  EXPECT_TRUE(text.contains("\"brand7\"")) << text.toStdString();
  EXPECT_FALSE(text.contains("pelma")) << text.toStdString();
  // The change dialog reads the same setting.
  EXPECT_EQ(ostrel::settings::window::FactoryPassword(), "brand7");
  boxes[0]->button(QMessageBox::Ok)->click();
  // Ok opens the change dialog for the camera the prompt named.
  EXPECT_EQ(opened, QStringList{kCam});
  SetCurrentSettings(saved);
}

TEST_F(BrowseFirmwarePrompt, WrongAdminCredentialsAreForgotten) {
  prompt_->check(&tile_, kCam, "Garage");
  NextAlert(1)->button(QMessageBox::Ok)->click();
  QDialog *dlg = Credentials();
  ASSERT_TRUE(dlg);
  auto *pass = dlg->findChild<QLineEdit *>("password");
  ASSERT_TRUE(pass);
  // The password field is masked.
  EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
  dlg->findChild<QLineEdit *>("username")->setText("admin");
  pass->setText("secret");
  dlg->accept();
  ASSERT_EQ(sent_.checks, 1);
  EXPECT_EQ(sent_.user, "admin");
  EXPECT_EQ(sent_.password, "secret");
  // A response of 1 with reason 26 is what the prompt reads as rejected admin credentials.
  Answer139(1, 26);
  QMessageBox *msg = NextAlert(2);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->text(), ostrel::ui::localized("admin username or password is invalid"));
  EXPECT_EQ(sent_.upgrades, 0);
}

TEST_F(BrowseFirmwarePrompt, NoReplyIn30PollsFails) {
  prompt_->check(&tile_, kCam, "Garage");
  NextAlert(1)->button(QMessageBox::Ok)->click();
  QDialog *dlg = Credentials();
  ASSERT_TRUE(dlg);
  // The dialog is accepted empty and no reply is fed, so the polls run out; at 1 ms per poll that
  // takes milliseconds.
  dlg->accept();
  QMessageBox *msg = NextAlert(2);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->text(), ostrel::ui::localized("get settings failed"));
}

TEST_F(BrowseFirmwarePrompt, ConfigurationFirstThenFirmware) {
  prompt_->check(&tile_, kCam, "Garage");
  NextAlert(1)->button(QMessageBox::Ok)->click();
  QDialog *dlg = Credentials();
  ASSERT_TRUE(dlg);
  dlg->findChild<QLineEdit *>("username")->setText("admin");
  dlg->findChild<QLineEdit *>("password")->setText("pw");
  dlg->accept();
  EXPECT_TRUE(prompt_->haveNewFirmwareAndConfig()) << "firmware 30407 above 30406 with an older configuration";
  Answer139(0);
  ASSERT_TRUE(WaitFor([&] { return sent_.upgrades == 1; }, 5000));
  // Configuration goes first, with do_not_restart 1 so the camera stays up for the firmware that
  // follows.
  EXPECT_EQ(sent_.files[0], "cfg.bin");
  EXPECT_EQ(sent_.doNotRestart[0], 1);
  EXPECT_FALSE(sent_.lastUseAddress);
  EXPECT_STREQ(lk::gOtherSettings_admin.upgrade.ftp.server, "127.0.0.1");
  // The camera finishes the configuration: the firmware follows, with a restart.
  lk::gUpgradeStatus.failed = 0;
  lk::gUpgradeStatus.status = 4;
  lk::gUpgradeStatus.percentage = 100;
  ASSERT_TRUE(WaitFor([&] { return sent_.upgrades == 2; }, 5000));
  EXPECT_EQ(sent_.files[1], "fw.bin");
  EXPECT_EQ(sent_.doNotRestart[1], 0);
  // The same status again ends the firmware step.
  lk::gUpgradeStatus.status = 4;
  lk::gUpgradeStatus.percentage = 100;
  ASSERT_TRUE(WaitFor([&] { return prompt_->lastMessageKey() == "finished"; }, 5000));
  EXPECT_FALSE(prompt_->upgradeRunning());
}

TEST_F(BrowseFirmwarePrompt, CameraFailureEndsTheProgress) {
  // With firmware 30300, not above 30406, no configuration step is planned first, so the one
  // upgrade sent is fw.bin.
  info_->setFw_version(30300);
  prompt_->check(&tile_, kCam, "Garage");
  NextAlert(1)->button(QMessageBox::Ok)->click();
  QDialog *dlg = Credentials();
  ASSERT_TRUE(dlg);
  dlg->accept();
  Answer139(0);
  ASSERT_TRUE(WaitFor([&] { return sent_.upgrades == 1; }, 5000));
  EXPECT_EQ(sent_.files[0], "fw.bin");
  // The prompt reports status 8 as a flash error, which ends the progress.
  lk::gUpgradeStatus.status = 8;
  lk::gUpgradeStatus.percentage = 3;
  ASSERT_TRUE(WaitFor([&] { return prompt_->lastMessageKey() == "flash Error"; }, 5000));
  EXPECT_FALSE(prompt_->upgradeRunning());
}

// The camera restarts as part of its upgrade: while the tile's progress bar shows, its
// disconnection stops the tile without an alert; once the user has dismissed the progress, a
// disconnection alerts again.
TEST_F(BrowseFirmwarePrompt, DisconnectionWhileTheProgressShowsStopsQuietly) {
  info_->setFw_version(30300);
  ostrel::view::TileHooks hooks;
  hooks.sendRequests = false;
  ostrel::view::PlayerView tile(1, nullptr, hooks);
  tile.resize(320, 240);
  tile.show();
  tile.playChannel(1, "Garage", kCam, "pw");
  // Parented to the tile, which deletes it.
  auto *prompt = new TileFirmwarePrompt(deps_, &tile);
  std::vector<QPointer<QMessageBox>> boxes;
  QObject::connect(prompt, &TileFirmwarePrompt::alertOpened, [&](QMessageBox *b) { boxes.push_back(b); });
  prompt->check(&tile, kCam, "Garage");
  ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }, 5000));
  boxes[0]->button(QMessageBox::Ok)->click();
  QDialog *dlg = Credentials();
  ASSERT_TRUE(dlg);
  dlg->accept();
  Answer139(0);
  ASSERT_TRUE(WaitFor([&] { return prompt->progressVisible(); }, 5000));

  // The tile's setProgress call with these values is how this test delivers the disconnection.
  tile.setProgress(6, 1);
  EXPECT_FALSE(tile.isPlaying());
  EXPECT_EQ(tile.alert(), nullptr) << "no alert over the upgrade's progress";

  QMessageBox *progress = prompt->currentAlert();
  ASSERT_TRUE(progress);
  // Closing the progress box with done is the user dismissing it.
  progress->done(0);
  EXPECT_FALSE(prompt->progressVisible());
  // Playing again and disconnecting the same way now raises the tile's own alert.
  tile.playChannel(1, "Garage", kCam, "pw");
  tile.setProgress(6, 1);
  ASSERT_NE(tile.alert(), nullptr);
  EXPECT_EQ(tile.alert()->text(), ostrel::ui::localized("disconnected"));
}

}  // namespace
