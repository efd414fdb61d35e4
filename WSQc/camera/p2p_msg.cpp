/*
 * Handles each datagram a camera, server or tunnel sends to a slot, and sends the slot's next
 * step. ProcessP2PMsg checks the arguments and the length, then the sender byte, then the source
 * address (SourceAccepted). For solicited datagrams it also checks the sequence number, the
 * expected opcode and the OSR ID. It then finds the owning window, and Dispatch routes by opcode.
 * The handlers move slot->state along the connection set-up (TRY, USE, LOGIN, DIGEST, PLAY or
 * CONTROL, KEEP_ALIVE), build the next datagram in txMsg with MakeNormalP2PPkt and send it through
 * ArmAndSendTxMsg. All of them share the slot fields and the global windowInfo. Jobs, relay,
 * patrol and playback answers go to the owner hooks, and a hook that is not set is logged and the
 * datagram dropped.
 */
#include "camera/p2p_msg.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "core/P2Pc.h"
#include "camera/auth_digest.h"
#include "core/camera_datagram.h"
#include "camera/control_ops.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "core/retransmit.h"
#include "local/road_replies.h"

namespace {

// After a matched keep-alive answer, BackToKeepAlive or a valid camera time, the next keep-alive
// is due this long later.
constexpr uint64_t kKeepAliveIntervalMs = 10000;
// ResendsFor gives 5 resends in STATE_KEEP_ALIVE and STATE_USE, and 3 in every other state.
constexpr int kHandshakeResends = 3;
constexpr int kLongResends = 5;
// Pauses a camera needs before the probe answer of a retried channel is followed up.
constexpr uint64_t kRetryPaceMs = 200;
// Used instead of kRetryPaceMs when the window's kWinFlagThirdTry bit is set.
constexpr uint64_t kThirdTryPaceMs = 500;

// Window bits read here.
constexpr uint8_t kWinFlagThirdTry = 0x80;
constexpr uint8_t kWinModePlayMobile = 0x04;
constexpr uint8_t kJobFlagPlaying = 0x02;

// Positions inside a camera datagram.
constexpr int kChallengePos = 13;
// The other solicited opcodes carry their OSR ID at 9..12, while HTTP_TUNNEL_REP_OP carries it at
// 10..13.
constexpr int kReplyOsrPos = 10;  // HTTP_TUNNEL_REP_OP carries its OSR ID one byte later
// Logged only when the datagram reaches this byte; otherwise the reason shows as 0.
constexpr int kCloseReasonPos = 19;
constexpr int kCamTimePos = 20;
// A camera time counts as valid when byte 20 is at least this value. Otherwise the reply carries
// failure flag 1 and the slot state is left alone.
constexpr uint8_t kCamTimeValidFrom = 7;

// Keys of the rate limits of input-driven log lines.
const char g_p2p_rate_short = 0, g_p2p_rate_sender = 0, g_p2p_rate_seq = 0, g_p2p_rate_op = 0, g_p2p_rate_osr = 0,
           g_p2p_rate_source = 0, g_p2p_rate_window = 0, g_p2p_rate_blocked = 0, g_p2p_rate_owner = 0,
           g_p2p_rate_unknown = 0;

// Returns true, with a rate-limited log line, when Holds finds that len does not reach pos; the
// caller then drops the datagram.
bool DroppedShort(int len, int pos, const char *what) {
  if (Holds(len, pos)) return false;
  if (LogRateLimit(&g_p2p_rate_short) && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - ProcessP2PMsg - %s of %d bytes is too short, dropped\n", what, len);
  return true;
}

bool IsOneOf(uint8_t v, std::initializer_list<uint8_t> set) {
  for (uint8_t x : set)
    if (x == v) return true;
  return false;
}

// Answers of the one-shot jobs, which their own code turns into viewer replies.
bool IsJobAnswer(uint8_t op) {
  // Dispatch tests these before its switch, so these opcodes only ever reach the job_answer hook.
  return IsOneOf(op, {SET_SETTINGS_RESP_OP, SET_SETTINGS_FAIL_OP, GET_SETTINGS_RESP_OP, GET_SETTINGS_FAIL_OP,
                      GET_IR_SETTINGS_RESP_OP, SET_IR_SETTINGS_RESP_OP, UPGRADE_RESP, UPGRADE_STATUS_RESP_OP,
                      SET_3GPP_SETTINGS_RESP_OP, SET_3GPP_SETTINGS_FAIL_OP, GET_3GPP_SETTINGS_RESP_OP,
                      GET_3GPP_SETTINGS_FAIL_OP, WIFI_SETTINGS_RESP_OP, WIFI_SETUP_RESP_OP, WIFI_SETUP_FAIL_OP,
                      SET_ANY_SETTING_RESP_OP, SET_ANY_SETTING_FAIL_OP, GET_ANY_SETTING_RESP_OP,
                      GET_ANY_SETTING_FAIL_OP, SET_ANY_SETTING_ACK_OP, GET_ANY_SETTING_ACK_OP,
                      SET_ANY_SETTING_OPERATION_FAIL_OP, DEL_SDCARD_FILE_RESP_OP});
}

void LogNoOwner(const char *what, uint8_t op) {
  if (LogRateLimit(&g_p2p_rate_owner) && LogOn(LOG_ERR_DETAIL))
    print_log("\n ProcessP2PMsg - %s (op %d) has no handler in this engine, dropped\n", what, op);
}

// Only the IPv4 address is compared here; FromSlotPeer adds the port when asked.
bool SameAddress(const sockaddr_in &a, const sockaddr_in &b) { return a.sin_addr.s_addr == b.sin_addr.s_addr; }

// A null source never matches.
bool FromSlotPeer(const SOCKFD_INFO_NAME *slot, const sockaddr_in *src, bool port_too) {
  if (src == nullptr) return false;
  if (!SameAddress(*src, slot->peer_addr)) return false;
  return !port_too || src->sin_port == slot->peer_addr.sin_port;
}

// The camera of a slot that has passed its probe is the address its TRY answer came from; before
// that, the address the probe went to. Datagrams carried by the tunnel thread come from this
// process and are checked by the tunnel code.
bool SourceAccepted(const SOCKFD_INFO_NAME *slot, const sockaddr_in *src, uint8_t op) {
  // Tunnel slots accept any source. A server slot in one of the job states needs both address and
  // port; in any other state it accepts any source.
  if (slot->sockfd_type == SOCKFD_TYPE_TUNNEL) return true;
  if (slot->sockfd_type == SOCKFD_TYPE_SERVER) {
    // A one-shot job's slot hears only the camera (or holding server) its request went to.
    const bool job = IsOneOf(slot->state, {STATE_SET_SETTINGS, STATE_GET_SETTINGS, STATE_GET_IR_SETTINGS,
                                           STATE_SET_IR_SETTINGS, STATE_UPGRADE_IPCAM, STATE_UPGRADE_STATUS,
                                           STATE_SET_3GPP_SETTINGS, STATE_GET_3GPP_SETTINGS, STATE_GET_ANY_SETTINGS,
                                           STATE_SET_ANY_SETTINGS, STATE_GET_ANY_SETTINGS2, STATE_SET_ANY_SETTINGS2});
    return !job || FromSlotPeer(slot, src, true);
  }
  // A camera slot checks only the address for a TRY_OP, or while still in STATE_TRY. Otherwise it
  // needs address and port, and the port is the one OnTryAnswer stored from the TRY answer.
  if (op == TRY_OP) return FromSlotPeer(slot, src, false);
  if (slot->state == STATE_TRY) return FromSlotPeer(slot, src, false);
  return FromSlotPeer(slot, src, true);
}

void LogTime(char *out, size_t n) { FormatTime2String(0, out, n); }

// Sends txMsg as it stands, so callers encrypt it first. A sockfd of 0 counts as no socket, and
// only a positive byte count is success.
int SendTxMsgNow(SOCKFD_INFO_NAME *slot) {
  ssize_t r = -1;
  if (slot->sockfd > 0)
    r = sendto(slot->sockfd, slot->txMsg, slot->txMsg_len, MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr);
  if (r > 0) return P2PMSG_SENT;
  if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessP2PMsg send failed!\n");
  // Zeroed at once so that no later close reaches a descriptor the process has reused.
  if (slot->sockfd > 0) SVCloseSockFD(slot->sockfd);
  slot->sockfd = 0;
  return P2PMSG_SEND_FAILED;
}

int ResendsFor(const SOCKFD_INFO_NAME *slot) {
  return (slot->state == STATE_KEEP_ALIVE || slot->state == STATE_USE) ? kLongResends : kHandshakeResends;
}

// Sends the datagram just built, or, while a retried channel is being paced, leaves its first
// send to the resend scan after the pause.
int SendBuilt(SOCKFD_INFO_NAME *slot, uint64_t pace_ms) {
  // With a pace set nothing goes out yet, but P2PMSG_SENT is still returned.
  if (pace_ms > 0) {
    ArmDeferredTxMsg(slot, pace_ms);
    return P2PMSG_SENT;
  }
  return ArmAndSendTxMsg(slot);
}

uint8_t PlayOpcodeOf(const INTERNAL_SOCK_T &w) {
  return (w.win_mode & kWinModePlayMobile) ? PLAY_MOBILE_REQ_OP : PLAY_REQ_OP;
}

// ---- TRY answer ----------------------------------------------------------------------------------

int OnTryAnswer(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, const uint8_t *pkt, int len,
                const sockaddr_in *src) {
  // Without a source there is no address to store as the peer.
  if (src == nullptr) return P2PMSG_DONE;
  if (LogOn(LOG_NAT)) print_log("\n IP Cam WAN IP = %s:%u", inet_ntoa(src->sin_addr), ntohs(src->sin_port));
  // These ranges answer probes they were never sent; the path through them goes nowhere.
  if (IsBlockedCameraAddress(ntohl(src->sin_addr.s_addr))) {
    if (LogRateLimit(&g_p2p_rate_blocked)) print_log("\n(((Is DU IP return...)))");
    return P2PMSG_DONE;
  }
  INTERNAL_SOCK_T &w = windowInfo[window];
  // Fast connect applies when the slot already uses it or when byte 4 of the answer says the
  // camera supports it. Only a fast answer carries the challenge at 13..27, so only it is
  // length-checked against 28.
  const bool fast = slot->fast_connect || IsFastConnectSupported(pkt[4]);
  if (slot->state == STATE_TRY && fast && DroppedShort(len, kChallengePos + 15, "TRY answer with challenge"))
    return P2PMSG_DONE;

  uint64_t pace = 0;
  // Pacing applies only when a window that was playing retries and this is the slot's first TRY
  // answer. It is 500 ms on the third try and 200 ms otherwise; for example, a third-try flag
  // gives 500.
  if (w.prev_media_state == STATE_PLAY && slot->state == STATE_TRY && (w.win_flags & WIN_FLAG_RETRYING))
    pace = (w.win_flags & kWinFlagThirdTry) ? kThirdTryPaceMs : kRetryPaceMs;

  // The camera answered: the rendezvous side need not be asked again.
  if (SOCKFD_INFO_NAME *server = FindSockInfo(table, pkt + 9, SOCKFD_TYPE_SERVER)) {
    server->state = STATE_IDLE;
    server->reTx_cnt = 0;
  }
  // Only the first TRY answer moves the slot on; later repeats stop here.
  if (slot->state != STATE_TRY) return P2PMSG_DONE;

  // The peer becomes the answer's source address and port, which SourceAccepted requires from then
  // on.
  slot->peer_addr = sockaddr_in{};
  slot->peer_addr.sin_family = AF_INET;
  slot->peer_addr.sin_port = src->sin_port;
  slot->peer_addr.sin_addr = src->sin_addr;
  slot->cam_port_info.fallback_cnt = 0;

  if (fast) {
    slot->fast_connect = 1;
    uint8_t op;
    uint8_t next;
    // Playback windows ask for stored media. Pre-setup windows send the same opcode but wait in
    // STATE_PRE_SETUP, and all others send the play or mobile play request.
    if (w.win_mode & WIN_MODE_PLAYBACK) {
      op = PLAY_STORAGE_REQ_OP;
      next = STATE_PLAY_STORAGE;
    } else if (w.win_flags & WIN_FLAG_PRE_SETUP) {
      op = PLAY_STORAGE_REQ_OP;
      next = STATE_PRE_SETUP;
    } else {
      op = PlayOpcodeOf(w);
      next = STATE_PLAY;
    }
    // The new state is set before the digest is written into txMsg at position 13, where the
    // challenge sat in the answer. If the digest fails, the slot is freed and nothing is sent.
    MakeNormalP2PPkt(slot, op, pkt + 6, nullptr);
    slot->state = next;
    if (AuthDigest(pkt + kChallengePos, slot->cam_password, slot->txMsg + kChallengePos, kSlotPasswordSize) != 0) {
      if (LogOn(LOG_CHANNEL)) print_log("\n Err - ProcessP2PMsg - TRY_OP fast connect failed!\n");
      FreeSockInfo(slot);
      return P2PMSG_DONE;
    }
    return SendBuilt(slot, pace);
  }

  // Without fast connect, the camera is first asked with USE_OP.
  slot->fast_connect = 0;
  MakeNormalP2PPkt(slot, USE_OP, pkt + 6, nullptr);
  slot->state = STATE_USE;
  if (LogOn(LOG_INFO))
    print_log("\n Sending USE_OP from OSR ID = 0x%x 0x%x 0x%x 0x%x\n", slot->osr_id[0], slot->osr_id[1],
              slot->osr_id[2], slot->osr_id[3]);
  return SendBuilt(slot, pace);
}

// ---- Login -----------------------------------------------------------------------------------

int OnChallenge(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len) {
  // Only a slot waiting in STATE_LOGIN takes a challenge; a repeated challenge is ignored.
  if (slot->state != STATE_LOGIN) return P2PMSG_DONE;
  if (DroppedShort(len, kChallengePos + 15, "login challenge")) return P2PMSG_DONE;
  MakeNormalP2PPkt(slot, LOGIN_DIGEST_OP, pkt + 6, nullptr);
  slot->state = STATE_DIGEST;
  if (AuthDigest(pkt + kChallengePos, slot->cam_password, slot->txMsg + kChallengePos, kSlotPasswordSize) != 0) {
    if (LogOn(LOG_CHANNEL)) print_log("\n Err - ProcessP2PMsg - AuthDigest failed!\n");
    FreeSockInfo(slot);
    return P2PMSG_DONE;
  }
  return ArmAndSendTxMsg(slot);
}

int OnLoginOk(SOCKFD_INFO_NAME *slot, int window) {
  // Only a slot that has sent its digest takes a login OK, so duplicates are dropped.
  if (slot->state != STATE_DIGEST) return P2PMSG_DONE;
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (slot->ch_type == CHANNEL_VIDEO) {
    if (slot->fast_login) {
      // The play request waits until the control channel has logged in too.
      slot->next_tx_ms = 0;
      slot->state = STATE_LOGGED_IN;
      return P2PMSG_OPEN_SECOND_CHANNEL;
    }
    MakeNormalP2PPkt(slot, PlayOpcodeOf(w), w.cam_id, nullptr);
    slot->state = STATE_PLAY;
    return ArmAndSendTxMsg(slot);
  }
  if (slot->ch_type == CHANNEL_CONTROL) {
    SOCKFD_INFO_NAME *media = w.sock_info[1];
    // With fast login the media slot's play request goes out here, armed by hand with 3 resends
    // and encrypted before sending. If that send fails, the control slot's CONTROL_REQ_OP is not
    // built.
    if (slot->fast_login && media != nullptr) {
      MakeNormalP2PPkt(media, PlayOpcodeOf(w), w.cam_id, nullptr);
      media->state = STATE_PLAY;
      media->reTx_cnt = kHandshakeResends;
      media->next_tx_ms = gettime_ms() + kResendIntervalMs;
      EncryptPkt(media->txMsg, media->txMsg_len);
      if (SendTxMsgNow(media) != P2PMSG_SENT) return P2PMSG_SEND_FAILED;
    }
    MakeNormalP2PPkt(slot, CONTROL_REQ_OP, w.cam_id, slot->osr_id);
    slot->state = STATE_CONTROL;
    return ArmAndSendTxMsg(slot);
  }
  // Other channel types only re-arm and send the slot's current txMsg.
  return ArmAndSendTxMsg(slot);
}

// ---- Confirmation and refusal ----------------------------------------------------------------

int OnConfOrFail(SOCKFD_INFO_NAME *slot, int window, uint8_t op, const uint8_t *pkt, int len,
                 const sockaddr_in *src) {
  // Taken before ProcessP2PConfFailResponse can change the state, because what a 0 result means
  // depends on the state before.
  const uint8_t state_before = slot->state;
  // Raw media has no camera ID of its own; the window's stands in.
  const uint8_t *cam_id = op == RAW_MEDIA_CONF_OP ? windowInfo[window].cam_id : pkt + 6;
  const int8_t r = ProcessP2PConfFailResponse(slot, op, cam_id, pkt, len);
  // Result 0 sends what ProcessP2PConfFailResponse built, except that a confirmed SD-card playback
  // goes to the playback_start hook.
  if (r == 0) {
    if (state_before == STATE_PLAY_STORAGE) {
      if (P2PMsgOwnerHooks().playback_start == nullptr) {
        LogNoOwner("SD-card playback start", op);
        return P2PMSG_DONE;
      }
      return P2PMsgOwnerHooks().playback_start(slot, window);
    }
    return ArmAndSendTxMsg(slot);
  }
  if (r == 1 || r == 2) {
    if (LogOn(LOG_CHANNEL | LOG_KEEPALIVE)) {
      if (r == 1 && slot->fast_connect)
        print_log("\n\t   going to send keep alive message over Media channel");
      else
        print_log("\n      Control Channel %p is established for window %d on port %d\n", static_cast<void *>(slot),
                  window, src != nullptr ? ntohs(src->sin_port) : 0);
      print_log(" --> [%d] KeepAlive ka seq = %d, 0x%x 0x%x 0x%x 0x%x\n", window, slot->keepaliveMsg_seq_no, pkt[9],
                pkt[10], pkt[11], pkt[12]);
    }
    // Control channel confirmed: its keep-alive goes out with the window's first OSR ID.
    if (r == 2) {
      MakeNormalP2PPkt(slot, KEEP_ALIVE_REQ_OP, pkt + 6, windowInfo[window].osr_ids[0]);
      return ArmAndSendTxMsg(slot);
    }
    // A play confirmed in fast connect keeps the channel alive over the media channel. The state
    // is set to STATE_MEDIA first, and the timer and count are set after the send.
    if (slot->fast_connect) {
      slot->state = STATE_MEDIA;
      ControlMsg2IPCOverMediaCH(slot, window, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr);
      slot->next_tx_ms = gettime_ms() + kResendIntervalMs;
      slot->reTx_cnt = kKeepAliveResends;
    }
    return P2PMSG_CONFIRMED;
  }
  // Refusals free the slot; results 3 and -3 only return their status.
  if (r == -9) {
    FreeSockInfo(slot);
    return P2PMSG_DONE;
  }
  if (r == 3) return P2PMSG_PRESETUP_CONFIRMED;
  return P2PMSG_DONE;
}

// Login refused (108) and camera error (111): the play fails and the window goes.
int OnLoginRefused(SOCKFD_INFO_NAME *slot, int window, uint8_t reason, const uint8_t *pkt) {
  INTERNAL_SOCK_T &w = windowInfo[window];
  // A refused pre-setup only clears the window's pre-setup and playing bits. No viewer reply is
  // sent and the window stays.
  if (slot->state == STATE_PRE_SETUP) {
    // A pre-setup connection only stops being kept; nothing was asked of the viewer.
    w.win_flags &= static_cast<uint8_t>(~WIN_FLAG_PRE_SETUP);
    w.job_flags &= static_cast<uint8_t>(~kJobFlagPlaying);
    return P2PMSG_DONE;
  }
  if (reason == road_reason::kLoginFailed && IsOneOf(slot->state, {STATE_DIGEST, STATE_PLAY, STATE_PLAY_STORAGE,
                                                            STATE_HT_PLAY_STORAGE}) &&
      LogOn(LOG_CHANNEL))
    print_log("\n Login Failed!\n");
  // A control-channel login failure gets no play reply. Every other case reports the play failure
  // with the reason and the camera ID at pkt + 6, and the window is closed in both cases.
  if (slot->ch_type == CHANNEL_CONTROL && reason == road_reason::kLoginFailed) {
    print_log("\n weird! shouldn't come here! ProcessP2PMsg, login_failed_op\n");
  } else {
    RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, window, reason, pkt + 6);
  }
  CloseWindowInfo(static_cast<int8_t>(window));
  return P2PMSG_DONE;
}

// ---- Channel upkeep ----------------------------------------------------------------------------

bool OsrIdNamesWindow(const uint8_t *id, int window) {
  const INTERNAL_SOCK_T &w = windowInfo[window];
  uint32_t v;
  memcpy(&v, id, 4);
  // An ID whose four bytes are all zero never matches, even if the window holds such an ID.
  if (v == 0) return false;
  for (const auto &own : w.osr_ids)
    if (memcmp(own, id, 4) == 0) return true;
  return false;
}

// Handled in any slot state: a port mapping is removed through the hook if one is set, the viewer
// is told, and the window is closed.
int OnCameraClose(SOCKFD_INFO_NAME *slot, int window, const uint8_t *pkt, int len) {
  char now[16];
  LogTime(now, sizeof now);
  if (LogOn(LOG_CHANNEL | LOG_WINDOW | LOG_KEEPALIVE))
    print_log("\n Disconnect window %d by IP Cam close_op, reason = %d, time = %s, ProcessP2PMsg()\n", window,
              Holds(len, kCloseReasonPos) ? pkt[kCloseReasonPos] : 0, now);
  if (slot->port_mapped) {
    slot->port_mapped = 0;
    if (P2PMsgOwnerHooks().delete_port_mapping) P2PMsgOwnerHooks().delete_port_mapping(slot->mapped_port);
  }
  RoadReplies().window_closed(window, false);
  CloseWindowInfo(static_cast<int8_t>(window));
  return P2PMSG_DONE;
}

int OnKeepAliveAnswer(SOCKFD_INFO_NAME *slot, int window, const uint8_t *pkt) {
  if (slot->state != STATE_KEEP_ALIVE) return P2PMSG_DONE;
  if (LogOn(LOG_CHANNEL | LOG_KEEPALIVE)) {
    char now[16];
    LogTime(now, sizeof now);
    const SOCKFD_INFO_NAME *media = windowInfo[window].sock_info[1];
    print_log("\n <-- [%d] KeepAlive(U) rx ka seq = %d, sockInfo ka seq = %d, 0x%x 0x%x 0x%x 0x%x, time = %s, "
              "rx_seq = 0x%x(%u)\n",
              window, pkt[2], slot->keepaliveMsg_seq_no, pkt[9], pkt[10], pkt[11], pkt[12], now,
              media ? media->rx_seq : 0, media ? media->rx_seq : 0);
  }
  // Any answer in keep-alive state refills the resends. Only an answer to the current sequence
  // advances it: for example, seq 7 answered with 7 becomes 8 with the next send due in 10 s,
  // while an answer with 6 only refills the count.
  slot->reTx_cnt = kKeepAliveResends;
  if (pkt[2] == slot->keepaliveMsg_seq_no) {
    slot->keepaliveMsg_seq_no = static_cast<uint8_t>(slot->keepaliveMsg_seq_no + 1);
    slot->next_tx_ms = gettime_ms() + kKeepAliveIntervalMs;
  }
  return P2PMSG_DONE;
}

void BackToKeepAlive(SOCKFD_INFO_NAME *slot) {
  // Tunnel slots return to the tunnel's own keep-alive state.
  slot->state = slot->sockfd_type == SOCKFD_TYPE_TUNNEL ? STATE_HT_KEEP_ALIVE : STATE_KEEP_ALIVE;
  slot->reTx_cnt = kLongResends;
  slot->next_tx_ms = gettime_ms() + kKeepAliveIntervalMs;
}

int Dispatch(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, uint8_t *pkt, int len,
             const sockaddr_in *src) {
  const uint8_t op = pkt[3];
  // Job answers are routed by opcode alone, before the slot state is looked at.
  if (IsJobAnswer(op)) {
    if (P2PMsgOwnerHooks().job_answer == nullptr) {
      LogNoOwner("job answer", op);
      return P2PMSG_DONE;
    }
    return P2PMsgOwnerHooks().job_answer(table, slot, window, pkt, len);
  }
  switch (op) {
    case HTTP_TUNNEL_REP_OP:
      // A relay assignment is taken only while the slot still waits for one.
      if (slot->state != STATE_HTTP_TUNNEL_REQ) return P2PMSG_DONE;
      if (P2PMsgOwnerHooks().relay_assignment == nullptr) {
        LogNoOwner("relay assignment", op);
        return P2PMSG_DONE;
      }
      return P2PMsgOwnerHooks().relay_assignment(table, slot, pkt, len);
    case TRY_OP:
      return OnTryAnswer(table, slot, window, pkt, len, src);
    case CONF_OP:
    case FAIL_OP:
    case RAW_MEDIA_CONF_OP:
      return OnConfOrFail(slot, window, op, pkt, len, src);
    case LOGIN_CHALLENGE_OP:
      return OnChallenge(slot, pkt, len);
    case LOGIN_OK_OP:
      return OnLoginOk(slot, window);
    case LOGIN_FAIL_OP:
      if (!IsOneOf(slot->state, {STATE_DIGEST, STATE_PLAY, STATE_PLAY_STORAGE, STATE_HT_PLAY_STORAGE,
                                 STATE_PRE_SETUP}))
        return P2PMSG_DONE;
      return OnLoginRefused(slot, window, road_reason::kLoginFailed, pkt);
    case Error_OP:
      if (LogOn(LOG_CHANNEL)) print_log("\n rx Error_OP for state 0x%x\n", slot->state);
      return OnLoginRefused(slot, window, road_reason::kCameraError, pkt);
    case CLOSE_OP:
      return OnCameraClose(slot, window, pkt, len);
    case KEEP_ALIVE_RESP_OP:
      return OnKeepAliveAnswer(slot, window, pkt);
    case CONTROL_CONF_OP:
      if (LogOn(LOG_STATE)) print_log("\n We got the CONTROL_CONF_OP, state = %d\n", slot->state);
      // While stopping, the confirmation is passed to the caller; in every other state the slot
      // goes back to keep-alive.
      if (slot->state == STATE_STOP) return P2PMSG_CONFIRMED;
      BackToKeepAlive(slot);
      return P2PMSG_DONE;
    case GET_CAM_TIME_RESP_OP: {
      if (DroppedShort(len, kCamTimePos, "camera time")) return P2PMSG_DONE;
      const bool ok = pkt[kCamTimePos] >= kCamTimeValidFrom;
      RoadReplies().cam_time(pkt, len, ok ? 0 : 1, -1);
      if (ok) {
        slot->state = STATE_KEEP_ALIVE;
        slot->next_tx_ms = gettime_ms() + kKeepAliveIntervalMs;
      }
      return P2PMSG_SENT;
    }
    case MD_RECORDING_IND_OP:
      // Passes bit 4 of sock_flags as the last argument.
      RoadReplies().md_recording(slot, road_msg::kMdRecordingInd, -1, 0, (slot->sock_flags >> 4) & 1);
      slot->state = STATE_KEEP_ALIVE;
      slot->reTx_cnt = kLongResends;
      return P2PMSG_SENT;
    case MD_RECORDING_STOP_IND_OP:
      RoadReplies().md_recording(slot, road_msg::kMdRecordingStopInd, -1, 0, 1);
      slot->reTx_cnt = kLongResends;
      slot->state = STATE_KEEP_ALIVE;
      return P2PMSG_SENT;
    case MOTOR_PATROL_CONTROL_RESP_OP:
    case GET_PATROL_SETTINGS_RESP_OP:
      BackToKeepAlive(slot);
      if (P2PMsgOwnerHooks().patrol_reply)
        P2PMsgOwnerHooks().patrol_reply(pkt, len, op == MOTOR_PATROL_CONTROL_RESP_OP ? 34 : 36, slot);
      else
        LogNoOwner("patrol answer", op);
      return P2PMSG_DONE;
    case RS485_SETTINGS_WANTED_OP:
      if (P2PMsgOwnerHooks().rs485_settings_wanted)
        P2PMsgOwnerHooks().rs485_settings_wanted(slot, -1);
      else
        LogNoOwner("RS-485 settings request", op);
      return P2PMSG_DONE;
    default:
      if (LogRateLimit(&g_p2p_rate_unknown) && LogOn(LOG_NAT)) print_log("\n ProcessP2PMsg - Unknow opcode = %d\n", op);
      return P2PMSG_DONE;
  }
}

}  // namespace

