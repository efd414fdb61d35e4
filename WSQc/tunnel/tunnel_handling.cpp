/*
 * Runs the engine side of the HTTP tunnel route: ProcessTunnelThreadPkt moves a tunnel slot
 * through its states on each answer the tunnel thread sends back, and the tunnel_detail helpers
 * build the next request, put the 10-byte loopback header in front and send it to the thread's
 * port. CommonSend is the shared send step: it arms the slot's keep-alive or step resends and
 * keeps a copy in the slot for them, while FailStep, JobEnd and BackToKeepAlive end a step or park
 * the slot. When a tunnel server fails, NextServerTunnel tries the next rendezvous server and
 * hands the slot's queued request over through CarryOf and HandOver. InstallTunnelHandling writes
 * the route's functions into the engine's hook tables, and UninstallTunnelHandling clears only the
 * entries that still point at them.
 */
#include "tunnel/tunnel_handling.h"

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

// One per kind of log message, each passed by address to LogRateLimit.
const char g_rate_short = 0, g_rate_osr = 0, g_rate_op = 0, g_rate_timeout = 0, g_rate_owner = 0,
           g_rate_no_thread = 0;

// Owner entries of the route; InstallTunnelHandling fills send_playback_cmd only while it is
// empty.
TunnelOwners g_owners{};

// File-list wait of each socket slot, indexed like Msockfd; FreeSlot and UninstallTunnelHandling
// clear its armed flag.
FileListWait g_file_list[kMaxSockSlots];

// Raw records (0xD1, 0xD2, relay answers read through Holds are camera datagrams).
bool RawHolds(int len, int pos) { return len > pos; }

// True, after a rate-limited log, when the datagram does not reach byte pos; callers then drop it.
bool DroppedShort(int len, int pos, const char *what) {
  if (Holds(len, pos)) return false;
  if (LogRateLimit(&g_rate_short)) print_log("\n Err - ProcessTunnelThreadPkt - %s of %d bytes is too short, dropped\n", what, len);
  return true;
}

bool IsZero(const uint8_t *p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// memcpy avoids an unaligned read and keeps the four bytes in network order.
uint32_t ReadNetIp(const uint8_t *p) {
  uint32_t ip;
  memcpy(&ip, p, 4);
  return ip;
}

// Goes through the generic function-pointer type void (*)(); converting a function pointer to
// another function-pointer type and back gives the original pointer, so Loaded(Stored(cb)) == cb.
TunnelCallback Stored(TunnelCb cb) {
  return reinterpret_cast<TunnelCallback>(reinterpret_cast<void (*)()>(cb));
}
TunnelCb Loaded(TunnelCallback s) { return reinterpret_cast<TunnelCb>(reinterpret_cast<void (*)()>(s)); }

// The resolved list (p2pd_dn_ip) is used while no server IPs are configured; the count is clamped
// to 0 .. kRendezvousServers so ServerAt indexes stay in range.
int ServerCount() {
  const bool use_dn = p2pd_ip_count.load() == 0;
  const int n = use_dn ? p2pd_dn_ip_cnt.load() : p2pd_ip_count.load();
  return std::clamp(n, 0, kRendezvousServers);
}
// Same list choice as ServerCount; 0 for an index out of range.
uint32_t ServerAt(int i) {
  if (i < 0 || i >= kRendezvousServers) return 0;
  return p2pd_ip_count.load() == 0 ? p2pd_dn_ip[i].load() : p2pd_ip[i].load();
}

// By the slot first; only when no window holds the slot is the OSR ID searched.
int WindowOf(SOCKFD_INFO_NAME *slot, const uint8_t *osr) {
  const int w = FindWindowNo(slot, nullptr);
  if (w >= 0) return w;
  return FindWindowNo(nullptr, osr);
}

sockaddr_in TunnelThreadAddress() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(TUNNEL_THREAD_LISTEN_PORT.load());
  return a;
}

int SendToThread(SOCKFD_INFO_NAME *slot, const uint8_t *data, int len) {
  // Null slot or no socket: -1, nothing sent.
  if (slot == nullptr || slot->sockfd <= 0) return -1;
  // A tunnel link sends only while the thread it was aimed at still holds that port: once the
  // thread has ended, the port may be any other process's.
  if (slot->direction == DIRECTION_TUNNEL &&
      (slot->peer_addr.sin_port == 0 || slot->peer_addr.sin_port != TunnelThreadAddress().sin_port)) {
    if (LogRateLimit(&g_rate_no_thread))
      print_log("\n Err - tunnel link of window %d not sent: no tunnel thread holds its port\n",
                FindWindowNo(slot, nullptr));
    return -1;
  }
  // sendto's count, or -1; callers count the send good only when it equals len.
  return static_cast<int>(sendto(slot->sockfd, data, static_cast<size_t>(len), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr));
}

