// The engine main loop driven one pass at a time: which handler gets which datagram, the
// pre-dispatch rewrites, the listener's rule that only the viewer's socket drives the engine,
// descriptor range, the port walk, and Run/Stop cycles.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "loop/main_loop.h"
#include "core/camera_datagram.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/log.h"
#include "wsqc/engine_state.h"

namespace {

struct Call {
  std::string handler;
  int expected = 0;
  std::vector<uint8_t> bytes;
};
std::vector<Call> g_calls;
int g_p2p_result = 1;

int RecordP2P(MULTI_SOCKFD_NAME *, int, uint8_t *pkt, int len, sockaddr_in *, socklen_t, int expected) {
  g_calls.push_back({"ProcessP2PMsg", expected, std::vector<uint8_t>(pkt, pkt + len)});
  return g_p2p_result;
}
int RecordTunnel(MULTI_SOCKFD_NAME *, int, uint8_t *pkt, int len, sockaddr_in *, socklen_t, int expected) {
  g_calls.push_back({"ProcessTunnelThreadPkt", expected, std::vector<uint8_t>(pkt, pkt + len)});
  return 1;
}
int RecordPortInfo(MULTI_SOCKFD_NAME *, int, uint8_t *pkt, int len, sockaddr_in *, socklen_t, int *) {
  g_calls.push_back({"ProcessPortInfo_Resp", 0, std::vector<uint8_t>(pkt, pkt + len)});
  return 0;
}
int RecordPNS(MULTI_SOCKFD_NAME *, int, uint8_t *pkt, int len, sockaddr_in *, socklen_t, int *) {
  g_calls.push_back({"ProcessPNSReply", 0, std::vector<uint8_t>(pkt, pkt + len)});
  return 0;
}
void RecordCameraData(SOCKFD_INFO_NAME *, uint8_t *pkt, int len, sockaddr_in *) {
  g_calls.push_back({"HandleCameraData", 0, std::vector<uint8_t>(pkt, pkt + len)});
}
void RecordPlayback(SOCKFD_INFO_NAME *, uint8_t *pkt, int len, sockaddr_in *, int expected) {
  g_calls.push_back({"HandlePlaybackPkt", expected, std::vector<uint8_t>(pkt, pkt + len)});
}
void RecordViewer(MULTI_SOCKFD_NAME *, SOCKFD_INFO_NAME *, const uint8_t *pkt, int len, const sockaddr_in *) {
  g_calls.push_back({"ProcessViewerRequest", 0, std::vector<uint8_t>(pkt, pkt + len)});
}

sockaddr_in Loopback(uint16_t port, const char *ip = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int OpenBound(const char *ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(port, ip);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int CountOpenFds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// A scrambled camera datagram of `n` bytes with the given opcode.
std::vector<uint8_t> CameraDatagram(uint8_t op, size_t n = 32) {
  std::vector<uint8_t> d(n, 0);
  d[0] = 0x5A;
  d[1] = static_cast<uint8_t>(n);
  d[3] = op;
  d[4] = 1;
  d[5] = SENDER_CAMERA;
  EncryptPkt(d.data(), d.size());
  return d;
}

class MainLoopTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    Settings s;
    SetCurrentSettings(s);
    EngineRunOptions opts;
    opts.start_main_thread = false;
    opts.start_service_threads = false;
    ASSERT_EQ(RunWithOptions(6038, 6037, opts, &engine_port_), 0);
    ResetHandlers();
    EngineHandlers &h = Handlers();
    h.ProcessP2PMsg = RecordP2P;
    h.ProcessTunnelThreadPkt = RecordTunnel;
    h.ProcessPortInfo_Resp = RecordPortInfo;
    h.ProcessPNSReply = RecordPNS;
    h.HandleCameraData = RecordCameraData;
    h.HandlePlaybackPkt = RecordPlayback;
    h.ProcessViewerRequest = RecordViewer;
    // The recorders stand in for the camera handler, so the loop's own login, play and stop
    // steps (tested with the real handler) must not act on their made-up results.
    h.OnDigestResult = nullptr;
    h.OnPlayResult = nullptr;
    h.OnStopResult = nullptr;
    // Slots here are hand-made: the resend and play-out scans would act on their made-up state.
    h.RetransmitCheck = nullptr;
    h.PlayOutGeneric = nullptr;
    h.RobustAskResendCheckGeneric = nullptr;
    g_calls.clear();
    g_p2p_result = 1;
    sender_ = OpenBound("127.0.0.1", 0);
  }
  void TearDown() override {
    if (sender_ > 0) close(sender_);
    ResetHandlers();
    ::Stop();
    // Deleting one end of a veth pair deletes both, with their addresses and routes.
    for (const std::string &link : links_) (void)system(("ip link del " + link + " 2>/dev/null").c_str());
  }
  std::vector<std::string> links_;

  // A slot bound to 127.0.0.1 in the given state, in window `window` at position 1.
  SOCKFD_INFO_NAME *MakeSlot(uint8_t state, uint8_t type = SOCKFD_TYPE_CAMERA, int window = 0, int pos = 1) {
    SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "test slot");
    slot->sockfd = OpenBound("127.0.0.1", 0);
    slot->direction = DIRECTION_PEER;
    slot->state = state;
    slot->sockfd_type = type;
    windowInfo[window].sock_info[pos] = slot;
    return slot;
  }
  void SendTo(const SOCKFD_INFO_NAME *slot, const std::vector<uint8_t> &d) {
    sockaddr_in to = Loopback(SocketLocalPort(slot->sockfd));
    ASSERT_EQ(sendto(sender_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
  void Pass() { P2PcLoopPass(50); }

  uint16_t engine_port_ = 0;
  int sender_ = -1;
};

TEST_F(MainLoopTest, ExpectedOpcodesAreOfferedInOrderUntilOneIsTaken) {
  SOCKFD_INFO_NAME *slot = MakeSlot(STATE_USE);
  g_p2p_result = -82;  // "another opcode" every time: every expected opcode is offered
  SendTo(slot, CameraDatagram(FAIL_OP));
  Pass();
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].expected, CONF_OP);
  EXPECT_EQ(g_calls[1].expected, FAIL_OP);
  EXPECT_EQ(g_calls[0].bytes[3], FAIL_OP) << "the handler sees the descrambled datagram";
  EXPECT_EQ(g_calls[0].bytes[30], 0) << "the spill byte is 0 after descrambling";

  g_calls.clear();
  g_p2p_result = 1;
  SendTo(slot, CameraDatagram(CONF_OP));
  Pass();
  ASSERT_EQ(g_calls.size(), 1u) << "a taken opcode ends the offers";
}

TEST_F(MainLoopTest, StateRoutingTable) {
  struct Row {
    uint8_t state;
    uint8_t type;
    bool scrambled;
    const char *handler;  // nullptr: dropped
    int expected;
    bool descrambled;
  };
  const Row rows[] = {
      {STATE_MEDIA, SOCKFD_TYPE_CAMERA, false, "HandleCameraData", 0, false},
      {STATE_PLAY_REMOTE_STORAGE_FILE, SOCKFD_TYPE_CAMERA, false, "HandlePlaybackPkt", PLAY_RESP_OP, false},
      {STATE_PLAYBACK_43, SOCKFD_TYPE_CAMERA, false, "HandlePlaybackPkt", 0, false},
      {STATE_DEL_SDCARD_FILE, SOCKFD_TYPE_CAMERA, false, "HandlePlaybackPkt", DEL_SDCARD_FILE_RESP_OP, false},
      {STATE_KEEP_ALIVE, SOCKFD_TYPE_TUNNEL, false, "ProcessP2PMsg", KEEP_ALIVE_RESP_OP, false},
      {STATE_HT_WAIT_38, SOCKFD_TYPE_TUNNEL, false, "ProcessTunnelThreadPkt", CONNECT_TUNNEL_REP_OP, false},
      {STATE_KEEP_ALIVE, SOCKFD_TYPE_CAMERA, true, "ProcessP2PMsg", KEEP_ALIVE_RESP_OP, true},
      {STATE_IDLE, SOCKFD_TYPE_CAMERA, true, nullptr, 0, false},
      {STATE_LOGGED_IN, SOCKFD_TYPE_CAMERA, true, nullptr, 0, false},
      {STATE_MOTOR_CONTROL, SOCKFD_TYPE_CAMERA, true, nullptr, 0, false},
      {39, SOCKFD_TYPE_CAMERA, true, nullptr, 0, false},
      {152, SOCKFD_TYPE_CAMERA, true, nullptr, 0, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE("state " + std::to_string(r.state) + " type " + std::to_string(r.type));
    g_calls.clear();
    SOCKFD_INFO_NAME *slot = MakeSlot(r.state, r.type);
    std::vector<uint8_t> d = r.scrambled ? CameraDatagram(KEEP_ALIVE_RESP_OP, 56) : std::vector<uint8_t>{0x47, 1, 2, 3, 4, 5, 6};
    SendTo(slot, d);
    Pass();
    if (r.handler == nullptr) {
      EXPECT_TRUE(g_calls.empty());
    } else {
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(g_calls[0].handler, r.handler);
      EXPECT_EQ(g_calls[0].expected, r.expected);
      if (r.descrambled)
        EXPECT_EQ(g_calls[0].bytes[3], KEEP_ALIVE_RESP_OP);
      else
        EXPECT_EQ(g_calls[0].bytes, d) << "passed on untouched";
    }
    FreeSockInfo(slot);
  }
}

TEST_F(MainLoopTest, StatesWithoutHandlerAreLoggedAndDropped) {
  for (uint8_t state : {19, 39, 152}) {
    SOCKFD_INFO_NAME *slot = MakeSlot(state);
    testing::internal::CaptureStdout();
    SendTo(slot, CameraDatagram(CONF_OP));
    Pass();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Err - Unknown sock state = " + std::to_string(state)), std::string::npos) << out;
    EXPECT_TRUE(g_calls.empty());
    FreeSockInfo(slot);
  }
}

TEST_F(MainLoopTest, MediaInPlayStateIsTakenAsPlayConfirmation) {
  // Raw TS that fails the checksum, and a robust datagram (marker 21 43 65 87).
  std::vector<uint8_t> ts(188, 0xEE);
  ts[0] = 0x47;
  std::vector<uint8_t> robust(64, 0x11);
  robust[0] = 0x21, robust[1] = 0x43, robust[2] = 0x65, robust[3] = 0x87;
  ASSERT_NE(VerifyChecksum(ts.data(), ts.size()), 0);
  ASSERT_NE(VerifyChecksum(robust.data(), robust.size()), 0);

  SOCKFD_INFO_NAME *slot = MakeSlot(STATE_PLAY);
  SendTo(slot, ts);
  Pass();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bytes[5], SENDER_RAW_MEDIA);
  EXPECT_EQ(g_calls[0].bytes[3], RAW_MEDIA_CONF_OP);
  EXPECT_EQ(g_calls[0].bytes[29], 0xEE) << "byte 29 is only marked for robust media";

  g_calls.clear();
  SendTo(slot, robust);
  Pass();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bytes[29], 0x99);
  EXPECT_EQ(g_calls[0].bytes[5], SENDER_RAW_MEDIA);
  EXPECT_EQ(g_calls[0].bytes[3], RAW_MEDIA_CONF_OP);

