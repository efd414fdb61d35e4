// The settings panel's network and admin pages end to end (tools/wsqc, the settings camera, the
// panel offscreen; see settings_e2e_support.h): a Wi-Fi scan with WEP and WPA joins, the Wi-Fi
// address write, a date/time write with daylight saving, the FTP firmware upgrade fetched from a
// local FTP server (and one the camera refuses), and the reboot.
#include <QDir>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <map>

#include "ostrel/gui/settings_e2e_support.h"
#include "ostrel/gui/wire_capture.h"

namespace ostrel::panel::testing {
namespace {

using peer::Bytes;

// A name that fills the network block's 31 characters, and a WEP key of the longest kind (26).
constexpr char kLabSsid[] = "Lab 5 GHz, second floor (east)!";
static_assert(sizeof kLabSsid - 1 == 31);
constexpr char kWepKey[] = "0123456789abcdef0123456789";
static_assert(sizeof kWepKey - 1 == 26);
// A WPA passphrase of the longest kind (63).
constexpr char kWpaKey[] = "a WPA passphrase of sixty-three characters, spaces and signs %!";
static_assert(sizeof kWpaKey - 1 == 63);

// The upgrade form's texts at the rooms the fields allow: user and password 17 bytes, the
// firmware name 29.
constexpr char kFtpServer[] = "127.0.0.3";
constexpr char kFtpUser[] = "ostrel-upgrade-17";
constexpr char kFtpPassword[] = "pw-0123456789abcd";
constexpr char kFirmwareName[] = "ostrel-camera-fw-v2.1.0-a.bin";
static_assert(sizeof kFtpUser - 1 == 17 && sizeof kFtpPassword - 1 == 17 && sizeof kFirmwareName - 1 == 29);

// One scanned network as the camera lists it: a 32-byte name, the signal level, a spare byte,
// the security mode and a pad byte.
Bytes ApRecord(const std::string &name, uint8_t level, uint8_t mode) {
  Bytes r(36, 0);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 32), r.begin());
  r[32] = level;
  r[34] = mode;
  return r;
}

// A camera text up to its terminating zero.
std::string TextOf(const Bytes &b) { return std::string(b.begin(), std::find(b.begin(), b.end(), uint8_t{0})); }

// The FTP server of the upgrade: pyftpdlib on 127.0.0.3:21 with one account.
constexpr char kFtpServerScript[] = R"PY(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
host, port, user, password, root = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
accounts = DummyAuthorizer()
accounts.add_user(user, password, root, perm="elr")
FTPHandler.authorizer = accounts
server = FTPServer((host, port), FTPHandler)
print("ready", flush=True)
server.serve_forever()
)PY";

// The camera's side of the upgrade: it fetches the firmware with the four texts it was sent.
constexpr char kFtpFetchScript[] = R"PY(
import ftplib, sys
host, user, password, name, out = sys.argv[1:6]
ftp = ftplib.FTP()
ftp.connect(host, 21, timeout=10)
ftp.login(user, password)
with open(out, "wb") as f:
    ftp.retrbinary("RETR " + name, f.write)
ftp.quit()
print("fetched")
)PY";

class SettingsEndToEndNetwork : public SettingsE2eFixture {
 protected:
  void AddKnobs(peer::SettingsCameraKnobs &k) override {
    // Wi-Fi on, configured for "Home" (WPA), by DHCP; three networks around.
    k.store[18] = Be32(1);
    k.store[19] = TextValue("Home");
    k.store[20] = Be32(2);
    k.store[27] = Be32(1);
    Bytes aps = Be32(3);
    for (const Bytes &r : {ApRecord("Cafe", 3, 0), ApRecord("Home", 5, 2), ApRecord(kLabSsid, 2, 1)})
      aps.insert(aps.end(), r.begin(), r.end());
    k.store[25] = aps;
    // Date and time: zone 22 without daylight saving, up one hour.
    k.store[7] = Be32(22);
    k.store[8] = Be32(0);
    k.store[9] = {3, 5, 0, 10, 5, 0};
    k.store[10] = Be32(3600);
    k.store[11] = {26, 12, 13, 4, 30, 0};
    // The upgrade: accepted, then three progress answers.
    k.upgrade_accept = 0;
    k.progress = {{1, 35}, {3, 80}, {4, 100}};
  }

  void TearDown() override {
    if (ftp_.state() != QProcess::NotRunning) {
      ftp_.kill();
      ftp_.waitForFinished(5000);
    }
    SettingsE2eFixture::TearDown();
  }

  void OpenPage(int page) { h_->clickField(h_->c().cameraSettingTable2[size_t(page - 10)]); }

