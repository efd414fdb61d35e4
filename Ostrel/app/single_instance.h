// One viewer at a time per user: a lock file "ostrel.lock" in the runtime folder. The viewer's
// loopback ports, its settings file and its stores are per user, so a second viewer would fight
// the first for all of them.
#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace ostrel::app {

class SingleInstance {
 public:
  // The lock in `folder`; the user's runtime folder when empty.
  explicit SingleInstance(QString folder = QString());

  static QString defaultFolder();
  QString lockPath() const { return path_; }

  // True when this process now holds the lock. A lock left by a process that died is taken over.
  bool tryLock();
  bool locked() const { return lock_ && lock_->isLocked(); }

 private:
  QString path_;
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace ostrel::app
