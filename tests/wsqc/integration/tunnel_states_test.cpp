// Tunnel channels on the engine thread: the engine in-process on a manual clock, the test playing
// the tunnel thread with a loopback socket. What the engine sends the thread is read there; what
// the thread would hand back (descrambled, no header) is sent to the slot and one loop pass runs.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "camera/channel_open.h"
#include "camera/control_ops.h"
#include "road_fixture.h"
#include "streams/remote_playback.h"
#include "lookup/rendezvous.h"
#include "loop/retransmit_scan.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"
#include "fake_relay.h"
#include "local_message.h"
#include "peer_wire.h"
#include "robust_sender.h"
#include "ts_fixture.h"

namespace {

using namespace road_test;
using Bytes = std::vector<uint8_t>;

// Drives the engine's tunnel-slot state machine one packet at a time, with the test standing in
// for the tunnel thread. Each test builds a window and a slot in a chosen state with Link, or
// opens one through OpenHttpTunnelChannle. It then hands the slot an answer with ThreadSends,
// which sends it on the loopback and runs one Pass. Afterwards it reads what the engine sent
// toward the thread with ToThread or AllToThread, and what the engine reported to the viewer with
// Last and Count. Every slot carries the tunnel id kTid, and TunnelAlive(kTid) tells whether the
// engine kept or released that tunnel. TunnelStop adds a real media stream to check the gap
// between a stop reply and the close confirmation, and TunnelScan calls the retransmit row
// directly at each slot's deadline.
constexpr uint32_t kTid = 0x0A0B0C0D;
// Settings jobs in these tests run on this window; JobWindow points its requester at viewer_, so
// job replies can be read there.
constexpr int kJobWindow = 7;

// One datagram the engine sent to the thread socket, with the parsed header kept apart from what
// follows it.
struct Sent {
  TUNNEL_THREAD_PKT_HDR_T hdr{};
  // Payload after the 10-byte header; it stays empty when the header does not parse.
  Bytes carried;
  // Whole datagram length, header included, so a 50-byte creation request carries a 40-byte
  // record.
  size_t size = 0;
  // Source address of the engine socket that sent it; TunnelStop compares its port with the
  // closing slot's local port.
  sockaddr_in from{};
};

class TunnelStates : public RoadTest {
 protected:
  // The order matters: thread_ must be bound before SetTunnelThreadServing takes its port. The
  // ASSERT stops SetUp if that bind failed.
  void SetUp() override {
    RoadTest::SetUp();
    InstallTunnelHandling();
    thread_ = Bound("127.0.0.1");
    ASSERT_GT(thread_, 0);
    // The engine's tunnel-bound sends go to this port, which is where ToThread reads them. Link
    // also aims each slot's peer_addr here.
    SetTunnelThreadServing(PortOf(thread_));
    // Stands in for window 7's requester; settings that a job returns arrive on this socket.
    viewer_ = Bound("127.0.0.1");
  }
  void TearDown() override {
    // Engine state is global and outlives a test, so it is reset here. This covers the serving
    // port, every tunnel on the list, the hooks, the rendezvous state and udpConnection2P2PdOk,
    // which one test sets to 3. The sockets are closed last.
    SetTunnelThreadServing(0);
    DestroyAllTunnels();
    UninstallTunnelHandling();
    TunnelOwnerHooks() = TunnelOwners{};
    ResetRendezvousState();
    udpConnection2P2PdOk = -1;
    // A socket is closed only when SetUp got far enough to bind it; the value -1 means it was
    // never opened.
    if (thread_ > 0) close(thread_);
    if (viewer_ > 0) close(viewer_);
    RoadTest::TearDown();
  }

  // A live tunnel on the list under `id` (the test is its thread: it has no connections).
  void LiveTunnel(uint32_t id) {
    // Only tunnel_id is set. Pushing the tunnel on the list is what makes TunnelAlive(id) true
    // until the engine releases it. Rows call DestroyAllTunnels before the next one so each row
    // starts from its own entry.
    tunnel *t = new tunnel;
    t->tunnel_id = id;
    TunnelListPush(t);
  }

  // A tunnel-link slot of window `w` at sock_info[pos], as the opener leaves it.
  SOCKFD_INFO_NAME *Link(uint8_t state, int w = 0, int pos = 4, uint8_t ch = CHANNEL_VIDEO,
                         uint8_t magic = HTTP_RELAY_SERVER_MAGIC_ID) {
    // The slot gets a fresh loopback UDP socket of its own, which is where ThreadSends delivers.
    // Its state, channel, magic and kTid are set exactly as the row asks.
    SOCKFD_INFO_NAME *s = GetFreeSockInfo(&Msockfd, "test tunnel link");
    s->sockfd = OpenLoopbackUdpSocket(0, "test tunnel link");
    s->direction = DIRECTION_TUNNEL;
    s->sockfd_type = SOCKFD_TYPE_TUNNEL;
    s->ch_type = ch;
    s->state = state;
    s->tunnel_id = kTid;
    s->magic_id = magic;
    // Position 5 gets kWindowOsr1 and every other position gets kWindowOsr2. Answer copies this id
    // into replies, and TunnelScan's Due finds the window by it.
    memcpy(s->osr_id, pos == 5 ? kWindowOsr1 : kWindowOsr2, 4);
    CopyTextBounded(s->cam_password, sizeof s->cam_password, kPassword);
    // Aimed at thread_, so anything the slot sends or resends shows up in ToThread.
    s->peer_addr = Addr("127.0.0.1", PortOf(thread_));
    windowInfo[w].sock_info[pos] = s;
    return s;
  }

