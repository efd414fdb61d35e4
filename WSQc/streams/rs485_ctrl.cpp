/*
 * Turns viewer motor, patrol and RS-485 settings requests into camera commands on a window's media
 * channel, and turns the camera's answers into replies for the viewer. Each sender builds its
 * command with BeginRequest, fills in the fields, then sets the slot's control_state, reTx_cnt and
 * next_tx_ms before SendMediaCommand sends it. Answers come back through ProcessRS485Data, which
 * checks the sender and the OSR ID and then dispatches on the operation byte. Settings replies
 * take their type from the control_state that the request left on the slot, so a read must set
 * that state before its answer arrives. InstallRs485Hooks puts the entry points into P2PMsgOwners.
 */
#include "streams/rs485_ctrl.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "base/log.h"
#include "streams/media_command.h"
#include "local/osr_reply.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "core/retransmit.h"
#include "base/wsq_codes.h"
#include "local/wsq_msg.h"

namespace {

// The reTx_cnt given to a slot while it waits for the camera's answer.
constexpr int kAwaitResends = 3;
// The reTx_cnt for commands the camera does not answer, and for a slot that goes back to
// keep-alive.
constexpr int kNoAwaitResends = 5;
constexpr size_t kReplyBufSize = 2048;

// Control states of an RS-485 exchange on the media slot (the tunnel twin in the second column).
constexpr uint8_t kStateReadNotice = 30, kStateReadNoticeTunnel = 179;
// The read-reply pair marks a read the viewer asked for, which is answered as GET_SETTINGS_REP.
// The read-notice pair marks a read the code started itself, which is answered as SETTINGS_IND.
constexpr uint8_t kStateReadReply = 31, kStateReadReplyTunnel = 180;
constexpr uint8_t kStatePatrolWrite = 34, kStatePatrolWriteTunnel = 183;

// RS-485 command codes that need more than the code itself.
constexpr uint8_t kCodeSpeed = 6;
constexpr uint8_t kCodeGotoPoint = 11;
constexpr uint8_t kCodeAddPreset = 12;
constexpr uint8_t kCodeDelPreset = 13;
constexpr uint8_t kCodeRun = 14;
constexpr uint8_t kCodeStop = 15;

// Patrol command (request 33) by rs485_command: the RS-485 code and whether the camera answers.
struct PatrolCommandRow {
  // Viewer-side rs485_command that keys this row; lookups scan the whole table, so the last row
  // with a matching command wins.
  uint8_t command;
  uint8_t code;
  uint8_t code_alt;  // 9, 10: the code when rs485_bits bit (command - 9) is clear
  // False for 9 and 10: no state change or deadline is set for them, only reTx_cnt = 5.
  bool awaits;
};
// Rows 9 and 10 depend on rs485_bits. For example, command 9 with bit 0 set sends code 7 and with
// it clear sends 8. Command 10 with bit 1 set sends 9 and with it clear sends 10.
constexpr PatrolCommandRow kPatrolCommands[] = {
    {2, kCodeRun, kCodeRun, true},         {3, kCodeStop, kCodeStop, true},
    {7, kCodeGotoPoint, kCodeGotoPoint, true}, {8, kCodeSpeed, kCodeSpeed, true},
    {9, 7, 8, false},                      {10, 9, 10, false},
    {11, kCodeDelPreset, kCodeDelPreset, true}, {12, kCodeAddPreset, kCodeAddPreset, true},
};

// The failure reason of a command answer with a non-zero result.
uint8_t ControlFailureReason(uint8_t result) {
  // Only called for a non-zero result: 1, 2 and 3 become reasons 9, 10 and 11, and any other value
  // becomes 8.
  switch (result) {
    case 1: return 9;
    case 2: return 10;
    case 3: return 11;
    default: return 8;
  }
}

// Separate rate-limit handles, passed by address to LogRateLimit so each kind of log message is
// limited on its own.
const char g_rs485_rate_short = 0, g_rs485_rate_sender = 0, g_rs485_rate_osr = 0, g_rs485_rate_op = 0,
           g_rs485_rate_cmd = 0;

// True means "drop it": the datagram does not hold position `pos`. The caller then returns without
// reading the byte.
bool ShortAnswer(int len, int pos, const char *what) {
  if (Holds(len, pos)) return false;
  if (LogRateLimit(&g_rs485_rate_short) && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - %s of %d bytes is too short, dropped\n", what, len);
  return true;
}

// The request's form on the slot: a cleared buffer of `len` bytes (plus the tunnel-thread prefix),
// marker and header. Returns the datagram's first byte (the marker).
uint8_t *BeginRequest(SOCKFD_INFO_NAME *slot, const INTERNAL_SOCK_T &w, uint8_t op, int len, uint8_t len_byte) {
  return BeginMediaCommand(slot, w.cam_id, op, len, len_byte, 0);
}

// Refuses a non-positive fd or length, and counts a send as successful only when the whole
// datagram went out. MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
bool SendReply(int fd, const sockaddr_in &to, const uint8_t *buf, int n) {
  if (fd <= 0 || n <= 0) return false;
  return sendto(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
         n;
}

// The camera's model has RS-485 but no code exists for this request: the viewer hears at once that
// nothing was done, rather than the head moving to whatever a stale buffer held.
void RefusePatrolSettingsRead(int window) {
  const INTERNAL_SOCK_T &w = windowInfo[window];
  uint8_t buf[64];
  // Response code 1 (failed) with kReasonConnectFailed, sent straight to the window's requester.
  const int n = WsqWriteNormalReply(buf, sizeof buf, WSQ_MSG_GET_PATROL_SETTINGS_REP, static_cast<uint8_t>(window), 1,
                                    kReasonConnectFailed);
  if (n > 0) SendReply(w.req_sockfd, w.req_addr, buf, n);
}

// Ends an exchange: the slot goes back to keep-alive (the tunnel state on a tunnel slot) with
// reTx_cnt 5.
void BackToKeepAlive(SOCKFD_INFO_NAME *slot) {
  slot->reTx_cnt = kNoAwaitResends;
  slot->control_state = IsTunnelSlot(slot) ? STATE_HT_KEEP_ALIVE : STATE_KEEP_ALIVE;
}

// The media slot the RS-485 exchange belongs on: a settings request the camera sent on its control
// channel is answered on the window's media channel, where the report is read.
SOCKFD_INFO_NAME *MediaSlotFor(SOCKFD_INFO_NAME *slot, int window) {
  // Only a control-channel slot is redirected, to sock_info[1] first and then sock_info[4]. Any
  // other slot, or an invalid window, keeps the slot it was given.
  if (slot->ch_type != CHANNEL_CONTROL || !ValidWindow(window)) return slot;
  const INTERNAL_SOCK_T &w = windowInfo[window];
  if (w.sock_info[1] != nullptr) return w.sock_info[1];
  if (w.sock_info[4] != nullptr) return w.sock_info[4];
  return slot;
}

}  // namespace

// RS-485 is offered only for camera models 10, 12 and 15.
bool IsRs485Supported(uint8_t model_id) { return model_id == 10 || model_id == 12 || model_id == 15; }

bool IsMotorPatrolMsg(uint16_t msg_type) {
  return msg_type == WSQ_MSG_MOTOR_CONTROL_REQ || msg_type == WSQ_MSG_MOTOR_PATROL_CONTROL_REQ ||
         msg_type == WSQ_MSG_GET_PATROL_SETTINGS_REQ;
}

// Returns -10 for bad arguments, -12 when no code exists, -11 for a bad preset name, -15 when the
// send fails, and 0 otherwise. `opcode` is not used.
int RS485ControlMsg2IPC(SOCKFD_INFO_NAME *slot, int window, uint8_t opcode, uint8_t nextState,
                        const INTERNAL_MSG_CONTAINER_T *request) {
  (void)opcode;
  if (slot == nullptr || request == nullptr || !ValidWindow(window)) return -10;
  const INTERNAL_SOCK_T &w = windowInfo[window];

  uint8_t code = 0;
  bool awaits = true;
  const char *preset = nullptr;
  size_t preset_len = 0;
  switch (request->msg_type) {
    case WSQ_MSG_MOTOR_CONTROL_REQ: {
      const uint8_t dir = request->motor_direction;
      // Only directions 5 to 10 have a code. 5 stays 5 and 6 to 10 become 1 to 5, so direction 7
      // sends code 2. Motor commands never await an answer.
      if (dir < 5 || dir > 10) {
        if (LogRateLimit(&g_rs485_rate_cmd))
          print_log("\n RS485ControlMsg2IPC, motor direction %d has no RS-485 code, nothing sent\n", dir);
        return -12;
      }
      code = dir == 5 ? 5 : static_cast<uint8_t>(dir - 5);
      awaits = false;
      break;
    }
    case WSQ_MSG_MOTOR_PATROL_CONTROL_REQ: {
      const PatrolCommandRow *row = nullptr;
      for (const PatrolCommandRow &r : kPatrolCommands)
        if (r.command == request->rs485_command) row = &r;
      if (row == nullptr) {
        print_log("\n RS485ControlMsg2IPC, RS485 Command 0x%x NOT SUPPORTED!\n", request->rs485_command);
        return -12;
      }
      code = row->code;
      // Bit 0 of rs485_bits selects for command 9 and bit 1 for command 10; a clear bit switches
      // to code_alt.
      if (row->command == 9 && (request->rs485_bits & 0x01) == 0) code = row->code_alt;
      if (row->command == 10 && (request->rs485_bits & 0x02) == 0) code = row->code_alt;
      awaits = row->awaits;
      if (code == kCodeAddPreset) {
        preset = request->rs485_preset;
        // strnlen is bounded by the field, so an unterminated name cannot be read past its end. A
        // name must have 1 to kRs485PresetNameLen - 1 characters, so an empty name is refused too.
        preset_len = strnlen(preset, sizeof request->rs485_preset);
        if (preset_len < 1 || preset_len >= static_cast<size_t>(kRs485PresetNameLen)) {
          print_log("\n Err - PCMD_ADD_PRESET, preset_name (%d bytes) is too long! >= %d\n",
                    static_cast<int>(preset_len), kRs485PresetNameLen);
          return -11;
        }
      }
      break;
    }
    case WSQ_MSG_GET_PATROL_SETTINGS_REQ:
      if (LogRateLimit(&g_rs485_rate_cmd))
        print_log("\n RS485ControlMsg2IPC, patrol settings read has no RS-485 command, answered failed\n");
      // The viewer gets a failed reply at once, even though the function still returns -12.
      RefusePatrolSettingsRead(window);
      return -12;
    default:
      print_log("\n RS485ControlMsg2IPC, RS485 Command 0x%x NOT SUPPORTED!\n", request->rs485_command);
      return -12;
  }

  // Positions such as kRs485CodePos count from the marker byte that BeginRequest returns.
  uint8_t *d = BeginRequest(slot, w, RS485_CONTROL_OP, kRs485ControlLen, kRs485ControlInnerLen);
  d[kRs485CodePos] = code;
  // Only speed (6) carries a speed byte, and only go-to-point (11) and delete-preset (13) carry a
  // point number. The preset name is copied without its NUL.
  if (code == kCodeSpeed) d[kRs485SpeedPos] = request->moving_speed;
  if (code == kCodeGotoPoint || code == kCodeDelPreset) d[kRs485PointPos] = request->patrol_points;
  if (preset != nullptr) memcpy(d + kRs485PresetPos, preset, preset_len);

  // When nothing is awaited, or nextState is STATE_MOTOR_CONTROL, only reTx_cnt changes. The
  // slot's state and resend deadline stay as they were.
  if (!awaits || nextState == STATE_MOTOR_CONTROL) {
    slot->reTx_cnt = kNoAwaitResends;
  } else {
    slot->reTx_cnt = kAwaitResends;
    uint8_t state = nextState;
    // A tunnel slot swaps in its tunnel state: keep-alive becomes HT keep-alive, and patrol
    // control becomes HT wait-136.
    if (IsTunnelSlot(slot)) {
      if (state == STATE_KEEP_ALIVE) state = STATE_HT_KEEP_ALIVE;
      if (state == STATE_MOTOR_PATROL_CONTROL) state = STATE_HT_WAIT_136;
    }
    slot->control_state = state;
    // The state and deadline are set before sending, so a failed send still leaves them changed.
    slot->next_tx_ms = gettime_ms() + kResendIntervalMs;
  }
  if (SendMediaCommand(slot, d, kRs485ControlLen) <= 0) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - RS485ControlMsg2IPC send failed! to 0x%x:%d\n", ntohl(slot->peer_addr.sin_addr.s_addr),
                ntohs(slot->peer_addr.sin_port));
    return -15;
  }
  return 0;
}