  // Hands the forwarded replies to the model and runs posted work, without a panel tick.
  bool DeliverUntil(const std::function<bool()> &done, std::chrono::milliseconds bound = 5s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
      Deliver();
      if (done()) {
        // What `done` saw may have come in after the delivery it followed: it is handed over too.
        Deliver();
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  QString Alerts() const { return h_->dialogs.alerts().join("|"); }

  QProcess ftp_;
};

// The Wi-Fi page scans the camera's three networks ("Home" configured); a double click on the
// WEP network asks for its key and joins; the camera keeps the 31-character name and the 26-digit
// key whole, and the scan that follows shows the new network as the configured one. A WPA join
// back to "Home" with a 63-character passphrase arrives whole as well.
TEST_F(SettingsEndToEndNetwork, WifiScanOfThreeNetworksThenWepAndWpaJoinsKeepNameAndKeyWhole) {
  Login();
  OpenPage(SETTING_PAGE_WIFI_NETWORK);
  pages::WifiListModel *model = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    model = network_->wifiModel();
    return model != nullptr && model->rowCount() == 4 && !h_->c().wifiListScrollView->isHidden();
  })) << "no scan: " << Alerts().toStdString();
  EXPECT_TRUE(h_->c().wifiCheckButton->isChecked());
  EXPECT_EQ(model->at(0)->ssid(), "Cafe");
  EXPECT_EQ(model->at(1)->ssid(), "Home");
  EXPECT_EQ(model->at(2)->ssid(), kLabSsid);
  EXPECT_EQ(model->at(2)->securityMode(), 1);
  EXPECT_EQ(model->at(2)->signalStrengthLevel(), 2);
  EXPECT_EQ(model->at(3)->ssid(), "other");
  EXPECT_EQ(model->configuredRow(), 1);
  EXPECT_EQ(h_->c().wifiListOutlineView->currentIndex().row(), 1);

  // Each join, then the scan that follows it; the second goes back to "Home" with a WPA key.
  struct Join {
    int row;
    const char *ssid;
    const char *key;
    std::map<uint16_t, Bytes> codes;  // what the camera keeps besides the name and key
    uint16_t keyCode;
  };
  const Join joins[] = {
      {2, kLabSsid, kWepKey, {{18, Be32(1)}, {20, Be32(1)}, {21, Be32(128)}}, 22},
      {1, "Home", kWpaKey, {{18, Be32(1)}, {20, Be32(2)}, {23, Be32(1)}}, 24},
  };
  for (const Join &j : joins) {
    SCOPED_TRACE(j.ssid);
    const size_t scans = camera_.ReceivedWithOp(63).size();
    const size_t keyPrompts = std::count_if(h_->dialogs.shown.begin(), h_->dialogs.shown.end(),
                                            [](const ScriptedDialogs::Shown &s) { return s.kind == "key"; });
    h_->dialogs.keyAnswers.push_back(QString::fromLatin1(j.key));
    network_->doubleClickedOnItem(j.row, *h_->logic);
    ASSERT_TRUE(PumpUntil(
        [&] {
          return camera_.ReceivedWithOp(63).size() > scans && network_->wifiModel()->configuredRow() == j.row &&
                 !h_->c().wifiListScrollView->isHidden();
        },
        10s))
        << "no join and rescan: " << Alerts().toStdString();
    EXPECT_EQ(std::count_if(h_->dialogs.shown.begin(), h_->dialogs.shown.end(),
                            [](const ScriptedDialogs::Shown &s) { return s.kind == "key"; }),
              keyPrompts + 1)
        << "the key was asked for";
    const auto kept = camera_.stored();
    ASSERT_TRUE(kept.count(19) && kept.count(j.keyCode)) << "the join reached the camera";
    EXPECT_EQ(TextOf(kept.at(19)), j.ssid);
    EXPECT_EQ(TextOf(kept.at(j.keyCode)), j.key);
    for (const auto &[code, value] : j.codes) EXPECT_EQ(kept.at(code), value) << "camera code " << code;
  }
  EXPECT_TRUE(h_->dialogs.alerts().isEmpty()) << Alerts().toStdString();
}

