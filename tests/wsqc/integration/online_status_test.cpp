// The online check: request 19 answered for LAN cameras while it is read, the rest checked by the
// check thread against the fake rendezvous servers on 127.0.0.11-13 (UDP) or through tunnels (a
// scripted tunnel service), ending with one 20 per camera and 145.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "camera_codec.h"
#include "fake_relay.h"
#include "jobs_fixture.h"
#include "lookup_server.h"
#include "local/osr_reply.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"

namespace jobs_test {
namespace {

// Camera IDs as the viewer writes them and as bytes.
constexpr const char *kFresh = "123045256";
// In the tests below, kStale is held by server .12 with age 41, kUnknown by no server, and kOnLan
// only by the auto-search list.
constexpr const char *kStale = "001001002";
constexpr const char *kUnknown = "001001003";
constexpr const char *kOnLan = "001001004";

// Builds a local request of the given type (19 by default, 38 in one test) carrying field 1, then
// one text field 2 for each ID in the order given.
peer::LocalMessageWriter OnlineRequest(std::initializer_list<const char *> ids, uint8_t type = 19) {
  peer::LocalMessageWriter w(type);
  w.Add(1, 1, 6);
  for (const char *id : ids) w.AddText(2, id);
  return w;
}

std::string StatusOf(const peer::LocalMessage &m) { return m.Text(16).value_or("<none>"); }

AUTO_SEARCH_ENTRY_T LanEntry(const char *id) {
  AUTO_SEARCH_ENTRY_T e{};
  ConvertIPCID(id, e.cam_id, true);
  inet_pton(AF_INET, "127.0.0.2", &e.ip);
  e.model_id = 9;
  e.function_version = 0x44;
  strcpy(e.model_name, "LanCam");
  return e;
}

class OnlineCheck : public JobsTest {
 protected:
  // The three rendezvous addresses are the loopback addresses the LookupServers bind in
  // StartServers.
  void Configure(Settings &s) override {
    s.set("rendezvous_1_ip", "127.0.0.11");
    s.set("rendezvous_2_ip", "127.0.0.12");
    s.set("rendezvous_3_ip", "127.0.0.13");
  }
  void SetUp() override {
    JobsTest::SetUp();
    // Rendezvous state is cleared before GetP2pdIPAddress reads the addresses, so each test starts
    // from the ones set in Configure.
    ResetRendezvousState();
    GetP2pdIPAddress();
  }
  void TearDown() override {
    // The servers are stopped before the base teardown.
    for (auto &s : servers_) s->Stop();
    JobsTest::TearDown();
  }

  // Server .11 holds the fresh camera, .12 the stale one (41 s), .13 neither; each knows only
  // its own camera.
  void StartServers() {
    // Ages 5 and 41 separate the fresh camera from the stale one; the third server's map stays
    // empty.
    std::map<std::string, Held> by_server[3];
    by_server[0][kFresh] = {5};
    by_server[1][kStale] = {41};
    const char *ips[3] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
    for (int i = 0; i < 3; ++i) {
      auto s = std::make_unique<LookupServer>();
      ASSERT_TRUE(s->Bind(ips[i]));
      s->held = by_server[i];
      servers_.push_back(std::move(s));
    }
    // Every server is bound before any of them starts answering.
    for (auto &s : servers_) s->Start();
  }
  // Every datagram on the viewer's port until the check has ended.
  std::vector<peer::LocalMessage> NoticesUntilDone() {
    // Joining first means every notice from the check thread is already queued. The loop then
    // drains with 100 ms waits until one wait comes back empty.
    JoinOnlineStatusCheck();
    std::vector<peer::LocalMessage> out;
    while (auto m = Message(100)) out.push_back(*m);
    return out;
  }

