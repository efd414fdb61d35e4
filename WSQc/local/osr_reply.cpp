/*
 * Builds and sends the engine's WSQ replies and indications to the viewer. Most builders fill a
 * WsqWriter in a stack buffer. The any-settings reply is written TLV by TLV into a growing
 * process-wide buffer. Every send leaves from sockfd2ap to one of three places: the window's
 * requester, the default viewer address apSockAddr, or the loopback viewer port. Camera answers
 * pass through the settings_payloads decoders before any field is read, and an answer that is too
 * short is dropped with a rate-limited log line. The window comes from the caller, from a slot, or
 * from a datagram's OSR ID. GetUpgradeStatus is the one function here that sends to a camera,
 * reusing the slot's transmit buffer.
 */
#include "local/osr_reply.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "local/settings_payloads.h"
#include "local/tlv.h"
#include "base/wsq_codes.h"
#include "local/wsq_msg.h"

// Set from each decoded mobile-stream settings answer, then carried in that reply and in every
// later play reply.
uint8_t PlayMobileSupported = 0;
uint32_t ipc_lan_ip = 0;
// One-shot flags: the next play reply adds the camera's or the host's WAN address and clears the
// flag, so each set reaches exactly one reply.
uint8_t wan_ip_ipc = 0;
uint8_t wan_ip_my = 0;

namespace {

constexpr size_t kReplyBufSize = 500;

// Keys of the rate limits of lines that a peer's bytes can trigger.
const char g_rate_short_answer = 0, g_rate_send_failed = 0;

// The record's client model ID as a terminated text, whatever its bytes.
void RecClientModelId(const CAMID_ON_P2PD_T &r, char out[sizeof r.client_model_id + 1]) {
  // The record's field need not hold a terminator, so it is copied whole and one is added after
  // it.
  memcpy(out, r.client_model_id, sizeof r.client_model_id);
  out[sizeof r.client_model_id] = '\0';
}

// The port is read at each call, so a later change of OSR_listenPort applies to the next message.
sockaddr_in ViewerPortAddr() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(OSR_listenPort.load());
  return a;
}

// One datagram; the number of bytes the kernel took, or -1 (errno set).
int SendTo(int fd, const sockaddr_in &to, const uint8_t *buf, int n) {
  // A closed socket or an empty datagram is refused before sendto, with errno set so the caller's
  // log line shows a cause. MSG_NOSIGNAL keeps a failing send from raising SIGPIPE.
  if (fd <= 0 || n <= 0) {
    errno = EBADF;
    return -1;
  }
  return static_cast<int>(
      sendto(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to));
}

// Sends and logs a short send with the builder's name. True when the whole datagram went.
bool SendWhole(int fd, const sockaddr_in &to, const uint8_t *buf, int n, const char *who) {
  // A partial send and a -1 both count as failure. errno is copied before LogOn or print_log can
  // overwrite it.
  int sent = SendTo(fd, to, buf, n);
  if (sent == n) return true;
  const int err = errno;
  if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_rate_send_failed))
    print_log("\n Err - %s - Failed to send back reply, slen = %d, errno = %d, to 0x%x:%d\n", who, sent, err,
              ntohl(to.sin_addr.s_addr), ntohs(to.sin_port));
  return false;
}

// Everything for the viewer leaves from one socket, sockfd2ap, which shares the request
// listener's port: the viewer takes nothing from any other. A slot's own socket faces its camera
// or server and never speaks to the viewer.
int ViewerFd() { return sockfd2ap.load(); }

bool SendViewerDefault(const uint8_t *buf, int n, const char *who) {
  return SendWhole(ViewerFd(), apSockAddr, buf, n, who);
}

// Takes no range check; every caller validates the window first.
bool SendWindowRequester(int window, const uint8_t *buf, int n, const char *who) {
  const INTERNAL_SOCK_T &w = windowInfo[window];
  return SendWhole(ViewerFd(), w.req_addr, buf, n, who);
}

// Job-slot way: to the caller's address when the caller names its slot; the viewer default when
// it has neither.
bool SendJobSlot(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, const uint8_t *buf, int n, const char *who) {
  // Both a slot and an address are needed to answer the caller directly; otherwise the reply goes
  // to apSockAddr.
  if (slot != nullptr && to != nullptr) return SendWhole(ViewerFd(), *to, buf, n, who);
  return SendViewerDefault(buf, n, who);
}

// The text is left empty when there are no bytes or the ID does not convert, so callers can test
// the result before writing a camera-ID TLV.
bool CamIdText(const uint8_t *id3, char out[10]) {
  out[0] = '\0';
  return id3 != nullptr && ConvertIPCID(id3, out, false) == 0;
}

// Window of a slot, or -1.
int WindowOfSlot(const SOCKFD_INFO_NAME *slot) { return slot != nullptr ? FindWindowNo(slot, nullptr) : -1; }

// Window that carries the OSR ID of a camera datagram's bytes 9-12, or -1.
int WindowOfDatagram(const uint8_t *pkt, int len) {
  // The OSR ID at bytes 9-12 needs the full datagram header; anything shorter is treated as having
  // no window.
  if (pkt == nullptr || len < kDatagramHeaderLen) return -1;
  return FindWindowNo(nullptr, pkt + 9);
}

void LogShortAnswer(const char *who, int len, int need) {
  if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_rate_short_answer))
    print_log("\n Err - %s - camera answer of %d bytes, need %d, dropped\n", who, len, need);
}