// A negative window is looked up from the slot's OSR ID. answersRequest picks the read-reply or
// read-notice state, which later decides the reply type. Success needs the byte count returned by
// SendMediaCommand to equal txMsg_len. Returns -1 for no slot, -2 for no window and -3 for a
// failed or short send.
int GetRS485AllSettings(SOCKFD_INFO_NAME *slot, int window, bool answersRequest) {
  if (slot == nullptr) return -1;
  if (window < 0) window = FindWindowNo(slot, slot->osr_id);
  if (!ValidWindow(window)) return -2;
  slot = MediaSlotFor(slot, window);
  const INTERNAL_SOCK_T &w = windowInfo[window];
  uint8_t *d = BeginRequest(slot, w, RS485_GET_SETTINGS_OP, kRs485SettingsReqLen, 0);
  if (IsTunnelSlot(slot))
    slot->control_state = answersRequest ? kStateReadReplyTunnel : kStateReadNoticeTunnel;
  else
    slot->control_state = answersRequest ? kStateReadReply : kStateReadNotice;
  slot->reTx_cnt = kAwaitResends;
  slot->next_tx_ms = gettime_ms() + kResendIntervalMs;
  const ssize_t sent = SendMediaCommand(slot, d, kRs485SettingsReqLen);
  if (sent == slot->txMsg_len) return 0;
  if (sent < 0) print_log("\n Err - GetRS485AllSettings, sent failed, errno = %d\n", errno);
  return -3;
}

