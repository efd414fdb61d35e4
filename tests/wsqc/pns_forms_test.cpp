// Push registration forms: every datagram form byte for byte before scrambling, the limits on
// records, camera lists and scene events, the 256-bit maps, the push-server settings and the reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/P2Pc.h"
#include "base/config.h"
#include "core/p2pc_utility.h"
#include "lookup/pns.h"
#include "core/sock_table.h"
#include "wsqc/engine_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCamId[3] = {122, 44, 255};  // "123045256"

// Each test fills `w_` and hands it to BuildPnsRegistration. The fixture owns the heap arrays that
// `w_` points at (records, camera list, scene block) and frees them in TearDown, so a test that
// sets one must store it in records_, ids_ or scene_.
class PnsFormTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    w_ = INTERNAL_SOCK_T{};
    memcpy(w_.cam_id, kCamId, 3);
    CopyTextBounded(w_.admin_username, sizeof w_.admin_username, "admin");
    CopyTextBounded(w_.admin_password, sizeof w_.admin_password, "pw-secret");
    CopyTextBounded(w_.camera_name, sizeof w_.camera_name, "Porch");
    CopyTextBounded(w_.pns_device_id, sizeof w_.pns_device_id, "device-token-1");
    const uint8_t source[2] = {0x01, 0x02};
    // The plain forms copy these two trigger-source bytes to datagram bytes 12 and 13.
    memcpy(&w_.pns_trigger_source, source, 2);
  }
  void TearDown() override {
    delete[] records_;
    delete[] ids_;
    delete[] scene_;
  }

  // Builds n records of 32 bytes filled with the repeating pattern 0x40..0x71, so a copied block
  // can be compared byte for byte. For n of 0 it still allocates one zeroed record, and the count
  // stays 0.
  void Records(int n) {
    delete[] records_;
    records_ = new uint8_t[32 * static_cast<size_t>(n > 0 ? n : 1)]();
    for (int i = 0; i < 32 * n; ++i) records_[i] = static_cast<uint8_t>(0x40 + i % 50);
    w_.trigger_records = records_;
    w_.trigger_record_count = static_cast<uint8_t>(n);
  }
  // The scene event: in the last record when there are records, else a block of its own.
  void Scene(uint8_t c1, uint8_t c2, std::vector<uint8_t> values) {
    // Source bytes 00 80 plus code 217 set to 1 switch the scene expansion on; SceneExpansion
    // shows that code 217 of 2 gives a plain build.
    const uint8_t source[2] = {0x00, 0x80};
    memcpy(&w_.pns_trigger_source, source, 2);
    w_.pns_code_217 = 1;
    uint8_t *s;
    if (w_.trigger_record_count > 0) {
      // With records, the scene is the first 25 bytes of the last record, so it overwrites that
      // record's pattern instead of adding a block.
      s = records_ + 32 * (w_.trigger_record_count - 1);
    } else {
      delete[] scene_;
      scene_ = new uint8_t[25]();
      s = scene_;
    }
    // Bytes 0-3 stay zero, 4 and 5 hold the two counts, and 6 to 24 hold up to 19 values; any
    // further values are dropped.
    memset(s, 0, 25);
    s[4] = c1;
    s[5] = c2;
    for (size_t i = 0; i < values.size() && i < 19; ++i) s[6 + i] = values[i];
    w_.scene_event = s;
  }

  int Build(uint8_t form, bool specific = false) {
    // Filling with 0xEE first lets ExpectZeroOutside prove that the builder zeroes every byte it
    // does not set. The result is the datagram length or -1, and 0x21 is the value read back at
    // byte 2.
    buf_.assign(kTxMsgSize, 0xEE);
    return BuildPnsRegistration(w_, form, specific, 0x21, buf_.data(), buf_.size());
  }
  std::string TextAt(size_t at) const { return std::string(reinterpret_cast<const char *>(buf_.data() + at)); }
  // Every byte outside the named ranges is zero.
  void ExpectZeroOutside(int len, const std::vector<std::pair<size_t, size_t>> &named) {
    // Bytes below 14 are checked one by one in the tests. Each named pair is a half-open range [a,
    // b).
    for (int i = 14; i < len; ++i) {
      bool inside = false;
      for (auto [a, b] : named) inside |= static_cast<size_t>(i) >= a && static_cast<size_t>(i) < b;
      if (inside) continue;
      EXPECT_EQ(buf_[static_cast<size_t>(i)], 0) << "byte " << i;
    }
  }

  INTERNAL_SOCK_T w_{};
  uint8_t *records_ = nullptr;
  uint8_t *ids_ = nullptr;
  uint8_t *scene_ = nullptr;
  Bytes buf_;
};

