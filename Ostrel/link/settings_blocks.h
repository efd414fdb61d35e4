// The settings blocks: what a settings page fills before a write request copies it into TLVs, and
// what the video and mobile-stream replies are copied back into. One record per channel carries
// the channel's stream state as well; record 6 doubles as the settings slot of the video window.
//
// Blocks live for the process, start zeroed and are filled and read on the GUI thread. The two
// record fields the demultiplexer touches from the receive thread (microphone, play flag) are
// atomics. Texts are NUL-terminated inside their fields: fill them with SetBlockText, which cuts
// on a character boundary and zeroes the rest, so no unnamed byte reaches the wire.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "link_state.h"

namespace ostrel::link {

struct IPC_CHANNEL_SETTINGS_T {
  uint8_t frame_rate = 0;             // 7
  uint16_t bandwidth = 0;             // 6: a plain number; sent least significant byte first
  uint16_t bandwidth_kbps = 0;        // 101: the camera's own rate in kbit/s, 0 when not reported
  uint8_t width_be[2] = {0, 0};       // 4: the two bytes as they travel (big-endian)
  uint8_t height_be[2] = {0, 0};      // 5: likewise
  std::atomic<uint8_t> microphone{0};  // 18: 1 off, 2 on; the demultiplexer sets 2 on audio
  uint8_t auto_mode = 0;              // 19
  uint8_t place = 0;                  // 22
  uint8_t frequency = 0;              // 23
  uint8_t led_mode = 0;               // 24
  uint8_t brightness = 0;             // 25
  uint8_t motion = 0;                 // 36
  uint8_t osd = 0;                    // 37
  uint8_t remote_motor_control = 0;   // 43: pan/tilt requests go out only while non-zero
  uint8_t preference_present = 0;     // 52
  uint8_t preference = 0;             // 53
  uint8_t flip_present = 0;           // 61
  uint8_t flip = 0;                   // 62
  uint8_t low_light_present = 0;      // 63
  uint8_t low_light = 0;              // 64
  uint8_t colour = 0;                 // 65
  uint8_t var66 = 0;                  // 66: mobile-stream setting
  uint8_t sharpness = 0;              // 87
  uint8_t sharpness_present = 0;      // 86
  uint8_t rs485_enable = 0;           // 72
  uint8_t model = 0;                  // 40
  char var39[16] = {};                // 39
  uint8_t var98 = 0, var99 = 0, var100 = 0;
  uint8_t mobile_stream_supported = 0;  // 193: 255 unset
  uint8_t var194 = 0;                   // 194
  uint8_t progress_flag = 0;            // the tile's own
  std::atomic<uint8_t> play_flag{0};    // 209: sent in the play request; the demultiplexer reads it
  uint8_t motor_indication_seen = 0;    // a motor or RS-485 indication, or 43 in a video reply
  uint8_t moving_speed = 0;             // 42
  uint8_t var38 = 0;                    // 38
  uint32_t email_alarm = 0;             // 108

