/*
 * Finds and loads the checked-in transport-stream fixtures and cuts a stream into frames. Each
 * 188-byte packet is read for its sync byte, unit-start bit, random-access indicator and payload
 * offset. A packet whose payload opens a video PES starts a new frame, except the first such
 * packet, whose frame keeps the packets in front of it.
 */
#include "ts_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace peer {
namespace {

struct PacketView {
  bool sync = false;
  bool unit_start = false;
  bool random_access = false;
  // Stays at 188 when the packet carries no payload, so StartsVideoPes rejects it.
  size_t payload = kTsPacket;  // offset of the payload inside the packet
};

PacketView View(std::span<const uint8_t> p) {
  PacketView v;
  v.sync = p[0] == 0x47;
  v.unit_start = p[1] & 0x40;
  const unsigned adaptation = (p[3] >> 4) & 3;
  size_t at = 4;
  if (adaptation & 2) {
    const size_t length = p[4];
    v.random_access = length > 0 && (p[5] & 0x40);
    // An adaptation field of length L puts the payload at 5 + L. An L of 184 or more leaves no
    // room for a PES start, and StartsVideoPes's bound check rejects it.
    at = 5 + length;
  }
  if (adaptation & 1) v.payload = at;
  return v;
}

// A PES for a video stream starts 00 00 01 with a stream ID of 0xE0..0xEF.
bool StartsVideoPes(std::span<const uint8_t> p, const PacketView &v) {
  if (!v.unit_start || v.payload + 4 > kTsPacket) return false;
  const uint8_t *s = p.data() + v.payload;
  return s[0] == 0 && s[1] == 0 && s[2] == 1 && (s[3] & 0xF0) == 0xE0;
}

}  // namespace

std::string FixturePath(const std::string &name) {
  return (std::filesystem::path(OSTREL_PEERS_SOURCE_DIR) / "fixtures" / name).string();
}

Bytes LoadFixture(const std::string &name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<TsFrame> CutTsFrames(std::span<const uint8_t> ts) {
  std::vector<TsFrame> frames;
  // Example: 1,000 bytes give five whole packets (940 bytes). An empty stream gives no frames.
  const size_t whole = ts.size() / kTsPacket * kTsPacket;
  bool seen_video = false;
  for (size_t at = 0; at < whole; at += kTsPacket) {
    const auto packet = ts.subspan(at, kTsPacket);
    const PacketView v = View(packet);
    const bool starts = v.sync && StartsVideoPes(packet, v);
    if (frames.empty()) frames.push_back({at, at, false});
    if (starts && !seen_video) {
      // The tables in front of the first picture travel with it.
      seen_video = true;
      frames.back().key = v.random_access;
    } else if (starts) {
      frames.push_back({at, at, v.random_access});
    }
    frames.back().end = at + kTsPacket;
  }
  return frames;
}

}  // namespace peer