// Six bytes become six decimal fields joined by dashes. For example, bytes 7,1,2,3,4,5 give
// "7-1-2-3-4-5". The widest result is 23 characters, well inside the callers' 40-byte buffers.
void FormatClock(const uint8_t *b, char *out, size_t size) {
  snprintf(out, size, "%d-%d-%d-%d-%d-%d", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// The engine-to-tunnel-thread header in front of a packet on a tunnel-thread slot.
void WriteTunnelHeader(uint8_t *out, const SOCKFD_INFO_NAME &slot, uint8_t op) {
  // These 10 bytes are kTunnelHeaderLen; the packet itself starts right after them in txMsg.
  memcpy(out, &slot.tunnel_id, 4);  // native order, as the tunnel thread reads it
  out[4] = SENDER_TUNNEL;
  out[5] = op;
  out[6] = slot.ch_type;
  out[7] = 0;
  out[8] = slot.magic_id;
  out[9] = 0;
}

// Any-settings reply outcome by reply type and the camera's answer opcode.
enum class AnyKind : uint8_t { Read, Write, Raw };
struct AnyReplyRow {
  uint8_t reply_type;
  AnyKind kind;
};
// Unknown reply types find no row; AnySettingsOutcome then reports failure with reason 0.
constexpr AnyReplyRow kAnyReplyRows[] = {
    {89, AnyKind::Read},   {91, AnyKind::Read},   {95, AnyKind::Read},   {97, AnyKind::Read},
    {101, AnyKind::Read},  {105, AnyKind::Read},  {109, AnyKind::Read},  {113, AnyKind::Read},
    {117, AnyKind::Read},  {121, AnyKind::Read},  {125, AnyKind::Read},  {129, AnyKind::Read},
    {139, AnyKind::Read},  {147, AnyKind::Read},  {151, AnyKind::Read},  {159, AnyKind::Read},
    {161, AnyKind::Read},  {246, AnyKind::Read},  {93, AnyKind::Write},  {99, AnyKind::Write},
    {103, AnyKind::Write}, {107, AnyKind::Write}, {111, AnyKind::Write}, {115, AnyKind::Write},
    {119, AnyKind::Write}, {123, AnyKind::Write}, {127, AnyKind::Write}, {131, AnyKind::Write},
    {133, AnyKind::Write}, {141, AnyKind::Write}, {149, AnyKind::Write}, {153, AnyKind::Write},
    {163, AnyKind::Write}, {248, AnyKind::Write}, {254, AnyKind::Raw},
};
const AnyReplyRow *AnyReplyRowOf(int reply_type) {
  for (const AnyReplyRow &row : kAnyReplyRows)
    if (row.reply_type == reply_type) return &row;
  return nullptr;
}

struct AnyOutcome {
  uint8_t failed = 1;
  uint8_t reason = 0;
};
// Read rows succeed only on GET_ANY_SETTING_RESP_OP, and write rows only on
// SET_ANY_SETTING_RESP_OP. The raw row (254) maps each opcode on its own. For example, an
// operation failure with failure number 3 gives {1, 3}, and failure number 0 or 9 gives {1,
// ERR_CONNECT_FAILED}.
AnyOutcome AnySettingsOutcome(int reply_type, uint8_t op, uint8_t failure_number) {
  const AnyReplyRow *row = AnyReplyRowOf(reply_type);
  if (row == nullptr) {
    print_log("\n Warning, unknown wsq reply_type 0x%x\n", reply_type);
    return {1, 0};
  }
  switch (row->kind) {
    case AnyKind::Read:
      if (op == GET_ANY_SETTING_RESP_OP) return {0, 0};
      // Only an explicit refusal is logged; any other opcode fails a read silently, with the same
      // reason.
      if (op == GET_ANY_SETTING_FAIL_OP && LogOn(LOG_ERR_DETAIL))
        print_log("\n SendGetAnySettingsReply2OSR - camera refused reply type %d\n", reply_type);
      return {1, ERR_SETTINGS_GET_UNREACHABLE};
    case AnyKind::Write:
      if (op == SET_ANY_SETTING_RESP_OP) return {0, 0};
      return {1, ERR_SETTINGS_SET_UNREACHABLE};
    case AnyKind::Raw:
      switch (op) {
        case SET_ANY_SETTING_RESP_OP:
        case GET_ANY_SETTING_RESP_OP:
          return {0, 0};
        case SET_ANY_SETTING_FAIL_OP:
          return {1, ERR_SETTINGS_SET_UNREACHABLE};
        case GET_ANY_SETTING_FAIL_OP:
          return {1, ERR_SETTINGS_GET_UNREACHABLE};
        case SET_ANY_SETTING_OPERATION_FAIL_OP:
          if (failure_number >= 1 && failure_number <= 5) return {1, failure_number};
          print_log("\n Unknown failed number %d\n", failure_number);
          return {1, ERR_CONNECT_FAILED};
        default:
          print_log("\n Unknown replied_op %d\n", op);
          return {1, 0};
      }
  }
  return {1, 0};
}

// The any-settings reply buffer: lives for the process, only ever grows.
uint8_t *g_any_reply = nullptr;
size_t g_any_reply_size = 0;

}  // namespace

// Decodes the two-bit motor field as a signed value: 0 and 1 read as they are, 2 reads -2 and 3
// reads -1. Send2OstrelListenPort stores value + 1, so a stored -1 comes back as 0.
int8_t MotorControlState(const INTERNAL_SOCK_T &w) {
  int v = (w.win_mode & kWinModeMotorMask) >> kWinModeMotorShift;
  return static_cast<int8_t>(v >= 2 ? v - 4 : v);
}

// 0 before the first any-settings reply and after an allocation failure.
size_t AnySettingsReplyBufferSize() { return g_any_reply_size; }

void SendNormalReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, unsigned type, uint8_t window,
                         uint8_t failed, uint8_t reason) {
  uint8_t buf[kReplyBufSize];
  const int n = WsqWriteNormalReply(buf, sizeof buf, type, window, failed, reason);
  if (n < 0) return;
  (void)slot;
  // With no caller address the reply goes to the default viewer address.
  const sockaddr_in dest = to != nullptr ? *to : apSockAddr;
  if (SendTo(ViewerFd(), dest, buf, n) == n) {
    if (LogOn(LOG_INFO)) print_log("\n Send Normal Reply to OSR type = %d\n", type);
  } else if (LogOn(LOG_ERR_DETAIL)) {
    print_log("\n Err - SendNormalReply2OSR - Failed to send back reply, slen = %d, errno = %d\n", n, errno);
  }
}

void SendRefusedReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, unsigned request_type, uint8_t window,
                          uint8_t reason) {
  // Each request type gets its reply type from the WSQ code table, and the reply is always marked
  // failed. A request with no reply type gets no answer.
  const WsqCodeRow *row = WsqMsgRow(request_type);
  if (row != nullptr && row->reply != 0) SendNormalReply2OSR(slot, to, row->reply, window, 1, reason);
}

void SendP2PcAck2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to) {
  // An acknowledgement goes only to a caller that names both its slot and its address.
  if (slot == nullptr || to == nullptr) return;
  uint8_t buf[100];
  WsqWriter w(buf, sizeof buf, WSQ_MSG_SYN_REP);
  const int n = w.Finish();
  if (n > 0) SendWhole(ViewerFd(), *to, buf, n, "SendP2PcAck2OSR");
}

