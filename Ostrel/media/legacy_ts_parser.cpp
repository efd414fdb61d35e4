/*
 * Fills a TSFrameTable from a whole transport-stream buffer by running the shared demultiplexer
 * with a sink that copies each frame into the table's video or audio list instead of a frame
 * store. do_alloc_AVFrame reserves both lists up to their caps beforehand, TSParser empties them,
 * parses and returns the frame count, and do_freeall_AVFrame gives their memory back.
 */
#include "legacy_ts_parser.h"

#include <new>

#include "media_log.h"
#include "ts_demux.h"

namespace ostrel::media {

namespace {

class TableSink : public FrameSink {
 public:
  explicit TableSink(TSFrameTable &t) : table_(t) {}
  bool insertFrame(const FrameRecord &row) override {
    auto &list = row.isVideo ? table_.video : table_.audio;
    const size_t cap = row.isVideo ? TSFrameTable::kVideoFrames : TSFrameTable::kAudioFrames;
    if (list.size() >= cap) {
      // Only the first dropped frame is logged, while dropped counts every frame refused after the
      // list fills.
      if (table_.dropped++ == 0) MEDIA_ERR("\n Frame table full, later frames dropped\n");
      return false;
    }
    TSFrameEntry e;
    e.data.assign(row.data, row.data + row.size);
    // ptss times 1000 plus ptsms, e.g. ptss 3 and ptsms 250 give pts_ms 3250.
    e.pts_ms = row.ptss * 1000 + row.ptsms;
    e.isKey = row.isKey;
    list.push_back(std::move(e));
    return true;
  }
  bool insertInfo(const InfoRow &) override { return true; }

 private:
  TSFrameTable &table_;
};

}  // namespace

bool do_alloc_AVFrame(TSFrameTable &table) {
  try {
    table.video.reserve(TSFrameTable::kVideoFrames);
    table.audio.reserve(TSFrameTable::kAudioFrames);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void do_freeall_AVFrame(TSFrameTable &table) {
  std::vector<TSFrameEntry>().swap(table.video);
  std::vector<TSFrameEntry>().swap(table.audio);
  table.dropped = 0;
}

int TSParser(const uint8_t *buffer, size_t length, TSFrameTable &table) {
  table.video.clear();
  table.audio.clear();
  table.dropped = 0;
  // A file is read in order and whole: the demultiplexer's playback mode, on a channel of its own.
  ChannelState state(6);
  state.wholeFile = true;
  TableSink sink(table);
  state.database = &sink;
  GoTSParser(state, buffer, length);
  finishStream(state);
  return static_cast<int>(table.video.size() + table.audio.size());
}

}  // namespace ostrel::media
