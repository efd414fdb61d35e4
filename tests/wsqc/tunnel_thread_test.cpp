// The tunnel thread's handlers without the thread: the engine-to-thread header, the write step
// (request code, scrambled region, plain marker) by op, channel and fast-connect mark, creation
// answers, the payload rules on the way back, and the close the thread makes up when a relay ends
// a tunnel. Tunnels here write into one end of a stream socket pair; the test reads the other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "camera_codec.h"
#include "fake_relay.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "peer_net.h"
#include "peer_wire.h"
#include "core/sock_table.h"
#include "tunnel/tunnel.h"
#include "wsqc/engine_state.h"

namespace {

using namespace std::chrono_literals;
using peer::Bytes;

constexpr uint32_t kTunnelId = 0x12345678;

TEST(TunnelPacket, HeaderAndCreationRecordByteOrder) {
  // The field order here matches the byte order on the wire, so 0x12345678 is written as 78 56 34
  // 12.
  TUNNEL_THREAD_PKT_HDR_T h{kTunnelId, 0x22, 0xD0, 1, 0, 0xAA, 1};
  uint8_t buf[10];
  ASSERT_EQ(tunnel_hdr_write(buf, sizeof buf, &h), 10);
  EXPECT_EQ(Bytes(buf, buf + 10), (Bytes{0x78, 0x56, 0x34, 0x12, 0x22, 0xD0, 1, 0, 0xAA, 1}));
  TUNNEL_THREAD_PKT_HDR_T back{};
  ASSERT_EQ(tunnel_hdr_read(buf, sizeof buf, &back), 0);
  EXPECT_EQ(back.tunnel_id, kTunnelId);
  EXPECT_EQ(tunnel_hdr_read(buf, 9, &back), -1);

  HTTP_RELAY_FORMAT_T rec{};
  rec.op = 0xD0;
  rec.relay_ip = peer::Ipv4("10.1.2.3");
  rec.relay_port = 8000;
  rec.cam_id[0] = 1;
  uint8_t r[40];
  // The 0xFF fill makes any byte the writer skips show up, so the checks below prove that bytes 6
  // and 20 to 39 are written as zero.
  memset(r, 0xFF, sizeof r);
  ASSERT_EQ(http_relay_write(r, sizeof r, &rec), 40);
  EXPECT_EQ(r[18], 0x1F);
  EXPECT_EQ(r[19], 0x40);
  EXPECT_EQ(Bytes(r + 14, r + 18), (Bytes{10, 1, 2, 3}));
  EXPECT_EQ(Bytes(r + 20, r + 40), Bytes(20, 0)) << "unnamed bytes zero";
  EXPECT_EQ(r[6], 0);
  HTTP_RELAY_FORMAT_T rb{};
  ASSERT_EQ(http_relay_read(r, sizeof r, &rb), 0);
  EXPECT_EQ(rb.relay_port, 8000);
  EXPECT_EQ(http_relay_read(r, 39, &rb), -1);
}

// The camera packet is built at offset 10, behind the header, and header byte 5 takes the op. Ops
// 110 and 104 give the 32-byte form, and ops 124 and 123 give the 56-byte form, which also carries
// the media ID at bytes 13 to 16. Op 99 still returns 0 but writes nothing.
TEST(TunnelPacket, CameraPacketFormsBehindTheHeader) {
  const uint8_t cam[3] = {1, 2, 3}, osr[4] = {4, 5, 6, 7}, media[4] = {8, 9, 10, 11};
  struct Row {
    uint8_t op;
    int form;
  };
  for (Row row : {Row{110, 32}, Row{104, 32}, Row{124, 56}, Row{123, 56}, Row{99, 0}}) {
    uint8_t buf[80];
    // The 0xEE fill shows which bytes the builder leaves alone.
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(MakeNormalTunnelThreadPkt(buf, row.op, cam, osr, media), 0);
    if (row.form == 0) {
      EXPECT_EQ(buf[5], 0xEE) << "unknown op leaves everything alone";
      continue;
    }
    const uint8_t *m = buf + 10;
    EXPECT_EQ(buf[5], row.op);
    EXPECT_EQ(m[1], 32) << "byte 1 is 32 in both forms";
    EXPECT_EQ(m[3], row.op);
    EXPECT_EQ(m[4], 1);
    EXPECT_EQ(m[5], 0x88);
    EXPECT_EQ(Bytes(m + 6, m + 9), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(m + 9, m + 13), (Bytes{4, 5, 6, 7}));
    if (row.form == 56) {
      EXPECT_EQ(Bytes(m + 13, m + 17), (Bytes{8, 9, 10, 11}));
    }
    // A zero in the last byte of the form proves the packet is cleared over its whole length. The
    // 0xEE just past it proves the write stops there.
    EXPECT_EQ(m[row.form - 1], 0) << "nothing of the old buffer is left in the packet";
    EXPECT_EQ(m[row.form], 0xEE) << "nothing past the packet is touched";
  }
  // A null output buffer is refused with -1.
  EXPECT_EQ(MakeNormalTunnelThreadPkt(nullptr, 110, cam, osr, nullptr), -1);
}

// A listed tunnel writing into a socket pair, with the thread's socket and an engine slot's
// socket on loopback.
class TunnelThreadHandlers : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    // debugFilter is saved here and set to 0 for the test, then restored in TearDown.
    saved_filter_ = debugFilter.load();
    debugFilter = 0;
    // A fixed seed, so any random values drawn by the code under test repeat from run to run.
    p2pc_seed_random(5);
    // thread_sock_ plays the tunnel thread's socket, and engine1_ and engine2_ play the engine
    // slots for channels 1 and 2. Replies from the handlers arrive at engine1_ or engine2_.
    ASSERT_TRUE(thread_sock_.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
    ASSERT_TRUE(engine1_.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
    ASSERT_TRUE(engine2_.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
    int sv[2];
    // The pair is non-blocking so that Written can poll and NothingWritten can return at once on
    // an empty socket. The tunnel writes into sv[0], and the test reads from relay_.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    relay_ = sv[1];
    t_ = new tunnel;
    t_->post_sock = sv[0];
    t_->tunnel_id = kTunnelId;
    // Only channel 1 is preset. Channel 2 stays unset until a port query from engine2_ fills it in
    // (see PortQueriesGiveTheTunnelItsIdentityAndChannelTwo).
    t_->ch1_fd = thread_sock_.fd();
    engine1_.Local().ToSockaddr(&t_->ch1_addr);
    memcpy(t_->cam_id, kCam, 3);
    memcpy(t_->osr_id, kOsr, 4);
    // t_ is never deleted by the fixture; DestroyAllTunnels in TearDown takes it down together
    // with the rest of the list.
    TunnelListPush(t_);
  }
  void TearDown() override {
    // Tunnels are destroyed before relay_ is closed, so the tunnel's end of the pair goes first.
    DestroyAllTunnels();
    if (relay_ >= 0) close(relay_);
    debugFilter = saved_filter_;  // process-wide: later suites read their log lines from stdout
  }
  uint32_t saved_filter_ = kDefaultDebugFilter;
  // The datagram an engine slot would send: header, then the carried packet.
  Bytes Datagram(uint8_t op, uint8_t ch, uint8_t fc, const Bytes &carried, uint32_t id = kTunnelId) {
    Bytes d(10, 0);
    TUNNEL_THREAD_PKT_HDR_T h{id, 0x22, op, ch, 0, 0xAA, fc};
    tunnel_hdr_write(d.data(), d.size(), &h);
    d.insert(d.end(), carried.begin(), carried.end());
    return d;
  }
  // Every test packet carries sender 0x88, camera ID 1 2 3 and OSR ID 4 5 6 7, the same values the
  // fixture puts into t_.
  Bytes Camera(uint8_t op, size_t n = 0) {
    peer::Header h;
    h.op = op;
    h.sender = 0x88;
    h.cam_id = {1, 2, 3};
    h.osr_id = {4, 5, 6, 7};
    return peer::Build(h, {}, n);
  }
  // The source address is engine2_ for channel 2 and engine1_ otherwise, so the handler sees the
  // slot it expects. Replies leave through thread_sock_.
  int Process(Bytes d, uint8_t ch = 1) {
    sockaddr_in from{};
    (ch == 2 ? engine2_ : engine1_).Local().ToSockaddr(&from);
    return ProcessP2PcMainThreadPackets(thread_sock_.fd(), d.data(), static_cast<int>(d.size()), &from);
  }
  // The loop polls at most 50 times with a 2 ms sleep, about 100 ms in all. Each pass feeds the
  // bytes read into the frame reader and returns the first complete frame; if none completes, the
  // result is empty.
  std::optional<peer::Frame> Written() {
    uint8_t buf[4096];
    for (int i = 0; i < 50; ++i) {
      if (auto f = reader_.Next()) return f;
      const ssize_t r = read(relay_, buf, sizeof buf);
      if (r > 0)
        reader_.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(r)));
      else
        usleep(2000);
    }
    return reader_.Next();
  }
  // On the non-blocking socket, a negative read means no byte is waiting. A read of 0, meaning the
  // peer closed, counts as written.
  bool NothingWritten() {
    uint8_t b;
    return read(relay_, &b, 1) < 0;
  }

