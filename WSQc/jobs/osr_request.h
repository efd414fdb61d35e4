// Viewer request intake and dispatch: every request datagram from 127.0.0.1 is read into an
// INTERNAL_MSG_CONTAINER_T and routed by its message type, on the engine main thread, one at a
// time. The routing is one table (kViewerRequestRows); a request type that belongs to another
// service becomes routable by adding its row.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"

struct INTERNAL_MSG_CONTAINER_T;

// What a request type does.
enum class ViewerAction : uint8_t {
  Nothing,       // taken and dropped (no-op, the remote debug console that is not built)
  Job,           // the job path: window preparation and the camera exchange
  CameraOp,      // a control operation on the window's open channel
  Stop,          // stop and close the window's channels
  Ping,          // answered at once with type 56, window 0
  MotorQuery,    // reports whether the window's camera may be moved (87)
  AudioCommand,  // talk-back on or off
  AudioData,     // 800 bytes of talk-back audio to the camera
  Close,         // the viewer ends the engine
  SdCard,        // SD-card work: a command on the window's open connection, else the job path;
                 // refused for a window that plays live and for a playback type beyond 0 and 1
  Rs485,         // RS-485 settings read or patrol write on the window's media channel
  Push,          // push-notification registration in window 7
  Settings,      // a settings, upgrade or generic settings job (window 7; an upgrade window + 9)
  AutoSearch,    // a LAN search reported to the requester, unless one is under way
  OnlineCheck,   // which of the listed cameras are online
  InternetCheck,  // asks the rendezvous servers in the background; "1" to the viewer's port on success
  ClosePreSetup,  // tears down the pre-setup windows 10-14
};

// One row of the routing table.
struct ViewerRequestRow {
  uint8_t type;
  ViewerAction action;
  uint8_t op;          // CameraOp: the camera operation
  uint8_t channel;     // CameraOp: channel type it goes on
  uint8_t next_state;  // CameraOp: the slot's state after it
  bool set_requester;  // the window's requester becomes this request's sender
  bool reply_at_once;  // answered with type + 1, success, whatever the camera does
  uint8_t win_lo;      // windows the request may name
  uint8_t win_hi;
};

