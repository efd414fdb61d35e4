/*
 * Paints schedule rows by hand. The style draws the selection and background with the text
 * blanked, then the text is drawn in white and, on entry rows, the delete image. A left-button
 * release inside that image's square emits deleteRequested and consumes the event, while every
 * other event goes to the base delegate. Row height is fixed at kRowHeight.
 */
#include "settings/pages/schedule_row_delegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "settings/pages/schedule_list_model.h"
#include "settings/pages/wifi_row_delegate.h"

namespace ostrel::pages {

ScheduleRowDelegate::ScheduleRowDelegate(QPixmap deleteImage, QObject *parent)
    : QStyledItemDelegate(parent), image_(std::move(deleteImage)) {}

// A cell at (0, 76) gives the square (360, 81, 25, 25).
QRect ScheduleRowDelegate::buttonRect(const QRect &cell) {
  return QRect(cell.x() + kButtonDx, cell.y() + kButtonDy, kButtonSize, kButtonSize);
}

void ScheduleRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
  QStyleOptionViewItem opt = option;
  // The model's display text is copied into opt here; it is kept aside and then cleared, so the
  // style paints no text.
  initStyleOption(&opt, index);
  const QString text = opt.text;
  opt.text.clear();
  // Selection and background as the style draws them; the text and button are ours. Straight to
  // the style: QStyledItemDelegate::paint would fill the option from the model again, text and
  // all, and the row would carry its text twice.
  const QWidget *view = opt.widget;
  // Without a view widget, the application style is used.
  QStyle *style = view != nullptr ? view->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
  // Save and restore keep this row's pen and font from leaking into later painting.
  painter->save();
  painter->setPen(Qt::white);
  painter->setFont(opt.font);
  painter->drawText(verticallyCentredTextRect(opt.rect, QFontMetrics(opt.font)), Qt::AlignLeft | Qt::AlignTop, text);
  // The add row reports IsEntryRole false, so it gets no button; a null image draws nothing.
  if (index.data(ScheduleListModel::IsEntryRole).toBool() && !image_.isNull())
    painter->drawPixmap(buttonRect(opt.rect), image_);
  painter->restore();
}

QSize ScheduleRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // The width comes from the base delegate, the height is always kRowHeight.
  s.setHeight(kRowHeight);
  return s;
}

bool ScheduleRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) {
  // Only the release acts, so pressing and dragging off the row does not delete.
  if (event->type() == QEvent::MouseButtonRelease && index.isValid() &&
      index.data(ScheduleListModel::IsEntryRole).toBool()) {
    const auto *me = static_cast<QMouseEvent *>(event);
    if (me->button() == Qt::LeftButton && buttonRect(option.rect).contains(me->position().toPoint())) {
      emit deleteRequested(index.row());
      // Returning true marks the click as handled, so the base delegate does not see it.
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace ostrel::pages
