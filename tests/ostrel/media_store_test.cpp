// The frame store file: made fresh over a stale one, rows in ID order, damaged rows of a user's
// file skipped, read-only recordings, durable checkpoints, the recording cut; and the media path
// the link feeds, one channel at a time.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>

#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "media/ts_media_path.h"
#include "media_test_util.h"

using namespace ostrel::media;
using namespace media_test;

namespace {

// Each test runs in its own fresh directory under /tmp, so stores, journals and recordings made by
// one test never meet another's. The whole directory is removed at teardown.
class MediaStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/ostrel-store-XXXXXX";
    // An ASSERT in SetUp ends the test before its body runs, so no test works with an unset
    // directory.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // The removal goes through the shell, which also takes journals and renamed subfolders with the
  // rest.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string path(const char *name) const { return dir_ + "/" + name; }

  // Splits a time in milliseconds into whole seconds and a remainder, e.g. 6166 gives 6 and 166. A
  // key picture gets reference 0 and any other picture the given ref. Audio always gets -1,
  // whatever ref is passed. The record takes b by data pointer and size.
  static FrameRecord Rec(bool video, bool key, int64_t ms, const Bytes &b, int64_t ref = 0) {
    return FrameRecord{key, video, ms / 1000, static_cast<int32_t>(ms % 1000), video ? (key ? 0 : ref) : -1,
                       b.data(), b.size()};
  }
  // A statement on a second connection (what a crash would leave on disk is what it sees).
  static int64_t Count(const std::string &file, const char *sql) {
    // Opening read-only keeps this helper from creating a file that does not exist. Any failure
    // along the way leaves the -1 result.
    sqlite3 *db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt *s = nullptr;
      // Only the first column of the first result row is read, so each query must yield a single
      // integer.
      if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
    }
    // The close runs even when the open failed, since SQLite may still hand back a handle that
    // needs releasing. Closing a null handle does nothing.
    sqlite3_close(db);
    return n;
  }

  std::string dir_;
};

TEST_F(MediaStore, StaleFileIsReplacedByAnEmptyStore) {
  const std::string p = path("temp-ch1.sdb");
  // A file that is not a database at all must not stop a live open; the store is made fresh in its
  // place.
  std::ofstream(p) << "not a database at all";
  FrameStore store;
  ASSERT_TRUE(store.openLive(p));
  EXPECT_EQ(store.rowCount(), 0);
  Bytes b(10, 1);
  EXPECT_TRUE(store.insertFrame(Rec(true, true, 1000, b)));
  // The store is closed with a row in it, so the next open must throw that row away and not keep
  // it.
  store.close();
  // A leftover store with rows is not played either: the next open starts empty.
  ASSERT_TRUE(store.openLive(p));
  EXPECT_EQ(store.rowCount(), 0);
}

TEST_F(MediaStore, TemplateHasTheTwoTablesInColumnOrder) {
  const std::string p = path("template.sqlite");
  ASSERT_TRUE(FrameStore::writeTemplate(p));
  EXPECT_EQ(Count(p, "select count(*) from ESFrame"), 0);
  EXPECT_EQ(Count(p, "select count(*) from Info"), 0);
  EXPECT_EQ(Count(p, "select cid from pragma_table_info('ESFrame') where name = 'frame'"), 7);
  EXPECT_EQ(Count(p, "select cid from pragma_table_info('ESFrame') where name = 'refID'"), 6);
  EXPECT_EQ(Count(p, "select pk from pragma_table_info('ESFrame') where name = 'ID'"), 1);
  EXPECT_EQ(Count(p, "select cid from pragma_table_info('Info') where name = 'isH264'"), 3);
}

