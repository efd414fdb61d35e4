// The resend and time-out scan on a manual clock: a play the camera never confirms, a keep-alive it
// never answers, port information that never comes, the exhaustion table, deferred sends and the
// fast-connect keep-alive.
#include "lookup_fixture.h"

#include "camera/control_ops.h"

namespace {

using namespace lookup_test;

// A camera on the LAN played by hand: its query socket (port information) and its media socket.
struct HandCamera {
  // Port-information requests from the engine land on this socket, and the answers go back from
  // it.
  peer::UdpSocket query;
  peer::UdpSocket media;
  peer::CameraRegistration reg;

  HandCamera() {
    EXPECT_TRUE(query.Bind(peer::Endpoint::Of("127.0.0.2", 11110)));
    EXPECT_TRUE(media.Bind(peer::Endpoint::Of("127.0.0.2", 20000)));
    const auto id = CamIdBytes();
    std::copy(id.begin(), id.end(), reg.cam_id.begin());
    reg.lan = peer::Endpoint::Of("127.0.0.2", 20000);
    reg.wan = reg.lan;
  }

  // The next datagram on `s`, unscrambled; empty when none came.
  static std::optional<peer::Datagram> Next(const peer::UdpSocket &s, int wait_ms = 500) {
    // Returns nullopt both when nothing arrives within the wait and when the bytes fail to
    // unscramble, so a garbled datagram counts as silence; the sender address in `from` is kept
    // and only the bytes are replaced.
    auto d = s.ReceiveWithin(std::chrono::milliseconds(wait_ms));
    if (!d) return std::nullopt;
    auto plain = peer::Unscrambled(d->bytes);
    if (!plain) return std::nullopt;
    d->bytes = *plain;
    return d;
  }
  // Every datagram waiting on `s` now (unscrambled), after letting the last sends settle.
  static std::vector<peer::Bytes> Drain(const peer::UdpSocket &s) {
    std::vector<peer::Bytes> out;
    while (auto d = Next(s, 30)) out.push_back(d->bytes);
    return out;
  }
};

// Reads the four OSR bytes at offsets 30 to 33 of a port-information datagram; there is no size
// check, so the caller must pass at least 34 bytes.
std::array<uint8_t, 4> OsrOf(const peer::Bytes &port_info) {
  std::array<uint8_t, 4> o{};
  std::copy_n(port_info.begin() + 30, 4, o.begin());
  return o;
}

// The op code is byte 3; datagrams of three bytes or fewer are never counted. For example, {x, x,
// x, kTry} counts once for kTry.
size_t CountOpIn(const std::vector<peer::Bytes> &ds, uint8_t op) {
  size_t n = 0;
  for (const peer::Bytes &d : ds)
    if (d.size() > 3 && d[3] == op) ++n;
  return n;
}

// Holds when every in-use slot of Msockfd is the OSR listener, and also when no slot is in use;
// the tests use it as evidence that every per-window slot was released.
bool OnlyListenerInUse() {
  for (const auto &s : Msockfd.sock)
    if ((s.sock_flags & SOCK_FLAG_IN_USE) && s.direction != DIRECTION_OSR_LISTENER) return false;
  return true;
}

TEST_F(LookupTest, UnconfirmedPlayGetsASecondAndThirdTryThenTheWindowCloses) {
  HandCamera cam;
  INTERNAL_SOCK_T &win = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
  // A zero return means the channel opened; the engine's first port-information request is then
  // expected on `cam.query`.
  ASSERT_EQ(OpenP2PChannel(&Msockfd, win.cam_id, win.cam_password, win.osr_ids[0], 0, CHANNEL_VIDEO, win.cam_lan_ip,
                           1, 0),
            0);
  struct Try {
    uint64_t start;      // engine time at which this try's port information is asked
    uint8_t flags_after;  // win_flags once the play request of this try timed out
    bool closes;
  };
  // Try k starts at 0, 5000 and 10000 ms. Once its play request times out, win_flags is 0x01 after
  // the first try and 0x81 after the second, and the third try closes the window.
  const Try tries[] = {{0, 0x01, false}, {5000, 0x81, false}, {10000, 0, true}};
  std::array<uint8_t, 4> previous_osr{};
  for (size_t k = 0; k < std::size(tries); ++k) {
    const Try &t = tries[k];
    SCOPED_TRACE("try " + std::to_string(k + 1));
    auto req = HandCamera::Next(cam.query);
    ASSERT_TRUE(req);
    ASSERT_EQ(req->bytes[3], peer::kPortInfoReq);
    const auto osr = OsrOf(req->bytes);
    // previous_osr starts as all zeros, so the first try is only compared against an empty ID.
    EXPECT_NE(osr, previous_osr) << "each try has an OSR ID of its own";
    EXPECT_EQ(memcmp(win.osr_ids[0], osr.data(), 4), 0);
    previous_osr = osr;
    // The answer is scrambled and returned to the requester's own address, which is what lets the
    // engine match it.
    ASSERT_TRUE(cam.query.SendTo(peer::Scrambled(peer::PortInfoAnswer(req->bytes, cam.reg, 0x77, false)), req->from));
    SOCKFD_INFO_NAME *media = win.sock_info[1];
    ASSERT_NE(media, nullptr);
    // Pumps the engine until the media slot's fallback_cnt reaches 0, then reads the probes that
    // were sent to the camera's media socket.
    ASSERT_TRUE(PumpUntil([&] { return media->cam_port_info.fallback_cnt == 0; }));
    EXPECT_EQ(CountOpIn(HandCamera::Drain(cam.media), peer::kTry), 2u) << "the probe, twice";

    // The handshake has reached the play request, which the camera never confirms.
    media->state = STATE_PLAY;
    MakeNormalP2PPkt(media, PLAY_REQ_OP, win.cam_id, nullptr);
    EncryptPkt(media->txMsg, media->txMsg_len);
    // For each resend r the clock stops 1 ms early and then on the second. The drain after both
    // steps must hold exactly one play request, so nothing may go out at the earlier step. For the
    // first try that is 999/1000, 1999/2000 and 2999/3000.
    for (uint64_t r = 1; r <= 3; ++r) {
      At(t.start + 1000 * r - 1);
      At(t.start + 1000 * r);
      EXPECT_EQ(CountOpIn(HandCamera::Drain(cam.media), peer::kPlayReq), 1u) << "resend " << r;
    }
    // Before this try's time-out, win_flags still shows what the previous try left.
    EXPECT_EQ(win.win_flags, k == 0 ? 0 : tries[k - 1].flags_after);
    // The fourth second after the try's start is the time-out. For tries that do not close the
    // window, the clock then moves to the next try's start: after try 1 it lands at 5000, where
    // try 2's port-information request is expected.
    Now() = kT0 + t.start + 4000;
    if (!t.closes) Now() = kT0 + tries[k + 1].start;
    P2PcLoopPass(5);
    // After the third time-out exactly one "closed" reply goes out for window 0, the camera ID is
    // cleared and only the listener slot remains.
    if (t.closes) {
      ASSERT_EQ(RepliesOf("closed").size(), 1u);
      EXPECT_EQ(RepliesOf("closed")[0].window, 0);
      EXPECT_EQ(win.cam_id[0], 0) << "window closed";
      EXPECT_TRUE(OnlyListenerInUse());
    } else {
      EXPECT_EQ(win.win_flags, t.flags_after);
      EXPECT_EQ(win.prev_media_state, STATE_PLAY);
      EXPECT_TRUE(RepliesOf("closed").empty());
    }
  }
  EXPECT_TRUE(RepliesOf("play").empty());
}

TEST_F(LookupTest, PortInformationTimeOutIsTheSecondTry) {
  HandCamera cam;
  INTERNAL_SOCK_T &win = PrepareWindow(0, peer::Ipv4("127.0.0.2"));
  ASSERT_EQ(OpenP2PChannel(&Msockfd, win.cam_id, win.cam_password, win.osr_ids[0], 0, CHANNEL_VIDEO, win.cam_lan_ip,
                           1, 0),
            0);
  auto first = cam.query.ReceiveWithin(std::chrono::milliseconds(500));
  ASSERT_TRUE(first);
  struct Checkpoint {
    uint64_t at;
    size_t requests;  // port-information requests the camera sees at this time
    bool new_osr;
  };
  // The request is resent at 1000, 2000 and 3000 ms with the same OSR. Nothing goes out at 3999.
  // At 4000 a request with a new OSR starts the next try, which is resent at 5000 to 7000, and
  // nothing goes out at 7999.
  const Checkpoint checkpoints[] = {{999, 0, false},  {1000, 1, false}, {2000, 1, false}, {3000, 1, false},
                                    {3999, 0, false}, {4000, 1, true},  {5000, 1, false}, {6000, 1, false},
                                    {7000, 1, false}, {7999, 0, false}};
  std::array<uint8_t, 4> osr = OsrOf(*peer::Unscrambled(first->bytes));
  for (const Checkpoint &c : checkpoints) {
    SCOPED_TRACE("at " + std::to_string(c.at) + " ms");
    At(c.at);
    std::vector<peer::Bytes> got = HandCamera::Drain(cam.query);
    ASSERT_EQ(CountOpIn(got, peer::kPortInfoReq), c.requests);
    if (c.requests == 0) continue;
    // got[0] is taken as the request because the count check just passed.
    EXPECT_EQ(OsrOf(got[0]) != osr, c.new_osr);
    osr = OsrOf(got[0]);
  }
  // Under mask 0x81, bit 0x01 must be set and 0x80 clear.
  EXPECT_EQ(win.win_flags & 0x81, 0x01) << "counted as the second try";
  EXPECT_TRUE(RepliesOf("closed").empty());
  At(8000);
  ASSERT_EQ(RepliesOf("closed").size(), 1u) << "no third try after a second port-information time-out";
  EXPECT_TRUE(OnlyListenerInUse());
}

TEST_F(LookupTest, UnansweredKeepAliveEndsWithStopAndCloseTwiceEach) {
  peer::UdpSocket cam;
  ASSERT_TRUE(cam.Bind(peer::Endpoint::Of("127.0.0.2", 20001)));
  INTERNAL_SOCK_T &win = PrepareWindow(0);
  // A control slot is built by hand in the keep-alive state, aimed at the camera socket on 20001
  // and linked as the window's Ctrl_sockInfo.
  SOCKFD_INFO_NAME *ctrl = GetFreeSockInfo(&Msockfd, "control");
  ctrl->sockfd = OpenLoopbackUdpSocket(0, "control");
  ctrl->direction = DIRECTION_PEER;
  ctrl->sockfd_type = SOCKFD_TYPE_CAMERA;
  ctrl->ch_type = CHANNEL_CONTROL;
  ctrl->state = STATE_KEEP_ALIVE;
  memcpy(ctrl->osr_id, win.osr_ids[0], 4);
  ctrl->peer_addr = Sockaddr("127.0.0.2", 20001);
  win.Ctrl_sockInfo = ctrl;
  MakeNormalP2PPkt(ctrl, KEEP_ALIVE_REQ_OP, win.cam_id, win.osr_ids[0]);
  EncryptPkt(ctrl->txMsg, ctrl->txMsg_len);
  // With two resends left, the keep-alive goes out again at 1000 and 2000 ms, and the pass at 3000
  // finds them spent.
  ctrl->reTx_cnt = 2;
  ctrl->keepaliveMsg_seq_no = 0x42;  // the camera's last answer moved the sequence on

  At(999);
  EXPECT_TRUE(HandCamera::Drain(cam).empty());
  for (uint64_t at : {1000, 2000}) {
    At(at);
    std::vector<peer::Bytes> got = HandCamera::Drain(cam);
    // Each resend is expected to arrive as two datagrams.
    ASSERT_EQ(CountOpIn(got, KEEP_ALIVE_REQ_OP), 2u) << "keep-alive at " << at;
    // Byte 2 of each datagram carries the sequence number.
    for (const peer::Bytes &d : got) EXPECT_EQ(d[2], 0x42) << "resent with the slot's keep-alive sequence";
  }
  EXPECT_TRUE(RepliesOf("closed").empty());
  // Once the keep-alives are spent, STOP and CLOSE are each seen twice, one "closed" reply goes
  // out and the window is cleared.
  At(3000);
  std::vector<peer::Bytes> got = HandCamera::Drain(cam);
  EXPECT_EQ(CountOpIn(got, STOP_OP), 2u);
  EXPECT_EQ(CountOpIn(got, CLOSE_OP), 2u);
  ASSERT_EQ(RepliesOf("closed").size(), 1u);
  EXPECT_EQ(win.cam_id[0], 0);
  EXPECT_TRUE(OnlyListenerInUse());
}

// One due slot per row, its resends spent: what the scan does with it.
TEST_F(LookupTest, ExhaustionTable) {
  // This socket receives the datagram that the "next port" row resends.
  peer::UdpSocket server53;
  ASSERT_TRUE(server53.Bind(peer::Endpoint::Of("127.0.0.11", 53)));
  struct Row {
    const char *name;
    uint8_t type;
    uint8_t state;
    int window;           // -1: the slot belongs to no window
    uint16_t peer_port;   // rendezvous port the slot last used
    bool freed;
    uint8_t state_after;  // when kept
    const char *reply;    // kind of the viewer reply, "" none
    unsigned reply_type;
    int reply_reason;
    bool window_closed;
  };
  // Rows that keep the slot in STATE_TRY move it off port 161 to port 53. A slot last on port 53
  // is freed instead.
  const Row rows[] = {
      {"windowless slot", SOCKFD_TYPE_CAMERA, STATE_PLAY, -1, 0, true, 0, "", 0, 0, false},
      {"server slot past the last port", SOCKFD_TYPE_SERVER, STATE_TRY, 0, 53, true, 0, "", 0, 0, false},
      {"server slot moves to the next port", SOCKFD_TYPE_SERVER, STATE_TRY, 0, 161, false, STATE_TRY, "", 0, 0, false},
      {"state without a handler", SOCKFD_TYPE_SERVER, 99, 0, 0, true, 0, "", 0, 0, false},
      {"camera time", SOCKFD_TYPE_SERVER, STATE_GET_CAM_TIME, 0, 0, false, STATE_KEEP_ALIVE, "cam_time", 0, 0, false},
      {"patrol answer", SOCKFD_TYPE_CAMERA, STATE_MOTOR_PATROL_CONTROL, 0, 0, false, STATE_KEEP_ALIVE, "", 0, 0,
       false},
      {"motion recording", SOCKFD_TYPE_CAMERA, STATE_SET_MD_RECORDING, 0, 0, false, STATE_KEEP_ALIVE, "md", 29, 0,
       false},
      {"video settings read", SOCKFD_TYPE_SERVER, STATE_GET_SETTINGS, 7, 0, true, 0, "normal", 12, 5, true},
      {"night-mode write", SOCKFD_TYPE_SERVER, STATE_SET_IR_SETTINGS, 7, 0, true, 0, "normal", 42, 4, true},
      {"any-setting result", SOCKFD_TYPE_CAMERA, STATE_GET_ANY_SETTINGS2, 7, 0, true, 0, "normal", 63, 29, true},
      {"upgrade", SOCKFD_TYPE_SERVER, STATE_UPGRADE_IPCAM, 7, 0, true, 0, "upgrade", 26, 225, true},
      {"camera slot in an unexpected state", SOCKFD_TYPE_CAMERA, STATE_CONTROL, 0, 0, true, 0, "closed", 0, 0, true},
      {"camera time on a camera socket", SOCKFD_TYPE_CAMERA, STATE_GET_CAM_TIME, 0, 0, true, 0, "cam_time", 0, 0,
       true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    const int w = row.window < 0 ? 0 : row.window;
    // any_reply_type 63 is what the "any-setting result" row expects to see as its reply type.
    PrepareWindow(w).any_reply_type = 63;
    SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "row");
    slot->sockfd = OpenLoopbackUdpSocket(0, "row");
    slot->direction = DIRECTION_PEER;
    slot->sockfd_type = row.type;
    slot->state = row.state;
    // Zero resends left and a due time of now make the first pass treat the slot as exhausted.
    slot->reTx_cnt = 0;
    slot->next_tx_ms = Now();
    if (row.peer_port != 0) {
      slot->peer_addr = Sockaddr("127.0.0.11", row.peer_port);
      // A header and a length give the server-slot rows a datagram that can be resent on the new
      // port.
      memcpy(slot->txMsg, "\x11\x1c\x05\x06", 4);
      slot->txMsg_len = 28;
    }
    // For the windowless row, window 0 is prepared but the slot is stored in no window.
    if (row.window >= 0) windowInfo[w].sock_info[2] = slot;
    P2PcLoopPass(0);
    EXPECT_EQ((slot->sock_flags & SOCK_FLAG_IN_USE) == 0, row.freed);
    if (!row.freed) {
      EXPECT_EQ(slot->state, row.state_after);
    }
    // Rows that fall back to keep-alive get a fresh count of 3 resends, due 1000 ms later.
    if (row.state_after == STATE_KEEP_ALIVE) {
      EXPECT_EQ(slot->reTx_cnt, 3);
      EXPECT_EQ(slot->next_tx_ms, Now() + 1000);
    }
    if (row.peer_port == 161) {
      EXPECT_EQ(ntohs(slot->peer_addr.sin_port), 53);
      EXPECT_EQ(slot->reTx_cnt, 2);
      EXPECT_TRUE(server53.ReceiveWithin(std::chrono::milliseconds(500))) << "resent at once on the new port";
    }
    if (*row.reply != '\0') {
      ASSERT_EQ(RepliesOf(row.reply).size(), 1u);
      const Reply r = RepliesOf(row.reply)[0];
      if (row.reply_type != 0) {
        EXPECT_EQ(r.type, row.reply_type);
      }
      EXPECT_EQ(r.reason, row.reply_reason);
      // Replies of kind "md", "cam_time" and "normal" must carry a nonzero value; for any other
      // kind the comparison is 1 against 0 and always passes.
      EXPECT_NE(r.kind == "md" || r.kind == "cam_time" || r.kind == "normal" ? r.value : 1, 0) << "sent as failed";
    } else {
      EXPECT_TRUE(Replies().empty());
    }
    EXPECT_EQ(windowInfo[w].cam_id[0] == 0, row.window_closed);
    // A second pass at the same time changes nothing more.
    Replies().clear();
    // A second pass at the same time must send nothing, so each exhaustion is handled only once.
    P2PcLoopPass(0);
    EXPECT_TRUE(Replies().empty());
    // Closing every window makes each row start with only the listener in use.
    for (int k = 0; k < kMaxWindows; ++k) CloseWindowInfo(static_cast<int8_t>(k));
    ASSERT_TRUE(OnlyListenerInUse());
  }
}

TEST_F(LookupTest, DeferredSendsGoOutOnTimeAndOnlyForTheirExchange) {
  peer::UdpSocket cam;
  ASSERT_TRUE(cam.Bind(peer::Endpoint::Of("127.0.0.2", 20002)));
  INTERNAL_SOCK_T &win = PrepareWindow(0);
  // Builds an encrypted USE request on a camera slot of window 0 at the given sock_info position,
  // aimed at the socket on 20002.
  auto make_slot = [&](int pos) {
    SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "deferred");
    slot->sockfd = OpenLoopbackUdpSocket(0, "deferred");
    slot->direction = DIRECTION_PEER;
    slot->sockfd_type = SOCKFD_TYPE_CAMERA;
    slot->state = STATE_USE;
    memcpy(slot->osr_id, win.osr_ids[0], 4);
    slot->peer_addr = Sockaddr("127.0.0.2", 20002);
    MakeNormalP2PPkt(slot, USE_OP, win.cam_id, nullptr);
    EncryptPkt(slot->txMsg, slot->txMsg_len);
    win.sock_info[pos] = slot;
    return slot;
  };
  SOCKFD_INFO_NAME *slot = make_slot(1);
  // The datagram waits 500 ms. next_tx_ms is 500 plus the 1000 ms resend interval, so the first
  // ordinary resend comes 1500 ms from now.
  ASSERT_EQ(DeferSlotSend(slot, 500, 2), 0);
  EXPECT_TRUE(HasDeferredSend(slot));
  EXPECT_EQ(slot->next_tx_ms, Now() + 1500) << "resends count from the real send";
  At(499);
  EXPECT_TRUE(HandCamera::Drain(cam).empty());
  At(500);
  // The deferred send arrives as two datagrams, and the slot then has no deferred send left.
  EXPECT_EQ(CountOpIn(HandCamera::Drain(cam), USE_OP), 2u);
  EXPECT_FALSE(HasDeferredSend(slot));
  At(1499);
  EXPECT_TRUE(HandCamera::Drain(cam).empty());
  At(1500);
  EXPECT_EQ(CountOpIn(HandCamera::Drain(cam), USE_OP), 1u) << "then the ordinary resend";

