// Control operations: which path carries them, the exact bytes of each form (every byte not named
// is 0), the resend arming, the double sends and the tunnel-thread prefix.
#include <gtest/gtest.h>

#include "camera/control_ops.h"
#include "road_fixture.h"
#include "local/wsq_msg.h"

namespace road_test {
namespace {

using Datagram = std::vector<uint8_t>;

class ControlOps : public RoadTest {
 protected:
  // Window 0 with a control channel (slot 3) in `state`.
  SOCKFD_INFO_NAME *ControlChannel(uint8_t state) {
    PrepareWindow(0);
    return CameraSlot(state, 0, 3, CHANNEL_CONTROL);
  }
  // Checks that every byte from `from` up to, but not including, the last two bytes is 0, skipping
  // the indices in `named`. For a 56-byte datagram it checks indices from..53, so bytes 54 and 55
  // are never checked. If `from` is at or past size-2, it checks nothing.
  static void ExpectZeroFrom(const Datagram &d, size_t from, std::initializer_list<size_t> named) {
    for (size_t i = from; i + 2 < d.size(); ++i) {
      bool is_named = false;
      for (size_t n : named) is_named |= n == i;
      if (!is_named) {
        EXPECT_EQ(d[i], 0) << "byte " << i;
      }
    }
  }
};

// Stop and close are accepted in STATE_CONTROL and go out twice. Pause and get-cam-time are
// refused there with -3 and nothing is sent. In the keep-alive states they are accepted and sent
// once.
TEST_F(ControlOps, StopAndCloseLeaveInAnyStateOtherOpsOnlyFromKeepAlive) {
  const struct {
    uint8_t state;
    uint8_t op;
    int result;
    size_t copies;
  } rows[] = {
      {STATE_CONTROL, STOP_OP, 0, 2},
      {STATE_CONTROL, CLOSE_OP, 0, 2},
      {STATE_CONTROL, PAUSE_OP, -3, 0},
      {STATE_CONTROL, GET_CAM_TIME_OP, -3, 0},
      {STATE_KEEP_ALIVE, PAUSE_OP, 0, 1},
      {STATE_KEEP_ALIVE, GET_CAM_TIME_OP, 0, 1},
      {STATE_HT_KEEP_ALIVE, RESUME_OP, 0, 1},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(int(row.op));
    // Each row rebuilds window 0, so the rows do not see each other's slot state.
    SOCKFD_INFO_NAME *ctrl = ControlChannel(row.state);
    // The channel and state arguments are the same for every row, so only the row's op and
    // starting state change the result.
    EXPECT_EQ(ControlMsg2IPC(&Msockfd, 0, row.op, CHANNEL_VIDEO, STATE_CLOSE, nullptr), row.result);
    EXPECT_EQ(Drain(camera_).size(), row.copies);
    // Only refused rows check the state: a refusal must leave the slot exactly as it was.
    if (row.result != 0) {
      EXPECT_EQ(ctrl->state, row.state);
    }
    // Frees window 0 so that the next row's ControlChannel starts from a fresh window.
    CloseWindowInfo(0);
  }
  // A window index of -1 is rejected with -1. A prepared window with no control slot gives -2, so
  // the two failures can be told apart.
  EXPECT_EQ(ControlMsg2IPC(&Msockfd, -1, STOP_OP, 1, STATE_STOP, nullptr), -1);
  PrepareWindow(0);
  EXPECT_EQ(ControlMsg2IPC(&Msockfd, 0, STOP_OP, 1, STATE_STOP, nullptr), -2) << "no control slot";
}

TEST_F(ControlOps, ControlChannelDatagramLayout) {
  SOCKFD_INFO_NAME *ctrl = ControlChannel(STATE_KEEP_ALIVE);
  // txMsg is filled with 0xA5 so that any byte the sender fails to rewrite shows up in the
  // ExpectZeroFrom check below.
  memset(ctrl->txMsg, 0xA5, sizeof ctrl->txMsg);  // stale bytes must not reach the camera
  const uint8_t seq_before = ctrl->seq_no;
  ASSERT_EQ(ControlMsg2IPC(&Msockfd, 0, GET_CAM_TIME_OP, CHANNEL_CONTROL, STATE_GET_CAM_TIME, nullptr), 0);
  EXPECT_EQ(ctrl->state, STATE_GET_CAM_TIME);
  // Arming for an awaited reply: 3 resends, the first due 1000 ms after the manual clock's current
  // time.
  EXPECT_EQ(ctrl->reTx_cnt, 3);
  EXPECT_EQ(ctrl->next_tx_ms, ManualNow() + 1000);
  auto sent = Drain(camera_);
  ASSERT_EQ(sent.size(), 1u);
  // The body is scrambled on the wire and must be unscrambled before its fields can be read.
  Datagram d = Unscrambled(sent[0]);
  ASSERT_EQ(d.size(), 56u);
  // Byte 1 holds the total length (56). Byte 2 is the slot's sequence number plus one; the uint8_t
  // cast lets 255 wrap to 0.
  EXPECT_EQ(d[1], 56);
  EXPECT_EQ(d[2], static_cast<uint8_t>(seq_before + 1));
  EXPECT_EQ(d[3], GET_CAM_TIME_OP);
  EXPECT_EQ(d[4], 1);
  EXPECT_EQ(d[5], SENDER_ENGINE);
  // Bytes 6..8 hold the camera ID, 9..12 the window's first OSR ID, and 13..16 an OSR ID chosen by
  // the channel argument.
  EXPECT_EQ(memcmp(d.data() + 6, kCamId, 3), 0);
  EXPECT_EQ(memcmp(d.data() + 9, kWindowOsr1, 4), 0);
  EXPECT_EQ(memcmp(d.data() + 13, kWindowOsr1, 4), 0) << "channel type 2 names the control OSR ID twice";
  ExpectZeroFrom(d, 17, {});

  // With CHANNEL_VIDEO instead of CHANNEL_CONTROL, bytes 13..16 carry kWindowOsr0 rather than
  // kWindowOsr1. A stop is sent as two identical datagrams.
  ASSERT_EQ(ControlMsg2IPC(&Msockfd, 0, STOP_OP, CHANNEL_VIDEO, STATE_STOP, nullptr), 0);
  sent = Drain(camera_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]) << "the second copy is the same datagram";
  d = Unscrambled(sent[0]);
  EXPECT_EQ(memcmp(d.data() + 13, kWindowOsr0, 4), 0);
}

TEST_F(ControlOps, MovesCarryTheirOptionsAndLeaveTheKeepAliveState) {
  SOCKFD_INFO_NAME *ctrl = ControlChannel(STATE_KEEP_ALIVE);
  // A sentinel value: if a move re-armed the resend timer, this value would change.
  ctrl->next_tx_ms = 4242;
  INTERNAL_MSG_CONTAINER_T req{};
  req.moving_speed = 7;
  req.motor_direction = 3;
  req.patrol_stay_time = 9;
  req.rs485_command = 0x21;
  req.patrol_points = 4;
  // A motor move leaves the slot in keep-alive, sets reTx_cnt to 5 and is sent twice. The second
  // copy is read to show that it carries the options too.
  ASSERT_EQ(ControlMsg2IPC(&Msockfd, 0, MOTOR_CONTROL_OP, 1, STATE_MOTOR_CONTROL, &req), 0);
  EXPECT_EQ(ctrl->state, STATE_KEEP_ALIVE);
  EXPECT_EQ(ctrl->reTx_cnt, 5);
  EXPECT_EQ(ctrl->next_tx_ms, 4242u) << "a move is not awaited";
  auto sent = Drain(camera_);
  ASSERT_EQ(sent.size(), 2u);
  Datagram d = Unscrambled(sent[1]);
  // Speed goes to byte 20 and direction to byte 21. The patrol fields of `req` must not leak into
  // any other byte.
  EXPECT_EQ(d[20], 7);
  EXPECT_EQ(d[21], 3);
  ExpectZeroFrom(d, 17, {20, 21});

  // The patrol form instead puts stay time at 20, the RS-485 command at 21 and the point count at
  // 22, all from the same `req`.
  ASSERT_EQ(ControlMsg2IPC(&Msockfd, 0, MOTOR_PATROL_CONTROL_OP, 1, STATE_MOTOR_PATROL_CONTROL, &req), 0);
  d = Unscrambled(Drain(camera_).at(0));
  EXPECT_EQ(d[20], 9);
  EXPECT_EQ(d[21], 0x21);
  EXPECT_EQ(d[22], 4);
  ExpectZeroFrom(d, 17, {20, 21, 22});

  // Put back to keep-alive, because ops other than stop and close are refused outside the
  // keep-alive states, whatever state the patrol op left.
  ctrl->state = STATE_KEEP_ALIVE;
  // Get-patrol-settings copies only rs485_command (byte 21) and ignores the rest of `req`.
  ASSERT_EQ(ControlMsg2IPC(&Msockfd, 0, GET_PATROL_SETTINGS_OP, 1, STATE_GET_PATROL_SETTINGS, &req), 0);
  d = Unscrambled(Drain(camera_).at(0));
  EXPECT_EQ(d[21], 0x21);
  ExpectZeroFrom(d, 17, {21});
}

TEST_F(ControlOps, PauseAndResumeFollowTheWindowFlag) {
  ControlChannel(STATE_KEEP_ALIVE);
  ASSERT_EQ(ControlMsg2IPC(&Msockfd, 0, PAUSE_OP, 1, STATE_PAUSE, nullptr), 0);
  // Pause sets bit 0x40 of the window's flags and resume clears it.
  EXPECT_NE(windowInfo[0].win_flags & 0x40, 0);
  // The pause moved the control slot out of keep-alive, so the state is reset before the resume,
  // which would otherwise be refused.
  windowInfo[0].Ctrl_sockInfo->state = STATE_KEEP_ALIVE;
  ASSERT_EQ(ControlMsg2IPC(&Msockfd, 0, RESUME_OP, 1, STATE_RESUME, nullptr), 0);
  EXPECT_EQ(windowInfo[0].win_flags & 0x40, 0);
}

TEST_F(ControlOps, TunnelSlotsGetThePrefixUnscrambledAndTheirOwnStates) {
  const struct {
    uint8_t op;
    uint8_t state;
    uint8_t expected_state;
  } rows[] = {
      {STOP_OP, STATE_STOP, STATE_HT_STOP},
      {CLOSE_OP, STATE_CLOSE, STATE_HT_CLOSE},
      {PAUSE_OP, STATE_PAUSE, STATE_HT_PAUSE},
      {RESUME_OP, STATE_RESUME, STATE_HT_RESUME},
      {GET_CAM_TIME_OP, STATE_GET_CAM_TIME, STATE_HT_WAIT_129},
      {MOTOR_PATROL_CONTROL_OP, STATE_MOTOR_PATROL_CONTROL, STATE_HT_WAIT_136},
      {GET_PATROL_SETTINGS_OP, STATE_GET_PATROL_SETTINGS, STATE_HT_WAIT_138},
      {AUDIO_START_OP, 49, 49},  // not a control-channel operation: sent with the caller's state
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(int(row.op));
    // Marks the slot as a tunnel slot. The tunnel ID and magic byte set here are expected to be
    // copied into the 10-byte prefix.
    SOCKFD_INFO_NAME *ctrl = ControlChannel(STATE_HT_KEEP_ALIVE);
    ctrl->sockfd_type = SOCKFD_TYPE_TUNNEL;
    ctrl->tunnel_id = 0x01020304;
    ctrl->magic_id = 0x5C;
    ASSERT_EQ(ControlMsg2IPC(&Msockfd, 0, row.op, 1, row.state, nullptr), 0);
    EXPECT_EQ(ctrl->state, row.expected_state);
    // 66 = a 10-byte tunnel prefix + the 56-byte control datagram.
    EXPECT_EQ(ctrl->txMsg_len, 66);
    Datagram d = Drain(camera_).at(0);
    ASSERT_EQ(d.size(), 66u);
    uint32_t id;
    // The ID is compared with memcpy in host byte order, so the prefix holds the raw in-memory
    // bytes of tunnel_id.
    memcpy(&id, d.data(), 4);
    EXPECT_EQ(id, 0x01020304u);
    // Prefix layout: byte 4 = 0x22, byte 5 = op, byte 6 = CHANNEL_CONTROL, byte 7 = 0, byte 8 =
    // magic_id, byte 9 = 0.
    EXPECT_EQ(d[4], 0x22);
    EXPECT_EQ(d[5], row.op);
    EXPECT_EQ(d[6], CHANNEL_CONTROL);
    EXPECT_EQ(d[7], 0);
    EXPECT_EQ(d[8], 0x5C);
    EXPECT_EQ(d[9], 0);
    // The op is read at prefix 10 + offset 3 with no Unscrambled call, so the tunnel form is sent
    // unscrambled.
    EXPECT_EQ(d[10 + 3], row.op) << "not scrambled";
    EXPECT_EQ(d[10 + 5], SENDER_ENGINE);
    CloseWindowInfo(0);
  }
}

TEST_F(ControlOps, MediaChannelFormAndTheFirstKeepAlive) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_MEDIA);
  media->fast_connect = 1;
  // The media path records the op in control_state and leaves state at STATE_MEDIA.
  ASSERT_EQ(ControlMsg2IPCOverMediaCH(media, -1, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr), 0);
  auto sent = Drain(camera_);
  ASSERT_EQ(sent.size(), 2u) << "the first keep-alive goes out once while saved, once as usual";
  // 48 = a 4-byte 0x99 prefix + a 44-byte body (inner[1] is 44).
  EXPECT_EQ(media->keepaliveMsg_len, 48);
  // The saved first keep-alive gets 10 resends; the later keep-alive below gets 3.
  EXPECT_EQ(media->reTx_cnt, 10) << "the saved keep-alive gets the keep-alive's resends";
  EXPECT_EQ(media->control_state, STATE_KEEP_ALIVE);
  EXPECT_EQ(media->state, STATE_MEDIA);
  Datagram d = sent[0];
  ASSERT_EQ(d.size(), 48u);
  EXPECT_EQ(Datagram(d.begin(), d.begin() + 4), (Datagram{0x99, 0x99, 0x99, 0x99}));
  Datagram inner = Unscrambled(Datagram(d.begin() + 4, d.end()));
  EXPECT_EQ(inner[1], 44);
  EXPECT_EQ(inner[3], KEEP_ALIVE_REQ_OP);
  // On the media form both OSR fields (9..12 and 13..16) carry the slot's own OSR ID.
  EXPECT_EQ(memcmp(inner.data() + 9, kSlotOsr, 4), 0);
  EXPECT_EQ(memcmp(inner.data() + 13, kSlotOsr, 4), 0);
  ExpectZeroFrom(inner, 17, {});
  // The slot keeps the sequence byte of the saved datagram.
  EXPECT_EQ(media->keepaliveMsg_seq_no, inner[2]);

  // Later keep-alives are not saved again.
  const uint8_t saved_seq = media->keepaliveMsg_seq_no;
  ASSERT_EQ(ControlMsg2IPCOverMediaCH(media, 0, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr), 0);
  EXPECT_EQ(Drain(camera_).size(), 1u);
  EXPECT_EQ(media->keepaliveMsg_seq_no, saved_seq);
  EXPECT_EQ(media->reTx_cnt, 3);
}

