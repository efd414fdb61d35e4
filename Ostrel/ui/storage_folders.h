// The two base folders below which recordings and snapshots go, kept in ostrel_Info.plist as
// their absolute UTF-8 paths ending in "/" ("recordingbookmark", "snapshotbookmark", data).
//
//   <recording base>Recording/L@<name>-<ID>/<yyyymmdd>/...
//   <snapshot base>Snapshots/L@<name>-<ID>/<yyyymmdd>/...
//
// A missing base, or one whose folder is gone, is replaced by the default (Videos/Ostrel/,
// Pictures/Ostrel/). Recordings left in the application data folder's "Recording" are moved
// into the recording base's. Empty camera and day folders are removed at start and once a day.
//
// Nothing outside the two bases and the application data folder is touched: moves never follow
// a symbolic link (a link moves as a link) and never overwrite; the clean-up removes only empty
// folders (rmdir, never recursive) and the ".DS_Store" files that alone keep a day folder.
#pragma once

#include <QString>
#include <optional>

#include "ui/settings_file.h"

namespace ostrel::ui {

class StorageFolders {
 public:
  explicit StorageFolders(SettingsFile file) : file_(std::move(file)) {}

  // The defaults: <Videos>/<app name>/ and <Pictures>/<app name>/.
  static QString defaultRecordingBase();
  static QString defaultSnapshotBase();

  // The base a key names when its folder exists; nothing otherwise.
  std::optional<QString> storedBase(const char *key);

  // Makes sure both bases exist and are stored (snapshots first), then moves the legacy
  // recordings. Returns nothing; the bases are then recordingBase() and snapshotBase().
  void initOpenPanels();
  const QString &recordingBase() const { return recording_base_; }
  const QString &snapshotBase() const { return snapshot_base_; }

  // Stores a chosen folder under `key` (the path as given, made absolute, ending in "/").
  bool storeBase(const char *key, const QString &folder);

  // Moves the content of `source` into `destination` (created when missing), folder by folder.
  // Links move as links; a name already taken at the destination stays where it is. The source
  // folders stay, emptied. Number of entries moved.
  static int moveFolderPath(const QString &source, const QString &destination);

  // A camera's folder as it follows the camera's new name. Makes `folder` (0700, with its parents)
  // unless it is there; true when a folder itself (not a link to one) stands at its name after.
  static bool makeCameraFolder(const QString &folder);
  // Moves everything in `source` into `destination` (a folder already), merging folder by folder:
  // a file or link whose name is taken at the destination moves under the first free name with
  // "-1", "-2", ... before its extension, so both are kept. The paths in `stay` are left where they
  // are. Emptied folders of `source`, `source` itself included, are removed. Returns what stayed
  // in `source`: the entries left, and what could not be moved.
  static QStringList mergeFolder(const QString &source, const QString &destination, const QStringList &stay = {});

  // One clean-up pass over both bases. Number of folders removed.
  int deleteNullFileFolder();

 private:
  QString ensureBase(const char *key, const QString &fallback);
  static int cleanBase(const QString &folder);

  SettingsFile file_;
  QString recording_base_;
  QString snapshot_base_;
};

}  // namespace ostrel::ui