  static constexpr uint8_t kCam[3] = {1, 2, 3};
  static constexpr uint8_t kOsr[4] = {4, 5, 6, 7};
  peer::UdpSocket thread_sock_, engine1_, engine2_;
  int relay_ = -1;
  tunnel *t_ = nullptr;
  peer::FrameReader reader_;
};

// Each row sends one datagram and checks the request code the thread writes to the relay. It also
// checks how much of the carried packet stays plain: 0xD5 is never scrambled, and the fast-connect
// marker keeps its 4 bytes plain. Everything else must unscramble with a good checksum and have
// the op at byte 3.
TEST_F(TunnelThreadHandlers, WriteStepByOpChannelAndFastConnect) {
  struct Row {
    const char *name;
    uint8_t op;
    uint8_t ch;
    bool tunnel_fc;
    bool marker;       // the carried packet starts with the control marker
    uint8_t code;      // request the thread writes
    int plain_prefix;  // leading bytes written as they came (-1: everything)
  };
  const Row rows[] = {
      {"0xD5 from channel 2", 0xD5, 2, false, false, TUNNEL_SIGNAL, -1},
      {"0xD5 from channel 1, fast connect", 0xD5, 1, true, false, TUNNEL_DATA, -1},
      {"port query channel 1", 4, 1, false, false, TUNNEL_DATA, 0},
      {"TRY channel 2", 100, 2, false, false, TUNNEL_SIGNAL, 0},
      {"play request channel 1", 110, 1, false, false, TUNNEL_DATA, 0},
      {"relay request", 35, 1, false, false, TUNNEL_DATA, 0},
      {"keep-alive channel 2", 124, 2, false, false, TUNNEL_SIGNAL, 0},
      {"keep-alive channel 1, fast connect: marker plain", 124, 1, true, true, TUNNEL_DATA, 4},
      {"pause channel 1 without fast connect", 121, 1, false, false, TUNNEL_SIGNAL, 0},
      {"unknown op", 200, 1, false, false, TUNNEL_DATA, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    t_->fc = row.tunnel_fc;
    // Port queries (op 4) are built longer, because a 33-byte query is rejected as short (see
    // MalformedAndStaleDatagramsAreDroppedUnwritten). The 0xD5 bytes start with the same four
    // bytes that PayloadRules sends as robust media.
    Bytes carried = row.op == 0xD5 ? Bytes{0x21, 0x43, 0x65, 0x87, 1, 2, 3, 4} : Camera(row.op, row.op == 4 ? 44 : 0);
    if (row.marker) {
      Bytes inner = Camera(row.op, 44);
      carried = Bytes{0x99, 0x99, 0x99, 0x99};
      carried.insert(carried.end(), inner.begin(), inner.end());
    }
    const uint8_t header_fc = row.tunnel_fc ? 1 : 0;
    ASSERT_EQ(Process(Datagram(row.op, row.ch, header_fc, carried), row.ch), TT_OK);
    auto f = Written();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->code, row.code);
    ASSERT_EQ(f->data.size(), carried.size());
    if (row.plain_prefix < 0) {
      EXPECT_EQ(f->data, carried) << "never scrambled";
      continue;
    }
    // Only the plain prefix is compared as sent. The remainder must unscramble, so a scrambled
    // copy that merely matched in length would fail here.
    EXPECT_TRUE(std::equal(carried.begin(), carried.begin() + row.plain_prefix, f->data.begin()));
    auto plain = peer::Unscrambled(std::span(f->data).subspan(static_cast<size_t>(row.plain_prefix)));
    ASSERT_TRUE(plain.has_value()) << "the rest is scrambled with a good checksum";
    EXPECT_EQ((*plain)[3], row.op);
  }
}

