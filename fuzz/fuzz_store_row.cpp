// The frame-store row reader on arbitrary column values, as a damaged or hand-made ".sdb" file
// can hand them over: eight columns of any type, blobs of any length. A row it accepts must be
// one the players can use.
//
// Input: per column a type byte and eight value bytes; what is left is the blob's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/frame_row.h"

using namespace ostrel::media;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ColumnValue cols[kFrameColumnCount];
  size_t off = 0;
  for (int i = 0; i < kFrameColumnCount && off + 9 <= size; ++i, off += 9) {
    cols[i].type = static_cast<ColumnValue::Type>(data[off] % 5);
    std::memcpy(&cols[i].integer, data + off + 1, 8);
  }
  const uint8_t *rest = data + off;
  const size_t rest_size = size - off;
  for (auto &c : cols) {
    if (c.type == ColumnValue::kBlob || c.type == ColumnValue::kText) {
      c.bytes = rest_size ? rest : nullptr;
      c.size = rest_size;
    }
  }
  const size_t count = size > 0 ? (data[0] % 3 == 0 ? 7 : kFrameColumnCount) : 0;
  FrameRow row;
  if (decodeFrameRow(cols, count, row) == kRowOk) {
    if (row.frame.empty() || row.frame.size() != rest_size || row.ptsms < 0 || row.ptsms > 999 || row.ptss < 0)
      __builtin_trap();
  }
  InfoRow info;
  if (decodeInfoRow(cols, 4, info) == kRowOk && (info.width < 0 || info.height < 0 || info.isH264 > 1))
    __builtin_trap();
  return 0;
}