// Compares the top 24 bits of the address (address >> 8) against seven inclusive ranges from
// ipstart and ipend.
bool IsBlockedCameraAddress(uint32_t ip_host_order) {
  const uint32_t top = ip_host_order >> 8;
  for (int i = 0; i < 7; ++i)
    if (top >= ipstart[i] && top <= ipend[i]) return true;
  return false;
}

int ArmAndSendTxMsg(SOCKFD_INFO_NAME *slot) {
  // Nothing to send leaves the slot untouched.
  if (slot == nullptr || slot->txMsg_len == 0) return P2PMSG_SEND_FAILED;
  // The resend count comes from the state, and the first resend is due kResendIntervalMs after
  // now. txMsg is encrypted in place before the send.
  slot->reTx_cnt = ResendsFor(slot);
  slot->next_tx_ms = gettime_ms() + kResendIntervalMs;
  EncryptPkt(slot->txMsg, slot->txMsg_len);
  return SendTxMsgNow(slot);
}

void ArmDeferredTxMsg(SOCKFD_INFO_NAME *slot, uint64_t delay_ms) {
  if (slot == nullptr || slot->txMsg_len == 0) return;
  slot->reTx_cnt = ResendsFor(slot);
  // The first resend is counted from the end of the delay, and txMsg is encrypted now, ahead of
  // the deferred send.
  slot->next_tx_ms = gettime_ms() + delay_ms + kResendIntervalMs;
  EncryptPkt(slot->txMsg, slot->txMsg_len);
  DeferSlotSend(slot, delay_ms, 1);
}

