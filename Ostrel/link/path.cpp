/*
 * Builds every file-system location the viewer uses: the support folder and its documents
 * subfolders, per-camera recording, snapshot and template paths, and camera thumbnails. It also
 * answers disk and file-size queries over those folders. Recording and snapshot paths start from a
 * base that Base reads afresh from the info list's bookmarks on each call, falling back to a
 * standard folder. One mutex guards both the replaceable clock and the cached application name, so
 * paths may be built from several threads; the failure counter is a separate atomic.
 */
#include "link/path.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>
#include <cstdio>
#include <mutex>

#include "link/kept_file.h"
#include "link/plist_file.h"
#include "base/log.h"
#include "traversal/nic_info.h"

namespace ostrel::link {

namespace {

std::mutex g_mutex;  // the clock and the application name: Path is used from recording threads too
// Empty until setClock installs one; until then Now uses the system clock.
std::function<QDateTime()> g_clock;
// Only ever incremented here; nothing in this file resets it.
std::atomic<int> gFailedCount{0};

constexpr char kInfoList[] = "ostrel_Info.plist";
constexpr char kRecordingBookmark[] = "recordingbookmark";
constexpr char kSnapshotBookmark[] = "snapshotbookmark";

// Each path builder calls this once and reuses the result, so the day folder and the file time
// come from one instant even when midnight passes in between.
QDateTime Now() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_clock ? g_clock() : QDateTime::currentDateTime();
}

// Appends "/" only when missing, so "/a" and "/a/" both give "/a/".
QString WithSlash(QString folder) {
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

// Creates the folder with its parents, each new one 0700: recordings, snapshots and the lists
// are pictures and passwords from cameras in someone's home. A failure is only logged, the caller
// finds out on write.
void MakeFolder(const QString &folder) {
  // An existing folder returns at once, so callers may call this on every path request.
  if (QFileInfo(folder).isDir()) return;
  if (!MakeFolders(folder) && LogOn(LOG_ERR))
    print_log("\n Path - cannot create folder %s\n", folder.toUtf8().constData());
}

// With camName "Front" and camID "123456789" this yields <prefix>/L@Front-123456789/<yyyyMMdd>;
// the name goes through safeComponent first so it cannot add a path level.
QString DayFolder(const QString &prefix, const QString &camID, const QString &camName, const QDateTime &now) {
  return prefix + QStringLiteral("/L@") + Path::safeComponent(camName) + QLatin1Char('-') + camID + QLatin1Char('/') +
         now.toString(QStringLiteral("yyyyMMdd"));
}

// Hour, minute and second, zero-padded: 9:05:03 becomes "090503".
QString FileTime(const QDateTime &now) { return now.toString(QStringLiteral("HHmmss")); }

// The info list is read from disk on every call, so a changed bookmark takes effect on the next
// path built. A bookmark counts only when it decodes to an existing directory; otherwise the
// result is <standard location>/<appName>/, which is not created here.
QString Base(const char *key, QStandardPaths::StandardLocation fallback) {
  const QString info = Path::pathForFile(QString::fromLatin1(kInfoList));
  plist::ReadResult r = plist::readFile(info);
  // An absent or unreadable list leaves r.value empty, and that is logged the same as a missing
  // key.
  const plist::Value *mark = r.value ? r.value->find(key) : nullptr;
  if (mark != nullptr) {
    std::optional<QString> folder = Path::folderFromBookmark(*mark);
    if (folder && QFileInfo(*folder).isDir()) return *folder;
  }
  const QString base =
      WithSlash(QStandardPaths::writableLocation(fallback)) + Path::instance()->appName() + QLatin1Char('/');
  if (LogOn(LOG_ERR))
    print_log("\n Path - %s %s, using %s\n", key, mark == nullptr ? "missing" : "names no folder",
              base.toUtf8().constData());
  return base;
}

// Only the folder's own entries count, not those of subfolders; hidden files are included.
// suffix() is the text after the last dot, compared case-sensitively, so "clip.AVI" is not counted
// for "avi". A missing folder lists nothing and gives 0.
double SumSizes(const QString &folder, const QString &extension) {
  double sum = 0;
  QDir dir(folder);
  const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo &f : files)
    if (f.suffix() == extension) sum += Path::getFileSize(f.absoluteFilePath());
  return sum;
}

}  // namespace

Path *Path::instance() {
  static Path path;
  return &path;
}