  std::vector<std::unique_ptr<LookupServer>> servers_;
};

TEST_F(OnlineCheck, LanCamerasAtOnceServersFreshOnlyTheRestOfflineThen145) {
  StartServers();
  // The LAN camera is answered while the request is being read, so Message(0) finds its reply
  // without waiting.
  ASSERT_TRUE(AddToAutoSearchList(LanEntry(kOnLan)));
  SendRequest(OnlineRequest({kOnLan, kFresh, kStale, kUnknown}).Finish());
  auto lan = Message(0);
  ASSERT_TRUE(lan.has_value()) << "the LAN camera is answered while the request is read";
  EXPECT_EQ(lan->type, 20);
  // "-1-9-" is the online flag 1 and the model 9 from LanEntry.
  EXPECT_EQ(StatusOf(*lan).substr(0, 14), "001001004-1-9-");

  const std::vector<peer::LocalMessage> rest = NoticesUntilDone();
  // Four notices: the fresh camera, the stale one, the unknown one, then 145. The LAN camera is
  // not answered a second time.
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(StatusOf(rest[0]).substr(0, 15), "123045256-1-11-");
  // The stale camera's server does hold it, but at age 41 it is reported offline with every field
  // zero, just like the camera no server knows.
  EXPECT_EQ(StatusOf(rest[1]), "001001002-0-0-0-0- 0 0 0 0 0 0 0-000000-0-");
  EXPECT_EQ(StatusOf(rest[2]), "001001003-0-0-0-0- 0 0 0 0 0 0 0-000000-0-");
  EXPECT_EQ(rest[3].type, 145);
  EXPECT_EQ(rest[3].window(), 0);
  EXPECT_FALSE(rest[3].failed());
  // Once the check has been joined, the busy flag is clear.
  EXPECT_FALSE(LocateCamIDThread_busy.load());
}

// With a type 38 request where every ID, the duplicate included, is on the LAN, each ID gets its
// own 20. The busy flag is clear straight after the send, so no check thread started and no 145
// follows.
TEST_F(OnlineCheck, AllOnTheLanNeedsNoThreadAndNo145) {
  ASSERT_TRUE(AddToAutoSearchList(LanEntry(kOnLan)));
  SendRequest(OnlineRequest({kOnLan, kOnLan}, 38).Finish());
  EXPECT_FALSE(LocateCamIDThread_busy.load());
  const std::vector<peer::LocalMessage> got = NoticesUntilDone();
  ASSERT_EQ(got.size(), 2u);
  for (const peer::LocalMessage &m : got) EXPECT_EQ(m.type, 20);
}

// A lookup that waits until the test lets it go, so a second request arrives during the check.
std::mutex g_gate_mutex;
// Shared by GatedLookup on the check thread and by the test thread, always under g_gate_mutex.
std::condition_variable g_gate_cv;
bool g_gate_open = false;
int g_lookups = 0;

// Counts the call and wakes the test, then blocks until the gate opens. It returns -78, which
// leaves the looked-up camera offline ("123045256-0-").
int GatedLookup(const uint8_t *, CAMID_ON_P2PD_T *, bool, int, char) {
  std::unique_lock<std::mutex> lock(g_gate_mutex);
  ++g_lookups;
  g_gate_cv.notify_all();
  g_gate_cv.wait(lock, [] { return g_gate_open; });
  return -78;
}

TEST_F(OnlineCheck, ARequestDuringACheckAnswersItsLanCamerasAndStartsNothing) {
  udpConnection2P2PdOk = 3;
  // Replaces the real lookup, so the check thread blocks inside its first lookup.
  OnlineCheckTestSeams().locate = GatedLookup;
  ASSERT_TRUE(AddToAutoSearchList(LanEntry(kOnLan)));
  // Only the fresh camera is asked for, so a check thread starts and stops in GatedLookup.
  SendRequest(OnlineRequest({kFresh}).Finish());
  {
    // Waits up to 2 s until the lookup is in progress, so the second request surely arrives during
    // the check.
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    ASSERT_TRUE(g_gate_cv.wait_for(lock, std::chrono::seconds(2), [] { return g_lookups == 1; }));
  }
  EXPECT_TRUE(LocateCamIDThread_busy.load());
  // The LAN camera must still be answered at once, while kUnknown must not be added to the running
  // check.
  SendRequest(OnlineRequest({kOnLan, kUnknown}).Finish());
  auto lan = Message(0);
  ASSERT_TRUE(lan.has_value());
  EXPECT_EQ(StatusOf(*lan).substr(0, 12), "001001004-1-");
  {
    // The flag is set under the mutex so the waiter's predicate sees it; the notify follows once
    // the lock is released.
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    g_gate_open = true;
  }
  g_gate_cv.notify_all();
  const std::vector<peer::LocalMessage> rest = NoticesUntilDone();
  ASSERT_EQ(rest.size(), 2u) << "the first request's camera, then 145; the second queued nothing";
  EXPECT_EQ(StatusOf(rest[0]).substr(0, 12), "123045256-0-");
  EXPECT_EQ(rest[1].type, 145);
  // A single lookup shows kUnknown from the second request was never looked up.
  EXPECT_EQ(g_lookups, 1);
}

// The bytes 9A 05 FF 00 10 01 AB print as two space-padded hex characters each, giving "9a", " 5",
// "ff", " 0", "10", " 1" and "ab", which join to "9a 5ff 010 1ab".
TEST_F(OnlineCheck, StatusRecordsPrintEveryFieldWhole) {
  CAMID_ON_P2PD_T rec{};
  rec.model_id = 255;
  rec.function_version = 255;
  rec.function_usage = 255;
  const uint8_t bits[7] = {0x9A, 0x05, 0xFF, 0x00, 0x10, 0x01, 0xAB};
  memcpy(rec.function_bits, bits, 7);
  // The largest 32-bit value must print in full as an unsigned number.
  rec.fw_version = 4294967295u;
  rec.config_version = 4294967295u;
  // Five bytes copy "ZZZZ" with its terminator.
  memcpy(rec.client_model_id, "ZZZZ", 5);
  ASSERT_EQ(SendOneCamIDStatus2OSR("256256256", "1", rec), 0);
  auto m = Message();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(StatusOf(*m), "256256256-1-255-255-255-9a 5ff 010 1ab-4294967295-4294967295-ZZZZ");
}

// ---- Through tunnels -----------------------------------------------------------------------------

struct ScriptedTunnel {
  // The tunnel's server address, the scrambled answers queued for the following reads, the read
  // position, and every unscrambled request written.
  uint32_t server;
  std::vector<peer::Bytes> answers;  // returned one per read, scrambled
  size_t next = 0;
  std::vector<peer::Bytes> written;
};
// The ops lambdas capture nothing, so their state lives in these globals, which the tunnel test
// clears before use.
std::map<uint32_t, ScriptedTunnel> g_tunnels;
std::vector<std::pair<uint32_t, uint16_t>> g_opened;
std::vector<std::string> g_released;

// Builds a locate answer to the request from a registration of kFresh (model 21, function version
// 0x44, printed as 68). It then writes camera_in_answer over the ID at offset 6, so an answer can
// name a camera other than the one asked for.
peer::Bytes TunnelAnswer(const peer::Bytes &request, const char *camera_in_answer, bool registered, uint32_t age) {
  peer::CameraRegistration cam;
  ConvertIPCID(kFresh, cam.cam_id.data(), true);
  cam.model_id = 21;
  cam.lan = peer::Endpoint::Of("192.168.1.50", 11110);
  cam.nat_type = 2;
  cam.function_version = 0x44;
  peer::LocateFacts facts;
  facts.registered = registered;
  facts.updated_time = age;
  peer::Bytes a = peer::LocateAnswer(request, cam, facts);
  ConvertIPCID(camera_in_answer, a.data() + 6, true);
  return a;
}

TEST_F(OnlineCheck, WithoutUdpEachServersTunnelIsAskedInTurn) {
  // With the WAN lookup failing and UDP to the servers marked unusable, the check has only tunnels
  // left.
  OnlineCheckTestSeams().get_wan_info = [](WAN_INFO_T *, uint16_t, int, int8_t) { return -4; };
  udpConnection2P2PdOk = 0;
  g_tunnels.clear();
  g_opened.clear();
  g_released.clear();
  OnlineTunnelOps ops;
  // Server .11's tunnel fails to open, so only two tunnels are ever released.
  ops.open = [](uint32_t ip, uint16_t port) -> void * {
    g_opened.push_back({ip, port});
    if (ip == peer::Ipv4("127.0.0.11")) return nullptr;  // this server's tunnel does not open
    g_tunnels[ip].server = ip;
    return &g_tunnels[ip];
  };
  // Each write replaces the queued answers, so reads return only answers to the latest request.
  ops.write = [](void *t, const uint8_t *data, size_t len) {
    auto *tunnel = static_cast<ScriptedTunnel *>(t);
    peer::Bytes plain(data, data + len);
    if (!peer::Unscramble(plain)) return -1;
    tunnel->written.push_back(plain);
    // The server behind .12 knows the fresh camera; a stranger's answer comes first.
    const bool asks_fresh = plain[8] == 255;
    tunnel->answers.clear();
    tunnel->next = 0;
    // Only .12 answers. Its first answer names kUnknown and must be skipped; the second names the
    // camera asked for and is registered only when that camera is kFresh.
    if (tunnel->server == peer::Ipv4("127.0.0.12")) {
      tunnel->answers.push_back(peer::Scrambled(TunnelAnswer(plain, kUnknown, true, 3)));
      tunnel->answers.push_back(peer::Scrambled(TunnelAnswer(plain, asks_fresh ? kFresh : kStale, asks_fresh, 3)));
    }
    return 1;
  };
  ops.read = [](void *t, uint8_t *buf, size_t size) {
    auto *tunnel = static_cast<ScriptedTunnel *>(t);
    // When no answer is queued the clock moves 100 ms, so the check's waiting runs out of time
    // instead of looping forever.
    if (tunnel->next >= tunnel->answers.size()) {
      Now() += 100;  // nothing comes: time runs on
      return 0;
    }
    const peer::Bytes &a = tunnel->answers[tunnel->next++];
    // A buffer too small for the answer is a read error, not a truncated copy.
    if (a.size() > size) return -1;
    memcpy(buf, a.data(), a.size());
    return static_cast<int>(a.size());
  };
  ops.release = [](void *, const char *reason) { g_released.push_back(reason); };
  SetOnlineTunnelOps(ops);

  SendRequest(OnlineRequest({kStale, kFresh}).Finish());
  const std::vector<peer::LocalMessage> got = NoticesUntilDone();
  ASSERT_EQ(got.size(), 3u);
  // The tunnel answer carries model 21 and version 68 but nothing of function usage, bits,
  // firmware or configuration, so those print as zeros.
  EXPECT_EQ(StatusOf(got[0]), "123045256-1-21-68-0- 0 0 0 0 0 0 0-000000-0-")
      << "found through a tunnel: the registration's model, nothing of versions or bits";
  EXPECT_EQ(StatusOf(got[1]).substr(0, 12), "001001002-0-");
  EXPECT_EQ(got[2].type, 145);

  // All three servers are tried in turn, each on port 80, although .11's tunnel never opens.
  ASSERT_EQ(g_opened.size(), 3u) << "every server in turn";
  for (const auto &[ip, port] : g_opened) EXPECT_EQ(port, 80);
  EXPECT_EQ(g_released.size(), 2u) << "each tunnel that opened is released";
  ASSERT_FALSE(g_tunnels[peer::Ipv4("127.0.0.12")].written.empty());
  const peer::Bytes &req = g_tunnels[peer::Ipv4("127.0.0.12")].written[0];
  // The lookup written into the tunnel is 60 bytes long with 200 in byte 3, the same shape the
  // service's job_answer requires below.
  EXPECT_EQ(req.size(), 60u);
  EXPECT_EQ(req[3], 200);
}

// The same pass through the engine's own tunnel client: the first server's tunnel service on
// port 80 (a fake relay in its rendezvous role) knows the fresh camera and not the stale one; the
// other two servers take no connection. UDP to the servers is silent.
TEST_F(OnlineCheck, TheTunnelPassReachesAServersTunnelServiceOnPort80) {
  OnlineCheckTestSeams().get_wan_info = [](WAN_INFO_T *, uint16_t, int, int8_t) { return -4; };
  udpConnection2P2PdOk = 0;
  peer::RelayKnobs k;
  // The fake listens on port 80 and on 8000 of the first server; the other two servers have
  // nothing listening.
  k.listen = {peer::Endpoint::Of("127.0.0.11", 80), peer::Endpoint::Of("127.0.0.11", 8000)};
  k.rendezvous_service = true;
  // Anything shorter than 60 bytes or without 200 in byte 3 gets no answer.
  k.job_answer = [](const peer::Bytes &plain) -> std::optional<peer::Bytes> {
    if (plain.size() < 60 || plain[3] != 200) return std::nullopt;
    const bool fresh = plain[8] == 255;  // the fresh camera's last ID byte
    return TunnelAnswer(plain, fresh ? kFresh : kStale, fresh, 3);
  };
  peer::FakeRelay service(k);
  ASSERT_TRUE(service.start());
  InstallTunnelService();
  std::thread thread(RunTunnelService);
  // Polls up to 200 times every 5 ms, about one second, until the tunnel thread serves.
  for (int i = 0; i < 200 && !TunnelThreadServing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(TunnelThreadServing());

  SendRequest(OnlineRequest({kStale, kFresh}).Finish());
  const std::vector<peer::LocalMessage> got = NoticesUntilDone();
  // The service is stopped and its thread joined before the handling is uninstalled and the
  // tunnels destroyed.
  StopTunnelService();
  thread.join();
  UninstallTunnelHandling();
  DestroyAllTunnels();

  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(StatusOf(got[0]), "123045256-1-21-68-0- 0 0 0 0 0 0 0-000000-0-") << "confirmed through the tunnel";
  EXPECT_EQ(StatusOf(got[1]).substr(0, 12), "001001002-0-") << "not registered there: offline at the end";
  EXPECT_EQ(got[2].type, 145);
  EXPECT_TRUE(service.heads_exact());
  // Only the first server accepts a connection, so exactly one tunnel is opened.
  EXPECT_EQ(service.tunnels(), 1) << "one private tunnel to the server that took it";
  const auto events = service.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().at.port, 80);
  EXPECT_EQ(peer::CountRelayOp(events, 200, false), 2u) << "one lookup per camera";
  // Waits up to 5 s for the engine to send a tunnel close.
  EXPECT_TRUE(service.WaitUntil(
      [](const std::vector<peer::RelayEvent> &all) {
        for (const auto &e : all)
          if (!e.to_engine && e.code == peer::kTunClose) return true;
        return false;
      },
      std::chrono::seconds(5)))
      << "the tunnel is closed once the pass is over";
  service.stop();
}

}  // namespace
}  // namespace jobs_test