  // A descrambled camera answer as the tunnel thread hands it on.
  Bytes Answer(uint8_t op, const SOCKFD_INFO_NAME *slot, size_t len = 0) {
    // The header has key 0x3C, the given opcode, the camera as sender and kCamId, plus the slot's
    // osr id when a slot is given. A len of 0 gives the short form that peer::Build makes.
    peer::Header h;
    h.key = 0x3C;
    h.op = op;
    h.sender = peer::kSenderCamera;
    memcpy(h.cam_id.data(), kCamId, 3);
    if (slot) memcpy(h.osr_id.data(), slot->osr_id, 4);
    return peer::Build(h, {}, len);
  }
  // The datagram goes from thread_ to the slot's own socket, the way the tunnel thread would
  // deliver it. Exactly one loop pass follows, so the engine has reacted before the caller checks
  // state. A short send fails the assert.
  void ThreadSends(const SOCKFD_INFO_NAME *slot, const Bytes &d) {
    sockaddr_in to = Addr("127.0.0.1", SocketLocalPort(slot->sockfd));
    ASSERT_EQ(sendto(thread_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
    Pass();
  }
  // Waits up to wait_ms for one datagram at thread_ and returns nullopt on silence. When the
  // header does not parse, the result still carries size and from, but its payload is empty.
  std::optional<Sent> ToThread(int wait_ms = 300) {
    sockaddr_in from{};
    auto d = Receive(thread_, &from, wait_ms);
    if (!d) return std::nullopt;
    Sent s;
    s.size = d->size();
    s.from = from;
    if (tunnel_hdr_read(d->data(), d->size(), &s.hdr) != 0) return s;
    // The header is 10 bytes. For example, a 54-byte port query leaves 44 carried bytes, the same
    // length the port-info answers are built with.
    s.carried.assign(d->begin() + 10, d->end());
    return s;
  }
  // Each read waits 50 ms, so the drain ends after the first 50 ms of silence. An empty result is
  // how tests assert that nothing went into the tunnel.
  std::vector<Sent> AllToThread() {
    std::vector<Sent> all;
    while (auto s = ToThread(50)) all.push_back(*s);
    return all;
  }
  // The tunnel thread's own confirmation of a close it took in: the close's first 40 bytes, its
  // opcode and sender overwritten.
  static Bytes ThreadConfirmation(const Bytes &close) {
    // Takes at most 40 bytes of the close, sets byte 3 to CONTROL_CONF_OP and sets byte 5 to 0x22.
    // When the close starts with the four-byte 0x99 marker, index 3 is the marker's last byte and
    // index 5 falls in the packet behind it.
    Bytes confirm(close.begin(), close.begin() + std::min<size_t>(close.size(), 40));
    confirm[3] = CONTROL_CONF_OP;
    confirm[5] = 0x22;
    return confirm;
  }
  // The tests read both leading cam_id bytes being zero as the window having been closed.
  bool WindowOpen(int w) const { return windowInfo[w].cam_id[0] != 0 || windowInfo[w].cam_id[1] != 0; }
  // req_addr is what makes settings sent to the job's requester land on viewer_, where Receive
  // reads them.
  INTERNAL_SOCK_T &JobWindow() {
    INTERNAL_SOCK_T &w7 = PrepareWindow(kJobWindow);
    w7.req_addr = Addr("127.0.0.1", PortOf(viewer_));
    return w7;
  }
  // A 40-byte relay record with sender 0x22, kCamId and the slot's osr id, written by
  // http_relay_write. Tests use it as the thread's answer to a creation request, setting the named
  // relay address and port.
  Bytes CreationRecord(uint8_t op, const SOCKFD_INFO_NAME *slot, uint32_t relay_ip, uint16_t port) {
    HTTP_RELAY_FORMAT_T r{};
    r.len = 40;
    r.op = op;
    r.ver = 1;
    r.sender = 0x22;
    memcpy(r.cam_id, kCamId, 3);
    memcpy(r.osr_id, slot->osr_id, 4);
    r.relay_ip = relay_ip;
    r.relay_port = port;
    Bytes b(40);
    http_relay_write(b.data(), b.size(), &r);
    return b;
  }

  // The rendezvous servers the engine walks, in order.
  void SetServers(std::initializer_list<const char *> ips) {
    // Fills p2pd_ip from index 0 and sets p2pd_ip_count to how many were given. Entries past the
    // count are left as they were.
    int n = 0;
    for (const char *ip : ips) p2pd_ip[n++] = peer::Ipv4(ip);
    p2pd_ip_count = static_cast<uint8_t>(n);
  }

  int thread_ = -1;
  int viewer_ = -1;
};

// ---- the failure table, row by row ----

TEST_F(TunnelStates, FailuresReachTheViewerAsNamed) {
  // Each row puts a slot of the given state on the given channel and position, then answers with
  // op. It expects exactly one play or window_closed reply. A reason of -1 marks the window_closed
  // rows, whose reply has no reason to check.
  struct Row {
    const char *name;
    uint8_t state;
    uint8_t ch;
    int pos;
    uint8_t op;
    const char *kind;  // "play" with reason, or "window_closed"
    int reason;
  };
  const Row rows[] = {
      {"153 port query refused", STATE_HT_PORT_INFO_REQ, 1, 4, PORT_QUERY_REJECT_OP, "play", 7},
      {"155 USE refused", STATE_HT_USE, 1, 4, FAIL_OP, "play", 2},
      {"157 login refused on channel 1", STATE_HT_DIGEST, 1, 4, LOGIN_FAIL_OP, "play", 1},
      {"157 login refused on channel 2", STATE_HT_DIGEST, 2, 5, LOGIN_FAIL_OP, "window_closed", -1},
      {"158 control refused", STATE_HT_CONTROL, 2, 5, FAIL_OP, "window_closed", -1},
      {"159 login refused", STATE_HT_PLAY, 1, 4, LOGIN_FAIL_OP, "play", 1},
      {"159 play refused", STATE_HT_PLAY, 1, 4, FAIL_OP, "play", 2},
      {"185 login refused", STATE_HT_PLAY_STORAGE, 1, 4, LOGIN_FAIL_OP, "play", 1},
      {"185 play refused", STATE_HT_PLAY_STORAGE, 1, 4, FAIL_OP, "play", 2},
      {"151 camera close", STATE_HT_WAIT_38, 1, 4, CLOSE_OP, "window_closed", -1},
      {"164 camera close", STATE_HT_KEEP_ALIVE, 2, 5, CLOSE_OP, "window_closed", -1},
      {"166 camera close during a job", STATE_HT_GET_SETTINGS, 2, 5, CLOSE_OP, "window_closed", -1},
  };
  // Each row clears the replies, prepares window 0 and pushes a fresh tunnel. The
  // DestroyAllTunnels at the end removes anything the engine left, so the next row's TunnelAlive
  // sees only its own tunnel.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    PrepareWindow(0);
    LiveTunnel(kTid);
    SOCKFD_INFO_NAME *s = Link(row.state, 0, row.pos, row.ch);
    ThreadSends(s, Answer(row.op, s));
    // Counting both kinds together fails a row that produced two replies, or none, before the kind
    // is even looked at.
    ASSERT_EQ(Count("play") + Count("window_closed"), 1);
    const Reply *r = Last(row.kind);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->window, 0);
    // Only play rows carry a reason, and those replies must also be marked failed.
    if (row.reason >= 0) {
      EXPECT_EQ(r->failed, 1);
      EXPECT_EQ(r->reason, row.reason);
    }
    EXPECT_FALSE(WindowOpen(0)) << "every failure closes the window";
    EXPECT_FALSE(TunnelAlive(kTid)) << "and so releases its tunnel";
    // A failure is reported to the viewer only; nothing may go back into the tunnel.
    EXPECT_TRUE(AllToThread().empty()) << "nothing goes back into the tunnel";
    DestroyAllTunnels();
  }
}

// Every answer to a settings job, whether success or refusal, must end with one normal reply on
// window 7, a released tunnel and a closed window. A type of 0 in a row means the reply takes
// window 7's any_reply_type.
TEST_F(TunnelStates, JobAnswersEndWithTheirReplyTheTunnelAndWindow7) {
  struct Row {
    const char *name;
    uint8_t state;
    uint8_t op;
    unsigned type;  // 0: window 7's any_reply_type
    int failed;
    int reason;
  };
  const Row rows[] = {
      {"165 write done", STATE_HT_SET_SETTINGS, SET_SETTINGS_RESP_OP, 14, 0, 0},
      {"165 write refused", STATE_HT_SET_SETTINGS, SET_SETTINGS_FAIL_OP, 14, 1, 26},
      {"166 read refused", STATE_HT_GET_SETTINGS, GET_SETTINGS_FAIL_OP, 12, 1, 5},
      {"174 night mode written", STATE_HT_SET_IR_SETTINGS, SET_IR_SETTINGS_RESP_OP, 42, 0, 0},
      {"174 night mode refused", STATE_HT_SET_IR_SETTINGS, SET_SETTINGS_FAIL_OP, 42, 1, 26},
      {"177 mobile stream refused", STATE_HT_SET_3GPP_SETTINGS, SET_3GPP_SETTINGS_FAIL_OP, 46, 1, 26},
      {"178 mobile stream read refused", STATE_HT_GET_3GPP_SETTINGS, GET_3GPP_SETTINGS_FAIL_OP, 44, 1, 5},
      {"187 any read refused", STATE_HT_GET_ANY_SETTINGS, GET_ANY_SETTING_FAIL_OP, 0, 1, 5},
      {"188 any write failed", STATE_HT_SET_ANY_SETTINGS, SET_ANY_SETTING_OPERATION_FAIL_OP, 0, 1, 26},
      {"191 any read refused later", STATE_HT_GET_ANY_SETTINGS2, GET_ANY_SETTING_FAIL_OP, 0, 1, 5},
      {"192 any write refused later", STATE_HT_SET_ANY_SETTINGS2, SET_ANY_SETTING_FAIL_OP, 0, 1, 26},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    INTERNAL_SOCK_T &w7 = JobWindow();
    // 254 is only a marker: rows with type 0 expect it back, which shows the reply type was taken
    // from the window.
    w7.any_reply_type = 254;
    LiveTunnel(kTid);
    // Job slots sit at position 5 on the control channel with the rendezvous-server magic, as the
    // job opener would leave them.
    SOCKFD_INFO_NAME *s = Link(row.state, kJobWindow, 5, CHANNEL_CONTROL, P2PD_SERVER_MAGIC_ID);
    ThreadSends(s, Answer(row.op, s));
    const Reply *r = Last("normal");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, row.type != 0 ? row.type : 254u);
    EXPECT_EQ(r->window, kJobWindow);
    EXPECT_EQ(r->failed, row.failed);
    if (row.failed) {
      EXPECT_EQ(r->reason, row.reason);
    }
    EXPECT_FALSE(TunnelAlive(kTid));
    EXPECT_FALSE(WindowOpen(kJobWindow));
    DestroyAllTunnels();
  }
}

// Answers that carry settings go out as a datagram to window 7's requester, with the reply type in
// byte 5. The short write acknowledgement comes back as a normal reply instead. For example, a
// 112-byte video read answer arrives at viewer_ with byte 5 equal to 12.
TEST_F(TunnelStates, JobSuccessesAnswerAsOnTheDirectRoute) {
  struct Row {
    const char *name;
    uint8_t state;
    uint8_t op;
    size_t len;      // 0: the short form
    unsigned type;
    bool settings;   // the reply carries the camera's settings (on the wire to the requester)
  };
  const Row rows[] = {
      {"video read", STATE_HT_GET_SETTINGS, GET_SETTINGS_RESP_OP, 112, 12, true},
      {"night-mode read", STATE_HT_GET_IR_SETTINGS, GET_IR_SETTINGS_RESP_OP, 73, 40, true},
      {"mobile read", STATE_HT_GET_3GPP_SETTINGS, GET_3GPP_SETTINGS_RESP_OP, 82, 44, true},
      {"mobile write", STATE_HT_SET_3GPP_SETTINGS, SET_3GPP_SETTINGS_RESP_OP, 0, 46, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    JobWindow();
    LiveTunnel(kTid);
    SOCKFD_INFO_NAME *s = Link(row.state, kJobWindow, 5, CHANNEL_CONTROL, P2PD_SERVER_MAGIC_ID);
    ThreadSends(s, Answer(row.op, s, row.len));
    if (row.settings) {
      // Receive here uses its default wait; the settings datagram has to be on the queue already,
      // since Pass has returned.
      auto reply = Receive(viewer_);
      ASSERT_TRUE(reply.has_value()) << "the settings reached window 7's requester";
      EXPECT_EQ((*reply)[5], row.type);
    } else {
      const Reply *r = Last("normal");
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->type, row.type);
      EXPECT_EQ(r->failed, 0);
    }
    EXPECT_FALSE(TunnelAlive(kTid));
    EXPECT_FALSE(WindowOpen(kJobWindow));
    DestroyAllTunnels();
  }
}

TEST_F(TunnelStates, ASettingsAnswerTooShortIsDroppedAndTheJobKeepsWaiting) {
  // A 60-byte read answer falls short of the 112 bytes a full one has. It is ignored: no datagram,
  // no reply, the slot stays in STATE_HT_GET_SETTINGS, and the tunnel and window stay up. That is
  // why the full answer that follows can still complete the job.
  JobWindow();
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *s = Link(STATE_HT_GET_SETTINGS, kJobWindow, 5, CHANNEL_CONTROL, P2PD_SERVER_MAGIC_ID);
  ThreadSends(s, Answer(GET_SETTINGS_RESP_OP, s, 60));
  EXPECT_FALSE(Receive(viewer_, nullptr, 50).has_value());
  EXPECT_EQ(Last("normal"), nullptr) << "nothing is answered for it";
  EXPECT_TRUE(TunnelAlive(kTid));
  EXPECT_TRUE(WindowOpen(kJobWindow));
  EXPECT_EQ(s->state, STATE_HT_GET_SETTINGS);
  ThreadSends(s, Answer(GET_SETTINGS_RESP_OP, s, 112));
  auto reply = Receive(viewer_);
  ASSERT_TRUE(reply.has_value()) << "the whole answer that follows is the job's reply";
  EXPECT_EQ((*reply)[5], 12);
  EXPECT_FALSE(TunnelAlive(kTid));
  EXPECT_FALSE(WindowOpen(kJobWindow));
}

