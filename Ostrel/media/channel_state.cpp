#include "channel_state.h"

#include "base/clock.h"

namespace ostrel::media {

MediaClock DefaultMediaClock() {
  return [] { return gettime_ms(); };
}

// The link's per-channel flags are read by this number: a stray one is channel 0.
ChannelState::ChannelState(int ch) : channel(ch >= 0 && ch < kMediaChannels ? ch : 0), clock(DefaultMediaClock()) {}

int64_t PtsUnwrap::toMs(uint64_t pts) {
  constexpr uint64_t kWrap = 1ull << 33;
  constexpr uint64_t kHalf = 1ull << 32;
  pts &= kWrap - 1;
  int64_t e = epoch;
  if (!started) {
    started = true;
    last = pts;
  } else if (last > pts && last - pts > kHalf) {
    // The 33-bit counter wrapped: the timeline keeps rising.
    e = ++epoch;
    last = pts;
  } else if (pts > last && pts - last > kHalf && epoch > 0) {
    // A straggler from before the wrap belongs to the previous lap; it does not move `last`.
    e = epoch - 1;
  } else {
    last = pts;
  }
  return static_cast<int64_t>((static_cast<uint64_t>(e) * kWrap + pts) / 90);
}

ChannelState &MediaChannel(int channel) {
  static ChannelState channels[kMediaChannels] = {ChannelState(0), ChannelState(1), ChannelState(2),
                                                  ChannelState(3), ChannelState(4), ChannelState(5),
                                                  ChannelState(6)};
  // Callers check the range; a stray index lands on channel 0 rather than outside the table.
  if (channel < 0 || channel >= kMediaChannels) channel = 0;
  return channels[channel];
}

}  // namespace ostrel::media
