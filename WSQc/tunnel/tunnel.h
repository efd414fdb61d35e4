// The tunnel thread: the one owner of every HTTP tunnel. The engine thread never touches a tunnel
// connection; it sends loopback datagrams to this thread's port on 127.0.0.1, each a 10-byte header
// and a carried camera packet. The thread scrambles the packet and writes it into the tunnel the
// header names, and sends what comes out of a tunnel, descrambled and without header, back to the
// engine slot of that channel.
//
// Engine-to-thread datagram:
//
//     0..3          4      5     6         7     8           9     10 ..
//  +-------------+------+------+---------+-----+-----------+-----+------------------+
//  | tunnel_id   | 0x22 |  op  | ch_type |  0  | srv_magic | fc  | carried packet   |
//  | (little-end)|      |      |  1 / 2  |     | 0x99/0xAA |     |                  |
//  +-------------+------+------+---------+-----+-----------+-----+------------------+
//  op: 0xD0 create (carries HTTP_RELAY_FORMAT_T, 50 bytes in all), 0xD5 plain data, 0xD7 talk-back
//  audio (bytes 12..819 written), or the camera opcode of the carried packet. srv_magic is read on
//  0xD0 only; fc on ops 4 (channel 1), 37 and 100.
//
// Tunnel creation record HTTP_RELAY_FORMAT_T (40 bytes, never scrambled on the loopback link):
//
//     0     1    2     3     4    5       6    7..9     10..13   14..17     18..19      20..39
//  +-----+----+-----+-----+----+------+-----+--------+--------+----------+-----------+--------+
//  | key | 40 | seq | op  | 1  |sender|  0  | cam ID | OSR ID | relay IP | relay port|   0    |
//  +-----+----+-----+-----+----+------+-----+--------+--------+----------+-----------+--------+
//  op 0xD0 from the engine (sender 0x88); the thread echoes it with 0xD1 or 0xD2 (sender 0x22).
//  relay IP in network order, relay port big-endian. A 0xD2 answer has byte 20 set to 1 when the
//  tunnel server took a connection before the creation failed (it answered, if only with a refusal),
//  0 when nothing at its address could be reached.
//
// Threads: the tunnel thread owns the list and is the only one that unlinks and frees records;
// the engine thread (and the online-status check) only look up and release, always by tunnel ID
// under the list mutex, which is never held across a connect or a send.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tunnel/http.h"

struct SOCKFD_INFO_NAME;

constexpr uint16_t kTunnelThreadPortDefault = 6040;
constexpr int kTunnelThreadBindTries = 21;  // ports 6040 .. 6060
constexpr int kTunnelHdrLen = 10;
constexpr int kHttpRelayFormatLen = 40;
constexpr int kTunnelCreateDatagramLen = kTunnelHdrLen + kHttpRelayFormatLen;  // 50
constexpr int kTunnelThreadRxBuffer = 2048;
constexpr int kTalkBackDatagramLen = 820;
constexpr int kTalkBackAudioOffset = 12;
constexpr uint8_t kTunnelThreadMagic = 0x22;
constexpr uint8_t P2PD_SERVER_MAGIC_ID = 0x99;
constexpr uint8_t HTTP_RELAY_SERVER_MAGIC_ID = 0xAA;
// last_op_ch1 / last_op_ch2 mark: from now on channel 1 carries raw media (or channel 2 was
// confirmed).
constexpr uint8_t kRawMediaMark = 0xFB;

struct TUNNEL_THREAD_PKT_HDR_T {
  uint32_t tunnel_id;
  uint8_t id;
  uint8_t op;
  uint8_t ch_type;
  uint8_t reserved;
  uint8_t srv_magic;
  uint8_t fc;
};
// -1 when shorter than 10 bytes or null.
int tunnel_hdr_read(const void *data, size_t size, TUNNEL_THREAD_PKT_HDR_T *out);
// 10, or -1 when size is below 10.
int tunnel_hdr_write(void *buf, size_t size, const TUNNEL_THREAD_PKT_HDR_T *in);

