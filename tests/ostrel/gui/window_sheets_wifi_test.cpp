// The settings window's Wi-Fi sheet over a recording exchange runner: what it asks the camera for,
// the rows and the address button after a scan, the joins with and without a key, the refusals
// that send nothing, and the DHCP write that carries the loaded Wi-Fi switch.
#include <gtest/gtest.h>

#include <QDialog>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <cstring>
#include <memory>

#include "link/settings_blocks.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/settings_fakes.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/pages/wifi_row_delegate.h"
#include "settings/window/window_sheet_wifi.h"

namespace {

using namespace ostrel::settings;
using namespace ostrel::settings::xnv;
using ostrel::link::WifiInfo;
using ostrel::settings::testing::ScriptedDialogs;

// One exchange the sheet asked to run, kept so that a test can finish it later through `done`.
struct WifiCall {
  ExchangeSpec spec;
  bool isWrite = false;
  SheetContext::Done done;
};

// Fixture that runs a Wi-Fi sheet with a context whose run only records each exchange, so that
// every reply or time-out is delivered by hand through answer() or timeOut().
class WifiSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::App();
    // The sheet writes into the global network block, so zeroing it first means each test checks
    // only what the sheet put there.
    std::memset(&ostrel::link::gOtherSettings_network, 0, sizeof ostrel::link::gOtherSettings_network);
    SheetContext ctx;
    ctx.run = [this](const ExchangeSpec &s, bool w, SheetContext::Done d) { calls.push_back({s, w, std::move(d)}); };
    ctx.dialogs = &dialogs;
    // The lookup returns each key unchanged, so the alert texts the tests expect are the message
    // keys themselves.
    ctx.lookup = [](std::string_view k) { return QString::fromUtf8(k.data(), static_cast<int>(k.size())); };
    // Each request the sheet builds gets a fixed camera id and credentials; the builder and
    // sub-page come from the sheet.
    ctx.request = [](Builder b, int sub) {
      SettingsRequest r;
      r.builder = b;
      r.subPage = sub;
      r.camID = QStringLiteral("CAM-1");
      r.user = QStringLiteral("admin");
      r.password = QStringLiteral("pw");
      return r;
    };
    window = std::make_unique<QWidget>();
    dialog = new QDialog(window.get());
    // The sheet's icon source always returns a 12 by 12 red pixmap, so the rows never need real
    // images.
    sheet = new WindowWifiSheet(dialog, ctx, [](const QString &) {
      QPixmap p(12, 12);
      p.fill(Qt::red);
      return p;
    });
    window->resize(500, 700);
    window->show();
  }

  // Finishes the last recorded exchange with a reply of `values`.
  void answer(QVariantMap values, int code = 0) {
    ASSERT_FALSE(calls.empty());
    // The call is copied rather than referenced because done() can start a rescan that appends to
    // `calls`, which could move the vector's storage.
    WifiCall c = calls.back();
    ExchangeOutcome out;
    values.insert(QStringLiteral("responseCode_i"), code);
    out.reply = ostrel::link::SettingsReply{c.spec.request.replyType(), -1, QStringLiteral("CAM-1"), values, 1};
    out.responseCode = code;
    // A non-zero code ends the exchange as a message carrying the spec's failedKey, the way a
    // refused request ends.
    out.end = code == 0 ? ExchangeOutcome::End::Loaded : ExchangeOutcome::End::Message;
    if (code != 0) out.messageKey = c.spec.failedKey;
    c.done(out);
  }
  // Finishes the last exchange as a time-out, with no reply and the spec's failedKey as its
  // message.
  void timeOut() {
    ASSERT_FALSE(calls.empty());
    WifiCall c = calls.back();
    ExchangeOutcome out;
    out.end = ExchangeOutcome::End::Message;
    out.timedOut = true;
    out.messageKey = c.spec.failedKey;
    c.done(out);
  }

  // Builds a scan reply: a count and one indexed entry per network (3 networks give wifiApInfo0_s
  // to wifiApInfo2_s), the configured SSID and mode, DHCP off and a fixed address.
  static QVariantMap scanReply(const QList<WifiInfo> &nets, const QString &configured, int mode = 0) {
    QVariantMap v;
    v.insert("wifiApCounts_i", static_cast<int>(nets.size()));
    for (int i = 0; i < nets.size(); ++i) v.insert(QStringLiteral("wifiApInfo%1_s").arg(i), QVariant::fromValue(nets[i]));
    v.insert("wifiSsid_s", configured);
    v.insert("wifiSecurityMode_i", mode);
    v.insert("wifiDhcp_i", 0);
    v.insert("wifiIpAddr_s", "192.168.1.20");
    return v;
  }
  static WifiInfo net(const QString &ssid, int mode, int level = 3) {
    WifiInfo w;
    w.setSsid(ssid);
    w.setSecurityMode(mode);
    w.setSignalStrengthLevel(level);
    return w;
  }
  // Opens the sheet, loads Wi-Fi on and answers the scan with `nets`.
  void openAndScan(const QList<WifiInfo> &nets, const QString &configured) {
    sheet->open();
    answer({{"wifiEnabled_i", 1}});
    // Loading Wi-Fi on makes the sheet start a scan, so there are exactly two calls when the scan
    // is answered.
    ASSERT_EQ(calls.size(), 2u);
    answer(scanReply(nets, configured));
  }
  // Only the "alert" dialogs count here; key prompts are left out.
  QStringList alerts() const {
    QStringList out;
    for (const auto &s : dialogs.shown)
      if (s.kind == "alert") out << s.text;
    return out;
  }

  std::unique_ptr<QWidget> window;
  QDialog *dialog = nullptr;
  WindowWifiSheet *sheet = nullptr;
  ScriptedDialogs dialogs;
  std::vector<WifiCall> calls;
};

