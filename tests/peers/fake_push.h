// A fake push-notification server: one address at the push port (27545), taking the engine's
// registration datagrams and answering each with a scrambled datagram whose byte 5 is the push
// sender 0x55, as scripted: answer, stay silent, answer twice, or answer from a stranger's address.
// Three of them (127.0.0.11, .12, .13) stand beside the fake rendezvous servers.
//
//   engine                           push server
//   registration (298 bytes, or the  ---> 16-byte answer: key, 16, the registration's sequence,
//   V7 form of 424 + ...)                 its opcode, version 1, 0x55, the camera ID, then zeros
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "peer_net.h"

namespace peer {

constexpr uint16_t kPushPort = 27545;
constexpr uint8_t kSenderPush = 0x55;

enum class PushAnswer : uint8_t {
  kAnswer,     // one answer from its own address
  kSilent,     // takes the registration, never answers
  kDuplicate,  // the same answer twice
  kFromSpoof,  // the answer leaves from the spoof address (a stranger to the engine)
};

struct PushKnobs {
  uint32_t ip = Ipv4("127.0.0.11");
  uint16_t port = kPushPort;
  uint32_t spoof_ip = Ipv4("127.0.0.99");
  PushAnswer answer = PushAnswer::kAnswer;
};

class FakePushServer {
 public:
  explicit FakePushServer(PushKnobs knobs = {});
  ~FakePushServer();
  FakePushServer(const FakePushServer &) = delete;
  FakePushServer &operator=(const FakePushServer &) = delete;

  // Binds the port and starts the server's thread. False when the bind fails.
  bool start();
  void stop();

  PushKnobs knobs() const;
  void set_knobs(PushKnobs knobs);

  // Every datagram the server took, `plain` unscrambled (empty when the checksum failed).
  const ReceivedLog &log() const { return log_; }

 private:
  struct Impl;
  void Run();

  std::unique_ptr<Impl> impl_;
  ReceivedLog log_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

// The answer a push server gives to a plain registration.
Bytes PushAnswerTo(std::span<const uint8_t> plain_registration);

}  // namespace peer
