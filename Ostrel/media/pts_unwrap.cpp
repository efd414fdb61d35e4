#include "pts_unwrap.h"

#include <algorithm>

namespace ostrel::media {

int64_t PtsDistance(uint64_t a, uint64_t b) {
  constexpr uint64_t kMask = PtsUnwrap::kWrapTicks - 1;
  const uint64_t d = (b - a) & kMask;
  return d >= PtsUnwrap::kWrapTicks / 2 ? static_cast<int64_t>(d) - static_cast<int64_t>(PtsUnwrap::kWrapTicks)
                                        : static_cast<int64_t>(d);
}

namespace {

bool Continues(int64_t distance) {
  return distance >= -PtsUnwrap::kBehindTicks && distance <= PtsUnwrap::kAheadTicks;
}

int64_t Ms(int64_t ticks) { return std::max<int64_t>(0, ticks) / PtsUnwrap::kTicksPerMs; }

}  // namespace

int64_t PtsUnwrap::toMs(uint64_t pts) {
  pts &= kWrapTicks - 1;
  if (!started) {
    started = true;
    last = pts;
    timeline = static_cast<int64_t>(pts);
    return Ms(timeline);
  }
  const int64_t d = PtsDistance(last, pts);
  if (Continues(d)) {
    // A step of the running clock: whatever was being watched was not its restart.
    held = 0;
    timeline += d;
    last = pts;
    // A frame's step, not a reception gap's, is the guess for a held value.
    if (d > 0 && d <= kMaxGuessTicks) step = d;
    return Ms(timeline);
  }
  if (held > 0 && Continues(PtsDistance(heldLast, pts))) {
    ++held;
  } else {
    held = 1;
    heldFirst = pts;
    heldAt = timeline + step;
  }
  heldLast = pts;
  const int64_t at = heldAt + PtsDistance(heldFirst, pts);
  if (held >= kConfirmValues) {
    // The camera's clock restarted: from here on its values continue the timeline.
    held = 0;
    timeline = at;
    last = pts;
  }
  return Ms(at);
}

}  // namespace ostrel::media
