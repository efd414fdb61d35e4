/*
 * Turns the alarm pages' working state into values for the shared schedule block in two steps. An
 * apply function builds a patch from the state alone, and a commit function copies that patch into
 * `gOtherSettings_schedule`. The helpers at the end take a sub-view's "ok" into the page state,
 * which a later apply reads. `commitScheduleTable` hands the list to `ScheduleTable::pack` and
 * logs each entry.
 */
#include "settings/pages/alarm_apply.h"

#include <cstdio>
#include <cstring>

#include "link/settings_blocks.h"
#include "settings/core/schedule_table.h"
#include "settings/core/utf8_limit_validator.h"

namespace ostrel::pages {

namespace {
using link::gOtherSettings_schedule;

// A block text of `room` bytes at most, in a field that may be larger: the whole field is zeroed
// first so nothing of an earlier text travels after the new one.
template <size_t N>
void putText(char (&field)[N], const QString &text, int room) {
  static_assert(N > 0);
  std::memset(field, 0, N);
  // One byte of the field is always left for the terminating zero, even when `room` is as large as
  // the field.
  const QByteArray bytes = settings::Utf8LimitValidator::cutUtf8(text, std::min<int>(room, int(N) - 1));
  std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}
}  // namespace

EmailPatch applyEmail(const EmailState &s, int camModel) {
  EmailPatch p;
  // Only the low byte is sent: a value of 300 would go as 44.
  p.motionSensitivity = static_cast<uint8_t>(s.motionSensitivity & 0xFF);
  p.emailAlarm = s.sendEmailOn ? 1 : 0;
  // With the e-mail trigger off, the trigger type stays 0 and no mail fields are copied.
  if (!s.emailTriggerOn) return p;
  // Triggers left as they were read go back as the camera had them, bits no box shows and a
  // schedule beside event triggers included.
  const int t = s.orgTriggerType;
  // For example, a read value holding the motion bit and a bit no box shows, with only the motion
  // box still checked, goes back with both bits. A `t` of 0 always rebuilds the value from the
  // boxes.
  if (t != 0 && s.motionTriggerOn == ((t & kTriggerMotion) != 0) && s.diTriggerOn == ((t & kTriggerDigitalInput) != 0) &&
      s.scheduleTriggerOn == ((t & kTriggerSchedule) != 0) && s.pirTriggerOn == ((t & kTriggerPir) != 0)) {
    p.motionTriggerType = static_cast<uint8_t>(t);
  } else {
    // A schedule trigger stands alone: the camera takes it instead of the event triggers.
    p.motionTriggerType = s.scheduleTriggerOn ? kTriggerSchedule
                                            : uint8_t((s.motionTriggerOn ? kTriggerMotion : 0) |
                                                      (s.diTriggerOn ? kTriggerDigitalInput : 0) |
                                                      (s.pirTriggerOn ? kTriggerPir : 0));
  }
  // Recipients and the account are copied only when the trigger and send-mail are both on;
  // otherwise the block keeps its texts.
  if (!s.sendEmailOn) return p;
  p.withMail = true;
  p.recipient1 = s.recipient1;
  p.recipient2 = s.recipient2;
  p.recipient3 = s.recipient3;
  p.smtpServer = s.smtpServer;
  p.smtpUsername = s.smtpUsername;
  p.smtpPassword = s.smtpPassword;
  p.smtpPort = static_cast<uint32_t>(s.smtpPort);
  // Older models have no own-account switch: they always take 0.
  p.smtpUseUserAccount = camModel > 100 && !s.useBuiltinSmtpServer ? 1 : 0;
  return p;
}

void commitEmailPatch(const EmailPatch &p) {
  gOtherSettings_schedule.motion_trigger = p.motionTriggerType;
  gOtherSettings_schedule.motion_sensitivity = p.motionSensitivity;
  gOtherSettings_schedule.email_alarm = p.emailAlarm;
  // Without `withMail`, only the three byte fields change.
  if (!p.withMail) return;
  putText(gOtherSettings_schedule.recipient1, p.recipient1, kRecipientRoom);
  putText(gOtherSettings_schedule.recipient2, p.recipient2, kRecipientRoom);
  putText(gOtherSettings_schedule.recipient3, p.recipient3, kRecipientRoom);
  putText(gOtherSettings_schedule.smtp_server, p.smtpServer, kSmtpServerRoom);
  putText(gOtherSettings_schedule.smtp_user, p.smtpUsername, kSmtpUserRoom);
  putText(gOtherSettings_schedule.smtp_password, p.smtpPassword, kSmtpPasswordRoom);
  gOtherSettings_schedule.smtp_port = p.smtpPort;
  gOtherSettings_schedule.smtp_use_account = p.smtpUseUserAccount;
}

int speakerTriggerTypes(const SpeakerState &s) {
  if (s.speakerAlarmDisableOn) return 0;
  // Triggers left as they were read go back as the camera had them.
  const int t = s.orgTriggerTypes;
  // This is the same rule as `applyEmail`, without the digital-input bit; a checked disable box
  // has already returned 0.
  if (t != 0 && s.motionTriggerOn == ((t & kTriggerMotion) != 0) && s.pirTriggerOn == ((t & kTriggerPir) != 0) &&
      s.scheduleTriggerOn == ((t & kTriggerSchedule) != 0))
    return t;
  if (s.scheduleTriggerOn) return kTriggerSchedule;
  return (s.motionTriggerOn ? kTriggerMotion : 0) | (s.pirTriggerOn ? kTriggerPir : 0);
}

SpeakerPatch applySpeaker(const SpeakerState &s) {
  // The loop count goes as its low byte.
  return {static_cast<uint8_t>(speakerTriggerTypes(s)), static_cast<uint8_t>(s.loop_times & 0xFF)};
}

void commitSpeakerPatch(const SpeakerPatch &p) {
  gOtherSettings_schedule.speaker_trigger = p.trigger;
  gOtherSettings_schedule.speaker_loop_times = p.loopTimes;
  gOtherSettings_schedule.speaker_third = 0;
}

SdPatch applySd(const SdState &s) {
  return {static_cast<uint8_t>(s.recordingType & 0xFF), uint8_t(s.isCircularWhenFull ? 1 : 0)};
}

void commitSdPatch(const SdPatch &p) {
  gOtherSettings_schedule.sd_recording = p.recording;
  gOtherSettings_schedule.sd_full_option = p.fullOption;
}

bool commitScheduleTable(const QList<link::ScheduleInfo> &entries) {
  if (!settings::ScheduleTable::pack(entries)) {
    // A false result from `pack` leaves the block as it was, and the caller gets false so it can
    // report it.
    std::printf("schedule: %d entries do not fit the camera's table of 12; nothing written\n", int(entries.size()));
    return false;
  }
  // Entries are logged only after a successful pack.
  for (const link::ScheduleInfo &e : entries)
    std::printf("\n new si.even_action = 0x%x, scheduleMethod = %d, W:0x%x, S:%s, E:%s\n", e.event_action(),
                e.schedule_method(), e.weekday_flag(), qPrintable(e.startDate().toString(Qt::ISODate)),
                qPrintable(e.endDate().toString(Qt::ISODate)));
  return true;
}

QString commitMotionSensitivity(EmailState &s, const QStringList &texts) {
  // An index of -1 (a read value off the list) or past the texts changes nothing and returns an
  // empty text, so the read sensitivity is sent back.
  if (s.currentMotionIndex < 0 || s.currentMotionIndex >= texts.size()) return QString();
  s.settedMotionIndex = s.currentMotionIndex;
  // Rows count from 0 and values from 1: row 4 stores 5.
  s.motionSensitivity = s.settedMotionIndex + 1;
  return texts.at(s.settedMotionIndex);
}

void commitRecipients(EmailState &s, const QString &r1, const QString &r2, const QString &r3) {
  s.recipient1 = r1;
  s.recipient2 = r2;
  s.recipient3 = r3;
}

void commitSmtp(EmailState &s, bool useDefault, const QString &server, const QString &port, const QString &user,
                const QString &password) {
  s.useBuiltinSmtpServer = useDefault;
  // With the built-in server, the earlier account fields stay in the state, and `applyEmail` sends
  // them with the own-account flag 0.
  if (useDefault) return;
  s.smtpServer = server;
  // `toInt` gives 0 for text that is not a number, so such a port is stored as 0.
  s.smtpPort = port.trimmed().toInt();
  s.smtpUsername = user;
  s.smtpPassword = password;
}

QString commitLoopTimes(SpeakerState &s) {
  // Only indexes 0 to 9 of the ten-row list are taken; for example, index 3 stores 4 loops.
  if (s.currentAlarmLoopTimesIndex < 0 || s.currentAlarmLoopTimesIndex >= 10) return QString();
  s.loop_times = s.currentAlarmLoopTimesIndex + 1;
  return QString::number(s.loop_times);
}

}  // namespace ostrel::pages
