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
#include "camera/camera_datagram.h"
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

namespace {

// Window bits read or written here.
constexpr uint8_t kWinFlagRetrying = 0x01;
constexpr uint8_t kWinFlagFastConnect = 0x02;
constexpr uint8_t kWinFlagMotorAllowed = 0x08;
constexpr uint8_t kWinFlagPreSetup = 0x10;
constexpr uint8_t kWinFlagNoFrameStop = 0x20;
constexpr uint8_t kWinFlagThirdTry = 0x80;
constexpr uint8_t kWinModePlaybackType0 = 0x01;
constexpr uint8_t kWinModePlayback = 0x03;
constexpr uint8_t kWinModeMobile = 0x04;
constexpr uint8_t kWinModeUdp = 0x20;
constexpr uint8_t kWinModeTunnel = 0x40;
constexpr uint8_t kWinModeRelayStarted = 0x80;
constexpr uint8_t kJobFlagPlaying = 0x02;

constexpr int kJobWindow = 7;
constexpr int kLinkBindTries = 21;
constexpr uint16_t kTunnelServicePortNo = 8000;
constexpr uint16_t kHoldingServerPort = 80;
constexpr uint8_t kRequestVersionByte = 0x11;  // byte 6 of the relay requests, byte 38 of the port query
constexpr uint8_t kPortQueryNatCode = 9;
constexpr int kStepLen = kTunnelHdrLen + kShortDatagramLen;      // 42
constexpr int kKeepAliveLen = kTunnelHdrLen + kLongDatagramLen;  // 66
constexpr int kFastKeepAliveLen = 58;
constexpr int kRelayRequestLen = 40;
constexpr int kPortQueryLen = 44;
constexpr uint8_t kMarkerByte = 0x99;

constexpr uint64_t kStepResendMs = 2000;
constexpr uint64_t kKeepAliveMs = 10000;
constexpr uint64_t kResendMs = 1000;
constexpr uint64_t kCreateResendMs = 5000;
constexpr uint64_t kUdpRelayResendMs = 2000;
constexpr uint64_t kUpgradeStatusMs = 3000;
constexpr uint64_t kAnyResultWaitMs = 42000;
constexpr uint64_t kFileListPauseMs = 800;

// Reasons (ERR_NO_E and the extra values) sent from here.
constexpr uint8_t kReasonLoginFailed = 1;
constexpr uint8_t kReasonCameraRefused = 2;
constexpr uint8_t kReasonConnectFailed = 3;
constexpr uint8_t kReasonGetUnreachable = 5;
constexpr uint8_t kReasonPortQueryRejected = 7;
constexpr uint8_t kReasonNoServerLeft = 24;
constexpr uint8_t kReasonAdminAuth = 26;
constexpr uint8_t kReasonSettingsResultTimeout = 29;
constexpr uint8_t kUpgradeTimeoutStatus = 225;

// Positions in a descrambled camera answer.
constexpr int kCamIdPos = 6;
constexpr int kOsrPos = 9;
constexpr int kChallengePos = 13;
constexpr int kRelayCamPos = 7;   // relay answers carry their IDs one byte later
constexpr int kRelayOsrPos = 10;
constexpr int kRelayIpPos = 14;
constexpr int kRelayPortPos = 18;

const char g_rate_short = 0, g_rate_osr = 0, g_rate_op = 0, g_rate_timeout = 0, g_rate_owner = 0;

TunnelOwners g_owners{};

// A pause a playback start asks for before its file list: kept per slot and sent by the scan.
struct FileListWait {
  bool armed;
  uint8_t osr_id[4];
  int window;
  uint8_t command;
};
FileListWait g_file_list[kMaxSockSlots];

std::string TimeText() {
  char buf[16];
  FormatTime2String(0, buf, sizeof buf);
  return buf;
}

// A descrambled camera datagram ends with its spill byte and checksum: a byte at `pos` carries
// content only when the datagram reaches two bytes past it.
bool Holds(int len, int pos) { return len >= pos + 3; }
// Raw records (0xD1, 0xD2, relay answers read through Holds are camera datagrams).
bool RawHolds(int len, int pos) { return len > pos; }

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

uint32_t ReadNetIp(const uint8_t *p) {
  uint32_t ip;
  memcpy(&ip, p, 4);
  return ip;
}

TunnelCallback Stored(TunnelCb cb) {
  return reinterpret_cast<TunnelCallback>(reinterpret_cast<void (*)()>(cb));
}
TunnelCb Loaded(TunnelCallback s) { return reinterpret_cast<TunnelCb>(reinterpret_cast<void (*)()>(s)); }

int ServerCount() {
  const bool use_dn = p2pd_ip_count.load() == 0;
  const int n = use_dn ? p2pd_dn_ip_cnt.load() : p2pd_ip_count.load();
  return std::clamp(n, 0, kRendezvousServers);
}
uint32_t ServerAt(int i) {
  if (i < 0 || i >= kRendezvousServers) return 0;
  return p2pd_ip_count.load() == 0 ? p2pd_dn_ip[i].load() : p2pd_ip[i].load();
}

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
  if (slot == nullptr || slot->sockfd <= 0) return -1;
  return static_cast<int>(sendto(slot->sockfd, data, static_cast<size_t>(len), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr));
}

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
           const uint8_t *media = nullptr) {
  MakeNormalTunnelThreadPkt(buf, op, cam, osr, media);
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  buf[kTunnelHdrLen + 2] = slot->seq_no;
}

// The common send step: header, keep-alive copy or resend arming, the send.
int CommonSend(SOCKFD_INFO_NAME *slot, uint8_t *buf, int len, uint8_t rx_op, uint8_t ch, uint8_t fc) {
  const uint8_t op = buf[5];
  WriteHeader(buf, slot, op, ch, fc);
  const uint64_t now = gettime_ms();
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
  if (slot->state == STATE_HT_PLAY && op == PLAY_MOBILE_REQ_OP) r = SendToThread(slot, buf, len);
  if (r != len) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessTunnelThreadPkt send failed!\n");
    return TUNNEL_PKT_SEND_FAILED;
  }
  return TUNNEL_PKT_DONE;
}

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

void JobReply(unsigned type, uint8_t failed, uint8_t reason) {
  INTERNAL_SOCK_T &w7 = windowInfo[kJobWindow];
  RoadReplies().normal_reply(nullptr, &w7.req_addr, type, w7.window_no, failed, reason);
}

void BackToKeepAlive(SOCKFD_INFO_NAME *slot, int resends) {
  slot->state = STATE_HT_KEEP_ALIVE;
  slot->reTx_cnt = resends;
  slot->next_tx_ms = gettime_ms() + kKeepAliveMs;
}

// What a slot hands on when the engine replaces it with another tunnel attempt.
struct SlotCarry {
  bool queued;
  uint8_t tx[kTxMsgSize];
  uint16_t tx_len;
  char password[kSlotPasswordSize];
  uint8_t ch_type;
  uint8_t magic_id;
  uint8_t fast_connect;
  uint8_t state;
  TunnelCallback cb;
};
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
  INTERNAL_SOCK_T &win = windowInfo[w];
  const uint32_t id = NewTunnelId();
  const int count = ServerCount();
  for (;;) {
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
  const uint8_t job = c.tx_len > 13 ? c.tx[13] : 0;
  const JobAnswerRow *row = c.queued ? JobAnswerRowOfRequest(job) : nullptr;
  if (row != nullptr) {
    JobReply(row->reply, 1, row->unreachable);
    return;
  }
  RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonNoServerLeft, cam);
}

// Binds a fresh UDP socket to `ip` at a random port, moving on after each failure.
int BindLinkSocket(uint32_t ip_net, const char *label, const char *fail_fmt, const char *give_up) {
  uint16_t port = static_cast<uint16_t>(p2pc_rand() % 64510 + 1025);
  for (int tries = 1;; ++tries) {
    const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, label);
    if (fd <= 0) return -10;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip_net;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    if (LogOn(LOG_NAT)) print_log(fail_fmt, port, -1, errno);
    SVCloseSockFD(fd);
    if (tries >= kLinkBindTries) {
      if (LogOn(LOG_ERR)) print_log("%s", give_up);
      return -1;
    }
    port = static_cast<uint16_t>(port == 65535 ? 1025 : port + 1);
  }
}

