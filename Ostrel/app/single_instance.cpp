#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "link/kept_file.h"

namespace ostrel::app {

SingleInstance::SingleInstance(QString folder) {
  if (folder.isEmpty()) folder = defaultFolder();
  path_ = folder + QStringLiteral("/ostrel.lock");
}

QString SingleInstance::defaultFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder;
}

bool SingleInstance::tryLock() {
  if (locked()) return true;
  link::MakeFolders(path_.left(path_.lastIndexOf(QLatin1Char('/'))));
  lock_ = std::make_unique<QLockFile>(path_);
  // A lock is never stale by age: the viewer may run for months. Only a dead owner frees it,
  // which QLockFile finds out by the process ID it wrote.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) return false;
  // Made with the umask's mode; like every file the viewer writes, it is the user's alone.
  QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return true;
}

}  // namespace ostrel::app
