// The camera UDP datagram: common header, per-datagram scrambling and the additive checksum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wsq_codes.h"

struct SOCKFD_INFO_NAME;

// Where a camera with a known LAN address takes port information and model queries (setting
// camera_lan_port).
constexpr uint16_t kDefaultCameraLanPort = 11110;

// Common form P2P_NORMAL_FORMAT_T (n = 32 for opcodes below 120, 56 from 120 on):
//
//   0      1      2      3      4      5      6..8     9..12    [13..16]      .. n-3   n-2    n-1
//  +------+------+------+------+------+------+--------+--------+-------------+-------+------+------+
//  | key  | len  | seq  |  op  | ver  |sender| cam ID | OSR ID | 2nd OSR ID  |payload| spill| csum |
//  +------+------+------+------+------+------+--------+--------+-------------+-------+------+------+
//  key: random, in the clear; it drives the scrambling. 2nd OSR ID only in the 56-byte form.
constexpr int kShortDatagramLen = 32;
constexpr int kLongDatagramLen = 56;
constexpr int kDatagramPayload32 = 13;
constexpr int kDatagramPayload56 = 17;
constexpr int kDatagramHeaderLen = 13;  // key .. OSR ID

// A descrambled camera datagram ends with its spill byte and checksum: a byte at `pos` carries
// content only when the datagram reaches two bytes past it.
inline bool Holds(int len, int pos) { return len >= pos + 3; }

enum P2P_SENDER_E : uint8_t {
  SENDER_ENGINE = 0x88,
  SENDER_CAMERA = 0x77,
  SENDER_SERVER = 0x99,
  SENDER_TUNNEL = 0x22,
  SENDER_PUSH = 0x55,
  SENDER_RAW_MEDIA = 0x44,  // internal mark only, never on the wire
};

// Native little-endian marker words at the front of media datagrams.
constexpr uint32_t kRobustMediaMarker = 0x87654321u;
constexpr uint32_t kControlOverMediaMarker = 0x99999999u;
constexpr uint32_t kTemperatureMarker = 0x12345678u;
// 0x99999999: four equal bytes, any byte order.
constexpr uint8_t kMarkerByte = 0x99;
constexpr int kMarkerLen = 4;

// Resends of a keep-alive before its channel counts as lost.
constexpr int kKeepAliveResends = 10;
// The reason a reply carries when no channel to the camera could be opened.
constexpr uint8_t kReasonConnectFailed = ERR_CONNECT_FAILED;

enum P2PC_IPC_OPCODE_E : uint8_t {
  PORT_INFO_REQ_OP = 4,
  PORT_INFO_RESP_OP = 5,
  WAN_INFO_REQ_OP = 6,
  WAN_INFO_RESP_OP = 7,
  STUN_SRV_LIST_REQ_OP = 8,
  STUN_SRV_LIST_REP_OP = 9,
  QUERY_RESP_OP = 11,
  QUERY_FAIL_OP = 12,
  SET_SETTINGS_OP = 13,
  SET_SETTINGS_RESP_OP = 14,
  SET_SETTINGS_FAIL_OP = 15,
  GET_SETTINGS_OP = 16,
  GET_SETTINGS_RESP_OP = 17,
  GET_SETTINGS_FAIL_OP = 18,
  PORT_QUERY_REJECT_OP = 21,
  GET_IR_SETTINGS_OP = 22,
  GET_IR_SETTINGS_RESP_OP = 23,
  SET_IR_SETTINGS_OP = 24,
  SET_IR_SETTINGS_RESP_OP = 25,
  UPGRADE_IPCAM_OP = 26,
  UPGRADE_RESP = 27,
  UPGRADE_STATUS_OP = 28,
  UPGRADE_STATUS_RESP_OP = 29,
  UPGRADE_IPCAM_URL_OP = 30,
  HTTP_TUNNEL_REQ_OP = 35,
  HTTP_TUNNEL_REP_OP = 36,
  CONNECT_TUNNEL_REQ_OP = 37,
  CONNECT_TUNNEL_REP_OP = 38,
  SET_3GPP_SETTINGS_OP = 39,
  SET_3GPP_SETTINGS_RESP_OP = 40,
  SET_3GPP_SETTINGS_FAIL_OP = 41,
  GET_3GPP_SETTINGS_OP = 42,
  GET_3GPP_SETTINGS_RESP_OP = 43,
  GET_3GPP_SETTINGS_FAIL_OP = 44,
  WIFI_SETTINGS_OP = 45,
  WIFI_SETTINGS_RESP_OP = 46,
  WIFI_SETUP_OP = 47,
  WIFI_SETUP_RESP_OP = 48,
  WIFI_SETUP_FAIL_OP = 49,
  SET_ANY_SETTING_OP = 60,
  SET_ANY_SETTING_RESP_OP = 61,
  SET_ANY_SETTING_FAIL_OP = 62,
  GET_ANY_SETTING_OP = 63,
  GET_ANY_SETTING_RESP_OP = 64,
  GET_ANY_SETTING_FAIL_OP = 65,
  SET_ANY_SETTING_ACK_OP = 66,
  GET_ANY_SETTING_ACK_OP = 67,
  SET_ANY_SETTING_OPERATION_FAIL_OP = 68,
  ANY_SETTING_RESULT_ACK_OP = 69,
  RS485_GET_SETTINGS_OP = 90,
  RS485_SETTINGS_REP_OP = 91,
  RS485_CONTROL_OP = 94,
  RS485_CONTROL_RESP_OP = 95,
  RS485_SET_PATROL_OP = 96,
  RS485_SET_PATROL_RESP_OP = 97,
  TRY_OP = 100,
  USE_OP = 101,
  CONF_OP = 102,
  FAIL_OP = 103,
  LOGIN_REQ_OP = 104,
  LOGIN_CHALLENGE_OP = 105,
  LOGIN_DIGEST_OP = 106,
  LOGIN_OK_OP = 107,
  LOGIN_FAIL_OP = 108,
  CONTROL_REQ_OP = 109,
  PLAY_REQ_OP = 110,
  Error_OP = 111,
  PLAY_MOBILE_REQ_OP = 113,
  PLAY_STORAGE_REQ_OP = 115,
  STOP_OP = 120,
  PAUSE_OP = 121,
  RESUME_OP = 122,
  CLOSE_OP = 123,
  KEEP_ALIVE_REQ_OP = 124,
  KEEP_ALIVE_RESP_OP = 125,
  CONTROL_CONF_OP = 126,
  CONTROL_FAIL_OP = 127,
  GET_CAM_TIME_OP = 128,
  GET_CAM_TIME_RESP_OP = 129,
  FRAME_RATE_OP = 130,
  SET_MD_RECORDING_OP = 131,
  MD_RECORDING_IND_OP = 132,
  MD_RECORDING_STOP_IND_OP = 133,
  MOTOR_CONTROL_OP = 134,
  MOTOR_PATROL_CONTROL_OP = 135,
  MOTOR_PATROL_CONTROL_RESP_OP = 136,
  GET_PATROL_SETTINGS_OP = 137,
  GET_PATROL_SETTINGS_RESP_OP = 138,
  DEL_SDCARD_FILE_OP = 143,
  DEL_SDCARD_FILE_RESP_OP = 144,
  DI_DETECTED_OP = 151,
  RS485_SETTINGS_WANTED_OP = 152,
  SET_RECORDING_STATE_OP = 153,
  RECORDING_STATE_IND_OP = 154,
  PLAYBACK_CMD_OP = 160,
  PLAYBACK_STOP_CMD_OP = 161,
  PLAYBACK_CMD2_OP = 164,
  PLAYBACK_STOP_CMD2_OP = 165,
  PLAY_RESP_OP = 168,
  PNS_REGISTER_OP = 169,
  PLAYBACK_STOP_OP = 172,
  AUDIO_START_OP = 176,
  AUDIO_STOP_OP = 177,
  AUDIO_ON_IND_OP = 178,
  AUDIO_OFF_IND_OP = 179,
  CAM_STATUS_REP_OP = 180,
  CAM_STATUS_ACK_OP = 181,
  LOCATE_CAMID_REQ_OP = 200,
  HTTP_TUNNEL_CREATE_REQ_OP = 208,
  HTTP_TUNNEL_CREATE_OK_OP = 209,
  HTTP_TUNNEL_CREATE_FAIL_OP = 210,
  TUNNEL_PLAIN_DATA_OP = 213,
  RAW_MEDIA_CONF_OP = 214,
  TUNNEL_AUDIO_DATA_OP = 215,
};

