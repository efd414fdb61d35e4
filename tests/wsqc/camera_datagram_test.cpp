// The camera datagram codec: scrambling, checksum, header building and camera IDs, checked against
// fixed vectors and against the fake camera's independent codec in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "camera_codec.h"
#include "core/camera_datagram.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"
#include "wsqc/engine_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Resizes rather than appends, so a head longer than n would be cut to n bytes; every caller
// passes a shorter head, so the result is head followed by zeros up to length n.
Bytes WithZeros(Bytes head, size_t n) {
  head.resize(n, 0);
  return head;
}

// Builds head, then count copies of value, then tail; the try_32 row uses it for 13 + 18 + 1 = 32
// bytes, the same length as its plain input.
Bytes Repeat(Bytes head, uint8_t value, size_t count, Bytes tail) {
  head.insert(head.end(), count, value);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// One fixed vector: the plain bytes go in and the scrambled bytes must come out, on both sides.
struct GoldenRow {
  const char *name;
  Bytes plain;
  Bytes scrambled;
};

// In every row, byte 0 is the key and is the same in plain and scrambled, so the key travels in
// the clear.
std::vector<GoldenRow> GoldenRows() {
  return {
      {"key03_n4", {0x03, 0xAB, 0x00, 0x00}, {0x03, 0x16, 0x63, 0x7C}},
      {"key08_n4", {0x08, 0xAB, 0x00, 0x00}, {0x08, 0x5D, 0x88, 0xED}},
      {"try_32",
       WithZeros({0x5A, 0x20, 0x07, 0x64, 0x01, 0x88, 0x7A, 0x2C, 0xFF, 0x11, 0x22, 0x33, 0x44}, 32),
       Repeat({0x5A, 0x52, 0x5B, 0x83, 0x5A, 0x38, 0x44, 0xD1, 0x65, 0x9E, 0x12, 0xD6, 0x8B}, 0x5A, 18, {0xFB})},
  };
}

// Bytes 0..n-3 are the content a datagram can carry; the spill byte must come back as 0.
void ExpectContentRestored(const Bytes &original, const Bytes &restored, const std::string &what) {
  // Callers pass at least 4 bytes, so n - 2 cannot wrap. The last byte is never compared, because
  // unscrambling does not restore it.
  const size_t n = original.size();
  ASSERT_EQ(restored.size(), n) << what;
  ASSERT_TRUE(std::equal(original.begin(), original.begin() + static_cast<long>(n - 2), restored.begin()))
      << what;
  ASSERT_EQ(restored[n - 2], 0) << what;
}

// Both codecs must produce the golden bytes exactly. Unscrambling is only held to the content
// rule, not to full equality with the plain bytes.
TEST(CameraDatagramScrambler, GoldenVectorsEngineAndPeer) {
  for (const GoldenRow &row : GoldenRows()) {
    SCOPED_TRACE(row.name);
    Bytes engine = row.plain;
    ASSERT_EQ(EncryptPkt(engine.data(), engine.size()), 0);
    EXPECT_EQ(engine, row.scrambled);

    Bytes camera = row.plain;
    ASSERT_TRUE(peer::Scramble(camera));
    EXPECT_EQ(camera, row.scrambled);

    Bytes engine_back = row.scrambled;
    ASSERT_EQ(DecryptPkt(engine_back.data(), engine_back.size()), 0);
    ExpectContentRestored(row.plain, engine_back, "engine unscramble");

    Bytes camera_back = row.scrambled;
    ASSERT_TRUE(peer::Unscramble(camera_back));
    ExpectContentRestored(row.plain, camera_back, "peer unscramble");
  }
}

// Every length a slot buffer can hold, every shift: both codecs produce the same bytes and each
// one reads the other's.
TEST(CameraDatagramScrambler, RoundTripEveryLengthAndShiftCrossed) {
  // A fixed seed makes every generated case, and any failure, repeat from run to run.
  std::mt19937 gen(20240601);
  // Four bytes is the smallest length the codecs accept, as the short-buffer test shows.
  for (size_t n = 4; n <= static_cast<size_t>(kTxMsgSize); ++n) {
    for (unsigned shift = 0; shift < 8; ++shift) {
      Bytes plain(n);
      for (uint8_t &b : plain) b = static_cast<uint8_t>(gen());
      // The upper five bits of the key stay random, and the low three bits take each of the 8
      // shift values in turn.
      plain[0] = static_cast<uint8_t>((gen() & 0xF8) | shift);
      const std::string what = "n=" + std::to_string(n) + " key=" + std::to_string(plain[0]);

      Bytes by_engine = plain;
      ASSERT_EQ(EncryptPkt(by_engine.data(), n), 0) << what;
      Bytes by_peer = plain;
      ASSERT_TRUE(peer::Scramble(by_peer)) << what;
      // The two codecs must agree byte for byte before each one is asked to read the other's
      // output.
      ASSERT_EQ(by_engine, by_peer) << what;

      Bytes a = by_engine;
      ASSERT_EQ(DecryptPkt(a.data(), n), 0) << what;
      ExpectContentRestored(plain, a, "engine->engine " + what);

      Bytes b = by_engine;
      ASSERT_TRUE(peer::Unscramble(b)) << what;
      ExpectContentRestored(plain, b, "engine->peer " + what);

      // A peer-to-peer pass is not needed, because by_peer already equals by_engine.
      Bytes c = by_peer;
      ASSERT_EQ(DecryptPkt(c.data(), n), 0) << what;
      ExpectContentRestored(plain, c, "peer->engine " + what);
    }
  }
}

// A key with no low bits must still move the content, by exactly one bit like key mod 8 = 1.
TEST(CameraDatagramScrambler, KeyWithoutLowBitsShiftsOneBit) {
  // These three keys all have zero low bits, and each is paired with the same key plus one.
  for (uint8_t zero_key : {0x00, 0x08, 0x80}) {
    const uint8_t one_key = static_cast<uint8_t>(zero_key | 1);
    Bytes p0 = WithZeros({zero_key, 0xC3, 0x5A, 0x01}, 12);
    Bytes p1 = p0;
    p1[0] = one_key;
    ASSERT_EQ(EncryptPkt(p0.data(), p0.size()), 0);
    ASSERT_EQ(EncryptPkt(p1.data(), p1.size()), 0);
    // Removing each key by XOR leaves identical bytes, so key mod 8 = 0 moves the content just
    // like mod 8 = 1; the last byte is skipped.
    for (size_t i = 1; i + 1 < p0.size(); ++i) {
      EXPECT_EQ(p0[i] ^ zero_key, p1[i] ^ one_key) << "key " << int(zero_key) << " byte " << i;
    }
    // Worked example: 0xC3 shifted by one bit is 0x61, so byte 1 XOR the key must equal 0x61.
    EXPECT_EQ(p0[1] ^ zero_key, 0xC3 >> 1);
  }
}

// For lengths 0 to 3, both engine calls return -1 and leave all four bytes as they were, and the
// peer codec refuses the same lengths.
TEST(CameraDatagramScrambler, ShorterThanFourBytesUntouched) {
  for (size_t n = 0; n < 4; ++n) {
    uint8_t buf[4] = {0x03, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(EncryptPkt(buf, n), -1) << n;
    EXPECT_EQ(DecryptPkt(buf, n), -1) << n;
    EXPECT_EQ(buf[0], 0x03);
    EXPECT_EQ(buf[1], 0xAB);
    EXPECT_EQ(buf[2], 0xCD);
    EXPECT_EQ(buf[3], 0xEF);
    Bytes peer_buf(buf, buf + n);
    EXPECT_FALSE(peer::Scramble(peer_buf));
    EXPECT_FALSE(peer::Unscramble(peer_buf));
  }
  // empty only gives VerifyChecksum a real pointer for the zero-length call.
  uint8_t empty = 0;
  // A null buffer is refused even when the length given is acceptable.
  EXPECT_EQ(EncryptPkt(nullptr, 32), -1);
  EXPECT_EQ(DecryptPkt(nullptr, 32), -1);
  EXPECT_EQ(VerifyChecksum(&empty, 0), -1);
}

// The content is i*37+11 truncated to a byte, so byte 1 is 48 and byte 7 is 270 mod 256 = 14. Byte
// 0 is then replaced by the key. The EXPECT inside this helper records a failure without stopping
// the test.
Bytes ScrambledSample(size_t n, uint8_t key) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 37 + 11);
  d[0] = key;
  EXPECT_EQ(EncryptPkt(d.data(), n), 0);
  return d;
}

