// The local recordings tree: the "Recording" folder under the user's recording folder, camera
// folders "L@<name>-<ID>", day folders "YYYYMMDD", and the recordings "HHMMSS.sdb" (frame stores)
// or ".crf" (transport streams a user copied there). Folders are read on first use and kept;
// entries keep the order the file system lists them in. A folder in which no recording lies, at
// any depth, is not listed.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::browse {

class LocalRecordingItem {
 public:
  // The root: <recording folder>Recording, from the settings file through Path.
  static std::unique_ptr<LocalRecordingItem> rootItem();
  // A root at any folder (tests, other callers).
  static std::unique_ptr<LocalRecordingItem> rootAt(const QString &fullPath);

  LocalRecordingItem(QString pathOrName, LocalRecordingItem *parent);

  // The last component of the stored path or name.
  QString relativePath() const;
  QString fullPath() const;
  LocalRecordingItem *parent() const { return parent_; }
  // -1 for a leaf (anything that is not a folder when first asked).
  int numberOfChildren();
  LocalRecordingItem *childAtIndex(int index);
  // Position among the parent's children, 0 for the root.
  int row() const { return row_; }
  bool isPlayable() const;

 private:
  void load();

  QString path_;
  LocalRecordingItem *parent_ = nullptr;
  int row_ = 0;
  bool loaded_ = false;
  bool leaf_ = false;
  std::vector<std::unique_ptr<LocalRecordingItem>> children_;
};

// A file the list shows: ".crf" or ".sdb", and not one of the live stores "temp...".
bool IsListedRecordingFile(const QString &name);
// A path a double-click plays.
bool IsPlayableRecordingPath(const QString &path);
// The row's text: a camera folder's name without "L@" and without the camera ID after its last
// "-"; the root folder "Recording" shows rootText; a recording "HHMMSS.sdb" or ".crf" the time of
// day it started, "HH:MM:SS"; anything else unchanged.
QString LocalRecordingLabel(const QString &name, const QString &rootText);
// "HH:MM:SS" of a recording's file name, when it is one.
std::optional<QString> RecordingTimeOfDay(const QString &name);
// The tool tip: a recording's file name; else the second part of a name that "-" splits into
// exactly two parts.
std::optional<QString> LocalRecordingToolTip(const QString &name);

}  // namespace ostrel::browse