// The Wi-Fi interface's addresses, switched from DHCP to fixed ones after a scan: the write keeps
// Wi-Fi on as the page loaded it (the network block's own flag was never set in this process), the
// camera keeps the new addresses, and the engine port's traffic, decoded apart from the system,
// carries them as network-order bytes.
TEST_F(SettingsEndToEndNetwork, WifiAddressWriteKeepsWifiOnAndCarriesTheAddressesInNetworkOrder) {
  Login();
  OpenPage(SETTING_PAGE_WIFI_NETWORK);
  ASSERT_TRUE(PumpUntil([&] { return network_->wifiModel() && network_->wifiModel()->rowCount() == 4; }))
      << "no scan: " << Alerts().toStdString();
  ASSERT_EQ(link::gOtherSettings_network.wifi_on, 0) << "the block's flag is left to the write";
  h_->logic->wifiIPSettingButtonClicked();
  ASSERT_FALSE(h_->c().wiredStateSegmentedControl->isHidden());
  EXPECT_EQ(h_->c().wiredStateSegmentedControl->selectedSegment(), 0) << "the camera's Wi-Fi uses DHCP";
  h_->logic->changeStep(0, 1);
  const char *next[5] = {"127.0.0.31", "255.255.255.0", "127.0.0.1", "127.0.0.53", "127.0.0.54"};
  for (int i = 0; i < 5; ++i) static_cast<QLineEdit *>(h_->c().wiredNetworkItemArray[size_t(2 * i + 1)])->setText(next[i]);

  wire_test::WireCapture capture;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(PumpUntil([&] { return HasAlert(h_->dialogs.alerts(), Key(settings::kUpdateSettingsSuccess)); }))
      << Alerts().toStdString();
  const auto kept = camera_.stored();
  ASSERT_TRUE(kept.count(28) && kept.count(32)) << "the addresses reached the camera";
  EXPECT_EQ(kept.at(18), Be32(1)) << "Wi-Fi stays on";
  EXPECT_EQ(kept.at(27), Be32(0)) << "fixed addresses";
  EXPECT_EQ(kept.at(28), (Bytes{127, 0, 0, 31}));
  EXPECT_EQ(kept.at(29), (Bytes{255, 255, 255, 0}));
  EXPECT_EQ(kept.at(30), (Bytes{127, 0, 0, 1}));
  EXPECT_EQ(kept.at(31), (Bytes{127, 0, 0, 53}));
  EXPECT_EQ(kept.at(32), (Bytes{127, 0, 0, 54}));

  const QString file = capture.finish();
  ASSERT_FALSE(file.isEmpty()) << "the capture saw its end mark";
  QString decoded;
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {file}, &decoded));
  const QStringList write = wire_test::DecodedRequest(decoded, 102);
  for (const char *tlv : {"90=00000001", "125=00000000", "126=7f00001f", "127=ffffff00", "128=7f000001",
                          "129=7f000035", "130=7f000036"})
    EXPECT_TRUE(write.contains(tlv)) << tlv << " in " << decoded.toStdString();
}

