// Opening a channel pair: the port-information request and what it advertises, the answer's checks
// and the path it picks, the probe and its pause, router mappings, the media binds, and the
// public-address query.
#include <atomic>
#include <memory>
#include <thread>

#include "fake_rendezvous.h"
#include "lookup_fixture.h"
#include "traversal/nic_info.h"
#include "traversal/wan_port.h"
#include "local/osr_reply.h"

namespace {

using namespace lookup_test;

struct LanCamera {
  peer::UdpSocket query;
  peer::UdpSocket media;
  peer::CameraRegistration reg;
  LanCamera() {
    EXPECT_TRUE(query.Bind(peer::Endpoint::Of("127.0.0.2", 11110)));
    EXPECT_TRUE(media.Bind(peer::Endpoint::Of("127.0.0.2", 20000)));
    const auto id = CamIdBytes();
    std::copy(id.begin(), id.end(), reg.cam_id.begin());
    reg.lan = peer::Endpoint::Of("127.0.0.2", 20000);
    reg.wan = peer::Endpoint::Of("127.0.0.3", 30000);
  }
  // The call waits up to 500 ms and returns nothing on silence or on a datagram that does not
  // unscramble. The sender's address is kept for the answer.
  std::optional<peer::Datagram> Request() {
    auto d = query.ReceiveWithin(std::chrono::milliseconds(500));
    if (!d) return std::nullopt;
    auto plain = peer::Unscrambled(d->bytes);
    if (!plain) return std::nullopt;
    d->bytes = *plain;
    return d;
  }
};

// Counts the datagrams whose unscrambled byte 3 is kTry, reading until 30 ms pass with nothing;
// other datagrams are dropped.
size_t Probes(const peer::UdpSocket &s) {
  size_t n = 0;
  while (auto d = s.ReceiveWithin(std::chrono::milliseconds(30))) {
    auto plain = peer::Unscrambled(d->bytes);
    if (plain && plain->size() > 3 && (*plain)[3] == peer::kTry) ++n;
  }
  return n;
}

class ChannelTest : public LookupTest {
 protected:
  // The hooks and my_local_ip are global, so they are reset before the base teardown.
  void TearDown() override {
    SetChannelOpenHooks(ChannelOpenHooks{});
    my_local_ip = 0;
    LookupTest::TearDown();
  }
  // Opens a video channel for the window's camera, giving the camera's LAN address.
  int OpenLan(INTERNAL_SOCK_T &win) {
    return OpenP2PChannel(&Msockfd, win.cam_id, win.cam_password, win.osr_ids[0], win.window_no, CHANNEL_VIDEO,
                          win.cam_lan_ip, 1, 0);
  }
};

TEST_F(ChannelTest, LanCameraIsAskedDirectlyWithItsOwnFieldsMirrored) {
  LanCamera cam;
  // Window 0, with the camera's LAN address 127.0.0.2.
  INTERNAL_SOCK_T &win = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
  g_nat_type = NAT_TYPE_CONE;
  my_local_ip = peer::Ipv4("127.0.0.1");
  ASSERT_EQ(OpenLan(win), 0);
  auto req = cam.Request();
  ASSERT_TRUE(req);
  const peer::Bytes &p = req->bytes;
  // The request is 44 bytes, with its length in byte 1, its operation in byte 3 and the sender
  // 0x88 in byte 5.
  ASSERT_EQ(p.size(), 44u);
  EXPECT_EQ(p[1], 44);
  EXPECT_EQ(p[3], peer::kPortInfoReq);
  EXPECT_EQ(p[4], 1);
  EXPECT_EQ(p[5], 0x88);
  EXPECT_EQ(memcmp(p.data() + 6, win.cam_id, 3), 0);
  // The LAN address is at byte 9 and the media port at 13, the WAN address at 15 and the WAN port
  // at 19. Towards a LAN camera the WAN fields copy the LAN ones.
  EXPECT_EQ(peer::GetIp(p, 15), peer::GetIp(p, 9)) << "WAN address mirrors the LAN address";
  EXPECT_EQ(peer::GetBe16(p, 19), peer::GetBe16(p, 13)) << "WAN port mirrors the media port";
  EXPECT_EQ(peer::GetIp(p, 9), peer::Ipv4("127.0.0.1")) << "our address towards the camera";
  EXPECT_EQ(peer::GetBe16(p, 28), 0);
  EXPECT_EQ(p[27], NAT_TYPE_CONE);
  EXPECT_EQ(memcmp(p.data() + 30, win.osr_ids[0], 4), 0);
  EXPECT_EQ(p[38], 0x33);
  // Every byte without a named field is zero.
  for (int i : {21, 22, 23, 24, 25, 26, 34, 35, 36, 37, 39, 40, 41}) EXPECT_EQ(p[i], 0) << "unnamed byte " << i;
  SOCKFD_INFO_NAME *server = win.sock_info[0];
  SOCKFD_INFO_NAME *media = win.sock_info[1];
  ASSERT_TRUE(server && media);
  // The server slot waits for the answer with 3 resends, the next one a second away. The media
  // slot tries with fallback_cnt at -1 until an answer is processed.
  EXPECT_EQ(server->state, STATE_PORT_INFO_REQ);
  EXPECT_EQ(server->reTx_cnt, 3);
  EXPECT_EQ(server->next_tx_ms, Now() + 1000);
  EXPECT_EQ(media->state, STATE_TRY);
  EXPECT_EQ(media->cam_port_info.fallback_cnt, -1);
  EXPECT_EQ(media->fast_login, 1);
  // The advertised media port is the port the media socket is bound to.
  EXPECT_EQ(peer::GetBe16(p, 13), SocketLocalPort(media->sockfd));

  // The camera answers for itself (sender 0x77): the probe goes to its WAN address, twice.
  peer::UdpSocket wan;
  // The camera's WAN endpoint is bound so that probes sent there can be counted.
  ASSERT_TRUE(wan.Bind(peer::Endpoint::Of("127.0.0.3", 30000)));
  ASSERT_TRUE(cam.query.SendTo(peer::Scrambled(peer::PortInfoAnswer(p, cam.reg, 0x77, false)), req->from));
  // fallback_cnt turning 0 marks the answer as processed.
  ASSERT_TRUE(PumpUntil([&] { return media->cam_port_info.fallback_cnt == 0; }));
  EXPECT_EQ(Probes(wan), 2u);
  // The answer ends the server slot's resends; the media slot takes over with 3 of its own.
  EXPECT_EQ(server->state, STATE_IDLE);
  EXPECT_EQ(server->reTx_cnt, 0);
  EXPECT_EQ(media->reTx_cnt, 3);
  EXPECT_EQ(media->cam_port_info.wan_port, 30000);
  // cam_port_info keeps the LAN address in the other byte order from ipc_lan_ip, hence the ntohl.
  EXPECT_EQ(media->cam_port_info.lan_ip, ntohl(peer::Ipv4("127.0.0.2")));
  EXPECT_EQ(ipc_lan_ip, peer::Ipv4("127.0.0.2"));
  EXPECT_EQ(win.gotNewFunctionValue, 1);
}

TEST_F(ChannelTest, AnswersThatAreNotOursChangeNothing) {
  LanCamera cam;
  INTERNAL_SOCK_T &win = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
  ASSERT_EQ(OpenLan(win), 0);
  auto req = cam.Request();
  ASSERT_TRUE(req);
  SOCKFD_INFO_NAME *server = win.sock_info[0];
  SOCKFD_INFO_NAME *media = win.sock_info[1];
  // The server slot's index, for calling ProcessPortInfo_Resp directly.
  const int index = SlotIndex(&Msockfd, server);
  const peer::Bytes good = peer::PortInfoAnswer(req->bytes, cam.reg, 0x77, false);
  const sockaddr_in camera_addr = Sockaddr("127.0.0.2", 11110);
  // Each row spoils one thing in a good answer. A wrong sequence or sender gives -1 and a wrong
  // OSR ID -2. A short answer, a strange source address or another port gives -13.
  struct Row {
    const char *name;
    std::function<void(peer::Bytes &)> spoil;
    const char *from;
    uint16_t port;
    int rv;
  };
  const Row rows[] = {
      {"wrong sequence", [](peer::Bytes &b) { b[2] ^= 1; }, "127.0.0.2", 11110, -1},
      {"sender 0x88", [](peer::Bytes &b) { b[5] = 0x88; }, "127.0.0.2", 11110, -1},
      {"wrong OSR ID", [](peer::Bytes &b) { b[31] ^= 0xFF; }, "127.0.0.2", 11110, -2},
      {"shorter than its form", [](peer::Bytes &b) { b.resize(40); }, "127.0.0.2", 11110, -13},
      {"from a stranger", [](peer::Bytes &) {}, "127.0.0.66", 11110, -13},
      {"from another port", [](peer::Bytes &) {}, "127.0.0.2", 11111, -13},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    peer::Bytes b = good;
    row.spoil(b);
    sockaddr_in from = Sockaddr(row.from, row.port);
    // The answer is handed in directly; after each refusal the slots must be as the request left
    // them and no play reply sent.
    EXPECT_EQ(ProcessPortInfo_Resp(&Msockfd, index, b.data(), static_cast<int>(b.size()), &from, sizeof from, nullptr),
              row.rv);
    EXPECT_EQ(server->state, STATE_PORT_INFO_REQ);
    EXPECT_EQ(server->reTx_cnt, 3);
    EXPECT_EQ(media->cam_port_info.fallback_cnt, -1);
    EXPECT_TRUE(RepliesOf("play").empty());
  }
  peer::Bytes b = good;
  sockaddr_in from = camera_addr;
  // The unchanged answer from the camera's query address is accepted with 0.
  EXPECT_EQ(ProcessPortInfo_Resp(&Msockfd, index, b.data(), 44, &from, sizeof from, nullptr), 0);
  EXPECT_EQ(media->cam_port_info.fallback_cnt, 0);
}

TEST_F(ChannelTest, RefusalFailsThePlayWithReasonSeven) {
  LanCamera cam;
  INTERNAL_SOCK_T &win = PrepareWindow(2, peer::Ipv4("127.0.0.2"));
  ASSERT_EQ(OpenLan(win), 0);
  auto req = cam.Request();
  ASSERT_TRUE(req);
  // The last argument true makes the answer a refusal.
  ASSERT_TRUE(cam.query.SendTo(peer::Scrambled(peer::PortInfoAnswer(req->bytes, cam.reg, 0x77, true)), req->from));
  ASSERT_TRUE(PumpUntil([] { return !RepliesOf("play").empty(); }));
  EXPECT_EQ(RepliesOf("play")[0].reason, 7);
  EXPECT_EQ(RepliesOf("play")[0].window, 2);
  EXPECT_EQ(windowInfo[2].cam_id[0], 0) << "window closed";
}

// pause is how long after the answer the probe waits, and resends is the media slot's count. Only
// the public host doubles the resends, from 3 to 6.
TEST_F(ChannelTest, ProbeGoesWhereTheAnswerSaysAfterItsPause) {
  struct Row {
    const char *name;
    bool public_host;      // my_wan_ip == my_local_ip: we advertise 10
    uint8_t prev_state;    // the previous try timed out in this state
    bool third;            // and this is the third try
    uint8_t camera_code;
    bool camera_same_wan;  // the camera's WAN address is ours: its LAN address is used
    uint64_t pause;
    int resends;
  };
  const Row rows[] = {
      {"no pause", false, 0, false, 3, false, 0, 3},
      {"public host", true, 0, false, 3, false, 200, 6},
      {"after a TRY time-out", false, STATE_TRY, false, 3, false, 200, 3},
      {"third try after a TRY time-out", false, STATE_TRY, true, 3, false, 500, 3},
      {"public camera after a TRY time-out", false, STATE_TRY, false, 10, false, 1000, 3},
      {"public host, public camera, third try", true, STATE_TRY, true, 10, false, 1700, 6},
      {"camera behind our own address", false, 0, false, 3, true, 0, 3},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Now() = kT0;
    my_local_ip = peer::Ipv4("127.0.0.1");
    // When our WAN address equals our local one the request advertises NAT_TYPE_PUBLIC.
    my_wan_ip = row.public_host ? my_local_ip.load() : peer::Ipv4("127.0.0.9");
    g_nat_type = NAT_TYPE_CONE;
    LanCamera cam;
    peer::UdpSocket wan;
    ASSERT_TRUE(wan.Bind(peer::Endpoint::Of("127.0.0.3", 30000)));
    cam.reg.nat_type = row.camera_code;
    // A camera registered from our own WAN address is probed on its LAN media socket instead.
    if (row.camera_same_wan) cam.reg.wan = peer::Endpoint{my_wan_ip.load(), 30000};
    INTERNAL_SOCK_T &win = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
    win.prev_media_state = row.prev_state;
    // 0x81 marks the third try, as the row field says; 0x01 marks the others.
    win.win_flags = row.third ? 0x81 : 0x01;
    ASSERT_EQ(OpenLan(win), 0);
    auto req = cam.Request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->bytes[27], row.public_host ? NAT_TYPE_PUBLIC : NAT_TYPE_CONE);
    SOCKFD_INFO_NAME *media = win.sock_info[1];
    ASSERT_TRUE(cam.query.SendTo(peer::Scrambled(peer::PortInfoAnswer(req->bytes, cam.reg, 0x77, false)), req->from));
    ASSERT_TRUE(PumpUntil([&] { return media->cam_port_info.fallback_cnt == 0; }));
    const peer::UdpSocket &target = row.camera_same_wan ? cam.media : wan;
    // Nothing may reach the target one millisecond before the pause; the two probes come at the
    // pause itself.
    if (row.pause > 0) {
      EXPECT_EQ(Probes(target), 0u) << "nothing before the pause";
      At(row.pause - 1);
      EXPECT_EQ(Probes(target), 0u);
      At(row.pause);
    }
    EXPECT_EQ(Probes(target), 2u);
    EXPECT_EQ(media->reTx_cnt, row.resends);
    // The next resend is a second after the pause: for the 1700 ms row, kT0 + 2700.
    EXPECT_EQ(media->next_tx_ms, kT0 + row.pause + 1000);
    // Window 0 is reused by each row, so it is closed here.
    CloseWindowInfo(0);
  }
}

