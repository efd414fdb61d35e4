/*
 * Fakes a camera's SD-card side. OnMediaControl records playback, deletion and RS-485 commands and
 * answers each new one with a scrambled control datagram. A playback start cuts a file or the
 * recording list into robust-stream datagrams that Service sends in bursts paced by send_gap.
 * OnRobustAck advances the acknowledged offset or queues resends for a NACK range, and Service
 * resends everything unacknowledged when ACKs stall for ack_timeout. The entry points and getters
 * each take mutex_, so the helpers they call run under it.
 */
#include "fake_sd_card.h"

#include <algorithm>
#include <cstring>

#include "camera_codec.h"
#include "peer_wire.h"
#include "ts_fixture.h"

namespace peer {
namespace {

// Values of the opcode found at byte 3 of the unscrambled datagram.
enum SdOp : uint8_t {
  kRs485GetSettings = 90,
  kRs485SettingsRep = 91,
  kRs485Control = 94,
  kRs485ControlResp = 95,
  kRs485SetPatrol = 96,
  kRs485SetPatrolResp = 97,
  kDelFile = 143,
  kDelFileResp = 144,
  kRs485SettingsWanted = 152,
  kPlaybackCmd = 160,
  kPlaybackStopCmd = 161,
  kPlaybackCmd2 = 164,
  kPlaybackStopCmd2 = 165,
  kPlayResp = 168,
  kPlaybackStop = 172,
};

// The largest payload in one robust datagram; longer frames are split into several datagrams.
constexpr size_t kPayloadMax = 1128;
// Stream offsets start here and wrap past 2^32 after 65536 bytes, which is why offset comparisons
// use signed 32-bit differences.
constexpr uint32_t kFirstOffset = 0xFFFF0000u;

// Builds a header of kRobustHeader bytes that is zero apart from the fixed leading bytes, the
// offset at 4, the frame number at 20, the file ID at 24, flags at 28, 0xFC at 29 and the payload
// length at 30.
Bytes RobustHeader(uint32_t off, uint16_t fno, uint8_t file_id, uint8_t flags, size_t len) {
  Bytes b(kRobustHeader, 0);
  b[0] = 0x21, b[1] = 0x43, b[2] = 0x65, b[3] = 0x87;
  PutBe32(b, 4, off);
  PutBe16(b, 20, fno);
  b[24] = file_id;
  b[28] = flags;
  b[29] = 0xFC;
  PutBe16(b, 30, static_cast<uint16_t>(len));
  return b;
}

// RS-485 commands the camera acts on without answering: moves, zoom and focus.
bool AnswersRs485(uint8_t code) { return !(code >= 1 && code <= 5) && !(code >= 7 && code <= 10); }

}  // namespace

FakeSdCard::FakeSdCard(SdCardKnobs knobs) : knobs_(std::move(knobs)) {}

SdCardKnobs FakeSdCard::knobs() const {
  std::lock_guard lock(mutex_);
  return knobs_;
}

void FakeSdCard::set_knobs(SdCardKnobs knobs) {
  std::lock_guard lock(mutex_);
  knobs_ = std::move(knobs);
}

// Resets the offset, ACK point, frame number and pending datagrams, but not file_id_, which keeps
// counting across connections.
void FakeSdCard::OnPlayConfirmed(uint8_t op, Endpoint engine, const std::array<uint8_t, 4> &osr) {
  (void)op;
  std::lock_guard lock(mutex_);
  engine_ = engine;
  osr_ = osr;
  have_channel_ = true;
  // A new connection: its robust stream starts afresh.
  offset_ = kFirstOffset;
  acked_ = kFirstOffset;
  frame_no_ = 1;
  transfer_ = Transfer{};
  by_offset_.clear();
}

// The marker stays unscrambled in front of the scrambled body.
void FakeSdCard::Answer(const Send &send, Endpoint to, Bytes inner) {
  Scramble(inner);
  Bytes d(kControlMarker.begin(), kControlMarker.end());
  d.insert(d.end(), inner.begin(), inner.end());
  send(d, to);
}

// Returns the whole 994-byte datagram, marker included. 48 presets of 16 bytes fill 24..791, and
// four patrol sequences of up to 48 steps fill 800..991.
Bytes FakeSdCard::Report(uint8_t seq, const std::array<uint8_t, 4> &osr) const {
  Bytes d(994, 0);
  std::copy(kControlMarker.begin(), kControlMarker.end(), d.begin());
  d[4] = 0x2C;
  d[5] = static_cast<uint8_t>(990 & 0xFF);
  d[6] = seq;
  d[7] = kRs485SettingsRep;
  d[8] = 1;
  d[9] = kSenderCamera;
  std::copy(cam_id_.begin(), cam_id_.end(), d.begin() + 10);
  std::copy(osr.begin(), osr.end(), d.begin() + 13);
  d[17] = knobs_.rs485_enabled;
  d[21] = knobs_.motor_controllable;
  d[22] = 3;
  d[23] = static_cast<uint8_t>(knobs_.presets.size());
  for (size_t i = 0; i < knobs_.presets.size() && i < 48; ++i)
    memcpy(d.data() + 24 + 16 * i, knobs_.presets[i].data(), std::min<size_t>(16, knobs_.presets[i].size()));
  d[792] = 10;
  d[793] = 1;
  d[794] = 2;
  for (size_t i = 0; i < 4; ++i) {
    const auto &seqn = knobs_.patrol_sequences[i];
    d[796 + i] = static_cast<uint8_t>(seqn.size());
    for (size_t j = 0; j < seqn.size() && j < 48; ++j) d[800 + 48 * i + j] = seqn[j];
  }
  return d;
}

void FakeSdCard::StartTransfer(const Bytes &data, bool ts) {
  // The file ID skips 0 when it wraps.
  if (++file_id_ == 0) file_id_ = 1;
  std::vector<std::pair<size_t, size_t>> frames;
  if (ts) {
    for (const TsFrame &f : CutTsFrames(data)) frames.emplace_back(f.begin, f.end);
  } else {
    for (size_t at = 0; at < data.size(); at += knobs_.list_block)
      frames.emplace_back(at, std::min(data.size(), at + knobs_.list_block));
  }
  transfer_ = Transfer{};
  // Each frame is split into datagrams of at most 1128 bytes. For example, a 2500-byte frame
  // becomes 1128, 1128 and 244 bytes, with 0x40 on the first and 0x20 on the third. 0x10 marks
  // every piece of the first frame, and 0x02 marks the very last piece.
  for (size_t f = 0; f < frames.size(); ++f) {
    const auto [begin, end] = frames[f];
    for (size_t at = begin; at < end; at += kPayloadMax) {
      const size_t n = std::min(kPayloadMax, end - at);
      uint8_t flags = 0;
      if (at == begin) flags |= 0x40;
      if (at + n >= end) flags |= 0x20;
      if (f == 0) flags |= 0x10;
      if (f + 1 == frames.size() && at + n >= end) flags |= 0x02;
      Bytes d = RobustHeader(offset_, frame_no_, file_id_, flags, n);
      d.insert(d.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
      // offset_ and frame_no_ carry on from any earlier transfer on the same stream; only
      // OnPlayConfirmed and kPlaybackStop reset them.
      by_offset_[offset_] = transfer_.datagrams.size();
      transfer_.datagrams.push_back(std::move(d));
      offset_ += static_cast<uint32_t>(n);
    }
    ++frame_no_;
  }
  transfer_.originals = transfer_.datagrams.size();
  if (ts) {
    const long count = static_cast<long>(transfer_.originals);
    // Negative indices count from the end: with 10 datagrams, -1 loses index 9. Indices out of
    // range are ignored.
    for (int i : knobs_.file_losses) {
      const long index = i < 0 ? count + i : i;
      if (index >= 0 && index < count) transfer_.lost.insert(static_cast<size_t>(index));
    }
  }
  // The first burst may go out on the next Service call.
  next_send_ = Clock::now();
  last_progress_ = next_send_;
}

void FakeSdCard::ResendUnacknowledged() {
  // Copies already sent are let go: an engine that never answers costs no more than a round.
  if (transfer_.next > transfer_.originals) {
    transfer_.datagrams.erase(transfer_.datagrams.begin() + static_cast<long>(transfer_.originals),
                              transfer_.datagrams.begin() + static_cast<long>(transfer_.next));
    transfer_.next = transfer_.originals;
  }
  const size_t sent = std::min(transfer_.next, transfer_.originals);
  // Only originals already sent are copied, in order, to the end of the queue.
  for (size_t i = 0; i < sent; ++i)
    if (Unacknowledged(transfer_.datagrams[i])) transfer_.datagrams.push_back(transfer_.datagrams[i]);
}

bool FakeSdCard::Unacknowledged(const Bytes &d) const {
  // The datagram's end (its offset plus its payload) lies beyond the engine's latest ACK.
  return static_cast<int32_t>(GetBe32(d, 4) + GetBe16(d, 30) - acked_) > 0;
}

// Returns false for requests under 17 bytes and for opcodes not listed below, leaving them to the
// caller. Every accepted command is recorded and moves the engine endpoint, OSR ID and camera ID
// to the latest sender.
bool FakeSdCard::OnMediaControl(const Bytes &inner, Endpoint from, const Send &send) {
  if (inner.size() < 17) return false;
  const uint8_t op = inner[3];
  const uint8_t seq = inner[2];
  std::lock_guard lock(mutex_);
  // The answer echoes the sequence, camera ID and OSR ID. The result byte is written at result_at
  // only when the answer is longer than result_at + 2.
  auto reply = [&](uint8_t rop, size_t len, uint8_t result, size_t result_at) {
    Header h;
    h.key = 0x4B;
    h.seq = seq;
    h.op = rop;
    h.sender = kSenderCamera;
    std::copy(inner.begin() + 6, inner.begin() + 9, h.cam_id.begin());
    std::copy(inner.begin() + 9, inner.begin() + 13, h.osr_id.begin());
    std::copy(inner.begin() + 9, inner.begin() + 13, h.second_osr_id.begin());
    Bytes a = Build(h, {}, len);
    if (a.size() > result_at + 2) a[result_at] = result;
    return a;
  };
  switch (op) {
    case kPlaybackCmd:
    case kPlaybackCmd2:
    case kPlaybackStopCmd:
    case kPlaybackStopCmd2:
    case kPlaybackStop:
    case kDelFile:
    case kRs485GetSettings:
    case kRs485Control:
    case kRs485SetPatrol:
      break;
    default:
      return false;
  }
  // A command is a repeat when it has the same opcode and sequence as the last recorded one; it is
  // still recorded.
  const bool repeat = !commands_.empty() && commands_.back().op == op && commands_.back().seq == seq;
  commands_.push_back({op, seq, inner});
  engine_ = from;
  std::copy(inner.begin() + 9, inner.begin() + 13, osr_.begin());
  std::copy(inner.begin() + 6, inner.begin() + 9, cam_id_.begin());
  have_channel_ = true;
  if (repeat) return true;  // the engine's extra copies of one command get one answer
  switch (op) {
    case kPlaybackCmd:
    case kPlaybackCmd2: {
      // The name is read from up to 34 bytes at offset 16 and ends at the first NUL.
      const char *p = reinterpret_cast<const char *>(inner.data() + 16);
      const std::string name(p, strnlen(p, 34));
      if (name == "all_file_names") {
        Answer(send, from, reply(kPlayResp, 56, knobs_.list_result, 52));
        if (knobs_.list_result == 0) StartTransfer(knobs_.list, false);
      } else {
        auto it = knobs_.files.find(name);
        // An unknown name gets result 1, and no transfer starts.
        const uint8_t result = it == knobs_.files.end() ? 1 : knobs_.play_result;
        Answer(send, from, reply(kPlayResp, 56, result, 52));
        if (result == 0) StartTransfer(it->second, true);
      }
      return true;
    }
    // Unlike kPlaybackStop, these keep the offset and frame number, so the next transfer continues
    // the same stream.
    case kPlaybackStopCmd:
    case kPlaybackStopCmd2:
      transfer_ = Transfer{};
      Answer(send, from, reply(kPlayResp, 56, 0, 52));
      return true;
    case kPlaybackStop:
      // The engine starts a new robust stream after a stop.
      transfer_ = Transfer{};
      by_offset_.clear();
      offset_ = kFirstOffset;
      acked_ = kFirstOffset;
      frame_no_ = 1;
      Answer(send, from, reply(kPlayResp, 56, 0, 52));
      return true;
    case kDelFile:
      // A recording deleted is gone from the next list (the list keeps its whole packets). The
      // command names it most significant byte first; the list holds it least significant first.
      if (knobs_.delete_result == 0 && inner.size() >= 20) {
        // For example, command bytes 16..19 of 00 00 01 2C match a list entry of 2C 01 00 00. Only
        // the first match is removed.
        const uint8_t entry[4] = {inner[19], inner[18], inner[17], inner[16]};
        for (size_t at = 0; at + 4 <= knobs_.list.size(); at += 4) {
          if (!std::equal(entry, entry + 4, knobs_.list.begin() + static_cast<long>(at))) continue;
          knobs_.list.erase(knobs_.list.begin() + static_cast<long>(at), knobs_.list.begin() + static_cast<long>(at + 4));
          knobs_.list.insert(knobs_.list.end(), 4, 0);
          break;
        }
      }
      Answer(send, from, reply(kDelFileResp, 56, knobs_.delete_result, 52));
      return true;
    case kRs485GetSettings: {
      Bytes r = Report(seq, osr_);
      // Report already carries the marker, and Answer adds it again, so it is cut off here.
      Answer(send, from, Bytes(r.begin() + 4, r.end()));
      return true;
    }
    case kRs485Control: {
      // Code 12 adds a preset named by up to 16 bytes at offset 20. Code 13 removes the preset at
      // index inner[19] when that index is in range. Either runs even when the code gets no
      // answer.
      const uint8_t code = inner[13];
      if (code == 12 && inner.size() >= 36) {
        const char *n = reinterpret_cast<const char *>(inner.data() + 20);
        knobs_.presets.emplace_back(n, strnlen(n, 16));
      } else if (code == 13 && inner[19] < knobs_.presets.size()) {
        knobs_.presets.erase(knobs_.presets.begin() + inner[19]);
      }
      if (!AnswersRs485(code)) return true;
      // The 72-byte answer echoes the code at 13 and carries rs485_result at 14.
      Bytes a = reply(kRs485ControlResp, 72, code, 13);
      a[14] = knobs_.rs485_result;
      Answer(send, from, std::move(a));
      return true;
    }
    case kRs485SetPatrol:
      Answer(send, from, reply(kRs485SetPatrolResp, 72, knobs_.patrol_result, 13));
      return true;
    default:
      return false;
  }
}

void FakeSdCard::OnRobustAck(const Bytes &d, Endpoint from) {
  (void)from;
  if (d.size() < kRobustHeader) return;
  std::lock_guard lock(mutex_);
  // An ACK only advances acked_ (a signed difference, so a wrap counts as progress) and restarts
  // the stall clock. Otherwise the datagram is a NACK for the half-open range [ack, nack).
  const uint32_t ack = GetBe32(d, 8), nack = GetBe32(d, 12);
  if ((d[28] & 0x80) != 0) {
    // An ACK; the window is ample, so it only tells how far the engine has everything.
    if (static_cast<int32_t>(ack - acked_) > 0) {
      acked_ = ack;
      last_progress_ = Clock::now();
    }
    return;
  }
  for (auto &[off, index] : by_offset_) {
    // Unsigned differences keep the range test right across the wrap. For example, ack 0xFFFF0000
    // and nack 0xFFFF0468 pick only the datagram at 0xFFFF0000. Datagrams not yet sent are
    // skipped, since they will go anyway.
    if (off - ack < nack - ack && index < transfer_.next) {
      // Sent again at the end of the queue, as a resend.
      Bytes again = transfer_.datagrams[index];
      again[22] = d[22];
      transfer_.datagrams.push_back(std::move(again));
    }
  }
}

// Returns how long until it wants to run again: 50 ms when nothing is queued, the time left to
// next_send_, or send_gap after a burst.
std::chrono::microseconds FakeSdCard::Service(Clock::time_point now, const Io &io) {
  const Send &send = io.media;
  std::lock_guard lock(mutex_);
  // The settings request waits until some command or play confirmation has given an engine
  // endpoint and IDs; it is sent once per AskForSettings.
  if (ask_settings_ && have_channel_) {
    ask_settings_ = false;
    Header h;
    h.key = 0x17;
    h.seq = ++own_seq_;
    h.op = kRs485SettingsWanted;
    h.sender = kSenderCamera;
    h.cam_id = cam_id_;
    h.osr_id = osr_;
    h.second_osr_id = osr_;
    Answer(send, engine_, Build(h, {}, 44));
  }
  using std::chrono::microseconds;
  // Sent and unacknowledged for too long (the engine's ACKs have stopped advancing): it all goes
  // again, after whatever is still queued.
  const size_t sent = std::min(transfer_.next, transfer_.originals);
  if (sent > 0) {
    // Only the last original already sent is checked: if it is unacknowledged and acked_ has not
    // moved for ack_timeout, every unacknowledged original is queued again.
    if (Unacknowledged(transfer_.datagrams[sent - 1]) && now - last_progress_ >= knobs_.ack_timeout) {
      last_progress_ = now;
      ResendUnacknowledged();
    }
  }
  if (transfer_.next >= transfer_.datagrams.size()) return microseconds(50000);
  if (now < next_send_) return std::chrono::duration_cast<microseconds>(next_send_ - now);
  for (int n = 0; n < knobs_.burst && transfer_.next < transfer_.datagrams.size(); ++n) {
    const size_t index = transfer_.next++;
    // Lost indices are all below originals, so a dropped datagram can still reach the engine as a
    // resend appended later.
    if (transfer_.lost.count(index) != 0) {
      ++lost_sends_;
      continue;
    }
    send(transfer_.datagrams[index], engine_);
  }
  next_send_ = now + knobs_.send_gap;
  return knobs_.send_gap;
}

std::vector<SdCardCommand> FakeSdCard::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

// Also true when no transfer was ever started.
bool FakeSdCard::transfer_sent() const {
  std::lock_guard lock(mutex_);
  return transfer_.next >= transfer_.datagrams.size();
}

size_t FakeSdCard::lost_sends() const {
  std::lock_guard lock(mutex_);
  return lost_sends_;
}

void FakeSdCard::AskForSettings() {
  std::lock_guard lock(mutex_);
  ask_settings_ = true;
}

std::vector<std::string> FakeSdCard::presets() const {
  std::lock_guard lock(mutex_);
  return knobs_.presets;
}

}  // namespace peer
