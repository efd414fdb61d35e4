// Control operations towards a camera whose channels are open (stop, close, pause, resume, camera
// time, pan/tilt, patrol, talk-back, keep-alive), sent on the right path, and the reading of the
// camera's confirmation or refusal of each connection set-up step.
//
// Three forms carry an operation. The camera datagram inside each follows camera_datagram.h
// (sender 0x88, camera ID from the window, sequence = the slot's seq_no + 1). Every byte not named
// here is 0.
//
//   control channel  56-byte camera datagram, scrambled whole
//                    9..12 window osr_ids[1]   13..16 osr_ids[0] (osr_ids[1] for channel type 2)
//   media channel    48 bytes: 99 99 99 99 | 44-byte camera datagram (length byte 44), only the
//                    44 bytes scrambled; 9..12 and 13..16 both the slot's osr_id
//   media command    60 bytes: 99 99 99 99 | 56-byte camera datagram, 9..12 the slot's osr_id,
//                    13..55 zero; only the 56 bytes scrambled
//
// On a slot carried by the tunnel thread each form follows a 10-byte prefix and is not scrambled:
//   0..3 tunnel_id (host order)  4 0x22  5 opcode  6 ch_type  7 0  8 magic_id  9 mode byte
//
// Option bytes inside the camera datagram:
//   134 MOTOR_CONTROL_OP         20 moving_speed   21 motor_direction
//   135 MOTOR_PATROL_CONTROL_OP  20 patrol_stay_time  21 rs485_command  22 patrol_points
//   137 GET_PATROL_SETTINGS_OP   21 rs485_command
//
// Answers read by ProcessP2PConfFailResponse:
//   CONF_OP to CONTROL_REQ_OP   13 0x99 = remote motor control allowed, 14 moving speed
//   CONF_OP to a play request   13, 14 the same (19, 20 in fast connect); 29 0x99 = robust media
//
// Engine main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"

struct INTERNAL_MSG_CONTAINER_T;

constexpr int kControlOverMediaLen = 48;       // marker + 44-byte camera datagram
constexpr int kControlOverMediaInnerLen = 44;
constexpr int kMediaCommandLen = 60;           // marker + 56-byte camera datagram
constexpr int kTunnelPrefixLen = 10;

// Models whose cameras can be steered remotely (model ID of the window's registration).
inline constexpr uint8_t kRemoteMotorModels[] = {5, 6, 25, 26, 131, 132, 135, 151};
bool HasRemoteMotorControl(uint8_t model_id);

// The option bytes of a request, or zeros without one.
struct ControlOptions {
  uint16_t msg_type;
  uint8_t moving_speed;
  uint8_t motor_direction;
  uint8_t patrol_stay_time;
  uint8_t rs485_command;
  uint8_t patrol_points;
};
ControlOptions ControlOptionsOf(const INTERNAL_MSG_CONTAINER_T *request);

// Picks the path: the first of sock_info[1], [4], [0] in fast-connect mode that has carried the
// play (not a direct slot still probing or logging in) gets the media-channel form, else the
// control channel. The chosen sender's result (-1 for a window out of range), so that a stop can
// tell whether the camera was told.
int ControlMsg2IPCGeneric(int window, uint8_t opcode, uint8_t ch_type, uint8_t next_state,
                          const INTERNAL_MSG_CONTAINER_T *request);

// The slot of the window's control channel: the second channel's camera slot (Ctrl_sockInfo), or
// on a window carried through a tunnel its channel-2 tunnel slot. Null when it has none.
SOCKFD_INFO_NAME *ControlSlotOf(int window);

// On the control slot (ControlSlotOf). 0, -1 window below 0, -2 no control slot, -3 control slot
// not in a keep-alive state (only STOP_OP and CLOSE_OP go out in any state) or the send failed.
int ControlMsg2IPC(MULTI_SOCKFD_NAME *table, int window, uint8_t opcode, uint8_t ch_type, uint8_t next_state,
                   const INTERNAL_MSG_CONTAINER_T *request);

// `window` -1: found from the slot. 0, -1 no window, -3 the send failed, or the RS-485 sender's
// result when it takes the request. A CLOSE_OP sent this way frees the slot, except on a tunnel
// slot, which waits in STATE_HT_CLOSE for the tunnel thread's confirmation.
int ControlMsg2IPCOverMediaCH(SOCKFD_INFO_NAME *slot, int window, uint8_t opcode, uint8_t next_state,
                              const INTERNAL_MSG_CONTAINER_T *request);

// On the first of sock_info[4], [1], [0]. 0, -1 no slot, -2 the send failed.
int SendCmdOverExistingConnection2IPC(int window, uint8_t opcode, uint8_t next_state);

// The camera's confirmation (CONF_OP, or 214 for raw media) or refusal during set-up.
// `pkt`/`len` is the whole unscrambled answer. Results:
//   0  go on (LOGIN_REQ_OP built in STATE_USE; SD-card playback confirmed)
//   1  play or stop confirmed          2  control channel confirmed (state now 13)
//   3  pre-setup confirmed             -3 nothing to do
//   -9 refused in STATE_USE / STATE_LOGIN (reason 2 reported when the window is known)
// An answer too short for a byte it must read is refused with -3 and a log line.
int8_t ProcessP2PConfFailResponse(SOCKFD_INFO_NAME *slot, uint8_t opcode, const uint8_t *cam_id3, const uint8_t *pkt,
                                  int len);
