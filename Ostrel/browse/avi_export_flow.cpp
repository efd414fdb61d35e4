/*
 * Adds a context menu with "Export to AVI…" to the local recordings list and runs
 * ExportRecordingToAvi on a worker thread, always on channel kChannel. start resets that channel's
 * progress, opens a window-modal progress dialog and starts a timer that copies the shared
 * progress into it every 100 ms. The worker posts done back to the flow's thread, and done joins
 * the thread, stops the timer, closes the dialog and reports. running() is just whether the worker
 * is joinable, so a second export is refused until done has joined the first.
 */
#include "browse/avi_export_flow.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>

#include "ui/error_alert.h"
#include "ui/strings.h"
#include "browse/local_tree.h"
#include "browse/playback_list.h"

namespace ostrel::browse {

using ui::localized;

namespace {
// Dialog range; shared progress 0.37 shows as 370.
constexpr int kSteps = 1000;
constexpr int kPollMs = 100;
}  // namespace

AviExportFlow::AviExportFlow(PlaybackOutlineView *view, Hooks hooks)
    : QObject(view), view_(view), hooks_(std::move(hooks)) {
  // Missing hooks get defaults, so later code calls both hooks without checking them.
  if (!hooks_.chooseTarget) {
    hooks_.chooseTarget = [](QWidget *parent, const QString &suggested) {
      return QFileDialog::getSaveFileName(parent, localized("Export to AVI…"), suggested,
                                          localized("AVI files (*.avi)"));
    };
  }
  if (!hooks_.alert) {
    hooks_.alert = [this](const QString &message) {
      if (view_ != nullptr) ui::ErrorAlert::ShowErrorSheet(message, view_->window());
    };
  }
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A right-click first makes the row under the cursor current. WA_DeleteOnClose frees the menu
  // once it closes, since no one else keeps it.
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
    const QModelIndex index = view_->indexAt(pos);
    if (index.isValid()) view_->setCurrentIndex(index);
    QMenu *m = menuFor(index);
    if (m == nullptr) return;
    m->setAttribute(Qt::WA_DeleteOnClose);
    m->popup(view_->viewport()->mapToGlobal(pos));
  });
}

// The worker captures this, so the destructor asks it to stop and waits for it; the thread never
// outlives the flow.
AviExportFlow::~AviExportFlow() {
  if (worker_.joinable()) {
    gStopConvertFlag_ipad[kChannel] = 1;
    worker_.join();
  }
}

QMenu *AviExportFlow::menuFor(const QModelIndex &index) {
  // Only rows of the local kind get a menu.
  if (!index.isValid() || index.data(PlaybackListModel::KindRole).toInt() != PlaybackListModel::kLocal) return nullptr;
  const QString path = index.data(PlaybackListModel::PathRole).toString();
  // Only frame stores convert; a ".crf" is the camera's stream as it came.
  if (!path.endsWith(QLatin1String(".sdb"))) return nullptr;
  auto *m = new QMenu(view_);
  m->setObjectName(QStringLiteral("recordingMenu"));
  QAction *play = m->addAction(localized("play"));
  // A persistent index stays correct if rows are inserted or removed before the action fires.
  connect(play, &QAction::triggered, view_, [this, index = QPersistentModelIndex(index)] {
    if (index.isValid()) view_->doubleClickedOnItem(index);
  });
  QAction *avi = m->addAction(localized("Export to AVI…"));
  avi->setObjectName(QStringLiteral("exportToAvi"));
  // Shown but disabled while an export runs, matching the refusal in exportRecording and start.
  avi->setEnabled(!running());
  connect(avi, &QAction::triggered, this, [this, path] { exportRecording(path); });
  return m;
}

