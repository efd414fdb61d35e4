// The local protocol's datagram: the reader that turns a viewer request into
// INTERNAL_MSG_CONTAINER_T, and the writer every reply and notice of the engine is built with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wsq_codes.h"

// Version 1, the only form any sender in the system writes:
//
//   0      1      2      3      4      5      6 ...                          last 3
//  +------+------+------+------+------+------+-----------------------------+------+------+------+
//  | 0xAB | 0xCD |  length (BE) | ver 1| type | TLVs: type, len, value ... | 0xFE | 0x01 | 0x00 |
//  +------+------+------+------+------+------+-----------------------------+------+------+------+
//  length: the bytes after byte 3 (version, type and every TLV including the closing one), so a
//  datagram is length + 4 bytes; a message without variables is AB CD 00 05 01 type FE 01 00.
//  A value over 255 bytes is preceded by TLV 102 holding its real length (2 bytes big-endian, 4
//  from 65,536 up); its own length byte then holds only the low 8 bits.
//
// Version 2 (taken, never sent): the type in bytes 5-6 big-endian, TLVs from byte 7 with a
// two-byte big-endian type and a two-byte big-endian length, the list ending at type 254.
//
// Short form: version 1, length 5, type 240 (close) or 243 (nop) and byte 6 = 254 is taken as it
// stands, magic unseen: the viewer's close request is AB CD 00 05 01 F0 FE 00 00.
constexpr uint8_t kWsqMagic0 = 0xAB;
constexpr uint8_t kWsqMagic1 = 0xCD;
constexpr uint8_t kWsqVersion1 = 1;
constexpr uint8_t kWsqVersion2 = 2;
constexpr size_t kWsqHeaderLenV1 = 6;  // magic, length, version, type
constexpr size_t kWsqHeaderLenV2 = 7;
constexpr uint16_t kWsqMinLengthV1 = 5;
constexpr uint16_t kWsqMinLengthV2 = 10;
constexpr size_t kWsqMaxDatagram = 65535 + 4;
// Bytes of talk-back audio in one WSQ_MSG_AUDIO_DATA_REQ (variable 178).
constexpr size_t kWsqAudioDataLen = 800;
constexpr size_t kPatrolSequences = 4;
constexpr size_t kPatrolSequencePoints = 48;
// Characters of one camera ID text in variable 251 and the bytes it becomes.
constexpr size_t kCamIdTextLen = 9;
constexpr size_t kCamIdBytes = 3;
constexpr size_t kSceneEventLen = 25;

// Bits of INTERNAL_MSG_CONTAINER_T::flags.
constexpr uint16_t WSQ_FLAG_PLAY_MOBILE = 0x0001;                  // variable 209, value bit 0
constexpr uint16_t WSQ_FLAG_DO_NOT_RESTART_AFTER_UPGRADE = 0x0100;  // variable 32 = 1
constexpr uint16_t WSQ_FLAG_ANY_SETTINGS_WRITE = 0x0200;           // variable 248 non-zero

// One decoded viewer request. Zero it once (value-initialise) before the first request; after
// each request's dispatch call ReleaseInternalMsgContainer, which frees the heap blocks the
// dispatcher has not taken over (a taker sets the pointer to nullptr) and zeroes the record.
// Every text is NUL-terminated, cut at its field's size - 1.
struct INTERNAL_MSG_CONTAINER_T {
  uint16_t push_trigger_source;  // 166: the two bytes as received (big-endian)
  uint16_t msg_type;
  uint8_t window_no;               // 1
  char cam_id_str[12];             // 2
  char ipc_passwd[20];             // 3
  uint16_t resolution_x;           // 4, converted from big-endian
  uint16_t resolution_y;           // 5, converted from big-endian
  uint8_t frame_rate;              // 7
  uint8_t bandwidth;               // 6, its first byte
  uint16_t bandwidth_kbps;         // 101, converted from big-endian; 0 when not sent
  uint16_t media_port;             // 8, as sent (host order)
  uint16_t ap_listen_port;         // 13, the two bytes as received (big-endian)
  uint32_t ipc_lan_ip;             // 11, as received (network order)
  char admin_username[20];         // 14
  char admin_password[20];         // 15
  char camera_name[40];            // 176
  uint8_t microphone;              // 18
  uint8_t auto_mode;               // 19
  uint8_t channel_option;          // 20
  uint8_t place;                   // 22
  uint8_t frequency;               // 23
  uint8_t led_mode;                // 24
  uint8_t brightness;              // 25
  char ftp_server[40];             // 26
  char ftp_username[20];           // 27
  char ftp_password[20];           // 28
  char firmware_name[40];          // 29
  uint8_t md_recording;            // 35
  uint8_t motion;                  // 36
  uint8_t osd_enable;              // 37
  uint8_t motor_direction;         // 41
  uint8_t moving_speed;            // 42
  uint8_t patrol_stay_time;        // 44
  uint8_t rs485_command;           // 50
  uint8_t patrol_points;           // 51
  uint8_t remote_motor_control;    // 43
  uint8_t preference_enable;       // 52
  uint8_t preference;              // 53
  uint8_t ir_mode;                 // 54
  uint8_t ir_start_hour;           // 55
  uint8_t ir_start_min;            // 56
  uint8_t ir_stop_hour;            // 57
  uint8_t ir_stop_min;             // 58
  uint8_t ir_manual_on;            // 59
  uint8_t ir_current_state;        // 60
  uint8_t video_flip_enable;       // 61
  uint8_t video_flip;              // 62
  uint8_t low_light_enable;        // 63
  uint8_t low_light;               // 64
  uint8_t color;                   // 65
  uint8_t code_66;                 // 66
  uint8_t code_88;                 // 88
  uint8_t rs485_bits;              // bit 0 variable 82, bit 1 variable 83, bits 2-3 variable 79
  char rs485_preset[15];           // 77
  uint8_t patrol_seq_count[kPatrolSequences];                           // 81
  uint8_t patrol_seq_points[kPatrolSequences][kPatrolSequencePoints];  // 81
  uint8_t ir_numbers;              // 85
  uint8_t ir_numbers_supported;    // 84
  uint8_t sharpness;               // 87
  uint8_t sharpness_enable;        // 86
  uint8_t code_89;                 // 89
  uint8_t wifi_enabled;            // 90
  char wifi_ssid[33];              // 91: a network name may use all 32 bytes
  uint8_t wifi_security_mode;      // 92
  uint8_t wifi_wep_encrypt;        // 93
  char wifi_wep_key[27];           // 94: a 128-bit WEP key is 26 characters
  uint8_t wifi_wpa_encrypt;        // 95
  char wifi_wpa_key[64];           // 96: a WPA pass phrase may have 63 characters
  char playback_file_name[32];     // 105; for 227 the 4-byte delete value as received
  uint8_t playback_type;           // 106
  char stop_reason[99];            // 224
  char pns_device_id[200];         // 165
  uint8_t audio_command;           // 177
  uint16_t flags;                  // WSQ_FLAG_*
  uint8_t *tlv_blob;               // 249 (heap)
  uint32_t tlv_blob_len;
  uint8_t trigger_record_count;    // 214
  uint8_t *trigger_records;        // 215 (heap)
  uint32_t trigger_records_len;    // bytes in trigger_records
  uint8_t *scene_event;            // 216 (heap, kSceneEventLen bytes)
  uint8_t code_217;                // 217
  char firmware_url[121];          // 246
  uint8_t upgrade_type;            // 247
  uint8_t camid_count;             // 250
  uint8_t *camid_list;             // 251 (heap, camid_count x 3 bytes)
  uint8_t code_252;                // 252
  // What a request asks of engine state beyond the record; the dispatcher applies it.
  uint8_t wan_ip_ipc;              // 200 present: report the camera's WAN address once
  uint8_t wan_ip_my;               // 225 present: report this host's WAN address once
  uint8_t has_audio_data;          // 178 present: audio_data holds the talk-back samples
  uint8_t audio_data[kWsqAudioDataLen];
  uint8_t *online_camids;          // 2 in 19/38: one 3-byte ID per camera to check (heap)
  uint16_t online_camid_count;
};

