// Loading and saving the camera tree as "cameraList.data" in the support folder. The file holds
// camera passwords: it is written whole through a temporary file (mode 0600) inside a 0700 folder.
// Anything at the name that cannot be used (not a regular file, over 16 MiB, unreadable, not
// decodable, without the two fixed folders) is set aside as a kept file ("cameraList.data.corrupt-
// <yyyyMMddHHmmss>", link/kept_file.h), the user is told, and a new tree starts.
#pragma once

#include <QString>
#include <memory>

#include "tree/camera_tree.h"

namespace ostrel::tree {

class CameraListFile {
 public:
  explicit CameraListFile(QString path) : path_(std::move(path)) {}
  // <support>/cameraList.data.
  static QString defaultPath();

  struct Loaded {
    std::unique_ptr<CameraTree> tree;
    bool fresh = false;    // no usable archive: a new tree, already written
    QString movedAsideTo;  // where an unusable file went
    // The unreadable file could be neither moved nor copied aside: it stays where it is, and
    // this file object refuses to save over it (the user's cameras may still be in it).
    bool keptInPlace = false;
  };
  Loaded load(const QString &cameraListName, const QString &autoSearchName);
  // False (the old file untouched, the tree unchanged) when writing fails, or when load() kept an
  // unreadable file in place.
  bool save(const CameraTree &tree) const;
  const QString &path() const { return path_; }

 private:
  QString path_;
  bool keepInPlace_ = false;
};

}  // namespace ostrel::tree
