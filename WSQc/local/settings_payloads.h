// Payloads of the one-shot camera jobs: video, mobile-stream (3GPP) and night-mode (IR) settings,
// the firmware upgrade and its progress query, Wi-Fi settings and the any-settings exchange that
// carries camera TLVs. Pure functions over datagram buffers: the encoders write what a job sends,
// the readers take out what the reply builders report.
//
// Every datagram of the family (header of camera_datagram.h in bytes 0-12):
//
//   0 .. 12     13 .. 32          33 .. 52          53 .. 62   63 ..            last 2
//  +----------+-----------------+-----------------+----------+----------------+---------------+
//  |  header  | admin user name | admin password  |   zero   | opcode payload | 0, checksum   |
//  +----------+-----------------+-----------------+----------+----------------+---------------+
//  Texts are NUL-terminated, at most 19 characters. Integers wider than a byte in the settings
//  records are little-endian; the any-settings list length is big-endian.
//
// Encoders: (buffer, its size, opcode, record) -> the datagram's length, or -1 when the opcode
// is not theirs, the buffer is too small or a field does not fit. They write bytes 13 up to the
// end and zero every byte they do not name (the last two included); bytes 0-12 are the caller's.
// Readers: (datagram, the length that arrived, out) -> 0, or -1 when a byte they read, or either
// of the two closing bytes, lies beyond the length. The opcode (byte 3) is the caller's to check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "local/wsq_msg.h"

constexpr size_t kPayloadAdminUser = 13;
constexpr size_t kPayloadAdminPassword = 33;
constexpr size_t kPayloadAdminFieldLen = 20;
constexpr size_t kPayloadStart = 63;

// Request lengths.
constexpr size_t kVideoSettingsLen = 112;
constexpr size_t kIrSettingsLen = 73;
constexpr size_t k3gppSettingsLen = 82;
constexpr size_t kUpgradeLen = 164;
constexpr size_t kUpgradeStatusQueryLen = 72;
constexpr size_t kWiFiLen = 198;
constexpr size_t kAnySettingsBaseLen = 72;
constexpr size_t kAnySettingsListOffset = 68;
// The longest list a request carries: 1,504 bytes of slot buffer less the 72-byte frame and 4 more.
constexpr size_t kAnySettingsMaxList = 1428;

// Shortest answers the readers take: last byte read + 1 + the two closing bytes.
constexpr size_t kVideoSettingsAnswerMin = 111;   // 17
constexpr size_t kIrSettingsAnswerMin = 73;       // 23
constexpr size_t k3gppSettingsAnswerMin = 76;     // 43
constexpr size_t kUpgradeAnswerMin = 162;         // 27
constexpr size_t kUpgradeProgressMin = 67;        // 29
constexpr size_t kWiFiSettingsAnswerMin = 193;    // 46
constexpr size_t kWiFiSetupAnswerMin = 66;        // 48
constexpr size_t kAnySettingsAnswerMin = 70;      // 61-68, plus the list

// Upgrade text room (characters, a NUL after each).
constexpr size_t kUpgradeFtpServerMax = 29;
constexpr size_t kUpgradeFtpUserMax = 17;
constexpr size_t kUpgradeFtpPasswordMax = 17;
constexpr size_t kUpgradeFirmwareNameMax = 29;
constexpr size_t kUpgradeUrlMax = 95;
// Byte 159 of an upgrade request when the camera must not restart afterwards.
constexpr uint8_t kUpgradeNoRestart = 0x77;

// Bandwidths in kbit/s; the viewer names one by its index.
inline constexpr uint16_t bandwidth_index[10] = {64, 128, 256, 512, 768, 1024, 1280, 1536, 2048, 3072};
inline constexpr uint16_t bandwidth_3gpp_index[11] = {32, 64, 128, 192, 256, 512, 768, 1024, 1280, 1536, 2048};

// Index of `kbps` in a table; 1 when no entry matches (what the viewer is told then).
uint16_t BandwidthIndexOf(uint16_t kbps, const uint16_t *table, size_t count);
// kbit/s of the viewer's index; false for an index outside the table.
bool BandwidthFromIndex(unsigned index, const uint16_t *table, size_t count, uint16_t *kbps);

constexpr uint8_t SETTINGS_TYPE_VIDEO_INFO = 1;