// A channel 1 query whose header mark is 1 sets t_->fc and copies query byte 30 into osr_id[0]. A
// channel 2 query instead records the thread socket and the sender's address as channel 2, copies
// byte 30 into media_osr_id[0] and sets last_op_ch2 to 4. The distinct marks 0xA1 and 0xB2 show
// which field each query fills.
TEST_F(TunnelThreadHandlers, PortQueriesGiveTheTunnelItsIdentityAndChannelTwo) {
  Bytes q1 = Camera(4, 44);
  q1[30] = 0xA1;
  ASSERT_EQ(Process(Datagram(4, 1, 1, q1)), TT_OK);
  EXPECT_TRUE(t_->fc);
  EXPECT_EQ(t_->osr_id[0], 0xA1);
  Bytes q2 = Camera(4, 44);
  q2[30] = 0xB2;
  ASSERT_EQ(Process(Datagram(4, 2, 0, q2), 2), TT_OK);
  EXPECT_EQ(t_->ch2_fd, thread_sock_.fd());
  EXPECT_EQ(peer::Endpoint::FromSockaddr(t_->ch2_addr), engine2_.Local());
  EXPECT_EQ(t_->media_osr_id[0], 0xB2);
  EXPECT_EQ(t_->last_op_ch2, 4);
  // A TRY (op 100) with mark 0 clears fc again, so the flag follows the latest TRY or query
  // header.
  ASSERT_EQ(Process(Datagram(100, 1, 0, Camera(100))), TT_OK);
  EXPECT_FALSE(t_->fc) << "TRY takes the header's mark";
}

TEST_F(TunnelThreadHandlers, ConnectRequestGoesAsTalkAndSetsTheMark) {
  // A connect request (op 37) is written with the TUNNEL_TALK code and fully scrambled, and its
  // header mark 1 turns fast connect on.
  ASSERT_EQ(Process(Datagram(37, 1, 1, Camera(37, 40))), TT_OK);
  auto f = Written();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, TUNNEL_TALK);
  EXPECT_TRUE(peer::Unscrambled(f->data).has_value());
  EXPECT_TRUE(t_->fc);
}

