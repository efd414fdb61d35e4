// The playback list's inline delete button and what follows a click on it: the button is drawn on
// SD-card time rows of a camera that can delete recordings; a click asks for confirmation in a
// window-modal box and then has the SD-card list controller send the delete. The controller's
// outcomes (list failures, refusals, delete results) are shown as window-modal alerts.
#pragma once

#include <QMessageBox>
#include <QProgressBar>
#include <QPointer>
#include <QStyledItemDelegate>

namespace ostrel::browse {

class PlaybackOutlineView;
class SdListController;

class PlaybackRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The button's place in a row: (row x + 130, row y + 5, 25, 25).
  static QRect deleteButtonRect(const QRect &row);
  // A row with the button is tall enough to hold it.
  static constexpr int kButtonRowHeight = 35;

  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

 signals:
  void deleteClicked(const QModelIndex &index);
};

class PlaybackDeleteFlow : public QObject {
  Q_OBJECT

 public:
  // Installs a PlaybackRowDelegate on the view; both must outlive nothing here (the flow is a child
  // of the view).
  PlaybackDeleteFlow(PlaybackOutlineView *view, SdListController *sd);

  // The delete button of a time row: refused while tile 6 plays that time, else confirmed first.
  void askDelete(const QModelIndex &timeRow);
  PlaybackRowDelegate *delegate() const { return delegate_; }
  // The open confirmation, if any.
  QMessageBox *confirmBox() const { return confirm_; }
  // Turns over the list while the SD-card list or a delete is under way.
  QProgressBar *spinner() const { return spinner_; }

 private:
  void alert(const QString &text);

  PlaybackOutlineView *view_;
  SdListController *sd_;
  PlaybackRowDelegate *delegate_;
  QPointer<QMessageBox> confirm_;
  QProgressBar *spinner_;
};

// A localised text with "%@" replaced by `value` (the string table's placeholder).
QString FillPlaceholder(const QString &text, const QString &value);

}  // namespace ostrel::browse
