// One-shot jobs end to end inside the engine: viewer requests in, camera datagrams out to a camera
// on 127.0.0.2:11110 (raw sockets where the bytes are checked, the settings camera peer where the
// exchange is), viewer replies back; resend budgets on the manual clock.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>

#include "fake_relay.h"
#include "jobs_fixture.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"
#include "camera/channel_open.h"
#include "settings_camera.h"
#include "wsqc/ip_text.h"

namespace jobs_test {
namespace {

constexpr const char *kCamLan = "127.0.0.2";

using nettest::Ip;

// A settings request with the camera's LAN address and the admin account.
peer::LocalMessageWriter JobRequest(uint8_t type, uint8_t window = 0, const char *admin_pw = "adminpw") {
  peer::LocalMessageWriter w = Request(type, window);
  w.Add(11, 4, Ip(kCamLan));
  w.AddText(14, "admin");
  w.AddText(15, admin_pw);
  return w;
}

class SettingsJobs : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    camera_ = BoundSocket(kCamLan, 11110);
    ASSERT_GT(camera_, 0);
  }
  void TearDown() override {
    if (camera_ > 0) close(camera_);
    JobsTest::TearDown();
  }

  // Every datagram the camera socket holds, unscrambled.
  std::vector<peer::Bytes> CameraGot(int wait_ms = 50) {
    std::vector<peer::Bytes> out;
    for (const Got &g : DrainSocket(camera_, wait_ms)) {
      out.push_back(Plain(g.bytes));
      last_from_ = g.from;
    }
    return out;
  }

  // A camera answer to a plain request: sequence, camera and OSR ID as asked.
  static peer::Bytes AnswerTo(const peer::Bytes &req, uint8_t op, size_t length) {
    peer::Bytes a(length, 0);
    a[0] = 0x21;
    a[1] = static_cast<uint8_t>(length);
    a[2] = req[2];
    a[3] = op;
    a[4] = 1;
    a[5] = 0x77;
    std::copy_n(req.begin() + 6, 7, a.begin() + 6);
    return a;
  }
  void CameraSends(peer::Bytes plain, const char *from_ip = kCamLan) {
    peer::Bytes wire = peer::Scrambled(std::move(plain));
    int fd = camera_;
    int other = -1;
    if (strcmp(from_ip, kCamLan) != 0) fd = other = BoundSocket(from_ip, 11110);
    ASSERT_EQ(sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr *>(&last_from_),
                     sizeof last_from_),
              static_cast<ssize_t>(wire.size()));
    if (other > 0) close(other);
    Pass(100);
  }

  int camera_ = -1;
  sockaddr_in last_from_{};
};

TEST_F(SettingsJobs, VideoReadAtAKnownLanAddressGoesOutTwiceAndItsAnswerReachesTheViewer) {
  SendRequest(JobRequest(11).Finish());
  const std::vector<peer::Bytes> got = CameraGot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], got[1]) << "the same datagram twice";
  const peer::Bytes &req = got[0];
  ASSERT_EQ(req.size(), 112u);
  EXPECT_EQ(req[1], 112);
  EXPECT_EQ(req[3], 16);
  EXPECT_EQ(req[5], 0x88);
  EXPECT_EQ(peer::Bytes(req.begin() + 6, req.begin() + 9), peer::Bytes({122, 44, 255}));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(req.data() + 13)), "admin");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(req.data() + 33)), "adminpw");
  EXPECT_EQ(req[72], 0x50);
  EXPECT_EQ(req[73], 0x00);
  EXPECT_TRUE(WindowOpen(7));
  EXPECT_EQ(ntohs(last_from_.sin_port) != 0, true);

  peer::Bytes answer = AnswerTo(req, 17, 112);
  answer[63] = 25;  // frame rate
  CameraSends(answer);
  auto reply = Message();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, 12);
  EXPECT_EQ(reply->window(), 7);
  EXPECT_FALSE(reply->failed());
  EXPECT_EQ(reply->U8(7), 25);
  auto online = Message();
  ASSERT_TRUE(online.has_value());
  EXPECT_EQ(online->type, 20);
  EXPECT_EQ(online->Text(16).value_or("").substr(0, 12), "123045256-1-");
  EXPECT_FALSE(WindowOpen(7));
}

