// The link's ports and time-out, every one a setting so tests run many viewers side by side.
#pragma once

#include <cstdint>
#include <string>

class Settings;

namespace ostrel::link {

struct LinkConfig {
  uint16_t viewer_port = 6038;     // replies and notices arrive here (127.0.0.1)
  uint16_t engine_port = 6037;     // requests go here: the port the engine actually bound
  // Where the receive thread forwards the shared model's replies: the port its listener holds
  // (0: none, and nothing is forwarded). The setting "reply_listener_port" is only the first port
  // that listener tries, so the application names the port it bound.
  uint16_t listener_port = 6039;
  uint16_t media_port_first = 40000;   // media ports are drawn from this range
  uint16_t media_port_last = 59999;
  uint32_t result_wait_ms = 5000;  // a result wait ends with -1 after this
  // How long a media socket the viewer has finished with stays bound when no stop answer tells
  // that the engine sends nothing more there (not a setting: the engine answers in milliseconds).
  uint32_t media_hold_ms = 2000;

  // From the settings; `engine_port` is the one the engine starter reports as bound (0: the
  // setting's), `listener_port` the one the shared model's listener holds (0: none).
  static LinkConfig FromSettings(const Settings &settings, uint16_t engine_port = 0, uint16_t listener_port = 0);
};

// The password cameras leave the factory with (the setting "camera_factory_password"): the one
// place the tiles, their alerts and the change-password dialog learn it from.
std::string CameraFactoryPassword();

}  // namespace ostrel::link
