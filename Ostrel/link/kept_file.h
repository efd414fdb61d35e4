// The files the viewer keeps (camera list, wall-state store, settings and property lists, the
// Dropbox token): how they are read, set aside when they cannot be used, and how their folders
// are kept private.
//
// Reading: only a regular file is read, without blocking, and never more than a limit, whatever
// stands at the name (a FIFO, a link to a device, a folder, a file growing while it is read).
//
// Setting aside: a file that cannot be used is renamed to "<name>.corrupt-<yyyyMMddHHmmss>" (with
// "-2", "-3", ... when that name is taken) in its own folder. Nothing is ever removed or written
// over: a file that cannot be renamed stays where it is, and its owner must not save over it.
// An SQLite journal beside it ("<name>-journal") goes with it ("<aside>-journal").
// Each file set aside (or left in place) becomes a notice the user sees once (KeptFileNotices).
//
// Folders: every folder the viewer makes for itself is created 0700, one level at a time.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <mutex>

namespace ostrel::link {

struct KeptFileRead {
  enum class Status { Ok, Missing, Refused };
  Status status = Status::Missing;
  QByteArray bytes;  // Ok: the whole file
  QString why;       // Refused: why the file cannot be used, fit for a log line and the user
};

// Reads the whole file when it is a regular file of at most `limit` bytes.
KeptFileRead ReadKeptFile(const QString &path, qint64 limit);
// The same checks without reading: Ok when a regular file of at most `limit` bytes that can be
// opened for reading stands there (for stores another library opens).
KeptFileRead CheckKeptFile(const QString &path, qint64 limit);

// What takes the name once the file is aside: a fresh file at once (the camera list, the
// settings), or nothing until one is needed (a tile's store found at start, before any tile plays;
// the Dropbox token, until the user links again). The user is told which.
enum class KeptFileNext { kStartedAfresh, kMadeWhenNeeded };

// Moves the file (or whatever stands at the name) aside as above and tells the user. Returns the
// new path, or an empty text when it could not be moved; `why` says what was wrong with it. The
// path is taken, told and logged in its clean form (no "//", no "." parts).
QString SetKeptFileAside(const QString &path, const QString &why,
                         KeptFileNext next = KeptFileNext::kStartedAfresh);

// Creates the folder and every missing parent with mode 0700; folders that exist keep their mode.
bool MakeFolders(const QString &folder);
// MakeFolders, then the folder itself is made 0700 (files with passwords live there). A change of
// mode is logged, above all a read-only folder made writable again.
bool MakePrivateFolder(const QString &folder);
// Sets mode 0600 on a file that holds passwords, whatever it had; false when that fails.
bool MakePrivateFile(const QString &path);

// What the user is told about kept files: collected from wherever a file is set aside (also
// before the main window exists) and taken by whoever shows them.
class KeptFileNotices : public QObject {
  Q_OBJECT

 public:
  struct Notice {
    QString file;   // the kept file's path
    QString aside;  // where it went; empty: it could not be moved and stays in place
    QString why;
    KeptFileNext next = KeptFileNext::kStartedAfresh;  // what took its name (when it went)
  };

  static KeptFileNotices *instance();

  void add(Notice notice);
  // The notices not yet taken, oldest first; they are then gone.
  QList<Notice> take();

 signals:
  // A notice was added (from any thread: connect with the receiver's context).
  void added();

 private:
  KeptFileNotices() = default;
  std::mutex mutex_;
  QList<Notice> pending_;
};

}  // namespace ostrel::link
