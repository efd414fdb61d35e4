/*
 * Holds each channel's video and audio decoder in one static built on first use; initCodec opens
 * them and the lookups return them.
 */
#include "media_codecs.h"

namespace ostrel::media {

namespace {

struct Decoders {
  VideoDecoder video[kMediaChannels];
  AudioDecoder audio[kMediaChannels];
};

Decoders &All() {
  static Decoders d;
  return d;
}

// Out-of-range channels, e.g. -1, map to channel 0.
int Clamp(int channel) { return channel >= 0 && channel < kMediaChannels ? channel : 0; }

}  // namespace

int initCodec() {
  for (int c = 0; c < kMediaChannels; ++c)
    if (!All().audio[c].open() || !All().video[c].open()) return -1;
  return 1;
}

VideoDecoder &ChannelVideoDecoder(int channel) { return All().video[Clamp(channel)]; }
AudioDecoder &ChannelAudioDecoder(int channel) { return All().audio[Clamp(channel)]; }

}  // namespace ostrel::media