struct AnswerRow {
  const char *name;
  uint8_t request;
  uint8_t camera_op;  // opcode of the request the camera sees
  uint8_t answer;
  size_t answer_len;
  unsigned reply;
  int failed;
  int reason;
};

TEST_F(SettingsJobs, EachAnswerBecomesItsReplyAndClosesWindow7) {
  const AnswerRow rows[] = {
      {"video read refused", 11, 16, 18, 32, 12, 1, 5},
      {"video write done", 13, 13, 14, 32, 14, 0, -1},
      {"video write refused", 13, 13, 15, 32, 14, 1, 26},
      {"night-mode read", 39, 22, 23, 73, 40, 0, -1},
      {"night-mode write done", 41, 24, 25, 32, 42, 0, -1},
      {"night-mode write refused", 41, 24, 15, 32, 42, 1, 26},
      {"mobile read", 43, 42, 43, 82, 44, 0, -1},
      {"mobile read refused", 43, 42, 44, 32, 44, 1, 5},
      {"mobile write done", 45, 39, 40, 32, 46, 0, -1},
      {"mobile write refused", 45, 39, 41, 32, 46, 1, 26},
  };
  for (const AnswerRow &row : rows) {
    SCOPED_TRACE(row.name);
    peer::LocalMessageWriter w = JobRequest(row.request);
    if (row.request == 13 || row.request == 45) w.Add(6, 1, 3);
    SendRequest(w.Finish());
    std::vector<peer::Bytes> got = CameraGot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][3], row.camera_op);
    CameraSends(AnswerTo(got[0], row.answer, row.answer_len));
    auto reply = Message();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->type, row.reply);
    EXPECT_EQ(reply->window(), 7);
    EXPECT_EQ(reply->U8(9).value_or(255), row.failed);
    if (row.reason >= 0) {
      EXPECT_EQ(reply->U8(10).value_or(0), row.reason);
    }
    EXPECT_FALSE(WindowOpen(7));
    DrainSocket(viewer_, 0);
  }
}

TEST_F(SettingsJobs, ShortOrForeignAnswersAreDroppedAndTheJobKeepsWaiting) {
  SendRequest(JobRequest(11).Finish());
  std::vector<peer::Bytes> got = CameraGot();
  ASSERT_EQ(got.size(), 2u);
  CameraSends(AnswerTo(got[0], 17, 60));  // too short for the record
  EXPECT_FALSE(Message(50).has_value());
  EXPECT_TRUE(WindowOpen(7));
  CameraSends(AnswerTo(got[0], 17, 112), "127.0.0.3");  // the right bytes from the wrong address
  EXPECT_FALSE(Message(50).has_value());
  EXPECT_TRUE(WindowOpen(7));
  CameraSends(AnswerTo(got[0], 17, 112));
  auto reply = Message();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, 12);
}

struct BudgetRow {
  const char *name;
  uint8_t request;
  unsigned any_reply;  // generic settings: reply type
  int first_copies;
  int resends;
  uint64_t first_gap_ms;
  uint64_t gap_ms;
  unsigned reply;
  int reason;
};