// Every position is changed, the key byte included, at each of three lengths.
TEST(CameraDatagramScrambler, AnySingleByteChangeFailsAndLeavesBufferAlone) {
  for (size_t n : {4u, 32u, 56u}) {
    const Bytes good = ScrambledSample(n, 0x5D);
    ASSERT_EQ(VerifyChecksum(good.data(), n), 0);
    for (size_t i = 0; i < n; ++i) {
      for (uint8_t delta : {0x01, 0x80, 0xFF}) {
        Bytes bad = good;
        // Adding 0xFF wraps around, which is the same as subtracting 1.
        bad[i] = static_cast<uint8_t>(bad[i] + delta);
        // The snapshot shows that a refused buffer is left unchanged, so the check must run before
        // any bytes are rewritten.
        const Bytes before = bad;
        EXPECT_EQ(VerifyChecksum(bad.data(), n), -1) << n << " " << i;
        EXPECT_EQ(DecryptPkt(bad.data(), n), -1) << n << " " << i;
        EXPECT_EQ(bad, before) << "buffer changed, n=" << n << " byte " << i;
        EXPECT_FALSE(peer::Unscramble(bad)) << n << " " << i;
        EXPECT_EQ(bad, before);
      }
    }
  }
}

// The checksum is a plain sum: two changes that cancel out are not detected, by either side.
TEST(CameraDatagramScrambler, CompensatingTwoByteChangePasses) {
  // Each row adds delta at one byte and subtracts it at another, so the byte sum stays the same;
  // one row changes byte 0, the key.
  const size_t n = 32;
  const Bytes good = ScrambledSample(n, 0x2E);
  const struct {
    size_t up, down;
    uint8_t delta;
  } rows[] = {{1, 2, 0x01}, {0, 29, 0x40}, {5, 30, 0xFF}, {13, 7, 0x7F}};
  for (const auto &row : rows) {
    Bytes changed = good;
    changed[row.up] = static_cast<uint8_t>(changed[row.up] + row.delta);
    changed[row.down] = static_cast<uint8_t>(changed[row.down] - row.delta);
    Bytes for_peer = changed;
    // Only acceptance is checked here; the content after unscrambling a changed datagram is not
    // compared.
    EXPECT_EQ(DecryptPkt(changed.data(), n), 0) << row.up << "/" << row.down;
    EXPECT_TRUE(peer::Unscramble(for_peer)) << row.up << "/" << row.down;
  }
}

