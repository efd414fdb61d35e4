// The LAN search's pure parts: the answer reader by length, the list's update rules and cap, the
// report's records and its size bound, and the search request's bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/camera_datagram.h"
#include "lan_camera.h"
#include "lookup/lan_search.h"
#include "local_message.h"
#include "traversal/nic_info.h"
#include "wsqc/ip_text.h"
#include "wsqc/engine_state.h"

namespace {

using nettest::Ip;

class LanSearchForms : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    CleanAutoSearchList();
    std::lock_guard<std::mutex> lock(NicTableMutex());
    nic_info[0] = NIC_INFO_T{};
    nic_info[0].ip_addr = Ip("192.168.7.10");
    nic_info[0].netmask = Ip("255.255.255.0");
    nic_info[0].subnet = Ip("192.168.7.0");
    nic_info[0].broadcast_addr = Ip("192.168.7.255");
    nic_count.store(1);
  }
  void TearDown() override {
    CleanAutoSearchList();
    std::lock_guard<std::mutex> lock(NicTableMutex());
    nic_info[0] = NIC_INFO_T{};
    nic_count.store(0);
  }

  static int Take(const peer::LanAnswer &a, const char *from = "192.168.7.20") {
    const peer::Bytes b = peer::LanAnswerBytes(a);
    return TakeAutoSearchAnswer(b.data(), b.size(), Ip(from));
  }
  static std::string Record(size_t i) {
    const std::vector<AUTO_SEARCH_ENTRY_T> list = AutoSearchListSnapshot();
    if (i >= list.size()) return "<none>";
    char text[128];
    EXPECT_GT(FormatAutoSearchRecord(list[i], text, sizeof text), 0);
    return text;
  }
};

TEST_F(LanSearchForms, WhatAnAnswerCarriesDependsOnItsLength) {
  struct Row {
    size_t length;
    int result;
    bool bits;
    bool versions;
  };
  const Row rows[] = {{84, AS_TAKEN, true, true},   {83, AS_TAKEN, true, false}, {72, AS_TAKEN, true, false},
                      {71, AS_TAKEN, false, false}, {51, AS_TAKEN, false, false}, {50, AS_SHORT, false, false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.length);
    CleanAutoSearchList();
    peer::LanAnswer a;
    a.length = row.length;
    a.bits = {9, 8, 7, 6, 5, 4, 3};
    a.fw_version = 0x01020304;
    a.config_version = 77;
    a.client_model_id = {'O', 'S', 'T', '1'};
    ASSERT_EQ(Take(a), row.result);
    if (row.result != AS_TAKEN) {
      EXPECT_EQ(AutoSearchListSize(), 0u);
      continue;
    }
    CAMID_ON_P2PD_T rec{};
    ASSERT_EQ(GetIPFromAutoSearchList(a.cam_id.data(), &rec), Ip("192.168.7.20"));
    EXPECT_EQ(rec.function_bits[0], row.bits ? 9 : 0);
    EXPECT_EQ(rec.fw_version, row.versions ? 0x01020304u : 0u);
    EXPECT_EQ(rec.config_version, row.versions ? 77u : 0u);
    EXPECT_EQ(std::string(rec.client_model_id), row.versions ? "OST1" : "");
  }
}

TEST_F(LanSearchForms, AnswersThatAreDroppedChangeNothing) {
  peer::LanAnswer a;
  peer::LanAnswer notice = a;
  notice.op = 3;
  EXPECT_EQ(Take(notice), AS_NOT_AN_ANSWER) << "a notice carrying a password never joins the list";
  EXPECT_EQ(Take(a, "192.168.8.20"), AS_OTHER_SUBNET);
  EXPECT_EQ(AutoSearchListSize(), 0u);
  EXPECT_EQ(TakeAutoSearchAnswer(nullptr, 84, Ip("192.168.7.20")), AS_SHORT);
}