void FreeSlot(SOCKFD_INFO_NAME *slot) {
  const int i = SlotIndex(&Msockfd, slot);
  if (i >= 0) g_file_list[i].armed = false;
  FreeSockInfo(slot);
}

// The window turned out reachable over UDP: a callback releases its tunnel and frees its slot.
// True when it did (the callback then ends with 0).
bool UdpWonAlready(SOCKFD_INFO_NAME *slot, int w, const char *reason) {
  if (w < 0 || (windowInfo[w].win_mode & kWinModeUdp) == 0) return false;
  if (LogOn(LOG_TUNNEL))
    print_log("\n [%s:%d] [%d] Tunnel is no longer needed due to p2p_connected already. disconnect it now!\n",
              "TunnelCallback", __LINE__, w);
  if (!TunnelAlive(slot->tunnel_id)) return false;
  ReleaseTunnelByID(slot->tunnel_id, reason);
  FreeSlot(slot);
  return true;
}

bool OsrMatches(const uint8_t *dgram, unsigned len, const SOCKFD_INFO_NAME *slot, const char *fmt) {
  if (RawHolds(static_cast<int>(len), kRelayOsrPos + 3) && memcmp(dgram + kRelayOsrPos, slot->osr_id, 4) == 0)
    return true;
  if (LogRateLimit(&g_rate_osr) && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("%s", fmt);
  return false;
}

// CLOSE_OP through the slot's tunnel (marker form on a fast-connect channel 1); the slot waits in
// 163 for the tunnel thread's confirmation.
int SendCloseThroughTunnel(SOCKFD_INFO_NAME *slot, int w) {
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
  memcpy(slot->txMsg, buf, static_cast<size_t>(len));
  slot->txMsg_len = static_cast<uint16_t>(len);
  slot->state = STATE_HT_CLOSE;
  slot->control_state = STATE_HT_CLOSE;
  slot->reTx_cnt = 3;
  slot->next_tx_ms = gettime_ms() + kResendMs;
  const int r = SendToThread(slot, buf, len);
  return r == len ? 0 : -1;
}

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

// ---- Steps of the state machine ------------------------------------------------------------------

int StepPort(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len) {
  if (DroppedShort(len, 38, "port information")) return TUNNEL_PKT_DROPPED;
  uint8_t out[kStepLen];
  Build(out, slot, TRY_OP, pkt + kCamIdPos, pkt + 30);
  slot->fast_connect = IsFastConnectSupported(pkt[38]) ? 1 : 0;
  slot->state = STATE_HT_TRY;
  return CommonSend(slot, out, kStepLen, pkt[3], slot->ch_type, slot->fast_connect);
}

int StepTry(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len) {
  uint8_t out[kStepLen];
  if (!slot->fast_connect) {
    Build(out, slot, USE_OP, pkt + kCamIdPos, slot->osr_id);
    slot->state = STATE_HT_USE;
    return CommonSend(slot, out, kStepLen, pkt[3], slot->ch_type, 0);
  }
  if (DroppedShort(len, kChallengePos + 15, "TRY answer with challenge")) return TUNNEL_PKT_DROPPED;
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
  if (AuthDigest(pkt + kChallengePos, slot->cam_password, out + kTunnelHdrLen + kChallengePos, kSlotPasswordSize) != 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n AuthDigest Error! fast connect state_ht_try\n");
    return FailStep(slot, w, 0, pkt, len, "label", -1);
  }
  out[kTunnelHdrLen + 29] = 0x99;
  return CommonSend(slot, out, kStepLen, pkt[3], slot->ch_type, slot->fast_connect);
}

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
  const SlotCarry c = CarryOf(slot);
  OpenHttpTunnelChannle(table, pkt + kCamIdPos, nullptr, c.password, w, CHANNEL_CONTROL, slot->tunnel_id,
                        PORT_INFO_REQ_OP, STATE_HT_PORT_INFO_REQ, HttpTunnelNullCallBack,
                        ServerAt(windowInfo[w].p2pd_index), kTunnelServicePortNo, HTTP_RELAY_SERVER_MAGIC_ID, 1);
  return TUNNEL_PKT_DONE;
}

