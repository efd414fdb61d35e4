/*
 * Keeps a channel's frames in a SQLite file with the tables ESFrame and Info. It takes inserts
 * from the demultiplexer, serves rows and trimming to the player, and reads recordings back. A
 * writable store keeps a transaction open from open onward: checkpoint commits and begins again,
 * and close commits, so inserted rows become durable only at those points. Statements used often
 * are prepared once into stmts_ and finalized by finalizeAll before the database closes, while
 * one-off and range queries prepare and finalize their own. cut and moveTo close the store before
 * renaming its file and then reopen it, and salvage checks and repairs a file left by an earlier
 * run.
 */
#include "frame_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/file_read.h"
#include "es_headers.h"
#include "media_log.h"

namespace ostrel::media {

// Every reader addresses the columns of ESFrame and Info by position, so the column order here is
// what decodeFrameRow and decodeInfoRow expect.
const char *const kFrameStoreSchema =
    "create table ESFrame(ID integer primary key autoincrement, IsKey integer, IsVideo integer, "
    "ptss integer, ptsms integer, framelen integer, refID integer, frame blob);"
    "create table Info(width integer, height integer, audio integer, isH264 integer);";

namespace {

// Slots in stmts_ for the statements that prepared() caches, one per query text.
enum Statement : int {
  kInsertFrame,
  kInsertInfo,
  kNewestVideo,
  kVideoAfter,
  kAudioAfter,
  kRowsFrom,
  kTrim,
  kKeyAtSecond,
  kVideoAtOrBefore,
  kAudioAtOrBefore,
  kInfo,
  kFirstVideo,
  kLastVideo,
  kCount,
};

// stat follows links, so a dangling link counts as absent here but as present for Present.
bool FileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Anything at all at the name, a dangling link included.
bool Present(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Examples: "a/b.sdb" gives "a", "/b.sdb" gives "/", and "b.sdb" gives ".".
std::string ParentOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// rename(2) that never replaces what is at the destination. A file system that cannot promise
// that (some network and FUSE ones) gets a plain rename after a look that nothing is there.
bool MoveNoReplace(const std::string &from, const std::string &to) {
  // EINVAL or ENOSYS is taken to mean the no-replace flag is unsupported; any other error, EEXIST
  // among them, fails with no fallback.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  return !Present(to) && ::rename(from.c_str(), to.c_str()) == 0;
}

// Steps a statement that yields at most one row of one integer; 0 when none.
int64_t SingleInteger(sqlite3_stmt *stmt) {
  // No row, a NULL and a non-integer all give 0, just like a stored 0. The statement is reset for
  // reuse, not finalized.
  int64_t v = 0;
  if (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER)
    v = sqlite3_column_int64(stmt, 0);
  if (stmt != nullptr) sqlite3_reset(stmt);
  return v;
}

}  // namespace

// Turns the current result row into ColumnValues and leaves the verdict to decodeFrameRow. Text
// and float columns carry only their type, so they fail as mistyped. The blob pointer is valid
// only until the next step, and decodeFrameRow copies it into row.frame.
int ReadFrameRow(sqlite3_stmt *stmt, FrameRow &row) {
  const int n = sqlite3_column_count(stmt);
  if (n != kFrameColumnCount) return kRowColumnCount;
  ColumnValue cols[kFrameColumnCount];
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        cols[i].type = ColumnValue::kInteger;
        cols[i].integer = sqlite3_column_int64(stmt, i);
        break;
      case SQLITE_BLOB:
        cols[i].type = ColumnValue::kBlob;
        cols[i].bytes = static_cast<const uint8_t *>(sqlite3_column_blob(stmt, i));
        // The length of the bytes is the database's, never the framelen column's.
        cols[i].size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
        break;
      case SQLITE_TEXT:
        cols[i].type = ColumnValue::kText;
        break;
      case SQLITE_FLOAT:
        cols[i].type = ColumnValue::kFloat;
        break;
      default:
        cols[i].type = ColumnValue::kNull;
        break;
    }
  }
  return decodeFrameRow(cols, kFrameColumnCount, row);
}

FrameStore::~FrameStore() { close(); }