TEST_F(LanSearchForms, ModeAndAddressFollowTheNon88Answer) {
  struct Step {
    uint8_t mode;
    const char *from;
  };
  struct Row {
    const char *name;
    bool second_camera_first;  // the camera is a later entry, not the first
    std::vector<Step> steps;
    int mode;
    const char *ip;
  };
  const Row rows[] = {
      {"0x88 then 0x77, first entry", false, {{0x88, "192.168.7.20"}, {0x77, "192.168.7.21"}}, 1, "192.168.7.21"},
      {"0x77 first is kept, first entry", false, {{0x77, "192.168.7.20"}, {0x88, "192.168.7.21"}}, 1, "192.168.7.20"},
      {"0x88 then 0x77, later entry", true, {{0x88, "192.168.7.20"}, {0x77, "192.168.7.21"}}, 1, "192.168.7.21"},
      {"0x77 then 0x88, later entry: mode kept, address taken", true,
       {{0x77, "192.168.7.20"}, {0x88, "192.168.7.21"}}, 1, "192.168.7.21"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    CleanAutoSearchList();
    if (row.second_camera_first) {
      peer::LanAnswer other;
      other.cam_id = {5, 5, 5};
      ASSERT_EQ(Take(other, "192.168.7.99"), AS_TAKEN);
    }
    peer::LanAnswer a;
    for (const Step &s : row.steps) {
      a.mode = s.mode;
      ASSERT_EQ(Take(a, s.from), AS_TAKEN);
    }
    const std::vector<AUTO_SEARCH_ENTRY_T> list = AutoSearchListSnapshot();
    const AUTO_SEARCH_ENTRY_T &e = list.back();
    EXPECT_EQ(e.mode, row.mode);
    EXPECT_EQ(e.ip, Ip(row.ip));
  }
}

TEST_F(LanSearchForms, EmptyNamesAndTheGoldenRecord) {
  peer::LanAnswer first;
  first.name = "";
  ASSERT_EQ(Take(first), AS_TAKEN);
  peer::LanAnswer later;
  later.name = "";
  later.cam_id = {0, 0, 8};
  ASSERT_EQ(Take(later, "192.168.7.30"), AS_TAKEN);
  peer::LanAnswer named;
  named.cam_id = {0, 0, 9};
  ASSERT_EQ(Take(named, "192.168.7.31"), AS_TAKEN);
  EXPECT_EQ(Record(0), "123045256-192.168.7.20-UnknownModel-80-1-5-53-0- 1 2 0 0 0 0 0");
  EXPECT_EQ(Record(1), "001001009-192.168.7.30--80-1-5-53-0- 1 2 0 0 0 0 0") << "two '-' in a row";
  EXPECT_EQ(Record(2), "001001010-192.168.7.31-N-80-1-5-53-0- 1 2 0 0 0 0 0");
}

TEST_F(LanSearchForms, FunctionVersionAndBitsAsTheRecordShowsThem) {
  struct Row {
    uint8_t fv, fv2;
    std::array<uint8_t, 7> bits;
    const char *tail;
  };
  const Row rows[] = {
      {0x35, 0x44, {0x9A, 0x05, 0, 0, 0, 0, 0xFF}, "-68-0-9a 5 0 0 0 0ff"},  // 0x44: valid nibbles, >= 0x33
      {0x35, 0x22, {0, 0, 0, 0, 0, 0, 0}, "-53-0- 0 0 0 0 0 0 0"},          // 0x22 is below 0x33
      {0x35, 0x45, {0x10, 0, 0, 0, 0, 0, 0}, "-53-0-10 0 0 0 0 0 0"},       // unequal nibbles
  };
  for (const Row &row : rows) {
    CleanAutoSearchList();
    peer::LanAnswer a;
    a.function_version = row.fv;
    a.function_version2 = row.fv2;
    a.bits = row.bits;
    ASSERT_EQ(Take(a), AS_TAKEN);
    const std::string rec = Record(0);
    EXPECT_EQ(rec.substr(rec.size() - strlen(row.tail)), row.tail) << rec;
  }
}

TEST_F(LanSearchForms, TheListStopsAt256AndTheReportStaysWithinItsBound) {
  for (int i = 0; i < 300; ++i) {
    peer::LanAnswer a;
    a.cam_id = {static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i % 256), 200};
    a.name = std::string(20, static_cast<char>('a' + i % 26));
    a.web_port = 65535;
    a.model_id = 255;
    a.function_version = 255;
    a.usage = 255;
    a.bits = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Take(a, "192.168.7.255");
  }
  EXPECT_EQ(AutoSearchListSize(), kAutoSearchListMax);
  uint8_t buf[3000];
  const int n = BuildAutoSearchReply(buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_LE(static_cast<size_t>(n), kAutoSearchReportLimit);
  auto m = peer::ParseLocalMessage(peer::Bytes(buf, buf + n));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->U8(9), 0);
  size_t records = 0;
  for (const peer::LocalTlv &t : m->tlvs) {
    if (t.type != 12) continue;
    ++records;
    const std::string text(reinterpret_cast<const char *>(t.value.data()));
    // Every record whole: twenty-character name and the widest values.
    EXPECT_EQ(text.size(), 9u + 1 + 13 + 1 + 20 + 1 + 5 + 1 + 1 + 4 + 4 + 4 + 1 + 14) << text;
  }
  EXPECT_GT(records, 20u);
  EXPECT_LT(records, 256u);
  EXPECT_EQ(peer::Bytes(buf + n - 3, buf + n), peer::Bytes({0xFE, 0x01, 0x00})) << "closed";
}

