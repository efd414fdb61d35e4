// The settings-reply reader: value extents, the key table, the special values, and what ShareData
// publishes.
#include <gtest/gtest.h>

#include <set>

#include "link/settings_reply.h"
#include "link/share_data.h"
#include "model_test_support.h"

using namespace ostrel::link;
using model_test::Hex;
using model_test::Reply;

namespace {

// Passes the QByteArray's bytes and size to ParseSettingsReply unchanged. The tests read an empty
// optional as "rejected as malformed".
std::optional<ParsedSettingsReply> Parse(const QByteArray &d) {
  return ParseSettingsReply(reinterpret_cast<const uint8_t *>(d.constData()), static_cast<size_t>(d.size()));
}

// Returns INT64_MIN when the key is absent and INT64_MIN + 1 when it holds something other than an
// integer. No byte or int32 decodes to either value, so a failed EXPECT_EQ shows which case it
// was.
int64_t Int(const ParsedSettingsReply &r, const std::string &key) {
  auto it = r.values.find(key);
  if (it == r.values.end()) return INT64_MIN;
  const int64_t *v = std::get_if<int64_t>(&it->second);
  return v != nullptr ? *v : INT64_MIN + 1;
}

// Uses marker strings instead of sentinel numbers: "<absent>" for a missing key and "<not text>"
// for a value of another kind.
std::string Text(const ParsedSettingsReply &r, const std::string &key) {
  auto it = r.values.find(key);
  if (it == r.values.end()) return "<absent>";
  const std::string *v = std::get_if<std::string>(&it->second);
  return v != nullptr ? *v : "<not text>";
}

TEST(SettingsReply, ResponseCodeAndMessageType) {
  // TLV 1 carries the window and TLV 2 the camera ID; both come back as fields of the result,
  // r->window and r->camId. msgType_i is taken from the reply's own type, 97, and responseCode_i
  // from TLV 9.
  std::optional<ParsedSettingsReply> r = Parse(Reply(97).U8(1, 6).Text(2, "123456789").U8(9, 0).Bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(Int(*r, "responseCode_i"), 0);
  EXPECT_EQ(Int(*r, "msgType_i"), 97);
  EXPECT_EQ(r->window, 6);
  EXPECT_EQ(r->camId, "123456789");
  // No TLV 10 is sent, so no failed-reason key is stored; keys appear only for variables the reply
  // carries.
  EXPECT_FALSE(r->values.count("failedReason_i"));

  // A patrol reply carries no TLV 9: the type is still there, the result is absent (reads 0).
  r = Parse(Reply(36).U8(1, 6).U8(51, 0x1f).U8(44, 5).U8(42, 3).Text(45, "(1,2)").Bytes());
  // With no TLV 2, camId is empty and no responseCode_i is stored. The patrol values still decode
  // as plain bytes.
  ASSERT_TRUE(r);
  EXPECT_EQ(Int(*r, "msgType_i"), 36);
  EXPECT_EQ(Int(*r, "patrol_points"), 0x1f);
  EXPECT_EQ(Int(*r, "patrol_stayTime"), 5);
  EXPECT_EQ(Int(*r, "patrol_speed"), 3);
  EXPECT_EQ(Text(*r, "pos1_coordinate"), "(1,2)");
  EXPECT_FALSE(r->values.count("responseCode_i"));
  EXPECT_FALSE(r->camId);
}

TEST(SettingsReply, LengthEightTextTakesItsOwnExtent) {
  // 5B 08 'a' 'b' 'c' 00: six bytes, and the next TLV follows right after.
  const QByteArray d = Reply(101).Raw(Hex("5B 08 61 62 63 00")).U8(9, 0).Be32(90, 1).Bytes();
  // Raw writes 0x5B (91, wifiSsid_s) with length byte 8 and only four value bytes. The parser
  // finds the text's end at its NUL, not at eight bytes; otherwise it would swallow TLV 9 and TLV
  // 90, and the two checks after this one would fail.
  std::optional<ParsedSettingsReply> r = Parse(d);
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r, "wifiSsid_s"), "abc");
  EXPECT_EQ(Int(*r, "responseCode_i"), 0);
  EXPECT_EQ(Int(*r, "wifiEnabled_i"), 1);
  // A text longer than eight under length byte 8, as the engine translates camera texts.
  r = Parse(Reply(95).Text8(157, "Wired-dhcp-10").U8(9, 0).Bytes());
  // Text8 writes length byte 8 over a 13-character text; the whole text up to the NUL is kept.
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r, "currentNetworkType_s"), "Wired-dhcp-10");
  EXPECT_EQ(Int(*r, "responseCode_i"), 0);
}

