// The temperature record and the chart's model: series, extremes, titles, labels and ranges.
#include <gtest/gtest.h>

#include <vector>

#include "settings/pages/temperature_chart.h"
#include "settings/pages/temperature_record.h"

namespace {

using namespace ostrel::pages;

// 2014-05-01 08:00 GMT, little-endian.
constexpr int64_t kT = 1398931200;

// Builds a 724-byte reply: bytes 0 to 3 hold kT lowest byte first, every other byte is fill, and
// the bytes of tail overwrite the last tail.size() bytes. The tests therefore read tail as the
// newest samples, and with the default fill of -127 they expect no samples at all.
QByteArray Record(const std::vector<int8_t> &tail, int8_t fill = -127) {
  QByteArray b(724, char(fill));
  b[0] = char(kT & 0xFF);
  b[1] = char((kT >> 8) & 0xFF);
  b[2] = char((kT >> 16) & 0xFF);
  b[3] = char((kT >> 24) & 0xFF);
  // The tail is written at index 724 - tail.size() + i, so its last element lands on the final
  // byte.
  for (size_t i = 0; i < tail.size(); ++i) b[qsizetype(724 - tail.size() + i)] = char(tail[i]);
  return b;
}

TEST(PagesAlarmTemperature, ParseAcceptsExactlyTheRecordSize) {
  // A fill of 20 gives every slot after the time a sample: 720 of them.
  const QByteArray good = Record({}, 20);
  EXPECT_EQ(uint8_t(good[0]), 0x00);
  EXPECT_EQ(uint8_t(good[1]), 0xFF);
  EXPECT_EQ(uint8_t(good[2]), 0x61);
  EXPECT_EQ(uint8_t(good[3]), 0x53);
  auto r = TemperatureRecord::parse(good);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time, kT);
  // A record one byte short or one byte long is refused, as are the tiny and empty buffers below.
  EXPECT_FALSE(TemperatureRecord::parse(good.left(723)));
  EXPECT_FALSE(TemperatureRecord::parse(good + QByteArray(1, 0)));
  EXPECT_FALSE(TemperatureRecord::parse(QByteArray(1, 0)));
  EXPECT_FALSE(TemperatureRecord::parse(QByteArray()));
  TemperatureChartState st;
  // A failed load leaves the state unloaded rather than half filled.
  EXPECT_FALSE(st.load(QByteArray(1, 0)));
  EXPECT_FALSE(st.loaded());
}

TEST(PagesAlarmTemperature, FullMonth) {
  ChartModel m(*TemperatureRecord::parse(Record({}, 20)));
  // The day series is the newest 24 of the 720 month samples.
  EXPECT_EQ(m.monthCelsius().size(), 720u);
  EXPECT_EQ(m.dayCelsius().size(), 24u);
  // The newest sample sits at the record time of 8:00, so 24 hourly samples start 23 hours
  // earlier, at 9:00 the previous day.
  EXPECT_EQ(m.dayTitle(), "2014/4/30 9:00 ~ 2014/5/1 8:00");
  EXPECT_EQ(m.monthTitle(), "2014/4/1 8:00 ~ 2014/5/1 8:00");
  const ChartModel::View day = m.view(true, true);
  ASSERT_EQ(day.xLabels.size(), 24);
  EXPECT_EQ(day.xLabels.front(), "9");
  EXPECT_EQ(day.xLabels[14], "23");
  // Labels are hours of the day, so index 15 wraps from 23 to 0.
  EXPECT_EQ(day.xLabels[15], "0");
  EXPECT_EQ(day.xLabels.back(), "8");
  // Every sample is 20, so the y range is the extremes padded by 3 on each side: 17 to 23.
  EXPECT_DOUBLE_EQ(day.yMin, 17);
  EXPECT_DOUBLE_EQ(day.yMax, 23);
  // The x range pads the indices 0 to 23 by 0.575 on each side.
  EXPECT_NEAR(day.xMin, -0.575, 1e-9);
  EXPECT_NEAR(day.xMax, 23.575, 1e-9);
  const ChartModel::View dayF = m.view(true, false);
  // 20 °C is 68 °F, and the Fahrenheit range gets the same padding of 3: 65 to 71.
  EXPECT_DOUBLE_EQ(dayF.yMin, 65);
  EXPECT_DOUBLE_EQ(dayF.yMax, 71);
  EXPECT_EQ(dayF.values.front(), 68);
  const ChartModel::View month = m.view(false, true);
  // The month view has no x labels, only its 720 values.
  EXPECT_TRUE(month.xLabels.isEmpty());
  EXPECT_EQ(month.values.size(), 720u);
  EXPECT_EQ(month.title, m.monthTitle());
}

