// The STUN client against independent STUN servers (stund and coturn's STUN-only mode) across a
// routed gateway namespace whose nftables NAT decides what the servers see.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/P2Pc.h"
#include "camera/channel_open.h"
#include "traversal/wan_port.h"
#include "base/config.h"
#include "nat_lab.h"
#include "traversal/nic_info.h"
#include "core/sock_table.h"
#include "traversal/stun.h"
#include "wsqc/ip_text.h"
#include "wsqc/engine_state.h"

namespace {

using nettest::Ip;

class StunRealServers : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    if (!natlab::InsideTestNamespace())
      GTEST_FAIL() << "not inside the test namespace (run through tests/netns/run); refusing to touch routes";
    for (const char *p : {"/usr/sbin/stund", "/usr/bin/turnserver", "/usr/bin/stun", "/usr/sbin/nft"})
      if (!natlab::HaveProgram(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps adds it)";
    saved_ = CurrentSettings();
    saved_hooks_ = GetChannelOpenHooks();
  }
  void TearDown() override {
    lab_.Down();
    SetCurrentSettings(saved_);
    SetChannelOpenHooks(saved_hooks_);
    ResetStunServers();
    ResetNicSources();
    ResetLocalAddress();
    my_wan_ip = 0;
    g_nat_type = -1;
  }

  // The lab with stund on .3/.5/.7 (alternates .4/.6/.8) and coturn on .9 (its alternate .10),
  // the servers checked with stun-client first, and the engine's local address learned from the
  // namespace's own interfaces.
  // A public engine: no NAT table, and the engine's interface takes an address of a subnet that
  // gw routes as is (inet knows the way back).
  void Build(const std::string &nat, bool public_engine = false) {
    ASSERT_TRUE(lab_.Up(nat));
    if (public_engine) {
      ASSERT_EQ(natlab::Sh("ip addr flush dev lan0 && ip addr add 11.78.0.2/24 dev lan0 && ip route replace default "
                           "via 11.78.0.1 && " +
                           lab_.InGw("ip addr add 11.78.0.1/24 dev lan0p") + " && " +
                           lab_.InInet("ip route replace 11.78.0.0/24 via 11.77.0.1")),
                0);
    }
    for (int a : {3, 5, 7}) {
      const std::string h = "11.77.0." + std::to_string(a), alt = "11.77.0." + std::to_string(a + 1);
      ASSERT_GT(lab_.Start(lab_.inet(), {"stund", "-h", h, "-a", alt}, "stund" + std::to_string(a) + ".log"), 0);
    }
    ASSERT_GT(lab_.Start(lab_.inet(),
                         {"turnserver", "--stun-only", "-L", "11.77.0.9", "-L", "11.77.0.10", "--alt-listening-port",
                          "3479", "--no-cli", "--no-tls", "--no-dtls", "-n", "--no-stdout-log", "--simple-log", "-l",
                          lab_.dir() + "/turn.log", "--db", lab_.dir() + "/turndb", "--pidfile",
                          lab_.dir() + "/turn.pid"},
                         "turnserver.out"),
              0);
    for (const char *where : {"11.77.0.3:3479", "11.77.0.5:3479", "11.77.0.7:3479", "11.77.0.9:3479"})
      ASSERT_TRUE(natlab::Lab::WaitFor(lab_.InInet(std::string("ss -Hlun src ") + where + " | grep -q .")))
          << where << " never listened";
    // An independent client sees every server answer before the engine asks. The four servers are
    // asked side by side: each client's run waits out its own unanswered tests.
    // A listening socket is not yet an answering server: a server still starting on a busy machine
    // reads nothing, and the client gives up within about a second. So each server is asked until
    // it answers; one that never answers within the bound still fails below with the client's words.
    const char *const servers[] = {"11.77.0.3", "11.77.0.5", "11.77.0.7", "11.77.0.9"};
    std::string outs[4];
    {
      const auto answered = [](const std::string &out) {
        return out.find("Blocked") == std::string::npos && out.find("Primary:") != std::string::npos;
      };
      std::vector<std::thread> clients;
      for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          for (;;) {
            outs[i] = natlab::Out(std::string("timeout 10 stun ") + servers[i] + " 2>&1");
            if (answered(outs[i]) || std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        });
      for (std::thread &t : clients) t.join();
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(outs[i].find("Blocked"), std::string::npos) << servers[i] << ":\n" << outs[i];
      EXPECT_NE(outs[i].find("Primary:"), std::string::npos) << servers[i] << ":\n" << outs[i];
    }
    Settings s = CurrentSettings();
    ASSERT_TRUE(s.set("stun_servers", "11.77.0.3,11.77.0.5,11.77.0.7,11.77.0.9"));
    SetCurrentSettings(s);
    ResetStunServers();
    ResetNicSources();
    ResetLocalAddress();
    NIC_INFO_T table[kMaxNicCount] = {};
    const int n = GetDefaultGw(table);
    ASSERT_GT(n, 0);
    uint32_t gw = 0;
    getDefaultGateway(&gw, table, n);
    FindBestIP(table, false);
    my_wan_ip = 0;
    g_nat_type = -1;
  }

