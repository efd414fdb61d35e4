// The presentation-time unwrapper on any sequence of times a camera (or a damaged stream) can
// send: wraps, jumps either way, lone outliers, restarts, repeats.
//
// Input: 5-byte values, each the 40 bits of a PES time field's worth (the unwrapper keeps 33).
// What must hold: no time is negative; no single value moves the time by more than the widest
// step a running clock or a confirmed restart can make; and a value that continues the clock
// right after a lone outlier lands where it would have without the outlier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/pts_unwrap.h"

using ostrel::media::PtsDistance;
using ostrel::media::PtsUnwrap;

namespace {

uint64_t ValueAt(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The widest move between two outputs: a held value lies one guessed step plus up to
  // (kConfirmValues - 1) steps of a running clock from the timeline, on either side of it.
  constexpr int64_t kWidestMs =
      (PtsUnwrap::kConfirmValues * PtsUnwrap::kAheadTicks + PtsUnwrap::kMaxGuessTicks) * 2 / PtsUnwrap::kTicksPerMs + 1;
  PtsUnwrap u;
  int64_t previous = -1;
  for (size_t off = 0; off + 5 <= size; off += 5) {
    const uint64_t pts = ValueAt(data + off);
    // What the unwrapper would say for this value if it were the only one to come, and what it
    // says for the value one step on after it.
    PtsUnwrap before = u;
    const int64_t ms = u.toMs(pts);
    if (ms < 0) __builtin_trap();
    if (previous >= 0 && std::llabs(ms - previous) > kWidestMs) __builtin_trap();
    previous = ms;
    const int64_t d = before.started ? PtsDistance(before.last, pts) : 0;
    if (before.held == 0 && (d > PtsUnwrap::kAheadTicks || d < -PtsUnwrap::kBehindTicks)) {
      // A lone outlier: the clock's next value lands as if it had never come.
      PtsUnwrap without = before;
      PtsUnwrap with = u;
      const uint64_t next = (before.last + 3000) & (PtsUnwrap::kWrapTicks - 1);
      if (with.toMs(next) != without.toMs(next)) __builtin_trap();
    }
  }
  return 0;
}