TEST_F(ControlOps, MediaChannelStopAndCloseMoveTheSlotOnlyOnTunnelsAndCloseFreesIt) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_MEDIA);
  media->fast_connect = 1;
  // On a direct media slot a stop changes only control_state and goes out twice.
  ASSERT_EQ(ControlMsg2IPCOverMediaCH(media, 0, STOP_OP, STATE_STOP, nullptr), 0);
  EXPECT_EQ(media->state, STATE_MEDIA);
  EXPECT_EQ(media->control_state, STATE_STOP);
  EXPECT_EQ(Drain(camera_).size(), 2u);
  ASSERT_EQ(ControlMsg2IPCOverMediaCH(media, 0, CLOSE_OP, STATE_CLOSE, nullptr), 0);
  EXPECT_EQ(Drain(camera_).size(), 2u);
  // The close clears SOCK_FLAG_IN_USE and nulls the window's slot pointer. The next CameraSlot
  // then takes that same position (see the sock_info[1] check below).
  EXPECT_EQ(media->sock_flags & SOCK_FLAG_IN_USE, 0) << "a close over the media channel frees the slot";
  EXPECT_EQ(windowInfo[0].sock_info[1], nullptr);

  SOCKFD_INFO_NAME *tunnel = CameraSlot(STATE_HT_MEDIA);
  tunnel->sockfd_type = SOCKFD_TYPE_TUNNEL;
  tunnel->fast_connect = 1;
  ASSERT_EQ(ControlMsg2IPCOverMediaCH(tunnel, 0, STOP_OP, STATE_STOP, nullptr), 0);
  EXPECT_EQ(tunnel->state, STATE_HT_STOP);
  Datagram d = Drain(camera_).at(0);
  // 58 = a 10-byte tunnel prefix + the 48-byte media form. The 0x99 marker therefore starts at
  // byte 10.
  ASSERT_EQ(d.size(), 58u);
  EXPECT_EQ(d[9], 1) << "the mode byte carries fast connect";
  EXPECT_EQ(Datagram(d.begin() + 10, d.begin() + 14), (Datagram{0x99, 0x99, 0x99, 0x99}));
  // A close through the tunnel keeps the slot (and so its tunnel) until the tunnel thread confirms
  // that the close went into the tunnel.
  ASSERT_EQ(ControlMsg2IPCOverMediaCH(tunnel, 0, CLOSE_OP, STATE_CLOSE, nullptr), 0);
  EXPECT_EQ(Drain(camera_).size(), 2u);
  // Unlike the direct close above, the slot stays in use, in HT_CLOSE, and still attached to the
  // window.
  EXPECT_EQ(tunnel->sock_flags & SOCK_FLAG_IN_USE, SOCK_FLAG_IN_USE);
  EXPECT_EQ(tunnel->state, STATE_HT_CLOSE);
  EXPECT_EQ(windowInfo[0].sock_info[1], tunnel);
}