TEST_F(ChannelTest, BothSidesScatteredTakeTheTunnelAndWithoutOneThePlayFails) {
  LanCamera cam;
  cam.reg.nat_type = NAT_TYPE_SCATTERED;
  g_nat_type = NAT_TYPE_SCATTERED;
  my_wan_ip = peer::Ipv4("127.0.0.9");
  // The host's own code goes into the request only through a prediction; a LAN camera gets the
  // code as it is.
  INTERNAL_SOCK_T &win = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
  ASSERT_EQ(OpenLan(win), 0);
  auto req = cam.Request();
  ASSERT_TRUE(req);
  // Towards a LAN camera the host's scattered code goes into the request as it is.
  ASSERT_EQ(req->bytes[27], NAT_TYPE_SCATTERED);
  ASSERT_TRUE(cam.query.SendTo(peer::Scrambled(peer::PortInfoAnswer(req->bytes, cam.reg, 0x77, false)), req->from));
  ASSERT_TRUE(PumpUntil([] { return !RepliesOf("play").empty(); }));
  // Without a relay service the play fails with reason 3 and the window is closed.
  EXPECT_EQ(RepliesOf("play")[0].reason, 3) << "no relay service: the play fails instead of hanging";
  EXPECT_EQ(windowInfo[0].cam_id[0], 0);

  // With a relay service the tunnel takes the channel and both UDP slots go.
  static int tunnels = 0;
  ChannelOpenHooks hooks;
  // The hook checks what the tunnel is opened with: the create operation and state, port 8000,
  // magic 0x99 and relay 1. It hands back the last slot.
  hooks.OpenHttpTunnelChannle = [](MULTI_SOCKFD_NAME *, const uint8_t *, const uint8_t *, const char *, int, uint8_t,
                                   uint32_t, uint8_t op, uint8_t state, int, uint32_t, uint16_t port, uint8_t magic,
                                   uint8_t relay) -> SOCKFD_INFO_NAME * {
    EXPECT_EQ(op, HTTP_TUNNEL_CREATE_REQ_OP);
    EXPECT_EQ(state, STATE_CREATE_HTTP_TUNNEL);
    EXPECT_EQ(port, 8000);
    EXPECT_EQ(magic, 0x99);
    EXPECT_EQ(relay, 1);
    ++tunnels;
    return &Msockfd.sock[kMaxSockSlots - 1];
  };
  SetChannelOpenHooks(hooks);
  const uint32_t servers[3] = {peer::Ipv4("127.0.0.11"), peer::Ipv4("127.0.0.12"), peer::Ipv4("127.0.0.13")};
  // Configuring the servers gives the opening a relay to use.
  AdjustP2pdPriority(servers, 3);
  Replies().clear();
  INTERNAL_SOCK_T &again = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
  ASSERT_EQ(OpenLan(again), 0);
  req = cam.Request();
  ASSERT_TRUE(req);
  ASSERT_TRUE(cam.query.SendTo(peer::Scrambled(peer::PortInfoAnswer(req->bytes, cam.reg, 0x77, false)), req->from));
  ASSERT_TRUE(PumpUntil([&] { return tunnels == 1; }));
  // The tunnel takes the channel, so both UDP slots are freed and no play reply is sent.
  EXPECT_EQ(again.sock_info[0], nullptr);
  EXPECT_EQ(again.sock_info[1], nullptr);
  EXPECT_TRUE(RepliesOf("play").empty());
}