// tunnel_hdr_write is given exactly 10 bytes, so it cannot refuse; byte 4 is the thread magic 0x22
// and srv_magic is the slot's server magic.
void WriteHeader(uint8_t *buf, const SOCKFD_INFO_NAME *slot, uint8_t op, uint8_t ch, uint8_t fc) {
  TUNNEL_THREAD_PKT_HDR_T h{};
  h.tunnel_id = slot->tunnel_id;
  h.id = kTunnelThreadMagic;
  h.op = op;
  h.ch_type = ch;
  h.srv_magic = slot->magic_id;
  h.fc = fc;
  tunnel_hdr_write(buf, kTunnelHdrLen, &h);
}

// A camera packet behind the header, with the slot's next sequence byte.
void Build(uint8_t *buf, SOCKFD_INFO_NAME *slot, uint8_t op, const uint8_t *cam, const uint8_t *osr,
           const uint8_t *media) {
  // The camera packet starts at buf + 10, so its sequence byte (packet byte 2) is buf[12]; the
  // slot's counter is raised first and wraps from 255 to 0.
  MakeNormalTunnelThreadPkt(buf, op, cam, osr, media);
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  buf[kTunnelHdrLen + 2] = slot->seq_no;
}

// The common send step: header, keep-alive copy or resend arming, the send.
int CommonSend(SOCKFD_INFO_NAME *slot, uint8_t *buf, int len, uint8_t rx_op, uint8_t ch, uint8_t fc) {
  // Byte 5 is the op MakeNormalTunnelThreadPkt put in the header; WriteHeader then fills the rest
  // of bytes 0..9.
  const uint8_t op = buf[5];
  WriteHeader(buf, slot, op, ch, fc);
  const uint64_t now = gettime_ms();
  // Only the first keep-alive request is stored, with 20 resends at the keep-alive interval; later
  // ones are sent without touching the stored copy.
  if (op == KEEP_ALIVE_REQ_OP && slot->keepaliveMsg_len == 0 && len <= static_cast<int>(sizeof slot->keepaliveMsg)) {
    memcpy(slot->keepaliveMsg, buf, static_cast<size_t>(len));
    slot->keepaliveMsg_len = static_cast<uint8_t>(len);
    slot->keepaliveMsg_seq_no = buf[kTunnelHdrLen + 2];
    slot->reTx_cnt = 20;
    slot->next_tx_ms = now + kKeepAliveMs;
  } else if (rx_op != KEEP_ALIVE_RESP_OP) {
    slot->reTx_cnt = 10;
    slot->next_tx_ms = now + kStepResendMs;
    if (len < kTxMsgSize) {
      memcpy(slot->txMsg, buf, static_cast<size_t>(len));
      slot->txMsg_len = static_cast<uint16_t>(len);
    } else {
      print_log("\n Err - txMsg buffer not enough! need %d bytes space\n", len);
    }
  }
  int r = SendToThread(slot, buf, len);
  // A play request in STATE_HT_PLAY goes out twice; only the second send's count decides the
  // result.
  if (slot->state == STATE_HT_PLAY && op == PLAY_MOBILE_REQ_OP) r = SendToThread(slot, buf, len);
  if (r != len) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessTunnelThreadPkt send failed!\n");
    return TUNNEL_PKT_SEND_FAILED;
  }
  return TUNNEL_PKT_DONE;
}