// ---- Header building -------------------------------------------------------------------------

uint64_t g_now_ms = 0;
// The builder reads this through SetClockSource, so tests can predict next_tx_ms from g_now_ms.
uint64_t FakeClock() { return g_now_ms; }

// Each test starts at 50,000 ms with a seeded generator, OSR ID DE AD BE EF and sequence number
// 0x41.
class CameraDatagramHeader : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    g_now_ms = 50'000;
    SetClockSource(&FakeClock);
    // Seeding here makes the key the builder draws predictable.
    p2pc_seed_random(4242);
    std::memcpy(slot.osr_id, kOsr, 4);
    slot.seq_no = 0x41;
  }
  void TearDown() override { SetClockSource(nullptr); }

  static constexpr uint8_t kCam[3] = {0x7A, 0x2C, 0xFF};
  static constexpr uint8_t kOsr[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  static constexpr uint8_t kMedia[4] = {0x01, 0x02, 0x03, 0x04};
  // Value-initialised, so every field not set in SetUp starts at zero.
  SOCKFD_INFO_NAME slot{};
};

// Each row gives an opcode, the datagram length it must get and the resend count it arms. Only the
// keep-alive request gets 10 resends. The raw value 119 checks the top of the opcode range that
// gets the 32-byte form.
TEST_F(CameraDatagramHeader, FormAndResendArmingByOpcode) {
  const struct {
    uint8_t op;
    uint16_t len;
    int resends;
  } rows[] = {
      {PORT_INFO_REQ_OP, 32, 3}, {TRY_OP, 32, 3}, {119, 32, 3}, {STOP_OP, 56, 3},
      {KEEP_ALIVE_REQ_OP, 56, 10}, {GET_CAM_TIME_OP, 56, 3}, {TUNNEL_AUDIO_DATA_OP, 56, 3},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(int(row.op));
    // This draws the same first random value the builder will draw and keeps its low byte as the
    // expected key, then reseeds so the builder starts from the same point.
    p2pc_seed_random(99);
    const uint8_t expected_key = static_cast<uint8_t>(p2pc_rand() & 0xFF);
    p2pc_seed_random(99);
    const uint8_t seq_before = slot.seq_no;
    // Moving the clock on by 777 ms each row keeps the now + 1000 check from passing on a stale
    // time.
    g_now_ms += 777;

    // The header layout checked below is: key, length, sequence, opcode, 1, 0x88, camera ID at 6
    // to 8, OSR ID at 9 to 12, and the second OSR ID at 13 to 16 in the 56-byte form.
    MakeNormalP2PPkt(&slot, row.op, kCam, kMedia);

    const uint8_t *m = slot.txMsg;
    EXPECT_EQ(slot.txMsg_len, row.len);
    EXPECT_EQ(m[0], expected_key);
    EXPECT_EQ(m[1], row.len);
    // The sequence number is incremented first, and the new value is the one written into byte 2.
    EXPECT_EQ(slot.seq_no, static_cast<uint8_t>(seq_before + 1));
    EXPECT_EQ(m[2], slot.seq_no);
    EXPECT_EQ(m[3], row.op);
    EXPECT_EQ(m[4], 1);
    EXPECT_EQ(m[5], 0x88);
    EXPECT_EQ(0, std::memcmp(m + 6, kCam, 3));
    EXPECT_EQ(0, std::memcmp(m + 9, kOsr, 4));
    if (row.len == 56) {
      EXPECT_EQ(0, std::memcmp(m + 13, kMedia, 4));
    } else {
      EXPECT_EQ(m[13], 0) << "second OSR ID leaked into the 32-byte form";
    }
    EXPECT_EQ(slot.reTx_cnt, row.resends);
    EXPECT_EQ(slot.next_tx_ms, g_now_ms + 1000);

    // The header reader sees what the writer put down.
    P2P_NORMAL_FORMAT_T h{};
    // The payload sits between the header and the last two bytes: 56 - 17 - 2 = 37 bytes, or 32 -
    // 13 - 2 = 17 bytes.
    ASSERT_EQ(p2p_normal_read(m, slot.txMsg_len, &h), 0);
    EXPECT_EQ(h.op, row.op);
    EXPECT_EQ(h.seq, slot.seq_no);
    EXPECT_EQ(h.payload_offset, row.len == 56 ? 17u : 13u);
    EXPECT_EQ(h.payload_len, row.len - h.payload_offset - 2);
  }
}

