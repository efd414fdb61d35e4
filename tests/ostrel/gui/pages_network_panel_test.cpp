// The network pages inside the real panel and its logic, offscreen: the Wi-Fi scan, list and
// join, the form for a network typed in by hand, the wired page's refusals and the date/time
// sub-pages, with the requests as the engine link gets them.
#include <gtest/gtest.h>

#include <QListView>
#include <arpa/inet.h>

#include <cstring>

#include "ostrel/gui/panel_logic_support.h"
#include "settings/pages/network_page_group.h"
#include "settings/pages/wifi_list_model.h"

namespace ostrel::panel::testing {
namespace {

using pages::NetworkPageGroup;

// The logic harness adds a NetworkPageGroup. The upgrade call is stubbed to record only its
// useAddress flag and return 0, and each progress ticker is a ManualTicker.
struct NetworkHarness : LogicHarness {
  std::shared_ptr<NetworkPageGroup> group;
  NetworkHarness() {
    NetworkPageGroup::Deps d;
    d.sendUpgrade = [this](const QString &, const QString &, const QString &, bool useAddress) {
      upgrades.push_back(useAddress);
      return 0;
    };
    d.makeProgressTicker = [] { return std::make_unique<settings::ManualTicker>(); };
    group = std::make_shared<NetworkPageGroup>(dialogs, d);
    logic->addPageGroup(group);
    group->attachPanel(*panel);
    login();
  }
  std::vector<bool> upgrades;

  // The page tag offset is the same as in the alarm harness: tag 10 is field 0.
  void openPage(int tag) { clickField(c().cameraSettingTable2[size_t(tag - 10)]); }
  // lastType returns -1 while nothing has been sent, so a comparison with a real message type
  // cannot pass by accident.
  int lastType() const { return link.sent.empty() ? -1 : link.sent.back().messageType; }
  // The Wi-Fi page with Wi-Fi on, then a scan of three networks, "Home" (WPA) configured.
  void openWifiWithScan() {
    openPage(SETTING_PAGE_WIFI_NETWORK);
    // The first reply reports Wi-Fi on, which makes the page send a scan. The second reply is the
    // scan result, with "Home" as the configured name.
    reply(For(101).Be32(90, 1));
    tick();
    reply(For(101)
              .Be32(90, 1)
              .Text(91, "Home")
              .Be32(92, 2)
              .Text(161, "Cafe|3|0|0")
              .Text(161, "Home|5|2|0")
              .Text(161, "Lab|2|1|0"));
    tick();
  }
  QListView *list() { return c().wifiListOutlineView; }
};

// The scan goes out on sub-page 4. The three networks are followed by an "other" row. Row 1, Home,
// is matched to the configured name, coloured yellow and made current, and the list frame has its
// fixed four-row size.
TEST(PagesNetworkPanel, ScanListsTheNetworksWithTheConfiguredOneChosen) {
  NetworkHarness h;
  h.openWifiWithScan();
  ASSERT_GE(h.link.sent.size(), 3u);
  EXPECT_EQ(h.link.sent[h.link.sent.size() - 1].request.subPage, 4) << "the scan";
  auto *m = h.group->wifiModel();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->rowCount(), 4);
  EXPECT_EQ(m->at(3)->ssid(), "other");
  EXPECT_EQ(m->configuredRow(), 1);
  EXPECT_EQ(m->data(m->index(1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::yellow));
  EXPECT_EQ(h.list()->currentIndex().row(), 1);
  EXPECT_EQ(specFrame(h.c().wifiListScrollView), (SpecFrame{275, 316, 420, 160}));
  EXPECT_FALSE(h.c().wifiListScrollView->isHidden());
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());
}

// With Wi-Fi reported off, no scan is sent and the box stays unchecked.
TEST(PagesNetworkPanel, WifiOffStartsNoScan) {
  NetworkHarness h;
  h.openPage(SETTING_PAGE_WIFI_NETWORK);
  const size_t before = h.link.sent.size();
  h.reply(LogicHarness::For(101).Be32(90, 0));
  h.tick();
  EXPECT_EQ(h.link.sent.size(), before);
  EXPECT_FALSE(h.c().wifiCheckButton->isChecked());
}

TEST(PagesNetworkPanel, ARefusedOrSilentScanSaysScanFailedAndKeepsTheRows) {
  NetworkHarness h;
  h.openWifiWithScan();
  // Turning Wi-Fi off writes 0 into the global network block and hides the list. Turning it on
  // writes 1 and sends a type 100 scan.
  h.c().wifiCheckButton->click();  // off
  EXPECT_EQ(link::gOtherSettings_network.wifi_on, 0);
  EXPECT_TRUE(h.c().wifiListScrollView->isHidden());
  h.c().wifiCheckButton->click();  // on: a scan
  EXPECT_EQ(link::gOtherSettings_network.wifi_on, 1);
  EXPECT_EQ(h.lastType(), 100);
  // While it runs, a click on the box is undone.
  ASSERT_FALSE(h.c().progressIndicator->isHidden());
  const size_t sent = h.link.sent.size();
  // While the progress indicator shows, a click on the box is undone and nothing is sent.
  h.c().wifiCheckButton->click();
  EXPECT_TRUE(h.c().wifiCheckButton->isChecked());
  EXPECT_EQ(h.link.sent.size(), sent);
  // The scan reply has status 1, which refuses the scan. That gives "scanFailed" and keeps the
  // four rows already shown.
  h.reply(LogicHarness::For(101, 1).U8(10, 26));
  h.tick();
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"scanFailed"});
  EXPECT_EQ(h.group->wifiModel()->rowCount(), 4) << "the shown rows stay";
  // Off, then on, starts a new scan. Thirty ticks with no reply count as a second failure.
  h.c().wifiCheckButton->click();
  h.c().wifiCheckButton->click();
  h.tick(30);
  EXPECT_EQ(h.dialogs.alerts(), (QStringList{"scanFailed", "scanFailed"}));
}

