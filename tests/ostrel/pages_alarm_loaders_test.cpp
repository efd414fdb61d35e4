// The alarm, storage and NAS/cloud pages as data: loaders from a reply, the check-box interlock
// table, and the applies with their messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "link/settings_blocks.h"
#include "settings/pages/alarm_apply.h"
#include "settings/pages/alarm_loaders.h"
#include "settings/pages/interlocks.h"
#include "settings/pages/nas_page.h"

namespace {

using namespace ostrel::pages;
using Applied = std::pair<CloudPatch, CloudState>;
using ostrel::panel::Collection;
using ostrel::panel::SpecFrame;

// Builds a reply map from key/value pairs; a repeated key keeps its last value, since
// QVariantMap::insert replaces.
QVariantMap Reply(std::initializer_list<std::pair<const char *, QVariant>> kv) {
  QVariantMap m;
  for (const auto &[k, v] : kv) m.insert(k, v);
  return m;
}

// These helpers return nullopt when the view has no operation for that field or box, so a test can
// tell a row left alone from one set to false.
std::optional<bool> Shown(const PageView &v, Collection c, int i) {
  auto f = v.fieldState(c, i);
  return f ? f->shown : std::nullopt;
}
// Y is nullopt both for an untouched field and for a field touched without a new frame.
std::optional<double> Y(const PageView &v, Collection c, int i) {
  auto f = v.fieldState(c, i);
  return f && f->frame ? std::optional<double>(f->frame->y) : std::nullopt;
}
std::optional<bool> Checked(const PageView &v, Box b) {
  auto o = v.boxState(b);
  return o ? o->checked : std::nullopt;
}
QString Text(const PageView &v, Collection c, int i) {
  auto f = v.fieldState(c, i);
  return f && f->text ? *f->text : QString("<none>");
}

// ---------------------------------------------------------------------------------------------
// E-mail

TEST(PagesAlarmEmail, DigitalInputAloneTurnsTheTriggerOnWithNoBox) {
  // Trigger type 2 sets only the digital-input flag, which has no box; the trigger box is still
  // ticked, and the three visible trigger boxes are reported unticked.
  auto l = loadEmailInfo(Reply({{"motionTriggerType_i", 2}}), true, {});
  EXPECT_TRUE(l.state.emailTriggerOn);
  EXPECT_TRUE(l.state.diTriggerOn);
  EXPECT_EQ(Checked(l.view, Box::EmailTrigger), true);
  for (Box b : {Box::EmailMotion, Box::EmailPir, Box::EmailSchedule}) EXPECT_EQ(Checked(l.view, b), false);
}

TEST(PagesAlarmEmail, TriggerOffShowsOnlyTheTriggerRow) {
  // With trigger type 0 only rows 0 and 1 show; EXPECT_NE lets a later row be either hidden or
  // untouched, and the send box is hidden although e-mail is 1.
  auto l = loadEmailInfo(Reply({{"motionTriggerType_i", 0}, {"emailAlarm_i", 1}, {"motionSensitivity_i", 5}}), true, {});
  EXPECT_EQ(Shown(l.view, Collection::emailAlarmItemArray, 0), true);
  EXPECT_EQ(Shown(l.view, Collection::emailAlarmItemArray, 1), true);
  for (int i = 2; i < 16; ++i) EXPECT_NE(Shown(l.view, Collection::emailAlarmItemArray, i), true) << i;
  EXPECT_EQ(l.view.boxState(Box::SendEmail)->shown, false);
  EXPECT_EQ(l.view.boxState(Box::EmailTrigger)->shown, true);
}

TEST(PagesAlarmEmail, SensitivityRowFollowsTheListAndShowsOutOfRangeAsItself) {
  // Sensitivities 0 and 1 both show the first list entry, 2 to 10 map to index s - 1, and values
  // outside the list show their own number with index -1.
  struct Case {
    int s;
    QString text;
    int index;
  } cases[] = {{0, "1(High)", 0}, {1, "1(High)", 0}, {10, "10(Low)", 9}, {5, "5(Medium)", 4}, {11, "11", -1}, {-1, "-1", -1}};
  for (const Case &c : cases) {
    auto l = loadEmailInfo(Reply({{"motionSensitivity_i", c.s}}), true, {});
    EXPECT_EQ(Text(l.view, Collection::emailAlarmItemArray, 3), c.text) << c.s;
    EXPECT_EQ(l.state.settedMotionIndex, c.index) << c.s;
    // Whatever the row shows, the loaded value is what a write sends back.
    EXPECT_EQ(applyEmail(l.state, 101).motionSensitivity, uint8_t(c.s)) << c.s;
  }
}

TEST(PagesAlarmEmail, RowsMoveUpFortyWithoutPir) {
  const Collection E = Collection::emailAlarmItemArray;
  auto pir = loadEmailInfo(Reply({{"motionTriggerType_i", 1}, {"emailAlarm_i", 1}}), true, {});
  auto nopir = loadEmailInfo(Reply({{"motionTriggerType_i", 1}, {"emailAlarm_i", 1}}), false, {});
  // Each pair is a field's y with PIR and without it; without PIR the y is 40 greater, e.g. field
  // 8 goes from 280 to 320, and the field after it shares that y.
  const std::pair<int, std::pair<double, double>> rows[] = {{8, {280, 320}}, {10, {210, 250}}, {12, {140, 180}}, {14, {100, 140}}};
  for (const auto &[field, ys] : rows) {
    EXPECT_EQ(Y(pir.view, E, field), ys.first) << field;
    EXPECT_EQ(Y(nopir.view, E, field), ys.second) << field;
    EXPECT_EQ(Y(nopir.view, E, field + 1), ys.second) << field;
  }
  // Field 6 sits at 320 with PIR; without PIR it is hidden, and so is the PIR box.
  EXPECT_EQ(Y(pir.view, E, 6), 320);
  EXPECT_EQ(Shown(nopir.view, E, 6), false);
  EXPECT_EQ(nopir.view.boxState(Box::EmailPir)->shown, false);
  EXPECT_EQ(pir.view.fieldState(E, 11)->frame, (SpecFrame{560, 210, 90, 40}));
  EXPECT_EQ(nopir.view.boxState(Box::SendEmail)->frame, (SpecFrame{620, 250, 90, 40}));
  // send e-mail off: the recipient and SMTP rows stay hidden
  auto off = loadEmailInfo(Reply({{"motionTriggerType_i", 1}}), true, {});
  for (int i = 12; i < 16; ++i) EXPECT_EQ(Shown(off.view, E, i), false);
}

TEST(PagesAlarmEmail, TriggerTypeWrittenByTheBoxes) {
  // Trigger off writes 0 whatever the boxes; schedule beside motion writes 4 alone; motion plus
  // PIR gives 0x11; digital input alone gives 2.
  struct Case {
    bool trigger, schedule, motion, pir, di;
    uint8_t want;
  } cases[] = {{false, true, true, true, true, 0}, {true, true, true, false, false, 4},
               {true, false, true, true, false, 0x11}, {true, false, false, false, true, 0x2}};
  for (const Case &c : cases) {
    EmailState s;
    s.emailTriggerOn = c.trigger;
    s.scheduleTriggerOn = c.schedule;
    s.motionTriggerOn = c.motion;
    s.pirTriggerOn = c.pir;
    s.diTriggerOn = c.di;
    EXPECT_EQ(applyEmail(s, 101).motionTriggerType, c.want);
  }
}

// Triggers the boxes leave as read go back as the camera had them: a schedule beside motion and
// PIR, a bit no box shows. A box the user turns writes what the boxes say.
TEST(PagesAlarmTriggers, UntouchedTriggersKeepTheCamerasBits) {
  // Both the e-mail apply and speakerTriggerTypes must give back exactly the loaded value,
  // including 0x40, which no box reads.
  for (int t : {0x7, 0x15, 0x40 | 0x1}) {
    auto email = loadEmailInfo(Reply({{"motionTriggerType_i", t}}), true, {}).state;
    EXPECT_EQ(applyEmail(email, 101).motionTriggerType, uint8_t(t)) << t;
    SpeakerState speaker = loadSpeakerInfo(Reply({{"spkAlarmTrigger_i", t}, {"spkAlarmLoopTimes_i", 3}}), true).state;
    EXPECT_EQ(speakerTriggerTypes(speaker), t) << t;
  }
  auto email = loadEmailInfo(Reply({{"motionTriggerType_i", 0x7}}), true, {}).state;
  // Once a box is turned, the bits are rebuilt from the boxes alone: 0x7 with motion off leaves
  // 0x4.
  email.motionTriggerOn = false;
  EXPECT_EQ(applyEmail(email, 101).motionTriggerType, 0x4) << "the schedule stands alone once a box is turned";
  // Likewise a speaker value of 0x5 with the schedule box turned off leaves 0x1.
  SpeakerState speaker = loadSpeakerInfo(Reply({{"spkAlarmTrigger_i", 0x5}, {"spkAlarmLoopTimes_i", 3}}), true).state;
  speaker.scheduleTriggerOn = false;
  EXPECT_EQ(speakerTriggerTypes(speaker), 0x1);
}

TEST(PagesAlarmEmail, OwnAccountFlagByModelAndRecipientCutInBytes) {
  EmailState s;
  s.emailTriggerOn = s.sendEmailOn = true;
  s.useBuiltinSmtpServer = false;
  // The own-account flag needs model 101 and the built-in server off; model 100 writes 0 even
  // then.
  EXPECT_EQ(applyEmail(s, 100).smtpUseUserAccount, 0);
  EXPECT_EQ(applyEmail(s, 101).smtpUseUserAccount, 1);
  s.useBuiltinSmtpServer = true;
  EXPECT_EQ(applyEmail(s, 101).smtpUseUserAccount, 0);

  ostrel::link::ResetSettingsBlocks();
  // Filling recipient1 with 'z' after the reset shows that the commit writes its own terminating
  // zero rather than relying on a cleared block.
  std::memset(ostrel::link::gOtherSettings_schedule.recipient1, 'z', 52);
  s.recipient1 = QString(60, 'a');
  s.smtpServer = QString(10, QChar(0x00E9)) + QString(20, 'b');  // 20 + 20 bytes: cut at 31 on a boundary
  commitEmailPatch(applyEmail(s, 101));
  const auto &b = ostrel::link::gOtherSettings_schedule;
  // Sixty characters are cut to 51 bytes, leaving byte 51 as the terminator.
  EXPECT_EQ(std::string(b.recipient1), std::string(51, 'a'));
  EXPECT_EQ(b.recipient1[51], 0);
  // The server name is cut to 31 bytes, and every byte after it in the field is zero.
  EXPECT_EQ(strlen(b.smtp_server), 31u);
  for (size_t i = 31; i < sizeof b.smtp_server; ++i) EXPECT_EQ(b.smtp_server[i], 0) << i;
  EmailState multibyte = s;
  multibyte.smtpServer = QString(16, QChar(0x00E9));  // 32 bytes: the 16th character does not fit
  commitEmailPatch(applyEmail(multibyte, 101));
  // Sixteen two-byte characters make 32 bytes; cutting at 31 would split the 16th, so 15
  // characters, 30 bytes, are kept.
  EXPECT_EQ(strlen(b.smtp_server), 30u);
}

// ---------------------------------------------------------------------------------------------
// Speaker and SD card

TEST(PagesAlarmSpeaker, LoaderAndWrite) {
  // Trigger 0 loads with the disable box ticked, and loop times 0 shows as "1".
  auto l = loadSpeakerInfo(Reply({{"spkAlarmTrigger_i", 0}, {"spkAlarmLoopTimes_i", 0}}), false);
  EXPECT_TRUE(l.state.speakerAlarmDisableOn);
  EXPECT_EQ(Checked(l.view, Box::SpeakerDisable), true);
  EXPECT_EQ(Text(l.view, Collection::speakerAlarmItemArray, 11), "1");
  EXPECT_EQ(Shown(l.view, Collection::speakerAlarmItemArray, 4), false);
  // Without PIR, field 4 is hidden and fields 6 and 10 sit at 420 and 340; with PIR, field 4 takes
  // 420, field 10 goes to 300 and the disable box to 340.
  EXPECT_EQ(Y(l.view, Collection::speakerAlarmItemArray, 6), 420);
  EXPECT_EQ(Y(l.view, Collection::speakerAlarmItemArray, 10), 340);
  auto p = loadSpeakerInfo(Reply({{"spkAlarmTrigger_i", 0x11}, {"spkAlarmLoopTimes_i", 3}}), true);
  EXPECT_EQ(Y(p.view, Collection::speakerAlarmItemArray, 4), 420);
  EXPECT_EQ(Y(p.view, Collection::speakerAlarmItemArray, 10), 300);
  EXPECT_EQ(p.view.boxState(Box::SpeakerDisable)->frame->y, 340);

  SpeakerState s;
  s.speakerAlarmDisableOn = true;
  s.motionTriggerOn = true;
  // Disable wins: a ticked motion box still writes trigger 0.
  EXPECT_EQ(applySpeaker(s).trigger, 0);
  s.speakerAlarmDisableOn = false;
  s.scheduleTriggerOn = true;
  // Schedule beside motion writes 4 alone, as on the e-mail page.
  EXPECT_EQ(applySpeaker(s).trigger, 4);
  s.scheduleTriggerOn = false;
  s.pirTriggerOn = true;
  // Motion is still on from above, so adding PIR writes 0x11.
  EXPECT_EQ(applySpeaker(s).trigger, 0x11);
  s.currentAlarmLoopTimesIndex = 9;
  // Index 9 is the tenth list entry: it shows as "10" and writes 10.
  EXPECT_EQ(commitLoopTimes(s), "10");
  EXPECT_EQ(applySpeaker(s).loopTimes, 10);
}

TEST(PagesAlarmSpeaker, LoopTimesAboveTenShowAsThemselvesAndGoBackAsLoaded) {
  // Twelve is past the list, so the index is -1 and the loaded count is what goes back.
  auto l = loadSpeakerInfo(Reply({{"spkAlarmTrigger_i", 1}, {"spkAlarmLoopTimes_i", 12}}), true);
  EXPECT_EQ(Text(l.view, Collection::speakerAlarmItemArray, 11), "12");
  EXPECT_EQ(l.state.currentAlarmLoopTimesIndex, -1);
  EXPECT_EQ(applySpeaker(l.state).loopTimes, 12);
}

TEST(PagesAlarmSd, StatusRowsSizesAndLayout) {
  const Collection S = Collection::sdCardItemArray;
  auto removed = loadSDcardInfo(Reply({{"sdStatus_i", 0}}), {});
  EXPECT_EQ(Text(removed.view, S, 11), "removed");
  // With the card removed, fields 12 to 19 are all hidden.
  for (int i = 12; i < 20; ++i) EXPECT_EQ(Shown(removed.view, S, i), false);
  auto in = loadSDcardInfo(Reply({{"sdStatus_i", 1}, {"sdCapacity_i", 7600}, {"sdAvailable_i", 1200}}), {});
  EXPECT_EQ(Text(in.view, S, 11), "inserted");
  EXPECT_EQ(Text(in.view, S, 13), "not Recording");
  EXPECT_EQ(Text(in.view, S, 15), "7600 MB");
  // Used space is capacity minus available: 7600 - 1200 = 6400 MB.
  EXPECT_EQ(Text(in.view, S, 17), "6400 MB");
  EXPECT_EQ(Text(in.view, S, 19), "1200 MB");
  // A recording card places field 6 at 350 and field 19 at 80; the inserted, non-recording card
  // keeps them at 430 and 160.
  auto rec = loadSDcardInfo(Reply({{"sdStatus_i", 2}, {"sdRecording_i", 2}}), {});
  EXPECT_EQ(Text(rec.view, S, 13), "recording");
  EXPECT_EQ(Y(rec.view, S, 6), 350);
  EXPECT_EQ(Y(rec.view, S, 19), 80);
  EXPECT_EQ(Y(in.view, S, 6), 430);
  EXPECT_EQ(Y(in.view, S, 19), 160);
  // an unknown recording type keeps both option boxes as they were
  auto odd = loadSDcardInfo(Reply({{"sdRecording_i", 3}}), {});
  // For the nonzero type 3 the record box is ticked and field 2 shown, while the always box gets
  // no operation at all.
  EXPECT_EQ(Checked(odd.view, Box::SdRecord), true);
  EXPECT_EQ(Checked(odd.view, Box::SdAlways), std::nullopt);
  EXPECT_EQ(Shown(odd.view, S, 2), true);
}

TEST(PagesAlarmSd, FullOptionStaysAFlag) {
  // Any nonzero full option is written back as 1, so a loaded 2 sends 1.
  for (auto [loaded, want] : {std::pair{0, 0}, {1, 1}, {2, 1}}) {
    auto l = loadSDcardInfo(Reply({{"sdFullOption_i", loaded}}), {});
    EXPECT_EQ(applySd(l.state).fullOption, want) << loaded;
  }
}

// ---------------------------------------------------------------------------------------------
// NAS / cloud loader

TEST(PagesAlarmNas, StateTextTable) {
  struct Case {
    int select, status, recording;
    QString want;
  } cases[] = {
      {1, 0, 1, "notlogin (please login at web configure)"},
      {1, 0, 0, "disable (please logout at web configure)"},
      {0, 0, 0, "disable"},
      {0, 0, 1, "notmount"},
      {0, 2, 1, "mountsuccess"},
      {1, 2, 1, "loginsuccess (please logout at web configure)"},
      {0, 1, 1, "internetproblem"},
      {1, 3, 2, "cloudfull (please logout at web configure)"},
      {0, 4, 2, "recording"},
  };
  // The text follows select, status and recording: select 1 adds a login or logout hint, recording
  // 0 reads as disable whatever the status, and status 4 reads as recording.
  for (const Case &c : cases) EXPECT_EQ(nasStateText(c.select, c.status, c.recording, {}), c.want);
  CloudState prev;
  prev.stateText = "earlier";
  // An unknown status 7 keeps the previous text in both the state and the view.
  auto l = loadNasAndCloudStorageInfo(Reply({{"CloudStatus_i", 7}}), prev, {});
  EXPECT_EQ(l.state.stateText, "earlier");
  EXPECT_EQ(Text(l.view, Collection::nasDropboxItemArray, 23), "earlier");
}

TEST(PagesAlarmNas, FourPositionColumns) {
  const Collection N = Collection::nasDropboxItemArray;
  // The cases cross recording on or off with full option 2 (by days) or by space; each picks its
  // own column of y values, and field 18 is placed only when not by days.
  struct Case {
    int recording, full;
    double byDays, state, nasIp, password;
    std::optional<double> circular;
  } cases[] = {{1, 2, 480, 300, 230, 110, std::nullopt},
               {1, 1, 480, 220, 150, 30, 330},
               {0, 2, 560, 370, 300, 180, std::nullopt},
               {0, 0, 560, 300, 230, 110, 410}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.recording << "/" << c.full);
    auto l = loadNasAndCloudStorageInfo(Reply({{"CloudRecordingOption_i", c.recording}, {"CloudFullOption_i", c.full},
                                               {"CloudKeepDays_i", 7}, {"CloudLeftFreeSpace_i", 300}}),
                                        {}, {});
    EXPECT_EQ(Y(l.view, N, 10), c.byDays);
    EXPECT_EQ(Y(l.view, N, 22), c.state);
    EXPECT_EQ(Y(l.view, N, 24), c.nasIp);
    EXPECT_EQ(Y(l.view, N, 31), c.password);
    EXPECT_EQ(Shown(l.view, N, 6), c.recording != 0);
    if (c.circular) {
      EXPECT_EQ(Y(l.view, N, 18), *c.circular);
    }
    EXPECT_EQ(Shown(l.view, N, 18), c.full != 2);
    // Field 17 shows keep days, 7, by days and the free-space limit, 300, otherwise, and is
    // editable only while recording.
    EXPECT_EQ(Text(l.view, N, 17), c.full == 2 ? "7" : "300");
    EXPECT_EQ(l.view.fieldState(N, 17)->editable, c.recording != 0);
    EXPECT_EQ(l.view.fieldState(N, 10)->tone, c.recording ? Tone::White : Tone::Grey);
  }
  // Dropbox hides the NAS address row and gives space in MB; NAS shows the row and gives space in
  // GB.
  auto dropbox = loadNasAndCloudStorageInfo(Reply({{"CloudSelect_i", 1}}), {}, {});
  EXPECT_EQ(Shown(dropbox.view, N, 24), false);
  EXPECT_TRUE(Text(dropbox.view, N, 16).endsWith("MB"));
  auto nas = loadNasAndCloudStorageInfo(Reply({{"CloudSelect_i", 0}, {"NasAccessPassword_s", "pw"}}), {}, {});
  EXPECT_EQ(Shown(nas.view, N, 24), true);
  EXPECT_TRUE(Text(nas.view, N, 16).endsWith("GB"));
  EXPECT_EQ(Text(nas.view, N, 31), "pw");
}

