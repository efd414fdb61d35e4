// The NAT-PMP client toward a fake gateway that is the kernel's default route: the gateway at
// 10.78.0.1:5351 and a stranger at 10.78.0.3:5351 live in a second namespace across a veth pair,
// and the engine learns its gateway from its own routing table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "loop/main_loop.h"
#include "camera/channel_open.h"
#include "fake_natpmp.h"
#include "nat_lab.h"
#include "traversal/nat_pmp.h"
#include "traversal/nic_info.h"
#include "core/p2pc_utility.h"
#include "wsqc/ip_text.h"
#include "wsqc/engine_state.h"

namespace {

using peer::NatPmpReply;

using nettest::Ip;

class NatPmpOverVeth : public ::testing::Test {
 protected:
  // As the first member it is constructed before SetUp runs and destroyed after TearDown and every
  // other member.
  engine_state::Kept kept_;
  void SetUp() override {
    // The steps below add a namespace, links and the default route, so the test fails before
    // touching anything unless it runs inside the test namespace.
    if (!natlab::InsideTestNamespace())
      GTEST_FAIL() << "not inside the test namespace (run through tests/netns/run); refusing to touch routes";
    // The process ID in the name keeps two concurrent runs from fighting over one namespace.
    ns_ = "ostrel-pmp-" + std::to_string(getpid());
    const std::string in = "ip netns exec " + ns_ + " ";
    ASSERT_EQ(natlab::Sh("set -e; ip netns add " + ns_ + "; " + in + "ip link set lo up; " +
                         "ip link add pmp0 type veth peer name pmp0p; ip link set pmp0p netns " + ns_ + "; " +
                         "ip addr add 10.78.0.2/24 dev pmp0; ip link set pmp0 up; " +
                         "ip route replace default via 10.78.0.1; " + in + "ip addr add 10.78.0.1/24 dev pmp0p; " + in +
                         "ip addr add 10.78.0.3/24 dev pmp0p; " + in + "ip link set pmp0p up"),
              0);
    // Earlier sources, local address and change hooks are cleared so that the table below comes
    // from this namespace's links and routes alone.
    ResetNicSources();
    ResetLocalAddress();
    SetNicChangeHooks({});
    NIC_INFO_T table[kMaxNicCount] = {};
    const int n = GetDefaultGw(table);
    ASSERT_GT(n, 0);
    uint32_t gw = 0;
    // The return value is not checked here; the assertion after FindBestIP checks what the engine
    // finally holds.
    getDefaultGateway(&gw, table, n);
    FindBestIP(table, false);
    ASSERT_EQ(MyDefaultGwStr(), "10.78.0.1");
    // Cleared last, so no mapping or probe result from an earlier test leaks into this one.
    ResetNatPmpState();
  }
  void TearDown() override {
    // The gateway is stopped before the engine's state is reset and the namespace holding its
    // sockets is deleted.
    if (gw_) gw_->Stop();
    gw_.reset();
    ResetNatPmpState();
    ResetNicSources();
    ResetLocalAddress();
    // Errors are discarded because some of these may already be gone; deleting one end of a veth
    // pair removes its peer too.
    natlab::Sh("ip link del pmp0 2>/dev/null; ip route del default 2>/dev/null; ip netns del " + ns_ + " 2>/dev/null");
    // These globals are set by the NAT-PMP exchanges, so they are zeroed to keep this test's
    // results away from the next.
    behind_more_than_1_router = 0;
    my_wan_ip = 0;
  }

  // Starts the fake gateway with its sockets in the far namespace.
  void StartGateway(std::map<int, NatPmpReply> script = {}) {
    // A second start within one test stops the previous gateway first, so only one fake binds port
    // 5351 at a time.
    if (gw_) gw_->Stop();
    peer::NatPmpKnobs k;
    k.at = peer::Endpoint::Of("10.78.0.1", 5351);
    // The stranger shares the gateway's subnet and port, so an answer from it looks plausible
    // except for its source address.
    k.stranger = peer::Endpoint::Of("10.78.0.3", 5351);
    k.script = std::move(script);
    const std::string path = "/var/run/netns/" + ns_;
    bool ok = false;
    // setns changes only the calling thread's namespace. A short-lived thread therefore enters the
    // far namespace and creates the gateway there, and the sockets it binds stay in that namespace
    // after the thread ends. The test thread keeps its own namespace.
    std::thread t([&] {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      // If open or setns fails, ok stays false and the assertion below reports it.
      if (fd < 0) return;
      const bool in = setns(fd, CLONE_NEWNET) == 0;
      close(fd);
      if (!in) return;
      gw_ = std::make_unique<peer::FakeNatPmpGateway>(k);
      ok = gw_->Start();
    });
    // The lambda writes ok and gw_ through references, so both are read only after the join.
    t.join();
    ASSERT_TRUE(ok);
  }