TEST_F(SettingsJobs, SilenceSpendsTheBudgetThenFailsTheJob) {
  const BudgetRow rows[] = {
      {"video read", 11, 0, 2, 10, 1000, 1000, 12, 5},
      {"video write", 13, 0, 2, 10, 1000, 1000, 14, 4},
      {"night-mode read", 39, 0, 2, 10, 1000, 1000, 40, 5},
      {"mobile write", 45, 0, 2, 10, 1000, 1000, 46, 4},
      {"any read", 88, 89, 2, 10, 1000, 1000, 89, 5},
      {"Wi-Fi settings read", 100, 101, 2, 5, 3000, 3000, 101, 5},
      {"Wi-Fi settings write", 102, 103, 2, 30, 5000, 5000, 103, 4},
  };
  for (const BudgetRow &row : rows) {
    SCOPED_TRACE(row.name);
    peer::LocalMessageWriter w = JobRequest(row.request);
    if (row.request == 45) w.Add(6, 1, 2);
    SendRequest(w.Finish());
    EXPECT_EQ(CameraGot().size(), static_cast<size_t>(row.first_copies));
    Advance(row.first_gap_ms - 1);
    EXPECT_TRUE(CameraGot(0).empty()) << "nothing before the first resend is due";
    Advance(1);
    EXPECT_EQ(CameraGot().size(), 1u);
    for (int i = 1; i < row.resends; ++i) {
      Advance(row.gap_ms);
      EXPECT_EQ(CameraGot().size(), 1u) << "resend " << i + 1;
    }
    EXPECT_FALSE(Message(0).has_value());
    Advance(row.gap_ms);
    auto reply = Message();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->type, row.reply);
    EXPECT_EQ(reply->window(), 7);
    EXPECT_EQ(reply->U8(10).value_or(0), row.reason);
    EXPECT_TRUE(CameraGot(0).empty());
    EXPECT_FALSE(WindowOpen(7));
  }
}

TEST_F(SettingsJobs, AnAcknowledgedAnySettingsJobWaits42SecondsForItsResult) {
  for (const auto &[request, ack] : {std::pair<uint8_t, uint8_t>{88, 67}, {92, 66}}) {
    SCOPED_TRACE(static_cast<int>(request));
    SendRequest(JobRequest(request).Finish());
    std::vector<peer::Bytes> got = CameraGot();
    ASSERT_EQ(got.size(), 2u);
    CameraSends(AnswerTo(got[0], ack, 32));
    Advance(41999);
    EXPECT_TRUE(CameraGot(0).empty()) << "nothing is resent after the acknowledgement";
    EXPECT_FALSE(Message(0).has_value());
    Advance(1);
    auto reply = Message();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->type, request + 1u);
    EXPECT_EQ(reply->U8(10).value_or(0), 29);
  }
}

TEST_F(SettingsJobs, WriteResultsAreReturnedToTheCameraAsTheAcknowledgement) {
  struct Row {
    uint8_t result;
    int failed;
  };
  for (const Row &row : {Row{61, 0}, Row{62, 1}, Row{68, 1}}) {
    SCOPED_TRACE(static_cast<int>(row.result));
    SendRequest(JobRequest(92).Finish());
    std::vector<peer::Bytes> got = CameraGot();
    ASSERT_EQ(got.size(), 2u);
    peer::Bytes result = AnswerTo(got[0], row.result, 76);
    result[63] = 9;
    peer::PutBe32(result, 64, 2);
    result[68] = 0x00;
    result[69] = 0x10;
    CameraSends(result);
    auto reply = Message();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->type, 93);
    EXPECT_EQ(reply->U8(9).value_or(255), row.failed);
    std::vector<peer::Bytes> back = CameraGot();
    ASSERT_EQ(back.size(), 1u);
    peer::Bytes expect = peer::Unscrambled(peer::Scrambled(result)).value();
    expect[3] = 69;
    expect[5] = 0x88;
    EXPECT_EQ(back[0], expect);
    EXPECT_FALSE(WindowOpen(7));
  }
  // A read result is never acknowledged.
  SendRequest(JobRequest(88).Finish());
  std::vector<peer::Bytes> got = CameraGot();
  ASSERT_EQ(got.size(), 2u);
  CameraSends(AnswerTo(got[0], 64, 72));
  ASSERT_TRUE(Message().has_value());
  EXPECT_TRUE(CameraGot().empty());
}