TEST_F(ControlOps, GenericPicksTheMediaChannelOfAFastConnectWindow) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *ctrl = CameraSlot(STATE_KEEP_ALIVE, 0, 3, CHANNEL_CONTROL);
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_MEDIA);
  // With no fast-connect slot, the generic sender uses the control channel, whose form is 56
  // bytes.
  EXPECT_EQ(ControlMsg2IPCGeneric(0, PAUSE_OP, 1, STATE_PAUSE, nullptr), 0);
  EXPECT_EQ(ctrl->state, STATE_PAUSE) << "no fast-connect slot: the control channel";
  ASSERT_EQ(Drain(camera_).at(0).size(), 56u);
  media->fast_connect = 1;
  // Once the media slot has fast_connect set, the same call goes over the media channel: 48 bytes,
  // with the op in control_state.
  EXPECT_EQ(ControlMsg2IPCGeneric(0, RESUME_OP, 1, STATE_RESUME, nullptr), 0);
  EXPECT_EQ(media->control_state, STATE_RESUME);
  ASSERT_EQ(Drain(camera_).at(0).size(), 48u);
  // A window index of -1 comes back as -1 from the sender that was chosen.
  EXPECT_EQ(ControlMsg2IPCGeneric(-1, RESUME_OP, 1, STATE_RESUME, nullptr), -1) << "the sender's failure is passed on";

  // A direct fast-connect channel still probing or logging in (a UDP retry beside a relay play)
  // never carried the play: a window that plays through a tunnel meanwhile is stopped through the
  // tunnel's media slot, whichever handshake step the direct slot is at.
  SOCKFD_INFO_NAME *tunnel = CameraSlot(STATE_HT_MEDIA, 0, 4);
  tunnel->sockfd_type = SOCKFD_TYPE_TUNNEL;
  tunnel->fast_connect = 1;
  for (uint8_t step : {STATE_TRY, STATE_USE, STATE_LOGIN, STATE_DIGEST, STATE_LOGGED_IN}) {
    SCOPED_TRACE(int(step));
    media->state = step;
    tunnel->state = STATE_HT_MEDIA;
    // Drains earlier sends so that only this step's datagrams are counted.
    Drain(camera_);
    EXPECT_EQ(ControlMsg2IPCGeneric(0, STOP_OP, 1, STATE_STOP, nullptr), 0);
    EXPECT_EQ(tunnel->state, STATE_HT_STOP);
    // control_state still holds the RESUME recorded earlier, which shows the direct slot was not
    // used.
    EXPECT_EQ(media->control_state, STATE_RESUME) << "the direct slot was left alone";
    const auto sent = Drain(camera_);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 58u) << "the tunnel form of the media channel";
  }
  // Once the direct slot carries the play it is the window's media channel again.
  media->state = STATE_MEDIA;
  tunnel->state = STATE_HT_MEDIA;
  Drain(camera_);
  EXPECT_EQ(ControlMsg2IPCGeneric(0, STOP_OP, 1, STATE_STOP, nullptr), 0);
  EXPECT_EQ(media->control_state, STATE_STOP);
  // With the direct slot carrying the play, the tunnel slot is not touched.
  EXPECT_EQ(tunnel->state, STATE_HT_MEDIA);
  ASSERT_EQ(Drain(camera_).at(0).size(), 48u);
}

