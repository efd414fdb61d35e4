// A channel's frame store: one SQLite database with the tables ESFrame (one row per frame) and
// Info (picture size, audio, codec). Live view, recordings and every kind of playback read this
// one format; a recording is a closed store moved into the recordings folder.
//
// Not thread-safe by itself: every call runs under the channel's store lock (ChannelState::db_mutex),
// which is what lets the receive thread write while the GUI thread reads the same connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame_row.h"

namespace ostrel::media {

// The schema every store is made with; the empty store with it is the template.
extern const char *const kFrameStoreSchema;

// The rows of a part of a recording: ID at or above fromId and, when untilSecond is at least 1,
// times no later than that second.
struct RowRange {
  int64_t fromId = 0;
  int64_t untilSecond = 0;
};

// How many video rows a range holds, and the times (ms) of its first and last.
struct VideoSpan {
  int64_t count = 0;
  int64_t firstMs = 0;
  int64_t lastMs = 0;
};

// What a live store found after a crash holds once made fit to keep (FrameStore::salvage).
struct Leftover {
  enum Status {
    kEmpty,      // no row was committed before the crash: nothing to keep
    kKept,       // a recording: the rows committed before the crash, with its Info row
    kDamaged,    // it cannot be read as a store; `why` says what is wrong with it
    kNoPicture,  // rows, but no key frame: no picture of it can ever be shown, nothing to keep
  };
  Status status = kDamaged;
  std::string why;
  // The span of its video rows (ms of camera time), when it has any.
  int64_t firstVideoMs = 0;
  int64_t lastVideoMs = 0;
  bool rebuiltInfo = false;
};

class FrameStore : public FrameSink, public PlayerStore {
 public:
  FrameStore() = default;
  ~FrameStore() override;
  FrameStore(const FrameStore &) = delete;
  FrameStore &operator=(const FrameStore &) = delete;

  // Writes the empty store ("template.sqlite") at path, replacing what is there.
  static bool writeTemplate(const std::string &path);

  // A live or import store: a stale file at path is replaced by a fresh empty store, which is then
  // used inside one open transaction until it is closed or cut.
  bool openLive(const std::string &path);
  // A live store that a crash left at path (a recording in progress commits at every key row): a
  // journal left beside it is rolled back, so it holds exactly what was committed, and an Info row
  // that is missing or unusable is made again from the rows, as the recording would have had it.
  // The file is checked whole; nothing else in it is changed.
  static Leftover salvage(const std::string &path);
  // A recording to play: read-only, so playing it can never trim or change it.
  bool openRecording(const std::string &path);
  // Commits (when writable) and closes. Safe to call when closed.
  void close();
  // Closes, then deletes the file of a live store.
  bool closeAndDelete();

  bool isOpen() const override { return db_ != nullptr; }
  bool readOnly() const { return read_only_; }
  const std::string &path() const { return path_; }
  const char *errorText() const;

  // ---- Writer ----
  bool insertFrame(const FrameRecord &row) override;
  bool insertInfo(const InfoRow &info) override;
  // Commits what is stored and begins again.
  void checkpoint() override;
  // The newest row ID this connection inserted, 0 before its first insert.
  int64_t lastInsertRowId() const override;

  // ---- Readers; damaged rows are skipped with a log line ----
  // Time (ms) of the newest video row; false when there is none.
  bool newestVideoTime(int64_t &ms) override;
  // Up to limit video (or audio) rows with ID above id, in ID order.
  int videoRowsAfter(int64_t id, int limit, std::vector<FrameRow> &out) override;
  int audioRowsAfter(int64_t id, int limit, std::vector<FrameRow> &out) override;
  // Every row with ID at or above id, in ID order (the recording cut).
  int rowsFrom(int64_t id, std::vector<FrameRow> &out);
  // Deletes every row below id (the live trim). False on failure.
  bool trimBefore(int64_t id) override;
  // ID of the last key row at or before the second, 0 when none.
  int64_t keyRowAtSecond(int64_t second);
  // ID of the last video (or audio) row whose time is at or before ms, 0 when none.
  int64_t rowAtOrBefore(bool video, int64_t ms);
  bool readInfo(InfoRow &info);
  // Whether any video row is a key frame: a store without one holds no picture that can be shown.
  bool hasKeyVideoRow();
  // The Info row its rows make: picture size and codec from the first key row that names its
  // size, sound when a sound row is there. False when no key row names a size (the row then
  // says only whether there is sound).
  bool describeFromRows(InfoRow &made);
  bool firstVideoRow(FrameRow &row);
  bool lastVideoRow(FrameRow &row);
  int64_t rowCount();