struct HTTP_RELAY_FORMAT_T {
  uint8_t key;
  uint8_t len;
  uint8_t seq;
  uint8_t op;
  uint8_t ver;
  uint8_t sender;
  uint8_t cam_id[3];
  uint8_t osr_id[4];
  uint32_t relay_ip;    // network order
  uint16_t relay_port;  // host order
};
// Byte of a 0xD2 answer that says the tunnel server was reached (above).
inline constexpr int kRelayServerReachedPos = 20;
// -1 when shorter than 40 bytes or null.
int http_relay_read(const void *data, size_t size, HTTP_RELAY_FORMAT_T *out);
// 40 (unnamed bytes zero), or -1 when size is below 40.
int http_relay_write(void *buf, size_t size, const HTTP_RELAY_FORMAT_T *in);

// ---- Globals ------------------------------------------------------------------------------------

// The port the tunnel thread holds on 127.0.0.1, 0 while none does; engine senders read it at
// send time and send nothing while it is 0.
extern std::atomic<uint16_t> TUNNEL_THREAD_LISTEN_PORT;
// The list of tunnels and its one mutex (every lookup, walk, release, unlink and free).
extern tunnel *first_tunnel;
std::mutex &TunnelListMutex();
#define g_tunnel_Mutex TunnelListMutex()

// ---- List operations ----------------------------------------------------------------------------

// Puts a connected tunnel at the head of the list (creation's only step under the mutex).
void TunnelListPush(tunnel *t);
// The first live (not released) tunnel with that ID, or null. The record may be freed by the tunnel
// thread as soon as it is released: threads other than the tunnel thread use the ID-based calls.
tunnel *FindTunnelbyTunnelID(uint32_t tunnelId);
// Marks `t` released (its camera and OSR IDs cleared); the tunnel thread frees it. Always false.
bool ReleaseTunnel(tunnel *t, const char *reason);
// Find and release in one step under the mutex. True when a live tunnel had that ID.
bool ReleaseTunnelByID(uint32_t tunnelId, const char *reason);
// True while a live tunnel has that ID.
bool TunnelAlive(uint32_t tunnelId);
// A tunnel ID that is not 0 and names no tunnel, live or being created.
uint32_t NewTunnelId();
// Unlinks `t` and returns the record that followed it (fc of `t` cleared); null when absent.
tunnel *RemoveTunnelFromTunnelList(tunnel *t);
// Tunnel thread: unlinks and destroys every released tunnel.
void FreeUpUnusedTunnel();
// Every tunnel's connections (and channel-1 socket) not of private use; descriptors of FD_SETSIZE
// or more are left out (the thread itself waits with poll).
void SetAllHTSockfdReadset(fd_set *set);
uint32_t CalcMaxHTSockfd();
bool IsHttpTunnelPkt(uint8_t code);
// The first record with that camera ID and server magic, released or not; null when none.
tunnel *FindTunnelbyCamID(const uint8_t camId3[3], uint8_t srvMagic);
// Number of records on the list (released ones included).
int TunnelListSize();

// The engine thread names each tunnel creation it asks for (tunnel ID and the OSR ID of the asking
// slot); the tunnel thread creates only tunnels so named. This stands in for a look into the
// engine's window table, which the tunnel thread must not read. A release of the ID forgets it.
void RegisterTunnelRequest(uint32_t tunnelId, const uint8_t osrId[4]);
void ForgetTunnelRequest(uint32_t tunnelId);
bool TunnelRequestRegistered(uint32_t tunnelId, const uint8_t osrId[4]);

// ---- Engine-side helpers ------------------------------------------------------------------------

// Writes header byte 5 = txOp and a camera packet at buf + 10, zeroed first (32 bytes, or 56 for
// opcodes from 120 on): byte 0 random, 1 = 32, 3 = txOp, 4 = 1, 5 = 0x88, 6..8 camera ID, 9..12
// OSR ID, and in the long form 13..16 the media OSR ID (zero when null). Bytes 0..9 of the header
// other than 5 and the sequence byte are left to the caller. -1 for a null buf; unknown opcodes
// are logged and leave the packet alone. 0 otherwise.
int MakeNormalTunnelThreadPkt(uint8_t *buf, uint8_t txOp, const uint8_t *camId3, const uint8_t *osrId,
                              const uint8_t *mediaOsrId);
// Fills a creation record: seq = old seq + 1, the port copied as given (two bytes, big-endian),
// byte 6 left alone.
void HTSFillinData(uint8_t *rec, const uint8_t relayIp4[4], const uint8_t relayPort2[2], const uint8_t camId3[3],
                   const uint8_t osrId4[4], uint8_t op);
