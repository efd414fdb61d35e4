// Replies and notices to the viewer, byte for byte: the generic reply, the play reply and its
// one-shot values, the settings, night-mode, Wi-Fi and any-settings replies from camera answer
// fixtures, the motor notices, the status record and the upgrade progress query.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "local/osr_reply.h"
#include "core/sock_table.h"
#include "wsqc/byte_builders.h"
#include "wsqc/loopback_udp.h"
#include "wsqc/engine_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using byte_builders::Hex;
using loopback_udp::AddrOf;
using loopback_udp::OpenLoopback;


// A viewer-side reading of a reply: the TLVs in order, with the length byte 8 of translated texts
// not special here (the builders under test write real lengths except in translated lists).
struct Tlv {
  uint8_t type;
  Bytes value;
};
// The parsed form of one datagram: the reply type from byte 5 and the TLVs in the order they
// arrived, with lookups that stand in for what the viewer would read.
struct Reply {
  uint8_t type = 0;
  std::vector<Tlv> tlvs;
  // Returns the nth TLV of type t, counting from 0. The post-decrement lets earlier matches use up
  // nth, so Find(40, 1) skips the first TLV 40 and returns the second; with no such match it
  // returns nullptr.
  const Tlv *Find(uint8_t t, int nth = 0) const {
    for (const Tlv &tlv : tlvs)
      if (tlv.type == t && nth-- == 0) return &tlv;
    return nullptr;
  }
  std::vector<uint8_t> Types() const {
    std::vector<uint8_t> t;
    for (const Tlv &tlv : tlvs) t.push_back(tlv.type);
    return t;
  }
  // Gives -1 both when the TLV is missing and when its value is not exactly one byte, so tests can
  // expect -1 for an absent field.
  int U8(uint8_t t) const {
    const Tlv *tlv = Find(t);
    return tlv != nullptr && tlv->value.size() == 1 ? tlv->value[0] : -1;
  }
  std::string Text(uint8_t t) const {
    const Tlv *tlv = Find(t);
    return tlv != nullptr ? std::string(reinterpret_cast<const char *>(tlv->value.data())) : std::string("<none>");
  }
};

// Checks a reply's frame and splits it into TLVs, returning nullopt when any check fails. The
// frame is AB CD, a two-byte big-endian length, the byte 1, the reply type, and then
// type-length-value triples up to a closing TLV 254.
std::optional<Reply> Parse(const Bytes &d) {
  if (d.size() < 9 || d[0] != 0xAB || d[1] != 0xCD || d[4] != 1) return std::nullopt;
  // The length field counts every byte after the first four. For "ping", 00 0B is 11, plus 4 is
  // 15, and its golden string has 15 bytes.
  if (static_cast<size_t>((d[2] << 8 | d[3]) + 4) != d.size()) return std::nullopt;
  Reply r;
  r.type = d[5];
  size_t i = 6;
  // A TLV 102 holding two bytes gives the full length of the TLV after it, which overrides that
  // TLV's own one-byte length. This lets a block longer than 255 bytes be read whole.
  size_t pending = 0;
  while (i + 2 <= d.size()) {
    const uint8_t type = d[i];
    size_t len = d[i + 1];
    if (pending != 0) {
      len = pending;
      pending = 0;
    }
    if (i + 2 + len > d.size()) return std::nullopt;
    Bytes value(d.begin() + static_cast<long>(i + 2), d.begin() + static_cast<long>(i + 2 + len));
    // A TLV 102 whose value is not two bytes sets no override, so the next TLV uses its own length
    // byte.
    if (type == 102) pending = value.size() == 2 ? (value[0] << 8 | value[1]) : 0;
    r.tlvs.push_back({type, value});
    i += 2 + len;
    // Stops at the closing TLV, so any bytes after it make the size check below fail instead of
    // being parsed.
    if (type == 254) break;
  }
  // Rejects leftover bytes and frames that end without a complete closing TLV.
  if (i != d.size()) return std::nullopt;
  return r;
}

// The camera side of a datagram: the opcode, the camera ID 1.2.3 and the window's OSR ID.
Bytes CameraAnswer(uint8_t op, size_t n, const uint8_t osr_id[4] = nullptr) {
  Bytes d(n, 0);
  // Byte 1 holds only the low 8 bits of n. That is enough for the 32- to 198-byte answers built
  // here.
  d[1] = static_cast<uint8_t>(n);
  d[3] = op;
  d[4] = 1;
  d[5] = SENDER_CAMERA;
  d[6] = 0;
  d[7] = 1;
  d[8] = 2;  // "001002003"
  // Bytes 9 to 12 stay zero without an OSR ID, so the answer matches a window only when the ID is
  // given.
  if (osr_id != nullptr) memcpy(d.data() + 9, osr_id, 4);
  return d;
}

// Wires the reply builders to a loopback pair. The engine's socket sends, and every reply that
// reaches viewer_ can be read back with Next.
class OsrReplyTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  // Each reply route points at the viewer: the engine reply socket sockfd2ap, the address
  // apSockAddr, OSR_listenPort and every window's requester socket and address. Because of this,
  // each builder's output lands in the same place whichever way it is sent.
  void SetUp() override {
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    viewer_ = OpenLoopback();
    engine_ = OpenLoopback();
    sockfd2ap = engine_;
    apSockAddr = AddrOf(viewer_);
    OSR_listenPort = ntohs(apSockAddr.sin_port);
    for (int w = 0; w < kMaxWindows; ++w) {
      windowInfo[w].req_sockfd = engine_;
      windowInfo[w].req_addr = apSockAddr;
    }
    // These globals are read by the play and mobile builders. Zeroing them keeps one test's
    // addresses and support flag out of the next test.
    PlayMobileSupported = 0;
    ipc_lan_ip = 0;
    wan_ip_ipc = 0;
    wan_ip_my = 0;
    my_wan_ip = 0;
  }
  // Closes every window and frees every slot still marked in use, including those taken by
  // JobSlot, before both loopback sockets are closed.
  void TearDown() override {
    for (int w = 0; w < kMaxWindows; ++w) {
      windowInfo[w].req_sockfd = 0;
      CloseWindowInfo(static_cast<int8_t>(w));
    }
    for (auto &s : Msockfd.sock)
      if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
    sockfd2ap = 0;
    close(viewer_);
    close(engine_);
  }

  // The next datagram that reached the viewer, if any (sends are done when the builder returns).
  std::optional<Bytes> Next() {
    uint8_t buf[4096];
    // MSG_DONTWAIT returns at once when nothing is queued. A builder that sent nothing therefore
    // shows up as nullopt instead of a hang.
    ssize_t n = recv(viewer_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return Bytes(buf, buf + n);
  }
  Reply NextReply() {
    std::optional<Bytes> d = Next();
    EXPECT_TRUE(d.has_value());
    if (!d) return Reply{};
    std::optional<Reply> r = Parse(*d);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Reply{});
  }
  // A job slot whose socket is the engine's reply socket.
  SOCKFD_INFO_NAME *JobSlot() {
    // Takes a free slot from Msockfd and gives it a fresh loopback socket. TearDown frees any slot
    // a test did not free itself.
    SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "job");
    slot->sockfd = OpenLoopback();
    return slot;
  }

  int viewer_ = -1;
  int engine_ = -1;
};

