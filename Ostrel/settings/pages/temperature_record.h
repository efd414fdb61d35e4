// A camera's temperature history and what the chart draws from it.
//
// The record (reply key "Temperaturerecords_d"), exactly 724 bytes:
//
//   0-3    time of the newest sample, seconds since 1970, signed 32-bit little-endian
//   4-723  720 hourly samples, oldest first, the last at the time above; signed bytes in degrees
//          Celsius; -127 (0x81) marks an hour without a sample
//
// ChartModel is pure: four series, the extremes, two titles, the day view's hour labels and the
// axis ranges, for either span and unit. The chart widget only copies a ChartModel::View onto
// its axes and series.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::pages {

struct TemperatureRecord {
  static constexpr size_t kSize = 724;
  static constexpr size_t kSamples = 720;
  static constexpr int8_t kNoSample = -127;

  int32_t time = 0;
  std::array<int8_t, kSamples> samples{};

  // Nothing unless `size` is exactly 724.
  static std::optional<TemperatureRecord> parse(const uint8_t *data, size_t size);
  static std::optional<TemperatureRecord> parse(const QByteArray &bytes);
};

// Degrees Fahrenheit as the chart shows them: computed in floating point, cut toward zero.
int toFahrenheit(int celsius);

class ChartModel {
 public:
  struct Extremes {
    std::optional<int> max, min;
  };
  struct View {
    std::vector<int> values;  // y of record i at x = i
    QStringList xLabels;      // day view: one per record, at its index; month view: none
    double xMin = 0, xMax = 0, yMin = -3, yMax = 3;
    QString title;
  };

  ChartModel() = default;
  explicit ChartModel(const TemperatureRecord &record);

  const std::vector<int> &monthCelsius() const { return monthC_; }
  const std::vector<int> &monthFahrenheit() const { return monthF_; }
  const std::vector<int> &dayCelsius() const { return dayC_; }
  const std::vector<int> &dayFahrenheit() const { return dayF_; }
  Extremes monthExtremes() const { return month_; }
  Extremes dayExtremes() const { return day_; }
  const QString &dayTitle() const { return dayTitle_; }
  const QString &monthTitle() const { return monthTitle_; }
  int currentHour() const { return currentHour_; }

  View view(bool showDays, bool celsius) const;

 private:
  std::vector<int> monthC_, monthF_, dayC_, dayF_;
  Extremes month_, day_;
  QString dayTitle_, monthTitle_;
  int currentHour_ = 0;
};

// "%d/%d/%d %d:00 ~ %d/%d/%d %d:00" of two times, broken down in GMT.
QString chartTitle(int64_t start, int64_t end);

}  // namespace ostrel::pages
