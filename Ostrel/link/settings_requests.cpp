/*
 * Builds and sends the camera settings requests. Each public function fills one RequestWriter in a
 * fixed order: the message type, a head (window number, camera ID and, for most, the admin
 * credentials), then the TLVs. Reads add placeholder TLVs that name the variables wanted back.
 * Writes copy values from the shared global settings records (the channel record,
 * gOtherSettings_*, night_model_settings). Every path that sends returns SendRequest's result.
 * Paths that refuse to send return -1: some reads when OSRRunning() is false, and the schedule and
 * admin functions when the sub-page is unknown.
 */
#include "settings_requests.h"

#include <cstdint>
#include <span>

#include "link_state.h"
#include "osr.h"
#include "request_writer.h"
#include "settings_blocks.h"
#include "base/wsq_codes.h"

namespace ostrel::link {

namespace {

// The value of TLV 1 for most requests here. The 3GPP requests and the upgrade send 0, the Dropbox
// write sends 1 and the supported-types read sends 15.
constexpr uint8_t kSettingsWindow = 6;

// A placeholder asks for a value: a 4-byte zero (n), the text "0" (t) or the empty text (e).
struct Placeholder {
  // The variable code, written as the TLV type of the placeholder.
  uint8_t var;
  // Only 'n' and 't' are tested; Ask writes the empty text for any other character, not just 'e'.
  char form;
};

// clang-format off
constexpr Placeholder kInformation[] = {{155, 'n'}, {156, 'n'}, {157, 't'}, {158, 't'}, {159, 't'}, {160, 'n'}};
// Each table is sent in the order shown, so the request lists its TLVs in that order. A code may
// sit in more than one table, as 108 does in kMotionAlarm, kSchedules and kEmailAlarmOnOff.
constexpr Placeholder kWired[] = {{117, 'n'}, {118, 'n'}, {119, 'n'}, {120, 'n'}, {121, 'n'}, {122, 'n'}};
constexpr Placeholder kWifi[] = {{90, 'n'}, {91, 't'}, {92, 'n'}, {93, 'n'}, {94, 't'}, {95, 'n'}, {96, 't'},
                                 {125, 'n'}, {126, 'n'}, {127, 'n'}, {128, 'n'}, {129, 'n'}, {130, 'n'}};
// Not a read on its own: Read appends it after kWifi for network sub-page 4.
constexpr Placeholder kWifiScan[] = {{123, 't'}};
constexpr Placeholder kNetworkExt[] = {{184, 'n'}, {185, 'n'}, {186, 't'}, {187, 't'}, {188, 't'}, {189, 't'},
                                       {190, 't'}, {191, 't'}, {192, 't'}};
constexpr Placeholder kPppoe[] = {{131, 'n'}, {132, 't'}, {133, 't'}};
constexpr Placeholder kMotionAlarm[] = {{108, 'n'}, {135, 'n'}, {134, 'n'}, {136, 't'}, {137, 't'}, {138, 't'},
                                        {139, 't'}, {140, 'n'}, {141, 't'}, {142, 't'}, {162, 'n'}};
constexpr Placeholder kSchedules[] = {{108, 'n'}, {147, 'n'}, {149, 'n'}, {181, 'n'}, {154, 't'}, {230, 'n'}, {174, 'n'}};
constexpr Placeholder kSdCard[] = {{149, 'n'}, {150, 'n'}, {151, 'n'}, {152, 'n'}, {153, 'n'}};
constexpr Placeholder kDido[] = {{144, 'n'}, {143, 'n'}, {147, 'n'}, {146, 'n'}, {145, 'n'}, {148, 'n'}};
constexpr Placeholder kSpeakerAlarm[] = {{181, 'n'}, {182, 'n'}};
constexpr Placeholder kLoginAccount[] = {{109, 't'}, {110, 't'}, {3, 't'}};
constexpr Placeholder kTime[] = {{112, 'n'}, {113, 'n'}, {114, 't'}, {116, 't'}, {115, 'n'}};
constexpr Placeholder kDropbox[] = {{229, 'n'}, {230, 'n'}, {231, 'n'}, {232, 'n'}, {233, 'n'}, {234, 'n'},
                                    {235, 'e'}, {236, 'e'}, {237, 'e'}, {238, 'e'}, {239, 'e'}, {240, 't'}, {241, 't'}};
constexpr Placeholder kPushAlarm[] = {{134, 'n'}, {144, 'n'}, {168, 'n'}, {169, 'n'}, {170, 'n'}, {171, 'n'},
                                      {172, 'n'}, {173, 'n'}, {174, 'n'}, {176, 't'}};
constexpr Placeholder kReboot[] = {{111, 'n'}};
constexpr Placeholder kSupportedTypes[] = {{163, 'n'}};
constexpr Placeholder kEmailAlarmOnOff[] = {{108, 'n'}};
// Asked with the empty text; the reader takes this variable's reply as 724 bytes, or one zero byte
// when the camera has no records.
constexpr Placeholder kTemperatureRecord[] = {{228, 'e'}};
// clang-format on

void Ask(RequestWriter &w, std::span<const Placeholder> wanted) {
  // An empty span writes nothing, so ReadBare with {} sends the head alone.
  for (const Placeholder &p : wanted) {
    // Four zero bytes, so the little-endian writer gives the same bytes as any other byte order
    // would.
    if (p.form == 'n') w.u32le(p.var, 0);
    else w.text(p.var, p.form == 't' ? "0" : "");
  }
}

// TLV 1, the camera ID and, unless the request goes without them, the admin credentials.
void Head(RequestWriter &w, uint8_t window, std::string_view camID, const std::string_view *user,
          const std::string_view *password) {
  // The window is written as one byte, before the camera ID, in every request built here.
  w.u8(WSQ_VAR_WINDOW_NO, window).text(WSQ_VAR_CAMID, camID);
  // A null pointer leaves the TLV out altogether rather than sending it empty; ReadBare passes
  // null for both.
  if (user != nullptr) w.text(WSQ_VAR_ADMIN_USERNAME, *user);
  if (password != nullptr) w.text(WSQ_VAR_ADMIN_PASSWORD, *password);
}

// A read of the any-settings family: head with credentials, then the placeholders.
int Read(uint8_t type, uint8_t window, std::string_view camID, std::string_view user, std::string_view password,
         std::span<const Placeholder> wanted, std::span<const Placeholder> more = {}) {
  // Both placeholder lists go after the head and credentials, `more` after `wanted`. It defaults
  // to empty, so only network sub-page 4 makes it add anything.
  RequestWriter w(type);
  Head(w, window, camID, &user, &password);
  Ask(w, wanted);
  Ask(w, more);
  return SendRequest(w);
}

// A read without credentials.
int ReadBare(uint8_t type, uint8_t window, std::string_view camID, std::span<const Placeholder> wanted) {
  RequestWriter w(type);
  Head(w, window, camID, nullptr, nullptr);
  Ask(w, wanted);
  return SendRequest(w);
}

// The four bytes go out in the order the field holds them in memory, with no byte swap.
void Raw4(RequestWriter &w, uint8_t var, const uint32_t &address) { w.raw(var, &address, 4); }

// Every video, 3GPP and email-alarm function shares this one entry, so a Get's resets and a Set's
// reads touch the same fields.
IPC_CHANNEL_SETTINGS_T &Record() { return gIPCSettings_ipad[kSettingsChannel]; }

// Width, height (as stored, big-endian) and bandwidth (least significant byte first): the
// video values both write requests begin with.
void PictureValues(RequestWriter &w, const IPC_CHANNEL_SETTINGS_T &rec) {
  // Width and height are copied as their two stored bytes, while the bandwidth index goes through
  // u16le.
  w.raw(WSQ_VAR_RESOLUTION_X, rec.width_be, 2).raw(WSQ_VAR_RESOLUTION_Y, rec.height_be, 2).u16le(WSQ_VAR_BANDWIDTH, rec.bandwidth);
  // The camera's own rate, when it reported one, wins over the index: a rate off the table goes
  // back as it came.
  if (rec.bandwidth_kbps != 0) {
    // Big-endian, the reverse of the index above: 1536 (0x0600) goes out as {0x06, 0x00}. Only
    // bits 0–15 of the rate are sent.
    const uint8_t kbps[2] = {static_cast<uint8_t>(rec.bandwidth_kbps >> 8), static_cast<uint8_t>(rec.bandwidth_kbps)};
    w.raw(WSQ_VAR_BANDWIDTH_KBPS, kbps, 2);
  }
}

}  // namespace

int GetVideoSettings(std::string_view camID) {
  // Not running: nothing is reset and nothing is sent.
  if (!OSRRunning()) return -1;
  // The two fields are reset before the request goes out, so the reset comes before any reply to
  // it.
  Record().mobile_stream_supported = 255;
  Record().motor_indication_seen = 0;
  // No credentials and no placeholders: the request is the head alone.
  return ReadBare(WSQ_MSG_GET_SETTINGS_REQ, kSettingsWindow, camID, {});
}

// Unlike GetVideoSettings, this does not check OSRRunning() before sending.
int SetVideoSettings(std::string_view camID, std::string_view user, std::string_view password) {
  const IPC_CHANNEL_SETTINGS_T &rec = Record();
  RequestWriter w(WSQ_MSG_SET_SETTINGS_REQ);
  Head(w, kSettingsWindow, camID, &user, &password);
  PictureValues(w, rec);
  // These ten bytes are always sent, after the picture values, whatever the presence flags say.
  w.u8(WSQ_VAR_FRAME_RATE, rec.frame_rate)
      .u8(WSQ_VAR_MICROPHONE_ENABLE, rec.microphone.load())
      .u8(WSQ_VAR_AUTO_MODE, rec.auto_mode)
      .u8(WSQ_VAR_PLACE, rec.place)
      .u8(WSQ_VAR_FREQUENCY, rec.frequency)
      .u8(WSQ_VAR_LED_MODE, rec.led_mode)
      .u8(WSQ_VAR_BRIGHTNESS, rec.brightness)
      .u8(WSQ_VAR_MOTION, rec.motion)
      .u8(WSQ_VAR_OSD_ENABLE, rec.osd)
      .u8(WSQ_VAR_REMOTE_MOTOR_CONTROL, rec.remote_motor_control);
  // Each optional setting goes as a pair, the presence byte under the *_ENABLE code and then the
  // value. The pair is sent only when that presence byte is nonzero.
  if (rec.preference_present != 0)
    w.u8(WSQ_VAR_PREFERENCE_ENABLE, rec.preference_present).u8(WSQ_VAR_PREFERENCE, rec.preference);
  if (rec.flip_present != 0) w.u8(WSQ_VAR_VIDEO_FLIP_ENABLE, rec.flip_present).u8(WSQ_VAR_VIDEO_FLIP, rec.flip);
  if (rec.low_light_present != 0)
    w.u8(WSQ_VAR_LOW_LIGHT_ENABLE, rec.low_light_present).u8(WSQ_VAR_LOW_LIGHT, rec.low_light);
  // Colour is unconditional and sits between the low-light pair and the sharpness pair.
  w.u8(WSQ_VAR_COLOR, rec.colour);
  if (rec.sharpness_present != 0)
    w.u8(WSQ_VAR_SHARPNESS_ENABLE, rec.sharpness_present).u8(WSQ_VAR_SHARPNESS, rec.sharpness);
  return SendRequest(w);
}

int Get3GPPSettings(std::string_view camID) {
  if (!OSRRunning()) return -1;
  Record().mobile_stream_supported = 255;
  // Both fields are set to 255 before asking; this read uses window 0, unlike the video read.
  Record().var194 = 255;
  return ReadBare(WSQ_MSG_GET_3GPP_SETTINGS_REQ, 0, camID, {});
}

int Set3GPPSettings(std::string_view camID, std::string_view user, std::string_view password) {
  const IPC_CHANNEL_SETTINGS_T &rec = Record();
  RequestWriter w(WSQ_MSG_SET_3GPP_SETTINGS_REQ);
  Head(w, 0, camID, &user, &password);
  PictureValues(w, rec);
  // The same picture values and first three bytes as SetVideoSettings, then var66 in place of the
  // rest.
  w.u8(WSQ_VAR_FRAME_RATE, rec.frame_rate)
      .u8(WSQ_VAR_MICROPHONE_ENABLE, rec.microphone.load())
      .u8(WSQ_VAR_AUTO_MODE, rec.auto_mode)
      .u8(WSQ_VAR_CODE_66, rec.var66);
  return SendRequest(w);
}

int getNightModeSettings(std::string_view camID) {
  if (!OSRRunning()) return -1;
  // Every byte of the block is cleared before the request goes out.
  for (uint8_t &b : night_model_settings) b = 0;
  return ReadBare(WSQ_MSG_GET_IR_SETTINGS_REQ, kSettingsWindow, camID, {});
}

int setNightModeSettings(std::string_view camID, std::string_view user, std::string_view password) {
  RequestWriter w(WSQ_MSG_SET_IR_SETTINGS_REQ);
  Head(w, kSettingsWindow, camID, &user, &password);
  // Six consecutive codes from WSQ_VAR_IR_MODE, each taken from the same index: i = 2 sends code
  // WSQ_VAR_IR_MODE + 2 with night_model_settings[2].
  for (int i = 0; i < 6; ++i) w.u8(static_cast<uint8_t>(WSQ_VAR_IR_MODE + i), night_model_settings[i]);
  // Indices 7 and 8 follow; index 6 is not written by this function.
  w.u8(WSQ_VAR_IR_NUMBERS_SUPPORTED, night_model_settings[7]).u8(WSQ_VAR_IR_NUMBERS, night_model_settings[8]);
  return SendRequest(w);
}

int otherSettings_getInformation(std::string_view camID, std::string_view user, std::string_view password) {
  return Read(WSQ_MSG_GET_INFORMATION_REQ, kSettingsWindow, camID, user, password, kInformation);
}

int otherSettings_getNetworkSettings(std::string_view camID, std::string_view user, std::string_view password,
                                     int subPage) {
  // Sub-pages 1, 2, 4 and 5 pick their own read. Any other value, 3 and 6 included, reads the
  // PPPoE page.
  switch (subPage) {
    case 1:
      return Read(WSQ_MSG_GET_WIRED_NETWORK_SETTINGS_REQ, kSettingsWindow, camID, user, password, kWired);
    case 2:
      return Read(WSQ_MSG_GET_WIFI_NETWORK_SETTINGS_REQ, kSettingsWindow, camID, user, password, kWifi);
    case 4:
      // Sub-page 4 is the sub-page 2 read with the scan placeholder (var 123) appended.
      return Read(WSQ_MSG_GET_WIFI_NETWORK_SETTINGS_REQ, kSettingsWindow, camID, user, password, kWifi, kWifiScan);
    case 5:
      return Read(WSQ_MSG_GET_NETWORK_EXT_SETTINGS_REQ, kSettingsWindow, camID, user, password, kNetworkExt);
    default:
      return Read(WSQ_MSG_GET_PPPOE_SETTINGS_REQ, kSettingsWindow, camID, user, password, kPppoe);
  }
}

int otherSettings_setNetworkSettings(std::string_view camID, std::string_view user, std::string_view password,
                                     int subPage) {
  const OTHER_SETTINGS_NETWORK_T &n = gOtherSettings_network;
  // Writes the five addresses at consecutive codes from `first`: ip at first, netmask at first +
  // 1, and so on up to dns2 at first + 4. The caller's code must head such a run.
  auto addresses = [&n](RequestWriter &w, uint8_t first) {
    Raw4(w, first, n.ip);
    Raw4(w, static_cast<uint8_t>(first + 1), n.netmask);
    Raw4(w, static_cast<uint8_t>(first + 2), n.gateway);
    Raw4(w, static_cast<uint8_t>(first + 3), n.dns1);
    Raw4(w, static_cast<uint8_t>(first + 4), n.dns2);
  };
  switch (subPage) {
    case 1: {
      RequestWriter w(WSQ_MSG_SET_WIRED_NETWORK_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      // DHCP goes as a 32-bit big-endian value; the static addresses follow only when it is 0.
      w.be32(WSQ_VAR_WIRED_DHCP, n.dhcp);
      if (n.dhcp == 0) addresses(w, WSQ_VAR_WIRED_IP_ADDR);
      return SendRequest(w);
    }
    case 2:
    // Sub-pages 2 and 4 send the same Wi-Fi write; unlike the read, 4 adds nothing.
    case 4: {
      RequestWriter w(WSQ_MSG_SET_WIFI_NETWORK_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      print_log1("\n wifi_enable = %d\n", n.wifi_on);
      w.be32(WSQ_VAR_WIFI_ENABLED, n.wifi_on);
      if (n.wifi_on != 0) {
        // A std::string copy gives the log a terminated c_str(); the request itself writes
        // BlockText directly.
        std::string ssid(BlockText(n.ssid));
        print_log1("\n ssid = %s, securityMode = %d\n", ssid.c_str(), n.security_mode);
        w.text(WSQ_VAR_WIFI_SSID, BlockText(n.ssid)).be32(WSQ_VAR_WIFI_SECURITY_MODE, n.security_mode);
        // Mode 1 sends the WEP encryption and key, and mode 2 sends a WPA flag fixed at 1 and the
        // key. Any other mode sends the SSID and mode with no key. Keys show only as "***" in the
        // log.
        if (n.security_mode == 1) {
          print_log1("\n WEP encryption = %d, key = %s\n", n.wep_encryption, "***");
          w.be32(WSQ_VAR_WIFI_WEP_ENCRYPT, n.wep_encryption).text(WSQ_VAR_WIFI_WEP_KEY, BlockText(n.key));
        } else if (n.security_mode == 2) {
          print_log1("\n WPA, key = %s\n", "***");
          w.be32(WSQ_VAR_WIFI_WPA_ENCRYPT, 1).text(WSQ_VAR_WIFI_WPA_KEY, BlockText(n.key));
        }
      }
      return SendRequest(w);
    }
    case 5: {
      // Sub-page 5 uses the Wi-Fi message but carries the Wi-Fi on flag, the DHCP flag and, when
      // DHCP is 0, the addresses from WSQ_VAR_WIFI_IP_ADDR. The read numbering differs: there, 5
      // is the extension page.
      RequestWriter w(WSQ_MSG_SET_WIFI_NETWORK_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      w.be32(WSQ_VAR_WIFI_ENABLED, n.wifi_on).be32(WSQ_VAR_WIFI_DHCP, n.dhcp);
      if (n.dhcp == 0) addresses(w, WSQ_VAR_WIFI_IP_ADDR);
      return SendRequest(w);
    }
    case 6: {
      RequestWriter w(WSQ_MSG_SET_NETWORK_EXT_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      // Sub-page 6 writes codes 184 through 190, the first two as 32-bit values and the rest as
      // text.
      w.be32(WSQ_VAR_CODE_184, n.var184)
          .be32(WSQ_VAR_CODE_185, n.var185)
          .text(WSQ_VAR_CODE_186, BlockText(n.var186))
          .text(WSQ_VAR_CODE_187, BlockText(n.var187))
          .text(WSQ_VAR_CODE_188, BlockText(n.var188))
          .text(WSQ_VAR_CODE_189, BlockText(n.var189))
          .text(WSQ_VAR_CODE_190, BlockText(n.var190));
      return SendRequest(w);
    }
    default: {
      RequestWriter w(WSQ_MSG_SET_PPPOE_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      // Any sub-page other than 1, 2, 4, 5 and 6 writes PPPoE. The account is sent only when PPPoE
      // is on.
      w.be32(WSQ_VAR_PPPOE_ENABLE, n.pppoe_on);
      if (n.pppoe_on != 0)
        w.text(WSQ_VAR_PPPOE_USERNAME, BlockText(n.pppoe_user)).text(WSQ_VAR_PPPOE_PASSWORD, BlockText(n.pppoe_password));
      return SendRequest(w);
    }
  }
}

int otherSettings_getScheduleSettings(std::string_view camID, std::string_view user, std::string_view password,
                                      int subPage) {
  // Sub-pages 1 to 5 only; any other value returns -1 without building a request.
  switch (subPage) {
    case 1:
      return Read(WSQ_MSG_GET_MOTION_ALARM_SETTINGS_REQ, kSettingsWindow, camID, user, password, kMotionAlarm);
    case 2:
      return Read(WSQ_MSG_GET_SCHEDULE_SETTINGS_REQ, kSettingsWindow, camID, user, password, kSchedules);
    case 3:
      return Read(WSQ_MSG_GET_SDCARD_SETTINGS_REQ, kSettingsWindow, camID, user, password, kSdCard);
    case 4:
      return Read(WSQ_MSG_GET_DIDO_SETTINGS_REQ, kSettingsWindow, camID, user, password, kDido);
    case 5:
      return Read(WSQ_MSG_GET_SPEAKER_ALARM_SETTINGS_REQ, kSettingsWindow, camID, user, password, kSpeakerAlarm);
    default:
      return -1;
  }
}

int otherSettings_setScheduleSettings(std::string_view camID, std::string_view user, std::string_view password,
                                      int subPage) {
  const OTHER_SETTINGS_SCHEDULE_T &s = gOtherSettings_schedule;
  switch (subPage) {
    case 1: {
      RequestWriter w(WSQ_MSG_SET_MOTION_ALARM_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      w.be32(WSQ_VAR_MOTION_TRIGGER_TYPE, s.motion_trigger)
          .be32(WSQ_VAR_MOTION_SENSITIVITY, s.motion_sensitivity)
          .be32(WSQ_VAR_EMAIL_ALARM, s.email_alarm);
      // The recipients and SMTP account go out only with the e-mail alarm on. The log prints the
      // server and port and masks the account.
      if (s.email_alarm != 0) {
        std::string server(BlockText(s.smtp_server));
        print_log1("\n server = %s:%d, U:%s, P:%s\n", server.c_str(), static_cast<int>(s.smtp_port), "***", "***");
        w.text(WSQ_VAR_EMAIL_RECIPIENT1, BlockText(s.recipient1))
            .text(WSQ_VAR_EMAIL_RECIPIENT2, BlockText(s.recipient2))
            .text(WSQ_VAR_EMAIL_RECIPIENT3, BlockText(s.recipient3))
            .text(WSQ_VAR_SMTP_SERVER, BlockText(s.smtp_server))
            .be32(WSQ_VAR_SMTP_PORT, s.smtp_port)
            .text(WSQ_VAR_SMTP_USERNAME, BlockText(s.smtp_user))
            .text(WSQ_VAR_SMTP_PASSWORD, BlockText(s.smtp_password))
            .be32(WSQ_VAR_SMTP_USE_USER_ACCOUNT, s.smtp_use_account);
      }
      return SendRequest(w);
    }
    case 2: {
      RequestWriter w(WSQ_MSG_SET_SCHEDULE_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      // Always the whole table, whatever its count.
      w.raw(WSQ_VAR_SCHEDULE_EVENTS, s.schedule_table, sizeof s.schedule_table);
      return SendRequest(w);
    }
    case 3: {
      RequestWriter w(WSQ_MSG_SET_SDCARD_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      w.be32(WSQ_VAR_SD_RECORDING, s.sd_recording).be32(WSQ_VAR_SD_FULL_OPTION, s.sd_full_option);
      return SendRequest(w);
    }
    case 4: {
      RequestWriter w(WSQ_MSG_SET_DIDO_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      w.be32(WSQ_VAR_DI_NORMAL_STATUS, s.di_normal)
          .be32(WSQ_VAR_DO_NORMAL_STATUS, s.do_normal)
          .be32(WSQ_VAR_DO_ALARM_TRIGGER, s.do_alarm_trigger)
          .be32(WSQ_VAR_DO_ALARM_DURATION, s.do_alarm_duration);
      return SendRequest(w);
    }
    case 5: {
      RequestWriter w(WSQ_MSG_SET_SPEAKER_ALARM_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      w.be32(WSQ_VAR_SPK_ALARM_TRIGGER, s.speaker_trigger).be32(WSQ_VAR_SPK_ALARM_LOOP_TIMES, s.speaker_loop_times);
      // Sent only when nonzero, so this function never sends a 0 for code 183.
      if (s.speaker_third != 0) w.be32(WSQ_VAR_CODE_183, s.speaker_third);
      return SendRequest(w);
    }
    default:
      return -1;
  }
}

int otherSettings_getAdminSettings(std::string_view camID, std::string_view user, std::string_view password,
                                   int subPage) {
  // 1 reads the login accounts and 2 the time page; other values return -1 unsent.
  switch (subPage) {
    case 1:
      return Read(WSQ_MSG_GET_ADMIN_SETTINGS_REQ, kSettingsWindow, camID, user, password, kLoginAccount);
    case 2:
      return Read(WSQ_MSG_GET_TIME_SETTINGS_REQ, kSettingsWindow, camID, user, password, kTime);
    default:
      return -1;
  }
}

int otherSettings_setAdminSettings(std::string_view camID, std::string_view user, std::string_view password,
                                   int subPage, int useFirmwareAddress) {
  const OTHER_SETTINGS_ADMIN_T &a = gOtherSettings_admin;
  switch (subPage) {
    case 1:
    case 4: {
      RequestWriter w(WSQ_MSG_SET_ADMIN_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      // Sub-pages 1 and 4 share one message: 1 also sends the login name and password, and both
      // send the video password.
      if (subPage == 1)
        w.text(WSQ_VAR_LOGIN_USERNAME, BlockText(a.login_user)).text(WSQ_VAR_LOGIN_PASSWORD, BlockText(a.login_password));
      w.text(WSQ_VAR_VIDEO_PLAY_PASSWORD, BlockText(a.video_password));
      return SendRequest(w);
    }
    case 2: {
      RequestWriter w(WSQ_MSG_SET_TIME_SETTINGS_REQ);
      Head(w, kSettingsWindow, camID, &user, &password);
      w.be32(WSQ_VAR_TIME_ZONE, a.time_zone).be32(WSQ_VAR_DAYLIGHT_SAVING_TIME, a.daylight_saving);
      // The DST range goes out as its raw stored bytes, and only when daylight saving is on.
      if (a.daylight_saving != 0) w.raw(WSQ_VAR_DST_RANGE, a.dst_range, sizeof a.dst_range);
      return SendRequest(w);
    }
    case 3: {
      // The only write here that checks OSRRunning(). It also uses window 0.
      if (!OSRRunning()) return -1;
      RequestWriter w(WSQ_MSG_UPGRADE_IPCAM_REQ);
      Head(w, 0, camID, &user, &password);
      // A nonzero flag sends the firmware URL with upgrade type 1; zero sends the FTP server,
      // account and file name with type 0.
      if (useFirmwareAddress != 0) {
        w.text(WSQ_VAR_FIRMWARE_URL, BlockText(a.upgrade.firmware_url)).u8(WSQ_VAR_UPGRADE_TYPE, 1);
      } else {
        w.text(WSQ_VAR_FTP_SERVER, BlockText(a.upgrade.ftp.server))
            .text(WSQ_VAR_FTP_USERNAME, BlockText(a.upgrade.ftp.user))
            .text(WSQ_VAR_FTP_PASSWORD, BlockText(a.upgrade.ftp.password))
            .text(WSQ_VAR_FIRMWARE_NAME, BlockText(a.upgrade.ftp.file_name))
            .u8(WSQ_VAR_UPGRADE_TYPE, 0);
      }
      w.u8(WSQ_VAR_DO_NOT_RESTART_AFTER_UPGRADE, a.do_not_restart);
      // The status is marked unset before the request goes out, whether or not the send succeeds.
      gUpgradeStatus.markUnset();
      return SendRequest(w);
    }
    default:
      return -1;
  }
}

int otherSettings_GetDropBoxSettings(std::string_view camID, std::string_view user, std::string_view password) {
  return Read(WSQ_MSG_GET_DROPBOX_SETTINGS_REQ, kSettingsWindow, camID, user, password, kDropbox);
}

int otherSettings_SetDropBoxSettings(std::string_view camID, std::string_view user, std::string_view password,
                                     int sendToken) {
  const OTHER_SETTINGS_CLOUD_T &c = gOtherSettings_cloud;
  RequestWriter w(WSQ_MSG_SET_DROPBOX_SETTINGS_REQ);
  // This write uses window 1, while the Dropbox read uses kSettingsWindow.
  Head(w, 1, camID, &user, &password);
  w.be32(WSQ_VAR_CLOUD_SELECT, c.select)
      .be32(WSQ_VAR_CLOUD_RECORDING_OPTION, c.recording_option)
      .be32(WSQ_VAR_CLOUD_KEEP_DAYS, c.keep_days)
      .be32(WSQ_VAR_CLOUD_LEFT_FREE_SPACE, c.left_free_space)
      .be32(WSQ_VAR_CLOUD_FULL_OPTION, c.full_option);
  // The token pair is sent only when the caller asks. With sendToken 0 the request carries no
  // token TLVs.
  if (sendToken != 0)
    w.text(WSQ_VAR_DROPBOX_TOKEN, BlockText(c.dropbox_token)).text(WSQ_VAR_DROPBOX_TOKEN_SECRET, BlockText(c.dropbox_token_secret));
  // The NAS address, folder and account go out only when the cloud selection is 0.
  if (c.select == 0) {
    Raw4(w, WSQ_VAR_NAS_IP_ADDRESS, c.nas_ip);
    w.text(WSQ_VAR_NAS_SHARED_FOLDER, BlockText(c.nas_folder))
        .text(WSQ_VAR_NAS_ACCESS_ACCOUNT, BlockText(c.nas_account))
        .text(WSQ_VAR_NAS_ACCESS_PASSWORD, BlockText(c.nas_password));
  }
  return SendRequest(w);
}

int otherSettings_getPushAlarmSettings(std::string_view camID, std::string_view user, std::string_view password) {
  return Read(WSQ_MSG_GET_PUSH_ALARM_SETTINGS_REQ, kSettingsWindow, camID, user, password, kPushAlarm);
}

int otherSettings_setPushAlarmSettings(std::string_view camID, std::string_view user, std::string_view password) {
  const OTHER_SETTINGS_PUSH_NOTIFICATION_T &p = gOtherSettings_pushNotification;
  RequestWriter w(WSQ_MSG_SET_PUSH_ALARM_SETTINGS_REQ);
  Head(w, kSettingsWindow, camID, &user, &password);
  // Four values are written, while the push-alarm read asks for ten variables.
  w.be32(WSQ_VAR_SOUND_ALARM_SENSITIVITY, p.sound_sensitivity)
      .be32(WSQ_VAR_HIGH_TEMPERATURE, p.high_temperature)
      .be32(WSQ_VAR_LOW_TEMPERATURE, p.low_temperature)
      .be32(WSQ_VAR_TEMPERATURE_TYPE, p.temperature_type);
  return SendRequest(w);
}

int otherSettings_reboot(std::string_view camID, std::string_view user, std::string_view password) {
  // A reboot is sent as a credentialed read with the one placeholder for var 111.
  return Read(WSQ_MSG_REBOOT_REQ, kSettingsWindow, camID, user, password, kReboot);
}

int otherSettings_getAllSupportedTypes(std::string_view camID, std::string_view user, std::string_view password) {
  // Window 15, not kSettingsWindow.
  return Read(WSQ_MSG_GET_ALL_SUPPORTED_TYPES_REQ, 15, camID, user, password, kSupportedTypes);
}

int SetEmailAlarmSettings(std::string_view camID, std::string_view user, std::string_view password) {
  RequestWriter w(WSQ_MSG_SET_EMAIL_ALARM_REQ);
  Head(w, kSettingsWindow, camID, &user, &password);
  // The value comes from the shared channel record, not the schedule settings, and goes out under
  // the motion trigger type code.
  w.be32(WSQ_VAR_MOTION_TRIGGER_TYPE, Record().email_alarm);
  return SendRequest(w);
}

int GetEmailAlarmOnOff(std::string_view camID) {
  // No credentials; asks only for var 108 as a four-byte zero.
  return ReadBare(WSQ_MSG_GET_EMAIL_ALARM_REQ, kSettingsWindow, camID, kEmailAlarmOnOff);
}

int GetTemperatureRecord(std::string_view camID) {
  // No credentials; asks only for var 228 with the empty text.
  return ReadBare(WSQ_MSG_GET_TEMPERATURE_RECORD_REQ, kSettingsWindow, camID, kTemperatureRecord);
}

}  // namespace ostrel::link
