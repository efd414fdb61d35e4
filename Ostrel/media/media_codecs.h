// The process's decoders, one video and one audio decoder per channel 0-6.
#pragma once

#include "audio_decoder.h"
#include "channel_state.h"
#include "video_decoder.h"

namespace ostrel::media {

// Opens every channel's decoders: 1, or -1 at the first that fails (those before stay open).
int initCodec();
VideoDecoder &ChannelVideoDecoder(int channel);
AudioDecoder &ChannelAudioDecoder(int channel);

}  // namespace ostrel::media