  // Any other state drops such a datagram; so does STATE_PLAY for other garbage.
  g_calls.clear();
  slot->state = STATE_STOP;
  SendTo(slot, ts);
  Pass();
  slot->state = STATE_PLAY;
  std::vector<uint8_t> junk(40, 0x33);
  SendTo(slot, junk);
  Pass();
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(MainLoopTest, TryAnswerCountsOnlyAfterPortInformationForItsWindow) {
  SOCKFD_INFO_NAME *server = MakeSlot(STATE_PORT_INFO_REQ, SOCKFD_TYPE_SERVER, 2, 0);
  SOCKFD_INFO_NAME *camera = MakeSlot(STATE_TRY, SOCKFD_TYPE_CAMERA, 2, 1);
  SOCKFD_INFO_NAME *other = MakeSlot(STATE_PORT_INFO_REQ, SOCKFD_TYPE_SERVER, 3, 0);

  testing::internal::CaptureStdout();
  SendTo(camera, CameraDatagram(TRY_OP));
  Pass();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Toofast"), std::string::npos);
  EXPECT_TRUE(g_calls.empty());

  SendTo(other, CameraDatagram(PORT_INFO_RESP_OP));  // another window's answer does not open the gate
  Pass();
  g_calls.clear();
  SendTo(camera, CameraDatagram(TRY_OP));
  Pass();
  EXPECT_TRUE(g_calls.empty());

  SendTo(server, CameraDatagram(PORT_INFO_RESP_OP));
  Pass();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].handler, "ProcessPortInfo_Resp");
  SendTo(camera, CameraDatagram(TRY_OP));
  Pass();
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].handler, "ProcessP2PMsg");
  EXPECT_EQ(g_calls[1].expected, TRY_OP);
}

