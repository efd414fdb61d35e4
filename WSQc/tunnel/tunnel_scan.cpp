// The resend scan of tunnel channels: keep-alives, resends and what a channel does once its
// resends are spent.
#include "tunnel/tunnel_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The end of a tunnel channel that timed out: STOP and CLOSE through its tunnel, the viewer told;
// when nothing can go out (or the tunnel is gone, so no confirmation will come) the window closes
// here.
void TunnelCloseSequence(SOCKFD_INFO_NAME *slot, int w) {
  RoadReplies().window_closed(w, false);
  bool sent = false;
  if (TunnelAlive(slot->tunnel_id)) {
    uint8_t stop[kTunnelHdrLen + kLongDatagramLen] = {};
    INTERNAL_SOCK_T &win = windowInfo[w];
    MakeNormalTunnelThreadPkt(stop, STOP_OP, win.cam_id, win.osr_ids[1], win.osr_ids[0]);
    stop[kTunnelHdrLen + 1] = kLongDatagramLen;
    WriteHeader(stop, slot, STOP_OP, slot->ch_type, 0);
    SendToThread(slot, stop, sizeof stop);
    sent = SendCloseThroughTunnel(slot, w) == 0;
  }
  if (!sent) {
    ReleaseTunnelByID(slot->tunnel_id, "RetransmitCheck, kill myself");
    CloseWindowInfo(static_cast<int8_t>(w));
  }
}

void TimeoutTail(SOCKFD_INFO_NAME *slot, int w) {
  if (LogOn(LOG_TUNNEL))
    print_log("\n Http Tunnel timeout, state = 0x%x, ch_type = %d, time = %s ***************\n", slot->state,
              slot->ch_type, TimeText().c_str());
  if (windowInfo[w].win_mode & kWinModeUdp) {
    // The UDP path won the race: only this tunnel attempt goes.
    ReleaseTunnelByID(slot->tunnel_id, "RetransmitCheck, kill myself but keep p2p connection");
    FreeSlot(slot);
    return;
  }
  TunnelCloseSequence(slot, w);
}

void KeepAliveDue(SOCKFD_INFO_NAME *slot, int w, uint64_t now) {
  --slot->reTx_cnt;
  if (slot->reTx_cnt > 0 && slot->keepaliveMsg_len > kTunnelHdrLen + 3) {
    const bool marker = slot->keepaliveMsg_len >= kTunnelHdrLen + 4 + 3 && slot->keepaliveMsg[kTunnelHdrLen] == kMarkerByte &&
                        slot->keepaliveMsg[kTunnelHdrLen + 1] == kMarkerByte &&
                        slot->keepaliveMsg[kTunnelHdrLen + 2] == kMarkerByte &&
                        slot->keepaliveMsg[kTunnelHdrLen + 3] == kMarkerByte;
    slot->keepaliveMsg[kTunnelHdrLen + (marker ? 4 : 0) + 2] = slot->keepaliveMsg_seq_no;
    if (LogOn(LOG_KEEPALIVE))
      print_log(slot->fast_connect ? "\n --> [%d] fast connect - keep alive(T) for Http Tunnel, sockInfo ka seq = %d, sock = "
                                     "%p, cnt = %d, state = 0x%x, time = %s\n"
                                   : "\n --> [%d] keep alive(T) for Http Tunnel, sockInfo ka seq = %d, sock = %p, cnt = %d, "
                                     "state = 0x%x, time = %s\n",
                w, slot->keepaliveMsg_seq_no, static_cast<void *>(slot), slot->reTx_cnt, slot->state,
                TimeText().c_str());
    SendToThread(slot, slot->keepaliveMsg, slot->keepaliveMsg_len);
    slot->next_tx_ms = now + kResendMs;
    return;
  }
  if (LogOn(LOG_KEEPALIVE | LOG_TUNNEL))
    print_log("\n Peer (Http Tunnel IP Cam) KEEP ALIVE time out, sock = %p, reTx_cnt = %d, time = %s~~~~~~~~~~~~~!\n",
              static_cast<void *>(slot), slot->reTx_cnt, TimeText().c_str());
  TunnelCloseSequence(slot, w);
}

// Settings jobs through a tunnel whose server never answered: the next server's tunnel service.
// True when a new slot took the queued request over.
bool NextJobServer(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot) {
  INTERNAL_SOCK_T &w7 = windowInfo[kJobWindow];
  const SlotCarry c = CarryOf(slot);
  const int count = ServerCount();
  for (;;) {
    w7.p2pd_index = static_cast<uint8_t>(w7.p2pd_index + 1);
    if (w7.p2pd_index >= count) return false;
    SOCKFD_INFO_NAME *s = OpenHttpTunnelChannle(table, w7.cam_id, nullptr, c.password, kJobWindow, CHANNEL_CONTROL,
                                                NewTunnelId(), HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                                HttpTunnelEstablishedCallBack_IPCsettings, ServerAt(w7.p2pd_index),
                                                kTunnelServicePortNo, P2PD_SERVER_MAGIC_ID, 0);
    if (s == nullptr) continue;
    if (!c.queued) return false;
    HandOver(c, s);
    FreeSlot(slot);
    return true;
  }
}