// Opening the sheet sends one read on sub-page 2, and that read's Wi-Fi-on answer starts a scan on
// sub-page 4 whose failure key is "scanFailed".
TEST_F(WifiSheetTest, OpensWindowModalReadsThenScansWithTheSharedWidgets) {
  sheet->open();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].spec.request.builder, Builder::getNetworkSettings);
  EXPECT_EQ(calls[0].spec.request.subPage, 2);
  EXPECT_FALSE(calls[0].isWrite);
  EXPECT_NE(qobject_cast<ostrel::pages::WifiRowDelegate *>(sheet->listView()->itemDelegate()), nullptr);
  EXPECT_EQ(sheet->listView()->model(), sheet->model());

  answer({{"wifiEnabled_i", 1}});
  EXPECT_TRUE(sheet->enableBox()->isChecked());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].spec.request.subPage, 4);
  EXPECT_EQ(calls[1].spec.failedKey, "scanFailed");

  answer(scanReply({net("cafe", 2), net("home", 1), net("lab", 0)}, "home", 1));
  // Three scanned networks plus the trailing "other" row make 4 rows.
  ASSERT_EQ(sheet->model()->rowCount(), 4);
  EXPECT_EQ(sheet->model()->rows().last().ssid(), "other");
  // The configured SSID "home" is the second scanned network, so row 1 is selected.
  EXPECT_EQ(sheet->layout().selectedIndex, 1);
  EXPECT_EQ(sheet->listView()->currentIndex().row(), 1);
  EXPECT_EQ(sheet->wifiAddresses().ip, "192.168.1.20");
  // The address button stands beside the configured network's row (row 1), at x 360 of the rows.
  ASSERT_TRUE(sheet->ipSettingButton()->isVisibleTo(dialog));
  const QRect row = sheet->listView()->visualRect(sheet->model()->index(1));
  const QRect button = sheet->ipSettingButton()->geometry();
  EXPECT_EQ(button.size(), QSize(20, 20));
  EXPECT_EQ(button.x(), 360);
  EXPECT_EQ(button.center().y(), row.center().y());
  // The button is a child of the list's viewport, so it is placed in the rows' coordinates.
  EXPECT_EQ(sheet->ipSettingButton()->parentWidget(), sheet->listView()->viewport());
}

// A Wi-Fi-off answer loads the sheet without a scan and disables the list and the SSID field.
TEST_F(WifiSheetTest, WifiOffLoadsWithoutScanningAndDisablesTheList) {
  sheet->open();
  answer({{"wifiEnabled_i", 0}});
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_FALSE(sheet->enableBox()->isChecked());
  EXPECT_FALSE(sheet->listView()->isEnabled());
  EXPECT_FALSE(sheet->ssidField()->isEnabled());
}

// An empty scan still leaves the "other" row, and with no configured network the address button
// stays hidden.
TEST_F(WifiSheetTest, EmptyScanShowsOnlyOtherAndHidesTheButton) {
  openAndScan({}, QString());
  ASSERT_EQ(sheet->model()->rowCount(), 1);
  EXPECT_EQ(sheet->model()->rows()[0].ssid(), "other");
  EXPECT_FALSE(sheet->ipSettingButton()->isVisibleTo(dialog));
}