int StepControl(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len) {
  if (LogOn(LOG_TUNNEL)) print_log("\n STATE_HT_CONTROL got CONF_OP!\n");
  if (w < 0) {
    print_log("\n STATE_HT_CONTROL can NOT find window number!\n");
    return TUNNEL_PKT_SEND_FAILED;
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
  if (Holds(len, 13) && pkt[13] == 0x99)
    win.win_flags |= kWinFlagMotorAllowed;
  else
    win.win_flags &= static_cast<uint8_t>(~kWinFlagMotorAllowed);
  SOCKFD_INFO_NAME *media = win.sock_info[4];

  uint8_t ka[kKeepAliveLen];
  Build(ka, slot, KEEP_ALIVE_REQ_OP, pkt + kCamIdPos, pkt + kOsrPos, media != nullptr ? media->osr_id : nullptr);
  ka[kTunnelHdrLen + 1] = kLongDatagramLen;
  WriteHeader(ka, slot, KEEP_ALIVE_REQ_OP, slot->ch_type, 0);
  slot->state = STATE_HT_KEEP_ALIVE;
  memcpy(slot->keepaliveMsg, ka, sizeof ka);
  slot->keepaliveMsg_len = kKeepAliveLen;
  slot->keepaliveMsg_seq_no = ka[kTunnelHdrLen + 2];
  slot->reTx_cnt = 5;
  slot->next_tx_ms = gettime_ms() + kKeepAliveMs;
  if (SendToThread(slot, ka, kKeepAliveLen) != kKeepAliveLen && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - ProcessTunnelThreadPkt STATE_HT_CONTROL send failed!\n");

  if (media == nullptr) return TUNNEL_PKT_DONE;
  const uint8_t op = (win.win_mode & kWinModeMobile) ? PLAY_MOBILE_REQ_OP : PLAY_REQ_OP;
  uint8_t play[kStepLen];
  Build(play, media, op, pkt + kCamIdPos, media->osr_id);
  WriteHeader(play, media, op, CHANNEL_VIDEO, media->fast_connect);
  memcpy(media->txMsg, play, sizeof play);
  media->txMsg_len = kStepLen;
  media->state = STATE_HT_PLAY;
  media->reTx_cnt = 5;
  media->next_tx_ms = gettime_ms() + kKeepAliveMs;
  int r = SendToThread(media, play, kStepLen);
  if (op == PLAY_MOBILE_REQ_OP) r = SendToThread(media, play, kStepLen);
  if (r != kStepLen && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - ProcessTunnelThreadPkt STATE_HT_CONTROL media_channel send failed!\n");
  return TUNNEL_PKT_DONE;
}

int StepPlay(SOCKFD_INFO_NAME *slot, int w, uint8_t *pkt, int len) {
  if (w < 0) {
    print_log("\n Err - ProcessTunnelThreadPkt, CONF_OP, state = 0x%x, window_no < 0\n", slot->state);
    return FailStep(slot, w, 0, pkt, len, "label", -1);
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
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
        char name[sizeof win.pb_file_name + 1] = {};
        memcpy(name, win.pb_file_name, sizeof win.pb_file_name);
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
    if (i >= 0) {
      g_file_list[i] = FileListWait{true, {}, w, command};
      memcpy(g_file_list[i].osr_id, slot->osr_id, 4);
    }
    slot->reTx_cnt = 0;
    slot->next_tx_ms = now + kFileListPauseMs;
    return TUNNEL_PKT_DONE;
  }

  if (slot->fast_connect) {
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
    slot->control_state = STATE_HT_KEEP_ALIVE;
    slot->reTx_cnt = 5;
    slot->next_tx_ms = now + kKeepAliveMs;
    SendToThread(slot, ka, kFastKeepAliveLen);
    // Fast connect carries robust media, as on a direct path.
    win.robust_on = 1;
    win.win_flags |= kWinFlagFastConnect;
    slot->robust_media = 1;
  }

  const uint16_t port = CreateBindingWithOSR(slot);
  if (port == 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n Err - STATE_HT_PLAY failed to create binding with Ostrel\n");
    return TUNNEL_PKT_NO_BINDING;
  }
  RoadReplies().play_reply(port, pkt, len, 0, nullptr, w, 0, nullptr);
  slot->state = STATE_HT_MEDIA;

  char id_text[10];
  if (ConvertIPCID(win.cam_id, id_text, false) == 0) RoadReplies().cam_status(id_text, "1", win.cam_register_info);
  const uint8_t model = win.cam_register_info.model_id;
  if (HasRemoteMotorControl(model)) {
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
  if (slot->fast_connect && owners.is_rs485_model != nullptr && owners.is_rs485_model(model) &&
      owners.rs485_settings_wanted != nullptr)
    owners.rs485_settings_wanted(slot, w);
  if (LogOn(LOG_TUNNEL | LOG_NAT))
    print_log("\n [%d] ---------- (Tunnel) PLAY OK!!! YES~~, port = %d, sockInfo = %p, time = %s, state = 0x%x\n", w,
              ntohs(port), static_cast<void *>(slot), TimeText().c_str(), slot->state);
  return TUNNEL_PKT_DONE;
}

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

int StepKeepAlive(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, uint8_t op) {
  if (op == KEEP_ALIVE_RESP_OP) {
    if (LogOn(LOG_WINDOW | LOG_TUNNEL | LOG_KEEPALIVE))
      print_log("\n <-- [%d] KEEP_ALIVE_RESP_OP (T), rx ka seq = %d, sockInfo ka seq = %d, sockInfo = %p, time = %s\n",
                w, pkt[2], slot->keepaliveMsg_seq_no, static_cast<void *>(slot), TimeText().c_str());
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
  LookupReplies().upgrade_status(windowInfo[w].sock_info[5], type, w, pkt, len, status, percentage);
  if (end) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n STATE_HT_UPGRADE_IPCAM ReleaseTunnel sock[settings] = %p, tunnel = %p, tunnelID = 0x%x\n",
                static_cast<void *>(slot), nullptr, slot->tunnel_id);
    ReleaseTunnelByID(slot->tunnel_id, "ProcessTunnelThreadPkt, LableCloseTunnel");
    CloseWindowInfo(static_cast<int8_t>(w));
  }
  return TUNNEL_PKT_DONE;
}

int StepAny(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len, uint8_t op) {
  INTERNAL_SOCK_T &w7 = windowInfo[kJobWindow];
  const uint8_t state = slot->state;
  const bool read = state == STATE_HT_GET_ANY_SETTINGS || state == STATE_HT_GET_ANY_SETTINGS2;
  if ((op == GET_ANY_SETTING_RESP_OP && read) || (op == SET_ANY_SETTING_RESP_OP && !read)) {
    SendGetAnySettingsReply2OSR(w7.sock_info[5], &w7.req_addr, static_cast<int>(w7.any_reply_type), w7.window_no, pkt,
                                len);
    return JobEnd(slot);
  }
  if (op == GET_ANY_SETTING_ACK_OP && state == STATE_HT_GET_ANY_SETTINGS) {
    printf("\n Rx GET_ANY_SETTING_ACK_OP over Tunnel\n");
    slot->state = STATE_HT_GET_ANY_SETTINGS2;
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
  JobReply(w7.any_reply_type, 1, read ? kReasonGetUnreachable : kReasonAdminAuth);
  return JobEnd(slot);
}

// The tunnel route's own log lines of a job's answer (null: none).
struct JobStepLines {
  uint8_t state;
  const char *ok;
  const char *failed;
};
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
      if (answer.row->settings != JobSettings::kNone)
        SendJobSettings(*answer.row, slot, &w7.req_addr, w7.window_no, pkt, len);
      else
        JobReply(answer.row->reply, 0, 0);
      break;
  }
  return JobEnd(slot);
}

int StepCreateFailed(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int w, const uint8_t *rec, int len) {
  if (!RawHolds(len, kRelayCamPos + 2)) return TUNNEL_PKT_DROPPED;
  if (w < 0) {
    FreeSlot(slot);
    return TUNNEL_PKT_DONE;
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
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
    if (s != slot) FreeSlot(slot);
    return TUNNEL_PKT_DONE;
  }
  if (slot->magic_id == P2PD_SERVER_MAGIC_ID) {
    if (LogOn(LOG_TUNNEL)) print_log("\n recvd HTTP_TUNNEL_CREATE_FAIL_OP, P2Pd Http Tunnel server failed\n");
    SOCKFD_INFO_NAME *s = NextServerTunnel(table, cam, w, c, c.ch_type, c.state, Loaded(c.cb), c.magic_id, 1);
    if (s == nullptr) {
      // No server left: the play (or the job waiting in this slot) fails.
      FreeSlot(slot);
      if (c.queued) {
        NoServerLeft(c, w, cam);
        CloseWindowInfo(static_cast<int8_t>(w));
        return TUNNEL_PKT_FAILED;
      }
      return FailStep(slot, w, kReasonConnectFailed, nullptr, 0, "label", -1);
    }
    if (s != slot) FreeSlot(slot);
    return TUNNEL_PKT_DONE;
  }
  print_log("\n Err - unknown tunnelSrvMagicID = 0x%x! should NOT come here!\n", slot->magic_id);
  return TUNNEL_PKT_DONE;
}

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
  if (LogOn(LOG_KEEPALIVE))
    print_log("\n Disconnect window %d by IP Cam close_op, reason = %d, time = %s, ProcessTunnelThreadPkt()\n", w,
              Holds(len, 19) ? pkt[19] : 0, TimeText().c_str());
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
  if (!TunnelThreadServing() || server_ip == 0 || port == 0) return nullptr;
  char host[INET_ADDRSTRLEN] = {};
  in_addr a{server_ip};
  inet_ntop(AF_INET, &a, host, sizeof host);
  return tunnel_connect_private(host, port);
}
int OnlineWrite(void *t, const uint8_t *data, size_t len) {
  return tunnel_write_for_seperate(static_cast<tunnel *>(t), data, len);
}
int OnlineRead(void *t, uint8_t *buf, size_t size) {
  tunnel *tt = static_cast<tunnel *>(t);
  const int n = tunnel_read_for_seperate(tt);
  if (n <= 0) return n;
  if (static_cast<size_t>(n) > size) return -1;
  memcpy(buf, tt->rx_buf, static_cast<size_t>(n));
  return n;
}
void OnlineRelease(void *t, const char *reason) {
  tunnel *tt = static_cast<tunnel *>(t);
  ReleaseTunnel(tt, reason);
  tunnel_destroy(tt);
}

}  // namespace

// ---- Callbacks and openers --------------------------------------------------------------------------

TunnelCb TunnelCallbackOfKind(int kind) {
  switch (kind) {
    case TUNNEL_CB_REQUEST: return HttpTunnelRequestCallBack;
    case TUNNEL_CB_IPC_SETTINGS: return HttpTunnelEstablishedCallBack_IPCsettings;
    case TUNNEL_CB_ANY_SETTINGS: return HttpTunnelEstablishedCallBack_AnySettings;
    case TUNNEL_CB_CONNECT_TUNNEL: return HttpTunnelEstablishedCallBack_ConnectTunnel;
    case TUNNEL_CB_PORT_QUERY: return HttpTunnelEstablishedCallBack_PortQuery;
    case TUNNEL_CB_NULL: return HttpTunnelNullCallBack;
    default: return nullptr;
  }
}

