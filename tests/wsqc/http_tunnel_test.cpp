// The HTTP tunnel client: heads byte for byte, the response it accepts, the request reader over
// any split of the stream, the writer against a relay that stops reading, and the small pieces
// (padding, options, Base64, close). The relay side is the fake relay's listener layer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fake_relay.h"
#include "tunnel/http.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "wsqc/byte_builders.h"

namespace {

using namespace std::chrono_literals;
using peer::Bytes;


// ---- heads ----

TEST(TunnelHeads, PostAndGetByteForByte) {
  // A destination with only its host and port set yields a head with the path alone as its target
  // and the host without its port; the last argument becomes the crap value.
  http_dest_t d;
  d.host_name = "10.1.2.3";
  d.host_port = 8000;
  char buf[256];
  // The head is rebuilt from exactly n bytes, so a single extra or missing byte fails the
  // comparison.
  const int n = http_build_request_head(buf, sizeof buf, HTTP_POST, d, 27182);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "POST /index.html?crap=27182 HTTP/1.1\r\nHost:10.1.2.3\r\nConnection:close\r\n\r\n");
  // The same destination and number with GET: only the method word differs from the POST head.
  const int g = http_build_request_head(buf, sizeof buf, HTTP_GET, d, 27182);
  ASSERT_GT(g, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(g)),
            "GET /index.html?crap=27182 HTTP/1.1\r\nHost:10.1.2.3\r\nConnection:close\r\n\r\n");
}

TEST(TunnelHeads, ProxyAddsTheAbsoluteTargetAndItsHeaders) {
  // With a proxy host and port given, the head takes the absolute target with the destination's
  // port. It also gains a Proxy-Authorization line built from the credentials argument and a
  // User-Agent line from the last argument.
  tunnel *t = tunnel_new_client("10.1.2.3", 8000, "127.0.0.1", 3128, "user:pass", "Ostrel");
  ASSERT_NE(t, nullptr);
  char buf[512];
  // t->dest is the destination that tunnel_new_client filled in, proxy fields included.
  const int n = http_build_request_head(buf, sizeof buf, HTTP_POST, t->dest, 7);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "POST http://10.1.2.3:8000/index.html?crap=7 HTTP/1.1\r\nHost:10.1.2.3\r\nConnection:close\r\n"
            "Proxy-Authorization:Basic dXNlcjpwYXNz\r\nUser-Agent:Ostrel\r\n\r\n");
  // relay_addr carries the proxy's port 3128, not the destination's 8000.
  EXPECT_EQ(ntohs(t->relay_addr.sin_port), 3128) << "both connections go to the proxy";
  tunnel_destroy(t);
}

TEST(TunnelHeads, ValuesThatWouldBreakTheHeadAreRefused) {
  http_dest_t d;
  // A CR LF inside the host would add a header line of its own, so the builder returns -1 instead
  // of writing any head.
  d.host_name = "10.1.2.3\r\nX-Evil:1";
  char buf[256];
  EXPECT_EQ(http_build_request_head(buf, sizeof buf, HTTP_POST, d, 1), -1);
  d.host_name = "10.1.2.3";
  // The head for crap=1 needs 69 bytes (a 32-byte request line plus CR LF, a 13-byte Host line, a
  // 16-byte Connection line, each with CR LF, and the closing CR LF), so a 20-byte buffer gets -1,
  // not a cut head.
  EXPECT_EQ(http_build_request_head(buf, 20, HTTP_POST, d, 1), -1) << "does not fit";
  // A method code the builder has no word for is refused the same way.
  EXPECT_EQ(http_build_request_head(buf, sizeof buf, 9, d, 1), -1) << "unknown method";
  const int n = http_build_request_head(buf, sizeof buf, HTTP_DELETE, d, 5);
  ASSERT_GT(n, 0);
  // Only the first 30 bytes are compared: "DELETE" (6), a space, "/index.html" (11), "?crap=5"
  // (7), a space and "HTTP" (4) add up to 30.
  EXPECT_EQ(std::string(buf, 30), "DELETE /index.html?crap=5 HTTP") << "any method of the HTTP layer";
  EXPECT_STREQ(http_method_name(HTTP_TRACE), "TRACE");
  EXPECT_STREQ(http_method_name(HTTP_OPTIONS), "OPTIONS");
}

