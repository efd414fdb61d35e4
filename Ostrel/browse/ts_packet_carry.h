// Regroups a download that arrives in pieces of any size into whole 188-byte transport-stream
// packets for the demultiplexer, which must never see a packet split between two calls. Bytes go
// out once each, in arrival order; a partial packet waits in the carry for the next piece, and
// one left at the end of the download is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ostrel::browse {

class TsPacketCarry {
 public:
  static constexpr size_t kPacket = 188;
  // Called with a run of whole packets (length a non-zero multiple of 188).
  using Feed = std::function<void(const uint8_t *data, size_t length)>;

  explicit TsPacketCarry(Feed feed) : feed_(std::move(feed)) {}

  void push(const uint8_t *data, size_t n);
  // Forgets a held partial packet (end of a download, a cancel, a new download).
  void clear() { held_ = 0; }
  size_t held() const { return held_; }
  bool holdsPartial() const { return held_ > 0; }

 private:
  Feed feed_;
  std::array<uint8_t, kPacket> carry_{};
  size_t held_ = 0;
};

}  // namespace ostrel::browse