TEST_F(MediaStore, ReadsInIdOrder) {
  FrameStore store;
  ASSERT_TRUE(store.openLive(path("a.sdb")));
  Bytes v(50, 7), a(800, 9);
  // IDs 1..5 are: key 5.900, audio 5.950, picture 6.100, picture 6.166, key 7.000. Both in-between
  // pictures point at row 1.
  store.insertFrame(Rec(true, true, 5900, v));
  store.insertFrame(Rec(false, false, 5950, a));
  store.insertFrame(Rec(true, false, 6100, v, 1));
  store.insertFrame(Rec(true, false, 6166, v, 1));
  store.insertFrame(Rec(true, true, 7000, v));
  std::vector<FrameRow> rows;
  // Asks for video rows after ID 1, at most 2, which gives IDs 3 and 4. The key at ID 5 is left
  // out by the limit.
  EXPECT_EQ(store.videoRowsAfter(1, 2, rows), 2);
  EXPECT_EQ(rows[0].id, 3);
  EXPECT_EQ(rows[1].id, 4);
  EXPECT_EQ(rows[1].refID, 1);
  rows.clear();
  EXPECT_EQ(store.audioRowsAfter(0, 5, rows), 1);
  EXPECT_EQ(rows[0].frame, a);
  EXPECT_EQ(rows[0].refID, -1);
  int64_t newest = 0;
  ASSERT_TRUE(store.newestVideoTime(newest));
  EXPECT_EQ(newest, 7000);
  // Second 6 has no key of its own and falls back to ID 1 at 5.900; second 7 finds ID 5.
  EXPECT_EQ(store.keyRowAtSecond(6), 1);
  EXPECT_EQ(store.keyRowAtSecond(7), 5);
  EXPECT_EQ(store.rowAtOrBefore(true, 6100), 3) << "5.900 and 6.100 compare as times";
  // 6099 is one millisecond before ID 3, so the answer drops back to ID 1 at 5900.
  EXPECT_EQ(store.rowAtOrBefore(true, 6099), 1);
  EXPECT_EQ(store.rowAtOrBefore(false, 6000), 2);
  EXPECT_EQ(store.lastInsertRowId(), 5);
  // Deletes IDs 1 and 2, leaving 3, 4 and 5.
  EXPECT_TRUE(store.trimBefore(3));
  EXPECT_EQ(store.rowCount(), 3);
  FrameRow first, last;
  ASSERT_TRUE(store.firstVideoRow(first));
  ASSERT_TRUE(store.lastVideoRow(last));
  EXPECT_EQ(first.id, 3);
  // ptss is the whole-seconds part, so the key row at 7000 ms reads 7.
  EXPECT_EQ(last.ptss, 7);
}