TEST(PagesAlarmNas, DropboxTokenIsKeptButNeverShown) {
  auto l = loadNasAndCloudStorageInfo(Reply({{"CloudSelect_i", 1}, {"DropboxToken_s", "tok"}, {"DropboxTokenSecret_s", "sec"}}),
                                      {}, {});
  EXPECT_EQ(l.state.dropboxToken, "tok");
  // Every text the view sets is checked, so neither token nor secret can appear in any field.
  for (const FieldOp &f : l.view.fields)
    if (f.text) {
      EXPECT_FALSE(f.text->contains("tok") || f.text->contains("sec")) << f.index;
    }
}

// ---------------------------------------------------------------------------------------------
// NAS / cloud apply

TEST(PagesAlarmNas, ApplyTable) {
  // By-days limits must be 1 to 255; Dropbox space limits 200 to 99999 MB; NAS space up to 99999
  // GB with 0 allowed; a NAS form needs a four-part address, and an empty one is refused.
  struct Case {
    int select;
    bool byDays;
    QString limit, address;
    QString error;  // empty: sent
  } cases[] = {
      {0, true, "0", "10.0.0.2", "Valueisoutofrange[1-255]"},
      {0, true, "256", "10.0.0.2", "Valueisoutofrange[1-255]"},
      {0, true, "1", "10.0.0.2", ""},
      {0, true, "255", "10.0.0.2", ""},
      {1, false, "199", "", "minimum 200 MB"},
      {1, false, "200", "", ""},
      {1, false, "99999", "", ""},
      {1, false, "100000", "", "maximum 99999 MB"},
      {1, false, "99999999999999999999", "", "maximum 99999 MB"},
      {0, false, "0", "10.0.0.2", ""},
      {0, false, "100000", "10.0.0.2", "maximum 99999 GB"},
      {0, false, "5", "1.2.3", "invalidIpAddress"},
      {0, false, "5", "", "invalidIpAddress"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.select << " " << c.limit.toStdString() << " " << c.address.toStdString());
    CloudState s;
    s.cloudSelect = c.select;
    s.cloudFullOption = c.byDays ? 2 : 1;
    NasForm f{c.byDays, c.limit, c.address, "share", "acct", "pw"};
    auto r = applyNasCloud(s, f, {});
    if (c.error.isEmpty()) {
      ASSERT_TRUE(std::holds_alternative<Applied>(r));
      const CloudPatch &p = std::get<Applied>(r).first;
      // withNas is set exactly when select is 0.
      EXPECT_EQ(p.withNas, c.select == 0);
      if (c.byDays) {
        // The limit lands in keepDays or leftFreeSpace according to the form's by-days flag.
        EXPECT_EQ(p.keepDays, uint32_t(c.limit.toInt()));
      } else {
        EXPECT_EQ(p.leftFreeSpace, uint32_t(c.limit.toInt()));
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<ApplyError>(r));
      EXPECT_EQ(std::get<ApplyError>(r).message, c.error);
    }
  }
}