int SetRS485PatrolSettings(SOCKFD_INFO_NAME *slot, const INTERNAL_MSG_CONTAINER_T *request) {
  if (slot == nullptr || request == nullptr || !ValidWindow(request->window_no)) return -1;
  const INTERNAL_SOCK_T &w = windowInfo[request->window_no];
  uint8_t *d = BeginRequest(slot, w, RS485_SET_PATROL_OP, kRs485PatrolLen, kRs485PatrolInnerLen);
  d[18] = request->patrol_stay_time;
  // Bits 2 and 3 of rs485_bits become one byte, so rs485_bits 0x0C gives 3.
  d[19] = static_cast<uint8_t>((request->rs485_bits >> 2) & 3);
  for (int i = 0; i < kRs485Sequences; ++i) {
    // Each sequence's count is capped at kRs485SequencePoints. Points arrive as ASCII digits and
    // are sent as numbers, so '3' becomes 3.
    const int count = request->patrol_seq_count[i] < kRs485SequencePoints ? request->patrol_seq_count[i]
                                                                           : kRs485SequencePoints;
    d[20 + i] = static_cast<uint8_t>(count);
    for (int j = 0; j < count; ++j)
      d[24 + kRs485SequencePoints * i + j] = static_cast<uint8_t>(request->patrol_seq_points[i][j] - '0');
  }
  // Sending a patrol write moves the slot into the patrol-write state (the tunnel variant on a
  // tunnel slot) with 3 resends.
  slot->control_state = IsTunnelSlot(slot) ? kStatePatrolWriteTunnel : kStatePatrolWrite;
  slot->reTx_cnt = kAwaitResends;
  slot->next_tx_ms = gettime_ms() + kResendIntervalMs;
  const ssize_t sent = SendMediaCommand(slot, d, kRs485PatrolLen);
  if (sent == slot->txMsg_len) return 0;
  if (sent < 0) print_log("\n Err - SetRS485Settings, sent failed, errno = %d\n", errno);
  return -3;
}