TEST_F(MediaStore, DamagedRowsOfAUserFileAreSkipped) {
  const std::string p = path("user.sdb");
  ASSERT_TRUE(FrameStore::writeTemplate(p));
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  // These are IDs 1..8 in this order. Only the first and last pass the row checks.
  const char *rows =
      "insert into ESFrame(IsKey, IsVideo, ptss, ptsms, framelen, refID, frame) values"
      "(1, 1, 1, 0, 3, 0, x'010203'),"         // good
      "(0, 1, 1, 66, 3, 1, NULL),"             // missing blob
      "(0, 1, 1, 133, 3, 1, 'abc'),"           // text, not bytes
      "(0, 1, 1, 200, 900, 1, x'0102'),"       // shorter than it says
      "(0, 1, 1, 1500, 2, 1, x'0102'),"        // milliseconds out of range
      "(2, 1, 1, 300, 2, 1, x'0102'),"         // key flag 2
      "(0, 1, 'x', 300, 2, 1, x'0102'),"       // mistyped seconds
      "(0, 1, 1, 366, 1, 1, x'0a0b0c');"       // good (longer than framelen: the bytes count)
      "insert into Info values(640, 360, 1, 7);";
  ASSERT_EQ(sqlite3_exec(db, rows, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  FrameStore store;
  ASSERT_TRUE(store.openRecording(p));
  std::vector<FrameRow> out;
  // Batch reads drop damaged rows instead of stopping at them, so this read returns IDs 1 and 8
  // only.
  EXPECT_EQ(store.videoRowsAfter(0, 100, out), 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, 1);
  EXPECT_EQ(out[1].id, 8);
  // Row 8 says framelen 1 but holds three bytes; the blob's own length is what is kept.
  EXPECT_EQ(out[1].frame.size(), 3u);
  InfoRow info;
  EXPECT_FALSE(store.readInfo(info)) << "isH264 7 is no codec";

  // A walk (the export's road) stops at damaged rows instead of passing over them.
  FrameStore::RowWalk walk(store, RowRange{}, true);
  ASSERT_TRUE(walk.ready());
  std::vector<FrameStore::RowWalk::Step> steps;
  FrameRow r;
  // st is assigned in the loop condition, so every step up to kEnd is collected and r keeps the
  // last row delivered.
  for (FrameStore::RowWalk::Step st; (st = walk.next(r)) != FrameStore::RowWalk::kEnd;) steps.push_back(st);
  using W = FrameStore::RowWalk;
  // Rows 2 through 7 each come back as kDamaged, in ID order, between the two good rows.
  EXPECT_EQ(steps, (std::vector<W::Step>{W::kRow, W::kDamaged, W::kDamaged, W::kDamaged, W::kDamaged, W::kDamaged,
                                         W::kDamaged, W::kRow}));
  EXPECT_EQ(r.id, 8);
}

// The reads an export makes over a part of a recording: where it starts, how many pictures and
// sounds the part holds and over what time, and every row in ID order.
TEST_F(MediaStore, RangeReadsOfAPartOfARecording) {
  const std::string p = path("093000.sdb");
  {
    // The writer lives only inside this block, so it is gone before the file is opened as a
    // recording.
    FrameStore w;
    ASSERT_TRUE(w.openLive(p));
    Bytes v(30, 1), a(800, 2);
    // IDs 1..7: key 2.000, audio 2.100, video 2.500, key 3.000, audio 3.200, video 4.000, key 5.000
    w.insertFrame(Rec(true, true, 2000, v));
    w.insertFrame(Rec(false, false, 2100, a));
    w.insertFrame(Rec(true, false, 2500, v, 1));
    w.insertFrame(Rec(true, true, 3000, v));
    w.insertFrame(Rec(false, false, 3200, a));
    w.insertFrame(Rec(true, false, 4000, v, 4));
    w.insertFrame(Rec(true, true, 5000, v));
  }
  FrameStore store;
  ASSERT_TRUE(store.openRecording(p));

  const struct {
    int64_t second;
    int64_t keyId;  // 0: none
  } starts[] = {{0, 1}, {-5, 1}, {1, 0}, {2, 1}, {3, 4}, {4, 4}, {9, 7}};
  for (const auto &c : starts) {
    FrameRow row;
    EXPECT_EQ(store.keyRowFrom(c.second, row), c.keyId != 0) << c.second;
    if (c.keyId != 0) {
      EXPECT_EQ(row.id, c.keyId) << c.second;
    }
  }

  // Each range is {fromId, untilSecond}, and an untilSecond of 0 puts no end on the part. Worked
  // case {4, 3}: it starts at ID 4 and keeps all of second 3. So picture 4 at 3.000 and audio 5 at
  // 3.200 are in, and picture 6 at 4.000 is out.
  const struct {
    RowRange range;
    int64_t videos, firstMs, lastMs, audios, firstAudioId;  // firstAudioId 0: none
    std::vector<int64_t> videoIds, allIds;
  } parts[] = {
      {{0, 0}, 5, 2000, 5000, 2, 2, {1, 3, 4, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
      {{4, 0}, 3, 3000, 5000, 1, 5, {4, 6, 7}, {4, 5, 6, 7}},
      {{4, 3}, 1, 3000, 3000, 1, 5, {4}, {4, 5}},
      {{1, 2}, 2, 2000, 2500, 1, 2, {1, 3}, {1, 2, 3}},
      {{6, 4}, 1, 4000, 4000, 0, 0, {6}, {6}},
      {{8, 0}, 0, 0, 0, 0, 0, {}, {}},
  };
  for (const auto &c : parts) {
    SCOPED_TRACE("from " + std::to_string(c.range.fromId) + " until " + std::to_string(c.range.untilSecond));
    VideoSpan span;
    // ASSERT stops this case if a span is found or missed wrongly, since its fields are only
    // checked when pictures are expected.
    ASSERT_EQ(store.videoSpanIn(c.range, span), c.videos > 0);
    if (c.videos > 0) {
      EXPECT_EQ(span.count, c.videos);
      EXPECT_EQ(span.firstMs, c.firstMs);
      EXPECT_EQ(span.lastMs, c.lastMs);
    }
    EXPECT_EQ(store.audioCountIn(c.range), c.audios);
    FrameRow audio;
    EXPECT_EQ(store.firstRowIn(c.range, false, audio), c.firstAudioId != 0);
    if (c.firstAudioId != 0) {
      EXPECT_EQ(audio.id, c.firstAudioId);
    }
    // Each part is walked twice, once for pictures only and once for all rows. Both walks must
    // finish on kEnd without a damaged step.
    for (bool videoOnly : {true, false}) {
      FrameStore::RowWalk walk(store, c.range, videoOnly);
      std::vector<int64_t> ids;
      FrameRow row;
      FrameStore::RowWalk::Step st;
      while ((st = walk.next(row)) == FrameStore::RowWalk::kRow) ids.push_back(row.id);
      EXPECT_EQ(st, FrameStore::RowWalk::kEnd);
      EXPECT_EQ(ids, videoOnly ? c.videoIds : c.allIds);
    }
  }
  EXPECT_EQ(store.rowCount(), 7) << "reading a part changes nothing";

  // Reading opens only what is there: a missing recording is refused, never made.
  FrameStore missing;
  // Opening a recording at a missing path must fail without creating the file, which the access
  // check confirms.
  EXPECT_FALSE(missing.openRecording(path("missing.sdb")));
  EXPECT_NE(access(path("missing.sdb").c_str(), F_OK), 0);
  FrameRow none;
  // A store that never opened answers every read as empty: false from lookups, -1 from the count,
  // and a walk that is not ready.
  EXPECT_FALSE(missing.keyRowFrom(0, none));
  EXPECT_EQ(missing.audioCountIn(RowRange{}), -1);
  EXPECT_FALSE(FrameStore::RowWalk(missing, RowRange{}, false).ready());
}

TEST_F(MediaStore, RowReaderTable) {
  const uint8_t blob[4] = {1, 2, 3, 4};
  // Builds decoder input one column at a time: ID 9, IsKey, IsVideo 1, ptss 5, ptsms, framelen and
  // refID 0. The frame column comes last, in the chosen type. It points at the four-byte blob, or
  // is null with size 0.
  auto row = [&](int64_t key, int64_t ms, int64_t len, ColumnValue::Type frameType) {
    std::vector<ColumnValue> c(kFrameColumnCount);
    int64_t v[7] = {9, key, 1, 5, ms, len, 0};
    for (int i = 0; i < 7; ++i) {
      c[i].type = ColumnValue::kInteger;
      c[i].integer = v[i];
    }
    c[7].type = frameType;
    c[7].bytes = frameType == ColumnValue::kNull ? nullptr : blob;
    c[7].size = frameType == ColumnValue::kNull ? 0 : sizeof blob;
    return c;
  };
  // The limits are checked case by case. ptsms 999 passes and 1000 is out of range. framelen 4
  // matches the blob while 5 claims more than it holds. Key flag 3 is out of range.
  const struct {
    std::vector<ColumnValue> cols;
    int result;
  } cases[] = {
      {row(1, 999, 4, ColumnValue::kBlob), kRowOk},
      {row(1, 999, 5, ColumnValue::kBlob), kRowShortBlob},
      {row(1, 1000, 4, ColumnValue::kBlob), kRowOutOfRange},
      {row(3, 0, 4, ColumnValue::kBlob), kRowOutOfRange},
      {row(0, 0, 4, ColumnValue::kNull), kRowMissingBlob},
      {row(0, 0, 4, ColumnValue::kText), kRowMistyped},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    FrameRow r;
    EXPECT_EQ(decodeFrameRow(cases[i].cols.data(), cases[i].cols.size(), r), cases[i].result) << i;
  }
  FrameRow r;
  // Giving 7 columns instead of the full count fails on the count alone, before any value is
  // looked at.
  EXPECT_EQ(decodeFrameRow(cases[0].cols.data(), 7, r), kRowColumnCount);
}

TEST_F(MediaStore, RecordingsOpenReadOnly) {
  const std::string p = path("120000.sdb");
  {
    FrameStore w;
    ASSERT_TRUE(w.openLive(p));
    Bytes b(20, 3);
    // Four pictures 66 ms apart from 1.000; only the first is a key.
    for (int i = 0; i < 4; ++i) w.insertFrame(Rec(true, i == 0, 1000 + 66 * i, b));
  }
  // Write permission is taken off the file before it is opened as a recording.
  chmod(p.c_str(), 0444);
  FrameStore r;
  ASSERT_TRUE(r.openRecording(p));
  Bytes b(5, 1);
  // Writes through a recording fail instead of changing the file.
  EXPECT_FALSE(r.insertFrame(Rec(true, true, 9000, b)));
  EXPECT_FALSE(r.trimBefore(3));
  EXPECT_EQ(r.rowCount(), 4) << "playing a recording never deletes from it";
  EXPECT_FALSE(r.openRecording(path("missing.sdb")));
}

TEST_F(MediaStore, CheckpointMakesRowsDurable) {
  const std::string p = path("rec.sdb");
  FrameStore store;
  ASSERT_TRUE(store.openLive(p));
  Bytes b(100, 4);
  store.insertFrame(Rec(true, true, 1000, b));
  store.insertFrame(Rec(true, false, 1066, b));
  EXPECT_EQ(Count(p, "select count(*) from ESFrame"), 0) << "nothing is on disk inside the open transaction";
  // The checkpoint ends the open transaction. The two rows before it become visible to the second
  // connection, while the row after it stays unseen.
  store.checkpoint();
  store.insertFrame(Rec(true, true, 2000, b));
  EXPECT_EQ(Count(p, "select count(*) from ESFrame"), 2) << "a crash now loses only the group in progress";
}

TEST_F(MediaStore, CutMovesTheRecordingAndKeepsTheShownGroup) {
  const std::string live = path("temp-ch0.sdb"), rec = path("101500.sdb");
  FrameStore store;
  ASSERT_TRUE(store.openLive(live));
  Bytes b(64, 5);
  // Ten pictures 66 ms apart. The keys at i 0 and 5 become IDs 1 and 6, and the other pictures
  // point at their group's key.
  for (int i = 0; i < 10; ++i) store.insertFrame(Rec(true, i % 5 == 0, 1000 + 66 * i, b, i < 5 ? 1 : 6));
  // Cutting at ID 6 moves all ten rows into the recording. The live file restarts with the group
  // from key ID 6, whose first picture is at 1000 + 66 * 5 = 1330 ms.
  ASSERT_TRUE(store.cut(rec, 6));
  EXPECT_EQ(Count(rec, "select count(*) from ESFrame"), 10);
  EXPECT_EQ(store.path(), live);
  EXPECT_EQ(store.rowCount(), 5) << "the fresh store starts with the group being shown";
  FrameRow first;
  ASSERT_TRUE(store.firstVideoRow(first));
  EXPECT_TRUE(first.isKey);
  EXPECT_EQ(first.ptsMs(), 1000 + 66 * 5);
  EXPECT_FALSE(store.cut(rec, 1)) << "an existing recording is never overwritten";
  EXPECT_TRUE(store.isOpen());
  // closeAndDelete closes the store and removes the live file, which the access check confirms.
  EXPECT_TRUE(store.closeAndDelete());
  EXPECT_NE(access(live.c_str(), F_OK), 0);
  // A reference that names no key picture (an audio row, a picture inside a group, an ID the store
  // no longer numbers so) still gives a fresh store that starts with a key picture.
  for (int64_t from : {3, 4, 9, 400}) {
    SCOPED_TRACE(from);
    const std::string again = path(("again" + std::to_string(from) + ".sdb").c_str());
    ASSERT_TRUE(store.openLive(live));
    for (int i = 0; i < 10; ++i) store.insertFrame(Rec(i != 3, i % 5 == 0, 1000 + 66 * i, b, i < 5 ? 1 : 6));
    ASSERT_TRUE(store.cut(again, from));
    std::vector<FrameRow> kept;
    // rowsFrom(0) reads every row the fresh store kept.
    store.rowsFrom(0, kept);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(kept.front().isVideo && kept.front().isKey);
    EXPECT_EQ(kept.front().ptsMs(), from < 5 ? 1000 : 1000 + 66 * 5);
    ASSERT_TRUE(store.closeAndDelete());
  }
}

// A store whose camera folder is renamed goes on under its new name: moved with what it holds (row
// IDs too, so a reader's position stays good), or cut with its fresh store there. What stands at a
// name is never written over, and a refused move leaves the store open where it was.
TEST_F(MediaStore, AStoreMovesOrCutsIntoAnotherFolderAndNeverOverwrites) {
  ASSERT_EQ(mkdir(path("renamed").c_str(), 0700), 0);
  const std::string live = path("temp-ch0.sdb"), moved = path("renamed/temp-ch0.sdb");
  const std::string taken = path("renamed/taken.sdb");
  { std::ofstream(taken) << "someone's"; }
  Bytes b(64, 5);
  FrameStore store;
  ASSERT_TRUE(store.openLive(live));
  for (int i = 0; i < 10; ++i) store.insertFrame(Rec(true, i % 5 == 0, 1000 + 66 * i, b, i < 5 ? 1 : 6));
  // Kept to check that the moved rows keep their IDs and that numbering goes on from here.
  const int64_t newest = store.lastInsertRowId();

  EXPECT_FALSE(store.moveTo(taken)) << "a file at the name is never replaced";
  EXPECT_TRUE(store.isOpen());
  EXPECT_EQ(store.path(), live);
  ASSERT_TRUE(store.moveTo(moved));
  EXPECT_EQ(store.path(), moved);
  EXPECT_NE(access(live.c_str(), F_OK), 0) << "nothing is left at the old name";
  EXPECT_EQ(store.rowCount(), 10);
  std::vector<FrameRow> rows;
  store.rowsFrom(0, rows);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.back().id, newest) << "the rows keep their IDs";
  ASSERT_TRUE(store.insertFrame(Rec(true, false, 1700, b)));
  EXPECT_EQ(store.lastInsertRowId(), newest + 1) << "the store goes on where it was";

  // A cut with its fresh store elsewhere: refused while something stands there, then made.
  const std::string rec = path("renamed/101500.sdb");
  // The third argument names where the fresh live store goes. Since that name is taken, nothing is
  // cut: the store stays at the moved path and no recording appears.
  EXPECT_FALSE(store.cut(rec, 6, taken));
  EXPECT_EQ(store.path(), moved);
  EXPECT_NE(access(rec.c_str(), F_OK), 0);
  ASSERT_TRUE(store.cut(rec, 6, live));
  EXPECT_EQ(store.path(), live);
  // The eleven rows are the ten first written plus the one added after the move. The fresh store
  // keeps IDs 6 through 11, which is six rows.
  EXPECT_EQ(Count(rec, "select count(*) from ESFrame"), 11);
  EXPECT_EQ(store.rowCount(), 6) << "the fresh store starts with the group being shown";
  EXPECT_NE(access(moved.c_str(), F_OK), 0);
  // The refused move and cut must have left the other file's contents as they were.
  std::ifstream in(taken);
  std::string word;
  in >> word;
  EXPECT_EQ(word, "someone's");
  EXPECT_TRUE(store.closeAndDelete());
}

// A live store as a kill leaves it: `committed` groups of ten rows (key, video, audio) made
// durable by checkpoints, then more rows in the open transaction, spilled into the file through a
// small cache so that a hot journal is left beside it, and the writer killed.
void KilledWriter(const std::string &p, int committed, bool withInfo, bool h264) {
  // The writer runs in a forked child, so the kill leaves the file as a crash would while the test
  // process lives on.
  const pid_t child = fork();
  if (child == 0) {
    FrameStore store;
    // _exit with 3 keeps the child out of the test framework. The parent's SIGKILL check then
    // fails on that status.
    if (!store.openLive(p)) _exit(3);
    if (withInfo) store.insertInfo(InfoRow{640, 360, 1, h264 ? 1 : 0});
    int64_t ms = 1000;
    // Each row advances ms by 66. Row 0 is a key picture carrying a coded frame of the chosen
    // codec. Rows 2, 5 and 8 are 800-byte audio with reference -1, and the rest are pictures
    // pointing at reference 1.
    auto group = [&](uint8_t seed, size_t size) {
      for (int i = 0; i < 10; ++i, ms += 66) {
        const Bytes b = i == 0 ? (h264 ? H264Frame(true, size, seed) : Mpeg4Frame(true, size, seed))
                               : Bytes(i % 3 == 2 ? 800 : size, seed);
        store.insertFrame(FrameRecord{i == 0, i % 3 != 2, ms / 1000, static_cast<int32_t>(ms % 1000),
                                      i == 0 ? 0 : (i % 3 == 2 ? -1 : 1), b.data(), b.size()});
      }
    };
    for (int g = 0; g < committed; ++g) {
      group(static_cast<uint8_t>(g + 1), 3000);
      store.checkpoint();
    }
    // Past the store's cache: the open transaction's pages reach the file, the old ones the journal.
    for (int g = 0; g < 80; ++g) group(0x70, 60000);
    // SIGKILL cannot be caught, so no destructor or rollback runs and the journal stays behind.
    raise(SIGKILL);
  }
  int status = 0;
  // The parent requires the child to die by SIGKILL. A child that exited on its own fails here.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(MediaStore, AStoreLeftByAKillKeepsItsCommittedRowsWithTheirInfo) {
  struct Case {
    const char *name;
    int committed;
    bool withInfo, h264;
    Leftover::Status want;
  };
  // The two middle cases never write an Info row, so salvage must rebuild it from what was
  // committed. With nothing committed, an empty store is reported.
  const Case cases[] = {
      {"recording with its Info row", 3, true, true, Leftover::kKept},
      {"Info row lost, H.264", 2, false, true, Leftover::kKept},
      {"Info row lost, MPEG-4", 2, false, false, Leftover::kKept},
      {"live, nothing committed", 0, false, true, Leftover::kEmpty},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path("temp-ch2.sdb");
    // The cases share one file name, so the previous case's file is removed first.
    std::remove(p.c_str());
    KilledWriter(p, c.committed, c.withInfo, c.h264);
    ASSERT_EQ(access((p + "-journal").c_str(), F_OK), 0) << "the kill left a hot journal";
    const Leftover got = FrameStore::salvage(p);
    ASSERT_EQ(got.status, c.want) << got.why;
    EXPECT_NE(access((p + "-journal").c_str(), F_OK), 0) << "the journal was rolled back";
    if (c.want != Leftover::kKept) continue;
    // Ten rows per committed group gives 30 for three groups and 20 for two. Nothing of the 80
    // unfinished groups may survive.
    EXPECT_EQ(Count(p, "select count(*) from ESFrame"), 10 * c.committed) << "exactly the committed rows";
    EXPECT_EQ(Count(p, "select count(*) from Info"), 1);
    // Two columns are packed into one integer so Count can read both at once, e.g. 640 * 10000 +
    // 360 = 6400360.
    EXPECT_EQ(Count(p, "select width * 10000 + height from Info"), c.h264 ? 640 * 10000 + 360 : 352 * 10000 + 288);
    // With audio * 10 + isH264, 11 means audio 1 with isH264 1, and 10 means audio 1 with isH264
    // 0.
    EXPECT_EQ(Count(p, "select audio * 10 + isH264 from Info"), c.h264 ? 11 : 10);
    EXPECT_EQ(got.rebuiltInfo, !c.withInfo);
    // The first committed picture was written at 1000 ms.
    EXPECT_EQ(got.firstVideoMs, 1000);
    FrameStore rec;
    ASSERT_TRUE(rec.openRecording(p)) << "opens as a recording, read-only";
    InfoRow info;
    EXPECT_TRUE(rec.readInfo(info));
  }
}

// Rows committed without one key frame among them (the stream's key frame was trimmed or never
// came): every picture needs the key frame it lacks, so nothing of it can be shown.
TEST_F(MediaStore, AStoreWithoutAKeyFrameHoldsNoPicture) {
  const std::string p = path("temp-ch3.sdb");
  {
    FrameStore store;
    ASSERT_TRUE(store.openLive(p));
    ASSERT_TRUE(store.insertInfo(InfoRow{640, 360, 1, 1}));
    // Six rows at second 1, 66 ms apart. Even i are non-key H.264 pictures pointing at reference
    // 1, and odd i are audio, so no row is a key.
    for (int i = 0; i < 6; ++i) {
      const Bytes b = i % 2 == 0 ? H264Frame(false, 2000, static_cast<uint8_t>(i)) : Bytes(800, 0x55);
      ASSERT_TRUE(store.insertFrame(FrameRecord{false, i % 2 == 0, 1, i * 66, i % 2 == 0 ? 1 : -1, b.data(), b.size()}));
    }
    EXPECT_FALSE(store.hasKeyVideoRow());
    store.close();
  }
  const Leftover got = FrameStore::salvage(p);
  EXPECT_EQ(got.status, Leftover::kNoPicture) << got.why;
  EXPECT_EQ(access(p.c_str(), F_OK), 0) << "what goes with it is the caller's to say";
}

TEST_F(MediaStore, WhatCannotBeReadAsAStoreIsDamaged) {
  const std::string p = path("temp-ch1.sdb");
  // 8192 bytes of 'x' are not an SQLite file.
  std::ofstream(p) << std::string(8192, 'x');
  EXPECT_EQ(FrameStore::salvage(p).status, Leftover::kDamaged);
  std::remove(p.c_str());
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  // This is a real SQLite database, but without the frame store's tables.
  sqlite3_exec(db, "create table Other(a integer); insert into Other values(1);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(FrameStore::salvage(p).status, Leftover::kDamaged) << "an SQLite file of another kind";
  EXPECT_EQ(access(p.c_str(), F_OK), 0) << "never removed";
  // A missing path is also reported as damaged, not created.
  EXPECT_EQ(FrameStore::salvage(path("none.sdb")).status, Leftover::kDamaged);
}

TEST(MediaPath, FeedsAndResetsOnlyTheNamedChannel) {
  // Channels 2 and 3 are test channels with sinks. The other slots get plain states so every
  // listed index has one.
  TestChannel c2(2), c3(3);
  std::array<ChannelState *, kMediaChannels> all{};
  ChannelState others[5] = {ChannelState(0), ChannelState(1), ChannelState(4), ChannelState(5), ChannelState(6)};
  // The slot index is the channel number: index 2 holds c2 and index 3 holds c3.
  all = {&others[0], &others[1], &c2.state, &c3.state, &others[2], &others[3], &others[4]};
  TsMediaPath path(all);
  TsWriter ts;
  ts.pmt({{0x1B, kVideoPid}, {0x06, kAudioPid}});
  ts.video(H264Frame(true, 3000), 1000);
  ts.audio(Bytes(800, 1), 1000);
  ts.video(H264Frame(false, 1000), 1066);
  Bytes b = ts.bytes();
  // 1316 bytes is seven 188-byte transport packets, so the stream goes in as whole-packet chunks.
  // The last chunk takes whatever remains.
  for (size_t off = 0; off < b.size(); off += 1316)
    path.feed(2, std::span<const uint8_t>(b.data() + off, std::min<size_t>(1316, b.size() - off)), 4242);
  // Channel 3 gets only the first packet, so it parses the program map but receives no frames.
  path.feed(3, std::span<const uint8_t>(b.data(), 188), 10);  // only the program map
  // Three frames were written to the stream; two rows are expected out of channel 2.
  EXPECT_EQ(c2.sink.rows.size(), 2u);
  EXPECT_TRUE(c3.sink.rows.empty());
  EXPECT_TRUE(c3.state.stream.pmt_parsed.load());

  path.resetOnStop(2);
  EXPECT_EQ(c2.state.DropMode.load(), 1);
  EXPECT_EQ(c3.state.DropMode.load(), 1) << "channel 3 never left drop mode";
  // Channel 3 is cleared by hand so the next reset shows whether it reaches past channel 2.
  c3.state.DropMode = 0;
  path.resetOnStop(2);
  EXPECT_EQ(c3.state.DropMode.load(), 0) << "a stop reply resets only its channel";

  // restartTimebase marks channel 2's video and audio timestamps as unknown with -1.
  path.restartTimebase(2);
  EXPECT_EQ(c2.state.current_pts, -1);
  EXPECT_EQ(c2.state.audio_temp_pes_pts.load(), -1);
  // basetime is set first so the reset can be seen to clear it.
  c2.state.basetime = 77;
  path.resetForPlay(2);
  EXPECT_FALSE(c2.state.stream.pmt_parsed.load());
  EXPECT_FALSE(c2.state.stream.isG711mu.load());
  EXPECT_EQ(c2.state.basetime.load(), 0);
  EXPECT_EQ(c2.state.audioValue.load(), 1);
  c3.state.stream.isG711mu = true;
  // Unlike resetForPlay, resetForPlayback clears the program map but keeps the audio kind.
  path.resetForPlayback(3);
  EXPECT_FALSE(c3.state.stream.pmt_parsed.load());
  EXPECT_TRUE(c3.state.stream.isG711mu.load()) << "playback keeps the audio kind";
  // Index 9 names no channel in this path, so the feed must change nothing.
  path.feed(9, std::span<const uint8_t>(b.data(), 188), 1);  // no such channel: nothing happens
}

}  // namespace
