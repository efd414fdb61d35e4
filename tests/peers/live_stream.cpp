/*
 * Replays a transport-stream clip as an endless live stream. LiveClip::From cuts the clip into
 * frames and times each frame by its first video PTS, relative to frame 0 and modulo 2^33.
 * LiveStream hands out copies of the frames in order. Each copy's PCR, PTS and DTS are moved on by
 * the pass number times the pass length, and each PID's continuity counter is renumbered from its
 * own running count. NextAt turns the next frame's ticks into microseconds, and Record repeats
 * TakeNext until that time reaches the requested length.
 */
#include "live_stream.h"

#include <algorithm>

namespace peer {
namespace {

// PTS, DTS and the PCR base are 33-bit 90 kHz counters, so all time arithmetic wraps at this
// value.
constexpr uint64_t kPtsWrap = uint64_t{1} << 33;
constexpr uint16_t kNullPid = 0x1FFF;

struct LivePacket {
  uint16_t pid = 0;
  bool unit_start = false;
  bool payload = false;
  size_t adaptation_length = 0;  // 0: no adaptation field
  size_t payload_at = kTsPacket;
};

LivePacket ReadLivePacket(std::span<const uint8_t> p) {
  LivePacket v;
  // The PID is 13 bits: the low 5 bits of byte 1 followed by byte 2.
  v.pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
  v.unit_start = (p[1] & 0x40) != 0;
  const unsigned control = (p[3] >> 4) & 3;
  size_t at = 4;
  if (control & 2) {
    // The length is clamped so the payload offset never passes kTsPacket. An adaptation field that
    // fills the packet leaves no payload.
    v.adaptation_length = std::min<size_t>(p[4], kTsPacket - 5);
    at = 5 + v.adaptation_length;
  }
  v.payload = (control & 1) != 0 && at < kTsPacket;
  if (v.payload) v.payload_at = at;
  return v;
}

// A PES time stamp: 33 bits spread over five bytes between marker bits.
uint64_t ReadStamp(const uint8_t *s) {
  // Bits 32 to 30 come from s[0] bits 3 to 1. s[1] and s[3] are whole, and s[2] and s[4] give
  // their top 7 bits; the low bits are marker bits.
  return (uint64_t{s[0]} >> 1 & 7) << 30 | uint64_t{s[1]} << 22 | (uint64_t{s[2]} >> 1) << 15 |
         uint64_t{s[3]} << 7 | s[4] >> 1;
}

void WriteStamp(uint8_t *s, uint64_t t) {
  t %= kPtsWrap;
  // Only the time bits are rewritten: the masks keep s[0]'s prefix nibble and the marker bits of
  // s[0], s[2] and s[4].
  s[0] = static_cast<uint8_t>((s[0] & 0xF1) | ((t >> 29) & 0x0E));
  s[1] = static_cast<uint8_t>(t >> 22);
  s[2] = static_cast<uint8_t>((s[2] & 0x01) | ((t >> 14) & 0xFE));
  s[3] = static_cast<uint8_t>(t >> 7);
  s[4] = static_cast<uint8_t>((s[4] & 0x01) | ((t << 1) & 0xFE));
}

// Where a PES header's PTS and DTS stand in the packet (0: none).
struct StampPlaces {
  size_t pts = 0;
  size_t dts = 0;
};

StampPlaces FindStamps(std::span<const uint8_t> p, const LivePacket &v) {
  StampPlaces at;
  // 19 bytes covers the 9-byte PES header start plus the 5-byte PTS and 5-byte DTS, so both places
  // fit in the packet.
  if (!v.unit_start || !v.payload || v.payload_at + 19 > kTsPacket) return at;
  const uint8_t *s = p.data() + v.payload_at;
  if (s[0] != 0 || s[1] != 0 || s[2] != 1) return at;
  // Streams with the optional PES header: audio, video and private stream 1.
  const uint8_t id = s[3];
  if (id != 0xBD && (id & 0xE0) != 0xC0 && (id & 0xF0) != 0xE0) return at;
  // Flag value 2 means PTS only and 3 means PTS and DTS; 0 and 1 set neither.
  const unsigned flags = s[7] >> 6;
  if (flags & 2) at.pts = v.payload_at + 9;
  if (flags == 3) at.dts = v.payload_at + 14;
  return at;
}

// The first video PTS of a frame, if its packets carry one.
std::optional<uint64_t> FramePts(std::span<const uint8_t> ts, const TsFrame &f) {
  for (size_t at = f.begin; at + kTsPacket <= f.end; at += kTsPacket) {
    const auto p = ts.subspan(at, kTsPacket);
    const LivePacket v = ReadLivePacket(p);
    const StampPlaces s = FindStamps(p, v);
    // Stream IDs 0xE0 to 0xEF are video, so audio and private-stream PTS are passed over.
    if (s.pts != 0 && (p[v.payload_at + 3] & 0xF0) == 0xE0) return ReadStamp(p.data() + s.pts);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LiveClip> LiveClip::From(Bytes ts) {
  LiveClip c;
  c.bytes_ = std::move(ts);
  c.frames_ = CutTsFrames(c.bytes_);
  std::vector<uint64_t> pts;
  for (const TsFrame &f : c.frames_) {
    const auto t = FramePts(c.bytes_, f);
    if (!t) return std::nullopt;  // a picture without a time cannot be paced
    pts.push_back(*t);
  }
  // With fewer than two frames there is no gap from which to derive the pass length.
  if (pts.size() < 2) return std::nullopt;
  // Wrap-safe offset: a first PTS of 2^33-10 and a later PTS of 5 give (5+2^33-(2^33-10)) mod 2^33
  // = 15.
  for (uint64_t t : pts) c.ticks_.push_back((t + kPtsWrap - pts.front()) % kPtsWrap);
  const uint64_t last_gap = c.ticks_.back() - c.ticks_[c.ticks_.size() - 2];
  // Ticks of 0, 3000 and 6000 give a last gap of 3000 and a pass of 9000 ticks.
  c.pass_ticks_ = c.ticks_.back() + last_gap;
  return c;
}

// -1 marks a PID not yet seen; its first packet keeps its own counter as the starting point.
LiveStream::LiveStream(std::shared_ptr<const LiveClip> clip) : clip_(std::move(clip)) { counter_.fill(-1); }

std::chrono::microseconds LiveStream::NextAt() const {
  const uint64_t ticks = pass_ * clip_->PassTicks() + clip_->TicksOf(next_);
  // 90 kHz to microseconds: 9000 ticks × 1000 / 90 = 100000 µs.
  return std::chrono::microseconds(ticks * 1000 / 90);
}

Bytes LiveStream::TakeNext() {
  const TsFrame &f = clip_->frames()[next_];
  Bytes out(clip_->bytes().begin() + static_cast<long>(f.begin), clip_->bytes().begin() + static_cast<long>(f.end));
  const uint64_t shift = pass_ * clip_->PassTicks();
  for (size_t at = 0; at + kTsPacket <= out.size(); at += kTsPacket) {
    const std::span<uint8_t> p(out.data() + at, kTsPacket);
    // Packets without the sync byte are passed through unchanged.
    if (p[0] != 0x47) continue;
    const LivePacket v = ReadLivePacket(p);
    if (v.pid != kNullPid) {
      // The counters persist across passes, so pass 1 continues from where pass 0 ended instead of
      // from the clip's values.
      int8_t &next = counter_[v.pid];
      if (next < 0) next = static_cast<int8_t>(p[3] & 0x0F);
      // A packet without payload repeats the counter of the one before it.
      const uint8_t cc = v.payload ? static_cast<uint8_t>(next) : static_cast<uint8_t>((next + 15) & 0x0F);
      // The counter is the low nibble of byte 3. Without payload it takes the previous value: next
      // 0 gives 15.
      p[3] = static_cast<uint8_t>((p[3] & 0xF0) | cc);
      if (v.payload) next = static_cast<int8_t>((next + 1) & 0x0F);
    }
    // Pass 0 keeps the clip's times exactly.
    if (shift == 0) continue;
    // PCR: 33 bits of 90 kHz and 9 bits of 27 MHz, behind the adaptation field's flags.
    if (v.adaptation_length >= 7 && (p[5] & 0x10)) {
      // The 33-bit base spans bytes 6 to 9 and the top bit of byte 10. Byte 10's low 7 bits and
      // the extension are left as they are.
      uint64_t base = uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 | uint64_t{p[8]} << 9 | uint64_t{p[9]} << 1 | p[10] >> 7;
      base = (base + shift) % kPtsWrap;
      p[6] = static_cast<uint8_t>(base >> 25);
      p[7] = static_cast<uint8_t>(base >> 17);
      p[8] = static_cast<uint8_t>(base >> 9);
      p[9] = static_cast<uint8_t>(base >> 1);
      p[10] = static_cast<uint8_t>((p[10] & 0x7F) | (base & 1) << 7);
    }
    const StampPlaces s = FindStamps(p, v);
    if (s.pts != 0) WriteStamp(p.data() + s.pts, ReadStamp(p.data() + s.pts) + shift);
    if (s.dts != 0) WriteStamp(p.data() + s.dts, ReadStamp(p.data() + s.dts) + shift);
  }
  ++taken_;
  // After the last frame, the stream wraps to frame 0 and starts the next pass.
  if (++next_ == clip_->frames().size()) {
    next_ = 0;
    ++pass_;
  }
  return out;
}

Bytes LiveStream::Record(std::shared_ptr<const LiveClip> clip, std::chrono::milliseconds length) {
  LiveStream s(std::move(clip));
  Bytes out;
  // Three frames 100 ms apart make a 300 ms pass; a length of 250 ms takes frames due at 0, 100
  // and 200 ms, then stops at NextAt 300. The do-while always takes at least one frame.
  do {
    const Bytes frame = s.TakeNext();
    out.insert(out.end(), frame.begin(), frame.end());
  } while (s.NextAt() < length);
  return out;
}

}  // namespace peer
