// A camera's robust media sender: the transport stream cut into frames at video PES starts, each
// frame into 1,128-byte payloads (its last a shorter multiple of 188) behind the 32-byte robust
// header, sent within a window that slides on the engine's cumulative ACKs, with the original
// datagrams of every NACKed range sent again carrying the NACK's count. Seeded knobs spoil the link.
// A live stream is handed over frame by frame as it is made (Append); datagrams the engine has
// acknowledged whole are let go, so a stream that never ends holds no more than its window.
// No socket and no clock of its own: the owner feeds it time and engine datagrams and gives it a send.
//
//   robust header, big-endian fields:
//    0        4        8        12       16       20   22 23 24 25-27 28 29 30-31
//   +--------+--------+--------+--------+--------+----+--+--+--+-----+--+--+-----+
//   | marker | offset |  ack   |  nack  | ftime  | fno|rc|wh|fi|  0  |fl|wc| len |
//   +--------+--------+--------+--------+--------+----+--+--+--+-----+--+--+-----+
//   marker 21 43 65 87; rc resend count; wh window high byte; fi file id; fl flags (bit 6 frame
//   start, 5 frame end, 4 key frame; from the engine bit 7 = ACK); wc window code; len payload bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "peer_net.h"

namespace peer {

constexpr size_t kRobustHeader = 32;
constexpr size_t kRobustPayload = 1128;
constexpr uint32_t kRobustFirstOffset = 0xFFFF0000;

struct RobustKnobs {
  // Byte 29: below 0xF9 the window itself; 0xF9, 0xFA, 0xFB, 0xFC give 384, 512, 768, 1,024
  // payloads; 0xFF gives window_high x 1,024 (byte 23).
  uint8_t window_code = 0xFC;
  uint8_t window_high = 0;
  // The engine reads the code from the first datagram it receives, which need not be the first sent
  // when the link loses it; carrying it everywhere keeps the engine's window independent of loss.
  bool code_in_every_datagram = true;
  uint32_t seed = 1;
  double loss = 0.0;            // share of sends (first sends and resends) that vanish
  unsigned reorder_depth = 0;   // a datagram may be overtaken by up to this many later ones
  double duplication = 0.0;     // share of sends that go out twice
  std::chrono::milliseconds resend_delay{0};  // from a NACK to the resend
  // Spacing of sends (first sends and resends alike), so a burst never overflows the receiver's
  // socket buffer; 0 sends everything that is due at once.
  std::chrono::microseconds send_gap{0};
  // With data outstanding and no ACK progress for this long, everything unacknowledged goes again:
  // a lost tail reveals no gap, so no NACK would ever ask for it.
  std::chrono::milliseconds ack_timeout{1500};
  // A datagram that never arrives: its first send is lost and every NACK that covers it is ignored.
  std::optional<size_t> never_deliver;
};

// Payloads a window code stands for (the engine's reading; 0xFD and 0xFE count as 1,024).
uint32_t RobustWindowPayloads(uint8_t code, uint8_t high);

class RobustSender {
 public:
  using Send = std::function<void(std::span<const uint8_t>)>;

  struct Stats {
    size_t sent = 0;        // datagrams handed to the send function
    size_t lost = 0;        // sends the knobs swallowed
    size_t duplicated = 0;
    size_t resent = 0;      // resends scheduled by NACKs
    size_t acks = 0;
    size_t nacks = 0;
    size_t ignored_nacks = 0;
  };

  // The whole stream at once.
  RobustSender(std::span<const uint8_t> ts, const RobustKnobs &knobs);
  // A stream to come: nothing to send until Append.
  explicit RobustSender(const RobustKnobs &knobs);

  // More of the stream (whole packets), cut into frames at video PES starts; the frame numbers
  // run on.
  void Append(std::span<const uint8_t> ts);

  // Sends what is due: resends whose delay passed, new datagrams the window allows, and held
  // (reordered) datagrams once nothing new can go.
  void Pump(Clock::time_point now, const Send &send);
  // Takes one datagram from the engine. False when it is not a 32-byte ACK or NACK.
  bool OnAcknowledgement(std::span<const uint8_t> d, Clock::time_point now);
  // Every byte of the stream is acknowledged.
  bool Finished() const;
  // When Pump has something to do next (a resend, a paced send, the ACK time-out); nullopt when
  // it waits on the engine alone.
  std::optional<Clock::time_point> NextDue() const;

  // The datagrams not yet let go: every one until the first ACK, then those not acknowledged whole.
  const std::deque<Bytes> &Datagrams() const { return datagrams_; }
  const Stats &stats() const { return stats_; }
  uint64_t AcknowledgedBytes() const { return acked_; }
  uint64_t TotalBytes() const { return total_; }

 private:
  struct Resend {
    Clock::time_point due;
    size_t index;
    uint8_t count;
  };

  uint64_t ToStreamPosition(uint32_t offset) const;
  // Datagrams are numbered from the stream's first; the ones let go are below first_.
  const Bytes &At(size_t index) const { return datagrams_[index - first_]; }
  uint64_t StartOf(size_t index) const { return starts_[index - first_]; }
  uint64_t EndOf(size_t index) const;
  size_t End() const { return first_ + datagrams_.size(); }
  void LetGoAcknowledged();
  bool WindowAllowsNext() const;
  // Takes its own copy: a send may hand the engine's ACK straight back, which lets datagrams go.
  void Emit(Bytes d, const Send &send);
  void Deliver(const Bytes &d, const Send &send);

  RobustKnobs knobs_;
  std::mt19937 rng_;
  std::deque<Bytes> datagrams_;
  std::deque<uint64_t> starts_;  // stream position of each datagram's payload
  size_t first_ = 0;             // number of datagrams_.front()
  uint16_t frame_no_ = 1;
  uint64_t total_ = 0;
  uint64_t window_bytes_ = 0;
  size_t next_ = 0;
  uint64_t acked_ = 0;
  std::vector<Resend> resends_;  // waiting out the resend delay
  std::vector<Resend> ready_;    // due, waiting for a send slot
  std::vector<Bytes> held_;
  Clock::time_point next_send_{};
  Clock::time_point last_progress_{};
  bool started_ = false;
  Stats stats_;
};

}  // namespace peer
