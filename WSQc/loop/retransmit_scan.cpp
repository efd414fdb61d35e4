/*
 * Scans one socket table per call and, for each in-use slot whose next_tx_ms has passed, sends its
 * saved datagram again, refreshes and resends a keep-alive, or, once the resends are spent, takes
 * the timeout action of the slot's state. Timeout actions include a failure reply to the viewer,
 * closing the window, retrying the P2P channel, starting a relay tunnel or moving a server slot to
 * its next port. Playback, PNS, tunnel and auto-search work is reached only through the
 * RetransmitHooks table, which other stages may replace. When the table is Msockfd, deferred sends
 * and pending channel openings run first, using the same timestamp as the scan.
 */
#include "loop/retransmit_scan.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "camera/control_ops.h"
#include "jobs/job_answers.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "lookup/pns.h"
#include "streams/remote_playback.h"
#include "lookup/rendezvous.h"
#include "local/road_replies.h"

namespace {

// Reason and status codes carried in the failure replies sent from this file.
constexpr uint8_t kReasonSetUnreachable = 4;
constexpr uint8_t kReasonGetUnreachable = 5;
constexpr uint8_t kReasonSettingsResultTimeout = 29;
constexpr uint8_t kUpgradeTimeoutStatus = 225;
// The window that holds the one-shot settings jobs; their timeouts are answered and closed there
// whatever window the slot maps to.
constexpr int kJobWindow = 7;
// Delays between resends, in milliseconds; kNoFrameStopSec is in seconds and compared against
// gettime_sec.
constexpr uint64_t kUpgradeStatusIntervalMs = 3000;
constexpr uint64_t kSlowJobIntervalMs = 5000;
constexpr uint64_t kAutoSearchIntervalMs = 90000;
constexpr uint32_t kNoFrameStopSec = 20;

// win_flags and win_mode bits used here.
constexpr uint8_t kWinFlagSecondTry = 0x01;
constexpr uint8_t kWinFlagNoFrameStop = 0x20;
constexpr uint8_t kWinFlagPaused = 0x40;
constexpr uint8_t kWinFlagThirdTry = 0x80;
constexpr uint8_t kWinModePlayback = 0x03;
constexpr uint8_t kWinModeTunnel = 0x40;
constexpr uint8_t kWinModeRelayStarted = 0x80;

// Only these four hooks have a default. GoAutoSearch, AutoSearchRunning, SendAutoSearchReply2OSR
// and TunnelSlotDue start null, so their paths do nothing, or only log, until SetRetransmitHooks
// fills them in.
RetransmitHooks g_hooks = [] {
  RetransmitHooks h{};
  h.RetransmitCheckForPlayback = RetransmitCheckForPlayback;
  h.CloseOpForRemotePlayBack = CloseOpForRemotePlayBack;
  h.ReTryRegisterToPnsServers = ReTryRegisterToPnsServers;
  h.LocatePNS_TimeUp_Handler = LocatePNS_TimeUp_Handler;
  return h;
}();

// What the scan does after one slot.
enum class Next { Slot, EndScan };

// Only the addresses of these are used, as keys for LogRateLimit; the two hook-missing messages
// share g_rate_hook.
const char g_rate_hook = 0, g_rate_resend = 0;

// The failure reply of a one-shot settings job over UDP whose camera stayed silent: the job
// answer table's, or for the any-settings jobs window 7's reply type (reply 0).
struct SettingsTimeout {
  unsigned reply;
  uint8_t reason;
};
// A row returned by JobAnswerRowOfState is used only when its state matches exactly. A result with
// reply 0 tells the caller to use the job window's any_reply_type instead.
std::optional<SettingsTimeout> SettingsTimeoutOf(uint8_t state) {
  if (const JobAnswerRow *row = JobAnswerRowOfState(state); row != nullptr && row->state == state)
    return SettingsTimeout{row->reply, row->unreachable};
  if (state == STATE_GET_ANY_SETTINGS) return SettingsTimeout{0, kReasonGetUnreachable};
  if (state == STATE_SET_ANY_SETTINGS) return SettingsTimeout{0, kReasonSetUnreachable};
  return std::nullopt;
}

// Control states whose datagram goes out twice on every resend.
bool SentTwiceState(uint8_t control_state) {
  // The range is inclusive, so states 24 and 32 are both sent twice.
  return control_state == 14 || control_state == 15 || (control_state >= 24 && control_state <= 32);
}

// The road replies hear of the close first, then the window info is cleared; false is passed
// through unchanged.
void CloseWindowAndTell(int w) {
  RoadReplies().window_closed(w, false);
  CloseWindowInfo(static_cast<int8_t>(w));
}

// The keep-alive copy with its current sequence: the camera datagram inside it (behind the
// control marker when the copy carries one) is unscrambled, given keepaliveMsg_seq_no and
// scrambled again. A copy that does not unscramble goes out as it is and its sequence is taken.
void RefreshKeepAlive(SOCKFD_INFO_NAME *slot, const char *fail_fmt, int window) {
  // The marker prefix is recognised only when the copy is longer than 4 bytes. For example, a
  // 20-byte copy with the marker leaves a 16-byte inner datagram starting at offset 4.
  const int len = slot->keepaliveMsg_len;
  int off = 0;
  if (len > 4 && slot->keepaliveMsg[0] == kMarkerByte && slot->keepaliveMsg[1] == kMarkerByte &&
      slot->keepaliveMsg[2] == kMarkerByte && slot->keepaliveMsg[3] == kMarkerByte)
    off = 4;
  uint8_t *inner = slot->keepaliveMsg + off;
  const int n = len - off;
  // Fewer than 4 inner bytes cannot hold the sequence byte at index 2, so the copy is left
  // untouched.
  if (n < 4) return;
  if (DecryptPkt(inner, static_cast<size_t>(n)) != 0) {
    if (fail_fmt != nullptr)
      print_log(fail_fmt, slot->keepaliveMsg[0], slot->reTx_cnt, len, ntohl(slot->peer_addr.sin_addr.s_addr),
                ntohs(slot->peer_addr.sin_port), static_cast<void *>(slot), TimeText().c_str());
    else
      print_log("\n Decrypt Failed while trying assign keepaliveMsg_seq_no to %d\n", slot->keepaliveMsg_seq_no);
    // The copy is still scrambled here, so the sequence taken is the raw byte 2 of the scrambled
    // datagram.
    slot->keepaliveMsg_seq_no = inner[2];
    (void)window;
    return;
  }
  inner[2] = slot->keepaliveMsg_seq_no;
  EncryptPkt(inner, static_cast<size_t>(n));
}

void SendKeepAliveTwice(SOCKFD_INFO_NAME *slot) {
  // Both send results are ignored; the slot's next_tx_ms is set by the caller.
  SlotSend(slot, slot->keepaliveMsg, slot->keepaliveMsg_len);
  SlotSend(slot, slot->keepaliveMsg, slot->keepaliveMsg_len);
}

void StartRelayTunnel(MULTI_SOCKFD_NAME *table, int w, uint8_t ch) {
  const ChannelOpenHooks &h = GetChannelOpenHooks();
  if (h.OpenHttpTunnelChannle == nullptr) return;  // no tunnel service in this engine: UDP only
  INTERNAL_SOCK_T &win = windowInfo[w];
  // With no rendezvous IP known, the domain-name list is used. For example, p2pd_ip_count 0,
  // p2pd_dn_ip_cnt 2 and p2pd_index 1 select p2pd_dn_ip[1], while index 2 opens no tunnel.
  const bool use_dn = p2pd_ip_count.load() == 0;
  const int count = use_dn ? p2pd_dn_ip_cnt.load() : p2pd_ip_count.load();
  if (win.p2pd_index >= count || win.p2pd_index >= kRendezvousServers) return;
  const uint32_t ip = use_dn ? p2pd_dn_ip[win.p2pd_index].load() : p2pd_ip[win.p2pd_index].load();
  h.OpenHttpTunnelChannle(table, win.cam_id, nullptr, win.cam_password, w, ch, p2pc_rand(), HTTP_TUNNEL_CREATE_REQ_OP,
                          STATE_CREATE_HTTP_TUNNEL, TUNNEL_CB_REQUEST, ip, kTunnelServicePort, SENDER_SERVER, 1);
}

// Step 7: a fast-connect media slot, whose control operations and keep-alives ride the media
// channel behind the control marker.
void FastConnectDue(SOCKFD_INFO_NAME *slot, int w, uint64_t now) {
  INTERNAL_SOCK_T &win = windowInfo[w];
  // Each due pass costs one resend from reTx_cnt, whether or not the send succeeds.
  if (slot->reTx_cnt > 0 && slot->txMsg_len != 0) {
    --slot->reTx_cnt;
    if (slot->control_state == STATE_KEEP_ALIVE) {
      // A keep-alive pass first checks for a stalled stream: not paused, at least one frame seen,
      // more than 20 s since it, and no stop already sent.
      if ((win.win_flags & kWinFlagPaused) == 0 && win.last_frame_sec > 0 &&
          gettime_sec() - win.last_frame_sec > kNoFrameStopSec && (win.win_flags & kWinFlagNoFrameStop) == 0) {
        print_log("\n [%d] A1 no frame period = %u s, last played frame # is %d\n", w,
                  gettime_sec() - win.last_frame_sec, slot->play_frame_no);
        ControlMsg2IPCGeneric(w, STOP_OP, CHANNEL_VIDEO, STATE_STOP, nullptr);
        // next_tx_ms is left in the past, so the slot is due again on the next scan; this flag
        // then skips the stop and the keep-alive goes out.
        win.win_flags |= kWinFlagNoFrameStop;
        return;
      }
      RefreshKeepAlive(slot,
                       "\n --> keep alive (Decrypt failed), msg[0] = 0x%x, cnt = %d, len = %d, ip = 0x%x:%d, "
                       "sockInfo = %p, time = %s\n",
                       w);
      SendKeepAliveTwice(slot);
      slot->next_tx_ms = now + kResendIntervalMs;
      return;
    }
    if (LogOn(LOG_STATE))
      print_log("\n retransmit [%d] fast connect OSRID=0x%x 0x%x 0x%x 0x%x,state=0x%x,time = %s\n", w,
                slot->osr_id[0], slot->osr_id[1], slot->osr_id[2], slot->osr_id[3], slot->control_state,
                TimeText().c_str());
    int r = SlotSend(slot, slot->txMsg, slot->txMsg_len);
    if (SentTwiceState(slot->control_state)) r = SlotSend(slot, slot->txMsg, slot->txMsg_len);
    if (r <= 0) print_log("\n Err - [%d] fast connect - RetransmitCheck - retransmit send failed!\n", w);
    slot->next_tx_ms = now + kResendIntervalMs;
    return;
  }
  // Keep-alive resends spent: the slot is freed and the window closed, with no reconnect.
  if (slot->control_state == STATE_KEEP_ALIVE) {
    print_log("\n [%d] fast connect, keep alive time out (U) {{{{{{{{ NO ReconnectVideo}}}}}}}}\n", w);
    CancelDeferredSend(slot);
    FreeSockInfo(slot);
    CloseWindowAndTell(w);
    return;
  }
  if (slot->control_state == 49) {
    print_log("\n [%s:%d] [%d] Control Audio Msg time out, no reply received!\n", "RetransmitCheck", __LINE__, w);
    RoadReplies().audio_status(slot, w, 0);
  }
  // A time request the camera never answered still gets its failed reply, as on a control channel.
  if (slot->control_state == STATE_GET_CAM_TIME) RoadReplies().cam_time(nullptr, 0, 1, w);
  // Any other control operation that ran out of resends falls back to keep-alive with a fresh
  // count.
  slot->reTx_cnt = kKeepAliveRearmCount;
  slot->control_state = STATE_KEEP_ALIVE;
  slot->next_tx_ms = now + kResendIntervalMs;
}

// Step 8: the saved datagram goes out again.
void UdpResend(SOCKFD_INFO_NAME *slot, int w, int index, uint64_t now) {
  if (LogOn(LOG_STATE))
    print_log("\n \t\t[%d] reTX, state = %d (0x%x), reTx_cnt = %d", w, slot->state, slot->state, slot->reTx_cnt);
  // The count drops before anything is sent, so the PNS path below also uses up resends and ends
  // in Exhausted.
  --slot->reTx_cnt;
  if (slot->state == STATE_KEEP_ALIVE) {
    RefreshKeepAlive(slot, nullptr, w);
    if (LogOn(LOG_KEEPALIVE))
      print_log("\n --> [%d] keep alive, seq = %d, cnt = %d, time = %s\n", w, slot->keepaliveMsg_seq_no,
                slot->reTx_cnt, TimeText().c_str());
    SendKeepAliveTwice(slot);
    slot->next_tx_ms = now + kResendIntervalMs;
    return;
  }
  if (LogOn(LOG_STATE))
    print_log("\n retransmit [%d] i=%d,type=%d,OSRid=0x%x 0x%x 0x%x 0x%x,state=%d,time = %s. sockfd type = %d\n", w,
              index, slot->sockfd_type, slot->osr_id[0], slot->osr_id[1], slot->osr_id[2], slot->osr_id[3],
              slot->state, TimeText().c_str(), slot->sockfd_type);
  // The PNS hook resends and reschedules itself; without it only the timer moves.
  if (slot->state == STATE_UPDATE_PNS_TRIGGER_SOURCE) {
    if (g_hooks.ReTryRegisterToPnsServers != nullptr)
      g_hooks.ReTryRegisterToPnsServers(slot);
    else
      slot->next_tx_ms = now + kResendIntervalMs;
    return;
  }
  int r = SlotSend(slot, slot->txMsg, slot->txMsg_len);
  // When sent twice, r holds only the second send's result.
  if (SentTwiceState(slot->control_state)) r = SlotSend(slot, slot->txMsg, slot->txMsg_len);
  if (r <= 0 && LogRateLimit(&g_rate_resend)) print_log("\n Err - [%d]RetransmitCheck - retransmit send failed!\n", w);
  uint64_t interval = kResendIntervalMs;
  // 103 is tested last, so a window whose any_reply_type is 103 gets 5000 ms even in
  // STATE_UPGRADE_STATUS.
  if (slot->state == STATE_UPGRADE_STATUS || windowInfo[w].any_reply_type == 101) interval = kUpgradeStatusIntervalMs;
  if (windowInfo[w].any_reply_type == 103) interval = kSlowJobIntervalMs;
  slot->next_tx_ms = now + interval;
}

// Step 9: a camera socket whose UDP path failed in TRY, USE or PLAY.
Next UdpFallback(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int w) {
  // next_tx_ms is not moved, so the slot is checked again on every scan until port information
  // arrives.
  if (slot->cam_port_info.fallback_cnt < 0) return Next::Slot;  // port information still awaited
  if (udpConnection2P2PdOk.load() > 0) {
    // The counter is capped at INT8_MAX so that it cannot wrap negative, which would read as port
    // information still awaited.
    if (slot->cam_port_info.fallback_cnt < INT8_MAX) ++slot->cam_port_info.fallback_cnt;
    if (slot->cam_port_info.fallback_cnt <= 0) return Next::Slot;
  } else {
    // With no UDP connection to the rendezvous server, the fallback goes straight on without
    // counting.
    print_log("\n This NAT (%d) is NOT breakable, so try HTTP TUNNEL directly. udpConnection2P2PdOk = %d\n",
              g_nat_type.load(), udpConnection2P2PdOk.load());
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
  win.prev_media_state = slot->state;
  // A USE failure may retry only before the second try; TRY and PLAY failures may retry until the
  // third try has been made.
  const bool may_retry = slot->state == STATE_USE ? (win.win_flags & kWinFlagSecondTry) == 0
                                                  : (win.win_flags & kWinFlagThirdTry) == 0;
  if (may_retry) {
    const bool third = (win.win_flags & kWinFlagSecondTry) != 0;
    RetryP2PChannel(table, slot, w, true,
                    third ? "\n ********* 3rd try OpenP2PChannel, rv = %d *********\n"
                          : "\n ********* 2nd try OpenP2PChannel, rv = %d *********\n");
    return Next::Slot;
  }
  // Tunnel slot index 4 is read before the failed slot is freed.
  SOCKFD_INFO_NAME *tunnel = win.sock_info[4];
  CancelDeferredSend(slot);
  // A tunnel still resending keeps the window open; only the failed UDP slot goes, and the rest of
  // this scan is skipped.
  if (tunnel != nullptr && tunnel->reTx_cnt > 0) {
    FreeSockInfo(slot);
    return Next::EndScan;
  }
  FreeSockInfo(slot);
  CloseWindowAndTell(w);
  return Next::Slot;
}

// Step 10: the action of a state whose resends are spent.
Next Exhausted(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int w, uint64_t now) {
  // The tests below run in order and the first match wins, so a state is handled by the earliest
  // branch that accepts its socket type.
  const uint8_t state = slot->state;
  const uint8_t type = slot->sockfd_type;
  INTERNAL_SOCK_T &win = windowInfo[w];

  // The second-stage settings jobs answer with their own window's reply type and reason 29, not
  // with the job window.
  if (state == STATE_GET_ANY_SETTINGS2 || state == STATE_SET_ANY_SETTINGS2) {
    RoadReplies().normal_reply(nullptr, &win.req_addr, win.any_reply_type, win.window_no, 1,
                               kReasonSettingsResultTimeout);
    CloseWindowInfo(static_cast<int8_t>(w));
    return Next::Slot;
  }
  if (type == SOCKFD_TYPE_CAMERA && (state == STATE_TRY || state == STATE_USE || state == STATE_PLAY))
    return UdpFallback(table, slot, w);
  if (state == STATE_UPDATE_PNS_TRIGGER_SOURCE) {
    // No PNS response awaited: the hook runs, the slot and window go, and the scan ends.
    if (slot->awaits_pns_resp == 0) {
      print_log("\n LocatePNS_TimeUp_Handler get PNS Reply, sockInfo->reTx_cnt = %d!\n", slot->reTx_cnt);
      if (g_hooks.LocatePNS_TimeUp_Handler != nullptr) g_hooks.LocatePNS_TimeUp_Handler(slot);
      slot->reTx_cnt = 0;
      FreeSockInfo(slot);
      CloseWindowInfo(static_cast<int8_t>(w));
      return Next::EndScan;
    }
    // Otherwise the slot is dropped only once its count is exactly zero; until then it is left as
    // it is.
    if (slot->reTx_cnt == 0) {
      if (g_hooks.LocatePNS_TimeUp_Handler != nullptr) g_hooks.LocatePNS_TimeUp_Handler(slot);
      FreeSockInfo(slot);
      CloseWindowInfo(static_cast<int8_t>(w));
      print_log("\n LocatePNS_TimeUp_Handler Time Out, STATE_UPDATE_PNS_TRIGGER_SOURCE timeout!\n");
    }
    return Next::Slot;
  }
  if (type == SOCKFD_TYPE_CAMERA) {
    switch (state) {
      case STATE_KEEP_ALIVE:
        print_log("\n keep alive time out (U) {{{{{{{{ NO ReconnectVideo for window %d}}}}}}}}\n", w);
        print_log("\n RetransmitCheck - KEEP_ALIVE_REQ_OP time out - window no = %d, cnt = %d, time = %s!!!!!!!!!!!!!!!!!!\n",
                  w, slot->reTx_cnt, TimeText().c_str());
        // The camera is told to stop and close video before the window is closed.
        ControlMsg2IPC(table, w, STOP_OP, CHANNEL_VIDEO, STATE_STOP, nullptr);
        ControlMsg2IPC(table, w, CLOSE_OP, CHANNEL_VIDEO, STATE_CLOSE, nullptr);
        CloseWindowAndTell(w);
        return Next::Slot;
      case STATE_MOTOR_PATROL_CONTROL:
      case STATE_GET_PATROL_SETTINGS:
      case STATE_SET_MD_RECORDING:
        // For MD recording the viewer also gets a failure reply; all three states fall back to
        // keep-alive instead of closing.
        if (state == STATE_SET_MD_RECORDING) RoadReplies().md_recording(slot, 29, w, 1, 1);
        slot->state = STATE_KEEP_ALIVE;
        slot->reTx_cnt = kKeepAliveRearmCount;
        slot->next_tx_ms = now + kResendIntervalMs;
        return Next::Slot;
      case STATE_WAIT_46:
      case STATE_WAIT_48:
      case 39:
        // A null reply of length 0 reports the failure; STATE_WAIT_48 answers as WIFI_SETUP_OP and
        // the other two states as WIFI_SETTINGS_OP.
        LookupReplies().wifi_reply(nullptr, 0, state == STATE_WAIT_48 ? WIFI_SETUP_OP : WIFI_SETTINGS_OP);
        CloseWindowAndTell(w);
        return Next::Slot;
      default:
        print_log("\n Err - RetransmitCheck - State = %d, time out - window no = %d, channel = %d, time = %s "
                  "!!!!!!!!!!!!!!!!!!\n",
                  state, w, slot->ch_type, TimeText().c_str());
        // The viewer's time request on this control channel is answered before the window goes.
        if (state == STATE_GET_CAM_TIME) RoadReplies().cam_time(nullptr, 0, 1, w);
        CloseWindowAndTell(w);
        return Next::Slot;
    }
  }
  // A server TRY moves to the next rendezvous port and gets two fresh resends there, sent at once.
  if (type == SOCKFD_TYPE_SERVER && state == STATE_TRY) {
    print_log("\n Move2NextP2PdPort ???\n");
    if (Move2NextP2PdPort(slot) == 0) {
      slot->reTx_cnt = 2;
      if (SlotSend(slot, slot->txMsg, slot->txMsg_len) <= 0)
        print_log("\n Err - RetransmitCheck - change port, retransmit send failed!\n");
      slot->next_tx_ms = now + kResendIntervalMs;
      return Next::Slot;
    }
    // Every server port has been tried: nothing more will come of this slot.
    print_log("\n RetransmitCheck - server slot %p has no port left, released\n", static_cast<void *>(slot));
    FreeSockInfo(slot);
    return Next::Slot;
  }
  // Non-camera slots waiting for camera time get their failed reply here and stay open as
  // keep-alive.
  if (state == STATE_GET_CAM_TIME) {
    slot->state = STATE_KEEP_ALIVE;
    slot->reTx_cnt = kKeepAliveRearmCount;
    slot->next_tx_ms = now + kResendIntervalMs;
    RoadReplies().cam_time(nullptr, 0, 1, w);
    return Next::Slot;
  }
  if (type == SOCKFD_TYPE_SERVER && state == STATE_PORT_INFO_REQ) {
    print_log("\n Err - RetransmitCheck - Port Info Request Time Out, window_no = %d! channel = %d, udp_tried = %d "
              "*********************\n",
              w, slot->ch_type, win.win_flags & kWinFlagSecondTry);
    // The first port-information timeout retries without a tunnel. After the second try, a tunnel
    // window keeps going without this slot, and any other window closes.
    if ((win.win_flags & kWinFlagSecondTry) == 0) {
      RetryP2PChannel(table, slot, w, false, "\n ********* 2nd try OpenP2PChannel (Port Info time out), rv = %d *********\n");
    } else if (win.win_mode & kWinModeTunnel) {
      FreeSockInfo(slot);
    } else {
      CloseWindowAndTell(w);
    }
    return Next::Slot;
  }
  if (state == STATE_UPGRADE_IPCAM || state == STATE_UPGRADE_STATUS) {
    // The slot is freed before the upgrade reply, which carries kUpgradeTimeoutStatus and no data.
    FreeSockInfo(slot);
    LookupReplies().upgrade_status(nullptr, state, w, nullptr, 0, kUpgradeTimeoutStatus, 0);
    CloseWindowInfo(static_cast<int8_t>(w));
    return Next::Slot;
  }
  // One-shot settings jobs are answered on the job window, with the table's reply type or, for
  // reply 0, that window's any_reply_type.
  if (const std::optional<SettingsTimeout> t = SettingsTimeoutOf(state)) {
    INTERNAL_SOCK_T &jw = windowInfo[kJobWindow];
    RoadReplies().normal_reply(nullptr, &jw.req_addr, t->reply != 0 ? t->reply : jw.any_reply_type, jw.window_no, 1,
                               t->reason);
    CloseWindowInfo(kJobWindow);
    return Next::Slot;
  }
  if (state == STATE_HTTP_TUNNEL_REQ) {
    CloseWindowAndTell(w);
    return Next::Slot;
  }
  if (state == STATE_PLAYBACK_45) {
    FreeSockInfo(slot);
    return Next::Slot;
  }
  if (state == STATE_PLAY_REMOTE_STORAGE_FILE) {
    if (g_hooks.CloseOpForRemotePlayBack != nullptr) g_hooks.CloseOpForRemotePlayBack(w);
    print_log("\n no handler STATE_PLAY_REMOTE_STORAGE_FILE \n");
    print_log("\n no handler for state = 0x%x, sockfd_type = %d\n", state, type);
    return Next::Slot;
  }
  // Slots in state 0 are left untouched.
  if (state > 0) {
    // Nothing will ever answer this slot again; logged once as it goes.
    print_log("\n no handler for state = 0x%x, sockfd_type = %d\n", state, type);
    CancelDeferredSend(slot);
    FreeSockInfo(slot);
  }
  return Next::Slot;
}

Next ScanSlot(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int index, uint64_t now) {
  const uint8_t type = slot->sockfd_type;
  // Listener and startup-notify slots never take part in the scan.
  if (slot->direction == DIRECTION_OSR_LISTENER || type == SOCKFD_TYPE_STARTUP_NOTIFY) return Next::Slot;

  int w = -1;
  if (type != SOCKFD_TYPE_AUTO_SEARCH) {
    // Every slot except the auto-search one must map to a window; one that does not is freed at
    // once.
    w = FindWindowNo(slot, slot->osr_id);
    if (w < 0) {
      print_log("\n Err - RetransmitCheck, Window_no < 0, sock type = %d, direction = %d, state = %d, channel type = "
                "%d. FreeSockInfo %p\n",
                type, slot->direction, slot->state, slot->ch_type, static_cast<void *>(slot));
      CancelDeferredSend(slot);
      FreeSockInfo(slot);
      return Next::Slot;
    }
    const INTERNAL_SOCK_T &win = windowInfo[w];
    // Playback and pre-setup windows are handed to the playback hook, except for slots still
    // locating the camera or querying its model. A hook result of 0 or less means that hook has
    // dealt with the slot.
    if (((win.win_mode & kWinModePlayback) != 0 || (win.win_flags & WIN_FLAG_PRE_SETUP) != 0) &&
        slot->state != STATE_LOCATE_CAMID && slot->state != STATE_QUERY_MODEL_ID) {
      if (g_hooks.RetransmitCheckForPlayback == nullptr) {
        if (LogRateLimit(&g_rate_hook, 1))
          print_log("\n RetransmitCheck - window %d: SD-card playback and pre-setup slots are not served here\n", w);
        return Next::Slot;
      }
      if (g_hooks.RetransmitCheckForPlayback(slot, w, now) <= 0) return Next::Slot;
    }
  }
  // 0: no sender armed a check on this slot, so nothing on it can be due.
  if (slot->next_tx_ms == 0 || now < slot->next_tx_ms) return Next::Slot;

  // The auto-search slot alternates between two steps. A nonzero count starts a search (unless one
  // is running) and zeroes the count without moving the timer, so the next scan sends the reply to
  // the OSR and rearms for 90 s with count 1.
  if (type == SOCKFD_TYPE_AUTO_SEARCH) {
    if (slot->reTx_cnt != 0) {
      if (g_hooks.GoAutoSearch != nullptr && !(g_hooks.AutoSearchRunning != nullptr && g_hooks.AutoSearchRunning()))
        g_hooks.GoAutoSearch();
      slot->reTx_cnt = 0;
    } else {
      if (g_hooks.SendAutoSearchReply2OSR != nullptr) g_hooks.SendAutoSearchReply2OSR();
      slot->next_tx_ms = now + kAutoSearchIntervalMs;
      slot->reTx_cnt = 1;
    }
    return Next::Slot;
  }
  if (slot->state == STATE_QUERY_MODEL_ID) {
    // With reTx_cnt 3, resends go out at counts 2 and 1, and the timeout handler runs at 0.
    --slot->reTx_cnt;
    if (slot->reTx_cnt > 0) {
      SlotSend(slot, slot->txMsg, slot->txMsg_len);
      slot->next_tx_ms = now + kModelQueryIntervalMs;
    } else {
      QueryModelID_TimeUp_Handler(slot);
    }
    return Next::Slot;
  }
  if (slot->state == STATE_LOCATE_CAMID) {
    // A locate that sent to no server at all times out at once.
    if (slot->locate_sent_mask == 0) {
      LocateCamIDNB_TimeUp_Handler(slot);
    } else {
      --slot->reTx_cnt;
      if (slot->reTx_cnt > 0)
        ReTryLocatingCamID(slot);
      else
        LocateCamIDNB_TimeUp_Handler(slot);
    }
    return Next::Slot;
  }
  if (type == SOCKFD_TYPE_TUNNEL) {
    if (g_hooks.TunnelSlotDue != nullptr) {
      g_hooks.TunnelSlotDue(table, slot, w, now);
    } else if (LogRateLimit(&g_rate_hook, 1)) {
      print_log("\n RetransmitCheck - tunnel slot %p: no tunnel service in this engine\n", static_cast<void *>(slot));
    }
    return Next::Slot;
  }
  // Only fast-connect media slots have timed work; other media slots are skipped.
  if (slot->state == STATE_MEDIA) {
    if (slot->fast_connect) FastConnectDue(slot, w, now);
    return Next::Slot;
  }
  if (slot->state == STATE_LOGGED_IN) return Next::Slot;
  // A slot with no saved datagram goes straight to its timeout action, even with resends left.
  if (slot->reTx_cnt > 0 && slot->txMsg_len != 0) {
    UdpResend(slot, w, index, now);
    return Next::Slot;
  }
  return Exhausted(table, slot, w, now);
}

}  // namespace

void RetransmitCheck(MULTI_SOCKFD_NAME *table) {
  // The same millisecond timestamp serves the deferred sends, the channel openings and every slot
  // of the scan.
  if (table == nullptr) return;
  const uint64_t now = gettime_ms();
  if (table == &Msockfd) {
    RunDeferredSends(now);
    RunChannelOpenings(now);
  }
  // Slots are visited in index order; an EndScan result stops the scan, leaving later slots for
  // the next call.
  for (int i = 0; i < kMaxSockSlots; ++i) {
    SOCKFD_INFO_NAME *slot = &table->sock[i];
    if ((slot->sock_flags & SOCK_FLAG_IN_USE) == 0) continue;
    if (ScanSlot(table, slot, i, now) == Next::EndScan) return;
  }
}

int RetryP2PChannel(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *failed, int window, bool start_tunnel,
                    const char *log_fmt) {
  // Returns -1 for a bad window or no failed slot, 1 when the window was closed, and 0 otherwise.
  if (window < 0 || window >= kMaxWindows || failed == nullptr) return -1;
  INTERNAL_SOCK_T &win = windowInfo[window];
  // The first retry sets SecondTry and clears ThirdTry; any later retry sets ThirdTry, which ends
  // further retries in UdpFallback.
  if (win.win_flags & kWinFlagSecondTry) {
    win.win_flags |= kWinFlagThirdTry;
  } else {
    win.win_flags |= kWinFlagSecondTry;
    win.win_flags &= static_cast<uint8_t>(~kWinFlagThirdTry);
  }
  // Channel type and fast login are copied out now, because the failed slot may be one of the
  // slots freed below.
  const uint8_t ch = failed->ch_type != 0 ? failed->ch_type : static_cast<uint8_t>(CHANNEL_VIDEO);
  const uint8_t fast_login = failed->fast_login;
  // Each pointer is cleared before its slot is freed. The media slot at index 1 is only cleared,
  // so its buffers stay allocated.
  for (int k : {0, 2, 3}) {
    SOCKFD_INFO_NAME *s = win.sock_info[k];
    win.sock_info[k] = nullptr;
    if (s != nullptr) {
      CancelDeferredSend(s);
      FreeSockInfo(s);
    }
  }
  if (SOCKFD_INFO_NAME *media = win.sock_info[1]) {
    win.sock_info[1] = nullptr;
    CancelDeferredSend(media);
    ClearSockInfoButDontFreeBuffers(media);
  }
  // A new OSR ID, so that late answers to the failed try cannot be taken for the new one.
  const uint32_t a = p2pc_rand(), b = p2pc_rand();
  // The new ID takes the low two bytes of each of two random numbers.
  win.osr_ids[0][0] = static_cast<uint8_t>(a);
  win.osr_ids[0][1] = static_cast<uint8_t>(a >> 8);
  win.osr_ids[0][2] = static_cast<uint8_t>(b);
  win.osr_ids[0][3] = static_cast<uint8_t>(b >> 8);
  const int rv = OpenP2PChannel(table, win.cam_id, win.cam_password, win.osr_ids[0], window, ch, win.cam_lan_ip,
                                fast_login, 0);
  if (LogOn(LOG_ERR) || LogOn(LOG_NAT)) print_log(log_fmt, rv);
  // An open result of -10 or -11 is final: the viewer gets a failed play reply and the window
  // closes.
  if (rv == -10 || rv == -11) {
    RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, window, kReasonConnectFailed, win.cam_id);
    CloseWindowInfo(static_cast<int8_t>(window));
    return 1;
  }
  if (!start_tunnel) return 0;
  // No second tunnel is started for a window already in tunnel or relay mode, or while its tunnel
  // slot is still resending.
  if (win.win_mode & (kWinModeTunnel | kWinModeRelayStarted)) return 0;
  if (SOCKFD_INFO_NAME *t = win.sock_info[4]; t != nullptr && t->reTx_cnt > 0) {
    printf("\n tttt cnt = %d\n", t->reTx_cnt);
    return 0;
  }
  StartRelayTunnel(table, window, ch);
  return 0;
}

// The whole table is replaced, so any member left null turns its path off.
void SetRetransmitHooks(const RetransmitHooks &hooks) { g_hooks = hooks; }
const RetransmitHooks &GetRetransmitHooks() { return g_hooks; }
