// The pure parts of the lookup and the channel opening: the wire forms and their length checks, the
// server port walk, and the NAT classification from mapped-port samples.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "traversal/wan_port.h"
#include "base/config.h"
#include "lookup/rendezvous.h"
#include "core/sock_table.h"

namespace {

// Builds a locate reply of n bytes with known values at fixed places: byte 5 is the sender, bytes
// 9 to 12 the camera address in network order, byte 25 the model, and byte 26 packs the UPnP bit
// below a reason of 4 (1 | 4 << 1 = 9). Function bits start at byte 33. Only from 60 bytes on come
// the little-endian firmware version at 44, the config version at 48 and the client model text at
// 52.
std::vector<uint8_t> LocateAnswer(size_t n) {
  std::vector<uint8_t> d(n, 0);
  d[3] = 200;
  d[5] = 0x99;
  d[6] = 1;
  d[7] = 2;
  d[8] = 3;
  const uint8_t ip[4] = {10, 0, 0, 7};
  memcpy(d.data() + 9, ip, 4);
  d[16] = 0x2C;  // 300 seconds, little-endian
  d[17] = 0x01;
  d[24] = 3;
  d[25] = 26;
  d[26] = 1 | (4 << 1);
  d[27] = 0x44;
  d[32] = 3;
  // The loop stops two bytes short of n. Every caller here passes at least 60 bytes, so all seven
  // bytes 0xA0 to 0xA6 are always set.
  for (int i = 0; i < 7 && 33 + i + 2 < static_cast<int>(n); ++i) d[33 + i] = static_cast<uint8_t>(0xA0 + i);
  if (n >= 60) {
    d[44] = 0x78;
    d[45] = 0x56;
    d[46] = 0x34;
    d[47] = 0x12;
    d[48] = 9;
    memcpy(d.data() + 52, "OSTX", 4);
  }
  return d;
}

TEST(LocateReplyForm, LengthDecidesWhatIsRead) {
  struct Row {
    size_t length;
    int rv;
    bool bits;
    bool versions;
  };
  // Each row gives the length handed to the reader and what it must report. Under 35 bytes fails
  // with -1, from 35 the base fields parse, from 48 the function bits are present and from 60 the
  // versions.
  const Row rows[] = {{0, -1, false, false},  {34, -1, false, false}, {35, 0, false, false},
                      {40, 0, false, false},  {47, 0, false, false},  {48, 0, true, false},
                      {59, 0, true, false},   {60, 0, true, true},    {200, 0, true, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.length);
    // The buffer always holds the full 60-byte answer, so the flags prove the reader judges by the
    // length it is given, not by what lies past it.
    std::vector<uint8_t> d = LocateAnswer(std::max<size_t>(row.length, 60));
    LOCATE_REPLY_T r{};
    ASSERT_EQ(locate_reply_read(d.data(), row.length, &r), row.rv);
    if (row.rv != 0) continue;
    EXPECT_EQ(r.sender, 0x99);
    EXPECT_EQ(r.updated_time, 300u);
    EXPECT_EQ(r.upnp, 1);
    EXPECT_EQ(r.not_allowed_reason, 4);
    EXPECT_EQ(r.model_id, 26);
    EXPECT_EQ(r.register_group, 3);
    EXPECT_EQ(ntohl(r.cam_ip), 0x0A000007u);
    EXPECT_EQ(r.has_function_bits, row.bits);
    EXPECT_EQ(r.has_versions, row.versions);
    if (row.bits) {
      EXPECT_EQ(r.function_bits[6], 0xA6);
    }
    if (row.versions) {
      EXPECT_EQ(r.fw_version, 0x12345678u);
      EXPECT_EQ(r.config_version, 9u);
      EXPECT_STREQ(r.client_model_id, "OSTX");
    }
  }
  // Null input and output are refused with the same -1 as a short reply.
  EXPECT_EQ(locate_reply_read(nullptr, 60, nullptr), -1);
}

TEST(LocateRequestForm, NamedBytesOnlyTheRestZero) {
  uint8_t buf[80];
  // Filling with 0xEE first makes every zero checked below a byte the writer wrote. It also lets
  // byte 60 show that the writer stopped at the end of the 60-byte form.
  memset(buf, 0xEE, sizeof buf);
  const uint8_t id[3] = {122, 44, 255};
  // A 59-byte buffer, one byte short of the form, is refused with -1.
  ASSERT_EQ(locate_request_write(buf, 59, id, 7), -1);
  ASSERT_EQ(locate_request_write(buf, sizeof buf, id, 7), 60);
  EXPECT_EQ(buf[1], 60);
  EXPECT_EQ(buf[2], 7);
  EXPECT_EQ(buf[3], 200);
  EXPECT_EQ(buf[4], 3);
  EXPECT_EQ(buf[5], 0x88);
  EXPECT_EQ(memcmp(buf + 6, id, 3), 0);
  EXPECT_EQ(buf[32], 3);
  for (int i = 9; i < 60; ++i) {
    if (i != 32) {
      EXPECT_EQ(buf[i], 0) << i;
    }
  }
  EXPECT_EQ(buf[60], 0xEE) << "nothing written past the form";
}

TEST(PortInfoForm, WriteThenReadAndTheShortForms) {
  P2P_PORT_INFO_FORMAT_T in{};
  in.key = 0x5A;
  in.seq = 9;
  in.op = PORT_INFO_RESP_OP;
  in.version = 1;
  in.sender = 0x77;
  in.cam_id[0] = 4;
  in.lan_ip = htonl(0xC0A80105);
  in.lan_port = 20000;
  in.wan_ip = htonl(0x01020304);
  in.wan_port = 30001;
  in.nat_type = 4;
  in.port_step = 1;
  memcpy(in.osr_id, "\x01\x02\x03\x04", 4);
  in.function_version = 0x44;
  // Port info needs 44 bytes, and 43 fails with -1. Ports are written high byte first, so lan_port
  // 20000 puts 0x4E at byte 13, and port_step lands at byte 29.
  uint8_t buf[44];
  ASSERT_EQ(port_info_write(buf, 43, &in), -1);
  ASSERT_EQ(port_info_write(buf, sizeof buf, &in), 44);
  EXPECT_EQ(buf[13], 20000 >> 8) << "ports travel big-endian";
  EXPECT_EQ(buf[29], 1);
  P2P_PORT_INFO_FORMAT_T out{};
  ASSERT_EQ(port_info_read(buf, 44, &out), 0);
  EXPECT_EQ(out.lan_ip, in.lan_ip);
  EXPECT_EQ(out.lan_port, 20000);
  EXPECT_EQ(out.wan_ip, in.wan_ip);
  EXPECT_EQ(out.wan_port, 30001);
  EXPECT_EQ(out.nat_type, 4);
  EXPECT_EQ(out.port_step, 1);
  EXPECT_EQ(memcmp(out.osr_id, in.osr_id, 4), 0);
  EXPECT_EQ(out.function_version, 0x44);

  struct Row {
    uint8_t op;
    size_t length;
    int rv;
  };
  // The reader's minimum depends on the kind at byte 3. A port info answer fails with -1 at 35
  // bytes and -2 at 40, and parses at 41; a reject parses from 36.
  const Row rows[] = {{PORT_INFO_RESP_OP, 35, -1}, {PORT_INFO_RESP_OP, 40, -2}, {PORT_INFO_RESP_OP, 41, 0},
                      {PORT_QUERY_REJECT_OP, 35, -1}, {PORT_QUERY_REJECT_OP, 36, 0}};
  for (const Row &row : rows) {
    buf[3] = row.op;
    P2P_PORT_INFO_FORMAT_T r{};
    EXPECT_EQ(port_info_read(buf, row.length, &r), row.rv) << int(row.op) << " / " << row.length;
  }
}

TEST(WanInfoForm, OnlyTheAnswerToOurSequence) {
  uint8_t req[28];
  // The request is 28 bytes: byte 3 is 6, byte 5 is 0x88, and bytes 6 to 27 stay zero.
  ASSERT_EQ(wan_info_request_write(req, sizeof req, 0x31), 28);
  EXPECT_EQ(req[3], 6);
  EXPECT_EQ(req[5], 0x88);
  for (int i = 6; i < 28; ++i) EXPECT_EQ(req[i], 0);
  // A matching answer: byte 2 echoes sequence 0x31, byte 3 is 7 and byte 5 is 0x99. The address
  // follows at 6, then port 0x9C40 = 40000, big-endian, at 10.
  uint8_t ans[28] = {};
  ans[2] = 0x31;
  ans[3] = 7;
  ans[5] = 0x99;
  const uint8_t ip[4] = {127, 0, 0, 1};
  memcpy(ans + 6, ip, 4);
  ans[10] = 0x9C;
  ans[11] = 0x40;
  struct Row {
    const char *name;
    int at;
    uint8_t value;
    size_t length;
    int rv;
  };
  // Rows with at 0 and value ans[0] leave the answer unchanged and vary only the length: 14 bytes
  // is the shortest accepted, 13 gives -1. Each other row changes one byte, and any of these
  // mismatches gives -2.
  const Row rows[] = {{"valid", 0, ans[0], 28, 0},        {"shortest", 0, ans[0], 14, 0},
                      {"short", 0, ans[0], 13, -1},       {"other sequence", 2, 0x32, 28, -2},
                      {"our own request", 3, 6, 28, -2}, {"not from a server", 5, 0x88, 28, -2}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t d[28];
    memcpy(d, ans, sizeof d);
    d[row.at] = row.value;
    WAN_INFO_T w{};
    ASSERT_EQ(wan_info_read(d, row.length, 0x31, &w), row.rv);
    if (row.rv == 0) {
      EXPECT_EQ(ntohl(w.ip), 0x7F000001u);
      EXPECT_EQ(ntohs(w.port), 40000);
    }
  }
}

TEST(ModelReplyForm, TheModelByteOnlyWhenTheDatagramReachesIt) {
  // 10 bytes is refused with -1. A 101-byte reply parses without a model; only at 102 bytes is
  // has_model set, with the 42 stored at byte 99.
  std::vector<uint8_t> d(112, 0);
  d[3] = 17;
  d[5] = 0x77;
  d[99] = 42;
  MODEL_REPLY_T r{};
  EXPECT_EQ(model_reply_read(d.data(), 10, &r), -1);
  ASSERT_EQ(model_reply_read(d.data(), 101, &r), 0);
  EXPECT_FALSE(r.has_model);
  ASSERT_EQ(model_reply_read(d.data(), 102, &r), 0);
  EXPECT_TRUE(r.has_model);
  EXPECT_EQ(r.model_id, 42);
  uint8_t q[112];
  const uint8_t id[3] = {1, 2, 3};
  // The query is 112 bytes, with its length at byte 1, 16 at byte 3 and 1 at byte 4.
  ASSERT_EQ(model_query_write(q, sizeof q, id, 5), 112);
  EXPECT_EQ(q[1], 112);
  EXPECT_EQ(q[3], 16);
  EXPECT_EQ(q[4], 1);
  for (int i = 9; i < 112; ++i) EXPECT_EQ(q[i], 0) << "no OSR ID, nothing else";
}

TEST(ServerPorts, MoveToTheNextPortOfTheConfiguredList) {
  struct Row {
    const char *ports;  // setting; "" = default
    uint16_t from;
    int rv;
    uint16_t to;
  };
  // With the default list a port moves to the next one, 27540 to 123 to 161 to 53. From the last
  // port the call returns -1 and leaves the port as it was. A port not in the list returns -2,
  // also unchanged. A configured "4000,4001" walks the same way.
  const Row rows[] = {{"", 27540, 0, 123}, {"", 123, 0, 161},  {"", 161, 0, 53},        {"", 53, -1, 53},
                      {"", 9999, -2, 9999}, {"4000,4001", 4000, 0, 4001}, {"4000,4001", 4001, -1, 4001}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.ports) + " from " + std::to_string(row.from));
    Settings s;
    if (*row.ports) {
      ASSERT_TRUE(s.set("rendezvous_ports", row.ports));
    }
    // The port list is taken from the current settings only when LoadRendezvousPorts runs, so each
    // row sets the settings and then loads.
    SetCurrentSettings(s);
    LoadRendezvousPorts();
    SOCKFD_INFO_NAME slot{};
    slot.peer_addr.sin_port = htons(row.from);
    EXPECT_EQ(Move2NextP2PdPort(&slot), row.rv);
    EXPECT_EQ(ntohs(slot.peer_addr.sin_port), row.to);
  }
  // Restores the default settings and list so later tests do not walk this test's last list.
  SetCurrentSettings(Settings());
  LoadRendezvousPorts();
}

