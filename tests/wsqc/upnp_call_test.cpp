// The UPnP request record, the server's handling of records, and the requester against a scripted
// server on 127.0.0.1.
#include "traversal/upnp_call.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/P2Pc.h"
#include "base/config.h"
#include "traversal/net_watch.h"
#include "core/p2pc_utility.h"
#include "peer_net.h"
#include "wsqc/engine_state.h"

namespace {

// The record is 60 bytes: four bytes of kUpnpMagic, a zero byte, seq at byte 5, code at byte 6 and
// a zero byte. Then come the external and internal ports as four-byte integers, low byte first
// (40001 is 0x9C41, written 0x41 0x9C 0 0). A 40-byte NUL-padded description fills bytes 16 to 55,
// and the protocol takes four bytes at 56.
TEST(UpnpRecord, GoldenBytes) {
  UPNP_REQUEST_FORMAT_T r{};
  r.magic = kUpnpMagic;
  r.seq = 7;
  r.code = UPNP_CODE_ADD;
  r.external_port = 40001;
  r.internal_port = 40000;
  strcpy(r.description, "123456789 at 10.77.0.2");
  r.protocol = 1;
  uint8_t out[61];
  // The 0xEE fill shows that the writer touches exactly 60 of the 61 bytes it was given.
  memset(out, 0xEE, sizeof out);
  ASSERT_EQ(upnp_record_write(out, sizeof out, &r), 60);
  std::vector<uint8_t> want = {0x78, 0x21, 0x43, 0x65, 0, 7, 2, 0, 0x41, 0x9C, 0, 0, 0x40, 0x9C, 0, 0};
  const char *d = "123456789 at 10.77.0.2";
  want.insert(want.end(), d, d + strlen(d));
  // Pads the description out to byte 56, the end of its 40-byte field.
  want.resize(56, 0);
  want.insert(want.end(), {1, 0, 0, 0});
  EXPECT_EQ(std::vector<uint8_t>(out, out + 60), want);
  EXPECT_EQ(out[60], 0xEE);
  // One byte short of a whole record, the writer refuses with -1 rather than writing part of it.
  EXPECT_EQ(upnp_record_write(out, 59, &r), -1);
}

TEST(UpnpRecord, ReaderChecksLengthMagicCodeAndTerminatesTheDescription) {
  UPNP_REQUEST_FORMAT_T r{};
  r.magic = kUpnpMagic;
  r.code = UPNP_CODE_DELETE;
  uint8_t buf[61];
  upnp_record_write(buf, sizeof buf, &r);
  memset(buf + 16, 'x', 40);  // no NUL in the description field
  UPNP_REQUEST_FORMAT_T got{};
  ASSERT_EQ(upnp_record_read(buf, 60, &got), 0);
  // The reader copies the 40 bytes and puts a NUL in the last one, so 40 x's come back as 39.
  EXPECT_EQ(strlen(got.description), 39u);
  // Only exactly 60 bytes make a record: one fewer or one more both give -1.
  EXPECT_EQ(upnp_record_read(buf, 59, &got), -1);
  EXPECT_EQ(upnp_record_read(buf, 61, &got), -1);
  // Byte 6 is the code; 5 is not a known code, so the reader returns -3.
  buf[6] = 5;
  EXPECT_EQ(upnp_record_read(buf, 60, &got), -3);
  // With both the magic and the code wrong, the reader answers -2, so the magic is checked before
  // the code.
  buf[0] = 0x79;
  EXPECT_EQ(upnp_record_read(buf, 60, &got), -2);
}

// What the fake gateway operations saw.
struct OpsLog {
  // Holds the order of the fake operations' calls as the tags they push: 0 init, 1 list, 2 add, 3
  // delete, 4 clear. The other fields keep the arguments of the last add or delete.
  std::vector<int> codes;
  int ext = 0, in = 0, proto = -1;
  std::string desc;
};
// The fake operations are lambdas without captures, so they report through these globals.
OpsLog g_ops;
// What the fake add returns; it comes back to the caller as the answer's result.
int g_add_result = 1;

TEST(UpnpServer, ServesOnlyWholeLoopbackRecords) {
  UpnpGatewayOps ops;
  ops.init = [](const char *) { g_ops.codes.push_back(0); return 1; };
  ops.add = [](int e, int i, const char *d, int p) {
    g_ops.codes.push_back(2);
    g_ops.ext = e;
    g_ops.in = i;
    g_ops.desc = d;
    g_ops.proto = p;
    return g_add_result;
  };
  ops.del = [](int e, int) { g_ops.codes.push_back(3); g_ops.ext = e; return 1; };
  ops.list = [] { g_ops.codes.push_back(1); return 0; };
  ops.clear = [](const char *) { g_ops.codes.push_back(4); return 1; };
  SetUpnpGatewayOps(ops);
  // Cleared after installing the operations, so the log holds only what this test causes.
  g_ops = {};

  UPNP_REQUEST_FORMAT_T r{};
  r.magic = kUpnpMagic;
  r.seq = 9;
  r.code = UPNP_CODE_ADD;
  r.external_port = 50000;
  r.internal_port = 40000;
  strcpy(r.description, "123456789 at 10.77.0.2");
  r.protocol = 1;
  uint8_t rec[60];
  upnp_record_write(rec, sizeof rec, &r);
  // Source addresses are passed in network order, as a socket reports them.
  const uint32_t lo = htonl(INADDR_LOOPBACK);
  UPNP_REQUEST_FORMAT_T answer{};

  // None of the three refusals below reaches an operation: a one-byte datagram, a whole record
  // from a non-loopback address, and a record one byte short.
  const uint8_t wake = 0x67;
  EXPECT_EQ(UpnpServeRecord(&wake, 1, lo, &answer), -1) << "the viewer's wake-up byte";
  EXPECT_EQ(UpnpServeRecord(rec, 60, htonl(0x0A4D0002), &answer), -1) << "from 10.77.0.2";
  EXPECT_EQ(UpnpServeRecord(rec, 59, lo, &answer), -1);
  EXPECT_TRUE(g_ops.codes.empty());

  // A whole record from loopback runs the add with the record's fields and fills the answer with
  // its seq and the add's result.
  ASSERT_EQ(UpnpServeRecord(rec, 60, lo, &answer), 0);
  EXPECT_EQ(g_ops.codes, std::vector<int>{2});
  EXPECT_EQ(g_ops.ext, 50000);
  EXPECT_EQ(g_ops.in, 40000);
  EXPECT_EQ(g_ops.desc, "123456789 at 10.77.0.2");
  EXPECT_EQ(g_ops.proto, 1);
  EXPECT_EQ(answer.result, 1);
  EXPECT_EQ(answer.seq, 9);
  // Each other code reaches its own operation, in the order sent, as the log's tags show.
  for (uint8_t code : {UPNP_CODE_INIT, UPNP_CODE_LIST, UPNP_CODE_DELETE, UPNP_CODE_CLEAR}) {
    r.code = code;
    upnp_record_write(rec, sizeof rec, &r);
    ASSERT_EQ(UpnpServeRecord(rec, 60, lo, &answer), 0);
  }
  EXPECT_EQ(g_ops.codes, (std::vector<int>{2, 0, 1, 3, 4}));
  // Installs empty operations so that no later test reaches these fakes.
  SetUpnpGatewayOps({});
}

// The server thread as the engine runs it, on fake gateway operations that count their calls.
std::atomic<int> g_thread_adds{0};
// Runs the real server thread. SetUp installs a fake add that only counts, starts the network
// services, resets the requester and waits up to 500 × 5 ms for the server to report ready.
// TearDown raises goDie, stops the services, joins the thread and only then closes the requester
// socket.
class UpnpServerThread : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    // goDie is cleared before the thread starts, since an earlier TearDown leaves its bit set.
    goDie = 0;
    g_thread_adds = 0;
    UpnpGatewayOps ops;
    ops.add = [](int, int, const char *, int) {
      ++g_thread_adds;
      return 1;
    };
    SetUpnpGatewayOps(ops);
    InstallNetworkServices();
    ResetUpnpCallState();
    server_ = std::thread(UpnpcThread);
    for (int i = 0; i < 500 && !UpnpServerReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(UpnpServerReady());
  }
  void TearDown() override {
    goDie.fetch_or(1);
    StopNetworkServices();
    if (server_.joinable()) server_.join();
    CloseUpnpCallSocket();
  }
  std::thread server_;
};

