// The tunnel thread running on its own: a test socket on 127.0.0.1, marked as the engine marks its
// tunnel links, stands in for the engine's tunnel-link slots and sends header datagrams to the
// thread's port; the relays are the fake relay's
// listener layer on 127.0.0.3 (and 127.0.0.4, dropped by nftables, for one that never answers).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/P2Pc.h"
#include "base/config.h"
#include "fake_relay.h"
#include "base/log.h"
#include "lookup/online_status.h"
#include "core/p2pc_utility.h"
#include "peer_net.h"
#include "peer_wire.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"
#include "wsqc/engine_state.h"
#include "wsqc/tunnel_link.h"

namespace {

using namespace std::chrono_literals;
using peer::Bytes;

std::vector<std::string> &Logged() {
  static std::vector<std::string> lines;
  return lines;
}
std::mutex &LogMutex() {
  static std::mutex m;
  return m;
}
void Sink(const char *line, size_t len) {
  std::lock_guard lock(LogMutex());
  Logged().emplace_back(line, len);
}
bool LoggedContains(const std::string &what) {
  std::lock_guard lock(LogMutex());
  for (const std::string &l : Logged())
    if (l.find(what) != std::string::npos) return true;
  return false;
}

class TunnelThreadRun : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    SetCurrentSettings(Settings{});
    SetLogSink(Sink);
    Logged().clear();
    goDie = 0;
    ASSERT_TRUE(engine_.OpenLink());
  }
  void TearDown() override {
    StopThread();
    DestroyAllTunnels();
    engine_.CloseLink();
    SetLogSink(nullptr);
    // Deleting one end of a veth pair deletes both, with their addresses.
    for (const std::string &link : links_) (void)system(("ip link del " + link + " 2>/dev/null").c_str());
  }
  std::vector<std::string> links_;
  void StartThread() {
    thread_ = std::thread(RunTunnelService);
    for (int i = 0; i < 200 && !TunnelThreadServing(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(TunnelThreadServing());
  }
  void StopThread() {
    if (!thread_.joinable()) return;
    StopTunnelService();
    thread_.join();
  }
  peer::Endpoint ThreadAt() const { return peer::Endpoint{peer::Ipv4("127.0.0.1"), TUNNEL_THREAD_LISTEN_PORT.load()}; }

  Bytes Create(uint32_t id, const char *relay, uint16_t port, uint8_t osr_last) {
    const uint8_t osr[4] = {0x10, 0x20, 0x30, osr_last};
    RegisterTunnelRequest(id, osr);
    HTTP_RELAY_FORMAT_T rec{};
    rec.len = 40;
    rec.op = 0xD0;
    rec.ver = 1;
    rec.sender = 0x88;
    rec.cam_id[0] = 122;
    rec.cam_id[1] = 44;
    rec.cam_id[2] = 255;
    memcpy(rec.osr_id, osr, 4);
    rec.relay_ip = peer::Ipv4(relay);
    rec.relay_port = port;
    Bytes d(50);
    TUNNEL_THREAD_PKT_HDR_T h{id, 0x22, 0xD0, 1, 0, 0xAA, 0};
    tunnel_hdr_write(d.data(), 10, &h);
    http_relay_write(d.data() + 10, 40, &rec);
    return d;
  }
  void Send(const Bytes &d) { ASSERT_TRUE(engine_.SendTo(d, ThreadAt())); }
  std::optional<peer::Datagram> Answer(std::chrono::milliseconds wait = 3s) { return engine_.ReceiveWithin(wait); }

  tunnel_link::LinkSocket engine_;
  std::thread thread_;
};

TEST_F(TunnelThreadRun, NothingOn8000PutsBothConnectionsOnPort80) {
  peer::TunnelListener relay;
  ASSERT_TRUE(relay.Listen(peer::Endpoint::Of("127.0.0.3", 80)));
  StartThread();
  Send(Create(0x111, "127.0.0.3", 8000, 1));
  auto tunnel = relay.Accept(5s);
  ASSERT_NE(tunnel, nullptr);
  EXPECT_EQ(relay.accepted_per_listener()[0], 2) << "POST and GET both on 80";
  EXPECT_TRUE(tunnel->post_head().exact);
  EXPECT_TRUE(tunnel->get_head().exact);
  EXPECT_EQ(tunnel->get_head().host, "127.0.0.3");
  auto a = Answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bytes.size(), 40u);
  EXPECT_EQ(a->bytes[3], 0xD1);
  EXPECT_EQ(a->bytes[5], 0x22);
  EXPECT_TRUE(TunnelAlive(0x111));
}

