// The demultiplexer: one channel's MPEG transport stream in, whole audio and video frames out as
// rows of the channel's frame store. While it stores video it measures the channel's network
// jitter and derives the live buffer target, the number of rows the player may decode per tick
// and whether the sound should run slightly fast to eat a backlog.
//
// Camera layout: program map on PID 0xFFF, video on 0x100, audio on 0x101. A video frame larger
// than 64,000 bytes comes as several PES whose payload is exactly 64,000 bytes, the last shorter;
// ffmpeg instead writes a video PES length of 0 ("until the next video PES").
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel_state.h"

namespace ostrel::media {

// Parses length bytes (whole 188-byte packets; a trailing part packet is ignored) for one channel.
void GoTSParser(ChannelState &state, const uint8_t *data, size_t length);
// The same for one of the process's channels 0-6. dropMode is what the receive thread believes the
// channel's drop mode to be; the channel's own value is what counts.
void GoTSParser(int channel, const uint8_t *data, int length, uint8_t dropMode);

// The stream has ended (a file was imported whole, a download finished): the frame in assembly is
// stored when it is whole, since no further PES header will come to close it.
void finishStream(ChannelState &state);

// Debounces the jitter class: it must hold for 10 s worth of frames before it is latched, and every
// further 15 s worth gives back one second of extra buffering.
void setJitterStableCnt(ChannelState &state, int jitterClass);

// A stop reply for this channel: frees the ring and the audio assembly buffer and waits for the
// next key frame. Other channels are untouched.
void resetChannel(ChannelState &state);
void resetChannel(int channel);

// A play request for the channel: the stream is described afresh (codec, program table, picture
// size) and its times start a timeline of their own; a live play also forgets the audio kind and
// marks the microphone off until audio arrives.
void resetForPlay(ChannelState &state, bool live);
// The engine answered the play request: the next video PES starts a stream and the audio time
// base starts again.
void restartTimebase(ChannelState &state);

// ---- The tables behind the buffering decisions (data, shared with the tests) ----

// Frame rate to the jitter correction in ms; 0 fps (not measured) keeps `previous`.
int32_t JitterCorrectionFor(int32_t fps, int32_t previous);
// Corrected jitter to the buffer target in ms, before extendBufferSeconds.
int64_t BufferTargetFor(int32_t correctedJitter, bool sdPlaying, bool isLAN);
// Smoothed jitter to its class 1..5.
int JitterClassOf(int32_t jitter);
// Undecoded frames to the rows the player may decode per live tick.
int32_t RenderLimitFor(int32_t bufferSize, int64_t targetMs, int32_t fps);

// Frames above this many bytes are damaged streams, not pictures.
constexpr int64_t kMaxFrameBytes = 16 << 20;

}  // namespace ostrel::media
