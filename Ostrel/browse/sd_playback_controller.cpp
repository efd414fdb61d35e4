/*
 * A standalone dialog for one camera's SD-card recordings that owns its own SdListController.
 * showWindow centres the dialog, shows a spinner and starts the listing. Each listShown rebuilds a
 * QTreeWidget from the controller's days, showing times as "HHMMSS.crf". A double-click turns the
 * row back into a play file name and emits it. The first failure shows an alert, and closing the
 * dialog stops the listing.
 */
#include "sd_playback_controller.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QTreeWidget>

#include "ui/error_alert.h"
#include "ui/geometry.h"
#include "ui/strings.h"

namespace ostrel::browse {

std::optional<QString> SdTimeFileName(const QString &time) {
  // Only the shape and the digits are checked, not the hour, minute or second ranges; times that
  // fail are left out of the tree.
  if (time.size() != 8 || time[2] != QLatin1Char(':') || time[5] != QLatin1Char(':')) return std::nullopt;
  const QString digits = time.mid(0, 2) + time.mid(3, 2) + time.mid(6, 2);
  for (QChar c : digits)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  return digits + QStringLiteral(".crf");
}

// The controller, the tree and the spinner are children of the dialog, so they are deleted with
// it.
SDPlayBackController::SDPlayBackController(const QString &camName, const QString &camID, const QString &password,
                                           SdListDeps deps, QWidget *parent)
    : QDialog(parent),
      cam_id_(camID),
      password_(password),
      sd_(new SdListController(std::move(deps), this)),
      list_view_(new QTreeWidget(this)),
      spinner_(new QProgressBar(this)) {
  setWindowTitle(camName);
  setFixedSize(kWidth, kHeight);
  list_view_->setObjectName(QStringLiteral("SDFileList"));
  list_view_->setHeaderHidden(true);
  list_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_view_->setExpandsOnDoubleClick(true);
  list_view_->setGeometry(0, 0, kWidth, kHeight);
  spinner_->setRange(0, 0);  // a busy indicator
  spinner_->setTextVisible(false);
  spinner_->setGeometry(ostrel::ui::fromSpecRect(kHeight, 125, 184, 50, 50).toRect());
  spinner_->hide();
  connect(list_view_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem *item, int) { doubleClickedOnItem(item); });
  connect(sd_, &SdListController::listShown, this, [this](bool complete) {
    fill();
    // Partial lists are shown while the spinner keeps turning; only the complete list hides it.
    if (complete) spinner_->hide();
  });
  connect(sd_, &SdListController::failed, this, [this](const QString &key) {
    spinner_->hide();
    list_view_->clear();
    // An alert is shown only when none is held, so repeated failures do not stack alerts.
    if (!alert_)
      alert_ = ostrel::ui::ErrorAlert::ShowErrorSheetForWindowClose(ostrel::ui::localized(key.toStdString()), this)
                   ->messageBox();
  });
}

void SDPlayBackController::showWindow() {
  const QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
  // The dialog is centred over the parent's top-level window. Without a parent it uses the primary
  // screen, and without a screen it uses a rectangle at the origin.
  const QRect area = over ? over->geometry()
                          : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                              : QRect(0, 0, kWidth, kHeight));
  move(area.center() - QPoint(kWidth / 2, kHeight / 2));
  setWindowModality(Qt::ApplicationModal);
  show();
  // The spinner turns until listShown(true) or failed hides it.
  spinner_->show();
  spinner_->raise();
  sd_->retrieveFileListFromSD(cam_id_, password_);
}

void SDPlayBackController::fill() {
  // The tree is rebuilt on every signal, so selection and collapse state are lost; expandAll
  // reopens every day.
  list_view_->clear();
  for (const SdDay &day : sd_->days()) {
    auto *dayItem = new QTreeWidgetItem(list_view_, {day.key});
    for (const QString &time : day.times)
      if (std::optional<QString> name = SdTimeFileName(time)) new QTreeWidgetItem(dayItem, {*name});
  }
  list_view_->expandAll();
}

void SDPlayBackController::doubleClickedOnItem(QTreeWidgetItem *item) {
  // Day rows still open and close through the tree's own double-click expansion.
  if (!item || !item->parent()) return;  // a day row only opens or closes
  const QString dayKey = item->parent()->text(0);
  const QString name = item->text(0);
  // "YYYY/MM/DD" and "HHMMSS.crf" -> "YYYYMMDD/HHMMSS.crf".
  if (dayKey.size() != 10 || name.size() != 10) return;
  // "013005.crf" gives the time "01:30:05". SdPlayFileName then checks it together with the day
  // key and builds "<day digits>/013005.crf".
  const QString time = name.mid(0, 2) + QLatin1Char(':') + name.mid(2, 2) + QLatin1Char(':') + name.mid(4, 2);
  std::optional<QString> file = SdPlayFileName(dayKey, time);
  if (!file) return;
  // Only the file key is sent, unlike SdListController::play, which also sends the camera's name,
  // ID and password.
  emit handleSDFileListDoubleClickedPlay({{QStringLiteral("file"), *file}});
}

void SDPlayBackController::closeEvent(QCloseEvent *e) {
  // Closing ends the poll and the modal state.
  sd_->clearDateArray();
  // clearDateArray stops the listing timer, so no tick runs after the dialog is closed.
  spinner_->hide();
  QDialog::closeEvent(e);
}

}  // namespace ostrel::browse
