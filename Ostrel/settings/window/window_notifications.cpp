/*
 * Hands out the single sender, created on first call and kept afterwards.
 */
#include "settings/window/window_notifications.h"

namespace ostrel::settings::window {

WindowNotifications &WindowNotifications::instance() {
  static WindowNotifications *sender = new WindowNotifications;
  return *sender;
}

}  // namespace ostrel::settings::window