// ---- The generic reply ----

struct NormalCase {
  // One generic reply case: the reply type, window, failed flag and reason passed to
  // SendNormalReply2OSR, and the exact datagram expected back.
  const char *name;
  unsigned type;
  uint8_t window, failed, reason;
  const char *bytes;
};
// A failed case carries a TLV 10 holding the reason after the TLV 9 flag, which adds three bytes.
// The length field then reads 0E (14) instead of 0B (11).
const NormalCase kNormalCases[] = {
    {"ping", 56, 0, 0, 0, "AB CD 00 0B 01 38 01 01 00 09 01 00 FE 01 00"},
    {"pause window 2", 6, 2, 0, 0, "AB CD 00 0B 01 06 01 01 02 09 01 00 FE 01 00"},
    {"failed window 6 reason 3", 4, 6, 1, 3, "AB CD 00 0E 01 04 01 01 06 09 01 01 0A 01 03 FE 01 00"},
    {"close", 241, 0, 0, 0, "AB CD 00 0B 01 F1 01 01 00 09 01 00 FE 01 00"},
    {"unnamed reason travels raw", 26, 0, 1, 225, "AB CD 00 0E 01 1A 01 01 00 09 01 01 0A 01 E1 FE 01 00"},
};

// The same arguments must produce identical bytes whether the builder picks its own socket, uses a
// job slot with an address, or uses a null slot with an address.
TEST_F(OsrReplyTest, GenericReplyGoldenBytesFromEachSocketChoice) {
  for (const NormalCase &c : kNormalCases) {
    SCOPED_TRACE(c.name);
    // Default way, then from a slot to an address, then window 7's requester to an address.
    SendNormalReply2OSR(nullptr, nullptr, c.type, c.window, c.failed, c.reason);
    EXPECT_EQ(Next(), Hex(c.bytes));
    // The slot is freed inside the loop, so each case takes a new one.
    SOCKFD_INFO_NAME *slot = JobSlot();
    SendNormalReply2OSR(slot, &apSockAddr, c.type, c.window, c.failed, c.reason);
    EXPECT_EQ(Next(), Hex(c.bytes));
    FreeSockInfo(slot);
    SendNormalReply2OSR(nullptr, &apSockAddr, c.type, c.window, c.failed, c.reason);
    EXPECT_EQ(Next(), Hex(c.bytes));
  }
}

// ---- Play reply ----

class PlayReplyTest : public OsrReplyTest {
 protected:
  // Gives window 3 the OSR ID kOsr, the camera ID bytes 0, 1, 2 and known registration values, so
  // every play reply can be checked field by field.
  void SetUp() override {
    OsrReplyTest::SetUp();
    INTERNAL_SOCK_T &w = windowInfo[3];
    memcpy(w.osr_ids[0], kOsr, 4);
    w.cam_id[0] = 0;
    w.cam_id[1] = 1;
    w.cam_id[2] = 2;
    CAMID_ON_P2PD_T &r = w.cam_register_info;
    r.model_id = 131;
    r.fw_version = 0x01020304;
    r.config_version = 0x0A0B0C0D;
    memcpy(r.client_model_id, "AB12", 5);
    const uint8_t bits[7] = {1, 2, 3, 4, 5, 6, 7};
    memcpy(r.function_bits, bits, 7);
    r.cam_wan_ip = 0;
    ipc_lan_ip = inet_addr("192.168.1.20");
    PlayMobileSupported = 1;
  }
  // A confirmation carrying window 3's OSR ID, with the camera clock in bytes 13 to 18. clock0 is
  // the first clock byte, which decides whether the clock is reported.
  Bytes Confirmation(uint8_t clock0 = 15) {
    Bytes d = CameraAnswer(CONF_OP, 32, kOsr);
    const uint8_t clock[6] = {clock0, 7, 8, 9, 10, 11};
    memcpy(d.data() + 13, clock, 6);
    return d;
  }
  static constexpr uint8_t kOsr[4] = {0x11, 0x22, 0x33, 0x44};
  static constexpr uint16_t kPortNet = 0x5BC3;  // 50011 in network order on this host
};

