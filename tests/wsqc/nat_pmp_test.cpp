// The NAT-PMP client against a fake gateway on 127.0.0.61:5351.
#include "traversal/nat_pmp.h"

#include <gtest/gtest.h>

#include <thread>

#include "loop/main_loop.h"
#include "camera/channel_open.h"
#include "fake_natpmp.h"
#include "net_test_support.h"
#include "peer_wire.h"
#include "wsqc/engine_state.h"

namespace {

using peer::NatPmpReply;

// Each command is written into a 13-byte buffer that is filled with 0xEE first, so any write past
// the 12 bytes the writer reports would show up in out[12]. Port 0x9C40 is 40000.
TEST(NatPmpWire, GoldenRequests) {
  struct Case {
    uint8_t command;
    uint16_t port;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {NATPMP_MAP, 0x9C40, {0, 1, 0, 0, 0x9C, 0x40, 0x9C, 0x40, 0, 0, 0, 0x78}},
      {NATPMP_UNMAP_ONE, 0x9C40, {0, 1, 0, 0, 0x9C, 0x40, 0, 0, 0, 0, 0, 0}},
      {NATPMP_UNMAP_ALL, 0x9C40, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    uint8_t out[13];
    memset(out, 0xEE, sizeof out);
    // The writer returns the number of bytes it wrote. The three valid commands all produce
    // exactly 12.
    ASSERT_EQ(natpmp_map_request_write(out, sizeof out, c.command, c.port), 12);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), c.bytes) << "command " << int(c.command);
    EXPECT_EQ(out[12], 0xEE);
  }
  uint8_t out[12];
  // A command value of 4 is refused with -1. The next call shows that a buffer of 11 bytes is also
  // refused, because it is one byte short of a request.
  EXPECT_EQ(natpmp_map_request_write(out, sizeof out, 4, 1), -1);
  EXPECT_EQ(natpmp_map_request_write(out, 11, 1, 1), -1);
}

TEST(NatPmpWire, AnswerReaders) {
  // From this 16-byte map answer the reader must yield the ports 0x9C40 (40000) and 0x9C41
  // (40001), in that order, through its two out-parameters.
  const uint8_t map_ok[16] = {0, 0x81, 0, 0, 0, 0, 0, 9, 0x9C, 0x40, 0x9C, 0x41, 0, 0, 0, 0x78};
  uint16_t in = 0, ext = 0;
  EXPECT_EQ(natpmp_map_answer_read(map_ok, 16, &in, &ext), 0);
  EXPECT_EQ(in, 0x9C40);
  EXPECT_EQ(ext, 0x9C41);
  // The error codes follow the cause: -1 for fewer than 16 bytes, -2 once the first byte is not 0,
  // and -3 once byte 3 is nonzero.
  EXPECT_EQ(natpmp_map_answer_read(map_ok, 15, &in, &ext), -1);
  uint8_t v1[16];
  memcpy(v1, map_ok, 16);
  v1[0] = 1;
  EXPECT_EQ(natpmp_map_answer_read(v1, 16, &in, &ext), -2);
  uint8_t bad[16];
  memcpy(bad, map_ok, 16);
  bad[3] = 3;
  EXPECT_EQ(natpmp_map_answer_read(bad, 16, &in, &ext), -3);

  const uint8_t addr_ok[12] = {0, 0x80, 0, 0, 0, 0, 1, 0, 11, 77, 0, 1};
  uint32_t ip = 0, secs = 0;
  EXPECT_EQ(natpmp_address_answer_read(addr_ok, 12, &ip, &secs), 0);
  EXPECT_EQ(ip, nettest::Ip("11.77.0.1"));
  EXPECT_EQ(secs, 256u);
  EXPECT_EQ(natpmp_address_answer_read(addr_ok, 11, &ip, &secs), -1);
  // The 16-byte map answer is long enough and starts with 0, yet the address reader still rejects
  // it with -2. So that reader checks more than length and the first byte.
  EXPECT_EQ(natpmp_address_answer_read(map_ok, 16, &ip, &secs), -2);
}