TEST(NatPrediction, SamplesClassifyAsTheirPattern) {
  struct Row {
    const char *name;
    std::vector<uint16_t> row0, row1, row2;
    int type;
    uint16_t port;  // 0xFFFF: left as it was
    uint16_t step;
  };
  const uint16_t local = 7000;
  const std::vector<uint16_t> test_ports = {20000, 20002, 20004, 20006};
  // Twelve samples per row, three runs of four. Each row gives the type returned and stored, the
  // predicted wan_port and the step. A steady 6000 gives type 3, step 0. A second run fixed at
  // 6001 gives type 5 and local + 1024 = 8024. 1000, 1002, 1004, 1006 gives type 1, predicting
  // 1008 with step 2. 2000 falling by ten gives type 2 and 1960.
  const Row rows[] = {
      {"one mapping for every destination", {6000, 6000, 6000, 6000}, {6000, 6000, 6000, 6000}, {1, 2, 3, 4}, 3,
       6000, 0},
      {"one mapping, second port unanswered", {6000, 0, 6000, 6000}, {0, 0, 0, 0}, {1, 2, 3, 4}, 3, 6000, 0},
      {"mapping per destination port", {6000, 6000, 6000, 6000}, {6001, 6001, 6001, 6001}, {1, 2, 3, 4}, 5,
       local + 1024, 0},
      {"rising by two", {1000, 1002, 1004, 1006}, {1, 2, 3, 4}, {1, 2, 3, 4}, 1, 1008, 2},
      {"rising onto a port already seen", {1000, 1002, 1004, 1006}, {1, 2, 3, 4}, {1008, 2, 3, 4}, 1, 1009, 2},
      {"falling by ten", {2000, 1990, 1980, 1970}, {1, 2, 3, 4}, {1, 2, 3, 4}, 2, 1960, 10},
      {"test sockets keep their ports", {3000, 3100, 3050, 3000}, {1, 2, 3, 4}, {20000, 0, 20004, 20006}, 6, 0xFFFF,
       0},
      {"rising with repeats", {1000, 1000, 1002, 1002}, {1, 2, 3, 4}, {5, 6, 7, 8}, 1, 1002, 1},
      {"scattered", {1000, 5000, 1010, 5020}, {1, 2, 3, 4}, {5, 6, 7, 8}, 4, 1005, 4005},
      {"no pattern, narrow spread", {1000, 1020, 1010, 1030}, {1, 2, 3, 4}, {5, 6, 7, 8}, 0, 1030, 1},
      {"equal samples, second port scattered", {6000, 6000, 6000, 6000}, {6001, 6003, 6001, 6001}, {5, 6, 7, 8}, 0,
       6000, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint16_t> samples = row.row0;
    samples.insert(samples.end(), row.row1.begin(), row.row1.end());
    samples.insert(samples.end(), row.row2.begin(), row.row2.end());
    P2P_PORT_INFO_FORMAT_T out{};
    // The sentinels show which fields the call writes; the test-socket row expects wan_port still
    // 0xFFFF.
    out.wan_port = 0xFFFF;
    out.nat_type = 0xEE;
    EXPECT_EQ(predict_the_cam_wan_port(&out, 4, 3478, samples.data(), local, test_ports.data()), row.type);
    EXPECT_EQ(out.nat_type, row.type);
    EXPECT_EQ(out.wan_port, row.port);
    EXPECT_EQ(out.port_step, row.step);
  }
  P2P_PORT_INFO_FORMAT_T out{};
  out.nat_type = 0xEE;
  // With 0 in place of 4 and null arrays, the call returns 0 and still writes nat_type 0.
  EXPECT_EQ(predict_the_cam_wan_port(&out, 0, 3478, nullptr, local, nullptr), 0) << "no samples at all";
  EXPECT_EQ(out.nat_type, 0);
}

}  // namespace
