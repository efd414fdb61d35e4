// Draws one row of the camera list (picture, name, row button) and turns a click on the row
// button into "handleShowSetting". Layout comes from rowLayout, so a click lands where the button
// is drawn.
#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>

#include "tree/row_layout.h"

namespace ostrel::tree {

class CameraRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // `font`, up to three steps smaller, so that `text` fits `room` pixels when it can.
  static QFont fittedFont(QFont font, const QString &text, int room);
  explicit CameraRowDelegate(QObject *parent = nullptr);

  // The model number of a LAN result's camera (0 when none is known).
  void setModelLookup(std::function<int(const QString &camID)> lookup) { model_of_ = std::move(lookup); }
  // The tag the pane gives clicks: 0 in the camera-list pane, 1 in the LAN pane.
  void setPaneTag(int tag) { pane_tag_ = tag; }

  // The thumbnail a tile last wrote for the camera, read by content and cached by path and
  // modification time; null when there is none.
  static QPixmap thumbnail(const QString &camID);

  // One repaint of a view's rows. Outside a pass every thumbnail is checked with a stat(); inside
  // one, the thumbnail folder's change notices are read once when the pass begins, and a row whose
  // file no notice named is drawn from the cache without touching the disk. A file changed before
  // the pass begins shows in that pass. Passes nest; the outermost one reads the notices.
  class PaintPass {
   public:
    PaintPass();
    ~PaintPass();
    PaintPass(const PaintPass &) = delete;
    PaintPass &operator=(const PaintPass &) = delete;
  };
  // The picture a row shows.
  QPixmap rowPicture(const QModelIndex &index) const;

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  // The row with a given picture.
  void paintRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                const QPixmap &picture) const;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

 signals:
  // A row button was clicked: the pane's tag and the row's node.
  void handleShowSetting(int tag, qulonglong nodeId);

 private:
  std::function<int(const QString &)> model_of_;
  int pane_tag_ = 0;
};

}  // namespace ostrel::tree