TEST_F(TunnelThreadHandlers, TalkBackWritesExactlyItsAudioAndKeepsTheRawMark) {
  t_->last_op_ch1 = kRawMediaMark;
  // The datagram is 820 bytes: a 10-byte header and 810 carried bytes. The byte pattern shows
  // where the write starts: at offset 12, 808 bytes in all. With 809 carried bytes the same op is
  // rejected as short.
  Bytes d(820);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i);
  TUNNEL_THREAD_PKT_HDR_T h{kTunnelId, 0x22, 0xD7, 1, 0, 0xAA, 0};
  tunnel_hdr_write(d.data(), 10, &h);
  ASSERT_EQ(Process(d), TT_OK);
  auto f = Written();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, TUNNEL_DATA);
  EXPECT_EQ(f->data, Bytes(d.begin() + 12, d.end()));
  // The talk-back leaves the raw-media mark on channel 1 in place.
  EXPECT_EQ(t_->last_op_ch1, kRawMediaMark) << "raw video goes on unscrambled while the viewer talks";
}

// A close (op 123) is passed on to the relay as a signal. Without waiting for the relay, the
// handler also sends engine1_ a 40-byte confirmation from thread_sock_, with op 126 at byte 3 and
// 0x22 at byte 5.
TEST_F(TunnelThreadHandlers, CloseIsWrittenAndConfirmedAtOnce) {
  t_->fc = false;
  Bytes close = Camera(123);
  ASSERT_EQ(Process(Datagram(123, 1, 0, close)), TT_OK);
  auto f = Written();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, TUNNEL_SIGNAL);
  auto confirm = engine1_.ReceiveWithin(1s);
  ASSERT_TRUE(confirm.has_value());
  EXPECT_EQ(confirm->bytes.size(), 40u);
  EXPECT_EQ(confirm->bytes[3], 126);
  EXPECT_EQ(confirm->bytes[5], 0x22);
  EXPECT_EQ(confirm->from, thread_sock_.Local());
}

TEST_F(TunnelThreadHandlers, MalformedAndStaleDatagramsAreDroppedUnwritten) {
  Bytes bad_id = Datagram(110, 1, 0, Camera(110));
  // Header byte 4 must be 0x22; 0x23 gives TT_BAD_ID.
  bad_id[4] = 0x23;
  EXPECT_EQ(Process(bad_id), TT_BAD_ID);
  struct Row {
    uint8_t op;
    size_t carried;
  };
  // Each row is short for its op. For example, 39 bytes fall one under the 40-byte creation
  // record, and 809 fall one under the 810 bytes the talk-back test carries. An empty 0xD5 is
  // short as well, and so is a 2-byte datagram that cannot even hold the header.
  for (Row r : {Row{0xD0, 39}, Row{0xD7, 809}, Row{4, 33}, Row{110, 31}, Row{124, 31}, Row{0xD5, 0}}) {
    Bytes d = Datagram(r.op, 1, 0, Bytes(r.carried, 0x11));
    EXPECT_EQ(Process(d), TT_SHORT) << "op " << int(r.op);
  }
  EXPECT_EQ(Process(Bytes{0x78, 0x56}), TT_SHORT);
  // After ReleaseTunnel, the tunnel answers as TT_NO_TUNNEL, the same as an ID that was never
  // listed. No rejected datagram writes anything to the relay.
  ReleaseTunnel(t_, "test");
  EXPECT_EQ(Process(Datagram(110, 1, 0, Camera(110))), TT_NO_TUNNEL) << "a released tunnel is gone for the engine";
  EXPECT_EQ(Process(Datagram(110, 1, 0, Camera(110), 0x0BADBEEF)), TT_NO_TUNNEL);
  EXPECT_TRUE(NothingWritten());
}

