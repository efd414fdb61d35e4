// A camera's 33-bit, 90 kHz presentation times unwrapped onto one rising 64-bit timeline, one
// unwrapper per elementary stream.
//
// Every value moves the timeline by its distance from the last one taken, counted modulo 2^33,
// so the counter's wrap-around simply keeps the time rising. A value further from the last one
// than any step of a running clock (kAheadTicks forward, kBehindTicks back) is no step at all: a damaged header, or a
// camera whose clock restarted. It does not move the timeline. It is given the time one step on
// from the last (where the frame most likely belongs), and it is watched: when kConfirmValues
// values in a row continue one another from it and none continues the old clock, the camera's
// clock did restart, and the timeline goes on from those values without a jump. A single bad
// value, or a few that do not agree with one another, never moves the clock.
#pragma once

#include <cstdint>

namespace ostrel::media {

struct PtsUnwrap {
  static constexpr uint64_t kWrapTicks = 1ull << 33;
  static constexpr int64_t kTicksPerMs = 90;
  // The largest steps between two values of the same running clock: forward, what a reception
  // gap can put between two frames that arrive; back, what a straggler or a reordered frame can.
  static constexpr int64_t kAheadTicks = 30'000 * kTicksPerMs;
  static constexpr int64_t kBehindTicks = 2'000 * kTicksPerMs;
  // Values in a row that must agree before a jump is taken as the clock's restart: a fifth of a
  // second of a 15-frame stream, three tenths of the cameras' sound.
  static constexpr int kConfirmValues = 3;
  // Steps up to this long are a frame's; a held value is guessed one such step on from the last.
  static constexpr int64_t kMaxGuessTicks = 1'000 * kTicksPerMs;

  // Milliseconds on the timeline for this value (only its low 33 bits count); never negative.
  int64_t toMs(uint64_t pts33);

  bool started = false;
  uint64_t last = 0;     // the last value the timeline took
  int64_t timeline = 0;  // where `last` lies on the timeline, ticks
  int64_t step = 0;      // the last forward step of a frame taken (at most kMaxGuessTicks)
  // A jump being watched: how many values in a row continue it, its first and latest value, and
  // where its first value was put on the timeline.
  int held = 0;
  uint64_t heldFirst = 0;
  uint64_t heldLast = 0;
  int64_t heldAt = 0;
};

// b - a modulo 2^33, as a signed distance in [-2^32, 2^32).
int64_t PtsDistance(uint64_t a, uint64_t b);

}  // namespace ostrel::media
