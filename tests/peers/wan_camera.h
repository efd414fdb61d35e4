// A camera behind a home router, with the work a camera does towards the Internet on top of the
// fake camera's protocol: it finds out what its router does, signs in to its rendezvous servers,
// answers the port information they pass on, punches towards the engine and keeps a link to its
// relay. Everything here is one camera's behaviour; the servers' side is camera_registry.h.
//
// What this assumes of a real camera (the engine's protocol leaves the camera's side open):
// - NAT type: it asks three STUN servers (port 3478) from one socket and reports, in the engine's
//   codes, 10 when it sees its own address, 3 when every server sees one mapping, 4 when they see
//   different ones, 0 when none answers.
// - Router mapping: it asks its gateway for NAT-PMP first, then UPnP (the upnpc client, unless the
//   router refuses a search on its SSDP port outright), and maps
//   its media port to the same external port, but only where the router's outside address is the
//   address the STUN servers see (behind a second router a mapping reaches nobody). A mapped
//   camera reports NAT type 10 and the UPnP flag, as a mapped engine does.
// - Sign-in: every few seconds (5 here; the servers drop a sign-in older than 40 s) from its media
//   socket to each of its three servers, so each server holds the router mapping of that socket
//   towards itself and the sign-ins keep those mappings open.
// - Port information passed on by the server holding it arrives on the media socket; the camera
//   answers it to that server with its LAN and WAN addresses (the WAN as that server saw it, or the
//   mapped port), its NAT type and function version, and sends its own TRY_OP from the media socket
//   to the WAN address and port the engine predicted (bytes 15-20 of the request) six times 300 ms
//   apart, so that its router lets the engine's probe and everything after it in.
// - Play: fast connect with robust media by default; the stream starts 20 ms after the play is
//   confirmed.
// - Relay: it keeps an HTTP tunnel of its own open to its relay (TCP 8000, else 80), says who it
//   is in the first frame and serves each engine tunnel the relay pairs with it like a camera on
//   UDP; a camera whose UDP does not get out signs in through this link alone.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_registry.h"
#include "fake_camera.h"
#include "peer_net.h"

namespace peer {

struct WanCameraKnobs {
  std::string camera_id = "123045256";
  std::string password = "1234";
  uint32_t lan_ip = 0;   // the camera's address on its LAN
  uint32_t gateway = 0;  // its router's LAN address (NAT-PMP goes there)
  std::array<Endpoint, 3> servers;    // the rendezvous servers' first UDP ports
  std::vector<uint32_t> stun_servers;  // asked on port 3478
  Endpoint relay;                      // TCP; port 80 is tried when this one refuses
  std::chrono::milliseconds sign_in_every{5000};
  uint8_t function_version = 0x44;  // fast connect
  bool robust = true;               // robust media
  uint8_t model_id = 5;
};

// What the camera found out about its surroundings.
struct CameraSurroundings {
  uint8_t nat_type = 0;
  uint32_t wan_ip = 0;         // as the STUN servers see it (0: none answered)
  std::string mapping;         // "", "UPnP" or "NAT-PMP"
  uint16_t mapped_port = 0;
  std::string mapping_note;    // why a mapping was not made or not used
};

class WanCameraSide;
class CameraRelayLink;

class WanCamera {
 public:
  explicit WanCamera(WanCameraKnobs knobs);
  ~WanCamera();
  WanCamera(const WanCamera &) = delete;
  WanCamera &operator=(const WanCamera &) = delete;

  // Finds out what the router does, starts the camera, its sign-ins and its relay link. Runs (and
  // must be called) on a thread inside the camera's network namespace: every socket and thread of
  // the camera is made there. False when the camera's sockets cannot be bound.
  bool Start();
  void Stop();

  const CameraSurroundings &surroundings() const { return found_; }
  FakeCamera &camera() { return *camera_; }
  // A server answered a sign-in over UDP, or the relay link said hello.
  bool signed_in() const;
  bool link_up() const;
  // How many engines the camera has probed on its own.
  int own_probes() const;

 private:
  void Discover();

  WanCameraKnobs knobs_;
  CameraSurroundings found_;
  std::shared_ptr<WanCameraSide> side_;
  std::unique_ptr<FakeCamera> camera_;
  std::unique_ptr<CameraRelayLink> link_;
};

}  // namespace peer