TEST_F(TunnelThreadRun, ADeadRelayFailsInTheBackgroundWhileAnotherTunnelKeepsDelivering) {
  // Everything sent to 127.0.0.4 is dropped, as with a relay whose packets are lost: every connect
  // waits for an answer that never comes. The table lives in this test's own namespace.
  ASSERT_EQ(system("nft add table ip deadrelay && "
                   "nft add chain ip deadrelay in '{ type filter hook input priority 0; }' && "
                   "nft add rule ip deadrelay in ip daddr 127.0.0.4 drop"),
            0)
      << "nftables is needed (nft)";
  peer::TunnelListener relay;
  ASSERT_TRUE(relay.Listen(peer::Endpoint::Of("127.0.0.3", 8000)));
  StartThread();
  Send(Create(0xA, "127.0.0.3", 8000, 1));
  auto a_tunnel = relay.Accept(5s);
  ASSERT_NE(a_tunnel, nullptr);
  auto ok = Answer();
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->bytes[3], 0xD1);

  Send(Create(0xB, "127.0.0.4", 8000, 2));
  // Tunnel A goes on: its payloads keep arriving while B's creation waits.
  int data_before_fail = 0;
  bool failed = false;
  peer::Header h;
  h.op = 125;
  h.sender = 0x77;
  const Bytes answer = peer::Scrambled(peer::Build(h));
  for (int i = 0; i < 200 && !failed; ++i) {
    ASSERT_TRUE(a_tunnel->Write(peer::TunnelFrame(peer::kTunData, answer)));
    while (auto d = engine_.ReceiveWithin(40ms)) {
      if (d->bytes.size() == 40 && d->bytes[3] == 0xD2) {
        failed = true;
        break;
      }
      ++data_before_fail;
    }
  }
  EXPECT_TRUE(failed) << "both ports dead: creation fails";
  EXPECT_GT(data_before_fail, 10) << "tunnel A was served while B was being created";
  EXPECT_FALSE(TunnelAlive(0xB));
  EXPECT_EQ(system("nft delete table ip deadrelay"), 0);
}

TEST_F(TunnelThreadRun, ARepeatedCreationMakesOneTunnel) {
  peer::TunnelListener relay;
  ASSERT_TRUE(relay.Listen(peer::Endpoint::Of("127.0.0.3", 8000)));
  StartThread();
  const Bytes d = Create(0x222, "127.0.0.3", 8000, 3);
  Send(d);
  Send(d);  // while the first is still being created: ignored
  auto t = relay.Accept(5s);
  ASSERT_NE(t, nullptr);
  auto first = Answer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes[3], 0xD1);
  Send(d);  // once it is there: answered again
  auto again = Answer();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes[3], 0xD1);
  EXPECT_EQ(relay.Accept(300ms), nullptr) << "no second tunnel";
  EXPECT_EQ(TunnelListSize(), 1);
}

TEST_F(TunnelThreadRun, ARelayClosingItsTunnelReachesTheEngineAsCloseAndRelease) {
  peer::TunnelListener relay;
  ASSERT_TRUE(relay.Listen(peer::Endpoint::Of("127.0.0.3", 8000)));
  StartThread();
  Send(Create(0x333, "127.0.0.3", 8000, 4));
  auto t = relay.Accept(5s);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Answer());
  t->Close();
  auto close_op = Answer();
  ASSERT_TRUE(close_op);
  EXPECT_EQ(close_op->bytes.size(), 32u);
  EXPECT_EQ(close_op->bytes[3], 123);
  EXPECT_EQ(close_op->bytes[5], 0x22);
  for (int i = 0; i < 100 && TunnelListSize() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(TunnelAlive(0x333));
  EXPECT_EQ(TunnelListSize(), 0) << "destroyed on the thread's next pass";
}