// Leaves an empty store file at path with the schema and page size in place, committed by close.
bool FrameStore::writeTemplate(const std::string &path) {
  FrameStore store;
  if (!store.open(path, kOpenFresh)) return false;
  store.close();
  return true;
}

// kOpenFresh deletes and recreates the file, kOpenExisting opens it read-write, and kOpenReadOnly
// opens it read-only. Any database already open on this object is closed first.
bool FrameStore::open(const std::string &path, int mode) {
  close();
  const bool fresh = mode == kOpenFresh;
  const bool writable = mode != kOpenReadOnly;
  if (fresh) {
    // Whatever an earlier run left here is not this stream: start from an empty store.
    if (FileExists(path) && ::unlink(path.c_str()) != 0) {
      MEDIA_ERR("\n Cannot replace stale store %s\n", path.c_str());
      return false;
    }
    // A leftover journal is removed along with the old file, so it is not found beside the new
    // one.
    std::string journal = path + "-journal";
    ::unlink(journal.c_str());
    // The file exists, private, before SQLite writes into it: pictures and sound from a camera in
    // someone's home, whatever the umask (its journal takes the same mode).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL and O_NOFOLLOW make this fail rather than open anything that stands at the name, a
    // link included.
    if (fd < 0) {
      MEDIA_ERR("\n Cannot create store %s\n", path.c_str());
      return false;
    }
    ::close(fd);
  }
  // Only a fresh open may create the file; an existing store that has vanished fails to open
  // instead of coming back empty.
  int flags = fresh ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 may return a handle even when it fails; that handle is closed and cleared so
    // that close() finds no database.
    MEDIA_ERR("\n Cannot open store %s: %s\n", path.c_str(), db_ ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  read_only_ = !writable;
  path_ = path;
  // Frames are large blobs written once: big pages keep them in few overflow pages. The cache
  // holds what is read back soon after it is written: the rows between the picture being shown
  // and the newest (a live store keeps only those; about 1.5 MB at 2 Mbit/s, 3 MB at 8 Mbit/s).
  // A recording commits at every key row and never reads its older rows again, so a larger
  // cache would only fill up with them (32 MB a tile once a recording is that long).
  if (fresh) exec("PRAGMA page_size = 65536;");
  // A negative cache_size counts in KiB: -4096 is 4 MiB.
  if (writable) exec("PRAGMA cache_size = -4096;");
  // A writable store is left with a transaction begun, and inserts collect in it until checkpoint
  // or close commits. A failed schema or begin closes the store.
  if ((fresh && !exec(kFrameStoreSchema)) || (writable && !exec("begin;"))) {
    close();
    return false;
  }
  return true;
}

bool FrameStore::openLive(const std::string &path) { return open(path, kOpenFresh); }

Leftover FrameStore::salvage(const std::string &path) {
  Leftover out;
  // Whatever stands at the name is looked at before SQLite opens it (a FIFO would block it).
  const FileReadResult kind = CheckRegularFile(path, SIZE_MAX);
  if (kind.status != FileReadStatus::Ok) {
    out.why = kind.status == FileReadStatus::Missing ? "missing" : kind.why;
    return out;
  }
  FrameStore store;
  // Writable: only a writer rolls back the journal of the transaction the crash cut short.
  if (!store.open(path, kOpenExisting)) {
    out.why = "cannot be opened as a frame store";
    return out;
  }
  // The cached statements are finalized, and the rollback then ends the transaction that open
  // began, so the checks below and the Info rewrite run outside it.
  store.finalizeAll();
  store.exec("rollback;");
  // Every damaged outcome goes through fail, which adds SQLite's last message to the reason.
  auto fail = [&](const char *why) {
    out.status = Leftover::kDamaged;
    out.why = why;
    if (store.db_ != nullptr) out.why += std::string(": ") + sqlite3_errmsg(store.db_);
    return out;
  };
  sqlite3_stmt *check = nullptr;
  std::string verdict;
  // quick_check returns the single row "ok" when it finds nothing wrong; any other text, or no row
  // at all, is treated as damage.
  if (sqlite3_prepare_v2(store.db_, "PRAGMA quick_check;", -1, &check, nullptr) == SQLITE_OK &&
      sqlite3_step(check) == SQLITE_ROW && sqlite3_column_text(check, 0) != nullptr)
    verdict = reinterpret_cast<const char *>(sqlite3_column_text(check, 0));
  sqlite3_finalize(check);
  if (verdict != "ok") return fail("damaged");
  // Both tables, with the columns every reader addresses by position.
  static constexpr std::pair<const char *, int> kShapes[] = {{"select * from ESFrame limit 0", kFrameColumnCount},
                                                              {"select * from Info limit 0", 4}};
  // limit 0 returns no rows; only the column counts of the prepared statements are compared.
  for (const auto &[sql, columns] : kShapes) {
    sqlite3_stmt *s = nullptr;
    const bool shaped = sqlite3_prepare_v2(store.db_, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_column_count(s) == columns;
    sqlite3_finalize(s);
    if (!shaped) return fail("not a frame store");
  }
  // A journal still there after a writer opened and read the store is not hot (a hot one would
  // have been rolled back): it holds nothing the store needs, and would only be left behind.
  auto dropColdJournal = [&path] { ::unlink((path + "-journal").c_str()); };
  // rowCount gives 0 both for an empty table and when the count cannot be read; either way the
  // file counts as empty.
  if (store.rowCount() == 0) {
    out.status = Leftover::kEmpty;
    store.close();
    dropColdJournal();
    return out;
  }
  if (!store.hasKeyVideoRow()) {
    // Every picture in it needs a key frame it does not hold: nothing of it could ever be shown.
    out.status = Leftover::kNoPicture;
    store.close();
    dropColdJournal();
    return out;
  }
  VideoSpan span;
  if (store.videoSpanIn(RowRange{}, span)) {
    out.firstVideoMs = span.firstMs;
    out.lastVideoMs = span.lastMs;
  }
  InfoRow info;
  // A missing or unusable Info row is replaced in its own transaction, deleting first so the table
  // ends with exactly one row. The row is written even when describeFromRows found no size.
  if (!store.readInfo(info)) {
    InfoRow made;
    store.describeFromRows(made);
    if (!store.exec("begin;") || !store.exec("delete from Info;") || !store.insertInfo(made) || !store.exec("commit;"))
      return fail("Info row cannot be written");
    out.rebuiltInfo = true;
  }
  out.status = Leftover::kKept;
  store.close();
  dropColdJournal();
  return out;
}

// True when at least one key video row exists; a failed prepare counts as none.
bool FrameStore::hasKeyVideoRow() {
  sqlite3_stmt *s = nullptr;
  if (db_ == nullptr ||
      sqlite3_prepare_v2(db_, "select 1 from ESFrame where IsKey = 1 and IsVideo = 1 limit 1", -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  const bool found = sqlite3_step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  return found;
}

// Width, height and codec come from the first key video row whose header either size reader
// accepts, trying H.264 first. Damaged rows and rows neither reader can read are passed over, and
// a failed walk stops the search. Returns whether a size was found; the audio flag is set from the
// presence of any non-video row either way.
bool FrameStore::describeFromRows(InfoRow &made) {
  made = InfoRow{};
  bool sized = false;
  {
    // The walk's statement is finalized at the end of this block, before the audio query below is
    // prepared.
    RowWalk walk(*this, RowRange{}, true);
    FrameRow row;
    for (RowWalk::Step step; (step = walk.next(row)) != RowWalk::kEnd && step != RowWalk::kFailed;) {
      if (step != RowWalk::kRow || !row.isKey) continue;
      uint32_t w = 0, h = 0;
      if (parseH264VideoFrameWidthHeight(row.frame.data(), row.frame.size(), w, h) == 1) {
        made.isH264 = 1;
      } else if (parseVideoFrameWidthHeight(row.frame.data(), row.frame.size(), w, h) == 1) {
        made.isH264 = 0;
      } else {
        continue;
      }
      made.width = w;
      made.height = h;
      sized = true;
      break;
    }
  }
  sqlite3_stmt *s = nullptr;
  if (db_ != nullptr &&
      sqlite3_prepare_v2(db_, "select 1 from ESFrame where IsVideo = 0 limit 1", -1, &s, nullptr) == SQLITE_OK)
    made.audio = sqlite3_step(s) == SQLITE_ROW ? 1 : 0;
  sqlite3_finalize(s);
  return sized;
}

bool FrameStore::openRecording(const std::string &path) {
  // A recording is a regular file: SQLite would block opening a FIFO found among them.
  const FileReadResult kind = CheckRegularFile(path, SIZE_MAX);
  if (kind.status == FileReadStatus::Missing) {
    MEDIA_ERR("\nCan't found %s!\n", path.c_str());
    return false;
  }
  if (kind.status != FileReadStatus::Ok) {
    MEDIA_ERR("\n Cannot open store %s: %s\n", path.c_str(), kind.why.c_str());
    return false;
  }
  // Opened read-only, so insertFrame, insertInfo, trimBefore and checkpoint all refuse to change a
  // recording.
  return open(path, kOpenReadOnly);
}

// Must run before sqlite3_close, which does not close a database that still has unfinalized
// statements.
void FrameStore::finalizeAll() {
  for (auto &s : stmts_) {
    if (s != nullptr) sqlite3_finalize(s);
    s = nullptr;
  }
}

void FrameStore::close() {
  if (db_ == nullptr) return;
  finalizeAll();
  // Only a writable store with an open transaction commits here; rows inserted since the last
  // checkpoint become durable at this point.
  if (!read_only_ && sqlite3_get_autocommit(db_) == 0) exec("commit;");
  sqlite3_close(db_);
  db_ = nullptr;
}

// Returns false when the store was never opened (path_ empty) or when its file is no longer there.
bool FrameStore::closeAndDelete() {
  std::string path = path_;
  close();
  if (path.empty()) return false;
  if (!FileExists(path)) {
    MEDIA_ERR("\nCan't found %s!\n", path.c_str());
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

const char *FrameStore::errorText() const { return db_ ? sqlite3_errmsg(db_) : "no store"; }

bool FrameStore::exec(const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    MEDIA_ERR("\n Store statement failed: %s\n", error ? error : "?");
    sqlite3_free(error);
    return false;
  }
  return true;
}

// Prepares sql on first use and keeps it in its slot until finalizeAll; later calls return the
// cached statement and ignore sql, so each slot must always be given the same text. A failed
// prepare is logged and retried on the next call.
sqlite3_stmt *FrameStore::prepared(int which, const char *sql) {
  if (db_ == nullptr) return nullptr;
  sqlite3_stmt *&s = stmts_[which];
  if (s == nullptr && sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
    MEDIA_ERR("\n Prepare failed: %s\nError message : %s \n", sql, sqlite3_errmsg(db_));
    sqlite3_finalize(s);
    s = nullptr;
  }
  return s;
}

// framelen is always stored as the number of bytes bound, so a stored row matches its blob.
// SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the caller's buffer can
// be freed afterwards.
bool FrameStore::insertFrame(const FrameRecord &row) {
  if (read_only_) return false;
  sqlite3_stmt *s = prepared(kInsertFrame,
                             "insert into ESFrame(IsKey, IsVideo, ptss, ptsms, framelen, refID, frame) "
                             "values(?,?,?,?,?,?,?)");
  if (s == nullptr) return false;
  sqlite3_bind_int64(s, 1, row.isKey ? 1 : 0);
  sqlite3_bind_int64(s, 2, row.isVideo ? 1 : 0);
  sqlite3_bind_int64(s, 3, row.ptss);
  sqlite3_bind_int64(s, 4, row.ptsms);
  sqlite3_bind_int64(s, 5, static_cast<int64_t>(row.size));
  sqlite3_bind_int64(s, 6, row.refID);
  sqlite3_bind_blob64(s, 7, row.data, row.size, SQLITE_TRANSIENT);
  bool ok = sqlite3_step(s) == SQLITE_DONE;
  if (!ok) MEDIA_ERR(row.isVideo ? "\nInsert video fail\nError message : %s \n" : "\nInsert auido fail\n%s", sqlite3_errmsg(db_));
  // Reset and cleared, so the cached statement starts the next insert with no values left from
  // this one.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return ok;
}

bool FrameStore::insertInfo(const InfoRow &info) {
  if (read_only_) return false;
  sqlite3_stmt *s = prepared(kInsertInfo, "insert into Info values(?,?,?,?)");
  if (s == nullptr) {
    MEDIA_ERR("\n Err - prepare info sql fail!\n");
    return false;
  }
  sqlite3_bind_int64(s, 1, info.width);
  sqlite3_bind_int64(s, 2, info.height);
  sqlite3_bind_int64(s, 3, info.audio);
  sqlite3_bind_int64(s, 4, info.isH264);
  bool ok = sqlite3_step(s) == SQLITE_DONE;
  if (!ok) MEDIA_ERR("\n Err - Insert info fail\n");
  sqlite3_reset(s);
  return ok;
}

// Commits what has been inserted so far and opens the next transaction; a closed or read-only
// store is left alone.
void FrameStore::checkpoint() {
  if (db_ == nullptr || read_only_) return;
  if (sqlite3_get_autocommit(db_) == 0) exec("commit;");
  exec("begin;");
}

int64_t FrameStore::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

// Appends every row that decodes and skips the rest with a log line, so the returned count can be
// smaller than the number of rows stepped. A step error ends the read, keeping the rows already
// appended. The statement is reset, not finalized.
int FrameStore::readRows(sqlite3_stmt *s, std::vector<FrameRow> &out) {
  int n = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    FrameRow row;
    int r = ReadFrameRow(s, row);
    if (r != kRowOk) {
      MEDIA_BAD_INPUT("\n Store row %lld skipped (%d)\n",
                      static_cast<long long>(sqlite3_column_int64(s, 0)), r);
      continue;
    }
    out.push_back(std::move(row));
    ++n;
  }
  if (rc != SQLITE_DONE) MEDIA_ERR("\n Store read failed: %s\n", sqlite3_errmsg(db_));
  sqlite3_reset(s);
  return n;
}

bool FrameStore::newestVideoTime(int64_t &ms) {
  // The newest video row by ID rather than by time; its time comes back as ptss * 1000 + ptsms.
  sqlite3_stmt *s = prepared(kNewestVideo, "select ptss, ptsms from ESFrame where IsVideo = 1 order by id DESC limit 1");
  if (s == nullptr) return false;
  bool got = false;
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) == SQLITE_INTEGER &&
      sqlite3_column_type(s, 1) == SQLITE_INTEGER) {
    ms = sqlite3_column_int64(s, 0) * 1000 + sqlite3_column_int64(s, 1);
    got = true;
  }
  sqlite3_reset(s);
  return got;
}

// At most limit video rows with an ID above id, in ID order, appended to out; a failed prepare
// returns 0 and appends nothing.
int FrameStore::videoRowsAfter(int64_t id, int limit, std::vector<FrameRow> &out) {
  sqlite3_stmt *s = prepared(kVideoAfter, "select * from ESFrame where IsVideo = 1 and ID > ? order by ID limit ?");
  if (s == nullptr) return 0;
  sqlite3_bind_int64(s, 1, id);
  sqlite3_bind_int(s, 2, limit);
  return readRows(s, out);
}

int FrameStore::audioRowsAfter(int64_t id, int limit, std::vector<FrameRow> &out) {
  sqlite3_stmt *s = prepared(kAudioAfter, "select * from ESFrame where IsVideo = 0 and ID > ? order by ID limit ?");
  if (s == nullptr) return 0;
  sqlite3_bind_int64(s, 1, id);
  sqlite3_bind_int(s, 2, limit);
  return readRows(s, out);
}

int FrameStore::rowsFrom(int64_t id, std::vector<FrameRow> &out) {
  sqlite3_stmt *s = prepared(kRowsFrom, "select * from ESFrame where ID >= ? order by ID");
  if (s == nullptr) return 0;
  sqlite3_bind_int64(s, 1, id);
  return readRows(s, out);
}

// Deletes every row below id, audio and video alike; the Info table is untouched.
bool FrameStore::trimBefore(int64_t id) {
  if (read_only_) return false;
  sqlite3_stmt *s = prepared(kTrim, "delete from ESFrame where ID < ?");
  if (s == nullptr) {
    MEDIA_ERR("\n Delete prepare row fail!");
    return false;
  }
  sqlite3_bind_int64(s, 1, id);
  bool ok = sqlite3_step(s) == SQLITE_DONE;
  if (!ok) MEDIA_ERR("\nDelete step fail");
  sqlite3_reset(s);
  return ok;
}

// Returns the nearest key video row at or before id; failing that, the first key video row in the
// store; failing that, id itself. Example: with key rows 10 and 40, id 35 gives 10, id 5 gives 10,
// and with no key rows id 5 gives 5.
int64_t FrameStore::keyRowAtOrBefore(int64_t id) {
  sqlite3_stmt *s = nullptr;
  const char *sql = "select coalesce((select ID from ESFrame where IsVideo = 1 and IsKey = 1 and ID <= ?1 order by ID desc "
                    "limit 1), (select ID from ESFrame where IsVideo = 1 and IsKey = 1 order by ID limit 1), ?1)";
  if (db_ == nullptr || sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return id;
  }
  sqlite3_bind_int64(s, 1, id);
  const int64_t found = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : id;
  sqlite3_finalize(s);
  return found;
}

// The newest key video row whose whole second is at or before second; 0 when there is none or the
// query fails.
int64_t FrameStore::keyRowAtSecond(int64_t second) {
  sqlite3_stmt *s = prepared(kKeyAtSecond,
                             "select id from ESframe where IsVideo = 1 and IsKey = 1 and ptss <= ? order by ID DESC limit 1");
  if (s == nullptr) return 0;
  sqlite3_bind_int64(s, 1, second);
  return SingleInteger(s);
}

int64_t FrameStore::rowAtOrBefore(bool video, int64_t ms) {
  // One time, not second and millisecond column by column: 5.900 is before 6.100.
  sqlite3_stmt *s = video ? prepared(kVideoAtOrBefore,
                                     "select id from ESFrame where IsVideo = 1 and ptss * 1000 + ptsms <= ? "
                                     "order by ID DESC limit 1")
                          : prepared(kAudioAtOrBefore,
                                     "select id from ESFrame where IsVideo = 0 and ptss * 1000 + ptsms <= ? "
                                     "order by ID DESC limit 1");
  if (s == nullptr) return 0;
  sqlite3_bind_int64(s, 1, ms);
  return SingleInteger(s);
}

// Non-integer columns stay kNull and fail decodeInfoRow as mistyped, and fewer than four columns
// fail the column count. An empty Info table returns false without a log line.
bool FrameStore::readInfo(InfoRow &info) {
  sqlite3_stmt *s = prepared(kInfo, "select * from Info limit 1");
  if (s == nullptr) return false;
  bool got = false;
  if (sqlite3_step(s) == SQLITE_ROW) {
    ColumnValue cols[4];
    int n = sqlite3_column_count(s);
    for (int i = 0; i < n && i < 4; ++i) {
      if (sqlite3_column_type(s, i) == SQLITE_INTEGER) {
        cols[i].type = ColumnValue::kInteger;
        cols[i].integer = sqlite3_column_int64(s, i);
      }
    }
    int r = decodeInfoRow(cols, static_cast<size_t>(n), info);
    got = r == kRowOk;
    if (!got) MEDIA_BAD_INPUT("\n Store Info row unusable (%d)\n", r);
  }
  sqlite3_reset(s);
  return got;
}

// A first video row that does not decode counts as none, because readRows skips it and returns 0.
bool FrameStore::firstVideoRow(FrameRow &row) {
  std::vector<FrameRow> rows;
  sqlite3_stmt *s = prepared(kFirstVideo, "select * from ESframe where IsVideo = 1 order by ID ASC limit 0,1");
  if (s == nullptr || readRows(s, rows) == 0) return false;
  row = std::move(rows.front());
  return true;
}

bool FrameStore::lastVideoRow(FrameRow &row) {
  std::vector<FrameRow> rows;
  sqlite3_stmt *s = prepared(kLastVideo, "select * from ESframe where IsVideo = 1 order by ID DESC limit 0,1");
  if (s == nullptr || readRows(s, rows) == 0) return false;
  row = std::move(rows.front());
  return true;
}

int64_t FrameStore::rowCount() {
  sqlite3_stmt *s = nullptr;
  if (db_ == nullptr || sqlite3_prepare_v2(db_, "select count(*) from ESFrame", -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return 0;
  }
  int64_t n = SingleInteger(s);
  sqlite3_finalize(s);
  return n;
}

// Turns the live store into a recording. The file is renamed to recordingPath, a fresh live store
// is opened, and the rows from the key frame at or before fromID are copied back into it. The cut
// is refused when a recording already exists there or when freshAt cannot be made.
bool FrameStore::cut(const std::string &recordingPath, int64_t fromID, const std::string &freshAt) {
  if (db_ == nullptr || read_only_) return false;
  if (FileExists(recordingPath)) {
    MEDIA_ERR("\n Recording %s exists already; not cut\n", recordingPath.c_str());
    return false;
  }
  // freshAt must name nothing yet, and its directory must already exist.
  if (!freshAt.empty() && (Present(freshAt) || !FileExists(ParentOf(freshAt)))) {
    MEDIA_ERR("\n Store %s cannot be made; not cut\n", freshAt.c_str());
    return false;
  }
  const std::string live = path_;
  close();
  if (!MoveNoReplace(live, recordingPath)) {
    MEDIA_ERR("\n Cannot move %s to %s\n", live.c_str(), recordingPath.c_str());
    // When the move fails, the store is reopened as an existing file at its old name, with its
    // rows still in it.
    open(live, kOpenExisting);
    return false;
  }
  // The recording is safe in its file now; the fresh store goes where it was asked to, or else
  // where it was, so the play keeps a store either way.
  if (!(!freshAt.empty() && openLive(freshAt)) && !openLive(live)) return false;
  FrameStore recording;
  if (!recording.openRecording(recordingPath)) return false;
  std::vector<FrameRow> rows;
  // The copy starts at a key row so the fresh store's first picture can be decoded on its own;
  // each copied row gets a new ID there.
  recording.rowsFrom(recording.keyRowAtOrBefore(fromID), rows);
  for (const FrameRow &r : rows) {
    FrameRecord rec{r.isKey, r.isVideo, r.ptss, r.ptsms, r.refID, r.frame.data(), r.frame.size()};
    if (!insertFrame(rec)) MEDIA_ERR("\nInsert fail");
  }
  return true;
}

// Returns false without moving anything when no store is open, the store is read-only, or path is
// its current name.
bool FrameStore::moveTo(const std::string &path) {
  if (db_ == nullptr || read_only_ || path == path_) return false;
  const std::string from = path_;
  // Committed and closed first: SQLite makes its journal beside the file by the file's name, so
  // a store must never be written through a name it no longer has.
  close();
  if (!MoveNoReplace(from, path)) {
    MEDIA_ERR("\n Cannot move %s to %s\n", from.c_str(), path.c_str());
    open(from, kOpenExisting);
    return false;
  }
  if (open(path, kOpenExisting)) return true;
  MEDIA_ERR("\n Store %s cannot be opened where it was moved\n", path.c_str());
  // If the moved file cannot be opened, it is moved back and reopened under its old name; if that
  // move fails too, the store stays closed.
  if (MoveNoReplace(path, from)) open(from, kOpenExisting);
  return false;
}

// What every range read is limited to; ?1 and ?2 are bound by prepareRange.
#define RANGE_WHERE " ID >= ?1 and (?2 < 1 or ptss <= ?2) "

// Binds fromId to ?1 and untilSecond to ?2 on a new statement that the caller must finalize. An
// untilSecond below 1 means no bound on ptss: {100, 0} covers every row from ID 100, while {100,
// 30} keeps only those with ptss up to 30.
sqlite3_stmt *FrameStore::prepareRange(const char *sql, const RowRange &range) {
  if (db_ == nullptr) return nullptr;
  sqlite3_stmt *s = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
    MEDIA_ERR("\n Prepare failed: %s\nError message : %s \n", sql, sqlite3_errmsg(db_));
    sqlite3_finalize(s);
    return nullptr;
  }
  sqlite3_bind_int64(s, 1, range.fromId);
  sqlite3_bind_int64(s, 2, range.untilSecond);
  return s;
}

// Counts as found only when exactly one decoded row comes back; the statement is finalized either
// way.
bool FrameStore::readOneRowOf(sqlite3_stmt *s, FrameRow &row) {
  std::vector<FrameRow> rows;
  const bool got = readRows(s, rows) == 1;
  sqlite3_finalize(s);
  if (got) row = std::move(rows.front());
  return got;
}

// A second below 1 gives the first key video row; otherwise it gives the newest key video row
// whose ptss is at most that second.
bool FrameStore::keyRowFrom(int64_t second, FrameRow &row) {
  const char *sql = second < 1
                        ? "select * from ESFrame where IsKey = 1 and IsVideo = 1 order by ID limit 1"
                        : "select * from ESFrame where IsKey = 1 and IsVideo = 1 and ptss <= ?2 order by ID desc limit 1";
  // Only ?2 (the second) is read when the statement names it.
  sqlite3_stmt *s = prepareRange(sql, RowRange{0, second});
  if (s == nullptr) return false;
  return readOneRowOf(s, row);
}

// An empty range gives count 0 with NULL min and max, which fails the type check, so a false
// return covers both an empty range and an error.
bool FrameStore::videoSpanIn(const RowRange &range, VideoSpan &span) {
  sqlite3_stmt *s = prepareRange("select count(*), min(ptss * 1000 + ptsms), max(ptss * 1000 + ptsms) from ESFrame "
                                 "where" RANGE_WHERE "and IsVideo = 1",
                                 range);
  if (s == nullptr) return false;
  bool got = sqlite3_step(s) == SQLITE_ROW;
  for (int i = 0; got && i < 3; ++i) got = sqlite3_column_type(s, i) == SQLITE_INTEGER;
  if (got) {
    span.count = sqlite3_column_int64(s, 0);
    span.firstMs = sqlite3_column_int64(s, 1);
    span.lastMs = sqlite3_column_int64(s, 2);
  }
  sqlite3_finalize(s);
  return got && span.count > 0;
}

// -1 when the count cannot be read, so a 0 always means the range holds no audio rows.
int64_t FrameStore::audioCountIn(const RowRange &range) {
  sqlite3_stmt *s = prepareRange("select count(*) from ESFrame where" RANGE_WHERE "and IsVideo = 0", range);
  if (s == nullptr) return -1;
  int64_t n = -1;
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) == SQLITE_INTEGER) n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return n;
}