// Both sides scattered: the relay, unless the camera registered from our own public address; then
// it is behind our own router and the port information's same-LAN road reaches it.
TEST_F(ChannelTest, BothScatteredGoToTheRelayUnlessTheCameraSharesOurPublicAddress) {
  static int tunnels = 0;
  ChannelOpenHooks hooks;
  hooks.OpenHttpTunnelChannle = [](MULTI_SOCKFD_NAME *, const uint8_t *, const uint8_t *, const char *, int, uint8_t,
                                   uint32_t, uint8_t, uint8_t, int, uint32_t, uint16_t, uint8_t,
                                   uint8_t) -> SOCKFD_INFO_NAME * {
    ++tunnels;
    return &Msockfd.sock[kMaxSockSlots - 1];
  };
  SetChannelOpenHooks(hooks);
  const auto knobs = peer::ThreeServers(peer::CameraRegistration{}, 0);
  const uint32_t list[3] = {peer::Ipv4("127.0.0.11"), peer::Ipv4("127.0.0.12"), peer::Ipv4("127.0.0.13")};
  struct Row {
    const char *name;
    const char *camera_wan;
    bool relay;
  };
  const Row rows[] = {
      {"camera behind another address", "127.0.0.3", true},
      {"camera behind our own address", "127.0.0.1", false},  // the server sees us as 127.0.0.1
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    peer::FakeRendezvous server(knobs[0]);
    ASSERT_TRUE(server.start());
    AdjustP2pdPriority(list, 3);
    udpConnection2P2PdOk = 3;
    my_local_ip = peer::Ipv4("127.0.0.5");
    my_wan_ip = peer::Ipv4("127.0.0.1");
    g_nat_type = NAT_TYPE_SCATTERED;
    tunnels = 0;
    INTERNAL_SOCK_T &win = PrepareWindow(0);
    CAMID_ON_P2PD_T &rec = win.cam_register_info;
    rec.p2pd_ip = peer::Ipv4("127.0.0.11");
    rec.p2pd_port = htons(27540);
    rec.nat_type = NAT_TYPE_SCATTERED;
    // Only the camera's registered WAN address differs between the rows.
    rec.cam_wan_ip = peer::Ipv4(row.camera_wan);
    Now() = kT0;
    ASSERT_EQ(OpenP2PChannel(&Msockfd, win.cam_id, win.cam_password, win.osr_ids[0], 0, CHANNEL_VIDEO, 0, 1, 0), 0);
    // The road is chosen once the servers were asked for our public address; the two servers
    // that are not there leave those waits to end on the loop's clock.
    for (uint64_t t = 500; t <= 7000 && tunnels == 0 && CountOp(server.log(), peer::kPortInfoReq) == 0; t += 500) {
      At(t);
      Settle();
    }
    EXPECT_EQ(tunnels, row.relay ? 1 : 0);
    EXPECT_EQ(CountOp(server.log(), peer::kPortInfoReq), row.relay ? 0u : 1u);
    CloseWindowInfo(0);
  }
}

