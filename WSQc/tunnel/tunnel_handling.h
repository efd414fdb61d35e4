// Tunnel channels on the engine thread: asking the tunnel thread for a tunnel (or a rendezvous
// server for a relay), the callbacks a tunnel-link slot runs when its tunnel reports, and the state
// machine that carries a tunnel channel from creation through the port query and the login to the
// confirmed play, its keep-alives, control answers and one-shot jobs.
//
// Packets built here (behind the 10-byte tunnel-thread header of tunnel.h unless said otherwise;
// camera packets follow camera_datagram.h, every unnamed byte 0):
//
//   creation 0xD0           50  header, HTTP_RELAY_FORMAT_T (op 0xD0, relay IP, relay port)
//   relay request 35, UDP   40  0 key, 1 = 40, 2 seq, 3 = 35, 4 = 1, 5 = 0x88, 6 = 0x11,
//                               7..9 camera ID, 10..13 OSR ID; scrambled, to a rendezvous server
//   relay request 35        50  header (magic 0x99, fc 1), the 40 bytes above unscrambled with
//                               14..17 / 18..19 the tunnel server's address and port
//   relay answer 36             5 sender 0x99, 6 function version, 7..9 camera ID (0: not held
//                               here), 10..13 OSR ID, 14..17 relay IPv4 (0: none), 18..19 port BE
//   connect tunnel 37       50  header (fc 1), 0 key, 1 = 40, 2 seq, 3 = 37, 4 = 1, 5 = 0x88,
//                               6 = 0x11, 7..9 camera ID, 10..13 OSR ID
//   connect answer 38           3 = 38, 7..9 camera ID, 10..13 OSR ID
//   port query 4            54  header, 0 key, 1 = 44, 2 seq, 3 = 4, 4 = 1, 5 = 0x88, 6..8 camera ID,
//                               27 = 9, 30..33 OSR ID, 38 = 0x11
//
// Answers arrive from the tunnel thread descrambled and without header. Every fixed-offset read
// checks the length first; a short answer is dropped with a log line. Engine main thread only.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "camera/p2p_msg.h"
#include "core/sock_table.h"

// A tunnel-link slot's callback, run when its tunnel reports (created, relay assigned or connected).
using TunnelCb = int (*)(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len, SOCKFD_INFO_NAME *slot);

// Callback kinds a caller outside this file names (TUNNEL_CB_REQUEST 1 and TUNNEL_CB_IPC_SETTINGS 2
// are channel_open.h's).
enum : int { TUNNEL_CB_ANY_SETTINGS = 3, TUNNEL_CB_CONNECT_TUNNEL = 4, TUNNEL_CB_PORT_QUERY = 5, TUNNEL_CB_NULL = 6 };
TunnelCb TunnelCallbackOfKind(int kind);

void SetSlotTunnelCallback(SOCKFD_INFO_NAME *slot, TunnelCb cb);
TunnelCb SlotTunnelCallback(const SOCKFD_INFO_NAME *slot);

// Claims a tunnel-link slot for `window` and sends the tunnel thread a creation (txOp 0xD0) or, on
// an existing tunnel, a port query (txOp 4). `osrId` null draws one; `serverIp` in network order.
// The new slot; the window's channel-1 tunnel slot when a tunnel is already under way; the relay
// request slot when the relay is asked for over UDP instead; null when refused or failed.
SOCKFD_INFO_NAME *OpenHttpTunnelChannle(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const uint8_t *osrId,
                                        const char *password, int window, uint8_t ch, uint32_t tunnelId, uint8_t txOp,
                                        uint8_t nextState, TunnelCb callback, uint32_t serverIp, uint16_t port,
                                        uint8_t srvMagic, uint8_t relayRequestFirst);
// The same with the callback named by kind (the form the channel opener and the scan use).
SOCKFD_INFO_NAME *OpenHttpTunnelChannleByKind(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3],
                                              const uint8_t *osrId, const char *password, int window, uint8_t ch,
                                              uint32_t tunnelId, uint8_t txOp, uint8_t nextState, int callback_kind,
                                              uint32_t serverIp, uint16_t port, uint8_t srvMagic,
                                              uint8_t relayRequestFirst);

