/*
 * Drawing and setup helpers for the recordings windows: a fixed row font, a dark list background,
 * the played-part geometry that the time slider's painter shares, the slider's drag tracking and
 * the password-length check.
 */
#include "small_cells.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include "pictures/pictures.h"

namespace ostrel::browse {

// A pixel size rather than a point size, so the row text is sized in pixels.
QFont RecordingRowFont() {
  QFont f(QStringLiteral("Geneva"));
  f.setPixelSize(16);
  return f;
}

// The palette goes on the viewport, which paints the rows; without autoFillBackground the dark
// Base colour would not be painted behind them.
void InstallListBackground(QAbstractScrollArea *list) {
  QWidget *viewport = list->viewport();
  QPalette pal = viewport->palette();
  pal.setColor(QPalette::Base, QColor(38, 38, 40));
  pal.setColor(QPalette::Text, RecordingRowTextColor());
  viewport->setPalette(pal);
  viewport->setAutoFillBackground(true);
  ostrel::pictures::drawBehind(list, kListBackgroundImage);
}

// Example: bounds (0, 0, 200, 20), value 50 and maximum 100 give y 5.5 and width 199.5 × 0.5 =
// 99.75; a value past the maximum or below 0 is clamped to full or no width.
QRectF PlayedPartRect(const QRectF &b, double value, double maximum) {
  const double y = b.y() + ((b.y() + b.height()) / 2 - 2.5) - 2;
  double width = b.width() - 0.5;
  if (maximum <= 0) {
    width = 0;
  } else {
    const double f = value / maximum;
    width *= f < 0 ? 0 : (f > 1 ? 1 : f);
  }
  return QRectF(b.x() + 0.5, y, width, 8);
}

TimeSlider::TimeSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) {
  connect(this, &QSlider::sliderPressed, this, [this] { started(); });
  connect(this, &QSlider::sliderMoved, this, [this] { moved(); });
  connect(this, &QSlider::sliderReleased, this, [this] { stopped(); });
}

void TimeSlider::started() { drag_state_ = 1; }

// The first move after a press only advances the state to 2; isDragging turns true from the second
// move on.
void TimeSlider::moved() {
  if (drag_state_ == 1)
    drag_state_ = 2;
  else
    dragging_ = drag_state_ != 0;
}

void TimeSlider::stopped() { drag_state_ = 0; }

void TimeSlider::paintEvent(QPaintEvent *e) {
  if (orientation() != Qt::Horizontal || !small_) {
    QSlider::paintEvent(e);
    return;
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  QRectF bar(bounds.x() + 0.5, bounds.y() + ((bounds.y() + bounds.height()) / 2 - 2.5) - 2, bounds.width() - 1, 8);
  QPainterPath barPath;
  barPath.addRoundedRect(bar, 4, 4);
  p.fillPath(barPath, QColor::fromRgbF(0.04f, 0.04f, 0.04f, 0.2f));
  if (isEnabled()) p.strokePath(barPath, QPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.2f)));
  // Value and maximum are offset by minimum, so a range of 10 to 110 at 60 fills half the bar.
  const QRectF played = PlayedPartRect(bounds, value() - minimum(), maximum() - minimum());
  if (played.width() <= 0) return;
  QPainterPath path;
  path.addRoundedRect(played, 4, 4);
  const float white = isEnabled() ? 0.96f : 0.3f;
  p.fillPath(path, QColor::fromRgbF(white, white, white, 1.0f));
  p.strokePath(path, QPen(QColor::fromRgbF(0, 0, 0, 0.3f)));
  QPainterPath dot;
  dot.addEllipse(QRectF(played.width() - 6, played.y() + 2, 4, 4));
  p.fillPath(dot, Qt::black);
}

// Never Intermediate: a text one character over the limit is Invalid, so the editor refuses that
// keystroke.
QValidator::State CamPassWordFormatter::validate(QString &input, int &) const {
  return input.size() <= max_length_ ? Acceptable : Invalid;
}

}  // namespace ostrel::browse