TEST_F(PnsFormTest, PlainAndSpecificForms) {
  for (bool specific : {false, true}) {
    SCOPED_TRACE(specific);
    const int len = Build(0, specific);
    // The plain form is 298 bytes, and byte 1 holds the length's low byte: 298 - 256 = 42, as 488
    // gives 232 and 433 gives 177 below.
    ASSERT_EQ(len, 298);
    EXPECT_EQ(buf_[1], 42);
    EXPECT_EQ(buf_[2], 0x21);
    // Byte 3 is the opcode: 1 for the plain form, 3 for the specific one.
    EXPECT_EQ(buf_[3], specific ? 3 : 1);
    EXPECT_EQ(buf_[4], 4);
    EXPECT_EQ(buf_[5], 0x88);
    EXPECT_EQ(Bytes(buf_.begin() + 6, buf_.begin() + 9), Bytes(kCamId, kCamId + 3));
    EXPECT_EQ(buf_[9], 1);
    EXPECT_EQ(buf_[12], 0x01);
    EXPECT_EQ(buf_[13], 0x02);
    EXPECT_EQ(TextAt(16), "device-token-1");
    EXPECT_EQ(TextAt(216), "admin");
    EXPECT_EQ(TextAt(236), "pw-secret");
    EXPECT_EQ(TextAt(256), "Porch");
    // The named ranges cover exactly the text without its terminator; for example "device-token-1"
    // is 14 characters, so it spans 16 to 30.
    ExpectZeroOutside(len, {{12, 14}, {16, 30}, {216, 221}, {236, 245}, {256, 261}});
    // The reply types are 136 for plain and 137 for specific; 136 is the 0x88 seen at byte 5.
    EXPECT_EQ(PnsReplyType(0, specific), specific ? 137u : 136u);
  }
}

