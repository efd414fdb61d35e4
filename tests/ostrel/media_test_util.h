// Test helpers for the media pipeline: a small transport-stream writer in the cameras' layout,
// synthetic H.264 and MPEG-4 access units, a frame sink in memory and a manual clock.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "media/channel_state.h"
#include "media/frame_row.h"

namespace media_test {

using Bytes = std::vector<uint8_t>;
using Packet = std::array<uint8_t, 188>;

constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;
constexpr uint16_t kPmtPid = 0xFFF;
constexpr int64_t kLengthAuto = -2;  // PES length field from the payload (0 when it does not fit)

// 90 kHz ticks for a time in ms.
inline uint64_t Ticks(int64_t ms) { return static_cast<uint64_t>(ms) * 90; }

inline Bytes FromHex(const char *hex) {
  Bytes out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(nib(hex[i]) << 4 | nib(hex[i + 1])));
  return out;
}

// Bytes that never form a start code (every byte has its top bit set).
inline void Fill(Bytes &b, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(0x80 | ((i * 7 + seed) & 0x7F)));
}

// x264's sequence parameter set for 640x360 (40x23 macroblocks, bottom 8 rows cropped).
inline Bytes Sps640x360() { return FromHex("6742c016d900a02ff970110000030001000003001e0f162e4800"); }

// An H.264 access unit of exactly `size` bytes: delimiter, and for key frames SPS, PPS and an IDR
// slice; otherwise a non-IDR slice.
inline Bytes H264Frame(bool key, size_t size, uint8_t seed = 1) {
  Bytes b = {0, 0, 0, 1, 0x09, static_cast<uint8_t>(key ? 0x10 : 0x30)};
  if (key) {
    b.insert(b.end(), {0, 0, 0, 1});
    Bytes sps = Sps640x360();
    b.insert(b.end(), sps.begin(), sps.end());
    b.insert(b.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
  }
  b.insert(b.end(), {0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)});
  if (b.size() < size) Fill(b, size - b.size(), seed);
  b.resize(size);
  return b;
}

// An MPEG-4 Part 2 frame: key frames carry the object and layer headers before an I plane.
inline Bytes Mpeg4Frame(bool key, size_t size, uint8_t seed = 1) {
  Bytes b;
  if (key) {
    // VOS, VO, VOL for 352x288 (from ffmpeg's encoder), then an I-VOP.
    Bytes head = FromHex("000001b001000001b58913000001000000012000c48d88007d0b04241443");
    b = head;
    b.insert(b.end(), {0, 0, 1, 0xB6, 0x10});
  } else {
    b = {0, 0, 1, 0xB6, 0x50};
  }
  if (b.size() < size) Fill(b, size - b.size(), seed);
  b.resize(size);
  return b;
}

class TsWriter {
 public:
  std::vector<Packet> packets;

  Bytes bytes() const {
    Bytes out;
    for (const auto &p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  // Program map section on 0xFFF listing (type, pid) pairs.
  void pmt(std::vector<std::pair<uint8_t, uint16_t>> streams, uint16_t program = 1) {
    Bytes s = {0x00, 0x02, 0, 0, static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program), 0xC1, 0, 0,
               0xE1, 0x00, 0xF0, 0x00};
    for (auto [type, pid] : streams) {
      s.insert(s.end(), {type, static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid), 0xF0, 0x00});
    }
    s.insert(s.end(), {0, 0, 0, 0});  // CRC, not checked by the reader
    size_t section_length = s.size() - 4;  // bytes after the length field
    s[2] = static_cast<uint8_t>(0xB0 | (section_length >> 8));
    s[3] = static_cast<uint8_t>(section_length);
    Packet p;
    p.fill(0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | (kPmtPid >> 8));
    p[2] = static_cast<uint8_t>(kPmtPid & 0xFF);
    p[3] = static_cast<uint8_t>(0x10 | (cc_[kPmtPid]++ & 0x0F));
    std::memcpy(p.data() + 4, s.data(), s.size());
    packets.push_back(p);
  }

