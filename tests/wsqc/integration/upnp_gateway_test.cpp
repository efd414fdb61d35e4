// UPnP against a fake gateway device inside the test's namespace: SSDP multicast over loopback,
// the description and SOAP over HTTP on 127.0.0.31, a rogue responder on 127.0.0.32, and the
// engine's request server thread between the requester and the gateway.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "loop/main_loop.h"
#include "traversal/UPnPc/upnp_gw.h"
#include "camera/channel_open.h"
#include "base/config.h"
#include "fake_igd.h"
#include "traversal/net_watch.h"
#include "core/sock_table.h"
#include "traversal/upnp_call.h"
#include "wsqc/net_test_support.h"
#include "wsqc/engine_state.h"

namespace {

class UpnpGateway : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    const char *inside = getenv("OSTREL_NETNS_INSIDE");
    if (inside == nullptr || std::string(inside) != "1")
      GTEST_FAIL() << "not inside the test namespace (run through tests/netns/run); refusing to touch routes";
    // SSDP searches are multicast: let them loop back to the fake devices.
    ASSERT_EQ(std::system("ip link set lo multicast on && ip route replace 239.0.0.0/8 dev lo src 127.0.0.1"), 0);
    nettest::UseGateway("127.0.0.31");
    peer::IgdKnobs real;
    igd_ = std::make_unique<peer::FakeIgd>(real);
    ASSERT_TRUE(igd_->Start());
    peer::IgdKnobs rogue;
    rogue.ip = peer::Ipv4("127.0.0.32");
    rogue_ = std::make_unique<peer::FakeIgd>(rogue);
    ASSERT_TRUE(rogue_->Start());
    behind_more_than_1_router = 0;
  }
  void TearDown() override {
    upnp_gw_release();
    if (igd_) igd_->Stop();
    if (rogue_) rogue_->Stop();
    std::system("ip route del 239.0.0.0/8 dev lo 2>/dev/null");
    nettest::ForgetGateway();
    my_wan_ip = 0;
    behind_more_than_1_router = 0;
  }
  std::unique_ptr<peer::FakeIgd> igd_, rogue_;
};

TEST_F(UpnpGateway, DiscoveryKeepsOnlyTheGatewayAndReadsItsAddress) {
  my_wan_ip = peer::Ipv4("11.77.0.1");
  ASSERT_EQ(upnp_gw_init("127.0.0.31"), 1);
  EXPECT_TRUE(upnp_gw_chosen());
  EXPECT_GT(rogue_->searches(), 0) << "the rogue heard the search";
  EXPECT_EQ(rogue_->http_requests(), 0) << "but nothing was fetched from it";
  const auto actions = igd_->actions();
  EXPECT_NE(std::find(actions.begin(), actions.end(), "GetExternalIPAddress"), actions.end());
  EXPECT_EQ(behind_more_than_1_router.load(), 0) << "the gateway's address is ours";

  // Behind another router: the gateway's outside address is not the one the world sees.
  my_wan_ip = peer::Ipv4("11.78.0.5");
  ASSERT_EQ(upnp_gw_init("127.0.0.31"), 1);
  EXPECT_EQ(behind_more_than_1_router.load(), 1);
}

TEST_F(UpnpGateway, NoAnswerFromTheGatewayMeansNone) {
  igd_->Stop();
  // Nothing answers: every search waits its whole time, so the shortest the searches allow.
  const Settings saved = CurrentSettings();
  Settings s = saved;
  ASSERT_TRUE(s.set("upnp_search_wait_ms", "1000"));
  SetCurrentSettings(s);
  EXPECT_EQ(upnp_gw_init("127.0.0.31"), 0) << "the rogue's answers do not count";
  SetCurrentSettings(saved);
  EXPECT_FALSE(upnp_gw_chosen());
  EXPECT_EQ(rogue_->http_requests(), 0);
  EXPECT_EQ(upnp_gw_add_port_mapping(40000, 40000, "d", 1), 0);
  EXPECT_EQ(rogue_->search_mx().size(), 3u) << "one search for each kind of gateway";
}

// The time each search listens for answers is the setting's, which the search announces to the
// routers as its MX in whole seconds; a value that is not a number of milliseconds leaves 1.5 s.
TEST_F(UpnpGateway, ASearchListensAsLongAsTheSettingSays) {
  const Settings saved = CurrentSettings();
  const struct {
    const char *value;
    const char *mx;
  } rows[] = {{"2000", "2"}, {"3000 ms", "1"}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.value);
    Settings s = saved;
    ASSERT_TRUE(s.set("upnp_search_wait_ms", row.value));
    SetCurrentSettings(s);
    const size_t before = igd_->search_mx().size();
    EXPECT_EQ(upnp_gw_init("127.0.0.31"), 1);
    const auto mx = igd_->search_mx();
    ASSERT_EQ(mx.size(), before + 1) << "the gateway answers the first search";
    EXPECT_EQ(mx.back(), row.mx);
  }
  SetCurrentSettings(saved);
}

TEST_F(UpnpGateway, MappingsThroughTheRequestServer) {
  goDie = 0;
  InstallNetworkServices();
  Settings saved = CurrentSettings();
  std::thread server(UpnpcThread);
  for (int i = 0; i < 500 && !UpnpServerReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(UpnpServerReady());
  ASSERT_EQ(upnpc_request(UPNP_CODE_INIT, 0, 0, "", 8000, 1), 1);

  int ext = 40000;
  const char *desc = "001002003 at 10.78.0.2";
  ASSERT_EQ(upnpc_gw_add_port_mapping(40000, &ext, desc, 1), 1);
  EXPECT_EQ(ext, 40000);
  auto maps = igd_->mappings();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].description, desc);
  EXPECT_EQ(maps[0].protocol, "UDP");
  EXPECT_EQ(maps[0].client, "10.78.0.2") << "the engine's address, not the loopback the gateway was reached on";
  EXPECT_EQ(maps[0].internal_port, 40000);
  EXPECT_EQ(maps[0].lease, "0");

  // The requested port is taken: one more try above the internal port.
  igd_->set_refused_ports({41000});
  ext = 41000;
  ASSERT_EQ(upnpc_gw_add_port_mapping(41000, &ext, desc, 1), 1);
  EXPECT_GT(ext, 41000);
  EXPECT_LE(ext, 65534);
  EXPECT_EQ(igd_->mappings().size(), 2u);

  // Closing a window removes the mapping of its media slot.
  InitMsockfd(&Msockfd);
  InitWindowInfo();
  SOCKFD_INFO_NAME *media = GetFreeSockInfo(&Msockfd, "media");
  media->port_mapped = 1;
  media->mapped_port = 40000;
  windowInfo[2].sock_info[1] = media;
  CloseAllUpnpPort(2);
  EXPECT_EQ(media->port_mapped, 0);
  for (int i = 0; i < 200 && igd_->mappings().size() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  maps = igd_->mappings();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].external_port, ext);

  ASSERT_EQ(upnpc_request(UPNP_CODE_CLEAR, 0, 0, desc, 4000, 1), 1);
  EXPECT_TRUE(igd_->mappings().empty());

  goDie.fetch_or(1);
  StopNetworkServices();
  server.join();
  goDie = 0;
  CloseWindowInfo(2);
  SetCurrentSettings(saved);
}

}  // namespace