TEST_F(TunnelThreadHandlers, CreationFailuresAreAnsweredWithD2AndALiveIdWithD1) {
  const uint8_t osr[4] = {0x31, 0x32, 0x33, 0x34};
  // The lambda wraps a 40-byte creation record in a header for the given ID, processes it and
  // waits up to 5 s for the answer at engine1_. That wait is longer than the engine's own 1.5 s
  // wait for a relay.
  auto Create = [&](uint32_t id, const uint8_t cam[3], uint32_t ip, uint16_t port) {
    HTTP_RELAY_FORMAT_T rec{};
    rec.len = 40;
    rec.op = 0xD0;
    rec.ver = 1;
    rec.sender = 0x88;
    memcpy(rec.cam_id, cam, 3);
    memcpy(rec.osr_id, osr, 4);
    rec.relay_ip = ip;
    rec.relay_port = port;
    Bytes carried(40);
    http_relay_write(carried.data(), 40, &rec);
    TUNNEL_THREAD_PKT_HDR_T h{id, 0x22, 0xD0, 1, 0, 0xAA, 0};
    Bytes d(10);
    tunnel_hdr_write(d.data(), 10, &h);
    d.insert(d.end(), carried.begin(), carried.end());
    Process(d);
    return engine1_.ReceiveWithin(5s);
  };
  const uint8_t zero[3] = {0, 0, 0};
  const uint32_t relay = peer::Ipv4("127.0.0.9");
  // A server that takes both connections and refuses the tunnel ("403 Forbidden").
  peer::RelayKnobs refusing;
  refusing.listen = {peer::Endpoint::Of("127.0.0.8", 8000)};
  refusing.refuse_tunnels = 1;
  peer::FakeRelay refuser(refusing);
  ASSERT_TRUE(refuser.start());
  // This makes 0x1001 an ID some slot has asked for; 0x2002 is never registered. It is forgotten
  // again at the end of the test.
  RegisterTunnelRequest(0x1001, osr);
  struct Row {
    const char *name;
    uint32_t id;
    const uint8_t *cam;
    uint32_t ip;
    uint16_t port;
    uint8_t reached;  // byte 20: the server took a connection (it answered)
  };
  const Row rows[] = {{"camera ID zero", 0x1001, zero, relay, 8000, 0},
                      {"relay address zero", 0x1001, kCam, 0, 8000, 0},
                      {"relay port zero", 0x1001, kCam, relay, 0, 0},
                      {"asked by no slot", 0x2002, kCam, relay, 8000, 0},
                      {"nothing listens on 8000 or 80", 0x1001, kCam, relay, 8000, 0},
                      {"the server refuses the tunnel", 0x1001, kCam, peer::Ipv4("127.0.0.8"), 8000, 1}};
  // The list size is compared after all rows, so no failed creation leaves a tunnel behind.
  const int before = TunnelListSize();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    auto a = Create(r.id, r.cam, r.ip, r.port);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->bytes.size(), 40u);
    // Every failure is answered with op 0xD2 and the requester's OSR ID at bytes 10 to 13. Only
    // the refusing server sets the reached byte.
    EXPECT_EQ(a->bytes[3], 0xD2);
    EXPECT_EQ(a->bytes[5], 0x22);
    EXPECT_EQ(Bytes(a->bytes.begin() + 10, a->bytes.begin() + 14), Bytes(osr, osr + 4));
    EXPECT_EQ(a->bytes[kRelayServerReachedPos], r.reached);
  }
  // The relay counts its refusal before it writes the 403, but the engine stops waiting for an answer
  // after 1.5 s and then answers on its own: on a busy machine the relay may read both heads, and
  // count, only after that.
  for (int i = 0; i < 200 && refuser.refused() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(refuser.refused(), 1) << "the refusing server was the one that answered";
  refuser.stop();
  EXPECT_EQ(TunnelListSize(), before);
  // kTunnelId belongs to t_, which is still listed. The repeat is answered with 0xD1 and the
  // camera ID at bytes 7 to 9, and the list does not grow.
  auto again = Create(kTunnelId, kCam, relay, 8000);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->bytes[3], 0xD1) << "a live tunnel of that ID is answered again, not made twice";
  EXPECT_EQ(Bytes(again->bytes.begin() + 7, again->bytes.begin() + 10), Bytes(kCam, kCam + 3));
  EXPECT_EQ(TunnelListSize(), before);
  ForgetTunnelRequest(0x1001);
}

// ---- payloads back to the engine ----