// Double-clicking the configured row sends nothing and asks for no key. The open network at row 0
// is joined at once: type 102, sub-page 4, "Cafe", Wi-Fi on, security 0 and an empty key.
TEST(PagesNetworkPanel, DoubleClicksJoinOnlyOtherNetworks) {
  NetworkHarness h;
  h.openWifiWithScan();
  const size_t before = h.link.sent.size();
  h.group->doubleClickedOnItem(1, *h.logic);  // the configured one
  EXPECT_EQ(h.link.sent.size(), before);
  EXPECT_TRUE(h.dialogs.shown.empty() || h.dialogs.shown.back().kind != "key");
  h.group->doubleClickedOnItem(0, *h.logic);  // open: at once, no key asked
  ASSERT_EQ(h.link.sent.size(), before + 1);
  const auto &s = h.link.sent.back();
  EXPECT_EQ(s.messageType, 102);
  EXPECT_EQ(s.request.subPage, 4);
  EXPECT_EQ(std::string(link::BlockText(s.network.ssid)), "Cafe");
  EXPECT_EQ(s.network.wifi_on, 1);
  EXPECT_EQ(s.network.security_mode, 0);
  EXPECT_EQ(std::string(link::BlockText(s.network.key)), "");
}

// The WEP network asks for a key. "abcde" goes out with wep_encryption 63. A refused reply (type
// 103, status 1) raises "wifi Test Failed", sends exactly one rescan and clears the selection
// until the scan marks the configured row again.
TEST(PagesNetworkPanel, ARefusedJoinSaysSoThenRescans) {
  NetworkHarness h;
  h.openWifiWithScan();
  h.dialogs.keyAnswers.push_back(QString("abcde"));
  h.group->doubleClickedOnItem(2, *h.logic);  // "Lab", WEP
  ASSERT_EQ(h.lastType(), 102);
  EXPECT_EQ(h.link.sent.back().network.wep_encryption, 63);
  const size_t before = h.link.sent.size();
  h.reply(LogicHarness::For(103, 1));
  h.tick();
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"wifi Test Failed"});
  ASSERT_EQ(h.link.sent.size(), before + 1);
  EXPECT_EQ(h.lastType(), 100) << "rescan";
  EXPECT_EQ(h.group->wifiList().selectedIndex, -1) << "the scan decides what is configured";
}

