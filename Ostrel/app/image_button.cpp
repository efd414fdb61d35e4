/*
 * Draws a button from two named pictures and falls back to the style's push button when the normal
 * picture did not load.
 */
#include "app/image_button.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "app/images.h"

namespace ostrel::app {

ImageButton::ImageButton(QWidget *parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }

void ImageButton::setImages(std::string_view normal, std::string_view pressed) {
  image_name_ = QString::fromUtf8(normal.data(), static_cast<qsizetype>(normal.size()));
  pressed_name_ = QString::fromUtf8(pressed.data(), static_cast<qsizetype>(pressed.size()));
  normal_ = image(normal);
  pressed_ = image(pressed);
  // A missing pressed picture makes pressing look like the normal state.
  if (pressed_.isNull()) pressed_ = normal_;
  update();
}

QSize ImageButton::sizeHint() const {
  // The device-independent size keeps the hint in logical pixels for high-DPI pictures.
  if (!normal_.isNull()) return normal_.deviceIndependentSize().toSize();
  return QSize(40, 40);
}

void ImageButton::paintEvent(QPaintEvent *) {
  if (normal_.isNull()) {
    QStylePainter p(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.text = text();
    if (isDown()) option.state |= QStyle::State_Sunken;
    p.drawControl(QStyle::CE_PushButton, option);
    return;
  }
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPixmap &pm = isDown() ? pressed_ : normal_;
  if (!isEnabled()) p.setOpacity(0.5);
  // The picture is stretched over the whole widget, smoothed, and drawn at half opacity when the
  // button is disabled.
  p.drawPixmap(rect(), pm);
}

}  // namespace ostrel::app
