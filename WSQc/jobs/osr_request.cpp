#include "jobs/osr_request.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "base/log.h"
#include "local/osr_reply.h"
#include "lookup/pns.h"
#include "streams/remote_playback.h"
#include "streams/rs485_ctrl.h"
#include "lookup/lan_search.h"
#include "lookup/online_status.h"
#include "jobs/settings_jobs.h"
#include "traversal/net_watch.h"
#include "camera/pre_setup.h"
#include "jobs/viewer_jobs.h"
#include "base/wsq_codes.h"
#include "local/wsq_msg.h"

uint8_t settings_req = 0;
uint8_t twoWayAudio[kTwoWayAudioLen] = {};

namespace {

std::atomic<EngineShutdownCallback> g_shutdown_callback{nullptr};

// Keys of the rate limits of lines that the viewer's bytes can trigger.
const char g_osr_rate_unknown = 0, g_osr_rate_bad_window = 0, g_osr_rate_unparsed = 0, g_osr_rate_audio = 0,
           g_osr_rate_sd_refused = 0;

constexpr std::array<const ViewerRequestRow *, 256> BuildRowIndex() {
  std::array<const ViewerRequestRow *, 256> index{};
  for (const ViewerRequestRow &row : kViewerRequestRows) index[row.type] = &row;
  return index;
}
constexpr std::array<const ViewerRequestRow *, 256> kRowIndex = BuildRowIndex();

// The connection a talk-back or SD-card operation uses: the tunnel media slot, the media slot,
// then the first channel's server slot.
SOCKFD_INFO_NAME *WindowConnection(const INTERNAL_SOCK_T &w) {
  if (w.sock_info[4] != nullptr) return w.sock_info[4];
  if (w.sock_info[1] != nullptr) return w.sock_info[1];
  return w.sock_info[0];
}

// What a camera operation answers for a window with no channel to its camera.
constexpr int kNoControlChannel = -2;

bool SlotInUse(const SOCKFD_INFO_NAME *slot) { return slot != nullptr && (slot->sock_flags & SOCK_FLAG_IN_USE); }

// One of the window's tunnel slots waits for the tunnel thread to confirm a close.
bool CloseAwaitedInTunnel(const INTERNAL_SOCK_T &w) {
  for (int k : {4, 5}) {
    const SOCKFD_INFO_NAME *s = w.sock_info[k];
    if (SlotInUse(s) && s->sockfd_type == SOCKFD_TYPE_TUNNEL && s->state == STATE_HT_CLOSE) return true;
  }
  return false;
}

// Ends a window's forwarding to the viewer's media port: its slots' sockets towards that port
// close, and every way media takes to the viewer (the plain stream, the robust playout) finds none
// from then on. The slots' later release has nothing of them left to close.
void StopForwardingToViewer(INTERNAL_SOCK_T &w) {
  for (SOCKFD_INFO_NAME *s : w.sock_info) {
    if (!SlotInUse(s) || s->vlc_sockfd == 0) continue;
    SVCloseSockFD(s->vlc_sockfd);
    s->vlc_sockfd = 0;
  }
}

int CameraOp(int window, uint8_t op, uint8_t channel, uint8_t next_state, const INTERNAL_MSG_CONTAINER_T *msg) {
  auto fn = CameraCalls().ControlMsg2IPCGeneric;
  if (fn == nullptr) {
    print_log("\n Err - no control channel service for op %d, window %d\n", op, window);
    return -1;
  }
  return fn(window, op, channel, next_state, msg);
}

void Stop(SOCKFD_INFO_NAME *listenSlot, const INTERNAL_MSG_CONTAINER_T &msg, const sockaddr_in *from, int window) {
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (LogOn(LOG_CHANNEL | LOG_WINDOW | LOG_KEEPALIVE)) {
    char now[16];
    FormatTime2String(0, now, sizeof now);
    print_log("\n Disconnect window %d by Ostrel stop_request, reason = %s, time = %s\n", window, msg.stop_reason,
              now);
  }
  // Read before the close goes out: sending it over the media channel releases that slot.
  const SOCKFD_INFO_NAME *ctrl = w.Ctrl_sockInfo != nullptr ? w.Ctrl_sockInfo : w.sock_info[1];
  const bool tear_down = ctrl != nullptr && ctrl->sockfd_type != SOCKFD_TYPE_TUNNEL;

  const int stopped = CameraOp(window, STOP_OP, CHANNEL_VIDEO, STATE_STOP, nullptr);
  if (CameraCalls().CloseAllUpnpPort != nullptr) CameraCalls().CloseAllUpnpPort(window);
  // The camera takes the close better when it does not arrive on the heels of the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int closed = CameraOp(window, CLOSE_OP, CHANNEL_VIDEO, STATE_CLOSE, nullptr);
  // Done only when the camera was told both; otherwise it keeps sending until its own time-out,
  // and the viewer must not believe it stopped. A window still finding or reaching its camera has
  // no channel to tell it on (-2): nothing at the camera needs stopping.
  const bool told = stopped == kNoControlChannel || (stopped == 0 && closed == 0);
  if (!told)
    print_log("\n Err - stop of window %d: STOP_OP %s, CLOSE_OP %s\n", window, stopped == 0 ? "sent" : "not sent",
              closed == 0 ? "sent" : "not sent");
  // A tunnel-carried window keeps its record: the tunnel's close confirmation ends it. So does a
  // window whose close went into a tunnel while an older direct slot is still listed: ending the
  // window now would end the tunnel before the tunnel thread has written that close into it.
  const bool kept = !tear_down || CloseAwaitedInTunnel(w);
  // The viewer lets go of the play's media port as soon as it has the stop reply, and another
  // process may bind that port then. The camera of a kept record streams on into the tunnel until
  // the close reaches it, so the record stops forwarding before the reply goes out: it only waits
  // for the confirmation.
  if (kept) StopForwardingToViewer(w);
  SendNormalReply2OSR(listenSlot, from, WSQ_MSG_STOP_REP, static_cast<uint8_t>(window), told ? 0 : 1,
                      told ? 0 : ERR_CONNECT_FAILED);
  if (!kept) {
    CloseWindowInfo(static_cast<int8_t>(window));
    return;
  }
  if (!SlotInUse(w.sock_info[4])) w.sock_info[4] = nullptr;
  if (!SlotInUse(w.sock_info[0])) w.sock_info[0] = nullptr;
}

void AudioData(const INTERNAL_MSG_CONTAINER_T &msg, int window) {
  SOCKFD_INFO_NAME *conn = WindowConnection(windowInfo[window]);
  if (conn == nullptr) {
    if (LogRateLimit(&g_osr_rate_audio)) print_log("\n Error, sockInfo for window %d is null\n", window);
    return;
  }
  if (!msg.has_audio_data) {
    if (LogRateLimit(&g_osr_rate_audio)) print_log("\n Err - talk-back request for window %d without audio\n", window);
    return;
  }
  memcpy(twoWayAudio + kTwoWayAudioDataOffset, msg.audio_data, kWsqAudioDataLen);
  const uint32_t marker = kTwoWayAudioMarker;
  memcpy(twoWayAudio + kTwoWayAudioDirectOffset, &marker, 4);
  uint32_t counter;
  memcpy(&counter, twoWayAudio + 16, 4);
  ++counter;
  memcpy(twoWayAudio + 16, &counter, 4);

  const uint8_t *out = twoWayAudio + kTwoWayAudioDirectOffset;
  size_t n = kTwoWayAudioLen - kTwoWayAudioDirectOffset;
  if (conn->sockfd_type == SOCKFD_TYPE_TUNNEL) {
    memcpy(twoWayAudio, &conn->tunnel_id, 4);
    twoWayAudio[4] = SENDER_TUNNEL;
    twoWayAudio[5] = TUNNEL_AUDIO_DATA_OP;
    twoWayAudio[6] = conn->ch_type;
    twoWayAudio[7] = 0;
    twoWayAudio[8] = conn->magic_id;
    twoWayAudio[9] = 0;
    out = twoWayAudio;
    n = kTwoWayAudioLen;
  } else {
    memset(twoWayAudio, 0, kTwoWayAudioDirectOffset);
  }
  const ssize_t sent = sendto(conn->sockfd, out, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&conn->peer_addr),
                              sizeof conn->peer_addr);
  if (sent != static_cast<ssize_t>(n) && LogRateLimit(&g_osr_rate_audio))
    print_log("\n Err - [%s:%d], slen = %d\n", "ProcessRxInternalMsg", __LINE__, static_cast<int>(sent));
}

