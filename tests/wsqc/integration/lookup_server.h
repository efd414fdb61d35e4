// A rendezvous server for the job and online-check tests that knows cameras by ID: it answers the
// public-address probe (6) and lookups (200), a camera it does not hold as not registered, and it
// relays every other datagram to the camera it is told (a job sent to the server that holds the
// camera), sending the camera's answers back to the engine from its own address and port.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "camera_codec.h"
#include "peer_net.h"
#include "peer_wire.h"

namespace jobs_test {

struct Held {
  uint32_t age = 0;
};

struct LookupServer {
  peer::UdpSocket socket;
  peer::UdpSocket relay;  // towards the camera
  std::map<std::string, Held> held;
  peer::Endpoint camera;  // relay target; port 0: no relaying
  peer::Endpoint engine;  // where relayed answers go
  peer::ReceivedLog relayed;
  peer::Waker waker;
  std::thread thread;
  std::atomic<bool> running{false};

  bool Bind(const char *ip, uint16_t port = 27540) {
    return socket.Bind(peer::Endpoint::Of(ip, port)) && relay.Bind(peer::Endpoint::Of(ip, 0));
  }

  void OnRequest(const peer::Datagram &d) {
    auto plain = peer::Unscrambled(d.bytes);
    if (!plain || plain->size() < 9) return;
    const uint8_t op = (*plain)[3];
    peer::Bytes answer;
    if (op == 6) {
      answer = peer::WanInfoAnswer(*plain, d.from);
    } else if (op == 200) {
      std::array<uint8_t, 3> id{(*plain)[6], (*plain)[7], (*plain)[8]};
      peer::CameraRegistration cam;
      cam.cam_id = id;
      cam.model_id = 11;
      cam.lan = peer::Endpoint::Of("192.168.1.50", 11110);
      peer::LocateFacts facts;
      auto it = held.find(peer::CameraIdToText(id));
      facts.registered = it != held.end();
      facts.updated_time = facts.registered ? it->second.age : 0;
      answer = peer::LocateAnswer(*plain, cam, facts);
    } else if (camera.port != 0) {
      engine = d.from;
      relayed.Add({socket.Local(), d.from, d.bytes, *plain, peer::Clock::now()});
      relay.SendTo(d.bytes, camera);
      return;
    } else {
      return;
    }
    socket.SendTo(peer::Scrambled(answer), d.from);
  }

  void Start() {
    running = true;
    thread = std::thread([this] {
      while (running) {
        const int fds[2] = {socket.fd(), relay.fd()};
        const std::vector<bool> ready = peer::PollSockets(fds, waker, std::chrono::milliseconds(50));
        if (ready[0])
          while (auto d = socket.Receive()) OnRequest(*d);
        if (ready[1])
          while (auto d = relay.Receive()) socket.SendTo(d->bytes, engine);
      }
    });
  }
  void Stop() {
    if (!running.exchange(false)) return;
    waker.Wake();
    if (thread.joinable()) thread.join();
  }
  ~LookupServer() { Stop(); }
};

}  // namespace jobs_test