void SetSlotTunnelCallback(SOCKFD_INFO_NAME *slot, TunnelCb cb) {
  if (slot != nullptr) slot->tunnel_cb = cb != nullptr ? Stored(cb) : nullptr;
}

TunnelCb SlotTunnelCallback(const SOCKFD_INFO_NAME *slot) {
  return (slot == nullptr || slot->tunnel_cb == nullptr) ? nullptr : Loaded(slot->tunnel_cb);
}

TunnelOwners &TunnelOwnerHooks() { return g_owners; }

SOCKFD_INFO_NAME *OpenHttpTunnelChannleByKind(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3],
                                              const uint8_t *osrId, const char *password, int window, uint8_t ch,
                                              uint32_t tunnelId, uint8_t txOp, uint8_t nextState, int callback_kind,
                                              uint32_t serverIp, uint16_t port, uint8_t srvMagic,
                                              uint8_t relayRequestFirst) {
  return OpenHttpTunnelChannle(table, camId3, osrId, password, window, ch, tunnelId, txOp, nextState,
                               TunnelCallbackOfKind(callback_kind), serverIp, port, srvMagic, relayRequestFirst);
}

SOCKFD_INFO_NAME *OpenHttpTunnelChannle(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const uint8_t *osrId,
                                        const char *password, int window, uint8_t ch, uint32_t tunnelId, uint8_t txOp,
                                        uint8_t nextState, TunnelCb callback, uint32_t serverIp, uint16_t port,
                                        uint8_t srvMagic, uint8_t relayRequestFirst) {
  if (table == nullptr || window < 0 || window >= kMaxWindows || camId3 == nullptr) return nullptr;
  INTERNAL_SOCK_T &win = windowInfo[window];
  if (win.win_flags & (kWinFlagPreSetup | kWinFlagNoFrameStop)) return nullptr;
  if (win.win_mode & kWinModeUdp) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n [%s:%d] [%d] Tunnel is no longer needed due to p2p_connected already. don't create it!\n",
                "OpenHttpTunnelChannle", __LINE__, window);
    return nullptr;
  }
  if (win.win_mode & kWinModeTunnel) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n [%s:%d] it's already in the process of connecting to tunnel or connected. ignore this request!\n",
                "OpenHttpTunnelChannle", __LINE__);
    return win.sock_info[4];
  }
  if (srvMagic == HTTP_RELAY_SERVER_MAGIC_ID && ch == CHANNEL_VIDEO) {
    if (win.win_mode & kWinModeRelayStarted) {
      if ((win.win_flags & (kWinFlagRetrying | kWinFlagThirdTry)) != (kWinFlagRetrying | kWinFlagThirdTry)) {
        if (LogOn(LOG_TUNNEL))
          print_log("\n [%s:%d] it's already in the process of connecting to tunnel or connected. ignore this request!\n",
                    "OpenHttpTunnelChannle", __LINE__);
        return win.sock_info[4];
      }
    } else {
      win.win_mode |= kWinModeRelayStarted;
    }
  }
  win.tunnel_port = port;
  if (srvMagic == P2PD_SERVER_MAGIC_ID && udpConnection2P2PdOk.load() > 0 && relayRequestFirst)
    return RequestHttpRelayServer(table, camId3, osrId, password, window, serverIp);
  if (txOp != HTTP_TUNNEL_CREATE_REQ_OP && txOp != PORT_INFO_REQ_OP) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n Err - currently not support this txOP 0x%x\n", txOp);
    return nullptr;
  }
  if (LogOn(LOG_NAT))
    print_log("\n \t\tin OpenHttpTunnelChannle for window %d, ch type = %d, callBack = %p, time = %s\n", window, ch,
              reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(callback)), TimeText().c_str());

  // Everything the caller handed in by pointer is copied first: freeing the window's previous
  // tunnel slot below may clear the very slot those pointers point into.
  uint8_t cam[3], osr[4];
  memcpy(cam, camId3, 3);
  if (osrId != nullptr)
    memcpy(osr, osrId, 4);
  else
    DrawOsrId(osr);
  char pw[kSlotPasswordSize] = {};
  CopyTextBounded(pw, kWindowPasswordSize + 1, password);
  // A creation names a tunnel ID no live tunnel has (a port query reuses its channel's on purpose).
  if (txOp == HTTP_TUNNEL_CREATE_REQ_OP && (tunnelId == 0 || TunnelAlive(tunnelId))) tunnelId = NewTunnelId();

  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(table, "TCP - Open Http Tunnel to P2Pd");
  if (slot == nullptr) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - OpenHttpTunnelChannle - get sockinfo failed!!\n");
    return nullptr;
  }
  const int fd = BindLinkSocket(htonl(INADDR_LOOPBACK), "Open http tunnel channel",
                                "\n we bind local %d error during OpenHttpTunnelChannle sockinfo, error = %d, errno = %d\n",
                                "\n Err - OpenHttpTunnelChannle - we tried 20 different ports to bind, but still failed!");
  if (fd < 0) {
    if (fd == -10 && LogOn(LOG_ERR_DETAIL)) print_log("\n Err - OpenHttpTunnelChannle - create sockinfo failed\n");
    FreeSlot(slot);
    return nullptr;
  }
  slot->sockfd = fd;
  slot->peer_addr = TunnelThreadAddress();
  // Only the tunnel thread answers a tunnel link.
  connect(fd, reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr);
  slot->alt_ip = slot->peer_addr.sin_addr.s_addr;
  slot->alt_port = slot->peer_addr.sin_port;
  slot->fast_connect = (win.win_flags & kWinFlagFastConnect) ? 1 : 0;
  slot->direction = DIRECTION_TUNNEL;
  slot->reTx_cnt = 0;
  slot->tunnel_id = tunnelId;
  CopyTextBounded(slot->cam_password, kWindowPasswordSize + 1, pw);
  memcpy(slot->osr_id, osr, 4);
  slot->sockfd_type = SOCKFD_TYPE_TUNNEL;
  if (LogOn(LOG_CHANNEL | LOG_TUNNEL))
    print_log("\n Created osr_id = 0x%x 0x%x 0x%x 0x%x, sockfd_type = %d\n", osr[0], osr[1], osr[2], osr[3],
              slot->sockfd_type);
  slot->ch_type = ch;
  if (ch == CHANNEL_CONTROL) {
    win.sock_info[5] = slot;
    memcpy(win.osr_ids[1], osr, 4);
  } else {
    SOCKFD_INFO_NAME *old = win.sock_info[4];
    win.sock_info[4] = nullptr;
    if (old != nullptr && old != slot) FreeSlot(old);
    win.sock_info[4] = slot;
    memcpy(win.osr_ids[2], osr, 4);
  }
  slot->state = nextState;
  slot->magic_id = srvMagic;

  memset(slot->txMsg, 0, sizeof slot->txMsg);
  uint8_t *m = slot->txMsg + kTunnelHdrLen;
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  const uint64_t now = gettime_ms();
  if (txOp == HTTP_TUNNEL_CREATE_REQ_OP) {
    HTTP_RELAY_FORMAT_T rec{};
    rec.key = static_cast<uint8_t>(p2pc_rand());
    rec.len = kHttpRelayFormatLen;
    rec.seq = slot->seq_no;
    rec.op = HTTP_TUNNEL_CREATE_REQ_OP;
    rec.ver = 1;
    rec.sender = SENDER_ENGINE;
    memcpy(rec.cam_id, cam, 3);
    memcpy(rec.osr_id, osr, 4);
    rec.relay_ip = serverIp;
    rec.relay_port = port;
    http_relay_write(m, kHttpRelayFormatLen, &rec);
    slot->txMsg_len = kTunnelCreateDatagramLen;
    slot->reTx_cnt = 1;
    slot->next_tx_ms = now + kCreateResendMs;
    RegisterTunnelRequest(tunnelId, osr);
  } else {
    m[0] = static_cast<uint8_t>(p2pc_rand());
    m[1] = kPortQueryLen;
    m[2] = slot->seq_no;
    m[3] = PORT_INFO_REQ_OP;
    m[4] = 1;
    m[5] = SENDER_ENGINE;
    memcpy(m + 6, cam, 3);
    m[27] = kPortQueryNatCode;
    memcpy(m + 30, osr, 4);
    m[38] = kRequestVersionByte;
    slot->txMsg_len = kTunnelHdrLen + kPortQueryLen;
    slot->reTx_cnt = 10;
    slot->next_tx_ms = now + kResendMs;
  }
  WriteHeader(slot->txMsg, slot, txOp, ch, slot->fast_connect);
  SetSlotTunnelCallback(slot, callback);
  if (SendToThread(slot, slot->txMsg, slot->txMsg_len) != slot->txMsg_len) {
    if (LogOn(LOG_ERR)) print_log("\n Err - OpenHttpTunnelChannle send failed! errno = %d\n", errno);
    FreeSlot(slot);
    return nullptr;
  }
  return slot;
}