// The success path returns the window index 3. The reply is type 4 and holds the registration,
// address, port and clock TLVs in a fixed order.
TEST_F(PlayReplyTest, SuccessCarriesTheTlvsInOrderAndTheOneShotAddressesOnce) {
  wan_ip_ipc = 1;
  wan_ip_my = 1;
  my_wan_ip = inet_addr("203.0.113.9");
  const uint16_t port_net = htons(50011);
  Bytes conf = Confirmation();
  ASSERT_EQ(SendPlayReply2OSR(port_net, conf.data(), static_cast<int>(conf.size()), 0, nullptr, -1, 0, nullptr), 3);
  Reply r = NextReply();
  EXPECT_EQ(r.type, 4);
  // TLV 40 appears twice: first the model as one byte (131), then the same model as four
  // big-endian bytes (00 00 00 83).
  EXPECT_EQ(r.Types(), (std::vector<uint8_t>{1, 40, 9, 2, 196, 201, 197, 198, 40, 156, 200, 225, 8, 17, 193, 254}));
  EXPECT_EQ(r.U8(1), 3);
  EXPECT_EQ(r.Find(40, 0)->value, Bytes{131});
  EXPECT_EQ(r.Find(40, 1)->value, Hex("00 00 00 83"));
  EXPECT_EQ(r.U8(9), 0);
  EXPECT_EQ(r.Text(2), "001002003");
  EXPECT_EQ(r.Find(196)->value, Hex("01 02 03 04"));
  EXPECT_EQ(r.Find(201)->value, Hex("01 02 03 04 05 06 07"));
  EXPECT_EQ(r.Find(197)->value, Hex("0A 0B 0C 0D"));
  EXPECT_EQ(r.Text(198), "AB12");
  EXPECT_EQ(r.Find(156)->value, Hex("C0 A8 01 14"));
  EXPECT_EQ(r.Find(200)->value, Hex("00 00 00 01"));  // a camera without WAN address shows 0.0.0.1
  EXPECT_EQ(r.Find(225)->value, Hex("CB 00 71 09"));
  // The port is passed already in network order, and its two bytes are copied as they are:
  // htons(50011) gives C3 5B on the wire.
  EXPECT_EQ(r.Find(8)->value, Hex("C3 5B"));
  EXPECT_EQ(r.Text(17), "15-7-8-9-10-11");
  EXPECT_EQ(r.U8(193), 1);
  // The camera with no WAN address gets 1 stored as its address, in network order, which matches
  // the 00 00 00 01 sent in TLV 200.
  EXPECT_EQ(windowInfo[3].cam_register_info.cam_wan_ip, htonl(1));

  // A second reply built from the same confirmation, with window 3 named directly, carries neither
  // the camera's nor this engine's WAN address (TLVs 200 and 225).
  ASSERT_EQ(SendPlayReply2OSR(port_net, conf.data(), static_cast<int>(conf.size()), 0, nullptr, 3, 0, nullptr), 3);
  Reply again = NextReply();
  EXPECT_EQ(again.Find(200), nullptr);
  EXPECT_EQ(again.Find(225), nullptr);
}

// The clock text is built only when the first clock byte is at least 7 and the datagram did not
// come from SENDER_RAW_MEDIA. In every case the reply still ends with TLV 193 and then 254.
TEST_F(PlayReplyTest, CameraClockOnlyFromByte13AtLeast7AndNeverOnRawMedia) {
  struct Case {
    uint8_t clock0;
    bool raw_media;
    const char *expect;
  } cases[] = {{6, false, nullptr}, {7, false, "7-7-8-9-10-11"}, {15, false, "15-7-8-9-10-11"}, {15, true, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clock0);
    Bytes conf = Confirmation(c.clock0);
    // Only the sender byte changes, so the raw-media case differs from the row before it in
    // nothing else.
    if (c.raw_media) conf[5] = SENDER_RAW_MEDIA;
    ASSERT_EQ(SendPlayReply2OSR(htons(4000), conf.data(), static_cast<int>(conf.size()), 0, nullptr, -1, 0, nullptr),
              3);
    Reply r = NextReply();
    if (c.expect == nullptr)
      EXPECT_EQ(r.Find(17), nullptr);
    else
      EXPECT_EQ(r.Text(17), c.expect);
    // TLV 193 comes just before the closing 254 whether or not a clock was added.
    EXPECT_EQ(r.Types().back(), 254);
    EXPECT_EQ(r.Types()[r.Types().size() - 2], 193);
  }
}

// With no confirmation, the window is found by looking for the slot in the windows' sock_info. The
// reason goes in TLV 10, and the camera ID comes from the id argument.
TEST_F(PlayReplyTest, FailureNamesTheWindowOfTheSlotAndTheReason) {
  SOCKFD_INFO_NAME *slot = JobSlot();
  windowInfo[3].sock_info[1] = slot;
  const uint8_t id[3] = {8, 9, 10};
  // The arguments mark a failure with slot, reason 7 and camera ID {8, 9, 10}. The call returns
  // the window index 3.
  ASSERT_EQ(SendPlayReply2OSR(0, nullptr, 0, 1, slot, -1, 7, id), 3);
  Reply r = NextReply();
  EXPECT_EQ(r.type, 4);
  EXPECT_EQ(r.Types(), (std::vector<uint8_t>{1, 40, 9, 2, 196, 201, 197, 198, 40, 156, 10, 193, 254}));
  EXPECT_EQ(r.U8(9), 1);
  EXPECT_EQ(r.U8(10), 7);
  // Each ID byte is printed as three digits one above its value, so {8, 9, 10} becomes 009010011.
  EXPECT_EQ(r.Text(2), "009010011");
}

// Return codes by cause: -1 for a failure with no slot; -2 for a zero port, a missing confirmation
// or one too short for its header; -3 when no window matches; -4 when the reply socket is 0. None
// of these calls sends anything.
TEST_F(PlayReplyTest, RefusalsAndMissingWindows) {
  Bytes conf = Confirmation();
  EXPECT_EQ(SendPlayReply2OSR(0, nullptr, 0, 1, nullptr, -1, 3, nullptr), -1);
  EXPECT_EQ(SendPlayReply2OSR(0, conf.data(), static_cast<int>(conf.size()), 0, nullptr, -1, 0, nullptr), -2);
  EXPECT_EQ(SendPlayReply2OSR(htons(1), nullptr, 0, 0, nullptr, -1, 0, nullptr), -2);
  EXPECT_EQ(SendPlayReply2OSR(htons(1), conf.data(), 12, 0, nullptr, -1, 0, nullptr), -2);  // header cut short
  // Flipping the first OSR ID byte makes the confirmation match no window. Flipping it back below
  // restores the match, so only the missing reply socket explains the -4.
  conf[9] ^= 0xFF;  // an OSR ID no window carries
  EXPECT_EQ(SendPlayReply2OSR(htons(1), conf.data(), static_cast<int>(conf.size()), 0, nullptr, -1, 0, nullptr), -3);
  SOCKFD_INFO_NAME *orphan = JobSlot();
  // A slot held by no window names no window, so the failure reply has nowhere to go.
  EXPECT_EQ(SendPlayReply2OSR(0, nullptr, 0, 1, orphan, -1, 3, nullptr), -3);
  // The engine's reply socket gone: the send fails.
  const int reply_socket = sockfd2ap.exchange(0);
  conf[9] ^= 0xFF;
  // sockfd2ap is restored afterwards, so TearDown and later tests see the engine socket again.
  EXPECT_EQ(SendPlayReply2OSR(htons(1), conf.data(), static_cast<int>(conf.size()), 0, nullptr, -1, 0, nullptr), -4);
  sockfd2ap = reply_socket;
  EXPECT_FALSE(Next().has_value());
}