// Reads one request of `len` bytes into `msg` (which must be zero, see above).
// 0 taken; -1 version 1 with a length field below 5 (or fewer than 5 bytes at all); -2 version 2
// with a length field below 10; -3 another version; -4 wrong magic; -5 the variables could not
// be read, which includes a length field claiming more bytes than arrived. On failure every heap
// block is released again and nothing of the request may be used.
int ParseRxInternalMsg_v2(INTERNAL_MSG_CONTAINER_T *msg, const uint8_t *datagram, size_t len);

// Walks the variables: `firstTlv` holds exactly `total` readable bytes (the length field less 2
// for version 1, less 3 for version 2). 0, or -1 when a TLV does not fit, a value is malformed or
// the list does not end in its closing TLV.
int FetchVariable_v2(uint16_t msgType, INTERNAL_MSG_CONTAINER_T *msg, const uint8_t *firstTlv,
                     uint16_t total, uint8_t version);

// Frees the container's heap blocks and zeroes it.
void ReleaseInternalMsgContainer(INTERNAL_MSG_CONTAINER_T *msg);

// Where a play's stream goes is the media port (variable 8) of the request that starts it: a live
// play (3, 227), a pre-setup play (230) or an SD-card file (53, 80). The request's port for those,
// 0 for any other request, whatever it carries: no other request moves a window's media.
uint16_t PlayMediaPort(const INTERNAL_MSG_CONTAINER_T &msg);

// Builds one version-1 datagram in a caller's buffer. Every append either writes its whole TLV or
// nothing and marks the datagram failed (no room, a text over 254 characters); Finish then
// refuses it. TLV bytes come from the engine's TLV writers (tlv.h).
class WsqWriter {
 public:
  // Clears the buffer and writes the header for message `type` (its low byte).
  WsqWriter(uint8_t *buf, size_t size, unsigned type);

  // Integers: 2 and 4 bytes in host order, or swapped to big-endian / network order.
  WsqWriter &U8(unsigned var, uint8_t value);
  WsqWriter &U16(unsigned var, uint16_t value, WsqOrder order = WSQ_ORDER_HOST);
  WsqWriter &U32(unsigned var, uint32_t value, WsqOrder order = WSQ_ORDER_HOST);
  // Bytes as they are (addresses already in network order, blocks); WSQ_VAR_NEXT_TLV_LEN first
  // above 255 bytes. Zero bytes write nothing.
  WsqWriter &Bytes(unsigned var, const void *data, size_t len);
  // Characters and their NUL; an empty or null text writes nothing.
  WsqWriter &Text(unsigned var, const char *text);

  // Closes the list (254, 1, 0) and fills the length field. The datagram's size, or -1 when an
  // append failed or the closing TLV does not fit.
  int Finish();

  bool ok() const { return ok_; }
  size_t size() const { return static_cast<size_t>(at_ - buf_); }

 private:
  uint8_t *buf_;
  uint8_t *at_;
  const uint8_t *end_;
  uint16_t total_ = 0;
  bool ok_ = true;
  bool finished_ = false;
};

// The generic reply: window (1), result flag (9) and, when failed, the reason (10). 15 bytes, or
// 18 with a reason; -1 when `size` is too small.
int WsqWriteNormalReply(uint8_t *buf, size_t size, unsigned type, uint8_t window, uint8_t failed,
                        uint8_t reason);