  std::string ns_;
  std::unique_ptr<peer::FakeNatPmpGateway> gw_;
};

TEST_F(NatPmpOverVeth, MapTriesTakeOnlyValidAnswersFromTheGateway) {
  // script maps a request's index, counted from 0, to the kind of reply the fake gives it; mapped
  // is the port natPmpPortmapping should return; requests is how many requests the gateway should
  // have logged.
  struct Case {
    const char *name;
    std::map<int, NatPmpReply> script;
    uint16_t mapped;
    size_t requests;
  };
  // In "short, version 1, then valid", requests 0 and 1 get bad replies and request 2 a valid one,
  // hence 3 requests and port 40000. In "silence", three unanswered requests end the exchange with
  // 0.
  const Case cases[] = {
      {"bad result, then valid", {{0, NatPmpReply::kBadResult}}, 40000, 2},
      {"short, version 1, then valid", {{0, NatPmpReply::kShort}, {1, NatPmpReply::kVersion1}}, 40000, 3},
      {"a stranger on the gateway's subnet is ignored", {{0, NatPmpReply::kFromStranger}}, 40000, 2},
      {"silence", {{0, NatPmpReply::kSilent}, {1, NatPmpReply::kSilent}, {2, NatPmpReply::kSilent}}, 0, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Restarting the gateway for each row gives every row an empty request log.
    StartGateway(c.script);
    EXPECT_EQ(natPmpPortmapping(NATPMP_MAP, 40000), c.mapped);
    const auto reqs = gw_->requests();
    ASSERT_EQ(reqs.size(), c.requests);
    for (const auto &r : reqs) EXPECT_EQ(r.from.ip, Ip("10.78.0.2")) << "sent from the engine's own address";
    // Reset between rows so the next row's mapping is not skipped as already known.
    ResetNatPmpState();
  }
}

TEST_F(NatPmpOverVeth, ProbeAndExternalAddressThroughTheDefaultRoute) {
  StartGateway();
  // The mapping of 5555 stays on the gateway, while the reset below clears the engine's own record
  // of it.
  ASSERT_EQ(natPmpPortmapping(NATPMP_MAP, 5555), 5555);  // another program's mapping
  ResetNatPmpState();
  // Before checkIfNatPmpSupported has run, the external address reads as 0.
  EXPECT_EQ(getExternalIpFromNatPmp(), 0u) << "not probed yet";
  ASSERT_EQ(checkIfNatPmpSupported(), 1);
  EXPECT_EQ(getExternalIpFromNatPmp(), Ip("11.77.0.1"));
  // Waits up to 20 s for four logged requests, so the probe's last request has arrived before the
  // held mappings are read.
  ASSERT_TRUE(gw_->WaitForRequests(4, std::chrono::seconds(20)));
  const auto held = gw_->mappings();
  // The probe must leave 5555 mapped and remove nothing but what it mapped itself.
  EXPECT_EQ(held.count(5555), 1u) << "the probe unmapped only its own port";
  EXPECT_EQ(held.size(), 1u);
}

// A gateway with nothing on the NAT-PMP port answers the first request with port unreachable: the
// exchange ends on it, where a silent gateway gets every try.
TEST_F(NatPmpOverVeth, AGatewayRefusingThePortEndsTheExchangeAtItsFirstRequest) {
  // Commands prefixed with this run inside the far namespace.
  const std::string in = "ip netns exec " + ns_ + " ";
  // The rule only counts UDP packets to port 5351 and has no verdict. No gateway is started here,
  // so nothing listens and the kernel refuses each request.
  ASSERT_EQ(natlab::Sh(in + "nft add table ip pmp && " + in +
                       "nft add chain ip pmp in '{ type filter hook input priority 0; }' && " + in +
                       "nft add rule ip pmp in udp dport 5351 counter"),
            0);
  // Both the mapping and the probe report no NAT-PMP, and the availability flag stays 0.
  EXPECT_EQ(natPmpPortmapping(NATPMP_MAP, 40000), 0);
  EXPECT_EQ(checkIfNatPmpSupported(), 0);
  EXPECT_EQ(nat_pmp_available.load(), 0);
  // A count of 2 means one request for each of the two exchanges; a silent gateway gets three per
  // exchange, as in the "silence" row.
  const std::string counted = natlab::Out(in + "nft list chain ip pmp in");
  EXPECT_NE(counted.find("counter packets 2 "), std::string::npos) << "one request for each exchange\n" << counted;
}

}  // namespace