TEST_F(ChannelTest, RouterMappingAdvertisesAPublicPortAndFailuresSwitchUpnpOff) {
  static int result = 0;
  static uint16_t mapped_for = 0;
  ChannelOpenHooks hooks;
  // A positive result maps the port to 40123; the description must carry the camera ID.
  hooks.upnpc_gw_add_port_mapping = [](uint16_t local, uint16_t *external, const char *desc, int) {
    mapped_for = local;
    EXPECT_NE(strstr(desc, kCameraId), nullptr);
    if (result > 0) *external = 40123;
    return result;
  };
  SetChannelOpenHooks(hooks);
  upnp_gw_available = 1;
  my_wan_ip = peer::Ipv4("127.0.0.9");
  int media_fd = OpenLoopbackUdpSocket(0, "test media");
  SOCKFD_INFO_NAME slot{};
  P2P_PORT_INFO_FORMAT_T req{};
  memcpy(req.cam_id, CamIdBytes().data(), 3);

  WanQuery ask;
  result = 1;
  // A successful mapping advertises the mapped port, NAT_TYPE_PUBLIC and our WAN address, and the
  // slot records the mapping.
  ASSERT_EQ(predict_wan_port_for_known_nat_type(&slot, &req, media_fd, 7001, 0, &ask), 0);
  EXPECT_EQ(mapped_for, 7001);
  EXPECT_EQ(req.wan_port, 40123);
  EXPECT_EQ(req.nat_type, NAT_TYPE_PUBLIC);
  EXPECT_EQ(req.wan_ip, peer::Ipv4("127.0.0.9"));
  EXPECT_EQ(slot.port_mapped, 1);
  EXPECT_EQ(slot.mapped_port, 40123);

  // Refused mappings count; a result of 0 counts neither way; the fourth failure in a row ends UPnP.
  const struct {
    int result;
    int fails_after;
    int upnp_after;
  } steps[] = {{-1, 1, 1}, {-1, 2, 1}, {0, 2, 1}, {-1, 3, 1}, {-1, 4, 0}};
  // A result of -1 adds a failure and 0 leaves the count alone. The fourth -1 in the sequence
  // clears upnp_gw_available.
  for (const auto &s : steps) {
    result = s.result;
    P2P_PORT_INFO_FORMAT_T r = req;
    ASSERT_EQ(predict_wan_port_for_known_nat_type(&slot, &r, media_fd, 7002, 0, &ask), 0);
    EXPECT_EQ(upnp_call_fail_conut.load(), s.fails_after);
    EXPECT_EQ(upnp_gw_available.load(), s.upnp_after);
    EXPECT_EQ(r.wan_port, 7002) << "without a mapping (and no server to ask) the local port stands";
  }
  // noRouterMapping leaves the gateway alone.
  upnp_gw_available = 1;
  mapped_for = 0;
  P2P_PORT_INFO_FORMAT_T r{};
  // A fifth argument of 1 asks for no mapping, so the hook is never called.
  ASSERT_EQ(predict_wan_port_for_known_nat_type(&slot, &r, media_fd, 7003, 1, &ask), 0);
  EXPECT_EQ(mapped_for, 0);
  close(media_fd);
}

