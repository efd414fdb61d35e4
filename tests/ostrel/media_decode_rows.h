// A frame store in memory for the decode hand-off tests: rows as the player reads them back,
// with the live trim.
#pragma once

#include <algorithm>
#include <vector>

#include "media/frame_row.h"

namespace decode_rows {

class RowStore : public ostrel::media::PlayerStore {
 public:
  std::vector<ostrel::media::FrameRow> rows;
  std::vector<int64_t> trims;

  // Appends a video row with the next ID; empty bytes get a one-byte frame of the ID.
  void add(bool key, int64_t ms, std::vector<uint8_t> bytes = {}) {
    ostrel::media::FrameRow r;
    r.id = next_++;
    r.isVideo = true;
    r.isKey = key;
    r.ptss = ms / 1000;
    r.ptsms = static_cast<int32_t>(ms % 1000);
    r.frame = bytes.empty() ? std::vector<uint8_t>(64, static_cast<uint8_t>(r.id)) : std::move(bytes);
    rows.push_back(std::move(r));
  }
  bool isOpen() const override { return true; }
  bool newestVideoTime(int64_t &ms) override {
    if (rows.empty()) return false;
    ms = rows.back().ptsMs();
    return true;
  }
  int videoRowsAfter(int64_t id, int limit, std::vector<ostrel::media::FrameRow> &out) override {
    int n = 0;
    for (const auto &r : rows)
      if (r.id > id && n < limit) {
        out.push_back(r);
        ++n;
      }
    return n;
  }
  int audioRowsAfter(int64_t, int, std::vector<ostrel::media::FrameRow> &) override { return 0; }
  bool trimBefore(int64_t id) override {
    trims.push_back(id);
    std::erase_if(rows, [id](const ostrel::media::FrameRow &r) { return r.id < id; });
    return true;
  }
  int64_t lastInsertRowId() const override { return next_ - 1; }

 private:
  int64_t next_ = 1;
};

}  // namespace decode_rows
