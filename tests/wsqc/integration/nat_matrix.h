// One pair of the road lab played end to end: the camera service on the public segment (three
// rendezvous servers that cameras sign in to, their tunnel services, a relay that cameras keep
// links to), the camera behind its router, and the engine host (tools/wsqc) with a local-protocol
// client in the viewer's place. Each play goes from PLAY_REQ to the whole fixture stream, byte for
// byte, and a stop; what it saw is a row of the road table.
//
// The host binary: $OSTREL_WSQC, else tools/wsqc beside the tests (or bench) folder of the running
// binary.
#pragma once

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camera_registry.h"
#include "engine_host.h"
#include "fake_relay.h"
#include "fake_rendezvous.h"
#include "local_message.h"
#include "nat_lab.h"
#include "osr_client.h"
#include "peer_wire.h"
#include "ts_fixture.h"
#include "wan_camera.h"

namespace natlab {

// The roads a play can take.
inline constexpr const char *kRoadLan = "LAN";
inline constexpr const char *kRoadDirect = "direct";  // to a camera on a public address
inline constexpr const char *kRoadPunched = "direct punched";
inline constexpr const char *kRoadUpnp = "UPnP mapped";
inline constexpr const char *kRoadNatPmp = "NAT-PMP mapped";
inline constexpr const char *kRoadRelayUdp = "relay over UDP assignment";
inline constexpr const char *kRoadRelayService = "tunnel-service relay";

struct PlayResult {
  bool replied = false;       // the play reply came and was a success
  bool byte_for_byte = false;  // the whole fixture arrived unchanged
  std::string road = "-";
  std::string mapped_by;       // "viewer", "camera" or both, on a mapped road
  double setup_ms = -1;        // PLAY_REQ to the first media datagram at the viewer
  bool stop_reached = false;   // STOP_OP reached the camera after the stop request
  bool close_reached = false;  // CLOSE_OP reached the camera after the stop request
  bool stop_answered = false;  // the stop reply came and said done
  std::string why;             // what went wrong, when something did
  bool played() const { return replied && byte_for_byte; }
};

class RoadPair {
 public:
  static constexpr const char *kCamId = "123045256";
  static constexpr const char *kPassword = "1234";

  ~RoadPair() { Down(); }