// Video and mobile-stream settings job record.
struct IPC_SETTINGS_INFO_T {
  uint8_t settings_type;  // SETTINGS_TYPE_VIDEO_INFO
  uint8_t frame_rate;
  uint16_t bandwidth;     // kbit/s
  uint16_t width;
  uint16_t height;
  char admin_username[20];
  char admin_password[20];
  uint8_t microphone;
  uint8_t auto_mode;
  uint8_t place;
  uint8_t frequency;
  uint8_t led_mode;
  uint8_t brightness;
  uint8_t motion;
  uint8_t osd_enable;
  uint8_t remote_motor_control;
  uint8_t preference_enable;
  uint8_t preference;
  uint8_t flip_enable;
  uint8_t flip;
  uint8_t low_light_enable;
  uint8_t low_light;
  uint8_t color;
  uint8_t code_66;
  uint8_t sharpness;
  uint8_t sharpness_enable;
};

// Night-mode settings job record.
struct IR_SETTINGS_INFO_T {
  char admin_username[20];
  char admin_password[20];
  uint8_t ir_mode;
  uint8_t start_hour;
  uint8_t start_min;
  uint8_t stop_hour;
  uint8_t stop_min;
  uint8_t manual_on;
  uint8_t current_state;
  uint8_t lamp;  // bit 7 lamp count settable, bits 0-6 the count
};

// Firmware upgrade job record: the FTP fields, or the download address.
struct UPGRADE_FW_INFO_T {
  char admin_username[20];
  char admin_password[20];
  char ftp_server[40];
  char ftp_username[20];
  char ftp_password[20];
  char firmware_name[40];
  char firmware_url[121];
  uint8_t no_restart;  // non-zero: the camera must not restart after the upgrade
};

// Wi-Fi job record (from a request's variables 14, 15 and 89-96).
struct WIFI_SETTINGS_INFO_T {
  char admin_username[20];
  char admin_password[20];
  uint8_t code_89;
  uint8_t enabled;
  char ssid[33];
  uint8_t security_mode;  // 1 WEP, 2 WPA
  uint8_t wep_encrypt;    // 63, 64, 127 or 128
  char wep_key[27];
  uint8_t wpa_encrypt;
  char wpa_key[64];
};
void WiFiInfoFromRequest(const INTERNAL_MSG_CONTAINER_T *msg, WIFI_SETTINGS_INFO_T *out);

// ---- Encoders -------------------------------------------------------------------------------

// 16 (read: only the fixed option value 0x0050, brightness 5) or 13 (write the record).
int EncodeVideoSettingsRequest(uint8_t *pkt, size_t size, uint8_t opcode, const IPC_SETTINGS_INFO_T *info);
// 42 (read) or 39 (write).
int Encode3gppSettingsRequest(uint8_t *pkt, size_t size, uint8_t opcode, const IPC_SETTINGS_INFO_T *info);
// 22 (read) or 24 (write). The lamp byte goes out only when its bit 7 says the count is settable.
int EncodeIRSettingsRequest(uint8_t *pkt, size_t size, uint8_t opcode, const IR_SETTINGS_INFO_T *info);
// 26 (FTP fields) or 30 (download address). A text over its room (29/17/17/29, or 95) refuses
// the request rather than run into the next field.
int EncodeUpgradeRequest(uint8_t *pkt, size_t size, uint8_t opcode, const UPGRADE_FW_INFO_T *info);
// The progress query (28), a whole 72-byte datagram: key, length 72, `seq`, opcode, version 1,
// sender 0x88, and the camera and OSR IDs of the camera's last answer (27 or 29, at least 13
// bytes). Bytes 13-71 are zero.
int EncodeUpgradeStatusQuery(uint8_t *pkt, size_t size, const uint8_t *answer, size_t answer_len, uint8_t seq,
                             uint8_t key);
// 45 (read: the common part only) or 47 (write the record).
int EncodeWiFiRequest(uint8_t *pkt, size_t size, uint8_t opcode, const WIFI_SETTINGS_INFO_T *info);
// 63 (read) or 60 (write): the list and its length; 72 + list bytes. A list over 1,428 bytes, or
// over what `size` holds, is refused (-1), never sent empty.
int EncodeAnySettingsRequest(uint8_t *pkt, size_t size, uint8_t opcode, const char *admin_username,
                             const char *admin_password, const uint8_t *list, size_t list_len);
// The return of a final any-settings write answer (61, 62 or 68) as opcode 69: the answer as it
// came, byte 3 = 69, byte 5 = 0x88. The caller scrambles it anew.
int EncodeAnySettingResultAck(uint8_t *pkt, size_t size, const uint8_t *answer, size_t answer_len);

// ---- Readers --------------------------------------------------------------------------------