// A window carried through a tunnel after a full handshake has no second camera slot: its control
// channel is its channel-2 tunnel slot, where the control request went. A stop and a close go out
// there, as the generic sender picks no fast-connect slot.
TEST_F(ControlOps, ATunnelledWindowsControlChannelIsItsChannelTwoTunnelSlot) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *video = CameraSlot(STATE_HT_MEDIA, 0, 4);
  video->sockfd_type = SOCKFD_TYPE_TUNNEL;
  SOCKFD_INFO_NAME *ctrl = CameraSlot(STATE_HT_KEEP_ALIVE, 0, 5, CHANNEL_CONTROL);
  ctrl->sockfd_type = SOCKFD_TYPE_TUNNEL;
  ctrl->tunnel_id = 0x0A0B0C0D;
  // The window has no Ctrl_sockInfo, yet ControlSlotOf finds the channel-2 tunnel slot.
  ASSERT_EQ(windowInfo[0].Ctrl_sockInfo, nullptr);
  EXPECT_EQ(ControlSlotOf(0), ctrl);

  const struct {
    uint8_t op, state, tunnel_state;
  } rows[] = {{STOP_OP, STATE_STOP, STATE_HT_STOP}, {CLOSE_OP, STATE_CLOSE, STATE_HT_CLOSE}};
  for (const auto &row : rows) {
    SCOPED_TRACE(int(row.op));
    // CHANNEL_VIDEO is passed, but the datagrams carry CHANNEL_CONTROL in byte 6, so the tunnel
    // prefix names the slot's channel, not the caller's argument.
    ASSERT_EQ(ControlMsg2IPCGeneric(0, row.op, CHANNEL_VIDEO, row.state, nullptr), 0);
    EXPECT_EQ(ctrl->state, row.tunnel_state);
    EXPECT_EQ(video->state, STATE_HT_MEDIA) << "the media tunnel slot is not the control channel";
    const auto sent = Drain(camera_);
    ASSERT_EQ(sent.size(), 2u) << "sent twice, from the control slot only";
    for (const Datagram &d : sent) {
      ASSERT_EQ(d.size(), 66u);
      uint32_t id;
      memcpy(&id, d.data(), 4);
      EXPECT_EQ(id, 0x0A0B0C0Du);
      EXPECT_EQ(d[5], row.op);
      EXPECT_EQ(d[6], CHANNEL_CONTROL);
      EXPECT_EQ(d[10 + 3], row.op);
    }
  }
  EXPECT_EQ(ctrl->sock_flags & SOCK_FLAG_IN_USE, SOCK_FLAG_IN_USE) << "the slot waits for the close's confirmation";

  // Without a control slot of either kind there is no channel to tell.
  CloseWindowInfo(0);
  // A freshly prepared window has no slots of any kind, so both the lookup and the sender find
  // nothing.
  PrepareWindow(0);
  EXPECT_EQ(ControlSlotOf(0), nullptr);
  EXPECT_EQ(ControlMsg2IPCGeneric(0, STOP_OP, CHANNEL_VIDEO, STATE_STOP, nullptr), -2);
}