TEST_F(TunnelThreadHandlers, PayloadRules) {
  t_->ch2_fd = thread_sock_.fd();
  engine2_.Local().ToSockaddr(&t_->ch2_addr);
  // The lambda fills the tunnel as a relay read would: last_req holds the request code and rx_buf
  // holds the bytes. It returns the handler's result, 0 when the payload was sent and -1 when it
  // was dropped.
  auto Payload = [&](uint8_t code, const Bytes &bytes) {
    t_->last_req = code;
    memcpy(t_->rx_buf, bytes.data(), bytes.size());
    return HandleTunnelPayload(t_, static_cast<int>(bytes.size()));
  };
  auto Answer = [&](uint8_t op) {
    peer::Header h;
    h.op = op;
    h.cam_id = {1, 2, 3};
    h.osr_id = {4, 5, 6, 7};
    return peer::Build(h);
  };
  // Channel 2: descrambled, to the channel-2 slot; the control confirmation marks it.
  t_->last_op_ch2 = 109;
  // The 102 answer on channel 2, while last_op_ch2 is 109, goes out descrambled to engine2_ and
  // switches channel 2 to raw media. The last two bytes are left out of the comparison.
  const Bytes conf = Answer(102);
  ASSERT_EQ(Payload(TUNNEL_SIGNAL, peer::Scrambled(conf)), 0);
  auto got = engine2_.ReceiveWithin(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(got->bytes.begin(), got->bytes.end() - 2), Bytes(conf.begin(), conf.end() - 2));
  EXPECT_EQ(t_->last_op_ch2, kRawMediaMark);

  // Fast connect: the control marker stays, the packet behind it is descrambled; robust media
  // passes as it came.
  t_->fc = true;
  // With fast connect, the 0x99 marker is passed on plain and the packet behind it is descrambled.
  // That puts its op, 125, at byte 4 + 3.
  Bytes ka = {0x99, 0x99, 0x99, 0x99};
  const Bytes inner = Answer(125);
  const Bytes inner_wire = peer::Scrambled(inner);
  ka.insert(ka.end(), inner_wire.begin(), inner_wire.end());
  ASSERT_EQ(Payload(TUNNEL_DATA, ka), 0);
  got = engine1_.ReceiveWithin(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(got->bytes.begin(), got->bytes.begin() + 4), Bytes(4, 0x99));
  EXPECT_EQ(got->bytes[4 + 3], 125);
  const Bytes robust = {0x21, 0x43, 0x65, 0x87, 0xFF, 0xFE};
  ASSERT_EQ(Payload(TUNNEL_DATA, robust), 0);
  got = engine1_.ReceiveWithin(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, robust);

  // Plain channel: the confirmation of a play request turns channel 1 raw.
  t_->fc = false;
  // The 102 answer to a play request (op 110) switches channel 1 to raw media. After that, the ts
  // bytes pass unchanged, without any checksum.
  t_->last_op_ch1 = 110;
  ASSERT_EQ(Payload(TUNNEL_DATA, peer::Scrambled(Answer(102))), 0);
  EXPECT_EQ(t_->last_op_ch1, kRawMediaMark);
  ASSERT_TRUE(engine1_.ReceiveWithin(1s));
  const Bytes ts = {0x47, 0x01, 0x00, 0x10, 0xAA};
  ASSERT_EQ(Payload(TUNNEL_DATA, ts), 0);
  got = engine1_.ReceiveWithin(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, ts) << "raw media unchanged";

  // A stream that comes in place of the confirmation is taken too.
  t_->last_op_ch1 = 113;
  ASSERT_EQ(Payload(TUNNEL_DATA, ts), 0);
  EXPECT_EQ(t_->last_op_ch1, kRawMediaMark);
  ASSERT_TRUE(engine1_.ReceiveWithin(1s));

  // Anything else that fails its checksum is dropped.
  t_->last_op_ch1 = 124;
  // Flipping the last bit breaks the checksum. With last op 124 the packet is dropped on both
  // request codes, and neither slot receives anything.
  Bytes broken = peer::Scrambled(Answer(125));
  broken.back() ^= 1;
  EXPECT_EQ(Payload(TUNNEL_DATA, broken), -1);
  EXPECT_EQ(Payload(TUNNEL_SIGNAL, broken), -1);
  EXPECT_FALSE(engine1_.ReceiveWithin(50ms));
  EXPECT_FALSE(engine2_.ReceiveWithin(50ms));

  // Channel 2 has not spoken: nowhere to send a signal.
  t_->ch2_fd = 0;
  EXPECT_EQ(Payload(TUNNEL_SIGNAL, peer::Scrambled(Answer(125))), -1);
}

// ---- the close the thread makes up ----

TEST_F(TunnelThreadHandlers, ServerCloseForms) {
  // The close form depends on the tunnel's state. Plain gives 32 bytes with the op at byte 3. Fast
  // connect while the last op is the port query (4) gives 40 bytes. Fast connect otherwise gives
  // 48 bytes: four 0x99 marker bytes, then the packet with its op at byte 7.
  struct Row {
    const char *name;
    bool fc;
    uint8_t last_op;
    int length;
    int op_at;
  };
  const Row rows[] = {{"plain", false, 110, 32, 3}, {"fast connect at the port query", true, 4, 40, 3},
                      {"fast connect", true, kRawMediaMark, 48, 7}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    t_->fc = r.fc;
    t_->last_op_ch1 = r.last_op;
    // The buffer has exactly the size of the largest form, and the 0xEE fill shows which bytes are
    // written as zero.
    uint8_t pkt[48];
    memset(pkt, 0xEE, sizeof pkt);
    ASSERT_EQ(MakeServerClosePacket(t_, pkt, sizeof pkt), r.length);
    EXPECT_EQ(pkt[r.op_at], 123);
    // The byte two before the op holds the length. In the 48-byte form that is pkt[5], which is
    // 48, so the count includes the marker.
    EXPECT_EQ(pkt[r.op_at - 2], r.length == 48 ? 48 : r.length);
    EXPECT_EQ(pkt[r.op_at + 2], 0x22);
    const int ids = r.op_at + 3;
    EXPECT_EQ(Bytes(pkt + ids, pkt + ids + 3), Bytes(kCam, kCam + 3));
    EXPECT_EQ(Bytes(pkt + ids + 3, pkt + ids + 7), Bytes(kOsr, kOsr + 4));
    if (r.length == 48) {
      EXPECT_EQ(Bytes(pkt, pkt + 4), Bytes(4, 0x99));
    }
    for (int i = ids + 7; i < r.length; ++i) EXPECT_EQ(pkt[i], 0) << "byte " << i;
    EXPECT_EQ(pkt[r.op_at - 1], 0);
  }
}