QString Path::appName() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Filled lazily under the mutex; if the application has no name yet, "Ostrel" is cached and kept
  // even if a name is set later.
  if (app_name_.isEmpty()) {
    app_name_ = QCoreApplication::applicationName();
    if (app_name_.isEmpty()) app_name_ = QStringLiteral("Ostrel");
  }
  return app_name_;
}

void Path::setAppName(const QString &name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // An empty name makes the next appName call look the name up again.
  app_name_ = name;
}

QString Path::supportFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

// With fileName "a.plist" and folder "x" the result is <support>/x/a.plist, and that folder is
// created first when missing.
QString Path::pathForFile(const QString &fileName, const QString &folder) {
  QString dir = supportFolder();
  if (!folder.isEmpty()) dir += QLatin1Char('/') + folder;
  MakeFolder(dir);
  return dir + QLatin1Char('/') + fileName;
}

QString Path::DocumentsFolderPath(const QString &name) {
  QString p = supportFolder() + QStringLiteral("/documents");
  if (!name.isEmpty()) p += QLatin1Char('/') + name;
  return p;
}

QString Path::RecordFolderPath(const QString &name) {
  return DocumentsFolderPath(name.isEmpty() ? QStringLiteral("record") : QStringLiteral("record/") + name);
}
QString Path::AVIFolderPath(const QString &name) {
  return DocumentsFolderPath(name.isEmpty() ? QStringLiteral("avi") : QStringLiteral("avi/") + name);
}
QString Path::MapFolderPath(const QString &name) {
  return DocumentsFolderPath(name.isEmpty() ? QStringLiteral("map") : QStringLiteral("map/") + name);
}

bool Path::isCameraID(const QString &camID) {
  // Exactly nine ASCII digits: "123456789" passes, "12345678" and "12345678a" fail, and so does an
  // empty ID.
  if (camID.size() != 9) return false;
  for (QChar c : camID)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

QString Path::safeComponent(const QString &name) {
  // Only the whole name "." or ".." is replaced; dots inside a longer name stay.
  if (name == QLatin1String(".") || name == QLatin1String("..")) return QStringLiteral("_");
  QString out = name;
  out.replace(QLatin1Char('/'), QLatin1Char('_'));
  out.replace(QChar(u'\0'), QLatin1Char('_'));
  // Measured in UTF-8 bytes, not characters: 130 copies of "é" are 260 bytes and are cut to 121
  // copies, 242 bytes, since one more would make 244.
  if (out.toUtf8().size() <= kMaxNameComponentBytes) return out;
  // Whole characters only: a surrogate pair is kept or dropped together.
  int bytes = 0;
  qsizetype keep = 0;
  while (keep < out.size()) {
    // A high surrogate with no unit after it is taken alone.
    const qsizetype step = out.at(keep).isHighSurrogate() && keep + 1 < out.size() ? 2 : 1;
    const int width = static_cast<int>(out.mid(keep, step).toUtf8().size());
    if (bytes + width > kMaxNameComponentBytes) break;
    bytes += width;
    keep += step;
  }
  out.truncate(keep);
  return out;
}

QString Path::RecordPathForCamID(const QString &camID, const QString &camName, bool create) {
  // Checked before the base is looked up, so a bad ID costs no read of the info list.
  if (!isCameraID(camID)) return QString();
  const QDateTime now = Now();
  const QString folder = DayFolder(recordingBase() + QStringLiteral("Recording"), camID, camName, now);
  // MakeFolder creates the whole chain, the fallback base included.
  if (create) MakeFolder(folder);
  return folder + QLatin1Char('/') + FileTime(now) + QStringLiteral(".sdb");
}

QString Path::SnapshotPathForCamID(const QString &camID, const QString &camName, bool create) {
  if (!isCameraID(camID)) return QString();
  const QDateTime now = Now();
  const QString folder = DayFolder(snapshotBase() + QStringLiteral("Snapshots"), camID, camName, now);
  if (create) MakeFolder(folder);
  return folder + QLatin1Char('/') + FileTime(now) + QStringLiteral(".jpg");
}

QString Path::TemplateFolderPath(const QString &fileName, const QString &camID, const QString &camName, bool create) {
  if (!isCameraID(camID)) return QString();
  // "Recording/" followed by "/L@...": the frame-store copies have always lived under this text.
  const QString folder =
      DayFolder(recordingBase() + QStringLiteral("Recording/"), camID, camName, Now()) + QLatin1Char('/');
  if (create) MakeFolder(folder);
  return folder + fileName;
}

QString Path::CameraImagePathForCamID(const QString &camID, bool create) {
  if (!isCameraID(camID)) return QString();
  // Thumbnails stay under the support folder, whatever the bookmarks say.
  const QString folder = supportFolder() + QStringLiteral("/CameraList_Images");
  if (create) MakeFolder(folder);
  return folder + QLatin1Char('/') + camID + QStringLiteral(".jpg");
}

uint32_t Path::getLocalIPAddress() { return ret_local_ip(); }

void Path::StartDebugThread() {
  if (LogOn(LOG_ERR)) print_log("\n Path - the remote debug console is not available\n");
}

double Path::getFileSize(const QString &path) {
  QFileInfo info(path);
  // A missing file gives 0 and logs ENOENT; an empty file also gives 0, without a log.
  if (!info.exists()) {
    if (LogOn(LOG_ERR))
      print_log("Error Obtaining File Size Info: Domain = %s, Code = %d\n", path.toUtf8().constData(), ENOENT);
    return 0;
  }
  return static_cast<double>(info.size());
}

double Path::DiskCapacityInByte() {
  // When the documents folder gives no valid volume, the support folder's volume is used; 0 means
  // neither worked.
  QStorageInfo s(DocumentsFolderPath());
  if (!s.isValid()) s = QStorageInfo(supportFolder());
  if (!s.isValid() || s.bytesTotal() < 0) {
    if (LogOn(LOG_ERR)) print_log("Error Obtaining File Capacity Info: Domain = %s, Code = %d\n", "storage", -1);
    return 0;
  }
  return static_cast<double>(s.bytesTotal());
}

double Path::DiskAvailableInByte() {
  QStorageInfo s(DocumentsFolderPath());
  if (!s.isValid()) s = QStorageInfo(supportFolder());
  if (!s.isValid() || s.bytesAvailable() < 0) {
    if (LogOn(LOG_ERR)) print_log("Error Obtaining File available Info: Domain = %s, Code = %d\n", "storage", -1);
    return 0;
  }
  return static_cast<double>(s.bytesAvailable());
}

// The extension is given without its dot, e.g. "jpg"; files in record, avi or map are not counted.
double Path::getAllFileSizeInDocumentFolder(const QString &extension) {
  return SumSizes(DocumentsFolderPath(), extension);
}
double Path::getAllAVIFileSize() { return SumSizes(AVIFolderPath(), QStringLiteral("avi")); }
double Path::getAllSqlite3FileSize() { return SumSizes(RecordFolderPath(), QStringLiteral("sqlite3")); }

void Path::ListAllFileAtPath(const QString &path) {
  print_log("\n");
  const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QString &name : names) print_log("\n naem : %s", name.toUtf8().constData());
  print_log("\n");
}