TEST_F(TunnelStates, AnySettingsReadAcknowledgedThenAnswered) {
  // The acknowledgement moves the slot to the second any-settings state, zeroes reTx_cnt and sets
  // a deadline 42000 ms ahead. The 80-byte result that follows goes to the requester typed 254.
  // AnyResultNeverCameAfterTheAcknowledgement covers what happens if the deadline passes first.
  INTERNAL_SOCK_T &w7 = JobWindow();
  w7.any_reply_type = 254;
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *s = Link(STATE_HT_GET_ANY_SETTINGS, kJobWindow, 5, CHANNEL_CONTROL, P2PD_SERVER_MAGIC_ID);
  ThreadSends(s, Answer(GET_ANY_SETTING_ACK_OP, s));
  EXPECT_EQ(s->state, STATE_HT_GET_ANY_SETTINGS2);
  EXPECT_EQ(s->reTx_cnt, 0);
  EXPECT_EQ(s->next_tx_ms, ManualNow() + 42000);
  EXPECT_TRUE(TunnelAlive(kTid));
  ThreadSends(s, Answer(GET_ANY_SETTING_RESP_OP, s, 80));
  auto reply = Receive(viewer_);
  ASSERT_TRUE(reply.has_value()) << "the any-settings reply reached window 7's requester";
  EXPECT_EQ((*reply)[5], 254) << "with the job's reply type";
  EXPECT_FALSE(TunnelAlive(kTid));
  EXPECT_FALSE(WindowOpen(kJobWindow));
}

// The last server's tunnel failing ends the play. When no server answered at all (nothing took a
// connection at any server's address and the lookup had no answer either) it ends as a play whose
// servers stay silent does, with reason 24; once any server answered, the failure is reason 3.
TEST_F(TunnelStates, CreationFailureWithNoServerLeftFailsThePlay) {
  // Table of how the final creation failure is reported, depending on which servers were heard
  // from.
  struct Row {
    const char *name;
    uint8_t lookup_replies;  // servers that answered the lookup before the tunnel road
    bool first_reached;      // server 1's tunnel service took the connection, then refused
    bool last_reached;       // the same of server 2, the last
    uint8_t reason;
  };
  const Row rows[] = {
      {"nothing answers at either server's address", 0, false, false, 24},
      {"the last server refuses the tunnel", 0, false, true, 3},
      {"the first server refused the tunnel", 0, true, false, 3},
      {"a server answered the lookup", 1, false, false, 3},
  };
  // Each row walks two servers from index 0. The first failure must only make the engine ask for
  // server 2's tunnel, and the second ends the play. The reason is 24 only when the lookup had no
  // replies and neither failure record marks its server as reached; any one of these gives 3.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    SetServers({"127.0.0.11", "127.0.0.12"});
    INTERNAL_SOCK_T &w = PrepareWindow(0);
    w.p2pd_index = 0;
    w.cam_register_info.replied_cnt = row.lookup_replies;
    // The record names the server that failed; kRelayServerReachedPos holds 1 when that server's
    // tunnel service took the connection and 0 when it did not.
    auto failed = [&](const SOCKFD_INFO_NAME *slot, uint32_t server, bool reached) {
      Bytes rec = CreationRecord(HTTP_TUNNEL_CREATE_FAIL_OP, slot, server, 8000);
      rec[kRelayServerReachedPos] = reached ? 1 : 0;
      return rec;
    };
    SOCKFD_INFO_NAME *first = Link(STATE_CREATE_HTTP_TUNNEL, 0, 4, CHANNEL_VIDEO, P2PD_SERVER_MAGIC_ID);
    ThreadSends(first, failed(first, peer::Ipv4("127.0.0.11"), row.first_reached));
    auto sent = ToThread();
    ASSERT_TRUE(sent.has_value()) << "the second server's tunnel is asked for";
    HTTP_RELAY_FORMAT_T asked{};
    ASSERT_EQ(http_relay_read(sent->carried.data(), sent->carried.size(), &asked), 0);
    EXPECT_EQ(asked.relay_ip, peer::Ipv4("127.0.0.12"));
    EXPECT_EQ(Last("play"), nullptr) << "not yet: a server is left";
    // The engine replaced position 4 with the new server's slot, so the second failure has to be
    // sent to that slot rather than to first.
    SOCKFD_INFO_NAME *last = w.sock_info[4];
    ASSERT_NE(last, nullptr);
    ThreadSends(last, failed(last, peer::Ipv4("127.0.0.12"), row.last_reached));
    const Reply *r = Last("play");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->reason, row.reason);
    EXPECT_FALSE(WindowOpen(0));
    EXPECT_EQ(w.tunnel_server_answered, 0) << "the closed window forgets its servers' answers";
    // Drains leftovers so the next row's ToThread reads only that row's own request.
    AllToThread();
  }
}

TEST_F(TunnelStates, RelayCreationFailureStartsAgainThroughTheRendezvousServer) {
  // With bit 0x80 set in win_mode, a failed creation at the relay is not reported to the viewer.
  // The engine asks again for a tunnel to the first rendezvous server on port 8000 with the
  // rendezvous magic. The request is 50 bytes: the 10-byte header and the 40-byte record.
  SetServers({"127.0.0.11", "127.0.0.12"});
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.win_mode |= 0x80;
  SOCKFD_INFO_NAME *s = Link(STATE_CREATE_HTTP_TUNNEL, 0, 4, CHANNEL_VIDEO, HTTP_RELAY_SERVER_MAGIC_ID);
  ThreadSends(s, CreationRecord(HTTP_TUNNEL_CREATE_FAIL_OP, s, peer::Ipv4("127.0.0.3"), 8000));
  auto sent = ToThread();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->size, 50u);
  EXPECT_EQ(sent->hdr.op, HTTP_TUNNEL_CREATE_REQ_OP);
  EXPECT_EQ(sent->hdr.srv_magic, P2PD_SERVER_MAGIC_ID);
  HTTP_RELAY_FORMAT_T rec{};
  ASSERT_EQ(http_relay_read(sent->carried.data(), sent->carried.size(), &rec), 0);
  EXPECT_EQ(rec.relay_ip, peer::Ipv4("127.0.0.11"));
  EXPECT_EQ(rec.relay_port, 8000);
  EXPECT_EQ(w.win_mode & 0x80, 0) << "the relay mark is cleared";
  EXPECT_NE(w.sock_info[4], nullptr);
  EXPECT_EQ(w.sock_info[4]->state, STATE_CREATE_HTTP_TUNNEL);
  EXPECT_TRUE(WindowOpen(0));
}

// ---- the road through a relay ----