// A scan may list a 32-byte name; the network block holds 31 bytes, so joining it is refused
// before the key is asked for, and nothing goes out (a cut name would join another network).
TEST(PagesNetworkPanel, AThirtyTwoByteNameIsRefusedNotCut) {
  NetworkHarness h;
  // 32 ASCII characters are 32 bytes. The list shows that name plus "other", two rows.
  const QString longName(32, 'n');
  h.openPage(SETTING_PAGE_WIFI_NETWORK);
  h.reply(LogicHarness::For(101).Be32(90, 1));
  h.tick();
  h.reply(LogicHarness::For(101).Be32(90, 1).Text(161, (longName + "|4|1|0").toUtf8()));
  h.tick();
  ASSERT_EQ(h.group->wifiModel()->rowCount(), 2);
  ASSERT_EQ(h.group->wifiModel()->at(0)->ssid(), longName);
  const size_t before = h.link.sent.size();
  const size_t shown = h.dialogs.shown.size();
  h.dialogs.keyAnswers.push_back(QString("abcde"));
  h.group->doubleClickedOnItem(0, *h.logic);
  EXPECT_EQ(h.link.sent.size(), before);
  ASSERT_EQ(h.dialogs.shown.size(), shown + 1) << "no key prompt";
  EXPECT_EQ(h.dialogs.shown.back().kind, "alert");
  EXPECT_EQ(h.dialogs.shown.back().text, "ssid is too long.");
}

// A join with no reply waits 69 ticks quietly. On the 70th tick it reports failure and, unlike a
// refused join, sends no rescan.
TEST(PagesNetworkPanel, TheJoinGivesUpAfterSeventyTicks) {
  NetworkHarness h;
  h.openWifiWithScan();
  h.group->doubleClickedOnItem(0, *h.logic);
  const size_t before = h.link.sent.size();
  h.tick(69);
  EXPECT_TRUE(h.dialogs.alerts().isEmpty());
  h.tick();
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"wifi Test Failed"});
  EXPECT_EQ(h.link.sent.size(), before) << "no rescan after a silent camera";
}

// Row 3 is "other". It opens the hand-entry form in place of the list and hides the update button.
// An empty SSID is refused and the form stays open.
TEST(PagesNetworkPanel, OtherOpensTheFormAndOkAddsTheNetworkBeforeOther) {
  NetworkHarness h;
  h.openWifiWithScan();
  h.group->rowChosen(3, *h.logic);
  EXPECT_EQ(specFrame(h.c().additionalScrollView), (SpecFrame{275, 330, 420, 123.5}));
  EXPECT_FALSE(h.c().additionalScrollView->isHidden());
  EXPECT_TRUE(h.c().wifiListScrollView->isHidden());
  EXPECT_EQ(h.c().cameraSettingTitle->text(), "add");
  EXPECT_TRUE(h.c().updateButton->isHidden());
  // Empty SSID: message, the form stays.
  h.press(h.c().doneButton);
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"ssid cannot be empty"});
  EXPECT_FALSE(h.c().additionalScrollView->isHidden());
  // No security row chosen: an open network.
  static_cast<QLineEdit *>(h.c().wifiSecurityArray[1])->setText("Hand");
  h.c().additionalOutlineView->setCurrentIndex(QModelIndex());
  h.press(h.c().doneButton);
  auto *m = h.group->wifiModel();
  ASSERT_EQ(m->rowCount(), 5);
  EXPECT_EQ(m->at(3)->ssid(), "Hand");
  EXPECT_EQ(m->at(3)->securityMode(), 0);
  EXPECT_EQ(m->at(4)->ssid(), "other");
  EXPECT_TRUE(h.c().additionalScrollView->isHidden());
  EXPECT_FALSE(h.c().wifiListScrollView->isHidden());
  EXPECT_EQ(h.c().cameraSettingTitle->text(), "wifi network");
}