// The reply type depends on the window mode, the window job flags, the slot state and the slot's
// job op. Each row pins one mix of these, and the call returns 3 in every row.
TEST_F(PlayReplyTest, SdCardPlaybackWindowsGetTheirOwnReplyTypes) {
  SOCKFD_INFO_NAME *slot = JobSlot();
  windowInfo[3].sock_info[1] = slot;
  struct Case {
    uint8_t win_mode, job_flags, state, job_op;
    uint8_t type;
  } cases[] = {
      {0x00, 0x00, STATE_PLAY_STORAGE, 0, 4}, {0x01, 0x00, STATE_PLAY_STORAGE, 0, 81},
      {0x02, 0x04, STATE_PLAY, PLAY_STORAGE_REQ_OP, 81}, {0x01, 0x04, STATE_PLAY, 0, 54},
      {0x02, 0x00, STATE_PLAY, 0, 79},
  };
  // The same slot stays in window 3 for every row, and only the four inputs change between rows.
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    windowInfo[3].win_mode = c.win_mode;
    windowInfo[3].job_flags = c.job_flags;
    slot->state = c.state;
    slot->job_op = c.job_op;
    ASSERT_EQ(SendPlayReply2OSR(0, nullptr, 0, 1, slot, -1, 3, nullptr), 3);
    EXPECT_EQ(NextReply().type, c.type);
  }
}

// ---- Settings replies ----

Bytes VideoAnswer(uint16_t options, uint16_t kbps, size_t n = 112) {
  // A camera video settings answer. The frame rate is in byte 63. The rate in kbit/s, width 640,
  // height 480 and option bits are stored low byte first from byte 64. A version text is at byte
  // 86, and a model byte of 42 is at byte 99.
  Bytes d = CameraAnswer(GET_SETTINGS_RESP_OP, n);
  d[63] = 25;
  d[64] = static_cast<uint8_t>(kbps);
  d[65] = static_cast<uint8_t>(kbps >> 8);
  d[66] = 0x80;
  d[67] = 0x02;  // 640
  d[68] = 0xE0;
  d[69] = 0x01;  // 480
  d[72] = static_cast<uint8_t>(options);
  d[73] = static_cast<uint8_t>(options >> 8);
  memcpy(d.data() + 86, "v2.1", 5);
  d[99] = 42;
  return d;
}

// Option bits 0x10A1 decode into the place, LED, brightness and frequency TLVs checked below. A
// second reply, the online report, follows the settings reply.
TEST_F(OsrReplyTest, VideoSettingsReplyFromOptionBitsThenOnlineReport) {
  SOCKFD_INFO_NAME *slot = JobSlot();
  windowInfo[7].cam_id[2] = 5;
  Bytes a = VideoAnswer(0x10A1, 512);
  // Reply type 12 is passed through unchanged, and window 7 becomes TLV 1.
  SendGetSettingsReply2OSR(slot, &apSockAddr, 12, 7, a.data(), static_cast<int>(a.size()));
  Reply r = NextReply();
  EXPECT_EQ(r.type, 12);
  EXPECT_EQ(r.U8(1), 7);
  EXPECT_EQ(r.U8(22), 2);   // place
  EXPECT_EQ(r.U8(24), 0);   // LED mode
  EXPECT_EQ(r.U8(25), 10);  // brightness
  EXPECT_EQ(r.U8(23), 0);   // frequency
  EXPECT_EQ(r.Find(6)->value, Hex("00 03"));  // 512 kbit/s is index 3
  // The camera's little-endian 80 02 (640) goes to the viewer big-endian, as the viewer reads it.
  EXPECT_EQ(r.Find(4)->value, Hex("02 80"));
  EXPECT_EQ(r.U8(40), 42);
  EXPECT_EQ(r.Text(39), "v2.1");
  EXPECT_EQ(r.U8(97), 0);
  EXPECT_EQ(r.Types().back(), 254);
  // The camera answered, so it is online, with the model it reported.
  Reply online = NextReply();
  EXPECT_EQ(online.type, 20);
  // The online report is type 20. Its TLV 16 text starts with window 7's camera ID and ends with
  // the model 42 read from byte 99 of the answer, and the window's registration now holds that
  // model as well.
  EXPECT_EQ(online.Text(16).substr(0, 15), "001001006-1-42-");
  EXPECT_EQ(windowInfo[7].cam_register_info.model_id, 42);
}

// Option bits 0 give brightness 5. A 700 kbit/s rate that is not in the table gives index 1, and
// the rate itself travels in TLV 101.
TEST_F(OsrReplyTest, VideoSettingsReplyEdgeValues) {
  SOCKFD_INFO_NAME *slot = JobSlot();
  Bytes a = VideoAnswer(0x0000, 700);  // brightness 0, bandwidth not in the table
  // Bytes 104 to 107 of the answer feed TLVs 97 to 100: 0x99 gives 1, 9 passes through as 9, 3 is
  // dropped, and 255 becomes 2.
  a[104] = 0x99;
  a[105] = 9;
  a[106] = 3;    // meaningless: left out
  a[107] = 255;  // reported as 2
  SendGetSettingsReply2OSR(slot, &apSockAddr, 12, 7, a.data(), static_cast<int>(a.size()));
  Reply r = NextReply();
  EXPECT_EQ(r.U8(25), 5);
  EXPECT_EQ(r.Find(6)->value, Hex("00 01"));
  // The index names no row for 700 kbit/s; the camera's own rate travels beside it.
  EXPECT_EQ(r.Find(101)->value, Hex("02 bc"));
  EXPECT_EQ(r.U8(97), 1);
  EXPECT_EQ(r.U8(98), 9);
  EXPECT_EQ(r.Find(99), nullptr);
  EXPECT_EQ(r.U8(100), 2);
  (void)NextReply();  // the online report

  // A 110-byte answer is too short, so nothing is sent, not even an online report.
  Bytes short_answer = VideoAnswer(0x10A1, 512, 110);
  SendGetSettingsReply2OSR(slot, &apSockAddr, 12, 7, short_answer.data(), static_cast<int>(short_answer.size()));
  EXPECT_FALSE(Next().has_value());
}