TEST_F(TunnelStates, PlainRoadFromTheRelayTunnelToThePlay) {
  // Follows one window from relay-tunnel creation to a confirmed play, checking every datagram the
  // engine sends and each state the media and control slots pass through.
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.cam_register_info.model_id = 5;
  // The creation request goes out at once. The slot is left with reTx_cnt 1 and a deadline 5000 ms
  // ahead, and the request is registered under kTid and kWindowOsr2.
  SOCKFD_INFO_NAME *media = OpenHttpTunnelChannle(&Msockfd, kCamId, kWindowOsr2, kPassword, 0, CHANNEL_VIDEO, kTid,
                                                  HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                                  HttpTunnelEstablishedCallBack_ConnectTunnel,
                                                  peer::Ipv4("127.0.0.3"), 8000, HTTP_RELAY_SERVER_MAGIC_ID, 1);
  ASSERT_NE(media, nullptr);
  auto create = ToThread();
  ASSERT_TRUE(create);
  EXPECT_EQ(create->size, 50u);
  EXPECT_EQ(create->hdr.tunnel_id, kTid);
  // With the relay magic passed in, the header's srv_magic is 0xAA on the wire.
  EXPECT_EQ(create->hdr.srv_magic, 0xAA);
  EXPECT_EQ(media->reTx_cnt, 1);
  EXPECT_EQ(media->next_tx_ms, ManualNow() + 5000);
  EXPECT_TRUE(TunnelRequestRegistered(kTid, kWindowOsr2));
  // The tunnel joins the list only after the request, as it would once the thread has built it;
  // from here on TunnelAlive(kTid) holds.
  LiveTunnel(kTid);

  // A creation OK answer makes the engine send a 50-byte connect request with fc 1 and the opcode
  // repeated in the payload's byte 3. The media slot waits in STATE_HT_WAIT_38.
  ThreadSends(media, CreationRecord(HTTP_TUNNEL_CREATE_OK_OP, media, peer::Ipv4("127.0.0.3"), 8000));
  auto connect = ToThread();
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->size, 50u);
  EXPECT_EQ(connect->hdr.op, CONNECT_TUNNEL_REQ_OP);
  EXPECT_EQ(connect->hdr.fc, 1);
  EXPECT_EQ(connect->carried[3], CONNECT_TUNNEL_REQ_OP);
  EXPECT_EQ(connect->carried[6], 0x11);
  EXPECT_EQ(media->state, STATE_HT_WAIT_38);

  // A hand-built 40-byte connect reply: opcode at 3, camera id at bytes 7 to 9 and the slot's osr
  // id at bytes 10 to 13.
  Bytes a38(40, 0);
  a38[3] = CONNECT_TUNNEL_REP_OP;
  memcpy(a38.data() + 7, kCamId, 3);
  memcpy(a38.data() + 10, media->osr_id, 4);
  ThreadSends(media, a38);
  // The port query is 54 bytes, a 44-byte payload behind the header, with 44 in its length byte
  // and the osr id at bytes 30 to 33. Waiting for its answer, the slot holds reTx_cnt 30.
  auto query = ToThread();
  ASSERT_TRUE(query);
  EXPECT_EQ(query->size, 54u);
  EXPECT_EQ(query->hdr.op, PORT_INFO_REQ_OP);
  EXPECT_EQ(query->carried[1], 44);
  EXPECT_EQ(query->carried[27], 9);
  EXPECT_EQ(query->carried[38], 0x11);
  EXPECT_EQ(0, memcmp(query->carried.data() + 30, media->osr_id, 4));
  EXPECT_EQ(media->state, STATE_HT_PORT_INFO_REQ);
  EXPECT_EQ(media->reTx_cnt, 30);

  // The port-info answer needs the osr id at the same offset 30 as the query, so it is copied in
  // again over the built header.
  Bytes info = Answer(PORT_INFO_RESP_OP, media, 44);
  memcpy(info.data() + 30, media->osr_id, 4);
  info[38] = 0x21;  // no fast connect
  ThreadSends(media, info);
  // Byte 38 of 0x21 gives a 42-byte probe with fc 0; FastConnectPlaysStraightFromTheProbe uses
  // 0x44 and gets fc 1.
  auto probe = ToThread();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->size, 42u);
  EXPECT_EQ(probe->hdr.op, TRY_OP);
  EXPECT_EQ(probe->hdr.fc, 0);
  EXPECT_EQ(media->state, STATE_HT_TRY);

  // Each answer moves the handshake one step: a TRY answer brings USE, a CONF answer brings the
  // login request, and the challenge brings the digest.
  ThreadSends(media, Answer(TRY_OP, media));
  auto use = ToThread();
  ASSERT_TRUE(use);
  EXPECT_EQ(use->hdr.op, USE_OP);
  ThreadSends(media, Answer(CONF_OP, media));
  EXPECT_EQ(ToThread()->hdr.op, LOGIN_REQ_OP);
  Bytes challenge = Answer(LOGIN_CHALLENGE_OP, media);
  // Challenge bytes 13 to 28 are filled with 0x40 to 0x4F. The digest sent back must equal
  // Md5Of(kPassword, those 16 bytes), in the same place.
  for (int i = 0; i < 16; ++i) challenge[13 + i] = static_cast<uint8_t>(0x40 + i);
  ThreadSends(media, challenge);
  auto digest = ToThread();
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->hdr.op, LOGIN_DIGEST_OP);
  EXPECT_EQ(Bytes(digest->carried.begin() + 13, digest->carried.begin() + 29), Md5Of(kPassword, challenge.data() + 13));

  // Channel 1 logged in: channel 2 opens on the same tunnel, channel 1 waits.
  ThreadSends(media, Answer(LOGIN_OK_OP, media));
  // Login OK on channel 1 opens channel 2 on the same tunnel with a control-channel port query,
  // and channel 1 sends nothing further. The new slot sits at position 5 with the window's second
  // osr id.
  auto ctrl_query = ToThread();
  ASSERT_TRUE(ctrl_query);
  EXPECT_EQ(ctrl_query->hdr.op, PORT_INFO_REQ_OP);
  EXPECT_EQ(ctrl_query->hdr.ch_type, CHANNEL_CONTROL);
  EXPECT_EQ(ctrl_query->hdr.tunnel_id, kTid);
  EXPECT_TRUE(AllToThread().empty()) << "nothing more on channel 1";
  SOCKFD_INFO_NAME *ctrl = w.sock_info[5];
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(0, memcmp(w.osr_ids[1], ctrl->osr_id, 4));

  // Channel 2 repeats channel 1's handshake, reusing channel 1's challenge bytes. Its login OK
  // brings a control request and moves the slot to STATE_HT_CONTROL.
  Bytes info2 = Answer(PORT_INFO_RESP_OP, ctrl, 44);
  memcpy(info2.data() + 30, ctrl->osr_id, 4);
  ThreadSends(ctrl, info2);
  ASSERT_EQ(ToThread()->hdr.op, TRY_OP);
  ThreadSends(ctrl, Answer(TRY_OP, ctrl));
  ASSERT_EQ(ToThread()->hdr.op, USE_OP);
  ThreadSends(ctrl, Answer(CONF_OP, ctrl));
  ASSERT_EQ(ToThread()->hdr.op, LOGIN_REQ_OP);
  ThreadSends(ctrl, challenge);
  ASSERT_EQ(ToThread()->hdr.op, LOGIN_DIGEST_OP);
  ThreadSends(ctrl, Answer(LOGIN_OK_OP, ctrl));
  auto control = ToThread();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->hdr.op, CONTROL_REQ_OP);
  EXPECT_EQ(ctrl->state, STATE_HT_CONTROL);

  // With 0x99 in byte 13, the control confirmation produces exactly two datagrams in this order.
  // First comes a 66-byte keep-alive on channel 2 carrying channel 1's osr id at byte 13, then the
  // 42-byte video play request on channel 1.
  Bytes confirmed = Answer(CONF_OP, ctrl);
  confirmed[13] = 0x99;
  ThreadSends(ctrl, confirmed);
  auto two = AllToThread();
  ASSERT_EQ(two.size(), 2u) << "a keep-alive on channel 2 and the play request on channel 1";
  EXPECT_EQ(two[0].size, 66u);
  EXPECT_EQ(two[0].hdr.op, KEEP_ALIVE_REQ_OP);
  EXPECT_EQ(0, memcmp(two[0].carried.data() + 13, media->osr_id, 4));
  EXPECT_EQ(two[1].size, 42u);
  EXPECT_EQ(two[1].hdr.op, PLAY_REQ_OP);
  EXPECT_EQ(two[1].hdr.ch_type, CHANNEL_VIDEO);
  EXPECT_EQ(ctrl->state, STATE_HT_KEEP_ALIVE);
  EXPECT_EQ(ctrl->keepaliveMsg_len, 66);
  EXPECT_EQ(media->state, STATE_HT_PLAY);
  EXPECT_TRUE(w.win_flags & 0x08) << "the camera allowed its motor";

  // The play confirmation ends the road. It gives an unfailed play reply naming port 45678, moves
  // the media slot to STATE_HT_MEDIA, sets win_mode bit 0x40, and sends one cam_status and one
  // motor reply of 1.
  ThreadSends(media, Answer(CONF_OP, media));
  const Reply *play = Last("play");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->failed, 0);
  EXPECT_EQ(ntohs(play->port_net), 45678) << "the viewer's own media port";
  EXPECT_EQ(media->state, STATE_HT_MEDIA);
  EXPECT_TRUE(w.win_mode & 0x40);
  EXPECT_EQ(Count("cam_status"), 1);
  ASSERT_EQ(Count("motor"), 1);
  EXPECT_EQ(Last("motor")->value, 1);
}

TEST_F(TunnelStates, FastConnectPlaysStraightFromTheProbe) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.win_mode |= 0x04;  // the mobile play request
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *media = Link(STATE_HT_PORT_INFO_REQ);
  Bytes info = Answer(PORT_INFO_RESP_OP, media, 44);
  memcpy(info.data() + 30, media->osr_id, 4);
  // Byte 38 of 0x44 makes the probe go out with fc 1 and marks the slot fast_connect.
  info[38] = 0x44;
  ThreadSends(media, info);
  auto probe = ToThread();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->hdr.fc, 1);
  EXPECT_EQ(media->fast_connect, 1);

  Bytes tried = Answer(TRY_OP, media);
  // The TRY answer's 16 bytes at offset 13 serve as the challenge. The mobile play request goes
  // out twice, carrying Md5Of(kPassword, those bytes) at 13 to 28 and 0x99 at 29.
  for (int i = 0; i < 16; ++i) tried[13 + i] = static_cast<uint8_t>(i * 3);
  ThreadSends(media, tried);
  auto plays = AllToThread();
  ASSERT_EQ(plays.size(), 2u) << "the mobile play request goes out twice";
  EXPECT_EQ(plays[0].hdr.op, PLAY_MOBILE_REQ_OP);
  EXPECT_EQ(Bytes(plays[0].carried.begin() + 13, plays[0].carried.begin() + 29), Md5Of(kPassword, tried.data() + 13));
  EXPECT_EQ(plays[0].carried[29], 0x99);
  EXPECT_EQ(media->state, STATE_HT_PLAY);

  Bytes conf = Answer(CONF_OP, media);
  // On fast connect the one slot carries both media and control. A confirmation with 0x99 at 19
  // and 4 at 20 leaves state at STATE_HT_MEDIA, puts the keep-alive in control_state, and sends a
  // 58-byte keep-alive. That keep-alive's 48 carried bytes open with four 0x99 bytes, and its
  // length byte also reads 48.
  conf[19] = 0x99;
  conf[20] = 4;
  ThreadSends(media, conf);
  auto ka = ToThread();
  ASSERT_TRUE(ka);
  EXPECT_EQ(ka->size, 58u);
  EXPECT_EQ(ka->hdr.op, KEEP_ALIVE_REQ_OP);
  EXPECT_EQ(Bytes(ka->carried.begin(), ka->carried.begin() + 4), Bytes(4, 0x99));
  EXPECT_EQ(ka->carried[4 + 1], 48);
  EXPECT_EQ(ka->carried[4 + 3], KEEP_ALIVE_REQ_OP);
  EXPECT_EQ(media->control_state, STATE_HT_KEEP_ALIVE);
  EXPECT_EQ(media->keepaliveMsg_len, 58);
  EXPECT_EQ(media->state, STATE_HT_MEDIA);
  ASSERT_NE(Last("play"), nullptr);
  EXPECT_EQ(Last("play")->failed, 0);
}