TEST(PagesAlarmNas, CommitCutsTextsAndKeepsAddressBytes) {
  ostrel::link::ResetSettingsBlocks();
  CloudState s;
  // A 60-byte folder, 30-byte account and eleven two-byte characters of password: each is cut to
  // fit its field with a zero left.
  NasForm f{false, "10", "192.168.1.20", QString(60, 'f'), QString(30, 'a'), QString(11, QChar(0x00E9))};
  auto r = applyNasCloud(s, f, {});
  ASSERT_TRUE(std::holds_alternative<Applied>(r));
  commitCloudPatch(std::get<Applied>(r).first);
  const auto &b = ostrel::link::gOtherSettings_cloud;
  // The address is stored as inet_addr gives it, in network byte order.
  EXPECT_EQ(b.nas_ip, inet_addr("192.168.1.20"));
  // A 48-byte field holds 47 bytes plus the terminator; a 24-byte field holds 23.
  EXPECT_EQ(strnlen(b.nas_folder, 48), 47u);
  EXPECT_EQ(strnlen(b.nas_account, 24), 23u);
  EXPECT_EQ(strnlen(b.nas_password, 24), 22u);  // eleven two-byte characters need 22 bytes and fit
  // The form is not by days, so the limit 10 lands in left_free_space.
  EXPECT_EQ(b.left_free_space, 10u);
}

