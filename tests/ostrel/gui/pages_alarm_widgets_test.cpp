// The schedule list's row delegate and the temperature chart view, offscreen.
#include <gtest/gtest.h>

#include <QCategoryAxis>
#include <QChart>
#include <QDir>
#include <QLineSeries>
#include <QListView>
#include <QMouseEvent>
#include <QTimeZone>
#include <QValueAxis>

#include <vector>

#include "gui_test_support.h"
#include "settings/pages/schedule_list_model.h"
#include "settings/pages/schedule_row_delegate.h"
#include "settings/pages/temperature_chart.h"
#include "settings/pages/wifi_row_delegate.h"

namespace {

using namespace ostrel::pages;
using ostrel::link::ScheduleInfo;

// Each entry has schedule method 1 and the same start and end seconds as the panel test's schedule
// strings. Only the event action differs, so tests can tell rows apart.
ScheduleInfo Entry(uint32_t action) {
  ScheduleInfo e;
  e.setEvent_action(action);
  e.setSchedule_method(1);
  e.setStartDate(QDateTime::fromSecsSinceEpoch(1398931200, QTimeZone::utc()));
  e.setEndDate(QDateTime::fromSecsSinceEpoch(1398964200, QTimeZone::utc()));
  return e;
}

// Rows a delegate reported, in order.
struct Reports {
  // The connection uses the delegate as its context, so it ends when the delegate is destroyed.
  // Row numbers are kept in the order the signals arrive.
  explicit Reports(ScheduleRowDelegate *d) {
    QObject::connect(d, &ScheduleRowDelegate::deleteRequested, d, [this](int row) { rows.push_back(row); });
  }
  std::vector<int> rows;
};

// As the first base, AppFirst builds the application before the fixture's own members. QListView
// needs that, because widgets cannot be created without an application.
struct AppFirst {
  AppFirst() { gui_test::App(); }
};

struct ListFixture : AppFirst {
  ListFixture() {
    QPixmap img(25, 25);
    img.fill(Qt::red);
    // The pixmap is 25 by 25, the same size as the delete square checked below. The view owns the
    // delegate and deletes it.
    delegate = new ScheduleRowDelegate(img, &view);
    view.setItemDelegate(delegate);
    view.setModel(&model);
    view.resize(420, 400);
    // There are three entries, plus an add row at index 3 after them. The third entry's 0x8 action
    // lets the deletion test see which entry shifted up.
    model.setEntries({Entry(0x40), Entry(0x40), Entry(0x8)});
    view.show();
  }
  // The press and release are sent straight to the viewport, with no event loop. The release
  // carries Qt::NoButton as the held buttons, as a real release does.
  void click(QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), view.viewport()->mapToGlobal(QPointF(p)), b, b, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), view.viewport()->mapToGlobal(QPointF(p)), b, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &press);
    QCoreApplication::sendEvent(view.viewport(), &release);
  }
  QListView view;
  ScheduleListModel model;
  ScheduleRowDelegate *delegate;
};

TEST(PagesAlarmWidgets, DeleteSquareReportsItsOwnRowOnly) {
  ListFixture f;
  Reports spy(f.delegate);
  // Each row is kRowHeight tall. Its delete square sits 360 px in from the left and 5 px down, 25
  // by 25, so clicking its centre hits only that row's square.
  const QRect second = f.view.visualRect(f.model.index(1));
  EXPECT_EQ(second.height(), ScheduleRowDelegate::kRowHeight);
  const QRect square = ScheduleRowDelegate::buttonRect(second);
  EXPECT_EQ(square, QRect(second.x() + 360, second.y() + 5, 25, 25));
  f.click(square.center());
  ASSERT_EQ(spy.rows, std::vector<int>{1});
  // outside the square: a plain selection, no delete
  f.click(second.topLeft() + QPoint(20, 10));
  EXPECT_EQ(spy.rows.size(), 1u);
  // the add row has no button
  const QRect add = f.view.visualRect(f.model.index(3));
  f.click(ScheduleRowDelegate::buttonRect(add).center());
  EXPECT_EQ(spy.rows.size(), 1u);
  // the page that owns the delegate removes that row (after its confirmation)
  QObject::connect(f.delegate, &ScheduleRowDelegate::deleteRequested, &f.model, [&](int row) { f.model.removeEntry(row); });
  f.click(ScheduleRowDelegate::buttonRect(f.view.visualRect(f.model.index(0))).center());
  EXPECT_EQ(f.model.entryCount(), 2);
  EXPECT_EQ(f.model.entries()[1].event_action(), 0x8u);
}