// An SD-card connection through a tunnel: the play-storage confirmation starts a pause, the scan
// sends the list command once the pause is over, and neither 185 nor 186 is ever resent.
TEST_F(TunnelStates, AnSdCardListIsAskedForByTheScanAfterThePauseAndNeverResent) {
  // Uses the remote playback hooks. A play-storage confirmation on a tunnel slot only starts a
  // pause. The list command comes from RetransmitCheck once 800 ms have passed, and later scans
  // must not repeat it.
  InstallRemotePlaybackHooks();
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.win_mode |= 0x02;  // SD-card playback, command 164
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *media = Link(STATE_HT_PLAY_STORAGE);
  Bytes conf = Answer(CONF_OP, media);
  conf[19] = 0x99;
  ThreadSends(media, conf);
  AllToThread();
  EXPECT_EQ(media->state, STATE_HT_PLAY_STORAGE);

  // At 799 ms the pause is still running; adding 1 ms more reaches the 800 ms at which the scan
  // sends.
  ManualNow() += 799;
  RetransmitCheck(&Msockfd);
  EXPECT_FALSE(ToThread(50).has_value()) << "the pause is not over";
  ManualNow() += 1;
  RetransmitCheck(&Msockfd);
  auto list = ToThread();
  ASSERT_TRUE(list.has_value()) << "the scan sends the list command";
  EXPECT_EQ(list->size, 70u);
  EXPECT_EQ(list->hdr.op, PLAYBACK_CMD2_OP);
  // "all_file_names" is 14 characters plus its terminator, so at least 20 + 15 bytes must be
  // carried before the string is read at offset 20.
  ASSERT_GE(list->carried.size(), 4u + 16u + 15u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(list->carried.data() + 4 + 16)), "all_file_names");
  EXPECT_EQ(media->state, STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES);

  // Five scans a second apart give any resend timer room to fire; none may.
  for (int i = 0; i < 5; ++i) {
    ManualNow() += 1000;
    RetransmitCheck(&Msockfd);
  }
  EXPECT_TRUE(AllToThread().empty()) << "the tunnel carries the command; it is never resent";
  EXPECT_TRUE(WindowOpen(0));
}

TEST_F(TunnelStates, PlayConfirmedAfterUdpWonReleasesTheTunnelSilently) {
  // With bit 0x20 set in win_mode, a play confirmation gives the viewer no play reply and the
  // tunnel is released.
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.win_mode |= 0x20;
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *media = Link(STATE_HT_PLAY);
  ThreadSends(media, Answer(CONF_OP, media));
  EXPECT_EQ(Count("play"), 0);
  EXPECT_FALSE(TunnelAlive(kTid));
}

TEST_F(TunnelStates, LoginOkWithoutWindowRunsTheFailureStep) {
  // The slot is removed from window 0's position 4 right after Link, so no window holds it. Called
  // directly with the first 32 bytes of a login OK, the handler must return TUNNEL_PKT_FAILED and
  // must not start a channel-2 query.
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *media = Link(STATE_HT_DIGEST);
  windowInfo[0].sock_info[4] = nullptr;
  const int r = ProcessTunnelThreadPkt(&Msockfd, IndexOf(media), Answer(LOGIN_OK_OP, media).data(), 32, nullptr, 0,
                                       LOGIN_OK_OP);
  EXPECT_EQ(r, TUNNEL_PKT_FAILED);
  EXPECT_TRUE(AllToThread().empty()) << "no channel 2 without a window";
}

// ---- the open states ----

TEST_F(TunnelStates, StopConfirmedClosesThroughTheTunnelAndTheConfirmationClosesTheWindow) {
  // A 56-byte confirmation in STATE_HT_STOP makes the engine send a 66-byte close into the tunnel
  // and move the slot to STATE_HT_CLOSE. The window stays open until the thread confirms that same
  // close, and then the window and tunnel both end with nothing more sent.
  PrepareWindow(0);
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *ctrl = Link(STATE_HT_STOP, 0, 5, CHANNEL_CONTROL);
  ThreadSends(ctrl, Answer(CONTROL_CONF_OP, ctrl, 56));
  auto close_op = ToThread();
  ASSERT_TRUE(close_op);
  EXPECT_EQ(close_op->hdr.op, CLOSE_OP);
  EXPECT_EQ(close_op->size, 66u);
  EXPECT_EQ(ctrl->state, STATE_HT_CLOSE);
  EXPECT_TRUE(WindowOpen(0));
  // The tunnel thread's own confirmation: bytes 3 and 5 are all that count.
  ThreadSends(ctrl, ThreadConfirmation(close_op->carried));
  EXPECT_FALSE(WindowOpen(0));
  EXPECT_FALSE(TunnelAlive(kTid));
  EXPECT_TRUE(AllToThread().empty());
}

TEST_F(TunnelStates, CloseConfirmedWithTheTunnelGoneStillClosesTheWindow) {
  // No tunnel is pushed here. A confirmation with sender 0x22 in STATE_HT_CLOSE must still close
  // the window and send nothing.
  PrepareWindow(0);
  SOCKFD_INFO_NAME *ctrl = Link(STATE_HT_CLOSE, 0, 5, CHANNEL_CONTROL);
  Bytes confirm = Answer(CONTROL_CONF_OP, ctrl, 56);
  confirm[5] = 0x22;
  ThreadSends(ctrl, confirm);
  EXPECT_FALSE(WindowOpen(0));
  EXPECT_TRUE(AllToThread().empty());
}