// For the mobile stream, the byte at 73 is copied into TLV 107 and sets PlayMobileSupported
// through TLV 193. The table pins which values also set TLV 194.
TEST_F(OsrReplyTest, MobileStreamReplyReadsTheSpecialFeatureByte) {
  SOCKFD_INFO_NAME *slot = JobSlot();
  struct Case {
    uint8_t feature, supported, code194;
  } cases[] = {{0x34, 0, 0}, {0x44, 1, 1}, {0x22, 1, 0}, {0x11, 1, 0}, {0x00, 0, 0}, {0x99, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.feature);
    // The 82-byte answer carries rate 192 at byte 64, which maps to index 3 of the mobile table,
    // and 6 at byte 72.
    Bytes a = CameraAnswer(GET_3GPP_SETTINGS_RESP_OP, 82);
    a[64] = 192;  // index 3 of the mobile table
    a[72] = 6;
    a[73] = c.feature;
    SendGetSettingsReply2OSR(slot, &apSockAddr, 44, 7, a.data(), static_cast<int>(a.size()));
    Reply r = NextReply();
    EXPECT_EQ(r.type, 44);
    EXPECT_EQ(r.Types(), (std::vector<uint8_t>{1, 4, 5, 6, 101, 7, 18, 19, 66, 9, 193, 194, 107, 254}));
    EXPECT_EQ(r.Find(101)->value, Hex("00 c0")) << "the camera's own rate beside the index";
    EXPECT_EQ(r.U8(193), c.supported);
    EXPECT_EQ(r.U8(194), c.code194);
    EXPECT_EQ(r.U8(107), c.feature);
    EXPECT_EQ(r.Find(6)->value, Hex("00 03"));
    // The global support flag follows each reply. In the rows, 0x34 and 0x00 clear it, and the
    // other values set it.
    EXPECT_EQ(PlayMobileSupported, c.supported);
    EXPECT_FALSE(Next().has_value());  // no online report for the mobile stream
  }
}

// Night-mode answer: bytes 63 to 69 hold 3 to 9, and the lamp byte is at 70. TLV 54 reads byte 63,
// and TLV 60 reads byte 69.
TEST_F(OsrReplyTest, NightModeReplyLampCount) {
  SOCKFD_INFO_NAME *slot = JobSlot();
  struct Case {
    uint8_t lamp;
    int supported, numbers;
  } cases[] = {{0x85, 1, 5}, {0x05, 0, -1}, {0x80, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lamp);
    Bytes a = CameraAnswer(GET_IR_SETTINGS_RESP_OP, 73);
    for (int i = 63; i <= 69; ++i) a[i] = static_cast<uint8_t>(i - 60);
    // In the rows, 0x85 gives supported 1 with count 5, 0x80 gives 1 with count 0, and 0x05 gives
    // 0 with no TLV 85 at all.
    a[70] = c.lamp;
    SendGetIRSettingsReply2OSR(slot, &apSockAddr, 40, 7, a.data(), static_cast<int>(a.size()));
    Reply r = NextReply();
    EXPECT_EQ(r.type, 40);
    EXPECT_EQ(r.U8(54), 3);
    EXPECT_EQ(r.U8(60), 9);
    EXPECT_EQ(r.U8(84), c.supported);
    EXPECT_EQ(r.U8(85), c.numbers);
    EXPECT_EQ(r.U8(9), 0);
  }
  // At 72 bytes, one short of the fixture, the answer sends nothing.
  Bytes cut = CameraAnswer(GET_IR_SETTINGS_RESP_OP, 72);
  SendGetIRSettingsReply2OSR(slot, &apSockAddr, 40, 7, cut.data(), static_cast<int>(cut.size()));
  EXPECT_FALSE(Next().has_value());
}

// ---- Any-settings reply ----

Bytes AnyAnswer(uint8_t op, uint8_t failure, const Bytes &list) {
  // The answer is sized so that 4 bytes follow the list. The failure byte is at 63, the list
  // length is at bytes 64 to 67 in big-endian order, and the list starts at 68.
  Bytes d = CameraAnswer(op, 72 + list.size());
  d[63] = failure;
  const uint32_t n = static_cast<uint32_t>(list.size());
  d[64] = static_cast<uint8_t>(n >> 24);
  d[65] = static_cast<uint8_t>(n >> 16);
  d[66] = static_cast<uint8_t>(n >> 8);
  d[67] = static_cast<uint8_t>(n);
  std::copy(list.begin(), list.end(), d.begin() + 68);
  return d;
}

// The outcome of an any-settings reply depends on the reply type, the camera's op and its failure
// byte. reason -1 means TLV 10 is absent. Every reply ends with TLVs 200, 225 and 254, and every
// call returns 0.
TEST_F(OsrReplyTest, AnySettingsOutcomeTable) {
  struct Case {
    int reply_type;
    uint8_t op, failure;
    int failed, reason;
  } cases[] = {
      {109, 64, 0, 0, -1}, {109, 65, 0, 1, 5}, {109, 61, 0, 1, 5}, {109, 62, 0, 1, 5}, {109, 68, 0, 1, 5},
      {246, 64, 0, 0, -1}, {111, 61, 0, 0, -1}, {111, 62, 0, 1, 4}, {111, 64, 0, 1, 4}, {248, 68, 2, 1, 4},
      {254, 61, 0, 0, -1}, {254, 62, 0, 1, 4}, {254, 64, 0, 0, -1}, {254, 65, 0, 1, 5}, {254, 68, 2, 1, 2},
      {254, 68, 9, 1, 3},  {254, 66, 0, 1, 0},  {200, 64, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.reply_type << "/" << static_cast<int>(c.op));
    Bytes a = AnyAnswer(c.op, c.failure, {});
    // Null slot and address take the builder's default way to the viewer.
    ASSERT_EQ(SendGetAnySettingsReply2OSR(nullptr, nullptr, c.reply_type, 7, a.data(), static_cast<int>(a.size())), 0);
    Reply r = NextReply();
    EXPECT_EQ(r.type, c.reply_type);
    EXPECT_EQ(r.U8(9), c.failed);
    EXPECT_EQ(r.U8(10), c.reason);
    ASSERT_GE(r.tlvs.size(), 3u);
    EXPECT_EQ(r.Types()[r.Types().size() - 3], 200);
    EXPECT_EQ(r.Types()[r.Types().size() - 2], 225);
  }
}

