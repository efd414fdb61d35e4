// Wi-Fi joins: the key rule, the SSID room and the rows and frames of the network list.
#include <gtest/gtest.h>

#include "link/settings_blocks.h"
#include "settings/core/wifi_key_rule.h"
#include "settings/core/wifi_list_builder.h"

namespace {

using ostrel::link::OTHER_SETTINGS_NETWORK_T;
using ostrel::link::WifiInfo;
using ostrel::panel::SpecFrame;
using ostrel::settings::WifiKeyRule;
using ostrel::settings::WifiKeyVerdict;
using ostrel::settings::WifiListBuilder;
using ostrel::settings::WifiListLayout;
using Action = WifiKeyVerdict::Action;

// Tests two classes. WifiKeyRule turns a security mode and key text into a send, refuse or keep
// verdict and fills the join block. WifiListBuilder lays out the scanned network list with the
// configured network, a final "other" row, the list frame and the button. In these cases mode 0 is
// open and ignores the key, mode 1 accepts 5, 10, 13 or 26 bytes with a wepEncryption code, mode 2
// accepts up to 63 bytes, and mode 3 keeps the stored key. keyText passes message keys through
// untranslated.
QString times(const QString &s, int n) { return s.repeated(n); }

QString keyText(std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); }

TEST(SettingsCoreWifi, KeyRule) {
  const QString e = QString::fromUtf8("\xC3\xA9");  // é, two bytes
  // Key lengths are counted in UTF-8 bytes. Five é are ten bytes and take code 64, as ten letters
  // do. 32 é are 64 bytes and fail, while 31 é (62 bytes) pass.
  const struct {
    int mode;
    QString key;
    Action action;
    int wepKind;
    QString message;
  } cases[] = {
      {0, "", Action::Send, 0, ""},
      {0, "ignored", Action::Send, 0, ""},
      {1, "", Action::Refuse, 0, "password cannot be empty"},
      {2, "", Action::Refuse, 0, "password cannot be empty"},
      {1, times("a", 5), Action::Send, 63, ""},
      {1, times("a", 10), Action::Send, 64, ""},
      {1, times("a", 13), Action::Send, 127, ""},
      {1, times("a", 26), Action::Send, 128, ""},
      {1, times("a", 4), Action::Refuse, 0, "passwordLengthIncorrect.Either5CharsOr13Chars"},
      {1, times("a", 11), Action::Refuse, 0, "passwordLengthIncorrect.Either5CharsOr13Chars"},
      {1, times("a", 27), Action::Refuse, 0, "passwordLengthIncorrect.Either5CharsOr13Chars"},
      {1, times(e, 5), Action::Send, 64, ""},  // ten bytes
      {2, times("a", 63), Action::Send, 0, ""},
      {2, times("a", 64), Action::Refuse, 0, "maxPasswordLengthIs 63"},
      {2, times(e, 32), Action::Refuse, 0, "maxPasswordLengthIs 63"},
      {2, times(e, 31), Action::Send, 0, ""},
      {3, "x", Action::KeepKey, 0, ""},
  };
  for (const auto &c : cases) {
    const WifiKeyVerdict v = WifiKeyRule::check(c.mode, c.key);
    EXPECT_EQ(v.action, c.action) << c.mode << " " << c.key.toStdString();
    EXPECT_EQ(v.wepEncryption, c.wepKind) << c.mode << " " << c.key.toStdString();
    EXPECT_EQ(v.message(keyText), c.message) << c.mode << " " << c.key.toStdString();
    if (c.action == Action::Send) {
      // Mode 0 sends an empty key whatever was typed. Other modes send the UTF-8 bytes of the key.
      EXPECT_EQ(v.key, c.mode == 0 ? QByteArray() : c.key.toUtf8());
    }
  }
}