// The server opens and closes ports on the user's router: only the engine's own requester socket
// may ask it. A whole record from any other local socket, one on 127.0.0.1, one on another
// loopback address, or one there at the requester's very port, is dropped unanswered and counted.
TEST_F(UpnpServerThread, AnswersOnlyTheEnginesRequester) {
  // A first request through the real requester opens its socket, so its port can be read
  // afterwards; the result 1 is the fake add's return.
  ASSERT_EQ(upnpc_request(UPNP_CODE_ADD, 50000, 40000, "123456789 at 10.77.0.2", 2000, 1), 1);
  EXPECT_EQ(g_thread_adds.load(), 1);
  const uint16_t requester = UpnpCallPort();
  ASSERT_NE(requester, 0);

  UPNP_REQUEST_FORMAT_T r{};
  r.magic = kUpnpMagic;
  r.seq = 3;
  r.code = UPNP_CODE_ADD;
  r.external_port = 50001;
  r.internal_port = 40001;
  strcpy(r.description, "not the engine");
  r.protocol = 1;
  uint8_t rec[60];
  ASSERT_EQ(upnp_record_write(rec, sizeof rec, &r), 60);
  // The third sender reuses the requester's port on another loopback address, so matching the port
  // alone would not be enough to be served.
  const struct {
    const char *name;
    const char *ip;
    uint16_t port;
  } strangers[] = {
      {"another socket on 127.0.0.1", "127.0.0.1", 0},
      {"another loopback address", "127.0.0.2", 0},
      {"another loopback address at the requester's port", "127.0.0.2", requester},
  };
  for (const auto &s : strangers) {
    SCOPED_TRACE(s.name);
    peer::UdpSocket stranger;
    ASSERT_TRUE(stranger.Bind(peer::Endpoint::Of(s.ip, s.port)));
    // The drop count is read before sending, so the wait below, up to 400 × 5 ms, sees this
    // datagram's drop.
    const uint64_t dropped = LoopbackDropCounts().upnp_server.load();
    ASSERT_TRUE(stranger.SendTo(rec, peer::Endpoint::Of("127.0.0.1", UpnpServerPort())));
    for (int i = 0; i < 400 && LoopbackDropCounts().upnp_server.load() == dropped; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(LoopbackDropCounts().upnp_server.load(), dropped + 1);
    EXPECT_FALSE(stranger.ReceiveWithin(std::chrono::milliseconds(50)).has_value()) << "the stranger was answered";
    EXPECT_EQ(g_thread_adds.load(), 1) << "the gateway was asked";
  }

  // The requester is still served, from the same port.
  const uint64_t dropped = LoopbackDropCounts().upnp_server.load();
  // The drops above must not cost the requester its place: it is answered from the port it had,
  // and no drop is counted.
  ASSERT_EQ(upnpc_request(UPNP_CODE_ADD, 50002, 40002, "123456789 at 10.77.0.2", 2000, 1), 1);
  EXPECT_EQ(g_thread_adds.load(), 2);
  EXPECT_EQ(UpnpCallPort(), requester);
  EXPECT_EQ(LoopbackDropCounts().upnp_server.load(), dropped);
}

// A scripted server on 127.0.0.1: `answer` decides, per request, what goes back.
class ScriptedServer {
 public:
  using Script = std::function<void(int fd, const UPNP_REQUEST_FORMAT_T &req, const sockaddr_in &from, int n)>;
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &l);
    port_ = ntohs(a.sin_port);
    // The thread polls in 20 ms steps, so it sees stop_ soon after the destructor sets it. It
    // hands only whole, readable 60-byte records to the script, with n counting those records from
    // 0.
    thread_ = std::thread([this] {
      int n = 0;
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t buf[100];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t len = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        UPNP_REQUEST_FORMAT_T req{};
        // The 100-byte buffer lets a longer datagram show its true length, so it is skipped rather
        // than read as a record.
        if (len != 60 || upnp_record_read(buf, 60, &req) != 0) continue;
        {
          // seen_ is shared with the test thread, which reads it through seen().
          std::lock_guard<std::mutex> lock(mutex_);
          seen_.push_back(req);
        }
        script_(fd_, req, from, n++);
      }
    });
  }
  // Closing after the join keeps the descriptor valid while the thread can still poll or receive
  // on it.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  // Returns a copy taken under the lock.
  std::vector<UPNP_REQUEST_FORMAT_T> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Echoes the request's seq and code with the given result, so the requester can match the answer
  // to its request.
  static void Reply(int fd, UPNP_REQUEST_FORMAT_T r, uint8_t result, const sockaddr_in &to) {
    r.result = result;
    uint8_t out[60];
    upnp_record_write(out, sizeof out, &r);
    sendto(fd, out, sizeof out, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
  }

 private:
  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<UPNP_REQUEST_FORMAT_T> seen_;
};

