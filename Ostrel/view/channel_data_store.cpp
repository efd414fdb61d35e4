#include "view/channel_data_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSet>

#include "link/kept_file.h"
#include "link/path.h"
#include "view/view_log.h"

namespace ostrel::view {

namespace {

struct Db {
  sqlite3 *db = nullptr;
  ~Db() {
    if (db) sqlite3_close(db);
  }
};

std::optional<QString> ColumnText(sqlite3_stmt *st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
  const int n = sqlite3_column_bytes(st, col);
  return QString::fromUtf8(p ? p : "", p ? n : 0);
}

QByteArray TextOrNull(const std::optional<QString> &v) {
  return v && !v->isNull() ? v->toUtf8() : QByteArray(kNullText);
}

bool Exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Stores found unreadable and left where they were (they could not be moved aside): the wall
// reads at start and writes at quit through separate objects, and the write must know. Guarded
// by the store's mutex.
QSet<QString> &KeptInPlace() {
  static QSet<QString> paths;
  return paths;
}

}  // namespace

std::mutex &ChannelDataStore::mutex() {
  static std::mutex m;
  return m;
}

bool ChannelDataStore::create() {
  // The file exists with its final mode before SQLite writes a byte into it.
  const QByteArray native = QFile::encodeName(path_);
  // Only ever a new file: whatever stands at the name is the user's and is not truncated.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    VIEW_ERR("channelData: cannot create %s\n", native.constData());
    return false;
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  Db d;
  if (sqlite3_open(native.constData(), &d.db) != SQLITE_OK) {
    VIEW_ERR("channelData: open failed\n");
    return false;
  }
  Exec(d.db, "begin;");
  if (!Exec(d.db, kChannelDataSchema)) VIEW_ERR("create table fail !\n");
  const char *insert =
      "insert into ChannelData(ChannelNumber, CameraName, CameraID, CameraPassword, PlayingState, RecordingState) "
      "values(?,?,?,?,?,?)";
  bool ok = true;
  for (int ch = 0; ch < 7; ++ch) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(d.db, insert, -1, &st, nullptr) != SQLITE_OK) {
      VIEW_ERR("prepare channelData sql fail! ch = %d\n", ch);
      ok = false;
      continue;
    }
    sqlite3_bind_int(st, 1, ch);
    if (sqlite3_step(st) != SQLITE_DONE) {
      VIEW_ERR("Insert channelData fail %s\n", sqlite3_errmsg(d.db));
      ok = false;
    }
    sqlite3_finalize(st);
  }
  Exec(d.db, "commit;");
  return ok;
}