// Every test starts on the manual clock with fresh client state and the default gateway set to the
// fake's address. TearDown also clears behind_more_than_1_router and my_wan_ip, which the
// Announcements test writes.
class NatPmpGatewayTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    SetClockSource(nettest::ManualClock);
    ResetNatPmpState();
    nettest::UseGateway("127.0.0.61");
    // This confirms that the injected route reached the engine's gateway string before anything is
    // sent.
    ASSERT_EQ(MyDefaultGwStr(), "127.0.0.61");
  }
  void TearDown() override {
    // gw_ stays null in tests that never call StartGateway.
    if (gw_) gw_->Stop();
    ResetNatPmpState();
    nettest::ForgetGateway();
    SetClockSource(nullptr);
    behind_more_than_1_router = 0;
    my_wan_ip = 0;
  }
  // Each call replaces gw_. The loop test stops the previous fake before it starts the next one on
  // the same address.
  void StartGateway(peer::NatPmpKnobs k = {}) {
    gw_ = std::make_unique<peer::FakeNatPmpGateway>(k);
    ASSERT_TRUE(gw_->Start());
  }
  std::unique_ptr<peer::FakeNatPmpGateway> gw_;
};

// The script maps a request's index to a faulty reply, and unscripted requests get a valid answer.
// With port_offset 7 the fake maps internal 40000 to external 40007. The client stops at the first
// valid answer and gives up after three requests, returning 0.
TEST_F(NatPmpGatewayTest, TriesUntilAValidAnswer) {
  struct Case {
    const char *name;
    std::map<int, NatPmpReply> script;
    uint16_t mapped;
    size_t requests;
  };
  const Case cases[] = {
      {"first answer valid", {}, 40007, 1},
      {"bad result, then valid", {{0, NatPmpReply::kBadResult}}, 40007, 2},
      {"short, version 1, then valid", {{0, NatPmpReply::kShort}, {1, NatPmpReply::kVersion1}}, 40007, 3},
      {"a stranger's answer is ignored", {{0, NatPmpReply::kFromStranger}}, 40007, 2},
      {"silence", {{0, NatPmpReply::kSilent}, {1, NatPmpReply::kSilent}, {2, NatPmpReply::kSilent}}, 0, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    peer::NatPmpKnobs k;
    k.port_offset = 7;
    k.script = c.script;
    StartGateway(k);
    EXPECT_EQ(natPmpPortmapping(NATPMP_MAP, 40000), c.mapped);
    const auto reqs = gw_->requests();
    ASSERT_EQ(reqs.size(), c.requests);
    // Every retry resends the bytes of the first request unchanged, identical to the golden map
    // request for port 40000.
    const std::vector<uint8_t> want = {0, 1, 0, 0, 0x9C, 0x40, 0x9C, 0x40, 0, 0, 0, 0x78};
    for (const auto &r : reqs) EXPECT_EQ(r.bytes, want);
    NatPmpMapping m[4];
    // The client records a mapping only on success: one after a valid answer, none after silence.
    EXPECT_EQ(CopyNatPmpMappings(m, 4), c.mapped != 0 ? 1 : 0);
    gw_->Stop();
    // Resetting between cases keeps one case's recorded mapping from leaking into the next case's
    // count.
    ResetNatPmpState();
  }
}

TEST_F(NatPmpGatewayTest, TheProbeUnmapsOnlyItsOwnPort) {
  peer::NatPmpKnobs k;
  StartGateway(k);
  // Another program's mapping, made beforehand.
  ASSERT_EQ(natPmpPortmapping(NATPMP_MAP, 5555), 5555);
  // The client forgets the 5555 mapping, so only the gateway holds it, as it would for a mapping
  // made by another program.
  ResetNatPmpState();
  // Seeding makes the probe's port repeatable. The test bounds it only to 5000..64999.
  p2pc_seed_random(7);
  EXPECT_EQ(checkIfNatPmpSupported(), 1);
  EXPECT_EQ(nat_pmp_available.load(), 1);
  ASSERT_TRUE(gw_->WaitForRequests(3, std::chrono::seconds(20)));
  const auto reqs = gw_->requests();
  // reqs[0] is the earlier 5555 map. The probe adds a map with its random port (reqs[1]) and an
  // unmap (reqs[2]).
  ASSERT_EQ(reqs.size(), 3u);
  const uint16_t probe_port = peer::GetBe16(reqs[1].bytes, 4);
  EXPECT_GE(probe_port, 5000);
  EXPECT_LE(probe_port, 64999);
  // The probe's map carries 120 in the field at offset 8, and its unmap carries 0 there.
  EXPECT_EQ(peer::GetBe32(reqs[1].bytes, 8), 120u);
  EXPECT_EQ(peer::GetBe16(reqs[2].bytes, 4), probe_port) << "the unmap names the probe's own port";
  EXPECT_EQ(peer::GetBe32(reqs[2].bytes, 8), 0u);
  // This polls for up to 2000 × 5 ms = 10 s, because the fake logs a request before it removes the
  // mapping.
  for (int i = 0; i < 2000 && gw_->mappings().count(probe_port) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(gw_->mappings().count(5555), 1u) << "the earlier mapping survives";
  EXPECT_EQ(gw_->mappings().count(probe_port), 0u);

  // After a successful probe the address request is sent, and the fake's address comes back.
  EXPECT_EQ(getExternalIpFromNatPmp(), nettest::Ip("11.77.0.1"));
}

// Three silent replies make the probe report 0 and clear nat_pmp_available. After that, the
// address query returns 0 without sending anything.
TEST_F(NatPmpGatewayTest, SilentGatewayMeansNotSupported) {
  peer::NatPmpKnobs k;
  k.script = {{0, NatPmpReply::kSilent}, {1, NatPmpReply::kSilent}, {2, NatPmpReply::kSilent}};
  StartGateway(k);
  EXPECT_EQ(checkIfNatPmpSupported(), 0);
  EXPECT_EQ(nat_pmp_available.load(), 0);
  const size_t before = gw_->requests().size();
  EXPECT_EQ(getExternalIpFromNatPmp(), 0u);
  EXPECT_EQ(gw_->requests().size(), before) << "no address request while NAT-PMP is not available";
}

TEST_F(NatPmpGatewayTest, UnmapNamesTheInternalPortAndRenewalsComeEveryMinute) {
  peer::NatPmpKnobs k;
  k.port_offset = 11;
  StartGateway(k);
  // The mapping is made at 2000000 ms, and renewal deadlines count from that moment.
  nettest::g_now_ms = 2000000;
  ASSERT_EQ(natPmpPortmapping(NATPMP_MAP, 41000), 41011);
  // A renewal falls due at exactly kNatPmpRenewMs after the mapping, not one millisecond before.
  // The next deadline is another kNatPmpRenewMs later.
  EXPECT_EQ(NatPmpRenewDue(2000000 + kNatPmpRenewMs - 1), 0);
  EXPECT_EQ(NatPmpRenewDue(2000000 + kNatPmpRenewMs), 1);
  ASSERT_TRUE(gw_->WaitForRequests(2, std::chrono::seconds(20)));
  EXPECT_EQ(gw_->requests()[1].bytes, gw_->requests()[0].bytes) << "the renewal is the same map request";
  EXPECT_EQ(NatPmpRenewDue(2000000 + 2 * kNatPmpRenewMs - 1), 0);
  EXPECT_EQ(NatPmpRenewDue(2000000 + 2 * kNatPmpRenewMs), 1);
  ASSERT_TRUE(gw_->WaitForRequests(3, std::chrono::seconds(20)));

  // The lookup is by external port. 41000 is only the internal side of the 41000→41011 mapping, so
  // nothing is unmapped.
  EXPECT_FALSE(NatPmpUnmapByExternal(41000)) << "41000 is the internal port, not a mapping's external one";
  EXPECT_TRUE(NatPmpUnmapByExternal(41011));
  ASSERT_TRUE(gw_->WaitForRequests(4, std::chrono::seconds(20)));
  const auto unmap = gw_->requests()[3].bytes;
  // The unmap names internal port 41000 and puts 0 in both the field at offset 6 and the field at
  // offset 8.
  EXPECT_EQ(peer::GetBe16(unmap, 4), 41000);
  EXPECT_EQ(peer::GetBe16(unmap, 6), 0);
  EXPECT_EQ(peer::GetBe32(unmap, 8), 0u);
  // The gateway logs a request before acting on it; on busy cores it may act some seconds later.
  for (int i = 0; i < 2000 && !gw_->mappings().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(gw_->mappings().empty());
  // Once the port is unmapped, it is never due for renewal, even ten periods on.
  EXPECT_EQ(NatPmpRenewDue(2000000 + 10 * kNatPmpRenewMs), 0) << "an unmapped port is not renewed";
}

TEST_F(NatPmpGatewayTest, NoGatewayFailsAtOnce) {
  StartGateway();
  // The fake keeps running, but the engine now knows no gateway, so both calls below must fail
  // before anything is sent.
  nettest::UseGateway("");
  EXPECT_EQ(MyDefaultGwStr(), "");
  EXPECT_EQ(natPmpPortmapping(NATPMP_MAP, 40000), 0);
  EXPECT_EQ(checkIfNatPmpSupported(), 0);
  // The 50 ms wait gives any stray datagram time to reach the fake before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(gw_->requests().empty());
}

TEST_F(NatPmpGatewayTest, Announcements) {
  const uint32_t wan = nettest::Ip("11.77.0.1");
  my_wan_ip = wan;
  const sockaddr_in gw = [] {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = nettest::Ip("127.0.0.61");
    a.sin_port = htons(5351);
    return a;
  }();
  sockaddr_in stranger = gw;
  stranger.sin_addr.s_addr = nettest::Ip("127.0.0.62");
  // The two announcements differ in a single byte. The last checks show that `same` carries
  // my_wan_ip and `other` does not.
  uint8_t same[12] = {0, 0x80, 0, 0, 0, 0, 0, 5, 11, 77, 0, 1};
  uint8_t other[12] = {0, 0x80, 0, 0, 0, 0, 0, 5, 11, 78, 0, 1};

  behind_more_than_1_router = 0;
  // A sender other than the gateway gets -2 and changes no state, even with a well-formed
  // announcement.
  EXPECT_EQ(handleNatPmpAddressAnnouncement(other, 12, &stranger), -2);
  EXPECT_EQ(behind_more_than_1_router.load(), 0);
  // Each malformed form gets -1: a length of 11, version 1, op 0x81, and the 24-byte PCP announce.
  EXPECT_EQ(handleNatPmpAddressAnnouncement(other, 11, &gw), -1) << "short";
  uint8_t v1[12];
  memcpy(v1, other, 12);
  v1[0] = 1;
  EXPECT_EQ(handleNatPmpAddressAnnouncement(v1, 12, &gw), -1) << "version 1";
  uint8_t op81[12];
  memcpy(op81, other, 12);
  op81[1] = 0x81;
  EXPECT_EQ(handleNatPmpAddressAnnouncement(op81, 12, &gw), -1);
  // A PCP gateway's ANNOUNCE on the same group: version 2, 24 bytes.
  uint8_t pcp[24] = {2, 0x80};
  EXPECT_EQ(handleNatPmpAddressAnnouncement(pcp, sizeof pcp, &gw), -1) << "PCP announce";
  EXPECT_EQ(behind_more_than_1_router.load(), 0) << "rejected announcements change nothing";

  EXPECT_EQ(handleNatPmpAddressAnnouncement(other, 12, &gw), 0);
  // An accepted announcement whose address differs from my_wan_ip sets behind_more_than_1_router.
  // A matching one clears it again.
  EXPECT_EQ(behind_more_than_1_router.load(), 1);
  EXPECT_EQ(handleNatPmpAddressAnnouncement(same, 12, &gw), 0);
  EXPECT_EQ(behind_more_than_1_router.load(), 0);

  nettest::UseGateway("");
  // Once no gateway is known, even the gateway's own valid announcement is refused with -1.
  EXPECT_EQ(handleNatPmpAddressAnnouncement(other, 12, &gw), -1) << "no gateway known";
}

}  // namespace