TEST(PagesAlarmNas, FailedApplyLeavesTheBlockUntouched) {
  ostrel::link::ResetSettingsBlocks();
  ostrel::link::gOtherSettings_cloud.keep_days = 9;
  CloudState s;
  s.cloudFullOption = 2;
  // The state asks for by days but the address 1.2.3 is invalid, so the apply returns an error.
  auto r = applyNasCloud(s, NasForm{false, "10", "1.2.3", "", "", ""}, {});
  EXPECT_TRUE(std::holds_alternative<ApplyError>(r));
  // A refused apply writes nothing: the 9 placed before stays and left_free_space is still 0.
  EXPECT_EQ(ostrel::link::gOtherSettings_cloud.keep_days, 9u);
  EXPECT_EQ(ostrel::link::gOtherSettings_cloud.left_free_space, 0u);
}

// ---------------------------------------------------------------------------------------------
// Interlocks

struct Click {
  AlarmPagesState state;
  // Only progressVisible is changed by a test below; every other click runs with this context.
  InterlockContext ctx{true, false, {}};
  InterlockResult operator()(Box b, bool on) { return checkButtonClicked(b, on, state, ctx); }
};

TEST(PagesAlarmInterlocks, EmailScheduleExcludesMotionAndPir) {
  Click click;
  click.state.email.motionTriggerOn = click.state.email.pirTriggerOn = true;
  // Ticking schedule unticks motion and PIR in both state and view.
  auto r = click(Box::EmailSchedule, true);
  EXPECT_TRUE(click.state.email.scheduleTriggerOn);
  EXPECT_FALSE(click.state.email.motionTriggerOn);
  EXPECT_FALSE(click.state.email.pirTriggerOn);
  EXPECT_EQ(Checked(r.view, Box::EmailMotion), false);
  EXPECT_EQ(Checked(r.view, Box::EmailPir), false);
  // Ticking motion clears schedule again, but the PIR box gets no operation in the view.
  r = click(Box::EmailMotion, true);
  EXPECT_FALSE(click.state.email.scheduleTriggerOn);
  EXPECT_EQ(Checked(r.view, Box::EmailPir), std::nullopt);
  // The speaker page's flags are its own.
  EXPECT_FALSE(click.state.speaker.motionTriggerOn);
}