TEST(TunnelHeads, Base64OfTheStandardVectors) {
  // Inputs of length 0 to 6 give remainders of 0, 1 and 2 bytes twice each, so every padding case
  // ("==", "=" and none) is met.
  const std::pair<const char *, const char *> rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                        {"foobar", "Zm9vYmFy"}};
  for (const auto &[in, out] : rows) {
    char *text = nullptr;
    // The return value is the encoded length without the terminator: 4 for "f". The text is
    // allocated by encode_base64 and freed with delete[] below.
    ASSERT_EQ(encode_base64(in, strlen(in), &text), static_cast<int>(strlen(out))) << in;
    EXPECT_STREQ(text, out);
    delete[] text;
  }
  // A null input with a non-zero length and no output pointer is refused with -1.
  EXPECT_EQ(encode_base64(nullptr, 3, nullptr), -1);
}

TEST(TunnelHeads, ResponseStatusLines) {
  struct Row {
    const char *line;
    int result;
    int major, minor, status;
  };
  // Accepted lines fill major, minor and status. The rejects are a wrong protocol word, a bare LF
  // ending, a line with no status and a non-digit version.
  const Row rows[] = {{"HTTP/1.1 200 OK\r\n", 0, 1, 1, 200},   {"HTTP/1.0 404 Not Found\r\n", 0, 1, 0, 404},
                      {"HTTP/2.0 200\r\n", 0, 2, 0, 200},      {"HTTX/1.1 200 OK\r\n", -1, 0, 0, 0},
                      {"HTTP/1.1 200 OK\n", -1, 0, 0, 0},      {"HTTP/1.1", -1, 0, 0, 0},
                      {"HTTP/a.1 200 OK\r\n", -1, 0, 0, 0}};
  for (const Row &r : rows) {
    http_response_t resp;
    // resp is only read when the parse returned 0.
    EXPECT_EQ(http_parse_response(r.line, strlen(r.line), &resp), r.result) << r.line;
    if (r.result == 0) {
      EXPECT_EQ(resp.major, r.major) << r.line;
      EXPECT_EQ(resp.minor, r.minor) << r.line;
      EXPECT_EQ(resp.status, r.status) << r.line;
    }
  }
  // 404 maps to ENOENT, and 403 and 401 to EACCES. 200 and 206 map to 0, and every other code
  // here, 4xx ones such as 418 and 413 included, maps to EIO.
  const std::pair<int, int> errnos[] = {{404, ENOENT}, {403, EACCES}, {401, EACCES}, {200, 0},  {206, 0},
                                        {500, EIO},    {505, EIO},    {418, EIO},    {413, EIO}};
  for (auto [status, err] : errnos) EXPECT_EQ(http_error_to_errno(status), err) << status;
}

// ---- the reader ----