int SendPlayReply2OSR(uint16_t media_port_net, const uint8_t *pkt, int len, uint8_t failed, SOCKFD_INFO_NAME *slot,
                      int window, uint8_t reason, const uint8_t *cam_id3) {
  // Results: -1 a failure with neither window nor slot, -2 a confirmation without port or header,
  // -3 no valid window, -4 build or send failure, otherwise the window. A failure finds its window
  // through the slot, a confirmation through the datagram's OSR ID.
  if (failed && window < 0 && slot == nullptr) {
    print_log("\n SendPlayReply2OSR - for failed response, p2pdSockInfo is NULL!\n");
    return -1;
  }
  // A confirmation must carry at least the header the reply reads (camera ID, OSR ID).
  if (!failed && (media_port_net == 0 || pkt == nullptr || len < kDatagramHeaderLen)) return -2;
  if (window < 0) window = failed ? WindowOfSlot(slot) : WindowOfDatagram(pkt, len);
  if (!ValidWindow(window)) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - SendPlayReply2OSR - can't find window no, failed = %d\n", failed);
    return -3;
  }
  INTERNAL_SOCK_T &win = windowInfo[window];
  CAMID_ON_P2PD_T &rec = win.cam_register_info;

  // Only a playback window changes the type. A storage-state slot or a storage job gives a
  // playback start, job_flags bit 0x04 gives a remote-file play, and anything else gives a file
  // list. With no slot (as FailPlay sends), job_flags decides alone.
  unsigned type = WSQ_MSG_PLAY_REP;
  if (win.win_mode & WIN_MODE_PLAYBACK) {
    if (slot != nullptr && (slot->state == STATE_PLAY_STORAGE || slot->job_op == PLAY_STORAGE_REQ_OP))
      type = WSQ_MSG_PLAYBACK_START_REP;
    else if (win.job_flags & 0x04)
      type = WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REP;
    else
      type = WSQ_MSG_RECORDED_FILE_LIST_REP;
  }

  uint8_t buf[kReplyBufSize];
  WsqWriter w(buf, sizeof buf, type);
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  w.U8(WSQ_VAR_IPCAM_MODEL_ID, rec.model_id);
  w.U8(WSQ_VAR_RESPONSE_CODE, failed ? 1 : 0);
  char id_text[10];
  // A failure names the camera from the caller's ID. A confirmation names it from the datagram's
  // bytes 6-8, which the header check above makes readable.
  const uint8_t *id_bytes = failed ? cam_id3 : pkt + 6;
  if (CamIdText(id_bytes, id_text))
    w.Text(WSQ_VAR_CAMID, id_text);
  else if (failed && LogOn(LOG_ERR_DETAIL))
    print_log("\n SendPlayReply2OSR - no camera ID for window %d\n", window);
  w.U32(WSQ_VAR_FW_VERSION, rec.fw_version, WSQ_ORDER_BIG);
  w.Bytes(WSQ_VAR_FUNCTION_BITS, rec.function_bits, sizeof rec.function_bits);
  w.U32(WSQ_VAR_CONFIG_VERSION, rec.config_version, WSQ_ORDER_BIG);
  char client_model[sizeof rec.client_model_id + 1];
  RecClientModelId(rec, client_model);
  w.Text(WSQ_VAR_CLIENT_MODEL_ID, client_model);
  w.U32(WSQ_VAR_IPCAM_MODEL_ID, rec.model_id, WSQ_ORDER_BIG);
  w.Bytes(WSQ_VAR_CURRENT_IP_ADDR, &ipc_lan_ip, 4);
  // The viewer takes 0.0.0.0 for "no address yet"; a camera that reported none is shown as 0.0.0.1.
  if (rec.cam_wan_ip == 0) rec.cam_wan_ip = htonl(1);
  if (wan_ip_ipc) {
    w.Bytes(WSQ_VAR_CAMERA_WAN_IP, &rec.cam_wan_ip, 4);
    wan_ip_ipc = 0;
  }
  if (wan_ip_my) {
    const uint32_t mine = my_wan_ip.load();
    w.Bytes(WSQ_VAR_MY_WAN_IP, &mine, 4);
    wan_ip_my = 0;
  }
  if (failed) {
    w.U8(WSQ_VAR_FAILED_REASON, reason);
  } else {
    w.Bytes(WSQ_VAR_MEDIA_PORT, &media_port_net, 2);
    // The camera clock starts at byte 13 and is added only when the datagram holds all six bytes
    // (19 in total) and the first byte is at least 7. Otherwise the reply goes without it.
    if (pkt[5] != SENDER_RAW_MEDIA) {
      if (len >= 19 && pkt[13] >= 7) {
        char clock[40];
        FormatClock(pkt + 13, clock, sizeof clock);
        w.Text(WSQ_VAR_CAMERA_TIME, clock);
      } else {
        print_log("\n SendPlayReply2OSR - Incorrect Time info!!\n");
      }
    }
  }
  w.U8(WSQ_VAR_PLAY_MOBILE_SUPPORTED, PlayMobileSupported);
  const int n = w.Finish();
  if (n < 0) return -4;
  // Play replies go to the window's requester, not to the default viewer address.
  if (SendTo(ViewerFd(), win.req_addr, buf, n) != n) {
    print_log("\n Err - SendPlayReply2OSR - Failed to send back reply to 0x%x:%d, errno = %d\n",
              ntohl(win.req_addr.sin_addr.s_addr), ntohs(win.req_addr.sin_port), errno);
    return -4;
  }
  return window;
}

void SendGetSettingsReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, int type, int window, const uint8_t *pkt,
                              int len) {
  uint8_t buf[kReplyBufSize];
  if (pkt == nullptr || len < 0) return;
  // The mobile-stream answer sets PlayMobileSupported before the reply is built, so this reply
  // already carries the new value.
  if (type == WSQ_MSG_GET_3GPP_SETTINGS_REP) {
    MOBILE_SETTINGS_ANSWER_T a{};
    if (Decode3gppSettingsAnswer(pkt, static_cast<size_t>(len), &a) != 0) {
      LogShortAnswer("SendGet3GPPSettingsReply2OSR", len, static_cast<int>(k3gppSettingsAnswerMin));
      return;
    }
    // Written to stdout on every mobile-stream answer, whatever the log settings.
    printf("\n special feature byte = 0x%x\n", a.code_107);
    PlayMobileSupported = a.play_mobile_supported;
    WsqWriter w(buf, sizeof buf, WSQ_MSG_GET_3GPP_SETTINGS_REP);
    w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
    // Width and height travel big-endian, as the viewer writes and reads them.
    w.U16(WSQ_VAR_RESOLUTION_X, a.width, WSQ_ORDER_BIG);
    w.U16(WSQ_VAR_RESOLUTION_Y, a.height, WSQ_ORDER_BIG);
    w.U16(WSQ_VAR_BANDWIDTH, a.bandwidth_idx, WSQ_ORDER_BIG);
    w.U16(WSQ_VAR_BANDWIDTH_KBPS, a.bandwidth_kbps, WSQ_ORDER_BIG);
    w.U8(WSQ_VAR_FRAME_RATE, a.frame_rate);
    w.U8(WSQ_VAR_MICROPHONE_ENABLE, a.microphone);
    w.U8(WSQ_VAR_AUTO_MODE, a.auto_mode);
    w.U8(WSQ_VAR_CODE_66, a.code_66);
    w.U8(WSQ_VAR_RESPONSE_CODE, 0);
    w.U8(WSQ_VAR_PLAY_MOBILE_SUPPORTED, PlayMobileSupported);
    w.U8(WSQ_VAR_CODE_194, a.code_194);
    w.U8(WSQ_VAR_CODE_107, a.code_107);
    const int n = w.Finish();
    if (n > 0) SendJobSlot(slot, to, buf, n, "SendGetSettingsReply2OSR 3GPP");
    return;
  }

  VIDEO_SETTINGS_ANSWER_T a{};
  if (DecodeVideoSettingsAnswer(pkt, static_cast<size_t>(len), &a) != 0) {
    LogShortAnswer("SendGetSettingsReply2OSR", len, static_cast<int>(kVideoSettingsAnswerMin));
    return;
  }
  WsqWriter w(buf, sizeof buf, WSQ_MSG_GET_SETTINGS_REP);
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  // Width and height travel big-endian, as the viewer writes and reads them (and as the engine
  // reads them in a write): the camera's little-endian bytes passed on as they are made a 640
  // read 32770, and an unchanged write then shrank the camera to 160x120.
  w.U16(WSQ_VAR_RESOLUTION_X, a.width, WSQ_ORDER_BIG);
  w.U16(WSQ_VAR_RESOLUTION_Y, a.height, WSQ_ORDER_BIG);
  w.U16(WSQ_VAR_BANDWIDTH, a.bandwidth_idx, WSQ_ORDER_BIG);
  // The index names only the table's rates; the camera's own rate rides beside it, so a viewer can
  // show a rate off the table and write it back unchanged.
  w.U16(WSQ_VAR_BANDWIDTH_KBPS, a.bandwidth_kbps, WSQ_ORDER_BIG);
  w.U8(WSQ_VAR_FRAME_RATE, a.frame_rate);
  w.U8(WSQ_VAR_MICROPHONE_ENABLE, a.microphone);
  w.U8(WSQ_VAR_AUTO_MODE, a.auto_mode);
  w.U8(WSQ_VAR_PLACE, a.place);
  w.U8(WSQ_VAR_FREQUENCY, a.frequency);
  w.U8(WSQ_VAR_LED_MODE, a.led_mode);
  w.U8(WSQ_VAR_BRIGHTNESS, a.brightness);
  w.U8(WSQ_VAR_MOTION, a.motion);
  w.U8(WSQ_VAR_OSD_ENABLE, a.osd_enable);
  w.U8(WSQ_VAR_CODE_38, a.code_38);
  w.U8(WSQ_VAR_IPCAM_MODEL_ID, a.model_id);
  w.Text(WSQ_VAR_CODE_39, a.code_39);
  w.U8(WSQ_VAR_REMOTE_MOTOR_CONTROL, a.remote_motor_control);
  w.U8(WSQ_VAR_PREFERENCE_ENABLE, a.preference_enable);
  if (a.preference_enable) w.U8(WSQ_VAR_PREFERENCE, a.preference);
  w.U8(WSQ_VAR_VIDEO_FLIP_ENABLE, a.flip_enable);
  if (a.flip_enable == 1) w.U8(WSQ_VAR_VIDEO_FLIP, a.flip);
  w.U8(WSQ_VAR_LOW_LIGHT_ENABLE, a.low_light_enable);
  w.U8(WSQ_VAR_LOW_LIGHT, a.low_light);
  w.U8(WSQ_VAR_COLOR, a.color);
  w.U8(WSQ_VAR_SHARPNESS_ENABLE, a.sharpness_enable);
  if (a.sharpness_enable == 1) w.U8(WSQ_VAR_SHARPNESS, a.sharpness);
  w.U8(WSQ_VAR_RESPONSE_CODE, 0);
  w.U8(WSQ_VAR_CODE_97, a.code_97);
  if (a.code_97) {
    w.U8(WSQ_VAR_CODE_98, a.code_98);
    if (a.has_code_99) w.U8(WSQ_VAR_CODE_99, a.code_99);
    if (a.has_code_100) w.U8(WSQ_VAR_CODE_100, a.code_100);
  }
  const int n = w.Finish();
  // The online status and model update follow only when the reply was actually sent.
  if (n < 0 || !SendJobSlot(slot, to, buf, n, "SendGetSettingsReply2OSR")) return;

  // A camera that answered is online: keep its model and tell the viewer.
  if (!ValidWindow(window)) return;
  INTERNAL_SOCK_T &win = windowInfo[window];
  char id_text[10];
  // The model ID read from the answer replaces the window's registration value before the status
  // record is built from it.
  if (!CamIdText(win.cam_id, id_text)) return;
  win.cam_register_info.model_id = a.model_id;
  if (g_nat_type.load() == 4 && win.cam_register_info.nat_type == 4)
    printf("\n settings reply: host NAT type %d, camera NAT type %d\n", g_nat_type.load(),
           win.cam_register_info.nat_type);
  SendOneCamIDStatus2OSR(id_text, "1", win.cam_register_info);
}

int SendIPCTimeInfo2OSR(const uint8_t *pkt, int len, uint8_t failed, int window) {
  // Results: -1 with neither window nor datagram, -3 an invalid window, -4 build or send failure,
  // otherwise the window.
  if (window < 0 && pkt == nullptr) return -1;
  bool from_datagram = false;
  if (window < 0) {
    window = WindowOfDatagram(pkt, len);
    from_datagram = true;
  }
  if (!ValidWindow(window)) return -3;
  uint8_t buf[kReplyBufSize];
  WsqWriter w(buf, sizeof buf, WSQ_MSG_IPC_TIME_INFO_REP);
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  w.U8(WSQ_VAR_RESPONSE_CODE, failed ? 1 : 0);
  // The clock is read only when the window came from the datagram: it starts at byte 20, needs len
  // of at least 28, and its first byte must be at least 7. A caller-given window sends just the
  // response code.
  if (!failed && from_datagram) {
    if (len >= 28 && pkt[20] >= 7) {
      char clock[40];
      FormatClock(pkt + 20, clock, sizeof clock);
      w.Text(WSQ_VAR_CAMERA_TIME, clock);
    } else {
      print_log("\n SendIPCTimeInfo2OSR - Incorrect Time info!!\n");
    }
  }
  const int n = w.Finish();
  if (n < 0 || !SendWindowRequester(window, buf, n, "SendIPCTimeInfo2OSR")) return -4;
  return window;
}