TEST_F(SettingsJobs, AResultTooLongForTheAcknowledgementIsDroppedWhole) {
  SendRequest(JobRequest(92).Finish());
  std::vector<peer::Bytes> got = CameraGot();
  ASSERT_EQ(got.size(), 2u);
  peer::Bytes result = AnswerTo(got[0], 61, 1600);
  peer::PutBe32(result, 64, 1500);
  CameraSends(result);
  EXPECT_FALSE(Message(50).has_value());
  EXPECT_TRUE(CameraGot(0).empty());
  EXPECT_TRUE(WindowOpen(7)) << "the job still waits for a result it can take";
}

TEST_F(SettingsJobs, RecordsTheCameraCannotTakeAreAnsweredAndNothingIsSent) {
  struct Row {
    const char *name;
    peer::Bytes request;
    unsigned reply;
    int reason;
  };
  peer::Bytes long_list;
  {
    peer::LocalMessageWriter w = JobRequest(253);
    peer::Bytes blob(1429, 0x11);
    w.AddBlock(102, peer::Bytes{0x05, 0x95});
    w.AddBlock(249, blob);
    long_list = w.Finish();
  }
  const Row rows[] = {
      {"video bandwidth index 10", JobRequest(13).Add(6, 1, 10).Finish(), 14, 4},
      {"mobile bandwidth index 11", JobRequest(45).Add(6, 1, 11).Finish(), 46, 4},
      {"any-settings list of 1,429 bytes", long_list, 254, 5},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SendRequest(row.request);
    auto reply = Message();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->type, row.reply);
    EXPECT_EQ(reply->U8(10).value_or(0), row.reason);
    EXPECT_TRUE(CameraGot().empty());
  }
  // The last valid indexes go out.
  SendRequest(JobRequest(13).Add(6, 1, 9).Finish());
  std::vector<peer::Bytes> got = CameraGot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][64] | got[0][65] << 8, 3072);
}

TEST_F(SettingsJobs, BindFailuresAreRetriedTwentyTimesPerJob) {
  static int failures_left = 0;
  SettingsJobTestSeams().bind_socket = [](int fd, const sockaddr *a, socklen_t n) {
    if (failures_left > 0) {
      --failures_left;
      errno = EADDRINUSE;
      return -1;
    }
    return bind(fd, a, n);
  };
  failures_left = 20;
  SendRequest(JobRequest(11).Finish());
  EXPECT_EQ(CameraGot().size(), 2u);
  EXPECT_EQ(failures_left, 0);

  failures_left = 21;
  SendRequest(JobRequest(11).Finish());
  auto reply = Message();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, 12);
  EXPECT_EQ(reply->U8(10).value_or(0), 3);
  EXPECT_TRUE(CameraGot().empty());
  DrainSocket(viewer_, 0);

  // A later job has its own twenty.
  failures_left = 20;
  SendRequest(JobRequest(43).Finish());
  EXPECT_EQ(CameraGot().size(), 2u);
}

TEST_F(SettingsJobs, ANewSettingsJobTearsDownTheOneWindow7Held) {
  SendRequest(JobRequest(11).Finish());
  std::vector<peer::Bytes> first = CameraGot();
  ASSERT_EQ(first.size(), 2u);
  SendRequest(JobRequest(39).Finish());
  std::vector<peer::Bytes> second = CameraGot();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0][3], 22);
  CameraSends(AnswerTo(first[0], 17, 112));  // the first job's answer: nobody waits for it
  EXPECT_FALSE(Message(50).has_value());
  CameraSends(AnswerTo(second[0], 23, 73));
  auto reply = Message();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, 40);
}

// ---- Tunnel route ----------------------------------------------------------------------------------