TEST(PagesAlarmTemperature, SampleBytes) {
  ChartModel m(*TemperatureRecord::parse(Record({int8_t(0xFF), int8_t(0x81), int8_t(0x80)})));
  // 0xFF reads as -1 and 0x80 as -128, while 0x81 (-127) is dropped, as the padding bytes are.
  ASSERT_EQ(m.monthCelsius(), (std::vector<int>{-1, -128}));
  // -1 °C is 30.2 °F and -128 °C is -198.4 °F, so both Fahrenheit values drop their fraction.
  EXPECT_EQ(m.monthFahrenheit(), (std::vector<int>{30, -198}));
  EXPECT_EQ(m.monthExtremes().max, -1);
  EXPECT_EQ(m.monthExtremes().min, -128);
}

TEST(PagesAlarmTemperature, AHundredDegreesCounts) {
  ChartModel m(*TemperatureRecord::parse(Record({20, 100, 21})));
  // 100 is an ordinary sample and counts toward the extremes.
  EXPECT_EQ(m.dayExtremes().max, 100);
  EXPECT_EQ(m.dayExtremes().min, 20);
}

TEST(PagesAlarmTemperature, FewAndNoSamples) {
  std::vector<int8_t> ten(10, 25);
  ChartModel m(*TemperatureRecord::parse(Record(ten)));
  EXPECT_EQ(m.dayCelsius().size(), 10u);
  // Ten samples end at 8:00, so the day title starts nine hours earlier, at 23:00.
  EXPECT_EQ(m.dayTitle(), "2014/4/30 23:00 ~ 2014/5/1 8:00");
  EXPECT_EQ(m.view(true, true).xLabels.size(), 10);

  ChartModel none(*TemperatureRecord::parse(Record({})));
  EXPECT_TRUE(none.dayCelsius().empty());
  // With no samples the extremes are empty, and the y range falls back to -3 to 3 around zero.
  EXPECT_FALSE(none.dayExtremes().max);
  const ChartModel::View v = none.view(true, true);
  EXPECT_DOUBLE_EQ(v.yMin, -3);
  EXPECT_DOUBLE_EQ(v.yMax, 3);
  // Both titles collapse to the record time when there are no samples.
  EXPECT_EQ(none.dayTitle(), "2014/5/1 8:00 ~ 2014/5/1 8:00");
  EXPECT_EQ(none.monthTitle(), none.dayTitle());
}

TEST(PagesAlarmTemperature, UnitAndSpanKeepEachOther) {
  TemperatureChartState st;
  ASSERT_TRUE(st.load(Record({}, 20)));
  st.switchUnit();
  // Step 1 selects the month span, and the unit chosen before it is kept.
  st.changeStep(1);
  EXPECT_FALSE(st.celsius());
  EXPECT_FALSE(st.showDays());
  EXPECT_EQ(st.view().values.size(), 720u);
  EXPECT_EQ(st.view().values.front(), 68);
  // Going back to the day span keeps Fahrenheit too.
  st.changeStep(0);
  EXPECT_FALSE(st.celsius());
  EXPECT_EQ(st.unitTitle(), "°F");
  // a new reply starts over in the day view, in Celsius, on segment 0
  ASSERT_TRUE(st.load(Record({}, 20)));
  EXPECT_TRUE(st.celsius());
  EXPECT_EQ(st.spanSegment(), 0);
}

}  // namespace