TEST(SettingsReply, SpecialValues) {
  std::optional<ParsedSettingsReply> r =
      Parse(Reply(95).Be32(155, 2).Be32(160, 3).Text8(158, "00:11:22:AA:BB:CC").Tlv(156, Hex("0A 00 00 09")).Bytes());
  // Here 155 = 2 reads as "Not registered", 160 is stored as the text of its number, and 156's
  // four bytes become a dotted address, first byte first: 0A 00 00 09 gives 10.0.0.9.
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r, "registrationStatus_s"), "Not registered");
  EXPECT_EQ(Text(*r, "natType_s"), "3");
  EXPECT_EQ(Text(*r, "macAddr_s"), "00:11:22:AA:BB:CC");
  EXPECT_EQ(Text(*r, "currentIpAddr_s"), "10.0.0.9");
  // A registration value of 1 reads as "Registered".
  r = Parse(Reply(95).Be32(155, 1).Bytes());
  EXPECT_EQ(Text(*r, "registrationStatus_s"), "Registered");

  struct UpRow {
    int32_t seconds;
    const char *text;
  };
  // Uptime in seconds is split into days, hours, minutes and seconds. For example, 90061 = 86400 +
  // 3600 + 60 + 1 gives one of each, and 0 gives all zeros.
  for (const UpRow &row :
       {UpRow{61, "0 day(s) 0 hour(s) 1 min(s) 1 sec(s)"}, UpRow{90061, "1 day(s) 1 hour(s) 1 min(s) 1 sec(s)"},
        UpRow{0, "0 day(s) 0 hour(s) 0 min(s) 0 sec(s)"}}) {
    r = Parse(Reply(129).Be32(115, static_cast<uint32_t>(row.seconds)).Bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(Text(*r, "systemUpTime_s"), row.text) << row.seconds;
  }

  // Clock 116 "14-3-9-8-5-7" becomes "2014/03/09 08:05:07": the year gets 2000 added and the other
  // fields are padded to two digits. Range 114's six fields go, in order, to the six keys of
  // kDstRangeKeys.
  r = Parse(Reply(129).Text8(116, "14-3-9-8-5-7").Text8(114, "2-1-0-9-4-0").Bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r, "currentTime_s"), "2014/03/09 08:05:07");
  const int64_t dst[] = {2, 1, 0, 9, 4, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Int(*r, kDstRangeKeys[i]), dst[i]) << kDstRangeKeys[i];

  // A range cut short stores its fields up to the first missing one; a clock without six fields
  // stores nothing.
  r = Parse(Reply(129).Text8(114, "3-2").Text8(116, "14-3-9").Bytes());
  // "3-2" fills only the first two range keys. "14-3-9" has three of the six clock fields, so
  // currentTime_s is never stored.
  ASSERT_TRUE(r);
  EXPECT_EQ(Int(*r, "dstRangeS0_i"), 3);
  EXPECT_EQ(Int(*r, "dstRangeS1_i"), 2);
  EXPECT_FALSE(r->values.count("dstRangeS2_i"));
  EXPECT_FALSE(r->values.count("currentTime_s"));
}

