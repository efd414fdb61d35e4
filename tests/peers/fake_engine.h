// A stand-in for the engine on the local protocol, for the viewer's tests: it takes requests on
// 127.0.0.1:<engine port> with the engine's intake rules, records them, and answers as a test
// scripts it, each answer from a fresh socket (delayed, never, twice, of the wrong type, late,
// beside an unrelated one, malformed, from 127.0.0.2). It also feeds media to a viewer port and
// counts what reaches the ports the viewer sends to besides the engine (the router-mapping poke,
// the shared model's listener).
//
// Its codec is its own (no engine or viewer code):
//
//   0      1      2      3      4      5      6 ...                         last 3
//  +------+------+------+------+------+------+-----------------------------+------+------+------+
//  | 0xAB | 0xCD |  length (BE) | ver  | type | TLVs: type, len, value ...  | 0xFE | 0x01 | 0x00 |
//  +------+------+------+------+------+------+-----------------------------+------+------+------+
//
// Intake, as the engine reads a request: at most 8,192 bytes; version 1 (one-byte type, TLV type
// and length) or 2 (two-byte big-endian type, TLV type and length, TLVs from byte 7); a version-1
// datagram of length 5 with type 240 or 243 and byte 6 = 254 is the short form, taken unseen;
// otherwise the marker must be there and the list must end in TLV 254 inside the datagram.
// TLV 102 gives the real length of the next value; TLV 178 is exactly 800 bytes whatever its
// length byte says, and nothing after it is read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peer_net.h"

namespace peer {

struct EngineTlv {
  uint16_t type = 0;
  Bytes value;
};

// One request as the fake engine took it.
struct EngineRequest {
  uint8_t version = 1;
  uint16_t type = 0;
  bool short_form = false;
  std::vector<EngineTlv> tlvs;
  Bytes raw;
  Endpoint from;

  const EngineTlv *Find(uint16_t var, size_t nth = 0) const;
  std::optional<uint8_t> U8(uint16_t var) const;
  // The value's bytes least significant first (the viewer writes 2- and 4-byte values so).
  std::optional<uint32_t> Le(uint16_t var) const;
  std::optional<uint32_t> Be(uint16_t var) const;
  std::optional<std::string> Text(uint16_t var) const;
  size_t Count(uint16_t var) const;
};

// nullopt when the engine would drop the datagram.
std::optional<EngineRequest> DecodeEngineRequest(std::span<const uint8_t> datagram);

// Replies and notices as the engine writes them: integers big-endian, texts with their NUL behind
// a length byte of strlen + 1, values over 255 bytes announced by TLV 102.
class EngineReplyWriter {
 public:
  explicit EngineReplyWriter(uint8_t type);
  EngineReplyWriter &U8(uint8_t var, uint8_t value);
  EngineReplyWriter &Be16(uint8_t var, uint16_t value);
  EngineReplyWriter &Be32(uint8_t var, uint32_t value);
  EngineReplyWriter &Text(uint8_t var, std::string_view text);
  EngineReplyWriter &Block(uint8_t var, std::span<const uint8_t> bytes);
  // Bytes put in as they are (malformed lists for tests).
  EngineReplyWriter &Raw(std::span<const uint8_t> bytes);
  Bytes Finish();

 private:
  Bytes bytes_;
};

// Window (1), result (9) and, on failure, reason (10).
Bytes NormalReply(uint8_t type, uint8_t window, uint8_t failed, uint8_t reason = 0);

// One answer the fake engine sends, after `delay` (from the request's arrival or from now).
// Where a datagram the fake engine (or its media generator) sends comes from: the engine's port,
// as the real engine sends everything; another socket on 127.0.0.1 (any local process); or
// another address (127.0.0.2).
enum class SentFrom : uint8_t { kEnginePort, kNeighbour, kOtherAddress };

struct ScriptedReply {
  Bytes bytes;
  std::chrono::milliseconds delay{0};
  int copies = 1;
  SentFrom from = SentFrom::kEnginePort;
};

// What to answer to a request; an empty list answers nothing.
using Responder = std::function<std::vector<ScriptedReply>(const EngineRequest &)>;

struct FakeEngineOptions {
  uint16_t engine_port = 6037;
  uint16_t viewer_port = 6038;
};

class FakeEngine {
 public:
  explicit FakeEngine(FakeEngineOptions options);
  ~FakeEngine();
  FakeEngine(const FakeEngine &) = delete;
  FakeEngine &operator=(const FakeEngine &) = delete;