// A 300-byte list is sent whole as TLV 249. The TLV 102 before it announces the full length,
// because 249's own length byte can hold only the low 8 bits.
TEST_F(OsrReplyTest, AnySettingsRawListTravelsWholeAndTheBufferOnlyGrows) {
  Bytes list(300);
  for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i);
  Bytes a = AnyAnswer(64, 0, list);
  ASSERT_EQ(SendGetAnySettingsReply2OSR(nullptr, nullptr, 254, 7, a.data(), static_cast<int>(a.size())), 0);
  // After a 300-byte list, the reply buffer holds 400 bytes. A later 10-byte list leaves it at
  // 400, so the buffer does not shrink.
  EXPECT_EQ(AnySettingsReplyBufferSize(), 400u);
  std::optional<Bytes> raw = Next();
  ASSERT_TRUE(raw.has_value());
  Reply r = Parse(*raw).value();
  // Parse read the whole 300-byte block only because it applied the length announced in TLV 102
  // ahead of 249's own byte.
  const Tlv *announce = r.Find(102);
  ASSERT_NE(announce, nullptr);
  EXPECT_EQ(announce->value, Hex("01 2C"));
  EXPECT_EQ(r.Find(249)->value, list);
  // The block's own length byte holds the low 8 bits of 300.
  auto at = std::search(raw->begin(), raw->end(), announce->value.begin(), announce->value.end());
  EXPECT_EQ(*(at + 2), 249);
  EXPECT_EQ(*(at + 3), 0x2C);

  // The small list must still arrive whole, which shows the larger buffer is reused and not cut
  // down.
  Bytes small = AnyAnswer(64, 0, Bytes(10, 7));
  ASSERT_EQ(SendGetAnySettingsReply2OSR(nullptr, nullptr, 254, 7, small.data(), static_cast<int>(small.size())), 0);
  EXPECT_EQ(AnySettingsReplyBufferSize(), 400u);
  EXPECT_EQ(NextReply().Find(249)->value, Bytes(10, 7));
}

// The announced list length is checked against the bytes that arrived. A length that runs past the
// datagram gives a negative return and sends nothing.
TEST_F(OsrReplyTest, AnySettingsListMustLieInsideTheDatagram) {
  Bytes a = AnyAnswer(64, 0, Bytes(20, 1));  // 92 bytes: room for 22 list bytes before the closing two
  // 68 + 22 = 90, which leaves the two closing bytes of the 92-byte answer, so 22 is the largest
  // accepted length.
  a[67] = 22;
  EXPECT_EQ(SendGetAnySettingsReply2OSR(nullptr, nullptr, 254, 7, a.data(), static_cast<int>(a.size())), 0);
  EXPECT_EQ(NextReply().Find(249)->value.size(), 22u);
  a[67] = 23;  // one byte more than arrived
  EXPECT_LT(SendGetAnySettingsReply2OSR(nullptr, nullptr, 254, 7, a.data(), static_cast<int>(a.size())), 0);
  // With byte 64 set, the length is 0xFF000017. Adding it to the offset wraps any 32-bit sum, and
  // the call must still fail.
  a[64] = 0xFF;  // a length that wraps any 32-bit sum
  EXPECT_LT(SendGetAnySettingsReply2OSR(nullptr, nullptr, 254, 7, a.data(), static_cast<int>(a.size())), 0);
  // Only 69 bytes, so the four-byte length field itself runs past the end.
  EXPECT_LT(SendGetAnySettingsReply2OSR(nullptr, nullptr, 254, 7, a.data(), 69), 0);
  EXPECT_FALSE(Next().has_value());
}

// ---- Motor, Wi-Fi, time, upgrade, notices ----

TEST_F(OsrReplyTest, MotorControllableReportFollowsTheLastNotice) {
  // A type 87 query reports the window's motor state in TLV 43. It is 0 before any notice, 1 after
  // a type 31 notice with 0, and 0xFE after one with 1.
  Send2OstrelListenPort(2, 87, 0, 0, 0);
  EXPECT_EQ(NextReply().U8(43), 0);
  // The type 31 notice itself carries TLVs 1, 43, 40, 42 and 254, built from the last three
  // arguments.
  Send2OstrelListenPort(2, 31, 0, 131, 4);
  Reply notice = NextReply();
  EXPECT_EQ(notice.type, 31);
  EXPECT_EQ(notice.Types(), (std::vector<uint8_t>{1, 43, 40, 42, 254}));
  Send2OstrelListenPort(2, 87, 0, 0, 0);
  EXPECT_EQ(NextReply().U8(43), 1);
  Send2OstrelListenPort(2, 31, 1, 131, 4);
  (void)NextReply();
  Send2OstrelListenPort(2, 87, 0, 0, 0);
  EXPECT_EQ(NextReply().U8(43), 0xFE);
  Send2OstrelListenPort(3, 87, 0, 0, 0);  // another window is untouched
  EXPECT_EQ(NextReply().U8(43), 0);
  // Window numbers below 0 or at kMaxWindows and above are refused with -1 before anything is
  // sent.
  EXPECT_EQ(Send2OstrelListenPort(-1, 87, 0, 0, 0), -1);
  EXPECT_EQ(Send2OstrelListenPort(kMaxWindows, 87, 0, 0, 0), -1);
  EXPECT_FALSE(Next().has_value());
}

// The Wi-Fi reply type and code come from the camera's answer op and its result byte at 63. When
// there is no answer, they come from the job op that timed out. An unknown job op gives -2 and an
// unknown answer op gives -1, and neither sends anything.
TEST_F(OsrReplyTest, WiFiRepliesFromAnswersAndTimeOuts) {
  struct Case {
    uint8_t op;
    uint8_t result;
    uint8_t job_op;
    int rv, type, code;
  } cases[] = {
      {WIFI_SETUP_RESP_OP, 17, 0, 0, 75, 0}, {WIFI_SETUP_RESP_OP, 5, 0, 0, 75, 5}, {WIFI_SETUP_FAIL_OP, 0, 0, 0, 75, 21},
      {0, 0, WIFI_SETTINGS_OP, 0, 73, 1},    {0, 0, WIFI_SETUP_OP, 0, 75, 19},     {0, 0, 99, -2, 0, 0},
      {77, 0, 0, -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.op) << "/" << int(c.job_op));
    Bytes a = CameraAnswer(c.op, 198);
    a[63] = c.result;
    // An op of 0 in the table stands for a timeout, so no answer is passed and job_op decides the
    // reply.
    const int rv = SendWiFiReply2OSR(c.op != 0 ? a.data() : nullptr, static_cast<int>(a.size()), c.job_op);
    EXPECT_EQ(rv, c.rv);
    if (c.rv != 0) {
      EXPECT_FALSE(Next().has_value());
      continue;
    }
    Reply r = NextReply();
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.U8(1), 7);
    EXPECT_EQ(r.U8(9), c.code);
  }
  // A settings record: a network name at byte 65 and a pass phrase at byte 128, reported in TLVs
  // 91 and 96, with the camera ID in TLV 2.
  Bytes rec = CameraAnswer(WIFI_SETTINGS_RESP_OP, 198);
  rec[64] = 1;
  memcpy(rec.data() + 65, "home-net", 9);
  rec[97] = 2;
  memset(rec.data() + 128, 'k', 63);  // a 63-character pass phrase fills its field
  ASSERT_EQ(SendWiFiReply2OSR(rec.data(), static_cast<int>(rec.size()), 0), 0);
  Reply r = NextReply();
  EXPECT_EQ(r.type, 73);
  EXPECT_EQ(r.Text(2), "001002003");
  EXPECT_EQ(r.Text(91), "home-net");
  EXPECT_EQ(r.Text(96), std::string(63, 'k'));
}