SOCKFD_INFO_NAME *RequestHttpRelayServer(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const uint8_t *osrId,
                                         const char *password, int window, uint32_t serverIp) {
  if (table == nullptr || window < 0 || window >= kMaxWindows) return nullptr;
  INTERNAL_SOCK_T &win = windowInfo[window];
  if (LogOn(LOG_NAT)) {
    in_addr a{serverIp};
    print_log("\n in RequestHttpRelayServer (WSQ server ip = %s) for window %d, time = %s\n", inet_ntoa(a), window,
              TimeText().c_str());
  }
  uint8_t cam[3] = {};
  if (camId3 != nullptr) memcpy(cam, camId3, 3);
  if (IsZero(cam, 3))
    memcpy(cam, win.cam_id, 3);
  else
    memcpy(win.cam_id, cam, 3);
  uint8_t osr[4];
  if (osrId != nullptr)
    memcpy(osr, osrId, 4);
  else
    DrawOsrId(osr);
  char pw[kSlotPasswordSize] = {};
  CopyTextBounded(pw, kWindowPasswordSize + 1, password);
  if (serverIp == 0) return nullptr;

  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(table, "Request Http Relay Server");
  if (slot == nullptr) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - RequestHttpRelayServer - get sockinfo failed!!\n");
    return nullptr;
  }
  const int fd = BindLinkSocket(htonl(INADDR_ANY), "Request Http relay server",
                                "\n we bind local %d error during RequestHttpRelayServer sockinfo, error = %d%.0d\n",
                                "\n Err - RequestHttpRelayServer - we tried 20 different ports to bind, but still failed!");
  if (fd < 0) {
    if (fd == -10 && LogOn(LOG_ERR_DETAIL)) print_log("\n Err - RequestHttpRelayServer - create sockinfo failed\n");
    FreeSlot(slot);
    return nullptr;
  }
  uint16_t server_port = p2pd_available_port[0].load();
  if (server_port == 0) server_port = kDefaultRendezvousPorts[0];
  slot->sockfd = fd;
  slot->peer_addr = sockaddr_in{};
  slot->peer_addr.sin_family = AF_INET;
  slot->peer_addr.sin_addr.s_addr = serverIp;
  slot->peer_addr.sin_port = htons(server_port);
  // The relay answer is taken only from the server that was asked.
  connect(fd, reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr);
  slot->alt_ip = serverIp;
  slot->alt_port = slot->peer_addr.sin_port;
  slot->direction = DIRECTION_PEER;
  slot->magic_id = P2PD_SERVER_MAGIC_ID;
  CopyTextBounded(slot->cam_password, kWindowPasswordSize + 1, pw);
  memcpy(slot->osr_id, osr, 4);
  slot->sockfd_type = SOCKFD_TYPE_SERVER;
  if (LogOn(LOG_CHANNEL | LOG_TUNNEL))
    print_log("\n RequestHttpRelayServer - Created osr_id = 0x%x 0x%x 0x%x 0x%x, sockfd_type = %d\n", osr[0], osr[1],
              osr[2], osr[3], slot->sockfd_type);
  slot->ch_type = CHANNEL_VIDEO;
  SOCKFD_INFO_NAME *old = win.sock_info[4];
  win.sock_info[4] = nullptr;
  if (old != nullptr && old != slot) FreeSlot(old);
  win.sock_info[4] = slot;
  memcpy(win.osr_ids[0], osr, 4);
  slot->state = STATE_HTTP_TUNNEL_REQ;

  memset(slot->txMsg, 0, sizeof slot->txMsg);
  uint8_t *m = slot->txMsg;
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  m[0] = static_cast<uint8_t>(p2pc_rand());
  m[1] = kRelayRequestLen;
  m[2] = slot->seq_no;
  m[3] = HTTP_TUNNEL_REQ_OP;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  m[6] = kRequestVersionByte;
  memcpy(m + 7, cam, 3);
  memcpy(m + 10, osr, 4);
  slot->txMsg_len = kRelayRequestLen;
  slot->reTx_cnt = 6;
  slot->next_tx_ms = gettime_ms() + kUdpRelayResendMs;
  EncryptPkt(m, kRelayRequestLen);
  if (SendToThread(slot, m, kRelayRequestLen) != kRelayRequestLen) {
    if (LogOn(LOG_ERR)) print_log("\n Err - RequestHttpRelayServer send failed!\n");
    FreeSlot(slot);
    return nullptr;
  }
  return slot;
}

int ProcessP2PdHttpRelaySrvAssignment(MULTI_SOCKFD_NAME *table, uint8_t *answer, unsigned len,
                                      SOCKFD_INFO_NAME *slot) {
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------ProcessP2PdHttpRelaySrvAssignment\n");
  if (answer == nullptr || slot == nullptr) return -2;
  if (!Holds(static_cast<int>(len), kRelayPortPos + 1)) {
    DroppedShort(static_cast<int>(len), kRelayPortPos + 1, "relay answer");
    return -5;
  }
  if (memcmp(answer + kRelayOsrPos, slot->osr_id, 4) != 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - Mismatched Ostrel ID!!\n");
    return -1;
  }
  const int w = WindowOf(slot, answer + kRelayOsrPos);
  if (w < 0) return -2;
  INTERNAL_SOCK_T &win = windowInfo[w];
  if (win.win_mode & kWinModeUdp) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n [%s:%d] [%d] Tunnel is no longer needed due to p2p_connected already. disconnect it now!\n",
                "ProcessP2PdHttpRelaySrvAssignment", __LINE__, w);
    if (!TunnelAlive(slot->tunnel_id)) {
      FreeSlot(slot);
      return -3;
    }
    ReleaseTunnelByID(slot->tunnel_id, "TunnelCX-PortQuery, p2p_connected");
    FreeSlot(slot);
    return 0;
  }
  const uint32_t relay_ip = ReadNetIp(answer + kRelayIpPos);
  const uint16_t relay_port = wire::Be16(answer + kRelayPortPos);
  slot->fast_connect = IsFastConnectSupported(answer[6]) ? 1 : 0;
  if (slot->fast_connect)
    win.win_flags |= kWinFlagFastConnect;
  else
    win.win_flags &= static_cast<uint8_t>(~kWinFlagFastConnect);
  if (answer[5] != SENDER_SERVER) return -4;

  const SlotCarry c = CarryOf(slot);
  if (IsZero(answer + kRelayCamPos, 3)) {
    SOCKFD_INFO_NAME *s =
        NextServerTunnel(table, win.cam_id, w, c, c.ch_type, STATE_CREATE_HTTP_TUNNEL, HttpTunnelRequestCallBack,
                         P2PD_SERVER_MAGIC_ID, 1);
    if (s != slot) FreeSlot(slot);
    return 0;
  }
  if (relay_ip != 0 && relay_port != 0) {
    win.cam_register_info.p2pd_ip = slot->alt_ip;
    uint8_t cam[3], osr[4];
    memcpy(cam, answer + kRelayCamPos, 3);
    memcpy(osr, answer + kRelayOsrPos, 4);
    // The relay's port in the answer only has to be there: the tunnel goes to the port the road
    // started with.
    SOCKFD_INFO_NAME *s = OpenHttpTunnelChannle(table, cam, osr, c.password, w, CHANNEL_VIDEO, NewTunnelId(),
                                                HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                                HttpTunnelEstablishedCallBack_ConnectTunnel, relay_ip, win.tunnel_port,
                                                HTTP_RELAY_SERVER_MAGIC_ID, 1);
    if (s != nullptr) s->fast_connect = c.fast_connect;
    if (s != slot) FreeSlot(slot);
    return 0;
  }
  if (LogOn(LOG_TUNNEL)) print_log("\n No available HTTP TUNNEL RELAY SERVER on this P2Pd\n");
  RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonConnectFailed, answer + kRelayCamPos);
  FreeSlot(slot);
  return 0;
}

