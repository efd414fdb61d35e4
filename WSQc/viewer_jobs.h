// The job path of a viewer request: the window that a camera exchange runs in is prepared
// (requester, fresh OSR ID, camera ID, the LAN address the engine already knows), and the play
// starts either straight at the camera or through a lookup on the rendezvous servers.
// Runs on the engine main thread, inside the handling of one request.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "sock_table.h"

struct INTERNAL_MSG_CONTAINER_T;

// ---- The LAN search list ----
// One camera that answered a LAN search. The list is written by the search and read by the job
// path, the request reader and the online check, possibly from different threads: every access
// goes through the functions below, which hold the list's lock.
struct AUTO_SEARCH_ENTRY_T {
  uint32_t ip;  // network order: where the answer came from
  uint8_t mode;  // 1 answer mode 0x77, 2 mode 0x88, 0 otherwise
  uint8_t cam_id[3];
  char model_name[20];
  char web_port[6];
  uint8_t model_id;
  uint8_t function_version;
  uint8_t function_usage;
  uint8_t function_bits[7];
  uint32_t fw_version;  // as received
  uint32_t config_version;
  char client_model_id[5];
};
constexpr size_t kAutoSearchListMax = 256;

// Empties the list.
void CleanAutoSearchList();
// Adds or refreshes (same camera ID) one entry. False when the list is full.
bool AddToAutoSearchList(const AUTO_SEARCH_ENTRY_T &entry);
// Number of cameras in the list.
size_t AutoSearchListSize();
// The camera's LAN address (network order), or 0 when the list does not hold it. On a hit fills
// model_id, function_version, function_usage, function_bits, fw_version, config_version and
// client_model_id of `out` and leaves its other fields.
uint32_t GetIPFromAutoSearchList(const uint8_t camId[3], CAMID_ON_P2PD_T *out);

// ---- Job state ----
// Set when the job being started is a mobile play (227), cleared by every other job.
extern uint8_t UsingPlayMobileOp;

// win_flags bits this path sets or tests.
constexpr uint8_t WIN_FLAG_PLAY_STARTED = 0x02;   // cleared for each play
constexpr uint8_t WIN_FLAG_PRE_SETUP = 0x10;      // the window holds a pre-setup connection
constexpr uint8_t WIN_FLAG_CHANNEL_TRY = 0x20;    // cleared before each channel opening or lookup
// win_mode bits.
constexpr uint8_t WIN_MODE_PB_TYPE0 = 0x01;
constexpr uint8_t WIN_MODE_PB_TYPE1 = 0x02;
constexpr uint8_t WIN_MODE_MOBILE = 0x04;

// ---- Calls into the camera side ----
// Everything the local-protocol code asks of the camera side goes through this one table, so the
// dispatcher and the job path can be driven without a camera. Defaults are the engine's own
// functions; a null entry (a service not in this build) is logged and skipped.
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

// The job of one request (play: 3, 227, 230). 0, or -1 when the camera ID does not convert.
int StartViewerJob(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listenSlot, INTERNAL_MSG_CONTAINER_T *msg,
                   const sockaddr_in &from, bool settings_job);