TEST_F(MainLoopTest, PushStateTakesOnlyPushServerAnswers) {
  SOCKFD_INFO_NAME *slot = MakeSlot(STATE_UPDATE_PNS_TRIGGER_SOURCE, SOCKFD_TYPE_SERVER);
  std::vector<uint8_t> from_server(32, 0);
  from_server[0] = 3, from_server[1] = 32, from_server[5] = SENDER_SERVER;
  std::vector<uint8_t> from_push = from_server;
  from_push[5] = SENDER_PUSH;
  EncryptPkt(from_server.data(), from_server.size());
  EncryptPkt(from_push.data(), from_push.size());
  SendTo(slot, from_server);
  Pass();
  EXPECT_TRUE(g_calls.empty());
  SendTo(slot, from_push);
  Pass();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].handler, "ProcessPNSReply");
}

TEST_F(MainLoopTest, ShortOrCorruptDatagramsLeaveTheSlotUntouched) {
  SOCKFD_INFO_NAME *slot = MakeSlot(STATE_USE);
  slot->reTx_cnt = 3;
  slot->next_tx_ms = 12345;
  std::vector<uint8_t> d = CameraDatagram(CONF_OP);
  d[7] ^= 0x40;  // corrupt: checksum no longer matches
  SendTo(slot, d);
  SendTo(slot, {1, 2, 3});
  Pass();
  Pass();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(slot->state, STATE_USE);
  EXPECT_EQ(slot->reTx_cnt, 3);
  EXPECT_EQ(slot->next_tx_ms, 12345u);
}

