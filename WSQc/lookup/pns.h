// Push-notification registration: the viewer registers a camera's trigger sources with the push
// service (three push servers, each paired with the rendezvous server of the same index). The
// request prepares window 7 and looks the camera up (job 169); once the lookup has found the
// rendezvous server that holds the camera, one registration datagram goes to every push server,
// silent servers are asked again from the resend scan, and the viewer learns which push servers
// did not answer, provided that the partner of the holding server answered.
//
// Registration datagram (every byte not named is 0; L the total length; scrambled whole):
//
//    0     1       2     3    4     5      6..8    9   10..11  12..13          14..15
//  +-----+-------+-----+----+-----+------+--------+---+-------+---------------+------+
//  | key | L&255 | seq | op | ver | 0x88 | cam ID | 1 |   0   | trigger source|  0   |
//  +-----+-------+-----+----+-----+------+--------+---+-------+---------------+------+
//  op: 3 specific form (137); else 1 (forms 0 and 1), 7 (form 2), 9 (form 3). ver: 4 plain, 7 V7.
//
//  Plain (form 0), L = 298:  16..215 device ID | 216..235 admin user | 236..255 admin password |
//                            256..295 camera name | 296 spill | 297 checksum
//  V7 (forms 1-3), base 424: 16..35 admin user | 36..55 admin password | 56..255 device ID |
//                            256..375 0 | 376..415 camera name | 416 0x99 (forms 1, 3) |
//                            417 record count n (forms 1, 2) | 418 code 217 (forms 1, 2) | 419 0 |
//     forms 1, 2: 420.. n records of 32 bytes, L = 424 + 32 n (at most 33 records)
//     form 3:     420 code 252 | 421 camera count m | 422.. m IDs of 3 bytes, L = 424 + 3 m
//  Scene expansion (forms 1, 2; trigger source bit 0x80 read big-endian and code 217 = 1), at
//  P = 420 + 32 (n - 1), or 420 without records; L = 493 + 32 n (at most 31 records):
//     P..P+3 99 99 99 99 | P+4 c1 | P+5..P+36 map 1 | P+37..P+68 map 2
//  c1 = scene byte 4, c2 = scene byte 5 (each at most 19); both maps take their values from scene
//  byte 6 onward; value v sets bit v & 7 of map byte v >> 3.
//
// A push server's answer: any datagram on the registration slot whose checksum holds and whose
// byte 5 is 0x55, from a configured push server's address and port; nothing else of it is read.
//
// Reply (136, 137, 164 for requests 164 and 166, 167) to the requester captured when the
// registration went out: 01 01 07 | 09 01 failed | E2 01 dead mask | [0A 01 reason] |
// 02 0A <nine-digit camera ID> 00 | FE 01 00.
//
// Engine main thread only.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"

struct INTERNAL_MSG_CONTAINER_T;

constexpr uint16_t PNS_SERVER_PORT = 27545;
constexpr int PNS_DEVICE_PACKET_FORMAT_T_SIZE = 298;
constexpr int PNS_DEVICE_PACKET_FORMAT_T_V7_SIZE = 424;
constexpr int kPnsSceneExpansionLen = 69;
constexpr int kPnsRecordLen = 32;
constexpr int kPnsMaxRecords = 33;
constexpr int kPnsMaxRecordsWithScene = 31;
constexpr int kPnsSceneEventLen = 25;
constexpr int kPnsSceneMaxValues = 19;
constexpr int kPnsServers = 3;
constexpr int kPnsRegisterResends = 10;
constexpr uint64_t kPnsFirstCheckMs = 1000;
constexpr uint64_t kPnsResendMs = 2500;
constexpr int kPnsJobWindow = 7;
constexpr int kPnsMaxRebinds = 20;

// Form of the pending registration: 0 plain (136, 137), 1 (164), 2 (166), 3 (167).
extern uint8_t is_zwave_push;
// Bit i: push server i did not answer the last registration.
extern uint8_t dead_pns;

// Address of push server i (network order) and its port (host order): the push_servers setting
// ("ip[:port]", comma-separated), else rendezvous server i's address at 27545. False when the
// server is not configured.
bool PushServerAddress(int i, uint32_t *ip_net, uint16_t *port_host);

// The registration datagram of window `w` (unscrambled, sequence byte as given): L, or -1 when
// the window's records, camera list or scene event break the limits (logged), or `size` is too
// small. `specific` selects opcode 3.
int BuildPnsRegistration(const INTERNAL_SOCK_T &w, uint8_t form, bool specific, uint8_t seq, uint8_t *buf,
                         size_t size);
// Sets bit value & 7 of byte (value >> 3) & 31 of a 32-byte map.
void SetBitIn32Bytes(uint8_t *map, uint8_t value);

// Job 169's continuation: sends the registration of `window` (always window 7) to every push
// server. 0 sent; -3 no free slot; -10 the socket could not be opened, bound or used; -11 no push
// server configured; -12 the window's data break the limits. Every failure answers the viewer
// failed (reason 3).
int RegisterToPnsServers(int window, int specific);
// One resend cycle to every server that has not answered. 0.
int ReTryRegisterToPnsServers(SOCKFD_INFO_NAME *slot);
// One push server's answer. 0 taken; -1 not the current registration's slot; -2 from an address
// that is no configured push server (dropped, logged).
int ProcessPNSReply(MULTI_SOCKFD_NAME *table, int slot, uint8_t *data, int len, sockaddr_in *from,
                    socklen_t fromLen, int *window);
// The decision at the end of a registration: the reply when the holding server's partner
// answered. 0.
int LocatePNS_TimeUp_Handler(SOCKFD_INFO_NAME *slot);
// The reply (see above), to `to` from `fromFd` (the requester socket, the engine's request port),
// or without an address from the engine's reply socket to the viewer's port. `slot` is never sent
// from. Returns the bytes sent or -1.
int SendPNSReply2OSR(SOCKFD_INFO_NAME *slot, int fromFd, const sockaddr_in *to, unsigned type, uint8_t window,
                     uint8_t failed, uint8_t reason, uint8_t deadMask, const uint8_t camId[3]);

// The reply type of a registration: 137 for the specific form, else 136 (form 0), 167 (form 3),
// 164 (forms 1, 2).
unsigned PnsReplyType(uint8_t form, bool specific);

// Requests 136, 137, 164, 166, 167 (the dispatcher's push row): window 7 is prepared and the camera
// looked up with job 169. 0, or -1 when the camera ID does not convert (answered failed with
// ERR_CAMID_INVALID on window 7, nothing sent, window 7 untouched). A request whose records,
// camera list or scene event break the limits is answered failed (reason 3) at once.
int StartPushRegistration(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listenSlot, INTERNAL_MSG_CONTAINER_T *msg,
                          const sockaddr_in &from);
// The lookup for job 169 failed: the registration's reply type, failed with the lookup's reason.
void PnsLookupFailed(int window, uint8_t reason);

// Forgets the registration under way and the dead-server mask (tests).
void ResetPnsState();

// Puts this file's scan, loop and lookup hooks back into their tables (which start with them;
// tests call it after swapping entries).
void InstallPnsHooks();