// Each fixture has its own view, model and delegate. A click in b must reach only b's spy, and a's
// list must report nothing.
TEST(PagesAlarmWidgets, TwoListsNeverDeleteFromEachOther) {
  ListFixture a, b;
  Reports spyA(a.delegate), spyB(b.delegate);
  b.click(ScheduleRowDelegate::buttonRect(b.view.visualRect(b.model.index(0))).center());
  EXPECT_TRUE(spyA.rows.empty());
  EXPECT_EQ(spyB.rows, std::vector<int>{0});
}

// The text height is h = ascent + descent. The top is (38 - h) / 2 with integer division, and the
// height takes the rest. For h = 15: top 11, height 38 - 22 = 16.
TEST(PagesAlarmWidgets, CentredTextRule) {
  gui_test::App();
  const QFontMetrics fm(QApplication::font());
  const QRect r = verticallyCentredTextRect(QRect(0, 0, 420, 38), fm);
  const int h = fm.ascent() + fm.descent();
  EXPECT_EQ(r.top(), (38 - h) / 2);
  EXPECT_EQ(r.height(), 38 - 2 * ((38 - h) / 2));
}

// The record has the same layout as in the panel test: the little-endian timestamp in the first
// four bytes, and every other byte set to the fill value.
QByteArray Record(int8_t fill) {
  QByteArray b(724, char(fill));
  const uint32_t t = 1398931200;
  for (int i = 0; i < 4; ++i) b[i] = char((t >> (8 * i)) & 0xFF);
  return b;
}

// The record is filled with 20, giving 24 points. The Y axis runs 3 on either side, 17 to 23. The
// X axis pads 0.575 past points 0 and 23, and each of the 24 labels sits on a value.
TEST(PagesAlarmWidgets, ChartReadsBackFromQtCharts) {
  gui_test::App();
  TemperatureChartState st;
  ASSERT_TRUE(st.load(Record(20)));
  TemperatureChartView view;
  view.resize(690, 480);
  view.apply(st.view());
  QLineSeries *series = view.series();
  EXPECT_EQ(series->count(), 24);
  EXPECT_EQ(series->pen().color(), QColor(Qt::red));
  EXPECT_DOUBLE_EQ(series->pen().widthF(), 3);
  EXPECT_DOUBLE_EQ(view.axisY()->min(), 17);
  EXPECT_DOUBLE_EQ(view.axisY()->max(), 23);
  EXPECT_EQ(view.axisY()->labelFormat(), "%.0f");
  EXPECT_NEAR(view.axisX()->min(), -0.575, 1e-9);
  EXPECT_NEAR(view.axisX()->max(), 23.575, 1e-9);
  const QStringList labels = view.axisX()->categoriesLabels();
  ASSERT_EQ(labels.size(), 24);
  EXPECT_EQ(labels.front(), "9");
  EXPECT_DOUBLE_EQ(view.axisX()->endValue(labels.front()), 0);
  EXPECT_EQ(view.axisX()->labelsPosition(), QCategoryAxis::AxisLabelsPositionOnValue);
  EXPECT_EQ(view.chart()->title(), st.model().dayTitle());

  // Switching units updates the same chart in place. 20 °C becomes 68 °F, so the axis runs from 65
  // to 71.
  QChart *before = view.chart();
  st.switchUnit();
  view.apply(st.view());
  EXPECT_EQ(view.chart(), before) << "the same chart, updated";
  EXPECT_DOUBLE_EQ(view.axisY()->min(), 65);
  EXPECT_EQ(series->at(0).y(), 68);
  // Step 1 is the long span, with 720 points and no category labels. The Fahrenheit bounds carry
  // over.
  st.changeStep(1);
  view.apply(st.view());
  EXPECT_EQ(series->count(), 720);
  EXPECT_TRUE(view.axisX()->categoriesLabels().isEmpty());
  EXPECT_DOUBLE_EQ(view.axisY()->max(), 71) << "the unit stays across the span switch";

  // The grab shows that the chart draws offscreen. The image is saved only when
  // OSTREL_ARTIFACT_DIR is set.
  const QImage img = view.grab().toImage();
  EXPECT_FALSE(img.isNull());
  const QString dir = qEnvironmentVariable("OSTREL_ARTIFACT_DIR");
  if (!dir.isEmpty()) img.save(QDir(dir).filePath("pages_alarm_temperature_chart.png"));
}

}  // namespace