int OnRelayAssignment(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len) {
  if (slot == nullptr || pkt == nullptr) return P2PMSG_DONE;
  if (DroppedShort(len, kRelayPortPos + 1, "relay answer")) return P2PMSG_DONE;
  const bool cam_named = !IsZero(pkt + kRelayCamPos, 3);
  const bool relay_named = ReadNetIp(pkt + kRelayIpPos) != 0;
  if (cam_named && relay_named) {
    if (TunnelCb cb = SlotTunnelCallback(slot)) return cb(table, pkt, static_cast<unsigned>(len), slot);
    return ProcessP2PdHttpRelaySrvAssignment(table, pkt, static_cast<unsigned>(len), slot);
  }
  const int w = WindowOf(slot, pkt + kRelayOsrPos);
  if (w < 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessP2PMsg - HTTP_TUNNEL_REP_OP can't find window no\n");
    FreeSlot(slot);
    return P2PMSG_DONE;
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
  if (cam_named) {
    if (LogOn(LOG_TUNNEL)) print_log("\n CamID exists on this p2pd, but no available http tunnel relay server for us!\n");
    RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonConnectFailed, pkt + kRelayCamPos);
    if (slot->direction == DIRECTION_TUNNEL) {
      if (LogOn(LOG_TUNNEL))
        print_log("\n D ReleaseTunnel sock[%d] = %p, tunnel = %p, tunnelID = 0x%x\n", SlotIndex(table, slot),
                  static_cast<void *>(slot), nullptr, slot->tunnel_id);
      ReleaseTunnelByID(slot->tunnel_id, "ProcessP2PMsg, camid on this p2pd");
    }
    CloseWindowInfo(static_cast<int8_t>(w));
    return P2PMSG_DONE;
  }
  // The camera is not registered on this server: the next one is asked.
  const SlotCarry c = CarryOf(slot);
  if (SlotTunnelCallback(slot) != nullptr) {
    if (!TunnelAlive(slot->tunnel_id)) return P2PMSG_DONE;
    if (LogOn(LOG_LOOKUP))
      print_log("\n <<<<< [%d]CamID %03d%03d%03d is not registerd on p2pd 0x%x, current p2pd index %d, try 0x%x >>>>>\n",
                w, win.cam_id[0] + 1, win.cam_id[1] + 1, win.cam_id[2] + 1, ntohl(ServerAt(win.p2pd_index)),
                win.p2pd_index, ntohl(ServerAt(win.p2pd_index + 1)));
    ReleaseTunnelByID(slot->tunnel_id, "ProcessP2PMsg, tunnel_rep_op");
  }
  // A tunnel carried the request: the camera ID is the window's (the one the tunnel was made
  // for); over UDP it stays zero and the relay request takes the window's.
  uint8_t cam[3] = {};
  if (SlotTunnelCallback(slot) != nullptr) memcpy(cam, win.cam_id, 3);
  SOCKFD_INFO_NAME *s = NextServerTunnel(table, cam, w, c, c.ch_type, STATE_CREATE_HTTP_TUNNEL,
                                         HttpTunnelRequestCallBack, c.magic_id, 1);
  if (s == nullptr) {
    NoServerLeft(c, w, win.cam_id);
    if (s != slot) FreeSlot(slot);
    CloseWindowInfo(static_cast<int8_t>(w));
    return P2PMSG_SENT;
  }
  if (s != slot) FreeSlot(slot);
  return P2PMSG_SENT;
}

namespace {

// The 40-byte relay request (35 to a rendezvous server, 37 to the relay) behind the tunnel-thread
// header, written into the slot's transmit buffer with five resends armed; `server` names the
// service the header addresses; `relay` (address and big-endian port, six bytes) only on the 35.
// The tunnel-thread send's result.
int SendRelayStep(SOCKFD_INFO_NAME *slot, uint8_t op, uint8_t server, const uint8_t *cam, const uint8_t *osr,
                  const uint8_t *relay, uint8_t next_state, TunnelCb next) {
  uint8_t *p = slot->txMsg;
  memset(p, 0, sizeof slot->txMsg);
  WriteHeader(p, slot, op, slot->ch_type, 1);
  p[8] = server;
  uint8_t *m = p + kTunnelHdrLen;
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  m[0] = static_cast<uint8_t>(p2pc_rand());
  m[1] = kRelayRequestLen;
  m[2] = slot->seq_no;
  m[3] = op;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  m[6] = kRequestVersionByte;
  memcpy(m + 7, cam, 3);
  memcpy(m + 10, osr, 4);
  if (relay != nullptr) memcpy(m + 14, relay, 6);
  slot->txMsg_len = kTunnelHdrLen + kRelayRequestLen;
  slot->state = next_state;
  SetSlotTunnelCallback(slot, next);
  slot->reTx_cnt = 5;
  slot->next_tx_ms = gettime_ms() + kResendMs;
  return SendToThread(slot, p, slot->txMsg_len);
}

}  // namespace

int HttpTunnelRequestCallBack(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len, SOCKFD_INFO_NAME *slot) {
  (void)table;
  if (slot == nullptr || dgram == nullptr) return -1;
  if (LogOn(LOG_TUNNEL))
    print_log("\n -------------------------------HttpTunnelRequestCallBack, sockinfo = %p, type = %d\n",
              static_cast<void *>(slot), slot->sockfd_type);
  if (!RawHolds(static_cast<int>(len), kRelayPortPos + 1)) return -1;
  const int w = WindowOf(slot, dgram + kRelayOsrPos);
  if (UdpWonAlready(slot, w, "TunnelCX-TunnelRequestCallBack, p2p_connected")) return 0;
  if (w < 0) {
    print_log("\n Err - HttpTunnelRequestCallBack - window no < 0\n");
    return -1;
  }
  if (slot->sockfd_type != SOCKFD_TYPE_TUNNEL) {
    print_log("\n come here???????????????\n");
    FreeSlot(slot);
    return 0;
  }
  const int r = SendRelayStep(slot, HTTP_TUNNEL_REQ_OP, P2PD_SERVER_MAGIC_ID, dgram + kRelayCamPos, slot->osr_id,
                              dgram + kRelayIpPos, STATE_HTTP_TUNNEL_REQ, HttpTunnelEstablishedCallBack_ConnectTunnel);
  if (r != slot->txMsg_len) {
    print_log("\n Err - HttpTunnelRequestCallBack, tlen (%d) != txMsg_len (%d)\n", r, slot->txMsg_len);
    return -1;
  }
  return 0;
}