// Nine scanned networks plus "other" make ten rows. The frame's top is 430 - 38 * 9 = 88 and its
// height is 38 * 10 + 8 = 388.
TEST(PagesNetworkPanel, AListedNameAddedByHandGetsASecondRowAndTheEleventhRowFixesTheFrame) {
  NetworkHarness h;
  h.openPage(SETTING_PAGE_WIFI_NETWORK);
  h.reply(LogicHarness::For(101).Be32(90, 1));
  h.tick();
  model_test::Reply scan = LogicHarness::For(101);
  scan.Be32(90, 1);
  for (int i = 0; i < 9; ++i) scan.Text(161, QByteArray("net") + QByteArray::number(i) + "|2|0|0");
  h.reply(scan);
  h.tick();
  ASSERT_EQ(h.group->wifiModel()->rowCount(), 10);
  EXPECT_EQ(specFrame(h.c().wifiListScrollView), (SpecFrame{275, 430 - 38 * 9, 420, 38 * 10 + 8}));
  // "net1" is already listed at row 1, but adding it by hand still inserts a new WEP row at 9.
  // rowOfName then points to the newer row.
  h.group->rowChosen(9, *h.logic);
  static_cast<QLineEdit *>(h.c().wifiSecurityArray[1])->setText("net1");
  auto *sec = h.c().additionalOutlineView;
  sec->setCurrentIndex(sec->model()->index(1, 0));  // "wep"
  h.press(h.c().doneButton);
  auto *m = h.group->wifiModel();
  ASSERT_EQ(m->rowCount(), 11);
  EXPECT_EQ(m->at(9)->ssid(), "net1");
  EXPECT_EQ(m->at(9)->securityMode(), 1);
  EXPECT_EQ(h.group->wifiList().rowOfName.value("net1"), 9);
  // At eleven rows the top follows the same rule, 430 - 38 * 10 = 50. The height is 441.5, not 38
  // * 11 + 8 = 426.
  EXPECT_EQ(specFrame(h.c().wifiListScrollView), (SpecFrame{275, 50, 420, 441.5}));
}

// Each cancel steps back one level: from the form to the main view, from the address form to the
// main view, and from the main view to closing the page.
TEST(PagesNetworkPanel, CancelGoesBackOneLevelOnTheWifiPage) {
  NetworkHarness h;
  h.openWifiWithScan();
  h.group->rowChosen(3, *h.logic);
  h.press(h.c().cancelButton);  // form -> main view
  EXPECT_TRUE(h.c().additionalScrollView->isHidden());
  EXPECT_FALSE(h.c().wifiListScrollView->isHidden());
  EXPECT_FALSE(h.c().wifiCheckButton->isHidden());
  EXPECT_FALSE(h.c().updateButton->isHidden());
  h.logic->wifiIPSettingButtonClicked();  // main view -> address form
  EXPECT_FALSE(h.c().wiredStateSegmentedControl->isHidden());
  h.press(h.c().cancelButton);  // address form -> main view
  EXPECT_TRUE(h.c().wiredStateSegmentedControl->isHidden());
  EXPECT_FALSE(h.c().wifiListScrollView->isHidden());
  h.press(h.c().cancelButton);  // main view -> page closed
  EXPECT_TRUE(h.c().wifiListScrollView->isHidden());
  EXPECT_TRUE(h.c().wifiCheckButton->isHidden());
}

// The wired reply's value 0 selects segment 1. The five address fields sit at the odd indices 1 to
// 9 of wiredNetworkItemArray.
TEST(PagesNetworkPanel, ABadDnsTwoLeavesTheBlockAndSendsNothing) {
  NetworkHarness h;
  h.openPage(SETTING_PAGE_WIRED_NETWORK);
  h.reply(LogicHarness::For(97).Be32(117, 0));
  h.tick();
  EXPECT_EQ(h.c().wiredStateSegmentedControl->selectedSegment(), 1);
  const char *texts[5] = {"192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8", "8.8.4"};
  for (int i = 0; i < 5; ++i) static_cast<QLineEdit *>(h.c().wiredNetworkItemArray[size_t(2 * i + 1)])->setText(texts[i]);
  // The global address is set to a known value. It is still unchanged after the refusal, so the
  // fields are checked before any of them is written into the block.
  link::gOtherSettings_network.ip = 0x01020304;
  const size_t before = h.link.sent.size();
  h.press(h.c().updateButton);
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"invalidDns2"});
  EXPECT_EQ(h.link.sent.size(), before);
  EXPECT_EQ(link::gOtherSettings_network.ip, 0x01020304u);
  // With a valid second DNS, the update goes out as type 98, with dns2 in inet_addr's network byte
  // order.
  static_cast<QLineEdit *>(h.c().wiredNetworkItemArray[9])->setText("8.8.4.4");
  h.press(h.c().updateButton);
  ASSERT_EQ(h.lastType(), 98);
  EXPECT_EQ(h.link.sent.back().network.dns2, inet_addr("8.8.4.4"));
}