// A timed-out scan shows its failure key as an alert and leaves no rows at all, not even "other",
// while the Wi-Fi switch stays usable.
TEST_F(WifiSheetTest, ScanFailureAlertsScanFailedAndLeavesNoRows) {
  sheet->open();
  answer({{"wifiEnabled_i", 1}});
  timeOut();
  EXPECT_EQ(alerts(), QStringList{"scanFailed"});
  EXPECT_EQ(sheet->model()->rowCount(), 0);
  EXPECT_TRUE(sheet->enableBox()->isEnabled());
}

// Joining an open network needs no key prompt: a write on sub-page 4 carries the SSID with Wi-Fi
// on and security 0, and its successful answer starts a rescan.
TEST_F(WifiSheetTest, OpenNetworkJoinsWithoutPromptAndRescans) {
  openAndScan({net("lab", 0), net("home", 2)}, "home");
  sheet->doubleClickedOnItem(sheet->model()->index(0));
  EXPECT_TRUE(dialogs.shown.empty());
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[2].isWrite);
  EXPECT_EQ(calls[2].spec.request.builder, Builder::setNetworkSettings);
  EXPECT_EQ(calls[2].spec.request.subPage, 4);
  EXPECT_STREQ(ostrel::link::gOtherSettings_network.ssid, "lab");
  EXPECT_EQ(ostrel::link::gOtherSettings_network.wifi_on, 1);
  EXPECT_EQ(ostrel::link::gOtherSettings_network.security_mode, 0);
  answer({});
  EXPECT_TRUE(alerts().isEmpty());
  ASSERT_EQ(calls.size(), 4u);  // the rescan
  EXPECT_EQ(calls[3].spec.request.subPage, 4);
  EXPECT_FALSE(calls[3].isWrite);
}

// Double-clicking the trailing "other" row shows nothing and sends nothing.
TEST_F(WifiSheetTest, OtherRowSendsNothing) {
  openAndScan({net("lab", 0)}, "lab");
  const int other = sheet->model()->rowCount() - 1;
  sheet->doubleClickedOnItem(sheet->model()->index(other));
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_TRUE(dialogs.shown.empty());
}

// One key rule: the network's security mode, the length of the key typed, whether a write goes
// out, the wep_encryption value expected in the block, and the alert key of a refusal.
struct KeyCase {
  int mode;
  int keyLength;
  bool sent;
  int wepKind;
  const char *message;
};

// For mode 1, keys of 5, 10 and 26 characters are sent with wep_encryption 63, 64 and 128, and 11
// is refused; for mode 2, 63 characters are sent, while 64 and an empty key are refused.
TEST_F(WifiSheetTest, KeyRulesDecideTheJoin) {
  const KeyCase cases[] = {
      {1, 5, true, 63, ""},
      {1, 10, true, 64, ""},
      {1, 11, false, 0, "passwordLengthIncorrect.Either5CharsOr13Chars"},
      {1, 26, true, 128, ""},
      {2, 63, true, 0, ""},
      {2, 64, false, 0, "maxPasswordLengthIs 63"},
      {2, 0, false, 0, "password cannot be empty"},
  };
  openAndScan({net("wep", 1), net("wpa", 2)}, QString());
  for (const KeyCase &k : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << k.mode << " length " << k.keyLength);
    // Clearing the shown dialogs for each case lets alerts() see only this case's refusal.
    dialogs.shown.clear();
    const size_t before = calls.size();
    dialogs.keyAnswers.push_back(QString(k.keyLength, QLatin1Char('k')));
    // Mode 1 picks row 0 ("wep") and mode 2 picks row 1 ("wpa").
    sheet->doubleClickedOnItem(sheet->model()->index(k.mode == 1 ? 0 : 1));
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].kind, "key");
    EXPECT_EQ(dialogs.shown[0].text, WindowWifiSheet::kKeyPromptKey);
    EXPECT_EQ(calls.size() - before, k.sent ? 1u : 0u);
    if (k.sent) {
      EXPECT_EQ(std::strlen(ostrel::link::gOtherSettings_network.key), static_cast<size_t>(k.keyLength));
      if (k.mode == 1) {
        EXPECT_EQ(ostrel::link::gOtherSettings_network.wep_encryption, k.wepKind);
      }
      // The sent write is dropped without being answered, so the next case starts from the same
      // two calls.
      calls.pop_back();
    } else {
      EXPECT_EQ(alerts(), QStringList{k.message});
    }
  }
}

// A prompt answered with nullopt counts as cancelled: no write and no alert.
TEST_F(WifiSheetTest, CancelledKeyPromptSendsNothing) {
  openAndScan({net("wpa", 2)}, QString());
  dialogs.keyAnswers.push_back(std::nullopt);
  sheet->doubleClickedOnItem(sheet->model()->index(0));
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_TRUE(alerts().isEmpty());
}

