// The interface table read from a real kernel: veth pairs made inside the test's own network
// namespace, their addresses listed with getifaddrs, default routes read from the kernel's routing
// table, and the local address chosen through a real route lookup.
#include "traversal/nic_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/P2Pc.h"
#include "base/config.h"
#include "wsqc/ip_text.h"
#include "wsqc/engine_state.h"

namespace {

using nettest::Ip;

class NicKernelTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    // These tests add links and routes: outside a private namespace they would change the host.
    const char *inside = getenv("OSTREL_NETNS_INSIDE");
    if (inside == nullptr || std::string(inside) != "1")
      GTEST_FAIL() << "not inside the test namespace (run through tests/netns/run); refusing to touch the host's links";
    saved_settings_ = CurrentSettings();
    ResetNicSources();
    SetNicChangeHooks({});
    ResetLocalAddress();
    ResetNicTable();
    my_last_local_ip = 0;
    g_nat_type = -1;
  }

  void TearDown() override {
    // Removing one end of a veth pair removes both, and the routes through it; routes that name no
    // link go by themselves.
    for (const std::string &route : routes_) Sh("ip route del " + route + " 2>/dev/null", /*must=*/false);
    for (const std::string &link : links_) Sh("ip link del " + link + " 2>/dev/null", /*must=*/false);
    SetCurrentSettings(saved_settings_);
    ResetLocalAddress();
    ResetNicTable();
    my_last_local_ip = 0;
    g_nat_type = -1;
  }

  void Sh(const std::string &cmd, bool must = true) {
    int rc = std::system(cmd.c_str());
    if (must) {
      ASSERT_EQ(rc, 0) << cmd;
    }
  }

  // A veth pair name <-> name + "p", both ends up unless `up` is false; addresses go on `name`.
  void Veth(const std::string &name, const std::vector<std::string> &addresses, bool up = true) {
    Sh("ip link add " + name + " type veth peer name " + name + "p");
    links_.push_back(name);
    for (const std::string &a : addresses) Sh("ip addr add " + a + " brd + dev " + name);
    if (up) Sh("ip link set " + name + " up && ip link set " + name + "p up");
  }

  void AddRoute(const std::string &spec) {
    Sh("ip route add " + spec);
    routes_.push_back(spec);
  }

  void ProbeTowards(const char *address) {
    Settings s = CurrentSettings();
    ASSERT_TRUE(s.set("route_probe_address", address));
    SetCurrentSettings(s);
  }

  Settings saved_settings_;
  std::vector<std::string> links_;
  std::vector<std::string> routes_;
};

TEST_F(NicKernelTest, ListingWithVethPairs) {
  ASSERT_NO_FATAL_FAILURE(Veth("nt0", {"10.9.1.1/24", "10.9.1.2/24", "10.9.5.1/24"}));
  ASSERT_NO_FATAL_FAILURE(Veth("nt1", {"10.9.0.1/16"}));
  ASSERT_NO_FATAL_FAILURE(Veth("nt2", {"10.9.2.1/24"}));
  ASSERT_NO_FATAL_FAILURE(Veth("nt3", {"10.9.3.1/24"}, /*up=*/false));
  ASSERT_NO_FATAL_FAILURE(Veth("nt4", {"127.9.0.1/8"}));
  ASSERT_NO_FATAL_FAILURE(AddRoute("default via 10.9.1.254 dev nt0"));

  // lo (127.0.0.1), the second and third addresses of nt0, the address-less peers and the down nt3
  // are not listed; another interface's 127.x address is.
  ASSERT_EQ(GetDefaultGw(nic_info), 4);
  EXPECT_EQ(nic_count.load(), 4);
  NIC_INFO_T t[kMaxNicCount];
  ASSERT_EQ(CopyNicTable(t, kMaxNicCount), 4);
  EXPECT_EQ(t[0].ip_addr, Ip("10.9.1.1"));
  EXPECT_EQ(t[0].netmask, Ip("255.255.255.0"));
  EXPECT_EQ(t[0].subnet, Ip("10.9.1.0"));
  EXPECT_EQ(t[0].broadcast_addr, Ip("10.9.1.255"));
  EXPECT_EQ(t[1].ip_addr, Ip("10.9.0.1"));
  EXPECT_EQ(t[1].broadcast_addr, Ip("10.9.255.255"));
  EXPECT_EQ(t[2].ip_addr, Ip("10.9.2.1"));
  EXPECT_EQ(t[3].ip_addr, Ip("127.9.0.1"));
  EXPECT_EQ(t[4].ip_addr, 0u);

  // The default gateway lies on nt0's /24 and on nt1's /16: both get it.
  uint32_t gw = 0;
  ASSERT_EQ(getDefaultGateway(&gw, nic_info, nic_count), 0);
  EXPECT_EQ(gw, Ip("10.9.1.254"));
  ASSERT_EQ(CopyNicTable(t, kMaxNicCount), 4);
  EXPECT_EQ(t[0].gateway, Ip("10.9.1.254"));
  EXPECT_STREQ(t[0].gateway_str, "10.9.1.254");
  EXPECT_EQ(t[1].gateway, Ip("10.9.1.254"));
  EXPECT_STREQ(t[1].gateway_str, "10.9.1.254");
  EXPECT_EQ(t[2].gateway, 0u);
  EXPECT_STREQ(t[2].gateway_str, "");
  EXPECT_EQ(t[3].gateway, 0u);

  // The first entry whose subnet holds the address answers: nt1's /16 comes before nt2's /24.
  EXPECT_EQ(LookUpSameSubnetLocalIP(Ip("10.9.1.200")), Ip("10.9.1.1"));
  EXPECT_EQ(LookUpSameSubnetLocalIP(Ip("10.9.2.200")), Ip("10.9.0.1"));
  EXPECT_EQ(LookUpSameSubnetLocalIP(Ip("10.10.0.1")), 0u);
}

