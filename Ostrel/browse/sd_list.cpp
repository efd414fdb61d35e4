/*
 * Holds the SD-card list logic that needs no widgets. Raw start times from the engine become GMT
 * day and time texts, and SdStartTime and SdPlayFileName turn such texts back into seconds or a
 * file name. SdListPoll reads the shared list array, its end mark and the reply settings on each
 * tick and decides whether to wait, show a partial or whole list, or fail. SdDeletePoll waits for
 * the delete reply. Both give up after kSdPollLimit ticks; the caller owns the timer and calls
 * start() before each request.
 */
#include "sd_list.h"

#include <ctime>
#include <map>

#include "base/log.h"

namespace ostrel::browse {

namespace {

// Reads `count` decimal digits starting at `from`. Running past the end or meeting a non-digit
// sets ok to false and returns 0. ok is never set back to true, so callers start it true and check
// it once after chained calls; for example, "0459" gives 459.
int Number(const QString &s, qsizetype from, qsizetype count, bool &ok) {
  if (from + count > s.size()) {
    ok = false;
    return 0;
  }
  int v = 0;
  for (qsizetype i = from; i < from + count; ++i) {
    if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9')) {
      ok = false;
      return 0;
    }
    v = v * 10 + (s[i].unicode() - '0');
  }
  return v;
}

}  // namespace

std::vector<SdDay> GroupSdRecordings(const QList<uint32_t> &startTimes) {
  std::map<QString, QStringList> days;
  for (uint32_t raw : startTimes) {
    // Start times are read as signed 32-bit values, so raw values of 0x80000000 and above count as
    // negative and are skipped.
    const int32_t t = static_cast<int32_t>(raw);
    if (t < 0) continue;
    const time_t tt = t;
    struct tm tm;
    // gmtime_r breaks the time down in UTC, so the day grouping does not depend on the local zone.
    if (gmtime_r(&tt, &tm) == nullptr) continue;
    // Month and day are zero-padded, so the std::map's string order is date order as long as the
    // year has four digits. Times within a day keep their input order.
    const QString key = QString::asprintf("%d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    days[key].append(QString::asprintf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec));
  }
  std::vector<SdDay> out;
  for (auto &[key, times] : days) out.push_back({key, times});
  return out;
}

const char *SdFailureKey(int displayCode) {
  switch (displayCode) {
    case 37:
      return "access denied";
    case 31:
      return "storage file fail";
    case 29:
      return "storage unavailable";
    default:
      return "retrieve failed";
  }
}

std::optional<int64_t> SdStartTime(const QString &dayKey, const QString &time) {
  bool ok = true;
  // The fixed lengths let the fields below be read at fixed positions; the separator characters
  // themselves are not inspected.
  if (dayKey.size() != 10 || time.size() != 8) return std::nullopt;
  struct tm tm = {};
  tm.tm_year = Number(dayKey, 0, 4, ok) - 1900;
  tm.tm_mon = Number(dayKey, 5, 2, ok) - 1;
  tm.tm_mday = Number(dayKey, 8, 2, ok);
  tm.tm_hour = Number(time, 0, 2, ok);
  tm.tm_min = Number(time, 3, 2, ok);
  tm.tm_sec = Number(time, 6, 2, ok);
  // Only the field ranges are checked here. A tm_sec of 60 is accepted, and the year is not
  // bounded.
  if (!ok || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  // timegm reads the fields as UTC, which undoes the gmtime_r in GroupSdRecordings.
  return static_cast<int64_t>(timegm(&tm));
}

std::optional<QString> SdPlayFileName(const QString &dayKey, const QString &time) {
  // Validation is left to SdStartTime, so only well-formed texts reach the concatenation.
  if (!SdStartTime(dayKey, time)) return std::nullopt;
  return dayKey.mid(0, 4) + dayKey.mid(5, 2) + dayKey.mid(8, 2) + QLatin1Char('/') + time.mid(0, 2) + time.mid(3, 2) +
         time.mid(6, 2) + QLatin1String(".crf");
}

bool SdDeleteRefused(bool sdPlaying, const QString &deleteTime, const QString &playingTime) {
  // An empty delete time is never refused, even when the playing time is empty too.
  return sdPlaying && !deleteTime.isEmpty() && deleteTime == playingTime;
}

SdListPoll::Outcome SdListPoll::poll(const QList<uint32_t> &list, bool endMark, const QVariantMap &anySettings) {
  Outcome out;
  // Each failure returns the outcome with no days, its display code, and the localisation key for
  // that code.
  auto fail = [&](int code) {
    out.step = Step::kFailed;
    out.displayCode = code;
    out.failKey = QString::fromLatin1(SdFailureKey(code));
    return out;
  };
  // An end mark with no entries is a failure whose reason comes from the reply settings, plus 10.
  if (endMark && list.isEmpty()) {
    const int code = anySettings.value(QStringLiteral("failedReason_i"), 0).toInt() + 10;
    if (LogOn(LOG_PLAYBACK)) print_log("\n A SD card failReason : %d, %x", code, code);
    return fail(code);
  }
  if (!list.isEmpty()) {
    const int32_t only = static_cast<int32_t>(list.first());
    // A list holding a single negative entry is an error code: -19 gives 10 - (-19) = 29, which is
    // "storage unavailable".
    if (list.size() == 1 && only < 0) {
      const int code = 10 - only;
      if (LogOn(LOG_PLAYBACK)) print_log("\n B SD card failReason : %d, %x", code, code);
      return fail(code);
    }
    // This branch answers every tick on which the list is non-empty, with kPartial until the end
    // mark arrives.
    out.days = GroupSdRecordings(list);
    if (polls_ > 10) polls_ = 10;
    out.step = endMark ? Step::kDone : Step::kPartial;
    return out;
  }
  // A reply with a non-zero response code fails even before any list has come.
  if (!anySettings.isEmpty() && anySettings.value(QStringLiteral("responseCode_i"), 0).toInt() != 0) {
    const int code = anySettings.value(QStringLiteral("failedReason_i"), 0).toInt() + 10;
    if (LogOn(LOG_PLAYBACK))
      print_log("\n faild %d, failed reason = %d\n", anySettings.value(QStringLiteral("responseCode_i")).toInt(), code);
    return fail(code);
  }
  // Ticks that find nothing only count: ticks 1 to 29 return kWait, and the 30th fails with the
  // wait-timeout key.
  if (++polls_ < kSdPollLimit) return out;
  out.step = Step::kFailed;
  out.failKey = QString::fromLatin1(kSdWaitTimeoutKey);
  return out;
}

SdDeletePoll::Step SdDeletePoll::poll(const QVariantMap &anySettings) {
  // The reply settings count only when they carry message type 157. A missing response code
  // defaults to 1, so it counts as a failure.
  if (!anySettings.isEmpty() && anySettings.value(QStringLiteral("msgType_i")).toInt() == 157) {
    polls_ = 0;
    return anySettings.value(QStringLiteral("responseCode_i"), 1).toInt() == 0 ? Step::kDeleted : Step::kFailed;
  }
  if (++polls_ < kSdPollLimit) return Step::kWait;
  // The counter is reset on every final answer, so the object can be reused.
  polls_ = 0;
  return Step::kFailed;
}

}  // namespace ostrel::browse