int HttpTunnelEstablishedCallBack_ConnectTunnel(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len,
                                                SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr || dgram == nullptr) return -1;
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelEstablishedCallBack_ConnectTunnel\n");
  if (!RawHolds(static_cast<int>(len), kRelayPortPos + 1)) return -1;
  const int w = WindowOf(slot, dgram + kRelayOsrPos);
  if (UdpWonAlready(slot, w, "TunnelCX-ConnectTunnel, p2p_connected")) return 0;
  if (!OsrMatches(dgram, len, slot, "\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - Mismatched Ostrel ID!!\n"))
    return -1;
  uint32_t relay_ip = 0;
  uint16_t relay_port = 0;
  if (dgram[3] == HTTP_TUNNEL_REP_OP) {
    relay_ip = ReadNetIp(dgram + kRelayIpPos);
    relay_port = wire::Be16(dgram + kRelayPortPos);
    slot->fast_connect = IsFastConnectSupported(dgram[6]) ? 1 : 0;
  }
  if (slot->magic_id == P2PD_SERVER_MAGIC_ID) {
    const SlotCarry c = CarryOf(slot);
    if (w < 0) {
      print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - window_no < 0\n");
    } else if (!TunnelAlive(slot->tunnel_id)) {
      print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - tunnel = NULL\n");
    } else if (IsZero(dgram + kRelayCamPos, 3)) {
      ReleaseTunnelByID(slot->tunnel_id, "TunnelCB-ConnectTunnel, camid = null");
      SOCKFD_INFO_NAME *s = NextServerTunnel(table, windowInfo[w].cam_id, w, c, c.ch_type, STATE_CREATE_HTTP_TUNNEL,
                                             HttpTunnelRequestCallBack, P2PD_SERVER_MAGIC_ID, 1);
      if (s != nullptr) s->fast_connect = c.fast_connect;
    } else if (relay_ip != 0 && relay_port != 0) {
      if (LogOn(LOG_TUNNEL))
        print_log("\n A ReleaseTunnel sock[%d] = %p, tunnel = %p, tunnelID = 0x%x\n", SlotIndex(table, slot),
                  static_cast<void *>(slot), nullptr, slot->tunnel_id);
      ReleaseTunnelByID(slot->tunnel_id, "TunnelCB-ConnectTunnel, ok");
      uint8_t cam[3], osr[4];
      memcpy(cam, dgram + kRelayCamPos, 3);
      memcpy(osr, dgram + kRelayOsrPos, 4);
      SOCKFD_INFO_NAME *s = OpenHttpTunnelChannle(table, cam, osr, c.password, w, CHANNEL_VIDEO, NewTunnelId(),
                                                  HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                                  HttpTunnelEstablishedCallBack_ConnectTunnel, relay_ip, relay_port,
                                                  HTTP_RELAY_SERVER_MAGIC_ID, 1);
      if (s != nullptr) s->fast_connect = c.fast_connect;
      if (s == slot) return 0;
    } else {
      if (LogOn(LOG_TUNNEL)) print_log("\n No available HTTP TUNNEL RELAY SERVER on this P2Pd\n");
      RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonConnectFailed, dgram + kRelayCamPos);
      ReleaseTunnelByID(slot->tunnel_id, "TunnelCB-ConnectTunnel, htserver = 0");
    }
    FreeSlot(slot);
    return 0;
  }
  if (slot->magic_id == HTTP_RELAY_SERVER_MAGIC_ID) {
    const int r = SendRelayStep(slot, CONNECT_TUNNEL_REQ_OP, slot->magic_id, dgram + kRelayCamPos,
                                dgram + kRelayOsrPos, nullptr, STATE_HT_WAIT_38, HttpTunnelEstablishedCallBack_PortQuery);
    if (r != slot->txMsg_len) {
      print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - sent %d bytes only (%d)!\n", r, slot->txMsg_len);
      return -2;
    }
    return 0;
  }
  print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel, Unknown tunnelSrvMagicID = 0x%x\n", slot->magic_id);
  return -1;
}

int HttpTunnelEstablishedCallBack_PortQuery(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len,
                                            SOCKFD_INFO_NAME *slot) {
  (void)table;
  if (slot == nullptr || dgram == nullptr) return -1;
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelEstablishedCallBack_PortQuery\n");
  if (!Holds(static_cast<int>(len), kRelayOsrPos + 3)) {
    DroppedShort(static_cast<int>(len), kRelayOsrPos + 3, "connect-tunnel answer");
    return -1;
  }
  const int w = WindowOf(slot, dgram + kRelayOsrPos);
  if (UdpWonAlready(slot, w, "TunnelCX-PortQuery, p2p_connected")) return 0;
  if (!OsrMatches(dgram, len, slot, "\n Err - HttpTunnelEstablishedCallBack_PortQuery - Mismatched Ostrel ID!!\n"))
    return -1;
  if (slot->magic_id != HTTP_RELAY_SERVER_MAGIC_ID) {
    print_log("\n Err - HttpTunnelEstablishedCallBack_PortQuery, Unknown tunnelSrvMagicID = 0x%x\n", slot->magic_id);
    return -1;
  }
  if (LogOn(LOG_TUNNEL))
    print_log("\n HttpTunnelEstablishedCallBack_PortQuery, tunnelSrvMagicID = HTTP_RELAY_SERVER_MAGIC_ID\n");
  uint8_t *p = slot->txMsg;
  memset(p, 0, sizeof slot->txMsg);
  WriteHeader(p, slot, PORT_INFO_REQ_OP, slot->ch_type, 1);
  uint8_t *m = p + kTunnelHdrLen;
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  m[0] = static_cast<uint8_t>(p2pc_rand());
  m[1] = kPortQueryLen;
  m[2] = slot->seq_no;
  m[3] = PORT_INFO_REQ_OP;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  memcpy(m + 6, dgram + kRelayCamPos, 3);
  m[27] = kPortQueryNatCode;
  memcpy(m + 30, dgram + kRelayOsrPos, 4);
  m[38] = kRequestVersionByte;
  slot->txMsg_len = kTunnelHdrLen + kPortQueryLen;
  slot->reTx_cnt = 30;
  slot->next_tx_ms = gettime_ms() + kStepResendMs;
  slot->state = STATE_HT_PORT_INFO_REQ;
  const int r = SendToThread(slot, p, slot->txMsg_len);
  if (r != slot->txMsg_len) {
    print_log("\n Err - HttpTunnelEstablishedCallBack_PortQuery - sent %d bytes only (%d)!\n", r, slot->txMsg_len);
    return -2;
  }
  return 0;
}

