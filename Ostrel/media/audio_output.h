// The sound stage: 16-bit mono PCM in, played through one OpenAL device and context with one
// source per channel, each fed from a circular queue of 50 buffers. The buffers a source has
// finished move the channel's audio clock, the time the player paces its pictures by.
//
// Safe from any thread: the views' decode workers play their channels' sound while the GUI
// thread mutes, changes the volume and opens and closes channels. One lock serves every channel:
// each call is short, and the channels share the one device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio_decoder.h"
#include "channel_state.h"

namespace ostrel::media {

// The few OpenAL calls the output makes; tests replace them with a fake.
class AlLayer {
 public:
  enum SourceState { kInitial, kPlaying, kPaused, kStopped, kUnknown };
  virtual ~AlLayer() = default;
  virtual bool openDevice() = 0;  // the process's one device and context, made current
  virtual void closeDevice() = 0;
  virtual bool genSource(uint32_t &source) = 0;
  virtual void deleteSource(uint32_t source) = 0;
  virtual bool genBuffers(int n, uint32_t *names) = 0;
  virtual void deleteBuffers(int n, const uint32_t *names) = 0;
  virtual void bufferData(uint32_t buffer, const int16_t *pcm, size_t bytes, int frequency) = 0;
  virtual void queueBuffer(uint32_t source, uint32_t buffer) = 0;
  // Unqueues n finished buffers; their names, oldest first, go to names.
  virtual void unqueueBuffers(uint32_t source, int n, uint32_t *names) = 0;
  virtual int processed(uint32_t source) = 0;
  // How far (ms) the source has played into the buffer at the head of its queue; 0 when unknown.
  virtual int playedIntoHeadMs(uint32_t /*source*/) { return 0; }
  virtual int queued(uint32_t source) = 0;
  virtual SourceState state(uint32_t source) = 0;
  virtual void play(uint32_t source) = 0;
  virtual void stop(uint32_t source) = 0;
  virtual void setGain(uint32_t source, float gain) = 0;
  virtual void setPitch(uint32_t source, float pitch) = 0;
};

// OpenAL Soft (or any OpenAL): the default output device.
std::unique_ptr<AlLayer> MakeOpenAlLayer();

constexpr int kAudioBuffers = 50;

// Bookkeeping of one source's queued buffers. Empty when both indexes and both wrap flags are
// equal; full when the indexes are equal and the flags differ.
struct CircularBuffer {
  std::array<int64_t, kAudioBuffers> pts{};
  int32_t count = kAudioBuffers;
  int32_t read = 0, write = 0;
  int32_t readWrap = 0, writeWrap = 0;
  std::array<uint32_t, kAudioBuffers> names{};
};
bool cbIsFull(const CircularBuffer &cb);
bool cbIsEmpty(const CircularBuffer &cb);
void cbIncr(CircularBuffer &cb);                // write index + 1
void cbIncrMult(CircularBuffer &cb, int n);     // write index + n
void cbRead(CircularBuffer &cb);                // read index + 1
void cbReadMult(CircularBuffer &cb, int n);     // read index + n

class AudioOutput {
 public:
  AudioOutput(AlLayer &al, MediaClock clock);
  ~AudioOutput();

  // The channel's shared sound state (the demultiplexer's and the player's view of it).
  void bindChannel(int channel, SharedPacing *pacing);

  // Makes sure the device is open and the channel has a source. 0, or -1 without a source.
  int openAudioDevice(int channel);
  // The channel's last open found no output device or could not give it a source: what it plays
  // is heard by no one, and its audio clock never moves.
  bool soundUnavailable(int channel) const;
  // Clears the channel's queue and frees its source and buffers; the last channel out closes the
  // device.
  void closeAudioDevice(int channel);
  // 0 queued, -2 queue full while the source is not playing (the frame is dropped).
  int playsound(const int16_t *pcm, size_t bytes, int frequency, int channel, int64_t pts);
  // Collects the buffers the source has finished and moves the audio clock.
  void audioBufUnqueue(int channel);
  // Stops the source, forgets everything queued and deletes the source (stop, pause, seek).
  int clearPlayedAudioBuffer(int channel);
  // Bit 0 set: the channel is silent; otherwise it plays at the common volume.
  void toggleMuteChannel(int channel, int mute);
  // 0..100 for every channel that is not muted.
  void changeVolume(int volume);

  bool hasSource(int channel) const;
  // The channel's source as OpenAL reports it (kUnknown without a source).
  AlLayer::SourceState sourceState(int channel);
  const CircularBuffer &queue(int channel) const;
  float volume() const;

 private:
  struct Channel {
    SharedPacing own;
    SharedPacing *pacing = &own;
    CircularBuffer acb;
    std::array<uint32_t, kAudioBuffers> bufID{};
    bool buffersMade = false;
    uint32_t source = 0;
    bool sourceOpen = false;
    bool muted = false;
    bool openFailed = false;
    int32_t is_init_audio_buf = 0;
    int32_t isReIntiAudioBuf = 0;
    int32_t isAddExtendBuf = 0;
  };

  bool valid(int channel) const { return channel >= 0 && channel < kMediaChannels; }
  void cbInit(Channel &c);
  void cbReInit(Channel &c);
  // Starts the channel's source on what it has queued.
  void startSound(Channel &c);
  int cbWrite(Channel &c, const int16_t *pcm, size_t bytes, int frequency, int64_t pts);
  void unqueue(Channel &c, int n);
  float gainFor(const Channel &c) const { return c.muted ? 0.0f : volume_; }

  AlLayer &al_;
  MediaClock clock_;
  // Recursive: some calls make others (a close clears the queue, a write collects what played).
  mutable std::recursive_mutex mutex_;
  bool deviceOpen_ = false;
  float volume_ = 1.0f;
  std::array<Channel, kMediaChannels> ch_;
};

// The audio stage as the player sees it: one stored audio row in, queued sound out.
class AudioStage {
 public:
  virtual ~AudioStage() = default;
  // The playsound result, -1 when the frame could not be decoded, 0 for an empty call.
  virtual int do_audio_stream_decode(const uint8_t *frame, size_t length, int64_t pts) = 0;
  virtual void audioBufUnqueue() = 0;
  // False when nothing the channel plays can be heard (no output device could be opened): the
  // pictures then keep their own time instead of waiting for a sound clock that never moves.
  virtual bool canPlay() const { return true; }
};

// Decoder and output wired for one channel.
class ChannelSound : public AudioStage {
 public:
  ChannelSound(ChannelState &state, AudioDecoder &decoder, AudioOutput &output);
  int do_audio_stream_decode(const uint8_t *frame, size_t length, int64_t pts) override;
  void audioBufUnqueue() override;
  bool canPlay() const override;

 private:
  ChannelState &state_;
  AudioDecoder &decoder_;
  AudioOutput &output_;
  std::vector<int16_t> pcm_;
};

}  // namespace ostrel::media
