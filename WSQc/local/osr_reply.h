// Replies and notices to the viewer: every local-protocol datagram the engine sends on its own
// initiative or in answer to a request, built in a zeroed buffer and sent in one datagram.
//
// Every datagram leaves from sockfd2ap, which shares the request listener's socket and port: the
// viewer takes replies and notices from that port only. Where a datagram goes:
//   window requester  the window's req_addr
//   viewer default    apSockAddr (127.0.0.1, OSR_listenPort)
//   job slot          the caller's address (window 7's req_addr)
//   listen port       127.0.0.1, OSR_listenPort
// Every send uses MSG_NOSIGNAL; nothing is retried. All builders run on the engine main thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"

// ---- Engine-wide values the builders read (engine main thread only) ----

// The camera supports the mobile play stream; written by the mobile-stream settings reply and by
// the port-info answer.
extern uint8_t PlayMobileSupported;
// Camera LAN address (network order) of the last port-info answer; reported in the play reply.
extern uint32_t ipc_lan_ip;
// One-shot requests of the viewer (variables 200 and 225 of a request): the next play reply adds
// the camera's or this host's WAN address once and clears the flag.
extern uint8_t wan_ip_ipc;
extern uint8_t wan_ip_my;

// win_mode bits 3-4: motor_control_state, the last remote-motor notice's value plus one as a
// two-bit signed number (0 none since the window opened, 1 after value 0, -2 after value 1).
constexpr uint8_t kWinModeMotorShift = 3;
constexpr uint8_t kWinModeMotorMask = 0x18;
int8_t MotorControlState(const INTERNAL_SOCK_T &w);

// ---- The generic reply ----

// Window (1), result flag (9), and on failure the reason (10), to `to` (no address: apSockAddr).
// `slot` names the exchange the reply ends; it is not sent from. Reasons travel as a raw byte
// (ERR_NO_E or one of the extra values).
void SendNormalReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, unsigned type, uint8_t window,
                         uint8_t failed, uint8_t reason);

// A request refused before anything was done for it: the reply its type has (none: nothing is
// sent), failed with `reason`, to whoever sent the request, naming the request's window.
void SendRefusedReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, unsigned request_type, uint8_t window,
                          uint8_t reason);

// ---- The family, in the order of their message types ----

// 2 WSQ_MSG_SYN_REP, END only, from the slot's socket to `to`.
void SendP2PcAck2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to);

// The play result: 4, or 81/54/79 for an SD-card playback window. `media_port_net` is the viewer
// media port in network order (0 on failure). On success `pkt`/`len` is the camera's
// confirmation (byte 5 0x44 marks a raw-media one); on failure `cam_id3` (3 bytes, may be null)
// names the camera. `window` < 0: found from the slot (failure) or the datagram's OSR ID
// (success). Returns the window, -1 failure without window and slot, -2 success without port or
// datagram, -3 no window found, -4 the send failed.
int SendPlayReply2OSR(uint16_t media_port_net, const uint8_t *pkt, int len, uint8_t failed, SOCKFD_INFO_NAME *slot,
                      int window, uint8_t reason, const uint8_t *cam_id3);

// 12 (video settings, answer 17) or 44 (mobile stream, answer 43) from the camera's answer of
// `len` bytes, by the job-slot way. An answer too short for what it is read from is dropped.
void SendGetSettingsReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, int type, int window, const uint8_t *pkt,
                              int len);

// 22 WSQ_MSG_IPC_TIME_INFO_REP to the window's requester. `pkt` may be null (time-out). Returns
// the window, -1 no datagram and no window, -3 no window found, -4 the send failed.
int SendIPCTimeInfo2OSR(const uint8_t *pkt, int len, uint8_t failed, int window);

// 26 WSQ_MSG_UPGRADE_IPCAM_REP or 27 WSQ_MSG_UPGRADE_STATUS_IND, viewer default way. `pkt` may be
// null. 0, -1 no window and no slot, -2 no window found, -3 the camera ID does not convert, -5 the
// send failed.
int SendUpgradeStatusOSR(SOCKFD_INFO_NAME *slot, int type, int window, const uint8_t *pkt, int len, uint8_t status,
                         uint8_t percentage);