// With no window it only logs. With a window: a positive reason becomes a play failure reply
// carrying the camera ID of the answer (or the window's when the answer is too short), reason 0 a
// window-closed reply, and the window is closed. Always TUNNEL_PKT_FAILED.
int FailStep(SOCKFD_INFO_NAME *slot, int w, int reason, const uint8_t *pkt, int len, const char *label, int rv) {
  (void)slot;
  if (w < 0) {
    if (LogOn(LOG_TUNNEL)) print_log("\n Err - ProcessTunnelThreadPkt - failed %s. can't find window no\n", label);
    return TUNNEL_PKT_FAILED;
  }
  if (LogOn(LOG_TUNNEL)) print_log("\n Err - ProcessTunnelThreadPkt - failed %s! window no = %d, rv = %d\n", label, w, rv);
  if (LogOn(LOG_CHANNEL | LOG_WINDOW | LOG_KEEPALIVE))
    print_log("\n Disconnect window %d, time = %s. rv = %d\n", w, TimeText().c_str(), rv);
  if (reason > 0) {
    const uint8_t *cam = Holds(len, kCamIdPos + 2) ? pkt + kCamIdPos : windowInfo[w].cam_id;
    RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, static_cast<uint8_t>(reason), cam);
  } else {
    RoadReplies().window_closed(w, false);
  }
  CloseWindowInfo(static_cast<int8_t>(w));
  return TUNNEL_PKT_FAILED;
}

// A one-shot job's reply has gone out: its tunnel and window 7 go.
int JobEnd(SOCKFD_INFO_NAME *slot) {
  if (LogOn(LOG_TUNNEL))
    print_log("\n KK ReleaseTunnel sock[settings] = %p, tunnel = %p, tunnelID = 0x%x\n", static_cast<void *>(slot),
              nullptr, slot->tunnel_id);
  ReleaseTunnelByID(slot->tunnel_id, "ProcessTunnelThreadPkt, closeTunnelForSettingsWindowNumAndReturn0");
  CloseWindowInfo(kJobWindow);
  return TUNNEL_PKT_DONE;
}

// Answers to the requester address kept in the job window.
void JobReply(unsigned type, uint8_t failed, uint8_t reason) {
  INTERNAL_SOCK_T &w7 = windowInfo[kJobWindow];
  RoadReplies().normal_reply(nullptr, &w7.req_addr, type, w7.window_no, failed, reason);
}

// The slot waits in keep-alive, next send one keep-alive interval from now, with `resends` resends
// armed.
void BackToKeepAlive(SOCKFD_INFO_NAME *slot, int resends) {
  slot->state = STATE_HT_KEEP_ALIVE;
  slot->reTx_cnt = resends;
  slot->next_tx_ms = gettime_ms() + kKeepAliveMs;
}

// Snapshot of the slot taken before it is replaced; queued means SOCK_FLAG_TUNNEL was set, and the
// password copy is always terminated.
SlotCarry CarryOf(const SOCKFD_INFO_NAME *slot) {
  SlotCarry c{};
  c.queued = (slot->sock_flags & SOCK_FLAG_TUNNEL) != 0;
  memcpy(c.tx, slot->txMsg, sizeof c.tx);
  c.tx_len = slot->txMsg_len;
  memcpy(c.password, slot->cam_password, sizeof c.password);
  c.password[kSlotPasswordSize - 1] = '\0';
  c.ch_type = slot->ch_type;
  c.magic_id = slot->magic_id;
  c.fast_connect = slot->fast_connect;
  c.state = slot->state;
  c.cb = slot->tunnel_cb;
  return c;
}
// Only a queued request moves: the flag and the whole txMsg with its length; the other carried
// fields are for the caller.
void HandOver(const SlotCarry &c, SOCKFD_INFO_NAME *to) {
  if (to == nullptr || !c.queued) return;
  to->sock_flags |= SOCK_FLAG_TUNNEL;
  memcpy(to->txMsg, c.tx, sizeof to->txMsg);
  to->txMsg_len = c.tx_len;
}

// Walks the rendezvous servers from the window's index on and opens a tunnel on the first that
// takes it. The new slot, or null when no server is left.
SOCKFD_INFO_NAME *NextServerTunnel(MULTI_SOCKFD_NAME *table, const uint8_t *cam, int w, const SlotCarry &c, uint8_t ch,
                                   uint8_t state, TunnelCb cb, uint8_t magic, uint8_t relay_first) {
  // One new tunnel ID serves every server tried in this walk.
  INTERNAL_SOCK_T &win = windowInfo[w];
  const uint32_t id = NewTunnelId();
  const int count = ServerCount();
  for (;;) {
    // The index is raised before each try, so the walk starts after the server just failed: index
    // 0 with 3 servers tries 1, then 2, then returns null.
    win.p2pd_index = static_cast<uint8_t>(win.p2pd_index + 1);
    if (win.p2pd_index >= count) return nullptr;
    SOCKFD_INFO_NAME *s = OpenHttpTunnelChannle(table, cam, nullptr, c.password, w, ch, id, HTTP_TUNNEL_CREATE_REQ_OP,
                                                state, cb, ServerAt(win.p2pd_index), kTunnelServicePortNo, magic,
                                                relay_first);
    if (s != nullptr) {
      HandOver(c, s);
      return s;
    }
  }
}

