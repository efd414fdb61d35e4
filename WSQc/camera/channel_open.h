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

// Our function-version byte; seeing it come back means the answer is our own request echoed.
constexpr uint8_t kOwnFunctionVersion = 0x33;
// Where a camera with a known LAN address takes port information and model queries (setting
// camera_lan_port).
constexpr uint16_t kDefaultCameraLanPort = 11110;
// The rendezvous servers' tunnel service.
constexpr uint16_t kTunnelServicePort = 8000;
constexpr int kMediaBindTries = 20;
constexpr int kServerBindTries = 20;

// ---- Port information (opcodes 4, 5, refusal 21), 44 bytes, scrambled whole ---------------------
//
//    0     1    2     3    4    5       6..8    9..12   13..14  15..18  19..20  21..26  27
//  +-----+----+-----+----+----+------+-------+-------+-------+-------+-------+-------+-----+
//  | key | 44 | seq | op | 1  |sender| cam ID| LAN IP|LANport| WAN IP|WANport|   0   | NAT |
//  +-----+----+-----+----+----+------+-------+-------+-------+-------+-------+-------+-----+
//    28..29     30..33    34..37   38     39..41   42..43
//  +---------+---------+--------+------+--------+-----------+
//  |port step| OSR ID  |   0    |  fv  |   0    | scrambling|
//  +---------+---------+--------+------+--------+-----------+
//  Request: our LAN/WAN fields, sender 0x88, fv 0x33. Answer: the camera's, sender 0x99 or 0x77.
//  Multi-byte values big-endian on the wire.
constexpr int kPortInfoLen = 44;
// An answer must reach the function-version byte; a refusal at least the OSR ID.
constexpr int kPortInfoAnswerMinLen = 41;
constexpr int kPortInfoRefusalMinLen = 36;

struct P2P_PORT_INFO_FORMAT_T {
  uint8_t key;
  uint8_t len;
  uint8_t seq;
  uint8_t op;
  uint8_t version;
  uint8_t sender;
  uint8_t cam_id[3];
  uint32_t lan_ip;  // network order
  uint16_t lan_port;  // host order
  uint32_t wan_ip;  // network order
  uint16_t wan_port;  // host order
  uint8_t nat_type;
  uint16_t port_step;  // host order
  uint8_t osr_id[4];
  uint8_t function_version;
};

// Reads an unscrambled port-information datagram. -1 when shorter than kPortInfoRefusalMinLen
// (or a null argument); -2 when it is an answer (op 5) shorter than kPortInfoAnswerMinLen.
int port_info_read(const void *data, size_t size, P2P_PORT_INFO_FORMAT_T *out);
// Writes 44 bytes (unnamed bytes 0, not scrambled). Returns 44, or -1 when size is too small.
int port_info_write(void *buf, size_t size, const P2P_PORT_INFO_FORMAT_T *in);

// ---- Engine-wide NAT and router state -----------------------------------------------------------

// The router-mapping services' view (written by them, read here): -1 unknown, 0 no, 1 yes.
extern std::atomic<int> nat_pmp_available;
extern std::atomic<uint8_t> behind_more_than_1_router;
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

// ---- Services owned by other subsystems ---------------------------------------------------------
// HTTP tunnels, router port mappings and STUN sampling belong to their own subsystems, which
// install their entry points when they start. Without them a tunnel start fails (the caller takes
// its "no server left" road), no mapping is made and GetNATType classifies 0.
// Filled by InstallTunnelHandling (OpenHttpTunnelChannle) and InstallNetworkServices (the router
// mappings and STUN sampling), both run from Run's service table before any engine thread starts.
struct ChannelOpenHooks {
  // Returns the tunnel slot, or null when refused or failed.
  SOCKFD_INFO_NAME *(*OpenHttpTunnelChannle)(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3],
                                              const uint8_t *osrId, const char *password, int window, uint8_t ch,
                                              uint32_t tunnelId, uint8_t txOp, uint8_t nextState, int callback_kind,
                                              uint32_t serverIp, uint16_t port, uint8_t srvMagic,
                                              uint8_t relayRequestFirst) = nullptr;
  // External port of a NAT-PMP mapping of localPort, 0 when none.
  uint16_t (*natPmpPortmapping)(int protocol, uint16_t localPort) = nullptr;
  // >0 mapped (*external set), <0 failed, 0 nothing done.
  int (*upnpc_gw_add_port_mapping)(uint16_t localPort, uint16_t *external, const char *description,
                                   int protocol) = nullptr;
  // Fills up to 10 samples per row (rows of `stride`) for the main socket and the test sockets;
  // returns the number of STUN servers n and the count of answers on port 3478.
  int (*stun_get_all_wan_ports)(int mainSock, const int *testSocks, int testCount, uint16_t *samples, int stride,
                                int *answers3478) = nullptr;
};
// Which callback a tunnel start names (the tunnel subsystem maps them to its functions).
enum TunnelCallbackKind : int { TUNNEL_CB_REQUEST = 1, TUNNEL_CB_IPC_SETTINGS = 2 };
void SetChannelOpenHooks(const ChannelOpenHooks &hooks);
const ChannelOpenHooks &GetChannelOpenHooks();

// Walks the rendezvous servers from the window's p2pd_index and starts a tunnel on the first that
// takes it (channel `ch`, TCP 8000, relay request first). 0 started, -1 no server left.
int StartTunnelThroughServers(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const char *password, int window,
                              uint8_t ch);
