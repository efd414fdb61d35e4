// A camera's live stream made from a short clip in the cameras' layout: the clip plays over and
// over at the pace of its own time stamps, and each pass carries the clock on, as a camera's
// stream that never ends would: PTS, DTS and PCR move on by the clip's length with every pass,
// and each PID's continuity counter runs on where the pass before left it.
//
//   clip:    | frame 0 (tables, key) | frame 1 | ... | frame n-1 |
//   stream:  | pass 0 = the clip as it is | pass 1: times + L, counters on | pass 2: + 2L | ...
//   L = the last picture's PTS - the first's + one picture's duration (the gap before the last)
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "peer_net.h"
#include "ts_fixture.h"

namespace peer {

// A clip cut into frames (CutTsFrames), each with its time from the clip's start.
class LiveClip {
 public:
  // Empty (nullopt) when the clip has fewer than two pictures with a time stamp.
  static std::optional<LiveClip> From(Bytes ts);

  const Bytes &bytes() const { return bytes_; }
  const std::vector<TsFrame> &frames() const { return frames_; }
  // 90 kHz ticks of frame i after frame 0.
  uint64_t TicksOf(size_t i) const { return ticks_[i]; }
  // Length of one pass in 90 kHz ticks.
  uint64_t PassTicks() const { return pass_ticks_; }

 private:
  Bytes bytes_;
  std::vector<TsFrame> frames_;
  std::vector<uint64_t> ticks_;
  uint64_t pass_ticks_ = 0;
};

// The clip's frames one after the other, for as long as they are asked for.
class LiveStream {
 public:
  explicit LiveStream(std::shared_ptr<const LiveClip> clip);

  // When the next frame is due, counted from the stream's start.
  std::chrono::microseconds NextAt() const;
  // The next frame's packets with times and counters carried on.
  Bytes TakeNext();
  // Frames taken so far.
  uint64_t taken() const { return taken_; }

  // The first `length` of such a stream at once (whole frames, at least one pass's first frame):
  // a recording as a camera keeps it.
  static Bytes Record(std::shared_ptr<const LiveClip> clip, std::chrono::milliseconds length);

 private:
  std::shared_ptr<const LiveClip> clip_;
  uint64_t pass_ = 0;
  size_t next_ = 0;
  uint64_t taken_ = 0;
  // Per PID: the counter the next packet with payload takes, once the PID was seen.
  std::array<int8_t, 0x2000> counter_;
};

}  // namespace peer