void AudioCommand(const INTERNAL_MSG_CONTAINER_T &msg, int window) {
  SOCKFD_INFO_NAME *conn = WindowConnection(windowInfo[window]);
  if (conn == nullptr) {
    if (LogRateLimit(&g_osr_rate_audio)) print_log("\n Error, sockInfo for window %d is null\n", window);
    return;
  }
  memset(twoWayAudio + kTwoWayAudioDataOffset, 0, kWsqAudioDataLen);
  if (conn->state != STATE_MEDIA && conn->state != STATE_HT_MEDIA) return;
  auto fn = CameraCalls().ControlMsg2IPCOverMediaCH;
  if (fn == nullptr) return;
  fn(conn, window, msg.audio_command == 1 ? AUDIO_START_OP : AUDIO_STOP_OP, 49, &msg);
}

void Close(SOCKFD_INFO_NAME *listenSlot, const sockaddr_in *from, uint8_t window) {
  print_log("\n Rx WSQ_MSG_CLOSE_REQ from Ostrel\n");
  SendNormalReply2OSR(listenSlot, from, WSQ_MSG_CLOSE_REP, window, 0, 0);
  print_log("\nWSQc.exe exit!\n");
  // The listener stays open until the host stops the engine (closing it here would leave the
  // slot naming a descriptor the system may hand out again); nothing more is taken from it.
  goDie.fetch_or(kGoDieClosing);
  EngineShutdownCallback cb = g_shutdown_callback.load();
  if (cb != nullptr)
    cb(kEngineCloseExitStatus);
  else
    goDie.fetch_or(1);
}