TEST(PagesAlarmInterlocks, SpeakerDisableUnticksTheRest) {
  Click click;
  click.state.speaker.motionTriggerOn = click.state.speaker.pirTriggerOn = click.state.speaker.scheduleTriggerOn = true;
  click.state.speaker.speakerAlarmDisableOn = false;
  // Disable clears all three triggers; ticking any trigger afterwards clears disable and reports
  // the schedule and disable boxes unticked.
  auto r = click(Box::SpeakerDisable, true);
  EXPECT_TRUE(click.state.speaker.speakerAlarmDisableOn);
  EXPECT_FALSE(click.state.speaker.motionTriggerOn || click.state.speaker.pirTriggerOn ||
               click.state.speaker.scheduleTriggerOn);
  r = click(Box::SpeakerMotion, true);
  EXPECT_FALSE(click.state.speaker.speakerAlarmDisableOn);
  EXPECT_EQ(Checked(r.view, Box::SpeakerSchedule), false);
  EXPECT_EQ(Checked(r.view, Box::SpeakerDisable), false);
}

TEST(PagesAlarmInterlocks, SdBoxes) {
  Click click;
  click.state.sd.isCircularWhenFull = true;
  // Unticking circular is turned back: it stays ticked in both state and view.
  auto r = click(Box::SdCircular, false);
  EXPECT_EQ(Checked(r.view, Box::SdCircular), true);
  EXPECT_TRUE(click.state.sd.isCircularWhenFull);
  // Record on sets type 2, ticks always and unticks schedule, putting field 6 at 350; record off
  // sets 0, returns it to 430 and hides field 2.
  r = click(Box::SdRecord, true);
  EXPECT_EQ(click.state.sd.recordingType, 2);
  EXPECT_EQ(Checked(r.view, Box::SdAlways), true);
  EXPECT_EQ(Checked(r.view, Box::SdSchedule), false);
  EXPECT_EQ(Y(r.view, Collection::sdCardItemArray, 6), 350);
  r = click(Box::SdRecord, false);
  EXPECT_EQ(click.state.sd.recordingType, 0);
  EXPECT_EQ(Y(r.view, Collection::sdCardItemArray, 6), 430);
  EXPECT_EQ(Y(r.view, Collection::sdCardItemArray, 10), 320);
  EXPECT_EQ(Shown(r.view, Collection::sdCardItemArray, 2), false);
}

