/*
 * Encodes camera requests for video, mobile-stream, night-mode, upgrade, Wi-Fi and any-settings
 * operations into a caller's buffer, and reads the matching camera answers into plain records. The
 * settings encoders check the opcode, then StartRequest zeroes the payload from the admin-account
 * offset to the request length and writes the account, leaving the header bytes before it to the
 * caller. A read opcode stops there; a write opcode fills its fields at the fixed offsets below.
 * Each reader first checks the answer length through PayloadHolds, which logs and refuses a short
 * answer, then unpacks fields; most readers clear their record first, so absent optional parts
 * read as zero. Encoders return the request length or -1, readers 0 or -1.
 */
#include "local/settings_payloads.h"
#include "core/byte_order.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/camera_datagram.h"
#include "base/log.h"

// Each expansion owns its own static byte, whose address lets LogRateLimit tell call sites apart;
// the do/while lets the macro stand as one statement.
#define PAYLOAD_INPUT_LOG(area, ...)                                            \
  do {                                                                          \
    static const char payload_log_site_ = 0;                                    \
    if (LogOn(area) && LogRateLimit(&payload_log_site_)) print_log(__VA_ARGS__); \
  } while (0)

namespace {

// Video settings record offsets.
constexpr size_t kVsFrameRate = 63;
constexpr size_t kVsBandwidth = 64;
constexpr size_t kVsWidth = 66;
constexpr size_t kVsHeight = 68;
constexpr size_t kVsMicrophone = 70;
constexpr size_t kVsAutoMode = 71;
constexpr size_t kVsOptionBits = 72;
constexpr size_t kVsCode39 = 86;
constexpr size_t kVsCode39Len = 12;
constexpr size_t kVsCode38 = 98;
constexpr size_t kVsModelId = 99;
constexpr size_t kVsImageBits = 100;  // 24 bits, little-endian
constexpr size_t kVsMotion = 103;
constexpr size_t kVsExtraMark = 104;
constexpr size_t kVsCode98 = 105;
constexpr size_t kVsCode99 = 106;
constexpr size_t kVsCode100 = 107;
constexpr size_t kVsPreference = 108;
// Byte 104 must hold this value for bytes 105-107 to be read at all.
constexpr uint8_t kVsExtraPresent = 0x99;
// The read request asks with brightness 5 and nothing else.
constexpr uint16_t kVideoReadOptionBits = 0x0050;

// Option bits (bytes 72-73).
constexpr uint16_t kOptPlace = 1u << 0;
constexpr uint16_t kOptFrequency = 1u << 1;
// LED mode takes bits 2-3, brightness bits 4-7 and motion bits 8-9 of the 16-bit option word.
constexpr unsigned kOptLedShift = 2;
constexpr unsigned kOptBrightnessShift = 4;
constexpr unsigned kOptMotionShift = 8;
constexpr uint16_t kOptOsd = 1u << 10;
constexpr uint16_t kOptRemoteMotor = 1u << 11;
// Set together with kOptPlace when place is 2; the reader checks it before bit 0.
constexpr uint16_t kOptPlaceIs2 = 1u << 12;
constexpr uint16_t kOptPreference = 1u << 14;
constexpr uint16_t kOptPreferenceWrite = 1u << 15;

// Image bits (bytes 100-102).
constexpr uint32_t kImgFlipPresent = 1u << 2;
constexpr uint32_t kImgLowLightPresent = 1u << 8;
// Low-light level takes bits 9-10, sharpness bits 16-22 below its presence bit 23.
constexpr unsigned kImgLowLightShift = 9;
constexpr uint32_t kImgColor = 1u << 11;
constexpr unsigned kImgSharpnessShift = 16;
constexpr uint32_t kImgSharpnessPresent = 1u << 23;

// Mobile-stream record offsets.
constexpr size_t kMsCode66 = 72;
constexpr size_t kMsSpecial = 73;

// Night-mode record offsets.
constexpr size_t kIrMode = 63;
constexpr size_t kIrCurrentState = 69;
constexpr size_t kIrLamp = 70;
constexpr uint8_t kIrLampSettable = 0x80;

// Upgrade request offsets.
constexpr size_t kUpFtpServer = 63;
constexpr size_t kUpFtpUser = 93;
constexpr size_t kUpFtpPassword = 111;
constexpr size_t kUpFirmwareName = 129;
constexpr size_t kUpStatus = 159;

// Wi-Fi record offsets.
constexpr size_t kWfCode89 = 63;
constexpr size_t kWfEnabled = 64;
constexpr size_t kWfSsid = 65;
constexpr size_t kWfSsidLen = 32;
constexpr size_t kWfSecurity = 97;
constexpr size_t kWfWepEncrypt = 98;
constexpr size_t kWfWepKey = 99;
// Room read for a WEP key in an answer; a request writes at most 26 key characters there, chosen
// by the encryption value.
constexpr size_t kWfWepKeyRoom = 28;
constexpr size_t kWfWpaEncrypt = 127;
constexpr size_t kWfWpaKey = 128;
constexpr size_t kWfWpaKeyLen = 63;
constexpr uint8_t kWifiWep = 1;
constexpr uint8_t kWifiWpa = 2;

// Any-settings offsets.
constexpr size_t kAnyFailure = 63;
// Four bytes, big-endian: the length of the list that starts at kAnySettingsListOffset.
constexpr size_t kAnyListLen = 64;

// Written into byte 5 of the datagrams built here, as the sender mark.
constexpr uint8_t kSenderEngine = 0x88;
constexpr uint8_t kOpAnySettingResultAck = 69;

using wire::Be32;
using wire::Le16;
using wire::PutLe16;

// A text field of a record: at most `room` characters, the rest of the room stays zero.
void PutBoundedText(uint8_t *at, size_t room, const char *text, size_t field_size) {
  // A null text leaves the field zeroed; strnlen stops at the smaller of room and field size, so
  // an unterminated source field is not read past its end, and no terminator is copied, the
  // already zeroed buffer supplies it.
  if (text == nullptr) return;
  const size_t n = strnlen(text, std::min(room, field_size));
  std::memcpy(at, text, n);
}

// A text read from an answer: at most `room` bytes of it, always terminated.
void GetText(char *dst, size_t dst_size, const uint8_t *at, size_t room) {
  // Reads at most dst_size - 1 bytes so dst keeps a byte for the NUL; e.g. a 32-byte room into a
  // 33-byte buffer copies up to 32 characters.
  const size_t n = strnlen(reinterpret_cast<const char *>(at), std::min(room, dst_size - 1));
  std::memcpy(dst, at, n);
  dst[n] = '\0';
}

// Zeroes bytes 13..len-1 and writes the admin account (19 characters each at most).
int StartRequest(uint8_t *pkt, size_t size, size_t len, const char *user, const char *password) {
  // Fails without touching pkt when it is null or smaller than the request; bytes before
  // kPayloadAdminUser are the caller's header and stay as they are.
  if (pkt == nullptr || size < len) return -1;
  std::memset(pkt + kPayloadAdminUser, 0, len - kPayloadAdminUser);
  // Writing at most the field length minus one keeps a zero terminator inside each account field.
  PutBoundedText(pkt + kPayloadAdminUser, kPayloadAdminFieldLen - 1, user, kPayloadAdminFieldLen);
  PutBoundedText(pkt + kPayloadAdminPassword, kPayloadAdminFieldLen - 1, password, kPayloadAdminFieldLen);
  return 0;
}

// True when the answer has at least `need` bytes; a short one is logged, rate-limited per call
// site, and the reader drops it.
bool PayloadHolds(size_t len, size_t need, const char *what) {
  if (len >= need) return true;
  PAYLOAD_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - %s answer of %zu bytes, needs %zu; dropped\n", what, len, need);
  return false;
}

}  // namespace

