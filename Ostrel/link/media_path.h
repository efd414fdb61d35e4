// Where the receive thread hands each channel's media: the transport-stream side of the viewer
// implements this; the link knows nothing of streams, frames or decoders.
//
// Every call comes from the link's receive thread, one at a time, so an implementation needs no
// lock against the link itself (only against its own readers, such as a tile's timers). The play
// and playback resets are queued by the requesting thread and run there too, before the request
// goes out, so a reset can never fall between two feeds of the same channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::link {

// Channels 0-5 are the live tiles, 6 the playback tile.
inline constexpr int kChannelCount = 7;

class MediaPath {
 public:
  virtual ~MediaPath() = default;

  // One media datagram (transport-stream packets, at most 1,316 bytes as the engine sends them)
  // that arrived on `channel`'s socket at `received_ms` on the link's clock (gettime_ms).
  virtual void feed(int channel, std::span<const uint8_t> datagram, uint64_t received_ms) = 0;

  // A play request for `channel` is about to go out: forget the stream kind, the parsed program
  // table, the audio kind, the base time, the key-frame count and the audio packet size.
  virtual void resetForPlay(int channel) = 0;

  // A playback request for `channel` is about to go out: forget the stream kind, the parsed
  // program table, the base time and the key-frame count (audio state stays).
  virtual void resetForPlayback(int channel) = 0;

  // A play's stream starts: with the play request, and again when the play reply names another
  // port than the one the request did. The current presentation time is unknown again and the
  // audio time base restarts at 0.
  virtual void restartTimebase(int channel) = 0;

  // A stop reply for `channel`: drop its queued frames and audio and skip data until the stream
  // can be picked up again at a clean boundary.
  virtual void resetOnStop(int channel) = 0;
};

// Takes everything and does nothing: the link runs with it until a real media path is installed,
// and tests and benchmarks use it to measure the link alone.
class NullMediaPath final : public MediaPath {
 public:
  void feed(int, std::span<const uint8_t>, uint64_t) override {}
  void resetForPlay(int) override {}
  void resetForPlayback(int) override {}
  void restartTimebase(int) override {}
  void resetOnStop(int) override {}
};

}  // namespace ostrel::link