// A join refused with code 5 alerts and still rescans (call 4) with the selection cleared; a join
// that times out alerts the same way but starts no rescan, so the count stays at 5.
TEST_F(WifiSheetTest, RefusedJoinSaysSoAndStillRescansWhileATimeOutDoesNot) {
  openAndScan({net("lab", 0)}, QString());
  sheet->doubleClickedOnItem(sheet->model()->index(0));
  answer({}, 5);
  EXPECT_EQ(alerts(), QStringList{"wifi Test Failed"});
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(sheet->layout().selectedIndex, -1);
  answer(scanReply({net("lab", 0)}, QString()));
  dialogs.shown.clear();
  sheet->doubleClickedOnItem(sheet->model()->index(0));
  ASSERT_EQ(calls.size(), 5u);
  timeOut();
  EXPECT_EQ(alerts(), QStringList{"wifi Test Failed"});
  EXPECT_EQ(calls.size(), 5u);
}

// An SSID whose UTF-8 form is too long is refused with an alert instead of being cut to fit, and
// no write goes out.
TEST_F(WifiSheetTest, OverlongSsidIsRefusedNotCut) {
  // 11 three-byte characters: 33 bytes.
  const QString longName(11, QChar(0x65E5));
  openAndScan({net(longName, 0)}, QString());
  sheet->doubleClickedOnItem(sheet->model()->index(0));
  EXPECT_EQ(alerts(), QStringList{"ssid is too long."});
  EXPECT_EQ(calls.size(), 2u);
}

// Adding by hand refuses an empty SSID; a named one becomes a row just before "other" with the
// chosen security and sends nothing.
TEST_F(WifiSheetTest, AddByHandBecomesTheRowBeforeOtherAndEmptyIsRefused) {
  openAndScan({net("lab", 0)}, QString());
  sheet->addWifi();
  EXPECT_EQ(alerts(), QStringList{"ssid cannot be empty"});
  sheet->ssidField()->setText("hidden");
  sheet->securityPopUp()->setCurrentIndex(2);
  sheet->addWifi();
  ASSERT_EQ(sheet->model()->rowCount(), 3);
  EXPECT_EQ(sheet->model()->rows()[1].ssid(), "hidden");
  EXPECT_EQ(sheet->model()->rows()[1].securityMode(), 2);
  EXPECT_EQ(calls.size(), 2u);
}

// The DHCP write on sub-page 5 copies wifi_on from the loaded switch (0), not from whatever the
// block held, and keeps the update button disabled until its result arrives.
TEST_F(WifiSheetTest, DhcpUpdateCarriesTheLoadedSwitchNotTheBlocksLeftover) {
  sheet->open();
  answer({{"wifiEnabled_i", 0}});
  ostrel::link::gOtherSettings_network.wifi_on = 1;  // a leftover of another writer
  sheet->updateBtnClicked();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].isWrite);
  EXPECT_EQ(calls[1].spec.request.subPage, 5);
  EXPECT_EQ(ostrel::link::gOtherSettings_network.wifi_on, 0);
  EXPECT_EQ(ostrel::link::gOtherSettings_network.dhcp, 1);
  EXPECT_FALSE(sheet->sheet()->findChild<QPushButton *>("wifiUpdateBtn")->isEnabled());
  ExchangeOutcome ok;
  ok.end = ExchangeOutcome::End::Message;
  // The exchange reports success as a message ending with kUpdateSettingsSuccess, which the sheet
  // shows as an alert and which re-enables the button.
  ok.messageKey = std::string(kUpdateSettingsSuccess);
  calls[1].done(ok);
  EXPECT_EQ(alerts(), QStringList{"update settings success"});
  EXPECT_TRUE(sheet->sheet()->findChild<QPushButton *>("wifiUpdateBtn")->isEnabled());
}

TEST_F(WifiSheetTest, AddressButtonClosesTheSheetAndHandsOverTheWifiAddresses) {
  openAndScan({net("lab", 0), net("home", 0)}, "home");
  std::optional<ostrel::pages::AddressState> got;
  QObject::connect(sheet, &WindowWifiSheet::wifiAddressSettingsRequested,
                   [&](const ostrel::pages::AddressState &a, bool on) {
                     got = a;
                     EXPECT_TRUE(on);
                   });
  sheet->ipSettingButton()->click();
  EXPECT_FALSE(dialog->isVisible());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ip, "192.168.1.20");
  EXPECT_FALSE(got->dhcp);
}

}  // namespace
