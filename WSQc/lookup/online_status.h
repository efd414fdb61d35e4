// The viewer's question "which of my cameras are online" (requests 19 and 38). Cameras the LAN
// search list holds are answered at once, while the request is read; the others go on a check
// list that one joinable thread works through: it asks the rendezvous servers about each camera
// over UDP (the blocking lookup), or, when UDP to the servers does not work or found nothing, over
// an HTTP tunnel to each server in turn. A camera a server holds with a fresh registration (40 s
// or younger) is reported online (20 with "1") the moment it is found; the rest are reported
// offline (20 with "0") at the end, and 145 closes the check.
//
// Sharing: the list is handed to the thread when it starts; the busy flag and the stop request
// are atomics; the thread reads the server table through its atomics and sends only whole
// datagrams on the engine's reply socket. The engine's Stop asks the thread to end (it looks
// between cameras) and joins it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "traversal/wan_port.h"
#include "core/sock_table.h"

struct INTERNAL_MSG_CONTAINER_T;

using CheckCamId = std::array<uint8_t, 3>;

// Set while a check runs; a request meanwhile answers its LAN cameras and queues nothing.
extern std::atomic<bool> LocateCamIDThread_busy;

constexpr unsigned WSQ_MSG_CAMID_CHECK_DONE = 145;
// Tunnel service of the servers the check asks when UDP does not work.
constexpr uint16_t kOnlineCheckTunnelPort = 80;
// How long one tunnel lookup waits for its answer.
constexpr uint64_t kTunnelLookupWaitMs = 2000;

// Requests 19 and 38 (the IDs the request reader collected): LAN cameras get "1" at once, the
// rest are queued unless a check runs, and a check starts when anything was queued. Main thread.
void ProcessOnlineStatusRequest(const INTERNAL_MSG_CONTAINER_T &msg);

// Queues one camera on a check list (one entry per request occurrence).
void AddCamID2CheckList(std::vector<CheckCamId> &list, const uint8_t camId[3]);
// Empties the list; with `report`, each camera on it is reported offline first. -1 for a null list.
int RemoveAllCamIDFromList(std::vector<CheckCamId> *list, bool report);

// Starts the check thread on `list` (sets the busy flag). False when a check runs already or the
// list is empty (nothing starts and nothing is sent).
bool StartOnlineStatusCheck(std::vector<CheckCamId> list);
// The check itself; the thread's body. Returns 0.
int UpdateCamIDOnlineStatusThread(std::vector<CheckCamId> list);
// Asks a running check to end and joins it; nothing is reported for the cameras left. Safe to call
// when none runs. The engine's Stop calls it.
void StopOnlineStatusCheck();
// Joins a check that has ended (tests wait for the whole check with it).
void JoinOnlineStatusCheck();

// ---- Lookup through a tunnel -------------------------------------------------------------------
// The lookup request of the UDP lookup (60 bytes), with the 4-byte client ID at 20-23, written as
// one data request; the first answer that descrambles and names this camera is taken.
constexpr size_t kTunnelLookupClientIdPos = 20;

// Reads one scrambled answer from a tunnel (`wire`, `len` bytes; the bytes are not changed).
// 0 registered within 40 s (out filled: nat_type, model_id, upnp, function_version; usage 0), -99
// registered longer ago, -78 not registered on this server, 1 an answer about another camera
// (skipped), -1 a datagram that does not descramble or is too short (skipped).
int tunnel_lookup_answer_read(const uint8_t *wire, size_t len, const uint8_t camId[3], CAMID_ON_P2PD_T *out);
// Writes the request (scrambled, 60 bytes). Returns 60 or -1.
int tunnel_lookup_request_write(uint8_t *buf, size_t size, const uint8_t camId[3], const uint8_t clientId[4]);

// The tunnel service the check drives itself. Installed by InstallTunnelHandling (from Run's
// service table, before any engine thread starts); without it no tunnel opens and the tunnel
// passes find nothing.
struct OnlineTunnelOps {
  // Opens a tunnel to a server (network-order address, TCP port) that the tunnel thread leaves
  // alone; an opaque handle, null when it does not open.
  void *(*open)(uint32_t server_ip, uint16_t port) = nullptr;
  // Writes one data request: 1 written whole, anything else failed.
  int (*write)(void *tunnel, const uint8_t *data, size_t len) = nullptr;
  // One data request read into buf: its length (> 0), 0 nothing complete yet, < 0 the tunnel ended.
  int (*read)(void *tunnel, uint8_t *buf, size_t size) = nullptr;
  void (*release)(void *tunnel, const char *reason) = nullptr;
};
void SetOnlineTunnelOps(const OnlineTunnelOps &ops);
OnlineTunnelOps GetOnlineTunnelOps();

// 0, -99, -78 as tunnel_lookup_answer_read; -99 also when the tunnel failed; -3 no answer in time.
int LocateP2PdForSpecificCamIDThruHttpTunnel(void *tunnel, const uint8_t camId[3], CAMID_ON_P2PD_T *out,
                                            const uint8_t clientId[4], const char *serverText);

// ---- Test seams ---------------------------------------------------------------------------------
struct OnlineCheckSeams {
  // The UDP lookup and the public-address query; the engine's by default.
  int (*locate)(const uint8_t camId[3], CAMID_ON_P2PD_T *out, bool flag, int sock, char useNames) = nullptr;
  int (*get_wan_info)(WAN_INFO_T *out, uint16_t localPort, int sock, int8_t force) = nullptr;
};
OnlineCheckSeams &OnlineCheckTestSeams();