// Zone 11 with daylight saving from March's second Sunday to November's first Sunday: the camera
// keeps 02 02 00 0A 01 00 with both zero bytes, the engine port's traffic, decoded apart from the
// system, carries TLV 114 with those six bytes, and a second read shows them again.
TEST_F(SettingsEndToEndNetwork, DateTimeWithDaylightSavingReachesTheCameraWithBothZeroBytesAndReadsBack) {
  Login();
  OpenPage(SETTING_PAGE_DATE_TIME);
  auto &rows = h_->c().dateTimeItemArray;
  ASSERT_TRUE(PumpUntil([&] { return FieldText(rows[1]) == "(GMT+01:00) France, Germany, Italy"; }))
      << FieldText(rows[1]).toStdString() << " " << Alerts().toStdString();
  EXPECT_EQ(FieldText(rows[3]), "2026/12/13 04:30:00");

  h_->clickField(rows[1]);
  ASSERT_FALSE(h_->c().comboBox_TimeZone->isHidden());
  h_->logic->comboBoxSelectionIsChanging(COMBO_TIME_ZONE, 10);  // "(GMT-05:00) Eastern Time (USA & Canada)"
  ASSERT_FALSE(h_->c().daylightSavingTimeCheckButton->isHidden());
  h_->c().daylightSavingTimeCheckButton->click();
  ASSERT_TRUE(h_->c().daylightSavingTimeCheckButton->isChecked());
  struct Edge {
    QWidget *field;
    int month, week, day;
  };
  for (const Edge &e : {Edge{h_->c().timeZoneItemArray[1], 2, 1, 0}, Edge{h_->c().timeZoneItemArray[2], 10, 0, 0}}) {
    h_->clickField(e.field);
    h_->logic->comboBoxSelectionIsChanging(COMBO_DAYLIGHT_MONTH, e.month);
    h_->logic->comboBoxSelectionIsChanging(COMBO_DAYLIGHT_WEEK, e.week);
    h_->logic->comboBoxSelectionIsChanging(COMBO_DAYLIGHT_DAY, e.day);
    h_->press(h_->c().doneButton);
  }

  wire_test::WireCapture capture;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  h_->dialogs.confirmAnswers.push_back(true);
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(PumpUntil([&] { return HasAlert(h_->dialogs.alerts(), Key(settings::kUpdateSettingsSuccess)); }))
      << Alerts().toStdString();
  const auto kept = camera_.stored();
  ASSERT_TRUE(kept.count(9));
  EXPECT_EQ(kept.at(7), Be32(11));
  EXPECT_EQ(kept.at(8), Be32(1));
  EXPECT_EQ(kept.at(9), (Bytes{0x02, 0x02, 0x00, 0x0A, 0x01, 0x00}));

  const QString file = capture.finish();
  ASSERT_FALSE(file.isEmpty()) << "the capture saw its end mark";
  QString decoded;
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {file}, &decoded));
  const QStringList write = wire_test::DecodedRequest(decoded, 130);
  EXPECT_TRUE(write.contains("114=0202000a0100")) << decoded.toStdString();
  EXPECT_TRUE(write.contains("112=0000000b"));
  EXPECT_TRUE(write.contains("113=00000001"));

  // Read back: the page shows the new zone, its sub-page daylight saving on from the second Sunday
  // of March.
  h_->press(h_->c().cancelButton);  // time-zone view -> main view
  h_->press(h_->c().cancelButton);  // -> page closed
  const size_t reads = camera_.ReceivedWithOp(63).size();
  OpenPage(SETTING_PAGE_DATE_TIME);
  ASSERT_TRUE(PumpUntil([&] {
    return camera_.ReceivedWithOp(63).size() > reads && FieldText(rows[1]) == "(GMT-05:00) Eastern Time (USA & Canada)";
  })) << FieldText(rows[1]).toStdString() << " " << Alerts().toStdString();
  h_->clickField(rows[1]);
  EXPECT_EQ(h_->c().comboBox_TimeZone->currentIndex(), 10);
  EXPECT_TRUE(h_->c().daylightSavingTimeCheckButton->isChecked());
  h_->clickField(h_->c().timeZoneItemArray[1]);
  EXPECT_EQ(h_->c().comboBox_DaylightTimeMonth->currentIndex(), 2);
  EXPECT_EQ(h_->c().comboBox_DaylightTimeWeek->currentIndex(), 1);
  EXPECT_EQ(h_->c().comboBox_DaylightTimeDay->currentIndex(), 0);
}

// The upgrade form at its fields' full rooms: the camera gets the four texts whole and fetches the
// firmware from the FTP server with them; its progress answers take the window through
// "downloading" and "writing Flash" to "finished", where it stays until dismissed.
TEST_F(SettingsEndToEndNetwork, FtpUpgradeFetchesTheFirmwareWithTheFourTextsAndTheWindowEndsFinished) {
  // The firmware, served from a folder of the test's own.
  const QString served = root() + "/ftp";
  ASSERT_TRUE(QDir().mkpath(served));
  QByteArray firmware(48 * 1024, '\0');
  for (qsizetype i = 0; i < firmware.size(); ++i) firmware[i] = char(QRandomGenerator::global()->bounded(256));
  {
    QFile f(served + "/" + kFirmwareName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(firmware) == firmware.size());
  }
  ftp_.start("/usr/bin/python3",
             {"-c", kFtpServerScript, kFtpServer, "21", kFtpUser, kFtpPassword, served});
  ASSERT_TRUE(ftp_.waitForStarted(5000));
  ASSERT_TRUE(ftp_.waitForReadyRead(10000) && ftp_.readAllStandardOutput().contains("ready"))
      << "the FTP server did not start (python3-pyftpdlib, scripts/install-deps): "
      << ftp_.readAllStandardError().toStdString();

  Login();
  OpenPage(SETTING_PAGE_UPGRADE);
  auto &form = h_->c().upgradeItemArray;
  ASSERT_FALSE(form[1]->isHidden());
  const char *texts[4] = {kFtpServer, kFtpUser, kFtpPassword, kFirmwareName};
  for (int i = 0; i < 4; ++i) {
    auto *e = static_cast<QLineEdit *>(form[size_t(2 * i + 1)]);
    e->clear();
    e->insert(QString::fromLatin1(texts[i]));  // as typed: the field's byte limit applies
    ASSERT_EQ(e->text(), texts[i]) << "row " << i;
  }
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(network_->progress()) << Alerts().toStdString();
  auto progress = h_->dialogs.lastProgress;
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->message, "trying...");

  ASSERT_TRUE(PumpUntil([&] { return !camera_.ReceivedWithOp(26).empty(); }))
      << "the upgrade request did not reach the camera";
  const std::optional<peer::UpgradeFtpFields> got = peer::UpgradeFtpOf(camera_.ReceivedWithOp(26).front());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->server, kFtpServer);
  EXPECT_EQ(got->user, kFtpUser);
  EXPECT_EQ(got->password, kFtpPassword);
  EXPECT_EQ(got->firmware, kFirmwareName);
  const QString fetched = root() + "/fetched.bin";
  QString out;
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(kFtpFetchScript),
                                    {QString::fromStdString(got->server), QString::fromStdString(got->user),
                                     QString::fromStdString(got->password), QString::fromStdString(got->firmware),
                                     fetched},
                                    &out));
  QFile f(fetched);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll() == firmware) << "the fetched firmware differs from the served one";

  // The progress window reads the status block at each of its ticks.
  QStringList messages;
  ASSERT_TRUE(PumpUntil(
      [&] {
        network_->progress()->tick();
        if (messages.isEmpty() || messages.back() != progress->message) messages << progress->message;
        return progress->message.startsWith("finished");
      },
      30s))
      << messages.join(" / ").toStdString();
  EXPECT_TRUE(messages.contains("downloading (35%)")) << messages.join(" / ").toStdString();
  EXPECT_TRUE(messages.contains("writing Flash (80%)")) << messages.join(" / ").toStdString();
  EXPECT_EQ(progress->message, "finished (100%)");
  EXPECT_EQ(progress->percent, 100);
  EXPECT_TRUE(progress->open) << "the finished window stays until dismissed";
  EXPECT_FALSE(progress->barHidden);
  EXPECT_TRUE(h_->dialogs.alerts().isEmpty()) << Alerts().toStdString();
}