// A request refused before anything was done for it, failed with ERR_CONNECT_FAILED.
void AnswerRefused(SOCKFD_INFO_NAME *listenSlot, const sockaddr_in *from, unsigned type, uint8_t window) {
  SendRefusedReply2OSR(listenSlot, from, type, window, ERR_CONNECT_FAILED);
}

// SD-card work on a window that plays live would take its channel over: a command puts the media
// slot into a state that waits for an SD-card answer the camera never sends (the stream is dropped
// meanwhile and the resends end the play), and a list or file job prepares the window anew. Any
// local process can send one, so the window's state decides, not the sender: the request is
// refused before any of it is taken in, the media port it names included. So is one whose playback
// type the cards do not have (the viewer sends 0 or 1, or none): its job would leave the window
// without a playback type, and the camera would be asked for a live play instead.
bool RefusedSdCardRequest(const ViewerRequestRow &row, const INTERNAL_MSG_CONTAINER_T &msg,
                          SOCKFD_INFO_NAME *listenSlot, const sockaddr_in *from) {
  const uint8_t window = msg.window_no;
  if (row.action != ViewerAction::SdCard || window < row.win_lo || window > row.win_hi) return false;
  if (HoldsLivePlay(window)) {
    if (LogRateLimit(&g_osr_rate_sd_refused))
      print_log("\n Err - SD-card request type %u for window %u refused: the window plays live\n", row.type, window);
  } else if (msg.playback_type > 1) {
    if (LogRateLimit(&g_osr_rate_sd_refused))
      print_log("\n Err, unknown playback_type %d: SD-card request type %u for window %u refused\n", msg.playback_type,
                row.type, window);
  } else {
    return false;
  }
  AnswerRefused(listenSlot, from, row.type, window);
  return true;
}

// What the reader left for engine state rather than for the record. A media port is not among
// it: only the request that starts a play says where that play's stream goes (PlayMediaPort).
void ApplyRequestGlobals(const INTERNAL_MSG_CONTAINER_T &msg) {
  if (msg.wan_ip_ipc) wan_ip_ipc = 1;
  if (msg.wan_ip_my) wan_ip_my = 1;
}

}  // namespace

const ViewerRequestRow *ViewerRequestRowOf(unsigned type) { return type < 256 ? kRowIndex[type] : nullptr; }

void SetEngineShutdownCallback(EngineShutdownCallback callback) { g_shutdown_callback.store(callback); }

