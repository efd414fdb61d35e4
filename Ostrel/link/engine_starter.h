// Finds two free loopback ports and starts the in-process engine on them.
//
// The engine's probe only tests a port: the engine binds it for real and tells us the port it
// bound, which is the one the receive thread must send to. The viewer's port is held from its
// probe on and handed to the receive thread (takeViewerSocket): the engine takes requests from
// that port alone, so no other process may bind it in between.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// Probes 127.0.0.1 at *port, *port + 16, ... (five tries). 0 with *port set to the first free
// one; -1 when no socket could be opened; -2 when none was free. *port is unchanged on failure.
// A candidate above 65535 is never bound and counts as a failed try.
int FindAvailableUdpPort(uint16_t *port);
// The same probe, keeping the socket: its descriptor (bound at the new *port), or -1 / -2 as above.
int OpenAvailableUdpSocket(uint16_t *port);

// The ports the probe tries from `first`, in order (none above 65535).
std::vector<uint16_t> ProbeCandidates(uint16_t first);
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
  // otherwise error() says why and failedPort() names the port that could not be bound. No free
  // viewer port among the probe's candidates: the engine is not started.
  bool start();
  void stop();

  bool running() const { return running_; }
  // The viewer's port (the probe's choice) and the engine's (the port it reported bound).
  uint16_t viewerPort() const { return viewer_port_; }
  uint16_t enginePort() const { return engine_port_; }
  uint16_t failedPort() const { return failed_port_; }
  QString error() const { return error_; }
  // The socket bound at viewerPort() since the probe, for the receive thread to take over (the
  // caller then owns it); -1 once taken, or when the probe found no free port.
  int takeViewerSocket();

 private:
  bool running_ = false;
  int viewer_fd_ = -1;
  uint16_t viewer_port_ = 0;
  uint16_t engine_port_ = 0;
  uint16_t failed_port_ = 0;
  QString error_;
};