// Linear search for the exact rate; a rate not in the table maps to index 1, not to an error.
uint16_t BandwidthIndexOf(uint16_t kbps, const uint16_t *table, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (table[i] == kbps) return static_cast<uint16_t>(i);
  return 1;
}

// Reverse lookup; an index at or past count leaves *kbps untouched and returns false.
bool BandwidthFromIndex(unsigned index, const uint16_t *table, size_t count, uint16_t *kbps) {
  if (index >= count) return false;
  *kbps = table[index];
  return true;
}

// Zeroing first makes every field the request does not carry read as zero; the static_asserts make
// each key and SSID memcpy copy fields of equal size, so a layout change fails the build instead
// of truncating.
void WiFiInfoFromRequest(const INTERNAL_MSG_CONTAINER_T *msg, WIFI_SETTINGS_INFO_T *out) {
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->admin_username, msg->admin_username, sizeof out->admin_username);
  std::memcpy(out->admin_password, msg->admin_password, sizeof out->admin_password);
  out->code_89 = msg->code_89;
  out->enabled = msg->wifi_enabled;
  static_assert(sizeof out->ssid == sizeof msg->wifi_ssid);
  static_assert(sizeof out->wep_key == sizeof msg->wifi_wep_key);
  static_assert(sizeof out->wpa_key == sizeof msg->wifi_wpa_key);
  std::memcpy(out->ssid, msg->wifi_ssid, sizeof out->ssid);
  out->security_mode = msg->wifi_security_mode;
  out->wep_encrypt = msg->wifi_wep_encrypt;
  std::memcpy(out->wep_key, msg->wifi_wep_key, sizeof out->wep_key);
  out->wpa_encrypt = msg->wifi_wpa_encrypt;
  std::memcpy(out->wpa_key, msg->wifi_wpa_key, sizeof out->wpa_key);
}