TEST(SettingsReply, TextsOfAnyLengthAreReadWithinBounds) {
  // Far beyond the 60 characters a fixed buffer once held.
  const QByteArray clock = "14-3-9-8-5-7" + QByteArray(200, ' ');
  const QByteArray ssid = QByteArray(120, 'n') + "|4|2|0";
  std::optional<ParsedSettingsReply> r = Parse(Reply(101).Text8(116, clock).Text8(161, ssid).Bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(Text(*r, "currentTime_s"), "2014/03/09 08:05:07");
  auto it = r->values.find("wifiApInfo0_s");
  ASSERT_NE(it, r->values.end());
  EXPECT_EQ(std::get<WifiEntry>(it->second), (WifiEntry{std::string(120, 'n'), 4, 2}));
}

TEST(SettingsReply, WifiEntries) {
  // In each 161 text, the name is everything left of the last three "|"-separated numbers. The
  // WifiEntry holds the name and the first two of those numbers; for example, "home|5|2|0" gives
  // {"home", 5, 2}.
  std::optional<ParsedSettingsReply> r =
      Parse(Reply(101).U8(9, 0).Text8(161, "home|5|2|0").Text8(161, "a|b|net|3|1|0").Text8(161, "|1|1|1").Bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<WifiEntry>(r->values.at("wifiApInfo0_s")), (WifiEntry{"home", 5, 2}));
  // A name holding "|": the three numbers are taken from the right.
  EXPECT_EQ(std::get<WifiEntry>(r->values.at("wifiApInfo1_s")), (WifiEntry{"a|b|net", 3, 1}));
  // The third entry has an empty name and is not stored, so wifiApCounts_i counts only the two
  // entries that were kept.
  EXPECT_FALSE(r->values.count("wifiApInfo2_s"));  // no name
  EXPECT_EQ(Int(*r, "wifiApCounts_i"), 2);
  // With no 161 entries, no count key is written at all, unlike the schedule count below.
  r = Parse(Reply(101).U8(9, 0).Bytes());
  EXPECT_FALSE(r->values.count("wifiApCounts_i"));
}

TEST(SettingsReply, ScheduleEntries) {
  // Each 154 text holds action, method, weekday mask, start and end, split on "-". "1-1-1-100" has
  // only four fields and is dropped. The third entry therefore lands at index 1: indexes count
  // only stored entries.
  std::optional<ParsedSettingsReply> r = Parse(Reply(121)
                                                   .Text8(154, "5-2-127-1425373507--1")
                                                   .Text8(154, "1-1-1-100")
                                                   .Text8(154, "16-4-0-1425373507-1425377107")
                                                   .Bytes());
  ASSERT_TRUE(r);
  // "--1": the end time is -1 as the engine printed it, the unsigned 4294967295.
  EXPECT_EQ(std::get<ScheduleEntry>(r->values.at("scheduleEvent0_s")),
            (ScheduleEntry{5, 2, 127, 1425373507u, 4294967295u}));
  EXPECT_EQ(std::get<ScheduleEntry>(r->values.at("scheduleEvent1_s")),
            (ScheduleEntry{16, 4, 0, 1425373507u, 1425377107u}));
  // scheduleEventCounts_i matches the stored entries: 2 here, and 0 for a reply with no 154 at
  // all.
  EXPECT_FALSE(r->values.count("scheduleEvent2_s"));
  EXPECT_EQ(Int(*r, "scheduleEventCounts_i"), 2);
  r = Parse(Reply(121).U8(9, 0).Bytes());
  EXPECT_EQ(Int(*r, "scheduleEventCounts_i"), 0);
}

TEST(SettingsReply, TemperatureRecordsWholeOrEmpty) {
  // Byte i holds i * 7 cut to eight bits, so any offset has a known value: data[5] is 35.
  QByteArray block(724, '\0');
  for (int i = 0; i < block.size(); ++i) block[i] = char(i * 7);
  // i * 7 is 0 at index 0; 0x55 makes the first row's lead byte non-zero, so it differs from the
  // zero-led row.
  block[0] = char(0x55);
  struct Row {
    const char *name;
    QByteArray bytes;
    size_t stored;
  };
  QByteArray zero_led = block;
  zero_led[0] = 0;
  // Row by row: 724 bytes are stored whole whether or not they start with zero. A single zero byte
  // stores an empty record, and the Be32 values after it still parse, so the cursor moved past
  // just that byte.
  const Row rows[] = {
      {"724 bytes", Reply(159).U8(9, 0).Tlv(228, block, 8).U8(9, 0).Bytes(), 724},
      {"724 bytes starting with zero", Reply(159).U8(9, 0).Tlv(228, zero_led, 8).Bytes(), 724},
      {"a single zero byte", Reply(159).U8(9, 0).Tlv(228, Hex("00"), 8).Be32(200, 1).Be32(225, 2).Bytes(), 0},
  };
  for (const Row &row : rows) {
    std::optional<ParsedSettingsReply> r = Parse(row.bytes);
    ASSERT_TRUE(r) << row.name;
    const auto &data = std::get<std::vector<uint8_t>>(r->values.at("Temperaturerecords_d"));
    EXPECT_EQ(data.size(), row.stored) << row.name;
    // Checks the contents only for rows that stored the full record.
    if (row.stored == 724) {
      EXPECT_EQ(data[5], uint8_t(35)) << row.name;
    }
    // TLV 9 is placed before 228, and in the first row after it too; responseCode_i must still
    // read 0, so the record does not hide what surrounds it.
    EXPECT_EQ(Int(*r, "responseCode_i"), 0) << row.name;
  }
  // Non-zero but short of 724 bytes: the value crosses the end.
  EXPECT_FALSE(Parse(Reply(159).Tlv(228, block.left(100), 8).Bytes()));
}

TEST(SettingsReply, MalformedRepliesGiveNothing) {
  // The text TLV ends without the NUL the parser needs to find its end.
  QByteArray no_nul = Reply(101).Tlv(91, "abcdef", 8).Bytes(false);  // a text without its NUL at the end
  EXPECT_FALSE(Parse(no_nul));
  // After the length byte is changed, the 117 value claims more bytes than remain, and the whole
  // reply is rejected rather than read in part.
  QByteArray crossing = Reply(97).U8(9, 0).Be32(117, 1).Bytes();
  crossing[crossing.size() - 8] = char(0x40);  // 117's length byte past the end
  EXPECT_FALSE(Parse(crossing));
  EXPECT_FALSE(Parse(Hex("AB CD 00 10 01 61 09 01 00")));
}

TEST(SettingsReply, ShortAndUnknownValuesAreSkippedAndLogged) {
  model_test::LogCatcher log(LOG_ERR_DETAIL);
  // 117 is an int32 variable sent with one byte, and 250 (0xfa) is in no table. Both are logged
  // and skipped, and parsing goes on: TLV 9 after them is still read.
  std::optional<ParsedSettingsReply> r = Parse(Reply(97).U8(117, 1).U8(250, 3).U8(9, 0).Bytes());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->values.count("wiredDhcp_i"));
  EXPECT_EQ(Int(*r, "responseCode_i"), 0);
  EXPECT_TRUE(log.Has("variable 117 with 1 value bytes, 4 needed")) << log.All();
  EXPECT_TRUE(log.Has("unknown type = 0xfa")) << log.All();
}

