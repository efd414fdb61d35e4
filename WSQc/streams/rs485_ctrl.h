// RS-485 pan, tilt and patrol: cameras of some models (10, 12, 15) drive their head over an RS-485
// bus and keep presets and patrol sequences themselves. Their pan/tilt moves and patrol commands
// travel as RS-485 datagrams on the media channel; the engine reads and writes the camera's RS-485
// settings and turns its answers into viewer replies. Also here: the patrol reply that every
// pan/tilt camera's answers 136 and 138 become.
//
// Positions count from the first byte of the datagram, the marker included. Bytes 4-16 are the
// camera header (key, length, sequence, opcode, version 1, sender, camera ID, OSR ID = the slot's);
// requests carry sender 0x88, answers must carry 0x77. Only the bytes after the marker are
// scrambled. On a tunnel-thread slot (sockfd_type 6) a request follows the 10-byte prefix
// (tunnel_id, 0x22, opcode, ch_type, 0, magic_id, 0) and is not scrambled. Every byte a form does
// not name is 0.
//
// Control 94 (engine) / answer 95 (camera), 76 bytes, length byte 72:
//    0..3 marker | 4..16 header | 17 command code | 18 result (answer) | 19..21 0 |
//    22 moving speed (code 6) | 23 patrol point (codes 11, 13) | 24..39 preset name, NUL-padded
//    (code 12) | 40..75 0
// Settings read 90: 1,028 bytes, length byte 0, marker and header, the rest 0.
// Settings report 91 (camera), read only when at least 994 bytes arrived:
//    17 RS-485 enabled | 21 motor controllable | 22 moving speed | 23 preset count (48 at most
//    listed) | 24..791 48 preset names of 16 bytes | 792 patrol stay time | 793 variable 78 |
//    794 variable 79 | 796..799 points per sequence (capped at 48) | 800..991 4 x 48 points
// Patrol write 96: 228 bytes, length byte 224:
//    18 stay time | 19 value 0-3 (bits 2-3 of rs485_bits) | 20..23 points per sequence (<= 48) |
//    24 + 48 i + j point j of sequence i (the request's digit less '0')
// Patrol written 97 (camera): 17 result, 0 = done.
//
// Engine main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"

struct INTERNAL_MSG_CONTAINER_T;

constexpr int kRs485ControlLen = 76;
constexpr int kRs485ControlInnerLen = 72;
constexpr int kRs485SettingsReqLen = 1028;
constexpr int kRs485SettingsReqInnerLen = 1024;
constexpr int kRs485PatrolLen = 228;
constexpr int kRs485PatrolInnerLen = 224;
constexpr int kRs485ReportMinLen = 994;  // through byte 991, then spill and checksum
constexpr int kRs485PrefixLen = 10;
constexpr int MAX_PRESETS = 48;
constexpr int kRs485PresetNameLen = 16;
constexpr int kRs485Sequences = 4;
constexpr int kRs485SequencePoints = 48;

// Positions in the RS-485 datagrams (marker included).
constexpr int kRs485SenderPos = 9;
constexpr int kRs485OsrPos = 13;
constexpr int kRs485CodePos = 17;
constexpr int kRs485ResultPos = 18;
constexpr int kRs485SpeedPos = 22;
constexpr int kRs485PointPos = 23;
constexpr int kRs485PresetPos = 24;
constexpr int kRs485StayPos = 792;
constexpr int kRs485Var78Pos = 793;
constexpr int kRs485Var79Pos = 794;
constexpr int kRs485SeqCountPos = 796;
constexpr int kRs485SeqPointsPos = 800;

bool IsRs485Supported(uint8_t model_id);
bool IsMotorPatrolMsg(uint16_t msg_type);

// Pan/tilt move (32), patrol command (33) or patrol-settings read (35) of a request for an RS-485
// model, sent as control datagram 94 on the media slot. 0; -10 no window, slot or request; -11 a
// preset name that is empty or 16 characters or more; -12 a command without an RS-485 code (also a
// move direction outside 5-10 and every 35: answered 36 failed, reason 3); -15 the send failed.
// `opcode` is not used.
int RS485ControlMsg2IPC(SOCKFD_INFO_NAME *slot, int window, uint8_t opcode, uint8_t nextState,
                        const INTERNAL_MSG_CONTAINER_T *request);
// Settings read 90. `window` -1: found from the slot. `answersRequest`: the report answers a viewer
// request (64) rather than being a notice (62). 0; -1 no slot; -2 no window; -3 the send failed.
int GetRS485AllSettings(SOCKFD_INFO_NAME *slot, int window, bool answersRequest);
// Patrol write 96 from request 67. 0; -1 no slot or request; -3 the send failed.
int SetRS485PatrolSettings(SOCKFD_INFO_NAME *slot, const INTERNAL_MSG_CONTAINER_T *request);
// An RS-485 answer on the media channel, already unscrambled, marker included. 0 handled; 1 a
// settings re-read was sent; -1 sender not 0x77; -2 OSR ID not the slot's; -3 opcode not 91, 95 or
// 97; -4 too short for what it is read from (dropped with a log line).
int ProcessRS485Data(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len);

// 64 (the read answers the viewer: control_state 31 or 180) or notice 62 from a settings report of
// `len` bytes (at least kRs485ReportMinLen). 0; -1 no window or short report; -2 the send failed.
int SendRS485Settings2OSR(SOCKFD_INFO_NAME *slot, const uint8_t *report, int len, uint8_t motorControllable);
// 34 from a command answer 95 (marker included): success for codes 14 and 15; a non-zero result
// gives reason 9, 10, 11 for results 1-3 and 8 otherwise. 0; -1 no window; -2 the send failed.
int SendRS485ControlReply2OSR(SOCKFD_INFO_NAME *slot, const uint8_t *answer, int len);
// 34 (camera answer 136) or 36 (answer 138), the answer's header at byte 0. 0; -1 no answer, too
// short, or the send failed; -2 no window.
int SendPatrolReply2OSR(const uint8_t *pkt, int len, int replyType, SOCKFD_INFO_NAME *slot);

// Viewer requests 63 and 67 (the dispatcher's RS-485 row). Dropped with a log line when the
// window's camera model has no RS-485 or the window no media slot.
void ProcessRs485Request(const INTERNAL_MSG_CONTAINER_T &msg, int window);

// The camera-handler owners (p2p_msg.h) this file provides, in their hook forms.
void Rs485SettingsWanted(SOCKFD_INFO_NAME *slot, int window);
int Rs485ControlOwner(SOCKFD_INFO_NAME *slot, int window, uint8_t opcode, uint8_t nextState, const void *request);
void PatrolReplyOwner(const uint8_t *pkt, int len, int replyType, SOCKFD_INFO_NAME *slot);
// Puts them back into P2PMsgOwners, which starts with them (tests, after swapping entries).
void InstallRs485Hooks();
