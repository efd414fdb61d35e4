// The transport-stream demultiplexer on arbitrary bytes, fed in several calls of whole and part
// packets per input, with resets, restarts and stream ends in between, in live, recording and
// playback modes. Every stored row is read back whole.
//
// Input: mode byte (bit 0 SD playback, bit 1 recording, bit 2 channel 6 playback, bit 3 LAN),
// a seed byte for the piece sizes and events, then the stream.
#include <cstddef>
#include <cstdint>

#include "media/ts_demux.h"
#include "link/link_state.h"
#include "base/log.h"

#include "media/bit_reader.h"
#include "media/channel_state.h"
#include "media/es_headers.h"
#include "media/frame_row.h"
#include "media/ts_packet.h"

using namespace ostrel::media;

namespace {

class CheckingSink : public FrameSink {
 public:
  uint64_t sum = 0;
  bool insertFrame(const FrameRecord &row) override {
    if (row.size == 0 || row.size > static_cast<size_t>(kMaxFrameBytes) || row.ptsms < 0 || row.ptsms > 999)
      __builtin_trap();
    for (size_t i = 0; i < row.size; ++i) sum += row.data[i];
    return true;
  }
  bool insertInfo(const InfoRow &info) override {
    if (info.width < 0 || info.width > kMaxPictureSide || info.height < 0 || info.height > kMaxPictureSide)
      __builtin_trap();
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  debugFilter = 0;
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  uint32_t rng = data[1] * 2654435761u + 1;
  data += 2;
  size -= 2;
  ChannelState state((mode & 4) ? 6 : 1);
  uint64_t now = 1000;
  state.clock = [&now] { return now; };
  CheckingSink sink;
  state.database = &sink;
  ostrel::link::SD_playingFlag[state.channel] = (mode & 1) != 0;
  state.gRecordingFlag = (mode & 2) ? 1 : 0;
  ostrel::link::isPlaybackStatus = (mode & 4) != 0;
  state.checkIsLAN = (mode & 8) != 0;
  size_t off = 0;
  while (off < size) {
    rng = rng * 1103515245u + 12345u;
    // Mostly whole packets, the receive thread's 1,316-byte datagrams among them; sometimes not.
    size_t piece = (rng >> 16) % 4 == 0 ? 1 + (rng >> 8) % 400 : 188 * (1 + (rng >> 20) % 7);
    if (piece > size - off) piece = size - off;
    GoTSParser(state, data + off, piece);
    off += piece;
    now += (rng >> 4) % 200;
    switch ((rng >> 24) % 16) {
      case 0: resetChannel(state); break;
      case 1: restartTimebase(state); break;
      case 2: finishStream(state); break;
      case 3: state.display_index = static_cast<int32_t>((rng >> 3) % kRingSlots); break;
      default: break;
    }
  }
  finishStream(state);
  return 0;
}
