// Router port mapping against a real gateway: miniupnpd (UPnP IGD and NAT-PMP, nftables backend)
// in the gateway namespace of a routed lab, checked with the independent clients upnpc and natpmpc
// and with the gateway's own nftables ruleset.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "loop/main_loop.h"
#include "traversal/UPnPc/upnp_gw.h"
#include "camera_codec.h"
#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "traversal/wan_port.h"
#include "base/config.h"
#include "fake_igd.h"
#include "nat_lab.h"
#include "traversal/nat_pmp.h"
#include "traversal/net_watch.h"
#include "streams/media_channel.h"
#include "traversal/nic_info.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "core/sock_table.h"
#include "traversal/upnp_call.h"
#include "wsqc/ip_text.h"
#include "wsqc/engine_state.h"

namespace {

using nettest::Ip;

// The chains miniupnpd fills (its default table and chain names), the forward policy open, and
// the LAN masqueraded out of the WAN veth.
constexpr const char *kGatewayRuleset = R"(table inet filter {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; oifname "wan0" masquerade; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
)";

class UpnpRealGateway : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    if (!natlab::InsideTestNamespace())
      GTEST_FAIL() << "not inside the test namespace (run through tests/netns/run); refusing to touch routes";
    for (const char *p : {"/usr/sbin/miniupnpd", "/usr/bin/upnpc", "/usr/bin/natpmpc", "/usr/sbin/nft", "/usr/bin/socat"})
      if (!natlab::HaveProgram(p)) GTEST_SKIP() << p << " is not installed (scripts/install-deps adds it)";
    saved_ = CurrentSettings();
    goDie = 0;
  }
  void TearDown() override {
    goDie.fetch_or(1);
    StopNetworkServices();
    if (upnp_server_.joinable()) upnp_server_.join();
    if (listener_.joinable()) listener_.join();
    goDie = 0;
    if (rogue_) rogue_->Stop();
    upnp_gw_release();
    lab_.Down();
    SetCurrentSettings(saved_);
    ResetNicSources();
    ResetLocalAddress();
    ResetNatPmpState();
    my_wan_ip = 0;
    behind_more_than_1_router = 0;
  }

  // The lab (with an outer NAT router when asked), the gateway's chains, the engine's local
  // address and gateway learned from its own interfaces, and the engine's services installed.
  void Build(bool outer = false) {
    ASSERT_TRUE(outer ? lab_.UpOuter() : lab_.Up(""));
    ASSERT_EQ(natlab::Sh("printf '%s' '" + std::string(kGatewayRuleset) + "' | " + lab_.InGw("nft -f -")), 0);
    const std::string conf = lab_.dir() + "/miniupnpd.conf";
    ASSERT_EQ(natlab::Sh("printf '%s\\n' ext_ifname=wan0 listening_ip=lan0p port=0 enable_natpmp=yes enable_upnp=yes "
                         "secure_mode=yes system_uptime=yes uuid=3b0e2c8a-7a1b-4c1e-9d6f-0a0b0c0d0e0f "
                         "lease_file=" +
                         lab_.dir() + "/leases " + "'allow 1024-65535 10.77.0.0/24 1024-65535' " +
                         "'deny 0-65535 0.0.0.0/0 0-65535' > " + conf),
              0);
    ResetNicSources();
    ResetLocalAddress();
    SetNicChangeHooks({});
    NIC_INFO_T table[kMaxNicCount] = {};
    const int n = GetDefaultGw(table);
    ASSERT_GT(n, 0);
    uint32_t gw = 0;
    getDefaultGateway(&gw, table, n);
    FindBestIP(table, false);
    ASSERT_EQ(my_local_ip.load(), Ip("10.77.0.2"));
    ASSERT_EQ(MyDefaultGwStr(), "10.77.0.1");
    InstallNetworkServicesWithEntries();
  }

  void StartGateway() {
    const std::string log = "miniupnpd" + std::to_string(++gateway_runs_) + ".log";
    gateway_ = lab_.Start(lab_.gw(),
                          {"miniupnpd", "-f", lab_.dir() + "/miniupnpd.conf", "-d", "-P", lab_.dir() + "/miniupnpd.pid"},
                          log);
    ASSERT_GT(gateway_, 0);
    ASSERT_TRUE(natlab::Lab::WaitFor("grep -q 'Listening for NAT-PMP' " + lab_.dir() + "/" + log))
        << lab_.Log(log);
    const std::string said = lab_.Log(log), marker = "HTTP listening on port ";
    const size_t at = said.find(marker);
    ASSERT_NE(at, std::string::npos) << said;
    description_url_ = "http://10.77.0.1:" + std::to_string(atoi(said.c_str() + at + marker.size())) + "/rootDesc.xml";
  }
  void StopGateway() { lab_.Stop(gateway_); }
  // miniupnpd 2.3.1 announces its address when the address changes or when told to by SIGUSR1
  // (not at its start): waits up to 5 s for the flag, telling it again each second.
  bool FlagFollowsAnnouncement(uint8_t want) {
    for (int i = 0; i < 100; ++i) {
      if (i % 20 == 0) kill(gateway_, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (behind_more_than_1_router.load() == want) return true;
    }
    return false;
  }

  // upnpc reads the gateway's table from the description the gateway serves, without a discovery
  // of its own (seconds of searches per look, and a test looks dozens of times).
  std::string Mappings() const { return natlab::Out("timeout 10 upnpc -u " + description_url_ + " -l 2>&1"); }
  // Waits until `upnpc -l` does (or does not) name `needle`. Only a table read to its end counts:
  // a listing that failed names nothing, and would pass for a mapping removed.
  bool MappingsShow(const std::string &needle, bool shown) {
    for (int i = 0; i < 40; ++i) {
      const std::string listed = Mappings();
      if (listed.find("(SpecifiedArrayIndexInvalid)") != std::string::npos &&
          (listed.find(needle) != std::string::npos) == shown)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // A rogue SSDP responder at 10.77.0.3 on the gateway's LAN side: it answers every search with
  // its own LOCATION.
  void StartRogue() {
    ASSERT_EQ(natlab::Sh(lab_.InGw("ip addr add 10.77.0.3/24 dev lan0p")), 0);
    const std::string path = "/var/run/netns/" + lab_.gw();
    bool ok = false;
    std::thread t([&] {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return;
      close(fd);
      peer::IgdKnobs k;
      k.ip = Ip("10.77.0.3");
      k.multicast_if = Ip("10.77.0.3");
      rogue_ = std::make_unique<peer::FakeIgd>(k);
      ok = rogue_->Start();
    });
    t.join();
    ASSERT_TRUE(ok);
  }

  // A UDP socket of the engine's on its local address.
  static int OpenOn(const char *ip, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Ip(ip);
    a.sin_port = htons(port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return fd;
  }

  natlab::Lab lab_;
  Settings saved_;
  pid_t gateway_ = -1;
  int gateway_runs_ = 0;
  std::string description_url_;  // the running gateway's root description
  std::unique_ptr<peer::FakeIgd> rogue_;
  std::thread upnp_server_, listener_;
};

TEST_F(UpnpRealGateway, DiscoveryMappingTrafficAndWindowClose) {
  Build();
  StartGateway();
  StartRogue();
  my_wan_ip = Ip("11.77.0.1");
  behind_more_than_1_router = 1;
  ASSERT_EQ(upnp_gw_init("10.77.0.1"), 1);
  EXPECT_TRUE(upnp_gw_chosen());
  EXPECT_EQ(behind_more_than_1_router.load(), 0) << "the gateway's outside address is the one the world sees";
  EXPECT_GT(rogue_->searches(), 0) << "the rogue heard the search";
  EXPECT_EQ(rogue_->http_requests(), 0) << "but nothing was fetched from it";

  upnp_server_ = std::thread(UpnpcThread);
  for (int i = 0; i < 500 && !UpnpServerReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(UpnpServerReady());
  ASSERT_EQ(upnpc_request(UPNP_CODE_INIT, 0, 0, "", 8000, 1), 1);

  const uint16_t port = 40100;
  const int media = OpenOn("10.77.0.2", port);
  const char *desc = "001002003 at 10.77.0.2";
  int ext = port;
  ASSERT_EQ(upnpc_gw_add_port_mapping(port, &ext, desc, 1), 1);
  const std::string listed = Mappings();
  EXPECT_NE(listed.find("UDP " + std::to_string(ext) + "->10.77.0.2:" + std::to_string(port) + " '" + desc + "'"),
            std::string::npos)
      << listed;

  // A datagram from the Internet side to the gateway's mapped port reaches the engine's socket.
  ASSERT_EQ(natlab::Sh("printf hello | " + lab_.InInet("socat -u - UDP4-SENDTO:11.77.0.1:" + std::to_string(ext) +
                                                       ",bind=11.77.0.3")),
            0);
  pollfd p{media, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  char buf[16] = {};
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  ASSERT_EQ(recvfrom(media, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(from.sin_addr.s_addr, Ip("11.77.0.3"));
  close(media);

  // Closing the window removes the mapping from the gateway and its forwarding rule.
  InitMsockfd(&Msockfd);
  InitWindowInfo();
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "media");
  ASSERT_NE(slot, nullptr);
  slot->port_mapped = 1;
  slot->mapped_port = static_cast<uint16_t>(ext);
  windowInfo[2].sock_info[1] = slot;
  CloseAllUpnpPort(2);
  EXPECT_EQ(slot->port_mapped, 0);
  EXPECT_TRUE(MappingsShow("'" + std::string(desc) + "'", false)) << Mappings();
  const std::string ruleset = natlab::Out(lab_.InGw("nft list ruleset"));
  EXPECT_EQ(ruleset.find("dport " + std::to_string(ext) + " "), std::string::npos) << ruleset;
  CloseWindowInfo(2);

  // The server's other codes: the list answers 0, the clear removes every mapping of a description.
  for (int p : {40102, 40104}) {
    int e = p;
    ASSERT_EQ(upnpc_gw_add_port_mapping(p, &e, desc, 1), 1);
  }
  EXPECT_TRUE(MappingsShow("->10.77.0.2:40104 '" + std::string(desc) + "'", true));
  EXPECT_EQ(upnpc_request(UPNP_CODE_LIST, 0, 0, "", 4000, 1), 0);
  ASSERT_EQ(upnpc_request(UPNP_CODE_CLEAR, 0, 0, desc, 8000, 1), 1);
  EXPECT_TRUE(MappingsShow("'" + std::string(desc) + "'", false)) << Mappings();
}

// A camera that closes one of its channels itself (CLOSE_OP on the control channel, or behind the
// marker on the media channel of a fast-connect window) takes that channel's router mapping with
// it, and the window's close takes the window's own: the gateway lists none of them afterwards and
// NAT-PMP has nothing left to renew. Each mapping is made the way a channel opening makes it.
TEST_F(UpnpRealGateway, ACameraCloseOnEitherChannelLeavesNoMappingBehind) {
  Build();
  StartGateway();
  upnp_server_ = std::thread(UpnpcThread);
  for (int i = 0; i < 500 && !UpnpServerReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(UpnpServerReady());
  ASSERT_EQ(upnpc_request(UPNP_CODE_INIT, 0, 0, "", 8000, 1), 1);
  my_wan_ip = Ip("11.77.0.1");
  uint8_t cam[3];
  ASSERT_EQ(ConvertIPCID("123045256", cam, true), 0);
  const uint8_t media_osr[4] = {0x11, 0x22, 0x33, 0x44};
  const uint8_t control_osr[4] = {0x55, 0x66, 0x77, 0x88};

  const struct {
    const char *name;
    bool natpmp;
    bool media_channel;
  } rows[] = {
      {"UPnP, control channel", false, false},
      {"UPnP, media channel", false, true},
      {"NAT-PMP, control channel", true, false},
      {"NAT-PMP, media channel", true, true},
  };
  uint16_t port = 40200;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    if (row.natpmp) {
      ASSERT_EQ(checkIfNatPmpSupported(), 1);
    } else {
      nat_pmp_available = 0;
    }
    upnp_gw_available = 1;
    INTERNAL_SOCK_T &w = windowInfo[0];
    w.window_no = 0;
    memcpy(w.cam_id, cam, 3);
    memcpy(w.osr_ids[0], media_osr, 4);
    memcpy(w.osr_ids[1], control_osr, 4);

    // A slot of window 0 on its own local port, mapped as the channel opening maps it.
    auto mapped_slot = [&](int pos, uint16_t local) {
      SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "mapped");
      slot->sockfd = OpenOn("10.77.0.2", local);
      slot->direction = DIRECTION_PEER;
      slot->sockfd_type = SOCKFD_TYPE_CAMERA;
      w.sock_info[pos] = slot;
      P2P_PORT_INFO_FORMAT_T req{};
      memcpy(req.cam_id, cam, 3);
      WanQuery ask;
      EXPECT_EQ(predict_wan_port_for_known_nat_type(slot, &req, slot->sockfd, local, 0, &ask), 0);
      EXPECT_EQ(slot->port_mapped, 1);
      return slot;
    };
    const uint16_t closing_port = port++, other_port = port++;
    SOCKFD_INFO_NAME *closing = mapped_slot(row.media_channel ? 1 : 3, closing_port);
    // The other channel's mapping belongs to the window since its play was confirmed.
    SOCKFD_INFO_NAME *other = mapped_slot(row.media_channel ? 3 : 1, other_port);
    w.upnp_port = other->mapped_port;
    other->port_mapped = 0;
    const std::string closing_entry = "->10.77.0.2:" + std::to_string(closing_port) + " ";
    const std::string other_entry = "->10.77.0.2:" + std::to_string(other_port) + " ";
    ASSERT_TRUE(MappingsShow(closing_entry, true)) << Mappings();
    ASSERT_TRUE(MappingsShow(other_entry, true)) << Mappings();

    const int camera = OpenOn("10.77.0.2", 0);
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    getsockname(camera, reinterpret_cast<sockaddr *>(&from), &fl);
    closing->peer_addr = from;
    closing->state = row.media_channel ? STATE_MEDIA : STATE_KEEP_ALIVE;
    closing->ch_type = row.media_channel ? CHANNEL_VIDEO : CHANNEL_CONTROL;
    closing->fast_connect = row.media_channel ? 1 : 0;
    closing->seq_no = 40;
    memcpy(closing->osr_id, row.media_channel ? media_osr : control_osr, 4);
    peer::Header h;
    h.key = 0x3C;
    h.op = CLOSE_OP;
    h.seq = 7;
    memcpy(h.cam_id.data(), cam, 3);
    memcpy(h.osr_id.data(), closing->osr_id, 4);
    if (row.media_channel) {
      std::vector<uint8_t> inner = peer::Build(h, {}, 44);
      inner[19] = 5;
      ASSERT_TRUE(peer::Scramble(inner));
      std::vector<uint8_t> d{0x99, 0x99, 0x99, 0x99};
      d.insert(d.end(), inner.begin(), inner.end());
      HandleCameraData(closing, d.data(), static_cast<int>(d.size()), &from);
    } else {
      std::vector<uint8_t> d = peer::Build(h);
      d[19] = 5;
      ProcessP2PMsg(&Msockfd, SlotIndex(&Msockfd, closing), d.data(), static_cast<int>(d.size()), &from, sizeof from,
                    KEEP_ALIVE_RESP_OP);
    }
    close(camera);
    EXPECT_EQ(w.cam_id[0] | w.cam_id[1] | w.cam_id[2], 0) << "the camera's close ends the window";

    EXPECT_TRUE(MappingsShow(closing_entry, false)) << "the closing channel's mapping\n" << Mappings();
    EXPECT_TRUE(MappingsShow(other_entry, false)) << "the window's mapping\n" << Mappings();
    EXPECT_EQ(CopyNatPmpMappings(nullptr, 0), 0) << "no NAT-PMP mapping kept";
    EXPECT_EQ(NatPmpRenewDue(gettime_ms() + 3600000), 0) << "nothing renewed afterwards";
    ResetNatPmpState();
  }
}

TEST_F(UpnpRealGateway, NatPmpProbeAddressMapAndUnmap) {
  Build();
  StartGateway();
  // A mapping of this host made beforehand by another client.
  ASSERT_EQ(natlab::Sh("timeout 10 natpmpc -g 10.77.0.1 -a 42000 42000 udp 3600 >/dev/null 2>&1"), 0);
  ASSERT_TRUE(MappingsShow("42000->10.77.0.2:42000", true));

  ASSERT_EQ(checkIfNatPmpSupported(), 1);
  EXPECT_EQ(nat_pmp_available.load(), 1);
  EXPECT_TRUE(MappingsShow("42000->10.77.0.2:42000", true)) << "the probe removes only its own port";
  NatPmpMapping left[4];
  EXPECT_EQ(CopyNatPmpMappings(left, 4), 0) << "the probe's own mapping is gone";

  EXPECT_EQ(getExternalIpFromNatPmp(), Ip("11.77.0.1"));

  const uint16_t ext = natPmpPortmapping(1, 43000);
  ASSERT_NE(ext, 0);
  EXPECT_TRUE(MappingsShow(std::to_string(ext) + "->10.77.0.2:43000", true)) << Mappings();
  ASSERT_TRUE(NatPmpUnmapByExternal(ext));
  EXPECT_TRUE(MappingsShow("->10.77.0.2:43000", false)) << Mappings();
  EXPECT_TRUE(MappingsShow("42000->10.77.0.2:42000", true));
}

TEST_F(UpnpRealGateway, AnnouncementOfAGatewayStartedLater) {
  Build();
  listener_ = std::thread(AppleNatPMPThread);
  // The listener binds before the gateway starts announcing.
  ASSERT_TRUE(natlab::Lab::WaitFor("ss -Hlun sport = :5350 | grep -q ."));

  my_wan_ip = Ip("11.78.0.5");
  behind_more_than_1_router = 0;
  StartGateway();
  EXPECT_TRUE(FlagFollowsAnnouncement(1)) << "an announced address other than ours sets the flag";

  StopGateway();
  my_wan_ip = Ip("11.77.0.1");
  StartGateway();
  EXPECT_TRUE(FlagFollowsAnnouncement(0)) << "our own address announced clears it";
}

// gw's WAN side is itself behind an outer NAT router: the address the world sees (11.77.0.1) is
// not the gateway's outside address (11.78.0.1), on both the UPnP and the NAT-PMP path.
TEST_F(UpnpRealGateway, AnOuterRouterIsSeenOnBothPaths) {
  Build(true);
  listener_ = std::thread(AppleNatPMPThread);
  ASSERT_TRUE(natlab::Lab::WaitFor("ss -Hlun sport = :5350 | grep -q ."));
  my_wan_ip = Ip("11.77.0.1");
  behind_more_than_1_router = 0;
  StartGateway();
  EXPECT_TRUE(FlagFollowsAnnouncement(1)) << "the NAT-PMP announcement names 11.78.0.1";

  behind_more_than_1_router = 0;
  ASSERT_EQ(upnp_gw_init("10.77.0.1"), 1);
  EXPECT_EQ(behind_more_than_1_router.load(), 1) << "the IGD's external address is 11.78.0.1";
  EXPECT_EQ(getExternalIpFromNatPmp(), 0u) << "NAT-PMP not probed yet";
  ASSERT_EQ(checkIfNatPmpSupported(), 1);
  EXPECT_EQ(getExternalIpFromNatPmp(), Ip("11.78.0.1"));
}

}  // namespace