int ProcessRS485Data(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len) {
  // The first check only makes sure the OSR ID can be read. Each operation then checks the length
  // of the fields it reads. Returns -4 when too short, -1 for the wrong sender, -2 for a different
  // OSR ID and -3 for an unknown operation.
  if (slot == nullptr || pkt == nullptr || ShortAnswer(len, kRs485OsrPos + 3, "RS-485 answer")) return -4;
  if (pkt[kRs485SenderPos] != SENDER_CAMERA) {
    if (LogRateLimit(&g_rs485_rate_sender)) print_log("\n Err - ProcessRS485Data(), magic id incorrect 0x%x\n", pkt[9]);
    return -1;
  }
  if (memcmp(pkt + kRs485OsrPos, slot->osr_id, 4) != 0) {
    if (LogRateLimit(&g_rs485_rate_osr)) print_log("\n Err - ProcessRS485Data(), osr id mismatch!\n");
    return -2;
  }
  const uint8_t op = pkt[7];
  switch (op) {
    case RS485_SETTINGS_REP_OP:
      if (len < kRs485ReportMinLen) {
        ShortAnswer(len, kRs485ReportMinLen, "RS-485 settings report");
        return -4;
      }
      // Byte 21 is the motor-controllable flag. Reports where it is 0 are dropped, and the slot's
      // state is left unchanged.
      if (pkt[21] != 0) SendRS485Settings2OSR(slot, pkt, len, pkt[21]);
      return 0;
    case RS485_CONTROL_RESP_OP: {
      if (ShortAnswer(len, kRs485ResultPos, "RS-485 command answer")) return -4;
      const uint8_t code = pkt[kRs485CodePos];
      if (pkt[kRs485ResultPos] == 0) {
        // A successful add or delete of a preset starts a fresh settings read as a notice instead
        // of a reply. Returning 1 leaves the slot in the read state; only a failed read falls
        // through to keep-alive.
        if (code == kCodeAddPreset || code == kCodeDelPreset) {
          if (GetRS485AllSettings(slot, -1, false) == 0) return 1;
        } else if (code == kCodeRun || code == kCodeStop) {
          SendRS485ControlReply2OSR(slot, pkt, len);
        }
      } else {
        SendRS485ControlReply2OSR(slot, pkt, len);
      }
      BackToKeepAlive(slot);
      return 0;
    }
    case RS485_SET_PATROL_RESP_OP: {
      if (ShortAnswer(len, kRs485CodePos, "RS-485 patrol answer")) return -4;
      const int window = FindWindowNo(slot, slot->osr_id);
      if (ValidWindow(window))
        SendNormalReply2OSR(slot, &apSockAddr, WSQ_MSG_RS485_SET_PATROL_REP, static_cast<uint8_t>(window),
                            pkt[kRs485CodePos] != 0 ? 1 : 0, pkt[kRs485CodePos]);
      BackToKeepAlive(slot);
      return 0;
    }
    default:
      if (LogRateLimit(&g_rs485_rate_op)) print_log("\n Err - unknown RS485 opcode 0x%x\n", op);
      return -3;
  }
}