  // The packets of one PES, not yet appended (so a test can interleave them).
  std::vector<Packet> pesPackets(uint16_t pid, uint8_t streamId, const Bytes &es, std::optional<int64_t> ptsMs,
                                 int64_t lengthField = kLengthAuto, std::optional<uint64_t> rawPts = std::nullopt) {
    Bytes pes = {0, 0, 1, streamId, 0, 0, 0x80, 0, 0};
    if (ptsMs || rawPts) {
      uint64_t t = rawPts ? *rawPts : Ticks(*ptsMs);
      pes[7] = 0x80;
      pes[8] = 5;
      pes.insert(pes.end(), {static_cast<uint8_t>(0x21 | ((t >> 29) & 0x0E)), static_cast<uint8_t>(t >> 22),
                             static_cast<uint8_t>(0x01 | ((t >> 14) & 0xFE)), static_cast<uint8_t>(t >> 7),
                             static_cast<uint8_t>(0x01 | ((t << 1) & 0xFE))});
    }
    int64_t length = lengthField;
    if (length == kLengthAuto) {
      length = static_cast<int64_t>(es.size()) + 3 + pes[8];
      if (length > 0xFFFF) length = 0;
    }
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    pes.insert(pes.end(), es.begin(), es.end());

    std::vector<Packet> out;
    size_t pos = 0;
    bool first = true;
    while (pos < pes.size()) {
      Packet p;
      p.fill(0xFF);
      p[0] = 0x47;
      p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | (pid >> 8));
      p[2] = static_cast<uint8_t>(pid & 0xFF);
      size_t left = pes.size() - pos;
      size_t room = 184;
      if (left < 184) {
        // Stuffing in an adaptation field: its length byte plus (183 - left) more bytes.
        size_t adaptation = 183 - left;
        p[3] = static_cast<uint8_t>(0x30 | (cc_[pid]++ & 0x0F));
        p[4] = static_cast<uint8_t>(adaptation);
        if (adaptation > 0) p[5] = 0x00;
        room = left;
      } else {
        p[3] = static_cast<uint8_t>(0x10 | (cc_[pid]++ & 0x0F));
      }
      std::memcpy(p.data() + 188 - room, pes.data() + pos, room);
      pos += room;
      first = false;
      out.push_back(p);
    }
    return out;
  }

  void pes(uint16_t pid, uint8_t streamId, const Bytes &es, std::optional<int64_t> ptsMs,
           int64_t lengthField = kLengthAuto) {
    auto ps = pesPackets(pid, streamId, es, ptsMs, lengthField);
    packets.insert(packets.end(), ps.begin(), ps.end());
  }
  void video(const Bytes &es, std::optional<int64_t> ptsMs, int64_t lengthField = kLengthAuto) {
    pes(kVideoPid, 0xE0, es, ptsMs, lengthField);
  }
  void audio(const Bytes &es, std::optional<int64_t> ptsMs, uint8_t streamId = 0xBD) {
    pes(kAudioPid, streamId, es, ptsMs);
  }

 private:
  std::array<uint8_t, 0x2000> cc_{};
};

// Rows in memory, as the store would keep them.
class MemorySink : public ostrel::media::FrameSink {
 public:
  std::vector<ostrel::media::FrameRow> rows;
  std::vector<ostrel::media::InfoRow> infos;
  int checkpoints = 0;

  bool insertFrame(const ostrel::media::FrameRecord &r) override {
    ostrel::media::FrameRow row;
    row.id = static_cast<int64_t>(rows.size()) + 1;
    row.isKey = r.isKey;
    row.isVideo = r.isVideo;
    row.ptss = r.ptss;
    row.ptsms = r.ptsms;
    row.refID = r.refID;
    row.frame.assign(r.data, r.data + r.size);
    rows.push_back(std::move(row));
    return true;
  }
  bool insertInfo(const ostrel::media::InfoRow &info) override {
    infos.push_back(info);
    return true;
  }
  void checkpoint() override { ++checkpoints; }

  std::vector<ostrel::media::FrameRow> video() const { return filter(true); }
  std::vector<ostrel::media::FrameRow> audio() const { return filter(false); }

 private:
  std::vector<ostrel::media::FrameRow> filter(bool v) const {
    std::vector<ostrel::media::FrameRow> out;
    for (const auto &r : rows)
      if (r.isVideo == v) out.push_back(r);
    return out;
  }
};

// Atomic: a tile's ticks read it on their decode worker while the test moves it on.
struct ManualClock {
  std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(1000);
  ostrel::media::MediaClock fn() const {
    auto n = now;
    return [n] { return n->load(); };
  }
  void advance(uint64_t ms) { *now += ms; }
};

// A channel with its own clock and an in-memory store attached.
struct TestChannel {
  explicit TestChannel(int ch = 0) : state(ch) {
    state.clock = clock.fn();
    state.database = &sink;
  }
  ostrel::media::ChannelState state;
  MemorySink sink;
  ManualClock clock;
};

// The checked-in streams of tests/ostrel/fixtures/media, from the build's record of the source tree:
// this header's __FILE__ is relative to the build folder when a compiler cache rewrites the include
// paths, and the tests do not run in that folder.
inline std::string FixturePath(const std::string &name) {
  return std::string(OSTREL_SOURCE_ROOT) + "/tests/ostrel/fixtures/media/" + name;
}
inline Bytes LoadFixture(const std::string &name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace media_test
