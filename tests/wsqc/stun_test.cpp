// The STUN client: the answer reader, a sampling pass against fake servers on 127.0.0.x, the
// server list and the STUN-list answer reader.
#include "traversal/stun.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/P2Pc.h"
#include "camera/channel_open.h"
#include "traversal/wan_port.h"
#include "base/config.h"
#include "fake_stun.h"
#include "traversal/nic_info.h"
#include "core/p2pc_utility.h"
#include "peer_net.h"
#include "wsqc/engine_state.h"

namespace {

using peer::Bytes;
using peer::StunForm;

// Builds a 16-byte transaction id that counts up from seed, so Id(1) is 1, 2, …, 16. The uint8_t
// arithmetic wraps, so seed 250 gives 250 … 255, 0 … 9.
std::array<uint8_t, 16> Id(uint8_t seed) {
  std::array<uint8_t, 16> id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(seed + i);
  return id;
}

// ---- parse_stun_msg ----

struct ParseCase {
  // Rows for the parse table. mapped and type are checked only when result is 1, because the loop
  // skips rejected datagrams before reading msg.
  const char *name;
  Bytes bytes;
  int result;
  bool mapped;
  uint16_t type;
};

// Starts from a request-form StunAnswer so a header and transaction id are present. It then
// overwrites the type in bytes 0-1 and sets the length in bytes 2-3 to the size of the appended
// body.
Bytes Raw(uint16_t type, std::initializer_list<uint8_t> body) {
  Bytes b = peer::StunAnswer(Id(1), peer::Endpoint::Of("1.2.3.4", 5), StunForm::kRequestType);
  // Big-endian type: 0x0101 puts 0x01 in both b[0] and b[1].
  b[0] = static_cast<uint8_t>(type >> 8);
  b[1] = static_cast<uint8_t>(type);
  b.insert(b.end(), body.begin(), body.end());
  // The length field counts only body. The eight-byte body {0, 1, 0, 12, 0, 1, 0x12, 0x34} writes
  // 0, 8, while that body's own attribute claims 12 bytes.
  b[2] = static_cast<uint8_t>(body.size() >> 8);
  b[3] = static_cast<uint8_t>(body.size());
  return b;
}

TEST(ParseStunMsg, Table) {
  const peer::Endpoint m = peer::Endpoint::Of("11.77.0.1", 40123);
  std::vector<ParseCase> cases = {
      {"mapped address", peer::StunAnswer(Id(1), m, StunForm::kMapped), 1, true, STUN_BINDING_RESPONSE},
      {"xor-mapped first", peer::StunAnswer(Id(1), m, StunForm::kXorFirst), 1, true, STUN_BINDING_RESPONSE},
      {"padded software and integrity", peer::StunAnswer(Id(1), m, StunForm::kPadded), 1, true,
       STUN_BINDING_RESPONSE},
      {"unknown mandatory attribute ends the walk", peer::StunAnswer(Id(1), m, StunForm::kUnknownMandatory), 1,
       false, STUN_BINDING_RESPONSE},
      {"error response", peer::StunAnswer(Id(1), m, StunForm::kErrorResponse), 1, false,
       STUN_BINDING_ERROR_RESPONSE},
      {"request type", peer::StunAnswer(Id(1), m, StunForm::kRequestType), -1, false, 0},
      {"22 bytes, length field 2", peer::StunAnswer(Id(1), m, StunForm::kShort22), 1, false, STUN_BINDING_RESPONSE},
      {"19 bytes", Bytes(19, 0), -1, false, 0},
      {"unknown message type", Raw(0x0200, {}), -1, false, 0},
      {"shared secret request", Raw(0x0002, {}), -1, false, 0},
      {"attribute longer than the body", Raw(0x0101, {0, 1, 0, 12, 0, 1, 0x12, 0x34}), 1, false,
       STUN_BINDING_RESPONSE},
      {"address of family 2", Raw(0x0101, {0, 1, 0, 8, 0, 2, 0x12, 0x34, 1, 2, 3, 4}), 1, false,
       STUN_BINDING_RESPONSE},
      {"address of length 4", Raw(0x0101, {0, 1, 0, 4, 0, 1, 0x12, 0x34}), 1, false, STUN_BINDING_RESPONSE},
      {"header only", Raw(0x0101, {}), 1, false, STUN_BINDING_RESPONSE},
  };
  // A length field that disagrees with the datagram.
  Bytes bad_len = peer::StunAnswer(Id(1), m, StunForm::kMapped);
  // Raises the low byte of the length field by four, so the header claims four bytes the datagram
  // does not carry.
  bad_len[3] += 4;
  cases.push_back({"length field beyond the datagram", bad_len, -1, false, 0});

  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.name);
    STUN_MSG_T msg;
    EXPECT_EQ(parse_stun_msg(c.bytes.data(), static_cast<int>(c.bytes.size()), &msg), c.result);
    // A rejected datagram leaves msg unspecified, so its fields are compared only after a result
    // of 1.
    if (c.result != 1) continue;
    EXPECT_EQ(msg.hdr.msg_type, c.type);
    EXPECT_EQ(msg.mapped_address.present, c.mapped);
    if (c.mapped) {
      EXPECT_EQ(msg.mapped_address.port, 40123);
      // The parser's address is compared in host order, so the Endpoint's ip is passed through
      // ntohl first.
      EXPECT_EQ(msg.mapped_address.ip, ntohl(m.ip));
    }
  }
  // The error code is checked apart from the table, because ParseCase has no field for it. An
  // error response still parses with result 1.
  STUN_MSG_T msg;
  const Bytes err = peer::StunAnswer(Id(1), m, StunForm::kErrorResponse);
  ASSERT_EQ(parse_stun_msg(err.data(), static_cast<int>(err.size()), &msg), 1);
  EXPECT_TRUE(msg.has_error_code);
  EXPECT_EQ(msg.error_code, 400);
}

