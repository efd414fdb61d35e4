/*
 * Plays the sending side of a reliable media stream for tests, without a socket of its own; the
 * caller supplies Send and calls Pump again by NextDue. Append cuts a transport stream into frames
 * and each frame into marked datagrams of at most kRobustPayload bytes, each carrying its stream
 * offset. Pump sends within a byte window above the acknowledged position, paced by send_gap. It
 * resends what negative acknowledgements ask for and, after an ACK timeout, everything
 * unconfirmed. OnAcknowledgement advances the acknowledged position or schedules resends. The
 * knobs add loss, duplication and reordering, drawn from one generator seeded from knobs.seed.
 */
#include "robust_sender.h"

#include <algorithm>

#include "peer_wire.h"
#include "ts_fixture.h"

namespace peer {

uint32_t RobustWindowPayloads(uint8_t code, uint8_t high) {
  switch (code) {
    case 0xF9: return 384;
    case 0xFA: return 512;
    case 0xFB: return 768;
    case 0xFC:
    case 0xFD:
    case 0xFE: return 1024;
    case 0xFF: return static_cast<uint32_t>(high) * 1024;
    // Other codes count payloads directly, so 0x20 gives 32; 0 gives 0, which the constructor
    // raises to 1.
    default: return code;
  }
}

RobustSender::RobustSender(std::span<const uint8_t> ts, const RobustKnobs &knobs) : RobustSender(knobs) { Append(ts); }

RobustSender::RobustSender(const RobustKnobs &knobs) : knobs_(knobs), rng_(knobs.seed) {
  // The window in bytes is payloads times kRobustPayload, and never less than one full payload.
  window_bytes_ = static_cast<uint64_t>(std::max<uint32_t>(RobustWindowPayloads(knobs.window_code, knobs.window_high), 1)) *
                  kRobustPayload;
}

void RobustSender::Append(std::span<const uint8_t> ts) {
  for (const TsFrame &frame : CutTsFrames(ts)) {
    // A frame of 2.5 payloads yields three datagrams, the last one half full.
    for (size_t at = frame.begin; at < frame.end; at += kRobustPayload) {
      const size_t length = std::min(kRobustPayload, frame.end - at);
      Bytes d(kRobustHeader + length, 0);
      std::copy(kRobustMarker.begin(), kRobustMarker.end(), d.begin());
      // Bytes 4 to 7 hold the offset of this payload's first byte, reduced modulo 2^32 by the
      // cast.
      PutBe32(d, 4, static_cast<uint32_t>(kRobustFirstOffset + total_));
      PutBe32(d, 16, static_cast<uint32_t>(frame_no_) * 3600u);
      PutBe16(d, 20, frame_no_);
      d[23] = knobs_.window_high;
      uint8_t flags = 0;
      // 0x40 marks a frame's first piece, 0x20 its last and 0x10 a key frame; a frame that fits in
      // one datagram carries both 0x40 and 0x20.
      if (at == frame.begin) flags |= 0x40;
      if (at + length == frame.end) flags |= 0x20;
      if (frame.key) flags |= 0x10;
      d[28] = flags;
      // Byte 29 carries the window code only while End() is 0, unless the knob asks for it in
      // every datagram.
      if (End() == 0 || knobs_.code_in_every_datagram) d[29] = knobs_.window_code;
      PutBe16(d, 30, static_cast<uint16_t>(length));
      std::copy_n(ts.begin() + static_cast<long>(at), length, d.begin() + kRobustHeader);
      // starts_ runs alongside datagrams_, so OnAcknowledgement can binary-search it for an
      // offset.
      starts_.push_back(total_);
      datagrams_.push_back(std::move(d));
      total_ += length;
    }
    ++frame_no_;
  }
}

void RobustSender::LetGoAcknowledged() {
  // Only what went out: an ACK taken while a datagram is being sent waits for the send to end.
  while (!datagrams_.empty() && first_ < next_ && EndOf(first_) <= acked_) {
    datagrams_.pop_front();
    starts_.pop_front();
    ++first_;
  }
}

uint64_t RobustSender::ToStreamPosition(uint32_t offset) const {
  // Offsets wrap every 4 GiB; read them as the position nearest to what is acknowledged.
  const uint32_t here = static_cast<uint32_t>(kRobustFirstOffset + acked_);
  const int64_t delta = static_cast<int32_t>(offset - here);
  const int64_t position = static_cast<int64_t>(acked_) + delta;
  return position < 0 ? 0 : static_cast<uint64_t>(position);
}

void RobustSender::Deliver(const Bytes &d, const Send &send) {
  ++stats_.sent;
  send(d);
}

void RobustSender::Emit(Bytes d, const Send &send) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // Loss is drawn first, so a lost datagram is never duplicated.
  if (chance(rng_) < knobs_.loss) {
    ++stats_.lost;
    return;
  }
  const int copies = chance(rng_) < knobs_.duplication ? 2 : 1;
  if (copies == 2) ++stats_.duplicated;
  for (int c = 0; c < copies; ++c) {
    if (knobs_.reorder_depth == 0) {
      Deliver(d, send);
      continue;
    }
    held_.push_back(d);
    // Up to reorder_depth datagrams are held; one more sends a random held one, so any datagram
    // can fall behind by up to that many.
    if (held_.size() > knobs_.reorder_depth) {
      const size_t pick = std::uniform_int_distribution<size_t>(0, held_.size() - 1)(rng_);
      Deliver(held_[pick], send);
      held_.erase(held_.begin() + static_cast<long>(pick));
    }
  }
}