// The scripted server announces its socket's port as the server thread announces its own.
class UpnpRequester : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  // Resets the requester and announces the scripted server's port as the serving port, so the
  // requester's records go to the script.
  void Use(ScriptedServer &server) {
    ResetUpnpCallState();
    SetUpnpServerServing(server.port());
  }
  // Withdraws the announced port and closes the requester socket, so the next test starts without
  // either.
  void TearDown() override {
    SetUpnpServerServing(0);
    CloseUpnpCallSocket();
  }
};

TEST_F(UpnpRequester, AddTakenAtOnce) {
  ScriptedServer server([](int fd, const UPNP_REQUEST_FORMAT_T &r, const sockaddr_in &from, int) {
    ScriptedServer::Reply(fd, r, 1, from);
  });
  Use(server);
  int ext = 40000;
  // ext is both input and output. The first answer is 1, so the external port stays 40000 and only
  // one record is sent.
  EXPECT_EQ(upnpc_gw_add_port_mapping(40000, &ext, "123456789 at 10.77.0.2", 1), 1);
  EXPECT_EQ(ext, 40000);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, UPNP_CODE_ADD);
  EXPECT_EQ(seen[0].internal_port, 40000);
  EXPECT_STREQ(seen[0].description, "123456789 at 10.77.0.2");
  EXPECT_EQ(seen[0].protocol, 1);
}

