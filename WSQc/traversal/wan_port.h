// This host's public side as a camera will see it: the query that asks the rendezvous servers for
// the public address and port (GetWanInfo), the classification of the NAT in front of the host
// from STUN samples (GetNATType), and the prediction of the public port a channel's media socket
// will get, written into the port information of a channel opening.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/channel_open.h"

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