  // ---- Reads over a part of a recording (the export) ----
  // The key video row a part starts from: the first when second < 1, else the last at or before
  // that second. False when there is none or it is damaged.
  bool keyRowFrom(int64_t second, FrameRow &row);
  // False when the range has no video row with a usable time.
  bool videoSpanIn(const RowRange &range, VideoSpan &span);
  // The number of audio rows in the range, -1 when it cannot be counted.
  int64_t audioCountIn(const RowRange &range);
  // The first video (or audio) row of the range; false when there is none or it is damaged.
  bool firstRowIn(const RowRange &range, bool video, FrameRow &row);

  // The rows of a range in ID order, one at a time, without holding them all; the store must
  // stay open while a walk lives.
  class RowWalk {
   public:
    enum Step { kRow, kEnd, kDamaged, kFailed };
    RowWalk(FrameStore &store, const RowRange &range, bool videoOnly);
    ~RowWalk();
    RowWalk(const RowWalk &) = delete;
    RowWalk &operator=(const RowWalk &) = delete;
    // False when the walk could not be set up; next() then fails at once.
    bool ready() const { return stmt_ != nullptr; }
    Step next(FrameRow &row);

   private:
    sqlite3_stmt *stmt_ = nullptr;
  };

  // Recording cut: commits and closes this store, moves its file to recordingPath (which must not
  // exist), opens a fresh store at the old path and copies into it every row with ID >= fromID, so
  // the next recording starts with the group of pictures being shown. A fromID that names no key
  // picture (a reference from before an earlier cut renumbered the rows) goes back to the last key
  // picture at or before it, or else to the first one: a store never starts where nothing can be
  // decoded. False leaves the live store open where it could be kept.
  // `freshAt`, when given, is where the fresh store goes instead (its camera's folder has been
  // renamed); it must not exist. Should the fresh store not open there, it opens at the old path:
  // path() tells where the store went on.
  bool cut(const std::string &recordingPath, int64_t fromID, const std::string &freshAt = {});
  // Moves the file of this writable store to `path` (which must not exist) and goes on in it there:
  // what it holds is committed and stays, row IDs included. False leaves it open where it was.
  bool moveTo(const std::string &path);
  // The ID of the last key picture at or before `id`; the first key picture when none is; `id`
  // when the store holds no key picture.
  int64_t keyRowAtOrBefore(int64_t id);

 private:
  enum OpenMode { kOpenFresh, kOpenExisting, kOpenReadOnly };
  bool open(const std::string &path, int mode);
  bool exec(const char *sql);
  sqlite3_stmt *prepared(int which, const char *sql);
  // A one-off statement with the range bound to ?1 (fromId) and ?2 (untilSecond); the caller
  // finalizes it.
  sqlite3_stmt *prepareRange(const char *sql, const RowRange &range);
  int readRows(sqlite3_stmt *stmt, std::vector<FrameRow> &out);
  // The one row a one-off statement reads (false when none or damaged); finalizes the statement.
  bool readOneRowOf(sqlite3_stmt *stmt, FrameRow &row);
  void finalizeAll();

  sqlite3 *db_ = nullptr;
  bool read_only_ = false;
  std::string path_;
  static constexpr int kStatements = 16;
  sqlite3_stmt *stmts_[kStatements] = {};
};

// Reads the current row of a stepped statement into row; kRowOk or the RowReadResult that made it
// unusable.
int ReadFrameRow(sqlite3_stmt *stmt, FrameRow &row);

}  // namespace ostrel::media