ChannelDataStore::LoadResult ChannelDataStore::load(WallRecords &out) {
  out = WallRecords{};
  std::lock_guard<std::mutex> lock(mutex());
  // Looked at before SQLite opens it: a FIFO there would block the open, a device feed it forever.
  const link::KeptFileRead file = link::CheckKeptFile(path_, kMaxStoreBytes);
  if (file.status == link::KeptFileRead::Status::Missing) return create() ? LoadResult::kCreated : LoadResult::kFailed;

  WallRecords read{};
  bool readable = false;
  QString why = file.why;
  if (file.status == link::KeptFileRead::Status::Ok) {
    Db d;
    const QByteArray native = QFile::encodeName(path_);
    sqlite3_stmt *st = nullptr;
    // Opened for writing although only read: a save killed between writing the store and
    // removing its journal leaves that journal hot, and only a writer rolls it back (to the wall
    // of the save before); a reader would fail on it and the store would be taken for damaged.
    if (sqlite3_open_v2(native.constData(), &d.db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(d.db,
                           "select ID, ChannelNumber, CameraName, CameraID, CameraPassword, PlayingState, "
                           "RecordingState from ChannelData where ChannelNumber = ?",
                           -1, &st, nullptr) == SQLITE_OK) {
      readable = true;
      for (int ch = 0; ch < 7 && readable; ++ch) {
        sqlite3_reset(st);
        sqlite3_bind_int(st, 1, ch);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) continue;
        if (rc != SQLITE_ROW) {
          readable = false;
          break;
        }
        TileRecord r;
        if (sqlite3_column_type(st, 2) != SQLITE_NULL) {
          r.name = ColumnText(st, 2);
          // The store's own mark for a tile saved without a name (the playback tile keeps its
          // camera's ID after a Dropbox play, not its name) is no name to show.
          if (r.name == QLatin1String(kNullText)) r.name.reset();
          r.camID = ColumnText(st, 3);
          r.password = ColumnText(st, 4);
        }
        r.playing = sqlite3_column_int64(st, 5) != 0;
        r.recording = sqlite3_column_int64(st, 6) != 0;
        // A row that names no real camera (including the "(null)" of an empty tile) restores
        // an empty tile: nothing of it is played or recorded.
        if (!r.camID || !ostrel::link::Path::isCameraID(*r.camID)) r = TileRecord{};
        read[static_cast<size_t>(ch)] = r;
      }
    }
    if (!readable) why = QString::fromUtf8(d.db != nullptr ? sqlite3_errmsg(d.db) : "cannot be opened");
    sqlite3_finalize(st);
  }
  if (!readable) {
    // The old store is the user's: moved aside, never removed. Where it cannot be moved it stays,
    // and nothing is written over it.
    if (link::SetKeptFileAside(path_, why).isEmpty()) {
      KeptInPlace().insert(path_);
      return LoadResult::kFailed;
    }
    return create() ? LoadResult::kCreated : LoadResult::kFailed;
  }
  out = read;
  return LoadResult::kRestored;
}

bool ChannelDataStore::save(const WallRecords &records) {
  std::lock_guard<std::mutex> lock(mutex());
  if (KeptInPlace().contains(path_)) {
    VIEW_ERR("channelData: %s was left in place unread; not written\n", QFile::encodeName(path_).constData());
    return false;
  }
  const link::KeptFileRead file = link::CheckKeptFile(path_, kMaxStoreBytes);
  if (file.status == link::KeptFileRead::Status::Missing) {
    VIEW_ERR("\n Can't find database_ipad[%d] !\n", 7);
    return false;
  }
  if (file.status != link::KeptFileRead::Status::Ok) {
    VIEW_ERR("channelData: %s not written (%s)\n", QFile::encodeName(path_).constData(), file.why.toUtf8().constData());
    return false;
  }
  // It holds passwords: private before they are written, whatever mode it had.
  link::MakePrivateFile(path_);
  Db d;
  const QByteArray native = QFile::encodeName(path_);
  if (sqlite3_open_v2(native.constData(), &d.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    VIEW_ERR("channelData: open failed\n");
    return false;
  }
  Exec(d.db, "begin;");
  const char *update =
      "update ChannelData set CameraName = ?, CameraID = ?, CameraPassword = ?, PlayingState = ?, "
      "RecordingState = ? where ChannelNumber = ?";
  for (int ch = 0; ch < 7; ++ch) {
    const TileRecord &r = records[static_cast<size_t>(ch)];
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(d.db, update, -1, &st, nullptr) != SQLITE_OK) {
      VIEW_ERR("prepare channelData sql fail! ch = %d\n", ch);
      continue;
    }
    const QByteArray name = TextOrNull(r.name), id = TextOrNull(r.camID), pw = TextOrNull(r.password);
    sqlite3_bind_text(st, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, pw.constData(), static_cast<int>(pw.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, r.playing ? 1 : 0);
    sqlite3_bind_int(st, 5, r.recording ? 1 : 0);
    sqlite3_bind_int(st, 6, ch);
    if (sqlite3_step(st) != SQLITE_DONE) VIEW_ERR("Update channelData fail %s\n", sqlite3_errmsg(d.db));
    sqlite3_finalize(st);
  }
  Exec(d.db, "commit;");
  return true;
}

}  // namespace ostrel::view
