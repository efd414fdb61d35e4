#include "channel_state.h"

#include "base/clock.h"

namespace ostrel::media {

MediaClock DefaultMediaClock() {
  return [] { return gettime_ms(); };
}

// The link's per-channel flags are read by this number: a stray one is channel 0.
ChannelState::ChannelState(int ch) : channel(ch >= 0 && ch < kMediaChannels ? ch : 0), clock(DefaultMediaClock()) {}

ChannelState &MediaChannel(int channel) {
  static ChannelState channels[kMediaChannels] = {ChannelState(0), ChannelState(1), ChannelState(2),
                                                  ChannelState(3), ChannelState(4), ChannelState(5),
                                                  ChannelState(6)};
  // Callers check the range; a stray index lands on channel 0 rather than outside the table.
  if (channel < 0 || channel >= kMediaChannels) channel = 0;
  return channels[channel];
}

}  // namespace ostrel::media