struct TunnelAsk {
  uint32_t ip;
  uint16_t port;
  int kind;
  uint8_t ch;
};
std::vector<TunnelAsk> g_tunnel_asks;
int g_tunnels_refused = 0;

SOCKFD_INFO_NAME *FakeTunnelOpen(MULTI_SOCKFD_NAME *table, const uint8_t *, const uint8_t *, const char *, int,
                                 uint8_t ch, uint32_t, uint8_t, uint8_t, int kind, uint32_t ip, uint16_t port, uint8_t,
                                 uint8_t) {
  g_tunnel_asks.push_back({ip, port, kind, ch});
  if (static_cast<int>(g_tunnel_asks.size()) <= g_tunnels_refused) return nullptr;
  SOCKFD_INFO_NAME *t = GetFreeSockInfo(table, "test tunnel");
  t->sockfd_type = SOCKFD_TYPE_TUNNEL;
  t->seq_no = 7;
  return t;
}

class TunnelRoute : public SettingsJobs {
 protected:
  void SetUp() override {
    SettingsJobs::SetUp();
    ChannelOpenHooks h = GetChannelOpenHooks();
    h.OpenHttpTunnelChannle = FakeTunnelOpen;
    SetChannelOpenHooks(h);
    ResetRendezvousState();
    p2pd_dn_ip[0] = Ip("127.0.0.11");
    p2pd_dn_ip[1] = Ip("127.0.0.12");
    p2pd_dn_ip_cnt = 2;
    udpConnection2P2PdOk = 0;
    g_tunnel_asks.clear();
  }
  static peer::Bytes NoAddress(uint8_t type) {
    peer::LocalMessageWriter w = Request(type);
    w.AddText(14, "admin");
    w.AddText(15, "adminpw");
    return w.Finish();
  }
  static int InUse() {
    int n = 0;
    for (const SOCKFD_INFO_NAME &s : Msockfd.sock) n += (s.sock_flags & SOCK_FLAG_IN_USE) ? 1 : 0;
    return n;
  }
};

TEST_F(TunnelRoute, TheRequestIsQueuedBehindTheTunnelHeaderAtTheFirstServerThatTakesIt) {
  g_tunnels_refused = 1;
  const int before = InUse();
  SendRequest(NoAddress(11));
  EXPECT_TRUE(CameraGot().empty()) << "nothing goes over UDP";
  ASSERT_EQ(g_tunnel_asks.size(), 2u) << "the first server's tunnel did not open, the second's did";
  EXPECT_EQ(g_tunnel_asks[0].ip, Ip("127.0.0.11"));
  EXPECT_EQ(g_tunnel_asks[1].ip, Ip("127.0.0.12"));
  EXPECT_EQ(g_tunnel_asks[1].port, 8000);
  EXPECT_EQ(g_tunnel_asks[1].kind, TUNNEL_CB_IPC_SETTINGS);
  EXPECT_EQ(g_tunnel_asks[1].ch, 2);
  EXPECT_EQ(InUse(), before + 1) << "the tunnel slot stays, the job's own slot is released";
  const SOCKFD_INFO_NAME *t = nullptr;
  for (const SOCKFD_INFO_NAME &s : Msockfd.sock)
    if ((s.sock_flags & SOCK_FLAG_IN_USE) && s.sockfd_type == SOCKFD_TYPE_TUNNEL) t = &s;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->txMsg_len, 122);
  EXPECT_EQ(peer::Bytes(t->txMsg, t->txMsg + 10), peer::Bytes({0, 0, 0, 0, 0x22, 16, 2, 0, 0x99, 0}));
  EXPECT_EQ(t->txMsg[10 + 2], 7) << "the tunnel slot's own sequence";
  EXPECT_EQ(t->txMsg[10 + 3], 16) << "queued plain: the tunnel thread scrambles it";
  EXPECT_EQ(t->txMsg[10 + 72], 0x50);
  EXPECT_EQ(t->magic_id, 0x99);
  EXPECT_TRUE(t->sock_flags & SOCK_FLAG_TUNNEL);
  EXPECT_FALSE(Message(50).has_value());
}