// ---- Encoders -------------------------------------------------------------------------------

int EncodeVideoSettingsRequest(uint8_t *pkt, size_t size, uint8_t opcode, const IPC_SETTINGS_INFO_T *info) {
  // A read sends only the option word 0x0050, which in the layout below is brightness 5 (5 << 4)
  // with every other option bit clear.
  if (info == nullptr || (opcode != GET_SETTINGS_OP && opcode != SET_SETTINGS_OP)) return -1;
  if (StartRequest(pkt, size, kVideoSettingsLen, info->admin_username, info->admin_password) != 0) return -1;
  if (opcode == GET_SETTINGS_OP) {
    PutLe16(pkt + kVsOptionBits, kVideoReadOptionBits);
    return static_cast<int>(kVideoSettingsLen);
  }
  pkt[kVsFrameRate] = info->frame_rate;
  PutLe16(pkt + kVsBandwidth, info->bandwidth);
  PutLe16(pkt + kVsWidth, info->width);
  PutLe16(pkt + kVsHeight, info->height);
  pkt[kVsMicrophone] = info->microphone;
  pkt[kVsAutoMode] = info->auto_mode;

  uint16_t opt = 0;
  // Place 2 sets both bit 0 and bit 12; any other odd place sets bit 0 only, an even one nothing.
  if (info->place == 2) opt |= kOptPlace | kOptPlaceIs2;
  else if (info->place & 1) opt |= kOptPlace;
  if (info->frequency & 1) opt |= kOptFrequency;
  // Worked example: place 2, LED mode 1, brightness 5 gives 0x1000 | 0x0001 | 0x0004 | 0x0050 =
  // 0x1055.
  opt |= static_cast<uint16_t>((info->led_mode & 3u) << kOptLedShift);
  opt |= static_cast<uint16_t>((info->brightness & 15u) << kOptBrightnessShift);
  if (info->osd_enable & 1) opt |= kOptOsd;
  if (info->remote_motor_control & 1) opt |= kOptRemoteMotor;
  // A motion value with bit 7 set travels whole in byte 103 only.
  pkt[kVsMotion] = info->motion;
  // Only a motion value with bit 7 clear also puts its low two bits into option bits 8-9; the
  // reader picks the same source by bit 7 of byte 103.
  if ((info->motion & 0x80) == 0) opt |= static_cast<uint16_t>((info->motion & 3u) << kOptMotionShift);
  if (info->preference_enable != 0) {
    // Bit 7 of byte 108 marks the preference as present; option bits 14 and 15 go with it, and
    // without preference_enable byte 108 stays zero.
    pkt[kVsPreference] = static_cast<uint8_t>(0x80 | (info->preference & 7));
    opt |= kOptPreference | kOptPreferenceWrite;
  }
  PutLe16(pkt + kVsOptionBits, opt);

  // Flip takes bits 0-1 of a 24-bit image word; e.g. flip 1 present with sharpness 10 present
  // gives 1 | 0x4 | 0xA0000 | 0x800000 = 0x8A0005, sent as bytes 05 00 8A.
  uint32_t img = info->flip & 3u;
  if (info->flip_enable & 1) img |= kImgFlipPresent;
  if (info->low_light_enable & 1) img |= kImgLowLightPresent;
  img |= (info->low_light & 3u) << kImgLowLightShift;
  if (info->color & 1) img |= kImgColor;
  if (info->sharpness_enable & 1) img |= kImgSharpnessPresent | ((info->sharpness & 0x7Fu) << kImgSharpnessShift);
  pkt[kVsImageBits] = static_cast<uint8_t>(img);
  pkt[kVsImageBits + 1] = static_cast<uint8_t>(img >> 8);
  pkt[kVsImageBits + 2] = static_cast<uint8_t>(img >> 16);
  return static_cast<int>(kVideoSettingsLen);
}

