// The SD-card recordings list as logic: grouping a camera's start times into GMT days, the
// failure texts, and the two once-a-second polls (the list and a delete) that read the shared
// model until the engine's reply has arrived. Widgets and timers sit on top of this.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::browse {

struct SdDay {
  QString key;        // "%d/%02d/%02d" in GMT
  QStringList times;  // "%02d:%02d:%02d", in the order of the camera's list
};

// Days in ascending order; negative start times (never a recording) are skipped.
std::vector<SdDay> GroupSdRecordings(const QList<uint32_t> &startTimes);

// Display code = failure reason + 10: 37 "access denied", 31 "storage file fail",
// 29 "storage unavailable", anything else "retrieve failed" (localisation keys).
const char *SdFailureKey(int displayCode);
inline constexpr char kSdWaitTimeoutKey[] = "wait timeout";
inline constexpr int kSdPollLimit = 30;

// Seconds since 1970 of a day key and a time text, read as GMT; nothing when either is malformed.
std::optional<int64_t> SdStartTime(const QString &dayKey, const QString &time);
// The file the engine's SD playback takes: "YYYYMMDD/HHMMSS.crf".
std::optional<QString> SdPlayFileName(const QString &dayKey, const QString &time);
// A delete of the recording that tile 6 plays is refused (matched by its start time).
bool SdDeleteRefused(bool sdPlaying, const QString &deleteTime, const QString &playingTime);

// One list request's polls.
class SdListPoll {
 public:
  enum class Step {
    kWait,     // nothing yet: poll again
    kPartial,  // parts of the list are here, no end mark yet: show them, poll again
    kDone,     // the whole list: show it, stop
    kFailed,   // stop, forget the camera, show failKey
  };
  struct Outcome {
    Step step = Step::kWait;
    std::vector<SdDay> days;
    int displayCode = 0;
    QString failKey;
  };
  void start() { polls_ = 0; }
  int polls() const { return polls_; }
  Outcome poll(const QList<uint32_t> &list, bool endMark, const QVariantMap &anySettings);

 private:
  int polls_ = 0;
};

// One delete request's polls: the reply is the one with "msgType_i" 157.
class SdDeletePoll {
 public:
  enum class Step { kWait, kDeleted, kFailed };
  void start() { polls_ = 0; }
  Step poll(const QVariantMap &anySettings);

 private:
  int polls_ = 0;
};

}  // namespace ostrel::browse
