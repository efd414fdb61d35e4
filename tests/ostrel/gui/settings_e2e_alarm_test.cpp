// The alarm, storage, schedule, NAS/cloud and temperature pages of the settings panel end to end
// on the shared fixture (tools/wsqc on the test's ports, the settings camera on 127.0.0.2:11110
// keeping what it is told by camera code, the panel with its real link): every write is read back
// from the camera's store and then through the panel again.
#include <gtest/gtest.h>

#include <QListView>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>

#include "link/settings_requests.h"
#include "ostrel/gui/settings_e2e_support.h"
#include "ostrel/gui/wire_capture.h"
#include "settings/pages/alarm_page_group.h"
#include "settings/pages/schedule_list_model.h"
#include "ostrel/scoped_tz.h"

namespace ostrel::panel::testing {
namespace {

using namespace std::chrono_literals;
using pages::AlarmPageGroup;

// 2014-05-01 08:00 and 17:30 GMT.
constexpr uint32_t kMay1At8 = 1398931200;
constexpr uint32_t kMay1At1730 = kMay1At8 + 9 * 3600 + 1800;


// The camera's schedule table: a big-endian count and twelve 16-byte records.
struct Record {
  uint32_t action;
  uint8_t method, weekdays;
  uint32_t start, end;
};
peer::Bytes ScheduleTable(std::initializer_list<Record> records) {
  peer::Bytes t(196, 0);
  const peer::Bytes n = Be32(uint32_t(records.size()));
  std::copy(n.begin(), n.end(), t.begin());
  size_t at = 4;
  for (const Record &r : records) {
    const peer::Bytes a = Be32(r.action), s = Be32(r.start), e = Be32(r.end);
    std::copy(a.begin(), a.end(), t.begin() + long(at));
    t[at + 6] = r.method;
    t[at + 7] = r.weekdays;
    std::copy(s.begin(), s.end(), t.begin() + long(at + 8));
    std::copy(e.begin(), e.end(), t.begin() + long(at + 12));
    at += 16;
  }
  return t;
}

// The camera's temperature record: the newest sample's time little-endian, then 720 samples.
peer::Bytes CameraTemperatureRecord(uint32_t t, const std::function<uint8_t(int)> &sample) {
  peer::Bytes r(724, 0);
  for (int i = 0; i < 4; ++i) r[size_t(i)] = uint8_t(t >> (8 * i));
  for (int i = 0; i < 720; ++i) r[size_t(4 + i)] = sample(i);
  return r;
}

// `date -u` of seconds since 1970, apart from any code of the system.
QString DateUtc(int64_t seconds, const char *format) {
  QProcess p;
  p.start(QStringLiteral("date"), {QStringLiteral("-u"), QStringLiteral("-d"), QStringLiteral("@%1").arg(seconds),
                                   QString::fromLatin1(format)});
  if (!p.waitForFinished(10000)) return QStringLiteral("<date did not run>");
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

using tz_test::ScopedTz;

// The three entries the camera's schedule holds before a test.
peer::Bytes SeededSchedule() {
  return ScheduleTable({{0x40 | 0x8, 2, 0x41, kMay1At8, kMay1At1730},
                        {0x2, 4, 0, kMay1At8, kMay1At8 + 86400},
                        {0x100000, 1, 0, kMay1At8, kMay1At1730}});
}

// What the camera holds before a test, by camera code: the alarm, storage, NAS/cloud and
// temperature values the pages read.
void AddAlarmStore(peer::SettingsCameraKnobs &k) {
  // E-mail: motion, sensitivity 3, no mail, one recipient, the camera's account.
  k.store[1] = Be32(0x1);
  k.store[36] = Be32(3);
  k.store[37] = Be32(0);
  k.store[38] = TextValue("old@127.0.0.2");
  k.store[39] = TextValue("");
  k.store[40] = TextValue("");
  k.store[41] = TextValue("127.0.0.2");
  k.store[42] = Be32(25);
  k.store[43] = TextValue("mailer");
  k.store[44] = TextValue("mailpw");
  k.store[63] = Be32(1);
  // SD card: schedule recording, stop when full, recording, 7600 MB of which 1200 MB free.
  k.store[51] = Be32(1);
  k.store[52] = Be32(0);
  k.store[53] = Be32(2);
  k.store[54] = Be32(7600);
  k.store[55] = Be32(1200);
  // Schedule: three entries.
  k.store[56] = SeededSchedule();
  // Speaker: motion, three times.
  k.store[76] = Be32(0x1);
  k.store[77] = Be32(3);
  k.store[78] = Be32(0);
  // NAS/cloud: a NAS, always recording, circular at 50 GB free, mounted.
  k.store[89] = Be32(0);
  k.store[90] = Be32(2);
  k.store[91] = Be32(7);
  k.store[92] = Be32(50);
  k.store[93] = Be32(1);
  k.store[94] = Be32(2);
  k.store[95] = {127, 0, 0, 9};
  k.store[96] = TextValue("nas");
  k.store[97] = TextValue("share");
  k.store[98] = TextValue("keeper");
  k.store[99] = TextValue("naspw");
  k.store[100] = TextValue("token");
  k.store[101] = TextValue("secret");
  // Temperature: 2014-05-01 08:00 GMT (bytes 00 FF 61 53), 720 valid samples from 0 to 29 °C.
  k.store[88] = CameraTemperatureRecord(kMay1At8, [](int i) { return uint8_t(i % 30); });
}

class SettingsEndToEndAlarm : public SettingsE2eFixture {
 protected:
  void AddKnobs(peer::SettingsCameraKnobs &k) override { AddAlarmStore(k); }

  void SetUp() override {
    SettingsE2eFixture::SetUp();
    if (HasFatalFailure()) return;
    // A camera model with an SD card, a speaker and a PIR sensor.
    h_->node->camModel_ = 111;
    UseTemperaturePanel();
    AlarmPageGroup::Deps d;
    d.now = [this] { return now_; };
    alarm_ = std::make_shared<AlarmPageGroup>(h_->dialogs, d);
    h_->logic->addPageGroup(alarm_);
    alarm_->attachPanel(*h_->panel);
  }

  // The harness's panel again, this time with the temperature tab's request and the camera's
  // function bits (temperature supported), as the application builds it.
  void UseTemperaturePanel() {
    PanelEnv env;
    env.lookup = Key;
    env.makeTicker = [] { return std::make_unique<ManualTicker>(); };
    env.functionBits = [](const QString &) {
      link::CamInfo::FunctionBits bits{};
      bits[1] = 0x1;
      return std::optional<link::CamInfo::FunctionBits>(bits);
    };
    link::ShareData *model = h_->model.get();
    env.beginTemperatureExchange = [model](const QString &camID) {
      return model->beginSettingsExchange(camID, {kTemperatureReplyType});
    };
    env.getTemperatureRecord = [](const QString &camID) { return link::GetTemperatureRecord(camID.toStdString()); };
    auto panel = std::make_unique<SettingPanel>(h_->logic.get(), std::move(env));
    panel->resize(725, 664);
    h_->logic->attach(panel.get());
    h_->panel.swap(panel);
    h_->panel->setNodeData(h_->node);
    network_->attachPanel(*h_->panel);
  }

  // Opens a page of the camera-setting list and waits until its read is answered and loaded.
  void OpenPage(int page) {
    const size_t reads = camera_.ReceivedWithOp(63).size();
    const size_t replies = listener_.datagrams().size();
    h_->clickField(h_->c().cameraSettingTable2[size_t(page - 10)]);
    ASSERT_TRUE(PumpUntil([&] {
      return camera_.ReceivedWithOp(63).size() > reads && listener_.datagrams().size() > replies &&
             !h_->panel->poll().active();
    })) << "page " << page << " not read: " << Alerts();
    ASSERT_TRUE(h_->dialogs.alerts().isEmpty()) << Alerts();
  }

  // "update" on the open page, answered "update settings success".
  void Update() {
    h_->dialogs.shown.clear();
    h_->press(h_->c().updateButton);
    ASSERT_TRUE(PumpUntil([&] { return HasAlert(h_->dialogs.alerts(), Key(settings::kUpdateSettingsSuccess)); }))
        << Alerts();
    h_->dialogs.shown.clear();
  }

  void Tick(QAbstractButton *box, bool on = true) {
    box->setChecked(on);
    h_->logic->checkButtonClicked(box);
  }
  static void SetText(QWidget *w, const QString &text) { static_cast<QLineEdit *>(w)->setText(text); }
  std::string Alerts() const { return h_->dialogs.alerts().join("|").toStdString(); }

  // The camera TLVs (code, value) of the last any-settings write that reached the camera.
  std::map<uint16_t, peer::Bytes> LastWriteList() const {
    std::map<uint16_t, peer::Bytes> out;
    const auto writes = camera_.ReceivedWithOp(60);
    if (writes.empty()) return out;
    const peer::Bytes &w = writes.back();
    if (w.size() < 68) return out;
    const size_t len = Be32At(w, 64);
    size_t at = 68;
    while (at + 4 <= w.size() && at + 4 <= 68 + len) {
      const uint16_t code = uint16_t(w[at] << 8 | w[at + 1]);
      const size_t n = size_t(w[at + 2] << 8 | w[at + 3]);
      if (at + 4 + n > w.size()) break;
      out[code] = peer::Bytes(w.begin() + long(at + 4), w.begin() + long(at + 4 + n));
      at += 4 + n;
    }
    return out;
  }

  std::shared_ptr<AlarmPageGroup> alarm_;
  QDateTime now_ = QDateTime::currentDateTime();
};

// The e-mail page reads motion with one recipient; PIR and "send email" ticked and three recipients
// entered, the write carries trigger 0x11 and the recipients, the camera keeps them, and a second
// read shows them.
TEST_F(SettingsEndToEndAlarm, EmailReadThenMotionAndPirWithRecipientsWrittenAndReadBack) {
  Login();
  OpenPage(SETTING_PAGE_EMAIL_ALARM);
  PanelControls &c = h_->c();
  const pages::EmailState &loaded = alarm_->state().email;
  EXPECT_TRUE(loaded.emailTriggerOn);
  EXPECT_TRUE(loaded.motionTriggerOn);
  EXPECT_FALSE(loaded.pirTriggerOn);
  EXPECT_EQ(loaded.motionSensitivity, 3);
  EXPECT_EQ(loaded.recipient1, "old@127.0.0.2");
  EXPECT_FALSE(loaded.useBuiltinSmtpServer);
  EXPECT_EQ(FieldText(c.emailAlarmItemArray[3]), "3");

  Tick(c.emailAlarmPirCheckButton);
  Tick(c.sendEmailCheckButton);
  h_->clickField(c.emailAlarmItemArray[13]);  // "recipient"
  ASSERT_FALSE(c.recipientItemArray[1]->isHidden());
  EXPECT_EQ(FieldText(c.recipientItemArray[1]), "old@127.0.0.2");
  const char *to[3] = {"first@127.0.0.2", "second@127.0.0.2", "third@127.0.0.2"};
  for (int i = 0; i < 3; ++i) SetText(c.recipientItemArray[size_t(2 * i + 1)], to[i]);
  h_->press(c.doneButton);
  Update();

  const auto sent = LastWriteList();
  ASSERT_TRUE(sent.count(1));
  EXPECT_EQ(sent.at(1), Be32(0x11)) << "motion and PIR";
  const auto kept = camera_.stored();
  EXPECT_EQ(kept.at(1), Be32(0x11));
  EXPECT_EQ(kept.at(37), Be32(1)) << "send e-mail";
  EXPECT_EQ(kept.at(36), Be32(3)) << "the sensitivity as loaded";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KeptText(kept, uint16_t(38 + i)), to[i]);
  EXPECT_EQ(KeptText(kept, 41), "127.0.0.2") << "the SMTP account as loaded";
  EXPECT_EQ(kept.at(63), Be32(1));

  // The panel forgets what it wrote before the second read: PIR and mail off, other recipients.
  Tick(c.emailAlarmPirCheckButton, false);
  h_->clickField(c.emailAlarmItemArray[13]);
  for (int i = 0; i < 3; ++i) SetText(c.recipientItemArray[size_t(2 * i + 1)], "");
  h_->press(c.doneButton);
  Tick(c.sendEmailCheckButton, false);
  ASSERT_FALSE(alarm_->state().email.pirTriggerOn);
  ASSERT_TRUE(alarm_->state().email.recipient1.isEmpty());
  h_->press(c.cancelButton);
  OpenPage(SETTING_PAGE_EMAIL_ALARM);
  const pages::EmailState &again = alarm_->state().email;
  EXPECT_TRUE(again.emailTriggerOn);
  EXPECT_TRUE(again.motionTriggerOn);
  EXPECT_TRUE(again.pirTriggerOn);
  EXPECT_FALSE(again.scheduleTriggerOn);
  EXPECT_TRUE(again.sendEmailOn);
  EXPECT_TRUE(c.emailAlarmPirCheckButton->isChecked());
  EXPECT_TRUE(c.sendEmailCheckButton->isChecked());
  EXPECT_FALSE(c.emailAlarmItemArray[13]->isHidden()) << "the recipient row shows with mail on";
  h_->clickField(c.emailAlarmItemArray[13]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FieldText(c.recipientItemArray[size_t(2 * i + 1)]), to[i]);
}

// The scheduling page under Asia/Kathmandu (GMT+5:45): three entries read, one added at the
// panel's 08:00, "update" writes four, and a second read gives back the same four. The table goes
// to the engine as TLV 154 of 196 bytes, as a capture of the engine port decoded apart from the
// system shows, and the added entry's seconds read 08:00 in GMT (`date -u`), the wall-clock time
// picked.
TEST_F(SettingsEndToEndAlarm, ScheduleReadThreeAddOneUpdateAndReadBackFour) {
  ScopedTz tz("Asia/Kathmandu");
  now_ = QDateTime(QDate(2014, 5, 1), QTime(8, 0));
  ASSERT_EQ(now_.offsetFromUtc(), 5 * 3600 + 45 * 60) << "the process runs in Kathmandu time";
  Login();
  OpenPage(SETTING_PAGE_SCHEDULING);
  pages::ScheduleListModel *list = alarm_->scheduleModel();
  ASSERT_EQ(list->entryCount(), 3);
  QListView *view = h_->c().optionOutlineView;
  ASSERT_EQ(view->model(), list);
  EXPECT_EQ(list->data(list->index(0), Qt::DisplayRole).toString(), "ES every week OXXXXXO 08:00 ~ 17:30");
  EXPECT_EQ(list->data(list->index(1), Qt::DisplayRole).toString(), "N 2014/05/01 08:00 ~ 2014/05/02 08:00");

  emit view->clicked(list->index(3));  // the add row
  ASSERT_EQ(h_->c().cameraSettingTitle->text(), "add schedule");
  Tick(h_->c().triggerBoxes[BOX_SD_CONTINUOUS]);
  h_->press(h_->c().doneButton);
  ASSERT_EQ(list->entryCount(), 4) << Alerts();
  const QList<link::ScheduleInfo> written = list->entries();
  EXPECT_EQ(list->data(list->index(3), Qt::DisplayRole).toString(), "S 2014/05/01 08:00 ~ 2014/05/01 08:03");

  wire_test::WireCapture capture;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  Update();
  const QString file = capture.finish();

  const auto kept = camera_.stored();
  ASSERT_TRUE(kept.count(56));
  const peer::Bytes &table = kept.at(56);
  ASSERT_EQ(table.size(), 196u);
  EXPECT_EQ(Be32At(table, 0), 4u);
  const peer::Bytes &seeded = SeededSchedule();
  EXPECT_TRUE(std::equal(seeded.begin() + 4, seeded.begin() + 52, table.begin() + 4)) << "the three read entries";
  const size_t added = 4 + 3 * 16;
  EXPECT_EQ(Be32At(table, added), 0x8u);
  EXPECT_EQ(table[added + 6], 4) << "fixed time";
  EXPECT_EQ(DateUtc(Be32At(table, added + 8), "+%Y/%m/%d %H:%M"), "2014/05/01 08:00");
  EXPECT_EQ(DateUtc(Be32At(table, added + 12), "+%Y/%m/%d %H:%M"), "2014/05/01 08:03");

  ASSERT_FALSE(file.isEmpty()) << "the capture saw its end mark";
  QString decoded;
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {file}, &decoded));
  const QStringList request = wire_test::DecodedRequest(decoded, 122);
  QString tableHex;
  for (const QString &tlv : request)
    if (tlv.startsWith("154=")) tableHex = tlv.mid(4);
  EXPECT_EQ(tableHex.size(), 2 * 196) << decoded.toStdString();
  EXPECT_TRUE(tableHex.startsWith("00000004")) << tableHex.toStdString();

