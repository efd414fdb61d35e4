// The STUN client: classic Binding Requests (RFC 3489) over UDP to the STUN servers, so the NAT
// classification can see how this host's router maps ports. Also the list of servers in use (the
// configured `stun_servers` setting, or a list a rendezvous server hands out) and the reader and
// writer of that list's request and answer.
//
// Sharing: the server list is written by the STUN-list thread and read by whichever thread runs a
// sampling pass; it lives behind its own mutex and readers take a copy. One sampling pass runs at
// a time (the NAT classification's running flag keeps it so).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/camera_datagram.h"  // STUN_SRV_LIST_REQ_OP, STUN_SRV_LIST_REP_OP

// ---- Binding Request, 20 bytes, network order ---------------------------------------------------
//
//    0      2      4                                   20
//  +------+------+-----------------------------------+
//  | type | len  |       transaction ID (16)         |     type 0x0001, len 0 (no attributes)
//  +------+------+-----------------------------------+
//
// Answers carry the same header, then attributes of type (2), length (2) and a value padded to a
// multiple of 4. Address attributes (MAPPED-ADDRESS 1, SOURCE-ADDRESS 4, CHANGED-ADDRESS 5,
// REFLECTED-FROM 11):
//
//    0    1        2      4
//  +----+--------+------+----------+
//  | 0  | family | port | IPv4 (4) |    family 1 = IPv4
//  +----+--------+------+----------+
constexpr int kStunHeaderLen = 20;
constexpr uint16_t kStunPort = 3478;
constexpr uint16_t kStunAltPort = 3479;

enum : uint16_t {
  STUN_BINDING_REQUEST = 0x0001,
  STUN_SHARED_SECRET_REQUEST = 0x0002,
  STUN_BINDING_RESPONSE = 0x0101,
  STUN_SHARED_SECRET_RESPONSE = 0x0102,
  STUN_BINDING_ERROR_RESPONSE = 0x0111,
  STUN_SHARED_SECRET_ERROR_RESPONSE = 0x0112,
};

enum : uint16_t {
  STUN_ATTR_MAPPED_ADDRESS = 0x0001,
  STUN_ATTR_SOURCE_ADDRESS = 0x0004,
  STUN_ATTR_CHANGED_ADDRESS = 0x0005,
  STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
  STUN_ATTR_ERROR_CODE = 0x0009,
  STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
  STUN_ATTR_REFLECTED_FROM = 0x000B,
};

struct UINT128 {
  uint8_t b[16];
};

struct STUN_HEADER_T {
  uint16_t msg_type;
  uint16_t msg_len;
  UINT128 id;
};

// One address attribute; port and address in host order.
struct STUN_ADDR_ATTR_T {
  bool present;
  uint16_t type;
  uint16_t len;
  uint8_t family;
  uint16_t port;
  uint32_t ip;
};

struct STUN_MSG_T {
  STUN_HEADER_T hdr;
  STUN_ADDR_ATTR_T mapped_address;
  STUN_ADDR_ATTR_T source_address;
  STUN_ADDR_ATTR_T changed_address;
  STUN_ADDR_ATTR_T reflected_from;
  bool has_error_code;
  uint16_t error_code;  // class * 100 + number
  bool has_unknown_attributes;
};

// Reads one datagram. 1 for a response (Binding, Shared Secret, or their errors); -1 for anything
// shorter than the header, of another type, whose length field disagrees with the datagram, or a
// request. A Binding Response's attributes are walked with their length rounded up to 4; an
// attribute running past the body ends the walk; an unknown mandatory attribute (top bit clear)
// ends it too. MESSAGE-INTEGRITY is opaque. Only what the walk reached is marked present.
int parse_stun_msg(const uint8_t *buf, int len, STUN_MSG_T *msg);

// Writes the 20-byte Binding Request. Returns 20, or -1 when size is too small.
int stun_binding_request_write(void *buf, size_t size, const UINT128 &id);

// Draws a transaction ID from the engine's random source. Always true.
bool get_rand128(UINT128 *id);

// ---- The server list -----------------------------------------------------------------------------

constexpr int kMaxStunSrv = 12;       // servers the list holds
constexpr int kMaxStunSampled = 10;   // servers one sampling pass asks
// One server: address (network order) and the port asked first (host order); the second request
// goes to that port + 1.
struct StunServer {
  uint32_t ip;
  uint16_t port;
};