// clang-format off
inline constexpr ViewerRequestRow kViewerRequestRows[] = {
  // type action                     op   ch next  requester reply  windows
  {1,   ViewerAction::Nothing,       0,   0, 0,    false,    false, 0,  255},
  {3,   ViewerAction::Job,           0,   0, 0,    false,    false, 0,  6},
  {5,   ViewerAction::CameraOp,      121, 1, 10,   false,    true,  0,  6},
  {7,   ViewerAction::CameraOp,      122, 1, 11,   false,    true,  0,  6},
  {9,   ViewerAction::Stop,          0,   0, 0,    false,    false, 0,  6},
  {21,  ViewerAction::CameraOp,      128, 2, 17,   true,     false, 0,  6},
  {32,  ViewerAction::CameraOp,      134, 1, 19,   false,    false, 0,  6},
  {33,  ViewerAction::CameraOp,      135, 1, 22,   true,     false, 0,  6},
  {35,  ViewerAction::CameraOp,      137, 1, 23,   true,     false, 0,  6},
  {53,  ViewerAction::SdCard,        0,   0, 0,    false,    false, 0,  6},
  {56,  ViewerAction::Ping,          0,   0, 0,    false,    false, 0,  255},
  {63,  ViewerAction::Rs485,         0,   0, 0,    false,    false, 0,  6},
  {67,  ViewerAction::Rs485,         0,   0, 0,    false,    false, 0,  6},
  {78,  ViewerAction::SdCard,        0,   0, 0,    false,    false, 0,  6},
  {80,  ViewerAction::SdCard,        0,   0, 0,    false,    false, 0,  6},
  {82,  ViewerAction::SdCard,        0,   0, 0,    false,    false, 0,  6},
  {85,  ViewerAction::SdCard,        0,   0, 0,    false,    false, 0,  6},
  {86,  ViewerAction::MotorQuery,    0,   0, 0,    false,    false, 0,  6},
  {135, ViewerAction::SdCard,        0,   0, 0,    false,    false, 0,  6},
  {136, ViewerAction::Push,          0,   0, 0,    false,    false, 0,  255},
  {137, ViewerAction::Push,          0,   0, 0,    false,    false, 0,  255},
  {142, ViewerAction::AudioCommand,  0,   0, 0,    false,    false, 0,  6},
  {144, ViewerAction::AudioData,     0,   0, 0,    false,    false, 0,  6},
  {156, ViewerAction::SdCard,        0,   0, 0,    false,    false, 0,  6},
  {164, ViewerAction::Push,          0,   0, 0,    false,    false, 0,  255},
  {166, ViewerAction::Push,          0,   0, 0,    false,    false, 0,  255},
  {167, ViewerAction::Push,          0,   0, 0,    false,    false, 0,  255},
  {227, ViewerAction::Job,           0,   0, 0,    false,    false, 0,  6},
  {230, ViewerAction::Job,           0,   0, 0,    false,    false, 10, 14},
  // One-shot settings jobs, the LAN search and the online check.
  {11,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {13,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {15,  ViewerAction::AutoSearch,    0,   0, 0,    false,    false, 0,  255},
  {19,  ViewerAction::OnlineCheck,   0,   0, 0,    false,    false, 0,  255},
  {25,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  5},
  {37,  ViewerAction::AutoSearch,    0,   0, 0,    false,    false, 0,  255},
  {38,  ViewerAction::OnlineCheck,   0,   0, 0,    false,    false, 0,  255},
  {39,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {41,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {43,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {45,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {88,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {90,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {92,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {94,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {96,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {98,  ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {100, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {102, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {104, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {106, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {108, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {110, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {112, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {114, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {116, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {118, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {120, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {122, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {124, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {126, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {128, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {130, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {132, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {138, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {140, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {146, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {148, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {150, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {152, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {158, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {160, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {162, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {245, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {247, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {253, ViewerAction::Settings,      0,   0, 0,    false,    false, 0,  255},
  {240, ViewerAction::Close,         0,   0, 0,    false,    false, 0,  255},
  {243, ViewerAction::Nothing,       0,   0, 0,    false,    false, 0,  255},
  {229, ViewerAction::InternetCheck, 0,   0, 0,    false,    false, 0,  255},
  {231, ViewerAction::ClosePreSetup, 0,   0, 0,    false,    false, 0,  255},
};
// clang-format on

// The row of a message type, or nullptr for a type the engine does not take.
const ViewerRequestRow *ViewerRequestRowOf(unsigned type);

// Set while the current request is a settings job (window 7); cleared on entry to every request.
extern uint8_t settings_req;

// The talk-back packet: bytes 0-9 the engine-to-tunnel header, 10-11 zero, 12-15 the marker
// 0x97654321 (native little-endian), 16-19 a packet counter (native order, incremented before
// each send), 20-819 the audio. A direct media channel gets bytes 12-819 (808), a tunnel-thread
// slot all 820.
constexpr size_t kTwoWayAudioLen = 820;
constexpr size_t kTwoWayAudioDirectOffset = 12;
constexpr size_t kTwoWayAudioDataOffset = 20;
constexpr uint32_t kTwoWayAudioMarker = 0x97654321u;
extern uint8_t twoWayAudio[kTwoWayAudioLen];

// Routes one decoded request. `listenSlot` is the slot it arrived on and `from` the viewer's
// socket; immediate replies go from that slot to that address. 0, or -1 when the container is
// missing or a job's camera ID does not convert.
int ProcessRxInternalMsg(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listenSlot, INTERNAL_MSG_CONTAINER_T *msg,
                         const uint8_t *datagram, int length, const sockaddr_in *from);

// The main loop's entry for a datagram from 127.0.0.1 on the request listener: reads it, routes
// it, dumps it (masked) under LOG_PKT_DUMP and releases the container.
void ProcessViewerRequest(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listener, const uint8_t *pkt, int len,
                          const sockaddr_in *src);

// The viewer's close request ends the engine. The engine thread only answers it and asks its
// host, through this callback, to stop the engine (Stop() joins the engine threads, so it must
// not run on one of them) and to end with the status given (240). Without a callback the main
// loop is ended and the host's Stop() finishes the job. Later requests are dropped.
constexpr int kEngineCloseExitStatus = 240;
using EngineShutdownCallback = void (*)(int status);
void SetEngineShutdownCallback(EngineShutdownCallback callback);
// goDie bit: the engine was asked to close and takes no more requests (cleared by Run).
constexpr uint8_t kGoDieClosing = 0x02;