// The key table, written out again from the settings windows' contract: one row per variable,
// a sample value, and what the store must hold. Byte versus int32 and the address's octet order
// show in the decoded values.
enum class Kind { Text, Byte, Int32, Address };
// One expected variable: its number, the key it must be stored under, and how its value is
// decoded.
struct KeyRow {
  uint8_t var;
  const char *key;
  Kind kind;
};
// clang-format off
const KeyRow kContract[] = {
    {2, "camID_s", Kind::Text}, {3, "videoPlayPassword_s", Kind::Text}, {9, "responseCode_i", Kind::Byte},
    {10, "failedReason_i", Kind::Byte}, {42, "patrol_speed", Kind::Byte}, {44, "patrol_stayTime", Kind::Byte},
    {45, "pos1_coordinate", Kind::Text}, {46, "pos2_coordinate", Kind::Text}, {47, "pos3_coordinate", Kind::Text},
    {48, "pos4_coordinate", Kind::Text}, {49, "pos5_coordinate", Kind::Text}, {51, "patrol_points", Kind::Byte},
    {54, "irMode_i", Kind::Byte}, {55, "irScheduleStartHour_i", Kind::Byte}, {56, "irScheduleStartMin_i", Kind::Byte},
    {57, "irScheduleStopHour_i", Kind::Byte}, {58, "irScheduleStopMin_i", Kind::Byte},
    {59, "irManualIrOn_i", Kind::Byte}, {60, "irCurrentState_i", Kind::Byte},
    {84, "irNumbersSupported_i", Kind::Byte}, {85, "irNumbers_i", Kind::Byte},
    {90, "wifiEnabled_i", Kind::Int32}, {91, "wifiSsid_s", Kind::Text}, {92, "wifiSecurityMode_i", Kind::Int32},
    {93, "wifiWepEncrypt_i", Kind::Int32}, {94, "wifiWepKey_s", Kind::Text}, {95, "wifiWpaEncrypt_i", Kind::Int32},
    {96, "wifiWpaKey_s", Kind::Text}, {108, "motionTriggerType_i", Kind::Int32},
    {109, "loginUsername_s", Kind::Text}, {110, "loginPassword_s", Kind::Text}, {112, "timeZone_i", Kind::Int32},
    {113, "daylightSavingTime_i", Kind::Int32}, {117, "wiredDhcp_i", Kind::Int32},
    {118, "wiredIpAddr_s", Kind::Address}, {119, "wiredNetmask_s", Kind::Address},
    {120, "wiredGateway_s", Kind::Address}, {121, "wiredDns1_s", Kind::Address}, {122, "wiredDns2_s", Kind::Address},
    {124, "wifiTest_i", Kind::Int32}, {125, "wifiDhcp_i", Kind::Int32}, {126, "wifiIpAddr_s", Kind::Address},
    {127, "wifiNetmask_s", Kind::Address}, {128, "wifiGateway_s", Kind::Address}, {129, "wifiDns1_s", Kind::Address},
    {130, "wifiDns2_s", Kind::Address}, {131, "pppoeEnable_i", Kind::Int32}, {132, "pppoeUsername_s", Kind::Text},
    {133, "pppoePassword_s", Kind::Text}, {134, "motionSensitivity_i", Kind::Int32}, {135, "emailAlarm_i", Kind::Int32},
    {136, "emailRecipient1_s", Kind::Text}, {137, "emailRecipient2_s", Kind::Text},
    {138, "emailRecipient3_s", Kind::Text}, {139, "smtpServer_s", Kind::Text}, {140, "smtpPort_i", Kind::Int32},
    {141, "smtpUsername_s", Kind::Text}, {142, "smtpPassword_s", Kind::Text}, {143, "diNormalStatus_i", Kind::Int32},
    {144, "diCurrentStatus_i", Kind::Int32}, {145, "doNormalStatus_i", Kind::Int32},
    {146, "doCurrentStatus_i", Kind::Int32}, {147, "doAlarmTrigger_i", Kind::Int32},
    {148, "doAlarmDuration_i", Kind::Int32}, {149, "sdRecording_i", Kind::Int32}, {150, "sdFullOption_i", Kind::Int32},
    {151, "sdStatus_i", Kind::Int32}, {152, "sdCapacity_i", Kind::Int32}, {153, "sdAvailable_i", Kind::Int32},
    {156, "currentIpAddr_s", Kind::Address}, {157, "currentNetworkType_s", Kind::Text}, {158, "macAddr_s", Kind::Text},
    {159, "wifiMacAddr_s", Kind::Text}, {162, "smtpUseUserAccount_i", Kind::Int32},
    {167, "soundAlarmStatus_i", Kind::Int32}, {168, "soundAlarmSensitivity_i", Kind::Int32},
    {169, "pirStatus_i", Kind::Int32}, {170, "currentTemperature_i", Kind::Int32},
    {171, "highTemperature_i", Kind::Int32}, {172, "lowTemperature_i", Kind::Int32},
    {173, "temperatureType_i", Kind::Int32}, {174, "temperatureAlarm_i", Kind::Int32},
    {175, "temperatureAlarmStatus_i", Kind::Int32}, {176, "cameraName_s", Kind::Text},
    {181, "spkAlarmTrigger_i", Kind::Int32}, {182, "spkAlarmLoopTimes_i", Kind::Int32},
    {229, "CloudSelect_i", Kind::Int32}, {230, "CloudRecordingOption_i", Kind::Int32},
    {231, "CloudKeepDays_i", Kind::Int32}, {232, "CloudLeftFreeSpace_i", Kind::Int32},
    {233, "CloudFullOption_i", Kind::Int32}, {234, "CloudStatus_i", Kind::Int32},
    {235, "NasIpAddress_s", Kind::Address}, {236, "NasServerName_s", Kind::Text},
    {237, "NasSharedFolder_s", Kind::Text}, {238, "NasAccessAccount_s", Kind::Text},
    {239, "NasAccessPassword_s", Kind::Text}, {240, "DropboxToken_s", Kind::Text},
    {241, "DropboxTokenSecret_s", Kind::Text},
};
// The variables whose values take a form of their own (tested above).
const uint8_t kSpecialVars[] = {114, 115, 116, 154, 155, 160, 161, 164, 228};
// clang-format on