TEST_F(ChannelTest, TwentyFailedMediaBindsEndTheOpeningAndFreeBothSlots) {
  // The ports GetLocalMediaPort hands out next are all taken.
  uint16_t p = GetLocalMediaPort();
  while (p >= 11250 - 25) p = GetLocalMediaPort();
  // The 20 ports after p are bound, so each of the next 20 binds fails.
  std::vector<peer::UdpSocket> taken(20);
  for (int i = 0; i < 20; ++i) {
    peer::Endpoint any{0, static_cast<uint16_t>(p + 1 + i)};
    ASSERT_TRUE(taken[i].Bind(any));
  }
  INTERNAL_SOCK_T &win = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
  // After the twentieth failure the opening returns -11 and frees both slots.
  EXPECT_EQ(OpenLan(win), -11);
  EXPECT_EQ(win.sock_info[0], nullptr);
  EXPECT_EQ(win.sock_info[1], nullptr);
  // No slot is left in use apart from the OSR listener.
  for (const auto &s : Msockfd.sock)
    EXPECT_FALSE((s.sock_flags & SOCK_FLAG_IN_USE) && s.direction != DIRECTION_OSR_LISTENER);
}

TEST_F(ChannelTest, PublicAddressQueryIsBoundedAndTakesOnlyConfiguredServers) {
  auto knobs = peer::ThreeServers(peer::CameraRegistration{}, -1);
  struct Row {
    const char *name;
    peer::Answer answer;
    bool spoof;
    int rv;
    std::array<size_t, 3> asked;  // requests each server took
  };
  // Answered: one request to the first server. Silent: two to the first and one to the second,
  // three in all. A stranger's answer is ignored, so that row counts as silent.
  const Row rows[] = {
      {"answered", peer::Answer::kAnswer, false, 0, {1, 0, 0}},
      {"silent: three waits with its own socket", peer::Answer::kSilent, false, -4, {2, 1, 0}},
      {"answered by a stranger", peer::Answer::kAnswer, true, -4, {2, 1, 0}},
  };
  const uint32_t list[3] = {peer::Ipv4("127.0.0.11"), peer::Ipv4("127.0.0.12"), peer::Ipv4("127.0.0.13")};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::array<std::unique_ptr<peer::FakeRendezvous>, 3> servers;
    for (int i = 0; i < 3; ++i) {
      knobs[i].wan_info = row.answer;
      knobs[i].faults.clear();
      if (row.spoof) knobs[i].faults[peer::kWanInfoReq] = {peer::FaultKind::kSpoofSource, -1, -1};
      servers[i] = std::make_unique<peer::FakeRendezvous>(knobs[i]);
      ASSERT_TRUE(servers[i]->start());
    }
    AdjustP2pdPriority(list, 3);
    my_wan_ip = 0;
    udpConnection2P2PdOk = -1;
    WAN_INFO_T w{};
    // The query returns 0 when answered and -4 otherwise.
    EXPECT_EQ(GetWanInfo(&w, 0, 0, 0), row.rv);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(SettledCount(servers[i]->log(), peer::kWanInfoReq, row.asked[i]), row.asked[i]) << "server " << i;
    if (row.rv == 0) {
      EXPECT_EQ(w.ip, peer::Ipv4("127.0.0.1")) << "the source the server saw";
      EXPECT_NE(w.port, 0);
      EXPECT_EQ(my_wan_ip.load(), w.ip);
      // Success stores the address and sets udpConnection2P2PdOk to 3; a failure leaves both
      // values as they were.
      EXPECT_EQ(udpConnection2P2PdOk.load(), 3);
    } else {
      EXPECT_EQ(my_wan_ip.load(), 0u);
      EXPECT_EQ(udpConnection2P2PdOk.load(), -1);
    }
  }
  // No server port known and not forced: not even tried.
  p2pd_available_port_cnt = 0;
  WAN_INFO_T w{};
  // With no server port known and no forcing, the query returns -1 without sending.
  EXPECT_EQ(GetWanInfo(&w, 0, 0, 0), -1);
}

