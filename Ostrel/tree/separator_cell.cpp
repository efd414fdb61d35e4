/*
 * Derives both one-point separator lines from a row's frame and fills them between save and
 * restore.
 */
#include "tree/separator_cell.h"

#include <QPainter>

namespace ostrel::tree {

SeparatorLines separatorLines(const QRectF &frame) {
  // A row at y 10 of height 20 gives y = 10 + 9 + 0.5 = 19.5, so the blue line spans 19.5 to 20.5
  // and the pale one 20.5 to 21.5.
  const qreal y = frame.y() + (frame.height() - 2) / 2 + 0.5;
  SeparatorLines lines;
  lines.upper = {QRectF(frame.x(), y, frame.width(), 1), QColor::fromRgbF(0.349f, 0.6f, 0.898f, 0.6f)};
  lines.lower = {QRectF(frame.x(), y + 1, frame.width(), 1), QColor::fromRgbF(0.976f, 1.0f, 1.0f, 1.0f)};
  return lines;
}

void SeparatorCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &) const {
  const SeparatorLines lines = separatorLines(option.rect);
  painter->save();
  painter->fillRect(lines.upper.rect, lines.upper.colour);
  painter->fillRect(lines.lower.rect, lines.lower.colour);
  painter->restore();
}

}  // namespace ostrel::tree