// The reply gives zone 11, daylight saving on and the range "2-2-0-10-1-0". The zone box shows
// index 10 (zone - 1). The start editor shows month index 2 for the first value and week index 1
// for the second value, 2.
TEST(PagesNetworkPanel, TimeZoneSubPageAndItsDaylightEditor) {
  NetworkHarness h;
  h.openPage(SETTING_PAGE_DATE_TIME);
  h.reply(LogicHarness::For(129).Be32(112, 11).Be32(113, 1).Text(114, "2-2-0-10-1-0"));
  h.tick();
  EXPECT_FALSE(h.c().dateTimeItemArray[1]->isHidden());
  h.clickField(h.c().dateTimeItemArray[1]);
  EXPECT_FALSE(h.c().comboBox_TimeZone->isHidden());
  EXPECT_EQ(h.c().comboBox_TimeZone->currentIndex(), 10);
  EXPECT_FALSE(h.c().timeZoneItemArray[1]->isHidden()) << "daylight saving on shows start and end";
  h.clickField(h.c().timeZoneItemArray[1]);
  EXPECT_EQ(h.c().cameraSettingTitle->text(), "start time");
  EXPECT_EQ(h.c().comboBox_DaylightTimeMonth->currentIndex(), 2);
  EXPECT_EQ(h.c().comboBox_DaylightTimeWeek->currentIndex(), 1);
  // Moving the start month to 3 and pressing Done closes only the daylight editor. The update asks
  // for confirmation, then sends type 130 with the range's first byte now 3 and zone 11.
  h.logic->comboBoxSelectionIsChanging(COMBO_DAYLIGHT_MONTH, 3);
  h.press(h.c().doneButton);
  EXPECT_TRUE(h.c().comboBox_DaylightTimeMonth->isHidden());
  EXPECT_FALSE(h.c().comboBox_TimeZone->isHidden());
  h.dialogs.confirmAnswers.push_back(true);
  h.press(h.c().updateButton);
  ASSERT_EQ(h.lastType(), 130);
  const uint8_t want[6] = {3, 2, 0, 10, 1, 0};
  EXPECT_EQ(std::memcmp(h.link.sent.back().admin.dst_range, want, 6), 0);
  EXPECT_EQ(h.link.sent.back().admin.time_zone, 11);
}

TEST(PagesNetworkPanel, DateTimeCancelLevelsAndAnotherZone) {
  NetworkHarness h;
  h.openPage(SETTING_PAGE_DATE_TIME);
  h.reply(LogicHarness::For(129).Be32(112, 11).Be32(113, 1).Text(114, "2-2-0-10-1-0"));
  h.tick();
  h.clickField(h.c().dateTimeItemArray[1]);
  // Another zone: daylight saving off and its start and end hidden, also where it is offered.
  h.logic->comboBoxSelectionIsChanging(COMBO_TIME_ZONE, 21);
  EXPECT_FALSE(h.group->timeZonePage().dstEnabled);
  EXPECT_FALSE(h.c().daylightSavingTimeCheckButton->isChecked());
  EXPECT_FALSE(h.c().daylightSavingTimeCheckButton->isHidden());
  EXPECT_TRUE(h.c().timeZoneItemArray[1]->isHidden());
  h.logic->comboBoxSelectionIsChanging(COMBO_TIME_ZONE, 20);
  EXPECT_TRUE(h.c().daylightSavingTimeCheckButton->isHidden()) << "Tunisia offers none";
  // Reopening starts over from the reply: the unsent zone is dropped.
  h.press(h.c().cancelButton);  // time-zone view -> main view
  EXPECT_TRUE(h.c().comboBox_TimeZone->isHidden());
  EXPECT_FALSE(h.c().dateTimeItemArray[1]->isHidden());
  EXPECT_TRUE(h.c().updateButton->isHidden());
  h.clickField(h.c().dateTimeItemArray[1]);
  EXPECT_EQ(h.c().comboBox_TimeZone->currentIndex(), 10);
  h.clickField(h.c().timeZoneItemArray[2]);
  EXPECT_EQ(h.c().cameraSettingTitle->text(), "end time");
  EXPECT_EQ(h.c().comboBox_DaylightTimeMonth->currentIndex(), 10);
  h.press(h.c().cancelButton);  // daylight editor -> time-zone view, nothing committed
  EXPECT_FALSE(h.c().comboBox_TimeZone->isHidden());
  EXPECT_TRUE(h.c().comboBox_DaylightTimeMonth->isHidden());
  h.press(h.c().cancelButton);  // -> main view
  h.press(h.c().cancelButton);  // -> page closed
  EXPECT_TRUE(h.c().dateTimeItemArray[1]->isHidden());
  // A declined restart question writes nothing.
  h.clickField(h.c().dateTimeItemArray[1]);
  const size_t before = h.link.sent.size();
  // The update's confirmation is declined, so nothing is sent.
  h.dialogs.confirmAnswers.push_back(false);
  h.press(h.c().updateButton);
  EXPECT_EQ(h.link.sent.size(), before);
}