// An opening through the servers asks them for our public address on its server socket, then on
// its media socket. It never waits in place: the call returns with one request out, the loop's
// passes go on, each wait ends on the loop's clock, and the port information reaches the server
// holding the camera carrying what the answers said (silent servers: the media socket's own port,
// no address). A window closed meanwhile takes its opening with it.
TEST_F(ChannelTest, AnOpeningWaitsForThePublicAddressOnTheLoopsClock) {
  const struct {
    const char *name;
    peer::Answer wan;
    bool close_meanwhile;
  } rows[] = {
      {"silent servers", peer::Answer::kSilent, false},
      {"answering servers", peer::Answer::kAnswer, false},
      {"window closed while waiting", peer::Answer::kSilent, true},
  };
  const uint32_t list[3] = {peer::Ipv4("127.0.0.11"), peer::Ipv4("127.0.0.12"), peer::Ipv4("127.0.0.13")};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    Now() = kT0;
    auto knobs = peer::ThreeServers(peer::CameraRegistration{}, -1);
    std::array<std::unique_ptr<peer::FakeRendezvous>, 3> servers;
    for (int i = 0; i < 3; ++i) {
      knobs[i].wan_info = row.wan;
      // The servers stay silent to port information, so the request can be examined as sent.
      knobs[i].port_info = peer::Answer::kSilent;  // the request is what is looked at here
      servers[i] = std::make_unique<peer::FakeRendezvous>(knobs[i]);
      ASSERT_TRUE(servers[i]->start());
    }
    AdjustP2pdPriority(list, 3);
    my_wan_ip = 0;
    my_local_ip = 0;
    udpConnection2P2PdOk = 1;
    g_nat_type = NAT_TYPE_CONE;
    INTERNAL_SOCK_T &win = PrepareWindow(0);
    // The camera is registered on the second server, which should receive the port information.
    win.cam_register_info.p2pd_ip = peer::Ipv4("127.0.0.12");
    win.cam_register_info.p2pd_port = htons(27540);
    win.cam_register_info.nat_type = NAT_TYPE_CONE;

    ASSERT_EQ(OpenLan(win), 0);
    // The call returns with one WAN request out and no port information sent yet.
    EXPECT_EQ(SettledCount(servers[0]->log(), peer::kWanInfoReq, 1), 1u) << "one request out, no wait in the call";
    EXPECT_EQ(CountOp(servers[1]->log(), peer::kPortInfoReq), 0u);
    if (row.close_meanwhile) {
      CloseWindowInfo(0);
      // With the window closed, moving the clock to 7000 ms sends nothing more and leaves no slot
      // in use.
      for (uint64_t t = 500; t <= 7000; t += 500) At(t);
      Settle();
      EXPECT_EQ(CountOp(servers[0]->log(), peer::kWanInfoReq), 1u) << "nothing more asked";
      for (const auto &srv : servers) EXPECT_EQ(CountOp(srv->log(), peer::kPortInfoReq), 0u);
      for (const auto &slot : Msockfd.sock)
        EXPECT_FALSE((slot.sock_flags & SOCK_FLAG_IN_USE) && slot.direction != DIRECTION_OSR_LISTENER);
      continue;
    }
    if (row.wan == peer::Answer::kAnswer) {
      // Both answers come at once: no clock needs to move.
      ASSERT_TRUE(PumpUntil([&] { return CountOp(servers[1]->log(), peer::kPortInfoReq) == 1; }));
    } else {
      // Two requests to each of three servers, 500 ms each, on each socket.
      for (uint64_t t = 500; t < 6000; t += 500) {
        // Two 500 ms requests to each of three servers take 3000 ms per socket; with two sockets
        // the port information may go out only at 6000.
        At(t);
        Settle();
        ASSERT_EQ(CountOp(servers[1]->log(), peer::kPortInfoReq), 0u) << "at " << t << " ms";
      }
      At(6000);
      ASSERT_TRUE(WaitCount(servers[1]->log(), peer::kPortInfoReq, 1));
      // Four requests per server: two on each socket.
      for (const auto &srv : servers) EXPECT_EQ(CountOp(srv->log(), peer::kWanInfoReq), 4u);
    }
    SOCKFD_INFO_NAME *server = win.sock_info[0];
    SOCKFD_INFO_NAME *media = win.sock_info[1];
    ASSERT_TRUE(server && media);
    EXPECT_EQ(server->state, STATE_PORT_INFO_REQ);
    EXPECT_GT(server->sockfd, 0);
    EXPECT_GT(media->sockfd, 0);
    peer::Bytes req;
    for (const peer::Received &r : servers[1]->log().Snapshot())
      if (r.plain.size() > 3 && r.plain[3] == peer::kPortInfoReq) req = r.plain;
    ASSERT_EQ(req.size(), 44u);
    const uint16_t lan_port = peer::GetBe16(req, 13);
    EXPECT_EQ(lan_port, SocketLocalPort(media->sockfd));
    // With silent servers the WAN port is the socket's own and the WAN address is 0.
    EXPECT_EQ(peer::GetBe16(req, 19), lan_port) << "the public port the server saw, or the socket's own";
    EXPECT_EQ(peer::GetIp(req, 15), row.wan == peer::Answer::kAnswer ? peer::Ipv4("127.0.0.1") : 0u);
    CloseWindowInfo(0);
  }
}

