// The engine's start, stop and main loop: one thread reads every socket slot and hands each
// datagram to the handler chosen by the slot's role, socket type and state. The top of the engine:
// the one place that knows every stage (its handlers, its services, its time-driven work).
#pragma once

#include <cstdint>

#include "core/P2Pc.h"

constexpr int kLoopWaitMs = 10;

// Starts the engine: resets its globals, binds the request listener on 127.0.0.1 (the engine port,
// moving by 100 on each failed bind) before returning, and starts the engine threads.
// 0 < viewerPort/enginePort: use them; a zero port keeps both defaults.
// Returns 0, or -10 after 11 failed binds (the engine is then not running).
// `bound_port` receives the engine port actually bound.
int Run(uint16_t viewerPort, uint16_t enginePort, uint16_t *bound_port = nullptr);

// Ends the main loop and every engine thread, joins them and closes every engine socket.
void Stop();

// True while Run has started the engine and Stop has not ended it.
bool EngineRunning();

// Test seams. With `start_threads` false Run binds and prepares everything but starts no thread;
// the test then drives the loop one pass at a time with P2PcLoopPass.
struct EngineRunOptions {
  bool start_main_thread = true;
  bool start_service_threads = true;
};
int RunWithOptions(uint16_t viewerPort, uint16_t enginePort, const EngineRunOptions &options,
                   uint16_t *bound_port = nullptr);
// One pass of the main loop: time-driven work, a wait of at most `wait_ms`, then one datagram from
// each ready slot. Returns the number of datagrams handled.
int P2PcLoopPass(int wait_ms = kLoopWaitMs);

void reInitGlobalVariables();
int StartP2Pc(void *arg);

// A service beside the main loop (router mapping, network watch, tunnels, ...), one row each in
// the table kEngineServices of main_loop.cpp. Run calls every row's `install` before any engine
// thread starts (hooks into the engine go there); when service threads are wanted it starts each `thread`
// on an engine thread of its own, in table order, after the request listener is bound. Stop sets
// goDie, calls every `stop` (wake what sleeps, join what the service started itself) and joins the
// threads. A thread must return soon after goDie is set. Any member may be null.
struct EngineService {
  const char *name;
  void (*install)();
  void (*thread)();
  void (*stop)();
};

// Restores the handlers this build provides.
void ResetHandlers();

// The first row of the service table: InstallNetworkServices, then the network services' entries
// in the tables of the stages above them (the job path's window close removes the window's router
// mappings; a camera that closes a channel itself takes that channel's mapping with it).
void InstallNetworkServicesWithEntries();

// How the loop routes a state: one row per state that has a handler.
enum class StateRoute : uint8_t {
  None,          // no handler: "Unknown sock state"
  Ignore,        // datagram dropped silently
  P2PMsg,        // camera message handler, expected opcodes in order
  Tunnel,        // tunnel handler, expected opcodes in order
  LocateReply,
  PortInfo,
  TryGate,       // TRY answer, only after port information arrived for the window
  QueryModel,
  PNS,           // push servers' answers (sender 0x55 only)
  CameraData,
  FileNames,
  RecvFile,
  Playback,      // SD-card playback packets, expected opcode or 0
  PlayStorage,   // SD-card playback start confirmation (prints the opcode taken)
  PreSetup,      // pre-setup confirmation (prints the opcode taken)
};
struct StateRow {
  uint8_t state;
  StateRoute route;
  uint8_t expected[4];  // 0-terminated
  bool no_descramble;
};
// The row of a state; a row with StateRoute::None when the state has no handler.
const StateRow &StateRouteOf(uint8_t state);