// The window is found by the OSR ID at bytes 9 to 12, and the call returns its index, 4. The clock
// at bytes 20 to 25 becomes TLV 17.
TEST_F(OsrReplyTest, CameraTimeReply) {
  const uint8_t osr[4] = {9, 8, 7, 6};
  memcpy(windowInfo[4].osr_ids[0], osr, 4);
  Bytes a = CameraAnswer(GET_CAM_TIME_RESP_OP, 56, osr);
  const uint8_t clock[6] = {16, 1, 2, 3, 4, 5};
  memcpy(a.data() + 20, clock, 6);
  EXPECT_EQ(SendIPCTimeInfo2OSR(a.data(), static_cast<int>(a.size()), 0, -1), 4);
  Reply r = NextReply();
  EXPECT_EQ(r.type, 22);
  EXPECT_EQ(r.Text(17), "16-1-2-3-4-5");
  // With the third argument set to 1, the reply carries no clock.
  EXPECT_EQ(SendIPCTimeInfo2OSR(a.data(), static_cast<int>(a.size()), 1, -1), 4);
  EXPECT_EQ(NextReply().Find(17), nullptr);
  EXPECT_EQ(SendIPCTimeInfo2OSR(nullptr, 0, 1, -1), -1);
  // Zeroing the first ID byte stops the answer matching window 4, which gives -3.
  a[9] = 0;
  EXPECT_EQ(SendIPCTimeInfo2OSR(a.data(), static_cast<int>(a.size()), 0, -1), -3);
  EXPECT_FALSE(Next().has_value());
}

// Without an answer, TLV 2 comes from window 9's camera ID. With an answer, it comes from the
// answer's bytes 6 to 8, and the progress 45 is added as TLV 31.
TEST_F(OsrReplyTest, UpgradeStatusAndProgress) {
  windowInfo[9].cam_id[2] = 1;
  EXPECT_EQ(SendUpgradeStatusOSR(nullptr, 26, 9, nullptr, 0, 3, 0), 0);
  Reply r = NextReply();
  EXPECT_EQ(r.Types(), (std::vector<uint8_t>{1, 2, 30, 254}));
  EXPECT_EQ(r.Text(2), "001001002");
  Bytes a = CameraAnswer(UPGRADE_STATUS_RESP_OP, 72);
  EXPECT_EQ(SendUpgradeStatusOSR(nullptr, 27, 9, a.data(), static_cast<int>(a.size()), 2, 45), 0);
  r = NextReply();
  EXPECT_EQ(r.Types(), (std::vector<uint8_t>{1, 2, 30, 31, 254}));
  EXPECT_EQ(r.Text(2), "001002003");
  EXPECT_EQ(r.U8(31), 45);
  // Neither a window nor a slot gives -1. A slot held by no window gives -2.
  EXPECT_EQ(SendUpgradeStatusOSR(nullptr, 27, -1, nullptr, 0, 1, 0), -1);
  SOCKFD_INFO_NAME *orphan = JobSlot();
  EXPECT_EQ(SendUpgradeStatusOSR(orphan, 27, -1, nullptr, 0, 1, 0), -2);
}

// GetUpgradeStatus answers an upgrade reply by sending a 72-byte progress query to the slot's
// peer. It uses the next sequence number and arms retransmission.
TEST_F(OsrReplyTest, ProgressQueryIsZeroedCountsItsOwnSequenceAndWaits) {
  SOCKFD_INFO_NAME *slot = JobSlot();
  int camera = OpenLoopback();
  slot->peer_addr = AddrOf(camera);
  slot->seq_no = 40;
  // Bytes 13 to 69 of the query must come out zero even though the slot's buffer was filled with
  // 0xEE, so the builder clears them.
  memset(slot->txMsg, 0xEE, sizeof slot->txMsg);  // what the upgrade request left there
  Bytes answer = CameraAnswer(UPGRADE_RESP, 164);
  answer[9] = 0xA1;
  answer[12] = 0xA4;
  // The answer's bytes 6 to 12, the camera ID and OSR ID, are copied into the query unchanged.
  ASSERT_EQ(GetUpgradeStatus(slot, answer.data(), static_cast<int>(answer.size())), 0);
  uint8_t got[200];
  ASSERT_EQ(recv(camera, got, sizeof got, MSG_DONTWAIT), 72);
  ASSERT_EQ(DecryptPkt(got, 72), 0);
  EXPECT_EQ(got[1], 72);
  // seq_no 40 becomes 41 both in byte 2 of the query and in the slot.
  EXPECT_EQ(got[2], 41);
  EXPECT_EQ(got[3], UPGRADE_STATUS_OP);
  EXPECT_EQ(got[5], SENDER_ENGINE);
  EXPECT_EQ(Bytes(got + 6, got + 13), Bytes(answer.begin() + 6, answer.begin() + 13));
  EXPECT_EQ(Bytes(got + 13, got + 70), Bytes(57, 0));
  EXPECT_EQ(slot->state, STATE_UPGRADE_STATUS);
  EXPECT_EQ(slot->reTx_cnt, 10);
  EXPECT_EQ(slot->seq_no, 41);

  // As a tunnel slot, the same query gains a 10-byte header, so 82 bytes are sent. The header
  // starts with tunnel_id lowest byte first, followed by bytes that include the slot's channel
  // type and magic values.
  slot->sockfd_type = SOCKFD_TYPE_TUNNEL;
  slot->tunnel_id = 0x01020304;
  slot->ch_type = 1;
  slot->magic_id = 0xAA;
  Bytes progress = CameraAnswer(UPGRADE_STATUS_RESP_OP, 72);
  ASSERT_EQ(GetUpgradeStatus(slot, progress.data(), static_cast<int>(progress.size())), 0);
  ASSERT_EQ(recv(camera, got, sizeof got, MSG_DONTWAIT), 82);
  EXPECT_EQ(Bytes(got, got + 10), Hex("04 03 02 01 22 1C 01 00 AA 00"));
  EXPECT_EQ(got[10 + 3], UPGRADE_STATUS_OP);  // not scrambled on a tunnel-thread slot
  EXPECT_EQ(slot->state, STATE_HT_UPGRADE_STATUS);

  // Any op other than an upgrade reply or a status reply is refused with -1.
  Bytes other = CameraAnswer(CONF_OP, 32);
  EXPECT_EQ(GetUpgradeStatus(slot, other.data(), static_cast<int>(other.size())), -1);
  close(camera);
}