// The sample array of the NAT classification: with n servers, [0, n) the main socket's mapped port
// as server k saw it through its first port, [n, 2n) through its second port, [2n, 3n) extra
// socket k's mapped port. Host order, 0 where no answer came.
extern uint16_t stun_wan_ports[3 * kMaxStunSampled];

// Makes the list ready for a pass: a rendezvous server's list stands while one is held (whatever
// its length); otherwise the `stun_servers` setting (host or host:port, comma-separated) is
// resolved again. An empty setting leaves the list empty: nothing is sent.
void get_ip_of_all_stun_servers();
// Replaces the list with a rendezvous server's `count` addresses (4 bytes each, network order, at
// most kMaxStunSrv taken) on port 3478. Returns the number stored. A count of 0 changes nothing.
int SetStunSrvIp(uint8_t count, const uint8_t *addrs);
// Copies the list (at most `capacity` entries) and returns the number of servers.
int CopyStunServers(StunServer *out, int capacity);
// True when the list in use came from a rendezvous server.
bool StunListFromRendezvous();
// Engine start: forget every list.
void ResetStunServers();

// Sends one Binding Request from `sock` to both ports of every server with an address; one
// transaction ID for all of them. Returns the number of requests sent.
int send_query_to_all_stun_servers(int sock);
// Sends one Binding Request (a fresh ID) from socks[k] to the first port of server k, for every k
// below both n and the server count. Returns the number sent.
int send_query_to_all_stun_servers_with_varying_local_port(const int *socks, int n);
// Collects the answers of the two sends above into `ports` (the stun_wan_ports layout) and *wan
// (the mapped address, network order). Only answers that carry the ID of their request and come
// from the server and port asked count; a response without MAPPED-ADDRESS gives no sample. Returns
// the number of servers in the pass (at most kMaxStunSampled); *answers gets the number of
// answers through the first port to `sock`. Ends when every answer is in or after 1,005 ms of
// silence.
int stun_get_all_wan_ports_in_fd(const int *socks, int n, int sock, uint16_t *ports, uint32_t *wan, int *answers);

// Offered beside the NAT classification's own pass, which does not use them. Each sends its own
// Binding Requests (a fresh transaction ID per socket), takes only answers that carry that ID and
// come from the server and port asked, and ends when every answer is in or after 1,005 ms of
// silence. They leave the classification's pass state alone, and resolve the configured servers
// first only while none is known (QueryDnsOfStunServer).
//
// One socket asks the first port of every server; ports[k] gets the port mapped as server k saw it
// (0 when it did not answer), *wan the first mapped address (network order, 0 when none). Returns
// the number of servers asked (at most min(capacity, kMaxStunSampled)).
int stun_get_all_wan_ports(int sock, uint16_t *ports, int capacity, uint32_t *wan);
// Socket k asks the first port of server k, for k below both n and the server count; ports[k] gets
// that socket's mapped port (0 when no answer). Returns the number of servers in the sampling
// (at most n and kMaxStunSampled).
int stun_get_all_wan_ports_with_varying_local_port(const int *socks, int n, uint16_t *ports);
// Resolves the configured servers only while no server is known (a list in use, from the setting or
// a rendezvous server, stays untouched). Returns the number of servers known afterwards.
int QueryDnsOfStunServer();

// The NAT classification's sampling step (its hook): refreshes the list, sends from the main and
// test sockets, collects, and copies the three groups into rows of `stride` entries.
int StunSampleForNatType(int mainSock, const int *testSocks, int testCount, uint16_t *samples, int stride,
                         int *answers3478);

// ---- STUN-list request (opcode 8) and answer (opcode 9) to a rendezvous server ------------------
//
//    0     1    2     3    4    5      6..51
//  +-----+----+-----+----+----+------+------+
//  | key | 52 | seq |  8 |  1 | 0x88 |  0   |     scrambled whole before sending
//  +-----+----+-----+----+----+------+------+
//
//  answer (unscrambled):  byte 3 = 9, byte 6 = count, from byte 7 count IPv4 addresses
constexpr int kStunListReqLen = 52;
constexpr int kStunListAnswerHeader = 7;

// Writes the request, not yet scrambled. 52, or -1 when size is too small.
int stun_list_request_write(void *buf, size_t size, uint8_t seq);
// Reads an unscrambled answer. 0 with *count addresses copied into addrs (network order, 4 bytes
// each, at most `capacity` of them); -1 short or null; -2 another opcode. The announced count is
// clamped to what the datagram holds, to kMaxStunSrv and to capacity.
int stun_list_answer_read(const uint8_t *data, size_t size, uint8_t *addrs, int capacity, int *count);