TEST_F(NicKernelTest, NoDefaultRouteLeavesGatewaysEmpty) {
  ASSERT_NO_FATAL_FAILURE(Veth("nt0", {"10.9.1.1/24"}));
  ASSERT_EQ(GetDefaultGw(nic_info), 1);
  uint32_t gw = 0;
  EXPECT_EQ(getDefaultGateway(&gw, nic_info, nic_count), -1);
  EXPECT_EQ(gw, 0u);
  NIC_INFO_T t[kMaxNicCount];
  ASSERT_EQ(CopyNicTable(t, kMaxNicCount), 1);
  EXPECT_EQ(t[0].gateway, 0u);
  EXPECT_STREQ(t[0].gateway_str, "");
}

TEST_F(NicKernelTest, KernelRouteDecidesTheLocalAddress) {
  // By class nt0 would win (the first private entry; neither has a gateway), but the route towards
  // the probe address leads out of nt2, so nt2 is the choice.
  ASSERT_NO_FATAL_FAILURE(Veth("nt0", {"10.9.1.1/24"}));
  ASSERT_NO_FATAL_FAILURE(Veth("nt2", {"10.9.2.1/24"}));
  ASSERT_NO_FATAL_FAILURE(AddRoute("10.9.200.0/24 via 10.9.2.254 dev nt2"));
  ASSERT_NO_FATAL_FAILURE(ProbeTowards("10.9.200.1"));
  EXPECT_EQ(ProbeOutgoingAddress(), Ip("10.9.2.1"));

  ASSERT_EQ(GetDefaultGw(nic_info), 2);
  EXPECT_EQ(FindBestIP(nic_info, true), 0);
  EXPECT_EQ(my_local_ip.load(), Ip("10.9.2.1"));
  EXPECT_EQ(MyLocalIpStr(), "10.9.2.1");
  EXPECT_EQ(my_broadcast_ip.load(), Ip("10.9.2.255"));
}

TEST_F(NicKernelTest, UnreachableProbeFallsBackToClassAndGateway) {
  // The probe address is unreachable, so the connect fails; by class the entry with the default
  // gateway wins over the earlier one without.
  ASSERT_NO_FATAL_FAILURE(Veth("nt0", {"10.9.1.1/24"}));
  ASSERT_NO_FATAL_FAILURE(Veth("nt2", {"10.9.2.1/24"}));
  ASSERT_NO_FATAL_FAILURE(AddRoute("default via 10.9.2.254 dev nt2"));
  ASSERT_NO_FATAL_FAILURE(AddRoute("unreachable 10.9.200.0/24"));
  ASSERT_NO_FATAL_FAILURE(ProbeTowards("10.9.200.1"));
  EXPECT_EQ(ProbeOutgoingAddress(), 0u);

  ASSERT_EQ(GetDefaultGw(nic_info), 2);
  uint32_t gw = 0;
  ASSERT_EQ(getDefaultGateway(&gw, nic_info, nic_count), 0);
  EXPECT_EQ(FindBestIP(nic_info, true), 2);
  EXPECT_EQ(MyLocalIpStr(), "10.9.2.1");
  EXPECT_EQ(MyDefaultGwStr(), "10.9.2.254");
}

TEST_F(NicKernelTest, DefaultRouteGivesTheChoiceItsGateway) {
  ASSERT_NO_FATAL_FAILURE(Veth("nt0", {"10.9.1.1/24"}));
  ASSERT_NO_FATAL_FAILURE(Veth("nt2", {"10.9.2.1/24"}));
  ASSERT_NO_FATAL_FAILURE(AddRoute("default via 10.9.2.254 dev nt2"));
  ASSERT_NO_FATAL_FAILURE(ProbeTowards("10.9.200.1"));

  ASSERT_EQ(GetDefaultGw(nic_info), 2);
  uint32_t gw = 0;
  ASSERT_EQ(getDefaultGateway(&gw, nic_info, nic_count), 0);
  EXPECT_EQ(FindBestIP(nic_info, true), 0);
  EXPECT_EQ(MyLocalIpStr(), "10.9.2.1");
  EXPECT_EQ(MyDefaultGwStr(), "10.9.2.254");
  EXPECT_EQ(g_nat_type.load(), -1);
}

TEST_F(NicKernelTest, EleventhInterfaceIsNotListed) {
  for (int i = 0; i < kMaxNicCount + 1; ++i)
    ASSERT_NO_FATAL_FAILURE(Veth("nx" + std::to_string(i), {"10.9." + std::to_string(10 + i) + ".1/24"}));
  NIC_INFO_T table[kMaxNicCount + 1] = {};
  table[kMaxNicCount].ip_addr = 0xDEADBEEF;
  EXPECT_EQ(GetDefaultGw(table), kMaxNicCount);
  EXPECT_EQ(table[kMaxNicCount - 1].ip_addr, Ip("10.9.19.1"));
  EXPECT_EQ(table[kMaxNicCount].ip_addr, 0xDEADBEEFu);
  EXPECT_EQ(nic_count.load(), 0);  // not the engine's table
}

}  // namespace
