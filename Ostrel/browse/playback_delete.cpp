/*
 * Adds a delete button to deletable rows of the playback outline and runs the deletion behind it.
 * PlaybackRowDelegate draws the button on rows whose CanDeleteRole is true and turns a left click
 * inside it into deleteClicked. PlaybackDeleteFlow installs that delegate on the view, asks for
 * confirmation, and passes the day and time to SdListController::deleteRecording. The controller's
 * busy, failure, refusal and done signals drive a centred busy bar and error sheets.
 */
#include "playback_delete.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/error_alert.h"
#include "ui/strings.h"
#include "browse/confirm_box.h"
#include "browse/playback_list.h"
#include "browse/sd_list_controller.h"
#include "browse/small_cells.h"
#include "pictures/pictures.h"

namespace ostrel::browse {

using ostrel::ui::localized;

// Only the first "%@" is replaced. For example, "delete %@ ?" with "12:30:05" gives "delete
// 12:30:05 ?". A text without the placeholder is returned unchanged.
QString FillPlaceholder(const QString &text, const QString &value) {
  QString out = text;
  const qsizetype at = out.indexOf(QLatin1String("%@"));
  if (at >= 0) out.replace(at, 2, value);
  return out;
}

// Painting and hit-testing both use this rect, so the drawn button and the clickable area stay the
// same.
QRect PlaybackRowDelegate::deleteButtonRect(const QRect &row) {
  return SettingButtonCell::frameInRow(QRectF(row), 130).toRect();
}

QSize PlaybackRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // A row with a button is made at least kButtonRowHeight tall so the button fits.
  if (index.data(PlaybackListModel::CanDeleteRole).toBool()) s.setHeight(std::max(s.height(), kButtonRowHeight));
  return s;
}

void PlaybackRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  QStyledItemDelegate::paint(painter, option, index);
  if (!index.data(PlaybackListModel::CanDeleteRole).toBool()) return;
  const QRect r = deleteButtonRect(option.rect);
  ostrel::pictures::draw(*painter, r, "ostrel_arrow_delete.png");
}

bool PlaybackRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) {
  const QEvent::Type t = event->type();
  if ((t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::MouseButtonDblClick) &&
      index.data(PlaybackListModel::CanDeleteRole).toBool()) {
    auto *me = static_cast<QMouseEvent *>(event);
    // Press, release and double-click inside the button are all consumed, but only the release
    // emits. This keeps the row from being selected or played.
    if (me->button() == Qt::LeftButton && deleteButtonRect(option.rect).contains(me->position().toPoint())) {
      // A persistent index is emitted so the row is still found if the model changes before the
      // slot runs.
      if (t == QEvent::MouseButtonRelease) emit deleteClicked(QPersistentModelIndex(index));
      return true;  // the button takes the click: no selection change, no double-click play
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

PlaybackDeleteFlow::PlaybackDeleteFlow(PlaybackOutlineView *view, SdListController *sd)
    : QObject(view), view_(view), sd_(sd), delegate_(new PlaybackRowDelegate(view)), spinner_(new QProgressBar(view)) {
  view_->setItemDelegate(delegate_);
  spinner_->setRange(0, 0);  // busy: no progress to tell
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(120, 12);
  spinner_->hide();
  connect(delegate_, &PlaybackRowDelegate::deleteClicked, this, &PlaybackDeleteFlow::askDelete);
  // Without a controller, only the delete click is connected, and askDelete() returns early.
  if (!sd_) return;
  connect(sd_, &SdListController::busyChanged, this, [this](bool busy) {
    if (busy) {
      // The bar is centred on the view's size at the moment busy begins.
      spinner_->move((view_->width() - spinner_->width()) / 2, (view_->height() - spinner_->height()) / 2);
      spinner_->raise();
    }
    spinner_->setVisible(busy);
  });
  connect(sd_, &SdListController::failed, this, [this](const QString &key) { alert(localized(key.toStdString())); });
  connect(sd_, &SdListController::deleteRefused, this, [this](const QString &time) {
    alert(FillPlaceholder(localized("the file %@ can not be deleted while is playing."), time));
  });
  connect(sd_, &SdListController::deleteDone, this,
          [this](bool ok) { alert(localized(ok ? "delete file success" : "delete file failed")); });
}

void PlaybackDeleteFlow::alert(const QString &text) { ostrel::ui::ErrorAlert::ShowErrorSheet(text, view_->window()); }

void PlaybackDeleteFlow::askDelete(const QModelIndex &timeRow) {
  if (!sd_ || !timeRow.isValid() || !timeRow.data(PlaybackListModel::CanDeleteRole).toBool()) return;
  const QString time = timeRow.data(Qt::DisplayRole).toString();
  // The day is the parent row's text, so the time row is expected to sit under a day row.
  const QString day = timeRow.parent().data(Qt::DisplayRole).toString();
  // A refused file gets an alert without any confirmation box.
  if (sd_->deleteRefusedFor(time)) {
    alert(FillPlaceholder(localized("the file %@ can not be deleted while is playing."), time));
    return;
  }
  if (confirm_) return;  // one question at a time
  QMessageBox *box = OkCancelQuestion(view_->window(), localized("delete the file"), localized("delete the file"),
                                      FillPlaceholder(localized("are you sure to delete the file %@ ?"), time));
  confirm_ = box;
  // day and time are captured by value, so the row named at the click is deleted even if the list
  // changes. The selection is cleared whether or not the answer is OK.
  connect(box, &QMessageBox::finished, this, [this, box, day, time](int) {
    const bool ok = box->clickedButton() == box->button(QMessageBox::Ok);
    view_->clearSelection();
    if (ok) sd_->deleteRecording(day, time);
  });
  // open() shows the box window-modally without blocking. The result arrives through the finished
  // signal.
  box->open();
}

}  // namespace ostrel::browse