int Encode3gppSettingsRequest(uint8_t *pkt, size_t size, uint8_t opcode, const IPC_SETTINGS_INFO_T *info) {
  // Same layout as the video request up to byte 71, plus byte 72; a read sends only the account.
  if (info == nullptr || (opcode != GET_3GPP_SETTINGS_OP && opcode != SET_3GPP_SETTINGS_OP)) return -1;
  if (StartRequest(pkt, size, k3gppSettingsLen, info->admin_username, info->admin_password) != 0) return -1;
  if (opcode == GET_3GPP_SETTINGS_OP) return static_cast<int>(k3gppSettingsLen);
  pkt[kVsFrameRate] = info->frame_rate;
  PutLe16(pkt + kVsBandwidth, info->bandwidth);
  PutLe16(pkt + kVsWidth, info->width);
  PutLe16(pkt + kVsHeight, info->height);
  pkt[kVsMicrophone] = info->microphone;
  pkt[kVsAutoMode] = info->auto_mode;
  pkt[kMsCode66] = info->code_66;
  return static_cast<int>(k3gppSettingsLen);
}

int EncodeIRSettingsRequest(uint8_t *pkt, size_t size, uint8_t opcode, const IR_SETTINGS_INFO_T *info) {
  if (info == nullptr || (opcode != GET_IR_SETTINGS_OP && opcode != SET_IR_SETTINGS_OP)) return -1;
  if (StartRequest(pkt, size, kIrSettingsLen, info->admin_username, info->admin_password) != 0) return -1;
  // A read sends only the account; a write puts the schedule in bytes 63-68 as mode, start hour
  // and minute, stop hour and minute, manual_on.
  if (opcode == GET_IR_SETTINGS_OP) return static_cast<int>(kIrSettingsLen);
  pkt[kIrMode] = info->ir_mode;
  pkt[kIrMode + 1] = info->start_hour;
  pkt[kIrMode + 2] = info->start_min;
  pkt[kIrMode + 3] = info->stop_hour;
  pkt[kIrMode + 4] = info->stop_min;
  pkt[kIrMode + 5] = info->manual_on;
  // The count means nothing unless the camera lets it be set: then no stray count goes out.
  pkt[kIrLamp] = (info->lamp & kIrLampSettable) ? info->lamp : 0;
  return static_cast<int>(kIrSettingsLen);
}

int EncodeUpgradeRequest(uint8_t *pkt, size_t size, uint8_t opcode, const UPGRADE_FW_INFO_T *info) {
  if (info == nullptr || (opcode != UPGRADE_IPCAM_OP && opcode != UPGRADE_IPCAM_URL_OP)) return -1;
  struct Field {
    const char *text;
    size_t field_size;
    size_t at;
    size_t room;
    const char *name;
  };
  const Field ftp[] = {
      {info->ftp_server, sizeof info->ftp_server, kUpFtpServer, kUpgradeFtpServerMax, "FTP server"},
      {info->ftp_username, sizeof info->ftp_username, kUpFtpUser, kUpgradeFtpUserMax, "FTP user name"},
      {info->ftp_password, sizeof info->ftp_password, kUpFtpPassword, kUpgradeFtpPasswordMax, "FTP password"},
      {info->firmware_name, sizeof info->firmware_name, kUpFirmwareName, kUpgradeFirmwareNameMax, "firmware name"},
  };
  const Field url[] = {
      {info->firmware_url, sizeof info->firmware_url, kUpFtpServer, kUpgradeUrlMax, "download address"},
  };
  // UPGRADE_IPCAM_OP sends four FTP fields; the URL opcode sends one address at the FTP-server
  // offset instead.
  const Field *fields = opcode == UPGRADE_IPCAM_OP ? ftp : url;
  const size_t count = opcode == UPGRADE_IPCAM_OP ? std::size(ftp) : std::size(url);
  // Each text needs its NUL inside its own room; a longer one would run into the next field.
  for (size_t i = 0; i < count; ++i) {
    // strnlen is bounded by the source field size so an unterminated field is not read past its
    // end; all checks run before StartRequest, so a refused request leaves pkt unwritten.
    if (strnlen(fields[i].text, fields[i].field_size) > fields[i].room) {
      if (LogOn(LOG_UPGRADE))
        print_log("\n Err - upgrade %s longer than %zu characters, request refused\n", fields[i].name, fields[i].room);
      return -1;
    }
  }
  if (StartRequest(pkt, size, kUpgradeLen, info->admin_username, info->admin_password) != 0) return -1;
  for (size_t i = 0; i < count; ++i) PutBoundedText(pkt + fields[i].at, fields[i].room, fields[i].text, fields[i].field_size);
  // Byte 159 carries kUpgradeNoRestart only when no_restart is set, else zero.
  pkt[kUpStatus] = info->no_restart != 0 ? kUpgradeNoRestart : 0;
  return static_cast<int>(kUpgradeLen);
}

