// The job path of a viewer request: the window that a camera exchange runs in is prepared
// (requester, fresh OSR ID, camera ID, the LAN address the engine already knows), and the play
// starts either straight at the camera or through a lookup on the rendezvous servers.
// Runs on the engine main thread, inside the handling of one request.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "lookup/lan_search.h"
#include "core/sock_table.h"

struct INTERNAL_MSG_CONTAINER_T;

// The LAN search list the job path consults lives with the search (lan_search.h).

// ---- Job state ----
// Set when the job being started is a mobile play (227), cleared by every other job.
extern uint8_t UsingPlayMobileOp;

// The window bits this path sets or tests (WIN_FLAG_*, WIN_MODE_*) live with the window (sock_table.h).

// ---- Calls into the camera side ----
// Everything the local-protocol code asks of the camera side goes through this one table, so the
// dispatcher and the job path can be driven without a camera. Defaults are the engine's own
// functions (kCameraCalls in viewer_jobs.cpp, put back by ResetCameraCalls); at run time only
// the main loop's network-services row sets CloseAllUpnpPort. A null entry is logged and skipped.
struct CameraCallTable {
  int (*ControlMsg2IPCGeneric)(int window, uint8_t opcode, uint8_t ch_type, uint8_t next_state,
                               const INTERNAL_MSG_CONTAINER_T *request);
  int (*ControlMsg2IPCOverMediaCH)(SOCKFD_INFO_NAME *slot, int window, uint8_t opcode, uint8_t next_state,
                                   const INTERNAL_MSG_CONTAINER_T *request);
  int (*LocateP2PdForCamID_NB)(const uint8_t camId[3], SOCKFD_INFO_NAME *slot, uint8_t job);
  int (*QueryModelID)(const uint8_t camId[3], SOCKFD_INFO_NAME *slot, uint8_t job, uint32_t lanIp);
  int (*OpenP2PChannel)(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const char *password,
                        const uint8_t osrId[4], int window, uint8_t channel, uint32_t camLanIp, uint8_t controlFirst,
                        uint8_t noRouterMapping);
  // Removes a window's router mappings; null while router mapping is not part of the build.
  void (*CloseAllUpnpPort)(int window);
};
CameraCallTable &CameraCalls();
void ResetCameraCalls();

// ---- The job path ----
// The job window of a request: 7 for a settings job, the request's window + 9 for an upgrade,
// else the request's window. -1 when that is outside the window table.
int JobWindowOf(const INTERNAL_MSG_CONTAINER_T &msg, bool settings_job);

// Step 1, window preparation of job window `window` (0-14) for an already converted camera ID.
// Returns the job's known LAN address (network order): the LAN search list's, else the
// request's, else 0.
uint32_t PrepareJobWindow(SOCKFD_INFO_NAME *listenSlot, const INTERNAL_MSG_CONTAINER_T &msg, const sockaddr_in &from,
                          const uint8_t camId[3], int window);

// The job of one request (play: 3, 227, 230). 0, or -1 when the camera ID does not convert: the
// request is then answered failed with ERR_CAMID_INVALID, and nothing is sent for it.
int StartViewerJob(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listenSlot, INTERNAL_MSG_CONTAINER_T *msg,
                   const sockaddr_in &from, bool settings_job);