TEST_F(TunnelRoute, NoTunnelAnywhereFailsTheJobAndListsLongerThan1418BytesAreNotSent) {
  g_tunnels_refused = 2;
  SendRequest(NoAddress(13));
  auto reply = Message();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, 14);
  EXPECT_EQ(reply->U8(10).value_or(0), 3);
  auto offline = Message();
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ(offline->type, 20);
  EXPECT_EQ(offline->Text(16).value_or("").substr(0, 12), "123045256-0-") << "the camera is shown offline";

  g_tunnels_refused = 0;
  g_tunnel_asks.clear();
  peer::LocalMessageWriter w = Request(253);
  w.AddText(14, "admin");
  w.AddBlock(102, peer::Bytes{0x05, 0x8B});  // 1,419 bytes: fits UDP, not the tunnel
  w.AddBlock(249, peer::Bytes(1419, 0x22));
  SendRequest(w.Finish());
  reply = Message();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, 254);
  EXPECT_EQ(reply->U8(10).value_or(0), 5);
  EXPECT_TRUE(g_tunnel_asks.empty());
}

// The same route through the engine's own tunnel thread and client: the server's tunnel service on
// TCP 8000 (a fake relay in its rendezvous role) answers the job like the camera; UDP to the
// servers is silent.
class TunnelRouteThroughTheService : public TunnelRoute {
 protected:
  void SetUp() override {
    TunnelRoute::SetUp();
    p2pd_dn_ip_cnt = 1;
    InstallTunnelService();  // the engine's own tunnel opener in place of the recording one
    thread_ = std::thread(RunTunnelService);
    for (int i = 0; i < 200 && !TunnelThreadServing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(TunnelThreadServing());
  }
  void TearDown() override {
    StopTunnelService();
    if (thread_.joinable()) thread_.join();
    UninstallTunnelHandling();
    DestroyAllTunnels();
    TunnelRoute::TearDown();
  }
  std::thread thread_;
};

TEST_F(TunnelRouteThroughTheService, AVideoReadIsAnsweredThroughTheServersTunnelService) {
  peer::RelayKnobs k;
  k.listen = {peer::Endpoint::Of("127.0.0.11", 8000)};
  k.rendezvous_service = true;
  k.job_answer = [](const peer::Bytes &plain) -> std::optional<peer::Bytes> {
    if (plain.size() < 112 || plain[3] != 16) return std::nullopt;
    if (std::string(reinterpret_cast<const char *>(plain.data() + 13)) != "admin") return std::nullopt;
    peer::Bytes a = AnswerTo(plain, 17, 112);
    a[63] = 25;  // frame rate
    return a;
  };
  peer::FakeRelay service(k);
  ASSERT_TRUE(service.start());

  SendRequest(NoAddress(11));
  auto reply = PumpMessage(250);
  ASSERT_TRUE(reply.has_value()) << "no reply through the tunnel";
  EXPECT_EQ(reply->type, 12);
  EXPECT_EQ(reply->window(), 7);
  EXPECT_FALSE(reply->failed()) << "reason " << int(reply->U8(10).value_or(0));
  EXPECT_EQ(reply->U8(7), 25);
  EXPECT_TRUE(CameraGot().empty()) << "nothing went over UDP";
  EXPECT_TRUE(service.heads_exact());
  EXPECT_EQ(service.tunnels(), 1);
  const auto events = service.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().at.port, 8000);
  EXPECT_GE(peer::CountRelayOp(events, 16, false), 1u) << "the job request passed the tunnel";
  EXPECT_EQ(peer::CountRelayOp(events, 17, true), peer::CountRelayOp(events, 16, false));
  for (int i = 0; i < 100 && WindowOpen(7); ++i) Pass(20);
  EXPECT_FALSE(WindowOpen(7)) << "the job's window closes with its reply";
  service.stop();
}