TEST(ParseStunMsg, BindingRequestGoldenBytes) {
  UINT128 id{};
  for (int i = 0; i < 16; ++i) id.b[i] = static_cast<uint8_t>(0xA0 + i);
  uint8_t out[24];
  // Pre-filling with 0xEE shows afterwards which bytes the writer touched.
  memset(out, 0xEE, sizeof out);
  // Returns 20, the header alone: type 0x0001, length 0, then the 16 id bytes in order, as want
  // spells out.
  ASSERT_EQ(stun_binding_request_write(out, sizeof out, id), 20);
  const uint8_t want[20] = {0, 1, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                            0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  EXPECT_EQ(memcmp(out, want, 20), 0);
  // Byte 20 keeps 0xEE, so nothing is written past the header.
  EXPECT_EQ(out[20], 0xEE);
  // A 19-byte buffer cannot hold the 20-byte header and is refused with -1, not truncated.
  EXPECT_EQ(stun_binding_request_write(out, 19, id), -1);
}

// ---- Sampling against fake servers ----

int OpenLocal(uint16_t *port) {
  // Binds to loopback with port 0 so the kernel picks a free port; getsockname then reads that
  // port back for the tests to compare against.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
  *port = ntohs(a.sin_port);
  return fd;
}

// Each test gets one main socket and three test sockets on loopback. Settings, the STUN server
// list and the globals g_nat_type and my_local_ip are restored in TearDown, so cases cannot leak
// into each other.
class StunSampling : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    saved_ = CurrentSettings();
    ResetStunServers();
    // Tests expect -1 to survive a pass unless a mapped address equals my_local_ip.
    g_nat_type = -1;
    // With 0 no mapped address can match the local one; the public-address test sets it
    // explicitly.
    my_local_ip = 0;
    main_fd_ = OpenLocal(&main_port_);
    for (int k = 0; k < 3; ++k) test_fd_[k] = OpenLocal(&test_port_[k]);
  }
  void TearDown() override {
    close(main_fd_);
    for (int fd : test_fd_) close(fd);
    SetCurrentSettings(saved_);
    ResetStunServers();
    g_nat_type = -1;
    my_local_ip = 0;
  }
  void Configure(const char *list) {
    Settings s = CurrentSettings();
    // An ASSERT inside a void helper ends only the helper, so a rejected setting leaves the test
    // running with the old list.
    ASSERT_TRUE(s.set("stun_servers", list));
    SetCurrentSettings(s);
  }
  // One pass: send from the main and test sockets, let every server answer, collect.
  int Pass(std::vector<peer::FakeStunServer> &servers, uint32_t *wan, int *answers) {
    // The order matters. The list is resolved before anything is sent, both socket kinds send
    // before the servers are pumped, and collection comes last, because the fake servers answer
    // only inside Pump.
    get_ip_of_all_stun_servers();
    send_query_to_all_stun_servers(main_fd_);
    send_query_to_all_stun_servers_with_varying_local_port(test_fd_, 3);
    for (auto &s : servers) s.Pump(std::chrono::milliseconds(300));
    // Fills stun_wan_ports as three rows of three: index row * 3 + server. Rows 0 and 1 come from
    // the main socket through each server's first and second port. Row 2 comes from test socket k
    // asking server k.
    return stun_get_all_wan_ports_in_fd(test_fd_, 3, main_fd_, stun_wan_ports, wan, answers);
  }

  Settings saved_;
  int main_fd_ = -1;
  uint16_t main_port_ = 0;
  int test_fd_[3] = {-1, -1, -1};
  uint16_t test_port_[3] = {};
};

