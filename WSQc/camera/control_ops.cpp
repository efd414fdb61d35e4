/*
 * Builds control datagrams for a camera window, sends them over the window's control channel or
 * over one of its media channels (plain or behind a tunnel prefix), and handles the camera's
 * confirmation and failure answers. ControlMsg2IPCGeneric chooses the path: a fast-connect media
 * slot that already carries the play gets ControlMsg2IPCOverMediaCH, and every other case goes to
 * ControlMsg2IPC. Each sender clears the slot's txMsg, adds the tunnel prefix when needed, writes
 * the shared header, the OSR IDs and the option bytes, and sets the resend count, state and next
 * resend time the resend scan reads. Only datagrams that are not tunnelled are encrypted.
 * ProcessP2PConfFailResponse moves the slot on from login to keep-alive or playback, or reports a
 * refusal for the window held in windowInfo.
 */
#include "camera/control_ops.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/camera_datagram.h"
#include "base/log.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "core/retransmit.h"
#include "local/road_replies.h"
#include "local/wsq_msg.h"

namespace {

constexpr uint64_t kPreSetupIdleMs = 86400000;  // a pre-setup connection is kept for a day
constexpr uint64_t kMediaKeepAliveMs = 10000;
// Resend budgets: control ops, camera moves (used when next_state is STATE_MOTOR_CONTROL),
// commands on an existing media connection, and the pre-setup media keep-alive retries stored in
// pb_retry_cnt.
constexpr int kControlResends = 3;
constexpr int kMoveResends = 5;
constexpr int kCommandResends = 5;
constexpr int kMediaKeepAliveTries = 10;

// A permission byte equal to this value means allowed; any other value means refused.
constexpr uint8_t kAllowedByte = 0x99;

// Window bits read or written here.
constexpr uint8_t kWinFlagMotorAllowed = 0x08;
// Set by PAUSE_OP and cleared by RESUME_OP in FollowPause; the CONF logs print this same bit 6 as
// "np".
constexpr uint8_t kWinFlagPaused = 0x40;
// Any nonzero low two bits of win_mode count as playback, which skips the motor and robust reading
// of a live play confirmation.
constexpr uint8_t kWinModePlayback = 0x03;

// Option byte positions inside the camera datagram.
constexpr int kOptFirst = 20;
constexpr int kOptSecond = 21;
constexpr int kOptThird = 22;
// Motor permission bytes of a play confirmation (later in fast connect) and the robust offer.
constexpr int kMotorPos = 13;
// Used in place of kMotorPos when the slot was opened with fast connect.
constexpr int kMotorPosFast = 19;
constexpr int kRobustAcceptPos = 29;

const char g_ctl_rate_short = 0;

// The state a tunnel-thread slot waits in instead of the one the caller names. `media` selects the
// media-channel column. Returns false for an opcode the tunnel path does not know (sent anyway,
// with the caller's state).
bool TunnelState(uint8_t op, bool media, uint8_t *state) {
  // MOTOR_CONTROL_OP returns true but leaves *state alone, so the caller's state stands.
  // Keep-alive and audio opcodes are only known on the media column.
  switch (op) {
    case STOP_OP: *state = STATE_HT_STOP; return true;
    case PAUSE_OP: *state = STATE_HT_PAUSE; return true;
    case RESUME_OP: *state = STATE_HT_RESUME; return true;
    case CLOSE_OP: *state = STATE_HT_CLOSE; return true;
    case GET_CAM_TIME_OP: *state = STATE_HT_WAIT_129; return true;
    case MOTOR_CONTROL_OP: return true;
    case MOTOR_PATROL_CONTROL_OP: *state = STATE_HT_WAIT_136; return true;
    case GET_PATROL_SETTINGS_OP: *state = STATE_HT_WAIT_138; return true;
    case KEEP_ALIVE_REQ_OP: return media;
    case AUDIO_START_OP:
    case AUDIO_STOP_OP:
      if (!media) return false;
      *state = STATE_HT_AUDIO_COMMAND;
      return true;
    default: return false;
  }
}

// Prefix layout: bytes 0-3 tunnel_id, 4 sender, 5 opcode, 6 channel type, 7 zero, 8 magic_id, 9
// mode. Mode is 0 on the control channel, fast_connect on a media channel and 1 for media
// commands.
void WriteTunnelPrefix(SOCKFD_INFO_NAME *slot, uint8_t op, uint8_t mode) {
  uint8_t *p = slot->txMsg;
  memcpy(p, &slot->tunnel_id, 4);
  p[4] = SENDER_TUNNEL;
  p[5] = op;
  p[6] = slot->ch_type;
  p[7] = 0;
  p[8] = slot->magic_id;
  p[9] = mode;
}

// seq_no is raised before it is written, so a slot at 0 sends 1 and a slot at 255 wraps to 0. Byte
// 0 is random, byte 4 is always 1, and callers fill from byte 9 on.
void WriteHeader(uint8_t *m, uint8_t len, SOCKFD_INFO_NAME *slot, uint8_t op, const uint8_t cam_id[3]) {
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  m[0] = static_cast<uint8_t>(p2pc_rand() & 0xFF);
  m[1] = len;
  m[2] = slot->seq_no;
  m[3] = op;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  memcpy(m + 6, cam_id, 3);
}

// Other opcodes get no option bytes; bytes 20-22 stay zero from the caller's memset.
void WriteOptions(uint8_t *m, uint8_t op, const ControlOptions &o) {
  if (op == MOTOR_CONTROL_OP) {
    m[kOptFirst] = o.moving_speed;
    m[kOptSecond] = o.motor_direction;
  } else if (op == MOTOR_PATROL_CONTROL_OP) {
    m[kOptFirst] = o.patrol_stay_time;
    m[kOptSecond] = o.rs485_command;
    m[kOptThird] = o.patrol_points;
  } else if (op == GET_PATROL_SETTINGS_OP) {
    m[kOptSecond] = o.rs485_command;
  }
}

void FollowPause(INTERNAL_SOCK_T &w, uint8_t op) {
  if (op == PAUSE_OP) w.win_flags |= kWinFlagPaused;
  if (op == RESUME_OP) w.win_flags &= static_cast<uint8_t>(~kWinFlagPaused);
}

// A slot without a socket (sockfd <= 0) returns -1 without sending, which every caller counts as a
// failed send. MSG_NOSIGNAL keeps a send on a broken socket from raising SIGPIPE.
ssize_t SendTo(const SOCKFD_INFO_NAME *slot, const uint8_t *data, size_t n) {
  if (slot->sockfd <= 0) return -1;
  return sendto(slot->sockfd, data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&slot->peer_addr),
                sizeof slot->peer_addr);
}

