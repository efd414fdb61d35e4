// Starts the in-process engine on the configured loopback ports and stops it when the application
// ends.
#pragma once

#include <QString>
#include <cstdint>

class EngineStarter {
 public:
  EngineStarter() = default;
  ~EngineStarter();
  EngineStarter(const EngineStarter &) = delete;
  EngineStarter &operator=(const EngineStarter &) = delete;

  // True when the engine runs; otherwise error() says why.
  bool start();
  void stop();

  bool running() const { return running_; }
  uint16_t viewerPort() const { return viewer_port_; }
  uint16_t enginePort() const { return engine_port_; }
  QString error() const { return error_; }

 private:
  bool running_ = false;
  uint16_t viewer_port_ = 0;
  uint16_t engine_port_ = 0;
  QString error_;
};
