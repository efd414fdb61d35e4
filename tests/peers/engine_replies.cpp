/*
 * Builds the byte strings the engine is expected to send its local client, each through an
 * EngineReplyWriter with a reply type and variables numbered by the enum below. Some variables are
 * added only under conditions on the inputs. The play replies share PlayHead, which mixes the
 * camera's knobs with a default-constructed CameraRegistration. SettingsValues gathers raw
 * variable bytes that SettingsReply splices in after its window, camera and result fields. The
 * record helpers build the dash-separated texts that Status and LanSearch carry.
 */
#include "engine_replies.h"

#include <arpa/inet.h>

#include <cstdio>

namespace peer::replies {

namespace {

// The local protocol's variables these replies carry.
enum : uint8_t {
  kWindow = 1,
  kCamId = 2,
  kMediaPort = 8,
  kResult = 9,
  kCameraTime = 17,
  kCurrentIp = 156,
  kPlayMobile = 193,
  kFwVersion = 196,
  kConfigVersion = 197,
  kClientModel = 198,
  kFunctionBits = 201,
  kModel = 40,
  kSpeed = 42,
  kMotorAllowed = 43,
  kStayTime = 44,
  kFirstPosition = 45,
  kCommand = 50,
  kPoints = 51,
  kAudioCommand = 177,
  kReason = 10,
  kWidth = 4,
  kHeight = 5,
  kBandwidth = 6,
  kFrameRate = 7,
  kStatusRecord = 16,
  kSearchRecord = 12,
  kCode66 = 66,
  kCode107 = 107,
  kCode194 = 194,
  kUpgradeStatus = 30,
  kUpgradePercentage = 31,
  kMicrophone = 18,
  kAutoMode = 19,
  kPlace = 22,
  kFrequency = 23,
  kLedMode = 24,
  kBrightness = 25,
  kMotion = 36,
  kOsd = 37,
  kCode38 = 38,
  kCode39 = 39,
  kRemoteMotor = 43,
  kPreferenceEnable = 52,
  kPreference = 53,
  kIrMode = 54,
  kIrCurrentState = 60,
  kFlipEnable = 61,
  kFlip = 62,
  kLowLightEnable = 63,
  kLowLight = 64,
  kColor = 65,
  kIrNumbersSupported = 84,
  kIrNumbers = 85,
  kSharpnessEnable = 86,
  kSharpness = 87,
  kCode97 = 97,
  kCode98 = 98,
  kCode99 = 99,
  kCode100 = 100,
  kBandwidthKbps = 101,
  kSupportedType = 164,
  kCameraWan = 200,
  kMyWan = 225,
  kTemperatureHistory = 228,
  kRs485Enable = 72,
  kRs485Preset = 77,
  kCode78 = 78,
  kCode79 = 79,
  kStatusRecords = 215,
};

// The length byte the engine gives every text it translates from a camera's list.
constexpr uint8_t kTranslatedText = 8;

// Most significant byte first, so 0x01020304 gives {1, 2, 3, 4}.
std::array<uint8_t, 4> Be32Bytes(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

std::string PositionText(const std::array<uint8_t, 2> &p) {
  return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + ")";
}

// The camera fields a play reply names whatever its outcome: the window, the model, the result,
// the camera, what the servers hold of it (the registration's defaults besides its knobs) and the
// LAN address of its port answer.
EngineReplyWriter PlayHead(uint8_t type, uint8_t window, const CameraKnobs &camera, bool failed) {
  // Default-constructed, so the firmware, function bits, config version and client model come from
  // its defaults and not from the knobs.
  const CameraRegistration reg;
  // The address is taken as network order and converted to host order so the shifts below yield
  // its bytes in dotted order.
  const uint32_t lan = ntohl(camera.media.ip);
  const std::array<uint8_t, 4> lan_bytes{static_cast<uint8_t>(lan >> 24), static_cast<uint8_t>(lan >> 16),
                                         static_cast<uint8_t>(lan >> 8), static_cast<uint8_t>(lan)};
  EngineReplyWriter w(type);
  w.U8(kWindow, window).U8(kModel, camera.model_id).U8(kResult, failed ? 1 : 0).Text(kCamId, camera.camera_id);
  w.Be32(kFwVersion, reg.fw_version).Block(kFunctionBits, reg.function_bits).Be32(kConfigVersion, reg.config_version);
  w.Text(kClientModel, std::string_view(reg.client_model_id.data(), reg.client_model_id.size()));
  w.Be32(kModel, camera.model_id).Block(kCurrentIp, lan_bytes);
  return w;
}

// The mobile-stream flag the camera's port answer sets from its function version.
uint8_t PlayMobileOf(uint8_t function_version) {
  // Both nibbles must match and the value must be at least 0x44: 0x55 gives 1, 0xBB gives 2, while
  // 0x54 (nibbles differ) and 0x33 (too low) give 0.
  if ((function_version >> 4) != (function_version & 0x0F) || function_version < 0x44) return 0;
  return function_version >= 0xAA ? 2 : 1;
}

}  // namespace

Bytes Play(uint8_t window, const CameraKnobs &camera, uint16_t media_port) {
  EngineReplyWriter w = PlayHead(4, window, camera, false);
  w.Be16(kMediaPort, media_port);
  // The camera's clock, when its first byte makes it one.
  const auto &t = camera.camera_time;
  // The clock parts are joined with dashes, so {7, 1, 2} becomes "7-1-2"; when the first part is
  // below 7 the variable is left out.
  if (t[0] >= 7) {
    std::string clock;
    for (size_t i = 0; i < t.size(); ++i) clock += (i ? "-" : "") + std::to_string(t[i]);
    w.Text(kCameraTime, clock);
  }
  return w.U8(kPlayMobile, PlayMobileOf(camera.function_version)).Finish();
}

Bytes PlayFailed(uint8_t window, const CameraKnobs &camera, uint8_t reason, uint8_t type) {
  EngineReplyWriter w = PlayHead(type, window, camera, true);
  return w.U8(kReason, reason).U8(kPlayMobile, PlayMobileOf(camera.function_version)).Finish();
}

Bytes Locate(uint8_t model_id) { return NormalReply(224, 0, 1, model_id); }

Bytes PlaybackStart(uint8_t window, uint16_t media_port) {
  return EngineReplyWriter(81).U8(kWindow, window).U8(kResult, 0).Be16(kMediaPort, media_port).Finish();
}

Bytes PlaybackStartFailed(uint8_t window, uint8_t camera_result) {
  // The engine's reasons for a camera's playback result start at 18.
  const uint8_t reason = static_cast<uint8_t>(camera_result + 18);
  return EngineReplyWriter(81).U8(kWindow, window).U8(kResult, reason).U8(kReason, reason).Finish();
}

Bytes FileFinished(uint8_t window) { return NormalReply(84, window, 0); }

Bytes WindowClosed(uint8_t window) { return EngineReplyWriter(242).U8(kWindow, window).Finish(); }

Bytes ConnectionStatus(uint8_t window, std::span<const uint8_t> record) {
  return EngineReplyWriter(228).U8(kWindow, window).U8(kResult, 0).Block(kStatusRecords, record).Finish();
}

Bytes Rs485SettingsNotice(uint8_t window, const Rs485Notice &n) {
  EngineReplyWriter w(62);
  w.U8(kWindow, window).U8(kModel, n.model).U8(kRs485Enable, n.enabled).U8(kMotorAllowed, n.motor_controllable);
  // Speed, presets, stay time and the two codes are sent only when the motor is controllable;
  // otherwise the reply stops after the allowed flag.
  if (n.motor_controllable != 0) {
    w.U8(kSpeed, n.speed);
    // Each preset is prefixed with its index, so a preset "door" at index 0 becomes "0-door".
    for (size_t i = 0; i < n.presets.size(); ++i) w.Text(kRs485Preset, std::to_string(i) + "-" + n.presets[i]);
    w.U8(kStayTime, n.stay_time).U8(kCode78, n.code_78).U8(kCode79, n.code_79);
  }
  return w.Finish();
}

Bytes Stop(uint8_t window) { return NormalReply(10, window, 0); }

Bytes JobDone(uint8_t type) { return NormalReply(type, kJobWindow, 0); }

Bytes JobFailed(uint8_t type, uint8_t reason) { return NormalReply(type, kJobWindow, 1, reason); }

Bytes VideoSettingsRead(const VideoSettings &s) {
  EngineReplyWriter w(12);
  w.U8(kWindow, kJobWindow).Be16(kWidth, s.width).Be16(kHeight, s.height).Be16(kBandwidth, s.bandwidth_index);
  w.Be16(kBandwidthKbps, s.bandwidth_kbps).U8(kFrameRate, s.frame_rate).U8(kMicrophone, s.microphone);
  w.U8(kAutoMode, s.auto_mode).U8(kPlace, s.place).U8(kFrequency, s.frequency).U8(kLedMode, s.led_mode);
  w.U8(kBrightness, s.brightness).U8(kMotion, s.motion).U8(kOsd, s.osd_enable).U8(kCode38, s.code_38);
  w.U8(kModel, s.model_id);
  if (!s.code_39.empty()) w.Text(kCode39, s.code_39);
  w.U8(kRemoteMotor, s.remote_motor_control).U8(kPreferenceEnable, s.preference_enable);
  // The preference value follows any nonzero enable, but flip and sharpness below need their
  // enable to be exactly 1.
  if (s.preference_enable != 0) w.U8(kPreference, s.preference);
  w.U8(kFlipEnable, s.flip_enable);
  if (s.flip_enable == 1) w.U8(kFlip, s.flip);
  w.U8(kLowLightEnable, s.low_light_enable).U8(kLowLight, s.low_light).U8(kColor, s.color);
  w.U8(kSharpnessEnable, s.sharpness_enable);
  if (s.sharpness_enable == 1) w.U8(kSharpness, s.sharpness);
  w.U8(kResult, 0).U8(kCode97, s.code_97);
  // Code 98 and the optional codes 99 and 100 appear only when code 97 is nonzero, and each
  // optional one only when it holds a value.
  if (s.code_97 != 0) {
    w.U8(kCode98, s.code_98);
    if (s.code_99) w.U8(kCode99, *s.code_99);
    if (s.code_100) w.U8(kCode100, *s.code_100);
  }
  return w.Finish();
}

Bytes MobileSettingsRead(const MobileSettings &s) {
  EngineReplyWriter w(44);
  w.U8(kWindow, kJobWindow).Be16(kWidth, s.width).Be16(kHeight, s.height).Be16(kBandwidth, s.bandwidth_index);
  w.Be16(kBandwidthKbps, s.bandwidth_kbps).U8(kFrameRate, s.frame_rate).U8(kMicrophone, s.microphone);
  w.U8(kAutoMode, s.auto_mode).U8(kCode66, s.code_66).U8(kResult, 0).U8(kPlayMobile, s.play_mobile_supported);
  return w.U8(kCode194, s.code_194).U8(kCode107, s.code_107).Finish();
}

Bytes NightModeRead(const NightMode &s) {
  EngineReplyWriter w(40);
  w.U8(kWindow, kJobWindow);
  const uint8_t schedule[] = {s.mode, s.start_hour, s.start_min, s.stop_hour, s.stop_min, s.manual_on};
  // The six schedule fields take consecutive variable numbers from kIrMode, so mode is 54 and
  // manual_on is 59, just before kIrCurrentState at 60.
  for (size_t i = 0; i < std::size(schedule); ++i) w.U8(static_cast<uint8_t>(kIrMode + i), schedule[i]);
  w.U8(kIrCurrentState, s.current_state).U8(kIrNumbersSupported, s.numbers_supported);
  if (s.numbers_supported != 0) w.U8(kIrNumbers, s.numbers);
  return w.U8(kResult, 0).Finish();
}

SettingsValues &SettingsValues::U32(uint8_t var, uint32_t value) {
  const auto b = Be32Bytes(value);
  // Each value is its variable number, a length byte of 4, then the big-endian bytes: 0x01020304
  // gives {var, 4, 1, 2, 3, 4}.
  bytes_.insert(bytes_.end(), {var, 4, b[0], b[1], b[2], b[3]});
  return *this;
}

SettingsValues &SettingsValues::Text(uint8_t var, std::string_view text) {
  // The length byte is kTranslatedText whatever the text's length, and the text is followed by a
  // terminating 0.
  bytes_.insert(bytes_.end(), {var, kTranslatedText});
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  return *this;
}

SettingsValues &SettingsValues::SupportedType(uint8_t type) {
  bytes_.insert(bytes_.end(), {kSupportedType, 1, type});
  return *this;
}

SettingsValues &SettingsValues::TemperatureHistory(std::span<const uint8_t> records) {
  constexpr size_t kRecordsSize = 724;
  bytes_.insert(bytes_.end(), {kTemperatureHistory, kTranslatedText});
  // Exactly the first 724 bytes are copied when that many are given, and extra bytes are dropped;
  // a shorter span yields a single 0 in place of the records.
  if (records.size() >= kRecordsSize)
    bytes_.insert(bytes_.end(), records.begin(), records.begin() + kRecordsSize);
  else
    bytes_.push_back(0);
  return *this;
}

Bytes SettingsReply(uint8_t type, std::string_view cam_id, const SettingsValues &values,
                    std::optional<uint8_t> failed_reason, std::optional<uint32_t> camera_wan, uint32_t my_wan) {
  EngineReplyWriter w(type);
  w.U8(kWindow, kJobWindow);
  // An empty camera ID leaves out the variable, and the reason follows only on failure.
  if (!cam_id.empty()) w.Text(kCamId, cam_id);
  w.U8(kResult, failed_reason ? 1 : 0);
  if (failed_reason) w.U8(kReason, *failed_reason);
  w.Raw(values.bytes());
  // Without a camera WAN, 0 is sent on failure and 1 on success; my_wan is always sent.
  return w.Block(kCameraWan, Be32Bytes(camera_wan.value_or(failed_reason ? 0 : 1))).Block(kMyWan, Be32Bytes(my_wan)).Finish();
}

Bytes UpgradeAccepted(uint8_t request_window, std::string_view cam_id, uint8_t status) {
  // The sum wraps modulo 256, so a request window near 255 can map to a low window number.
  return EngineReplyWriter(26)
      .U8(kWindow, static_cast<uint8_t>(request_window + kUpgradeWindowOffset))
      .Text(kCamId, cam_id)
      .U8(kUpgradeStatus, status)
      .Finish();
}

Bytes UpgradeProgress(uint8_t request_window, std::string_view cam_id, uint8_t status, uint8_t percentage) {
  return EngineReplyWriter(27)
      .U8(kWindow, static_cast<uint8_t>(request_window + kUpgradeWindowOffset))
      .Text(kCamId, cam_id)
      .U8(kUpgradeStatus, status)
      .U8(kUpgradePercentage, percentage)
      .Finish();
}

std::string BitsText(const std::array<uint8_t, 7> &function_bits) {
  std::string bits;
  for (uint8_t b : function_bits) {
    char two[3];
    // "%2x" pads with a space, not a zero, so 5 gives " 5" and 171 gives "ab"; seven bytes always
    // make 14 characters.
    std::snprintf(two, sizeof two, "%2x", b);
    bits += two;
  }
  return bits;
}

std::string StatusRecord(const CameraStatus &s) {
  const std::string bits = BitsText(s.function_bits);
  char record[128];
  // The camera ID is cut to nine characters and the firmware version is zero-padded to six digits;
  // snprintf cuts the whole record at 127 characters.
  std::snprintf(record, sizeof record, "%.9s-%s-%d-%d-%d-%s-%06u-%u-%s", s.cam_id.c_str(), s.online ? "1" : "0",
                s.model_id, s.function_version, s.function_usage, bits.c_str(), s.fw_version, s.config_version,
                s.client_model.c_str());
  return record;
}

Bytes Status(const CameraStatus &s) { return EngineReplyWriter(20).Text(kStatusRecord, StatusRecord(s)).Finish(); }

std::string LanSearchRecord(const LanSearchEntry &e) {
  // The model name is cut to 20 characters before all the fields are joined with dashes.
  return e.cam_id + "-" + e.ip + "-" + e.model_name.substr(0, 20) + "-" + std::to_string(e.web_port) + "-" +
         std::to_string(e.mode) + "-" + std::to_string(e.model_id) + "-" + std::to_string(e.function_version) + "-" +
         std::to_string(e.function_usage) + "-" + BitsText(e.function_bits);
}

Bytes LanSearch(const std::vector<std::string> &records) {
  EngineReplyWriter w(16);
  // An empty list sets result 1; otherwise each record becomes one search-record text.
  w.U8(kResult, records.empty() ? 1 : 0);
  for (const std::string &r : records) w.Text(kSearchRecord, r);
  return w.Finish();
}

Bytes Microphone(uint8_t window, uint8_t on) {
  return EngineReplyWriter(143).U8(kWindow, window).U8(kAudioCommand, on).Finish();
}

Bytes MotorNotice(uint8_t window, uint8_t allowed, uint8_t model, uint8_t speed) {
  return EngineReplyWriter(31).U8(kWindow, window).U8(kMotorAllowed, allowed).U8(kModel, model).U8(kSpeed, speed).Finish();
}

Bytes PatrolRead(uint8_t window, const PatrolSettings &s) {
  EngineReplyWriter w(36);
  w.U8(kWindow, window).U8(kPoints, s.points).U8(kStayTime, s.stay_time).U8(kSpeed, s.speed);
  // Positions go to consecutive variables from kFirstPosition as "(x,y)", so the third one is
  // variable 47.
  for (size_t n = 0; n < s.positions.size(); ++n)
    w.Text(static_cast<uint8_t>(kFirstPosition + n), PositionText(s.positions[n]));
  return w.Finish();
}

Bytes PatrolCommand(uint8_t window, uint8_t command, uint8_t point, std::array<uint8_t, 2> position) {
  EngineReplyWriter w(34);
  w.U8(kWindow, window).U8(kPoints, point).U8(kCommand, command);
  // The position is sent only for command 1, under variable 45 plus the point: point 2 gives 47,
  // and any point above 4 falls back to 45.
  if (command == 1) w.Text(static_cast<uint8_t>(kFirstPosition + (point > 4 ? 0 : point)), PositionText(position));
  return w.Finish();
}

}  // namespace peer::replies
