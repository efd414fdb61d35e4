/*
 * Paints Wi-Fi list rows from the model's roles. The constructor loads the lock and five signal
 * pictures once through the given image function and fixes a 13-pixel font. paint fills the
 * selection, draws the elided name in the model's colour or the palette's, then lays the pictures
 * over it at fixed offsets. sizeHint keeps every row at the fixed height.
 */
#include "settings/pages/wifi_row_delegate.h"

#include <QFontMetrics>
#include <QPainter>

#include "pictures/pictures.h"
#include "settings/pages/wifi_list_model.h"

namespace ostrel::pages {

QRect verticallyCentredTextRect(const QRect &cell, const QFontMetrics &metrics) {
  const int h = metrics.ascent() + metrics.descent();
  // Splits the spare height evenly and rounds outward when the line is taller than the cell. A
  // cell of 38 with a line of 16 gives dy 11 and a 16-high frame. A cell of 10 with a line of 15
  // gives dy -3, which grows the frame to 16.
  const int dy = (cell.height() - h) / 2 >= 0 ? (cell.height() - h) / 2 : -((h - cell.height() + 1) / 2);
  return cell.adjusted(0, dy, 0, -dy);
}

WifiRowDelegate::WifiRowDelegate(QObject *parent, std::function<QPixmap(const QString &)> image)
    : QStyledItemDelegate(parent) {
  // A null function falls back to the application's pictures, so a caller may pass its own picture
  // source instead.
  if (!image) image = [](const QString &name) { return pictures::image(name.toStdString()); };
  static const char *const kSignal[5] = {"wifi-1.png", "wifi-2.png", "wifi-3.png", "wifi-4.png", "wifi-5.png"};
  lock_ = image(QStringLiteral("wifi_lock.png"));
  for (int i = 0; i < 5; ++i) signal_[i] = image(QString::fromLatin1(kSignal[i]));
  font_ = QFont(QStringLiteral("Geneva"));
  font_.setPixelSize(13);
}

void WifiRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  painter->save();
  const QRect cell = option.rect;
  if (option.state & QStyle::State_Selected) painter->fillRect(cell, option.palette.highlight());

  // The name: plain text, never markup, cut at the tail before the images begin.
  painter->setFont(font_);
  const QFontMetrics fm(font_);
  QRect text = verticallyCentredTextRect(cell, fm);
  // Caps the name's width at the lock's offset, so elision ends before the images start.
  text.setWidth(std::min(text.width(), kLockX));
  const QString name = index.data(Qt::DisplayRole).toString();
  const QVariant fg = index.data(Qt::ForegroundRole);
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  // A colour from the model wins. Otherwise the palette's text colour is used, in its highlighted
  // form on selected rows.
  const QColor ink = fg.canConvert<QColor>() ? fg.value<QColor>()
                     : option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  painter->setPen(ink);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    fm.elidedText(name, Qt::ElideRight, text.width()));

  // Images whole, in their own size, over what the row already shows.
  painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter->setOpacity(1.0);
  if (index.data(WifiListModel::LockRole).toInt() != 0 && !lock_.isNull())
    painter->drawPixmap(cell.x() + kLockX, cell.y() + kImageY, lock_);
  const int level = index.data(WifiListModel::SignalRole).toInt();
  // Levels outside 1..5 and pictures that failed to load draw nothing; level 3 draws the third
  // picture.
  if (level >= 1 && level <= 5 && !signal_[level - 1].isNull())
    painter->drawPixmap(cell.x() + kSignalX, cell.y() + kImageY, signal_[level - 1]);
  painter->restore();
}

QSize WifiRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
  // Falls back to a width of 420 while the option has no width yet.
  return QSize(option.rect.width() > 0 ? option.rect.width() : 420, kRowHeight);
}

}  // namespace ostrel::pages
