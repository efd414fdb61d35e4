// A separator row of a list: two thin lines across the row's middle, a blue one and a pale one
// right below it. A separator is never edited. No list of the viewer has separator rows yet.
#pragma once

#include <QColor>
#include <QRectF>
#include <QStyledItemDelegate>

namespace ostrel::tree {

struct SeparatorLine {
  QRectF rect;
  QColor colour;
};

struct SeparatorLines {
  SeparatorLine upper, lower;
};

// The two lines for a row drawn in `frame` (Qt coordinates: y grows downwards, so the pale line
// lies one point below the blue one).
SeparatorLines separatorLines(const QRectF &frame);

class SeparatorCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  // A separator row never gets an editor.
  QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override {
    return nullptr;
  }
};

}  // namespace ostrel::tree