// The failure reply of a job whose request waited in a slot's txMsg (its opcode at byte 13),
// or the play failure when it was none.
void NoServerLeft(const SlotCarry &c, int w, const uint8_t *cam) {
  // Byte 13 is the opcode of the camera packet behind the 10-byte header (10 + 3).
  const uint8_t job = c.tx_len > 13 ? c.tx[13] : 0;
  // A row is looked up only for a queued request; with a row the job gets a failure reply with the
  // row's unreachable reason.
  const JobAnswerRow *row = c.queued ? JobAnswerRowOfRequest(job) : nullptr;
  if (row != nullptr) {
    JobReply(row->reply, 1, row->unreachable);
    return;
  }
  // No job row: the window gets the play failure kReasonNoServerLeft.
  RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonNoServerLeft, cam);
}

void MarkServerAnswered(int w) {
  // Windows out of range are ignored.
  if (w >= 0 && w < kMaxWindows) windowInfo[w].tunnel_server_answered = 1;
}

// True only when the window had no registration reply and no tunnel server answer; false for a
// window out of range.
bool NoServerAnswered(int w) {
  if (w < 0 || w >= kMaxWindows) return false;
  const INTERNAL_SOCK_T &win = windowInfo[w];
  return win.cam_register_info.replied_cnt == 0 && win.tunnel_server_answered == 0;
}

// Binds a fresh UDP socket to `ip` at a random port, moving on after each failure.
int BindLinkSocket(uint32_t ip_net, const char *label, const char *fail_fmt, const char *give_up) {
  // p2pc_rand() % 64510 is 0..64509, so the first port is 1025..65534.
  uint16_t port = static_cast<uint16_t>(p2pc_rand() % 64510 + 1025);
  for (int tries = 1;; ++tries) {
    const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, label);
    // -10 when a socket cannot be opened at all.
    if (fd <= 0) return -10;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip_net;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    if (LogOn(LOG_NAT)) print_log(fail_fmt, port, -1, errno);
    SVCloseSockFD(fd);
    // After kLinkBindTries failed binds: -1, every tried socket closed.
    if (tries >= kLinkBindTries) {
      if (LogOn(LOG_ERR)) print_log("%s", give_up);
      return -1;
    }
    // Next port, wrapping from 65535 back to 1025.
    port = static_cast<uint16_t>(port == 65535 ? 1025 : port + 1);
  }
}

// The slot's file-list wait is disarmed before the slot is freed.
void FreeSlot(SOCKFD_INFO_NAME *slot) {
  const int i = SlotIndex(&Msockfd, slot);
  if (i >= 0) g_file_list[i].armed = false;
  FreeSockInfo(slot);
}

// The window turned out reachable over UDP: a callback releases its tunnel and frees its slot.
// True when it did (the callback then ends with 0).
bool UdpWonAlready(SOCKFD_INFO_NAME *slot, int w, const char *reason) {
  // False, slot untouched, when the window is not in UDP mode or its tunnel is already gone; else
  // the tunnel is released and the slot freed.
  if (w < 0 || (windowInfo[w].win_mode & kWinModeUdp) == 0) return false;
  if (LogOn(LOG_TUNNEL))
    print_log("\n [%s:%d] [%d] Tunnel is no longer needed due to p2p_connected already. disconnect it now!\n",
              "TunnelCallback", __LINE__, w);
  if (!TunnelAlive(slot->tunnel_id)) return false;
  ReleaseTunnelByID(slot->tunnel_id, reason);
  FreeSlot(slot);
  return true;
}

