// A fake rendezvous server: one address, UDP ports 27540, 123, 161 and 53 (configurable), and a
// camera registration it shares with the fake camera. Three of them (127.0.0.11, .12, .13) stand in
// for the service the engine locates cameras through.
//
//   engine                       server
//   6  public-address probe ---> 7  (sequence echoed; bytes 6-9 and 10-11 the source it saw)
//   200 lookup (60 bytes) -----> 60-, 48- or 40-byte answer: camera address (0 when not held
//                                here), updated_time little-endian, NAT type, model, UPnP and
//                                not-allowed reason, function version, WAN address, group, ...
//   4  port information -------> 5 with the camera's addresses, or 21
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>
#include <thread>

#include "peer_net.h"
#include "peer_wire.h"

namespace peer {

struct RendezvousKnobs {
  uint32_t ip = Ipv4("127.0.0.11");
  std::array<uint16_t, 4> ports{27540, 123, 161, 53};
  std::set<uint16_t> silent_ports;  // ports that take datagrams and never answer
  // Answers marked kSpoofSource leave from here.
  uint32_t spoof_ip = Ipv4("127.0.0.99");

  CameraRegistration camera;
  LocateFacts locate;  // registered here or not, updated_time, not-allowed reason, answer length

  Answer wan_info = Answer::kAnswer;   // kRefuse counts as silence
  Answer lookup = Answer::kAnswer;     // kRefuse counts as silence
  Answer port_info = Answer::kAnswer;  // kRefuse: 21
  std::chrono::milliseconds delay{0};  // every answer waits this long
  // Faults by request opcode (6, 200, 4): wrong sender, wrong camera ID, from the spoof address, ...
  FaultTable faults;
  // Requests of any other opcode (the relay request 35, ...): the plain answer, scrambled and sent
  // back like the others, or nothing. Unset: such requests are only logged.
  std::function<std::optional<Bytes>(const Bytes &plain)> other;
  // Takes every readable request before the server's own table does: the datagram, its
  // unscrambled form and a sender from the server's sockets (by index into `ports`). True when it
  // was taken; false leaves it to the table. Runs on the server's thread with its lock held.
  using PortSend = std::function<void(size_t port_index, std::span<const uint8_t> wire, Endpoint to)>;
  std::function<bool(size_t port_index, const Datagram &d, const Bytes &plain, const PortSend &send)> intercept;
};

class FakeRendezvous {
 public:
  explicit FakeRendezvous(RendezvousKnobs knobs = {});
  ~FakeRendezvous();
  FakeRendezvous(const FakeRendezvous &) = delete;
  FakeRendezvous &operator=(const FakeRendezvous &) = delete;

  // Binds the four ports and starts the server's thread. False when a bind fails.
  bool start();
  // Stops and joins the thread; answers still waiting on a delay are dropped.
  void stop();

  RendezvousKnobs knobs() const;
  void set_knobs(RendezvousKnobs knobs);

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

// A lookup or port-information request answered as a server that knows the registrations `find`
// gives (null: no camera registered the ID the request names, and the answer says so). False for
// any other request, which the server's own table answers.
using FindRegistration = std::function<const CameraRegistration *(std::span<const uint8_t, 3> cam_id)>;
bool AnswerLookup(const LocateFacts &facts, size_t port_index, const Datagram &d, const Bytes &p,
                  const FindRegistration &find, const RendezvousKnobs::PortSend &send);

// Knobs for the usual three servers, .11, .12 and .13, all knowing the camera; `holder` (0..2) is
// the one the camera registered on `updated_time` seconds ago, or none with a negative holder.
std::array<RendezvousKnobs, 3> ThreeServers(const CameraRegistration &camera, int holder, uint32_t updated_time = 5);
// The same three servers knowing several cameras: a lookup or port information for one of them
// is answered with its own registration, for any other ID as a camera nobody holds.
std::array<RendezvousKnobs, 3> ThreeServers(const std::vector<CameraRegistration> &cameras, int holder,
                                            uint32_t updated_time = 5);

}  // namespace peer