  // Builds the lab for the pair and starts everything; waits until the camera has signed in and
  // the engine has learned its surroundings (NAT type, gateway, servers). `why` on failure.
  bool Up(RouterKind viewer, RouterKind camera, std::string *why) {
    if (!lab_.Up(viewer, camera, why)) return false;
    const std::array<uint32_t, 3> servers{peer::Ipv4(road::kServers[0]), peer::Ipv4(road::kServers[1]),
                                          peer::Ipv4(road::kServers[2])};
    const peer::Endpoint relay{peer::Ipv4(road::kRelay), 8000};
    bool started = true;
    RunInNamespace(lab_.inet(), [&] {
      registry_ = std::make_unique<peer::CameraRegistry>(servers, relay);
      for (int i = 0; i < 3; ++i) {
        servers_[i] = std::make_unique<peer::FakeRendezvous>(registry_->ServerKnobs(i));
        started &= servers_[i]->start();
      }
      peer::RelayKnobs service;
      for (const char *a : road::kServers)
        for (uint16_t port : {8000, 80}) service.listen.push_back(peer::Endpoint::Of(a, port));
      service.rendezvous_service = true;
      service.relay_ip = relay.ip;
      service.relay_port = relay.port;
      service.function_version = kCameraFunctionVersion;
      service_ = std::make_unique<peer::FakeRelay>(service);
      started &= service_->start();
      peer::RelayKnobs rk;
      rk.listen = {relay, peer::Endpoint{relay.ip, 80}};
      rk.camera_links = true;
      peer::CameraRegistry *registry = registry_.get();
      rk.on_camera_hello = [registry](const peer::Bytes &hello, peer::Endpoint seen) { registry->OnLinkHello(hello, seen); };
      relay_ = std::make_unique<peer::FakeRelay>(rk);
      started &= relay_->start();
    });
    if (!started) return Fail(why, "the camera service could not bind its addresses");

    std::vector<std::string> env;
    for (int i = 0; i < 3; ++i)
      env.push_back("OSTREL_RENDEZVOUS_" + std::to_string(i + 1) + "_IP=" + road::kServers[i]);
    std::string stun;
    for (int i = 0; i < road::kStunServers; ++i) stun += (i ? "," : "") + road::StunServer(i);
    env.push_back("OSTREL_STUN_SERVERS=" + stun);
    // Behind a router without a UPnP gateway every search of the engine's waits its whole time;
    // there the shortest wait a search allows is as good as any. A gateway keeps the usual wait,
    // so that its answer, which may come as late as the search allows, is not cut off.
    if (viewer != RouterKind::kUpnp && viewer != RouterKind::kDouble) env.push_back("OSTREL_UPNP_SEARCH_WAIT_MS=1000");
    const std::string wsqc = engine_host::WsqcPath();
    if (access(wsqc.c_str(), X_OK) != 0) return Fail(why, "no wsqc host at " + wsqc + " (set OSTREL_WSQC)");
    const auto engine_start = std::chrono::steady_clock::now();
    if (!engine_.Spawn({wsqc, "--viewer-port", "6038", "--engine-port", "6037"}, env, lab_.dir() + "/wsqc.log"))
      return Fail(why, "wsqc did not start");

    // The camera finds out about its router while the engine does the same.
    peer::WanCameraKnobs ck;
    ck.camera_id = kCamId;
    ck.password = kPassword;
    ck.lan_ip = peer::Ipv4(lab_.camera_ip().c_str());
    ck.gateway = peer::Ipv4(lab_.camera_gateway().c_str());
    for (int i = 0; i < 3; ++i) ck.servers[i] = peer::Endpoint::Of(road::kServers[i], 27540);
    for (int i = 0; i < 3; ++i) ck.stun_servers.push_back(peer::Ipv4(road::StunServer(i).c_str()));
    ck.relay = relay;
    ck.function_version = kCameraFunctionVersion;
    bool camera_up = false;
    RunInNamespace(lab_.camera_ns(), [&] {
      camera_ = std::make_unique<peer::WanCamera>(ck);
      camera_up = camera_->Start();
    });
    if (!camera_up) return Fail(why, "the camera could not bind its sockets");
    const bool udp_out = camera_->surroundings().wan_ip != 0;
    if (!engine_host::WaitFor(
            [&] {
              if (!camera_->link_up()) return false;
              if (!udp_out) return true;
              for (int i = 0; i < 3; ++i)
                if (!registry_->SignedIn(i)) return false;
              return true;
            },
            std::chrono::seconds(20)))
      return Fail(why, "the camera never signed in (" + camera_->surroundings().mapping_note + ")");
    // The engine is ready once it has relearned NAT type, gateway and NAT-PMP, and its first
    // probe of the servers (2 s) is over.
    if (!engine_.WaitOutput("wsqc: engine port 6037, viewer port 6038", std::chrono::seconds(10)))
      return Fail(why, "the engine did not bind its ports: " + engine_host::Tail(engine_.Output()));
    if (!engine_.WaitOutput("updated upnp available", std::chrono::seconds(30)))
      return Fail(why, "the engine never learned its surroundings: " + engine_host::Tail(engine_.Output()));
    std::this_thread::sleep_until(engine_start + std::chrono::seconds(3));
    client_ = std::make_unique<peer::OsrClient>(peer::OsrClientOptions{6038, 6037});
    if (!client_->start()) return Fail(why, "the client cannot bind 127.0.0.1:6038");
    return true;
  }

  void Down() {
    if (client_) client_->stop();
    client_.reset();
    engine_.Stop(SIGTERM, std::chrono::seconds(5));
    if (camera_) camera_->Stop();
    camera_.reset();
    if (relay_) relay_->stop();
    if (service_) service_->stop();
    for (auto &s : servers_)
      if (s) s->stop();
    relay_.reset();
    service_.reset();
    for (auto &s : servers_) s.reset();
    registry_.reset();
    lab_.Down();
  }

