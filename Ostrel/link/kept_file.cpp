#include "link/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_read.h"
#include "base/log.h"

namespace ostrel::link {

namespace {

KeptFileRead FromResult(FileReadResult r) {
  KeptFileRead out;
  switch (r.status) {
    case FileReadStatus::Ok:
      out.status = KeptFileRead::Status::Ok;
      out.bytes = QByteArray(r.bytes.data(), static_cast<qsizetype>(r.bytes.size()));
      break;
    case FileReadStatus::Missing:
      out.status = KeptFileRead::Status::Missing;
      break;
    case FileReadStatus::NotRegular:
    case FileReadStatus::TooLarge:
    case FileReadStatus::Unreadable:
      out.status = KeptFileRead::Status::Refused;
      out.why = QString::fromStdString(r.why);
      break;
  }
  return out;
}

std::string Native(const QString &path) { return QFile::encodeName(path).toStdString(); }

size_t Limit(qint64 limit) { return limit < 0 ? 0 : static_cast<size_t>(limit); }

// rename(2) that never replaces what stands at `to`.
bool RenameNoReplace(const std::string &from, const std::string &to, int *err) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  *err = errno;
  if (*err != EINVAL && *err != ENOSYS) return false;
  // A file system without the flag: look first. The window between the look and the rename is
  // ours alone (one viewer per user).
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) {
    *err = EEXIST;
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  *err = errno;
  return false;
}

}  // namespace

KeptFileRead ReadKeptFile(const QString &path, qint64 limit) {
  return FromResult(ReadRegularFile(Native(path), Limit(limit)));
}

KeptFileRead CheckKeptFile(const QString &path, qint64 limit) {
  return FromResult(CheckRegularFile(Native(path), Limit(limit)));
}

QString SetKeptFileAside(const QString &given, const QString &why, KeptFileNext next) {
  // The same file whatever text named it: the user reads one clean path, and hears once of it.
  const QString path = QDir::cleanPath(given);
  const std::string from = Native(path);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
  const QString base = path + QStringLiteral(".corrupt-") + stamp;
  QString aside;
  int err = 0;
  for (int n = 1; n <= 1000; ++n) {
    const QString target = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
    if (RenameNoReplace(from, Native(target), &err)) {
      aside = target;
      break;
    }
    if (err != EEXIST) break;
  }
  if (!aside.isEmpty()) {
    // An SQLite journal beside it belongs to it: it goes along under the matching name, where
    // SQLite finds it again, and never meets a fresh file made at the old name, into which it
    // would be rolled back as if it were that file's own.
    const std::string journal = from + "-journal";
    struct stat st {};
    int jerr = 0;
    if (::lstat(journal.c_str(), &st) == 0 && !RenameNoReplace(journal, Native(aside) + "-journal", &jerr) &&
        LogOn(LOG_ERR))
      print_log("\n journal %s not moved with its file: %s\n", journal.c_str(), strerror(jerr));
    if (LogOn(LOG_ERR))
      print_log("\n %s could not be used (%s): set aside as %s\n", from.c_str(), why.toUtf8().constData(),
                Native(aside).c_str());
    KeptFileNotices::instance()->add({path, aside, why, next});
    return aside;
  }
  // Whoever reads the file again finds it again: the user hears of it once.
  static std::mutex told_mutex;
  static QSet<QString> told;
  {
    std::lock_guard<std::mutex> lock(told_mutex);
    if (told.contains(path)) return aside;
    told.insert(path);
  }
  if (LogOn(LOG_ERR))
    print_log("\n left in place, not written over (%s; it cannot be moved aside: %s): %s\n", why.toUtf8().constData(),
              strerror(err), from.c_str());
  KeptFileNotices::instance()->add({path, aside, why, next});
  return aside;
}

bool MakeFolders(const QString &folder) {
  const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
  const std::string path = Native(clean);
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      if (LogOn(LOG_ERR)) print_log("\n cannot create folder %s: %s\n", part.c_str(), strerror(errno));
      return false;
    }
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakePrivateFolder(const QString &folder) {
  if (!MakeFolders(folder)) return false;
  const std::string path = Native(folder);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const mode_t mode = st.st_mode & 07777;
  if (mode == 0700) return true;
  if (::chmod(path.c_str(), 0700) != 0) {
    if (LogOn(LOG_ERR)) print_log("\n folder %s (mode %o) cannot be made private: %s\n", path.c_str(), mode, strerror(errno));
    return false;
  }
  if (LogOn(LOG_ERR)) {
    if ((mode & S_IWUSR) == 0)
      print_log("\n folder %s was read-only (mode %o): made writable again (0700) to keep the viewer's files there\n",
                path.c_str(), mode);
    else
      print_log("\n folder %s had mode %o: made private (0700)\n", path.c_str(), mode);
  }
  return true;
}

bool MakePrivateFile(const QString &path) {
  const std::string native = Native(path);
  if (::chmod(native.c_str(), 0600) == 0) return true;
  if (LogOn(LOG_ERR)) print_log("\n %s cannot be made private (0600): %s\n", native.c_str(), strerror(errno));
  return false;
}

KeptFileNotices *KeptFileNotices::instance() {
  // Made on first use, by whichever thread sets a file aside first; it only carries a list and a
  // signal, so the thread it belongs to does not matter to its receivers.
  static KeptFileNotices *notices = new KeptFileNotices;
  return notices;
}

void KeptFileNotices::add(Notice notice) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.append(std::move(notice));
  }
  emit added();
}

QList<KeptFileNotices::Notice> KeptFileNotices::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  QList<Notice> out;
  out.swap(pending_);
  return out;
}

}  // namespace ostrel::link