// 29, 30 or 70 (motion recording, its stop, recording state), viewer default way.
// 0, -1 no window and no slot, -2 no window found, -5 the send failed.
int SendMDRecordingReply2OSR(SOCKFD_INFO_NAME *slot, int type, int window, uint8_t failed, int value);

// 31 WSQ_MSG_REMOTE_MOTOR_CONTROL_IND (records motor_control_state) or 87
// WSQ_MSG_CHECK_MOTOR_CONTROLLABLE_REP (reports it: 0, 1 or 0xFE), viewer default way.
// 0, or -1 for a window outside the table or a failed send.
int Send2OstrelListenPort(int window, int type, int value, uint8_t model_id, uint8_t speed);

// 40 WSQ_MSG_GET_IR_SETTINGS_REP from the camera's night-mode answer 23, job-slot way.
void SendGetIRSettingsReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, int type, int window,
                                const uint8_t *pkt, int len);

// `type` with WINDOW_NO and RECORDING, from the window's requester socket to apSockAddr.
void SendRecordingStatus2OSR(int window, int type, uint8_t value);

// 73 WSQ_MSG_WIFI_SETTINGS_REP / 75 WSQ_MSG_WIFI_SETUP_REP from the camera's Wi-Fi answer, or on
// the job's time-out (`pkt` null, `job_op` the job's opcode 45 or 47), job-window way.
// 0, -1 an answer opcode without a reply, -2 a time-out without a reply or a failed send.
int SendWiFiReply2OSR(const uint8_t *pkt, int len, uint8_t job_op);

// The any-settings reply (request type + 1) from answers 61, 62, 64, 65 and 68; job-slot way, or
// viewer default when `slot` is null. 0, -1 allocation or send failure, -2 allocation failure
// without a list.
int SendGetAnySettingsReply2OSR(SOCKFD_INFO_NAME *slot, const sockaddr_in *to, int reply_type, int window,
                                const uint8_t *pkt, int len);

// 143 WSQ_MSG_AUDIO_COMMAND_REP, viewer default way. 0, -1, -2, -5 as for 29.
int SendAudioControlStatus2OSR(SOCKFD_INFO_NAME *slot, int window, uint8_t value);

// 154 WSQ_MSG_TEMPERATURE_IND from the camera's temperature record (at least 10 bytes: byte 4
// the current temperature's low byte, 8 the type, 9 the alarm status), window requester.
// 0, -1 bad window or short record, -4 the send failed.
int SendTemperatureInfo2OSR(int window, const uint8_t *record, size_t record_len);

// 224 WSQ_MSG_LOCATE_REP: window 0, failed 1 and the model ID in FAILED_REASON, from a fresh
// socket to the viewer's port.
void SendModelID2Osr(uint8_t model_id);

// 228 WSQ_MSG_UPDATE_CONNECTION_STATUS (and other `type`s with WINDOW_NO and RESPONSE_CODE 0),
// from the window's requester socket to the viewer's port.
void SendStatusUpdate2OSR(int type, int window, const char *text, const uint8_t *data, int data_len);

// 242 WSQ_MSG_WINDOW_CLOSED_IND: to the window's requester when `use_requester`, else the viewer
// default way.
void CloseWindow2OSR(int window, bool use_requester);

// `type` (252 WSQ_MSG_LOCATE_RESULT_IND), viewer default way.
void SendLocateResult2OSR(int type, int window, uint8_t failed, uint8_t reason, uint8_t value);

// 20 WSQ_MSG_CAMID_ONLINE_STATUS_REP for one camera: its nine-digit text, "1" or "0", and its
// registration record, viewer default way. 0, or -1 when the send failed.
int SendOneCamIDStatus2OSR(const char *id_text, const char *status, const CAMID_ON_P2PD_T &rec);

// The upgrade progress query (camera opcode 28) after UPGRADE_RESP or a progress answer, kept in
// the slot for resending. 0, -1 not such an answer, -2 the send failed.
int GetUpgradeStatus(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len);

// ---- Test seams ----
// Size of the any-settings reply buffer (grows, never shrinks).
size_t AnySettingsReplyBufferSize();