  // One sampling pass as the classification runs it: a main socket and three extra sockets.
  int Pass(uint16_t *main_port, uint16_t extra_ports[3], uint16_t rows[3][kMaxStunSampled], int *answers) {
    int main_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    EXPECT_EQ(bind(main_fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t l = sizeof a;
    getsockname(main_fd, reinterpret_cast<sockaddr *>(&a), &l);
    *main_port = ntohs(a.sin_port);
    int extra[3];
    for (int k = 0; k < 3; ++k) extra[k] = open_an_udp_port(&extra_ports[k]);
    uint16_t samples[3 * kMaxStunSampled] = {};
    const int n = StunSampleForNatType(main_fd, extra, 3, samples, kMaxStunSampled, answers);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < kMaxStunSampled; ++k) rows[r][k] = samples[r * kMaxStunSampled + k];
    close(main_fd);
    for (int fd : extra) close(fd);
    return n;
  }

  int Classify() {
    ChannelOpenHooks h = GetChannelOpenHooks();
    h.stun_get_all_wan_ports = StunSampleForNatType;
    SetChannelOpenHooks(h);
    my_wan_ip = 0;
    return GetNATType();
  }

  natlab::Lab lab_;
  Settings saved_;
  ChannelOpenHooks saved_hooks_;
};

TEST_F(StunRealServers, MasqueradeKeepsPortsAndShowsTheGatewayAddress) {
  Build("masquerade");
  ASSERT_EQ(my_local_ip.load(), Ip("10.77.0.2"));
  uint16_t main_port = 0, extra_ports[3] = {};
  uint16_t rows[3][kMaxStunSampled] = {};
  int answers = 0;
  ASSERT_EQ(Pass(&main_port, extra_ports, rows, &answers), 4);
  EXPECT_EQ(answers, 4) << "stund and coturn answer through 3478";
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rows[0][k], main_port) << "masquerade keeps a free source port";
    EXPECT_EQ(rows[1][k], main_port) << "the 3479 answers land in the second row, coturn's padded ones too";
  }
  for (int k = 0; k < 3; ++k) EXPECT_EQ(rows[2][k], extra_ports[k]) << k;
  EXPECT_EQ(my_wan_ip.load(), Ip("11.77.0.1"));

  EXPECT_EQ(Classify(), NAT_TYPE_CONE);
  EXPECT_EQ(my_wan_ip.load(), Ip("11.77.0.1"));
}

TEST_F(StunRealServers, FullyRandomMasqueradeIsNeitherConeNorPublic) {
  Build("masquerade fully-random");
  uint16_t main_port = 0, extra_ports[3] = {};
  uint16_t rows[3][kMaxStunSampled] = {};
  int answers = 0;
  ASSERT_EQ(Pass(&main_port, extra_ports, rows, &answers), 4);
  EXPECT_EQ(answers, 4);
  int differ = 0;
  for (int k = 1; k < 4; ++k) differ += rows[0][k] != rows[0][0];
  EXPECT_GT(differ, 0) << "each destination got its own random port";
  EXPECT_EQ(my_wan_ip.load(), Ip("11.77.0.1"));

  const int type = Classify();
  EXPECT_NE(type, NAT_TYPE_CONE);
  EXPECT_NE(type, NAT_TYPE_PUBLIC);
}

// Without NAT in between the servers see the engine's own address.
TEST_F(StunRealServers, AnEngineOnAPublicAddressIsPublic) {
  Build("", true);
  ASSERT_EQ(my_local_ip.load(), Ip("11.78.0.2"));

  EXPECT_EQ(Classify(), NAT_TYPE_PUBLIC);
  EXPECT_EQ(my_wan_ip.load(), Ip("11.78.0.2"));
  EXPECT_EQ(g_nat_type.load(), NAT_TYPE_PUBLIC);
}

}  // namespace
