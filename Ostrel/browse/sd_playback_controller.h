// A window of its own for one camera's SD-card recordings: the days and the recordings of each day
// as file names ("HHMMSS.crf"), listed through the same controller as the playback list. Nothing
// in the viewer opens it yet; it is kept ready for a camera menu command.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QVariantMap>

#include "browse/sd_list_controller.h"

class QTreeWidget;
class QTreeWidgetItem;
class QProgressBar;

namespace ostrel::browse {

// "%02d%02d%02d.crf" of a "HH:MM:SS" time text; nullopt for a text of another form.
std::optional<QString> SdTimeFileName(const QString &time);

class SDPlayBackController : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 300, kHeight = 418;

  SDPlayBackController(const QString &camName, const QString &camID, const QString &password, SdListDeps deps = {},
                       QWidget *parent = nullptr);

  // Centres the window, shows it application-modal (without an event loop of its own) and starts
  // the listing.
  void showWindow();

  QTreeWidget *SDFileList() const { return list_view_; }
  QProgressBar *spinner() const { return spinner_; }
  SdListController *controller() const { return sd_; }
  // The failure alert last shown (it closes this window when dismissed).
  QWidget *failureAlert() const { return alert_; }

  // A double-click on a recording row.
  void doubleClickedOnItem(QTreeWidgetItem *item);

 signals:
  // {"file": "YYYYMMDD/HHMMSS.crf"}
  void handleSDFileListDoubleClickedPlay(const QVariantMap &info);

 protected:
  void closeEvent(QCloseEvent *e) override;

 private:
  void fill();

  QString cam_id_, password_;
  SdListController *sd_;
  QTreeWidget *list_view_;
  QProgressBar *spinner_;
  QPointer<QWidget> alert_;
};

}  // namespace ostrel::browse