// STOP, CLOSE and moves go out twice: the camera must not miss them and will not answer a move.
bool SentTwice(uint8_t op) { return op == STOP_OP || op == CLOSE_OP || op == MOTOR_CONTROL_OP; }

// Reads two bytes, pkt[pos] and pkt[pos + 1], so callers check the length first. Models outside
// kRemoteMotorModels leave the window flag and the road reply untouched.
void MotorNotice(int window, const uint8_t *pkt, int pos) {
  INTERNAL_SOCK_T &w = windowInfo[window];
  const uint8_t model = w.cam_register_info.model_id;
  if (!HasRemoteMotorControl(model)) return;
  const bool allowed = pkt[pos] == kAllowedByte;
  if (allowed)
    w.win_flags |= kWinFlagMotorAllowed;
  else
    w.win_flags &= static_cast<uint8_t>(~kWinFlagMotorAllowed);
  RoadReplies().motor_notice(window, road_msg::kMotorControlInd, allowed ? 1 : 0, model, pkt[pos + 1]);
}

bool HasRobustMarker(const uint8_t *pkt, int len) {
  static constexpr uint8_t kMarker[4] = {0x21, 0x43, 0x65, 0x87};
  return len >= 4 && memcmp(pkt, kMarker, 4) == 0;
}

// Returns -3, the same code as other dropped answers, so callers cannot tell a short answer from a
// refusal. The log is rate-limited.
int8_t ShortAnswer(int len, const char *what) {
  if (LogRateLimit(&g_ctl_rate_short) && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - ProcessP2PConfFailResponse - %s of %d bytes is too short, dropped\n", what, len);
  return -3;
}

}  // namespace