// The raw record must hold all four OSR bytes at kRelayOsrPos and match the slot's OSR ID;
// otherwise fmt is logged, rate-limited.
bool OsrMatches(const uint8_t *dgram, unsigned len, const SOCKFD_INFO_NAME *slot, const char *fmt) {
  if (RawHolds(static_cast<int>(len), kRelayOsrPos + 3) && memcmp(dgram + kRelayOsrPos, slot->osr_id, 4) == 0)
    return true;
  if (LogRateLimit(&g_rate_osr) && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("%s", fmt);
  return false;
}

// CLOSE_OP through the slot's tunnel (marker form on a fast-connect channel 1); the slot waits in
// 163 for the tunnel thread's confirmation.
int SendCloseThroughTunnel(SOCKFD_INFO_NAME *slot, int w) {
  // The sequence is raised once for either form. The marker form is four marker bytes, then an
  // inner packet carrying the slot's OSR ID at bytes 9..12 and again at 13..16; the long form
  // takes the window's OSR IDs, its media OSR ID by channel, and byte 1 set to kLongDatagramLen.
  // The header's fc is set only in the marker form.
  INTERNAL_SOCK_T &win = windowInfo[w];
  uint8_t buf[kTunnelHdrLen + kLongDatagramLen] = {};
  int len;
  const bool media = slot->fast_connect && slot->ch_type == CHANNEL_VIDEO;
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  if (media) {
    uint8_t *form = buf + kTunnelHdrLen;
    memset(form, kMarkerByte, 4);
    uint8_t *m = form + 4;
    m[0] = static_cast<uint8_t>(p2pc_rand());
    m[1] = kControlOverMediaInnerLen;
    m[2] = slot->seq_no;
    m[3] = CLOSE_OP;
    m[4] = 1;
    m[5] = SENDER_ENGINE;
    memcpy(m + 6, win.cam_id, 3);
    memcpy(m + 9, slot->osr_id, 4);
    memcpy(m + 13, slot->osr_id, 4);
    len = kTunnelHdrLen + kControlOverMediaLen;
  } else {
    MakeNormalTunnelThreadPkt(buf, CLOSE_OP, win.cam_id, win.osr_ids[1],
                              slot->ch_type == CHANNEL_CONTROL ? win.osr_ids[1] : win.osr_ids[0]);
    buf[kTunnelHdrLen + 1] = kLongDatagramLen;
    buf[kTunnelHdrLen + 2] = slot->seq_no;
    len = kTunnelHdrLen + kLongDatagramLen;
  }
  WriteHeader(buf, slot, CLOSE_OP, slot->ch_type, media ? slot->fast_connect : 0);
  // The datagram is kept for 3 resends after kResendMs; both state and control_state become
  // STATE_HT_CLOSE. 0 only when the whole datagram went out.
  memcpy(slot->txMsg, buf, static_cast<size_t>(len));
  slot->txMsg_len = static_cast<uint16_t>(len);
  slot->state = STATE_HT_CLOSE;
  slot->control_state = STATE_HT_CLOSE;
  slot->reTx_cnt = 3;
  slot->next_tx_ms = gettime_ms() + kResendMs;
  const int r = SendToThread(slot, buf, len);
  return r == len ? 0 : -1;
}

}  // namespace tunnel_detail

using namespace tunnel_detail;

// ---- The state machine ---------------------------------------------------------------------------

