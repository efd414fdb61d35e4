// The main loop's own steps after the camera handler: the play confirmation (viewer media socket,
// play reply, forwarding), the play refused, the stop completion and the second channel after a
// first-channel login.
#include <gtest/gtest.h>

#include "camera/control_ops.h"
#include "streams/media_channel.h"
#include "camera/play_steps.h"
#include "road_fixture.h"

namespace road_test {
namespace {

using Datagram = std::vector<uint8_t>;

// Fixture for the play steps; besides the base fixture's camera socket it can hold a socket
// standing in for the camera's LAN port, which exists only in tests that call
// ListenOnCameraLanPort.
class PlaySteps : public RoadTest {
 protected:
  void TearDown() override {
    // lan_camera_ stays -1 unless a test bound it, so only an opened socket is closed, and it is
    // closed before the base fixture tears the engine down.
    if (lan_camera_ > 0) close(lan_camera_);
    RoadTest::TearDown();
  }
  // The camera's confirmation of the play request.
  Datagram Confirmation(const SOCKFD_INFO_NAME *slot, bool robust) {
    Datagram d = FromCamera(CONF_OP, slot);
    // Byte 29 carries the camera's robust choice: the tests below expect robust_on 1 after 0x99
    // here and 0 after 0x00.
    d[29] = robust ? 0x99 : 0x00;
    return d;
  }
  // The camera's LAN port for model queries and port information, where a second channel of a
  // camera with a known LAN address is opened.
  void ListenOnCameraLanPort() {
    lan_camera_ = Bound("127.0.0.2", 11110);
    ASSERT_GT(lan_camera_, 0);
    inet_pton(AF_INET, "127.0.0.2", &windowInfo[0].cam_lan_ip);
  }
  int lan_camera_ = -1;
};

// A plain stream takes the same road as a robust one: the engine binds towards the viewer, names
// a free port in the reply, keeps its camera socket and forwards what the camera sends.
TEST_F(PlaySteps, PlainChannelIsForwardedThroughThePortTheReplyNames) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  // Bit 0x01 of win_flags marks the retry; the assertion further down expects the confirmation to
  // clear it.
  w.win_flags = 0x01;  // a retried channel: the confirmation ends the retry
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_PLAY);
  // A port mapping on the slot; after the confirmation the test expects it on the window instead:
  // upnp_port 31000 and port_mapped 0 on the slot.
  slot->port_mapped = 1;
  slot->mapped_port = 31000;
  CameraSends(slot, Confirmation(slot, false));
  Pass();
  ASSERT_EQ(Count("play"), 1);
  const Reply &r = *Last("play");
  EXPECT_EQ(r.failed, 0);
  const uint16_t port = ntohs(r.port_net);
  // Without fast connect the engine picks a free port in 40000..59999 for the viewer rather than
  // the window's media_port.
  EXPECT_GE(port, 40000);
  EXPECT_LE(port, 59999);
  EXPECT_EQ(r.bytes.size(), 32u) << "the reply carries the camera's confirmation";
  EXPECT_EQ(slot->state, STATE_MEDIA);
  EXPECT_NE(slot->sock_flags & SOCK_FLAG_IN_USE, 0) << "the camera socket is kept";
  EXPECT_EQ(w.sock_info[1], slot);
  EXPECT_EQ(w.robust_on, 0);
  EXPECT_EQ(slot->robust_media, 0);
  EXPECT_EQ(w.win_flags & 0x01, 0);
  EXPECT_NE(w.win_mode & 0x20, 0);
  EXPECT_EQ(w.upnp_port, 31000);
  EXPECT_EQ(slot->port_mapped, 0);

  // The test binds the port the reply named, as a viewer would, so it can receive what the engine
  // forwards there.
  int viewer = Bound("127.0.0.1", port);
  ASSERT_GT(viewer, 0);
  // 1316 bytes are seven 188-byte TS packets, each starting with the 0x47 sync byte.
  Datagram ts(1316, 0x33);
  for (size_t i = 0; i < ts.size(); i += 188) ts[i] = 0x47;
  CameraSends(slot, ts, false);
  Pass();
  auto got = Receive(viewer);
  close(viewer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, ts);
}

