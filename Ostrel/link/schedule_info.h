// One schedule entry of a camera, as the settings reply lists them. The settings panel gives the
// bits their meaning.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <cstdint>

namespace ostrel::link {

class ScheduleInfo {
 public:
  ScheduleInfo() = default;

  // Bit set of the actions the entry triggers.
  uint32_t event_action() const { return event_action_; }
  void setEvent_action(uint32_t v) { event_action_ = v; }
  // 1 every day, 2 every week, 4 a fixed time span.
  uint8_t schedule_method() const { return schedule_method_; }
  void setSchedule_method(uint8_t v) { schedule_method_ = v; }
  // Bit 0 Sunday to bit 6 Saturday.
  uint8_t weekday_flag() const { return weekday_flag_; }
  void setWeekday_flag(uint8_t v) { weekday_flag_ = v; }
  // Points in time (UTC); invalid on a new entry.
  const QDateTime &startDate() const { return startDate_; }
  void setStartDate(const QDateTime &d) { startDate_ = d; }
  const QDateTime &endDate() const { return endDate_; }
  void setEndDate(const QDateTime &d) { endDate_ = d; }

  bool operator==(const ScheduleInfo &) const = default;

 private:
  uint32_t event_action_ = 0;
  uint8_t schedule_method_ = 0;
  uint8_t weekday_flag_ = 0;
  QDateTime startDate_;
  QDateTime endDate_;
};

}  // namespace ostrel::link

Q_DECLARE_METATYPE(ostrel::link::ScheduleInfo)
