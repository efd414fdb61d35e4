// The camera message handler: every unscrambled camera or rendezvous-server datagram that reaches
// a camera-protocol slot. It checks that the datagram belongs to the slot, then runs the
// hole-punching and login handshake up to the play or control request, keeps control channels
// alive, closes a window the camera closes, and hands the answers of exchanges built elsewhere
// (one-shot jobs, SD-card playback, RS-485, relay assignment) to their owners.
//
// Offsets are those of the common header (camera_datagram.h). Payload bytes read here:
//
//   TRY answer            4 function version (fast connect when IsFastConnectSupported)
//                         13..28 login challenge (fast connect)
//   LOGIN_CHALLENGE_OP    13..28 login challenge
//   CLOSE_OP              19 close reason (logged only)
//   GET_CAM_TIME_RESP_OP  20 first byte of the camera time, below 7 = failure
//   HTTP_TUNNEL_REP_OP    7..9 camera ID, 10..13 OSR ID (one byte later than elsewhere)
//
// Runs on the engine main thread only and never sleeps there: pauses the camera must see
// between datagrams are deferred sends through the resend scan.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"

// Results of ProcessP2PMsg.
enum : int {
  P2PMSG_BAD_ARG = -1,          // negative slot index or no datagram
  P2PMSG_NO_WINDOW = -2,        // the slot belongs to no window
  P2PMSG_DONE = -3,             // handled with nothing further to send, or ignored
  P2PMSG_SEND_FAILED = -4,      // the next datagram could not be sent; the slot's socket is closed
  P2PMSG_BAD_SENDER = -80,
  P2PMSG_BAD_OSR_ID = -81,
  P2PMSG_OTHER_OP = -82,        // not the expected opcode: the loop offers the next one
  P2PMSG_BAD_SEQ = -83,
  P2PMSG_FOREIGN_SOURCE = -84,  // not from the slot's camera address
  P2PMSG_SENT = 0,              // handled; the next datagram (if any) went out
  P2PMSG_CONFIRMED = 1,         // play confirmed (first channel) or stop confirmed
  P2PMSG_PRESETUP_CONFIRMED = 3,
  P2PMSG_OPEN_SECOND_CHANNEL = 49,  // first channel logged in with fast_login set
};

// `pkt` is the unscrambled datagram of `len` bytes; the handler may rewrite it (the any-setting
// acknowledgement). A datagram shorter than what its opcode is read from is dropped with a log
// line, never read as zeros. Once a camera slot has left STATE_TRY its peer_addr is the camera's
// own answer address, and only that address (and port) is heard; a TRY answer must come from the
// address the probe went to.
int ProcessP2PMsg(MULTI_SOCKFD_NAME *table, int slot_index, uint8_t *pkt, int len, sockaddr_in *src,
                  socklen_t src_len, int expected_op);

// Addresses whose TRY answers are never taken: inclusive ranges of the upper 24 bits of an IPv4
// address in host order.
inline constexpr uint32_t ipstart[7] = {0x051E00, 0x052000, 0x50E300, 0x57C800, 0x5B4800, 0x5EC800, 0xD58420};
inline constexpr uint32_t ipend[7] = {0x051FFF, 0x05207F, 0x50E3FF, 0x57C9FF, 0x5B4BFF, 0x5ECFFF, 0xD5843F};
bool IsBlockedCameraAddress(uint32_t ip_host_order);

// Arms the slot's txMsg for the resend scan (5 resends in STATE_KEEP_ALIVE and STATE_USE, else 3,
// the first check 1,000 ms from now), scrambles it and sends it to peer_addr. On a failed send
// the slot's socket is closed and zeroed in the slot at once. 0 or P2PMSG_SEND_FAILED.
int ArmAndSendTxMsg(SOCKFD_INFO_NAME *slot);

// Like ArmAndSendTxMsg, but the first send happens `delay_ms` from now as a deferred send of the
// resend scan, and the resends count from it: the camera sees the pause, the main thread never
// sleeps.
void ArmDeferredTxMsg(SOCKFD_INFO_NAME *slot, uint64_t delay_ms);

// Answers of exchanges that other parts of the engine own; a datagram for a missing owner is logged
// and dropped with P2PMSG_DONE. The owners sit in the stages above this one, so the table is
// kept by the main loop (loop/main_loop.cpp): the RS-485 and SD-card playback owners are its
// initial value; job_answer is filled by InstallJobServices, relay_assignment by
// InstallTunnelHandling and delete_port_mapping by the network services' row, each run from Run's
// service table before any engine thread starts. Tests swap entries through P2PMsgOwnerHooks().
struct P2PMsgOwners {
  // One-shot settings, upgrade, Wi-Fi, any-setting and SD-card delete answers (opcodes 14, 15,
  // 17, 18, 23, 25, 27, 29, 40, 41, 43, 44, 46, 48, 49, 61..68, 144). Returns the handler result.
  int (*job_answer)(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, uint8_t *pkt, int len);
  // A rendezvous server's relay assignment (36) in STATE_HTTP_TUNNEL_REQ.
  int (*relay_assignment)(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len);
  // Patrol answers 136 (reply type 34) and 138 (reply type 36), over a control or media channel.
  void (*patrol_reply)(const uint8_t *pkt, int len, int reply_type, SOCKFD_INFO_NAME *slot);
  // The camera asks for its RS-485 settings (152).
  void (*rs485_settings_wanted)(SOCKFD_INFO_NAME *slot, int window);
  // RS-485 answers over the media channel (91, 95, 97): a result above 0 ends their handling.
  int (*rs485_data)(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len);
  // The camera's model speaks RS-485 pan/tilt, and which viewer requests are pan/tilt or patrol.
  bool (*is_rs485_model)(uint8_t model_id);
  bool (*is_motor_patrol_msg)(uint16_t msg_type);
  // Pan/tilt and patrol requests for an RS-485 model, sent in its own form over the media channel.
  int (*rs485_control)(SOCKFD_INFO_NAME *slot, int window, uint8_t opcode, uint8_t next_state, const void *request);
  // Starts the SD-card exchange once STATE_PLAY_STORAGE is confirmed; the SD-card refusal reply.
  int (*playback_start)(SOCKFD_INFO_NAME *slot, int window);
  void (*playback_refused)(SOCKFD_INFO_NAME *slot, int window);
  // Deletes the router mapping of an external port (UDP).
  void (*delete_port_mapping)(uint16_t external_port);
};
P2PMsgOwners &P2PMsgOwnerHooks();