// A camera that refuses the upgrade: its answer ends the window at "failed" with the bar hidden,
// and the window stops polling.
TEST_F(SettingsEndToEndNetwork, AnUpgradeTheCameraRefusesEndsTheWindowFailed) {
  peer::SettingsCameraKnobs k = CameraKnobs();
  AddKnobs(k);
  k.upgrade_accept = 1;
  camera_.set_knobs(k);
  Login();
  OpenPage(SETTING_PAGE_UPGRADE);
  auto &form = h_->c().upgradeItemArray;
  const char *texts[4] = {kFtpServer, kFtpUser, kFtpPassword, kFirmwareName};
  for (int i = 0; i < 4; ++i) static_cast<QLineEdit *>(form[size_t(2 * i + 1)])->setText(texts[i]);
  h_->press(h_->c().updateButton);
  auto progress = h_->dialogs.lastProgress;
  ASSERT_TRUE(progress && network_->progress()) << Alerts().toStdString();
  ASSERT_TRUE(PumpUntil([&] {
    network_->progress()->tick();
    return progress->message == "failed";
  })) << progress->message.toStdString();
  EXPECT_EQ(progress->informative, "failed");
  EXPECT_TRUE(progress->barHidden);
  EXPECT_FALSE(network_->progress()->polling());
  EXPECT_FALSE(camera_.ReceivedWithOp(26).empty()) << "the camera's refusal, not a local one";
}

// Reboot: the question, then the write of code 6 and its answer 133; the spinner turns on to the
// 30th tick and then stops without a message.
TEST_F(SettingsEndToEndNetwork, RebootAskedThenSentThenTheSpinnerTurnsToTick30) {
  Login();
  h_->dialogs.confirmAnswers.push_back(true);
  OpenPage(SETTING_PAGE_REBOOT);
  ASSERT_FALSE(h_->dialogs.shown.empty());
  EXPECT_EQ(h_->dialogs.shown.back().kind, "confirm");
  EXPECT_EQ(h_->dialogs.shown.back().text, "are you sure to reboot the remote device?");
  ASSERT_TRUE(DeliverUntil([&] { return forwardedOfType(133) > 0 && camera_.stored().count(6) > 0; }))
      << "no reboot write and answer";
  auto *spinner = h_->c().progressIndicator;
  for (int tick = 1; tick < 30; ++tick) {
    h_->tick();
    ASSERT_FALSE(spinner->isHidden()) << "tick " << tick;
  }
  h_->tick();
  EXPECT_TRUE(spinner->isHidden()) << "tick 30";
  EXPECT_TRUE(h_->dialogs.alerts().isEmpty()) << Alerts().toStdString();
}

}  // namespace
}  // namespace ostrel::panel::testing