int SendUpgradeStatusOSR(SOCKFD_INFO_NAME *slot, int type, int window, const uint8_t *pkt, int len, uint8_t status,
                         uint8_t percentage) {
  // Results: -1 with neither window nor slot, -2 no valid window, -3 no camera ID text, -5 build
  // or send failure, 0 sent.
  if (window < 0) {
    if (slot == nullptr) return -1;
    window = WindowOfSlot(slot);
    if (window < 0) return -2;
  }
  if (!ValidWindow(window)) return -2;
  char id_text[10];
  // The ID comes from the datagram's bytes 6-8 when at least 9 bytes came, else from the window's
  // own ID.
  const uint8_t *id = (pkt != nullptr && len >= 9) ? pkt + 6 : windowInfo[window].cam_id;
  if (!CamIdText(id, id_text)) return -3;
  uint8_t buf[kReplyBufSize];
  WsqWriter w(buf, sizeof buf, static_cast<unsigned>(type));
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  w.Text(WSQ_VAR_CAMID, id_text);
  w.U8(WSQ_VAR_UPGRADE_STATUS, status);
  // Only the status indication carries a percentage; the same builder serves other upgrade reply
  // types without it.
  if (type == WSQ_MSG_UPGRADE_STATUS_IND) w.U8(WSQ_VAR_UPGRADE_PERCENTAGE, percentage);
  const int n = w.Finish();
  if (n < 0 || !SendViewerDefault(buf, n, "SendUpgradeStatusOSR")) return -5;
  return 0;
}

int SendMDRecordingReply2OSR(SOCKFD_INFO_NAME *slot, int type, int window, uint8_t failed, int value) {
  // Without a slot a negative window gives -1. A slot whose window cannot be found falls to the -2
  // check below.
  if (window < 0) {
    if (slot == nullptr) return -1;
    window = WindowOfSlot(slot);
  }
  if (!ValidWindow(window)) return -2;
  uint8_t buf[kReplyBufSize];
  WsqWriter w(buf, sizeof buf, static_cast<unsigned>(type));
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  if (type == WSQ_MSG_MD_RECORDING_IND) {
    w.U8(WSQ_VAR_RESPONSE_CODE, failed ? 1 : 0);
    w.U8(WSQ_VAR_MD_RECORDING, value == 1 ? 1 : 0);
  } else if (type == WSQ_MSG_RECORDING_STATE_IND) {
    w.U8(WSQ_VAR_RESPONSE_CODE, failed ? 1 : 0);
    // The state is bit 5 of the slot's flags, or 0 with no slot. Types other than these two carry
    // only the window number.
    w.U8(WSQ_VAR_CODE_88, slot != nullptr ? (slot->sock_flags >> 5) & 1 : 0);
  }
  const int n = w.Finish();
  if (n < 0 || !SendViewerDefault(buf, n, "SendMDRecordingReply2OSR")) return -5;
  return 0;
}

int Send2OstrelListenPort(int window, int type, int value, uint8_t model_id, uint8_t speed) {
  if (!ValidWindow(window)) return -1;
  INTERNAL_SOCK_T &win = windowInfo[window];
  uint8_t buf[kReplyBufSize];
  WsqWriter w(buf, sizeof buf, static_cast<unsigned>(type));
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  if (type == WSQ_MSG_REMOTE_MOTOR_CONTROL_IND) {
    // Held as value + 1 in a two-bit field: 0 -> 1, 1 -> 2 (read back as -2).
    const uint8_t held = static_cast<uint8_t>((value + 1) & 3);
    win.win_mode = static_cast<uint8_t>((win.win_mode & ~kWinModeMotorMask) | (held << kWinModeMotorShift));
    print_log("\n MSG_MOTOR_CONTROL_ALLOW, motor_control_on_ostrel = %d, model_id = %d, moving_speed = %d\n", value,
              model_id, speed);
    w.U8(WSQ_VAR_REMOTE_MOTOR_CONTROL, static_cast<uint8_t>(value));
    w.U8(WSQ_VAR_IPCAM_MODEL_ID, model_id);
    w.U8(WSQ_VAR_MOVING_SPEED, speed);
  } else if (type == WSQ_MSG_CHECK_MOTOR_CONTROLLABLE_REP) {
    // Reads back the field the motor indication stored for this window.
    w.U8(WSQ_VAR_REMOTE_MOTOR_CONTROL, static_cast<uint8_t>(MotorControlState(win)));
    if (LogOn(LOG_INFO))
      print_log("\n Send2OstrelListenPort type %d, sock = %d, to 0x%x:%d\n", type, sockfd2ap.load(),
                ntohl(apSockAddr.sin_addr.s_addr), ntohs(apSockAddr.sin_port));
  }
  const int n = w.Finish();
  if (n < 0 || !SendViewerDefault(buf, n, "Send2OstrelListenPort")) return -1;
  return 0;
}

void SendGetIRSettingsReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, int type, int window,
                                const uint8_t *pkt, int len) {
  IR_SETTINGS_ANSWER_T a{};
  // A null or negative-length answer is logged like a short one and gets no reply.
  if (pkt == nullptr || len < 0 || DecodeIRSettingsAnswer(pkt, static_cast<size_t>(len), &a) != 0) {
    LogShortAnswer("SendGetIRSettingsReply2OSR", len, static_cast<int>(kIrSettingsAnswerMin));
    return;
  }
  uint8_t buf[kReplyBufSize];
  WsqWriter w(buf, sizeof buf, static_cast<unsigned>(type));
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  w.U8(WSQ_VAR_IR_MODE, a.ir_mode);
  w.U8(WSQ_VAR_IR_SCHEDULE_START_HOUR, a.start_hour);
  w.U8(WSQ_VAR_IR_SCHEDULE_START_MIN, a.start_min);
  w.U8(WSQ_VAR_IR_SCHEDULE_STOP_HOUR, a.stop_hour);
  w.U8(WSQ_VAR_IR_SCHEDULE_STOP_MIN, a.stop_min);
  w.U8(WSQ_VAR_IR_MANUAL_IR_ON, a.manual_on);
  w.U8(WSQ_VAR_IR_CURRENT_STATE, a.current_state);
  w.U8(WSQ_VAR_IR_NUMBERS_SUPPORTED, a.numbers_supported);
  // The count TLV follows only when the camera says the count is supported.
  if (a.numbers_supported) w.U8(WSQ_VAR_IR_NUMBERS, a.numbers);
  w.U8(WSQ_VAR_RESPONSE_CODE, 0);
  const int n = w.Finish();
  if (n > 0) SendJobSlot(slot, to, buf, n, "SendGetIRSettingsReply2OSR");
}