int ProcessTunnelThreadPkt(MULTI_SOCKFD_NAME *table, int slotIndex, uint8_t *dgram, int len, sockaddr_in *from,
                           socklen_t fromLen, int expectedOp) {
  (void)fromLen;
  // At least 6 bytes, since pkt[5] is read below.
  if (table == nullptr || dgram == nullptr || slotIndex < 0 || slotIndex >= kMaxSockSlots || len < 6)
    return TUNNEL_PKT_DROPPED;
  SOCKFD_INFO_NAME *slot = &table->sock[slotIndex];
  uint8_t *pkt = dgram;
  // Control answers of a fast-connect channel come behind the media marker.
  if (len >= 10 && pkt[0] == kMarkerByte && pkt[1] == kMarkerByte && pkt[2] == kMarkerByte && pkt[3] == kMarkerByte) {
    pkt += 4;
    len -= 4;
  }
  // Window by slot, else by the slot's OSR ID; -1 when neither is found.
  const int w = FindWindowNo(slot, slot->osr_id);
  const uint8_t op = pkt[3];
  const uint8_t state = slot->state;
  if (LogOn(LOG_TUNNEL))
    print_log("\n in ProcessTunnelThreadPkt, rxOP = 0x%x, state = 0x%x, fc = %d\n", op, state, slot->fast_connect);

  // CLOSE_OP is taken in any state, before the expected-op check.
  if (op == CLOSE_OP) return OnClose(slot, w, pkt, len);
  // kAnyOpcode lets every op through; otherwise a different op is left to the caller.
  if (op != expectedOp && expectedOp != kAnyOpcode) {
    if (LogRateLimit(&g_rate_op) && LogOn(LOG_TUNNEL))
      print_log("\n\t\t ProcessTunnelThreadPkt, state = 0x%x, recvd 0x%x op, but we expect 0x%x, ch = %d\n", state, op,
                expectedOp, slot->ch_type);
    return TUNNEL_PKT_OTHER_OP;
  }
  if (LogOn(LOG_TUNNEL)) {
    print_log("\n\t P2Pc <-- 0x%x op, sock = %p, state = 0x%x, ch = %d %s\n", op, static_cast<void *>(slot), state,
              slot->ch_type, TimeText().c_str());
    if (w < 0)
      print_log("\n[%s:%d] Error, P2Pc <-- 0x%x op, sock = %p, state = 0x%x, ch = %d %s\n", "ProcessTunnelThreadPkt",
                __LINE__, op, static_cast<void *>(slot), state, slot->ch_type, TimeText().c_str());
  }
  // Every step below reads the camera ID and OSR ID of the answer.
  const bool record = state == STATE_CREATE_HTTP_TUNNEL;
  // The creation record is checked by its own rule below.
  if (!record && DroppedShort(len, kOsrPos + 3, "answer")) return TUNNEL_PKT_DROPPED;

  switch (state) {
    case STATE_CREATE_HTTP_TUNNEL: {
      // The tunnel thread's answer is the creation record, 40 bytes, from the thread itself.
      if (len < kHttpRelayFormatLen || pkt[5] != kTunnelThreadMagic) {
        if (LogRateLimit(&g_rate_short)) print_log("\n Err - tunnel creation answer of %d bytes dropped\n", len);
        return TUNNEL_PKT_DROPPED;
      }
      // Only tunnels through a rendezvous server (0x99) count as an answer for the window; the
      // slot's callback picks the next step.
      if (op == HTTP_TUNNEL_CREATE_OK_OP) {
        if (slot->magic_id == P2PD_SERVER_MAGIC_ID) MarkServerAnswered(w);
        TunnelCb cb = SlotTunnelCallback(slot);
        return cb != nullptr ? cb(table, pkt, static_cast<unsigned>(len), slot) : TUNNEL_PKT_DONE;
      }
      // Any other op in this state, 0xD2 included, goes to the failure step.
      return StepCreateFailed(table, slot, w, pkt, len);
    }
    case STATE_HT_WAIT_38: {
      // Every answer in this state goes to the callback; with none it is just done.
      TunnelCb cb = SlotTunnelCallback(slot);
      return cb != nullptr ? cb(table, pkt, static_cast<unsigned>(len), slot) : TUNNEL_PKT_DONE;
    }
    case STATE_HT_PORT_INFO_REQ:
      if (op == PORT_INFO_RESP_OP) return StepPort(slot, pkt, len);
      // Any op other than PORT_INFO_RESP_OP is taken as a rejection.
      print_log("\n Err - STATE_HT_PORT_INFO_REQ. rx PORT_QUERY_REJECT_OP\n");
      return FailStep(slot, w, kReasonPortQueryRejected, pkt, len, "label", -1);
    case STATE_HT_TRY:
      return StepTry(slot, w, pkt, len);
    case STATE_HT_USE: {
      if (op == FAIL_OP) {
        print_log("\n STATE_HT_USE FAIL_OP !!!\n");
        return FailStep(slot, w, kReasonCameraRefused, pkt, len, "label", -1);
      }
      // Any answer other than FAIL_OP leads to login, with the camera ID taken from the answer.
      uint8_t out[kStepLen];
      Build(out, slot, LOGIN_REQ_OP, pkt + kCamIdPos, slot->osr_id);
      slot->state = STATE_HT_LOGIN;
      return CommonSend(slot, out, kStepLen, op, slot->ch_type, slot->fast_connect);
    }
    case STATE_HT_LOGIN:
      return StepLogin(slot, w, pkt, len);
    case STATE_HT_DIGEST:
      return StepDigest(table, slot, w, pkt, len, op);
    case STATE_HT_CONTROL:
      if (op == FAIL_OP) {
        print_log("\n STATE_HT_CONTROL FAIL_OP!\n");
        return FailStep(slot, w, 0, pkt, len, "label", -1);
      }
      return StepControl(slot, w, pkt, len);
    case STATE_HT_PLAY:
    case STATE_HT_PLAY_STORAGE:
      if (op == CONF_OP) return StepPlay(slot, w, pkt, len);
      if (op == LOGIN_FAIL_OP) {
        print_log("\n Err - STATE_HT_PLAY. rx LOGIN_FAIL_OP\n");
        return FailStep(slot, w, kReasonLoginFailed, pkt, len, "label", -1);
      }
      print_log("\n STATE_HT_PLAY FAILED!!! NOOOOOOO~~\n");
      return FailStep(slot, w, kReasonCameraRefused, pkt, len, "label", -1);
    case STATE_HT_STOP:
      // As on a direct path: the stop is confirmed, the camera is told to close, and the window
      // closes on the tunnel thread's confirmation of that close.
      if (w < 0) return TUNNEL_PKT_NO_WINDOW;
      // When the close cannot be sent, the tunnel is released and the window closed at once.
      if (SendCloseThroughTunnel(slot, w) != 0) {
        ReleaseTunnelByID(slot->tunnel_id, "ProcessTunnelThreadPkt, stop");
        CloseWindowInfo(static_cast<int8_t>(w));
      }
      return TUNNEL_PKT_DONE;
    case STATE_HT_PAUSE:
    case STATE_HT_RESUME:
    case STATE_HT_WAIT_129:
      // The answer ends the step; the slot returns to keep-alive with 5 resends.
      BackToKeepAlive(slot, 5);
      return TUNNEL_PKT_DONE;
    case STATE_HT_CLOSE:
      // Only the tunnel thread's own confirmation says that the close went into the tunnel. The
      // camera's answer to the stop before it can overtake the close still queued for the thread,
      // and ending the tunnel on it would drop that close.
      if (pkt[5] != SENDER_TUNNEL) return TUNNEL_PKT_DONE;
      return StepClose(slot, w);
    case STATE_HT_KEEP_ALIVE:
      return StepKeepAlive(slot, w, pkt, op);
    case STATE_HT_SET_SETTINGS:
    case STATE_HT_GET_SETTINGS:
    case STATE_HT_GET_IR_SETTINGS:
    case STATE_HT_SET_IR_SETTINGS:
    case STATE_HT_SET_3GPP_SETTINGS:
    case STATE_HT_GET_3GPP_SETTINGS:
      return StepJob(slot, pkt, len, op);
    case STATE_HT_QUERY_STATUS:
      // No step of the engine enters this state; an answer here is not echoed anywhere.
      if (LogRateLimit(&g_rate_op)) print_log("\n ProcessTunnelThreadPkt - op 0x%x in state 0x%x ignored\n", op, state);
      return TUNNEL_PKT_DONE;
    case STATE_HT_WAIT_132:
      // Bit 0 of byte 18 is the recording flag, 0 when the answer is shorter.
      RoadReplies().md_recording(slot, road_msg::kMdRecordingInd, w, 0, Holds(len, 18) ? (pkt[18] & 1) : 0);
      BackToKeepAlive(slot, 5);
      return TUNNEL_PKT_DONE;
    case STATE_HT_WAIT_136:
    case STATE_HT_WAIT_138: {
      BackToKeepAlive(slot, 5);
      const P2PMsgOwners &owners = P2PMsgOwnerHooks();
      if (owners.patrol_reply != nullptr)
        owners.patrol_reply(pkt, len, state == STATE_HT_WAIT_136 ? 34 : 36, slot);
      else if (LogRateLimit(&g_rate_owner))
        print_log("\n patrol answer through a tunnel has no handler in this engine\n");
      return TUNNEL_PKT_DONE;
    }
    case STATE_HT_UPGRADE_IPCAM:
    case STATE_HT_UPGRADE_STATUS:
      return StepUpgrade(slot, w, pkt, len, op);
    case STATE_HT_GET_ANY_SETTINGS:
    case STATE_HT_SET_ANY_SETTINGS:
    case STATE_HT_GET_ANY_SETTINGS2:
    case STATE_HT_SET_ANY_SETTINGS2:
      return StepAny(slot, pkt, len, op);
    case STATE_HT_AUDIO_COMMAND:
      // Audio counts as on only for AUDIO_ON_IND_OP; control_state also returns to keep-alive.
      RoadReplies().audio_status(slot, w, op == AUDIO_ON_IND_OP ? 1 : 0);
      BackToKeepAlive(slot, 5);
      slot->control_state = STATE_HT_KEEP_ALIVE;
      return TUNNEL_PKT_DONE;
    case STATE_HT_DEL_SDCARD_FILE:
      // Answered as on a direct path, by the SD-card handler.
      if (Handlers().HandlePlaybackPkt != nullptr)
        Handlers().HandlePlaybackPkt(slot, pkt, len, from, DEL_SDCARD_FILE_RESP_OP);
      else if (LogRateLimit(&g_rate_owner))
        print_log("\n SD-card delete answer through a tunnel has no handler in this engine\n");
      return TUNNEL_PKT_DONE;
    // States without a step are logged and the datagram counted as handled.
    default:
      if (LogRateLimit(&g_rate_op)) print_log("\n ProcessTunnelThreadPkt - no step for state 0x%x\n", state);
      return TUNNEL_PKT_DONE;
  }
}