TEST(PagesAlarmInterlocks, NasRecordingAndLimits) {
  Click click;
  click.state.cloud.cloudFullOption = 1;
  // Record on sets option 2 with always ticked; record off sets 0, greys field 10 and disables the
  // by-days box.
  auto r = click(Box::NasRecord, true);
  EXPECT_EQ(click.state.cloud.cloudRecordingOption, 2);
  EXPECT_EQ(Checked(r.view, Box::NasAlways), true);
  r = click(Box::NasRecord, false);
  EXPECT_EQ(click.state.cloud.cloudRecordingOption, 0);
  EXPECT_EQ(r.view.fieldState(Collection::nasDropboxItemArray, 10)->tone, Tone::Grey);
  EXPECT_EQ(r.view.boxState(Box::ByDays)->enabled, false);
  // By days sets full option 2 and hides field 18; by space sets 1 and ticks circular over stop.
  r = click(Box::ByDays, true);
  EXPECT_EQ(click.state.cloud.cloudFullOption, 2);
  EXPECT_EQ(Shown(r.view, Collection::nasDropboxItemArray, 18), false);
  r = click(Box::ByDiskSpace, true);
  EXPECT_EQ(click.state.cloud.cloudFullOption, 1);
  EXPECT_EQ(Checked(r.view, Box::NasCircular), true);
  EXPECT_EQ(Checked(r.view, Box::NasStop), false);
  // Choosing Dropbox sets select 1, hides the NAS address row and switches units to MB.
  r = click(Box::Dropbox, true);
  EXPECT_EQ(click.state.cloud.cloudSelect, 1);
  EXPECT_EQ(Shown(r.view, Collection::nasDropboxItemArray, 24), false);
  EXPECT_TRUE(Text(r.view, Collection::nasDropboxItemArray, 16).endsWith("MB"));
}

