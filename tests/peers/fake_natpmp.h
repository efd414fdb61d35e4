// A fake NAT-PMP gateway (RFC 6886, version 0) on one address, UDP 5351, run on a thread of its own.
//
//   engine                                gateway
//   0 0  (external address) ---------->   0 0x80 result 0, seconds, external IPv4        12 bytes
//   0 1 0 0 int ext lifetime (map) --->   0 0x81 result 0, seconds, int, mapped, lifetime 16 bytes
//   lifetime 0 (unmap) -------------->    the same answer form; the mapping is dropped
//
// Answers can be scripted per request (by arrival order): a bad result code, a short datagram, a
// wrong version, silence, or the right answer sent from another address.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "peer_net.h"

namespace peer {

enum class NatPmpReply { kAnswer, kBadResult, kShort, kVersion1, kSilent, kFromStranger };

struct NatPmpKnobs {
  Endpoint at = Endpoint::Of("127.0.0.61", 5351);
  Endpoint stranger = Endpoint::Of("127.0.0.62", 5351);
  uint32_t external_ip = Ipv4("11.77.0.1");
  // The external port given for an internal port: the same one unless this adds something.
  int port_offset = 0;
  // Replies by request number (0 = first request seen); absent numbers are answered properly.
  std::map<int, NatPmpReply> script;
};

class FakeNatPmpGateway {
 public:
  explicit FakeNatPmpGateway(NatPmpKnobs knobs = {});
  ~FakeNatPmpGateway();
  bool Start();
  void Stop();

  struct Request {
    Bytes bytes;
    Endpoint from;
    Clock::time_point when;
  };
  std::vector<Request> requests() const;
  // Waits (bounded) until at least n requests arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // Internal port -> external port of the mappings held now.
  std::map<uint16_t, uint16_t> mappings() const;
  // Sends an address announcement to 127.0.0.1:5350 from the gateway's address (or from the
  // stranger's), carrying `external_ip`.
  bool Announce(uint32_t external_ip, bool from_stranger = false, size_t length = 12, uint8_t opcode = 0x80);

 private:
  void Run();
  NatPmpKnobs knobs_;
  UdpSocket sock_;
  UdpSocket stranger_;
  Waker waker_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> requests_;
  std::map<uint16_t, uint16_t> mappings_;
  Clock::time_point started_ = Clock::now();
};

}  // namespace peer