// The script refuses the first add and takes the second. The retried external port lies between
// the internal port and 65534, which for 65534 leaves only 65534.
TEST_F(UpnpRequester, RefusedPortGetsOneRetryAbove) {
  for (int internal : {60000, 65534, 40000}) {
    SCOPED_TRACE(internal);
    ScriptedServer server([](int fd, const UPNP_REQUEST_FORMAT_T &r, const sockaddr_in &from, int n) {
      ScriptedServer::Reply(fd, r, n == 0 ? 0 : 1, from);
    });
    Use(server);
    int ext = internal;
    EXPECT_EQ(upnpc_gw_add_port_mapping(internal, &ext, "d", 1), 1);
    EXPECT_GE(ext, internal);
    EXPECT_LE(ext, 65534);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].external_port, ext);
    EXPECT_EQ(seen[1].internal_port, internal);
    // Each round has its own scripted server, so the requester socket is closed between rounds, as
    // TearDown does after the last one.
    CloseUpnpCallSocket();
  }
}

// Refused at 65535, the call returns 0 with ext unchanged and sends no second add.
TEST_F(UpnpRequester, TopPortRefusedGetsNoSecondAdd) {
  ScriptedServer server([](int fd, const UPNP_REQUEST_FORMAT_T &r, const sockaddr_in &from, int) {
    ScriptedServer::Reply(fd, r, 0, from);
  });
  Use(server);
  int ext = 65535;
  EXPECT_EQ(upnpc_gw_add_port_mapping(65535, &ext, "d", 1), 0);
  EXPECT_EQ(ext, 65535);
  EXPECT_EQ(server.seen().size(), 1u);
}