int SendRS485Settings2OSR(SOCKFD_INFO_NAME *slot, const uint8_t *report, int len, uint8_t motorControllable) {
  if (slot == nullptr || report == nullptr || len < kRs485ReportMinLen) return -1;
  const int window = FindWindowNo(slot, slot->osr_id);
  if (!ValidWindow(window)) return -1;
  INTERNAL_SOCK_T &w = windowInfo[window];
  // The reply type follows the state set by GetRS485AllSettings, so a read the viewer asked for is
  // answered as a reply and any other read as an indication.
  const unsigned type =
      (slot->control_state == kStateReadReply || slot->control_state == kStateReadReplyTunnel)
          ? WSQ_MSG_RS485_GET_SETTINGS_REP
          : WSQ_MSG_RS485_SETTINGS_IND;
  const uint8_t enabled = report[17];
  print_log("\n SendRS485Settings2OSR, rs485 enabled = %d, motro controllable = %d\n", enabled, report[21]);
  // The motor bits of win_mode are cleared and then set only when both byte 17 (enabled) and byte
  // 21 are non-zero. The reply itself uses motorControllable.
  w.win_mode &= static_cast<uint8_t>(~kWinModeMotorMask);
  if (enabled != 0 && report[21] != 0) w.win_mode |= static_cast<uint8_t>(1 << kWinModeMotorShift);

  uint8_t buf[kReplyBufSize];
  WsqWriter out(buf, sizeof buf, type);
  out.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  out.U8(WSQ_VAR_IPCAM_MODEL_ID, w.cam_register_info.model_id);
  out.U8(WSQ_VAR_RS485_ENABLE, enabled);
  out.U8(WSQ_VAR_REMOTE_MOTOR_CONTROL, motorControllable);
  if (motorControllable != 0) {
    out.U8(WSQ_VAR_MOVING_SPEED, report[22]);
    const uint8_t presets = report[23];
    // Presets are listed only when their count is within MAX_PRESETS, each as "index-name", so
    // preset 2 named "door" becomes "2-door". text is kRs485PresetNameLen + 1 bytes, so snprintf
    // cuts long names to fit after the prefix.
    if (presets <= MAX_PRESETS) {
      for (int i = 0; i < presets; ++i) {
        const char *name = reinterpret_cast<const char *>(report + kRs485PresetPos + kRs485PresetNameLen * i);
        const int name_len = static_cast<int>(strnlen(name, kRs485PresetNameLen));
        char text[kRs485PresetNameLen + 1];
        snprintf(text, sizeof text, "%d-%.*s", i, name_len, name);
        out.Text(WSQ_VAR_RS485_PRESET, text);
      }
    } else {
      print_log("\n Err - rx preset counts = %d > MAX_PRESETS(48)!\n", presets);
    }
    out.U8(WSQ_VAR_PATROL_STAY_TIME, report[kRs485StayPos]);
    out.U8(WSQ_VAR_CODE_78, report[kRs485Var78Pos]);
    out.U8(WSQ_VAR_CODE_79, report[kRs485Var79Pos]);
  }
  // Sequences are sent only in a reply the viewer asked for, with RS-485 enabled. Each one is
  // "index-count-" followed by its point digits, so sequence 1 with points 3 and 0 becomes
  // "1-2-30".
  if (type == WSQ_MSG_RS485_GET_SETTINGS_REP && enabled != 0) {
    for (int i = 0; i < kRs485Sequences; ++i) {
      const int count = report[kRs485SeqCountPos + i] < kRs485SequencePoints ? report[kRs485SeqCountPos + i]
                                                                            : kRs485SequencePoints;
      char text[16 + kRs485SequencePoints];
      int n = snprintf(text, sizeof text, "%d-%d-", i, count);
      for (int j = 0; j < count; ++j)
        text[n++] = static_cast<char>('0' + report[kRs485SeqPointsPos + kRs485SequencePoints * i + j]);
      text[n] = '\0';
      // Written with its explicit length: a point byte may turn into any character.
      out.Bytes(WSQ_VAR_RS485_PATROL_SEQUENCE, text, static_cast<size_t>(n) + 1);
    }
  }
  const int n = out.Finish();
  // Settings go to apSockAddr over sockfd2ap, not to the window's requester. Returns -2 when the
  // message cannot be finished or the send is short.
  if (n < 0 || !SendReply(sockfd2ap.load(), apSockAddr, buf, n)) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - SendRS485Settings2OSR - Failed to send RS485 settings, slen = %d\n", n);
    return -2;
  }
  return 0;
}

