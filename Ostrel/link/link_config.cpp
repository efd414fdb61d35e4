/*
 * Builds the link's configuration from the settings. A port setting of 0 keeps the built-in port,
 * the engine port the caller passes wins over its setting, and a bad media range or wait time is
 * logged and replaced by the default.
 */
#include "link_config.h"

#include <charconv>
#include <string>

#include "base/config.h"
#include "link_state.h"

namespace ostrel::link {

namespace {

uint16_t PortOr(const Settings &s, const char *key, uint16_t fallback) {
  uint16_t p = s.port(key);
  return p != 0 ? p : fallback;
}

}  // namespace

LinkConfig LinkConfig::FromSettings(const Settings &settings, uint16_t engine_port, uint16_t listener_port) {
  LinkConfig c;
  c.viewer_port = PortOr(settings, "viewer_port", c.viewer_port);
  // A nonzero `engine_port` from the caller is used as is; only 0 falls back to the setting, then
  // to 6037.
  c.engine_port = engine_port != 0 ? engine_port : PortOr(settings, "engine_port", c.engine_port);
  // Never the setting itself: another user's process may hold that port.
  c.listener_port = listener_port;
  uint16_t first = PortOr(settings, "media_port_first", c.media_port_first);
  uint16_t last = PortOr(settings, "media_port_last", c.media_port_last);
  // Equal ends make a one-port range; a reversed pair such as 50000-40000 keeps 40000-59999.
  if (first <= last) {
    c.media_port_first = first;
    c.media_port_last = last;
  } else {
    print_log1("\n media port range %u-%u is empty; %u-%u used\n", first, last, c.media_port_first,
               c.media_port_last);
  }
  std::string ms = settings.text("result_wait_ms");
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
  // Only whole digit text from 1 to 600000 counts. "5s" parses 5 but leaves text over, and "0"
  // fails the bound: both keep 5000 and are logged. Empty text keeps it silently.
  if (!ms.empty() && ec == std::errc() && end == ms.data() + ms.size() && value > 0 && value <= 600000) {
    c.result_wait_ms = value;
  } else if (!ms.empty()) {
    print_log1("\n result_wait_ms \"%s\" is not a number of milliseconds; %u used\n", ms.c_str(), c.result_wait_ms);
  }
  return c;
}

std::string CameraFactoryPassword() { return CurrentSettings().text("camera_factory_password"); }

}  // namespace ostrel::link
