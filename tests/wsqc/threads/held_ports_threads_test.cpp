// The engine's loopback ports when another user's engine on this machine already holds the
// configured ones: the tunnel thread and the UPnP request server and requester bind other ports,
// announce what they bound, and every sender of the engine aims there; a stranger's socket at a
// configured port never receives a datagram, nor does one at a port the engine has let go. The
// threads serve while the test's thread sends, so this is built under ThreadSanitizer in CI too.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/log.h"
#include "core/P2Pc.h"
#include "core/p2pc_utility.h"
#include "fake_relay.h"
#include "peer_net.h"
#include "traversal/net_watch.h"
#include "traversal/upnp_call.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"
#include "wsqc/engine_state.h"

namespace {

using namespace std::chrono_literals;
using peer::Bytes;

std::mutex g_log_mutex;
std::vector<std::string> g_log;
void Sink(const char *line, size_t len) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.emplace_back(line, len);
}
bool Logged(const std::string &what) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  for (const std::string &l : g_log)
    if (l.find(what) != std::string::npos) return true;
  return false;
}

template <class Pred>
bool WaitFor(Pred done, std::chrono::milliseconds bound = 10s) {
  for (auto end = std::chrono::steady_clock::now() + bound; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Sockets of another process on 127.0.0.1, one per port it holds. Datagrams reach a loopback
// socket within the sender's call, so what has not arrived once the engine's sends are done never
// will.
class Strangers {
 public:
  void Hold(uint16_t port) {
    if (ports_.count(port) != 0) return;
    auto s = std::make_unique<peer::UdpSocket>();
    ASSERT_TRUE(s->Bind(peer::Endpoint::Of("127.0.0.1", port))) << "port " << port << " is free for the stranger";
    ports_.insert(port);
    sockets_.push_back(std::move(s));
  }
  bool Holds(uint16_t port) const { return ports_.count(port) != 0; }
  // The ports at which a datagram arrived.
  std::vector<uint16_t> Reached() const {
    std::vector<uint16_t> reached;
    for (const auto &s : sockets_)
      if (s->Receive().has_value()) reached.push_back(s->Local().port);
    return reached;
  }

 private:
  std::set<uint16_t> ports_;
  std::vector<std::unique_ptr<peer::UdpSocket>> sockets_;
};

class HeldPorts : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    SetCurrentSettings(Settings{});
    goDie = 0;
    {
      std::lock_guard<std::mutex> lock(g_log_mutex);
      g_log.clear();
    }
    SetLogSink(Sink);
  }
};

// ---- The tunnel thread ----------------------------------------------------------------------------

// A CREATE for tunnel `id` to the relay at 127.0.0.3:8000, behind the tunnel-thread header.
Bytes Create(uint32_t id) {
  const uint8_t osr[4] = {0x61, 0x62, 0x63, static_cast<uint8_t>(id)};
  RegisterTunnelRequest(id, osr);
  HTTP_RELAY_FORMAT_T rec{};
  rec.len = 40;
  rec.op = 0xD0;
  rec.ver = 1;
  rec.sender = 0x88;
  rec.cam_id[0] = 1;
  rec.cam_id[1] = 2;
  rec.cam_id[2] = 3;
  memcpy(rec.osr_id, osr, 4);
  rec.relay_ip = peer::Ipv4("127.0.0.3");
  rec.relay_port = 8000;
  Bytes d(50);
  TUNNEL_THREAD_PKT_HDR_T h{id, 0x22, 0xD0, 1, 0, 0x99, 0};
  tunnel_hdr_write(d.data(), 10, &h);
  http_relay_write(d.data() + 10, 40, &rec);
  return d;
}

// The thread's answer on a link's socket, or empty.
Bytes AnswerOn(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return {};
  Bytes b(2048);
  const ssize_t n = recv(fd, b.data(), b.size(), MSG_DONTWAIT);
  b.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return b;
}

