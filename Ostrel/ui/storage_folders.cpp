/*
 * Keeps the recording and snapshot base folders in the settings file and moves and cleans entries
 * below them. Every decision about an entry goes through KindOf, which uses lstat, so a symbolic
 * link is handled as the link itself. moveFolderPath recurses into folders and leaves any name
 * already taken; mergeFolder, through Merge, gives a taken file or link a free name from FreeName
 * and removes the source folders it empties; cleanBase only rmdirs empty camera and day folders.
 * initOpenPanels must run before recordingBase() and snapshotBase() hold anything.
 */
#include "ui/storage_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "link/kept_file.h"
#include "link/path.h"
#include "base/log.h"

namespace ostrel::ui {

namespace {

QString WithSlash(QString folder) {
  // Callers build paths as folder + name, so each folder needs exactly one trailing slash: "/a/b"
  // and "/a/b/" both give "/a/b/".
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

// lstat: what the entry itself is, never what a link points at.
enum class EntryKind { Missing, Folder, File, Link, Other };

EntryKind KindOf(const QString &path) {
  struct stat st {};
  // Any lstat failure, not only a missing name, reads as Missing.
  if (lstat(QFile::encodeName(path).constData(), &st) != 0) return EntryKind::Missing;
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

QStringList Entries(const QString &folder) {
  // Hidden and system entries are listed so that a folder holding only such files is not taken for
  // empty.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// rename(2) moves a link or file itself; it would replace an existing destination, so the caller
// has checked there is none. Across file systems a file is copied and a link made anew.
bool MoveEntry(const QString &from, const QString &to, EntryKind kind) {
  const QByteArray src = QFile::encodeName(from);
  const QByteArray dst = QFile::encodeName(to);
  // rename fails with EXDEV when the two paths lie on different file systems; only then is a copy
  // tried.
  if (::rename(src.constData(), dst.constData()) == 0) return true;
  if (errno != EXDEV) return false;
  if (kind == EntryKind::Link) {
    char buf[4096];
    // readlink writes no terminator, so one byte is held back for it and n marks the end.
    const ssize_t n = readlink(src.constData(), buf, sizeof buf - 1);
    if (n < 0) return false;
    buf[n] = '\0';
    if (symlink(buf, dst.constData()) != 0) return false;
    // The new link is made before the old one is removed, so a failure at either step leaves the
    // original where it was.
    return unlink(src.constData()) == 0;
  }
  // The source is removed only after the copy has succeeded.
  if (kind == EntryKind::File) return QFile::copy(from, to) && QFile::remove(from);
  return false;
}

// `path` when nothing at all stands there; else the same name with "-1", "-2", ... before its
// extension, the first that is free. Empty when none is.
QString FreeName(const QString &path) {
  if (KindOf(path) == EntryKind::Missing) return path;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // A dot counts as an extension only after at least one character of the last name: "/a/.hidden"
  // has none, while "/a/clip.mp4" tries "/a/clip-1.mp4", "/a/clip-2.mp4", and so on.
  const bool hasExt = dot > slash + 1;
  const QString stem = hasExt ? path.left(dot) : path;
  const QString ext = hasExt ? path.mid(dot) : QString();
  // Up to 99999 candidates are tried before the empty name signals that none is free.
  for (int n = 1; n < 100000; ++n) {
    const QString candidate = QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(ext);
    if (KindOf(candidate) == EntryKind::Missing) return candidate;
  }
  return QString();
}

void Merge(const QString &source, const QString &destination, const QStringList &stay, QStringList &left) {
  for (const QString &name : Entries(source)) {
    const QString from = WithSlash(source) + name;
    const QString to = WithSlash(destination) + name;
    const EntryKind kind = KindOf(from);
    // mergeFolder cleaned the paths in stay, so from is cleaned too before the comparison; a
    // folder in stay stays whole, with everything in it.
    if (stay.contains(QDir::cleanPath(from))) {
      left << from;
      continue;
    }
    if (kind == EntryKind::Folder) {
      const EntryKind there = KindOf(to);
      // A missing folder is made, then its kind is checked again: a file or link at that name, or
      // a failed make, sends the folder to the not-moved branch below.
      if (there == EntryKind::Missing) link::MakeFolders(to);
      if (KindOf(to) == EntryKind::Folder) {
        Merge(from, to, stay, left);
        // rmdir removes the folder only when the merge emptied it; one with entries left in it
        // stays.
        QDir().rmdir(from);
        continue;
      }
    } else if (kind == EntryKind::File || kind == EntryKind::Link) {
      // Unlike moveFolderPath, a taken name is kept beside the existing entry: "clip.mp4" goes in
      // as "clip-1.mp4".
      const QString target = FreeName(to);
      if (!target.isEmpty() && MoveEntry(from, target, kind)) continue;
    }
    // A name the destination holds as another kind, a FIFO or device (not ours to move), or a
    // move the file system refused: it stays, and the caller says so.
    if (LogOn(LOG_ERR)) print_log("\n storage: %s not moved to %s\n", from.toUtf8().constData(), to.toUtf8().constData());
    left << from;
  }
}

}  // namespace

QString StorageFolders::defaultRecordingBase() {
  // "/home/u/Videos" gives "/home/u/Videos/<app name>/"; the trailing slash lets
  // deleteNullFileFolder append "Recording" directly.
  return WithSlash(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)) +
         link::Path::instance()->appName() + QLatin1Char('/');
}

QString StorageFolders::defaultSnapshotBase() {
  return WithSlash(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)) +
         link::Path::instance()->appName() + QLatin1Char('/');
}

std::optional<QString> StorageFolders::storedBase(const char *key) {
  std::optional<plist::Value> mark = file_.value(key);
  if (!mark) return std::nullopt;
  std::optional<QString> folder = link::Path::folderFromBookmark(*mark);
  // "Resolving" a stored folder means it is there.
  if (!folder || KindOf(*folder) != EntryKind::Folder) return std::nullopt;
  return folder;
}

bool StorageFolders::storeBase(const char *key, const QString &folder) {
  // A relative path is made absolute against the current directory; the data stored is that path
  // in UTF-8, ending in "/".
  const QString path = WithSlash(QFileInfo(folder).absoluteFilePath());
  return file_.setData(key, path.toUtf8());
}

QString StorageFolders::ensureBase(const char *key, const QString &fallback) {
  // When no stored folder exists, the fallback is made and stored and is returned even if either
  // step failed; failures are only logged.
  if (std::optional<QString> stored = storedBase(key)) return *stored;
  if (!link::MakeFolders(fallback) && LogOn(LOG_ERR))
    print_log("\n Err : cannot create %s\n", fallback.toUtf8().constData());
  if (!storeBase(key, fallback) && LogOn(LOG_ERR)) print_log("\n Err : %s not stored\n", key);
  return fallback;
}

void StorageFolders::initOpenPanels() {
  // Snapshots come first and recordings second; the legacy move below needs recording_base_ to be
  // set.
  snapshot_base_ = ensureBase(kSnapshotBookmarkKey, defaultSnapshotBase());
  recording_base_ = ensureBase(kRecordingBookmarkKey, defaultRecordingBase());
  // Recordings of older versions lived in the application data folder.
  const QString legacy = link::Path::supportFolder() + QStringLiteral("/Recording/");
  // Legacy entries go into <recording base>Recording/; names already taken there stay in the old
  // folder.
  if (KindOf(legacy) == EntryKind::Folder) moveFolderPath(legacy, recording_base_ + QStringLiteral("Recording/"));
}

int StorageFolders::moveFolderPath(const QString &source, const QString &destination) {
  if (KindOf(source) != EntryKind::Folder) return 0;
  // Names are listed before destination is made, so a destination newly created inside source is
  // never walked into.
  const QStringList names = Entries(source);
  link::MakeFolders(destination);
  // A destination that is a file or a link, or that could not be made, ends the move with nothing
  // moved.
  if (KindOf(destination) != EntryKind::Folder) return 0;
  int moved = 0;
  for (const QString &name : names) {
    const QString from = WithSlash(source) + name;
    const QString to = WithSlash(destination) + name;
    const EntryKind kind = KindOf(from);
    if (kind == EntryKind::Folder) {
      const EntryKind there = KindOf(to);
      // The call recurses into a missing or existing folder and counts the entries moved at every
      // depth; the source folders are left behind, emptied.
      if (there == EntryKind::Missing || there == EntryKind::Folder) {
        moved += moveFolderPath(from, to);
        continue;
      }
    } else if ((kind == EntryKind::File || kind == EntryKind::Link) && KindOf(to) == EntryKind::Missing) {
      if (MoveEntry(from, to, kind)) {
        ++moved;
        continue;
      }
    }
    // An entry that vanished between the listing and lstat is skipped without a log line.
    if (kind != EntryKind::Missing && LogOn(LOG_ERR))
      print_log("\n storage: %s not moved (name taken or move failed)\n", from.toUtf8().constData());
  }
  return moved;
}

bool StorageFolders::makeCameraFolder(const QString &folder) {
  if (KindOf(folder) == EntryKind::Missing) link::MakeFolders(folder);
  return KindOf(folder) == EntryKind::Folder;
}

QStringList StorageFolders::mergeFolder(const QString &source, const QString &destination, const QStringList &stay) {
  QStringList left;
  if (KindOf(source) != EntryKind::Folder) return left;
  // When destination is not a folder, nothing moves and the whole source is reported as left.
  if (KindOf(destination) != EntryKind::Folder) return {source};
  QStringList clean;
  for (const QString &s : stay) clean << QDir::cleanPath(s);
  Merge(source, destination, clean, left);
  // Removed only when the merge left it empty.
  QDir().rmdir(source);
  return left;
}

int StorageFolders::cleanBase(const QString &folder) {
  if (KindOf(folder) != EntryKind::Folder) return 0;
  int removed = 0;
  for (const QString &camera : Entries(folder)) {
    // The caller passes base + "Recording" without a trailing slash, so one is added here.
    const QString camera_path = folder + QLatin1Char('/') + camera;
    // Plain files and links where a camera folder belongs are not ours to judge.
    if (KindOf(camera_path) != EntryKind::Folder) continue;
    const QStringList days = Entries(camera_path);
    // A camera folder with no entries is removed. Its day folders are not revisited in the same
    // pass, so a camera emptied by removing its days goes on a later pass.
    if (days.isEmpty()) {
      if (QDir().rmdir(camera_path)) ++removed;
      continue;
    }
    for (const QString &day : days) {
      const QString day_path = camera_path + QLatin1Char('/') + day;
      if (KindOf(day_path) != EntryKind::Folder) continue;
      const QStringList inside = Entries(day_path);
      // A lone ".DS_Store" counts as empty. It is removed only when it is a regular file, and a
      // failed removal keeps the day folder.
      if (inside.size() == 1 && inside.front() == QLatin1String(".DS_Store")) {
        const QString ds = day_path + QStringLiteral("/.DS_Store");
        if (KindOf(ds) != EntryKind::File || !QFile::remove(ds)) continue;
      } else if (!inside.isEmpty()) {
        continue;
      }
      // rmdir fails, and deletes nothing, when anything appeared in the folder meanwhile.
      if (QDir().rmdir(day_path))
        ++removed;
      else if (LogOn(LOG_ERR))
        print_log("\n storage: cannot remove %s\n", day_path.toUtf8().constData());
    }
  }
  return removed;
}

int StorageFolders::deleteNullFileFolder() {
  int removed = 0;
  // A stored base whose folder is gone is skipped here, not replaced by the default.
  if (std::optional<QString> base = storedBase(kRecordingBookmarkKey))
    removed += cleanBase(*base + QStringLiteral("Recording"));
  if (std::optional<QString> base = storedBase(kSnapshotBookmarkKey))
    removed += cleanBase(*base + QStringLiteral("Snapshots"));
  return removed;
}

}  // namespace ostrel::ui
