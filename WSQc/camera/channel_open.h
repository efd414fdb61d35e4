// Opening a channel pair to a located camera: a server slot that trades port information with the
// rendezvous server holding the camera (or with the camera itself on the LAN) and a media slot
// that probes the chosen path with TRY. The public address, the NAT type and the port prediction
// the port information carries come from traversal/wan_port.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"
#include "traversal/wan_port.h"

// Our function-version byte; seeing it come back means the answer is our own request echoed.
constexpr uint8_t kOwnFunctionVersion = 0x33;
// The rendezvous servers' tunnel service.
constexpr uint16_t kTunnelServicePort = 8000;
constexpr int kMediaBindTries = 20;
constexpr int kServerBindTries = 20;


// ---- Engine-wide NAT and router state -----------------------------------------------------------

// The advertised and camera NAT codes of the last port-info answer (diagnostics only).
extern std::atomic<int> osr_nat_type;
extern std::atomic<int> cam_nat_type;

// ---- Channel opening (main thread) --------------------------------------------------------------

// Opens one channel pair of `window` and sends the port-info request. 0 sent, a tunnel started
// instead, or the opening waits for a server's answer about our public address (RunChannelOpenings
// goes on with it); -3 no free slot; -10 no socket, the camera is on no server usable over UDP, or
// no media slot; -11 all media binds failed or the WAN prediction failed.
int OpenP2PChannel(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const char *password, const uint8_t osrId[4],
                   int window, uint8_t channel, uint32_t camLanIp, uint8_t controlFirst, uint8_t noRouterMapping);

// One datagram on a server slot in STATE_PORT_INFO_REQ. 0 success; -1 wrong sender or sequence;
// -2 wrong OSR ID; -3 no window; -10 refusal (window closed, *windowOut set) or no media slot;
// -11 media slot already past STATE_TRY; -12 probe not sent; -13 short answer or a source that
// is neither the asked server or camera nor a configured server (dropped, nothing changed).
int ProcessPortInfo_Resp(MULTI_SOCKFD_NAME *table, int serverSlot, uint8_t *pkt, int len, sockaddr_in *from,
                         socklen_t fromLen, int *windowOut);

// Channel openings waiting for a server's answer about this host's public address: each step
// takes the answers that arrived and sends the next request once a wait has passed; an opening
// whose wait is over goes on from where it stopped (a failure then fails the play and closes the
// window, as a failed OpenP2PChannel does for its caller). Run on every pass of the main loop.
void RunChannelOpenings(uint64_t now_ms);
// Drops every waiting opening and closes the sockets they hold (the engine stops).
void AbandonChannelOpenings();

// The services a channel opening calls (HTTP tunnels, router mappings, STUN sampling) are reached
// through ChannelOpenHooks (traversal/wan_port.h).


// Walks the rendezvous servers from the window's p2pd_index and starts a tunnel on the first that
// takes it (channel `ch`, TCP 8000, relay request first). 0 started, -1 no server left.
int StartTunnelThroughServers(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const char *password, int window,
                              uint8_t ch);