// For an offline camera, the record holds only TLV 16 with the fixed zero fields after the camera
// ID, then the closing TLV.
TEST_F(OsrReplyTest, OnlineStatusRecordOfAnOfflineCamera) {
  ASSERT_EQ(SendOneCamIDStatus2OSR("123456789", "0", null_camid_on), 0);
  Reply r = NextReply();
  EXPECT_EQ(r.type, 20);
  EXPECT_EQ(r.Types(), (std::vector<uint8_t>{16, 254}));
  EXPECT_EQ(r.Text(16), "123456789-0-0-0-0- 0 0 0 0 0 0 0-000000-0-");
}

// Exact bytes of the short notices. Each one carries TLV 1 holding the window, plus the
// type-specific TLVs.
TEST_F(OsrReplyTest, NoticesGoldenBytes) {
  CloseWindow2OSR(5, false);
  EXPECT_EQ(Next(), Hex("AB CD 00 08 01 F2 01 01 05 FE 01 00"));
  // The second argument does not change the bytes sent.
  CloseWindow2OSR(5, true);
  EXPECT_EQ(Next(), Hex("AB CD 00 08 01 F2 01 01 05 FE 01 00"));
  SendModelID2Osr(131);
  // The model notice sends 131 as a reason under a set failed flag: 09 01 01 is TLV 9 with value
  // 1, and 0A 01 83 is TLV 10 with value 131.
  EXPECT_EQ(Next(), Hex("AB CD 00 0E 01 E0 01 01 00 09 01 01 0A 01 83 FE 01 00"));
  SendAudioControlStatus2OSR(nullptr, 2, 1);
  EXPECT_EQ(Next(), Hex("AB CD 00 0B 01 8F 01 01 02 B1 01 01 FE 01 00"));
  SendMDRecordingReply2OSR(nullptr, 30, 4, 0, 1);
  EXPECT_EQ(Next(), Hex("AB CD 00 08 01 1E 01 01 04 FE 01 00"));
  SendLocateResult2OSR(252, 7, 0, 0, 5);
  EXPECT_EQ(Next(), Hex("AB CD 00 0E 01 FC 01 01 07 09 01 00 F4 01 05 FE 01 00"));
}

// With window -1, each notice finds its window by looking for the slot in the windows' sock_info,
// here window 6. Once the slot is removed from that window, the lookup fails with -2.
TEST_F(OsrReplyTest, NoticesFindTheirWindowFromTheSlot) {
  SOCKFD_INFO_NAME *slot = JobSlot();
  windowInfo[6].sock_info[4] = slot;
  // Sets flag bit 0x20 on the slot for both MD recording calls below. Reply type 70 reports its
  // value in TLV 88, and type 29 reports its value in TLV 35.
  slot->sock_flags |= 0x20;
  ASSERT_EQ(SendMDRecordingReply2OSR(slot, 70, -1, 0, 0), 0);
  Reply r = NextReply();
  EXPECT_EQ(r.Types(), (std::vector<uint8_t>{1, 9, 88, 254}));
  EXPECT_EQ(r.U8(1), 6);
  EXPECT_EQ(r.U8(88), 1);
  ASSERT_EQ(SendMDRecordingReply2OSR(slot, 29, -1, 1, 1), 0);
  r = NextReply();
  EXPECT_EQ(r.Types(), (std::vector<uint8_t>{1, 9, 35, 254}));
  EXPECT_EQ(r.U8(35), 1);
  ASSERT_EQ(SendAudioControlStatus2OSR(slot, -1, 0), 0);
  EXPECT_EQ(NextReply().U8(1), 6);
  // Window -1 with no slot leaves nothing to look up, which gives -1.
  EXPECT_EQ(SendAudioControlStatus2OSR(nullptr, -1, 0), -1);
  windowInfo[6].sock_info[4] = nullptr;
  EXPECT_EQ(SendAudioControlStatus2OSR(slot, -1, 0), -2);
  EXPECT_EQ(SendMDRecordingReply2OSR(slot, 29, -1, 0, 1), -2);
  EXPECT_FALSE(Next().has_value());
}

// The 32 status bytes travel verbatim in TLV 215 of a type 228 reply for window 1.
TEST_F(OsrReplyTest, ConnectionStatusAndTemperature) {
  Bytes status(32);
  for (size_t i = 0; i < status.size(); ++i) status[i] = static_cast<uint8_t>(0xC0 + i);
  SendStatusUpdate2OSR(228, 1, nullptr, status.data(), static_cast<int>(status.size()));
  Reply r = NextReply();
  EXPECT_EQ(r.type, 228);
  EXPECT_EQ(r.Types(), (std::vector<uint8_t>{1, 9, 215, 254}));
  EXPECT_EQ(r.Find(215)->value, status);

  // The temperature notice copies record bytes 4, 8 and 9 into TLVs 0xAA, 0xAD and 0xAF. A record
  // shorter than 12 bytes, here 9, is refused with -1 and nothing is sent.
  uint8_t record[12] = {0x78, 0x56, 0x34, 0x12, 0x1F, 0x01, 0, 0, 2, 1, 0, 0};
  ASSERT_EQ(SendTemperatureInfo2OSR(1, record, sizeof record), 0);
  EXPECT_EQ(Next(), Hex("AB CD 00 11 01 9A 01 01 01 AA 01 1F AD 01 02 AF 01 01 FE 01 00"));
  EXPECT_EQ(SendTemperatureInfo2OSR(1, record, 9), -1);
  EXPECT_FALSE(Next().has_value());
}

}  // namespace