namespace {

int JobCallback(SOCKFD_INFO_NAME *slot, uint8_t *dgram, unsigned len, bool any, const char *mismatch,
                const char *short_fmt) {
  if (slot == nullptr || dgram == nullptr) return -1;
  if (!OsrMatches(dgram, len, slot, mismatch)) return -1;
  if (slot->txMsg_len <= kTunnelHdrLen) {
    if (LogRateLimit(&g_rate_op)) print_log("\n Err - tunnel job slot %p has no request waiting\n", static_cast<void *>(slot));
    return -1;
  }
  uint8_t *p = slot->txMsg;
  memcpy(p, &slot->tunnel_id, 4);
  p[6] = slot->ch_type;
  const uint8_t job = p[5];
  struct Row {
    uint8_t op;
    uint8_t state;
  };
  static constexpr Row kRows[] = {{SET_SETTINGS_OP, STATE_HT_SET_SETTINGS},     {GET_SETTINGS_OP, STATE_HT_GET_SETTINGS},
                                  {GET_IR_SETTINGS_OP, STATE_HT_GET_IR_SETTINGS}, {SET_IR_SETTINGS_OP, STATE_HT_SET_IR_SETTINGS},
                                  {UPGRADE_IPCAM_OP, STATE_HT_UPGRADE_IPCAM},   {UPGRADE_STATUS_OP, STATE_HT_UPGRADE_STATUS},
                                  {SET_3GPP_SETTINGS_OP, STATE_HT_SET_3GPP_SETTINGS},
                                  {GET_3GPP_SETTINGS_OP, STATE_HT_GET_3GPP_SETTINGS}};
  if (any) {
    slot->state = job == GET_ANY_SETTING_OP ? STATE_HT_GET_ANY_SETTINGS : STATE_HT_SET_ANY_SETTINGS;
  } else {
    bool found = false;
    for (const Row &r : kRows) {
      if (r.op == job) {
        slot->state = r.state;
        found = true;
      }
    }
    if (!found && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n HttpTunnelEstablishedCallBack_IPCsettings - Unknown opcode = 0x%x\n", job);
  }
  slot->reTx_cnt = 3;
  slot->next_tx_ms = gettime_ms() + kResendMs;
  const int r = SendToThread(slot, p, slot->txMsg_len);
  if (r != slot->txMsg_len) {
    print_log(short_fmt, r, slot->txMsg_len);
    return -2;
  }
  return 0;
}

}  // namespace

int HttpTunnelEstablishedCallBack_IPCsettings(MULTI_SOCKFD_NAME *, uint8_t *dgram, unsigned len,
                                              SOCKFD_INFO_NAME *slot) {
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelEstablishedCallBack_IPCsettings\n");
  return JobCallback(slot, dgram, len, false, "\n Err - HttpTunnelEstablishedCallBack_IPCsettings - Mismatched Ostrel ID!!\n",
                     "\n Err - HttpTunnelEstablishedCallBack_IPCsettings - sent %d bytes only (%d)!\n");
}

int HttpTunnelEstablishedCallBack_AnySettings(MULTI_SOCKFD_NAME *, uint8_t *dgram, unsigned len,
                                              SOCKFD_INFO_NAME *slot) {
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelEstablishedCallBack_AnySettings\n");
  return JobCallback(slot, dgram, len, true, "\n Err - HttpTunnelEstablishedCallBack_AnySettings - Mismatched Ostrel ID!!\n",
                     "\n Err - HttpTunnelEstablishedCallBack_AnySettings - sent %d bytes only (%d)!\n");
}

int HttpTunnelNullCallBack(MULTI_SOCKFD_NAME *, uint8_t *, unsigned, SOCKFD_INFO_NAME *) {
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelNullCallBack\n");
  return 0;
}

// ---- The state machine ---------------------------------------------------------------------------

int ProcessTunnelThreadPkt(MULTI_SOCKFD_NAME *table, int slotIndex, uint8_t *dgram, int len, sockaddr_in *from,
                           socklen_t fromLen, int expectedOp) {
  (void)fromLen;
  if (table == nullptr || dgram == nullptr || slotIndex < 0 || slotIndex >= kMaxSockSlots || len < 6)
    return TUNNEL_PKT_DROPPED;
  SOCKFD_INFO_NAME *slot = &table->sock[slotIndex];
  uint8_t *pkt = dgram;
  // Control answers of a fast-connect channel come behind the media marker.
  if (len >= 10 && pkt[0] == kMarkerByte && pkt[1] == kMarkerByte && pkt[2] == kMarkerByte && pkt[3] == kMarkerByte) {
    pkt += 4;
    len -= 4;
  }
  const int w = FindWindowNo(slot, slot->osr_id);
  const uint8_t op = pkt[3];
  const uint8_t state = slot->state;
  if (LogOn(LOG_TUNNEL))
    print_log("\n in ProcessTunnelThreadPkt, rxOP = 0x%x, state = 0x%x, fc = %d\n", op, state, slot->fast_connect);

  if (op == CLOSE_OP) return OnClose(slot, w, pkt, len);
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
  if (!record && DroppedShort(len, kOsrPos + 3, "answer")) return TUNNEL_PKT_DROPPED;

  switch (state) {
    case STATE_CREATE_HTTP_TUNNEL: {
      // The tunnel thread's answer is the creation record, 40 bytes, from the thread itself.
      if (len < kHttpRelayFormatLen || pkt[5] != kTunnelThreadMagic) {
        if (LogRateLimit(&g_rate_short)) print_log("\n Err - tunnel creation answer of %d bytes dropped\n", len);
        return TUNNEL_PKT_DROPPED;
      }
      if (op == HTTP_TUNNEL_CREATE_OK_OP) {
        TunnelCb cb = SlotTunnelCallback(slot);
        return cb != nullptr ? cb(table, pkt, static_cast<unsigned>(len), slot) : TUNNEL_PKT_DONE;
      }
      return StepCreateFailed(table, slot, w, pkt, len);
    }
    case STATE_HT_WAIT_38: {
      TunnelCb cb = SlotTunnelCallback(slot);
      return cb != nullptr ? cb(table, pkt, static_cast<unsigned>(len), slot) : TUNNEL_PKT_DONE;
    }
    case STATE_HT_PORT_INFO_REQ:
      if (op == PORT_INFO_RESP_OP) return StepPort(slot, pkt, len);
      print_log("\n Err - STATE_HT_PORT_INFO_REQ. rx PORT_QUERY_REJECT_OP\n");
      return FailStep(slot, w, kReasonPortQueryRejected, pkt, len, "label", -1);
    case STATE_HT_TRY:
      return StepTry(slot, w, pkt, len);
    case STATE_HT_USE: {
      if (op == FAIL_OP) {
        print_log("\n STATE_HT_USE FAIL_OP !!!\n");
        return FailStep(slot, w, kReasonCameraRefused, pkt, len, "label", -1);
      }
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
      if (SendCloseThroughTunnel(slot, w) != 0) {
        ReleaseTunnelByID(slot->tunnel_id, "ProcessTunnelThreadPkt, stop");
        CloseWindowInfo(static_cast<int8_t>(w));
      }
      return TUNNEL_PKT_DONE;
    case STATE_HT_PAUSE:
    case STATE_HT_RESUME:
    case STATE_HT_WAIT_129:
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
    default:
      if (LogRateLimit(&g_rate_op)) print_log("\n ProcessTunnelThreadPkt - no step for state 0x%x\n", state);
      return TUNNEL_PKT_DONE;
  }
}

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

// ---- Installation ----------------------------------------------------------------------------------

void InstallTunnelHandling() {
  SockTableHooks sh = GetSockTableHooks();
  sh.release_tunnel = ReleaseHook;
  SetSockTableHooks(sh);
  ChannelOpenHooks ch = GetChannelOpenHooks();
  ch.OpenHttpTunnelChannle = OpenTunnelHook;
  SetChannelOpenHooks(ch);
  RetransmitHooks rh = GetRetransmitHooks();
  rh.TunnelSlotDue = TunnelSlotDue;
  SetRetransmitHooks(rh);
  P2PMsgOwnerHooks().relay_assignment = OnRelayAssignment;
  OnlineTunnelOps ops;
  ops.open = OnlineOpen;
  ops.write = OnlineWrite;
  ops.read = OnlineRead;
  ops.release = OnlineRelease;
  SetOnlineTunnelOps(ops);
  if (g_owners.send_playback_cmd == nullptr) g_owners.send_playback_cmd = SendPlaybackCMD2IPC;
}

void UninstallTunnelHandling() {
  ChannelOpenHooks ch = GetChannelOpenHooks();
  if (ch.OpenHttpTunnelChannle == OpenTunnelHook) ch.OpenHttpTunnelChannle = nullptr;
  SetChannelOpenHooks(ch);
  RetransmitHooks rh = GetRetransmitHooks();
  if (rh.TunnelSlotDue == TunnelSlotDue) rh.TunnelSlotDue = nullptr;
  SetRetransmitHooks(rh);
  if (P2PMsgOwnerHooks().relay_assignment == OnRelayAssignment) P2PMsgOwnerHooks().relay_assignment = nullptr;
  if (GetOnlineTunnelOps().open == OnlineOpen) SetOnlineTunnelOps(OnlineTunnelOps{});
  if (g_owners.send_playback_cmd == SendPlaybackCMD2IPC) g_owners.send_playback_cmd = nullptr;
  // The slot-release hook stays: releasing an ID no tunnel has is harmless, and slots freed after
  // the stop still drop their registrations.
  for (FileListWait &f : g_file_list) f.armed = false;
}

void InstallTunnelService() { InstallTunnelHandling(); }

void RunTunnelService() {
  const int fd = BindTunnelThreadSocket();
  if (fd >= 0) TunnelThreadLoop(fd);
}

void StopTunnelService() { StopTunnelThreadLoop(); }