// Asks one rendezvous server over UDP for a relay. The slot (state 150) or null. A zero camId3
// takes the window's camera ID; otherwise camId3 becomes the window's.
SOCKFD_INFO_NAME *RequestHttpRelayServer(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const uint8_t *osrId,
                                         const char *password, int window, uint32_t serverIp);

// A relay answer 36 that arrived over UDP. 0; -1 OSR ID mismatch; -2 no window; -3 connected over UDP
// and no tunnel; -4 sender not 0x99; -5 short answer.
int ProcessP2PdHttpRelaySrvAssignment(MULTI_SOCKFD_NAME *table, uint8_t *answer, unsigned len,
                                      SOCKFD_INFO_NAME *slot);

// The relay assignment (36) in state 150, as the camera message handler hands it over.
int OnRelayAssignment(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len);

int HttpTunnelRequestCallBack(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len, SOCKFD_INFO_NAME *slot);
int HttpTunnelEstablishedCallBack_ConnectTunnel(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len,
                                                SOCKFD_INFO_NAME *slot);
int HttpTunnelEstablishedCallBack_PortQuery(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len,
                                            SOCKFD_INFO_NAME *slot);
int HttpTunnelEstablishedCallBack_IPCsettings(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len,
                                              SOCKFD_INFO_NAME *slot);
int HttpTunnelEstablishedCallBack_AnySettings(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len,
                                              SOCKFD_INFO_NAME *slot);
int HttpTunnelNullCallBack(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len, SOCKFD_INFO_NAME *slot);

// Results of ProcessTunnelThreadPkt.
enum : int {
  TUNNEL_PKT_DONE = 0,
  TUNNEL_PKT_DROPPED = -1,   // no datagram, bad slot index, or shorter than what is read from it
  TUNNEL_PKT_SEND_FAILED = -4,
  TUNNEL_PKT_NO_WINDOW = -5,
  TUNNEL_PKT_NO_BINDING = -6,
  TUNNEL_PKT_FAILED = -55,   // failure step done
  TUNNEL_PKT_OTHER_OP = P2PMSG_OTHER_OP,  // not the expected opcode: the loop offers the next one
};
constexpr int kAnyOpcode = 252;

// One datagram from the tunnel thread for the slot at `slotIndex` in a tunnel state, offered with
// the opcode the state expects (252 takes any). A control message over media (marker
// 99 99 99 99) is read from behind its marker.
int ProcessTunnelThreadPkt(MULTI_SOCKFD_NAME *table, int slotIndex, uint8_t *dgram, int len, sockaddr_in *from,
                           socklen_t fromLen, int expectedOp);

// The resend and time-out scan's work on a due tunnel-link slot.
void TunnelSlotDue(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, uint64_t now_ms);
// An SD-card playback start through a tunnel waits before asking for the file list; once the wait
// is over the playback scan calls this (through the scan's hooks, which InstallTunnelHandling
// fills): true when the list command went out (or was dropped for a
// slot that changed hands) and the wait is over.
bool SendDueTunnelFileList(SOCKFD_INFO_NAME *slot);

// Answers that belong to subsystems built elsewhere (SD-card playback). Null until installed:
// InstallTunnelHandling (from Run's service table) puts the SD-card command sender in when no
// test did first. A missing owner is logged and its step skipped.
struct TunnelOwners {
  // SendPlaybackCMD2IPC: the SD-card playback command `command` for `file_name` with next state.
  int (*send_playback_cmd)(int window, uint8_t command, const char *file_name, uint8_t next_state) = nullptr;
};
TunnelOwners &TunnelOwnerHooks();

// Installs the tunnel entry points into the engine (slot release, channel opener, scan, camera
// message handler) and takes them out again.
void InstallTunnelHandling();
void UninstallTunnelHandling();

// The tunnel service as a row of the engine's services: Install puts the entry points in (a tunnel
// start is still refused while no tunnel thread serves); Run binds the thread's socket and serves
// until goDie or Stop; Stop ends a serving thread at once (the engine joins it).
void InstallTunnelService();
void RunTunnelService();
void StopTunnelService();