uint64_t RobustSender::EndOf(size_t index) const { return StartOf(index) + (At(index).size() - kRobustHeader); }

bool RobustSender::WindowAllowsNext() const { return next_ < End() && EndOf(next_) <= acked_ + window_bytes_; }

void RobustSender::Pump(Clock::time_point now, const Send &send) {
  if (!started_) {
    started_ = true;
    next_send_ = now;
    last_progress_ = now;
  }
  for (auto it = resends_.begin(); it != resends_.end();) {
    if (it->due <= now) {
      ready_.push_back(*it);
      it = resends_.erase(it);
    } else {
      ++it;
    }
  }
  // Nothing acknowledged for too long while data is out: send all of it again, in order.
  const bool outstanding = next_ > first_ && acked_ < EndOf(next_ - 1);
  if (outstanding && now - last_progress_ >= knobs_.ack_timeout) {
    last_progress_ = now;
    for (size_t i = first_; i < next_; ++i) {
      // Skips datagrams already acknowledged, the one never delivered, and any already waiting in
      // ready_.
      if (EndOf(i) <= acked_ || knobs_.never_deliver == i) continue;
      if (std::none_of(ready_.begin(), ready_.end(), [i](const Resend &r) { return r.index == i; })) {
        ready_.push_back({now, i, 0});
      }
    }
  }
  const bool paced = knobs_.send_gap.count() > 0;
  // After an idle spell allow only a short burst, not everything the idle time would have paid for.
  if (paced && next_send_ + 4 * knobs_.send_gap < now) next_send_ = now - 4 * knobs_.send_gap;
  bool sent_new = false;
  // Unpaced, a single call sends all resends and everything the window allows.
  while (!paced || next_send_ <= now) {
    if (!ready_.empty()) {
      const Resend r = ready_.front();
      ready_.erase(ready_.begin());
      // The continue skips the pacing step, so a dropped entry uses up no send slot.
      if (r.index < first_) continue;  // acknowledged meanwhile: nothing to resend
      Bytes copy = At(r.index);
      // Byte 22 carries the count that the negative acknowledgement asked with.
      copy[22] = r.count;
      Emit(std::move(copy), send);
    } else if (WindowAllowsNext()) {
      if (knobs_.never_deliver == next_) {
        // The never-delivered datagram still uses up its index, so the receiver sees a gap there.
        ++stats_.lost;
      } else {
        Emit(At(next_), send);
      }
      ++next_;
      sent_new = true;
    } else {
      break;
    }
    if (paced) next_send_ += knobs_.send_gap;
  }
  // Once nothing new and no resend is going out, everything held for reordering goes, so the tail
  // of the stream cannot stay stuck.
  if (!sent_new && ready_.empty()) {
    for (const Bytes &d : held_) Deliver(d, send);
    held_.clear();
  }
  LetGoAcknowledged();
}

bool RobustSender::OnAcknowledgement(std::span<const uint8_t> d, Clock::time_point now) {
  // Anything not exactly header-sized with the marker returns false, leaving it to the caller.
  if (d.size() != kRobustHeader || !StartsWith(d, kRobustMarker)) return false;
  const uint64_t first = ToStreamPosition(GetBe32(d, 8));
  const uint64_t after = ToStreamPosition(GetBe32(d, 12));
  if (d[28] & 0x80) {
    ++stats_.acks;
    // An acknowledgement is capped at total_ and only ever moves forward; stale or repeated ones
    // change nothing.
    const uint64_t acked = std::min(first, total_);
    if (acked > acked_) {
      acked_ = acked;
      last_progress_ = now;
      LetGoAcknowledged();
    }
    return true;
  }
  ++stats_.nacks;
  if (after <= first) return true;
  // Every original datagram that overlaps [first, after) goes again, as it was built.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), first);
  size_t index = first_ + (it == starts_.begin() ? 0 : static_cast<size_t>(it - starts_.begin()) - 1);
  for (; index < End() && index < next_ && StartOf(index) < after; ++index) {
    const uint64_t end = EndOf(index);
    if (end <= first) continue;
    if (knobs_.never_deliver == index) {
      ++stats_.ignored_nacks;
      continue;
    }
    auto pending = std::find_if(resends_.begin(), resends_.end(), [&](const Resend &r) { return r.index == index; });
    if (pending != resends_.end()) {
      // Already waiting: only its count changes, and its due time stays.
      pending->count = d[22];
      continue;
    }
    // Pump moves it to ready_ once resend_delay has passed.
    resends_.push_back({now + knobs_.resend_delay, index, d[22]});
    ++stats_.resent;
  }
  return true;
}

bool RobustSender::Finished() const { return acked_ >= total_; }

std::optional<Clock::time_point> RobustSender::NextDue() const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  for (const Resend &r : resends_) consider(r.due);
  // next_send_ matters only when something is waiting to go.
  if (!ready_.empty() || WindowAllowsNext() || !held_.empty()) consider(next_send_);
  // The ACK-timeout deadline applies only while sent data is unacknowledged, the same test Pump
  // uses.
  if (next_ > first_ && acked_ < EndOf(next_ - 1)) consider(last_progress_ + knobs_.ack_timeout);
  return next;
}

}  // namespace peer
