// Rendezvous servers that cameras sign in to themselves, from behind their routers: what three fake
// rendezvous servers and a relay share about the cameras, and the servers' side of the camera's
// sign-in. The sign-in and its answer are this lab's own forms (what a camera says to its servers
// is none of the engine's business); everything the engine sees is the servers' usual answers.
//
//   camera (media socket)       server i                          engine
//   201 sign-in  ------------>  keeps the source it saw (the camera's router mapping for this
//                <------------  202 with that source              server) and when
//                               200 lookup  <-------------------  lookup: fresh on this server?
//                               4 port info <-------------------  (WAN = the mapping it saw, or
//   4 (sender 0x99) <---------  passed on from the socket the       the router's mapped port)
//   5 ----------------------->  camera signed in to; 5 passed --> back to the engine, who then
//   TRY towards the engine's predicted WAN port (the camera's own)   probes the camera's WAN
//                               35 relay request <--------------  36 naming the relay
//
// A camera whose UDP does not get out signs in only through its link to the relay (the hello of
// fake_relay.h, same form as the sign-in); the servers then hold it as registered now and answer
// port information for it themselves.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "fake_rendezvous.h"
#include "peer_net.h"
#include "peer_wire.h"

namespace peer {

inline constexpr uint8_t kCameraSignInOp = 201;
inline constexpr uint8_t kCameraSignedInOp = 202;

// What a camera tells its servers about itself.
struct CameraSignIn {
  std::array<uint8_t, 3> cam_id{};
  Endpoint lan;              // its media socket on its LAN
  uint16_t mapped_port = 0;  // the external port its router mapped for that socket (0: none)
  uint8_t nat_type = 0;      // the camera's own finding (the engine's NAT type codes)
  bool upnp = false;         // the mapping was made by the router (UPnP or NAT-PMP)
  uint8_t function_version = 0x11;
  uint8_t model_id = 5;
};

// The plain 44-byte sign-in (opcode 201, or kCameraHelloOp on a relay link): bytes 9-12 the LAN
// address, 13-14 the LAN port, 19-20 the mapped port, 21 NAT type, 22 UPnP flag, 23 function
// version, 24 model.
Bytes CameraSignInDatagram(const CameraSignIn &in, uint8_t op, uint8_t seq);
std::optional<CameraSignIn> ReadCameraSignIn(std::span<const uint8_t> plain);
// The server's plain answer (opcode 202, sender 0x99): bytes 9-12 and 13-14 the source it saw.
Bytes CameraSignedInAnswer(std::span<const uint8_t> sign_in, Endpoint seen);
std::optional<Endpoint> ReadCameraSignedIn(std::span<const uint8_t> plain);

class CameraRegistry {
 public:
  // The three servers' addresses, and the relay that 35 names (TCP, port 8000 on the roads to it).
  CameraRegistry(const std::array<uint32_t, 3> &servers, Endpoint relay);

  // Knobs for server `index` (0..2): its address, and every camera request handled here.
  RendezvousKnobs ServerKnobs(int index);
  // For the relay's camera links (RelayKnobs::on_camera_hello).
  void OnLinkHello(const Bytes &hello, Endpoint seen);

  // What passed so far, for a test's report.
  struct Counts {
    int sign_ins = 0;            // over UDP, every server
    int hellos = 0;              // over relay links
    int port_info_passed = 0;    // port information passed on to a camera
    int port_info_answered = 0;  // camera answers passed back to an engine
    int port_info_own = 0;       // answered by a server itself (camera signed in by link only)
    int relay_requests = 0;      // 35 over UDP
  };
  Counts counts() const;
  // Whether server `index` holds a sign-in over UDP of at most `max_age`.
  bool SignedIn(int index, std::chrono::seconds max_age = std::chrono::seconds(40)) const;

 private:
  struct Record {
    CameraSignIn in;
    Endpoint seen;
    size_t port_index = 0;
    Clock::time_point at;
  };
  struct Pending {
    int server = 0;
    size_t port_index = 0;
    Endpoint engine;
    Clock::time_point at;
  };
  using CamId = std::array<uint8_t, 3>;

  bool Handle(int server, size_t port_index, const Datagram &d, const Bytes &p, const RendezvousKnobs::PortSend &send);
  // A UDP sign-in on the server fresher than 40 s, else a link sign-in.
  std::optional<Record> Holding(int server, const CamId &id, bool *via_link) const;
  static CameraRegistration RegistrationOf(const Record &r);

  std::array<uint32_t, 3> servers_;
  Endpoint relay_;
  mutable std::mutex mutex_;
  std::array<std::map<CamId, Record>, 3> udp_;
  std::map<CamId, Record> links_;
  std::map<std::array<uint8_t, 4>, Pending> pending_;  // by the engine's OSR ID
  Counts counts_;
};

}  // namespace peer
