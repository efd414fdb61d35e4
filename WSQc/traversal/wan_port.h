// This host's public side as a camera will see it: the query that asks the rendezvous servers for
// the public address and port (GetWanInfo), the classification of the NAT in front of the host
// from STUN samples (GetNATType), and the prediction of the public port a channel's media socket
// will get, written into the port information of a channel opening.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"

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

// ---- The routers in front of this host ---------------------------------------------------------

// The router-mapping services' view (written by them, read by the channel opening): -1 unknown, 0 no, 1 yes.
extern std::atomic<int> nat_pmp_available;
extern std::atomic<uint8_t> behind_more_than_1_router;

// NAT type codes (g_nat_type, byte 27 of the port information).
enum NAT_TYPE_E : int {
  NAT_TYPE_UNKNOWN = -1,
  NAT_TYPE_UNDETERMINED = 0,
  NAT_TYPE_RISING = 1,
  NAT_TYPE_FALLING = 2,
  NAT_TYPE_CONE = 3,
  NAT_TYPE_SCATTERED = 4,
  NAT_TYPE_PORT_DEPENDENT = 5,
  NAT_TYPE_PORT_PRESERVING = 6,
  NAT_TYPE_PUBLIC = 10,
};

// ---- WAN information (opcodes 6, 7) -------------------------------------------------------------
//
//    0     1    2     3    4    5      6..25   26..27          answer: 6..9 public IP, 10..11 port
//  +-----+----+-----+----+----+------+-------+----------+
//  | key | 28 | seq |  6 |  1 | 0x88 |   0   |scrambling|
//  +-----+----+-----+----+----+------+-------+----------+
constexpr int kWanInfoReqLen = 28;
constexpr int kWanInfoAnswerMinLen = 14;

struct WAN_INFO_T {
  uint32_t ip;    // network order; 0 unknown
  uint16_t port;  // network order; 0 unknown
};

// Reads an unscrambled WAN-info answer: 0 valid (out filled), -1 short or null, -2 not an answer
// to sequence `seq` from a server (opcode, sender or sequence differ).
int wan_info_read(const void *data, size_t size, uint8_t seq, WAN_INFO_T *out);
int wan_info_request_write(void *buf, size_t size, uint8_t seq);

// ---- The public-address query --------------------------------------------------------------------
// A request to each listed server in turn, twice each, with a 500 ms wait after every send (at
// most three waits in all on a socket of its own). GetWanInfo runs one to its end; a channel
// opening starts one and lets the main loop step it on the loop's clock.
struct WanQuery {
  int fd = -1;
  bool own = false;  // fd is the query's own socket, closed when it ends
  uint8_t seq = 0;
  uint8_t request[kWanInfoReqLen] = {};
  uint32_t servers[3] = {};  // network order
  int server_count = 0;
  uint16_t port = 0;  // host order
  int next_server = 0;
  int next_attempt = 0;
  int waits = 0;
  bool waiting = false;  // a request is out and its wait has not passed
  uint64_t wait_until_ms = 0;
  bool found = false;
  int result = 0;
  WAN_INFO_T answer{};
};
// Sets a query up on `sock` (0: a socket of its own bound to localPort) and sends its first
// request. 0 when it runs (or ended at once: see WanQueryRunning); otherwise GetWanInfo's result
// for a query that could not start (nothing to finish).
int WanQueryStart(WanQuery *q, uint16_t localPort, int sock, int8_t force, uint64_t now_ms);
// Takes the answers waiting on the socket; once the current wait has passed, the next request.
void WanQueryStep(WanQuery *q, uint64_t now_ms);
inline bool WanQueryRunning(const WanQuery &q) { return q.waiting; }
// Ends a started query (its own socket closed) and, on an answer, learns the public address.
// GetWanInfo's result.
int WanQueryFinish(WanQuery *q, WAN_INFO_T *out);

// Fills wan_ip, wan_port, nat_type and port_step of the request from a router mapping or the NAT
// type. 0 done; -1 when type 1 needs the public port and the servers gave none; 1 when the public
// port must come from a server and `ask` now runs on mediaSock: step it, then
// FinishWanPortPrediction with the type this call saw.
int predict_wan_port_for_known_nat_type(SOCKFD_INFO_NAME *mediaSlot, P2P_PORT_INFO_FORMAT_T *request, int mediaSock,
                                        uint16_t localMediaPort, uint8_t noRouterMapping, WanQuery *ask);
// The prediction from a query's result `rv` and answer `w`, for NAT type `nat`. 0, or -1 (type 1
// without an answer).
int FinishWanPortPrediction(P2P_PORT_INFO_FORMAT_T *request, uint16_t localMediaPort, int nat, int rv,
                            const WAN_INFO_T &w);

// Asks the rendezvous servers for this host's public address and waits for the answer. Bounded:
// at most three 500 ms waits with its own socket, two per server with a given one. 0 ok; -1 no
// server port known (without force); -2 no socket; -41 bind failed; -42 send failed; -3 empty
// server or port entry; -4 time-out; -5 no usable answer.
int GetWanInfo(WAN_INFO_T *out, uint16_t localPort, int sock, int8_t force);

// Classifies this host's NAT: the code, -1 while another classification runs, -2 no socket.
int GetNATType();

// The classification step. `samples` holds three rows of n ports (row r at samples + r * n:
// main socket seen on stunPort, on stunPort + 1, test socket k); `testPorts` the n local ports of
// the test sockets (null: those of the last GetNATType). Writes nat_type, wan_port and port_step
// (host order) and returns the type; 0 when the samples show no pattern it can name.
int predict_the_cam_wan_port(P2P_PORT_INFO_FORMAT_T *out, int n, uint16_t stunPort, const uint16_t *samples,
                             uint16_t localMediaPort, const uint16_t *testPorts = nullptr);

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