int EncodeUpgradeStatusQuery(uint8_t *pkt, size_t size, const uint8_t *answer, size_t answer_len, uint8_t seq,
                             uint8_t key) {
  // Needs the camera answer's first 13 bytes, since bytes 6-12 are copied from it; the query is
  // built whole and keeps nothing from the caller's buffer.
  if (pkt == nullptr || answer == nullptr || size < kUpgradeStatusQueryLen) return -1;
  if (answer_len < 13) return -1;
  std::memset(pkt, 0, kUpgradeStatusQueryLen);
  pkt[0] = key;
  // Byte 1 holds the datagram length, byte 2 the caller's sequence number, byte 3 the opcode and
  // byte 4 is set to 1.
  pkt[1] = static_cast<uint8_t>(kUpgradeStatusQueryLen);
  pkt[2] = seq;
  pkt[3] = UPGRADE_STATUS_OP;
  pkt[4] = 1;
  pkt[5] = kSenderEngine;
  std::memcpy(pkt + 6, answer + 6, 7);  // camera ID and OSR ID of the camera's last answer
  return static_cast<int>(kUpgradeStatusQueryLen);
}

int EncodeWiFiRequest(uint8_t *pkt, size_t size, uint8_t opcode, const WIFI_SETTINGS_INFO_T *info) {
  if (info == nullptr || (opcode != WIFI_SETTINGS_OP && opcode != WIFI_SETUP_OP)) return -1;
  if (StartRequest(pkt, size, kWiFiLen, info->admin_username, info->admin_password) != 0) return -1;
  // A settings read carries only the account; a setup also fills code 89, the enable flag and the
  // SSID, then only the key fields of the chosen security mode, leaving the other mode's fields
  // zero.
  if (opcode == WIFI_SETTINGS_OP) return static_cast<int>(kWiFiLen);
  pkt[kWfCode89] = info->code_89;
  pkt[kWfEnabled] = info->enabled;
  PutBoundedText(pkt + kWfSsid, kWfSsidLen, info->ssid, sizeof info->ssid);
  pkt[kWfSecurity] = info->security_mode;
  if (info->security_mode == kWifiWep) {
    pkt[kWfWepEncrypt] = info->wep_encrypt;
    size_t key_len = 0;
    // The key length follows the WEP encryption value: 63 gives 5, 64 gives 10, 127 gives 13 and
    // 128 gives 26 characters; any other value writes no key.
    switch (info->wep_encrypt) {
      case 63: key_len = 5; break;
      case 64: key_len = 10; break;
      case 127: key_len = 13; break;
      case 128: key_len = 26; break;
      default: break;
    }
    PutBoundedText(pkt + kWfWepKey, key_len, info->wep_key, sizeof info->wep_key);
  } else if (info->security_mode == kWifiWpa) {
    pkt[kWfWpaEncrypt] = info->wpa_encrypt;
    // A WPA key keeps at most 63 characters; a longer one is cut.
    PutBoundedText(pkt + kWfWpaKey, kWfWpaKeyLen, info->wpa_key, sizeof info->wpa_key);
  }
  return static_cast<int>(kWiFiLen);
}