TEST_F(PlaySteps, FastConnectConfirmationUsesTheViewersPortAndKeepsAliveOverMedia) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_PLAY);
  slot->fast_connect = 1;
  CameraSends(slot, Confirmation(slot, true));
  Pass();
  ASSERT_EQ(Count("play"), 1);
  // With fast connect the reply names the window's own media_port instead of a random free port.
  EXPECT_EQ(ntohs(Last("play")->port_net), w.media_port);
  EXPECT_EQ(slot->state, STATE_MEDIA);
  EXPECT_EQ(slot->control_state, STATE_KEEP_ALIVE);
  EXPECT_EQ(slot->reTx_cnt, 10);
  // The keep-alive starts at once: ten tries, the next one second after the confirmation on the
  // manual clock.
  EXPECT_EQ(slot->next_tx_ms, ManualNow() + 1000);
  EXPECT_EQ(w.robust_on, 1);
  EXPECT_EQ(slot->robust_media, 1);
  EXPECT_NE(w.win_flags & 0x02, 0);
  auto sent = Drain(camera_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 48u);
  // The first of the two datagrams is 48 bytes; its first 4 bytes are skipped before unscrambling,
  // and the operation code sits at byte 3 of what is left.
  Datagram inner = Unscrambled(Datagram(sent[0].begin() + 4, sent[0].end()));
  EXPECT_EQ(inner[3], KEEP_ALIVE_REQ_OP);
  EXPECT_EQ(Count("cam_status"), 0) << "no second channel in fast connect";
}

TEST_F(PlaySteps, RawMediaInPlaceOfTheConfirmationStartsThePlay) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_PLAY);
  // The packet is filled with 0x99, so byte 29 holds the same value a robust confirmation carries
  // there; the last assertion shows the engine still does not read it as robust.
  Datagram ts(188, 0x99);
  ts[0] = 0x47;
  CameraSends(slot, ts, false);
  Pass();
  ASSERT_EQ(Count("play"), 1);
  EXPECT_EQ(Last("play")->failed, 0);
  EXPECT_EQ(slot->state, STATE_MEDIA);
  EXPECT_EQ(w.robust_on, 0) << "TS bytes at 29 are not a robust acceptance";
}

TEST_F(PlaySteps, RobustFullHandshakeOpensTheControlChannelAfterThePlay) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  // A nonzero req_sockfd stands for a requester; the test with no requester shows that without one
  // no second channel is opened.
  w.req_sockfd = 99;
  ListenOnCameraLanPort();
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_PLAY);
  CameraSends(slot, Confirmation(slot, true));
  Pass();
  ASSERT_EQ(Count("play"), 1);
  const uint16_t port = ntohs(Last("play")->port_net);
  EXPECT_GE(port, 40000) << "not yet in the media state: a random free port";
  EXPECT_EQ(w.robust_on, 1);
  EXPECT_EQ(slot->state, STATE_MEDIA);
  // The control channel gets a fresh OSR ID in osr_ids[1], and the new slot in sock_info[2]
  // carries that same ID.
  EXPECT_NE(memcmp(w.osr_ids[1], kWindowOsr1, 4), 0) << "the control channel gets a new OSR ID";
  ASSERT_NE(w.sock_info[2], nullptr);
  EXPECT_EQ(w.sock_info[2]->ch_type, CHANNEL_CONTROL);
  EXPECT_EQ(memcmp(w.sock_info[2]->osr_id, w.osr_ids[1], 4), 0);
  ASSERT_NE(Last("cam_status"), nullptr);
  // The status text is the camera ID followed by ":1"; the failing case further down reports ":0".
  EXPECT_EQ(Last("cam_status")->text, "123045256:1");
  // The engine sends the control channel's port information to the LAN address set by
  // ListenOnCameraLanPort.
  auto request = Receive(lan_camera_);
  ASSERT_TRUE(request.has_value()) << "the control channel's port information went to the camera";
}