TEST_F(TunnelThreadHandlers, ServerCloseGoesToChannelTwoWhenItSpokeAndReleases) {
  t_->fc = false;
  // With only channel 1 known, the 32-byte close goes to engine1_ and the tunnel is released.
  HandleServerClose(t_);
  auto got = engine1_.ReceiveWithin(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes.size(), 32u);
  EXPECT_EQ(got->bytes[3], 123);
  EXPECT_FALSE(TunnelAlive(kTunnelId));

  // t2 has channel 2 set, so its close goes to engine2_ only, and engine1_ gets nothing within 50
  // ms.
  tunnel *t2 = new tunnel;
  t2->tunnel_id = 0x77;
  t2->ch1_fd = thread_sock_.fd();
  engine1_.Local().ToSockaddr(&t2->ch1_addr);
  t2->ch2_fd = thread_sock_.fd();
  engine2_.Local().ToSockaddr(&t2->ch2_addr);
  TunnelListPush(t2);
  HandleServerClose(t2);
  EXPECT_TRUE(engine2_.ReceiveWithin(1s).has_value());
  EXPECT_FALSE(engine1_.ReceiveWithin(50ms).has_value());
}

// ---- the list ----

TEST_F(TunnelThreadHandlers, ListLookupsReleasesAndFrees) {
  // Lookup by camera ID matches t_ with 0 as the second argument, but not with 0xAA.
  EXPECT_EQ(FindTunnelbyTunnelID(kTunnelId), t_);
  EXPECT_EQ(FindTunnelbyCamID(kCam, 0), t_);
  EXPECT_EQ(FindTunnelbyCamID(kCam, 0xAA), nullptr);
  EXPECT_TRUE(IsHttpTunnelPkt(0x45));
  EXPECT_FALSE(IsHttpTunnelPkt(5));
  // t_'s relay socket is counted in the largest descriptor and added to the read set, as a select
  // loop over tunnels would need.
  EXPECT_GE(CalcMaxHTSockfd(), static_cast<uint32_t>(t_->post_sock));
  fd_set set;
  FD_ZERO(&set);
  SetAllHTSockfdReadset(&set);
  EXPECT_TRUE(FD_ISSET(t_->post_sock, &set));

  const uint32_t fresh = NewTunnelId();
  EXPECT_NE(fresh, 0u);
  EXPECT_NE(fresh, kTunnelId);
  // A release succeeds once and then reports false. It also clears the camera ID, yet the tunnel
  // stays listed until FreeUpUnusedTunnel removes it, at which point a TUNNEL_CLOSE frame is
  // written to the relay.
  EXPECT_TRUE(ReleaseTunnelByID(kTunnelId, "test"));
  EXPECT_FALSE(ReleaseTunnelByID(kTunnelId, "test")) << "released once";
  EXPECT_EQ(FindTunnelbyTunnelID(kTunnelId), nullptr);
  EXPECT_EQ(FindTunnelbyCamID(kCam, 0), nullptr) << "a release clears the camera ID";
  const int n = TunnelListSize();
  FreeUpUnusedTunnel();
  EXPECT_EQ(TunnelListSize(), n - 1);
  auto close_frame = Written();
  ASSERT_TRUE(close_frame);
  EXPECT_EQ(close_frame->code, TUNNEL_CLOSE) << "a freed tunnel says goodbye to its relay";
  EXPECT_EQ(RemoveTunnelFromTunnelList(nullptr), nullptr);
}

