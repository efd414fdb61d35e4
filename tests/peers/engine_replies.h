// The engine's replies and notices as the viewer's tests fake them, one builder per form. A test
// that stands a fake engine in for the real one answers with these, and the contract test
// (tests/wsqc/integration/engine_reply_contract_test.cpp) holds each builder to the bytes the
// real engine sends for the same request and camera answer: a builder that drifts from the engine
// fails there, not in a user's hands.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fake_camera.h"
#include "fake_engine.h"

namespace peer::replies {

// The play reply (4) for a camera played on the window, naming the viewer's media port.
Bytes Play(uint8_t window, const CameraKnobs &camera, uint16_t media_port);

// The stop reply (10).
Bytes Stop(uint8_t window);

// The talk-back answer (143): the microphone switched on (1) or off (0) for the window.
Bytes Microphone(uint8_t window, uint8_t on);

// The remote-motor notice (31) the engine sends when a window's camera allows (1) or refuses (0)
// moves, with the camera's model and moving speed.
Bytes MotorNotice(uint8_t window, uint8_t allowed, uint8_t model, uint8_t speed);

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

}  // namespace peer::replies
