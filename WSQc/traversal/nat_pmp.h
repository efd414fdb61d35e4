// The NAT-PMP client: port mappings, unmappings and the external address asked of the default
// gateway on UDP 5351, the probe that decides whether the gateway speaks NAT-PMP at all, and the
// listener for the gateway's address announcements on 224.0.0.1:5350. Only the gateway's answers
// count; with no gateway known every request fails at once.
//
// Sharing: one mapping exchange at a time (nat_pmp_handle); the mappings made are kept in a
// registry (internal port, external port, renewal time) so that unmaps name the internal port the
// mapping was made for and the listener thread can renew them before their lifetime ends.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

// ---- Wire forms (version 0, big-endian) ---------------------------------------------------------
//
//  external-address request   | 0 | 0 |
//  map request (UDP)          | 0 | 1 | 0 0 | internal port | suggested ext. port | lifetime (4) |
//  external-address answer    | 0 | 0x80 | result (2) | seconds since start (4) | IPv4 (4) |  12 bytes
//  map answer                 | 0 | 0x81 | result (2) | seconds (4) | internal (2) | mapped (2) | lifetime (4) |  16
//  announcement: the external-address answer, sent by the gateway to 224.0.0.1:5350
constexpr uint16_t kNatPmpPort = 5351;
constexpr uint16_t kNatPmpAnnouncePort = 5350;
constexpr int kNatPmpMapReqLen = 12;
constexpr int kNatPmpMapAnswerLen = 16;
constexpr int kNatPmpAddrAnswerLen = 12;
constexpr uint32_t kNatPmpLifetimeSec = 120;
// Mappings of open windows are asked again at half their lifetime.
constexpr uint64_t kNatPmpRenewMs = 60000;

enum : uint8_t { NATPMP_MAP = 1, NATPMP_UNMAP_ONE = 2, NATPMP_UNMAP_ALL = 3 };

// Writes the 12-byte map request of a command (table: map = port, port, 120; unmap one = port, 0,
// 0; unmap all = 0, 0, 0). Returns 12; -1 for an unknown command or too small a buffer.
int natpmp_map_request_write(void *buf, size_t size, uint8_t command, uint16_t port);
// A valid map answer (16 bytes at least, version 0, opcode 0x81, result 0): 0 with the internal
// port it answers and the mapped external port; -1 short or null; -2 another version or opcode;
// -3 a result code other than 0.
int natpmp_map_answer_read(const uint8_t *data, size_t size, uint16_t *internal_port, uint16_t *external_port);
// A valid external-address answer or announcement (12 bytes at least, version 0, opcode 0x80,
// result 0): 0 with the address (network order) and the gateway's seconds since start.
// -1 short or null; -2 another version or opcode; -3 a result code other than 0.
int natpmp_address_answer_read(const uint8_t *data, size_t size, uint32_t *external_ip, uint32_t *sssoe);

// Held around each mapping exchange.
extern std::mutex nat_pmp_handle;

// Runs one command against the gateway. Command 1: up to three tries, waiting 250, 500 and 750 ms;
// the mapped external port (host order), 0 when none; the mapping is recorded for renewal and
// unmapping. Commands 2 and 3: one send, no wait, 0. No gateway known: 0 at once.
uint16_t natPmpPortmapping(char command, uint16_t port);
// Unmaps the mapping whose external port is `external_port` by the internal port it was made for
// (command 2) and forgets it. Returns false when no such mapping was recorded.
bool NatPmpUnmapByExternal(uint16_t external_port);
// The gateway's external address (network order), 0 when NAT-PMP is not available or nothing
// valid arrived.
uint32_t getExternalIpFromNatPmp();
// Maps a random port and unmaps it again: 1 (nat_pmp_available = 1) when the gateway answered,
// else 0 (nat_pmp_available = 0).
int checkIfNatPmpSupported();

// Announcements. 0 taken (behind_more_than_1_router set from it); -1 no gateway known, or not an
// announcement; -2 not from the gateway.
int handleNatPmpAddressAnnouncement(const uint8_t *data, size_t size, const sockaddr_in *from);
int joinMulticastGroup(int sock, const char *group, const char *interface_ip);
int leaveMulticastGroup(int sock, const char *group, const char *interface_ip);

// Sends the map request again, without waiting, for every recorded mapping whose renewal is due
// at `now_ms` (the engine clock). Returns how many were sent.
int NatPmpRenewDue(uint64_t now_ms);
// Recorded mappings (internal and external ports), for the renewal and for tests.
struct NatPmpMapping {
  uint16_t internal_port;
  uint16_t external_port;
  uint64_t renew_at_ms;
};
int CopyNatPmpMappings(NatPmpMapping *out, int capacity);

// The announcement listener: binds :5350 (all addresses: the announcement is LAN multicast), joins
// 224.0.0.1, hands each datagram to the handler and renews due mappings, until goDie is set.
void AppleNatPMPThread();

// Engine start: NAT-PMP unknown, no mappings recorded.
void ResetNatPmpState();