TEST(SettingsCoreWifi, JoinFillsTheBlock) {
  OTHER_SETTINGS_NETWORK_T b{};
  // The block is prefilled with 'x' and a stale wep code, so the join must overwrite the code and
  // zero the key's tail.
  std::memset(b.key, 'x', sizeof b.key);
  b.wep_encryption = 9;
  const WifiKeyVerdict wep = WifiKeyRule::check(1, "abcdefghij");
  ASSERT_TRUE(WifiKeyRule::fillJoin("Home", 1, wep, b));
  EXPECT_EQ(b.wifi_on, 1);
  EXPECT_STREQ(b.ssid, "Home");
  EXPECT_EQ(b.security_mode, 1);
  EXPECT_EQ(b.wep_encryption, 64);
  EXPECT_STREQ(b.key, "abcdefghij");
  for (size_t i = 10; i < sizeof b.key; ++i) ASSERT_EQ(b.key[i], 0) << "no stale key byte at " << i;

  const WifiKeyVerdict open = WifiKeyRule::check(0, "");
  ASSERT_TRUE(WifiKeyRule::fillJoin("Cafe", 0, open, b));
  EXPECT_EQ(b.security_mode, 0);
  EXPECT_STREQ(b.key, "");

  const WifiKeyVerdict refused = WifiKeyRule::check(2, "");
  OTHER_SETTINGS_NETWORK_T untouched{};
  // With a Refuse verdict, fillJoin returns false and writes nothing, so wifi_on and the SSID stay
  // zero.
  EXPECT_FALSE(WifiKeyRule::fillJoin("Other", 2, refused, untouched));
  EXPECT_EQ(untouched.wifi_on, 0);
  EXPECT_STREQ(untouched.ssid, "");

  // A mode without key rules leaves the key fields as they are.
  std::strcpy(b.key, "kept");
  // Mode 5 is sent, but its key fields are not touched.
  ASSERT_TRUE(WifiKeyRule::fillJoin("Odd", 5, WifiKeyRule::check(5, "zz"), b));
  EXPECT_STREQ(b.key, "kept");
}

TEST(SettingsCoreWifi, SsidKeepsWholeCharactersWithin31Bytes) {
  OTHER_SETTINGS_NETWORK_T b{};
  const QString euro = QString::fromUtf8("\xE2\x82\xAC");  // three bytes
  const QString ssid = times("a", 29) + euro;              // 32 bytes
  ASSERT_EQ(ssid.toUtf8().size(), 32);
  // The SSID is cut to 31 bytes without splitting a character. 29 "a" plus € (32 bytes) loses the
  // €, while 28 "a" plus € (31 bytes) fits.
  ASSERT_TRUE(WifiKeyRule::fillJoin(ssid, 0, WifiKeyRule::check(0, ""), b));
  EXPECT_EQ(std::string(b.ssid), std::string(29, 'a'));
  const QString fits = times("a", 28) + euro;  // 31 bytes
  ASSERT_TRUE(WifiKeyRule::fillJoin(fits, 0, WifiKeyRule::check(0, ""), b));
  EXPECT_EQ(QString::fromUtf8(b.ssid), fits);
}

WifiInfo net(const QString &ssid, int mode, int level) {
  WifiInfo w;
  w.setSsid(ssid);
  w.setSecurityMode(mode);
  w.setSignalStrengthLevel(level);
  return w;
}

TEST(SettingsCoreWifi, ListWithConfiguredNetworkScanned) {
  // "other" is appended last with mode 0, and selectedIndex is the configured "B" at row 1. The
  // list height is 46 + 38 × (rows - 1) and y is 430 - 38 × (rows - 1): four rows give 160 and
  // 316.
  const WifiListLayout l = WifiListBuilder::build({net("A", 0, 3), net("B", 2, 5), net("C", 1, 1)}, "B", 2, "other");
  ASSERT_EQ(l.rows.size(), 4);
  EXPECT_EQ(l.rows.last().ssid(), "other");
  EXPECT_EQ(l.rows.last().securityMode(), 0);
  EXPECT_EQ(l.selectedIndex, 1);
  EXPECT_EQ(l.listFrame, (SpecFrame{275, 316, 420, 160}));
  EXPECT_TRUE(l.buttonShown);
  EXPECT_EQ(l.buttonFrame, (SpecFrame{360, 50, 20, 20}));
  EXPECT_EQ(l.rowOfName.value("C"), 2);
  EXPECT_EQ(l.rowOfName.value("other"), 3);
}