  h_->press(h_->c().cancelButton);  // the list closes
  list->setEntries({});
  OpenPage(SETTING_PAGE_SCHEDULING);
  ASSERT_EQ(list->entryCount(), 4);
  EXPECT_EQ(list->entries(), written);
  EXPECT_EQ(list->data(list->index(3), Qt::DisplayRole).toString(), "S 2014/05/01 08:00 ~ 2014/05/01 08:03");
}

// The SD-card page reads schedule recording on a card that records; "always recording" and
// "circlar recording" ticked, the camera keeps 2 and 1, and a second read shows them.
TEST_F(SettingsEndToEndAlarm, SdCardReadThenAlwaysAndCircularWrittenAndReadBack) {
  Login();
  OpenPage(SETTING_PAGE_SD_CARD);
  PanelControls &c = h_->c();
  EXPECT_EQ(alarm_->state().sd.recordingType, 1);
  EXPECT_TRUE(c.scheduleRecordingCheckButton->isChecked());
  EXPECT_TRUE(c.stopRecordingCheckButton->isChecked());
  EXPECT_EQ(FieldText(c.sdCardItemArray[13]), "recording");
  EXPECT_EQ(FieldText(c.sdCardItemArray[15]), "7600 MB");
  EXPECT_EQ(FieldText(c.sdCardItemArray[17]), "6400 MB");
  EXPECT_EQ(FieldText(c.sdCardItemArray[19]), "1200 MB");

  Tick(c.alwaysRecordingCheckButton);
  Tick(c.circlarRecordingCheckButton);
  Update();
  const auto kept = camera_.stored();
  EXPECT_EQ(kept.at(51), Be32(2)) << "always recording";
  EXPECT_EQ(kept.at(52), Be32(1)) << "circular";

  // Back to schedule and stop in the panel, so only the second read can show the camera's values.
  Tick(c.scheduleRecordingCheckButton);
  Tick(c.stopRecordingCheckButton);
  ASSERT_EQ(alarm_->state().sd.recordingType, 1);
  ASSERT_FALSE(alarm_->state().sd.isCircularWhenFull);
  h_->press(c.cancelButton);
  OpenPage(SETTING_PAGE_SD_CARD);
  EXPECT_EQ(alarm_->state().sd.recordingType, 2);
  EXPECT_TRUE(alarm_->state().sd.isCircularWhenFull);
  EXPECT_TRUE(c.alwaysRecordingCheckButton->isChecked());
  EXPECT_FALSE(c.scheduleRecordingCheckButton->isChecked());
  EXPECT_TRUE(c.circlarRecordingCheckButton->isChecked());
  EXPECT_FALSE(c.stopRecordingCheckButton->isChecked());
}