TEST(PagesAlarmInterlocks, ScheduleEditorBoxes) {
  Click click;
  using namespace ostrel::panel;
  // Three NAS triggers are ticked, then continuous clears them and leaves 0x1 alone.
  for (int b : {BOX_NAS_MOTION, BOX_NAS_PIR, BOX_NAS_TEMPERATURE}) click(triggerBox(b), true);
  auto r = click(triggerBox(BOX_NAS_CONTINUOUS), true);
  EXPECT_EQ(click.state.editor.eventAction, 0x1u);
  EXPECT_EQ(Checked(r.view, triggerBox(BOX_NAS_MOTION)), false);
  // NAS motion replaces continuous with 0x2; the e-mail motion and SD continuous boxes add 0x40
  // and 0x8 beside it.
  click(triggerBox(BOX_NAS_MOTION), true);
  EXPECT_EQ(click.state.editor.eventAction, 0x2u);
  click(triggerBox(BOX_EMAIL_MOTION), true);
  click(triggerBox(BOX_SD_CONTINUOUS), true);
  EXPECT_EQ(click.state.editor.eventAction, 0x2u | 0x40u | 0x8u);
  // Weekday box 3 toggles bit 3, 0x8, on and off.
  click(weekdayBox(3), true);
  EXPECT_EQ(click.state.editor.weekDayFlag, 0x8);
  click(weekdayBox(3), false);
  EXPECT_EQ(click.state.editor.weekDayFlag, 0);
}