void SendRecordingStatus2OSR(int window, int type, uint8_t value) {
  if (!ValidWindow(window)) return;
  uint8_t buf[100];
  WsqWriter w(buf, sizeof buf, static_cast<unsigned>(type));
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  w.U8(WSQ_VAR_RECORDING, value);
  const int n = w.Finish();
  if (n > 0) SendWhole(ViewerFd(), apSockAddr, buf, n, "SendRecordingStatus2OSR");
}

int SendWiFiReply2OSR(const uint8_t *pkt, int len, uint8_t job_op) {
  // pkt null means the job timed out and the reply type comes from job_op. A datagram must hold at
  // least the header, since its opcode (byte 3) and ID (bytes 6-8) are read.
  if (pkt != nullptr && len < kDatagramHeaderLen) {
    LogShortAnswer("SendWiFiReply2OSR", len, kDatagramHeaderLen);
    return -1;
  }
  unsigned type;
  WIFI_SETTINGS_INFO_T wifi{};
  uint8_t setup_result = 0;
  if (pkt != nullptr) {
    switch (pkt[3]) {
      case WIFI_SETTINGS_RESP_OP:
        type = WSQ_MSG_WIFI_SETTINGS_REP;
        if (DecodeWiFiSettingsAnswer(pkt, static_cast<size_t>(len), &wifi) != 0) {
          LogShortAnswer("SendWiFiReply2OSR", len, static_cast<int>(kWiFiSettingsAnswerMin));
          return -1;
        }
        break;
      case WIFI_SETUP_RESP_OP:
        if (DecodeWiFiSetupAnswer(pkt, static_cast<size_t>(len), &setup_result) != 0) {
          LogShortAnswer("SendWiFiReply2OSR", len, static_cast<int>(kWiFiSetupAnswerMin));
          return -1;
        }
        type = WSQ_MSG_WIFI_SETUP_REP;
        break;
      case WIFI_SETUP_FAIL_OP:
        type = WSQ_MSG_WIFI_SETUP_REP;
        break;
      // Answer opcodes other than these three (such as a scan) get no reply.
      default:
        printf("\n wifi scan not supported yet!\n");
        return -1;
    }
  } else if (job_op == WIFI_SETTINGS_OP) {
    type = WSQ_MSG_WIFI_SETTINGS_REP;
  } else if (job_op == WIFI_SETUP_OP) {
    type = WSQ_MSG_WIFI_SETUP_REP;
  } else {
    printf("\n timeout, wifi scan not supported yet!\n");
    return -2;
  }

  uint8_t buf[kReplyBufSize];
  WsqWriter w(buf, sizeof buf, type);
  // The direct Wi-Fi exchange always runs in window 7, whatever the request's window.
  w.U8(WSQ_VAR_WINDOW_NO, 7);
  char id_text[10];
  if (CamIdText(pkt != nullptr ? pkt + 6 : windowInfo[7].cam_id, id_text)) w.Text(WSQ_VAR_CAMID, id_text);
  // Example: a settings time-out answers 1, a setup time-out 19, a setup-fail opcode 21, a setup
  // result of 17 answers 0, and any other result such as 3 is passed on as it is.
  if (pkt == nullptr) {
    w.U8(WSQ_VAR_RESPONSE_CODE, type == WSQ_MSG_WIFI_SETTINGS_REP ? 1 : 19);
  } else if (pkt[3] == WIFI_SETTINGS_RESP_OP) {
    w.U8(WSQ_VAR_CODE_89, wifi.code_89);
    w.U8(WSQ_VAR_WIFI_ENABLED, wifi.enabled);
    w.Text(WSQ_VAR_WIFI_SSID, wifi.ssid);
    w.U8(WSQ_VAR_WIFI_SECURITY_MODE, wifi.security_mode);
    w.U8(WSQ_VAR_WIFI_WEP_ENCRYPT, wifi.wep_encrypt);
    w.Text(WSQ_VAR_WIFI_WEP_KEY, wifi.wep_key);
    w.U8(WSQ_VAR_WIFI_WPA_ENCRYPT, wifi.wpa_encrypt);
    w.Text(WSQ_VAR_WIFI_WPA_KEY, wifi.wpa_key);
    w.U8(WSQ_VAR_RESPONSE_CODE, 0);
  } else if (pkt[3] == WIFI_SETUP_FAIL_OP) {
    w.U8(WSQ_VAR_RESPONSE_CODE, 21);
  } else {
    // The camera's 17 means "done".
    w.U8(WSQ_VAR_RESPONSE_CODE, setup_result == 17 ? 0 : setup_result);
  }
  const int n = w.Finish();
  if (n < 0) return -2;
  const INTERNAL_SOCK_T &job = windowInfo[7];
  // The reply goes to window 7's requester address.
  if (!SendWhole(ViewerFd(), job.req_addr, buf, n, "SendWiFiReply2OSR")) return -2;
  return 0;
}

