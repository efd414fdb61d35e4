// The save-location window: the recording and snapshot base folders, each with a "location"
// button that asks for a new folder. The recording folder cannot change while a tile plays.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/storage_folders.h"

namespace ostrel::app {

// Asks the user for a folder. Tests inject their answers.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The chosen folder, or nothing when the user cancelled.
  virtual std::optional<QString> chooseFolder(QWidget *parent, const QString &startFolder) = 0;
};

// The desktop's folder dialog (folders only, new folders allowed, prompt "Select").
class DialogFolderChooser : public FolderChooser {
 public:
  std::optional<QString> chooseFolder(QWidget *parent, const QString &startFolder) override;
};

class SaveLocationWindow : public QWidget {
  Q_OBJECT

 public:
  // `anyTilePlaying` tells whether the wall plays anything (the wall's checkAllChannelPlayStatus).
  SaveLocationWindow(ui::StorageFolders *folders, FolderChooser *chooser, std::function<bool()> anyTilePlaying,
                     QWidget *parent = nullptr);

  // Shows the window with the current bases.
  void openPreferenceView();
  void recordingLocationAction();
  void snapshotLocationAction();

  QLabel *recordingPathLabel() const { return recording_path_; }
  QLabel *snapshotPathLabel() const { return snapshot_path_; }
  QPushButton *recordingLocationBtn() const { return recording_btn_; }
  QPushButton *snapshotLocationBtn() const { return snapshot_btn_; }

 private:
  ui::StorageFolders *folders_;
  FolderChooser *chooser_;
  std::function<bool()> any_tile_playing_;
  QLabel *recording_path_ = nullptr;
  QLabel *snapshot_path_ = nullptr;
  QPushButton *recording_btn_ = nullptr;
  QPushButton *snapshot_btn_ = nullptr;
};

}  // namespace ostrel::app