TEST_F(HeldPorts, TheTunnelThreadServesOnThePortItBoundAndLinksSendOnlyThere) {
  const struct {
    const char *name;
    int taken;  // ports held from 6040 on
    uint16_t expected;  // 0: one the kernel chose
  } rows[] = {
      {"nothing taken", 0, 6040},
      {"the configured port taken", 1, 6041},
      {"all but the walk's last port taken", kTunnelThreadBindTries - 1, 6060},
      {"every port of the walk taken", kTunnelThreadBindTries, 0},
  };
  uint32_t id = 0x7100;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Strangers strangers;
    for (int i = 0; i < row.taken; ++i) strangers.Hold(static_cast<uint16_t>(kTunnelThreadPortDefault + i));
    peer::TunnelListener relay;
    ASSERT_TRUE(relay.Listen(peer::Endpoint::Of("127.0.0.3", 8000)));
    goDie = 0;
    std::thread thread(RunTunnelService);
    ASSERT_TRUE(WaitFor([] { return TunnelThreadServing(); }));
    const uint16_t port = TUNNEL_THREAD_LISTEN_PORT.load();
    if (row.expected != 0) {
      EXPECT_EQ(port, row.expected);
    } else {
      EXPECT_FALSE(strangers.Holds(port));
      EXPECT_TRUE(port < kTunnelThreadPortDefault || port >= kTunnelThreadPortDefault + kTunnelThreadBindTries) << port;
      EXPECT_TRUE(Logged("bind htsock failed over 20 times"));
      EXPECT_TRUE(Logged("serving on port " + std::to_string(port)));
    }

    // The engine's sender reaches the thread where it serves: the thread opens the tunnel and
    // answers the link.
    SOCKFD_INFO_NAME slot{};
    ++id;
    const Bytes create = Create(id);
    ASSERT_EQ(SendPkt2TunnelThread(&slot, create.data(), static_cast<uint32_t>(create.size())), 0);
    const auto accepted = relay.Accept(10s);
    ASSERT_NE(accepted, nullptr);
    const Bytes answer = AnswerOn(slot.sockfd);
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(answer[3], 0xD1);
    EXPECT_TRUE(TunnelAlive(id));
    ReleaseTunnelByID(id, "test done");
    SVCloseSockFD(slot.sockfd);

    StopTunnelService();
    thread.join();
    EXPECT_FALSE(TunnelThreadServing());
    EXPECT_EQ(TUNNEL_THREAD_LISTEN_PORT.load(), 0);

    // Once the thread has let its port go, someone else may take it: nothing more goes there.
    if (!strangers.Holds(port)) strangers.Hold(port);
    SOCKFD_INFO_NAME late{};
    EXPECT_EQ(SendPkt2TunnelThread(&late, create.data(), static_cast<uint32_t>(create.size())), -1);
    EXPECT_EQ(late.sockfd, 0) << "the refused slot is left as it was";
    EXPECT_EQ(strangers.Reached(), std::vector<uint16_t>{});
  }
}

// ---- The UPnP request server and requester -----------------------------------------------------

std::atomic<int> g_adds{0};

class HeldUpnpPorts : public HeldPorts {
 protected:
  void SetUp() override {
    HeldPorts::SetUp();
    g_adds = 0;
    UpnpGatewayOps ops;
    ops.add = [](int, int, const char *, int) {
      ++g_adds;
      return 1;
    };
    SetUpnpGatewayOps(ops);
    InstallNetworkServices();
  }
  void TearDown() override { StopServer(); }
  void StartServer() {
    goDie = 0;
    server_ = std::thread(UpnpcThread);
    ASSERT_TRUE(WaitFor([] { return UpnpServerReady(); }));
  }
  void StopServer() {
    if (!server_.joinable()) return;
    goDie.fetch_or(1);
    StopNetworkServices();
    server_.join();
  }
  std::thread server_;
};

// The ports a walk from `base` draws, in order, for a random source seeded with `seed`.
std::vector<uint16_t> WalkOf(uint32_t seed, uint16_t base, int skip) {
  p2pc_seed_random(seed);
  for (int i = 0; i < skip; ++i) p2pc_rand();
  std::vector<uint16_t> ports;
  for (int i = 0; i < 30; ++i) ports.push_back(static_cast<uint16_t>(p2pc_rand() % 10000 + base));
  return ports;
}