// A tunnel CREATE opens a connection to whatever relay it names, and a datagram for a tunnel
// writes into a camera's: only the engine's own tunnel links may send either. From any other
// socket, another address's or one on 127.0.0.1 itself, the thread drops it unanswered and counts
// it; so it does from a socket that took over the port of a link the engine has closed.
TEST_F(TunnelThreadRun, OnlyTheEnginesTunnelLinksAreHeard) {
  // A link the engine opened and closed again; its port, and its descriptor's number (the lowest
  // free one again), go to a socket that is no link. Made before the thread runs, which opens
  // descriptors of its own.
  tunnel_link::LinkSocket closed;
  ASSERT_TRUE(closed.OpenLink());
  const uint16_t closed_port = closed.Local().port;
  const int closed_fd = closed.fd();
  closed.CloseLink();
  peer::UdpSocket heir;
  ASSERT_TRUE(heir.Bind(peer::Endpoint::Of("127.0.0.1", closed_port)));
  ASSERT_EQ(heir.fd(), closed_fd) << "the closed link's descriptor number went elsewhere";

  peer::TunnelListener relay;
  ASSERT_TRUE(relay.Listen(peer::Endpoint::Of("127.0.0.3", 8000)));
  StartThread();
  links_.push_back("tt0");
  ASSERT_EQ(system("ip link add tt0 type veth peer name tt0p && ip addr add 10.77.0.1/24 dev tt0 && "
                   "ip link set tt0 up && ip link set tt0p up"),
            0);
  struct Stranger {
    const char *name;
    int fd;
    uint16_t port;
  };
  peer::UdpSocket outsider, neighbour, other_loopback;
  ASSERT_TRUE(outsider.Bind(peer::Endpoint::Of("10.77.0.1", 0)));
  ASSERT_TRUE(neighbour.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  ASSERT_TRUE(other_loopback.Bind(peer::Endpoint::Of("127.0.0.2", 0)));
  const Stranger strangers[] = {
      {"another address", outsider.fd(), outsider.Local().port},
      {"another socket on 127.0.0.1", neighbour.fd(), neighbour.Local().port},
      {"another loopback address", other_loopback.fd(), other_loopback.Local().port},
      {"a socket at a closed link's port and descriptor", closed_fd, closed_port},
  };
  uint32_t id = 0x440;
  for (const Stranger &s : strangers) {
    SCOPED_TRACE(s.name);
    ++id;
    const uint64_t dropped = LoopbackDropCounts().tunnel_thread.load();
    const Bytes d = Create(id, "127.0.0.3", 8000, static_cast<uint8_t>(id));
    const sockaddr_in to{AF_INET, htons(TUNNEL_THREAD_LISTEN_PORT.load()), {htonl(INADDR_LOOPBACK)}, {}};
    ASSERT_EQ(sendto(s.fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
    for (int i = 0; i < 200 && LoopbackDropCounts().tunnel_thread.load() == dropped; ++i)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(LoopbackDropCounts().tunnel_thread.load(), dropped + 1);
    EXPECT_TRUE(LoggedContains(":" + std::to_string(s.port) + " dropped, not a tunnel link"));
  }
  EXPECT_EQ(relay.Accept(300ms), nullptr) << "no stranger's CREATE reached a relay";
  EXPECT_EQ(TunnelListSize(), 0);
  for (peer::UdpSocket *u : {&outsider, &neighbour, &other_loopback, &heir})
    EXPECT_FALSE(u->ReceiveWithin(0ms).has_value()) << "not even a refusal goes back";

  // The same CREATE from the engine's link is served.
  const uint64_t dropped = LoopbackDropCounts().tunnel_thread.load();
  Send(Create(0x450, "127.0.0.3", 8000, 0x50));
  auto tunnel = relay.Accept(5s);
  ASSERT_NE(tunnel, nullptr);
  auto a = Answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bytes[3], 0xD1);
  EXPECT_TRUE(TunnelAlive(0x450));
  EXPECT_EQ(LoopbackDropCounts().tunnel_thread.load(), dropped);
}

TEST_F(TunnelThreadRun, TheOnlineCheckDrivesAPrivateTunnelTheThreadNeverTouches) {
  peer::TunnelListener relay;
  ASSERT_TRUE(relay.Listen(peer::Endpoint::Of("127.0.0.3", 8000)));
  InstallTunnelService();
  const OnlineTunnelOps ops = GetOnlineTunnelOps();
  ASSERT_NE(ops.open, nullptr);
  EXPECT_EQ(ops.open(peer::Ipv4("127.0.0.3"), 8000), nullptr) << "no tunnel while the service is not running";
  StartThread();
  void *t = nullptr;
  std::thread opener([&] { t = ops.open(peer::Ipv4("127.0.0.3"), 8000); });
  auto accepted = relay.Accept(5s);
  opener.join();
  ASSERT_NE(accepted, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TunnelListSize(), 0) << "not on the thread's list";
  const Bytes question{1, 2, 3};
  EXPECT_EQ(ops.write(t, question.data(), question.size()), 1);
  auto f = accepted->ReadFrame(2s);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, question);
  ASSERT_TRUE(accepted->Write(peer::TunnelFrame(peer::kTunData, Bytes{9, 8})));
  uint8_t buf[16];
  int n = 0;
  for (int i = 0; i < 100 && n == 0; ++i) {
    n = ops.read(t, buf, sizeof buf);
    if (n == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(n, 2);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{9, 8}));
  ops.release(t, "done");
  auto close_frame = accepted->ReadFrame(2s);
  ASSERT_TRUE(close_frame);
  EXPECT_EQ(close_frame->code, peer::kTunClose);
  UninstallTunnelHandling();
}

}  // namespace