// The NAS/cloud page reads a mounted NAS; a new address, folder and threshold written, the camera
// keeps them, the Dropbox token is neither shown nor sent, and a second read shows the new values.
TEST_F(SettingsEndToEndAlarm, NasReadThenWriteAndReadBack) {
  Login();
  OpenPage(SETTING_PAGE_NAS_CLOUD);
  PanelControls &c = h_->c();
  auto &rows = c.nasDropboxItemArray;
  EXPECT_EQ(FieldText(rows[23]), "mountsuccess");
  EXPECT_EQ(FieldText(rows[25]), "127.0.0.9");
  EXPECT_EQ(FieldText(rows[27]), "share");
  EXPECT_EQ(FieldText(rows[29]), "keeper");
  EXPECT_EQ(FieldText(rows[31]), "naspw");
  EXPECT_EQ(FieldText(rows[17]), "50");
  EXPECT_TRUE(c.nasEnableCheckButton->isChecked());
  EXPECT_TRUE(c.nasDropboxAlwaysRecordingCheckButton->isChecked());
  EXPECT_TRUE(c.nasDropBoxCirclarRecordingCheckButton->isChecked());
  for (QWidget *w : rows) EXPECT_NE(FieldText(w), "token");

  SetText(rows[25], "127.0.0.10");
  SetText(rows[27], "video");
  SetText(rows[17], "60");
  Update();
  const auto sent = LastWriteList();
  EXPECT_EQ(sent.count(100) + sent.count(101), 0u) << "no Dropbox token on the wire";
  const auto kept = camera_.stored();
  EXPECT_EQ(kept.at(89), Be32(0)) << "a NAS";
  EXPECT_EQ(kept.at(90), Be32(2));
  EXPECT_EQ(kept.at(92), Be32(60));
  EXPECT_EQ(kept.at(93), Be32(1));
  EXPECT_EQ(kept.at(95), (peer::Bytes{127, 0, 0, 10}));
  EXPECT_EQ(KeptText(kept, 97), "video");
  EXPECT_EQ(KeptText(kept, 98), "keeper");
  EXPECT_EQ(KeptText(kept, 99), "naspw");
  EXPECT_EQ(KeptText(kept, 100), "token");

  h_->press(c.cancelButton);
  for (int i : {17, 25, 27}) SetText(rows[size_t(i)], "");
  OpenPage(SETTING_PAGE_NAS_CLOUD);
  EXPECT_EQ(FieldText(rows[25]), "127.0.0.10");
  EXPECT_EQ(FieldText(rows[27]), "video");
  EXPECT_EQ(FieldText(rows[17]), "60");
  EXPECT_EQ(alarm_->state().cloud.dropboxToken, "token") << "kept for the write, never shown";
}