TEST_F(PlaySteps, NoControlChannelWhenAFastLoginOpenedItAlready) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.req_sockfd = 99;
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_PLAY);
  // With fast_login the control channel was opened at login, as FastLoginOpensTheControlChannel
  // shows, so the confirmation opens none: no slot 2, no status and osr_ids[1] unchanged.
  slot->fast_login = 1;
  CameraSends(slot, Confirmation(slot, false));
  Pass();
  EXPECT_EQ(Count("play"), 1);
  EXPECT_EQ(w.sock_info[2], nullptr);
  EXPECT_EQ(Count("cam_status"), 0);
  EXPECT_EQ(memcmp(w.osr_ids[1], kWindowOsr1, 4), 0);
}

TEST_F(PlaySteps, PlayRefusedWithReason7) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_PLAY);
  CameraSends(slot, FromCamera(FAIL_OP, slot));
  Pass();
  ASSERT_EQ(Count("play"), 1);
  EXPECT_EQ(Last("play")->failed, 1);
  EXPECT_EQ(Last("play")->reason, road_reason::kPortQueryRejected);
  // The text is compared exactly as the engine formats it.
  EXPECT_EQ(Last("play")->text, "122,44,255");
  // A refused play also releases the window's media slot.
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
}

TEST_F(PlaySteps, ForeignOrStaleAnswersInPlayAreNotARefusal) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *slot = CameraSlot(STATE_PLAY);
  Datagram stale = FromCamera(FAIL_OP, slot);
  // Flipping one bit of byte 2 makes the answer no longer match the slot's request; it is dropped,
  // with no play reply and the slot still in STATE_PLAY.
  stale[2] ^= 0x10;
  CameraSends(slot, stale);
  Pass();
  EXPECT_EQ(Count("play"), 0);
  EXPECT_EQ(slot->state, STATE_PLAY);
}

TEST_F(PlaySteps, StopCompletionSendsCloseOnTheControlChannelAndClosesTheWindow) {
  PrepareWindow(0);
  CameraSlot(STATE_MEDIA);
  SOCKFD_INFO_NAME *ctrl = CameraSlot(STATE_STOP, 0, 3, CHANNEL_CONTROL);
  CameraSends(ctrl, FromCamera(CONTROL_CONF_OP, ctrl));
  Pass();
  auto sent = Drain(camera_);
  // Two datagrams go to the camera; the first, unscrambled without a prefix, is the 56-byte close.
  ASSERT_EQ(sent.size(), 2u);
  Datagram close_op = Unscrambled(sent[0]);
  EXPECT_EQ(close_op.size(), 56u);
  EXPECT_EQ(close_op[3], CLOSE_OP);
  // The close names the window's OSR ID twice, at bytes 9 and 13.
  EXPECT_EQ(memcmp(close_op.data() + 9, kWindowOsr1, 4), 0);
  EXPECT_EQ(memcmp(close_op.data() + 13, kWindowOsr1, 4), 0);
  // Both the media slot and the control slot are released after the close is sent.
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
  EXPECT_EQ(windowInfo[0].Ctrl_sockInfo, nullptr);
}

TEST_F(PlaySteps, StopCompletionOfAFastConnectWindowClosesOverTheMediaChannel) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_STOP);
  media->fast_connect = 1;
  CameraSends(media, FromCamera(CONTROL_CONF_OP, media));
  Pass();
  auto sent = Drain(camera_);
  ASSERT_EQ(sent.size(), 2u);
  // In fast connect the close has the same 48-byte form with a 4-byte prefix as the keep-alive in
  // the fast-connect test, and it goes out on the media slot because there is no control slot.
  ASSERT_EQ(sent[0].size(), 48u);
  Datagram inner = Unscrambled(Datagram(sent[0].begin() + 4, sent[0].end()));
  EXPECT_EQ(inner[3], CLOSE_OP);
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
}

TEST_F(PlaySteps, FastLoginOpensTheControlChannel) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.req_sockfd = 99;
  ListenOnCameraLanPort();
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_DIGEST);
  media->fast_login = 1;
  CameraSends(media, FromCamera(LOGIN_OK_OP, media));
  Pass();
  // The login answer moves the media slot to STATE_LOGGED_IN and opens the control channel right
  // away, without waiting for a play confirmation.
  EXPECT_EQ(media->state, STATE_LOGGED_IN);
  ASSERT_NE(w.sock_info[2], nullptr);
  EXPECT_EQ(w.sock_info[2]->ch_type, CHANNEL_CONTROL);
  EXPECT_EQ(Last("cam_status")->text, "123045256:1");
  EXPECT_TRUE(Receive(lan_camera_).has_value());
}