TEST(SettingsKeyTable, EveryVariableDecodesToItsKey) {
  for (const KeyRow &row : kContract) {
    // Builds a reply of type 129 carrying just this one variable.
    Reply reply(129);
    switch (row.kind) {
      case Kind::Text:
        reply.Text8(row.var, "v-1");
        break;
      case Kind::Byte:
        reply.U8(row.var, 200);
        break;
      // FF 02 03 04 has its top bit set. Read as a big-endian signed int32 it must come back
      // negative, which checks both the byte order and the sign.
      case Kind::Int32:
        reply.Tlv(row.var, Hex("FF 02 03 04"));
        break;
      case Kind::Address:
        reply.Tlv(row.var, Hex("C0 A8 01 14"));
        break;
    }
    std::optional<ParsedSettingsReply> r = Parse(reply.Bytes());
    ASSERT_TRUE(r) << int(row.var);
    switch (row.kind) {
      case Kind::Text:
        EXPECT_EQ(Text(*r, row.key), "v-1") << int(row.var);
        break;
      // 200 is above 127, so a byte read as signed would fail here.
      case Kind::Byte:
        EXPECT_EQ(Int(*r, row.key), 200) << int(row.var);
        break;
      case Kind::Int32:
        EXPECT_EQ(Int(*r, row.key), int32_t(0xFF020304)) << int(row.var);
        break;
      case Kind::Address:
        EXPECT_EQ(Text(*r, row.key), "192.168.1.20") << int(row.var);
        break;
    }
    // One key besides the type and the schedule count, which every reply holds.
    EXPECT_EQ(r->values.size(), 3u) << int(row.var);
  }
}

