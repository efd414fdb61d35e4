// "update" and "ok" of the e-mail, speaker and SD-card pages: pure functions from the page's
// working state to the values of the schedule block, and the block copy as a separate commit, so
// nothing reaches the shared block unless the whole page was accepted.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "link/schedule_info.h"
#include "settings/pages/alarm_loaders.h"

namespace ostrel::pages {

// Rooms of the block's texts in UTF-8 bytes (the terminating zero not counted).
inline constexpr int kRecipientRoom = 51;
inline constexpr int kSmtpServerRoom = 31;
inline constexpr int kSmtpUserRoom = 51;
inline constexpr int kSmtpPasswordRoom = 31;

struct EmailPatch {
  uint8_t motionTriggerType = 0;
  uint8_t motionSensitivity = 0;
  uint8_t emailAlarm = 0;
  bool withMail = false;  // recipients and SMTP account copied (trigger and send-mail both on)
  QString recipient1, recipient2, recipient3, smtpServer, smtpUsername, smtpPassword;
  uint32_t smtpPort = 0;
  uint8_t smtpUseUserAccount = 0;
};
// `camModel` is the node's model number.
EmailPatch applyEmail(const EmailState &s, int camModel);
void commitEmailPatch(const EmailPatch &p);

struct SpeakerPatch {
  uint8_t trigger = 0, loopTimes = 0;
};
// The trigger value written (also kept as the page's `trigger_types`).
int speakerTriggerTypes(const SpeakerState &s);
SpeakerPatch applySpeaker(const SpeakerState &s);
// Writes the trigger and loop count and clears the test flag, so the page's write never carries it.
void commitSpeakerPatch(const SpeakerPatch &p);

struct SdPatch {
  uint8_t recording = 0, fullOption = 0;
};
SdPatch applySd(const SdState &s);
void commitSdPatch(const SdPatch &p);

// The scheduling page's "update": the list packed into the block's schedule table (the records
// after the last entry zeroed). False, block untouched, for more than twelve entries.
bool commitScheduleTable(const QList<link::ScheduleInfo> &entries);

// "ok" on the e-mail and speaker sub-views.
// The sensitivity list's choice taken: the row text to show.
QString commitMotionSensitivity(EmailState &s, const QStringList &texts);
void commitRecipients(EmailState &s, const QString &r1, const QString &r2, const QString &r3);
void commitSmtp(EmailState &s, bool useDefault, const QString &server, const QString &port, const QString &user,
                const QString &password);
// The loop-times choice taken: the row text to show.
QString commitLoopTimes(SpeakerState &s);

}  // namespace ostrel::pages