TEST_F(LanSearchForms, AnEmptyListReportsNoCamera) {
  uint8_t buf[3000];
  const int n = BuildAutoSearchReply(buf, sizeof buf);
  EXPECT_EQ(peer::Bytes(buf, buf + n), peer::Bytes({0xAB, 0xCD, 0x00, 0x08, 0x01, 0x10, 0x09, 0x01, 0x01, 0xFE, 0x01, 0x00}));
}

// The host has left the network its cameras were found on (no interface is left to search on):
// the search finds nothing, and the list no longer names the old addresses a play would aim at.
TEST_F(LanSearchForms, ASearchWithNoInterfaceLeavesNoCameraListed) {
  peer::LanAnswer a;
  a.length = 84;
  ASSERT_EQ(Take(a), AS_TAKEN);
  ASSERT_EQ(AutoSearchListSize(), 1u);
  {
    std::lock_guard<std::mutex> lock(NicTableMutex());
    nic_count.store(0);
  }
  GoAutoSearch(nullptr, nullptr, nullptr);
  EXPECT_EQ(AutoSearchListSize(), 0u);
  EXPECT_FALSE(AutoSearchRunning());
}

TEST_F(LanSearchForms, SearchRequestBytes) {
  AUTO_SEARCH_REQUEST_T r{};
  r.key = 0x42;
  r.seq = 9;
  r.netmask = Ip("255.255.255.0");
  r.gateway = Ip("192.168.7.1");
  const uint8_t osr[4] = {1, 2, 3, 4};
  memcpy(r.osr_id, osr, 4);
  r.year_since_2000 = 26;
  r.month = 12;
  r.day = 31;
  r.hour = 23;
  r.minute = 59;
  r.second = 58;
  uint8_t out[84];
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(auto_search_request_write(out, 83, &r), -1);
  ASSERT_EQ(auto_search_request_write(out, sizeof out, &r), 84);
  peer::Bytes expect(84, 0);
  expect[0] = 0x42;
  expect[1] = 84;
  expect[2] = 9;
  expect[3] = 1;
  expect[4] = 1;
  expect[5] = 0x88;
  const uint8_t tail[] = {255, 255, 255, 0, 192, 168, 7, 1, 1, 2, 3, 4, 0, 0, 0, 0, 26, 12, 31, 23, 59, 58};
  memcpy(expect.data() + 36, tail, sizeof tail);
  EXPECT_EQ(peer::Bytes(out, out + 84), expect);
}

}  // namespace