// The common header as read from an unscrambled datagram. The payload is given as a position in the
// buffer that was read, so the record never outlives or points into the caller's bytes.
struct P2P_NORMAL_FORMAT_T {
  uint8_t key;
  uint8_t len;  // as the sender wrote it; not trusted, the buffer size bounds every read
  uint8_t seq;
  uint8_t op;
  uint8_t version;
  uint8_t sender;
  uint8_t cam_id[3];
  uint8_t osr_id[4];
  uint8_t second_osr_id[4];  // 56-byte form (opcodes from 120 on); zero in the 32-byte form
  size_t payload_offset;     // 13 or 17
  size_t payload_len;        // up to the spill byte; 0 when the datagram ends before it
};

// Reads the common header of an unscrambled datagram of `size` bytes. -1 when the datagram is too
// short for the header its opcode calls for (13 bytes, 17 from opcode 120 on) or an argument is null.
int p2p_normal_read(const void *data, size_t size, P2P_NORMAL_FORMAT_T *out);

// Writes the header of a new datagram into the slot's txMsg (zeroed first: bytes a caller does not
// write go out as 0) and arms its resend. The caller writes the payload, scrambles, sends.
// camId3 and secondOsrId may be null: zeros are written in their place.
void MakeNormalP2PPkt(SOCKFD_INFO_NAME *slot, uint8_t op, const uint8_t *camId3, const uint8_t *secondOsrId);

// 0, or -1 when n < 4 (nothing changed).
int EncryptPkt(uint8_t *pkt, size_t n);
// 0, or -1 when n < 4 or the checksum is wrong (nothing changed; rate-limited log and dump).
int DecryptPkt(uint8_t *pkt, size_t n);
// 0 when byte n-1 is the 8-bit sum of bytes 0..n-2, else -1 (also for n < 2).
int VerifyChecksum(const uint8_t *pkt, size_t n);

// Camera ID text "DDDDDDDDD" (groups 001..256, the rule of base/camera_id.h) <-> three bytes
// (group - 1).
// toBytes: `in` is NUL-terminated text of exactly nine digits, each group 001..256, else -1 and
// `out` untouched; `out` receives 3 bytes. Otherwise `in` is 3 bytes and `out` receives nine digits
// and a NUL (10 bytes); always 0. Null arguments give -1.
int ConvertIPCID(const void *in, void *out, bool toBytes);

// A camera's function-version byte is valid when both nibbles are equal (0x22, 0x33, ...).
bool IsValidNibbles(uint8_t b);
// Fast connect: a valid function-version byte above 0x21.
bool IsFastConnectSupported(uint8_t b);
