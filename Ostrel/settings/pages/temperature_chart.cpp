#include "settings/pages/temperature_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QLineSeries>
#include <QValueAxis>

namespace ostrel::pages {

bool TemperatureChartState::load(const QByteArray &record) {
  const std::optional<TemperatureRecord> r = TemperatureRecord::parse(record);
  if (!r) {
    model_.reset();
    return false;
  }
  model_.emplace(*r);
  showDays_ = true;
  celsius_ = true;
  return true;
}

namespace {
QPen gridPen(const QColor &c, double alpha, double width) {
  QColor col = c;
  col.setAlphaF(alpha);
  QPen p(col);
  p.setWidthF(width);
  return p;
}
constexpr int kHourLabelPixels = 10;
}  // namespace

TemperatureChartView::TemperatureChartView(QWidget *parent)
    : QChartView(parent), series_(new QLineSeries), axisY_(new QValueAxis), axisX_(new QCategoryAxis) {
  auto *chart = new QChart;
  chart->setTheme(QChart::ChartThemeLight);
  chart->legend()->hide();
  chart->setBackgroundBrush(Qt::white);
  // Room around the plot area for the axis labels.
  chart->setMargins(QMargins(35, 15, 15, 35));
  QFont titleFont("Helvetica");
  titleFont.setBold(true);
  chart->setTitleFont(titleFont);
  chart->setTitleBrush(QBrush(Qt::gray));

  QPen line(Qt::red);
  line.setWidthF(3);
  series_->setPen(line);
  chart->addSeries(series_);

  axisY_->setLabelFormat("%.0f");
  axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // A day's 24 hour labels share the plot's width: in the theme's label size two digits do not
  // fit an hour's step and each label would show as "...".
  QFont hours = axisX_->labelsFont();
  hours.setPixelSize(kHourLabelPixels);
  axisX_->setLabelsFont(hours);
  for (QAbstractAxis *a : {static_cast<QAbstractAxis *>(axisX_), static_cast<QAbstractAxis *>(axisY_)}) {
    a->setGridLinePen(gridPen(QColor::fromRgbF(0.2, 0.2, 0.2), 0.75, 0.75));
    a->setMinorGridLinePen(gridPen(Qt::white, 0.1, 0.25));
  }
  chart->addAxis(axisX_, Qt::AlignBottom);
  chart->addAxis(axisY_, Qt::AlignLeft);
  series_->attachAxis(axisX_);
  series_->attachAxis(axisY_);
  setChart(chart);
  setRenderHint(QPainter::Antialiasing);
}

void TemperatureChartView::apply(const ChartModel::View &view) {
  QList<QPointF> points;
  points.reserve(qsizetype(view.values.size()));
  for (size_t i = 0; i < view.values.size(); ++i) points.append(QPointF(double(i), double(view.values[i])));
  series_->replace(points);

  for (const QString &label : axisX_->categoriesLabels()) axisX_->remove(label);
  // Labels stand on their record's index; the labels repeat after 24 hours, so each gets a
  // unique key padded with invisible zero-width spaces.
  for (qsizetype i = 0; i < view.xLabels.size(); ++i) {
    QString label = view.xLabels.at(i);
    while (axisX_->categoriesLabels().contains(label)) label += QChar(0x200B);
    axisX_->append(label, double(i));
  }
  axisX_->setStartValue(view.xMin);
  axisX_->setRange(view.xMin, view.xMax);
  axisY_->setRange(view.yMin, view.yMax);
  chart()->setTitle(view.title);
}

}  // namespace ostrel::pages
