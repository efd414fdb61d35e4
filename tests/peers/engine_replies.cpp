#include "engine_replies.h"

#include <arpa/inet.h>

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
};

std::string PositionText(const std::array<uint8_t, 2> &p) {
  return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + ")";
}

}  // namespace

Bytes Play(uint8_t window, const CameraKnobs &camera, uint16_t media_port) {
  // What the servers hold of the camera besides its knobs (the registration's defaults).
  const CameraRegistration reg;
  const uint32_t lan = ntohl(camera.media.ip);
  const std::array<uint8_t, 4> lan_bytes{static_cast<uint8_t>(lan >> 24), static_cast<uint8_t>(lan >> 16),
                                         static_cast<uint8_t>(lan >> 8), static_cast<uint8_t>(lan)};
  EngineReplyWriter w(4);
  w.U8(kWindow, window).U8(kModel, camera.model_id).U8(kResult, 0).Text(kCamId, camera.camera_id);
  w.Be32(kFwVersion, reg.fw_version).Block(kFunctionBits, reg.function_bits).Be32(kConfigVersion, reg.config_version);
  w.Text(kClientModel, std::string_view(reg.client_model_id.data(), reg.client_model_id.size()));
  w.Be32(kModel, camera.model_id).Block(kCurrentIp, lan_bytes).Be16(kMediaPort, media_port);
  // The camera's clock, when its first byte makes it one.
  const auto &t = camera.camera_time;
  if (t[0] >= 7) {
    std::string clock;
    for (size_t i = 0; i < t.size(); ++i) clock += (i ? "-" : "") + std::to_string(t[i]);
    w.Text(kCameraTime, clock);
  }
  return w.U8(kPlayMobile, 0).Finish();
}

Bytes Stop(uint8_t window) { return NormalReply(10, window, 0); }

Bytes Microphone(uint8_t window, uint8_t on) {
  return EngineReplyWriter(143).U8(kWindow, window).U8(kAudioCommand, on).Finish();
}

Bytes MotorNotice(uint8_t window, uint8_t allowed, uint8_t model, uint8_t speed) {
  return EngineReplyWriter(31).U8(kWindow, window).U8(kMotorAllowed, allowed).U8(kModel, model).U8(kSpeed, speed).Finish();
}

Bytes PatrolRead(uint8_t window, const PatrolSettings &s) {
  EngineReplyWriter w(36);
  w.U8(kWindow, window).U8(kPoints, s.points).U8(kStayTime, s.stay_time).U8(kSpeed, s.speed);
  for (size_t n = 0; n < s.positions.size(); ++n)
    w.Text(static_cast<uint8_t>(kFirstPosition + n), PositionText(s.positions[n]));
  return w.Finish();
}

Bytes PatrolCommand(uint8_t window, uint8_t command, uint8_t point, std::array<uint8_t, 2> position) {
  EngineReplyWriter w(34);
  w.U8(kWindow, window).U8(kPoints, point).U8(kCommand, command);
  if (command == 1) w.Text(static_cast<uint8_t>(kFirstPosition + (point > 4 ? 0 : point)), PositionText(position));
  return w.Finish();
}

}  // namespace peer::replies