  uint16_t videoWidth() const { return static_cast<uint16_t>(width_be[0] << 8 | width_be[1]); }
  uint16_t videoHeight() const { return static_cast<uint16_t>(height_be[0] << 8 | height_be[1]); }
  void setVideoWidth(uint16_t w) { width_be[0] = static_cast<uint8_t>(w >> 8), width_be[1] = static_cast<uint8_t>(w); }
  void setVideoHeight(uint16_t h) {
    height_be[0] = static_cast<uint8_t>(h >> 8), height_be[1] = static_cast<uint8_t>(h);
  }
  void clear();
};

// Upgrade source: an FTP server with its account and file, or one download address, sharing the
// same 96 bytes.
struct UPGRADE_FTP_T {
  char server[30];
  char user[18];
  char password[18];
  char file_name[30];
};

struct OTHER_SETTINGS_ADMIN_T {
  char login_user[20];      // 109
  char login_password[20];  // 110
  char video_password[20];  // 3
  uint8_t time_zone;        // 112
  uint8_t daylight_saving;  // 113
  // 114: start month, start week + 1, start weekday, end month, end week + 1, end weekday.
  uint8_t dst_range[6];
  union {
    UPGRADE_FTP_T ftp;      // 26, 27, 28, 29
    char firmware_url[96];  // 246
  } upgrade;
  uint8_t do_not_restart;  // 32
};
static_assert(sizeof(UPGRADE_FTP_T) == 96);

struct OTHER_SETTINGS_NETWORK_T {
  uint8_t dhcp;  // 117 wired, 125 Wi-Fi: one flag for both
  // 118-122 wired and 126-130 Wi-Fi: one set of addresses, bytes in network order.
  uint32_t ip, netmask, gateway, dns1, dns2;
  uint8_t wifi_on;        // 90
  char ssid[32];          // 91
  uint8_t security_mode;  // 92: 1 WEP, 2 WPA
  uint8_t wep_encryption;  // 93
  char key[64];            // 94 (WEP) or 96 (WPA)
  uint8_t pppoe_on;        // 131
  char pppoe_user[32];     // 132
  char pppoe_password[20];  // 133
  uint8_t var184, var185;
  char var186[32], var187[20], var188[12], var189[32], var190[22];
};

// Camera schedule table, variable 154, always 196 bytes on the wire:
//
//   0-3   number of entries, u32 big-endian, 0..12
//   4+16i entry i (i = 0..11):
//         +0-3  event actions, u32 big-endian bit mask
//         +4-5  0
//         +6    method: 1 every day, 2 every week, 4 one fixed period
//         +7    weekday bits (method 2)
//         +8-11 start, u32 big-endian, seconds since 1970
//         +12-15 end, likewise
inline constexpr size_t kScheduleTableSize = 196;
inline constexpr size_t kScheduleEntrySize = 16;
inline constexpr size_t kScheduleMaxEntries = 12;

// One 16-byte record of the camera's schedule table, as the table packs it (the decoded reply entry
// is link::ScheduleEntry in settings_reply.h).
struct ScheduleRecord {
  uint32_t event_actions = 0;
  uint8_t method = 0;
  uint8_t weekdays = 0;
  uint32_t start = 0;
  uint32_t end = 0;
};

struct OTHER_SETTINGS_SCHEDULE_T {
  uint8_t motion_trigger;      // 108
  uint8_t motion_sensitivity;  // 134
  uint8_t email_alarm;         // 135
  char recipient1[52], recipient2[52], recipient3[52];  // 136-138
  char smtp_server[53];                                 // 139
  uint32_t smtp_port;                                   // 140
  char smtp_user[52];                                   // 141
  char smtp_password[32];                               // 142
  uint8_t smtp_use_account;                             // 162
  uint8_t speaker_trigger;                              // 181
  uint8_t speaker_loop_times;                           // 182
  uint8_t speaker_third;                                // 183, sent only when non-zero
  uint8_t di_normal;                                    // 143
  uint8_t do_normal;                                    // 145
  uint8_t do_alarm_trigger;                             // 147
  uint32_t do_alarm_duration;                           // 148
  uint8_t sd_recording;                                 // 149
  uint8_t sd_full_option;                               // 150
  uint8_t schedule_table[kScheduleTableSize];           // 154, see SetScheduleTable
};

struct OTHER_SETTINGS_CLOUD_T {
  uint32_t select;            // 229: 0 NAS, otherwise Dropbox
  uint32_t recording_option;  // 230
  uint32_t full_option;       // 233
  uint32_t keep_days;         // 231
  uint32_t left_free_space;   // 232
  uint32_t nas_ip;            // 235, bytes in network order
  char nas_folder[48];        // 237
  char nas_account[24];       // 238
  char nas_password[24];      // 239
  char dropbox_token[20];     // 240
  char dropbox_token_secret[20];  // 241
};

struct OTHER_SETTINGS_PUSH_NOTIFICATION_T {
  uint32_t high_temperature;   // 171
  uint32_t low_temperature;    // 172
  uint8_t sound_sensitivity;   // 168
  uint8_t temperature_type;    // 173
};

struct UPGRADE_STATUS_T {
  uint8_t failed = 0;
  uint8_t reason = 0;
  int32_t status = 0;      // -1 unset, 1 accepted and under way, else the camera's status
  int32_t percentage = 0;  // -1 unset
  // What the upgrade request starts from: nothing failed, nothing known yet.
  void markUnset() { failed = 0, reason = 0, status = -1, percentage = -1; }
};

extern IPC_CHANNEL_SETTINGS_T gIPCSettings_ipad[kChannelSlots];
// [0] mode, [1] start hour, [2] start minute, [3] stop hour, [4] stop minute, [5] manual IR on,
// [6] current state (read only), [7] IR lamp count supported, [8] IR lamp count.
extern uint8_t night_model_settings[9];
extern OTHER_SETTINGS_ADMIN_T gOtherSettings_admin;
extern OTHER_SETTINGS_NETWORK_T gOtherSettings_network;
extern OTHER_SETTINGS_SCHEDULE_T gOtherSettings_schedule;
extern OTHER_SETTINGS_CLOUD_T gOtherSettings_cloud;
extern OTHER_SETTINGS_PUSH_NOTIFICATION_T gOtherSettings_pushNotification;
extern UPGRADE_STATUS_T gUpgradeStatus;
// Failure reason of the last video or mobile-stream settings write, 0 when none.
extern uint8_t gFailedReason;

// Copies `text` into a block's text field: at most size - 1 bytes, cut before a character that
// would not fit whole (UTF-8), NUL-terminated, the rest of the field zeroed. Returns the bytes
// kept.
size_t SetBlockText(char *field, size_t size, std::string_view text);
template <size_t N>
size_t SetBlockText(char (&field)[N], std::string_view text) {
  return SetBlockText(field, N, text);
}
// A block text as a view: up to its NUL, never past the field.
template <size_t N>
std::string_view BlockText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Writes the schedule table of gOtherSettings_schedule: count, the entries, zeros after them.
// More than 12 entries are refused (-1, table unchanged); otherwise 0.
int SetScheduleTable(std::span<const ScheduleRecord> entries);
// The same into any 196-byte table.
int WriteScheduleTable(std::span<uint8_t, kScheduleTableSize> table, std::span<const ScheduleRecord> entries);

// Every block back to zero, as a fresh process starts (tests).
void ResetSettingsBlocks();

}  // namespace ostrel::link