TEST(PagesAlarmInterlocks, WifiBoxUndoneWhileBusy) {
  Click click;
  click.ctx.progressVisible = true;
  // While progress is showing the click is undone and WiFi stays off; otherwise on writes byte 1
  // and starts a scan, and off writes 0 and hides the list.
  auto r = click(Box::Wifi, true);
  EXPECT_TRUE(r.undone);
  EXPECT_FALSE(click.state.other.wifiEnabled);
  click.ctx.progressVisible = false;
  r = click(Box::Wifi, true);
  EXPECT_EQ(r.wifiOnByte, 1);
  EXPECT_TRUE(r.startWifiScan);
  r = click(Box::Wifi, false);
  EXPECT_EQ(r.wifiOnByte, 0);
  EXPECT_TRUE(r.hideWifiList);
}

TEST(PagesAlarmInterlocks, EveryRowNamesAPanelBoxAndEveryAlarmBoxHasARow) {
  // Boxes below Trigger0 are the panel boxes: each row must name one and each must have a row, so
  // a box added without a row fails here.
  for (const InterlockRow &row : interlockTable()) EXPECT_LT(int(row.box), int(Box::Trigger0));
  for (int i = 0; i < int(Box::Trigger0); ++i) {
    const Box b = Box(i);
    bool found = false;
    for (const InterlockRow &row : interlockTable()) found |= row.box == b;
    EXPECT_TRUE(found) << boxName(b);
  }
}

// ---------------------------------------------------------------------------------------------
// Speaker test

TEST(PagesAlarmSpeaker, TestWritesTheFlagAndThePagesApplyClearsIt) {
  // The reset leaves speaker_third at 0, so the check below shows the test write setting it to 1.
  ostrel::link::ResetSettingsBlocks();
  SpeakerState s;
  s.trigger_types = 0x11;
  s.loop_times = 3;
  commitSpeakerTest(speakerTestWrite(s));
  EXPECT_EQ(ostrel::link::gOtherSettings_schedule.speaker_third, 1);
  EXPECT_EQ(ostrel::link::gOtherSettings_schedule.speaker_trigger, 0x11);
  // Applying the page's own state afterwards puts speaker_third back to 0.
  commitSpeakerPatch(applySpeaker(s));
  EXPECT_EQ(ostrel::link::gOtherSettings_schedule.speaker_third, 0);
}

}  // namespace