  // A slot released and claimed again before the time: the old datagram never goes out.
  ASSERT_EQ(DeferSlotSend(slot, 300, 2), 0);
  FreeSockInfo(slot);
  SOCKFD_INFO_NAME *again = make_slot(1);
  ASSERT_EQ(again, slot) << "the same slot, another exchange";
  // Flipping an OSR byte marks the reclaimed slot as another exchange, and at 1800 nothing reaches
  // the camera.
  again->osr_id[0] ^= 0xFF;
  again->next_tx_ms = 0;
  At(1800);
  EXPECT_TRUE(HandCamera::Drain(cam).empty());
}

TEST_F(LookupTest, FastConnectKeepAliveAndTheNoFrameStop) {
  peer::UdpSocket cam;
  ASSERT_TRUE(cam.Bind(peer::Endpoint::Of("127.0.0.2", 20003)));
  INTERNAL_SOCK_T &win = PrepareWindow(0);
  SOCKFD_INFO_NAME *media = GetFreeSockInfo(&Msockfd, "media");
  media->sockfd = OpenLoopbackUdpSocket(0, "media");
  media->direction = DIRECTION_PEER;
  media->sockfd_type = SOCKFD_TYPE_CAMERA;
  media->ch_type = CHANNEL_VIDEO;
  media->state = STATE_MEDIA;
  media->fast_connect = 1;
  memcpy(media->osr_id, win.osr_ids[0], 4);
  media->peer_addr = Sockaddr("127.0.0.2", 20003);
  win.sock_info[1] = media;
  // The keep-alive over the media channel, as the control operations build it.
  ASSERT_EQ(ControlMsg2IPCOverMediaCH(media, 0, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr), 0);
  while (cam.ReceiveWithin(std::chrono::milliseconds(30))) {
  }
  media->keepaliveMsg_seq_no = 0x37;
  media->reTx_cnt = 2;
  // `first` is the slot's next send time as an offset from now.
  const uint64_t first = media->next_tx_ms - Now();

  // Keeps only datagrams of at least 8 bytes that start with the control marker, and unscrambles
  // what follows the 4-byte marker; all others are dropped.
  auto inner_ops = [&] {
    std::vector<peer::Bytes> out;
    while (auto d = cam.ReceiveWithin(std::chrono::milliseconds(30))) {
      if (d->bytes.size() < 8 || !peer::StartsWith(d->bytes, peer::kControlMarker)) continue;
      auto inner = peer::Unscrambled(std::span<const uint8_t>(d->bytes).subspan(4));
      if (inner) out.push_back(*inner);
    }
    return out;
  };
  At(first);
  std::vector<peer::Bytes> got = inner_ops();
  ASSERT_EQ(CountOpIn(got, KEEP_ALIVE_REQ_OP), 2u);
  for (const peer::Bytes &d : got) EXPECT_EQ(d[2], 0x37);

  // Frames played, then none for more than 20 s: one STOP instead of the keep-alive.
  win.last_frame_sec = static_cast<uint32_t>((kT0 + first) / 1000);
  At(first + 21000);
  got = inner_ops();
  EXPECT_EQ(CountOpIn(got, STOP_OP), 2u);
  EXPECT_EQ(CountOpIn(got, KEEP_ALIVE_REQ_OP), 0u);
  EXPECT_TRUE(win.win_flags & 0x20);

  // The STOP is never confirmed: its resends, then back to keep-alive with three more.
  media->control_state = STATE_STOP;
  media->reTx_cnt = 0;
  media->next_tx_ms = Now();
  P2PcLoopPass(0);
  EXPECT_EQ(media->control_state, STATE_KEEP_ALIVE);
  EXPECT_EQ(media->reTx_cnt, 3);
  // Keep-alives spent: the window closes.
  media->reTx_cnt = 0;
  media->next_tx_ms = Now();
  P2PcLoopPass(0);
  ASSERT_EQ(RepliesOf("closed").size(), 1u);
  EXPECT_TRUE(OnlyListenerInUse());
}

