#include "view/tile_recording.h"

#include <QFileInfo>

namespace ostrel::view {

RecordButton::Click RecordButton::click() {
  const uint64_t now = clock_();
  if (started_ != 0 && now - started_ < kGuardMs) return Click::kIgnored;
  wanted_ = !wanted_;
  if (wanted_) {
    started_ = now == 0 ? 1 : now;
    return Click::kStart;
  }
  started_ = 0;
  return Click::kStop;
}

QString UniqueFilePath(const QString &path) {
  if (!QFileInfo::exists(path)) return path;
  const int slash = path.lastIndexOf('/');
  const int dot = path.lastIndexOf('.');
  const bool hasExt = dot > slash;
  const QString stem = hasExt ? path.left(dot) : path;
  const QString ext = hasExt ? path.mid(dot) : QString();
  for (int n = 1; n < 100000; ++n) {
    const QString candidate = QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(ext);
    if (!QFileInfo::exists(candidate)) return candidate;
  }
  return QString();
}

QString FolderToOpen(const QString &filePath) {
  if (filePath.isEmpty()) return QString();
  QString folder = QFileInfo(filePath).absolutePath();
  for (int up = 0; up < 2 && !QFileInfo(folder).isDir(); ++up) folder = QFileInfo(folder).absolutePath();
  return folder;
}

}  // namespace ostrel::view