TEST(SettingsKeyTable, TheTableHoldsExactlyTheContract) {
  // The test fails if a variable is missing from kSettingKeyRows or extra in it.
  std::set<unsigned> want;
  for (const KeyRow &row : kContract) want.insert(row.var);
  for (uint8_t v : kSpecialVars) want.insert(v);
  std::set<unsigned> have;
  // insert(...).second is false for a variable listed twice in the table, so duplicates fail on
  // their own before the set comparison.
  for (const SettingKeyRow &row : kSettingKeyRows) EXPECT_TRUE(have.insert(row.var).second) << int(row.var);
  EXPECT_EQ(have, want);
}

// ---- ShareData: publishing and the supported-types notice ----

class ShareDataSettings : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    ShareData::Options o;
    // No listener is started: each test passes datagrams straight to handleDatagram and reads
    // spies right after it returns, without waiting on any event loop.
    o.startListener = false;
    model_ = std::make_unique<ShareData>(o);
  }
  void TearDown() override {
    // The model is destroyed before DataFolders tears down.
    model_.reset();
    DataFolders::TearDown();
  }
  std::unique_ptr<ShareData> model_;
};

TEST_F(ShareDataSettings, PublishesTheWholeReply) {
  model_test::Spy<const SettingsReply &> arrived(model_.get(), &ShareData::settingsReplyArrived);
  // handleDatagram parses the reply and, in the same call, replaces the store and emits
  // settingsReplyArrived.
  model_->handleDatagram(Reply(101)
                             .U8(1, 6)
                             .Text(2, "123456789")
                             .U8(9, 0)
                             .Text8(161, "home|5|2|0")
                             .Text8(154, "5-2-127-0-3600")
                             .Text8(94, "wepkey")
                             .Bytes());
  ASSERT_EQ(arrived.count(), 1);
  const SettingsReply reply = arrived.arg<0>(0);
  EXPECT_EQ(reply.msgType, 101);
  EXPECT_EQ(reply.window, 6);
  EXPECT_EQ(reply.camID, QStringLiteral("123456789"));
  // The signal's values and AnySettingsData hold the same map, so a listener and a later reader
  // see one reply.
  EXPECT_EQ(reply.values, model_->AnySettingsData());
  const QVariantMap &v = model_->AnySettingsData();
  EXPECT_EQ(v.value(QStringLiteral("wifiWepKey_s")).toString(), QStringLiteral("wepkey"));
  // Parser entries come out of the QVariantMap as WifiInfo and ScheduleInfo. Schedule times are
  // seconds since the epoch in UTC: start 0 and end 3600.
  const WifiInfo wifi = v.value(QStringLiteral("wifiApInfo0_s")).value<WifiInfo>();
  EXPECT_EQ(wifi.ssid(), QStringLiteral("home"));
  EXPECT_EQ(wifi.signalStrengthLevel(), 5);
  const ScheduleInfo s = v.value(QStringLiteral("scheduleEvent0_s")).value<ScheduleInfo>();
  EXPECT_EQ(s.event_action(), 5u);
  EXPECT_EQ(s.schedule_method(), 2);
  EXPECT_EQ(s.weekday_flag(), 127);
  EXPECT_EQ(s.startDate(), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
  EXPECT_EQ(s.endDate().toSecsSinceEpoch(), 3600);
  // An absent key reads as 0.
  EXPECT_EQ(v.value(QStringLiteral("failedReason_i")).toInt(), 0);
  EXPECT_FALSE(v.contains(QStringLiteral("failedReason_i")));
}

TEST_F(ShareDataSettings, MalformedReplyLeavesTheStoreAsItWas) {
  // A good reply first, so there is a store worth keeping.
  model_->handleDatagram(Reply(97).U8(9, 0).Be32(117, 1).Bytes());
  const QVariantMap before = model_->AnySettingsData();
  model_test::Spy<const SettingsReply &> arrived(model_.get(), &ShareData::settingsReplyArrived);
  // Chopping 4 bytes cuts inside the 118 text, which loses its NUL.
  QByteArray bad = Reply(97).U8(9, 1).Text8(118, "x").Bytes();
  bad.chop(4);  // cut inside the text: its NUL is gone
  // The length byte is set to the new size minus the four leading bytes, so the header still
  // agrees with the datagram. The missing NUL is then the only fault, and the test checks that
  // this alone rejects the reply.
  bad[3] = char(bad.size() - 4);
  model_->handleDatagram(bad);
  EXPECT_EQ(arrived.count(), 0);
  EXPECT_EQ(model_->AnySettingsData(), before);
}

TEST_F(ShareDataSettings, SupportedTypesNotice) {
  model_test::Spy<const QString &> notice(model_.get(), &ShareData::sendQueryingForGetAllSupportedTypes);
  // No camera record: only the types count.
  model_->handleDatagram(Reply(89).U8(1, 15).Text(2, "123456789").U8(9, 0).U8(164, 45).U8(164, 47).Bytes());
  // A type-89 reply with 164 entries sends one notice. STC_i is stored as the count of types, and
  // ST0_i, ST1_i, and so on hold the types in order.
  ASSERT_EQ(notice.count(), 1);
  EXPECT_EQ(notice.arg<0>(0), QStringLiteral("3"));
  EXPECT_EQ(model_->AnySettingsData().value(QStringLiteral("STC_i")).toInt(), 2);
  EXPECT_EQ(model_->AnySettingsData().value(QStringLiteral("ST1_i")).toInt(), 47);

  // A record whose function version has both 0x44 bits adds the SD-card feature to type 64.
  model_->AddCamInfo(QStringLiteral("234567891"), 131, true, {}, 0x44, 0, QString(), 0);
  // The record added just before this for "234567891" has a function version of 0x44, which
  // changes the notice's value for type 64 from what the bare type would give.
  model_->handleDatagram(Reply(89).Text(2, "234567891").U8(9, 0).U8(164, 64).Bytes());
  ASSERT_EQ(notice.count(), 2);
  EXPECT_EQ(notice.arg<0>(1), QString::number(0x50));

  // A camera ID that is not nine characters: the notice comes with no feature set.
  model_->handleDatagram(Reply(89).Text(2, "12345").U8(9, 0).U8(164, 45).Bytes());
  // The notice is still sent, but with a null string.
  ASSERT_EQ(notice.count(), 3);
  EXPECT_TRUE(notice.arg<0>(2).isNull());

  // No supported types (a failed query): no count, no notice.
  model_->handleDatagram(Reply(89).Text(2, "123456789").U8(9, 1).U8(10, 5).Bytes());
  // Type 89 with TLV 9 = 1 and no 164 sends nothing. STC_i from the earlier reply is gone too:
  // each reply replaces the store and does not add to it.
  EXPECT_EQ(notice.count(), 3);
  EXPECT_FALSE(model_->AnySettingsData().contains(QStringLiteral("STC_i")));

  // The same types in another reply only store their keys.
  model_->handleDatagram(Reply(95).Text(2, "123456789").U8(9, 0).U8(164, 45).U8(164, 47).Bytes());
  // Only type 89 sends the notice; other reply types store ST keys and the count the same way.
  EXPECT_EQ(notice.count(), 3);
  EXPECT_EQ(model_->AnySettingsData().value(QStringLiteral("ST0_i")).toInt(), 45);
  EXPECT_EQ(model_->AnySettingsData().value(QStringLiteral("STC_i")).toInt(), 2);
}

}  // namespace