// A time request over the media channel that the camera never answers: three resends a second
// apart, then the viewer's failed 22 and the keep-alive again.
TEST_F(LookupTest, FastConnectTimeRequestUnansweredGetsAFailedReply) {
  peer::UdpSocket cam;
  ASSERT_TRUE(cam.Bind(peer::Endpoint::Of("127.0.0.2", 20004)));
  INTERNAL_SOCK_T &win = PrepareWindow(0);
  SOCKFD_INFO_NAME *media = GetFreeSockInfo(&Msockfd, "media");
  media->sockfd = OpenLoopbackUdpSocket(0, "media");
  media->direction = DIRECTION_PEER;
  media->sockfd_type = SOCKFD_TYPE_CAMERA;
  media->ch_type = CHANNEL_VIDEO;
  media->state = STATE_MEDIA;
  media->fast_connect = 1;
  memcpy(media->osr_id, win.osr_ids[0], 4);
  media->peer_addr = Sockaddr("127.0.0.2", 20004);
  win.sock_info[1] = media;
  // The request names the control channel, but the test expects it to run on the fast-connect
  // media slot, whose control_state becomes STATE_GET_CAM_TIME.
  ASSERT_EQ(ControlMsg2IPCGeneric(0, GET_CAM_TIME_OP, CHANNEL_CONTROL, STATE_GET_CAM_TIME, nullptr), 0);
  EXPECT_EQ(media->control_state, STATE_GET_CAM_TIME);
  auto time_requests = [&] {
    size_t n = 0;
    while (auto d = cam.ReceiveWithin(std::chrono::milliseconds(30))) {
      if (d->bytes.size() < 8 || !peer::StartsWith(d->bytes, peer::kControlMarker)) continue;
      auto inner = peer::Unscrambled(std::span<const uint8_t>(d->bytes).subspan(4));
      if (inner && (*inner)[3] == GET_CAM_TIME_OP) ++n;
    }
    return n;
  };
  EXPECT_EQ(time_requests(), 1u);
  for (uint64_t at : {1000, 2000, 3000}) {
    At(at);
    EXPECT_EQ(time_requests(), 1u) << "resend at " << at;
    EXPECT_TRUE(RepliesOf("cam_time").empty());
  }
  // At 4000 ms the three resends are spent. The viewer gets one failed "cam_time" reply, the slot
  // returns to keep-alive with 3 resends, and the window stays open.
  At(4000);
  EXPECT_EQ(time_requests(), 0u);
  const auto replies = RepliesOf("cam_time");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].window, 0);
  EXPECT_EQ(replies[0].value, 1) << "sent as failed";
  EXPECT_EQ(media->control_state, STATE_KEEP_ALIVE);
  EXPECT_EQ(media->reTx_cnt, 3);
  EXPECT_TRUE(RepliesOf("closed").empty()) << "the window plays on";
  // Later passes send no second reply.
  At(5000);
  At(6000);
  EXPECT_EQ(RepliesOf("cam_time").size(), 1u);
}

}  // namespace

