// Draws one row of the Wi-Fi list: the network's name as plain text, vertically centred and
// elided before the images; the lock at x + 300 for a protected network and one of five signal
// images at x + 320, each 10 points below the row's top in its own size. A level outside 1..5
// draws no signal image.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <array>
#include <functional>

namespace ostrel::pages {

// The vertically centred text frame of a cell: inset by floor((height - line height) / 2) at top
// and bottom, the line height being the font's ascent plus descent.
QRect verticallyCentredTextRect(const QRect &cell, const QFontMetrics &metrics);

class WifiRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kLockX = 300;
  static constexpr int kSignalX = 320;
  static constexpr int kImageY = 10;
  static constexpr int kRowHeight = 38;

  // `image` gives "wifi_lock.png" and "wifi-1.png".."wifi-5.png"; the application's pictures by
  // default.
  explicit WifiRowDelegate(QObject *parent = nullptr,
                           std::function<QPixmap(const QString &name)> image = nullptr);

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  // No editor: rows are never edited in place.
  QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override {
    return nullptr;
  }

  const QFont &font() const { return font_; }

 private:
  QPixmap lock_;
  std::array<QPixmap, 5> signal_;
  QFont font_;
};

}  // namespace ostrel::pages