TEST_F(HeldUpnpPorts, RequestsGoToTheServersBoundPortFromTheRequestersBoundPort) {
  constexpr uint16_t kServer = 11131, kRequester = 11130;
  constexpr uint32_t kSeed = 90210;
  const struct {
    const char *name;
    bool server_taken, requester_taken, walks_taken;
  } rows[] = {
      {"nothing taken", false, false, false},
      {"the server's port taken", true, false, false},
      {"the requester's port taken", false, true, false},
      {"both taken", true, true, false},
      {"both and every port of both walks taken", true, true, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Strangers strangers;
    if (row.server_taken) strangers.Hold(kServer);
    if (row.requester_taken) strangers.Hold(kRequester);
    if (row.walks_taken) {
      // The server binds first and draws 30 ports; the requester, bound at the first request,
      // draws the next 30.
      for (uint16_t p : WalkOf(kSeed, kServer, 0)) strangers.Hold(p);
      for (uint16_t p : WalkOf(kSeed, kRequester, 30)) strangers.Hold(p);
      p2pc_seed_random(kSeed);
    }
    ResetUpnpCallState();
    StartServer();
    const uint16_t server = UpnpServerPort();
    EXPECT_FALSE(strangers.Holds(server));
    if (row.server_taken) {
      EXPECT_TRUE(Logged("port 11131 is taken, serving on " + std::to_string(server)));
    } else {
      EXPECT_EQ(server, kServer);
    }

    const int adds = g_adds.load();
    EXPECT_EQ(upnpc_request(UPNP_CODE_ADD, 50000, 40000, "123456789 at 10.77.0.2", 5000, 1), 1);
    EXPECT_EQ(g_adds.load(), adds + 1) << "the server ran the request";
    const uint16_t requester = UpnpCallPort();
    EXPECT_NE(requester, 0);
    EXPECT_FALSE(strangers.Holds(requester));
    if (!row.requester_taken) {
      EXPECT_EQ(requester, kRequester);
    }
    if (row.walks_taken) {
      EXPECT_TRUE(server < kServer || server >= kServer + 10000) << "a port the kernel chose: " << server;
      EXPECT_TRUE(requester < kRequester || requester >= kRequester + 10000) << "a port the kernel chose: " << requester;
    }
    EXPECT_EQ(upnpc_gw_del_port_mapping(50000, 1, 0), 0) << "a delete that waits for nothing";
    EXPECT_EQ(strangers.Reached(), std::vector<uint16_t>{});

    StopServer();
    EXPECT_EQ(UpnpServerPort(), 0);
    EXPECT_EQ(UpnpCallPort(), 0);
    // The ports just let go may be anyone's now; nothing more goes to them.
    strangers.Hold(server);
    strangers.Hold(requester);
    EXPECT_EQ(upnpc_request(UPNP_CODE_ADD, 50001, 40001, "d", 1000, 1), 0);
    EXPECT_EQ(UpnpCallPort(), 0) << "no requester socket without a server";
    EXPECT_EQ(strangers.Reached(), std::vector<uint16_t>{});
  }
}

// An engine start puts the requester back to its setting, but no request leaves before a server
// announces its port: a stranger at either configured port hears nothing.
TEST_F(HeldUpnpPorts, NoRequestLeavesBeforeTheServerHoldsAPort) {
  Strangers strangers;
  strangers.Hold(11131);
  strangers.Hold(11130);
  ResetUpnpCallState();
  int ext = 40000;
  EXPECT_EQ(upnpc_gw_add_port_mapping(40000, &ext, "d", 1), 0);
  EXPECT_EQ(upnpc_gw_del_port_mapping(40000, 1, 0), 0);
  EXPECT_EQ(UpnpCallPort(), 0);
  EXPECT_EQ(strangers.Reached(), std::vector<uint16_t>{});
  EXPECT_EQ(g_adds.load(), 0);
}

}  // namespace