int EncodeAnySettingsRequest(uint8_t *pkt, size_t size, uint8_t opcode, const char *admin_username,
                             const char *admin_password, const uint8_t *list, size_t list_len) {
  // An empty list may come with a null pointer; a non-empty one needs data.
  if (opcode != GET_ANY_SETTING_OP && opcode != SET_ANY_SETTING_OP) return -1;
  if (list_len > 0 && list == nullptr) return -1;
  const size_t len = kAnySettingsBaseLen + list_len;
  // The request is base length plus list; a list over kAnySettingsMaxList or one that does not fit
  // in size is refused, and the warning reports how much list room the buffer had.
  if (list_len > kAnySettingsMaxList || pkt == nullptr || len > size) {
    if (LogOn(LOG_ERR))
      print_log("\n Warning! tlv_available_len %d < p2p_tlv_len %d",
                static_cast<int>(std::min(kAnySettingsMaxList, size > kAnySettingsBaseLen ? size - kAnySettingsBaseLen : 0)),
                static_cast<int>(list_len));
    return -1;
  }
  if (StartRequest(pkt, size, len, admin_username, admin_password) != 0) return -1;
  // The list length goes out big-endian in bytes 64-67, the form DecodeAnySettingsAnswer reads
  // back with Be32.
  pkt[kAnyListLen] = static_cast<uint8_t>(list_len >> 24);
  pkt[kAnyListLen + 1] = static_cast<uint8_t>(list_len >> 16);
  pkt[kAnyListLen + 2] = static_cast<uint8_t>(list_len >> 8);
  pkt[kAnyListLen + 3] = static_cast<uint8_t>(list_len);
  if (list_len > 0) std::memcpy(pkt + kAnySettingsListOffset, list, list_len);
  return static_cast<int>(len);
}

int EncodeAnySettingResultAck(uint8_t *pkt, size_t size, const uint8_t *answer, size_t answer_len) {
  // memmove lets pkt and answer be the same buffer, so the acknowledgement can be built in place;
  // only the opcode (byte 3) and the sender mark (byte 5) change, the rest, list included, is
  // echoed.
  if (pkt == nullptr || answer == nullptr || answer_len < 13 || answer_len > size) return -1;
  std::memmove(pkt, answer, answer_len);
  pkt[3] = kOpAnySettingResultAck;
  pkt[5] = kSenderEngine;
  return static_cast<int>(answer_len);
}

// ---- Readers --------------------------------------------------------------------------------