TEST_F(ControlOps, MediaCommandIs60BytesAndThePlaybackStopGoesThreeTimes) {
  PrepareWindow(0);
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_MEDIA);
  memset(media->txMsg, 0xA5, sizeof media->txMsg);
  // Unlike the media-channel sender, this moves media->state itself and arms 5 resends.
  ASSERT_EQ(SendCmdOverExistingConnection2IPC(0, PLAYBACK_STOP_OP, STATE_PLAYBACK_43), 0);
  EXPECT_EQ(media->state, STATE_PLAYBACK_43);
  EXPECT_EQ(media->reTx_cnt, 5);
  auto sent = Drain(camera_);
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(sent[0].size(), 60u);
  // 60 = the 4-byte prefix + a 56-byte body (inner[1] is 56).
  Datagram inner = Unscrambled(Datagram(sent[0].begin() + 4, sent[0].end()));
  EXPECT_EQ(inner[1], 56);
  EXPECT_EQ(inner[3], PLAYBACK_STOP_OP);
  EXPECT_EQ(memcmp(inner.data() + 9, kSlotOsr, 4), 0);
  // Zeros are checked from byte 13: this form has only one OSR field, at 9..12, and the 0xA5 fill
  // must not remain anywhere after it.
  ExpectZeroFrom(inner, 13, {});
  // Ops other than playback stop go out once.
  ASSERT_EQ(SendCmdOverExistingConnection2IPC(0, PAUSE_OP, STATE_PAUSE), 0);
  EXPECT_EQ(Drain(camera_).size(), 1u);
  EXPECT_EQ(SendCmdOverExistingConnection2IPC(5, PAUSE_OP, STATE_PAUSE), -1) << "a window without slots";
}

