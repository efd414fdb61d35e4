#include "streams/media_channel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/P2Pc.h"
#include "core/byte_order.h"
#include "core/camera_datagram.h"
#include "camera/control_ops.h"
#include "core/frame_buffer.h"
#include "base/log.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "local/road_replies.h"

namespace {

constexpr uint64_t kKeepAliveIntervalMs = 10000;
constexpr int kControlKeepAlive = 10;
constexpr int kTunnelKeepAlive = 20;
constexpr int kInnerHeaderLen = 13;

// Inner byte positions of the control messages read here.
constexpr int kRecordingFlagPos = 18;
constexpr int kCloseReasonPos = 19;
constexpr int kTemperaturePos = 20;
constexpr int kTemperatureLen = 10;
constexpr int kStatusPos = 20;
constexpr int kStatusLen = 32;
constexpr int kStatusAckOsrPos = 13;
// The camera's clock in a GET_CAM_TIME_RESP_OP: year, month, day, hour, minute, second from inner
// byte 20; a first byte below 7 means the camera has no valid time.
constexpr int kCamTimePos = 20;
constexpr int kCamTimeLen = 6;
constexpr uint8_t kCamTimeValidFrom = 7;

constexpr uint8_t kSockFlagPlayReplyOwed = 0x40;
constexpr uint8_t kJobFlagPlaying = 0x02;

const char g_media_rate_foreign = 0, g_media_rate_unknown = 0, g_media_rate_short = 0, g_media_rate_decrypt = 0;

// Media and control over media are taken only from the camera the slot talks to. Datagrams of
// the tunnel thread come from inside this process.
bool FromChannelPeer(const SOCKFD_INFO_NAME *slot, const sockaddr_in *src) {
  if (IsTunnelSlot(slot) || src == nullptr) return true;
  if (src->sin_addr.s_addr == slot->peer_addr.sin_addr.s_addr && src->sin_port == slot->peer_addr.sin_port)
    return true;
  if (LogRateLimit(&g_media_rate_foreign) && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - media from %s:%u dropped: not the camera of this channel\n", inet_ntoa(src->sin_addr),
              ntohs(src->sin_port));
  return false;
}

bool Short(int inner_len, int pos, uint8_t op) {
  if (Holds(inner_len, pos)) return false;
  if (LogRateLimit(&g_media_rate_short) && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - HandleControlMsgOverMedia - op 0x%x of %d bytes is too short, dropped\n", op, inner_len);
  return true;
}

// The acknowledgement of a status report goes to the camera of the channel (never to whoever the
// datagram claims to come from).
void AcknowledgeStatus(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len) {
  uint8_t *inner = pkt + kMarkerLen;
  inner[3] = CAM_STATUS_ACK_OP;
  inner[5] = SENDER_ENGINE;
  memcpy(inner + kStatusAckOsrPos, inner + 9, 4);
  const sockaddr *to = reinterpret_cast<const sockaddr *>(&slot->peer_addr);
  if (IsTunnelSlot(slot)) {
    memset(slot->txMsg, 0, sizeof slot->txMsg);
    uint8_t *p = slot->txMsg;
    memcpy(p, &slot->tunnel_id, 4);
    p[4] = SENDER_TUNNEL;
    p[5] = CAM_STATUS_ACK_OP;
    p[6] = slot->ch_type;
    p[7] = 0;
    p[8] = slot->magic_id;
    p[9] = slot->fast_connect;
    const int n = len < 48 ? len : 48;
    memcpy(p + kTunnelPrefixLen, pkt, static_cast<size_t>(n));
    slot->txMsg_len = static_cast<uint16_t>(kTunnelPrefixLen + 48);
    if (slot->sockfd > 0) sendto(slot->sockfd, slot->txMsg, slot->txMsg_len, MSG_NOSIGNAL, to, sizeof slot->peer_addr);
    return;
  }
  EncryptPkt(inner, static_cast<size_t>(len - kMarkerLen));
  if (slot->sockfd > 0) sendto(slot->sockfd, pkt, static_cast<size_t>(len), MSG_NOSIGNAL, to, sizeof slot->peer_addr);
}

// What every handled control answer does: the channel is alive, a resume owed a play reply gets
// it, and a keep-alive answer moves the keep-alive on.
void Tail(SOCKFD_INFO_NAME *slot, int window, const uint8_t *inner, int inner_len, bool skip_resume) {
  const uint8_t op = inner[3];
  if (!skip_resume) {
    if (IsTunnelSlot(slot)) {
      slot->control_state = STATE_HT_KEEP_ALIVE;
    } else {
      if (slot->control_state == STATE_RESUME && (slot->sock_flags & kSockFlagPlayReplyOwed)) {
        if (window >= 0) {
          INTERNAL_SOCK_T &w = windowInfo[window];
          w.job_flags |= kJobFlagPlaying;
          uint8_t answer[kShortDatagramLen] = {};
          answer[1] = kShortDatagramLen;
          answer[5] = SENDER_ENGINE;
          memcpy(answer + 6, w.cam_id, 3);
          RoadReplies().play_reply(slot->vlc_addr.sin_port, answer, kShortDatagramLen, 0, slot, window, 0, w.cam_id);
        }
        slot->sock_flags &= static_cast<uint8_t>(~kSockFlagPlayReplyOwed);
      }
      slot->control_state = STATE_KEEP_ALIVE;
    }
  }
  slot->reTx_cnt = IsTunnelSlot(slot) ? kTunnelKeepAlive : kControlKeepAlive;
  if (op != KEEP_ALIVE_RESP_OP) return;
  if (window >= 0 && Holds(inner_len, kTemperaturePos + kTemperatureLen - 1) &&
      wire::Le32(inner + kTemperaturePos) == kTemperatureMarker)
    RoadReplies().temperature(window, inner + kTemperaturePos, kTemperatureLen);
  if (LogOn(LOG_TUNNEL | LOG_CHANNEL | LOG_KEEPALIVE)) {
    char now[16];
    FormatTime2String(0, now, sizeof now);
    print_log("\n <-- [%d] fast connect - keep alive reply(%s)! ka seq = %d, sockInfo(%p) ka seq = %d, time = %s, "
              "rx_seq = 0x%x(%u)\n",
              window, IsTunnelSlot(slot) ? "T" : "U", inner[2], static_cast<void *>(slot), slot->keepaliveMsg_seq_no,
              now, slot->rx_seq, slot->rx_seq);
  }
  if (inner[2] == slot->keepaliveMsg_seq_no) {
    slot->keepaliveMsg_seq_no = static_cast<uint8_t>(slot->keepaliveMsg_seq_no + 1);
    slot->next_tx_ms = gettime_ms() + kKeepAliveIntervalMs;
  }
}

// Media from the camera shows the channel is alive: the control operation pending on it is not
// timed out meanwhile.
void KeepControlPathAlive(SOCKFD_INFO_NAME *slot) {
  if (slot->control_state == STATE_KEEP_ALIVE) slot->reTx_cnt = kControlKeepAlive;
  if (slot->control_state == STATE_HT_KEEP_ALIVE) slot->reTx_cnt = kTunnelKeepAlive;
}

}  // namespace

int HandleCameraData(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *src) {
  if (slot == nullptr || pkt == nullptr || len <= 0) return MEDIA_DROPPED;
  if (!FromChannelPeer(slot, src)) return MEDIA_FOREIGN;

  const uint32_t marker = len >= kMarkerLen ? wire::Le32(pkt) : 0;
  if (slot->fast_connect) {
    if (marker == kControlOverMediaMarker) {
      const int r = HandleControlMsgOverMedia(slot, pkt, len, nullptr);
      // Only a control message that was taken counts as a sign of life (a close may have freed
      // the slot meanwhile; its control state is then 0 and nothing is touched).
      if (r == MEDIA_HANDLED) KeepControlPathAlive(slot);
      return r;
    }
    if (marker == kRobustMediaMarker) {
      KeepControlPathAlive(slot);
      RobustProcess(slot, pkt, len, src);
      return MEDIA_HANDLED;
    }
    if (LogRateLimit(&g_media_rate_unknown) && LogOn(LOG_CHANNEL)) print_log("\n unknow packet id 0x%x\n", marker);
    return MEDIA_DROPPED;
  }
  KeepControlPathAlive(slot);
  if (slot->robust_media) {
    RobustProcess(slot, pkt, len, src);
    return MEDIA_HANDLED;
  }
  ForwardVideo2OSR(slot, pkt, len, nullptr);
  return MEDIA_HANDLED;
}

void HandleCameraDataFromLoop(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src) {
  HandleCameraData(slot, pkt, len, src);
}

int HandleControlMsgOverMedia(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, const sockaddr_in *src) {
  if (slot == nullptr || pkt == nullptr) return MEDIA_DROPPED;
  if (src != nullptr && !FromChannelPeer(slot, src)) return MEDIA_FOREIGN;
  const int inner_len = len - kMarkerLen;
  if (inner_len < kInnerHeaderLen) {
    if (LogRateLimit(&g_media_rate_short) && LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - HandleControlMsgOverMedia - %d bytes is too short, dropped\n", len);
    return MEDIA_BAD_CONTROL;
  }
  uint8_t *inner = pkt + kMarkerLen;
  if (!IsTunnelSlot(slot) && DecryptPkt(inner, static_cast<size_t>(inner_len)) != 0) {
    if (LogRateLimit(&g_media_rate_decrypt)) print_log("\n HandleControlMsgOverMedia - Decrypt failed!");
    return MEDIA_BAD_CONTROL;
  }
  const uint8_t op = inner[3];
  const int window = FindWindowNo(slot, inner + 9);
  const P2PMsgOwners &owners = P2PMsgOwnerHooks();

  switch (op) {
    case RS485_SETTINGS_REP_OP:
    case RS485_CONTROL_RESP_OP:
    case RS485_SET_PATROL_RESP_OP:
      if (owners.rs485_data != nullptr && owners.rs485_data(slot, pkt, len) > 0) return MEDIA_HANDLED;
      break;
    case CLOSE_OP: {
      if (window < 0) {
        if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - HandleControlMsgOverMedia - CLOSE_OP can't find window no\n");
        return MEDIA_HANDLED;
      }
      char now[16];
      FormatTime2String(0, now, sizeof now);
      if (LogOn(LOG_CHANNEL | LOG_WINDOW | LOG_KEEPALIVE))
        print_log("\n 1 Disconnect window %d by IP Cam close_op, reason = %d, time = %s, ProcessP2PMsg()\n", window,
                  Holds(inner_len, kCloseReasonPos) ? inner[kCloseReasonPos] : 0, now);
      if (slot->port_mapped) {
        slot->port_mapped = 0;
        if (owners.delete_port_mapping) owners.delete_port_mapping(slot->mapped_port);
      }
      RoadReplies().window_closed(window, false);
      CloseWindowInfo(static_cast<int8_t>(window));
      return MEDIA_HANDLED;
    }
    case KEEP_ALIVE_RESP_OP:
      Tail(slot, window, inner, inner_len, true);
      return MEDIA_HANDLED;
    case CONTROL_CONF_OP:
      break;
    case GET_CAM_TIME_RESP_OP: {
      // The answer to a viewer's time request (21) sent over this channel: the viewer gets its 22
      // as on a control channel. One too short for the clock is dropped; the request then times
      // out and the viewer hears of the failure from the scan.
      if (Short(inner_len, kCamTimePos + kCamTimeLen - 1, op)) return MEDIA_BAD_CONTROL;
      const bool ok = inner[kCamTimePos] >= kCamTimeValidFrom;
      RoadReplies().cam_time(inner, inner_len, ok ? 0 : 1, -1);
      if (ok) slot->next_tx_ms = gettime_ms() + kKeepAliveIntervalMs;
      break;
    }
    case CONTROL_FAIL_OP:
      if (LogOn(LOG_CHANNEL))
        print_log("\n CONTROL_FAIL_OP, state = 0x%x, control state = 0x%x\n", slot->state, slot->control_state);
      break;
    case MD_RECORDING_IND_OP:
    case RECORDING_STATE_IND_OP:
      if (Short(inner_len, kRecordingFlagPos, op)) return MEDIA_BAD_CONTROL;
      RoadReplies().md_recording(slot, op == MD_RECORDING_IND_OP ? road_msg::kMdRecordingInd : road_msg::kRecordingStateInd, -1, 0,
                                 inner[kRecordingFlagPos] & 1);
      break;
    case MD_RECORDING_STOP_IND_OP:
      RoadReplies().md_recording(slot, road_msg::kMdRecordingStopInd, -1, 0, 1);
      break;
    case MOTOR_PATROL_CONTROL_RESP_OP:
    case GET_PATROL_SETTINGS_RESP_OP:
      if (owners.patrol_reply != nullptr)
        owners.patrol_reply(inner, inner_len, op == MOTOR_PATROL_CONTROL_RESP_OP ? 34 : 36, slot);
      break;
    case DI_DETECTED_OP:
      // The camera repeats the event with one sequence; it is reported once.
      if (inner[2] != slot->di_seq) {
        slot->di_seq = inner[2];
        if (LogOn(LOG_CHANNEL)) print_log("\n rx [%d] DI_DETECTED_OP, seq = %d\n", window, inner[2]);
        if (window >= 0)
          RoadReplies().normal_reply(slot, &apSockAddr, road_msg::kDiDetectedInd, static_cast<uint8_t>(window), 0, 0);
      }
      break;
    case RS485_SETTINGS_WANTED_OP:
      if (owners.rs485_settings_wanted != nullptr) owners.rs485_settings_wanted(slot, -1);
      return MEDIA_HANDLED;
    case AUDIO_ON_IND_OP:
    case AUDIO_OFF_IND_OP:
      RoadReplies().audio_status(slot, -1, op == AUDIO_ON_IND_OP ? 1 : 0);
      break;
    case CAM_STATUS_REP_OP:
      if (Short(inner_len, kStatusPos + kStatusLen - 1, op)) return MEDIA_BAD_CONTROL;
      if (window >= 0)
        RoadReplies().status_update(road_msg::kUpdateConnectionStatus, window, nullptr, inner + kStatusPos, kStatusLen);
      AcknowledgeStatus(slot, pkt, len);
      return MEDIA_HANDLED;
    default:
      if (LogRateLimit(&g_media_rate_unknown) && LogOn(LOG_CHANNEL))
        print_log("\n HandleControlMsgOverMedia - unknown OP 0x%x\n", op);
      return MEDIA_HANDLED;
  }
  Tail(slot, window, inner, inner_len, false);
  return MEDIA_HANDLED;
}