// The camera's answer to a stop can come back through the tunnel before the tunnel thread has
// taken the close queued after that stop. Only the thread's own confirmation (sender 0x22) ends
// the tunnel; ending it on the camera's answer would drop the close. On a fast-connect channel
// the camera answers behind the media marker, and the thread's confirmation overwrites the
// marker's last byte with its opcode.
TEST_F(TunnelStates, InTheCloseStateOnlyTheThreadsConfirmationEndsTheTunnel) {
  // The first delivery is the camera's own answer, and it must change nothing: the window, the
  // tunnel and STATE_HT_CLOSE all stay. The thread confirmation built from that same answer then
  // ends both, and DestroyAllTunnels clears the list between rows.
  const struct {
    const char *name;
    int pos;
    uint8_t ch;
    bool marker;
  } rows[] = {{"control channel", 5, CHANNEL_CONTROL, false}, {"fast-connect media channel", 4, CHANNEL_VIDEO, true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    PrepareWindow(0);
    LiveTunnel(kTid);
    SOCKFD_INFO_NAME *slot = Link(STATE_HT_CLOSE, 0, row.pos, row.ch);
    slot->fast_connect = row.marker ? 1 : 0;
    const Bytes marker{0x99, 0x99, 0x99, 0x99};
    Bytes camera = Answer(CONTROL_CONF_OP, slot, 56);
    if (row.marker) camera.insert(camera.begin(), marker.begin(), marker.end());
    ThreadSends(slot, camera);
    EXPECT_TRUE(WindowOpen(0));
    EXPECT_TRUE(TunnelAlive(kTid));
    EXPECT_EQ(slot->state, STATE_HT_CLOSE);

    // Built from the camera answer itself, so on the marker row the opcode overwrites the marker's
    // last byte.
    ThreadSends(slot, ThreadConfirmation(camera));
    EXPECT_FALSE(WindowOpen(0));
    EXPECT_FALSE(TunnelAlive(kTid));
    DestroyAllTunnels();
  }
}

// ---- the stop of a tunnel-carried play ----

// The viewer lets go of a play's media port as soon as it has the stop reply, and any process may
// bind that port next. A tunnel-carried window keeps its record until the tunnel thread confirms
// the close, and its camera streams on into the tunnel until that close reaches it.
class TunnelStop : public TunnelStates {
 protected:
  // 45678 is also the port the play reply names in PlainRoadFromTheRelayTunnelToThePlay.
  static constexpr uint16_t kMediaPort = 45678;  // the one PrepareWindow names

  void SetUp() override {
    TunnelStates::SetUp();
    // The fixture must not be empty, or Datagrams would yield nothing to stream and every leak
    // check would pass vacuously.
    stream_ = peer::LoadFixture();
    ASSERT_FALSE(stream_.empty());
    // The viewer's own socket: requests count only from the port the engine replies to.
    requests_ = Bound("127.0.0.1", OSR_listenPort.load());
    ASSERT_GT(requests_, 0);
  }
  void TearDown() override {
    if (requests_ > 0) close(requests_);
    TunnelStates::TearDown();
  }

  // Window 0 playing through the tunnel: channel 1's play confirmed and bound to the viewer's media
  // port. Returns the slot its close goes through: channel 2 beside a full handshake's channel 1,
  // channel 1 itself on fast connect.
  SOCKFD_INFO_NAME *Play(bool fast, SOCKFD_INFO_NAME **media) {
    // The media slot starts in STATE_HT_PLAY. On fast connect it also takes the close; otherwise a
    // keep-alive control slot at position 5 does. Replies are cleared first so Last("play") reads
    // this play's reply, and AllToThread drains what the confirmation sent.
    PrepareWindow(0);
    LiveTunnel(kTid);
    *media = Link(STATE_HT_PLAY);
    SOCKFD_INFO_NAME *closing = *media;
    if (fast)
      (*media)->fast_connect = 1;
    else
      closing = Link(STATE_HT_KEEP_ALIVE, 0, 5, CHANNEL_CONTROL);
    Replies().clear();
    ThreadSends(*media, Answer(CONF_OP, *media));
    AllToThread();
    return closing;
  }

  // The camera's stream as the tunnel thread hands it on: plain transport stream in 1,316-byte
  // datagrams, or robust media on fast connect.
  std::vector<Bytes> Datagrams(bool fast) const {
    // The robust form comes whole from RobustSender with default knobs. The plain form is split
    // into kTsDatagram chunks with a shorter last one: 3000 bytes gives 1316, 1316 and 368.
    std::vector<Bytes> out;
    if (fast) {
      const peer::RobustSender sender(stream_, peer::RobustKnobs{});
      out.assign(sender.Datagrams().begin(), sender.Datagrams().end());
      return out;
    }
    for (size_t at = 0; at < stream_.size(); at += peer::kTsDatagram)
      out.emplace_back(stream_.begin() + static_cast<long>(at),
                       stream_.begin() + static_cast<long>(std::min(stream_.size(), at + peer::kTsDatagram)));
    return out;
  }

  // Datagrams [from, to) handed to `slot` one at a time, a loop pass for each; what reaches
  // `port_holder` meanwhile is appended to `got` (the engine's sends are on the loopback queue
  // when its pass returns). Returns how many datagrams the engine took in.
  int Stream(const SOCKFD_INFO_NAME *slot, const std::vector<Bytes> &d, size_t from, size_t to, int port_holder,
             Bytes *got) {
    // Sending stops at to or at the end of d, whichever comes first. What the port holder received
    // is drained after every pass, so the bytes stay in arrival order.
    const sockaddr_in at = Addr("127.0.0.1", SocketLocalPort(slot->sockfd));
    int taken = 0;
    for (size_t i = from; i < to && i < d.size(); ++i) {
      EXPECT_EQ(sendto(thread_, d[i].data(), d[i].size(), 0, reinterpret_cast<const sockaddr *>(&at), sizeof at),
                static_cast<ssize_t>(d[i].size()));
      taken += Pass();
      for (const Bytes &r : Drain(port_holder)) got->insert(got->end(), r.begin(), r.end());
    }
    return taken;
  }

  bool StartOfStream(const Bytes &got) const {
    // True when got is a prefix of the fixture stream. An empty got also passes, so callers check
    // that it is non-empty separately.
    return got.size() <= stream_.size() && std::equal(got.begin(), got.end(), stream_.begin());
  }

  Bytes stream_;
  int requests_ = -1;
};

// From the stop reply on, nothing of the stopped play reaches the viewer's media port, though the
// camera goes on streaming into the tunnel until the close confirmation ends the window. That
// close leaves alone every descriptor the stop gave back, and a new play of the window streams to
// the port again.
TEST_F(TunnelStop, FromTheStopReplyOnNothingOfThePlayReachesTheViewersMediaPort) {
  // Each row runs the whole cycle on its own media port socket: play, stop, rebinding the port,
  // the close confirmation and a replay.
  const struct {
    const char *name;
    bool fast;
  } rows[] = {{"full handshake: plain stream on channel 1, the close on channel 2", false},
              {"fast connect: robust stream and the close on channel 1", true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<Bytes> stream = Datagrams(row.fast);
    // A third of the datagrams play before the stop; for example, 30 datagrams gives 10 before and
    // 20 after.
    const size_t before_stop = stream.size() / 3;
    // Bound before Play, so the engine's media has a live socket to reach while the window plays.
    const int viewer_media = Bound("127.0.0.1", kMediaPort);
    ASSERT_GT(viewer_media, 0);
    SOCKFD_INFO_NAME *media = nullptr;
    SOCKFD_INFO_NAME *closing = Play(row.fast, &media);
    ASSERT_NE(Last("play"), nullptr);
    ASSERT_EQ(Last("play")->failed, 0);
    ASSERT_EQ(ntohs(Last("play")->port_net), kMediaPort);
    ASSERT_EQ(media->state, STATE_HT_MEDIA);

    Bytes played;
    Stream(media, stream, 0, before_stop, viewer_media, &played);
    ASSERT_FALSE(played.empty()) << "the stream reaches the viewer while the window plays";
    EXPECT_TRUE(StartOfStream(played));
    AllToThread();

    // The viewer stops the window; the stop reply is the last the port hears of this play.
    const Bytes stop = peer::StopRequest(0, "");
    // The stop request goes to the engine's internal listen port from requests_, the socket bound
    // on the port the engine replies to.
    const sockaddr_in engine = Addr("127.0.0.1", p2pc_internal_listen_port.load());
    ASSERT_EQ(
        sendto(requests_, stop.data(), stop.size(), 0, reinterpret_cast<const sockaddr *>(&engine), sizeof engine),
        static_cast<ssize_t>(stop.size()));
    Pass();
    std::optional<peer::LocalMessage> stopped;
    // The stop reply is picked out from among all waiting messages; if there are several, the last
    // one is kept.
    for (const peer::LocalMessage &m : peer::ReceiveWaitingMessages(requests_))
      if (m.type == peer::kMsgStopRep) stopped = m;
    ASSERT_TRUE(stopped.has_value()) << "no stop reply";
    EXPECT_EQ(stopped->window(), 0);
    EXPECT_FALSE(stopped->failed());
    bool stop_sent = false;
    std::optional<Sent> close_op;
    // The burst into the tunnel must hold STOP_OP and a CLOSE_OP. The first close is kept, since
    // its payload is what the thread's confirmation is built from.
    for (const Sent &s : AllToThread()) {
      if (s.hdr.op == STOP_OP) stop_sent = true;
      if (s.hdr.op == CLOSE_OP && !close_op) close_op = s;
    }
    EXPECT_TRUE(stop_sent) << "STOP_OP into the tunnel";
    ASSERT_TRUE(close_op.has_value()) << "CLOSE_OP into the tunnel";
    EXPECT_EQ(ntohs(close_op->from.sin_port), SocketLocalPort(closing->sockfd));
    ASSERT_EQ(closing->state, STATE_HT_CLOSE);
    ASSERT_TRUE(WindowOpen(0)) << "the record waits for the thread's confirmation";

    // A descriptor opened now takes the lowest number free, one the stop may have given back.
    const int bystander = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(bystander, 0);
    // The viewer lets go of the port and another process binds it at once.
    close(viewer_media);
    const int heir = Bound("127.0.0.1", kMediaPort);
    ASSERT_GT(heir, 0);
    Bytes leaked;
    // The remaining two thirds go in after the stop. The engine must still take some of them in,
    // while anything that reaches the port's new holder collects in leaked.
    EXPECT_GT(Stream(media, stream, before_stop, stream.size(), heir, &leaked), 0)
        << "the camera streams on into the tunnel";
    EXPECT_TRUE(WindowOpen(0));

    // The tunnel thread confirms the close as it does.
    ThreadSends(closing, ThreadConfirmation(close_op->carried));
    EXPECT_FALSE(WindowOpen(0));
    EXPECT_FALSE(TunnelAlive(kTid));
    // After the confirmation, the heir socket is drained and then given 100 ms more. Nothing of
    // the stopped play may have reached it. Both bystander and heir must still be open
    // descriptors, which fcntl F_GETFD checks.
    for (const Bytes &r : Drain(heir)) leaked.insert(leaked.end(), r.begin(), r.end());
    EXPECT_FALSE(Receive(heir, nullptr, 100).has_value());
    EXPECT_TRUE(leaked.empty()) << leaked.size() << " bytes of the stopped play reached the port's new holder";
    EXPECT_NE(fcntl(bystander, F_GETFD), -1) << "the window's end closed a descriptor that was no longer its own";
    EXPECT_NE(fcntl(heir, F_GETFD), -1) << "the window's end closed a descriptor that was no longer its own";
    close(bystander);

    // The port's holder is the viewer of a new play of the window now, and its stream arrives.
    Play(row.fast, &media);
    ASSERT_NE(Last("play"), nullptr);
    EXPECT_EQ(Last("play")->failed, 0);
    Bytes replayed;
    Stream(media, stream, 0, before_stop, heir, &replayed);
    EXPECT_FALSE(replayed.empty()) << "a new play of the window streams to the port again";
    EXPECT_TRUE(StartOfStream(replayed));
    CloseWindowInfo(0);
    DestroyAllTunnels();
    AllToThread();
    close(heir);
  }
}

TEST_F(TunnelStates, OpenStatesAnswerTheViewerAndNeverEchoIntoTheTunnel) {
  // Static so the captureless handler lambda can record into it; it is cleared first because a
  // static outlives the test.
  static std::vector<int> handed;
  handed.clear();
  Handlers().HandlePlaybackPkt = [](SOCKFD_INFO_NAME *, uint8_t *pkt, int, sockaddr_in *, int expected) {
    handed.push_back(pkt[3]);
    handed.push_back(expected);
  };
  PrepareWindow(0);
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *ctrl = Link(STATE_HT_AUDIO_COMMAND, 0, 5, CHANNEL_CONTROL);
  // An audio-off indication in the audio-command state is reported as audio 0, and the slot goes
  // back to keep-alive.
  ThreadSends(ctrl, Answer(AUDIO_OFF_IND_OP, ctrl));
  ASSERT_EQ(Count("audio"), 1);
  EXPECT_EQ(Last("audio")->value, 0);
  EXPECT_EQ(ctrl->state, STATE_HT_KEEP_ALIVE) << "back to keep-alive after its report";

  // In the delete-file state the response is passed to HandlePlaybackPkt. The handler records
  // pkt[3] and the expected opcode, and both must be DEL_SDCARD_FILE_RESP_OP.
  ctrl->state = STATE_HT_DEL_SDCARD_FILE;
  ThreadSends(ctrl, Answer(DEL_SDCARD_FILE_RESP_OP, ctrl));
  EXPECT_EQ(handed, (std::vector<int>{DEL_SDCARD_FILE_RESP_OP, DEL_SDCARD_FILE_RESP_OP}))
      << "the SD-card handler takes it, as on a direct path";

  // A settings refusal that arrives in STATE_HT_QUERY_STATUS leaves the state as it was.
  ctrl->state = STATE_HT_QUERY_STATUS;
  ThreadSends(ctrl, Answer(SET_SETTINGS_FAIL_OP, ctrl));
  EXPECT_EQ(ctrl->state, STATE_HT_QUERY_STATUS);

  // A control confirmation in STATE_HT_PAUSE returns the slot to keep-alive with reTx_cnt 5.
  // Through all four steps nothing goes into the tunnel and the window stays open.
  ctrl->state = STATE_HT_PAUSE;
  ThreadSends(ctrl, Answer(CONTROL_CONF_OP, ctrl, 56));
  EXPECT_EQ(ctrl->state, STATE_HT_KEEP_ALIVE);
  EXPECT_EQ(ctrl->reTx_cnt, 5);
  EXPECT_TRUE(AllToThread().empty());
  EXPECT_TRUE(WindowOpen(0));
}

TEST_F(TunnelStates, KeepAliveAnswersMoveTheSequenceOnlyWhenItMatches) {
  // The slot expects keep-alive sequence 5. An answer with 4 in byte 2 only refills reTx_cnt to
  // 20, keeping the sequence and the 300 ms deadline. An answer with 5 advances the sequence to 6
  // and moves the deadline 10000 ms out.
  PrepareWindow(0);
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *ctrl = Link(STATE_HT_KEEP_ALIVE, 0, 5, CHANNEL_CONTROL);
  ctrl->keepaliveMsg_seq_no = 5;
  ctrl->reTx_cnt = 2;
  ctrl->next_tx_ms = ManualNow() + 300;
  Bytes old = Answer(KEEP_ALIVE_RESP_OP, ctrl, 56);
  old[2] = 4;
  ThreadSends(ctrl, old);
  EXPECT_EQ(ctrl->reTx_cnt, 20);
  EXPECT_EQ(ctrl->keepaliveMsg_seq_no, 5);
  EXPECT_EQ(ctrl->next_tx_ms, ManualNow() + 300);
  Bytes now = old;
  now[2] = 5;
  ThreadSends(ctrl, now);
  EXPECT_EQ(ctrl->keepaliveMsg_seq_no, 6);
  EXPECT_EQ(ctrl->next_tx_ms, ManualNow() + 10000);
}

TEST_F(TunnelStates, ShortAnswersAreDroppedUntouched) {
  // Each row truncates a 44-byte answer: a port-info answer cut to 40 bytes and a login challenge
  // cut to 30. The slot's state must not move and nothing may be sent. FreeSockInfo releases the
  // slot before the next row reuses position 4.
  PrepareWindow(0);
  LiveTunnel(kTid);
  struct Row {
    uint8_t state;
    uint8_t op;
    size_t len;
  };
  for (Row r : {Row{STATE_HT_PORT_INFO_REQ, PORT_INFO_RESP_OP, 40}, Row{STATE_HT_LOGIN, LOGIN_CHALLENGE_OP, 30}}) {
    SOCKFD_INFO_NAME *s = Link(r.state);
    Bytes a = Answer(r.op, s, 44);
    a.resize(r.len);
    ThreadSends(s, a);
    EXPECT_EQ(s->state, r.state);
    EXPECT_TRUE(AllToThread().empty());
    FreeSockInfo(s);
  }
  // An 8-byte creation OK is also too short to act on: the slot stays in creation state and the
  // window stays open.
  SOCKFD_INFO_NAME *c = Link(STATE_CREATE_HTTP_TUNNEL);
  ThreadSends(c, Bytes{1, 2, 3, HTTP_TUNNEL_CREATE_OK_OP, 1, 0x22, 0, 0});
  EXPECT_EQ(c->state, STATE_CREATE_HTTP_TUNNEL);
  EXPECT_TRUE(WindowOpen(0));
}

// ---- relay requests and assignments ----

TEST_F(TunnelStates, RendezvousTunnelAsksForTheRelayAndItsAnswerOpensTheRelayTunnelOnItsPort) {
  // A rendezvous-server tunnel whose creation succeeds asks for a relay. The request is 50 bytes,
  // with 35 in payload byte 3, the server address at offset 14 and port 8000 big-endian at 18. The
  // slot moves to STATE_HTTP_TUNNEL_REQ with reTx_cnt 5.
  PrepareWindow(0);
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *s = Link(STATE_CREATE_HTTP_TUNNEL, 0, 4, CHANNEL_VIDEO, P2PD_SERVER_MAGIC_ID);
  SetSlotTunnelCallback(s, HttpTunnelRequestCallBack);
  ThreadSends(s, CreationRecord(HTTP_TUNNEL_CREATE_OK_OP, s, peer::Ipv4("127.0.0.2"), 8000));
  auto req = ToThread();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->size, 50u);
  EXPECT_EQ(req->hdr.op, HTTP_TUNNEL_REQ_OP);
  EXPECT_EQ(req->hdr.srv_magic, 0x99);
  EXPECT_EQ(req->carried[3], 35);
  EXPECT_EQ(req->carried[6], 0x11);
  EXPECT_EQ(peer::GetIp(req->carried, 14), peer::Ipv4("127.0.0.2"));
  EXPECT_EQ(peer::GetBe16(req->carried, 18), 8000);
  EXPECT_EQ(s->state, STATE_HTTP_TUNNEL_REQ);
  EXPECT_EQ(s->reTx_cnt, 5);

  // The answer through the tunnel names the relay with port 9000: the relay tunnel goes there.
  Bytes a36 = peer::RelayAnswer(req->carried, true, peer::Ipv4("127.0.0.3"), 9000, 0x11);
  // Byte 2 of the answer must match the slot's seq_no for the engine to take it, so it is copied
  // from the slot.
  a36[2] = s->seq_no;
  ThreadSends(s, a36);
  auto relay = ToThread();
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->hdr.op, HTTP_TUNNEL_CREATE_REQ_OP);
  EXPECT_EQ(relay->hdr.srv_magic, 0xAA);
  HTTP_RELAY_FORMAT_T rec{};
  ASSERT_EQ(http_relay_read(relay->carried.data(), relay->carried.size(), &rec), 0);
  EXPECT_EQ(rec.relay_ip, peer::Ipv4("127.0.0.3"));
  EXPECT_EQ(rec.relay_port, 9000);
  EXPECT_FALSE(TunnelAlive(kTid)) << "the rendezvous tunnel is let go";
}