int SendRS485ControlReply2OSR(SOCKFD_INFO_NAME *slot, const uint8_t *answer, int len) {
  if (slot == nullptr || answer == nullptr || !Holds(len, kRs485ResultPos)) return -1;
  const int window = FindWindowNo(slot, slot->osr_id);
  if (!ValidWindow(window)) return -1;
  const uint8_t code = answer[kRs485CodePos];
  const uint8_t result = answer[kRs485ResultPos];
  // The stop and run codes are reported as viewer commands 3 and 2; every other code is reported
  // as itself.
  uint8_t command = code;
  if (code == kCodeStop) command = 3;
  if (code == kCodeRun) command = 2;
  uint8_t buf[128];
  WsqWriter out(buf, sizeof buf, WSQ_MSG_MOTOR_PATROL_CONTROL_REP);
  out.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  out.U8(WSQ_VAR_IPCAM_MODEL_ID, windowInfo[window].cam_register_info.model_id);
  out.U8(WSQ_VAR_RS485_COMMAND, command);
  // A failed result adds a reason, so camera result 2 reaches the viewer as reason 10.
  out.U8(WSQ_VAR_RESPONSE_CODE, result != 0 ? 1 : 0);
  if (result != 0) out.U8(WSQ_VAR_FAILED_REASON, ControlFailureReason(result));
  const int n = out.Finish();
  if (n < 0 || !SendReply(sockfd2ap.load(), apSockAddr, buf, n)) return -2;
  return 0;
}