bool HasRemoteMotorControl(uint8_t model_id) {
  for (uint8_t m : kRemoteMotorModels)
    if (m == model_id) return true;
  return false;
}

// A null request gives all-zero options, so WriteOptions writes zeros that match the cleared
// buffer.
ControlOptions ControlOptionsOf(const INTERNAL_MSG_CONTAINER_T *request) {
  ControlOptions o{};
  if (request == nullptr) return o;
  o.msg_type = request->msg_type;
  o.moving_speed = request->moving_speed;
  o.motor_direction = request->motor_direction;
  o.patrol_stay_time = request->patrol_stay_time;
  o.rs485_command = request->rs485_command;
  o.patrol_points = request->patrol_points;
  return o;
}

namespace {

// A direct channel still probing or logging in has carried nothing of the window's play (the window
// may play through a relay tunnel meanwhile, with a UDP retry still listed): what is sent there never
// reaches the session the camera holds.
bool StillReachingCamera(const SOCKFD_INFO_NAME *s) {
  // A tunnel slot is treated as already carrying the play, whatever its state.
  if (IsTunnelSlot(s)) return false;
  switch (s->state) {
    case STATE_TRY:
    case STATE_USE:
    case STATE_LOGIN:
    case STATE_DIGEST:
    case STATE_LOGGED_IN:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Slots are tried in the order 1, 4, 0. A fast-connect slot still in TRY through LOGGED_IN is
// passed over and the next one is tried. With no match the datagram goes through the control
// channel.
int ControlMsg2IPCGeneric(int window, uint8_t opcode, uint8_t ch_type, uint8_t next_state,
                          const INTERNAL_MSG_CONTAINER_T *request) {
  if (opcode == CLOSE_OP) printf("\n [%s:%d] txOP = CLOSE_OP\n", "ControlMsg2IPCGeneric", __LINE__);
  if (window < 0 || window >= kMaxWindows) return -1;
  INTERNAL_SOCK_T &w = windowInfo[window];
  for (int k : {1, 4, 0}) {
    SOCKFD_INFO_NAME *s = w.sock_info[k];
    if (s != nullptr && s->fast_connect && !StillReachingCamera(s))
      return ControlMsg2IPCOverMediaCH(s, window, opcode, next_state, request);
  }
  return ControlMsg2IPC(&Msockfd, window, opcode, ch_type, next_state, request);
}

SOCKFD_INFO_NAME *ControlSlotOf(int window) {
  if (window < 0 || window >= kMaxWindows) return nullptr;
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (w.Ctrl_sockInfo != nullptr) return w.Ctrl_sockInfo;
  // A window carried through a tunnel keeps its control channel in its channel-2 tunnel slot.
  SOCKFD_INFO_NAME *t = w.sock_info[5];
  // All four conditions must hold. A tunnel slot of another channel type, or one not in use, gives
  // nullptr and ControlMsg2IPC returns -2.
  if (t != nullptr && (t->sock_flags & SOCK_FLAG_IN_USE) != 0 && IsTunnelSlot(t) && t->ch_type == CHANNEL_CONTROL)
    return t;
  return nullptr;
}

int ControlMsg2IPC(MULTI_SOCKFD_NAME *table, int window, uint8_t opcode, uint8_t ch_type, uint8_t next_state,
                   const INTERNAL_MSG_CONTAINER_T *request) {
  (void)table;
  if (opcode == CLOSE_OP) printf("\n [%s:%d] txOP = CLOSE_OP\n", "ControlMsg2IPC", __LINE__);
  if (window < 0 || window >= kMaxWindows) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n ControlMsg2IPC - Error! window_no < 0\n");
    return -1;
  }
  INTERNAL_SOCK_T &w = windowInfo[window];
  SOCKFD_INFO_NAME *slot = ControlSlotOf(window);
  if (slot == nullptr) {
    if (LogOn(LOG_NAT)) print_log("\n ControlMsg2IPC - Error! winInfo->Ctrl_sockInfo is NULL! txOP = 0x%x\n", opcode);
    return -2;
  }
  // Outside keep-alive only STOP and CLOSE are sent; any other op returns -3 before the slot or
  // the window is changed.
  if (slot->state != STATE_KEEP_ALIVE && slot->state != STATE_HT_KEEP_ALIVE && opcode != STOP_OP &&
      opcode != CLOSE_OP) {
    if (LogOn(LOG_NAT))
      print_log("\n Err - trying to send op 0x%x thru control channel, however, state is 0x%x, not in keep alive "
                "state\n",
                opcode, slot->state);
    return -3;
  }
  // Runs before the send, so the paused flag follows a PAUSE or RESUME even when the send fails.
  FollowPause(w, opcode);

  const bool tunnel = IsTunnelSlot(slot);
  uint8_t state = next_state;
  // Nothing of the slot's previous datagram may reach the camera.
  memset(slot->txMsg, 0, sizeof slot->txMsg);
  int off = 0;
  if (tunnel) {
    if (!TunnelState(opcode, false, &state) && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n Err - ControlMsg2IPC, txOP 0x%x currently not support for HTTP TUNNEL\n", opcode);
    WriteTunnelPrefix(slot, opcode, 0);
    off = kTunnelPrefixLen;
  }
  uint8_t *m = slot->txMsg + off;
  WriteHeader(m, kLongDatagramLen, slot, opcode, w.cam_id);
  // Bytes 9-12 always carry osr_ids[1]. Bytes 13-16 carry it again on the control channel type and
  // osr_ids[0] otherwise.
  memcpy(m + 9, w.osr_ids[1], 4);
  memcpy(m + 13, ch_type == CHANNEL_CONTROL ? w.osr_ids[1] : w.osr_ids[0], 4);
  WriteOptions(m, opcode, ControlOptionsOf(request));
  slot->txMsg_len = static_cast<uint16_t>(off + kLongDatagramLen);

  // A move only sets its resend count; the slot keeps its keep-alive state and its resend time.
  if (next_state == STATE_MOTOR_CONTROL) {
    slot->reTx_cnt = kMoveResends;
  } else {
    slot->reTx_cnt = kControlResends;
    slot->state = state;
    slot->next_tx_ms = gettime_ms() + kResendIntervalMs;
  }
  // Only the camera datagram is encrypted, after the tunnel prefix is written; tunnelled datagrams
  // are not encrypted here.
  if (!tunnel) EncryptPkt(m, kLongDatagramLen);

  ssize_t r = SendTo(slot, slot->txMsg, slot->txMsg_len);
  // When the datagram goes out twice, only the second send's result decides success.
  if (SentTwice(opcode)) r = SendTo(slot, slot->txMsg, slot->txMsg_len);
  if (r > 0) {
    if (LogOn(LOG_INFO)) print_log("\n ControlMsg2IPC - send OP = 0x%x OK!\n", opcode);
    return 0;
  }
  if (LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - ControlMsg2IPC send failed! to 0x%x:%d\n", ntohl(slot->peer_addr.sin_addr.s_addr),
              ntohs(slot->peer_addr.sin_port));
  return -3;
}

int ControlMsg2IPCOverMediaCH(SOCKFD_INFO_NAME *slot, int window, uint8_t opcode, uint8_t next_state,
                              const INTERNAL_MSG_CONTAINER_T *request) {
  if (opcode == CLOSE_OP) printf("\n [%s:%d] txOP = CLOSE_OP\n", "ControlMsg2IPCOverMediaCH", __LINE__);
  if (slot == nullptr) return -1;
  // With window < 0 the window is found from the slot's own OSR ID, as the pre-setup keep-alive
  // call relies on.
  if (window < 0) window = FindWindowNo(slot, slot->osr_id);
  if (window < 0 || window >= kMaxWindows) return -1;
  INTERNAL_SOCK_T &w = windowInfo[window];

  const ControlOptions options = ControlOptionsOf(request);
  const P2PMsgOwners &owners = P2PMsgOwnerHooks();
  // An RS485 patrol request from an RS485 model is handed whole to the hook, which builds and
  // sends its own datagram. All three hooks must be set and the request must be non-null.
  if (request != nullptr && owners.is_rs485_model && owners.is_motor_patrol_msg && owners.rs485_control &&
      owners.is_rs485_model(w.cam_register_info.model_id) && owners.is_motor_patrol_msg(options.msg_type))
    return owners.rs485_control(slot, window, opcode, next_state, request);

  FollowPause(w, opcode);
  const bool tunnel = IsTunnelSlot(slot);
  uint8_t state = next_state;
  memset(slot->txMsg, 0, sizeof slot->txMsg);
  int off = 0;
  if (tunnel) {
    if (!TunnelState(opcode, true, &state) && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n Err - ControlMsg2IPCOverMediaCH, txOP 0x%x currently not support for HTTP TUNNEL\n", opcode);
    WriteTunnelPrefix(slot, opcode, slot->fast_connect);
    off = kTunnelPrefixLen;
  }
  uint8_t *form = slot->txMsg + off;
  // The media form starts with four marker bytes, then the inner datagram. The total length
  // kControlOverMediaLen covers both.
  memset(form, kMarkerByte, 4);
  uint8_t *m = form + 4;
  WriteHeader(m, kControlOverMediaInnerLen, slot, opcode, w.cam_id);
  memcpy(m + 9, slot->osr_id, 4);
  memcpy(m + 13, slot->osr_id, 4);
  WriteOptions(m, opcode, options);
  slot->txMsg_len = static_cast<uint16_t>(off + kControlOverMediaLen);

  if (next_state == STATE_MOTOR_CONTROL) {
    slot->reTx_cnt = kMoveResends;
  } else {
    slot->reTx_cnt = kControlResends;
    // The media slot keeps its media state. The pending control op is tracked in control_state,
    // and only a tunnel stop or close also replaces state.
    slot->control_state = state;
    slot->next_tx_ms = gettime_ms() + kResendIntervalMs;
    if (state == STATE_HT_STOP || state == STATE_HT_CLOSE) slot->state = state;
  }
  // Taken from the plain header before EncryptPkt is applied to m.
  const uint8_t seq = m[2];
  if (!tunnel) EncryptPkt(m, kControlOverMediaInnerLen);

  // The first keep-alive goes out one extra time and sets the resend count to kKeepAliveResends. A
  // later keep-alive is sent once, with kControlResends.
  if (next_state == STATE_KEEP_ALIVE && slot->keepaliveMsg_len == 0) {
    // The first keep-alive becomes the copy the resend scan refreshes and resends from now on.
    slot->keepaliveMsg_seq_no = seq;
    memcpy(slot->keepaliveMsg, slot->txMsg, slot->txMsg_len);
    slot->keepaliveMsg_len = static_cast<uint8_t>(slot->txMsg_len);
    slot->reTx_cnt = kKeepAliveResends;
    SendTo(slot, slot->txMsg, slot->txMsg_len);
  }

  ssize_t r = SendTo(slot, slot->txMsg, slot->txMsg_len);
  if (SentTwice(opcode)) r = SendTo(slot, slot->txMsg, slot->txMsg_len);
  if (r <= 0) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - ControlMsg2IPCOverMediaCH send failed! to 0x%x:%d\n", ntohl(slot->peer_addr.sin_addr.s_addr),
                ntohs(slot->peer_addr.sin_port));
    return -3;
  }
  if (LogOn(LOG_INFO))
    print_log("\n [%s:%d] - send OP = 0x%x OK! OSRID = 0x%x-0x%x-0x%x-0x%x\n", "ControlMsg2IPCOverMediaCH", __LINE__,
              opcode, slot->osr_id[0], slot->osr_id[1], slot->osr_id[2], slot->osr_id[3]);
  // A close through a tunnel keeps its slot until the tunnel thread confirms that the close went
  // into the tunnel; freeing it now would end the tunnel under the datagram still on its way.
  if (opcode == CLOSE_OP && !tunnel) FreeSockInfo(slot);
  return 0;
}

int SendCmdOverExistingConnection2IPC(int window, uint8_t opcode, uint8_t next_state) {
  if (window < 0 || window >= kMaxWindows) return -1;
  INTERNAL_SOCK_T &w = windowInfo[window];
  SOCKFD_INFO_NAME *slot = nullptr;
  // The order 4, 1, 0 differs from the generic path. The first slot present is used whatever its
  // state or fast-connect flag.
  for (int k : {4, 1, 0}) {
    if (w.sock_info[k] != nullptr) {
      slot = w.sock_info[k];
      break;
    }
  }
  if (slot == nullptr) return -1;
  const bool tunnel = IsTunnelSlot(slot);
  memset(slot->txMsg, 0, sizeof slot->txMsg);
  int off = 0;
  if (tunnel) {
    WriteTunnelPrefix(slot, opcode, 1);
    off = kTunnelPrefixLen;
  }
  uint8_t *form = slot->txMsg + off;
  memset(form, kMarkerByte, 4);
  uint8_t *m = form + 4;
  WriteHeader(m, kLongDatagramLen, slot, opcode, w.cam_id);
  memcpy(m + 9, slot->osr_id, 4);
  // The header length field says kLongDatagramLen, while the sent length is kMediaCommandLen after
  // the prefix. Bytes 13-16 stay zero.
  slot->txMsg_len = static_cast<uint16_t>(off + kMediaCommandLen);
  slot->state = next_state;
  slot->reTx_cnt = kCommandResends;
  slot->next_tx_ms = gettime_ms() + kResendIntervalMs;
  if (!tunnel) EncryptPkt(m, kLongDatagramLen);

  ssize_t r = SendTo(slot, slot->txMsg, slot->txMsg_len);
  // Success needs the whole datagram sent; a partial send returns -2 and logs errno.
  if (r != slot->txMsg_len) {
    print_log("\n Err - SendCmdOverExistingConnection2IPC, slen %d != txMsg_len %d. errCode = %d\n",
              static_cast<int>(r), slot->txMsg_len, errno);
    return -2;
  }
  // The end of an SD-card playback is not answered; three copies make its loss unlikely.
  if (opcode == PLAYBACK_STOP_OP) {
    SendTo(slot, slot->txMsg, slot->txMsg_len);
    SendTo(slot, slot->txMsg, slot->txMsg_len);
  }
  return 0;
}

// Returns 0 when login is started or a playback is confirmed, 1 when the answer is taken without a
// state change, 2 when control is confirmed, 3 when a pre-setup confirmation is taken, -9 when the
// camera refuses a play, and -3 otherwise. The OSR ID at pkt + 9 locates the window only for
// non-media answers of at least 13 bytes.
int8_t ProcessP2PConfFailResponse(SOCKFD_INFO_NAME *slot, uint8_t opcode, const uint8_t *cam_id3, const uint8_t *pkt,
                                  int len) {
  if (slot == nullptr || pkt == nullptr) return -3;
  const bool raw_media = opcode == RAW_MEDIA_CONF_OP;
  const int window = FindWindowNo(slot, (!raw_media && len >= 13) ? pkt + 9 : nullptr);

  if (opcode != CONF_OP && !raw_media) {
    if (LogOn(LOG_CHANNEL)) print_log("\n Recvd FAIL_OP for sockInfo = %p, state %d\n", static_cast<void *>(slot), slot->state);
    // A refused storage playback runs the owner hook, reports the window closed and frees the
    // window.
    if (slot->state == STATE_PLAY_STORAGE) {
      if (window >= 0) {
        const P2PMsgOwners &owners = P2PMsgOwnerHooks();
        if (owners.playback_refused) owners.playback_refused(slot, window);
        RoadReplies().window_closed(window, false);
        CloseWindowInfo(static_cast<int8_t>(window));
      }
      return -3;
    }
    if (slot->state == STATE_USE || slot->state == STATE_LOGIN) {
      if (window >= 0) RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, window, road_reason::kCameraRefused, cam_id3);
      return -9;
    }
    return -3;
  }

  if (LogOn(LOG_STATE))
    print_log("\n Recvd CONF_OP for sockInfo = %p, state %d, osrID = 0x%x 0x%x 0x%x 0x%x\n", static_cast<void *>(slot),
              slot->state, slot->osr_id[0], slot->osr_id[1], slot->osr_id[2], slot->osr_id[3]);
  switch (slot->state) {
    case STATE_USE:
      // The channel's USE confirmation starts the login.
      MakeNormalP2PPkt(slot, LOGIN_REQ_OP, cam_id3, nullptr);
      slot->state = STATE_LOGIN;
      return 0;
    case STATE_CONTROL:
      if (window >= 0) {
        if (HasRemoteMotorControl(windowInfo[window].cam_register_info.model_id)) {
          if (!Holds(len, kMotorPos + 1)) return ShortAnswer(len, "control confirmation");
          MotorNotice(window, pkt, kMotorPos);
        }
      } else if (LogOn(LOG_ERR_DETAIL)) {
        print_log("\n failed to find window_no in SendNormalReply2OSR. op = MSG_MOTOR_CONTROL_ALLOW\n");
      }
      // A control confirmation returns the channel to keep-alive whether or not the window was
      // found.
      slot->state = STATE_KEEP_ALIVE;
      return 2;
    case STATE_PLAY:
    case STATE_PLAY_STORAGE:
    case STATE_PRE_SETUP: {
      // Without a window, the confirmation is taken with no state change.
      if (window < 0) return 1;
      INTERNAL_SOCK_T &w = windowInfo[window];
      const bool pre_setup = (w.win_flags & WIN_FLAG_PRE_SETUP) != 0;
      const bool playback = (w.win_mode & kWinModePlayback) != 0;
      if (LogOn(LOG_CONF))
        print_log("\n CONF1, ps = %d, np = %d, isPlaying = %d, state = 0x%x\n", pre_setup, (w.win_flags >> 6) & 1,
                  (w.job_flags >> 1) & 1, slot->state);
      // A live play without pre-setup only records motor permission and the robust offer; the slot
      // state stays as it is.
      if (!pre_setup && !playback) {
        bool robust;
        if (raw_media) {
          // Media sent in place of a confirmation carries no permission bytes; only its own
          // marker says whether it is robust.
          robust = HasRobustMarker(pkt, len);
        } else {
          if (!Holds(len, kRobustAcceptPos)) return ShortAnswer(len, "play confirmation");
          MotorNotice(window, pkt, slot->fast_connect ? kMotorPosFast : kMotorPos);
          robust = pkt[kRobustAcceptPos] == kAllowedByte;
        }
        if (robust) {
          w.robust_on = 1;
          slot->robust_media = 1;
        }
        return 1;
      }
      // Pre-setup and playback force UDP mode and robust media with no offer checked.
      w.win_mode |= WIN_MODE_UDP;
      w.robust_on = 1;
      slot->robust_media = 1;
      if (pre_setup) {
        if (LogOn(LOG_CONF))
          print_log("\n CONF2, ps = %d, np = %d, isPlaying = %d, state = 0x%x\n", pre_setup, (w.win_flags >> 6) & 1,
                    (w.job_flags >> 1) & 1, slot->state);
        // For example, with now = 1000 the idle deadline becomes 86401000 and the keep-alive
        // deadline and next resend become 11000. reTx_cnt is cleared after the keep-alive call,
        // which had set its own count.
        slot->state = STATE_PLAYBACK_53;
        const uint64_t now = gettime_ms();
        slot->idle_deadline_ms = now + kPreSetupIdleMs;
        ControlMsg2IPCOverMediaCH(slot, -1, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr);
        slot->pb_deadline_ms = now + kMediaKeepAliveMs;
        slot->pb_retry_cnt = kMediaKeepAliveTries;
        slot->reTx_cnt = 0;
        slot->next_tx_ms = now + kMediaKeepAliveMs;
        return 3;
      }
      // A playback without pre-setup returns 0 and keeps its state.
      return 0;
    }
    case STATE_STOP:
      if (LogOn(LOG_STATE)) print_log("\n ProcessP2PConfFailResponse - Got STOP response from IP Cam\n");
      // A STOP confirmation is acknowledged with no state change.
      return 1;
    default:
      if (LogOn(LOG_NAT)) print_log("\n Err - ProcessP2PConfFailResponse - Unknown state = %d\n", slot->state);
      return -3;
  }
}