// The speaker page's "alarm test" reaches the camera with 183 = 1 and the loaded trigger and
// loops, and starts no poll; the page's own "update" then carries no 183.
TEST_F(SettingsEndToEndAlarm, SpeakerTestReachesTheCameraWith183) {
  Login();
  OpenPage(SETTING_PAGE_SPEAKER_ALARM);
  EXPECT_EQ(alarm_->state().speaker.loop_times, 3);
  EXPECT_TRUE(h_->c().speakerAlarmMotionCheckButton->isChecked());

  const size_t writes = camera_.ReceivedWithOp(60).size();
  const size_t answers = forwardedOfType(149);
  h_->logic->speakerTestBtnClicked();
  EXPECT_FALSE(h_->panel->poll().active()) << "nobody waits for the test";
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(60).size() > writes && forwardedOfType(149) > answers; }))
      << "the test did not reach the camera";
  const auto test = LastWriteList();
  ASSERT_TRUE(test.count(78));
  EXPECT_EQ(test.at(78), Be32(1));
  EXPECT_EQ(test.at(76), Be32(0x1));
  EXPECT_EQ(test.at(77), Be32(3));
  EXPECT_TRUE(h_->dialogs.alerts().isEmpty()) << Alerts();

  Update();
  const auto update = LastWriteList();
  EXPECT_EQ(update.count(78), 0u) << "the page's write never carries the test flag";
  EXPECT_EQ(update.at(76), Be32(0x1));
  EXPECT_EQ(update.at(77), Be32(3));
}