void ResendsSpent(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int w, uint64_t now) {
  const uint8_t state = slot->state;
  if (slot->control_state == STATE_HT_AUDIO_COMMAND) {
    RoadReplies().audio_status(slot, w, 0);
    slot->reTx_cnt = 20;
    slot->control_state = STATE_HT_KEEP_ALIVE;
    KeepAliveDue(slot, w, now);
    return;
  }
  if (state == STATE_HT_UPGRADE_IPCAM || state == STATE_HT_UPGRADE_STATUS) {
    const bool first = state == STATE_HT_UPGRADE_IPCAM;
    LookupReplies().upgrade_status(nullptr, first ? 26 : 27, w, nullptr, 0, first ? kReasonConnectFailed : kUpgradeTimeoutStatus,
                                   0);
    TunnelCloseSequence(slot, w);
    return;
  }
  if (state == STATE_HT_GET_ANY_SETTINGS2 || state == STATE_HT_SET_ANY_SETTINGS2) {
    // The camera acknowledged but never sent the result: as its UDP twin, the job fails.
    INTERNAL_SOCK_T &w7 = windowInfo[kJobWindow];
    RoadReplies().normal_reply(nullptr, &w7.req_addr, w7.any_reply_type, w7.window_no, 1, kReasonSettingsResultTimeout);
    JobEnd(slot);
    return;
  }
  if (const JobAnswerRow *row = JobAnswerRowOfState(state); row != nullptr && row->tunnel_state == state) {
    if (NextJobServer(table, slot)) return;
    // No server left: the job fails towards the viewer and ends with its tunnel and window 7.
    JobReply(row->reply, 1, row->unreachable);
    JobEnd(slot);
    return;
  }
  // Any other state: the server that holds the camera, on the web port, before giving up.
  INTERNAL_SOCK_T &win = windowInfo[w];
  const uint32_t holder = win.cam_register_info.p2pd_ip;
  if (holder != 0 && holder != ServerAt(win.p2pd_index)) {
    win.p2pd_index = static_cast<uint8_t>(win.p2pd_index + 1);
    const SlotCarry c = CarryOf(slot);
    SOCKFD_INFO_NAME *s = OpenHttpTunnelChannle(table, win.cam_id, nullptr, c.password, w, c.ch_type, NewTunnelId(),
                                                HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                                HttpTunnelRequestCallBack, holder, kHoldingServerPort,
                                                P2PD_SERVER_MAGIC_ID, 1);
    if (s != nullptr) {
      HandOver(c, s);
      if (s != slot) FreeSlot(slot);
      return;
    }
  }
  TimeoutTail(slot, w);
}

}  // namespace tunnel_detail

using namespace tunnel_detail;

// ---- The scan ------------------------------------------------------------------------------------

bool SendDueTunnelFileList(SOCKFD_INFO_NAME *slot) {
  const int i = slot != nullptr ? SlotIndex(&Msockfd, slot) : -1;
  if (i < 0 || !g_file_list[i].armed) return false;
  const FileListWait f = g_file_list[i];
  g_file_list[i].armed = false;
  // A slot reused by another connection since the pause began must not ask for a list.
  if (memcmp(f.osr_id, slot->osr_id, 4) != 0) return false;
  if (g_owners.send_playback_cmd != nullptr)
    g_owners.send_playback_cmd(f.window, f.command, "all_file_names", STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES);
  else if (LogRateLimit(&g_rate_owner))
    print_log("\n SD-card playback through a tunnel has no handler in this engine\n");
  return true;
}

void TunnelSlotDue(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, uint64_t now_ms) {
  if (table == nullptr || slot == nullptr || window < 0 || window >= kMaxWindows) return;
  if (SendDueTunnelFileList(slot)) return;
  const uint8_t state = slot->state;
  if (state == STATE_HT_KEEP_ALIVE ||
      (state == STATE_HT_MEDIA && slot->fast_connect && slot->control_state == STATE_HT_KEEP_ALIVE)) {
    KeepAliveDue(slot, window, now_ms);
    return;
  }
  if (state == STATE_HT_CLOSE) {
    // The close waits for the tunnel thread's confirmation. It is sent again while the tunnel
    // lives; a tunnel that is gone confirms nothing, and neither will one silent through every
    // resend: the window ends here rather than hold its slots for good.
    if (TunnelAlive(slot->tunnel_id) && slot->reTx_cnt > 0 && slot->txMsg_len > 0) {
      --slot->reTx_cnt;
      SendToThread(slot, slot->txMsg, slot->txMsg_len);
      slot->next_tx_ms = now_ms + kResendMs;
      return;
    }
    if (LogOn(LOG_TUNNEL)) print_log("\n [%d] close through the tunnel never confirmed, window closed\n", window);
    ReleaseTunnelByID(slot->tunnel_id, "RetransmitCheck, close unconfirmed");
    CloseWindowInfo(static_cast<int8_t>(window));
    return;
  }
  if (state == STATE_HT_MEDIA && (!slot->fast_connect || slot->control_state == STATE_HT_CLOSE)) return;
  if (slot->reTx_cnt > 0 && slot->txMsg_len > 0) {
    --slot->reTx_cnt;
    if (LogOn(LOG_TUNNEL) && LogRateLimit(&g_rate_timeout))
      print_log("\n \t\treSEND pkt for Http Tunnel, sock = %p, cnt = %d, state = 0x%x, tiime = %s\n",
                static_cast<void *>(slot), slot->reTx_cnt, state, TimeText().c_str());
    SendToThread(slot, slot->txMsg, slot->txMsg_len);
    if (state == STATE_HT_PLAY && slot->txMsg_len > 5 && slot->txMsg[5] == PLAY_MOBILE_REQ_OP)
      SendToThread(slot, slot->txMsg, slot->txMsg_len);
    slot->next_tx_ms = now_ms + kResendMs;
    return;
  }
  ResendsSpent(table, slot, window, now_ms);
}
