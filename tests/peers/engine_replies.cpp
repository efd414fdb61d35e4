#include "engine_replies.h"

namespace peer::replies {

namespace {

// The local protocol's variables these replies carry.
enum : uint8_t {
  kWindow = 1,
  kCamId = 2,
  kMediaPort = 8,
  kResult = 9,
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
