/*
 * Reads the alarm pages' replies into a working state and a PageView of box checks, field texts,
 * visibility and frames. Each load function fills the state from the reply through `replyInt32`
 * and `replyString`, sets the view from that state, and appends the page's layout view built by
 * its position helper. The states keep read values such as `orgTriggerType` beside the edited
 * ones, so the apply functions can compare the two.
 */
#include "settings/pages/alarm_loaders.h"

#include <cstdio>

namespace ostrel::pages {

using panel::Collection;

// A missing key, a value that is not a number, or one outside the 32-bit range all read as 0, the
// same as a 0 sent by the camera.
int replyInt32(const QVariantMap &reply, const char *key) {
  const QVariant v = reply.value(QString::fromLatin1(key));
  if (!v.isValid()) return 0;
  bool ok = false;
  const qlonglong n = v.toLongLong(&ok);
  if (!ok) return 0;
  // Replies carry 32-bit numbers; anything wider is not a value a page can hold.
  if (n > INT32_MAX || n < INT32_MIN) return 0;
  return static_cast<int>(n);
}

QString replyString(const QVariantMap &reply, const char *key) {
  const QVariant v = reply.value(QString::fromLatin1(key));
  return v.isValid() ? v.toString() : QString();
}

QStringList motionSensitivityTexts(const Lookup &tr) {
  // These are ten rows for sensitivities 1 to 10; only rows 0, 4 and 9 carry words and go through
  // the lookup.
  return {lookUp(tr, "1(High)"), "2", "3", "4", lookUp(tr, "5(Medium)"), "6", "7", "8", "9", lookUp(tr, "10(Low)")};
}

QStringList alarmLoopTimesTexts() {
  QStringList out;
  for (int i = 1; i <= 10; ++i) out << QString::number(i);
  return out;
}

// ---------------------------------------------------------------------------------------------
// E-mail

PageView emailRowsView(bool triggerOn, bool sendEmailOn, bool pirSupported) {
  PageView v;
  const int n = static_cast<int>(panel::kEmailAlarmSize);
  if (triggerOn) {
    // With send-mail off, the last four rows are hidden; rows 6 and 7 also need a PIR sensor.
    const int shownEnd = sendEmailOn ? n : n - 4;
    for (int i = 0; i < n; ++i) {
      const bool pirRow = i == 6 || i == 7;
      v.field(Collection::emailAlarmItemArray, i).shown = i < shownEnd && (!pirRow || pirSupported);
    }
    v.box(Box::EmailPir).shown = pirSupported;
    for (Box b : {Box::EmailMotion, Box::EmailSchedule, Box::SendEmail}) v.box(b).shown = true;
  } else {
    // Rows 0 and 1 are left as they are here; `loadEmailInfo` shows them itself.
    for (int i = 2; i < n; ++i) v.field(Collection::emailAlarmItemArray, i).shown = false;
    for (Box b : {Box::EmailMotion, Box::EmailPir, Box::EmailSchedule, Box::SendEmail}) v.box(b).shown = false;
  }
  return v;
}

PageView emailPositions(bool pirSupported) {
  PageView v;
  // Row k sits at 500 - 40k less a gap that grows after the trigger rows and after "send email";
  // without a PIR sensor the "pir" row goes and everything below it moves up one row.
  auto rowY = [&](int k) {
    // With a sensor, k 3 gives 500 - 120 - 60 = 320, k 5 gives 500 - 200 - 90 = 210, and k 6 gives
    // 140; without a sensor each y is 40 higher.
    const int gap = k <= 4 ? 60 : k == 5 ? 90 : 120;
    return 500.0 - 40 * k - gap + (pirSupported ? 0 : 40);
  };
  for (int k = 3; k <= 7; ++k) {
    if (k == 3 && !pirSupported) {
      v.field(Collection::emailAlarmItemArray, 6).shown = false;
      v.field(Collection::emailAlarmItemArray, 7).shown = false;
      continue;
    }
    const double y = rowY(k);
    // Row k is the field pair 2k (label) and 2k + 1 (value); the value of row 5 takes a narrower
    // frame at x 560.
    v.field(Collection::emailAlarmItemArray, 2 * k).frame = labelFrame(y);
    v.field(Collection::emailAlarmItemArray, 2 * k + 1).frame =
        k == 5 ? panel::SpecFrame{560, y, 90, kRowH} : valueFrame(y);
  }
  // The schedule and send-mail boxes take the y of rows 4 and 5.
  v.box(Box::EmailSchedule).frame = boxFrame(rowY(4));
  v.box(Box::SendEmail).frame = boxFrame(rowY(5));
  if (!pirSupported) v.box(Box::EmailPir).shown = false;
  return v;
}

Loaded<EmailState> loadEmailInfo(const QVariantMap &reply, bool pirSupported, const Lookup &tr) {
  Loaded<EmailState> out;
  EmailState &s = out.state;
  PageView &v = out.view;
  const int t = replyInt32(reply, "motionTriggerType_i");
  // The read value is kept whole so `applyEmail` can send back bits no box shows.
  s.orgTriggerType = t;
  s.emailTriggerOn = t != 0;
  // When `t` is 0, the four trigger flags keep EmailState's own values.
  if (s.emailTriggerOn) {
    s.motionTriggerOn = t & kTriggerMotion;
    s.diTriggerOn = t & kTriggerDigitalInput;
    s.scheduleTriggerOn = t & kTriggerSchedule;
    s.pirTriggerOn = t & kTriggerPir;
  }
  v.box(Box::EmailTrigger).checked = s.emailTriggerOn;
  s.sendEmailOn = replyInt32(reply, "emailAlarm_i") != 0;
  v.box(Box::SendEmail).checked = s.sendEmailOn;

  s.motionSensitivity = replyInt32(reply, "motionSensitivity_i");
  const bool inList = s.motionSensitivity >= 0 && s.motionSensitivity <= 10;
  if (!inList) std::printf("email alarm: motion sensitivity %d has no list entry\n", s.motionSensitivity);
  // For example, 0 and 1 both select row 0 and 5 selects row 4. A value of 12 gives -1, so
  // `commitMotionSensitivity` changes nothing and 12 is sent back.
  s.settedMotionIndex = s.currentMotionIndex = !inList ? -1 : s.motionSensitivity == 0 ? 0 : s.motionSensitivity - 1;
  v.box(Box::EmailMotion).checked = s.motionTriggerOn;
  v.box(Box::EmailPir).checked = s.pirTriggerOn;
  v.box(Box::EmailSchedule).checked = s.scheduleTriggerOn;
  // A sensitivity the list lacks shows as its number and goes back as read.
  v.field(Collection::emailAlarmItemArray, panel::value(panel::EmailRow::MotionSensitivity)).text =
      inList ? motionSensitivityTexts(tr).at(s.settedMotionIndex) : QString::number(s.motionSensitivity);

  s.recipient1 = replyString(reply, "emailRecipient1_s");
  s.recipient2 = replyString(reply, "emailRecipient2_s");
  s.recipient3 = replyString(reply, "emailRecipient3_s");
  v.field(Collection::recipientItemArray, 1).text = s.recipient1;
  v.field(Collection::recipientItemArray, 3).text = s.recipient2;
  v.field(Collection::recipientItemArray, 5).text = s.recipient3;

  s.smtpServer = replyString(reply, "smtpServer_s");
  s.smtpUsername = replyString(reply, "smtpUsername_s");
  s.smtpPassword = replyString(reply, "smtpPassword_s");
  s.smtpPort = replyInt32(reply, "smtpPort_i");
  v.field(Collection::SMTPItemArray, 3).text = s.smtpServer;
  v.field(Collection::SMTPItemArray, 5).text = QString::number(s.smtpPort);
  v.field(Collection::SMTPItemArray, 7).text = s.smtpUsername;
  v.field(Collection::SMTPItemArray, 9).text = s.smtpPassword;
  // An account flag of 0 means the built-in server, so the box is checked for 0, including when
  // the key is missing.
  s.useBuiltinSmtpServer = replyInt32(reply, "smtpUseUserAccount_i") == 0;
  v.box(Box::UseDefaultSmtp).checked = s.useBuiltinSmtpServer;

  v.append(emailRowsView(s.emailTriggerOn, s.sendEmailOn, pirSupported));
  // With the trigger off, `emailRowsView` hid every row from 2 on, so rows 0 and 1 are the only
  // rows shown.
  if (!s.emailTriggerOn) {
    v.field(Collection::emailAlarmItemArray, 0).shown = true;
    v.field(Collection::emailAlarmItemArray, 1).shown = true;
  }
  v.box(Box::EmailTrigger).shown = true;
  // Positions are appended last, after all the visibility set above.
  v.append(emailPositions(pirSupported));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Speaker

PageView speakerPositions(bool pirSupported) {
  PageView v;
  // For example, k 3 stands at 380 with a PIR sensor and at 420 without one, so every row moves up
  // 40 points when row 2 is dropped.
  auto rowY = [&](int k) { return (pirSupported ? 500.0 : 540.0) - 40 * k; };
  for (int k = 2; k <= 5; ++k) {
    if (k == 2 && !pirSupported) {
      v.field(Collection::speakerAlarmItemArray, 4).shown = false;
      v.field(Collection::speakerAlarmItemArray, 5).shown = false;
      continue;
    }
    v.field(Collection::speakerAlarmItemArray, 2 * k).frame = labelFrame(rowY(k));
    v.field(Collection::speakerAlarmItemArray, 2 * k + 1).frame = valueFrame(rowY(k));
  }
  // The schedule and disable boxes take the y of rows 3 and 4.
  v.box(Box::SpeakerSchedule).frame = boxFrame(rowY(3));
  v.box(Box::SpeakerDisable).frame = boxFrame(rowY(4));
  v.box(Box::SpeakerPir).shown = pirSupported;
  return v;
}

Loaded<SpeakerState> loadSpeakerInfo(const QVariantMap &reply, bool pirSupported) {
  Loaded<SpeakerState> out;
  SpeakerState &s = out.state;
  PageView &v = out.view;
  s.orgTriggerTypes = replyInt32(reply, "spkAlarmTrigger_i");
  s.loop_times = replyInt32(reply, "spkAlarmLoopTimes_i");
  // A count the list lacks is shown as itself and goes back as read.
  const bool inList = s.loop_times >= 0 && s.loop_times <= 10;
  // A stored 0 selects row 0 and becomes 1, so an untouched page writes 1 loop. A stored 3 selects
  // row 2. A stored 15 gets index -1, is shown as 15 and is sent back as 15.
  if (s.loop_times == 0) {
    s.currentAlarmLoopTimesIndex = 0;
    s.loop_times = 1;
  } else if (inList) {
    s.currentAlarmLoopTimesIndex = s.loop_times - 1;
  } else {
    std::printf("speaker alarm: loop times %d has no list entry\n", s.loop_times);
    s.currentAlarmLoopTimesIndex = -1;
  }
  s.trigger_types = s.orgTriggerTypes;
  // A trigger value of 0 shows as the disable box; `speakerTriggerTypes` turns that box back into
  // 0.
  s.speakerAlarmDisableOn = s.trigger_types == 0;
  s.motionTriggerOn = s.trigger_types & kTriggerMotion;
  s.pirTriggerOn = s.trigger_types & kTriggerPir;
  s.scheduleTriggerOn = s.trigger_types & kTriggerSchedule;
  v.box(Box::SpeakerMotion).checked = s.motionTriggerOn;
  v.box(Box::SpeakerPir).checked = s.pirTriggerOn;
  v.box(Box::SpeakerSchedule).checked = s.scheduleTriggerOn;
  v.box(Box::SpeakerDisable).checked = s.speakerAlarmDisableOn;
  // Every field of the speaker page is shown before the positions are appended.
  for (int i = 0; i < int(panel::kSpeakerAlarmSize); ++i) v.field(Collection::speakerAlarmItemArray, i).shown = true;
  v.field(Collection::speakerAlarmItemArray, panel::value(panel::SpeakerRow::LoopTimes)).text =
      QString::number(s.loop_times);
  v.append(speakerPositions(pirSupported));
  for (Box b : {Box::SpeakerMotion, Box::SpeakerSchedule, Box::SpeakerDisable}) v.box(b).shown = true;
  v.speakerTestShown = true;
  return out;
}

// ---------------------------------------------------------------------------------------------
// SD card

PageView sdRecordingLayout(bool on) {
  PageView v;
  const int n = static_cast<int>(panel::kSdCardSize);
  for (int i = 2; i <= 5; ++i) v.field(Collection::sdCardItemArray, i).shown = on;
  for (int i = 6; i < n; ++i) {
    // Fields from 6 on move by `d` from 500 - 40 × their row. Field 6 stands at 350 with recording
    // on and 430 with it off; field 10 stands at 240 and 320.
    const int d = i <= 9 ? (on ? -30 : 50) : (on ? -60 : 20);
    const double y = 500.0 - 40 * (i / 2) + d;
    v.field(Collection::sdCardItemArray, i).frame = (i % 2 == 0) ? labelFrame(y) : valueFrame(y);
  }
  // The boxes move by the same 80 points as the field-6 row.
  v.box(Box::SdCircular).frame = boxFrame(on ? 350 : 430);
  v.box(Box::SdStop).frame = boxFrame(on ? 310 : 390);
  v.box(Box::SdAlways).shown = on;
  v.box(Box::SdSchedule).shown = on;
  return v;
}

QString megabytesText(qint64 megabytes) { return QString("%1 MB").arg(megabytes); }

Loaded<SdState> loadSDcardInfo(const QVariantMap &reply, const Lookup &tr) {
  Loaded<SdState> out;
  SdState &s = out.state;
  PageView &v = out.view;
  s.recordingType = replyInt32(reply, "sdRecording_i");
  s.isCircularWhenFull = replyInt32(reply, "sdFullOption_i") != 0;
  const bool on = s.recordingType != 0;
  v.box(Box::SdRecord).checked = on;
  // Only types 1 (schedule) and 2 (always) check one of the two boxes; any other non-zero type
  // sets neither box here.
  if (s.recordingType == 1) {
    v.box(Box::SdAlways).checked = false;
    v.box(Box::SdSchedule).checked = true;
  } else if (s.recordingType == 2) {
    v.box(Box::SdAlways).checked = true;
    v.box(Box::SdSchedule).checked = false;
  }
  v.box(Box::SdCircular).checked = s.isCircularWhenFull;
  v.box(Box::SdStop).checked = !s.isCircularWhenFull;

  const int status = replyInt32(reply, "sdStatus_i");
  // Status 0 means the card is removed. A present card reads as recording only for status 2, so 1
  // or any other value shows not recording.
  s.sdCard_removed = status == 0;
  using panel::SdCardRow;
  v.field(Collection::sdCardItemArray, panel::value(SdCardRow::Status)).text =
      lookUp(tr, s.sdCard_removed ? "removed" : "inserted");
  if (!s.sdCard_removed)
    v.field(Collection::sdCardItemArray, panel::value(SdCardRow::RecordingState)).text =
        lookUp(tr, status == 2 ? "recording" : "not Recording");
  s.capacityMB = replyInt32(reply, "sdCapacity_i");
  s.availableMB = replyInt32(reply, "sdAvailable_i");
  v.field(Collection::sdCardItemArray, panel::value(SdCardRow::Capacity)).text = megabytesText(s.capacityMB);
  v.field(Collection::sdCardItemArray, panel::value(SdCardRow::Used)).text = megabytesText(s.usedMB());
  v.field(Collection::sdCardItemArray, panel::value(SdCardRow::Available)).text = megabytesText(s.availableMB);

  v.append(sdRecordingLayout(on));
  if (!on) {
    v.box(Box::SdAlways).checked = false;
    v.box(Box::SdSchedule).checked = false;
  }
  // Fields 2 to 5 keep the visibility `sdRecordingLayout` gave them; with the card removed, every
  // field from 12 on is hidden.
  for (int i = 0; i < int(panel::kSdCardSize); ++i) {
    if (i >= 2 && i <= 5) continue;
    v.field(Collection::sdCardItemArray, i).shown = !(s.sdCard_removed && i >= 12);
  }
  for (Box b : {Box::SdRecord, Box::SdCircular, Box::SdStop}) v.box(b).shown = true;
  return out;
}

}  // namespace ostrel::pages
