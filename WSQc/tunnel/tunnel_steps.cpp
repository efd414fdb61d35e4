// The steps of the tunnel state machine: what a tunnel channel does with the answer its state
// waits for.
#include "tunnel/tunnel_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "camera/play_steps.h"
#include "core/P2Pc.h"
#include "camera/auth_digest.h"
#include "core/byte_order.h"
#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "camera/control_ops.h"
#include "jobs/job_answers.h"
#include "base/log.h"
#include "streams/media_channel.h"
#include "lookup/online_status.h"
#include "local/osr_reply.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "streams/remote_playback.h"
#include "lookup/rendezvous.h"
#include "core/retransmit.h"
#include "local/road_replies.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_internal.h"

namespace tunnel_detail {

// ---- Steps of the state machine ------------------------------------------------------------------

int StepPort(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len) {
  // Answers the port-information reply. The packet is dropped unless it reaches offset 38, the
  // fast-connect byte read below. Otherwise a TRY request is built with the packet's camera ID and
  // the four bytes at offset 30, and the slot moves to STATE_HT_TRY before sending.
  if (DroppedShort(len, 38, "port information")) return TUNNEL_PKT_DROPPED;
  uint8_t out[kStepLen];
  Build(out, slot, TRY_OP, pkt + kCamIdPos, pkt + 30);
  // This choice steers StepTry. Without fast connect the next request is USE; with it, the play
  // request goes out straight after the TRY answer, together with the login digest.
  slot->fast_connect = IsFastConnectSupported(pkt[38]) ? 1 : 0;
  slot->state = STATE_HT_TRY;
  return CommonSend(slot, out, kStepLen, pkt[3], slot->ch_type, slot->fast_connect);
}

// Handles the answer to TRY. The slow path copies only the camera ID from the packet and sends the
// slot's own OSR ID in a USE request.
int StepTry(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len) {
  uint8_t out[kStepLen];
  if (!slot->fast_connect) {
    Build(out, slot, USE_OP, pkt + kCamIdPos, slot->osr_id);
    slot->state = STATE_HT_USE;
    return CommonSend(slot, out, kStepLen, pkt[3], slot->ch_type, 0);
  }
  // Fast connect needs the camera's challenge, so the packet must reach kChallengePos + 15. A
  // playback window asks for storage play, a mobile window for mobile play, and any other window
  // for plain play.
  if (DroppedShort(len, kChallengePos + 15, "TRY answer with challenge")) return TUNNEL_PKT_DROPPED;
  // A negative window means no window owns this slot, so the step fails with reason 0.
  if (w < 0) return FailStep(slot, w, 0, pkt, len, "label", 0);
  INTERNAL_SOCK_T &win = windowInfo[w];
  uint8_t op;
  if (win.win_mode & kWinModePlayback) {
    op = PLAY_STORAGE_REQ_OP;
    slot->state = STATE_HT_PLAY_STORAGE;
  } else {
    op = (win.win_mode & kWinModeMobile) ? PLAY_MOBILE_REQ_OP : PLAY_REQ_OP;
    slot->state = STATE_HT_PLAY;
  }
  Build(out, slot, op, pkt + kCamIdPos, pkt + kOsrPos);
  // The digest of the camera's challenge and the slot password is written at the same challenge
  // offset of the outgoing payload. A digest error fails the step before anything is sent.
  if (AuthDigest(pkt + kChallengePos, slot->cam_password, out + kTunnelHdrLen + kChallengePos, kSlotPasswordSize) != 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n AuthDigest Error! fast connect state_ht_try\n");
    return FailStep(slot, w, 0, pkt, len, "label", -1);
  }
  out[kTunnelHdrLen + 29] = 0x99;
  return CommonSend(slot, out, kStepLen, pkt[3], slot->ch_type, slot->fast_connect);
}

// Answers the login challenge with LOGIN_DIGEST_OP. The state moves to STATE_HT_DIGEST only after
// the digest succeeds, so a failed digest reaches FailStep with the slot still in its login state.
int StepLogin(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len) {
  if (DroppedShort(len, kChallengePos + 15, "login challenge")) return TUNNEL_PKT_DROPPED;
  uint8_t out[kStepLen];
  Build(out, slot, LOGIN_DIGEST_OP, pkt + kCamIdPos, pkt + kOsrPos);
  if (AuthDigest(pkt + kChallengePos, slot->cam_password, out + kTunnelHdrLen + kChallengePos, kSlotPasswordSize) != 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n AuthDigest Error! state_ht_login\n");
    return FailStep(slot, w, 0, pkt, len, "label", -1);
  }
  slot->state = STATE_HT_DIGEST;
  return CommonSend(slot, out, kStepLen, pkt[3], slot->ch_type, slot->fast_connect);
}

// The digest result splits by channel type. A control channel goes on to its control request. A
// media channel instead opens the tunnel's control channel and waits for it.
int StepDigest(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len, uint8_t op) {
  if (slot->ch_type == CHANNEL_CONTROL) {
    if (op == LOGIN_FAIL_OP) {
      print_log("\n Err - STATE_HT_DIGEST.(CONTROL) rx LOGIN_FAIL_OP\n");
      return FailStep(slot, w, 0, pkt, len, "label", -1);
    }
    uint8_t out[kStepLen];
    Build(out, slot, CONTROL_REQ_OP, pkt + kCamIdPos, pkt + kOsrPos);
    slot->state = STATE_HT_CONTROL;
    return CommonSend(slot, out, kStepLen, op, slot->ch_type, slot->fast_connect);
  }
  // On the media channel a login failure reports kReasonLoginFailed; the control channel above
  // fails with reason 0.
  if (op == LOGIN_FAIL_OP) {
    print_log("\n Err - STATE_HT_DIGEST.(MEDIA) rx LOGIN_FAIL_OP\n");
    return FailStep(slot, w, kReasonLoginFailed, pkt, len, "label", -1);
  }
  if (w < 0) {
    print_log("\n Err - find window no FAILED!! in STATE_HT_DIGEST. shouldn't happen!\n");
    return FailStep(slot, w, 0, pkt, len, "label", -1);
  }
  // Channel 2 rides the same tunnel; channel 1 waits for it before its play request.
  slot->next_tx_ms = gettime_ms() + kKeepAliveMs;
  // The media slot's carried credentials open the control channel of the same tunnel (same
  // tunnel_id). It starts at PORT_INFO_REQ_OP / STATE_HT_PORT_INFO_REQ on the server at the
  // window's p2pd_index. This slot's own state stays STATE_HT_DIGEST.
  const SlotCarry c = CarryOf(slot);
  OpenHttpTunnelChannle(table, pkt + kCamIdPos, nullptr, c.password, w, CHANNEL_CONTROL, slot->tunnel_id,
                        PORT_INFO_REQ_OP, STATE_HT_PORT_INFO_REQ, HttpTunnelNullCallBack,
                        ServerAt(windowInfo[w].p2pd_index), kTunnelServicePortNo, HTTP_RELAY_SERVER_MAGIC_ID, 1);
  return TUNNEL_PKT_DONE;
}

// Runs on the control channel's answer. It sets the window's motor flag, then turns this control
// slot into the keep-alive sender. Finally it starts the play request on the media slot kept at
// sock_info[4], if there is one.
int StepControl(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len) {
  if (LogOn(LOG_TUNNEL)) print_log("\n STATE_HT_CONTROL got CONF_OP!\n");
  if (w < 0) {
    print_log("\n STATE_HT_CONTROL can NOT find window number!\n");
    return TUNNEL_PKT_SEND_FAILED;
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
  // Only a packet that reaches offset 13 with 0x99 there allows the motor. A shorter packet or any
  // other byte clears the flag.
  if (Holds(len, 13) && pkt[13] == 0x99)
    win.win_flags |= kWinFlagMotorAllowed;
  else
    win.win_flags &= static_cast<uint8_t>(~kWinFlagMotorAllowed);
  SOCKFD_INFO_NAME *media = win.sock_info[4];

  uint8_t ka[kKeepAliveLen];
  // When a media slot exists, its OSR ID goes into the keep-alive as the extra ID. Payload byte 1
  // is then overwritten with kLongDatagramLen, and the header is rewritten.
  Build(ka, slot, KEEP_ALIVE_REQ_OP, pkt + kCamIdPos, pkt + kOsrPos, media != nullptr ? media->osr_id : nullptr);
  ka[kTunnelHdrLen + 1] = kLongDatagramLen;
  WriteHeader(ka, slot, KEEP_ALIVE_REQ_OP, slot->ch_type, 0);
  slot->state = STATE_HT_KEEP_ALIVE;
  // The sent keep-alive is stored with its sequence byte (payload offset 2). StepKeepAlive matches
  // answers against that byte, and the retransmit timer resends the stored message: five retries,
  // the first due kKeepAliveMs from now.
  memcpy(slot->keepaliveMsg, ka, sizeof ka);
  slot->keepaliveMsg_len = kKeepAliveLen;
  slot->keepaliveMsg_seq_no = ka[kTunnelHdrLen + 2];
  slot->reTx_cnt = 5;
  slot->next_tx_ms = gettime_ms() + kKeepAliveMs;
  if (SendToThread(slot, ka, kKeepAliveLen) != kKeepAliveLen && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - ProcessTunnelThreadPkt STATE_HT_CONTROL send failed!\n");

  // A null media slot means no media channel waits, so only the keep-alive goes out.
  if (media == nullptr) return TUNNEL_PKT_DONE;
  const uint8_t op = (win.win_mode & kWinModeMobile) ? PLAY_MOBILE_REQ_OP : PLAY_REQ_OP;
  uint8_t play[kStepLen];
  // The play request is kept in the media slot's txMsg with five retries, so it is resent until
  // the CONF answer reaches StepPlay.
  Build(play, media, op, pkt + kCamIdPos, media->osr_id);
  WriteHeader(play, media, op, CHANNEL_VIDEO, media->fast_connect);
  memcpy(media->txMsg, play, sizeof play);
  media->txMsg_len = kStepLen;
  media->state = STATE_HT_PLAY;
  media->reTx_cnt = 5;
  media->next_tx_ms = gettime_ms() + kKeepAliveMs;
  int r = SendToThread(media, play, kStepLen);
  // A mobile play request goes out twice; r holds the result of the second send only.
  if (op == PLAY_MOBILE_REQ_OP) r = SendToThread(media, play, kStepLen);
  if (r != kStepLen && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - ProcessTunnelThreadPkt STATE_HT_CONTROL media_channel send failed!\n");
  return TUNNEL_PKT_DONE;
}

// Handles the CONF to a play request. A UDP window whose tunnel is alive drops the tunnel. A
// playback window either hands its file name to the playback hook or schedules a file-list
// request. A live play optionally sets up the fast-connect keep-alive, then binds a port and
// reports success.
int StepPlay(SOCKFD_INFO_NAME *slot, int w, uint8_t *pkt, int len) {
  if (w < 0) {
    print_log("\n Err - ProcessTunnelThreadPkt, CONF_OP, state = 0x%x, window_no < 0\n", slot->state);
    return FailStep(slot, w, 0, pkt, len, "label", -1);
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
  // A window in UDP mode does not play over this tunnel while the tunnel is alive. The tunnel is
  // released and the step ends.
  if ((win.win_mode & kWinModeUdp) && TunnelAlive(slot->tunnel_id)) {
    ReleaseTunnelByID(slot->tunnel_id, "ProcessTunnelThreadPkt, closeTunnel because p2p_connected already!");
    return TUNNEL_PKT_DONE;
  }
  win.win_mode |= kWinModeTunnel;
  const uint64_t now = gettime_ms();

  if (win.win_mode & kWinModePlayback) {
    const uint8_t command = (win.win_mode & kWinModePlaybackType0) ? PLAYBACK_CMD_OP : PLAYBACK_CMD2_OP;
    if (win.pb_file_name[0] != '\0') {
      if (g_owners.send_playback_cmd != nullptr) {
        // The buffer is one byte longer than pb_file_name and zero-filled, so the name stays
        // terminated even when the field is full.
        char name[sizeof win.pb_file_name + 1] = {};
        memcpy(name, win.pb_file_name, sizeof win.pb_file_name);
        // The window's playing flag picks the state the playback hook starts in.
        g_owners.send_playback_cmd(w, command, name,
                                   (win.job_flags & kJobFlagPlaying) ? STATE_GET_REMOTE_STORAGE_FILE_NAMES2
                                                                     : STATE_PLAY_REMOTE_STORAGE_FILE);
      } else if (LogRateLimit(&g_rate_owner)) {
        print_log("\n SD-card playback through a tunnel has no handler in this engine\n");
      }
      return TUNNEL_PKT_DONE;
    }
    // The camera needs a pause before it is asked for its file list; the scan sends it, the main
    // thread never sleeps.
    const int i = SlotIndex(&Msockfd, slot);
    // The wait is kept in g_file_list at the slot's index in Msockfd, with the window, the command
    // and a copy of the slot's OSR ID. A slot not found in the table gets no entry, but its timer
    // still moves.
    if (i >= 0) {
      g_file_list[i] = FileListWait{true, {}, w, command};
      memcpy(g_file_list[i].osr_id, slot->osr_id, 4);
    }
    // No retries and a timer kFileListPauseMs away leave the next send to the scan after the
    // pause.
    slot->reTx_cnt = 0;
    slot->next_tx_ms = now + kFileListPauseMs;
    return TUNNEL_PKT_DONE;
  }

  if (slot->fast_connect) {
    // The fast-connect keep-alive is built by hand: four marker bytes, then a random byte, fixed
    // bytes, the op and SENDER_ENGINE. When the packet reaches kOsrPos + 3, the camera ID and the
    // packet's OSR ID (twice) follow; otherwise those bytes stay zero.
    uint8_t ka[kFastKeepAliveLen] = {};
    WriteHeader(ka, slot, KEEP_ALIVE_REQ_OP, CHANNEL_VIDEO, 1);
    memset(ka + kTunnelHdrLen, kMarkerByte, 4);
    uint8_t *m = ka + kTunnelHdrLen + 4;
    m[0] = static_cast<uint8_t>(p2pc_rand());
    m[1] = 48;
    m[2] = 1;
    m[3] = KEEP_ALIVE_REQ_OP;
    m[4] = 1;
    m[5] = SENDER_ENGINE;
    if (Holds(len, kOsrPos + 3)) {
      memcpy(m + 6, pkt + kCamIdPos, 3);
      memcpy(m + 9, pkt + kOsrPos, 4);
      memcpy(m + 13, pkt + kOsrPos, 4);
    }
    memcpy(slot->keepaliveMsg, ka, sizeof ka);
    slot->keepaliveMsg_len = kFastKeepAliveLen;
    slot->keepaliveMsg_seq_no = 1;
    // control_state is set rather than state, so the slot's main state can still move to
    // STATE_HT_MEDIA below.
    slot->control_state = STATE_HT_KEEP_ALIVE;
    slot->reTx_cnt = 5;
    slot->next_tx_ms = now + kKeepAliveMs;
    SendToThread(slot, ka, kFastKeepAliveLen);
    // Fast connect carries robust media, as on a direct path.
    win.robust_on = 1;
    win.win_flags |= kWinFlagFastConnect;
    slot->robust_media = 1;
  }

  // A zero port means no binding was made. The slot stays in STATE_HT_PLAY and the caller gets
  // TUNNEL_PKT_NO_BINDING.
  const uint16_t port = CreateBindingWithOSR(slot);
  if (port == 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n Err - STATE_HT_PLAY failed to create binding with Ostrel\n");
    return TUNNEL_PKT_NO_BINDING;
  }
  // The port is in network order, as the ntohs in the log line below shows.
  RoadReplies().play_reply(port, pkt, len, 0, nullptr, w, 0, nullptr);
  slot->state = STATE_HT_MEDIA;

  char id_text[10];
  // The online status goes out only when ConvertIPCID returns 0 for the window's camera ID.
  if (ConvertIPCID(win.cam_id, id_text, false) == 0) RoadReplies().cam_status(id_text, "1", win.cam_register_info);
  const uint8_t model = win.cam_register_info.model_id;
  if (HasRemoteMotorControl(model)) {
    // 255 is the motor value unless a fast-connect CONF reaches offset 20. In that case byte 19
    // set to 0x99 allows the motor (any other value clears it), and byte 20 is sent as the value.
    int value = 255;
    if (slot->fast_connect && Holds(len, 20)) {
      if (pkt[19] == 0x99)
        win.win_flags |= kWinFlagMotorAllowed;
      else
        win.win_flags &= static_cast<uint8_t>(~kWinFlagMotorAllowed);
      value = pkt[20];
    }
    RoadReplies().motor_notice(w, road_msg::kMotorControlInd, (win.win_flags & kWinFlagMotorAllowed) ? 1 : 0, model,
                               static_cast<uint8_t>(value));
  }
  const P2PMsgOwners &owners = P2PMsgOwnerHooks();
  // The RS-485 settings request is made only on fast connect, and only when both hooks exist and
  // the model is RS-485.
  if (slot->fast_connect && owners.is_rs485_model != nullptr && owners.is_rs485_model(model) &&
      owners.rs485_settings_wanted != nullptr)
    owners.rs485_settings_wanted(slot, w);
  if (LogOn(LOG_TUNNEL | LOG_NAT))
    print_log("\n [%d] ---------- (Tunnel) PLAY OK!!! YES~~, port = %d, sockInfo = %p, time = %s, state = 0x%x\n", w,
              ntohs(port), static_cast<void *>(slot), TimeText().c_str(), slot->state);
  return TUNNEL_PKT_DONE;
}

// Releases the tunnel if it is still alive, then closes the window. Without a window only the
// tunnel is released.
int StepClose(SOCKFD_INFO_NAME *slot, int w) {
  if (TunnelAlive(slot->tunnel_id)) {
    if (LogOn(LOG_TUNNEL)) print_log("\n READY to close tunnel %p\n", static_cast<void *>(slot));
    ReleaseTunnelByID(slot->tunnel_id, "ProcessTunnelThreadPkt");
  }
  if (w < 0) {
    print_log("\n Err - ProcessTunnelThreadPkt - STATE_HT_CLOSE, window no < 0\n");
    return TUNNEL_PKT_NO_WINDOW;
  }
  CloseWindowInfo(static_cast<int8_t>(w));
  return TUNNEL_PKT_DONE;
}

// In the keep-alive state three kinds of packet are handled: a keep-alive response, a
// recording-stop notice, and any other op. Any other op is passed to the RS-485 settings hook when
// one is set.
int StepKeepAlive(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, uint8_t op) {
  if (op == KEEP_ALIVE_RESP_OP) {
    if (LogOn(LOG_WINDOW | LOG_TUNNEL | LOG_KEEPALIVE))
      print_log("\n <-- [%d] KEEP_ALIVE_RESP_OP (T), rx ka seq = %d, sockInfo ka seq = %d, sockInfo = %p, time = %s\n",
                w, pkt[2], slot->keepaliveMsg_seq_no, static_cast<void *>(slot), TimeText().c_str());
    // Any response refills the retry budget to 20. Only a response echoing the stored sequence
    // byte advances it and moves the next send out. For example, stored 7 with answer 7 gives 8,
    // while answer 6 leaves 7; 255 wraps to 0.
    slot->reTx_cnt = 20;
    if (pkt[2] == slot->keepaliveMsg_seq_no) {
      slot->keepaliveMsg_seq_no = static_cast<uint8_t>(slot->keepaliveMsg_seq_no + 1);
      slot->next_tx_ms = gettime_ms() + kKeepAliveMs;
    }
    return TUNNEL_PKT_DONE;
  }
  if (op == MD_RECORDING_STOP_IND_OP) {
    RoadReplies().md_recording(slot, road_msg::kMdRecordingStopInd, w, 0, 1);
    slot->reTx_cnt = 5;
    return TUNNEL_PKT_DONE;
  }
  const P2PMsgOwners &owners = P2PMsgOwnerHooks();
  if (owners.rs485_settings_wanted != nullptr)
    owners.rs485_settings_wanted(slot, w);
  else if (LogRateLimit(&g_rate_owner))
    print_log("\n RS-485 settings request through a tunnel has no handler in this engine\n");
  return TUNNEL_PKT_DONE;
}

// Two answers arrive in the upgrade flow. A status reply reads status at offset 63 and percentage
// at 64, keeps polling every kUpgradeStatusMs with ten retries, and ends on a status above 3. The
// first upgrade answer reads status at 159: 0 starts status polling, and any other value ends.
int StepUpgrade(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len, uint8_t op) {
  if (w < 0) {
    print_log("\n Err - ProcessTunnelThreadPkt - STATE_HT_UPGRADE_IPCAM, window no < 0\n");
    return TUNNEL_PKT_NO_WINDOW;
  }
  if (LogOn(LOG_TUNNEL)) print_log("\n STATE_HT_UPGRADE_IPCAM - Get upgrade/status reply OK!\n");
  int type;
  uint8_t status;
  uint8_t percentage = 0;
  bool end;
  if (op == UPGRADE_STATUS_RESP_OP) {
    if (DroppedShort(len, 64, "upgrade status")) return TUNNEL_PKT_DROPPED;
    status = pkt[63];
    percentage = pkt[64];
    type = 27;
    slot->reTx_cnt = 10;
    slot->next_tx_ms = gettime_ms() + kUpgradeStatusMs;
    end = status > 3;
  } else {
    if (DroppedShort(len, 159, "upgrade answer")) return TUNNEL_PKT_DROPPED;
    status = pkt[159];
    type = 26;
    if (status == 0) {
      slot->state = STATE_HT_UPGRADE_STATUS;
      GetUpgradeStatus(slot, pkt, len);
    }
    end = status != 0;
  }
  // Every answer, final or not, is passed on with the window's sock_info[5] slot.
  LookupReplies().upgrade_status(windowInfo[w].sock_info[5], type, w, pkt, len, status, percentage);
  // At the end the tunnel is released first, then the window is closed.
  if (end) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n STATE_HT_UPGRADE_IPCAM ReleaseTunnel sock[settings] = %p, tunnel = %p, tunnelID = 0x%x\n",
                static_cast<void *>(slot), nullptr, slot->tunnel_id);
    ReleaseTunnelByID(slot->tunnel_id, "ProcessTunnelThreadPkt, LableCloseTunnel");
    CloseWindowInfo(static_cast<int8_t>(w));
  }
  return TUNNEL_PKT_DONE;
}

// The any-setting job on window kJobWindow. A get may first see an ACK that moves it from
// GET_ANY_SETTINGS to GET_ANY_SETTINGS2, then the response; a set uses its own pair of states.
int StepAny(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len, uint8_t op) {
  INTERNAL_SOCK_T &w7 = windowInfo[kJobWindow];
  const uint8_t state = slot->state;
  const bool read = state == STATE_HT_GET_ANY_SETTINGS || state == STATE_HT_GET_ANY_SETTINGS2;
  // A response whose kind matches the job's direction is forwarded with the job window's request
  // address and reply type, and the job ends.
  if ((op == GET_ANY_SETTING_RESP_OP && read) || (op == SET_ANY_SETTING_RESP_OP && !read)) {
    SendGetAnySettingsReply2OSR(w7.sock_info[5], &w7.req_addr, static_cast<int>(w7.any_reply_type), w7.window_no, pkt,
                                len);
    return JobEnd(slot);
  }
  if (op == GET_ANY_SETTING_ACK_OP && state == STATE_HT_GET_ANY_SETTINGS) {
    printf("\n Rx GET_ANY_SETTING_ACK_OP over Tunnel\n");
    slot->state = STATE_HT_GET_ANY_SETTINGS2;
    // The ACK stops retransmission and waits kAnyResultWaitMs for the real result.
    slot->reTx_cnt = 0;
    slot->next_tx_ms = gettime_ms() + kAnyResultWaitMs;
    return TUNNEL_PKT_DONE;
  }
  if (op == SET_ANY_SETTING_ACK_OP && state == STATE_HT_SET_ANY_SETTINGS) {
    printf("\n Rx SET_ANY_SETTING_ACK_OP over Tunnel\n");
    slot->state = STATE_HT_SET_ANY_SETTINGS2;
    slot->reTx_cnt = 0;
    slot->next_tx_ms = gettime_ms() + kAnyResultWaitMs;
    return TUNNEL_PKT_DONE;
  }
  // Any other op ends the job as failed: a read reports kReasonGetUnreachable, a write
  // kReasonAdminAuth.
  JobReply(w7.any_reply_type, 1, read ? kReasonGetUnreachable : kReasonAdminAuth);
  return JobEnd(slot);
}

// The tunnel route's own log lines of a job's answer (null: none).
struct JobStepLines {
  // The tunnel state whose answer these lines describe.
  uint8_t state;
  const char *ok;
  const char *failed;
};
// Searched by state in LogJobStep. A state with no row, or a null line for the outcome, logs
// nothing.
constexpr JobStepLines kJobStepLines[] = {
    {STATE_HT_GET_SETTINGS, "\n STATE_HT_GET_SETTINGS - Get IPC settings OK!\n",
     "\n STATE_HT_GET_SETTINGS - Get IPC settings FAILED~~\n"},
    {STATE_HT_GET_IR_SETTINGS, "\n STATE_HT_GET_IR_SETTINGS - Get IPC settings OK!\n", nullptr},
    {STATE_HT_SET_3GPP_SETTINGS, "\n STATE_HT_SET_3GPP_SETTINGS - Set 3GPP settings OK\n",
     "\n STATE_HT_SET_3GPP_SETTINGS - Set 3GPP settings Failed~~\n"},
    {STATE_HT_GET_3GPP_SETTINGS, "\n STATE_HT_GET_3GPP_SETTINGS - Get 3GPP settings OK!\n",
     "\n STATE_HT_GET_3GPP_SETTINGS - Get 3GPP settings FAILED~~\n"},
};

void LogJobStep(uint8_t state, bool ok) {
  // STATE_HT_SET_SETTINGS is handled apart: its OK line prints only under LOG_TUNNEL, and its
  // failure prints nothing. The table's lines print whatever the log mask.
  if (state == STATE_HT_SET_SETTINGS) {
    if (ok && LogOn(LOG_TUNNEL)) print_log("\n STATE_HT_SET_SETTINGS - Set IPC settings OK!\n");
    return;
  }
  for (const JobStepLines &l : kJobStepLines) {
    if (l.state != state) continue;
    const char *line = ok ? l.ok : l.failed;
    if (line != nullptr) print_log("%s", line);
    return;
  }
}

// JobAnswerOf classifies the answer by state, op and length. A non-job packet is ignored. A short
// one is dropped while the job keeps waiting. A failed or OK answer is logged and reported, then
// JobEnd ends the job.
int StepJob(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len, uint8_t op) {
  INTERNAL_SOCK_T &w7 = windowInfo[kJobWindow];
  const JobAnswer answer = JobAnswerOf(slot->state, op, len);
  switch (answer.outcome) {
    case JobOutcome::kNotAJob:
      return TUNNEL_PKT_DONE;
    case JobOutcome::kShort:
      // As on the direct route: the job keeps waiting for a whole answer.
      if (LogRateLimit(&g_rate_short))
        print_log("\n Err - ProcessTunnelThreadPkt - %s of %d bytes is too short, dropped\n", answer.row->what, len);
      return TUNNEL_PKT_DROPPED;
    case JobOutcome::kFailed:
      LogJobStep(slot->state, false);
      JobReply(answer.row->reply, 1, answer.row->refused);
      break;
    case JobOutcome::kOk:
      LogJobStep(slot->state, true);
      // Rows that carry settings send the answer's settings to the job window's request address;
      // other rows only report success.
      if (answer.row->settings != JobSettings::kNone)
        SendJobSettings(*answer.row, slot, &w7.req_addr, w7.window_no, pkt, len);
      else
        JobReply(answer.row->reply, 0, 0);
      break;
  }
  return JobEnd(slot);
}

// Handles a refused tunnel creation, with the camera ID taken from the raw record. A refused relay
// tunnel falls back to a P2Pd tunnel with a new tunnel ID. A refused P2Pd tunnel moves on to the
// next server until none is left.
int StepCreateFailed(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int w, const uint8_t *rec, int len) {
  if (!RawHolds(len, kRelayCamPos + 2)) return TUNNEL_PKT_DROPPED;
  if (w < 0) {
    // No window owns the slot, so it is only freed.
    FreeSlot(slot);
    return TUNNEL_PKT_DONE;
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
  // The slot's data is copied before the slot can be freed; the replacement slot gets it through
  // HandOver or NextServerTunnel.
  const SlotCarry c = CarryOf(slot);
  uint8_t cam[3];
  memcpy(cam, rec + kRelayCamPos, 3);
  if (slot->magic_id == HTTP_RELAY_SERVER_MAGIC_ID) {
    if (LogOn(LOG_TUNNEL)) print_log("\n recvd HTTP_TUNNEL_CREATE_FAIL_OP, HTTP TUNNEL RELAY SERVER failed\n");
    win.win_mode &= static_cast<uint8_t>(~kWinModeRelayStarted);
    SOCKFD_INFO_NAME *s = OpenHttpTunnelChannle(table, cam, nullptr, c.password, w, CHANNEL_VIDEO, NewTunnelId(),
                                                HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                                HttpTunnelRequestCallBack, ServerAt(win.p2pd_index),
                                                kTunnelServicePortNo, P2PD_SERVER_MAGIC_ID, 1);
    if (s == nullptr && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n ??? tmp_sockinfo = NULL\n");
    HandOver(c, s);
    // The opener may hand back this same slot. The old slot is freed only when a different slot,
    // or null, came back.
    if (s != slot) FreeSlot(slot);
    return TUNNEL_PKT_DONE;
  }
  if (slot->magic_id == P2PD_SERVER_MAGIC_ID) {
    if (LogOn(LOG_TUNNEL)) print_log("\n recvd HTTP_TUNNEL_CREATE_FAIL_OP, P2Pd Http Tunnel server failed\n");
    // A server that took the connection and then refused the tunnel has answered all the same.
    if (RawHolds(len, kRelayServerReachedPos) && rec[kRelayServerReachedPos] != 0) MarkServerAnswered(w);
    // The next server is tried with the carried channel, state, callback and magic ID.
    SOCKFD_INFO_NAME *s = NextServerTunnel(table, cam, w, c, c.ch_type, c.state, Loaded(c.cb), c.magic_id, 1);
    if (s == nullptr) {
      // No server left: the play (or the job waiting in this slot) fails.
      FreeSlot(slot);
      // A queued job fails through NoServerLeft and its window is closed; the caller gets
      // TUNNEL_PKT_FAILED.
      if (c.queued) {
        NoServerLeft(c, w, cam);
        CloseWindowInfo(static_cast<int8_t>(w));
        return TUNNEL_PKT_FAILED;
      }
      // When not one server answered, neither the lookup nor any tunnel, the play ends as one
      // whose servers stay silent does: the user hears that no server answered, not a bare failure.
      if (NoServerAnswered(w)) {
        if (LogOn(LOG_TUNNEL | LOG_LOOKUP)) print_log("\n [%d] no rendezvous server answered, by UDP or tunnel\n", w);
        return FailStep(slot, w, kReasonNoServerLeft, nullptr, 0, "label", -1);
      }
      return FailStep(slot, w, kReasonConnectFailed, nullptr, 0, "label", -1);
    }
    if (s != slot) FreeSlot(slot);
    return TUNNEL_PKT_DONE;
  }
  print_log("\n Err - unknown tunnelSrvMagicID = 0x%x! should NOT come here!\n", slot->magic_id);
  return TUNNEL_PKT_DONE;
}

// A CLOSE names this window only when its four-byte OSR ID at kOsrPos equals the slot's ID or one
// of the window's osr_ids. No window, a packet too short, or an all-zero ID is rejected before any
// comparison.
bool ClosesWindow(int w, const uint8_t *pkt, int len, const SOCKFD_INFO_NAME *slot) {
  if (w < 0 || !Holds(len, kOsrPos + 3)) return false;
  const uint8_t *id = pkt + kOsrPos;
  if (IsZero(id, 4)) return false;
  if (memcmp(id, slot->osr_id, 4) == 0) return true;
  for (const auto &own : windowInfo[w].osr_ids)
    if (memcmp(own, id, 4) == 0) return true;
  return false;
}

int OnClose(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len) {
  if (LogOn(LOG_TUNNEL)) print_log("\n ProcessTunnelThreadPkt - rx CLOSE_OP. window no = %d\n", w);
  // A close counts only when it names this window: a stale one must not end a window reused since.
  if (!ClosesWindow(w, pkt, len, slot)) {
    if (LogRateLimit(&g_rate_osr) && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n Err - ProcessTunnelThreadPkt - CLOSE_OP can't find window no\n");
    return TUNNEL_PKT_DONE;
  }
  // The reason byte at offset 19 is only logged, as 0 when the packet is shorter.
  if (LogOn(LOG_KEEPALIVE))
    print_log("\n Disconnect window %d by IP Cam close_op, reason = %d, time = %s, ProcessTunnelThreadPkt()\n", w,
              Holds(len, 19) ? pkt[19] : 0, TimeText().c_str());
  // The road side hears of the closing before the window is closed.
  RoadReplies().window_closed(w, false);
  CloseWindowInfo(static_cast<int8_t>(w));
  return TUNNEL_PKT_DONE;
}

// A freed slot lets its tunnel go (and any creation it asked for).
void ReleaseHook(uint32_t id, const char *reason) { ReleaseTunnelByID(id, reason); }

// The channel opener's entry: a tunnel start is refused while no tunnel thread serves (the caller
// then takes its "no server left" road, as without a tunnel service).
SOCKFD_INFO_NAME *OpenTunnelHook(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const uint8_t *osrId,
                                 const char *password, int window, uint8_t ch, uint32_t tunnelId, uint8_t txOp,
                                 uint8_t nextState, int callback_kind, uint32_t serverIp, uint16_t port,
                                 uint8_t srvMagic, uint8_t relayRequestFirst) {
  if (!TunnelThreadServing()) return nullptr;
  return OpenHttpTunnelChannleByKind(table, camId3, osrId, password, window, ch, tunnelId, txOp, nextState,
                                     callback_kind, serverIp, port, srvMagic, relayRequestFirst);
}

// The online-status check drives private tunnels of its own: unlisted, so the tunnel thread never
// touches them; their owner reads, writes and ends them. Like every tunnel start, refused while the
// tunnel service is not running.
void *OnlineOpen(uint32_t server_ip, uint16_t port) {
  // A zero address or port is refused too. The address is in network order and becomes dotted text
  // for tunnel_connect_private.
  if (!TunnelThreadServing() || server_ip == 0 || port == 0) return nullptr;
  char host[INET_ADDRSTRLEN] = {};
  in_addr a{server_ip};
  inet_ntop(AF_INET, &a, host, sizeof host);
  return tunnel_connect_private(host, port);
}
// The handle from OnlineOpen goes straight to the separate-tunnel write.
int OnlineWrite(void *t, const uint8_t *data, size_t len) {
  return tunnel_write_for_seperate(static_cast<tunnel *>(t), data, len);
}
int OnlineRead(void *t, uint8_t *buf, size_t size) {
  tunnel *tt = static_cast<tunnel *>(t);
  // Reads one chunk into the tunnel's rx_buf, then copies it out. Zero or negative results pass
  // through unchanged. A chunk larger than size returns -1 without any copy.
  const int n = tunnel_read_for_seperate(tt);
  if (n <= 0) return n;
  if (static_cast<size_t>(n) > size) return -1;
  memcpy(buf, tt->rx_buf, static_cast<size_t>(n));
  return n;
}
// Releases, then destroys; the handle is gone afterwards.
void OnlineRelease(void *t, const char *reason) {
  tunnel *tt = static_cast<tunnel *>(t);
  ReleaseTunnel(tt, reason);
  tunnel_destroy(tt);
}

}  // namespace tunnel_detail