int ProcessP2PMsg(MULTI_SOCKFD_NAME *table, int slot_index, uint8_t *pkt, int len, sockaddr_in *src,
                  socklen_t src_len, int expected_op) {
  (void)src_len;
  if (slot_index < 0 || slot_index >= kMaxSockSlots || table == nullptr) {
    if (LogOn(LOG_ERR_RESOURCE)) print_log("\n ProcessP2PMsg, index %d < 0\n", slot_index);
    return P2PMSG_BAD_ARG;
  }
  if (pkt == nullptr) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n ProcessP2PMsg - rxMsg == NULL\n");
    return P2PMSG_BAD_ARG;
  }
  SOCKFD_INFO_NAME *slot = &table->sock[slot_index];
  // Six bytes are the least that reach the sender byte at 5 and the opcode at 3.
  if (len < 6) {
    DroppedShort(len, kDatagramHeaderLen, "datagram");
    return P2PMSG_BAD_ARG;
  }
  const uint8_t sender = pkt[5];
  const uint8_t op = pkt[3];
  // Media standing in for the play confirmation is marked so by the loop, and only in STATE_PLAY.
  const bool raw_media = sender == SENDER_RAW_MEDIA && op == RAW_MEDIA_CONF_OP && slot->state == STATE_PLAY;
  if (!raw_media && len < kDatagramHeaderLen) {
    DroppedShort(len, kDatagramHeaderLen, "datagram");
    return P2PMSG_BAD_ARG;
  }

  // 1. Who sent it.
  if (!raw_media && sender != SENDER_CAMERA && sender != SENDER_SERVER && sender != SENDER_TUNNEL) {
    if (LogRateLimit(&g_p2p_rate_sender) && LogOn(LOG_STATE))
      print_log("\n ProcessP2PMsg - incorrect magic id = 0x%x, expected id = 0x%x\n", sender, SENDER_CAMERA);
    return P2PMSG_BAD_SENDER;
  }
  // The source is checked before the sequence, so datagrams from elsewhere never reach the
  // sequence or ID checks.
  if (!SourceAccepted(slot, src, op)) {
    if (LogRateLimit(&g_p2p_rate_source) && LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - ProcessP2PMsg - op %d from %s:%u is not this channel's camera, dropped\n", op,
                src ? inet_ntoa(src->sin_addr) : "?", src ? ntohs(src->sin_port) : 0);
    return P2PMSG_FOREIGN_SOURCE;
  }

  if (!raw_media) {
    // 2. Datagrams the camera sends on its own are not held to the sequence or the expected opcode.
    const bool unsolicited = IsOneOf(op, {MD_RECORDING_STOP_IND_OP, RS485_SETTINGS_WANTED_OP, Error_OP});
    if (op == CLOSE_OP) {
      // A camera's close counts whatever its sequence, but only when it names the window that
      // owns this slot.
      const int w = FindWindowNo(slot, nullptr);
      if (w < 0 || !OsrIdNamesWindow(pkt + 9, w)) {
        if (LogRateLimit(&g_p2p_rate_osr) && LogOn(LOG_NAT))
          print_log("\n Err - ProcessP2PMsg - CLOSE_OP can't find window no\n");
        return P2PMSG_BAD_OSR_ID;
      }
    } else if (!unsolicited) {
      // A TRY answer skips the sequence and expected-opcode checks but must still carry the slot's
      // OSR ID.
      if (op != TRY_OP) {
        if (pkt[2] != slot->seq_no) {
          if (LogRateLimit(&g_p2p_rate_seq) && LogOn(LOG_STATE))
            print_log("\n ProcessP2PMsg - seq MIS-MATCH! sock seqno = %d, reply seqno = %d\n", slot->seq_no, pkt[2]);
          // A keep-alive answer with the wrong sequence still goes on; OnKeepAliveAnswer then only
          // refills its resend count.
          if (op != KEEP_ALIVE_RESP_OP) return P2PMSG_BAD_SEQ;
        }
        if (op != expected_op) {
          if (LogRateLimit(&g_p2p_rate_op) && LogOn(LOG_STATE))
            print_log("\n ProcessP2PMsg - expected op = %d, reply op = %d\n", expected_op, op);
          return P2PMSG_OTHER_OP;
        }
      }
      const int osr_pos = op == HTTP_TUNNEL_REP_OP ? kReplyOsrPos : 9;
      // The relay assignment's ID ends one byte later, so its length is checked first.
      if (!Holds(len, osr_pos + 3) && op == HTTP_TUNNEL_REP_OP) {
        DroppedShort(len, osr_pos + 3, "relay assignment");
        return P2PMSG_BAD_ARG;
      }
      if (memcmp(pkt + osr_pos, slot->osr_id, 4) != 0) {
        if (LogRateLimit(&g_p2p_rate_osr) && LogOn(LOG_NAT))
          print_log("\n ProcessP2PMsg - Incorrect Ostrel ID. reply opcode = 0x%x! expect 0x%x-0x%x-0x%x-0x%x, got "
                    "0x%x-0x%x-0x%x-0x%x\n",
                    op, slot->osr_id[0], slot->osr_id[1], slot->osr_id[2], slot->osr_id[3], pkt[osr_pos],
                    pkt[osr_pos + 1], pkt[osr_pos + 2], pkt[osr_pos + 3]);
        return P2PMSG_BAD_OSR_ID;
      }
    }
  }

  // 3. The window that holds the slot.
  const int window = FindWindowNo(slot, nullptr);
  if (window < 0) {
    if (LogRateLimit(&g_p2p_rate_window) && LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - ProcessP2PMsg - FindwindowNo failed for sockInfo %p\n", static_cast<void *>(slot));
    return P2PMSG_NO_WINDOW;
  }
  if (LogOn(LOG_STATE)) print_log("\n \t[%d] ---- ProcessP2PMsg OP = 0x%x ----\n", window, op);
  printf("\n \t[%d] ---- ProcessP2PMsg OP = 0x%x, p2pSockInfo = %p ----\n", window, op, static_cast<void *>(slot));
  return Dispatch(table, slot, window, pkt, len, src);
}