TEST(TunnelBlockingReads, ReadAllAndHandleTunnelPackets) {
  int sv[2];
  // This pair is blocking, so HandleTunnelPackets waits for bytes instead of returning early.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  tunnel t;
  t.get_sock = sv[0];
  const Bytes stream = peer::TunnelFrame(TUNNEL_DATA, Bytes{5, 6, 7});
  ASSERT_EQ(write(sv[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  uint8_t data[kTunnelMaxData];
  uint8_t req = 0;
  // One frame is read: the result is the payload length (3), req takes the frame's code, and data
  // holds the payload. A lone TUNNEL_CLOSE byte yields 0, and an unknown code such as 0x05 yields
  // a negative value.
  EXPECT_EQ(HandleTunnelPackets(&t, data, &req), 3);
  EXPECT_EQ(req, TUNNEL_DATA);
  EXPECT_EQ(Bytes(data, data + 3), (Bytes{5, 6, 7}));
  const uint8_t close_code = TUNNEL_CLOSE, bad = 0x05;
  ASSERT_EQ(write(sv[1], &close_code, 1), 1);
  EXPECT_EQ(HandleTunnelPackets(&t, data, &req), 0);
  ASSERT_EQ(write(sv[1], &bad, 1), 1);
  EXPECT_LT(HandleTunnelPackets(&t, data, &req), 0);
  ::close(sv[1]);
  // Once the writer end is closed, read_all returns 0.
  EXPECT_EQ(read_all(sv[0], data, 4), 0) << "peer closed";
  ::close(sv[0]);
  t.get_sock = -1;
}

TEST(TunnelBlockingReads, ChannelBytesGoStraightIntoTheTunnel) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  peer::UdpSocket ch1, sender;
  ASSERT_TRUE(ch1.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  ASSERT_TRUE(sender.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  tunnel *t = new tunnel;
  t->post_sock = sv[0];
  t->ch1_fd = ch1.fd();
  t->fc = true;
  const Bytes payload{1, 2, 3, 4};
  // The 20 ms sleep below lets the datagram reach ch1 before it is read.
  ASSERT_TRUE(sender.SendTo(payload, ch1.Local()));
  usleep(20000);
  uint8_t buf[8196];
  // A datagram waiting on channel 1 is written to the relay unchanged, as a TUNNEL_DATA frame, and
  // the call returns 1.
  EXPECT_EQ(ProcessP2PcMainThreadPackets1(t, ch1.fd(), buf), 1);
  peer::FrameReader r;
  uint8_t in[64];
  const ssize_t n = read(sv[1], in, sizeof in);
  ASSERT_GT(n, 0);
  r.Feed(std::span<const uint8_t>(in, static_cast<size_t>(n)));
  auto f = r.Next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, TUNNEL_DATA);
  EXPECT_EQ(f->data, payload);
  t->ch1_fd = 0;
  tunnel_destroy(t);
  ::close(sv[1]);
}

TEST(TunnelEngineHelpers, CreationRecordFilledInPlace) {
  uint8_t rec[40];
  memset(rec, 0, sizeof rec);
  rec[2] = 7;
  rec[6] = 0x5A;
  const uint8_t ip[4] = {127, 0, 0, 3}, port[2] = {0x23, 0x28}, cam[3] = {1, 2, 3}, osr[4] = {4, 5, 6, 7};
  // The record is filled in place. Byte 1 becomes the length 40, byte 2 is the old sequence plus
  // one (7 to 8), byte 3 the op, byte 4 is 1 and byte 5 is 0x88. The port bytes 0x23 0x28 read
  // back big-endian as 9000.
  HTSFillinData(rec, ip, port, cam, osr, 0xD0);
  EXPECT_EQ(rec[1], 40);
  EXPECT_EQ(rec[2], 8) << "the old sequence plus one";
  EXPECT_EQ(rec[3], 0xD0);
  EXPECT_EQ(rec[4], 1);
  EXPECT_EQ(rec[5], 0x88);
  EXPECT_EQ(rec[6], 0x5A) << "byte 6 is left alone";
  HTTP_RELAY_FORMAT_T r{};
  ASSERT_EQ(http_relay_read(rec, sizeof rec, &r), 0);
  EXPECT_EQ(r.relay_port, 9000);
  EXPECT_EQ(r.relay_ip, peer::Ipv4("127.0.0.3"));
  EXPECT_EQ(Bytes(r.cam_id, r.cam_id + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(Bytes(r.osr_id, r.osr_id + 4), (Bytes{4, 5, 6, 7}));
}

TEST(TunnelEngineHelpers, SendPkt2TunnelThreadMakesTheSlotALinkAndSends) {
  const engine_state::Kept kept;  // the tunnel thread's port
  peer::UdpSocket thread_sock;
  ASSERT_TRUE(thread_sock.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  SetTunnelThreadServing(thread_sock.Local().port);
  SOCKFD_INFO_NAME slot{};
  slot.sockfd = OpenLoopbackUdpSocket(0, "old socket");
  // A 10-byte header (ID 0x12345678 written least significant byte first, op 110, channel 1)
  // followed by 3 carried bytes.
  const Bytes d = {0x78, 0x56, 0x34, 0x12, 0x22, 110, 1, 0, 0xAA, 0, 1, 2, 3};
  // The call turns the slot into a tunnel link with a retransmit count of 3, keeps a copy of the
  // datagram in txMsg, and sends it unchanged to the thread's socket. A null slot returns -1.
  ASSERT_EQ(SendPkt2TunnelThread(&slot, d.data(), static_cast<uint32_t>(d.size())), 0);
  EXPECT_EQ(slot.sockfd_type, SOCKFD_TYPE_TUNNEL);
  EXPECT_EQ(slot.direction, DIRECTION_TUNNEL);
  EXPECT_EQ(slot.reTx_cnt, 3);
  EXPECT_EQ(Bytes(slot.txMsg, slot.txMsg + slot.txMsg_len), d);
  auto got = thread_sock.ReceiveWithin(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, d);
  SVCloseSockFD(slot.sockfd);
  SetTunnelThreadServing(0);
  EXPECT_EQ(SendPkt2TunnelThread(nullptr, d.data(), 3), -1);
}

}  // namespace
