/*
 * Starts the engine once on the configured viewer and engine ports and remembers the engine port
 * it actually bound.
 */
#include "app/engine_starter.h"

#include "P2Pc.h"
#include "config.h"

EngineStarter::~EngineStarter() { stop(); }

bool EngineStarter::start() {
  // A second start while running changes nothing.
  if (running_) return true;
  Settings settings = CurrentSettings();
  viewer_port_ = settings.port("viewer_port");
  uint16_t wanted = settings.port("engine_port");
  uint16_t bound = 0;
  if (Run(viewer_port_, wanted, &bound) != 0) {
    error_ = QStringLiteral("The engine could not bind a loopback port (tried %1 to %2).")
                 .arg(wanted)
                 .arg(wanted + (kEngineBindTries - 1) * kEngineBindStep);
    return false;
  }
  // The bound port may differ from the wanted one.
  engine_port_ = bound;
  running_ = true;
  return true;
}

void EngineStarter::stop() {
  // After a failed start, stop(), and with it the destructor, never calls Stop().
  if (!running_) return;
  Stop();
  running_ = false;
}
