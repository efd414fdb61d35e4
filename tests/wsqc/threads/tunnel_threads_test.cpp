// The tunnel list shared by three threads: the tunnel thread creating, reading, closing and
// freeing tunnels; an engine stand-in asking for tunnels, writing through them, looking them up and
// releasing them; and a third thread driving private tunnels of its own. Built under
// ThreadSanitizer in CI, where any data race fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/P2Pc.h"
#include "camera_codec.h"
#include "base/config.h"
#include "fake_relay.h"
#include "base/log.h"
#include "peer_net.h"
#include "peer_wire.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"
#include "wsqc/engine_state.h"
#include "wsqc/tunnel_link.h"

namespace {

using namespace std::chrono_literals;
using peer::Bytes;

Bytes CreateRequest(uint32_t id, uint32_t n) {
  const uint8_t osr[4] = {0x51, 0x52, 0x53, static_cast<uint8_t>(n)};
  RegisterTunnelRequest(id, osr);
  HTTP_RELAY_FORMAT_T rec{};
  rec.len = 40;
  rec.op = 0xD0;
  rec.ver = 1;
  rec.sender = 0x88;
  rec.cam_id[0] = 1;
  rec.cam_id[1] = 2;
  rec.cam_id[2] = static_cast<uint8_t>(n);
  memcpy(rec.osr_id, osr, 4);
  rec.relay_ip = peer::Ipv4("127.0.0.3");
  rec.relay_port = 8000;
  Bytes d(50);
  TUNNEL_THREAD_PKT_HDR_T h{id, 0x22, 0xD0, 1, 0, 0x99, 0};
  tunnel_hdr_write(d.data(), 10, &h);
  http_relay_write(d.data() + 10, 40, &rec);
  return d;
}

Bytes RelayRequest(uint32_t id) {
  peer::Header hd;
  hd.op = 35;
  hd.sender = 0x88;
  hd.cam_id = {1, 2, 3};
  Bytes pkt = peer::Build(hd, {}, 40);
  Bytes d(10);
  TUNNEL_THREAD_PKT_HDR_T h{id, 0x22, 35, 1, 0, 0x99, 1};
  tunnel_hdr_write(d.data(), 10, &h);
  d.insert(d.end(), pkt.begin(), pkt.end());
  return d;
}

// The settings, the stop flag and the log filter go back as they were after each test.
class TunnelThreads : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
};

TEST_F(TunnelThreads, ListSharedByTheTunnelThreadTheEngineAndAPrivateUser) {
  SetCurrentSettings(Settings{});
  debugFilter = 0;
  goDie = 0;
  peer::RelayKnobs k;
  k.listen = {peer::Endpoint::Of("127.0.0.3", 8000)};
  k.rendezvous_service = true;
  k.relay_ip = peer::Ipv4("127.0.0.4");
  k.relay_port = 9000;
  peer::FakeRelay relay(k);
  ASSERT_TRUE(relay.start());

  std::thread tunnel_thread(RunTunnelService);
  for (int i = 0; i < 400 && !TunnelThreadServing(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(TunnelThreadServing());

  std::atomic<bool> done{false};
  std::atomic<int> private_rounds{0};
  std::thread private_user([&] {
    while (!done) {
      tunnel *t = tunnel_connect_private("127.0.0.3", 8000);
      if (t == nullptr) continue;
      const Bytes req = peer::Scrambled(peer::Build(peer::Header{0, 0, 35, 1, 0x88, {}, {}, {}}, {}, 40));
      tunnel_write_for_seperate(t, req.data(), req.size());
      for (int i = 0; i < 50 && tunnel_read_for_seperate(t) == 0; ++i) std::this_thread::sleep_for(2ms);
      ReleaseTunnel(t, "private user done");
      tunnel_destroy(t);
      ++private_rounds;
    }
  });

  // The engine stand-in's socket is a tunnel link, the only kind of sender the thread takes.
  tunnel_link::LinkSocket engine;
  ASSERT_TRUE(engine.OpenLink());
  const peer::Endpoint thread_at{peer::Ipv4("127.0.0.1"), TUNNEL_THREAD_LISTEN_PORT.load()};
  std::set<uint32_t> created;
  int answers = 0;
  for (uint32_t round = 0; round < 30; ++round) {
    const uint32_t id = NewTunnelId();
    ASSERT_TRUE(engine.SendTo(CreateRequest(id, round), thread_at));
    // A relay answer of the round before may still be on its way (a slow thread under the race
    // checker): the create's own answer is the one marked D1.
    auto a = engine.ReceiveWithin(5s);
    while (a.has_value() && (a->bytes.size() < 4 || a->bytes[3] != 0xD1)) {
      ++answers;
      a = engine.ReceiveWithin(5s);
    }
    ASSERT_TRUE(a.has_value()) << "no create answer in round " << round;
    created.insert(id);
    for (int i = 0; i < 5; ++i) engine.SendTo(RelayRequest(id), thread_at);
    while (auto d = engine.ReceiveWithin(20ms)) ++answers;
    EXPECT_TRUE(TunnelAlive(id));
    // Every other tunnel is let go at once; lookups of the others race the thread's walks.
    if (round % 2 == 0) {
      EXPECT_TRUE(ReleaseTunnelByID(id, "engine done"));
    }
    for (uint32_t other : created) (void)FindTunnelbyTunnelID(other);
  }
  for (uint32_t id : created) ReleaseTunnelByID(id, "engine stop");
  for (int i = 0; i < 200 && TunnelListSize() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(TunnelListSize(), 0) << "released tunnels are freed by their thread";
  EXPECT_GT(answers, 30) << "relay answers came back through the tunnels meanwhile";

  done = true;
  private_user.join();
  EXPECT_GT(private_rounds.load(), 0);
  StopTunnelService();
  tunnel_thread.join();
  relay.stop();
}

}  // namespace