// Makes `slot` a tunnel-thread link (its socket replaced by a new loopback one), arms 3 resends
// (first after 1,000 ms) and sends `data` to the port the tunnel thread holds. 0; -1 no socket, or
// no thread holds a port (the slot then untouched); -2 short send.
int SendPkt2TunnelThread(SOCKFD_INFO_NAME *slot, const uint8_t *data, uint32_t len);

// ---- The tunnel thread ---------------------------------------------------------------------------

// Results of ProcessP2PcMainThreadPackets.
enum : int {
  TT_OK = 0,
  TT_BAD_ID = -1,
  TT_CREATE_FAILED = -2,
  TT_NO_TUNNEL = -3,
  TT_SHORT = -4,      // shorter than its op needs: dropped
  TT_NO_WRITE = -5,
};
// Minimum length of an engine datagram (header included) for its op: 0xD0 50, 0xD7 820, op 4 44,
// other camera ops 42, 0xD5 11.
int MinEngineDatagramLen(uint8_t op);

// The SIGNAL and STRIP marks of the write step for a camera op (table of the thread).
struct TunnelOpMarks {
  bool signal;  // written as TUNNEL_SIGNAL (for "when ch_type is 2" rows: only from channel 2)
  bool strip;   // on a fast-connect tunnel the 4-byte media marker stays plain
  bool known;
};
TunnelOpMarks TunnelOpMarksOf(uint8_t op, uint8_t ch_type);

// One engine datagram, on the tunnel thread. `htsock` is the thread's socket (answers and confirmations go
// out on it to `from`).
int ProcessP2PcMainThreadPackets(int htsock, uint8_t *dgram, int len, const sockaddr_in *from);
// One creation request, run to the end (blocking: tests and callers outside the thread). The new
// tunnel (listed) or null.
tunnel *ProcessConnectTunnelReq(const HTTP_RELAY_FORMAT_T *rec);
// A payload of n bytes read from `t` (request code in t->last_req): descrambled by the channel
// rules and sent to the engine slot of its channel. 0 forwarded, -1 dropped.
int HandleTunnelPayload(tunnel *t, int n);
// The tunnel ended on the relay's side: a CLOSE_OP made up for the engine, then the release.
void HandleServerClose(tunnel *t);
// The made-up CLOSE_OP of a server close, written into out (48 bytes room): 32, 40 or 48 bytes
// by the fast-connect mark and the last op of channel 1; unnamed bytes zero. Returns the length.
int MakeServerClosePacket(const tunnel *t, uint8_t *out, size_t size);

// Blocking reads of one request (not used by the engine's roads). read_all: exactly n bytes
// (EAGAIN retried), 0 when the peer closed, -1 on another error.
int read_all(int fd, void *buf, int n);
// One framed request from t->get_sock: the data length; 0 when the peer closed and for 0x46 and
// 0x47; negative when a part cannot be read or the code is not a tunnel request code.
int HandleTunnelPackets(tunnel *t, uint8_t *data, uint8_t *req);
// Up to 8,196 bytes from `fd` (the tunnel's ch1_fd or ch2_fd) written unchanged to the tunnel:
// TUNNEL_DATA when they came on ch1_fd of a fast-connect tunnel, else TUNNEL_SIGNAL.
int ProcessP2PcMainThreadPackets1(tunnel *t, int fd, uint8_t *buf);

// The tunnel thread's body: binds its loopback port, then serves until goDie. 0 when it ends.
int HttpTunnelThread(void *arg);

// Binds the thread's socket on 127.0.0.1 from the `tunnel_thread_port` setting, 21 ports at most,
// then ("\n Err - bind htsock failed over 20 times" logged) at a port the kernel chooses, and
// announces the port bound. The socket, or -1 when no port at all could be bound.
int BindTunnelThreadSocket();
// Serves until goDie bit 0 is set or StopTunnelThreadLoop is called. Closes `htsock` at the end.
void TunnelThreadLoop(int htsock);
// Ends a running loop at once.
void StopTunnelThreadLoop();
// The port the thread serves on (TUNNEL_THREAD_LISTEN_PORT) and whether a thread serves it: a
// bound thread announces itself, a loop that ends withdraws (0), and from then on nothing is sent
// to its old port. Tests that play the tunnel thread themselves announce their own socket's port.
void SetTunnelThreadServing(uint16_t port);
bool TunnelThreadServing();
// Destroys every listed tunnel and forgets every creation request (the thread's end).
void DestroyAllTunnels();

// How many tunnel creations are in progress on the thread (tests).
int TunnelCreationsInProgress();