TEST(SettingsCoreWifi, ListCases) {
  // No networks, nothing configured: "other" alone, no button.
  WifiListLayout l = WifiListBuilder::build({}, "", 0, "other");
  ASSERT_EQ(l.rows.size(), 1);
  EXPECT_FALSE(l.buttonShown);
  EXPECT_EQ(l.selectedIndex, -1);
  EXPECT_EQ(l.listFrame, (SpecFrame{275, 430, 420, 46}));

  // The configured network missing from the scan comes before "other" with no signal.
  l = WifiListBuilder::build({net("A", 0, 3)}, "Hidden", 1, "other");
  ASSERT_EQ(l.rows.size(), 3);
  EXPECT_EQ(l.rows[1].ssid(), "Hidden");
  EXPECT_EQ(l.rows[1].securityMode(), 1);
  EXPECT_EQ(l.rows[1].signalStrengthLevel(), 0);
  EXPECT_EQ(l.selectedIndex, 1);

  // Duplicate names: the last equal row wins, in the map and as the configured row.
  l = WifiListBuilder::build({net("D", 2, 2), net("E", 0, 1), net("D", 2, 4)}, "D", 2, "other");
  EXPECT_EQ(l.selectedIndex, 2);
  EXPECT_EQ(l.rowOfName.value("D"), 2);
  EXPECT_EQ(l.rows.size(), 4);

  // Networks but none configured: no row to put the address button by.
  l = WifiListBuilder::build({net("A", 0, 3)}, "", 0, "other");
  EXPECT_FALSE(l.buttonShown);

  // Eleven rows take the fixed, scrolling frame; ten do not.
  QList<WifiInfo> ten;
  for (int i = 0; i < 10; ++i) ten << net(QString("N%1").arg(i), 0, 1);
  l = WifiListBuilder::build(ten, "", 0, "other");
  EXPECT_EQ(l.rows.size(), 11);
  // Up to ten rows follow the growing formula (ten give y 88, height 388). Eleven switch to the
  // fixed y 50, height 441.5.
  EXPECT_EQ(l.listFrame, (SpecFrame{275, 50, 420, 441.5}));
  l = WifiListBuilder::build(ten.mid(0, 9), "", 0, "other");
  EXPECT_EQ(l.listFrame, (SpecFrame{275, 430 - 38 * 9, 420, 388}));
}

TEST(SettingsCoreWifi, NetworkAddedByHand) {
  WifiListLayout l = WifiListBuilder::build({net("A", 0, 3), net("B", 2, 5)}, "B", 2, "other");
  // The hand-added row goes just before "other", which moves down. The selected configured row
  // stays at 1, and mode -1 is stored as 0.
  WifiListBuilder::addByHand(l, "Home", -1);
  ASSERT_EQ(l.rows.size(), 4);
  EXPECT_EQ(l.rows[2].ssid(), "Home");
  EXPECT_EQ(l.rows[2].securityMode(), 0) << "no security row chosen is an open network, never 255 on the wire";
  EXPECT_EQ(l.rows[3].ssid(), "other");
  EXPECT_EQ(l.rowOfName.value("Home"), 2);
  EXPECT_EQ(l.rowOfName.value("other"), 3);
  EXPECT_EQ(l.selectedIndex, 1);

  // A name already in the list gets another row, and the map now points at the new row.
  WifiListBuilder::addByHand(l, "A", 1);
  EXPECT_EQ(l.rows[3].ssid(), "A");
  EXPECT_EQ(l.rows[3].securityMode(), 1);
  EXPECT_EQ(l.rowOfName.value("A"), 3) << "the name points to the new row";

  QList<WifiInfo> nine;
  for (int i = 0; i < 9; ++i) nine << net(QString("N%1").arg(i), 0, 1);
  l = WifiListBuilder::build(nine, "", 0, "other");
  EXPECT_NE(l.listFrame, (SpecFrame{275, 50, 420, 441.5}));
  // Nine networks plus "other" are ten rows. Adding one by hand makes eleven, and addByHand
  // switches the frame to the fixed scrolling one.
  WifiListBuilder::addByHand(l, "Eleventh", 2);
  EXPECT_EQ(l.rows.size(), 11);
  EXPECT_EQ(l.listFrame, (SpecFrame{275, 50, 420, 441.5}));
}

}  // namespace
