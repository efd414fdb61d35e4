/*
 * Stores each control's bottom-left frame as a widget property and converts it to the parent's
 * top-down geometry through fromSpecRect. The conversion uses the parent canvas's recorded height
 * or, failing that, the parent's actual height.
 */
#include "settings/panel/panel_geometry.h"

#include <QVariant>
#include <QWidget>

namespace ostrel::panel {

void setSpecFrame(QWidget *w, const SpecFrame &f) {
  if (!w) return;
  // A widget without a parent is placed with height 0.
  double H = 0;
  if (QWidget *p = w->parentWidget()) {
    const QVariant v = p->property(kSpecHeightProperty);
    H = v.isValid() ? v.toDouble() : p->height();
  }
  setSpecFrame(w, f, H);
}

void setSpecFrame(QWidget *w, const SpecFrame &f, double H) {
  if (!w) return;
  w->setProperty(kSpecFrameProperty, QRectF(f.x, f.y, f.w, f.h));
  w->setGeometry(fromSpecRect(H, f.x, f.y, f.w, f.h).toAlignedRect());
}

SpecFrame specFrame(const QWidget *w) {
  if (!w) return {};
  const QRectF r = w->property(kSpecFrameProperty).toRectF();
  return {r.x(), r.y(), r.width(), r.height()};
}

void makeCanvas(QWidget *canvas, double width, double height) {
  canvas->setProperty(kSpecHeightProperty, height);
  canvas->setFixedSize(int(width), int(height));
}

}  // namespace ostrel::panel