  // Plays the camera on `window`, takes the whole fixture, then stops the window.
  PlayResult Play(uint8_t window) {
    PlayResult r;
    const peer::Bytes fixture = peer::LoadFixture();
    const size_t engine_mark = engine_.Output().size();
    const size_t camera_mark = camera_->camera().log().Snapshot().size();
    const size_t service_mark = service_->events().size();
    const auto asked = std::chrono::steady_clock::now();
    if (!client_->SendPlay(window, kCamId, kPassword)) {
      r.why = "the play request could not be sent";
      return r;
    }
    auto reply = client_->WaitPlayReply(window, std::chrono::seconds(45));
    if (!reply || reply->failed()) {
      r.why = !reply ? "no play reply"
                     : "play failed, reason " + std::to_string(reply->U8(peer::kVarFailedReason).value_or(0));
      return r;
    }
    r.replied = true;
    if (client_->WaitMediaBytes(window, fixture.size(), std::chrono::seconds(30)))
      r.byte_for_byte = client_->media_bytes(window) == fixture;
    if (!r.byte_for_byte)
      r.why = std::to_string(client_->media_bytes(window).size()) + " of " + std::to_string(fixture.size()) +
              " bytes, " + (client_->media_bytes(window).size() >= fixture.size() ? "not as sent" : "short");
    if (auto first = client_->first_media_time(window))
      r.setup_ms = std::chrono::duration<double, std::milli>(*first - asked).count();
    ReadRoad(engine_mark, camera_mark, service_mark, &r);

    client_->SendStop(window);
    const auto stopped = [&](const std::vector<peer::Received> &log) {
      bool stop = false, close = false;
      for (size_t i = camera_mark; i < log.size(); ++i) {
        const peer::Bytes &p = log[i].plain;
        if (p.size() > 3 && p[3] == peer::kStop) stop = true;
        if (p.size() > 3 && p[3] == peer::kClose) close = true;
      }
      r.stop_reached = stop;
      r.close_reached = close;
      return stop && close;
    };
    camera_->camera().log().WaitUntil(stopped, std::chrono::seconds(5));
    // The window's stop reply (also so that the next play does not meet this one's tail).
    const auto stop_rep = client_->WaitMessage(peer::kMsgStopRep, window, std::chrono::seconds(5));
    r.stop_answered = stop_rep.has_value() && !stop_rep->failed();
    return r;
  }

  std::string EngineTail(size_t n = 4000) const { return engine_host::Tail(engine_.Output(), n); }
  const peer::CameraSurroundings &camera_surroundings() const { return camera_->surroundings(); }
  std::string Describe() const { return lab_.Describe(); }

 private:
  static constexpr uint8_t kCameraFunctionVersion = 0x44;  // fast connect, robust media
  static constexpr uint8_t kRelayRequestOp = 35;

  // Which road the play went: from where the camera took the play request, whether the relay was
  // asked for through a tunnel service, and who mapped a router port.
  void ReadRoad(size_t engine_mark, size_t camera_mark, size_t service_mark, PlayResult *r) const {
    const auto log = camera_->camera().log().Snapshot();
    std::optional<peer::Endpoint> from;
    for (size_t i = camera_mark; i < log.size() && !from; ++i) {
      const peer::Bytes &p = log[i].plain;
      if (p.size() > 3 && (p[3] == peer::kPlayReq || p[3] == peer::kPlayMobileReq)) from = log[i].from;
    }
    if (!from) return;
    if (from->ip == htonl(INADDR_LOOPBACK)) {
      const auto events = service_->events();
      bool via_service = false;
      for (size_t i = service_mark; i < events.size(); ++i)
        if (!events[i].to_engine && events[i].plain.size() > 3 && events[i].plain[3] == kRelayRequestOp)
          via_service = true;
      r->road = via_service ? kRoadRelayService : kRoadRelayUdp;
      return;
    }
    if (from->ip == peer::Ipv4(road::kViewerLan) && lab_.camera_kind() != RouterKind::kPublic) {
      r->road = kRoadLan;
      return;
    }
    const std::string out = engine_.Output().substr(engine_mark);
    const bool viewer_upnp = out.find("UPnP OK! predicted") != std::string::npos;
    const bool viewer_pmp = out.find("[NAT-PMP] OK! predicted") != std::string::npos;
    const std::string &camera_map = camera_->surroundings().mapping;
    if (viewer_upnp || viewer_pmp || !camera_map.empty()) {
      const bool viewer_mapped = viewer_upnp || viewer_pmp;
      const bool pmp = viewer_pmp || camera_map == "NAT-PMP";
      r->road = pmp ? kRoadNatPmp : kRoadUpnp;
      r->mapped_by = viewer_mapped && !camera_map.empty() ? "viewer+camera" : viewer_mapped ? "viewer" : "camera";
      return;
    }
    // A camera on a public address is reached as it is; behind a router it has to punch first.
    r->road = lab_.camera_kind() == RouterKind::kPublic ? kRoadDirect : kRoadPunched;
  }

  static bool Fail(std::string *why, const std::string &what) {
    if (why != nullptr) *why = what;
    return false;
  }

  RoadLab lab_;
  std::unique_ptr<peer::CameraRegistry> registry_;
  std::array<std::unique_ptr<peer::FakeRendezvous>, 3> servers_;
  std::unique_ptr<peer::FakeRelay> service_, relay_;
  std::unique_ptr<peer::WanCamera> camera_;
  engine_host::Child engine_;
  std::unique_ptr<peer::OsrClient> client_;
};

}  // namespace natlab
