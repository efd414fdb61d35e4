/*
 * Paints a QAbstractButton from named catalogue pictures. setImages stores the two names, and
 * paintEvent picks one by down or checked state and hands it to draw. sizeHint falls back to 40 x
 * 40 for an unknown name.
 */
#include "pictures/image_button.h"

#include <QPainter>

#include "pictures/pictures.h"

namespace ostrel::pictures {

ImageButton::ImageButton(QWidget *parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }

void ImageButton::setImages(std::string_view normal, std::string_view pressed) {
  image_name_ = QString::fromUtf8(normal.data(), static_cast<qsizetype>(normal.size()));
  // An empty pressed name copies the normal name, so pressing shows no change of picture.
  pressed_name_ = pressed.empty() ? image_name_ : QString::fromUtf8(pressed.data(), static_cast<qsizetype>(pressed.size()));
  update();
}

QString ImageButton::shownImageName() const { return isDown() || isChecked() ? pressed_name_ : image_name_; }

bool ImageButton::hasImage() const { return findPicture(image_name_.toStdString()) != nullptr; }

void ImageButton::setTitleShown(bool shown) {
  title_shown_ = shown;
  update();
}

QSize ImageButton::sizeHint() const {
  const QSize natural = naturalSize(image_name_.toStdString());
  return natural.isValid() ? natural : QSize(40, 40);
}

void ImageButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (!image_name_.isEmpty()) draw(p, rect(), shownImageName().toStdString(), !isEnabled());
  if (!title_shown_ || text().isEmpty()) return;
  p.setPen(isEnabled() ? QColor(Qt::white) : QColor(0x8B, 0x94, 0x9E));
  // Eliding to the width minus 4 keeps the title about two pixels off each edge.
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 4));
}

}  // namespace ostrel::pictures