TEST_F(ControlOps, RemoteMotorModels) {
  // The lists bracket each range with rejected neighbours: 4/7 around 5–6, 27 after 25–26, 130/133
  // around 131–132, and 150/152 around 151.
  for (uint8_t m : {5, 6, 25, 26, 131, 132, 135, 151}) EXPECT_TRUE(HasRemoteMotorControl(m)) << int(m);
  for (uint8_t m : {0, 4, 7, 27, 130, 133, 150, 152, 255}) EXPECT_FALSE(HasRemoteMotorControl(m)) << int(m);
}

TEST_F(ControlOps, Rs485ModelsHandTheirMovesToTheirOwnSender) {
  INTERNAL_SOCK_T &w = PrepareWindow(0);
  w.cam_register_info.model_id = 77;
  SOCKFD_INFO_NAME *media = CameraSlot(STATE_MEDIA);
  media->fast_connect = 1;
  // Static, so the captureless hook lambda can record which op it received.
  static int taken = 0;
  P2PMsgOwners &o = P2PMsgOwnerHooks();
  // Model 77 counts as RS-485 and message type 33 as a motor-patrol message. Both must hold for
  // the move to be handed to the hook.
  o.is_rs485_model = [](uint8_t model) { return model == 77; };
  o.is_motor_patrol_msg = [](uint16_t type) { return type == 33; };
  o.rs485_control = [](SOCKFD_INFO_NAME *, int, uint8_t op, uint8_t, const void *) {
    taken = op;
    return 5;
  };
  INTERNAL_MSG_CONTAINER_T req{};
  req.msg_type = 33;
  // The hook's return value 5 is passed straight back, and nothing reaches the camera.
  EXPECT_EQ(ControlMsg2IPCOverMediaCH(media, 0, MOTOR_CONTROL_OP, STATE_MOTOR_CONTROL, &req), 5);
  EXPECT_EQ(taken, MOTOR_CONTROL_OP);
  EXPECT_TRUE(Drain(camera_).empty());
  // With a message type the hook does not claim, the move takes the normal media path and is sent
  // twice.
  req.msg_type = 34;
  EXPECT_EQ(ControlMsg2IPCOverMediaCH(media, 0, MOTOR_CONTROL_OP, STATE_MOTOR_CONTROL, &req), 0);
  EXPECT_EQ(Drain(camera_).size(), 2u);
}

}  // namespace
}  // namespace road_test