// Answer 17 (the request 13's record read back), as the video settings reply reports it.
struct VIDEO_SETTINGS_ANSWER_T {
  uint8_t frame_rate;
  uint16_t bandwidth_kbps;
  uint16_t bandwidth_idx;   // index in bandwidth_index, 1 when none matches
  uint16_t width;
  uint16_t height;
  uint8_t microphone;
  uint8_t auto_mode;
  uint16_t option_bits;
  uint8_t place;            // 2 when option bit 12 is set, else bit 0
  uint8_t frequency;
  uint8_t led_mode;
  uint8_t brightness;       // 1-10; 0 or above 10 reads as 5
  uint8_t motion;           // byte 103 when its bit 7 is set, else option bits 8-9
  uint8_t osd_enable;
  uint8_t remote_motor_control;
  uint8_t preference_enable;  // 0 bit 14 clear, 2 byte 108 bit 7 set, else 1
  uint8_t preference;         // meaningful when preference_enable is non-zero
  uint8_t flip_enable;
  uint8_t flip;               // meaningful when flip_enable is 1
  uint8_t low_light_enable;
  uint8_t low_light;
  uint8_t color;
  uint8_t sharpness_enable;
  uint8_t sharpness;          // meaningful when sharpness_enable is 1
  uint8_t code_38;
  uint8_t model_id;
  char code_39[13];           // bytes 86-97
  uint8_t code_97;            // 1 when byte 104 is 0x99 (bytes 105-107 present), else 0
  uint8_t code_98;
  uint8_t code_99;
  bool has_code_99;           // byte 106 is 0 or 1
  uint8_t code_100;           // 2 for 255, else byte 107
  bool has_code_100;          // byte 107 is 0, 1 or 255
};
int DecodeVideoSettingsAnswer(const uint8_t *pkt, size_t len, VIDEO_SETTINGS_ANSWER_T *out);

// Answer 43.
struct MOBILE_SETTINGS_ANSWER_T {
  uint8_t frame_rate;
  uint16_t bandwidth_kbps;
  uint16_t bandwidth_idx;     // index in bandwidth_3gpp_index, 1 when none matches
  uint16_t width;
  uint16_t height;
  uint8_t microphone;
  uint8_t auto_mode;
  uint8_t code_66;
  uint8_t code_107;           // the special-feature byte as it came
  uint8_t play_mobile_supported;
  uint8_t code_194;
};
int Decode3gppSettingsAnswer(const uint8_t *pkt, size_t len, MOBILE_SETTINGS_ANSWER_T *out);

// Answer 23.
struct IR_SETTINGS_ANSWER_T {
  uint8_t ir_mode;
  uint8_t start_hour;
  uint8_t start_min;
  uint8_t stop_hour;
  uint8_t stop_min;
  uint8_t manual_on;
  uint8_t current_state;
  uint8_t numbers_supported;  // bit 7 of byte 70
  uint8_t numbers;            // bits 0-6, 0 unless supported
};
int DecodeIRSettingsAnswer(const uint8_t *pkt, size_t len, IR_SETTINGS_ANSWER_T *out);

// Answer 27 (UPGRADE_RESP): 0 taken on and progress is polled; anything else is final.
struct UPGRADE_ANSWER_T {
  uint8_t cam_id[3];
  uint8_t osr_id[4];
  uint8_t outcome;
};
int DecodeUpgradeAnswer(const uint8_t *pkt, size_t len, UPGRADE_ANSWER_T *out);

// Answer 29: status 1-3 goes on, 4 and above is final, 0 changes nothing.
struct UPGRADE_PROGRESS_T {
  uint8_t cam_id[3];
  uint8_t status;
  uint8_t percentage;
};
int DecodeUpgradeProgress(const uint8_t *pkt, size_t len, UPGRADE_PROGRESS_T *out);

// Answer 46 (the record) and 48 (byte 63, the result code).
int DecodeWiFiSettingsAnswer(const uint8_t *pkt, size_t len, WIFI_SETTINGS_INFO_T *out);
int DecodeWiFiSetupAnswer(const uint8_t *pkt, size_t len, uint8_t *result);

// Answers 61-68. `list` points into `pkt` (list_len bytes), nullptr when empty.
struct ANY_SETTINGS_ANSWER_T {
  uint8_t opcode;
  uint8_t failure;   // answer 68: the camera's failure number
  uint32_t list_len;
  const uint8_t *list;
};
int DecodeAnySettingsAnswer(const uint8_t *pkt, size_t len, ANY_SETTINGS_ANSWER_T *out);
