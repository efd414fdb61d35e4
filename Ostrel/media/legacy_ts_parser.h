// The older whole-file parser: a transport-stream file buffer into two fixed tables of frames,
// 1,500 video and 3,000 audio. Nothing in the viewer uses it any more; it is kept for tools that
// want a file's frames without a frame store, and runs on the same demultiplexer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::media {

struct TSFrameEntry {
  std::vector<uint8_t> data;
  int64_t pts_ms = 0;
  bool isKey = false;
};

struct TSFrameTable {
  static constexpr size_t kVideoFrames = 1500;
  static constexpr size_t kAudioFrames = 3000;
  std::vector<TSFrameEntry> video;
  std::vector<TSFrameEntry> audio;
  size_t dropped = 0;  // frames beyond a full table
};

// Makes room for the full tables. False when memory is short.
bool do_alloc_AVFrame(TSFrameTable &table);
// Frees the tables and every frame in them.
void do_freeall_AVFrame(TSFrameTable &table);
// Parses the whole buffer into the tables (emptied first); returns the frames stored.
int TSParser(const uint8_t *buffer, size_t length, TSFrameTable &table);

}  // namespace ostrel::media