// A tunnel whose GET side is one end of a stream socket pair; the test writes the other end.
struct ReaderPair {
  // Only get_sock is set, so tunnel_read runs over the socket pair with no connect and no HTTP
  // exchange.
  tunnel *t = new tunnel;
  int relay = -1;
  ReaderPair() {
    int sv[2];
    // Non-blocking, so a read that finds no complete request returns instead of stalling the test.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    t->get_sock = sv[0];
    relay = sv[1];
  }
  ~ReaderPair() {
    // Only the test's end is closed here; sv[0] stays with t.
    if (relay >= 0) close(relay);
    tunnel_destroy(t);
  }
  // A short write fails the test, so every piece reaches the reader whole.
  void Send(const Bytes &b) { ASSERT_EQ(write(relay, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // Reads until nothing more is complete: the payloads delivered, and the last result (0 or -1).
  std::pair<std::vector<Bytes>, int> Drain() {
    std::vector<Bytes> got;
    for (;;) {
      // A positive result is one request's payload length, with the bytes in rx_buf. 0 means
      // nothing more is complete, and -1 ends the tunnel. Either of these stops the drain.
      const int r = tunnel_read(t);
      if (r <= 0) return {got, r};
      // The payload is copied out before the next read.
      got.emplace_back(t->rx_buf, t->rx_buf + r);
    }
  }
};

// In the rows below a frame is a code byte, then, for codes that carry data, a two-byte big-endian
// length and the data. {TUNNEL_DATA, 0x08, 0x01} announces 0x0801 = 2049 bytes.
Bytes Frame(uint8_t code, const Bytes &data = {}) { return peer::TunnelFrame(code, data); }
using byte_builders::Cat;

TEST(TunnelReader, RequestsOverAnySplitOfTheStream) {
  const Bytes a = {1, 2, 3, 4, 5};
  const Bytes b = {9, 8, 7};
  // 2048 bytes is the largest payload the reader takes; the 0x0801 row is one byte over.
  const Bytes full(2048, 0x5A);
  const Bytes data_a = Frame(TUNNEL_DATA, a);
  struct Row {
    const char *name;
    std::vector<Bytes> pieces;          // written one by one, the reader drained after each
    std::vector<std::vector<Bytes>> delivered;  // per piece
    int last;                           // result after the last piece
  };
  // The first row splits a DATA frame after its code and after its first length byte. Nothing may
  // come out until the last piece, so a partial header must survive across reads. The last two
  // rows show that an unknown code is refused without waiting for a full length: 0x05 after one
  // length byte, 0x41 on its code byte alone.
  const Row rows[] = {
      {"DATA split code / length byte / rest",
       {Bytes(data_a.begin(), data_a.begin() + 1), Bytes(data_a.begin() + 1, data_a.begin() + 2),
        Bytes(data_a.begin() + 2, data_a.end())},
       {{}, {}, {a}},
       0},
      {"PAD1 between two DATA", {Cat({Frame(TUNNEL_DATA, a), Frame(TUNNEL_PAD1), Frame(TUNNEL_TALK, b)})}, {{a, b}}, 0},
      {"OPEN and PADDING skipped",
       {Cat({Frame(TUNNEL_OPEN, Bytes(4, 1)), Frame(TUNNEL_PADDING, Bytes(7, 0)), Frame(TUNNEL_SIGNAL, b)})},
       {{b}},
       0},
      {"empty DATA completes and is skipped", {Cat({Frame(TUNNEL_DATA), Frame(TUNNEL_DATA, a)})}, {{a}}, 0},
      {"2,048 bytes accepted", {Frame(TUNNEL_DATA, full)}, {{full}}, 0},
      {"2,049 bytes end the tunnel", {Cat({Bytes{TUNNEL_DATA, 0x08, 0x01}, Bytes(30, 0)})}, {{}}, -1},
      {"ERROR ends it", {Cat({Frame(TUNNEL_DATA, a), Frame(TUNNEL_ERROR, b)})}, {{a}}, -1},
      {"CLOSE ends it", {Frame(TUNNEL_CLOSE)}, {{}}, -1},
      {"DISCONNECT ends it", {Frame(TUNNEL_DISCONNECT)}, {{}}, -1},
      {"unknown code ends it at once", {Bytes{0x05, 0x00}}, {{}}, -1},
      {"unknown code-only ends it", {Bytes{0x41}}, {{}}, -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ReaderPair p;
    int last = 0;
    // Each piece is written and drained in turn; delivered[i] lists what that piece completed.
    for (size_t i = 0; i < row.pieces.size(); ++i) {
      p.Send(row.pieces[i]);
      auto [got, r] = p.Drain();
      EXPECT_EQ(got, row.delivered[i]) << "piece " << i;
      last = r;
      // After -1 the tunnel is over, so later pieces are not sent.
      if (r < 0) break;
    }
    EXPECT_EQ(last, row.last);
  }
}

TEST(TunnelReader, EndOfStreamEndsTheTunnelEvenMidRequest) {
  ReaderPair p;
  // The frame announces 4 bytes but carries 2, so the drain ends with 0: incomplete, not ended.
  p.Send({TUNNEL_DATA, 0x00, 0x04, 1, 2});
  EXPECT_EQ(p.Drain().second, 0);
  // End of stream with a request still partial gives -1 rather than an endless wait for the
  // missing bytes.
  shutdown(p.relay, SHUT_WR);
  EXPECT_EQ(p.Drain().second, -1) << "FIN mid-request";
}

TEST(TunnelReader, BytesBufferedBehindTheHeadAreReadFirst) {
  ReaderPair p;
  const Bytes first = Frame(TUNNEL_DATA, Bytes{7, 7, 7});
  // Bytes already in in_buf, as the connector leaves them when a request follows the HTTP answer,
  // are placed there directly.
  memcpy(p.t->in_buf, first.data(), first.size());
  p.t->in_len = static_cast<int>(first.size());
  EXPECT_TRUE(tunnel_has_buffered_input(p.t));
  p.Send(Frame(TUNNEL_DATA, Bytes{8}));
  // The buffered request comes out before the one waiting on the socket.
  auto [got, r] = p.Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Bytes{7, 7, 7}));
  EXPECT_EQ(got[1], (Bytes{8}));
  EXPECT_EQ(r, 0);
}

// ---- connecting: the answer the GET connection takes ----

class TunnelConnect : public ::testing::Test {
 protected:
  // Quiet while connecting; the filter is process-wide, so later suites get theirs back.
  void SetUp() override {
    // debugFilter is shared by the whole process, so its value is saved and restored in TearDown.
    saved_filter_ = debugFilter.load();
    debugFilter = 0;
    ASSERT_TRUE(listener_.Listen(at_));
  }
  void TearDown() override { debugFilter = saved_filter_; }
  uint32_t saved_filter_ = kDefaultDebugFilter;
  // Steps the connector until it waits for the answer (the connects and heads need no relay
  // thread: the kernel completes them from the listen queue).
  void StepUntilAnswer(TunnelConnector &c, uint64_t now) {
    // The loop stops at kAnswer, when the connector drops its descriptor on failure, or after 200
    // polls of up to 20 ms each. now stays fixed, so no connector deadline fires.
    for (int i = 0; i < 200 && c.phase() != TunnelConnector::Phase::kAnswer && c.fd() >= 0; ++i) {
      pollfd p{c.fd(), c.events(), 0};
      const int r = poll(&p, 1, 20);
      c.Step(r > 0 ? p.revents : 0, now);
    }
  }
  // The loop steps until the connector holds no descriptor or the 200-pass cap is hit; callers
  // check the phase themselves.
  void StepUntilDone(TunnelConnector &c, uint64_t now) {
    for (int i = 0; i < 200 && c.fd() >= 0; ++i) {
      pollfd p{c.fd(), c.events(), 0};
      const int r = poll(&p, 1, 20);
      c.Step(r > 0 ? p.revents : 0, now);
    }
  }
  peer::Endpoint at_ = peer::Endpoint::Of("127.0.0.1", 18000);
  peer::TunnelListener listener_;
};

TEST_F(TunnelConnect, ResponseTable) {
  struct Row {
    const char *name;
    std::string head;
    bool ok;
    int err;
  };
  // Only a 1.x answer with 200 reaches kDone, even "HTTP/2.0 200" is refused with EIO. Other
  // statuses give the errno that http_error_to_errno maps them to. An answer that runs past 2048
  // bytes without ending its head fails with EIO.
  const Row rows[] = {
      {"1.1 200", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", true, 0},
      {"1.0 200", "HTTP/1.0 200 OK\r\n\r\n", true, 0},
      {"403", "HTTP/1.1 403 Forbidden\r\n\r\n", false, EACCES},
      {"404", "HTTP/1.1 404 Not Found\r\n\r\n", false, ENOENT},
      {"500", "HTTP/1.1 500 Internal Server Error\r\n\r\n", false, EIO},
      {"2.0", "HTTP/2.0 200 OK\r\n\r\n", false, EIO},
      {"over 2,048 bytes", "HTTP/1.1 200 OK\r\nX:" + std::string(2100, 'a'), false, EIO},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // No proxy, credentials or agent: both connections go straight to the listener.
    tunnel *t = tunnel_new_client("127.0.0.1", at_.port, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    TunnelConnector c(t);
    // The start time is the base of the answer wait.
    c.Start(1000);
    StepUntilAnswer(c, 1000);
    ASSERT_EQ(c.phase(), TunnelConnector::Phase::kAnswer);
    // The listener takes the tunnel's POST and GET connections, then sends row.head as the answer.
    auto relay = listener_.Accept(2s, row.head);
    ASSERT_NE(relay, nullptr);
    EXPECT_TRUE(relay->post_head().exact);
    EXPECT_TRUE(relay->get_head().exact);
    EXPECT_EQ(relay->get_head().host, "127.0.0.1");
    // Both heads must carry the same crap number.
    EXPECT_EQ(relay->post_head().crap, relay->get_head().crap) << "one number per tunnel";
    // 100 ms after Start, well inside the answer wait.
    StepUntilDone(c, 1100);
    EXPECT_EQ(c.phase() == TunnelConnector::Phase::kDone, row.ok);
    if (!row.ok) {
      EXPECT_EQ(c.error(), row.err);
    }
  }
}

TEST_F(TunnelConnect, SilenceFailsWhenTheAnswerTimeHasPassed) {
  tunnel *t = tunnel_new_client("127.0.0.1", at_.port, nullptr, 0, nullptr, nullptr);
  TunnelConnector c(t);
  c.Start(5000);
  StepUntilAnswer(c, 5000);
  auto relay = listener_.Accept(2s, "");
  ASSERT_NE(relay, nullptr);
  // One millisecond before Start plus kTunnelResponseWaitMs the connector still waits; at exactly
  // that time it fails. For Start(5000) the limit is 5000 + kTunnelResponseWaitMs itself.
  c.Step(0, 5000 + kTunnelResponseWaitMs - 1);
  EXPECT_EQ(c.phase(), TunnelConnector::Phase::kAnswer);
  c.Step(0, 5000 + kTunnelResponseWaitMs);
  EXPECT_EQ(c.phase(), TunnelConnector::Phase::kFailed);
  EXPECT_EQ(c.error(), ETIMEDOUT);
}

TEST_F(TunnelConnect, HeadAndFirstRequestInOneSegmentKeepsTheRequest) {
  tunnel *t = tunnel_new_client("127.0.0.1", at_.port, nullptr, 0, nullptr, nullptr);
  TunnelConnector c(t);
  c.Start(0);
  StepUntilAnswer(c, 0);
  const Bytes first = peer::TunnelFrame(TUNNEL_DATA, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
  // The answer head and the first request come together; the connector must keep the bytes after
  // the head for the reader.
  auto relay = listener_.Accept(2s, peer::kOkHead, first);
  ASSERT_NE(relay, nullptr);
  StepUntilDone(c, 0);
  ASSERT_EQ(c.phase(), TunnelConnector::Phase::kDone);
  // After Release the test owns the tunnel and destroys it.
  tunnel *got = c.Release();
  // The request comes from the bytes kept after the head.
  EXPECT_EQ(tunnel_read(got), 4);
  EXPECT_EQ(Bytes(got->rx_buf, got->rx_buf + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  tunnel_destroy(got);
}

TEST_F(TunnelConnect, EveryTunnelHasItsOwnNumber) {
  // A fixed seed makes the draws repeatable; the two tunnels must still get different numbers.
  p2pc_seed_random(11);
  unsigned craps[2];
  for (unsigned &crap : craps) {
    tunnel *t = tunnel_new_client("127.0.0.1", at_.port, nullptr, 0, nullptr, nullptr);
    TunnelConnector c(t);
    c.Start(0);
    StepUntilAnswer(c, 0);
    auto relay = listener_.Accept(2s);
    ASSERT_NE(relay, nullptr);
    crap = relay->post_head().crap;
    EXPECT_EQ(relay->get_head().crap, crap);
    StepUntilDone(c, 0);
    tunnel_destroy(c.Release());
  }
  EXPECT_NE(craps[0], craps[1]);
}

TEST_F(TunnelConnect, NothingListeningFailsBothPortsWithoutAnswerWait) {
  // 8000 refused: the connector moves to 80; nothing there either.
  tunnel *t = tunnel_new_client("127.0.0.9", 8000, nullptr, 0, nullptr, nullptr);
  TunnelConnector c(t);
  c.Start(0);
  StepUntilDone(c, 0);
  EXPECT_EQ(c.phase(), TunnelConnector::Phase::kFailed);
  // record() still gives the tunnel after the failure, and its relay_addr holds the last port
  // tried.
  EXPECT_EQ(ntohs(c.record()->relay_addr.sin_port), 80) << "the second try went to port 80";
}

// ---- the writer ----

class TunnelWriter : public TunnelConnect {
 protected:
  // The tunnel is built against the second listener, and *relay gets the accepted side. The tunnel
  // is returned once Done is reached.
  tunnel *Connected(std::unique_ptr<peer::AcceptedTunnel> *relay) {
    tunnel *t = tunnel_new_client("127.0.0.1", small_.port, nullptr, 0, nullptr, nullptr);
    TunnelConnector c(t);
    c.Start(0);
    StepUntilAnswer(c, 0);
    *relay = slow_.Accept(2s);
    StepUntilDone(c, 0);
    EXPECT_EQ(c.phase(), TunnelConnector::Phase::kDone);
    return c.Release();
  }
  void SetUp() override {
    TunnelConnect::SetUp();
    ASSERT_TRUE(slow_.Listen(small_, 4096));
  }
  peer::Endpoint small_ = peer::Endpoint::Of("127.0.0.1", 18001);
  peer::TunnelListener slow_;
};

TEST_F(TunnelWriter, ARelayThatStopsReadingGetsEveryTakenRequestInOrder) {
  std::unique_ptr<peer::AcceptedTunnel> relay;
  tunnel *t = Connected(&relay);
  ASSERT_NE(relay, nullptr);

  // Write until the relay's window and our send buffer are full (at once when a remainder
  // already waits).
  std::vector<Bytes> taken;
  int i = 0;
  // fill returns at once when a remainder already waits. Otherwise it writes numbered 1316-byte
  // requests until one is not sent whole; both WHOLE and PENDING mean the request was taken.
  auto fill = [&] {
    if (tunnel_send_buf_remaining(t) > 0) return;
    int result = TUNNEL_WRITE_WHOLE;
    int sent = 0;
    for (int n = 0; n < 10000 && result == TUNNEL_WRITE_WHOLE; ++n, ++i) {
      // The first byte holds i's high byte and the rest its low byte, so each request is distinct
      // and the received order can be checked. For i = 300 the first byte is 1 and the rest are
      // 44.
      Bytes req(1316, static_cast<uint8_t>(i));
      req[0] = static_cast<uint8_t>(i >> 8);
      result = tunnel_write_request_ex(t, TUNNEL_DATA, req.data(), req.size(), &sent);
      if (result == TUNNEL_WRITE_WHOLE || result == TUNNEL_WRITE_PENDING) taken.push_back(req);
    }
    // The fill must end with a request taken but only partly sent.
    ASSERT_EQ(result, TUNNEL_WRITE_PENDING) << "the fill ends in a partial send";
    EXPECT_GE(sent, 0);
    // A frame is 1316 data bytes plus a code byte and a two-byte length, so the part already sent
    // is below 1319.
    EXPECT_LT(sent, 1316 + 3);
    EXPECT_GT(tunnel_send_buf_remaining(t), 0);
  };

  // Nothing new is taken while a remainder waits, in either form of the call. The kernel may make
  // room for the remainder at any moment (a window probe answered while this thread waited for a
  // core), and then the new request is rightly taken: it joins the stream, the buffers are filled
  // again and the check is made anew. A 0 of the plain form means refused, or taken with nothing
  // sent yet; its request has a length of its own each round, longer than any remainder of the
  // fill, so a remainder of exactly that request tells the second case.
  const Bytes refused(2000, 0xEE);
  // Rounds continue until both forms have refused once; each round refills first, because a taken
  // request may have used the room up again.
  bool ex_refused = false, plain_refused = false;
  for (int round = 0; round < 50 && !(ex_refused && plain_refused); ++round) {
    fill();
    if (HasFatalFailure()) return;
    if (!ex_refused) {
      // The _ex form also accepts a null pointer for the sent count.
      const int r = tunnel_write_request_ex(t, TUNNEL_DATA, refused.data(), refused.size(), nullptr);
      ASSERT_TRUE(r == TUNNEL_WRITE_REFUSED || r == TUNNEL_WRITE_WHOLE || r == TUNNEL_WRITE_PENDING) << r;
      if (r == TUNNEL_WRITE_REFUSED) {
        ex_refused = true;
      } else {
        // A request taken because room appeared must be counted among those the relay will
        // receive.
        taken.push_back(refused);
      }
      continue;
    }
    // The length 1400 + round exceeds any fill remainder (at most 1319), so a remainder of exactly
    // length + 3 means the probe was taken with nothing sent. For round 5 that is 1405 + 3 = 1408.
    const Bytes probe(static_cast<size_t>(1400 + round), 0xDD);
    const int r = tunnel_write(t, probe.data(), probe.size());
    ASSERT_GE(r, 0);
    if (r == 0 && tunnel_send_buf_remaining(t) != static_cast<int>(probe.size()) + 3) {
      plain_refused = true;
    } else {
      taken.push_back(probe);
    }
  }
  EXPECT_TRUE(ex_refused) << "nothing new while a remainder waits";
  EXPECT_TRUE(plain_refused) << "nothing new while a remainder waits (0 from the plain form)";

  // The relay reads again: the remainder goes first, then new requests are taken whole.
  std::vector<Bytes> received;
  // Each flush pushes what is pending; the loop reads until as many frames as were taken arrive,
  // with 20 ms per read.
  for (int guard = 0; guard < 100000 && received.size() < taken.size(); ++guard) {
    tunnel_flush(t);
    if (auto f = relay->ReadFrame(20ms)) {
      EXPECT_EQ(f->code, TUNNEL_DATA);
      received.push_back(f->data);
    }
  }
  // Once all is out, a flush returns 0.
  EXPECT_EQ(tunnel_flush(t), 0);
  const Bytes after(10, 0x11);
  // With nothing pending, a plain write takes the request whole and returns 1.
  EXPECT_EQ(tunnel_write(t, after.data(), after.size()), 1);
  auto last = relay->ReadFrame(2s);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->data, after);
  ASSERT_EQ(received.size(), taken.size());
  EXPECT_TRUE(received == taken) << "the relay's stream equals the requests taken, none split or lost";
  tunnel_destroy(t);
}

TEST_F(TunnelWriter, APostSideClosedByTheRelayFailsTheWriteWithoutSignal) {
  std::unique_ptr<peer::AcceptedTunnel> relay;
  tunnel *t = Connected(&relay);
  ASSERT_NE(relay, nullptr);
  // The relay closes its POST side, so writes start to fail after the buffers fill.
  relay->ClosePost();
  const Bytes req(200, 1);
  int r = 1;
  // The first writes may still land in the buffers; the loop retries every 5 ms, up to 200 times,
  // until -1.
  for (int i = 0; i < 200 && r >= 0; ++i) {
    r = tunnel_write(t, req.data(), req.size());
    if (r >= 0) usleep(5000);
  }
  EXPECT_EQ(r, -1) << "EPIPE or a reset, never SIGPIPE (the test process is still here)";
  // A failed write also marks the tunnel as not connected.
  EXPECT_FALSE(tunnel_is_connected(t));
  tunnel_destroy(t);
}

TEST_F(TunnelWriter, PaddingCloseAndOptions) {
  std::unique_ptr<peer::AcceptedTunnel> relay;
  tunnel *t = Connected(&relay);
  ASSERT_NE(relay, nullptr);
  // A count of 2 gives two PAD1 frames, while 10 gives one PADDING frame with 10 zero bytes.
  tunnel_padding(t, 2);
  tunnel_padding(t, 10);
  for (int i = 0; i < 2; ++i) {
    auto f = relay->ReadFrame(2s);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, TUNNEL_PAD1);
  }
  auto pad = relay->ReadFrame(2s);
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->code, TUNNEL_PADDING);
  EXPECT_EQ(pad->data, Bytes(10, 0));

  int v = 0;
  // The defaults are a keep_alive of 5 and a max_connection_age of 300.
  EXPECT_EQ(tunnel_getopt(t, "keep_alive", &v), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(tunnel_getopt(t, "max_connection_age", &v), 0);
  EXPECT_EQ(v, 300);
  const char *ua = "Ostrel/1";
  // String options pass the address of a char pointer, and getopt hands back the same text.
  EXPECT_EQ(tunnel_setopt(t, "user_agent", &ua), 0);
  const char *read_ua = nullptr;
  EXPECT_EQ(tunnel_getopt(t, "user_agent", &read_ua), 0);
  EXPECT_STREQ(read_ua, "Ostrel/1");
  errno = 0;
  // An unknown name gives -1 with errno set to EINVAL.
  EXPECT_EQ(tunnel_setopt(t, "no_such_option", &v), -1);
  EXPECT_EQ(errno, EINVAL);

  // With a strict content length the stream is padded before the close.
  const int strict = 1;
  EXPECT_EQ(tunnel_setopt(t, "strict_content_length", &strict), 0);
  // Two bytes short of the content length, so the close first sends two PAD1 frames, one byte
  // each, then CLOSE.
  t->content_length = t->bytes_out + 2;
  // Non-zero identifiers, so the test can see that the close clears them.
  t->tunnel_id = 0x1234;
  t->cam_id[0] = 9;
  t->osr_id[1] = 9;
  EXPECT_EQ(tunnel_close(t), 0);
  EXPECT_EQ(t->tunnel_id, 0u);
  EXPECT_EQ(t->cam_id[0], 0);
  EXPECT_EQ(t->osr_id[1], 0);
  EXPECT_FALSE(tunnel_is_connected(t));
  for (int i = 0; i < 2; ++i) {
    auto pad1 = relay->ReadFrame(2s);
    ASSERT_TRUE(pad1);
    EXPECT_EQ(pad1->code, TUNNEL_PAD1) << "padding up to the content length";
  }
  auto close_frame = relay->ReadFrame(2s);
  ASSERT_TRUE(close_frame);
  EXPECT_EQ(close_frame->code, TUNNEL_CLOSE);
  // tunnel_destroy returns 1 for a tunnel and 0 for nullptr.
  EXPECT_EQ(tunnel_destroy(t), 1);
  EXPECT_EQ(tunnel_destroy(nullptr), 0);
}

TEST_F(TunnelWriter, TheSeparateFormsBehaveAlike) {
  std::unique_ptr<peer::AcceptedTunnel> relay;
  tunnel *t = Connected(&relay);
  ASSERT_NE(relay, nullptr);
  const Bytes req{1, 2, 3};
  // The _for_seperate forms return 1 for a request sent whole, as the plain forms do; the plain
  // one sends a DATA frame.
  EXPECT_EQ(tunnel_write_for_seperate(t, req.data(), req.size()), 1);
  EXPECT_EQ(tunnel_write_request_for_seperate(t, TUNNEL_SIGNAL, req.data(), req.size()), 1);
  // 0 remaining means both frames went out whole.
  EXPECT_EQ(tunnel_send_buf_remaining_for_seperate(t), 0);
  auto a = relay->ReadFrame(2s);
  auto b = relay->ReadFrame(2s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->code, TUNNEL_DATA);
  EXPECT_EQ(b->code, TUNNEL_SIGNAL);
  EXPECT_EQ(b->data, req);
  // The relay writes a DATA frame on the tunnel's GET side.
  ASSERT_TRUE(relay->Write(peer::TunnelFrame(TUNNEL_DATA, req)));
  int r = 0;
  // The read is retried every 10 ms, up to 100 times, until the frame arrives.
  for (int i = 0; i < 100 && r == 0; ++i) {
    r = tunnel_read_for_seperate(t);
    if (r == 0) usleep(10000);
  }
  // 3 is the payload length of req.
  EXPECT_EQ(r, 3);
  tunnel_destroy(t);
}

}  // namespace
