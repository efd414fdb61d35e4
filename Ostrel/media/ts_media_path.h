// Where the engine link's receive thread hands each channel's media: the demultiplexer behind the
// link's MediaPath. Each call touches only the channel it names.
#pragma once

#include <array>

#include "link/media_path.h"
#include "channel_state.h"

namespace ostrel::media {

class TsMediaPath final : public ostrel::link::MediaPath {
 public:
  // The process's channels 0-6.
  TsMediaPath();
  // Channels of one's own (tests).
  explicit TsMediaPath(const std::array<ChannelState *, kMediaChannels> &channels);

  void feed(int channel, std::span<const uint8_t> datagram, uint64_t received_ms) override;
  void resetForPlay(int channel) override;
  void resetForPlayback(int channel) override;
  void restartTimebase(int channel) override;
  void resetOnStop(int channel) override;

 private:
  ChannelState *at(int channel) const;
  std::array<ChannelState *, kMediaChannels> channels_{};
};

}  // namespace ostrel::media