// ---- Installation ----------------------------------------------------------------------------------

// Installs the tunnel route's entries: the slot-release hook (SockTableHooks), tunnel starts
// (ChannelOpenHooks), the tunnel slots' scan (RetransmitHooks), relay assignments
// (P2PMsgOwners), the online check's tunnels (OnlineTunnelOps) and the SD-card command sender
// (TunnelOwners). Run calls it through InstallTunnelService; tests call it directly.
void InstallTunnelHandling() {
  // Each table is read, one entry replaced and written back, so its other entries stay as they
  // were.
  SockTableHooks sh = GetSockTableHooks();
  sh.release_tunnel = ReleaseHook;
  SetSockTableHooks(sh);
  ChannelOpenHooks ch = GetChannelOpenHooks();
  ch.OpenHttpTunnelChannle = OpenTunnelHook;
  SetChannelOpenHooks(ch);
  RetransmitHooks rh = GetRetransmitHooks();
  rh.TunnelSlotDue = TunnelSlotDue;
  rh.SendDueTunnelFileList = SendDueTunnelFileList;
  SetRetransmitHooks(rh);
  P2PMsgOwnerHooks().relay_assignment = OnRelayAssignment;
  OnlineTunnelOps ops;
  ops.open = OnlineOpen;
  ops.write = OnlineWrite;
  ops.read = OnlineRead;
  ops.release = OnlineRelease;
  SetOnlineTunnelOps(ops);
  // A sender installed before is kept.
  if (g_owners.send_playback_cmd == nullptr) g_owners.send_playback_cmd = SendPlaybackCMD2IPC;
}

