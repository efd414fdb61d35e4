/*
 * Routes each link call for a channel number to that channel's state and the matching
 * demultiplexer function; a number outside 0 to kMediaChannels-1 makes the call do nothing.
 */
#include "ts_media_path.h"

#include "ts_demux.h"

namespace ostrel::media {

TsMediaPath::TsMediaPath() {
  for (int c = 0; c < kMediaChannels; ++c) channels_[c] = &MediaChannel(c);
}

TsMediaPath::TsMediaPath(const std::array<ChannelState *, kMediaChannels> &channels) : channels_(channels) {}

// Null for any number out of range, which every caller below checks before touching channel state.
ChannelState *TsMediaPath::at(int channel) const {
  return channel >= 0 && channel < kMediaChannels ? channels_[channel] : nullptr;
}

void TsMediaPath::feed(int channel, std::span<const uint8_t> datagram, uint64_t received_ms) {
  // The link has stamped the channel's receive time (received_ms) already.
  (void)received_ms;
  if (ChannelState *s = at(channel)) GoTSParser(*s, datagram.data(), datagram.size());
}

void TsMediaPath::resetForPlay(int channel) {
  if (ChannelState *s = at(channel)) media::resetForPlay(*s, true);
}

// Live false leaves the audio kind, the audio assembly and the microphone mark as they were.
void TsMediaPath::resetForPlayback(int channel) {
  if (ChannelState *s = at(channel)) media::resetForPlay(*s, false);
}

void TsMediaPath::restartTimebase(int channel) {
  if (ChannelState *s = at(channel)) media::restartTimebase(*s);
}

void TsMediaPath::resetOnStop(int channel) {
  if (ChannelState *s = at(channel)) resetChannel(*s);
}

}  // namespace ostrel::media
