// "Export to AVI…" in the local recordings list: a recording's context menu offers it, the user
// chooses where the file goes, the conversion runs on a thread of its own behind a progress
// dialog, and Cancel stops it (the exporter then leaves no file behind, not even a part).
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

#include "browse/avi_export.h"

class QMenu;
class QModelIndex;

class QTimer;
class QWidget;

namespace ostrel::browse {

class PlaybackOutlineView;

class AviExportFlow : public QObject {
  Q_OBJECT

 public:
  // The exporter's per-channel progress and stop flag this flow uses; one export at a time.
  static constexpr int kChannel = kConvertChannels - 1;

  struct Hooks {
    // Where to save: the desktop's save dialog unless given; an empty answer cancels.
    std::function<QString(QWidget *parent, const QString &suggested)> chooseTarget;
    // The end's message; a one-button alert on the list's window unless given.
    std::function<void(const QString &message)> alert;
  };

  // Gives `view` its context menu for local recordings. The flow is a child of the view.
  explicit AviExportFlow(PlaybackOutlineView *view, Hooks hooks = {});
  ~AviExportFlow() override;

  // The context menu of a row: "Export to AVI…" for a local frame-store recording, else null.
  // The caller owns it.
  QMenu *menuFor(const QModelIndex &index);
  // Asks where to save `storePath` and starts the export; false when the user chose nothing or
  // an export already runs.
  bool exportRecording(const QString &storePath);
  // Starts the export of `storePath` into `aviPath` without asking.
  bool start(const QString &storePath, const QString &aviPath);
  void cancel();
  bool running() const { return worker_.joinable(); }
  QProgressDialog *progressDialog() const { return progress_; }
  // The file name offered for a recording: camera, day and time of its path.
  static QString suggestedName(const QString &storePath);

 signals:
  // The export ended: written (`ok`), cancelled (`stopped`) or failed.
  void finished(bool ok, bool stopped, const QString &aviPath);

 private:
  void done(const AviExportReport &report);

  PlaybackOutlineView *view_;
  Hooks hooks_;
  std::thread worker_;
  QPointer<QProgressDialog> progress_;
  QTimer *poll_ = nullptr;
  QString target_;
  bool cancel_requested_ = false;
};

}  // namespace ostrel::browse
