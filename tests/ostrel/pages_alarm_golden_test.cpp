// What the alarm, storage and schedule pages put on the wire: each apply fills the settings block,
// the request builder sends it, and the datagram read where the engine listens carries exactly
// the variables the page means to write.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QTimeZone>
#include <map>
#include <vector>

#include "link/settings_requests.h"
#include "link_harness.h"
#include "settings/pages/alarm_apply.h"
#include "settings/pages/interlocks.h"
#include "settings/pages/nas_page.h"

namespace {

using namespace linktest;
using namespace ostrel::pages;
using Applied = std::pair<CloudPatch, CloudState>;
using ostrel::link::ScheduleInfo;
using ostrel::link::otherSettings_SetDropBoxSettings;
using ostrel::link::otherSettings_setScheduleSettings;

// Camera identifier passed to every request builder call below, always the same nine-character
// value.
const char kCam[] = "123456789";

// One type-length-value entry as Tlvs cuts it from a datagram: a one-byte type and its value
// bytes, the length being the value's size.
struct Tlv {
  uint8_t type;
  Bytes value;
};

// The TLVs after the header, up to the closing 254; empty on a malformed datagram.
std::vector<Tlv> Tlvs(const Bytes &d) {
  std::vector<Tlv> out;
  // A datagram needs the six header bytes and the two leading marker bytes; anything else yields
  // no entries, so the page checks fail instead of reading unrelated bytes.
  if (d.size() < 6 || d[0] != 0xAB || d[1] != 0xCD) return {};
  size_t p = 6;
  while (p + 2 <= d.size()) {
    // Each entry is a type byte, then a length byte, then the value, so no value can exceed 255
    // bytes.
    const uint8_t t = d[p], n = d[p + 1];
    // A length that runs past the end means a truncated datagram, and the whole parse is dropped,
    // not just the tail.
    if (p + 2 + n > d.size()) return {};
    out.push_back({t, Bytes(d.begin() + long(p + 2), d.begin() + long(p + 2 + n))});
    // Type 254 closes the list and is kept in the result; PageVars is what filters it out again.
    if (t == 254) return out;
    p += 2 + n;
  }
  // Running out of bytes before a 254 entry also counts as malformed, so only a terminated
  // datagram yields any entries.
  return {};
}

// The page's own variables: header TLVs (window, camera, credentials) and the end left out.
std::vector<int> PageVars(const std::vector<Tlv> &tlvs) {
  std::vector<int> out;
  for (const Tlv &t : tlvs)
    if (t.type != 1 && t.type != 2 && t.type != 14 && t.type != 15 && t.type != 254) out.push_back(t.type);
  return out;
}

// Returns the first entry with that type, or null when none has it; a repeated type only ever
// yields its first value.
const Tlv *Find(const std::vector<Tlv> &tlvs, int type) {
  for (const Tlv &t : tlvs)
    if (t.type == type) return &t;
  return nullptr;
}

// Reads the first four bytes as a big-endian unsigned value, e.g. {0,0,0,0x11} gives 0x11; the
// caller must pass at least four bytes.
uint32_t Be32(const Bytes &b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// Starts the link harness and a capture on the engine's port, so every request the builders send
// lands in engine_ for Sent to read.
class PagesAlarmGolden : public ::testing::Test {
 protected:
  // A capture that could not open, or a link start that returns anything but 0, stops the test
  // before any request is built.
  void SetUp() override {
    ASSERT_TRUE(engine_.ok());
    ASSERT_EQ(link_.start(), 0);
  }
  // Takes the next captured datagram, checks that byte 5 holds the expected request type and
  // parses its entries; a datagram shorter than the header records a failure and yields no
  // entries.
  std::vector<Tlv> Sent(int type) {
    const Bytes got = engine_.next();
    EXPECT_GE(got.size(), 6u);
    if (got.size() < 6) return {};
    EXPECT_EQ(got[5], type);
    return Tlvs(got);
  }
  LinkHarness link_;
  // Declared after link_, and members are initialised in declaration order, so the harness config
  // holding the engine port is already built when this reads it.
  Capture engine_{link_.config.engine_port};
};

// With sending off, only three page variables go out although a recipient is set: the recipient
// never reaches the wire.
TEST_F(PagesAlarmGolden, EmailOffCarriesTriggerSensitivityAndMailFlagOnly) {
  EmailState s;
  s.emailTriggerOn = true;
  s.motionTriggerOn = true;
  s.motionSensitivity = 3;
  s.sendEmailOn = false;
  s.recipient1 = "someone@example.org";
  // Committing only fills the settings block; nothing is sent until a request builder runs
  // afterwards.
  commitEmailPatch(applyEmail(s, 101));
  // The tests pair the builder's last argument with a request type: 1 gives 110, 2 gives 122, 3
  // gives 118, 5 gives 148.
  otherSettings_setScheduleSettings(kCam, "ad", "pw", 1);
  const auto tlvs = Sent(110);
  EXPECT_EQ(PageVars(tlvs), (std::vector<int>{108, 134, 135}));
  // Type 108 holds the trigger bits written by the page: motion alone gives 1.
  EXPECT_EQ(Be32(Find(tlvs, 108)->value), 1u);
  EXPECT_EQ(Be32(Find(tlvs, 134)->value), 3u);
}

TEST_F(PagesAlarmGolden, EmailOnCarriesRecipientsAndAccount) {
  EmailState s;
  s.emailTriggerOn = s.sendEmailOn = true;
  s.motionTriggerOn = s.pirTriggerOn = true;
  // Sixty characters are more than the field holds, so type 136 arrives cut to 51 bytes plus a
  // zero.
  s.recipient1 = QString(60, 'r');
  s.useBuiltinSmtpServer = false;
  commitEmailPatch(applyEmail(s, 101));
  otherSettings_setScheduleSettings(kCam, "ad", "pw", 1);
  const auto tlvs = Sent(110);
  EXPECT_EQ(PageVars(tlvs), (std::vector<int>{108, 134, 135, 136, 137, 138, 139, 140, 141, 142, 162}));
  // Motion and PIR together write 0x11, the same value the loaders test expects from the boxes.
  EXPECT_EQ(Be32(Find(tlvs, 108)->value), 0x11u);
  EXPECT_EQ(Find(tlvs, 136)->value.size(), 52u) << "51 bytes and the terminating zero";
  // Type 162 is 1 because the built-in SMTP server is off and the model argument is 101.
  EXPECT_EQ(Be32(Find(tlvs, 162)->value), 1u);
}

// The schedule table goes out whole, whatever the number of entries, as the single variable 154.
TEST_F(PagesAlarmGolden, ScheduleTableTravelsAs196Bytes) {
  QList<ScheduleInfo> list;
  for (int i = 0; i < 3; ++i) {
    ScheduleInfo e;
    e.setEvent_action(0x48);
    e.setSchedule_method(2);
    e.setWeekday_flag(0x41);
    // The start carries 999 ms plus i; the wire keeps whole seconds only, which the check on bytes
    // 12 to 15 shows.
    e.setStartDate(QDateTime::fromMSecsSinceEpoch(1398931200LL * 1000 + 999 + i, QTimeZone::utc()));
    e.setEndDate(QDateTime::fromSecsSinceEpoch(1398964200, QTimeZone::utc()));
    list << e;
  }
  ASSERT_TRUE(commitScheduleTable(list));
  otherSettings_setScheduleSettings(kCam, "ad", "pw", 2);
  const auto tlvs = Sent(122);
  EXPECT_EQ(PageVars(tlvs), (std::vector<int>{154}));
  const Bytes &t = Find(tlvs, 154)->value;
  // 196 bytes are a four-byte count plus twelve 16-byte entries: 4 + 12 * 16 = 196.
  ASSERT_EQ(t.size(), 196u);
  EXPECT_EQ(Be32(Bytes(t.begin(), t.begin() + 4)), 3u);
  // Entry 0 starts at offset 4: its action as four big-endian bytes, then the method at 10 and the
  // weekday mask at 11.
  EXPECT_EQ(Be32(Bytes(t.begin() + 4, t.begin() + 8)), 0x48u);
  EXPECT_EQ(t[10], 2);
  EXPECT_EQ(t[11], 0x41);
  EXPECT_EQ(Be32(Bytes(t.begin() + 12, t.begin() + 16)), 1398931200u) << "fraction dropped";
  // Every byte after the three used entries, from offset 4 + 48 = 52 to 195, must be zero.
  for (size_t i = 4 + 3 * 16; i < 196; ++i) EXPECT_EQ(t[i], 0) << i;
  QList<ScheduleInfo> thirteen;
  for (int i = 0; i < 13; ++i) thirteen << list[0];
  // Thirteen entries exceed the twelve slots, so the commit is refused.
  EXPECT_FALSE(commitScheduleTable(thirteen));
}

// Recording type and the circular flag go out as 149 and 150, the flag as 1.
TEST_F(PagesAlarmGolden, SdCardCarriesRecordingAndFullOption) {
  SdState s;
  s.recordingType = 2;
  s.isCircularWhenFull = true;
  commitSdPatch(applySd(s));
  otherSettings_setScheduleSettings(kCam, "ad", "pw", 3);
  const auto tlvs = Sent(118);
  EXPECT_EQ(PageVars(tlvs), (std::vector<int>{149, 150}));
  EXPECT_EQ(Be32(Find(tlvs, 149)->value), 2u);
  EXPECT_EQ(Be32(Find(tlvs, 150)->value), 1u);
}

TEST_F(PagesAlarmGolden, AlarmTestCarriesTheTestFlagAndTheApplyDoesNot) {
  SpeakerState s;
  s.trigger_types = 4;
  s.loop_times = 2;
  // The speaker test write adds its own flag, 183, set to 1, beside the trigger and loop
  // variables.
  commitSpeakerTest(speakerTestWrite(s));
  otherSettings_setScheduleSettings(kCam, "ad", "pw", 5);
  auto tlvs = Sent(148);
  EXPECT_EQ(PageVars(tlvs), (std::vector<int>{181, 182, 183}));
  EXPECT_EQ(Be32(Find(tlvs, 183)->value), 1u);
  s.speakerAlarmDisableOn = false;
  s.motionTriggerOn = true;
  // The page's own apply sends the same request type with 183 absent.
  commitSpeakerPatch(applySpeaker(s));
  otherSettings_setScheduleSettings(kCam, "ad", "pw", 5);
  tlvs = Sent(148);
  EXPECT_EQ(PageVars(tlvs), (std::vector<int>{181, 182}));
}

TEST_F(PagesAlarmGolden, NasCarriesItsAddressAndDropboxNone) {
  CloudState nas;
  nas.cloudRecordingOption = 2;
  nas.cloudFullOption = 1;
  // The form fields are by-days flag, limit, address, folder, account and password, in the order
  // the loaders test uses them.
  auto r = applyNasCloud(nas, NasForm{false, "20", "10.0.0.9", "share", "acct", "secret"}, {});
  ASSERT_TRUE(std::holds_alternative<Applied>(r));
  commitCloudPatch(std::get<Applied>(r).first);
  // Request 162 opens with entry type 1 carrying the single byte 1, ahead of the page's variables.
  otherSettings_SetDropBoxSettings(kCam, "ad", "pw", 0);
  auto tlvs = Sent(162);
  ASSERT_FALSE(tlvs.empty());
  EXPECT_EQ(tlvs[0].type, 1);
  EXPECT_EQ(tlvs[0].value, Bytes{1});
  EXPECT_EQ(PageVars(tlvs), (std::vector<int>{229, 230, 231, 232, 233, 235, 237, 238, 239}));
  EXPECT_EQ(Find(tlvs, 235)->value, (Bytes{10, 0, 0, 9}));

  // Reset the blocks so the NAS values written above cannot leak into the Dropbox datagram.
  ostrel::link::ResetSettingsBlocks();
  CloudState dropbox;
  dropbox.cloudSelect = 1;
  dropbox.dropboxToken = "token";
  r = applyNasCloud(dropbox, NasForm{false, "500", "", "", "", ""}, {});
  ASSERT_TRUE(std::holds_alternative<Applied>(r));
  commitCloudPatch(std::get<Applied>(r).first);
  otherSettings_SetDropBoxSettings(kCam, "ad", "pw", 0);
  tlvs = Sent(162);
  // With Dropbox selected, the NAS variables from 235 on are gone and only 229 to 233 remain.
  EXPECT_EQ(PageVars(tlvs), (std::vector<int>{229, 230, 231, 232, 233}));
}

}  // namespace