TEST_F(ChannelTest, OneNatClassificationAtATime) {
  static std::atomic<bool> inside{false}, release{false};
  ChannelOpenHooks hooks;
  // The hook blocks until released, then reports four servers seeing port 5000 on both STUN ports.
  hooks.stun_get_all_wan_ports = [](int, const int *, int, uint16_t *samples, int stride, int *answers) {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Four servers seeing the same mapping on both STUN ports: one mapping for every destination.
    for (int j = 0; j < 4; ++j) {
      samples[j] = 5000;
      samples[stride + j] = 5000;
    }
    *answers = 4;
    return 4;
  };
  SetChannelOpenHooks(hooks);
  int first = -100;
  // The first classification runs in a thread; the main thread waits until it is inside the hook.
  std::thread t([&] { first = GetNATType(); });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A second caller gets -1 at once instead of waiting.
  EXPECT_EQ(GetNATType(), -1) << "a second caller while the first runs";
  release = true;
  t.join();
  EXPECT_EQ(first, NAT_TYPE_CONE);
  SetChannelOpenHooks(ChannelOpenHooks{});
  // With the hooks reset no samples come back, and the result is NAT_TYPE_UNDETERMINED.
  EXPECT_EQ(GetNATType(), NAT_TYPE_UNDETERMINED) << "no samples: undetermined";
}

}  // namespace