// Pasting into a field: what the field keeps.
QString Paste(QWidget *w, const QString &text) {
  auto *e = static_cast<QLineEdit *>(w);
  e->clear();
  e->insert(text);
  return e->text();
}

// Limits count UTF-8 bytes. "é" is 2 bytes, so 18 'p' + é is 20 bytes and is refused, while 17 'p'
// + é is 19 bytes and is kept. Field 3 keeps 31 bytes and refuses 32.
TEST(PagesNetworkPanel, TextRoomsAreCountedInBytesAndLongerPastesAreRefused) {
  NetworkHarness h;
  const QString e = QString::fromUtf8("\xC3\xA9");
  EXPECT_EQ(Paste(h.c().advanceItemArray[3], QString(31, 'u')), QString(31, 'u'));
  EXPECT_EQ(Paste(h.c().advanceItemArray[3], QString(32, 'u')), "");
  EXPECT_EQ(Paste(h.c().advanceItemArray[5], QString(18, 'p') + e), "") << "20 bytes";
  EXPECT_EQ(Paste(h.c().advanceItemArray[5], QString(17, 'p') + e), QString(17, 'p') + e);
  EXPECT_EQ(Paste(h.c().upgradeItemArray[1], QString(30, 's')), "");
  EXPECT_EQ(Paste(h.c().upgradeItemArray[3], QString(18, 'u')), "");
  EXPECT_EQ(static_cast<QLineEdit *>(h.c().upgradeItemArray[5])->echoMode(), QLineEdit::Password);
  EXPECT_EQ(static_cast<QLineEdit *>(h.c().advanceItemArray[7])->echoMode(), QLineEdit::Password);
}

// With no password, the upgrade is refused with an alert and the stub is never called. Once the
// password and file are filled in, one upgrade goes out with useAddress false, the server and file
// name are written into the global admin block, and a "trying..." progress dialog opens.
TEST(PagesNetworkPanel, TheUpgradeFormSendsTheFtpVariantAndOpensTheProgress) {
  NetworkHarness h;
  h.openPage(SETTING_PAGE_UPGRADE);
  Paste(h.c().upgradeItemArray[1], "ftp.x");
  Paste(h.c().upgradeItemArray[3], "u");
  h.press(h.c().updateButton);
  EXPECT_EQ(h.dialogs.alerts(), QStringList{"password cannot be empty"});
  EXPECT_TRUE(h.upgrades.empty());
  Paste(h.c().upgradeItemArray[5], "p");
  Paste(h.c().upgradeItemArray[7], "fw.bin");
  h.press(h.c().updateButton);
  ASSERT_EQ(h.upgrades, std::vector<bool>{false});
  EXPECT_EQ(std::string(link::BlockText(link::gOtherSettings_admin.upgrade.ftp.server)), "ftp.x");
  EXPECT_EQ(std::string(link::BlockText(link::gOtherSettings_admin.upgrade.ftp.file_name)), "fw.bin");
  ASSERT_TRUE(h.group->progress());
  EXPECT_EQ(h.dialogs.shown.back().kind, "progress");
  EXPECT_EQ(h.dialogs.shown.back().text, "trying...");
}

}  // namespace
}  // namespace ostrel::panel::testing
