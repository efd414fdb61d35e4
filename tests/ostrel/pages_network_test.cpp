// The network and admin pages without widgets: loaders from a reply's values to page state, applies
// from page state to a block patch or a message, the join poll and the upgrade progress reading.
// The writes are checked byte for byte where the engine listens.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "link/reply_apply.h"
#include "link/settings_requests.h"
#include "link_harness.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"
#include "settings/pages/network_applies.h"
#include "settings/pages/network_loaders.h"
#include "settings/pages/network_version_check.h"
#include "settings_fakes.h"
#include "settings/pages/upgrade_progress.h"

namespace {

using namespace ostrel::pages;
using namespace ostrel::link;
using namespace linktest;

// ID, CRED, HEAD6 and END are hex fragments of the expected engine messages: HEAD6 opens most of
// the network and admin writes below, and END closes every one of them.
#define ID "02 0A 31 32 33 34 35 36 37 38 39 00 "
#define CRED "0E 03 61 64 00 0F 03 70 77 00 "
#define HEAD6 "01 01 06 " ID CRED
#define END "FE 01 00"

// Every send in these tests passes this camera id with the credentials "ad" and "pw".
const char kCam[] = "123456789";

// Builds a reply's value map from key and value pairs; a repeated key keeps its last value,
// because QVariantMap::insert replaces.
QVariantMap Reply(std::initializer_list<std::pair<const char *, QVariant>> values) {
  QVariantMap m;
  for (const auto &[k, v] : values) m.insert(QString::fromLatin1(k), v);
  return m;
}

// ---------------------------------------------------------------------------------------------
// Address fields

TEST(PagesNetworkAddress, StrictDottedQuadsOnly) {
  struct Row {
    const char *text;
    bool accepted;
  } rows[] = {
      {"1.2.3", false},           {"0.0.0.0", false},        {"255.255.255.255", true}, {"192.168.1.10", true},
      {"1234567", false},         {"0x7f.0.0.1", false},     {"010.0.0.1", false},      {"192.168.001.010", false},
      {" 1.2.3.4", false},        {"1.2.3.4.5", false},      {"256.1.1.1", false},      {"a.b.c.d", false},
      {"1.2.3.4 ", false},        {"1..3.4", false},         {"10.0.0.1", true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    std::optional<uint32_t> v = addressOf(QString::fromLatin1(r.text));
    EXPECT_EQ(v.has_value(), r.accepted);
    if (v) {
      // An accepted address equals inet_addr's result, so it is already in network byte order for
      // the block.
      EXPECT_EQ(*v, inet_addr(r.text)) << "network byte order";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Wired and Wi-Fi address writes

const std::array<QString, 5> kStatic = {"192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8", "1.1.1.1"};

// Starts the link harness and captures what reaches the engine port; Sent runs a send and returns
// the next captured message as hex.
class PagesNetworkWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture and the link must both be up before any test body sends.
    ASSERT_TRUE(engine_.ok());
    ASSERT_EQ(link_.start(), 0);
  }
  std::string Sent(const std::function<int()> &call) {
    call();
    return ToHex(engine_.next());
  }
  LinkHarness link_;
  // engine_ is declared after link_, so it is built after link_ and can read
  // link_.config.engine_port.
  Capture engine_{link_.config.engine_port};
};

TEST_F(PagesNetworkWrites, WiredStaticGoesOutAs117ZeroThenTheRawAddresses) {
  IpFormInput in;
  in.replyType = 10, in.wiredSettings = true, in.dhcp = false, in.texts = kStatic;
  // Reply type 10 with wired settings and DHCP off takes the static path, which checks all five
  // texts.
  IpApply r = applyIpSettings(in);
  ASSERT_TRUE(r.sends()) << r.messageKey.toStdString();
  EXPECT_EQ(r.subPage, 1);
  // The send takes only the sub-page, so its message comes from the block that commitPatches
  // wrote; the order is apply, commit, then send.
  ASSERT_TRUE(commitPatches(r));
  EXPECT_EQ(Sent([&] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", r.subPage); }),
            ToHex(Hex("AB CD 00 42 01 62 " HEAD6 "75 04 00 00 00 00 76 04 C0 A8 01 0A 77 04 FF FF FF 00 "
                      "78 04 C0 A8 01 01 79 04 08 08 08 08 7A 04 01 01 01 01 " END)));
}

TEST_F(PagesNetworkWrites, WiredDhcpSendsOnly117) {
  // Addresses a failed static apply could have left behind never travel with DHCP.
  gOtherSettings_network.ip = inet_addr("10.9.9.9");
  IpFormInput in;
  // With DHCP on, the texts are not checked: "x" is not an address and the apply still succeeds.
  in.replyType = 10, in.dhcp = true, in.texts = {"x", "", "", "", ""};
  IpApply r = applyIpSettings(in);
  ASSERT_TRUE(commitPatches(r));
  EXPECT_EQ(Sent([&] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", r.subPage); }),
            ToHex(Hex("AB CD 00 24 01 62 " HEAD6 "75 04 00 00 00 01 " END)));
}

TEST_F(PagesNetworkWrites, WifiAddressWriteKeepsTheLoadedWifiState) {
  // The block's wifi_on is 0, yet the expected message follows loadedWifiEnabled, so the write
  // carries the Wi-Fi state as loaded.
  gOtherSettings_network.wifi_on = 0;  // nothing set it since start
  IpFormInput in;
  in.replyType = 11, in.wiredSettings = false, in.newDhcpEnabled = false, in.texts = kStatic;
  in.loadedWifiEnabled = true;
  IpApply r = applyIpSettings(in);
  ASSERT_TRUE(commitPatches(r));
  // The Wi-Fi address write uses sub-page 5, where the wired one uses 1.
  EXPECT_EQ(r.subPage, 5);
  ASSERT_TRUE(r.newDhcpEnabled.has_value());
  EXPECT_FALSE(*r.newDhcpEnabled);
  // The apply hands back the DHCP choice and the texts so the page can show what was written.
  ASSERT_TRUE(r.newTexts.has_value());
  EXPECT_EQ(*r.newTexts, kStatic);
  EXPECT_EQ(Sent([&] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", r.subPage); }),
            ToHex(Hex("AB CD 00 48 01 66 " HEAD6 "5A 04 00 00 00 01 7D 04 00 00 00 00 7E 04 C0 A8 01 0A "
                      "7F 04 FF FF FF 00 80 04 C0 A8 01 01 81 04 08 08 08 08 82 04 01 01 01 01 " END)));

  // A camera whose Wi-Fi is off keeps it off; DHCP sends no addresses.
  in.loadedWifiEnabled = false, in.newDhcpEnabled = true;
  // The same input now has DHCP on, and the message is shorter because it carries no addresses.
  r = applyIpSettings(in);
  ASSERT_TRUE(commitPatches(r));
  EXPECT_TRUE(*r.newDhcpEnabled);
  EXPECT_EQ(Sent([&] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", r.subPage); }),
            ToHex(Hex("AB CD 00 2A 01 66 " HEAD6 "5A 04 00 00 00 00 7D 04 00 00 00 01 " END)));
}

TEST(PagesNetworkIp, EachFieldHasItsMessageInScreenOrderAndTheBlockStaysUnchanged) {
  const char *keys[5] = {"invalidIpAddress", "invalidSubnetMask", "invalidDefaultGateway", "invalidDns1",
                         "invalidDns2"};
  // Each pass breaks one field; the fields before it are valid, so the message names exactly that
  // field.
  for (int bad = 0; bad < 5; ++bad) {
    SCOPED_TRACE(bad);
    // The block is reset and then given a non-zero address, so the byte-for-byte check below would
    // see any write.
    ResetSettingsBlocks();
    gOtherSettings_network.ip = inet_addr("10.1.1.1");
    OTHER_SETTINGS_NETWORK_T before;
    std::memcpy(&before, &gOtherSettings_network, sizeof before);
    IpFormInput in;
    in.texts = kStatic;
    in.texts[bad] = bad == 4 ? "1.2.3" : "0.0.0.0";
    // A later field that is bad too is never reached.
    if (bad < 4) in.texts[4] = "nonsense";
    IpApply r = applyIpSettings(in);
    EXPECT_EQ(r.messageKey.toStdString(), keys[bad]);
    EXPECT_FALSE(r.sends());
    // A refused apply holds nothing to commit, and the memcmp below proves the block stayed
    // untouched.
    EXPECT_FALSE(commitPatches(r));
    EXPECT_EQ(std::memcmp(&before, &gOtherSettings_network, sizeof before), 0);
  }
}

TEST(PagesNetworkIp, AnAddressLeftAsTheCameraReportedItGoesBackEvenWhereTypingItWouldBeRefused) {
  // A fixed address without a second DNS server reports 0.0.0.0 there: an untouched page writes it
  // back. The same text typed over another value is refused, and an edited field is checked.
  IpFormInput in;
  in.texts = kStatic;
  in.texts[4] = "0.0.0.0";
  // readTexts are the texts as loaded; a field whose text still equals its read text passes
  // without the strict check.
  in.readTexts = in.texts;
  IpApply r = applyIpSettings(in);
  ASSERT_TRUE(r.sends()) << r.messageKey.toStdString();
  ASSERT_TRUE(r.network.addresses.has_value());
  EXPECT_EQ((*r.network.addresses)[4], 0u);
  EXPECT_EQ((*r.network.addresses)[0], inet_addr("192.168.1.10"));

  in.readTexts[4] = "1.1.1.1";
  EXPECT_EQ(applyIpSettings(in).messageKey.toStdString(), "invalidDns2");

  // As read but not an address at all: refused as before.
  in.texts[4] = in.readTexts[4] = "1.2.3";
  // Even as read, text that is no address at all is refused.
  EXPECT_EQ(applyIpSettings(in).messageKey.toStdString(), "invalidDns2");
}

// ---------------------------------------------------------------------------------------------
// Join

TEST_F(PagesNetworkWrites, JoinCarriesTheSsidModeAndKeyFields) {
  // Mode 0 sends no key fields, mode 1 sends its kind and key, and mode 2 sends its flag and key;
  // every row writes sub-page 4.
  struct Row {
    const char *name;
    int mode;
    std::optional<QString> key;
    const char *hex;
  } rows[] = {
      {"open: no key fields", 0, std::nullopt,
       "AB CD 00 31 01 66 " HEAD6 "5A 04 00 00 00 01 5B 05 68 6F 6D 65 00 5C 04 00 00 00 00 " END},
      {"WEP of 10: kind 64 and the key", 1, QString("abcdefghij"),
       "AB CD 00 44 01 66 " HEAD6 "5A 04 00 00 00 01 5B 05 68 6F 6D 65 00 5C 04 00 00 00 01 5D 04 00 00 00 40 "
       "5E 0B 61 62 63 64 65 66 67 68 69 6A 00 " END},
      {"WPA: 95 = 1 and the key", 2, QString("secret12"),
       "AB CD 00 42 01 66 " HEAD6 "5A 04 00 00 00 01 5B 05 68 6F 6D 65 00 5C 04 00 00 00 02 5F 04 00 00 00 01 "
       "60 09 73 65 63 72 65 74 31 32 00 " END},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The key is optional, so a cancelled prompt can be told apart from an empty key.
    PageApply r = applyJoin("home", row.mode, row.key);
    ASSERT_TRUE(commitPatches(r)) << r.messageKey.toStdString();
    EXPECT_EQ(r.subPage, 4);
    EXPECT_EQ(Sent([&] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", r.subPage); }), ToHex(Hex(row.hex)));
  }
}

TEST(PagesNetworkJoin, KeyRulesRefuseBeforeAnythingIsWritten) {
  struct Row {
    int mode;
    std::optional<QString> key;
    const char *message;  // "" sends, "-" does nothing
  } rows[] = {
      {1, QString(""), "password cannot be empty"},
      {1, QString(11, 'k'), "passwordLengthIncorrect.Either5CharsOr13Chars"},
      {1, QString(26, 'k'), ""},
      {2, QString(63, 'k'), ""},
      {2, QString(64, 'k'), "maxPasswordLengthIs"},
      {2, std::nullopt, "-"},  // the key prompt was cancelled
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.message);
    PageApply r = applyJoin("net", row.mode, row.key);
    // "-" rows expect no send and no message at all.
    if (std::string(row.message) == "-") {
      EXPECT_FALSE(r.sends());
      EXPECT_TRUE(r.messageKey.isEmpty());
    } else {
      EXPECT_EQ(r.messageKey.toStdString(), row.message);
      // An empty expected message means the apply sends.
      EXPECT_EQ(r.sends(), *row.message == '\0');
    }
  }
  PageApply wpa = applyJoin("net", 2, QString(64, 'k'));
  // messageText appends the limit to the key, here 63.
  EXPECT_EQ(wpa.messageText(), "maxPasswordLengthIs 63");
}

// The network block holds 31 bytes of name: a longer one is refused whole, never cut.
TEST(PagesNetworkJoin, ANameOverThirtyOneBytesIsRefusedNotCut) {
  // é takes two bytes in UTF-8, so 29 letters and é make 31 bytes and fit, while 30 letters and é
  // make 32 bytes and are refused: the limit counts bytes, not characters.
  const QString e = QString::fromUtf8("\xC3\xA9");
  struct Row {
    QString ssid;
    const char *message;  // "" sends the name whole
  } rows[] = {
      {QString(31, 'n'), ""},
      {QString(29, 'n') + e, ""},
      {QString(32, 'n'), "is too long"},
      {QString(30, 'n') + e, "is too long"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.ssid.toStdString());
    // The open mode needs no key, so an empty one is passed.
    PageApply r = applyJoin(row.ssid, 0, QString());
    EXPECT_EQ(r.messageKey.toStdString(), row.message);
    EXPECT_EQ(r.sends(), *row.message == '\0');
    if (r.sends()) {
      // An accepted name is stored whole as a UTF-8 std::string.
      EXPECT_EQ(r.network.ssid.value_or(""), row.ssid.toStdString());
    }
  }
}

TEST(PagesNetworkJoin, ARefusedJoinSaysSoAndStillRescans) {
  // The second argument is the poll count; a reply of type 103 with code 0 ends the poll, asks for
  // a rescan and adopts the network.
  JoinTick ok = joinPollTick(Reply({{"msgType_i", 103}, {"responseCode_i", 0}}), 3);
  EXPECT_TRUE(ok.done && ok.rescan && ok.adopt);
  EXPECT_TRUE(ok.messageKey.isEmpty());

  // Code 1 also ends the poll and rescans, but adopts nothing and shows the failure.
  JoinTick refused = joinPollTick(Reply({{"msgType_i", 103}, {"responseCode_i", 1}}), 3);
  EXPECT_TRUE(refused.done && refused.rescan);
  EXPECT_FALSE(refused.adopt);
  EXPECT_EQ(refused.messageKey, "wifi Test Failed");

  // Without a reply the poll keeps going at count 69 and gives up at 70, with the failure message
  // and no rescan.
  EXPECT_FALSE(joinPollTick(std::nullopt, 69).done);
  JoinTick late = joinPollTick(std::nullopt, 70);
  EXPECT_TRUE(late.done);
  EXPECT_FALSE(late.rescan);
  EXPECT_EQ(late.messageKey, "wifi Test Failed");
}

// ---------------------------------------------------------------------------------------------
// PPPoE

TEST(PagesNetworkPppoe, TableOfEntries) {
  // é is two bytes, so the 18 letters and é below need 20 bytes.
  const QString e = QString::fromUtf8("\xC3\xA9");
  struct Row {
    const char *name;
    bool on;
    QString user, password, confirm;
    const char *message;
    std::string wantUser, wantPassword;
  } rows[] = {
      {"on, empty user", true, "", "a", "a", "username cannot be empty", "", ""},
      {"on, passwords differ", true, "u", "a", "b", "password do not match", "", ""},
      {"on, both passwords empty", true, "u", "", "", "", "u", ""},
      {"on, 40-byte user", true, QString(40, 'a'), "p", "p", "", std::string(31, 'a'), "p"},
      {"on, password with a two-byte character across the room", true, "u", QString(18, 'a') + e,
       QString(18, 'a') + e, "", "u", std::string(18, 'a')},
  };
  // PPPoE on: an empty user or mismatched passwords are refused, two empty passwords are accepted,
  // a 40-byte user is stored cut to 31 bytes, and a password whose room ends inside é keeps the 18
  // letters and drops é whole rather than half of it.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a reset block, so pppoe_on is 0 before the apply.
    ResetSettingsBlocks();
    PageApply r = applyPppoe(row.on, row.user, row.password, row.confirm);
    EXPECT_EQ(r.messageKey.toStdString(), row.message);
    if (*row.message) {
      EXPECT_FALSE(commitPatches(r));
      EXPECT_EQ(gOtherSettings_network.pppoe_on, 0);
      continue;
    }
    ASSERT_TRUE(commitPatches(r));
    // PPPoE writes use sub-page 3.
    EXPECT_EQ(r.subPage, 3);
    EXPECT_EQ(gOtherSettings_network.pppoe_on, 1);
    EXPECT_EQ(std::string(BlockText(gOtherSettings_network.pppoe_user)), row.wantUser);
    EXPECT_EQ(std::string(BlockText(gOtherSettings_network.pppoe_password)), row.wantPassword);
  }
}

TEST_F(PagesNetworkWrites, PppoeOffSends131ZeroOnly) {
  SetBlockText(gOtherSettings_network.pppoe_user, "kept");
  // With PPPoE off, the mismatched passwords are not checked.
  PageApply r = applyPppoe(false, "", "x", "y");
  ASSERT_TRUE(commitPatches(r));
  // Turning PPPoE off leaves the stored user in the block.
  EXPECT_EQ(std::string(BlockText(gOtherSettings_network.pppoe_user)), "kept");
  EXPECT_EQ(Sent([&] { return otherSettings_setNetworkSettings(kCam, "ad", "pw", r.subPage); }),
            ToHex(Hex("AB CD 00 24 01 6A " HEAD6 "83 04 00 00 00 00 " END)));
}

// ---------------------------------------------------------------------------------------------
// Date and time

QVariantMap DateReply(int zone, int dst, std::array<int, 6> range) {
  // Builds a reply of type 129 with the zone number, the clock, the daylight flag and six range
  // values, three for the start and three for the end; an empty range gives all zeros.
  QVariantMap m = Reply({{"msgType_i", 129},
                         {"responseCode_i", 0},
                         {"timeZone_i", zone},
                         {"currentTime_s", "2026/12/13 01:02:03"},
                         {"daylightSavingTime_i", dst}});
  const char *keys[6] = {"dstRangeS0_i", "dstRangeS1_i", "dstRangeS2_i", "dstRangeE0_i", "dstRangeE1_i", "dstRangeE2_i"};
  for (int i = 0; i < 6; ++i) m.insert(keys[i], range[i]);
  return m;
}

TEST(PagesNetworkDateTime, ZoneNumbersOutsideTheTableGiveRowZero) {
  // Zone numbers run from 1 to 51; 0, 52 and -1 give row 0, mark the zone invalid and print the
  // error to standard output.
  for (int n : {0, 52, -1}) {
    SCOPED_TRACE(n);
    testing::internal::CaptureStdout();
    DateTimeState s = loadDateTimeInfo(DateReply(n, 0, {}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.timeZone, 0);
    EXPECT_FALSE(s.zoneValid);
    EXPECT_NE(out.find("error!, timezone " + std::to_string(n) + ", valid range is 1~51"), std::string::npos);
  }
  testing::internal::CaptureStdout();
  DateTimeState last = loadDateTimeInfo(DateReply(51, 0, {}));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("timeZone = 51"), std::string::npos);
  // Rows are zone numbers minus one, so 51 becomes row 50, the last zone, where daylight saving
  // does not apply.
  EXPECT_EQ(last.timeZone, 50);
  EXPECT_EQ(timeZoneLabel(last.timeZone), "(GMT+13:00) Nukualofa");
  EXPECT_EQ(last.currentTime, "2026/12/13 01:02:03");
  // The reply has no up-time value, so it reads as empty.
  EXPECT_EQ(last.systemUpTime, "");
  EXPECT_FALSE(loadTimeZoneInfo(last).dstApplicable);
}

TEST(PagesNetworkDateTime, WeeksZeroAndOneBothShowFirst) {
  for (int week : {0, 1}) {
    // The range's second value, the week, reads as row 0 for both 0 and 1, while the month value 2
    // is used as row 2 directly.
    TimeZonePage z = loadTimeZoneInfo(loadDateTimeInfo(DateReply(11, 1, {2, week, 0, 10, 1, 0})));
    EXPECT_EQ(z.start.weekRow(), 0) << week;
    EXPECT_EQ(z.start.monthRow(), 2);
    EXPECT_TRUE(z.dstApplicable);
    EXPECT_TRUE(z.startEndShown);
    // The editor copy startNew starts out equal to the loaded start.
    EXPECT_EQ(z.startNew, z.start);
  }
}

TEST(PagesNetworkDateTime, ValuesOutsideTheListsSelectNothingAndGoBackAsRead) {
  // Month 12, week 5, weekday 7, month 13 and weekday 200 select no row (-1).
  TimeZonePage z = loadTimeZoneInfo(loadDateTimeInfo(DateReply(11, 1, {12, 5, 7, 13, 9, 200})));
  EXPECT_EQ(z.start.monthRow(), -1);
  EXPECT_EQ(z.start.weekRow(), -1);
  EXPECT_EQ(z.start.weekdayRow(), -1);
  EXPECT_EQ(z.end.weekdayRow(), -1);
  PageApply r = applyDateTime(true, z);
  ASSERT_TRUE(r.admin.dstRange.has_value());
  // Values that select no row go back exactly as read, even 200.
  EXPECT_EQ(*r.admin.dstRange, (std::array<uint8_t, 6>{12, 5, 7, 13, 9, 200}));
}

TEST(PagesNetworkDateTime, AnotherZoneTurnsDaylightSavingOffAndHidesStartAndEnd) {
  TimeZonePage z = loadTimeZoneInfo(loadDateTimeInfo(DateReply(11, 1, {2, 2, 0, 10, 1, 0})));
  ASSERT_TRUE(z.dstEnabled && z.startEndShown);
  NightModeChoice night;
  // Combo 40 is the zone list; picking a zone turns daylight saving off and hides start and end,
  // even where the new zone offers it.
  EXPECT_TRUE(comboSelectionChanged(40, 21, true, night, z));  // France, which offers it
  EXPECT_EQ(z.timeZone, 21);
  EXPECT_TRUE(z.dstApplicable && z.checkBoxShown);
  EXPECT_FALSE(z.dstEnabled);
  EXPECT_FALSE(z.startEndShown);
  EXPECT_TRUE(comboSelectionChanged(40, 20, true, night, z));  // Tunisia, which does not
  // A zone without daylight saving also hides the box and clears labelWhite.
  EXPECT_FALSE(z.dstApplicable || z.checkBoxShown || z.labelWhite);
  // Rows outside a list change nothing.
  EXPECT_FALSE(comboSelectionChanged(40, 51, true, night, z));
  EXPECT_FALSE(comboSelectionChanged(40, -1, true, night, z));
  EXPECT_EQ(z.timeZone, 20);
}

TEST(PagesNetworkDateTime, ZoneTwelveOffersDaylightSavingAndThirteenDoesNot) {
  // Zone number 12 (row 11) offers daylight saving, and zone number 13 does not.
  EXPECT_TRUE(loadTimeZoneInfo(loadDateTimeInfo(DateReply(12, 0, {}))).dstApplicable);
  // With the second argument true, the box stays shown even where daylight saving does not apply.
  TimeZonePage z13 = loadTimeZoneInfo(loadDateTimeInfo(DateReply(13, 0, {})), true);
  EXPECT_FALSE(z13.dstApplicable);
  EXPECT_TRUE(z13.checkBoxShown) << "the box keeps its visibility";
  EXPECT_FALSE(z13.labelWhite);
}

TEST(PagesNetworkDateTime, ApplyTable) {
  ResetSettingsBlocks();
  gOtherSettings_admin.time_zone = 7;
  TimeZonePage z;
  z.timeZone = 21;
  // Declined: nothing written or sent.
  PageApply declined = applyDateTime(false, z);
  EXPECT_FALSE(declined.sends());
  EXPECT_FALSE(commitPatches(declined));
  EXPECT_EQ(gOtherSettings_admin.time_zone, 7);

  PageApply off = applyDateTime(true, z);
  ASSERT_TRUE(commitPatches(off));
  EXPECT_EQ(off.subPage, 2);
  // Row 21 is written as zone number 22, one more than the row.
  EXPECT_EQ(gOtherSettings_admin.time_zone, 22);
  EXPECT_EQ(gOtherSettings_admin.daylight_saving, 0);
  // With daylight saving off, no range is written.
  EXPECT_FALSE(off.admin.dstRange.has_value());
}

TEST_F(PagesNetworkWrites, DaylightSavingFromMarchToNovemberKeepsBothZeroBytes) {
  TimeZonePage z = loadTimeZoneInfo(loadDateTimeInfo(DateReply(11, 0, {0, 1, 0, 0, 1, 0})));
  z.timeZone = 10;
  z.dstEnabled = true;
  // Start: March, 2nd, Sunday, picked in the start editor and committed with "ok".
  NightModeChoice night;
  // Combos 43, 41 and 42 pick month, week and weekday; the boolean picks the start editor (true)
  // or the end editor (false), and commitDaylightEditor copies that editor's choices in.
  comboSelectionChanged(43, 2, true, night, z);
  comboSelectionChanged(41, 1, true, night, z);
  comboSelectionChanged(42, 0, true, night, z);
  commitDaylightEditor(true, z);
  comboSelectionChanged(43, 10, false, night, z);
  comboSelectionChanged(41, 0, false, night, z);
  comboSelectionChanged(42, 0, false, night, z);
  commitDaylightEditor(false, z);
  PageApply r = applyDateTime(true, z);
  ASSERT_TRUE(commitPatches(r));
  // Admin writes pass the apply's flag along with its sub-page.
  EXPECT_EQ(Sent([&] { return otherSettings_setAdminSettings(kCam, "ad", "pw", r.subPage, r.flag); }),
            ToHex(Hex("AB CD 00 32 01 82 " HEAD6 "70 04 00 00 00 0B 71 04 00 00 00 01 72 06 02 02 00 0A 01 00 " END)));
}

// ---------------------------------------------------------------------------------------------
// Upgrade form

TEST(PagesNetworkUpgradeForm, FirstEmptyFieldInScreenOrder) {
  // Fields are checked in screen order: server, user, password, name; the first empty one names
  // the message.
  struct Row {
    const char *server, *user, *password, *name, *message;
  } rows[] = {
      {"", "u", "p", "n", "ftp server cannot be empty"},
      {"s", "", "p", "n", "username cannot be empty"},
      {"s", "u", "", "n", "password cannot be empty"},
      {"s", "u", "p", "", "firmware name cannot be empty"},
      {"s", "u", "p", "n", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.message);
    PageApply a = applyUpgradeForm(r.server, r.user, r.password, r.name);
    EXPECT_EQ(a.messageKey.toStdString(), r.message);
    EXPECT_EQ(a.sends(), *r.message == '\0');
  }
}

TEST(PagesNetworkUpgradeForm, ALongerFieldIsNeverCutAndNothingIsSent) {
  ResetSettingsBlocks();
  // Servers and names of 30 and users and passwords of 18 are refused, so the room is 29, 17, 17
  // and 29.
  EXPECT_FALSE(applyUpgradeForm(QString(30, 's'), "u", "p", "n").sends());
  EXPECT_FALSE(applyUpgradeForm("s", QString(18, 'u'), "p", "n").sends());
  EXPECT_FALSE(applyUpgradeForm("s", "u", QString(18, 'p'), "n").sends());
  EXPECT_FALSE(applyUpgradeForm("s", "u", "p", QString(30, 'n')).sends());
  // An over-long field is refused without any message.
  EXPECT_TRUE(applyUpgradeForm("s", "u", "p", QString(30, 'n')).messageKey.isEmpty());

  gOtherSettings_admin.do_not_restart = 1;
  // Fields that fill their room exactly are stored whole.
  PageApply full = applyUpgradeForm(QString(29, 's'), QString(17, 'u'), QString(17, 'p'), QString(29, 'n'));
  ASSERT_TRUE(commitPatches(full));
  EXPECT_EQ(full.subPage, 3);
  EXPECT_EQ(full.flag, 0);
  EXPECT_EQ(BlockText(gOtherSettings_admin.upgrade.ftp.server), std::string(29, 's'));
  EXPECT_EQ(BlockText(gOtherSettings_admin.upgrade.ftp.user), std::string(17, 'u'));
  EXPECT_EQ(BlockText(gOtherSettings_admin.upgrade.ftp.password), std::string(17, 'p'));
  EXPECT_EQ(BlockText(gOtherSettings_admin.upgrade.ftp.file_name), std::string(29, 'n'));
  // Committing the form clears do_not_restart from 1 to 0; the apply uses sub-page 3 and flag 0.
  EXPECT_EQ(gOtherSettings_admin.do_not_restart, 0);
}

// ---------------------------------------------------------------------------------------------
// Loaders

TEST(PagesNetworkLoaders, Information) {
  // A missing or empty status reads as not registered, and "REGISTERED" and "Registered" both read
  // as registered; a type starting "Wired" is wired and any other is wireless, DHCP matches in
  // either case, and PPP stays as it is.
  struct Row {
    const char *name;
    std::optional<const char *> registration, type;
    const char *wantRegistration, *wantType;
  } rows[] = {
      // A camera that sends no status is not registered.
      {"nothing", std::nullopt, std::nullopt, "notRegistered", "wireless(fixedIp)"},
      {"empty status", "", "PPP", "notRegistered", "PPP"},
      {"REGISTERED, PPP", "REGISTERED", "PPP", "registered", "PPP"},
      {"Not registered, Wired-DHCP", "Not registered", "Wired-DHCP", "notRegistered", "wired(DHCP)"},
      {"small w is wireless", "Registered", "wired-dhcp", "registered", "wireless(DHCP)"},
      {"wired fixed", "Registered", "Wired", "registered", "wired(fixedIp)"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    QVariantMap m = Reply({{"currentIpAddr_s", "10.0.0.2"}});
    if (r.registration) m.insert("registrationStatus_s", QString(*r.registration));
    if (r.type) m.insert("currentNetworkType_s", QString(*r.type));
    // The reply has no MAC address, so it reads as empty.
    InformationState s = loadInformationInfo(m);
    EXPECT_EQ(s.registrationStatus.toStdString(), r.wantRegistration);
    EXPECT_EQ(s.networkType.toStdString(), r.wantType);
    EXPECT_EQ(s.ipAddress, "10.0.0.2");
    EXPECT_EQ(s.macAddress, "");
  }
  // The string table's texts compose the type.
  Lookup upper = [](std::string_view k) { return QString::fromUtf8(k.data(), k.size()).toUpper(); };
  EXPECT_EQ(loadInformationInfo(Reply({{"currentNetworkType_s", "x"}}), upper).networkType, "WIRELESS(FIXEDIP)");
}

TEST(PagesNetworkLoaders, WiredWifiAndPppoe) {
  AddressState dhcp = loadWiredInfo(Reply({{"wiredDhcp_i", 1}, {"wiredIpAddr_s", "1.2.3.4"}}));
  EXPECT_TRUE(dhcp.dhcp);
  EXPECT_EQ(dhcp.ip, "1.2.3.4");
  EXPECT_EQ(dhcp.dns2, "");
  // DHCP shows segment 0 with the rows disabled; a fixed address shows segment 1 with the values
  // editable and the labels not.
  EXPECT_EQ(addressRowsView(true).segment, 0);
  EXPECT_FALSE(addressRowsView(true).enabled);
  AddressRowsView fixed = addressRowsView(loadWiredInfo(Reply({{"wiredDhcp_i", 0}})).dhcp);
  EXPECT_EQ(fixed.segment, 1);
  EXPECT_TRUE(fixed.enabled && fixed.valuesEditable && !fixed.labelsEditable);

  WifiPageState off = loadWifiInfo(Reply({{"wifiEnabled_i", 0}}));
  EXPECT_FALSE(off.startScan);
  EXPECT_EQ(off.wifiAPCounts, 0);
  // Wi-Fi that loads as enabled starts a scan.
  EXPECT_TRUE(loadWifiInfo(Reply({{"wifiEnabled_i", 1}})).startScan);

  AdvanceState p = loadAdvanceInfo(Reply({{"pppoeEnable_i", 0}, {"pppoeUsername_s", "u"}, {"pppoePassword_s", "pw"}}));
  // All rows are shown only when PPPoE loads as enabled, and the loader never fills the confirm
  // field.
  EXPECT_FALSE(p.allRowsShown);
  EXPECT_EQ(p.username, "u");
  EXPECT_EQ(p.password, "pw");
  EXPECT_EQ(p.confirm, "");
  EXPECT_TRUE(loadAdvanceInfo(Reply({{"pppoeEnable_i", 1}})).allRowsShown);

  // Values of the wrong kind read as absent.
  EXPECT_EQ(loadWiredInfo(Reply({{"wiredIpAddr_s", QByteArray("\x01\x02")}})).ip, "");
  EXPECT_FALSE(loadWiredInfo(Reply({{"wiredDhcp_i", "yes"}})).dhcp);
}

// The list reads wifiApInfo<i>_s from index 0 up to the count and stops at the first missing
// index, so index 3 is never read even though the count is 5.
TEST(PagesNetworkLoaders, ScannedNetworksListWhatIsPresent) {
  WifiInfo a, b;
  a.setSsid("a"), a.setSignalStrengthLevel(3);
  b.setSsid("b"), b.setSecurityMode(2);
  QVariantMap m = Reply({{"wifiApCounts_i", 5}});
  m.insert("wifiApInfo0_s", QVariant::fromValue(a));
  m.insert("wifiApInfo1_s", QVariant::fromValue(b));
  m.insert("wifiApInfo3_s", QVariant::fromValue(a));  // after a gap: not reached
  const QList<WifiInfo> got = loadScannedNetworks(m);
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);
  // A value of another kind ends the list; a negative count lists nothing.
  m.insert("wifiApInfo1_s", QString("b|1|1|0"));
  // A string at index 1 stops the list after the first entry.
  EXPECT_EQ(loadScannedNetworks(m).size(), 1);
  EXPECT_TRUE(loadScannedNetworks(Reply({{"wifiApCounts_i", -4}})).isEmpty());
}

TEST(PagesNetworkLoaders, ComboListsAreBoundsChecked) {
  // Combo ids map to item counts; unknown ids have none, and rows outside a list give empty text.
  const ComboLists l = ComboLists::standard();
  EXPECT_EQ(comboItemCount(0, l), 24);
  EXPECT_EQ(comboItemCount(1, l), 60);
  EXPECT_EQ(comboItemCount(4, l), 3);
  EXPECT_EQ(comboItemCount(40, l), 51);
  EXPECT_EQ(comboItemCount(41, l), 4);
  EXPECT_EQ(comboItemCount(42, l), 7);
  EXPECT_EQ(comboItemCount(43, l), 12);
  EXPECT_EQ(comboItemCount(99, l), 0);
  EXPECT_EQ(comboItemText(3, 59, l), "59");
  EXPECT_EQ(comboItemText(41, 3, l), "4th");
  EXPECT_EQ(comboItemText(40, 0, l), "(GMT-12:00) Kwajalein");
  EXPECT_EQ(comboItemText(40, 51, l), "");
  EXPECT_EQ(comboItemText(42, -1, l), "");
  EXPECT_EQ(comboItemText(99, 0, l), "");

  NightModeChoice night;
  TimeZonePage z;
  // Combo 2 sets the schedule stop hour and accepts rows up to 23; row 24 is refused and the hour
  // stays 23.
  EXPECT_TRUE(comboSelectionChanged(2, 23, false, night, z));
  EXPECT_FALSE(comboSelectionChanged(2, 24, false, night, z));
  EXPECT_EQ(night.scheduleStopHour, 23);
  EXPECT_TRUE(comboSelectionChanged(4, 2, false, night, z));
  EXPECT_EQ(night.number, 2);
  // Combo 42 with false changes only the end editor's weekday.
  EXPECT_TRUE(comboSelectionChanged(42, 6, false, night, z));
  EXPECT_EQ(z.endNew.weekday, 6);
  EXPECT_EQ(z.startNew.weekday, 0);
}

// ---------------------------------------------------------------------------------------------
// Upgrade progress

UPGRADE_STATUS_T St(int failed, int reason, int state, int pct) {
  UPGRADE_STATUS_T s;
  s.failed = static_cast<uint8_t>(failed), s.reason = static_cast<uint8_t>(reason), s.status = state,
  s.percentage = pct;
  return s;
}

TEST(PagesNetworkUpgradeStep, ProgressThenEnds) {
  UpgradeProgress p;
  // State 1 is downloading; the step shows it and keeps polling.
  UpgradeStep a = p.step(St(0, 0, 1, 35));
  EXPECT_TRUE(a.show && a.keepPolling);
  EXPECT_EQ(a.percentage, 35);
  EXPECT_EQ(a.progressKey, "downloading");
  // A step shows something only when the status differs from the last one it saw.
  EXPECT_FALSE(p.step(St(0, 0, 1, 35)).show) << "unchanged status shows nothing new";
  UpgradeStep b = p.step(St(0, 0, 3, 80));
  EXPECT_EQ(b.progressKey, "writing Flash");
  EXPECT_EQ(b.percentage, 80);

  // State 4 finishes, stops polling and carries no ending message.
  UpgradeStep fin = UpgradeProgress().step(St(0, 0, 4, 100));
  EXPECT_TRUE(fin.finished);
  EXPECT_EQ(fin.progressKey, "finished");
  EXPECT_TRUE(fin.endKey.isEmpty());
  EXPECT_FALSE(fin.keepPolling);

  // State -1 with percentage -1 waits: it keeps polling and shows nothing.
  UpgradeStep waiting = UpgradeProgress().step(St(0, 0, -1, -1));
  EXPECT_TRUE(waiting.waiting && waiting.keepPolling);
  EXPECT_FALSE(waiting.show);
}

TEST(PagesNetworkUpgradeStep, EndingReasons) {
  struct Row {
    UPGRADE_STATUS_T st;
    const char *end;
  } rows[] = {
      {St(0, 0, 2, -1), "cameraIsAlreadyInTheProcessOfUpgrading.OnlyOneInstanceOfUpgradeIsAllowedAtATime"},
      {St(0, 0, 0, -1), "failed"},
      {St(1, 9, 1, 50), "failed"},
      {St(1, 0, 0, -1), "failed"},
      {St(0, 0, 0, 0), "idle"},
      {St(0, 0, 5, 0), "failed"},
      {St(0, 0, 6, 0), "file Error"},
      {St(0, 0, 7, 0), "model Error"},
      {St(0, 0, 8, 0), "flash Error"},
      {St(0, 0, 9, 0), "download Error"},
      {St(0, 0, 10, 0), "memory Error"},
      {St(0, 0, 11, 0), "unknown Error"},
      {St(0, 0, 0x7fffffff, 0), "unknown Error"},
  };
  // Every row ends polling without finishing: state 2 is the busy text; state 0 is "failed" with
  // percentage -1 and "idle" with 0; a set failed flag fails whatever the state; states 5 to 10
  // have their own texts; 11 and above are unknown.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.end);
    UpgradeStep s = UpgradeProgress().step(r.st);
    EXPECT_EQ(s.endKey.toStdString(), r.end);
    EXPECT_FALSE(s.keepPolling);
    EXPECT_FALSE(s.finished);
  }
}

// ---------------------------------------------------------------------------------------------
// Upgrade progress window

using ostrel::settings::ManualTicker;
using ostrel::settings::testing::ScriptedDialogs;

// The lookup returns each key as its text, so the tests compare keys.
Lookup Keys() {
  return [](std::string_view k) { return QString::fromUtf8(k.data(), static_cast<qsizetype>(k.size())); };
}

class PagesNetworkProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialog owns the ticker once deps move into it, so the raw pointer is taken first.
    auto t = std::make_unique<ManualTicker>();
    ticker_ = t.get();
    UpgradeProgressDialog::Deps deps;
    // The snapshot returns status_, so a test changes status_ and then ticks.
    deps.snapshot = [this] { return status_; };
    deps.ticker = std::move(t);
    deps.lookup = Keys();
    dialog_ = std::make_unique<UpgradeProgressDialog>(dialogs_, std::move(deps));
    dialog_->open();
  }
  ScriptedDialogs::FakeProgress &Window() { return *dialogs_.lastProgress; }

  // dialogs_ is declared before dialog_, so dialog_ is destroyed first while dialogs_ still
  // exists.
  ScriptedDialogs dialogs_;
  UPGRADE_STATUS_T status_ = St(0, 0, -1, -1);
  ManualTicker *ticker_ = nullptr;
  std::unique_ptr<UpgradeProgressDialog> dialog_;
};

TEST_F(PagesNetworkProgressWindow, StaysAtTryingWhileNothingIsReported) {
  ASSERT_TRUE(dialogs_.lastProgress);
  // After 50 ticks with nothing reported, the window still tries with a busy bar.
  EXPECT_EQ(ticker_->tick(50), 50);
  EXPECT_EQ(Window().message, "trying...");
  EXPECT_EQ(Window().percent, -1) << "busy bar";
  EXPECT_TRUE(dialog_->polling());
  // Dismissing the window stops polling.
  Window().dismiss();
  EXPECT_TRUE(dialog_->dismissed());
  EXPECT_FALSE(dialog_->polling());
}

TEST_F(PagesNetworkProgressWindow, ProgressMessagesThenFinishedUntilDismissed) {
  status_ = St(0, 0, 1, 35);
  ticker_->tick();
  // Each message is the key followed by the percentage in brackets, and the bar follows the
  // percentage.
  EXPECT_EQ(Window().message, "downloading (35%)");
  EXPECT_EQ(Window().percent, 35);
  status_ = St(0, 0, 3, 80);
  ticker_->tick();
  EXPECT_EQ(Window().message, "writing Flash (80%)");
  EXPECT_EQ(Window().percent, 80);
  status_ = St(0, 0, 4, 100);
  ticker_->tick();
  EXPECT_EQ(Window().message, "finished (100%)");
  // Finishing stops polling, but the window stays open with its bar.
  EXPECT_FALSE(dialog_->polling());
  EXPECT_TRUE(Window().isOpen()) << "stays until dismissed";
  EXPECT_FALSE(Window().barHidden);
}

TEST_F(PagesNetworkProgressWindow, AFailureEndsWithItsReasonAndHidesTheBar) {
  status_ = St(0, 0, 2, -1);
  ticker_->tick();
  // A failure puts "failed" in the message and the reason in the informative text, and hides the
  // bar.
  EXPECT_EQ(Window().message, "failed");
  EXPECT_EQ(Window().informative, "cameraIsAlreadyInTheProcessOfUpgrading.OnlyOneInstanceOfUpgradeIsAllowedAtATime");
  EXPECT_TRUE(Window().barHidden);
  EXPECT_FALSE(dialog_->polling());
  EXPECT_TRUE(Window().isOpen());
}

// The engine's upgrade reply and progress notices, taken by the link's own reply path into the
// status block, drive the window through the block's snapshot.
TEST(PagesNetworkProgressSeries, UpgradeRepliesAndNoticesDriveTheWindow) {
  ResetSettingsBlocks();
  // markUnset clears the status block, so the dialog starts from "trying...".
  gUpgradeStatus.markUnset();
  // Type 26 builds the accepted reply with its state, and any other type builds a progress notice
  // with its percentage, 0 when none is given.
  auto notice = [](uint8_t type, uint8_t state, std::optional<uint8_t> pct) {
    return type == 26 ? peer::replies::UpgradeAccepted(0, "123456789", state)
                      : peer::replies::UpgradeProgress(0, "123456789", state, pct.value_or(0));
  };
  ScriptedDialogs dialogs;
  auto t = std::make_unique<ManualTicker>();
  ManualTicker *ticker = t.get();
  UpgradeProgressDialog::Deps deps;
  deps.ticker = std::move(t);
  deps.lookup = Keys();
  // No snapshot is set, so the dialog reads gUpgradeStatus, which ApplyReply fills.
  UpgradeProgressDialog dialog(dialogs, std::move(deps));  // reads the real block
  dialog.open();
  ticker->tick();
  EXPECT_EQ(dialogs.lastProgress->message, "trying...");
  ASSERT_TRUE(ApplyReply(notice(26, 0, std::nullopt)));  // accepted
  ticker->tick();
  // An accepted reply with state 0 reads as downloading at 0%.
  EXPECT_EQ(dialogs.lastProgress->message, "downloading (0%)");
  ASSERT_TRUE(ApplyReply(notice(27, 1, 35)));
  ticker->tick();
  EXPECT_EQ(dialogs.lastProgress->message, "downloading (35%)");
  EXPECT_EQ(dialogs.lastProgress->percent, 35);
  ASSERT_TRUE(ApplyReply(notice(27, 3, 80)));
  ticker->tick();
  EXPECT_EQ(dialogs.lastProgress->message, "writing Flash (80%)");
  ASSERT_TRUE(ApplyReply(notice(27, 4, 100)));
  ticker->tick();
  EXPECT_EQ(dialogs.lastProgress->message, "finished (100%)");
  EXPECT_FALSE(dialog.polling());

  // A camera already upgrading for someone else reports no percentage: the busy text.
  gUpgradeStatus.markUnset();
  // Reopening after markUnset starts polling again.
  dialog.open();
  // A percentage of 0xFF gives the busy text.
  ASSERT_TRUE(ApplyReply(notice(27, 1, 0xFF)));
  ticker->tick();
  EXPECT_EQ(dialogs.lastProgress->message, "failed");
  EXPECT_EQ(dialogs.lastProgress->informative,
            "cameraIsAlreadyInTheProcessOfUpgrading.OnlyOneInstanceOfUpgradeIsAllowedAtATime");
  // A refused request.
  gUpgradeStatus.markUnset();
  dialog.open();
  // An accepted reply with state 5 is refused: "failed" with the bar hidden.
  ASSERT_TRUE(ApplyReply(notice(26, 5, std::nullopt)));
  ticker->tick();
  EXPECT_EQ(dialogs.lastProgress->informative, "failed");
  EXPECT_TRUE(dialogs.lastProgress->barHidden);
}

// ---------------------------------------------------------------------------------------------
// Version check

using ostrel::settings::FirmwareCameraFacts;

// Builds a catalogue with one product, keyed by product name, holding its version, devices ("*" by
// default), source and URL.
QVariantMap Catalogue(uint32_t version, const QString &url, const QVariant &devices = "*") {
  QVariantMap product{{"version", version}, {"devices", devices}, {"source", "*"}, {"url", url}};
  return QVariantMap{{"Model X", product}};
}
// Maps the camera's client model id to a catalogue product name.
const QMap<QString, QString> kMapping{{"mx", "Model X"}};

FirmwareCameraFacts Cam(uint32_t fw) {
  FirmwareCameraFacts f;
  f.camID = kCam;
  f.clientModelID = "mx";
  f.fwVersion = fw;
  // A functionByte2 of 0 makes the check show nothing, as the last decision below expects.
  f.functionByte2 = 1;
  return f;
}

TEST(PagesNetworkVersionCheck, Decisions) {
  using Show = VersionCheckDecision::Show;
  // An older camera gets the question, and an equal version gets the latest-version answer.
  EXPECT_EQ(decideVersionCheck(Cam(30700), Catalogue(30800, "http://h/f"), kMapping).show, Show::Question);
  EXPECT_EQ(decideVersionCheck(Cam(30800), Catalogue(30800, "http://h/f"), kMapping).show, Show::Latest);
  // A device list that does not hold the camera still answers "latest".
  EXPECT_EQ(decideVersionCheck(Cam(30700), Catalogue(30800, "http://h/f", QVariantList{"00:11:22:00:00:00"}),
                               kMapping)
                .show,
            Show::Latest)
      << "not applicable also answers";
  QVariantMap otherModel{{"Model Y", Catalogue(30800, "http://h/f").value("Model X")}};
  EXPECT_EQ(decideVersionCheck(Cam(30700), otherModel, kMapping).show, Show::Latest) << "model not in the catalogue";
  // No catalogue, no camera facts, or a camera with functionByte2 of 0 shows nothing.
  EXPECT_EQ(decideVersionCheck(Cam(30700), {}, kMapping).show, Show::Nothing) << "no catalogue fetched yet";
  EXPECT_EQ(decideVersionCheck(std::nullopt, Catalogue(30800, "http://h/f"), kMapping).show, Show::Nothing);
  FirmwareCameraFacts old = Cam(30604);
  old.functionByte2 = 0;
  EXPECT_EQ(decideVersionCheck(old, Catalogue(30800, "http://h/f"), kMapping).show, Show::Nothing);
  EXPECT_EQ(newFirmwareText("123456789", 30800, Keys()), "123456789 camera has new firmware v30800 available.Upgrade it now?");
}

TEST(PagesNetworkVersionCheck, UrlRoom) {
  const QString base = "http://h/";
  EXPECT_TRUE(firmwareUrlOf({{"url", base + QString(95 - base.size(), 'a')}}).has_value());
  EXPECT_FALSE(firmwareUrlOf({{"url", base + QString(97 - base.size(), 'a')}}).has_value());
  // Only http and https pass, in any letter case; a non-string or missing URL is refused.
  EXPECT_FALSE(firmwareUrlOf({{"url", "ftp://h/f"}}).has_value());
  EXPECT_TRUE(firmwareUrlOf({{"url", "HTTPS://h/f"}}).has_value());
  EXPECT_FALSE(firmwareUrlOf({{"url", 5}}).has_value());
  EXPECT_FALSE(firmwareUrlOf({}).has_value());
}

// Counts probes, sends and progress openings; the probe calls its callback only when probeReply is
// set.
struct FlowRig {
  ScriptedDialogs dialogs;
  QVariantMap catalogue;
  std::optional<QVariantMap> probeReply;  // nothing: the probe failed (its own message)
  int probes = 0, sends = 0, progressOpened = 0;
  std::function<int()> send = [] { return 0; };
  // flow is declared last, so every member its lambda captures through this exists when the deps
  // are built.
  VersionCheckFlow flow{[this] {
    VersionCheckFlow::Deps d;
    d.dialogs = &dialogs;
    d.lookup = Keys();
    d.camera = [] { return std::optional<FirmwareCameraFacts>(Cam(30700)); };
    d.jsonCatalogue = [this] { return catalogue; };
    d.clientModelMapping = [] { return kMapping; };
    d.probe = [this](std::function<void(const QVariantMap &)> accepted) {
      ++probes;
      if (probeReply) accepted(*probeReply);
    };
    // Each send call is counted before the test's own send runs.
    d.sendAddressUpgrade = [this] { return ++sends, send(); };
    d.openProgress = [this] { ++progressOpened; };
    return d;
  }()};
};

TEST_F(PagesNetworkWrites, YesThenAnAcceptedProbeSendsTheAddressUpgrade) {
  FlowRig rig;
  rig.catalogue = Catalogue(30800, "http://f/x");
  // A reply of type 139 with code 0 accepts the probe.
  rig.probeReply = Reply({{"msgType_i", 139}, {"responseCode_i", 0}});
  rig.send = [] { return otherSettings_setAdminSettings(kCam, "ad", "pw", 3, 1); };
  rig.dialogs.confirmAnswers = {true};
  rig.flow.check();
  // The only dialog is the confirmation; the probe, the send and the progress window follow it
  // once each.
  ASSERT_EQ(rig.dialogs.shown.size(), 1u);
  EXPECT_EQ(rig.dialogs.shown[0].kind, "confirm");
  EXPECT_EQ(rig.dialogs.shown[0].text, "new firmware available");
  EXPECT_EQ(rig.probes, 1);
  EXPECT_EQ(rig.sends, 1);
  EXPECT_EQ(rig.progressOpened, 1);
  EXPECT_EQ(ToHex(engine_.next()),
            ToHex(Hex("AB CD 00 31 01 19 01 01 00 " ID CRED "F6 0B 68 74 74 70 3A 2F 2F 66 2F 78 00 F7 01 01 20 01 00 " END)));
}

TEST(PagesNetworkVersionCheck, OtherEnds) {
  {  // "cancel": no probe
    FlowRig rig;
    rig.catalogue = Catalogue(30800, "http://f/x");
    // Answering no skips the probe.
    rig.dialogs.confirmAnswers = {false};
    rig.flow.check();
    EXPECT_EQ(rig.probes, 0);
  }
  {  // equal version: the latest-version message, nothing else
    FlowRig rig;
    // The catalogue version equals the camera's 30700, so only the latest-version alert shows.
    rig.catalogue = Catalogue(30700, "http://f/x");
    rig.flow.check();
    EXPECT_EQ(rig.dialogs.alerts(), QStringList{"you are using the latest firmware version"});
    EXPECT_EQ(rig.probes, 0);
  }
  {  // a 97-byte address: "failed", nothing sent
    FlowRig rig;
    rig.catalogue = Catalogue(30800, "http://h/" + QString(88, 'a'));
    rig.probeReply = Reply({{"responseCode_i", 0}});
    rig.dialogs.confirmAnswers = {true};
    rig.flow.check();
    EXPECT_EQ(rig.dialogs.alerts(), QStringList{"failed"});
    EXPECT_EQ(rig.sends, 0);
    EXPECT_EQ(rig.progressOpened, 0);
  }
  {  // the probe refused (reason 26 shows the poll's own message): nothing sent
    FlowRig rig;
    rig.catalogue = Catalogue(30800, "http://f/x");
    // No probeReply is set, so the probe never calls back.
    rig.dialogs.confirmAnswers = {true};
    rig.flow.check();
    EXPECT_EQ(rig.probes, 1);
    EXPECT_EQ(rig.sends, 0);
  }
}

}  // namespace