// For "<folder>/d/t.sdb" where the folder name does not start with "L@", this gives "d-t.avi" in
// the user's Movies folder, or in the home folder when there is none.
QString AviExportFlow::suggestedName(const QString &storePath) {
  const QFileInfo file(storePath);
  const QString day = file.dir().dirName();
  // <camera folder>/<day>/<time>.sdb
  const QString cameraFolder = QFileInfo(QFileInfo(file.dir().path()).path()).fileName();
  const QString camera = cameraFolder.startsWith(QLatin1String("L@")) ? LocalRecordingLabel(cameraFolder, QString()) : QString();
  QString name = camera.isEmpty() ? day : camera + QLatin1Char('-') + day;
  name += QLatin1Char('-') + file.completeBaseName() + QStringLiteral(".avi");
  // No path parts of the recording's names reach the file name.
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  return QDir(folder).filePath(name);
}

bool AviExportFlow::exportRecording(const QString &storePath) {
  if (running()) return false;
  QString target = hooks_.chooseTarget(view_ != nullptr ? view_->window() : nullptr, suggestedName(storePath));
  if (target.isEmpty()) return false;
  // The ".avi" check ignores case, so "clip.AVI" is kept as it is.
  if (!target.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive)) target += QStringLiteral(".avi");
  return start(storePath, target);
}

bool AviExportFlow::start(const QString &storePath, const QString &aviPath) {
  if (running()) return false;
  target_ = aviPath;
  // A cancel from a previous export must not reach this one.
  cancel_requested_ = false;
  gConvertProgressValue_ipad[kChannel] = 0.0f;
  progress_ = new QProgressDialog(localized("exporting recording").arg(QFileInfo(aviPath).fileName()),
                                  localized("cancel"), 0, kSteps, view_ != nullptr ? view_->window() : nullptr);
  progress_->setObjectName(QStringLiteral("aviExportProgress"));
  progress_->setWindowTitle(localized("Export to AVI…"));
  progress_->setWindowModality(Qt::WindowModal);
  // Shown at once; with autoClose and autoReset off, reaching the maximum neither hides nor resets
  // the dialog, so only done closes it.
  progress_->setMinimumDuration(0);
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  progress_->setValue(0);
  connect(progress_, &QProgressDialog::canceled, this, &AviExportFlow::cancel);
  progress_->show();
  // Made on the first export and reused for later ones.
  if (poll_ == nullptr) {
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, [this] {
      // The exporter clears the flag when it begins, which may come after an early Cancel.
      if (cancel_requested_) gStopConvertFlag_ipad[kChannel] = 1;
      // Once canceled, the dialog is no longer updated, so the bar stays still while "cancelling"
      // is shown.
      if (progress_ && !progress_->wasCanceled())
        progress_->setValue(static_cast<int>(gConvertProgressValue_ipad[kChannel].load() * kSteps));
    });
  }
  poll_->start();
  // Converted before the thread starts, so the worker owns plain copies and never touches the
  // QStrings.
  const std::string store = storePath.toStdString(), avi = aviPath.toStdString();
  worker_ = std::thread([this, store, avi] {
    const AviExportReport report = ExportRecordingToAvi(store, avi, 0, 0, kChannel);
    // Queued to the flow's thread, so done and every dialog change stay on the GUI thread; the
    // report is copied into the call.
    QMetaObject::invokeMethod(this, [this, report] { done(report); }, Qt::QueuedConnection);
  });
  return true;
}

void AviExportFlow::cancel() {
  if (!running()) return;
  cancel_requested_ = true;
  // Set here as well as in the timer, because the exporter may not have cleared its flag yet.
  gStopConvertFlag_ipad[kChannel] = 1;
  if (progress_) progress_->setLabelText(localized("cancelling export"));
}

void AviExportFlow::done(const AviExportReport &report) {
  // Joined first, so running() is already false when finished is emitted and a new export can
  // start from a slot.
  if (worker_.joinable()) worker_.join();
  if (poll_ != nullptr) poll_->stop();
  if (progress_) {
    progress_->setValue(kSteps);
    progress_->close();
    progress_->deleteLater();
  }
  // A cancelled export ends without an alert; only success and failure show one.
  if (report.ok)
    hooks_.alert(localized("export done").arg(target_));
  else if (!report.stopped)
    hooks_.alert(localized("export failed").arg(QString::fromStdString(report.message).trimmed()));
  emit finished(report.ok, report.stopped, target_);
}

}  // namespace ostrel::browse