// Against a server that never answers, the add returns -1. The requester then sends a delete of
// the external port and an init request, three records in all.
TEST_F(UpnpRequester, TimeOutDeletesThenAsksForDiscovery) {
  ScriptedServer server([](int, const UPNP_REQUEST_FORMAT_T &, const sockaddr_in &, int) {});
  Use(server);
  int ext = 40000;
  EXPECT_EQ(upnpc_gw_add_port_mapping(40000, &ext, "d", 1), -1);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].code, UPNP_CODE_ADD);
  EXPECT_EQ(seen[1].code, UPNP_CODE_DELETE);
  EXPECT_EQ(seen[1].external_port, 40000);
  EXPECT_EQ(seen[2].code, UPNP_CODE_INIT);
}

TEST_F(UpnpRequester, StaleWrongAndStrayDatagramsAreDropped) {
  // The answer comes after a stale answer (previous sequence), an answer with another code, the
  // viewer's wake-up byte sent to the requester's port and a whole record from another port.
  ScriptedServer server([](int fd, const UPNP_REQUEST_FORMAT_T &r, const sockaddr_in &from, int) {
    UPNP_REQUEST_FORMAT_T stale = r;
    // The cast keeps seq to one byte, so a request seq of 0 makes the stale answer 255.
    stale.seq = static_cast<uint8_t>(r.seq - 1);
    ScriptedServer::Reply(fd, stale, 1, from);
    UPNP_REQUEST_FORMAT_T other = r;
    other.code = UPNP_CODE_LIST;
    ScriptedServer::Reply(fd, other, 1, from);
    // The viewer socket has its own port, so its whole, well-formed record still comes from the
    // wrong source.
    peer::UdpSocket viewer;
    viewer.Bind(peer::Endpoint::Of("127.0.0.1", 0));
    const uint8_t wake = 0x67;
    viewer.SendTo(std::span<const uint8_t>(&wake, 1), peer::Endpoint::FromSockaddr(from));
    uint8_t rec[60];
    UPNP_REQUEST_FORMAT_T good = r;
    good.result = 1;
    upnp_record_write(rec, sizeof rec, &good);
    viewer.SendTo(rec, peer::Endpoint::FromSockaddr(from));
    // The pause lets the strays reach the requester before the real answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ScriptedServer::Reply(fd, r, 7, from);
  });
  Use(server);
  // Result 7 can come only from the last reply, so all four earlier datagrams were passed over.
  EXPECT_EQ(upnpc_request(UPNP_CODE_DELETE, 40000, 0, "", 2000, 1), 7);
  EXPECT_EQ(UpnpCallPort(), 11130) << "the requester keeps its port";
}

TEST_F(UpnpRequester, DeletesOnWindowCloseDoNotWait) {
  ScriptedServer server([](int fd, const UPNP_REQUEST_FORMAT_T &r, const sockaddr_in &from, int) {
    // The answer comes 300 ms late, after the delete call has already returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ScriptedServer::Reply(fd, r, 1, from);
  });
  Use(server);
  // 0, not the server's 1: the answer was not waited for.
  EXPECT_EQ(upnpc_gw_del_port_mapping(40000, 1, 0), 0);
  // The late answer of the delete falls to the next request's sequence check.
  EXPECT_EQ(upnpc_request(UPNP_CODE_INIT, 0, 0, "", 2000, 1), 1);
  const auto seen = server.seen();
  // Two records reached the server: the delete once, then the init.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, UPNP_CODE_DELETE);
}

}  // namespace