// Each entry is cleared only while it still points at this route's function, so hooks installed by
// others stay.
void UninstallTunnelHandling() {
  ChannelOpenHooks ch = GetChannelOpenHooks();
  if (ch.OpenHttpTunnelChannle == OpenTunnelHook) ch.OpenHttpTunnelChannle = nullptr;
  SetChannelOpenHooks(ch);
  RetransmitHooks rh = GetRetransmitHooks();
  if (rh.TunnelSlotDue == TunnelSlotDue) rh.TunnelSlotDue = nullptr;
  if (rh.SendDueTunnelFileList == SendDueTunnelFileList) rh.SendDueTunnelFileList = nullptr;
  SetRetransmitHooks(rh);
  if (P2PMsgOwnerHooks().relay_assignment == OnRelayAssignment) P2PMsgOwnerHooks().relay_assignment = nullptr;
  // The online-check ops are reset as a whole when their open entry is ours.
  if (GetOnlineTunnelOps().open == OnlineOpen) SetOnlineTunnelOps(OnlineTunnelOps{});
  if (g_owners.send_playback_cmd == SendPlaybackCMD2IPC) g_owners.send_playback_cmd = nullptr;
  // The slot-release hook stays: releasing an ID no tunnel has is harmless, and slots freed after
  // the stop still drop their registrations.
  for (FileListWait &f : g_file_list) f.armed = false;
}

// The service's install step.
void InstallTunnelService() { InstallTunnelHandling(); }

// Blocks in the loop on the calling thread until it ends; when no port can be bound it returns at
// once.
void RunTunnelService() {
  const int fd = BindTunnelThreadSocket();
  if (fd >= 0) TunnelThreadLoop(fd);
}

// Ends a running loop at once.
void StopTunnelService() { StopTunnelThreadLoop(); }