TEST_F(TunnelStates, UdpRelayAnswersOnlyFromTheServerAskedAndTheRoadsPortRule) {
  // Two bound sockets on port 27540 play the asked server and a stranger. The nonzero
  // udpConnection2P2PdOk and the port entry lead OpenHttpTunnelChannle to ask over UDP, leaving a
  // SOCKFD_TYPE_SERVER slot.
  const int server = Bound("127.0.0.11", 27540);
  const int stranger = Bound("127.0.0.12", 27540);
  ASSERT_GT(server, 0);
  ASSERT_GT(stranger, 0);
  p2pd_available_port[0] = 27540;
  udpConnection2P2PdOk = 3;
  const uint32_t servers[2] = {peer::Ipv4("127.0.0.11"), peer::Ipv4("127.0.0.12")};
  SetServers({"127.0.0.11", "127.0.0.12"});
  struct Row {
    const char *name;
    bool held;
    uint32_t relay;
    uint16_t port;
  };
  const Row rows[] = {{"relay named with 9000: the tunnel goes to 8000", true, peer::Ipv4("127.0.0.3"), 9000},
                      {"relay address but port 0: play fails with 3", true, peer::Ipv4("127.0.0.3"), 0},
                      {"camera not held here: the next server is asked", false, 0, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    INTERNAL_SOCK_T &w = PrepareWindow(0);
    w.p2pd_index = 0;
    SOCKFD_INFO_NAME *s = OpenHttpTunnelChannle(&Msockfd, kCamId, nullptr, kPassword, 0, CHANNEL_VIDEO, 0,
                                                HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                                HttpTunnelRequestCallBack, servers[0], 8000, P2PD_SERVER_MAGIC_ID, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sockfd_type, SOCKFD_TYPE_SERVER) << "UDP works: the relay is asked for over UDP";
    EXPECT_EQ(s->state, STATE_HTTP_TUNNEL_REQ);
    sockaddr_in from{};
    auto req = Receive(server, &from);
    ASSERT_TRUE(req);
    ASSERT_EQ(req->size(), 40u);
    // The 40-byte request is scrambled on the wire; only its unscrambled form shows 35 in byte 3.
    Bytes plain = Unscrambled(*req);
    EXPECT_EQ(plain[3], 35);
    Bytes a = peer::RelayAnswer(plain, row.held, row.relay, row.port, 0x11);
    // A stranger's answer is never heard.
    sendto(stranger, peer::Scrambled(a).data(), 40, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
    Pass();
    EXPECT_EQ(s->state, STATE_HTTP_TUNNEL_REQ);
    const Bytes wire = peer::Scrambled(a);
    sendto(server, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
    Pass();
    // Three outcomes follow. A held camera with relay port 9000 brings a relay creation request on
    // port 8000 and records server 1 as p2pd_ip. A held camera with port 0 fails the play with
    // reason 3. A camera not held here sends the request on to server 2, so the stranger receives
    // it and p2pd_index becomes 1.
    if (row.held && row.port != 0) {
      auto create = ToThread();
      ASSERT_TRUE(create);
      HTTP_RELAY_FORMAT_T rec{};
      ASSERT_EQ(http_relay_read(create->carried.data(), create->carried.size(), &rec), 0);
      EXPECT_EQ(create->hdr.srv_magic, 0xAA);
      EXPECT_EQ(rec.relay_ip, row.relay);
      EXPECT_EQ(rec.relay_port, 8000) << "the port the road started with, not the answer's";
      EXPECT_EQ(w.cam_register_info.p2pd_ip, servers[0]);
    } else if (row.held) {
      ASSERT_NE(Last("play"), nullptr);
      EXPECT_EQ(Last("play")->reason, 3);
    } else {
      auto again = Receive(stranger);
      ASSERT_TRUE(again) << "the next server is asked over UDP";
      EXPECT_EQ(Unscrambled(*again)[3], 35);
      EXPECT_EQ(w.p2pd_index, 1);
    }
    // Each row closes window 0 and drains the thread socket, so the next row opens its slot from a
    // clean state.
    CloseWindowInfo(0);
    AllToThread();
  }
  close(server);
  close(stranger);
}

// ---- the scan's tunnel rows ----

class TunnelScan : public TunnelStates {
 protected:
  // Sets the clock exactly to the slot's deadline and runs one due check for it, with the window
  // found by the slot's osr id.
  void Due(SOCKFD_INFO_NAME *s) {
    ManualNow() = s->next_tx_ms;
    TunnelSlotDue(&Msockfd, s, FindWindowNo(s, s->osr_id), ManualNow());
  }
};

TEST_F(TunnelScan, KeepAliveResendsCarryTheCurrentSequenceThenTheWindowEnds) {
  // The control confirmation puts ctrl in keep-alive. Its due resend is 66 bytes carrying the
  // current sequence 9 at byte 2, with the next deadline 1000 ms later. Resends continue while
  // reTx_cnt is above 1; the last due check sends STOP then CLOSE, reports one window_closed and
  // leaves ctrl in STATE_HT_CLOSE.
  PrepareWindow(0);
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *ctrl = Link(STATE_HT_CONTROL, 0, 5, CHANNEL_CONTROL);
  // A channel-1 slot mid-login sits beside ctrl at position 4. The cast to void only keeps the
  // unused variable from warning.
  SOCKFD_INFO_NAME *media = Link(STATE_HT_DIGEST, 0, 4, CHANNEL_VIDEO);
  ThreadSends(ctrl, Answer(CONF_OP, ctrl));
  AllToThread();
  ctrl->keepaliveMsg_seq_no = 9;
  Due(ctrl);
  auto ka = ToThread();
  ASSERT_TRUE(ka);
  EXPECT_EQ(ka->size, 66u);
  EXPECT_EQ(ka->carried[2], 9);
  EXPECT_EQ(ctrl->next_tx_ms, ManualNow() + 1000);
  while (ctrl->reTx_cnt > 1) {
    Due(ctrl);
    ASSERT_TRUE(ToThread());
  }
  Due(ctrl);
  auto end = AllToThread();
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(end[0].hdr.op, STOP_OP);
  EXPECT_EQ(end[1].hdr.op, CLOSE_OP);
  EXPECT_EQ(Count("window_closed"), 1);
  EXPECT_EQ(ctrl->state, STATE_HT_CLOSE);
  (void)media;
}

// A close through a tunnel waits for the tunnel thread's confirmation, resending while the tunnel
// lives; unconfirmed after its resends, or with its tunnel gone, it ends the window itself.
TEST_F(TunnelScan, AnUnconfirmedCloseEndsTheWindowAfterItsResendsOrAtOnceWithoutATunnel) {
  // ControlMsg2IPC's close puts the slot in STATE_HT_CLOSE and sends two datagrams in both rows.
  // The loop then counts resends until the window ends; with the tunnel alive that takes 3
  // resends, and with it gone it ends at the first due check with none.
  for (const bool alive : {true, false}) {
    SCOPED_TRACE(alive ? "tunnel alive" : "tunnel gone");
    PrepareWindow(0);
    if (alive) LiveTunnel(kTid);
    SOCKFD_INFO_NAME *ctrl = Link(STATE_HT_KEEP_ALIVE, 0, 5, CHANNEL_CONTROL);
    ASSERT_EQ(ControlMsg2IPC(&Msockfd, 0, CLOSE_OP, CHANNEL_VIDEO, STATE_CLOSE, nullptr), 0);
    ASSERT_EQ(ctrl->state, STATE_HT_CLOSE);
    EXPECT_EQ(AllToThread().size(), 2u);
    size_t resent = 0;
    // The loop stops after 10 resent datagrams even if the window never closes, so a broken run
    // fails rather than spinning.
    while (WindowOpen(0) && resent < 10) {
      Due(ctrl);
      resent += AllToThread().size();
    }
    EXPECT_FALSE(WindowOpen(0));
    EXPECT_EQ(resent, alive ? 3u : 0u) << "resent only while the tunnel lives";
    EXPECT_FALSE(TunnelAlive(kTid));
    DestroyAllTunnels();
  }
}

TEST_F(TunnelScan, KeepAliveTimeOutWithTheTunnelGoneClosesAtOnce) {
  // No tunnel is pushed. The last keep-alive try falling due must close the window with one
  // window_closed report and send nothing into the tunnel.
  PrepareWindow(0);
  SOCKFD_INFO_NAME *ctrl = Link(STATE_HT_KEEP_ALIVE, 0, 5, CHANNEL_CONTROL);
  ctrl->reTx_cnt = 1;
  ctrl->next_tx_ms = ManualNow() + 10;
  Due(ctrl);
  EXPECT_EQ(Count("window_closed"), 1);
  EXPECT_FALSE(WindowOpen(0));
  EXPECT_TRUE(AllToThread().empty());
}

TEST_F(TunnelScan, ResendsAndTheMobilePlayRequestTwice) {
  // A 42-byte message with PLAY_MOBILE_REQ_OP at byte 5 is queued on the slot. In STATE_HT_PLAY a
  // due resend sends it twice and lowers reTx_cnt from 2 to 1; in STATE_HT_USE the same message
  // goes out once.
  PrepareWindow(0);
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *media = Link(STATE_HT_PLAY);
  Bytes play(42, 0);
  play[5] = PLAY_MOBILE_REQ_OP;
  memcpy(media->txMsg, play.data(), play.size());
  media->txMsg_len = 42;
  media->reTx_cnt = 2;
  media->next_tx_ms = ManualNow() + 5;
  Due(media);
  EXPECT_EQ(AllToThread().size(), 2u);
  EXPECT_EQ(media->reTx_cnt, 1);
  media->state = STATE_HT_USE;
  Due(media);
  EXPECT_EQ(AllToThread().size(), 1u);
}

TEST_F(TunnelScan, AnyResultNeverCameAfterTheAcknowledgement) {
  // The acknowledged any-settings read is left with no retries and its 42000 ms deadline. Reaching
  // it gives a normal reply typed 254 with reason 29 and closes window 7.
  INTERNAL_SOCK_T &w7 = JobWindow();
  w7.any_reply_type = 254;
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *s = Link(STATE_HT_GET_ANY_SETTINGS2, kJobWindow, 5, CHANNEL_CONTROL, P2PD_SERVER_MAGIC_ID);
  s->reTx_cnt = 0;
  s->next_tx_ms = ManualNow() + 42000;
  Due(s);
  ASSERT_NE(Last("normal"), nullptr);
  EXPECT_EQ(Last("normal")->type, 254u);
  EXPECT_EQ(Last("normal")->reason, 29);
  EXPECT_FALSE(WindowOpen(kJobWindow));
}

TEST_F(TunnelScan, SettingsJobMovesToTheNextServersTunnelServiceThenFails) {
  // A settings read at server index 0 with no retries left, flagged SOCK_FLAG_TUNNEL and with
  // GET_SETTINGS_OP at bytes 5 and 13, is due now. The engine asks for server 2's tunnel on port
  // 8000 and moves the request to a new slot at position 5. That slot keeps the flag and the
  // queued message, and no reply is sent yet.
  const uint32_t servers[2] = {peer::Ipv4("127.0.0.11"), peer::Ipv4("127.0.0.12")};
  SetServers({"127.0.0.11", "127.0.0.12"});
  INTERNAL_SOCK_T &w7 = JobWindow();
  w7.p2pd_index = 0;
  LiveTunnel(kTid);
  SOCKFD_INFO_NAME *s = Link(STATE_HT_GET_SETTINGS, kJobWindow, 5, CHANNEL_CONTROL, P2PD_SERVER_MAGIC_ID);
  s->sock_flags |= SOCK_FLAG_TUNNEL;
  Bytes job(42, 0);
  job[5] = GET_SETTINGS_OP;
  job[10 + 3] = GET_SETTINGS_OP;
  memcpy(s->txMsg, job.data(), job.size());
  s->txMsg_len = 42;
  s->reTx_cnt = 0;
  s->next_tx_ms = ManualNow() + 1;
  Due(s);
  auto create = ToThread();
  ASSERT_TRUE(create);
  HTTP_RELAY_FORMAT_T rec{};
  ASSERT_EQ(http_relay_read(create->carried.data(), create->carried.size(), &rec), 0);
  EXPECT_EQ(rec.relay_ip, servers[1]);
  EXPECT_EQ(rec.relay_port, 8000);
  SOCKFD_INFO_NAME *next = w7.sock_info[5];
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, s);
  EXPECT_TRUE(next->sock_flags & SOCK_FLAG_TUNNEL) << "the queued request moved with it";
  EXPECT_EQ(next->txMsg[13], GET_SETTINGS_OP);
  EXPECT_EQ(Count("normal"), 0);

  // Timing out on the last server fails the job with reply type 12 and reason 5, the same pair as
  // a refused read, and closes window 7.
  next->state = STATE_HT_GET_SETTINGS;
  next->reTx_cnt = 0;
  next->next_tx_ms = ManualNow() + 1;
  Due(next);
  ASSERT_NE(Last("normal"), nullptr);
  EXPECT_EQ(Last("normal")->type, 12u);
  EXPECT_EQ(Last("normal")->reason, 5);
  EXPECT_FALSE(WindowOpen(kJobWindow));
}

}  // namespace