int SendPatrolReply2OSR(const uint8_t *pkt, int len, int replyType, SOCKFD_INFO_NAME *slot) {
  // Only the two patrol reply types are built. The window is found from the ID bytes starting at
  // pkt + 9, not from the slot.
  if (pkt == nullptr || (replyType != WSQ_MSG_MOTOR_PATROL_CONTROL_REP && replyType != WSQ_MSG_GET_PATROL_SETTINGS_REP))
    return -1;
  if (ShortAnswer(len, 12, "patrol answer")) return -1;
  const int window = FindWindowNo(slot, pkt + 9);
  if (!ValidWindow(window)) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - SendPatrolReply2OSR, failed to find window number! rxOP = 0x%x, state = 0x%x\n", pkt[3],
                slot != nullptr ? slot->state : 0);
    return -2;
  }
  const INTERNAL_SOCK_T &w = windowInfo[window];
  uint8_t buf[256];
  WsqWriter out(buf, sizeof buf, static_cast<unsigned>(replyType));
  out.U8(WSQ_VAR_WINDOW_NO, static_cast<uint8_t>(window));
  char text[16];
  if (replyType == WSQ_MSG_MOTOR_PATROL_CONTROL_REP) {
    // A command reply carries the point count (byte 22) and the command (byte 21). Command 1 adds
    // the position "(x,y)" from bytes 24 and 25 under POS1 + points, and any point count above 4
    // falls back to POS1.
    if (ShortAnswer(len, 22, "patrol command answer")) return -1;
    out.U8(WSQ_VAR_PATROL_POINTS, pkt[22]);
    out.U8(WSQ_VAR_RS485_COMMAND, pkt[21]);
    if (pkt[21] == 1) {
      if (ShortAnswer(len, 25, "patrol preset answer")) return -1;
      unsigned var = WSQ_VAR_PATROL_POS1 + pkt[22];
      if (pkt[22] > 4) {
        print_log("\n ERR - unknown patrol points = %d. Should NOT happen!\n", pkt[22]);
        var = WSQ_VAR_PATROL_POS1;
      }
      snprintf(text, sizeof text, "(%d,%d)", pkt[24], pkt[25]);
      out.Text(var, text);
    }
    const int n = out.Finish();
    // Command replies go to apSockAddr over sockfd2ap, while settings replies go to the window's
    // requester.
    if (n < 0 || !SendReply(sockfd2ap.load(), apSockAddr, buf, n)) return -1;
    return 0;
  }
  // Byte 32 is the last one read: stay time, point count, speed, and then five (x,y) pairs from
  // byte 23 on.
  if (ShortAnswer(len, 32, "patrol settings answer")) return -1;
  out.U8(WSQ_VAR_PATROL_POINTS, pkt[21]);
  out.U8(WSQ_VAR_PATROL_STAY_TIME, pkt[20]);
  out.U8(WSQ_VAR_MOVING_SPEED, pkt[22]);
  for (int k = 0; k < 5; ++k) {
    snprintf(text, sizeof text, "(%d,%d)", pkt[23 + 2 * k], pkt[24 + 2 * k]);
    out.Text(WSQ_VAR_PATROL_POS1 + static_cast<unsigned>(k), text);
  }
  const int n = out.Finish();
  if (n < 0 || !SendReply(w.req_sockfd, w.req_addr, buf, n)) return -1;
  return 0;
}