// The byte-sized counter wraps from 0xFF to 0 rather than overflowing.
TEST_F(CameraDatagramHeader, SequenceWrapsAtByteSize) {
  slot.seq_no = 0xFF;
  MakeNormalP2PPkt(&slot, TRY_OP, kCam, nullptr);
  EXPECT_EQ(slot.seq_no, 0);
  EXPECT_EQ(slot.txMsg[2], 0);
}

// A keep-alive request leaves txMsg in plain form and stores a scrambled copy of the same 56
// bytes, with its sequence number, in keepaliveMsg. The 0xCC fill shows the copy is really
// written.
TEST_F(CameraDatagramHeader, KeepAliveKeepsScrambledCopyAndPlainTxMsg) {
  std::memset(slot.keepaliveMsg, 0xCC, sizeof slot.keepaliveMsg);
  MakeNormalP2PPkt(&slot, KEEP_ALIVE_REQ_OP, kCam, kMedia);

  // txMsg stays readable for the caller.
  EXPECT_EQ(slot.txMsg[4], 1);
  EXPECT_EQ(slot.txMsg[5], 0x88);
  EXPECT_EQ(0, std::memcmp(slot.txMsg + 13, kMedia, 4));

  ASSERT_EQ(slot.keepaliveMsg_len, 56);
  EXPECT_EQ(slot.keepaliveMsg_seq_no, slot.txMsg[2]);
  Bytes expected(slot.txMsg, slot.txMsg + 56);
  ASSERT_TRUE(peer::Scramble(expected));
  EXPECT_EQ(Bytes(slot.keepaliveMsg, slot.keepaliveMsg + 56), expected);

  Bytes back(slot.keepaliveMsg, slot.keepaliveMsg + 56);
  ASSERT_TRUE(peer::Unscramble(back));
  // 54 is n - 2, the part that unscrambling restores.
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 54, slot.txMsg));
  auto header = peer::ParseHeader(back);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->op, KEEP_ALIVE_REQ_OP);
  EXPECT_EQ(header->sender, peer::kSenderEngine);
  EXPECT_EQ(0, std::memcmp(header->second_osr_id.data(), kMedia, 4));
}