// ---- Upgrade ---------------------------------------------------------------------------------------

// A download address with an account in it reaches the camera whole; the dump of the request
// (packet dumping on) holds the address with the account hidden, and the log never shows it.
TEST_F(SettingsJobs, UpgradeByAddressWithAnAccountIsDumpedMaskedAndSentWhole) {
  char tmpl[] = "/tmp/ostrel-dumps-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dumps = std::string(tmpl) + "/packets";
  Settings s = CurrentSettings();
  ASSERT_TRUE(s.set("packet_dump_dir", dumps));
  SetCurrentSettings(s);
  const uint32_t level = debugLevel.load();
  debugLevel = level | LOG_PKT_DUMP | LOG_UPGRADE;
  static std::string logged;
  logged.clear();
  SetLogSink([](const char *line, size_t n) { logged.append(line, n); });

  const std::string url = "http://fwuser:fw-secret@127.0.0.5/fw.bin";
  peer::LocalMessageWriter w = JobRequest(25, 0);
  w.Add(247, 1, 1);
  w.AddText(246, url.c_str());
  w.Add(32, 1, 1);
  SendRequest(w.Finish());
  SetLogSink(nullptr);
  debugLevel = level;

  std::vector<peer::Bytes> got = CameraGot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(got[0].data() + 63)), url) << "the camera gets it whole";

  std::string dumped;
  if (DIR *d = opendir(dumps.c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dumps + "/" + e->d_name, std::ios::binary);
      dumped += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(d);
  }
  (void)system(("rm -rf '" + std::string(tmpl) + "'").c_str());
  ASSERT_FALSE(dumped.empty()) << "no dump in " << dumps;
  EXPECT_NE(dumped.find("http://" + std::string(16, '*') + "@127.0.0.5/fw.bin"), std::string::npos);
  EXPECT_EQ(dumped.find("fw-secret"), std::string::npos);
  EXPECT_EQ(dumped.find("fwuser"), std::string::npos);
  EXPECT_EQ(logged.find("fw-secret"), std::string::npos) << logged;
}

TEST_F(SettingsJobs, UpgradeFromWindow0RunsInWindow9AndPollsToItsEnd) {
  peer::LocalMessageWriter w = JobRequest(25, 0);
  w.Add(247, 1, 1);
  w.AddText(246, "http://127.0.0.5/fw.bin");
  w.Add(32, 1, 1);
  SendRequest(w.Finish());
  std::vector<peer::Bytes> got = CameraGot();
  ASSERT_EQ(got.size(), 1u) << "an upgrade request goes out once";
  const peer::Bytes req = got[0];
  ASSERT_EQ(req.size(), 164u);
  EXPECT_EQ(req[3], 30);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(req.data() + 63)), "http://127.0.0.5/fw.bin");
  EXPECT_EQ(req[159], 0x77);
  EXPECT_TRUE(WindowOpen(9));

  CameraSends(AnswerTo(req, 27, 164));
  auto accepted = Message();
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->type, 26);
  EXPECT_EQ(accepted->window(), 9);
  EXPECT_EQ(accepted->U8(30), 0);
  got = CameraGot();
  ASSERT_EQ(got.size(), 1u) << "the first progress query follows the acceptance at once";
  EXPECT_EQ(got[0].size(), 72u);
  EXPECT_EQ(got[0][3], 28);
  Advance(2999);
  EXPECT_TRUE(CameraGot(0).empty());
  Advance(1);
  EXPECT_EQ(CameraGot().size(), 1u) << "then asked again every 3,000 ms";

  for (uint8_t status : {1, 2, 3, 4}) {
    SCOPED_TRACE(static_cast<int>(status));
    peer::Bytes progress = AnswerTo(got[0], 29, 72);
    progress[63] = status;
    progress[64] = static_cast<uint8_t>(status * 25);
    CameraSends(progress);
    auto ind = Message();
    ASSERT_TRUE(ind.has_value());
    EXPECT_EQ(ind->type, 27);
    EXPECT_EQ(ind->U8(30), status);
    EXPECT_EQ(ind->U8(31), status * 25);
    if (status < 4) {
      Advance(3000);
      got = CameraGot();
      ASSERT_EQ(got.size(), 1u) << "the kept query asked again";
    }
  }
  EXPECT_FALSE(WindowOpen(9));
}

