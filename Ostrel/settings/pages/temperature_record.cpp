/*
 * Parses the 724-byte record into a time and signed hourly samples. ChartModel then works out,
 * once, the month series (every present sample), the day series (the last 24 present), their
 * extremes and two titles. view() picks a span and a unit from those and derives the hour labels
 * and axis ranges.
 */
#include "settings/pages/temperature_record.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>

namespace ostrel::pages {

std::optional<TemperatureRecord> TemperatureRecord::parse(const uint8_t *data, size_t size) {
  // Null data or any size other than kSize yields nothing.
  if (!data || size != kSize) return std::nullopt;
  TemperatureRecord r;
  // Bytes 0 to 3 are assembled low byte first, then reinterpreted as signed.
  const uint32_t t = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  r.time = static_cast<int32_t>(t);
  // Each byte is read as signed, so 0xFF is -1.
  for (size_t i = 0; i < kSamples; ++i) r.samples[i] = static_cast<int8_t>(data[4 + i]);
  return r;
}

std::optional<TemperatureRecord> TemperatureRecord::parse(const QByteArray &bytes) {
  return parse(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

// -1 gives 30.2 and so 30, while -18 gives -0.4 and so 0, cut toward zero.
int toFahrenheit(int celsius) { return static_cast<int>(celsius * 9.0 / 5.0 + 32.0); }

QString chartTitle(int64_t start, int64_t end) {
  const QDateTime a = QDateTime::fromSecsSinceEpoch(start, QTimeZone::utc());
  const QDateTime b = QDateTime::fromSecsSinceEpoch(end, QTimeZone::utc());
  return QString::asprintf("%d/%d/%d %d:00 ~ %d/%d/%d %d:00", a.date().year(), a.date().month(), a.date().day(),
                           a.time().hour(), b.date().year(), b.date().month(), b.date().day(), b.time().hour());
}

namespace {
void widen(ChartModel::Extremes &e, int v) {
  // The first value fills both empty optionals.
  if (!e.max || v > *e.max) e.max = v;
  if (!e.min || v < *e.min) e.min = v;
}
}  // namespace

ChartModel::ChartModel(const TemperatureRecord &record) {
  for (int8_t s : record.samples) {
    // Missing hours are dropped, so the series packs present samples and an index no longer equals
    // an hour offset.
    if (s == TemperatureRecord::kNoSample) continue;
    monthC_.push_back(s);
    monthF_.push_back(toFahrenheit(s));
    widen(month_, s);
  }
  const size_t n = monthC_.size();
  // With fewer than 24 samples all are used; with none, n - m is 0 and the loop is skipped.
  const size_t m = std::min<size_t>(n, 24);
  for (size_t i = n - m; i < n; ++i) {
    dayC_.push_back(monthC_[i]);
    dayF_.push_back(monthF_[i]);
    widen(day_, monthC_[i]);
  }
  const int64_t t = record.time;
  currentHour_ = QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc()).time().hour();
  // The day view covers the hours it shows: the newest sample and the m - 1 before it.
  const int64_t dayStart = m > 0 ? t - int64_t(m - 1) * 3600 : t;
  dayTitle_ = chartTitle(dayStart, t);
  // The month title begins n hours before the newest sample, n counting only present samples.
  monthTitle_ = chartTitle(t - int64_t(n) * 3600, t);
}

ChartModel::View ChartModel::view(bool showDays, bool celsius) const {
  View v;
  v.values = showDays ? (celsius ? dayC_ : dayF_) : (celsius ? monthC_ : monthF_);
  v.title = showDays ? dayTitle_ : monthTitle_;
  if (showDays) {
    // Labels start one hour after the newest and wrap: hour 22 with 24 values gives 23, 0, 1, ...
    // 22.
    int h = currentHour_ + 1;
    for (size_t i = 0; i < v.values.size(); ++i) {
      if (h > 23) h -= 24;
      v.xLabels << QString::number(h);
      ++h;
    }
  }
  const Extremes &e = showDays ? day_ : month_;
  // With no samples both extremes are empty and the default -3..3 range stays.
  if (e.max && e.min) {
    // Fahrenheit bounds come from the Celsius extremes in floating point, not truncated.
    const double lo = celsius ? *e.min : *e.min * 9.0 / 5.0 + 32;
    const double hi = celsius ? *e.max : *e.max * 9.0 / 5.0 + 32;
    v.yMin = lo - 3;
    v.yMax = hi + 3;
  }
  // The x range runs over the records and is widened by 5 % about its middle; a single record
  // gets a unit-wide range so the axis never collapses.
  const double last = v.values.empty() ? 0 : double(v.values.size() - 1);
  // 24 values: last 23, len 24.15, mid 11.5, range -0.575 to 23.575. One value or none: -0.5 to
  // 0.5.
  const double len = last > 0 ? last * 1.05 : 1.0;
  const double mid = last / 2;
  v.xMin = mid - len / 2;
  v.xMax = mid + len / 2;
  return v;
}

}  // namespace ostrel::pages