  bool start();
  void stop();

  // The answer to requests of `type` (replacing an earlier one). Requests without one are only
  // recorded.
  void on(uint16_t type, Responder responder);
  // Sends now (or after the delay) to the viewer port, from where the reply says.
  void send(ScriptedReply reply);
  // The socket bound at the engine port (media generators send through it).
  const UdpSocket &socket() const { return socket_; }

  std::vector<EngineRequest> requests() const;
  // Datagrams the intake refused.
  size_t refused() const;
  // The first request of `type` received so far or within the time (the nth one for nth > 0).
  std::optional<EngineRequest> WaitRequest(uint16_t type, std::chrono::milliseconds timeout, size_t nth = 0) const;
  void ClearRequests();
  // Replies sent so far, scripted or not.
  size_t sent() const { return sent_.load(); }

 private:
  struct Pending {
    Clock::time_point due;
    ScriptedReply reply;
  };
  void Run();
  void Transmit(const ScriptedReply &reply);

  FakeEngineOptions options_;
  UdpSocket socket_;
  Waker waker_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EngineRequest> requests_;
  size_t refused_ = 0;
  std::map<uint16_t, Responder> responders_;
  std::vector<Pending> pending_;
  std::atomic<size_t> sent_{0};
};

// Counts what arrives on one 127.0.0.1 port (the router-mapping poke, the model's listener).
class UdpSink {
 public:
  UdpSink() = default;
  ~UdpSink();
  UdpSink(const UdpSink &) = delete;
  UdpSink &operator=(const UdpSink &) = delete;
  bool start(uint16_t port);
  void stop();
  size_t count() const;
  std::vector<Datagram> datagrams() const;
  bool WaitCount(size_t n, std::chrono::milliseconds timeout) const;

 private:
  void Run();
  UdpSocket socket_;
  Waker waker_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Datagram> datagrams_;
};

// Media as the engine forwards it: datagrams of `size` bytes whose first four bytes are a
// big-endian sequence number, the rest a pattern of it.
Bytes MediaDatagram(uint32_t seq, size_t size = 1316);
// The sequence number of such a datagram; nullopt when it is not one.
std::optional<uint32_t> MediaSequence(std::span<const uint8_t> datagram);

class MediaGenerator {
 public:
  // Sends as the engine does, from `engine`'s address and port (the fake engine's socket, or a
  // socket bound at the engine port).
  explicit MediaGenerator(const UdpSocket &engine);
  ~MediaGenerator();
  MediaGenerator(const MediaGenerator &) = delete;
  MediaGenerator &operator=(const MediaGenerator &) = delete;
  // Sends `count` datagrams to 127.0.0.1:`port` from where `from` says, numbered on from the last
  // one sent by this generator. The number sent.
  size_t Send(uint16_t port, size_t count, size_t size = 1316, SentFrom from = SentFrom::kEnginePort);
  // Sends without pause from a thread of its own until StopFlood.
  void StartFlood(uint16_t port, size_t size = 1316);
  void StopFlood();
  // Sends about `bytes_per_second` in datagrams of `size` for `duration`, paced every millisecond.
  size_t SendPaced(uint16_t port, size_t bytes_per_second, std::chrono::milliseconds duration, size_t size = 1316);
  uint32_t next_seq() const { return seq_.load(); }

 private:
  UdpSocket socket_;
  UdpSocket neighbour_;
  UdpSocket foreign_;
  std::atomic<uint32_t> seq_{0};
  std::thread flood_;
  std::atomic<bool> flooding_{false};
};

}  // namespace peer