TEST_F(SettingsJobs, UpgradeFormsAndSilence) {
  // FTP: opcode 26, no restart byte.
  peer::LocalMessageWriter w = JobRequest(25, 2);
  w.AddText(26, "127.0.0.5");
  w.AddText(27, "ftpuser");
  w.AddText(28, "ftppw");
  w.AddText(29, "fw.bin");
  SendRequest(w.Finish());
  std::vector<peer::Bytes> got = CameraGot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][3], 26);
  EXPECT_EQ(got[0][159], 0);
  EXPECT_TRUE(WindowOpen(11)) << "window 2 + 9";
  for (int i = 0; i < 3; ++i) {
    Advance(1000);
    EXPECT_EQ(CameraGot().size(), 1u);
  }
  Advance(1000);
  auto silent = Message();
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(silent->type, 26);
  EXPECT_EQ(silent->U8(30), 225);
  EXPECT_FALSE(WindowOpen(11));

  // A download address the request form cannot hold: status 5, nothing sent.
  peer::LocalMessageWriter big = JobRequest(25, 0);
  big.Add(247, 1, 1);
  big.AddText(246, std::string(100, 'u'));
  SendRequest(big.Finish());
  auto refused = Message();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->type, 26);
  EXPECT_EQ(refused->U8(30), 5);
  EXPECT_TRUE(CameraGot().empty());
}

// ---- Wi-Fi -----------------------------------------------------------------------------------------

TEST_F(SettingsJobs, DirectWiFiExchangeWithWindow7sCamera) {
  INTERNAL_SOCK_T &w = windowInfo[7];
  w.window_no = 7;
  w.req_sockfd = 0;
  const auto id = CamIdBytes();
  memcpy(w.cam_id, id.data(), 3);
  w.cam_lan_ip = Ip(kCamLan);
  w.osr_ids[0][0] = 0x42;
  // The replies go to window 7's requester.
  SOCKFD_INFO_NAME *listener = FindSockInfo(&Msockfd, nullptr, SOCKFD_TYPE_OSR_LISTENER);
  ASSERT_NE(listener, nullptr);
  w.req_sockfd = listener->sockfd;
  sockaddr_in me{};
  socklen_t n = sizeof me;
  getsockname(viewer_, reinterpret_cast<sockaddr *>(&me), &n);
  w.req_addr = me;

  INTERNAL_MSG_CONTAINER_T msg{};
  msg.msg_type = 99;
  EXPECT_EQ(SendWiFiReq2IPC(&Msockfd, &msg), -2);
  msg.msg_type = WSQ_MSG_WIFI_SETTINGS_REQ;
  CopyTextBounded(msg.admin_username, sizeof msg.admin_username, "admin");
  ASSERT_EQ(SendWiFiReq2IPC(&Msockfd, &msg), 0);
  std::vector<peer::Bytes> got = CameraGot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 198u);
  EXPECT_EQ(got[0][3], 45);
  ASSERT_NE(w.sock_info[2], nullptr);
  EXPECT_EQ(w.sock_info[2]->state, STATE_WAIT_46);
  CameraSends(AnswerTo(got[0], 46, 198));
  auto reply = Message();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, 73);
  EXPECT_EQ(reply->window(), 7);
}

}  // namespace
}  // namespace jobs_test