int ProcessRxInternalMsg(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listenSlot, INTERNAL_MSG_CONTAINER_T *msg,
                         const uint8_t *datagram, int length, const sockaddr_in *from) {
  (void)datagram;
  (void)length;
  if (msg == nullptr || from == nullptr) return -1;
  const unsigned type = msg->msg_type;
  if (type != WSQ_MSG_AUDIO_DATA_REQ) {
    char now[16];
    FormatTime2String(0, now, sizeof now);
    print_log("\n Recvd Ostrel msg type = 0x%x, sock = %d, window = %d, from = 0x%x:%d, time = %s\n", type,
              listenSlot != nullptr ? listenSlot->sockfd : -1, msg->window_no, ntohl(from->sin_addr.s_addr),
              ntohs(from->sin_port), now);
  }
  settings_req = 0;
  const ViewerRequestRow *row = ViewerRequestRowOf(type);
  if (row != nullptr && RefusedSdCardRequest(*row, *msg, listenSlot, from)) return 0;
  ApplyRequestGlobals(*msg);

  if (row == nullptr) {
    if (LogOn(LOG_NAT) && LogRateLimit(&g_osr_rate_unknown))
      print_log("\n ProcessRxInternalMsg - Error! Unknown Request, Msg type = 0x%x\n", type);
    return 0;
  }
  const uint8_t window = msg->window_no;
  if (window < row->win_lo || window > row->win_hi) {
    if (LogRateLimit(&g_osr_rate_bad_window))
      print_log("\n Err - ProcessRxInternalMsg - msg type %u names window %u, outside %u-%u\n", type, window,
                row->win_lo, row->win_hi);
    AnswerRefused(listenSlot, from, type, window);
    return 0;
  }

  switch (row->action) {
    case ViewerAction::Nothing:
      return 0;
    case ViewerAction::Job:
      return StartViewerJob(table, listenSlot, msg, *from, settings_req != 0);
    case ViewerAction::CameraOp:
      if (row->set_requester) {
        INTERNAL_SOCK_T &w = windowInfo[window];
        w.req_sockfd = listenSlot != nullptr ? listenSlot->sockfd : 0;
        w.req_addr = *from;
        w.window_no = window;
      }
      CameraOp(window, row->op, row->channel, row->next_state, msg);
      if (row->reply_at_once) SendNormalReply2OSR(listenSlot, from, type + 1, window, 0, 0);
      return 0;
    case ViewerAction::Stop:
      Stop(listenSlot, *msg, from, window);
      return 0;
    case ViewerAction::Ping:
      // Answered for window 0 whatever the request named.
      SendNormalReply2OSR(listenSlot, from, WSQ_MSG_ENGINE_PING, 0, 0, 0);
      return 0;
    case ViewerAction::MotorQuery:
      Send2OstrelListenPort(window, WSQ_MSG_CHECK_MOTOR_CONTROLLABLE_REP, 0, 0, 0);
      return 0;
    case ViewerAction::AudioCommand:
      AudioCommand(*msg, window);
      return 0;
    case ViewerAction::AudioData:
      AudioData(*msg, window);
      return 0;
    case ViewerAction::InternetCheck:
      RequestInternetCheck(ntohs(msg->ap_listen_port));
      return 0;
    case ViewerAction::ClosePreSetup:
      closeAllPreSetupConnections();
      return 0;
    case ViewerAction::Close:
      Close(listenSlot, from, window);
      return 0;
    case ViewerAction::SdCard:
      if (PlaybackOnOpenConnection(*msg, window)) return 0;
      return StartViewerJob(table, listenSlot, msg, *from, false);
    case ViewerAction::Rs485:
      ProcessRs485Request(*msg, window);
      return 0;
    case ViewerAction::Push:
      return StartPushRegistration(table, listenSlot, msg, *from);
    case ViewerAction::Settings:
      return StartSettingsJob(table, listenSlot, msg, datagram, length, *from);
    case ViewerAction::AutoSearch:
      // 37 looks at the interfaces first, so a search also covers one that just came up.
      if (type == WSQ_MSG_CHECK_NIC_AND_AUTO_SEARCH_REQ && checking_nic.load() == 0) CheckNewNIC();
      // While a search's report is still due, that report answers this request too.
      if (!AutoSearchRunning()) {
        const int fd = listenSlot != nullptr ? listenSlot->sockfd : 0;
        GoAutoSearch(table, &fd, from);
      }
      return 0;
    case ViewerAction::OnlineCheck:
      if (type == WSQ_MSG_CHECK_NIC_AND_ONLINE_STATUS_REQ && checking_nic.load() == 0) CheckNewNIC();
      ProcessOnlineStatusRequest(*msg);
      return 0;
  }
  return 0;
}

void ProcessViewerRequest(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listener, const uint8_t *pkt, int len,
                          const sockaddr_in *src) {
  if (goDie.load() & kGoDieClosing) return;
  // Nothing shorter than a bare message (AB CD 00 05 01 type FE 01 00) can be a request.
  constexpr int kSmallestRequest = 9;
  if (pkt == nullptr || src == nullptr) return;
  if (len < kSmallestRequest) {
    if (LogOn(LOG_NAT) && LogRateLimit(&g_osr_rate_unparsed))
      print_log("\n Err - viewer request of %d bytes refused, dropped\n", len);
    return;
  }
  INTERNAL_MSG_CONTAINER_T msg{};
  const int rc = ParseRxInternalMsg_v2(&msg, pkt, static_cast<size_t>(len));
  if (rc != 0) {
    if (LogOn(LOG_NAT) && LogRateLimit(&g_osr_rate_unparsed))
      print_log("\n Err - viewer request of %d bytes refused (%d), dropped\n", len, rc);
    return;
  }
  ProcessRxInternalMsg(table, listener, &msg, pkt, len, src);
  if (LogOn(LOG_PKT_DUMP)) LogOstrelPkt(pkt, len, msg.msg_type);
  ReleaseInternalMsgContainer(&msg);
}