bool FrameStore::firstRowIn(const RowRange &range, bool video, FrameRow &row) {
  sqlite3_stmt *s = prepareRange("select * from ESFrame where" RANGE_WHERE "and IsVideo = ?3 order by ID limit 1", range);
  if (s == nullptr) return false;
  sqlite3_bind_int(s, 3, video ? 1 : 0);
  return readOneRowOf(s, row);
}

// The statement is prepared once here and stepped by next; a failed prepare leaves stmt_ null, and
// next then reports kFailed at once.
FrameStore::RowWalk::RowWalk(FrameStore &store, const RowRange &range, bool videoOnly)
    : stmt_(store.prepareRange(videoOnly ? "select * from ESFrame where" RANGE_WHERE "and IsVideo = 1 order by ID"
                                         : "select * from ESFrame where" RANGE_WHERE "order by ID",
                               range)) {}

FrameStore::RowWalk::~RowWalk() { sqlite3_finalize(stmt_); }

// A row that does not decode is reported as kDamaged, and the caller may keep stepping past it.
FrameStore::RowWalk::Step FrameStore::RowWalk::next(FrameRow &row) {
  if (stmt_ == nullptr) return kFailed;
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return ReadFrameRow(stmt_, row) == kRowOk ? kRow : kDamaged;
    case SQLITE_DONE: return kEnd;
    default: return kFailed;
  }
}

#undef RANGE_WHERE

}  // namespace ostrel::media