// A length of 7 and a 0xCC fill act as markers that other opcodes must leave untouched.
TEST_F(CameraDatagramHeader, OtherOpcodesLeaveKeepAliveCopyAlone) {
  std::memset(slot.keepaliveMsg, 0xCC, sizeof slot.keepaliveMsg);
  slot.keepaliveMsg_len = 7;
  for (uint8_t op : {uint8_t{TRY_OP}, uint8_t{CLOSE_OP}, uint8_t{KEEP_ALIVE_RESP_OP}}) {
    MakeNormalP2PPkt(&slot, op, kCam, kMedia);
    EXPECT_EQ(slot.keepaliveMsg_len, 7) << int(op);
    EXPECT_EQ(slot.keepaliveMsg[0], 0xCC) << int(op);
  }
}

// Over all 256 opcodes, byte 29 is 0x99 only for the two play requests and 0 for every other
// opcode.
TEST_F(CameraDatagramHeader, RobustOfferOnlyInPlayRequests) {
  for (int op = 0; op < 256; ++op) {
    MakeNormalP2PPkt(&slot, static_cast<uint8_t>(op), kCam, kMedia);
    const uint8_t want = (op == PLAY_REQ_OP || op == PLAY_MOBILE_REQ_OP) ? 0x99 : 0x00;
    EXPECT_EQ(slot.txMsg[29], want) << "op " << op;
  }
}

// A datagram built after a longer one must not carry the older one's bytes onto the wire.
TEST_F(CameraDatagramHeader, UnnamedBytesAreZeroAfterFullBuffer) {
  // The 0xEE fill and a full txMsg_len stand for an earlier, longer datagram. Every byte after the
  // header must then be zero.
  for (uint8_t op : {uint8_t{TRY_OP}, uint8_t{PLAY_REQ_OP}, uint8_t{KEEP_ALIVE_REQ_OP}, uint8_t{STOP_OP}}) {
    std::memset(slot.txMsg, 0xEE, sizeof slot.txMsg);
    slot.txMsg_len = kTxMsgSize;
    MakeNormalP2PPkt(&slot, op, kCam, nullptr);
    // Opcodes below 120 have a 13-byte header; the others have 17. The 0x99 offer byte in a play
    // request is exempt from the zero check.
    const size_t from = op < 120 ? 13 : 17;
    for (size_t i = from; i < sizeof slot.txMsg; ++i) {
      if (i == 29 && op == PLAY_REQ_OP) continue;
      ASSERT_EQ(slot.txMsg[i], 0) << "op " << int(op) << " byte " << i;
    }
    if (op >= 120) {
      // The loop starts at 17, so this separately checks that a null second OSR ID writes zeros at
      // 13.
      EXPECT_EQ(slot.txMsg[13], 0) << "null second OSR ID writes zeros";
    }
  }
}

// The opcode decides the minimum length: 13 bytes for the 32-byte form and 17 for STOP_OP's form.
// At exactly 13 bytes, the payload length is 0.
TEST(CameraDatagramHeaderRead, ShortDatagramsRefused) {
  uint8_t d[56] = {};
  P2P_NORMAL_FORMAT_T h{};
  d[3] = TRY_OP;
  EXPECT_EQ(p2p_normal_read(d, 12, &h), -1);
  EXPECT_EQ(p2p_normal_read(d, 13, &h), 0);
  EXPECT_EQ(h.payload_len, 0u);
  d[3] = STOP_OP;
  EXPECT_EQ(p2p_normal_read(d, 16, &h), -1);
  EXPECT_EQ(p2p_normal_read(d, 17, &h), 0);
  EXPECT_EQ(p2p_normal_read(nullptr, 32, &h), -1);
  EXPECT_EQ(p2p_normal_read(d, 32, nullptr), -1);
}

// ---- Camera IDs and function-version bytes ---------------------------------------------------

