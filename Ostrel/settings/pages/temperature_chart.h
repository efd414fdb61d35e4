// The temperature tab: which span and unit the chart shows (pure), and the one chart view that
// draws it. The view is built once and only updated: a switch of unit or span replaces the
// series' points and the axes' ranges and labels, it never builds a new chart.
#pragma once

#include <QChartView>
#include <optional>

#include "settings/pages/temperature_record.h"

class QLineSeries;
class QValueAxis;
class QCategoryAxis;

namespace ostrel::pages {

class TemperatureChartState {
 public:
  // A new reply: nothing when the record is not exactly 724 bytes (the tab then shows
  // "get settings failed" and no chart). Starts in the day view in degrees Celsius.
  bool load(const QByteArray &record);
  bool loaded() const { return model_.has_value(); }

  // The unit button.
  void switchUnit() { celsius_ = !celsius_; }
  // The span control (any tag but the wired page's 0): segment 0 the day view, any other the month.
  void changeStep(int segment) { showDays_ = segment == 0; }

  bool showDays() const { return showDays_; }
  bool celsius() const { return celsius_; }
  int spanSegment() const { return showDays_ ? 0 : 1; }
  QString unitTitle() const { return celsius_ ? QStringLiteral("°C") : QStringLiteral("°F"); }
  const ChartModel &model() const { return *model_; }
  ChartModel::View view() const { return model_ ? model_->view(showDays_, celsius_) : ChartModel::View{}; }

 private:
  std::optional<ChartModel> model_;
  bool showDays_ = true;
  bool celsius_ = true;
};

class TemperatureChartView : public QChartView {
  Q_OBJECT
 public:
  explicit TemperatureChartView(QWidget *parent = nullptr);

  void apply(const ChartModel::View &view);

  QLineSeries *series() const { return series_; }
  QValueAxis *axisY() const { return axisY_; }
  QCategoryAxis *axisX() const { return axisX_; }

 private:
  QLineSeries *series_;
  QValueAxis *axisY_;
  QCategoryAxis *axisX_;
};

}  // namespace ostrel::pages