// Pre-increment on the atomic returns the new count, so concurrent callers each get a distinct
// number.
int Path::IncreaseFailedCount() { return ++gFailedCount; }
int Path::GetFailedCount() { return gFailedCount.load(); }

std::optional<QString> Path::folderFromBookmark(const plist::Value &bookmark) {
  QString text;
  // Data bytes are read as UTF-8, a string value as is; any other kind of value is refused.
  if (const plist::Data *d = bookmark.asData())
    text = QString::fromUtf8(reinterpret_cast<const char *>(d->data()), static_cast<qsizetype>(d->size()));
  else if (const std::string *s = bookmark.asString())
    text = QString::fromStdString(*s);
  else
    return std::nullopt;
  if (text.contains(QChar(u'\0'))) return std::nullopt;
  if (text.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
    // The URL's path, percent escapes undone; its query (and fragment) are no part of the folder.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
    if (!url.host().isEmpty() && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
      return std::nullopt;
    text = url.path(QUrl::FullyDecoded);
  }
  // Relative paths are refused, so "Videos/" names no folder and Base falls back.
  if (!text.startsWith(QLatin1Char('/'))) return std::nullopt;
  return WithSlash(text);
}

QString Path::recordingBase() { return Base(kRecordingBookmark, QStandardPaths::MoviesLocation); }
QString Path::snapshotBase() { return Base(kSnapshotBookmark, QStandardPaths::PicturesLocation); }

void Path::setClock(std::function<QDateTime()> clock) {
  // Same mutex as Now, so a clock replaced during a path build is never read half-assigned.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_clock = std::move(clock);
}

}  // namespace ostrel::link
