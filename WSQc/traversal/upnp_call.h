// Router port mapping through UPnP, as the engine asks for it: every SOAP action runs on one
// worker, the UPnP request server, which owns the discovered gateway; engine threads ask it with a
// 60-byte record over loopback UDP and wait for the same record back with the result.
//
// Both ends are private to the engine: the server and the requester bind 127.0.0.1, the server
// acts only on whole records with the magic from the requester (127.0.0.1 at its port), and the
// requester takes answers only from the server's port (the viewer wakes the requester's port with
// a stray byte on every stop). Their settings name only the first port each tries: another user's
// engine may hold it. Each end announces the port it bound, and nothing is sent to an end that
// holds none.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The request record, 60 bytes, native byte order (both ends are in one process) -----------
//
//    0        4   5     6      7        8          12         16               56     57
//  +--------+---+-----+------+--------+----------+----------+----------------+------+-----+
//  | magic  | 0 | seq | code | result | ext port | int port | description 40 | prot |  0  |
//  +--------+---+-----+------+--------+----------+----------+----------------+------+-----+
//  magic 0x65432178 (on a little-endian host the wire shows 78 21 43 65); description
//  NUL-terminated; protocol 0 TCP, 1 UDP; the answer is the record with `result` set.
constexpr uint32_t kUpnpMagic = 0x65432178u;
constexpr int kUpnpRecordLen = 60;
constexpr int kUpnpDescriptionSize = 40;

enum : uint8_t { UPNP_CODE_INIT = 0, UPNP_CODE_LIST = 1, UPNP_CODE_ADD = 2, UPNP_CODE_DELETE = 3, UPNP_CODE_CLEAR = 4 };

struct UPNP_REQUEST_FORMAT_T {
  uint32_t magic;
  uint8_t zero;
  uint8_t seq;
  uint8_t code;
  uint8_t result;
  int32_t external_port;
  int32_t internal_port;
  char description[kUpnpDescriptionSize];
  uint8_t protocol;
  uint8_t pad[3];
};
static_assert(sizeof(UPNP_REQUEST_FORMAT_T) == kUpnpRecordLen, "the record travels as it lies in memory");

// Writes 60 bytes (unnamed bytes 0; the description cut to 39 characters and terminated).
// Returns 60, or -1 when size is too small.
int upnp_record_write(void *buf, size_t size, const UPNP_REQUEST_FORMAT_T *in);
// Reads a record: 0, with the description terminated; -1 not exactly 60 bytes or null; -2 no magic;
// -3 a code above 4.
int upnp_record_read(const void *data, size_t size, UPNP_REQUEST_FORMAT_T *out);

// ---- Requester (engine threads) ----------------------------------------------------------------

// Sends one record to the server's bound port and waits for its answer until the time-out passes
// (each wait at most 1 s, never past the deadline). The answer's result byte (0..255); -1 time-out;
// -2 after 20 waits without a matching answer; 0, with nothing sent, when no server holds a port or
// no request socket could be had. A time-out of 0 sends and returns 0 at once (a late answer falls
// to the next request's sequence check). The request socket is bound at its first request: at the
// `mapping_wake_port` setting, else at random ports above it, else at one the kernel chooses.
int upnpc_request(char code, int external_port, int internal_port, const char *description, int timeout_ms,
                  int protocol);
// Asks for a mapping of internal_port (external port in/out). 1 with *external_port mapped; else
// the last request's result. A refusal gets one more try with a random port in [P, 65534].
int upnpc_gw_add_port_mapping(int internal_port, int *external_port, const char *description, int protocol);
// Deletes a mapping; waits `timeout_ms` (0: no wait). Returns the request's result.
int upnpc_gw_del_port_mapping(int external_port, int protocol, int timeout_ms = 2000);
// Removes the router mapping of one external port (UDP), NAT-PMP and UPnP, without waiting for
// the server's answer.
void DeleteRouterMapping(uint16_t external_port);
// Removes a window's mappings (its media path's and its first four slots'), UPnP and NAT-PMP,
// without waiting for the server's answers.
void CloseAllUpnpPort(int window);

// The port the server holds now and the requester's (each 0 while it holds none): the only ports
// the engine's requests and the viewer's wake go to.
uint16_t UpnpServerPort();
uint16_t UpnpCallPort();
// True while a server holds its port and serves.
bool UpnpServerReady();
// The server's announcement of the port it bound (0: it holds none any more). The server thread
// makes it; a stand-in server in a test announces its own socket's port the same way.
void SetUpnpServerServing(uint16_t port);

// ---- Server (one thread) -----------------------------------------------------------------------

// Serves one record already read from `from_ip` (network order): checks it, runs its code on the
// gateway and fills `answer`. Returns 0 when an answer is due, -1 when the datagram is dropped.
int UpnpServeRecord(const uint8_t *data, size_t size, uint32_t from_ip, UPNP_REQUEST_FORMAT_T *answer);
// The server thread: binds 127.0.0.1 at the `upnp_server_port` setting (random ports after a
// failure, at last one the kernel chooses), announces the port, serves until goDie, then withdraws
// it and closes its socket and the requester's. Binding none, it says so and serves nothing.
void UpnpcThread();

// The gateway operations the server runs; tests install fakes through SetUpnpGatewayOps (the engine
// never does), null members take the real ones.
struct UpnpGatewayOps {
  int (*init)(const char *gateway) = nullptr;
  int (*list)() = nullptr;
  int (*add)(int external_port, int internal_port, const char *description, int protocol) = nullptr;
  int (*del)(int external_port, int protocol) = nullptr;
  int (*clear)(const char *description) = nullptr;
};
void SetUpnpGatewayOps(const UpnpGatewayOps &ops);

// Engine start: the requester's socket closed (its next request binds afresh from the setting),
// state unknown.
void ResetUpnpCallState();
// Closes the requester's socket (engine stop).
void CloseUpnpCallSocket();