TEST_F(PnsFormTest, HomeAutomationForms) {
  Records(2);
  int len = Build(1);
  // 488 = 424 + 2 × 32. The 424-byte base with no records is also used by the limits test.
  ASSERT_EQ(len, 488);
  EXPECT_EQ(buf_[1], 232);
  EXPECT_EQ(buf_[3], 1);
  EXPECT_EQ(buf_[4], 7);
  EXPECT_EQ(TextAt(16), "admin");
  EXPECT_EQ(TextAt(36), "pw-secret");
  EXPECT_EQ(TextAt(56), "device-token-1");
  EXPECT_EQ(TextAt(376), "Porch");
  // Form 1 puts 0x99 at byte 416, while form 2 leaves it 0 and uses opcode 7. Byte 417 is the
  // record count.
  EXPECT_EQ(buf_[416], 0x99);
  EXPECT_EQ(buf_[417], 2);
  EXPECT_EQ(Bytes(buf_.begin() + 420, buf_.begin() + 484), Bytes(records_, records_ + 64));
  ExpectZeroOutside(len, {{12, 14}, {16, 21}, {36, 45}, {56, 70}, {376, 381}, {416, 418}, {420, 484}});
  EXPECT_EQ(PnsReplyType(1, false), 164u);

  len = Build(2);
  ASSERT_EQ(len, 488);
  EXPECT_EQ(buf_[3], 7);
  EXPECT_EQ(buf_[416], 0);
  EXPECT_EQ(PnsReplyType(2, false), 164u) << "166 is answered with 164";

  const uint8_t ids[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ids_ = new uint8_t[9];
  memcpy(ids_, ids, 9);
  w_.pns_camid_list = ids_;
  w_.pns_camid_count = 3;
  // Three camera ids of three bytes each make nine bytes at 422..431, after code 252 at 420 and
  // the count at 421; 433 = 422 + 9 + 2.
  w_.pns_code_252 = 0x42;
  len = Build(3);
  ASSERT_EQ(len, 433);
  EXPECT_EQ(buf_[1], 177);
  EXPECT_EQ(buf_[3], 9);
  EXPECT_EQ(buf_[416], 0x99);
  EXPECT_EQ(buf_[417], 0);
  EXPECT_EQ(buf_[420], 0x42);
  EXPECT_EQ(buf_[421], 3);
  EXPECT_EQ(Bytes(buf_.begin() + 422, buf_.begin() + 431), Bytes(ids, ids + 9));
  EXPECT_EQ(PnsReplyType(3, false), 167u);
  EXPECT_EQ(Build(3, true), 433);
  // With the specific flag set, byte 3 becomes 3 even for form 3, whose own opcode is 9.
  EXPECT_EQ(buf_[3], 3) << "the specific form wins over the form's opcode";
}

TEST_F(PnsFormTest, SceneExpansion) {
  // Without records: at 420, maps at 425 and 457; value 9 sets bit 1 of byte 426.
  Records(0);
  // Each value v sets bit v % 8 of byte v / 8 in the 32-byte map at 425: 9 sets 0x02 in byte 426,
  // and 255 sets 0x80 in byte 456. With c2 of 1 the second map takes one value, again from byte 6,
  // so 9 also lands at 458.
  Scene(2, 1, {9, 255});
  int len = Build(1);
  // 493 = 424 + 69, made up of four 0x99 marker bytes, the c1 byte and two 32-byte maps.
  ASSERT_EQ(len, 493);
  EXPECT_EQ(buf_[1], 237);
  EXPECT_EQ(Bytes(buf_.begin() + 420, buf_.begin() + 424), (Bytes{0x99, 0x99, 0x99, 0x99}));
  EXPECT_EQ(buf_[424], 2);
  EXPECT_EQ(buf_[426], 0x02);
  EXPECT_EQ(buf_[425 + 31], 0x80) << "value 255: top bit of the last byte";
  EXPECT_EQ(buf_[457 + 1], 0x02) << "map 2 reads its one value from byte 6 too";
  EXPECT_EQ(buf_[457 + 31], 0);
  ExpectZeroOutside(len, {{12, 14}, {16, 21}, {36, 45}, {56, 70}, {376, 381}, {416, 419}, {420, 425}, {426, 427},
                          {456, 457}, {458, 459}});

  // With two records: over the last one, at 452; L = 493 + 64.
  Records(2);
  // With c1 of 1 and c2 of 0, only value 0 goes into map 1, and map 2 stays empty.
  Scene(1, 0, {0});
  len = Build(2);
  ASSERT_EQ(len, 557);
  // The first record is copied whole, and the expansion begins where the last record begins.
  EXPECT_EQ(Bytes(buf_.begin() + 420, buf_.begin() + 452), Bytes(records_, records_ + 32));
  EXPECT_EQ(Bytes(buf_.begin() + 452, buf_.begin() + 456), (Bytes{0x99, 0x99, 0x99, 0x99}));
  EXPECT_EQ(buf_[456], 1);
  EXPECT_EQ(buf_[457], 0x01) << "value 0: lowest bit of the first byte";

  // Code 217 other than 1: no expansion.
  w_.pns_code_217 = 2;
  // 488 = 424 + 64: both records are copied as plain records.
  EXPECT_EQ(Build(1), 424 + 64);
}

TEST_F(PnsFormTest, LimitsOnRecordsAndSceneValues) {
  struct Row {
    const char *name;
    int records;
    bool scene;
    uint8_t c1, c2;
    int want;
  };
  for (const Row &row : {Row{"33 records", 33, false, 0, 0, 424 + 32 * 33}, Row{"34 records", 34, false, 0, 0, -1},
                         Row{"31 with scene", 31, true, 1, 1, 493 + 32 * 31}, Row{"32 with scene", 32, true, 1, 1, -1},
                         Row{"c1 19", 1, true, 19, 0, 493 + 32}, Row{"c1 20", 1, true, 20, 0, -1},
                         Row{"c2 20", 0, true, 0, 20, -1}}) {
    SCOPED_TRACE(row.name);
    // The scene switch and source are reset for each row so that the previous row's scene does not
    // carry over.
    w_.pns_code_217 = 0;
    const uint8_t plain[2] = {0x01, 0x02};
    memcpy(&w_.pns_trigger_source, plain, 2);
    Records(row.records);
    if (row.scene) Scene(row.c1, row.c2, std::vector<uint8_t>(19, 7));
    const int len = Build(1);
    EXPECT_EQ(len, row.want);
    EXPECT_LE(len, kTxMsgSize);
  }
  // Records announced but missing, and a camera list announced but missing.
  w_.trigger_records = nullptr;
  w_.trigger_record_count = 1;
  EXPECT_EQ(Build(1), -1);
  w_.pns_camid_count = 2;
  w_.pns_camid_list = nullptr;
  EXPECT_EQ(Build(3), -1);
  // A buffer too small.
  uint8_t small[100];
  // 100 bytes is less than the 298 that even the plain form needs.
  EXPECT_EQ(BuildPnsRegistration(w_, 0, false, 1, small, sizeof small), -1);
}

TEST_F(PnsFormTest, SetBitKeepsValuesInsideThe32ByteMap) {
  uint8_t map[32] = {};
  // The duplicate 9 sets its bit only once, and 128 lands in bit 0 of byte 16; every uint8 value
  // falls inside the 256 bits.
  for (uint8_t v : {0, 9, 9, 128, 255}) SetBitIn32Bytes(map, v);
  Bytes want(32, 0);
  want[0] = 0x01;
  want[1] = 0x02;
  want[16] = 0x01;
  want[31] = 0x80;
  EXPECT_EQ(Bytes(map, map + 32), want);
}

TEST_F(PnsFormTest, PushServersComeFromTheSettingOrTheRendezvousServers) {
  Settings s;
  // Entries are comma-separated host[:port], and a missing port defaults to 27545. The refused
  // values below are text that is not an address, port 0, port 70000 and an empty port.
  s.set("push_servers", "127.0.0.21:4000, 127.0.0.22");
  SetCurrentSettings(s);
  uint32_t ip = 0;
  uint16_t port = 0;
  ASSERT_TRUE(PushServerAddress(0, &ip, &port));
  EXPECT_EQ(ip, inet_addr("127.0.0.21"));
  EXPECT_EQ(port, 4000);
  ASSERT_TRUE(PushServerAddress(1, &ip, &port));
  EXPECT_EQ(ip, inet_addr("127.0.0.22"));
  EXPECT_EQ(port, 27545);
  EXPECT_FALSE(PushServerAddress(2, &ip, &port)) << "a list of two names two servers";
  for (const char *bad : {"nonsense", "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:"}) {
    s.set("push_servers", bad);
    SetCurrentSettings(s);
    EXPECT_FALSE(PushServerAddress(0, &ip, &port)) << bad;
  }
  // Unset: the rendezvous servers' addresses at the push port; none when those are unset too.
  SetCurrentSettings(Settings());
  // p2pd_static_ip is global, so it is saved and restored for other tests. Index i reads entry i,
  // and an all-zero table yields no server.
  const uint32_t saved[3] = {p2pd_static_ip[0], p2pd_static_ip[1], p2pd_static_ip[2]};
  p2pd_static_ip[0] = p2pd_static_ip[1] = p2pd_static_ip[2] = 0;
  EXPECT_FALSE(PushServerAddress(0, &ip, &port));
  p2pd_static_ip[1] = inet_addr("127.0.0.12");
  ASSERT_TRUE(PushServerAddress(1, &ip, &port));
  EXPECT_EQ(ip, inet_addr("127.0.0.12"));
  EXPECT_EQ(port, 27545);
  for (int i = 0; i < 3; ++i) p2pd_static_ip[i] = saved[i];
}

TEST_F(PnsFormTest, ReplyBytes) {
  // The receiver binds to loopback port 0, and getsockname then fetches the port the kernel chose.
  const int from = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int to_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(to_fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  socklen_t n = sizeof to;
  getsockname(to_fd, reinterpret_cast<sockaddr *>(&to), &n);
  // Waits up to 500 ms and returns an empty vector on timeout, so a lost reply fails the
  // comparison instead of blocking.
  auto receive = [&] {
    Bytes b(600);
    pollfd p{to_fd, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) return Bytes{};
    b.resize(static_cast<size_t>(recv(to_fd, b.data(), b.size(), 0)));
    return b;
  };
  // 30 bytes go out. Byte 3 is 0x1A = 30 - 4, byte 5 is the type 0x88 = 136, byte 8 is the 7, byte
  // 11 is the third argument and byte 14 is the fifth. The camera id follows as nine digits.
  ASSERT_EQ(SendPNSReply2OSR(nullptr, from, &to, 136, 7, 0, 0, 0x02, kCamId), 30);
  EXPECT_EQ(receive(), (Bytes{0xAB, 0xCD, 0x00, 0x1A, 0x01, 0x88, 0x01, 0x01, 0x07, 0x09, 0x01, 0x00, 0xE2, 0x01, 0x02,
                              0x02, 0x0A, '1',  '2',  '3',  '0',  '4',  '5',  '2',  '5',  '6',  0x00, 0xFE, 0x01, 0x00}));
  // A fourth argument of 24 adds the bytes 0A 01 18, so the reply grows to 33 bytes and byte 3
  // becomes 0x1D.
  ASSERT_EQ(SendPNSReply2OSR(nullptr, from, &to, 164, 7, 1, 24, 0x07, kCamId), 33);
  EXPECT_EQ(receive(), (Bytes{0xAB, 0xCD, 0x00, 0x1D, 0x01, 0xA4, 0x01, 0x01, 0x07, 0x09, 0x01, 0x01, 0xE2, 0x01, 0x07,
                              0x0A, 0x01, 0x18, 0x02, 0x0A, '1',  '2',  '3',  '0',  '4',  '5',  '2',  '5',  '6',  0x00,
                              0xFE, 0x01, 0x00}));
  close(from);
  close(to_fd);
}

}  // namespace