TEST(CameraId, TextToBytesTable) {
  // Nine digits in three groups, each group from 001 to 256, with byte = group - 1. Examples: 123
  // gives 0x7A, 045 gives 0x2C and 100 gives 0x63. Groups 000 and 257, a wrong length, non-digits,
  // a space, a sign and empty text are all refused.
  const struct {
    const char *text;
    bool ok;
    uint8_t bytes[3];
  } rows[] = {
      {"123045256", true, {0x7A, 0x2C, 0xFF}},
      {"001001001", true, {0x00, 0x00, 0x00}},
      {"256256256", true, {0xFF, 0xFF, 0xFF}},
      {"001256100", true, {0x00, 0xFF, 0x63}},
      {"000045256", false, {}},
      {"123000256", false, {}},
      {"257045256", false, {}},
      {"123045257", false, {}},
      {"999999999", false, {}},
      {"12345678", false, {}},
      {"1230452561", false, {}},
      {"12a045256", false, {}},
      {"12304525 ", false, {}},
      {"-23045256", false, {}},
      {"", false, {}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    // The 0xAB sentinel shows that a refused ID writes nothing to the output.
    uint8_t out[3] = {0xAB, 0xAB, 0xAB};
    // The third argument chooses the direction: true turns text into bytes and false turns bytes
    // into text.
    const int rc = ConvertIPCID(row.text, out, true);
    const auto by_peer = peer::CameraIdToBytes(row.text);
    if (row.ok) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(0, std::memcmp(out, row.bytes, 3));
      ASSERT_TRUE(by_peer.has_value());
      EXPECT_EQ(0, std::memcmp(by_peer->data(), row.bytes, 3));
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(out[0], 0xAB);
      EXPECT_EQ(out[1], 0xAB);
      EXPECT_EQ(out[2], 0xAB);
      EXPECT_FALSE(by_peer.has_value());
    }
  }
}

// Each value from 0 to 255 appears in every group, via v, 255 - v and v*7 mod 256.
TEST(CameraId, BytesToTextEveryGroupValueCrossed) {
  for (int v = 0; v < 256; ++v) {
    const std::array<uint8_t, 3> id = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v),
                                       static_cast<uint8_t>((v * 7) & 0xFF)};
    // Nine digits plus a terminator; the 'x' fill shows the terminator really lands at index 9.
    char text[10];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(ConvertIPCID(id.data(), text, false), 0);
    ASSERT_EQ(text[9], '\0');
    EXPECT_EQ(std::string(text), peer::CameraIdToText(id)) << v;

    uint8_t back[3];
    ASSERT_EQ(ConvertIPCID(peer::CameraIdToText(id).c_str(), back, true), 0) << v;
    EXPECT_EQ(0, std::memcmp(back, id.data(), 3)) << v;
    const auto peer_back = peer::CameraIdToBytes(text);
    ASSERT_TRUE(peer_back.has_value()) << v;
    EXPECT_EQ(*peer_back, id);
  }
  // This is the reverse of the first row in the text table.
  const uint8_t golden[3] = {0x7A, 0x2C, 0xFF};
  char text[10];
  ASSERT_EQ(ConvertIPCID(golden, text, false), 0);
  EXPECT_STREQ(text, "123045256");
}

// A null argument is refused in either direction.
TEST(CameraId, NullArgumentsRefused) {
  uint8_t out[3];
  EXPECT_EQ(ConvertIPCID(nullptr, out, true), -1);
  EXPECT_EQ(ConvertIPCID("123045256", nullptr, true), -1);
  EXPECT_EQ(ConvertIPCID(nullptr, out, false), -1);
}

// In these rows, a byte is valid only when its two nibbles are equal. Fast connect holds for valid
// bytes from 0x22 upward, but not for 0x00 or 0x11.
TEST(FunctionVersion, NibblesAndFastConnect) {
  const struct {
    uint8_t b;
    bool valid;
    bool fast;
  } rows[] = {
      {0x00, true, false}, {0x11, true, false}, {0x21, false, false}, {0x22, true, true},
      {0x23, false, false}, {0x32, false, false}, {0x99, true, true}, {0xFF, true, true},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(IsValidNibbles(row.b), row.valid) << std::hex << int(row.b);
    EXPECT_EQ(IsFastConnectSupported(row.b), row.fast) << std::hex << int(row.b);
  }
}

}  // namespace