// Results: -2 for an undecodable answer (or an allocation failure with an empty list), -1 for an
// oversize list, a failed allocation, a size mismatch or a failed send, 0 sent.
int SendGetAnySettingsReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, int reply_type, int window,
                                const uint8_t *pkt, int len) {
  ANY_SETTINGS_ANSWER_T answer{};
  if (pkt == nullptr || len < 0 || DecodeAnySettingsAnswer(pkt, static_cast<size_t>(len), &answer) != 0) {
    LogShortAnswer("SendGetAnySettingsReply2OSR", len, static_cast<int>(kAnySettingsAnswerMin));
    return -2;
  }
  const uint8_t failure_number = answer.failure;
  const uint32_t list_len = answer.list_len;
  const uint8_t *list = answer.list;
  const uint8_t op = answer.opcode;

  std::vector<uint8_t> prepared;
  if (list_len > 0) {
    // The raw type forwards the camera's TLV list unchanged as one binary TLV; every other type
    // has the list translated into WSQ TLVs. A failed translation leaves the list empty, and the
    // reply carries only the outcome.
    if (reply_type == WSQ_MSG_ANY_SETTINGS_REP) {
      prepared.assign(list, list + list_len);
    } else {
      std::optional<std::vector<uint8_t>> wsq = ParseP2pTlvIntoWsqTlv(list, list_len, reply_type);
      if (wsq && !wsq->empty())
        prepared = std::move(*wsq);
      else
        print_log("\n ParseP2pTlvIntoWsqTlv() returns NULL\n");
    }
  }

  // The reply's length field has 16 bits; a list that cannot travel is not cut short.
  if (prepared.size() > 60000) {
    print_log("\n Err - SendGetAnySettingsReply2OSR - list of %zu bytes too long, dropped\n", prepared.size());
    return -1;
  }
  // The 100 extra bytes hold the header and the fixed TLVs around the list.
  const size_t want = prepared.size() + 100;
  if (g_any_reply_size < want) {
    delete[] g_any_reply;
    g_any_reply = new (std::nothrow) uint8_t[want];
    if (g_any_reply == nullptr) {
      g_any_reply_size = 0;
      if (prepared.empty()) {
        print_log("\n failed 1 to alloc %zu bytes for SendGetAnySettingsReply2OSR\n", want);
        return -2;
      }
      print_log("\n failed to alloc %zu bytes for SendGetAnySettingsReply2OSR\n", want);
      return -1;
    }
    g_any_reply_size = want;
  }

  const AnyOutcome outcome = AnySettingsOutcome(reply_type, op, failure_number);

  uint8_t *const buf = g_any_reply;
  const uint8_t *const end = buf + g_any_reply_size;
  // The buffer is zeroed first because it may still hold the previous reply.
  memset(buf, 0, g_any_reply_size);
  buf[0] = kWsqMagic0;
  buf[1] = kWsqMagic1;
  buf[4] = kWsqVersion1;
  buf[5] = static_cast<uint8_t>(reply_type);
  // Bytes 2-3 hold the length big-endian. That length counts from the version byte on, so it
  // starts at 2 and grows with each TLV; it is written last, once the total is known.
  uint16_t total = 2;  // version and type
  uint8_t *at = buf + kWsqHeaderLenV1;
  at = AddTLV(at, end, WSQ_VAR_WINDOW_NO, 1, window, nullptr, &total);
  char id_text[10];
  if (ValidWindow(window) && CamIdText(windowInfo[window].cam_id, id_text))
    at = AddTLV(at, end, WSQ_VAR_CAMID, 8, 0, id_text, &total);
  at = AddTLV(at, end, WSQ_VAR_RESPONSE_CODE, 1, outcome.failed, nullptr, &total);
  if (outcome.failed) at = AddTLV(at, end, WSQ_VAR_FAILED_REASON, 1, outcome.reason, nullptr, &total);
  if (!prepared.empty()) {
    if (reply_type == WSQ_MSG_ANY_SETTINGS_REP) {
      at = AddTLVWithBinaryData(at, end, WSQ_VAR_P2P_TLV_DATA, prepared.data(), static_cast<int>(prepared.size()),
                                &total);
    } else {
      // Translated TLVs go in as they are: their texts carry the length byte 8 the viewer expects.
      memcpy(at, prepared.data(), prepared.size());
      at += prepared.size();
      total = static_cast<uint16_t>(total + prepared.size());
    }
  }
  uint32_t cam_wan = 0;
  if (ValidWindow(window)) {
    CAMID_ON_P2PD_T &rec = windowInfo[window].cam_register_info;
    if (!outcome.failed && rec.cam_wan_ip == 0) rec.cam_wan_ip = htonl(1);
    cam_wan = rec.cam_wan_ip;
  }
  const uint32_t mine = my_wan_ip.load();
  at = AddTLVWithBinaryData(at, end, WSQ_VAR_CAMERA_WAN_IP, &cam_wan, 4, &total);
  at = AddTLVWithBinaryData(at, end, WSQ_VAR_MY_WAN_IP, &mine, 4, &total);
  at = AddTLV(at, end, WSQ_VAR_END, 1, 0, nullptr, &total);
  buf[2] = static_cast<uint8_t>(total >> 8);
  buf[3] = static_cast<uint8_t>(total);
  const int n = static_cast<int>(at - buf);
  // The bytes written must equal the counted length plus the two magic and two length bytes. A
  // reply that does not agree is dropped rather than sent malformed.
  if (n != total + 4) {
    print_log("\n Err - SendGetAnySettingsReply2OSR - reply of type %d does not fit, dropped\n", reply_type);
    return -1;
  }
  if (!SendJobSlot(slot, to, buf, n, "SendGetAnySettingsReply2OSR")) return -1;
  return 0;
}

int SendAudioControlStatus2OSR(SOCKFD_INFO_NAME *slot, int window, uint8_t value) {
  // Like the recording reply: without a slot a negative window gives -1, and an unresolved slot
  // gives -2.
  if (window < 0) {
    if (slot == nullptr) return -1;
    window = WindowOfSlot(slot);
  }
  if (!ValidWindow(window)) return -2;
  uint8_t buf[100];
  WsqWriter w(buf, sizeof buf, WSQ_MSG_AUDIO_COMMAND_REP);
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  w.U8(WSQ_VAR_AUDIO_COMMAND, value);
  const int n = w.Finish();
  if (n < 0 || !SendViewerDefault(buf, n, "SendAudioControlStatus2OSR")) return -5;
  return 0;
}

int SendTemperatureInfo2OSR(int window, const uint8_t *record, size_t record_len) {
  // Reads bytes 4, 8 and 9 of the record, so at least 10 bytes are required.
  if (!ValidWindow(window) || record == nullptr || record_len < 10) return -1;
  uint8_t buf[100];
  WsqWriter w(buf, sizeof buf, WSQ_MSG_TEMPERATURE_IND);
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  w.U8(WSQ_VAR_CURRENT_TEMPERATURE, record[4]);
  w.U8(WSQ_VAR_TEMPERATURE_TYPE, record[8]);
  w.U8(WSQ_VAR_TEMPERATURE_ALARM_STATUS, record[9]);
  const int n = w.Finish();
  if (n < 0 || !SendWindowRequester(window, buf, n, "SendTemperatureInfo2OSR")) return -4;
  return 0;
}

void SendModelID2Osr(uint8_t model_id) {
  uint8_t buf[100];
  // The locate reply is marked failed and carries the model ID in its reason field. It goes to the
  // loopback viewer port.
  const int n = WsqWriteNormalReply(buf, sizeof buf, WSQ_MSG_LOCATE_REP, 0, 1, model_id);
  if (n < 0) return;
  SendWhole(ViewerFd(), ViewerPortAddr(), buf, n, "SendModelID2Osr");
}

