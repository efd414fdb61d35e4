// Finds two free loopback ports and starts the in-process engine on them.
//
// The probe only tests a port: its socket is closed again at once and the port is bound for real
// by its owner, the engine (requests) and the receive thread (replies). The engine tells us the
// port it really bound, which is the one the receive thread must send to.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// Probes 127.0.0.1 at *port, *port + 16, ... (five tries). 0 with *port set to the first free
// one; -1 when no socket could be opened; -2 when none was free. *port is unchanged on failure.
// A candidate above 65535 is never bound and counts as a failed try.
int FindAvailableUdpPort(uint16_t *port);

// The ports the engine's own bind moves through when `first` is taken, in the order it tries them
// (none above 65535).
std::vector<uint16_t> EngineBindCandidates(uint16_t first);

inline constexpr int kPortProbeTries = 5;
inline constexpr int kPortProbeStep = 16;

class EngineStarter {
 public:
  EngineStarter() = default;
  ~EngineStarter();
  EngineStarter(const EngineStarter &) = delete;
  EngineStarter &operator=(const EngineStarter &) = delete;

  // Probes both ports from the settings' bases and starts the engine. True when it runs;
  // otherwise error() says why and failedPort() names the port that could not be bound.
  bool start();
  void stop();

  bool running() const { return running_; }
  // The viewer's port (the probe's choice) and the engine's (the port it reported bound).
  uint16_t viewerPort() const { return viewer_port_; }
  uint16_t enginePort() const { return engine_port_; }
  uint16_t failedPort() const { return failed_port_; }
  QString error() const { return error_; }

 private:
  bool running_ = false;
  uint16_t viewer_port_ = 0;
  uint16_t engine_port_ = 0;
  uint16_t failed_port_ = 0;
  QString error_;
};
