// The e-mail, speaker and SD-card pages read from a settings reply: each loader turns the reply's
// values into the page's working state and the view of its rows. Pure: the reply map in, state
// and view out; the panel applies the view.
//
// The e-mail and speaker pages keep trigger flags of their own, so opening one page never changes
// what the other would write.
#pragma once

#include <QString>
#include <QVariantMap>

#include "settings/pages/alarm_view.h"

namespace ostrel::pages {

// Trigger bits shared by the e-mail and speaker triggers.
inline constexpr int kTriggerMotion = 0x1;
inline constexpr int kTriggerDigitalInput = 0x2;
inline constexpr int kTriggerSchedule = 0x4;
inline constexpr int kTriggerPir = 0x10;

struct EmailState {
  bool emailTriggerOn = false;
  bool motionTriggerOn = false, diTriggerOn = false, scheduleTriggerOn = false, pirTriggerOn = false;
  int orgTriggerType = 0;  // the camera's trigger bits as read
  bool sendEmailOn = false;
  int motionSensitivity = 0;  // as loaded; 1 high .. 10 low, 0 not given
  int settedMotionIndex = 0, currentMotionIndex = 0;  // -1: the loaded value has no list entry
  QString recipient1, recipient2, recipient3;
  QString smtpServer, smtpUsername, smtpPassword;
  int smtpPort = 0;
  bool useBuiltinSmtpServer = true;
};

struct SpeakerState {
  int orgTriggerTypes = 0, trigger_types = 0;
  bool motionTriggerOn = false, pirTriggerOn = false, scheduleTriggerOn = false;
  bool speakerAlarmDisableOn = true;
  int loop_times = 1;
  int currentAlarmLoopTimesIndex = 0;  // -1: the loaded count has no list entry
};

struct SdState {
  int recordingType = 0;  // 0 off, 1 schedule, 2 always; other values kept as loaded
  bool isCircularWhenFull = false;
  bool sdCard_removed = true;
  // The card's figures as the camera gave them, in megabytes.
  qint64 capacityMB = 0, availableMB = 0;
  qint64 usedMB() const { return capacityMB - availableMB; }
};
// A card figure as the pages show it ("7600 MB").
QString megabytesText(qint64 megabytes);

template <typename State>
struct Loaded {
  State state;
  PageView view;
};

// The list texts behind the sensitivity and loop-time rows (the lookup applied where the panel
// looks the texts up).
QStringList motionSensitivityTexts(const Lookup &tr);
QStringList alarmLoopTimesTexts();

Loaded<EmailState> loadEmailInfo(const QVariantMap &reply, bool pirSupported, const Lookup &tr);
Loaded<SpeakerState> loadSpeakerInfo(const QVariantMap &reply, bool pirSupported);
Loaded<SdState> loadSDcardInfo(const QVariantMap &reply, const Lookup &tr);

// Row views shared with the check-box interlocks.
// The e-mail rows for the trigger and send-mail state (fields shown or hidden, PIR rows by support).
PageView emailRowsView(bool triggerOn, bool sendEmailOn, bool pirSupported);
// Positions of e-mail fields 6.. and the schedule / send-mail boxes.
PageView emailPositions(bool pirSupported);
PageView speakerPositions(bool pirSupported);
// The SD-card rows for trigger recording on or off.
PageView sdRecordingLayout(bool recordingOn);

// Reply values: absent keys read as 0 or the empty text.
int replyInt32(const QVariantMap &reply, const char *key);
QString replyString(const QVariantMap &reply, const char *key);

}  // namespace ostrel::pages