TEST_F(PlaySteps, SecondChannelToACameraOnNoServerFailsWithReason3) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  // PrepareWindow leaves cam_lan_ip unset and ListenOnCameraLanPort is not called, so the engine
  // has nowhere to send the second channel's port information.
  w.req_sockfd = 99;  // no LAN address, no rendezvous server configured
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_DIGEST);
  media->fast_login = 1;
  CameraSends(media, FromCamera(LOGIN_OK_OP, media));
  Pass();
  ASSERT_NE(Last("play"), nullptr);
  EXPECT_EQ(Last("play")->failed, 1);
  // The failure reaches the viewer as a failed play reply with kConnectFailed, the status ends in
  // ":0", and the media slot is released.
  EXPECT_EQ(Last("play")->reason, road_reason::kConnectFailed);
  ASSERT_NE(Last("cam_status"), nullptr);
  EXPECT_EQ(Last("cam_status")->text, "123045256:0");
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);
}

TEST_F(PlaySteps, WithoutARequesterTheSecondChannelIsNotOpened) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_DIGEST);
  media->fast_login = 1;
  CameraSends(media, FromCamera(LOGIN_OK_OP, media));
  Pass();
  EXPECT_EQ(media->state, STATE_LOGGED_IN);
  EXPECT_EQ(w.sock_info[2], nullptr);
  // With req_sockfd left at 0 no reply of any kind goes out.
  EXPECT_TRUE(Replies().empty());
}

TEST_F(PlaySteps, TunnelledWindowSwitchesToTheDirectPathSilently) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.win_mode = 0x40;
  // The window already streams through a tunnel slot in sock_info[4] in STATE_HT_MEDIA; win_mode
  // 0x40 marks it tunnelled.
  SOCKFD_INFO_NAME *tunnel = CameraSlot(STATE_HT_MEDIA, 0, 4);
  tunnel->sockfd_type = SOCKFD_TYPE_TUNNEL;
  int viewer = Bound("127.0.0.1");
  tunnel->vlc_sockfd = OpenLoopbackUdpSocket(0, "tunnel media");
  tunnel->vlc_addr = Addr("127.0.0.1", PortOf(viewer));
  const int vlc = tunnel->vlc_sockfd;
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_PLAY);
  media->fast_connect = 1;
  CameraSends(media, Confirmation(media, true));
  Pass();
  // The viewer already plays this window through the tunnel, so the switch to the direct slot
  // sends no play reply.
  EXPECT_EQ(Count("play"), 0) << "the viewer already plays this window";
  EXPECT_EQ(w.sock_info[4], nullptr);
  EXPECT_EQ(media->state, STATE_MEDIA);
  // The tunnel's viewer socket moves to the direct media slot; vlc_sock_copy keeps only the
  // address, with sockfd 0, so just one slot closes the socket.
  EXPECT_EQ(media->vlc_sockfd, vlc);
  EXPECT_EQ(w.vlc_sock_copy.sockfd, 0) << "one owner, one close";
  EXPECT_EQ(ntohs(w.vlc_sock_copy.addr.sin_port), PortOf(viewer));
  EXPECT_EQ(tunnel->sock_flags, 0);
  // The robust stream starts over on the direct path.
  EXPECT_EQ(w.robust_ctx.p_buffer, nullptr);
  Datagram ts(188, 0x21);
  ts[0] = 0x47;
  // Both flags are cleared so the direct slot forwards the next TS datagram plainly, as in the
  // plain-stream test.
  media->fast_connect = 0;
  media->robust_media = 0;
  CameraSends(media, ts, false);
  Pass();
  auto got = Receive(viewer);
  close(viewer);
  ASSERT_TRUE(got.has_value()) << "the tunnel's viewer socket now carries the direct stream";
  EXPECT_EQ(*got, ts);
}

}  // namespace
}  // namespace road_test
