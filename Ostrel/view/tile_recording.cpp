#include "view/tile_recording.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "link/kept_file.h"
#include "link/path.h"
#include "media/frame_store.h"
#include "view/view_log.h"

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

std::optional<QString> MovedWithFolder(const QString &path, const QString &from, const QString &to) {
  const QString inside = QDir::cleanPath(from) + QLatin1Char('/');
  const QString clean = QDir::cleanPath(path);
  if (path.isEmpty() || !clean.startsWith(inside)) return std::nullopt;
  return QDir::cleanPath(to) + QLatin1Char('/') + clean.mid(inside.size());
}

bool IsLiveStoreName(const QString &fileName) {
  static const QRegularExpression live(QStringLiteral("^temp-ch[0-5]\\.sdb$"));
  return live.match(fileName).hasMatch();
}

namespace {

// When the recording's video began: the store was last written at its newest row, its video
// spans what its rows say. Kept within the day of its folder.
QDateTime StartOf(const QDateTime &last, const media::Leftover &kept) {
  const int64_t span = kept.lastVideoMs - kept.firstVideoMs;
  QDateTime start = last;
  if (span > 0 && span < 24LL * 3600 * 1000) start = last.addMSecs(-span);
  if (start.date() != last.date()) start = QDateTime(last.date(), QTime(0, 0));
  return start;
}

}  // namespace

Leftover KeepLeftoverStore(const QString &given, QString *recordingPath, link::KeptFileNext next) {
  // The tile's store path keeps the text it has always had ("Recording//L@..."); what is logged,
  // told or made from it is the clean one.
  const QString storePath = QDir::cleanPath(given);
  const QFileInfo info(storePath);
  const QByteArray native = QFile::encodeName(storePath);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return Leftover::kNone;
  // Taken before the salvage, whose rollback of a journal writes the file again.
  const QDateTime lastWritten = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).addMSecs(st.st_mtim.tv_nsec / 1000000);
  const media::Leftover kept = media::FrameStore::salvage(native.toStdString());
  switch (kept.status) {
    case media::Leftover::kEmpty:
      VIEW_INFO("\n live store %s held no rows: removed\n", native.constData());
      return QFile::remove(storePath) ? Leftover::kRemoved : Leftover::kLeftInPlace;
    case media::Leftover::kNoPicture:
      // A recording nobody could ever watch is no recording: the file goes like an empty one.
      VIEW_ERR("\n live store %s held no key frame, so no picture: removed\n", native.constData());
      return QFile::remove(storePath) ? Leftover::kRemoved : Leftover::kLeftInPlace;
    case media::Leftover::kDamaged:
      return link::SetKeptFileAside(storePath, QString::fromStdString(kept.why), next).isEmpty()
                 ? Leftover::kLeftInPlace
                 : Leftover::kSetAside;
    case media::Leftover::kKept: break;
  }
  const QString target = UniqueFilePath(info.absolutePath() + QLatin1Char('/') +
                                        StartOf(lastWritten, kept).toString(QStringLiteral("HHmmss")) + QStringLiteral(".sdb"));
  const QByteArray to = QFile::encodeName(target);
  if (target.isEmpty() || ::renameat2(AT_FDCWD, native.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
    VIEW_ERR("\n recording left by a crash stays at %s: it cannot be moved\n", native.constData());
    return Leftover::kLeftInPlace;
  }
  link::MakePrivateFile(target);
  VIEW_ERR("\n recording left by a crash kept as %s%s\n", to.constData(),
           kept.rebuiltInfo ? " (its Info row made again from its rows)" : "");
  if (recordingPath != nullptr) *recordingPath = target;
  return Leftover::kRecording;
}

int KeepLeftoverStores() {
  const QString base = link::Path::recordingBase() + QStringLiteral("Recording");
  const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden;
  int kept = 0;
  for (const QFileInfo &camera : QDir(base).entryInfoList(folders)) {
    for (const QFileInfo &day : QDir(camera.absoluteFilePath()).entryInfoList(folders)) {
      const QDir dayDir(day.absoluteFilePath());
      // Whatever stands at a store's name, a folder included: what cannot be kept as a recording
      // is set aside with its alert, never skipped, so the tile's play finds the name free.
      for (const QString &name :
           dayDir.entryList({QStringLiteral("temp-ch?.sdb")}, QDir::Files | QDir::Dirs | QDir::System)) {
        if (!IsLiveStoreName(name)) continue;
        kept += KeepLeftoverStore(dayDir.filePath(name), nullptr, link::KeptFileNext::kMadeWhenNeeded) ==
                        Leftover::kRecording
                    ? 1
                    : 0;
      }
    }
  }
  return kept;
}

}  // namespace ostrel::view