struct SamplingCase {
  const char *name;
  // The server being varied is index 1, the second of the three.
  StunForm primary;    // server 1's answer through its first port
  StunForm secondary;  // and through its second
  bool row0;           // a sample lands in row 0 for server 1
  bool row1;
  // Of all three servers through the first port; a faulty server 1 lowers it from 3 to 2.
  int answers;         // of all three servers through the first port
};

TEST_F(StunSampling, OneFaultyServerAmongThree) {
  Configure("127.0.0.41,127.0.0.42,127.0.0.43");
  const SamplingCase cases[] = {
      {"plain answers", StunForm::kMapped, StunForm::kMapped, true, true, 3},
      {"second port only", StunForm::kSilent, StunForm::kMapped, false, true, 2},
      {"xor-mapped before mapped", StunForm::kXorFirst, StunForm::kMapped, true, true, 3},
      {"padded attributes", StunForm::kPadded, StunForm::kPadded, true, true, 3},
      {"22-byte datagram", StunForm::kShort22, StunForm::kMapped, false, true, 2},
      {"unknown mandatory attribute", StunForm::kUnknownMandatory, StunForm::kMapped, false, true, 2},
      {"request type sent back", StunForm::kRequestType, StunForm::kMapped, false, true, 2},
      {"another transaction", StunForm::kWrongId, StunForm::kWrongId, false, false, 2},
      {"from a port not asked", StunForm::kFromOtherPort, StunForm::kMapped, false, true, 2},
      {"error response", StunForm::kErrorResponse, StunForm::kErrorResponse, false, false, 2},
  };
  for (const SamplingCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<peer::FakeStunServer> servers;
    for (const char *ip : {"127.0.0.41", "127.0.0.42", "127.0.0.43"}) {
      peer::StunServerKnobs k;
      k.ip = peer::Ipv4(ip);
      servers.emplace_back(k);
    }
    // Only server 1 misbehaves, so servers 0 and 2 give the reference rows.
    servers[1].knobs().primary = c.primary;
    servers[1].knobs().secondary = c.secondary;
    // Knobs are set before Bind and before any pumping, so each server answers this case's form
    // from its first datagram.
    for (auto &s : servers) ASSERT_TRUE(s.Bind());
    uint32_t wan = 0;
    int answers = -1;
    // The return stays 3 whatever server 1 answers: it tracks the configured servers, while
    // answers counts replies.
    ASSERT_EQ(Pass(servers, &wan, &answers), 3);
    EXPECT_EQ(answers, c.answers);
    // No NAT here: every server sees the socket's own port.
    EXPECT_EQ(stun_wan_ports[0], main_port_);
    // stun_wan_ports[1] is row 0, server 1. A faulty answer through the first port leaves 0 there
    // rather than a stale port.
    EXPECT_EQ(stun_wan_ports[1], c.row0 ? main_port_ : 0);
    EXPECT_EQ(stun_wan_ports[3 + 1], c.row1 ? main_port_ : 0);
    // Test socket k asks only server k, so without NAT row 2 holds each test socket's own port.
    EXPECT_EQ(stun_wan_ports[6 + 0], test_port_[0]);
    EXPECT_EQ(stun_wan_ports[6 + 2], test_port_[2]);
    // wan is in network order, so it is compared with htonl of the loopback address.
    EXPECT_EQ(wan, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(g_nat_type.load(), -1);
    // Each socket asked each server once per port: the second port is the first + 1.
    EXPECT_EQ(servers[0].seen().size(), 3u);
  }
}

TEST_F(StunSampling, MappedAddressEqualToTheLocalOneMeansPublic) {
  Configure("127.0.0.41:3478,127.0.0.42");
  std::vector<peer::FakeStunServer> servers;
  for (const char *ip : {"127.0.0.41", "127.0.0.42"}) {
    peer::StunServerKnobs k;
    k.ip = peer::Ipv4(ip);
    servers.emplace_back(k);
    ASSERT_TRUE(servers.back().Bind());
  }
  // Set in network order to the address the fake servers report, so the mapped address equals the
  // local one and the classification answers public.
  my_local_ip = htonl(INADDR_LOOPBACK);
  uint32_t wan = 0;
  int answers = 0;
  // Two configured servers give a return of 2, including the one with an explicit :3478 suffix.
  ASSERT_EQ(Pass(servers, &wan, &answers), 2);
  EXPECT_EQ(g_nat_type.load(), NAT_TYPE_PUBLIC);
}

TEST_F(StunSampling, ANatInTheMiddleShowsItsPorts) {
  Configure("127.0.0.41,127.0.0.42,127.0.0.43");
  std::vector<peer::FakeStunServer> servers;
  // Each server reports its own fixed port whatever the source, like a NAT that maps per
  // destination. So every row repeats the server's port: 50000, 50002 and 50004.
  const uint16_t seen[] = {50000, 50002, 50004};
  for (int i = 0; i < 3; ++i) {
    peer::StunServerKnobs k;
    k.ip = peer::Ipv4(("127.0.0.4" + std::to_string(i + 1)).c_str());
    k.mapped = peer::Endpoint::Of("11.77.0.1", seen[i]);
    servers.emplace_back(k);
    ASSERT_TRUE(servers.back().Bind());
  }
  uint32_t wan = 0;
  int answers = 0;
  ASSERT_EQ(Pass(servers, &wan, &answers), 3);
  EXPECT_EQ(answers, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(stun_wan_ports[i], seen[i]);
    EXPECT_EQ(stun_wan_ports[3 + i], seen[i]);
    EXPECT_EQ(stun_wan_ports[6 + i], seen[i]);
  }
  EXPECT_EQ(wan, peer::Ipv4("11.77.0.1"));
}

TEST_F(StunSampling, NoServerConfiguredSendsNothingAndReturnsAtOnce) {
  Configure("");
  uint32_t wan = 1;
  int answers = 7;
  get_ip_of_all_stun_servers();
  // An empty list sends nothing and reports 0 sent.
  EXPECT_EQ(send_query_to_all_stun_servers(main_fd_), 0);
  EXPECT_EQ(stun_get_all_wan_ports_in_fd(test_fd_, 3, main_fd_, stun_wan_ports, &wan, &answers), 0);
  // Both outputs were pre-filled with nonzero values, so this shows they are cleared even when no
  // server is known.
  EXPECT_EQ(wan, 0u);
  EXPECT_EQ(answers, 0);
}

// The classification runs through the channel opening's hook: three answers via the first port.
TEST_F(StunSampling, ThreeAnswersLetTheClassificationRun) {
  Configure("127.0.0.41,127.0.0.42,127.0.0.43");
  std::vector<peer::FakeStunServer> servers;
  for (int i = 0; i < 3; ++i) {
    peer::StunServerKnobs k;
    k.ip = peer::Ipv4(("127.0.0.4" + std::to_string(i + 1)).c_str());
    // The same mapped endpoint for every destination is what lets the classification below answer
    // cone.
    k.mapped = peer::Endpoint::Of("11.77.0.1", 45000);  // one mapping for every destination
    servers.emplace_back(k);
    ASSERT_TRUE(servers.back().Bind());
  }
  std::atomic<bool> stop{false};
  // GetNATType runs on this thread and waits for answers, so the servers must be pumped
  // concurrently. Five-millisecond slices keep stop responsive.
  std::thread pump([&] {
    while (!stop)
      for (auto &s : servers) s.Pump(std::chrono::milliseconds(5));
  });
  ChannelOpenHooks saved = GetChannelOpenHooks();
  ChannelOpenHooks h = saved;
  // Routes the channel-opening sampling hook to StunSampleForNatType, so GetNATType drives the
  // STUN pass under test.
  h.stun_get_all_wan_ports = StunSampleForNatType;
  SetChannelOpenHooks(h);
  // Cleared so the assertion below shows that GetNATType itself stored the WAN address.
  my_wan_ip = 0;
  const int type = GetNATType();
  // The pump thread is stopped and joined before the hooks are restored and before the servers are
  // destroyed with this scope.
  stop = true;
  pump.join();
  SetChannelOpenHooks(saved);
  EXPECT_EQ(type, NAT_TYPE_CONE);
  EXPECT_EQ(my_wan_ip.load(), peer::Ipv4("11.77.0.1"));
  // my_wan_ip is a global left set by GetNATType; it is cleared so later tests start from 0.
  my_wan_ip = 0;
}

// ---- The offered samplings, beside the classification's pass ----

class StunOffered : public StunSampling {
 protected:
  // Starts three servers at 127.0.0.41..43 and a thread that answers until the test ends.
  void StartServers(StunForm second_server_form, std::optional<peer::Endpoint> third_mapped) {
    for (int i = 0; i < 3; ++i) {
      peer::StunServerKnobs k;
      k.ip = peer::Ipv4(("127.0.0.4" + std::to_string(i + 1)).c_str());
      // Only server index 1 gets the varied answer form.
      if (i == 1) k.primary = second_server_form;
      // Only server index 2 gets a mapped override; std::nullopt keeps the server's default
      // answer.
      if (i == 2) k.mapped = third_mapped;
      servers_.emplace_back(k);
      ASSERT_TRUE(servers_.back().Bind());
    }
    StartPump();
  }
  // The servers' knobs change only while the pump is stopped.
  void StartPump() {
    // Cleared before the thread starts, or a restart after StopPump would exit at once.
    stop_ = false;
    pump_ = std::thread([this] {
      while (!stop_)
        for (auto &s : servers_) s.Pump(std::chrono::milliseconds(5));
    });
  }
  // Safe to call twice. TearDown calls it even after a test has already stopped the pump, and the
  // joinable check skips a second join.
  void StopPump() {
    stop_ = true;
    if (pump_.joinable()) pump_.join();
  }
  void TearDown() override {
    // The pump must stop before the base TearDown closes the sockets and before servers_ is
    // destroyed.
    StopPump();
    StunSampling::TearDown();
  }
  // Read by the pump thread; knobs change only between StopPump and StartPump.
  std::vector<peer::FakeStunServer> servers_;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

struct OfferedCase {
  const char *name;
  StunForm second;  // server 2's answer
  bool second_sample;
};

TEST_F(StunOffered, OneSocketAsksEveryServer) {
  Configure("127.0.0.41,127.0.0.42,127.0.0.43");
  StartServers(StunForm::kMapped, peer::Endpoint::Of("11.77.0.1", 50004));
  const OfferedCase cases[] = {
      {"plain answer", StunForm::kMapped, true},
      {"silent", StunForm::kSilent, false},
      {"another transaction", StunForm::kWrongId, false},
      {"from a port not asked", StunForm::kFromOtherPort, false},
      {"error response", StunForm::kErrorResponse, false},
  };
  for (const OfferedCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Changing knobs while the pump thread reads them would race, so the pump is stopped around
    // the change.
    StopPump();
    servers_[1].knobs().primary = c.second;
    StartPump();
    // Pre-filled with 1 to show a missing sample is written as 0. The fourth slot, 0xEEEE, lies
    // past the capacity of 3.
    uint16_t ports[4] = {1, 1, 1, 0xEEEE};
    uint32_t wan = 1;
    ASSERT_EQ(stun_get_all_wan_ports(main_fd_, ports, 3, &wan), 3);
    EXPECT_EQ(ports[0], main_port_);
    // Every form other than a plain answer leaves server 2's slot at 0.
    EXPECT_EQ(ports[1], c.second_sample ? main_port_ : 0);
    EXPECT_EQ(ports[2], 50004);
    EXPECT_EQ(ports[3], 0xEEEE) << "nothing written past the capacity";
    // The first mapped address, whichever server gave it: all of them name loopback but the third.
    EXPECT_EQ(wan, htonl(INADDR_LOOPBACK));
  }
  // Only the first port of each server is asked.
  StopPump();
  // socket 0 in each record means the datagram reached the server's first port.
  for (const auto &seen : servers_[0].seen()) EXPECT_EQ(seen.socket, 0);
  servers_[1].knobs().primary = StunForm::kMapped;
  StartPump();
  // A capacity of 2 asks two servers.
  uint16_t two[2] = {};
  // A null wan pointer is accepted. Capacity 2 asks only the first two servers.
  EXPECT_EQ(stun_get_all_wan_ports(main_fd_, two, 2, nullptr), 2);
  EXPECT_EQ(two[1], main_port_);
}

TEST_F(StunOffered, EachSocketAsksItsServer) {
  Configure("127.0.0.41,127.0.0.42,127.0.0.43");
  // The second server answers with another transaction id; the third keeps its default mapping.
  StartServers(StunForm::kWrongId, std::nullopt);
  uint16_t ports[3] = {1, 1, 1};
  // Two sockets: only the first two servers are asked, one from each.
  ASSERT_EQ(stun_get_all_wan_ports_with_varying_local_port(test_fd_, 2, ports), 2);
  EXPECT_EQ(ports[0], test_port_[0]);
  EXPECT_EQ(ports[1], 0) << "an answer to another transaction gives no sample";
  // Slot 2 keeps its pre-filled 1, so with two sockets nothing past them is written.
  EXPECT_EQ(ports[2], 1);
  StopPump();
  EXPECT_TRUE(servers_[2].seen().empty());
  // Server 0 heard exactly one request, from test socket 0's port.
  ASSERT_EQ(servers_[0].seen().size(), 1u);
  EXPECT_EQ(servers_[0].seen()[0].from.port, test_port_[0]);

  servers_[1].knobs().primary = StunForm::kMapped;
  StartPump();
  ASSERT_EQ(stun_get_all_wan_ports_with_varying_local_port(test_fd_, 3, ports), 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ports[k], test_port_[k]) << k;
  // A null socket array returns 0.
  EXPECT_EQ(stun_get_all_wan_ports_with_varying_local_port(nullptr, 3, ports), 0);
}

TEST_F(StunOffered, NoServerKnownSendsNothing) {
  Configure("");
  uint16_t ports[3] = {1, 1, 1};
  uint32_t wan = 1;
  EXPECT_EQ(stun_get_all_wan_ports(main_fd_, ports, 3, &wan), 0);
  EXPECT_EQ(wan, 0u);
  EXPECT_EQ(stun_get_all_wan_ports_with_varying_local_port(test_fd_, 3, ports), 0);
  // With no server known, the ports are left untouched.
  EXPECT_EQ(ports[0], 1);
}

TEST(StunList, NamesAreResolvedOnlyWhileNoServerIsKnown) {
  const Settings saved = CurrentSettings();
  ResetStunServers();
  Settings s = saved;
  // A host name is resolved here. Its ":3490" suffix becomes the port of entry 1.
  ASSERT_TRUE(s.set("stun_servers", "127.0.0.41,localhost:3490"));
  SetCurrentSettings(s);
  EXPECT_EQ(QueryDnsOfStunServer(), 2);
  StunServer out[kMaxStunSrv];
  ASSERT_EQ(CopyStunServers(out, kMaxStunSrv), 2);
  EXPECT_EQ(out[1].port, 3490);

  // A list in use is not resolved again, though the setting changed.
  ASSERT_TRUE(s.set("stun_servers", "127.0.0.44"));
  SetCurrentSettings(s);
  // The list already known is kept, so the new setting is ignored and the count stays 2.
  EXPECT_EQ(QueryDnsOfStunServer(), 2);
  ASSERT_EQ(CopyStunServers(out, kMaxStunSrv), 2);
  EXPECT_EQ(out[0].ip, peer::Ipv4("127.0.0.41"));

  // A rendezvous server's list stays too; with nothing known the setting is read.
  const uint8_t one[4] = {127, 0, 0, 71};
  // A list handed in by SetStunSrvIp replaces the resolved one and is likewise not re-resolved.
  SetStunSrvIp(1, one);
  EXPECT_EQ(QueryDnsOfStunServer(), 1);
  ResetStunServers();
  // After a reset, the setting is read again, now naming 127.0.0.44.
  EXPECT_EQ(QueryDnsOfStunServer(), 1);
  ASSERT_EQ(CopyStunServers(out, kMaxStunSrv), 1);
  EXPECT_EQ(out[0].ip, peer::Ipv4("127.0.0.44"));

  // A setting that names nothing resolvable leaves the list empty.
  ASSERT_TRUE(s.set("stun_servers", ""));
  SetCurrentSettings(s);
  ResetStunServers();
  // With the setting empty, resolution yields nothing.
  EXPECT_EQ(QueryDnsOfStunServer(), 0);
  SetCurrentSettings(saved);
}

// ---- The server list ----

TEST(StunList, ARendezvousListOfFiveSurvivesLaterPasses) {
  const Settings saved = CurrentSettings();
  Settings s = saved;
  ASSERT_TRUE(s.set("stun_servers", "127.0.0.41,127.0.0.42"));
  SetCurrentSettings(s);
  ResetStunServers();
  get_ip_of_all_stun_servers();
  StunServer out[kMaxStunSrv];
  ASSERT_EQ(CopyStunServers(out, kMaxStunSrv), 2);
  // A list built from the setting is not flagged as coming from the rendezvous server.
  EXPECT_FALSE(StunListFromRendezvous());

  const uint8_t five[20] = {127, 0, 0, 71, 127, 0, 0, 72, 127, 0, 0, 73, 127, 0, 0, 74, 127, 0, 0, 75};
  EXPECT_EQ(SetStunSrvIp(5, five), 5);
  // Three later resolution passes leave the five rendezvous entries in place.
  for (int pass = 0; pass < 3; ++pass) get_ip_of_all_stun_servers();
  ASSERT_EQ(CopyStunServers(out, kMaxStunSrv), 5);
  EXPECT_EQ(out[4].ip, peer::Ipv4("127.0.0.75"));
  // Entries from SetStunSrvIp carry only addresses, so each gets kStunPort.
  EXPECT_EQ(out[4].port, kStunPort);
  // A count of 0 changes nothing.
  EXPECT_EQ(SetStunSrvIp(0, five), 0);
  EXPECT_EQ(CopyStunServers(out, kMaxStunSrv), 5);
  ResetStunServers();
  SetCurrentSettings(saved);
}

struct ListCase {
  const char *name;
  Bytes answer;
  int rc;
  int count;
};

// Seven header bytes with op at index 3 and count at index 6, then addresses entries of
// 127.0.0.(100 + i), then extra zero bytes. ListAnswer(9, 2, 1, 2) is 7 + 4 + 2 = 13 bytes: one
// whole address and half of a second.
Bytes ListAnswer(uint8_t op, uint8_t count, int addresses, int extra = 0) {
  Bytes b(7, 0);
  b[3] = op;
  b[6] = count;
  for (int i = 0; i < addresses; ++i) {
    b.push_back(127);
    b.push_back(0);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(100 + i));
  }
  b.resize(b.size() + static_cast<size_t>(extra), 0);
  return b;
}

TEST(StunListAnswer, CountsAreClampedToWhatTheDatagramHolds) {
  // The count taken is the smallest of the claimed count, the whole addresses present and the
  // capacity. 200 with three gives 3, 2 with one and a half gives 1, and 13 with thirteen gives 12
  // against kMaxStunSrv. A datagram shorter than the seven-byte header returns -1, and op 7
  // returns -2.
  const ListCase cases[] = {
      {"count 200 with three addresses", ListAnswer(9, 200, 3), 0, 3},
      {"count 0", ListAnswer(9, 0, 2), 0, 0},
      {"count 5 with five", ListAnswer(9, 5, 5), 0, 5},
      {"count 13 with thirteen", ListAnswer(9, 13, 13), 0, 12},
      {"count 2 with one and a half", ListAnswer(9, 2, 1, 2), 0, 1},
      {"six bytes", Bytes(6, 9), -1, 0},
      {"opcode 7", ListAnswer(7, 1, 1), -2, 0},
  };
  for (const ListCase &c : cases) {
    SCOPED_TRACE(c.name);
    // One slot of four spare bytes past the capacity, pre-filled with 0xEE, catches a write one
    // address too far.
    uint8_t addrs[4 * kMaxStunSrv + 4];
    memset(addrs, 0xEE, sizeof addrs);
    int count = -1;
    EXPECT_EQ(stun_list_answer_read(c.answer.data(), c.answer.size(), addrs, kMaxStunSrv, &count), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(count, c.count);
    if (count > 0) {
      // addrs[3] is the last byte of the first address, which ListAnswer sets to 100.
      EXPECT_EQ(addrs[3], 100);
    }
    // For count 0 this checks addrs[0]: an empty answer writes nothing.
    EXPECT_EQ(addrs[4 * count], 0xEE) << "nothing written past the addresses taken";
  }
}

TEST(StunListAnswer, RequestGoldenBytes) {
  // One byte past the request, pre-filled with 0xEE, to catch an overrun.
  uint8_t req[kStunListReqLen + 1];
  memset(req, 0xEE, sizeof req);
  ASSERT_EQ(stun_list_request_write(req, sizeof req, 0x42), kStunListReqLen);
  EXPECT_EQ(req[1], 52);
  // The argument 0x42 is written at byte 2; the other checked bytes are fixed.
  EXPECT_EQ(req[2], 0x42);
  EXPECT_EQ(req[3], 8);
  EXPECT_EQ(req[4], 1);
  EXPECT_EQ(req[5], 0x88);
  // Every byte from 6 to the end of the request is zero.
  for (int i = 6; i < kStunListReqLen; ++i) EXPECT_EQ(req[i], 0) << i;
  EXPECT_EQ(req[kStunListReqLen], 0xEE);
}

}  // namespace
