// Frames measured from the bottom-left corner of their parent, as the window layouts give them,
// turned into Qt's top-left coordinates.
#pragma once

#include <QRectF>

namespace ostrel::ui {

// (x, y, w, h) with y counted upward from the parent's bottom edge, in a parent `parentHeight`
// high: the same rectangle with y counted downward from the top edge. Fractions are kept, so a
// frame of half pixels stays where it was drawn.
constexpr QRectF fromSpecRect(qreal parentHeight, qreal x, qreal y, qreal w, qreal h) {
  return QRectF(x, parentHeight - y - h, w, h);
}

}  // namespace ostrel::ui
