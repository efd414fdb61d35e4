/*
 * Checks column values read back from a frame store and fills FrameRow or InfoRow. Types are
 * checked first, then ranges, and only then is anything copied, so a rejected row leaves the
 * output untouched. Each failure returns the first RowReadResult that applies.
 */
#include "frame_row.h"

#include "es_headers.h"

namespace ostrel::media {

namespace {

bool IsFlag(int64_t v) { return v == 0 || v == 1; }

}  // namespace

int decodeFrameRow(const ColumnValue *c, size_t count, FrameRow &row) {
  if (c == nullptr || count != kFrameColumnCount) return kRowColumnCount;
  // Every column from ID through refID must be an integer; only the frame column may hold a blob.
  for (int i = kColID; i < kColFrame; ++i)
    if (c[i].type != ColumnValue::kInteger) return kRowMistyped;
  if (c[kColFrame].type == ColumnValue::kNull) return kRowMissingBlob;
  if (c[kColFrame].type != ColumnValue::kBlob) return kRowMistyped;
  if (!IsFlag(c[kColIsKey].integer) || !IsFlag(c[kColIsVideo].integer)) return kRowOutOfRange;
  // The cap keeps ptsMs() from overflowing: (INT64_MAX / 1000 - 1) * 1000 + 999 still fits in
  // int64.
  if (c[kColPtss].integer < 0 || c[kColPtss].integer > (INT64_MAX / 1000 - 1)) return kRowOutOfRange;
  if (c[kColPtsms].integer < 0 || c[kColPtsms].integer > 999) return kRowOutOfRange;
  if (c[kColFrame].bytes == nullptr || c[kColFrame].size == 0) return kRowMissingBlob;
  // A framelen above the blob's size means bytes were cut off. A smaller framelen is accepted, and
  // the whole blob is kept.
  if (c[kColFramelen].integer < 0 || static_cast<uint64_t>(c[kColFramelen].integer) > c[kColFrame].size)
    return kRowShortBlob;
  row.id = c[kColID].integer;
  row.isKey = c[kColIsKey].integer == 1;
  row.isVideo = c[kColIsVideo].integer == 1;
  row.ptss = c[kColPtss].integer;
  row.ptsms = static_cast<int32_t>(c[kColPtsms].integer);
  row.refID = c[kColRefID].integer;
  row.frame.assign(c[kColFrame].bytes, c[kColFrame].bytes + c[kColFrame].size);
  return kRowOk;
}

int decodeInfoRow(const ColumnValue *c, size_t count, InfoRow &info) {
  if (c == nullptr || count < 4) return kRowColumnCount;
  for (int i = 0; i < 4; ++i)
    if (c[i].type != ColumnValue::kInteger) return kRowMistyped;
  if (c[0].integer < 0 || c[0].integer > kMaxPictureSide || c[1].integer < 0 || c[1].integer > kMaxPictureSide)
    return kRowOutOfRange;
  if (!IsFlag(c[2].integer) || !IsFlag(c[3].integer)) return kRowOutOfRange;
  info.width = c[0].integer;
  info.height = c[1].integer;
  info.audio = c[2].integer;
  info.isH264 = c[3].integer;
  return kRowOk;
}

}  // namespace ostrel::media
