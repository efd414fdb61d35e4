// Fake STUN servers and a fake STUN-list server, with codecs of their own.
//
//   engine                          FakeStunServer (ip:port and ip:port+1)
//   Binding Request 0x0001 ------>  Binding Response 0x0101 with MAPPED-ADDRESS = the source seen,
//   (20 bytes, 16-byte ID)          or one of the faulty forms of StunForm
//
//   engine                          FakeStunListServer (one rendezvous address and port)
//   52-byte op 8 (scrambled) ---->  op 9 answer: byte 6 count, then count IPv4 addresses
//
// Both are pumped from the test's own thread: Pump answers what has arrived, so a test decides
// exactly when the engine's socket sees the answers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "peer_net.h"

namespace peer {

enum class StunForm {
  kMapped,            // MAPPED-ADDRESS only
  kXorFirst,          // XOR-MAPPED-ADDRESS (0x8020) before MAPPED-ADDRESS
  kPadded,            // SOFTWARE (odd length, padded), MESSAGE-INTEGRITY, then MAPPED-ADDRESS
  kUnknownMandatory,  // an unknown mandatory attribute before MAPPED-ADDRESS
  kErrorResponse,     // Binding Error Response 0x0111, ERROR-CODE 400
  kShort22,           // a 22-byte datagram
  kRequestType,       // a Binding Request (0x0001) sent back
  kWrongId,           // a Binding Response with another transaction ID
  kFromOtherPort,     // the right answer, sent from port + 2
  kSilent,            // no answer
};

// Reads a Binding Request: its transaction ID, or nullopt.
std::optional<std::array<uint8_t, 16>> ReadBindingRequest(std::span<const uint8_t> bytes);
// A Binding Response (or one of the faulty forms) for transaction `id` naming `mapped`.
Bytes StunAnswer(const std::array<uint8_t, 16> &id, Endpoint mapped, StunForm form);

struct StunServerKnobs {
  uint32_t ip = Ipv4("127.0.0.41");
  uint16_t port = 3478;  // the second socket is port + 1
  StunForm primary = StunForm::kMapped;
  StunForm secondary = StunForm::kMapped;
  // What the server says it saw: the real source unless set (a NAT in the middle).
  std::optional<Endpoint> mapped;
};

class FakeStunServer {
 public:
  explicit FakeStunServer(StunServerKnobs knobs = {});
  // Binds ip:port, ip:port+1 and ip:port+2 (the "other port" of kFromOtherPort).
  bool Bind();
  // Answers every request that arrives within `wait` (waiting only while nothing came yet).
  // Returns the number of requests read.
  int Pump(std::chrono::milliseconds wait = std::chrono::milliseconds(200));
  StunServerKnobs &knobs() { return knobs_; }
  // Requests seen: which socket (0 first port, 1 second) and from where.
  struct Seen {
    int socket;
    Endpoint from;
    std::array<uint8_t, 16> id;
  };
  const std::vector<Seen> &seen() const { return seen_; }

 private:
  StunServerKnobs knobs_;
  UdpSocket socks_[3];
  std::vector<Seen> seen_;
};

struct StunListKnobs {
  Endpoint at = Endpoint::Of("127.0.0.51", 27540);
  uint8_t opcode = 9;
  uint8_t announced_count = 0;         // byte 6
  std::vector<uint32_t> addresses;     // written after byte 6 (network order)
  bool silent = false;
  std::optional<Endpoint> answer_from;  // another socket sends the answer (a stranger)
};

class FakeStunListServer {
 public:
  explicit FakeStunListServer(StunListKnobs knobs = {});
  bool Bind();
  // Answers every op-8 request that arrives within `wait`. Returns the number of requests read.
  int Pump(std::chrono::milliseconds wait = std::chrono::milliseconds(200));
  StunListKnobs &knobs() { return knobs_; }
  // Unscrambled requests received.
  const std::vector<Bytes> &requests() const { return requests_; }

 private:
  StunListKnobs knobs_;
  UdpSocket sock_;
  UdpSocket stranger_;
  std::vector<Bytes> requests_;
};

}  // namespace peer