int DecodeVideoSettingsAnswer(const uint8_t *pkt, size_t len, VIDEO_SETTINGS_ANSWER_T *out) {
  // Offsets are read only after the answer passes the length check.
  if (pkt == nullptr || out == nullptr || !PayloadHolds(len, kVideoSettingsAnswerMin, "video settings")) return -1;
  std::memset(out, 0, sizeof *out);
  out->frame_rate = pkt[kVsFrameRate];
  out->bandwidth_kbps = Le16(pkt + kVsBandwidth);
  // A rate not in bandwidth_index yields index 1, while bandwidth_kbps keeps the raw value.
  out->bandwidth_idx = BandwidthIndexOf(out->bandwidth_kbps, bandwidth_index, std::size(bandwidth_index));
  out->width = Le16(pkt + kVsWidth);
  out->height = Le16(pkt + kVsHeight);
  out->microphone = pkt[kVsMicrophone];
  out->auto_mode = pkt[kVsAutoMode];
  const uint16_t opt = Le16(pkt + kVsOptionBits);
  out->option_bits = opt;
  // Bit 12 wins over bit 0: option word 0x1001 reads as place 2, 0x0001 as place 1.
  out->place = (opt & kOptPlaceIs2) ? 2 : (opt & kOptPlace);
  out->frequency = (opt & kOptFrequency) ? 1 : 0;
  out->led_mode = static_cast<uint8_t>((opt >> kOptLedShift) & 3);
  out->brightness = static_cast<uint8_t>((opt >> kOptBrightnessShift) & 15);
  // Brightness 0 or above 10 reads as 5, the value a read request asks with.
  if (out->brightness == 0 || out->brightness > 10) out->brightness = 5;
  out->motion = (pkt[kVsMotion] & 0x80) ? pkt[kVsMotion] : static_cast<uint8_t>((opt >> kOptMotionShift) & 3);
  out->osd_enable = (opt & kOptOsd) ? 1 : 0;
  out->remote_motor_control = (opt & kOptRemoteMotor) ? 1 : 0;
  if (opt & kOptPreference) {
    // preference_enable is 1 or 2 only when option bit 14 is set; otherwise both fields stay zero
    // from the memset.
    out->preference_enable = (pkt[kVsPreference] & 0x80) ? 2 : 1;
    out->preference = pkt[kVsPreference] & 7;
  }
  const uint32_t img = pkt[kVsImageBits] | (uint32_t{pkt[kVsImageBits + 1]} << 8) | (uint32_t{pkt[kVsImageBits + 2]} << 16);
  out->flip_enable = (img & kImgFlipPresent) ? 1 : 0;
  // Flip and sharpness values are taken only with their presence bits; low light and color are
  // always taken.
  if (out->flip_enable) out->flip = img & 3;
  out->low_light_enable = (img & kImgLowLightPresent) ? 1 : 0;
  out->low_light = (img >> kImgLowLightShift) & 3;
  out->color = (img & kImgColor) ? 1 : 0;
  out->sharpness_enable = (img & kImgSharpnessPresent) ? 1 : 0;
  if (out->sharpness_enable) out->sharpness = (img >> kImgSharpnessShift) & 0x7F;
  out->code_38 = pkt[kVsCode38];
  out->model_id = pkt[kVsModelId];
  GetText(out->code_39, sizeof out->code_39, pkt + kVsCode39, kVsCode39Len);
  // Bytes 105-107 count only after the mark in byte 104: code_99 is kept when 0 or 1, code_100
  // when 0 or 1, and 255 becomes 2; e.g. byte 107 = 255 gives has_code_100 true and code_100 2,
  // byte 107 = 7 gives false and 0.
  if (pkt[kVsExtraMark] == kVsExtraPresent) {
    out->code_97 = 1;
    out->code_98 = pkt[kVsCode98];
    const uint8_t b106 = pkt[kVsCode99];
    out->has_code_99 = b106 <= 1;
    out->code_99 = out->has_code_99 ? b106 : 0;
    const uint8_t b107 = pkt[kVsCode100];
    out->has_code_100 = b107 <= 1 || b107 == 255;
    out->code_100 = b107 == 255 ? 2 : (b107 <= 1 ? b107 : 0);
  }
  return 0;
}

int Decode3gppSettingsAnswer(const uint8_t *pkt, size_t len, MOBILE_SETTINGS_ANSWER_T *out) {
  if (pkt == nullptr || out == nullptr || !PayloadHolds(len, k3gppSettingsAnswerMin, "3GPP settings")) return -1;
  std::memset(out, 0, sizeof *out);
  out->frame_rate = pkt[kVsFrameRate];
  out->bandwidth_kbps = Le16(pkt + kVsBandwidth);
  out->bandwidth_idx = BandwidthIndexOf(out->bandwidth_kbps, bandwidth_3gpp_index, std::size(bandwidth_3gpp_index));
  out->width = Le16(pkt + kVsWidth);
  out->height = Le16(pkt + kVsHeight);
  out->microphone = pkt[kVsMicrophone];
  out->auto_mode = pkt[kVsAutoMode];
  out->code_66 = pkt[kMsCode66];
  // The raw byte is kept in code_107 whatever it holds.
  const uint8_t special = pkt[kMsSpecial];
  out->code_107 = special;
  // Two equal nibbles make the byte valid; 0x33 and up also announce the mobile play stream.
  if ((special >> 4) == (special & 0x0F)) {
    if (special >= 0x33) {
      out->play_mobile_supported = 1;
      out->code_194 = 1;
    } else if (special == 0x11 || special == 0x22) {
      out->play_mobile_supported = 1;
    }
  }
  return 0;
}