namespace {

using namespace lookup_test;

// A camera that stops answering USE after the second try: no third try. With the tunnel's media
// slot still busy only this slot goes, and the rest of the table waits for the next pass.
TEST_F(LookupTest, UseTimeOutAfterTheSecondTryHasNoThirdTry) {
  struct Row {
    const char *name;
    bool tunnel_busy;
  };
  const Row rows[] = {{"no tunnel", false}, {"tunnel media slot still resending", true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Replies().clear();
    INTERNAL_SOCK_T &win = PrepareWindow(0);
    // Flag 0x01 records that the second try was already made.
    win.win_flags = 0x01;  // the second try was made
    // These slots get no socket; only their state and due time take part in the scan.
    auto slot_in = [&](int pos, uint8_t state) {
      SOCKFD_INFO_NAME *s = GetFreeSockInfo(&Msockfd, "row");
      s->direction = DIRECTION_PEER;
      s->sockfd_type = SOCKFD_TYPE_CAMERA;
      s->state = state;
      s->next_tx_ms = Now();
      win.sock_info[pos] = s;
      return s;
    };
    SOCKFD_INFO_NAME *tunnel = nullptr;
    if (row.tunnel_busy) {
      // The tunnel slot at position 4 still has two resends left and is next due in 5 s, so this
      // pass does not touch it.
      tunnel = slot_in(4, STATE_IDLE);
      tunnel->reTx_cnt = 2;
      tunnel->next_tx_ms = Now() + 5000;
    }
    SOCKFD_INFO_NAME *use = slot_in(1, STATE_USE);
    use->cam_port_info.fallback_cnt = 0;
    // A later slot of another window, due now: it must wait when the scan ends early.
    INTERNAL_SOCK_T &other = PrepareWindow(1);
    SOCKFD_INFO_NAME *later = GetFreeSockInfo(&Msockfd, "later");
    later->direction = DIRECTION_PEER;
    later->sockfd_type = SOCKFD_TYPE_SERVER;
    later->state = STATE_GET_CAM_TIME;
    later->next_tx_ms = Now();
    other.sock_info[2] = later;

    // A single pass at the current time; what happens to `later` shows whether the scan stopped
    // after the USE slot.
    P2PcLoopPass(0);
    EXPECT_FALSE(use->sock_flags & SOCK_FLAG_IN_USE) << "the USE slot is released";
    EXPECT_EQ(win.win_flags & 0x80, 0) << "no third try";
    // With the tunnel busy, the window survives and `later` is untouched. Without it, the window
    // closes with one reply and `later` is processed in the same pass.
    if (row.tunnel_busy) {
      EXPECT_TRUE(RepliesOf("closed").empty());
      EXPECT_EQ(win.sock_info[4], tunnel) << "the window lives on in its tunnel";
      EXPECT_EQ(later->state, STATE_GET_CAM_TIME) << "the scan ended with this slot";
    } else {
      ASSERT_EQ(RepliesOf("closed").size(), 1u);
      EXPECT_EQ(win.cam_id[0], 0);
      EXPECT_EQ(later->state, STATE_KEEP_ALIVE) << "the scan went on";
    }
    // Closing every window leaves the next row with a clean table.
    for (int k = 0; k < kMaxWindows; ++k) CloseWindowInfo(static_cast<int8_t>(k));
  }
}

}  // namespace
