// One row of a frame store, as the demultiplexer writes it and as the players read it back, and
// the narrow sink through which the demultiplexer stores rows without knowing what keeps them.
//
// Row reading is plain C++ over column values so that damaged or hand-made store files (a user's
// ".sdb") are checked by the same code that the fuzzer exercises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::media {

// Table ESFrame, columns by position:
//   0 ID | 1 IsKey | 2 IsVideo | 3 ptss | 4 ptsms | 5 framelen | 6 refID | 7 frame (blob)
enum FrameColumn : int {
  kColID = 0,
  kColIsKey,
  kColIsVideo,
  kColPtss,
  kColPtsms,
  kColFramelen,
  kColRefID,
  kColFrame,
  kFrameColumnCount
};

// A frame on its way into the store; the bytes belong to the caller and are copied by the store.
struct FrameRecord {
  bool isKey = false;
  bool isVideo = false;
  int64_t ptss = 0;
  int32_t ptsms = 0;
  int64_t refID = 0;
  const uint8_t *data = nullptr;
  size_t size = 0;
};

// A frame read back from the store, with its own copy of the bytes.
struct FrameRow {
  int64_t id = 0;
  bool isKey = false;
  bool isVideo = false;
  int64_t ptss = 0;
  int32_t ptsms = 0;
  int64_t refID = 0;
  std::vector<uint8_t> frame;

  // Presentation time in ms on the channel's timeline.
  int64_t ptsMs() const { return ptss * 1000 + ptsms; }
};

// Table Info, one row: width | height | audio (1 present) | isH264 (1 H.264, 0 MPEG-4 Part 2).
struct InfoRow {
  int64_t width = 0;
  int64_t height = 0;
  int64_t audio = 0;
  int64_t isH264 = 0;
};

// Where the demultiplexer puts finished frames. Calls come with the channel's store lock held.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual bool insertFrame(const FrameRecord &row) = 0;
  virtual bool insertInfo(const InfoRow &info) = 0;
  // While recording, what is stored so far is made durable before each key row, so a crash loses
  // at most the group of pictures in progress.
  virtual void checkpoint() {}
};

// The frame store as the player reads it. Calls come with the channel's store lock held.
class PlayerStore {
 public:
  virtual ~PlayerStore() = default;
  virtual bool isOpen() const = 0;
  virtual bool newestVideoTime(int64_t &ms) = 0;
  virtual int videoRowsAfter(int64_t id, int limit, std::vector<FrameRow> &out) = 0;
  virtual int audioRowsAfter(int64_t id, int limit, std::vector<FrameRow> &out) = 0;
  virtual bool trimBefore(int64_t id) = 0;
  virtual int64_t lastInsertRowId() const = 0;
};

// One column value as the database hands it over.
struct ColumnValue {
  enum Type { kNull, kInteger, kFloat, kText, kBlob } type = kNull;
  int64_t integer = 0;
  const uint8_t *bytes = nullptr;  // text or blob
  size_t size = 0;
};

enum RowReadResult : int {
  kRowOk = 0,
  kRowColumnCount = -1,   // not the eight columns of ESFrame
  kRowMistyped = -2,      // a column of the wrong type
  kRowOutOfRange = -3,    // a flag other than 0/1, ptsms outside 0..999, negative time
  kRowMissingBlob = -4,   // no frame bytes
  kRowShortBlob = -5,     // fewer bytes than framelen announces
};

// Fills row from the eight column values of one ESFrame row. The frame length is the blob's own
// length; framelen only serves to notice a cut blob.
int decodeFrameRow(const ColumnValue *columns, size_t count, FrameRow &row);
// Fills info from the first four columns of an Info row; sides must lie in 0..8192 (0 is "not
// known yet", as channel 6 imports may store it), the flags 0 or 1.
int decodeInfoRow(const ColumnValue *columns, size_t count, InfoRow &info);

}  // namespace ostrel::media