void SendStatusUpdate2OSR(int type, int window, const char *text, const uint8_t *data, int data_len) {
  if (!ValidWindow(window)) return;
  uint8_t buf[kReplyBufSize];
  WsqWriter w(buf, sizeof buf, static_cast<unsigned>(type));
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  w.U8(WSQ_VAR_RESPONSE_CODE, 0);
  // Only the connection-status type carries the text and the optional trigger records; other types
  // send the window and response code alone.
  if (type == WSQ_MSG_UPDATE_CONNECTION_STATUS) {
    w.Text(WSQ_VAR_CONNECTION_STATUS_TEXT, text);
    if (data != nullptr && data_len > 0) w.Bytes(WSQ_VAR_TRIGGER_RECORDS, data, static_cast<size_t>(data_len));
  }
  const int n = w.Finish();
  if (n < 0) return;
  SendWhole(ViewerFd(), ViewerPortAddr(), buf, n, "SendStatusUpdate2OSR");
}

void CloseWindow2OSR(int window, bool use_requester) {
  if (!ValidWindow(window)) return;
  uint8_t buf[100];
  WsqWriter w(buf, sizeof buf, WSQ_MSG_WINDOW_CLOSED_IND);
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  const int n = w.Finish();
  if (n < 0) return;
  // The caller chooses between the window's requester and the default viewer address.
  if (use_requester)
    SendWindowRequester(window, buf, n, "CloseWindow2OSR");
  else
    SendViewerDefault(buf, n, "CloseWindow2OSR");
}

// The window number is written without a range check. The camera ID is added only for a valid
// window whose ID is set and converts.
void SendLocateResult2OSR(int type, int window, uint8_t failed, uint8_t reason, uint8_t value) {
  uint8_t buf[100];
  WsqWriter w(buf, sizeof buf, static_cast<unsigned>(type));
  w.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  w.U8(WSQ_VAR_RESPONSE_CODE, failed ? 1 : 0);
  w.U8(WSQ_VAR_LOCATE_RESULT, value);
  if (failed) w.U8(WSQ_VAR_FAILED_REASON, reason);
  char id_text[10];
  static constexpr uint8_t kNoId[3] = {};
  if (ValidWindow(window) && memcmp(windowInfo[window].cam_id, kNoId, 3) != 0 &&
      CamIdText(windowInfo[window].cam_id, id_text))
    w.Text(WSQ_VAR_CAMID, id_text);
  const int n = w.Finish();
  if (n > 0) SendViewerDefault(buf, n, "SendLocateResult2OSR");
}

int SendOneCamIDStatus2OSR(const char *id_text, const char *status, const CAMID_ON_P2PD_T &rec) {
  if (id_text == nullptr || status == nullptr) return -1;
  char bit_text[15];
  // Seven bytes, two characters each with space padding (0x5 gives " 5"), filling 14 characters
  // plus the terminator.
  for (int i = 0; i < 7; ++i) snprintf(bit_text + 2 * i, 3, "%2x", rec.function_bits[i]);
  char client_model[sizeof rec.client_model_id + 1];
  RecClientModelId(rec, client_model);
  // Sized for the widest fields (ten-digit versions), so no field is ever cut.
  char record[96];
  // The fields are joined by dashes: ID (at most 9 characters), status, model, function version
  // and usage, the bit text, the firmware version zero-padded to six digits (1234 gives 001234),
  // the config version and the client model.
  snprintf(record, sizeof record, "%.9s-%s-%d-%d-%d-%s-%06u-%u-%s", id_text, status, rec.model_id,
           rec.function_version, rec.function_usage, bit_text, rec.fw_version, rec.config_version,
           client_model);
  print_log("\n update CamID %s, status = %s, fv = 0x%x, fu = 0x%x\n", id_text, status, rec.function_version,
            rec.function_usage);
  uint8_t buf[200];
  WsqWriter w(buf, sizeof buf, WSQ_MSG_CAMID_ONLINE_STATUS_REP);
  w.Text(WSQ_VAR_CAMID_STATUS_RECORD, record);
  const int n = w.Finish();
  if (n < 0) return -1;
  // Status records always go to the default viewer address.
  if (SendTo(sockfd2ap.load(), apSockAddr, buf, n) != n) {
    if (LogOn(LOG_INFO)) print_log("\n Err - SendGetSettingsReply2OSR - Failed to send back reply, slen = %d\n", n);
    return -1;
  }
  return 0;
}

int GetUpgradeStatus(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len) {
  // Called only on an upgrade answer or a status answer. Results: -1 for bad input or a failed
  // encode, -2 for a failed send, 0 when the query went.
  if (slot == nullptr || pkt == nullptr || len < kDatagramHeaderLen) return -1;
  if (pkt[3] != UPGRADE_RESP && pkt[3] != UPGRADE_STATUS_RESP_OP) return -1;
  constexpr int kQueryLen = 72;
  const bool tunnel = slot->sockfd_type == SOCKFD_TYPE_TUNNEL;
  // Tunnel slots keep the first 10 bytes for the engine-to-tunnel header, so the query starts at
  // byte 10.
  const int at = tunnel ? 10 : 0;
  // The query is written over the upgrade request; every byte it does not name goes out as zero,
  // and its sequence follows the slot's own count, not whatever the scrambled buffer held.
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  uint8_t *q = slot->txMsg + at;
  memset(slot->txMsg, 0, static_cast<size_t>(at));
  if (EncodeUpgradeStatusQuery(q, sizeof slot->txMsg - at, pkt, static_cast<size_t>(len), slot->seq_no,
                               static_cast<uint8_t>(p2pc_rand())) != kQueryLen)
    return -1;
  // The slot's resend logic then resends the query up to 10 times, the first after 3000 ms.
  slot->reTx_cnt = 10;
  slot->next_tx_ms = gettime_ms() + 3000;
  // A tunnel slot gets its header in front of the query and the tunnel status state. A direct slot
  // has its query encrypted in place and enters the direct status state.
  if (tunnel) {
    WriteTunnelHeader(slot->txMsg, *slot, UPGRADE_STATUS_OP);
    slot->state = STATE_HT_UPGRADE_STATUS;
  } else {
    EncryptPkt(q, kQueryLen);
    slot->state = STATE_UPGRADE_STATUS;
  }
  slot->txMsg_len = static_cast<uint16_t>(at + kQueryLen);
  if (SendTo(slot->sockfd, slot->peer_addr, slot->txMsg, slot->txMsg_len) != slot->txMsg_len) {
    print_log("\n GetUpgradeStatus request send failed!\n");
    return -2;
  }
  return 0;
}
