// Rows of a schedule list: the text vertically centred by the viewer's one rule
// (verticallyCentredTextRect, beside the Wi-Fi rows) and, on entry
// rows, a delete button drawn at (x + 360, y + 5, 25 x 25) of the row. A click in that square
// reports deleteRequested(row) to whoever owns this delegate (its own page), never process-wide,
// so one list can never delete from another.
#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

namespace ostrel::pages {

class ScheduleRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kButtonDx = 360, kButtonDy = 5, kButtonSize = 25, kRowHeight = 38;
  static constexpr const char *kButtonImage = "ostrel_arrow_delete.png";

  explicit ScheduleRowDelegate(QPixmap deleteImage, QObject *parent = nullptr);

  // The button square of a row whose cell is `cell`.
  static QRect buttonRect(const QRect &cell);

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

 signals:
  void deleteRequested(int row);

 protected:
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

 private:
  QPixmap image_;
};

}  // namespace ostrel::pages