// The engine clock's second while a stranger's request is dropped: one never used before, so the
// drop's log line, rate-limited per second across the process, is never held back by the drops of
// the tests before.
std::atomic<uint64_t> g_fresh_second{4'000'000'000};
uint64_t FreshSecondClock() { return g_fresh_second.load() * 1000; }

// Any local process can send from 127.0.0.1, and from another loopback address; none can send
// from the port the viewer's socket holds. Only that socket drives the engine: a datagram from any
// other is dropped before the request handler sees a byte of it, counted and logged.
TEST_F(MainLoopTest, ListenerServesOnlyTheViewersSocket) {
  // A veth pair inside the test's own namespace gives it an address that is not loopback.
  links_.push_back("mlt0");
  ASSERT_EQ(system("ip link add mlt0 type veth peer name mlt0p && ip addr add 10.9.0.1/24 dev mlt0 && "
                   "ip link set mlt0 up && ip link set mlt0p up"),
            0);
  struct Source {
    const char *name;
    const char *ip;
    uint16_t port;  // 0: one the system picks
  };
  const Source strangers[] = {
      {"another address at the viewer's port", "10.9.0.1", 6038},
      {"127.0.0.1 at another port", "127.0.0.1", 0},
      {"another loopback address at the viewer's port", "127.0.0.2", 6038},
      {"another loopback address at another port", "127.0.0.9", 0},
  };
  const sockaddr_in to = Loopback(engine_port_);
  const uint8_t ping[] = {0xAB, 0xCD, 0x00, 0x05, 0x01, 0x38, 0xFE, 0x01, 0x00};
  // The loop's time-driven work is switched off here: only the log's rate limit reads the clock.
  SetClockSource(FreshSecondClock);
  for (const Source &s : strangers) {
    SCOPED_TRACE(s.name);
    ++g_fresh_second;
    const int fd = OpenBound(s.ip, s.port);
    ASSERT_GT(fd, 0);
    const sockaddr_in me = Loopback(SocketLocalPort(fd), s.ip);
    const uint64_t dropped = LoopbackDropCounts().requests.load();
    testing::internal::CaptureStdout();
    ASSERT_EQ(sendto(fd, ping, sizeof ping, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to), 9);
    Pass();
    const std::string out = testing::internal::GetCapturedStdout();
    close(fd);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(LoopbackDropCounts().requests.load(), dropped + 1);
    const std::string who = std::string(s.ip) + ":" + std::to_string(ntohs(me.sin_port)) + " dropped";
    EXPECT_NE(out.find(who), std::string::npos) << out;
  }
  SetClockSource(nullptr);

  const int viewer = OpenBound("127.0.0.1", 6038);
  ASSERT_GT(viewer, 0);
  const uint64_t dropped = LoopbackDropCounts().requests.load();
  ASSERT_EQ(sendto(viewer, ping, sizeof ping, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to), 9);
  Pass();
  close(viewer);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].handler, "ProcessViewerRequest");
  EXPECT_EQ(g_calls[0].bytes, std::vector<uint8_t>(ping, ping + sizeof ping));
  EXPECT_EQ(LoopbackDropCounts().requests.load(), dropped);
}

