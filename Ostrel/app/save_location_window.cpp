/*
 * Lets the user see and change the recording and snapshot base folders kept in a StorageFolders.
 * Opening the window reads both bases into selectable labels. Each location button asks the
 * injected FolderChooser for a folder, stores it under its bookmark key and then shows what was
 * stored. Only the recording button first checks the play-status callback, and it refuses with an
 * alert while anything plays.
 */
#include "app/save_location_window.h"

#include <QFileDialog>
#include <QGridLayout>

#include "ui/error_alert.h"
#include "ui/strings.h"

namespace ostrel::app {

std::optional<QString> DialogFolderChooser::chooseFolder(QWidget *parent, const QString &startFolder) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setDirectory(startFolder);
  dialog.setLabelText(QFileDialog::Accept, ui::localized("Select"));
  // Cancelling, or accepting with nothing selected, both return nothing; otherwise only the first
  // selected path is used.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

SaveLocationWindow::SaveLocationWindow(ui::StorageFolders *folders, FolderChooser *chooser,
                                       std::function<bool()> anyTilePlaying, QWidget *parent)
    : QWidget(parent, Qt::Window), folders_(folders), chooser_(chooser), any_tile_playing_(std::move(anyTilePlaying)) {
  setObjectName(QStringLiteral("preferenceWindow"));
  setWindowTitle(ui::localized("save location"));
  auto *grid = new QGridLayout(this);
  auto make_path_label = [this] {
    auto *label = new QLabel(this);
    // Folder names are the user's own text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(360);
    return label;
  };
  recording_path_ = make_path_label();
  snapshot_path_ = make_path_label();
  recording_btn_ = new QPushButton(ui::localized("location"), this);
  snapshot_btn_ = new QPushButton(ui::localized("location"), this);
  grid->addWidget(new QLabel(ui::localized("recording"), this), 0, 0);
  grid->addWidget(recording_path_, 0, 1);
  grid->addWidget(recording_btn_, 0, 2);
  grid->addWidget(new QLabel(ui::localized("snapshot"), this), 1, 0);
  grid->addWidget(snapshot_path_, 1, 1);
  grid->addWidget(snapshot_btn_, 1, 2);
  connect(recording_btn_, &QPushButton::clicked, this, [this] { recordingLocationAction(); });
  connect(snapshot_btn_, &QPushButton::clicked, this, [this] { snapshotLocationAction(); });
}

void SaveLocationWindow::openPreferenceView() {
  // A stored base takes precedence over the default one, so each label shows the folder actually
  // in use.
  recording_path_->setText(folders_->storedBase(ui::kRecordingBookmarkKey).value_or(folders_->recordingBase()));
  snapshot_path_->setText(folders_->storedBase(ui::kSnapshotBookmarkKey).value_or(folders_->snapshotBase()));
  show();
  raise();
}

void SaveLocationWindow::recordingLocationAction() {
  // Recordings in progress write below the current folder; it cannot move under them.
  if (any_tile_playing_ && any_tile_playing_()) {
    ui::ErrorAlert::ShowErrorSheet(ui::localized("please disconnect all connection"), this);
    return;
  }
  // The dialog opens at whatever the label now shows, which is the last stored base or the default
  // one.
  std::optional<QString> chosen = chooser_->chooseFolder(this, recording_path_->text());
  if (!chosen) return;
  // If storing fails, the label keeps the old folder. On success it shows the stored form, and
  // falls back to the chosen path when nothing reads back.
  if (folders_->storeBase(ui::kRecordingBookmarkKey, *chosen))
    recording_path_->setText(folders_->storedBase(ui::kRecordingBookmarkKey).value_or(*chosen));
}

void SaveLocationWindow::snapshotLocationAction() {
  // Unlike the recording action, there is no play-status check here; otherwise it follows the same
  // choose, store and reread steps.
  std::optional<QString> chosen = chooser_->chooseFolder(this, snapshot_path_->text());
  if (!chosen) return;
  if (folders_->storeBase(ui::kSnapshotBookmarkKey, *chosen))
    snapshot_path_->setText(folders_->storedBase(ui::kSnapshotBookmarkKey).value_or(*chosen));
}

}  // namespace ostrel::app
