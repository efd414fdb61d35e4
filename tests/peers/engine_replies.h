// The engine's replies and notices as the viewer's tests fake them, one builder per form. A test
// that stands a fake engine in for the real one answers with these, and the contract test
// (tests/wsqc/integration/engine_reply_contract_test.cpp) holds each builder to the bytes the
// real engine sends for the same request and camera answer: a builder that drifts from the engine
// fails there, not in a user's hands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fake_camera.h"
#include "fake_engine.h"

namespace peer::replies {

// The play reply (4) for a camera played on the window, naming the viewer's media port. The
// mobile-stream flag follows the camera's function version (two equal nibbles of 4 and up: 1, of
// 0xAA and up: 2).
Bytes Play(uint8_t window, const CameraKnobs &camera, uint16_t media_port);

// A play the camera or the road refused (4; 81 for an SD-card playback start): the play reply's
// camera fields without a media port or clock, and the reason. The camera's LAN address is the
// one its port answer named, as on success.
Bytes PlayFailed(uint8_t window, const CameraKnobs &camera, uint8_t reason, uint8_t type = 4);

// The model lookup the engine reports at every play (224): window 0, "failed", and the camera's
// model where a reason would be.
Bytes Locate(uint8_t model_id);

// The start of an SD-card recording's playback (81): the window, result 0 and the media port the
// request named; or, when the camera refused it, the camera's result plus 18 as both the result
// and the reason.
Bytes PlaybackStart(uint8_t window, uint16_t media_port);
Bytes PlaybackStartFailed(uint8_t window, uint8_t camera_result);

// The SD-card recording's end (84) on its playback window.
Bytes FileFinished(uint8_t window);

// The window closed by the engine (242): the window alone.
Bytes WindowClosed(uint8_t window);

// A connection status the camera reported on its media channel (228): the window, result 0 and
// the camera's 32-byte status record.
Bytes ConnectionStatus(uint8_t window, std::span<const uint8_t> record);

// The stop reply (10).
Bytes Stop(uint8_t window);

// The talk-back answer (143): the microphone switched on (1) or off (0) for the window.
Bytes Microphone(uint8_t window, uint8_t on);

// The remote-motor notice (31) the engine sends when a window's camera allows (1) or refuses (0)
// moves, with the camera's model and moving speed. The window always leads.
Bytes MotorNotice(uint8_t window, uint8_t allowed, uint8_t model, uint8_t speed);

// The RS-485 settings notice (62) of a camera that reported its RS-485 settings unasked: the
// window leads, then the model, the RS-485 switch and whether the motor may move; a movable motor
// adds its speed, one "n-name" text per preset, the patrol stay time and codes 78 and 79.
struct Rs485Notice {
  uint8_t model = 0;
  uint8_t enabled = 0;
  uint8_t motor_controllable = 0;
  uint8_t speed = 0;
  std::vector<std::string> presets;
  uint8_t stay_time = 0;
  uint8_t code_78 = 0;
  uint8_t code_79 = 0;
};
Bytes Rs485SettingsNotice(uint8_t window, const Rs485Notice &n);

// The patrol settings a camera holds, as its patrol read answers them.
struct PatrolSettings {
  uint8_t stay_time = 0;
  uint8_t points = 0;  // bit n: point n + 1 ticked
  uint8_t speed = 0;
  std::array<std::array<uint8_t, 2>, 5> positions{};
};
// The patrol read's reply (36).
Bytes PatrolRead(uint8_t window, const PatrolSettings &settings);
// A patrol command's reply (34); setting a point (command 1) names the point's new position.
Bytes PatrolCommand(uint8_t window, uint8_t command, uint8_t point, std::array<uint8_t, 2> position = {});

// ---- Settings jobs ----
// The engine runs every settings read and write in its job window and names that window in the
// reply, whatever window the viewer's request named.
inline constexpr uint8_t kJobWindow = 7;

// A job that ended without settings to carry: a write the camera took (14, 42, 46), a camera's
// refusal, a job that never reached the camera (any job's reply type) or a refused any-settings
// write or read (the generic frame: window, result, and on failure the reason).
Bytes JobDone(uint8_t type);
Bytes JobFailed(uint8_t type, uint8_t reason);

// The video settings a camera holds, as the video read's reply (12) carries them. The optional
// values travel only when the camera marks them present.
struct VideoSettings {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bandwidth_index = 1;  // the rate's row in the engine's table (1 also for a rate off it)
  uint16_t bandwidth_kbps = 0;
  uint8_t frame_rate = 0;
  uint8_t microphone = 0;
  uint8_t auto_mode = 0;
  uint8_t place = 0;
  uint8_t frequency = 0;
  uint8_t led_mode = 0;
  uint8_t brightness = 5;  // the camera's 0 and values over 10 read as 5
  uint8_t motion = 0;
  uint8_t osd_enable = 0;
  uint8_t code_38 = 0;
  uint8_t model_id = 0;
  std::string code_39;  // not sent when empty
  uint8_t remote_motor_control = 0;
  uint8_t preference_enable = 0;  // 1 or 2 adds the preference
  uint8_t preference = 0;
  uint8_t flip_enable = 0;  // 1 adds the flip
  uint8_t flip = 0;
  uint8_t low_light_enable = 0;
  uint8_t low_light = 0;
  uint8_t color = 0;
  uint8_t sharpness_enable = 0;  // 1 adds the sharpness
  uint8_t sharpness = 0;
  uint8_t code_97 = 0;  // 1 adds code 98 and the present ones of 99 and 100
  uint8_t code_98 = 0;
  std::optional<uint8_t> code_99;
  std::optional<uint8_t> code_100;
};
Bytes VideoSettingsRead(const VideoSettings &s);

// The mobile-stream settings (44). A camera whose special byte (code 107) has two equal nibbles
// of 1 or 2 offers the mobile play stream; of 3 and up also code 194.
struct MobileSettings {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bandwidth_index = 1;  // the rate's row in the engine's mobile table (1 also off it)
  uint16_t bandwidth_kbps = 0;
  uint8_t frame_rate = 0;
  uint8_t microphone = 0;
  uint8_t auto_mode = 0;
  uint8_t code_66 = 0;
  uint8_t play_mobile_supported = 0;
  uint8_t code_194 = 0;
  uint8_t code_107 = 0;
};
Bytes MobileSettingsRead(const MobileSettings &s);

// The night-mode settings (40).
struct NightMode {
  uint8_t mode = 0;
  uint8_t start_hour = 0, start_min = 0, stop_hour = 0, stop_min = 0;
  uint8_t manual_on = 0;
  uint8_t current_state = 0;
  uint8_t numbers_supported = 0;  // 1 adds the lamp count
  uint8_t numbers = 0;
};
Bytes NightModeRead(const NightMode &s);

// The values of a generic settings reply, as the engine turns the camera's list into the
// viewer's variables: numbers as the camera sent them (big-endian), texts (and the camera's
// clock, MAC and access-point records, which become texts) with the length byte 8 whatever
// their length and a closing NUL, and a supported-types answer as one variable 164 per type.
class SettingsValues {
 public:
  SettingsValues &U32(uint8_t var, uint32_t value);
  SettingsValues &Text(uint8_t var, std::string_view text);
  SettingsValues &SupportedType(uint8_t type);
  // The temperature history (228): its 724-byte record, or one zero byte for a camera that has
  // none yet (any shorter record).
  SettingsValues &TemperatureHistory(std::span<const uint8_t> records = {});
  const Bytes &bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A generic settings reply (89, 95, 97, 101, 109, 117, 121, 127, 129, 139, 159 and the rest of
// the request type + 1 family): the job window, the camera ID, the result, the values, and the
// camera's WAN address and this host's. The camera's is 0.0.0.1 after a success the servers had no
// address for, 0.0.0.0 after a failure; this host's is 0.0.0.0 before the servers told it. A write
// the camera took carries back what it kept. `failed_reason`: a write the camera could not carry
// out, which still names its values.
Bytes SettingsReply(uint8_t type, std::string_view cam_id, const SettingsValues &values = {},
                    std::optional<uint8_t> failed_reason = {}, std::optional<uint32_t> camera_wan = {},
                    uint32_t my_wan = 0);

// ---- Firmware upgrade ----
// An upgrade runs in the window the request named plus 9, which its replies name.
inline constexpr uint8_t kUpgradeWindowOffset = 9;
// The camera's acceptance (26, status 0 accepted) and its progress (27, status and percentage),
// both naming the camera.
Bytes UpgradeAccepted(uint8_t request_window, std::string_view cam_id, uint8_t status);
Bytes UpgradeProgress(uint8_t request_window, std::string_view cam_id, uint8_t status, uint8_t percentage);

// ---- Search and status ----

// A camera's online status (20) as the engine reports it once the camera answered: one record
// "ID-status-model-function version-function usage-bits-firmware-configuration-client model",
// the seven function bits each as two hex digits padded with a space, the firmware six digits.
struct CameraStatus {
  std::string cam_id;
  bool online = true;
  uint8_t model_id = 0;
  uint8_t function_version = 0;
  uint8_t function_usage = 0;
  std::array<uint8_t, 7> function_bits{};
  uint32_t fw_version = 0;
  uint32_t config_version = 0;
  std::string client_model;
};
Bytes Status(const CameraStatus &s);

// One camera of a LAN search report: "ID-address-model name-web port-mode-model-function
// version-function usage-bits", the bits as in the status record. The engine keeps at most 20
// characters of a model name and reports mode 1 for a camera that answered with 0x77.
struct LanSearchEntry {
  std::string cam_id;
  std::string ip;
  std::string model_name = "N";
  uint16_t web_port = 80;
  uint8_t mode = 1;
  uint8_t model_id = 0;
  uint8_t function_version = 0;
  uint8_t function_usage = 0;
  std::array<uint8_t, 7> function_bits{};
};
std::string LanSearchRecord(const LanSearchEntry &e);
// The LAN search report (16): no window, the result (1: nobody answered), one record per camera.
Bytes LanSearch(const std::vector<std::string> &records);
// The record alone, for replies that carry several.
std::string StatusRecord(const CameraStatus &s);

}  // namespace peer::replies