TEST_F(MainLoopTest, ServesSlotsWithDescriptorsAbove127) {
  std::vector<int> filler;
  for (int i = 0; i < 200; ++i) filler.push_back(socket(AF_INET, SOCK_DGRAM, 0));
  SOCKFD_INFO_NAME *slot = MakeSlot(STATE_MEDIA);
  ASSERT_GT(slot->sockfd, 127);
  SendTo(slot, {0x47, 0, 0, 0});
  Pass();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].handler, "HandleCameraData");
  for (int fd : filler) close(fd);
}

// Each start and stop leaves the engine's tables and globals as a start fills them; the fixture
// puts them back.
class EngineStart : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
};

TEST_F(EngineStart, ZeroPortKeepsBothDefaults) {
  SetCurrentSettings(Settings{});
  EngineRunOptions opts;
  opts.start_main_thread = false;
  uint16_t bound = 0;
  ASSERT_EQ(RunWithOptions(0, 6040, opts, &bound), 0);
  EXPECT_EQ(bound, 6037);
  EXPECT_EQ(p2pc_internal_listen_port.load(), 6037);
  EXPECT_EQ(OSR_listenPort.load(), 6038);
  ::Stop();
}

TEST_F(EngineStart, TakenPortMovesByHundred) {
  SetCurrentSettings(Settings{});
  int holder = OpenBound("127.0.0.1", 6037);
  ASSERT_GT(holder, 0);
  EngineRunOptions opts;
  opts.start_main_thread = false;
  uint16_t bound = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(RunWithOptions(6038, 6037, opts, &bound), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(bound, 6137);
  EXPECT_NE(out.find("is not 6037"), std::string::npos);
  ::Stop();
  close(holder);
}

TEST_F(EngineStart, ATakenPortNearTheTopFailsInsteadOfWrappingToALowOne) {
  SetCurrentSettings(Settings{});
  int holder = OpenBound("127.0.0.1", 65500);
  ASSERT_GT(holder, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(::Run(6038, 65500), -10);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no port left above 65500"), std::string::npos) << out;
  EXPECT_FALSE(EngineRunning());
  // Nothing took port 64 (65600 wrapped) on the engine's behalf.
  int probe = OpenBound("127.0.0.1", 64);
  EXPECT_GT(probe, 0);
  if (probe > 0) close(probe);
  close(holder);
}

TEST_F(EngineStart, ElevenTakenPortsFailWithMinusTenAndTheProcessGoesOn) {
  SetCurrentSettings(Settings{});
  std::vector<int> holders;
  for (int p = 6037; p <= 7037; p += 100) holders.push_back(OpenBound("127.0.0.1", static_cast<uint16_t>(p)));
  for (int fd : holders) ASSERT_GT(fd, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(::Run(6038, 6037), -10);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Err - STOP P2PC!!!"), std::string::npos);
  EXPECT_FALSE(EngineRunning());
  for (int fd : holders) close(fd);
  // The engine can start again once a port is free.
  EXPECT_EQ(::Run(6038, 6037), 0);
  ::Stop();
}

TEST_F(EngineStart, FiftyRunStopCyclesLeakNoDescriptor) {
  SetCurrentSettings(Settings{});
  debugFilter = 0;
  // One cycle first: lazily created process-wide resources are not leaks.
  ASSERT_EQ(::Run(6038, 6037), 0);
  ::Stop();
  const int before = CountOpenFds();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(::Run(6038, 6037), 0) << "cycle " << i;
    EXPECT_TRUE(EngineRunning());
    ::Stop();
    EXPECT_FALSE(EngineRunning());
  }
  EXPECT_EQ(CountOpenFds(), before);
}

}  // namespace