// The temperature tab reads the camera's record (newest sample 2014-05-01 08:00 GMT, its time
// little-endian) and titles the day view from 23 hours and the month view from 720 hours before it,
// as `date -u` renders those times.
TEST_F(SettingsEndToEndAlarm, TemperatureRecordGivesTheTitles) {
  h_->panel->functionTabClicked(SETTING_TAB_TEMPERATURE_CHART);
  ASSERT_TRUE(PumpUntil([&] { return !h_->c().hostingView->isHidden() && alarm_->chart().loaded(); }))
      << "no chart: " << Alerts();
  ASSERT_TRUE(h_->dialogs.alerts().isEmpty()) << Alerts();
  const char *format = "+%Y/%-m/%-d %-H:00";
  const QString newest = DateUtc(kMay1At8, format);
  EXPECT_EQ(newest, "2014/5/1 8:00");
  EXPECT_EQ(alarm_->chart().model().dayTitle(), DateUtc(kMay1At8 - 23 * 3600, format) + " ~ " + newest);
  EXPECT_EQ(alarm_->chart().model().monthTitle(), DateUtc(kMay1At8 - 720 * 3600, format) + " ~ " + newest);
  EXPECT_EQ(alarm_->chart().view().values.size(), 24u);
}

}  // namespace
}  // namespace ostrel::panel::testing
