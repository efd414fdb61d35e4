// The checked-in transport streams the fake cameras send, and where their frames begin.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "peer_net.h"

namespace peer {

constexpr size_t kTsPacket = 188;
// Seven packets: the largest datagram a camera or the engine sends with plain transport stream.
constexpr size_t kTsDatagram = 1316;

// fixtures/<name> beside the peers' sources; stream.ts unless named.
std::string FixturePath(const std::string &name = "stream.ts");
// Its bytes; empty when it cannot be read.
Bytes LoadFixture(const std::string &name = "stream.ts");

// A frame of the stream: whole packets [begin, end), cut where a video PES starts; the packets
// before the first video PES start (tables) belong to the first frame. `key` is the random-access
// indicator of the frame's first video packet.
struct TsFrame {
  size_t begin = 0;
  size_t end = 0;
  bool key = false;
};

// Frames of a stream of whole 188-byte packets; a trailing partial packet is left out.
std::vector<TsFrame> CutTsFrames(std::span<const uint8_t> ts);

}  // namespace peer
