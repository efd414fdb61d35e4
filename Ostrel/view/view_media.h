// The process's media objects as the views use them: each channel's frame store, the sound
// output shared by all channels, and the decoders opened once.
#pragma once

#include <QString>

#include "media/audio_output.h"
#include "media/frame_store.h"

namespace ostrel::view {

// The store a channel's tile opens, the demultiplexer writes and the video view reads (0-6).
media::FrameStore &ChannelStore(int channel);
// Opens the store at path as the channel's live store and hands it to the demultiplexer, under
// the channel's store lock. False when it could not be opened (the channel then has no store).
bool OpenChannelStore(int channel, const QString &path);
// Opens a recording read-only as the channel's store (local playback of an ".sdb").
bool OpenChannelRecording(int channel, const QString &path);
// Takes the store from the demultiplexer, commits and closes it, under the store lock.
void CloseChannelStore(int channel);

// One OpenAL output for every channel (OpenAL Soft's null backend in tests).
media::AudioOutput &SoundOutput();
// Opens the decoders of every channel once; false when a decoder is missing.
bool EnsureCodecs();

}  // namespace ostrel::view