void ProcessRs485Request(const INTERNAL_MSG_CONTAINER_T &msg, int window) {
  if (!ValidWindow(window)) return;
  const INTERNAL_SOCK_T &w = windowInfo[window];
  // Requests for a camera model without RS-485 are dropped with no reply to the viewer.
  if (!IsRs485Supported(w.cam_register_info.model_id)) {
    if (LogRateLimit(&g_rs485_rate_cmd))
      print_log("\n Err - RS-485 request %d for window %d, whose camera model %d has no RS-485, dropped\n",
                msg.msg_type, window, w.cam_register_info.model_id);
    return;
  }
  if (msg.msg_type == WSQ_MSG_RS485_GET_SETTINGS_REQ) {
    // A settings read prefers sock_info[4]; GetRS485AllSettings still moves a control-channel slot
    // to the media channel. A patrol write prefers sock_info[1]. Other request types are ignored.
    SOCKFD_INFO_NAME *slot = w.sock_info[4] != nullptr ? w.sock_info[4] : w.sock_info[1];
    if (slot == nullptr) {
      print_log("\n WSQ_MSG_RS485_GET_SETTINGS_REQ, ???\n");
      return;
    }
    GetRS485AllSettings(slot, window, true);
    return;
  }
  if (msg.msg_type == WSQ_MSG_RS485_SET_PATROL_REQ) {
    SOCKFD_INFO_NAME *slot = w.sock_info[1] != nullptr ? w.sock_info[1] : w.sock_info[4];
    if (slot == nullptr) {
      print_log("\n WSQ_MSG_RS485_SET_PATROL_REQ, window %d has no media channel\n", window);
      return;
    }
    SetRS485PatrolSettings(slot, &msg);
  }
}

// ---- Camera-handler owners ----

void Rs485SettingsWanted(SOCKFD_INFO_NAME *slot, int window) { GetRS485AllSettings(slot, window, false); }

int Rs485ControlOwner(SOCKFD_INFO_NAME *slot, int window, uint8_t opcode, uint8_t nextState, const void *request) {
  // Adapter for the owner table's signature: the untyped request is taken as the viewer message.
  return RS485ControlMsg2IPC(slot, window, opcode, nextState, static_cast<const INTERNAL_MSG_CONTAINER_T *>(request));
}

void PatrolReplyOwner(const uint8_t *pkt, int len, int replyType, SOCKFD_INFO_NAME *slot) {
  // The owner table's signature returns nothing, so the result is discarded.
  SendPatrolReply2OSR(pkt, len, replyType, slot);
}

// Writes the RS-485 owners of P2PMsgOwners back to what that table starts with; tests call it after
// swapping them. Run needs no call.
void InstallRs485Hooks() {
  // The six RS-485 entries of the shared owner table are pointed at this file's functions.
  P2PMsgOwners &o = P2PMsgOwnerHooks();
  o.patrol_reply = PatrolReplyOwner;
  o.rs485_settings_wanted = Rs485SettingsWanted;
  o.rs485_data = ProcessRS485Data;
  o.is_rs485_model = IsRs485Supported;
  o.is_motor_patrol_msg = IsMotorPatrolMsg;
  o.rs485_control = Rs485ControlOwner;
}
