// The viewer's one place for file-system locations.
//
//   support folder     QStandardPaths::AppDataLocation (~/.local/share/Ostrel)
//   documents folder   <support>/documents/, holding "record", "avi" and "map"
//   recordings         <base>Recording/L@<name>-<ID>/<yyyymmdd>/<hhmmss>.sdb
//   snapshots          <base>Snapshots/L@<name>-<ID>/<yyyymmdd>/<hhmmss>.jpg
//   template folder    <base>Recording//L@<name>-<ID>/<yyyymmdd>/<file>   (two slashes, kept)
//   thumbnails         <support>/CameraList_Images/<ID>.jpg
//
// The bases come from the bookmarks "recordingbookmark" and "snapshotbookmark" of
// "ostrel_Info.plist" in the support folder: each a <data> holding the folder's absolute UTF-8
// path ending in "/". A missing or dead bookmark falls back to the user's Movies (Videos) or
// Pictures folder + "Ostrel/". Dates and times are the local time of an injectable clock.
#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

#include "link/plist_value.h"

namespace ostrel::link {

class Path {
 public:
  static Path *instance();

  // The application's name (the support folder's last component); filled on first need.
  QString appName();
  void setAppName(const QString &name);

  // <support>[/folder]/fileName; the folder is created, with its parents, when missing.
  static QString pathForFile(const QString &fileName, const QString &folder = QString());
  static QString supportFolder();
  // <support>/documents[/name].
  static QString DocumentsFolderPath(const QString &name = QString());
  // Nothing (a null text) when the camera ID is not nine digits.
  static QString RecordPathForCamID(const QString &camID, const QString &camName, bool create);
  static QString SnapshotPathForCamID(const QString &camID, const QString &camName, bool create);
  static QString TemplateFolderPath(const QString &fileName, const QString &camID, const QString &camName, bool create);
  static QString CameraImagePathForCamID(const QString &camID, bool create);
  // <documents>/record|avi|map[/name]; nothing is created.
  static QString RecordFolderPath(const QString &name = QString());
  static QString AVIFolderPath(const QString &name = QString());
  static QString MapFolderPath(const QString &name = QString());

  // The engine's chosen local IPv4 address, bytes in network order.
  static uint32_t getLocalIPAddress();
  // The remote debug console is not built; this says so in the log.
  static void StartDebugThread();
  static double getFileSize(const QString &path);
  static double DiskCapacityInByte();
  static double DiskAvailableInByte();
  static double getAllFileSizeInDocumentFolder(const QString &extension);
  static double getAllAVIFileSize();
  static double getAllSqlite3FileSize();
  static void ListAllFileAtPath(const QString &path);
  static int IncreaseFailedCount();
  static int GetFailedCount();

  // The one decoder of a folder bookmark: <data> or <string> holding an absolute path, or a
  // "file://" URL (percent-decoded, query dropped). The result ends with "/". Nothing for any
  // other value.
  static std::optional<QString> folderFromBookmark(const plist::Value &bookmark);
  // The folder a bookmark of ostrel_Info.plist names, or the fallback when it is missing or dead.
  static QString recordingBase();
  static QString snapshotBase();

  // A camera name as one path component: "/" and NUL become "_", and so do "." and "..", so a
  // name never leaves the folder it is put in. A name is cut (at a character boundary) to
  // kMaxNameComponentBytes of UTF-8, so "L@<name>-<camID>" stays within the 255-byte limit of a
  // file name; shorter names are unchanged.
  static constexpr int kMaxNameComponentBytes = 255 - 12;
  static QString safeComponent(const QString &name);
  static bool isCameraID(const QString &camID);

  // Tests fix the time; a null function restores the system clock.
  static void setClock(std::function<QDateTime()> clock);

 private:
  Path() = default;
  QString app_name_;
};

}  // namespace ostrel::link