int DecodeIRSettingsAnswer(const uint8_t *pkt, size_t len, IR_SETTINGS_ANSWER_T *out) {
  if (pkt == nullptr || out == nullptr || !PayloadHolds(len, kIrSettingsAnswerMin, "IR settings")) return -1;
  std::memset(out, 0, sizeof *out);
  out->ir_mode = pkt[kIrMode];
  out->start_hour = pkt[kIrMode + 1];
  out->start_min = pkt[kIrMode + 2];
  out->stop_hour = pkt[kIrMode + 3];
  out->stop_min = pkt[kIrMode + 4];
  out->manual_on = pkt[kIrMode + 5];
  out->current_state = pkt[kIrCurrentState];
  // The lamp count comes from the low seven bits only when bit 7 says it can be set; e.g. 0x85
  // gives numbers 5, 0x05 gives not supported and numbers 0.
  out->numbers_supported = (pkt[kIrLamp] & kIrLampSettable) ? 1 : 0;
  if (out->numbers_supported) out->numbers = pkt[kIrLamp] & 0x7F;
  return 0;
}

int DecodeUpgradeAnswer(const uint8_t *pkt, size_t len, UPGRADE_ANSWER_T *out) {
  // This reader does not clear out first: only cam_id (bytes 6-8), osr_id (bytes 9-12) and outcome
  // are written.
  if (pkt == nullptr || out == nullptr || !PayloadHolds(len, kUpgradeAnswerMin, "upgrade")) return -1;
  std::memcpy(out->cam_id, pkt + 6, 3);
  std::memcpy(out->osr_id, pkt + 9, 4);
  out->outcome = pkt[kUpStatus];
  return 0;
}

int DecodeUpgradeProgress(const uint8_t *pkt, size_t len, UPGRADE_PROGRESS_T *out) {
  if (pkt == nullptr || out == nullptr || !PayloadHolds(len, kUpgradeProgressMin, "upgrade progress")) return -1;
  std::memcpy(out->cam_id, pkt + 6, 3);
  // Status and percentage are the first two payload bytes; out is not cleared, only these and
  // cam_id are written.
  out->status = pkt[kPayloadStart];
  out->percentage = pkt[kPayloadStart + 1];
  return 0;
}

int DecodeWiFiSettingsAnswer(const uint8_t *pkt, size_t len, WIFI_SETTINGS_INFO_T *out) {
  if (pkt == nullptr || out == nullptr || !PayloadHolds(len, kWiFiSettingsAnswerMin, "Wi-Fi settings")) return -1;
  std::memset(out, 0, sizeof *out);
  out->code_89 = pkt[kWfCode89];
  out->enabled = pkt[kWfEnabled];
  // Each text is cut to its room in the answer and always terminated in out.
  GetText(out->ssid, sizeof out->ssid, pkt + kWfSsid, kWfSsidLen);
  out->security_mode = pkt[kWfSecurity];
  out->wep_encrypt = pkt[kWfWepEncrypt];
  GetText(out->wep_key, sizeof out->wep_key, pkt + kWfWepKey, kWfWepKeyRoom);
  out->wpa_encrypt = pkt[kWfWpaEncrypt];
  GetText(out->wpa_key, sizeof out->wpa_key, pkt + kWfWpaKey, kWfWpaKeyLen);
  return 0;
}

int DecodeWiFiSetupAnswer(const uint8_t *pkt, size_t len, uint8_t *result) {
  if (pkt == nullptr || result == nullptr || !PayloadHolds(len, kWiFiSetupAnswerMin, "Wi-Fi setup")) return -1;
  *result = pkt[kWfCode89];
  return 0;
}

int DecodeAnySettingsAnswer(const uint8_t *pkt, size_t len, ANY_SETTINGS_ANSWER_T *out) {
  if (pkt == nullptr || out == nullptr || !PayloadHolds(len, kAnySettingsAnswerMin, "any-settings")) return -1;
  // The list length is claimed by the answer itself, so it is checked before any pointer into the
  // list is made.
  const uint32_t list_len = Be32(pkt + kAnyListLen);
  // The list and the two closing bytes must all have arrived.
  if (uint64_t{kAnySettingsListOffset} + list_len > len - 2) {
    PAYLOAD_INPUT_LOG(LOG_ERR_DETAIL, "\n Err - any-settings answer claims a %u-byte list in %zu bytes; dropped\n",
                      list_len, len);
    return -1;
  }
  out->opcode = pkt[3];
  out->failure = pkt[kAnyFailure];
  out->list_len = list_len;
  // list points into pkt, so it stays valid only as long as the answer buffer; an empty list gives
  // null.
  out->list = list_len > 0 ? pkt + kAnySettingsListOffset : nullptr;
  return 0;
}
