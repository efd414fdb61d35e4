// The rendezvous servers and the camera lookup: the engine's table of the three servers and the
// ports that answer, the non-blocking lookup every viewer job starts with, the blocking lookup of
// the online-status thread, and the direct model query to a camera whose LAN address is known.
//
// Only configured servers are believed: an answer whose source is not one of the configured
// server addresses (settings rendezvous_N_ip / rendezvous_N_host, ports rendezvous_ports) is
// dropped with a log line and changes nothing, so a stranger on the path cannot redirect a play.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/sock_table.h"
#include "traversal/rendezvous_servers.h"


// A registration older than this (seconds) means the camera is not really online.
constexpr uint32_t kMaxRegistrationAgeSec = 40;
// Our register group, sent in every lookup.
constexpr uint8_t kOwnRegisterGroup = 3;

// ---- Lookup request and answer (opcode 200), scrambled whole -----------------------------------
//
//    0     1     2     3     4     5     6..8     9..31   32      33..59
//  +-----+-----+-----+-----+-----+-----+--------+-------+-------+--------+
//  | key | 60  | seq | 200 |  3  | 0x88| cam ID |   0   | group |   0    |   request
//  +-----+-----+-----+-----+-----+-----+--------+-------+-------+--------+
//
//    0..4            5      6..8    9..12   16..19        24   25    26          27   28..31  32
//  +---------------+------+-------+-------+-------------+----+-----+-----------+----+-------+-----+
//  | key..version  | 0x99 | camID | cam IP| updated (LE)| NAT|model|UPnP|reason| fv | WAN IP|group|
//  +---------------+------+-------+-------+-------------+----+-----+-----------+----+-------+-----+
//    33..39 function bits (answers of 48 bytes and more)
//    44..47 firmware version LE, 48..51 config version LE, 52..55 client model ID (60-byte answers)
constexpr int P2P_LOCATE_CAMID_T2_SIZE = 60;
constexpr int P2P_LOCATE_CAMID_T2_WITH_FUNCTION_BITS_SIZE = 48;
// The shortest answer that still carries the register group (byte 32): the last two bytes of a
// scrambled datagram never carry content.
constexpr int kLocateReplyMinLen = 35;

struct LOCATE_REPLY_T {
  size_t length;  // of the datagram read
  uint8_t sender;
  uint8_t cam_id[3];
  uint32_t cam_ip;  // network order; 0: not registered on this server
  uint32_t updated_time;
  uint8_t nat_type;
  uint8_t model_id;
  uint8_t upnp;
  uint8_t not_allowed_reason;  // 0..15 as sent; 1..4 are known
  uint8_t function_version;
  uint32_t cam_wan_ip;  // network order
  uint8_t register_group;
  bool has_function_bits;  // length >= 48
  uint8_t function_bits[7];
  bool has_versions;  // length >= 60
  uint32_t fw_version;
  uint32_t config_version;
  char client_model_id[5];
};

// Reads an unscrambled lookup answer. -1 when shorter than kLocateReplyMinLen or a null argument.
int locate_reply_read(const void *data, size_t size, LOCATE_REPLY_T *out);
// Writes the 60-byte request (not yet scrambled). Returns 60, or -1 when size is too small.
int locate_request_write(void *buf, size_t size, const uint8_t camId[3], uint8_t seq);

// ---- LAN model query (opcode 16 to UDP camera_lan_port) and its answer --------------------------
//
//    0     1     2     3     4     5     6..8     9..111
//  +-----+-----+-----+-----+-----+-----+--------+--------+
//  | key | 112 | seq | 16  |  1  | 0x88| cam ID |   0    |    query, no OSR ID
//  +-----+-----+-----+-----+-----+-----+--------+--------+
//  Answer: byte 5 0x77, 6..8 camera ID, byte 3 17 (model at byte 99) or 18 (refused).
constexpr int kModelQueryLen = 112;
constexpr int kModelReplyModelPos = 99;
constexpr int kModelReplyHeaderMinLen = 11;                     // through the camera ID
constexpr int kModelReplyFullMinLen = kModelReplyModelPos + 3;  // through the model byte

struct MODEL_REPLY_T {
  uint8_t op;
  uint8_t sender;
  uint8_t cam_id[3];
  bool has_model;  // the datagram reaches byte 99
  uint8_t model_id;
};
int model_reply_read(const void *data, size_t size, MODEL_REPLY_T *out);
int model_query_write(void *buf, size_t size, const uint8_t camId[3], uint8_t seq);

// Camera ID of the last play a lookup continued.
extern uint8_t current_play_id[3];

// ---- Non-blocking lookup (main thread) ----------------------------------------------------------

// Starts a lookup on a slot the caller claimed and stored as the window's sock_info[0]. 0, or -1
// when no socket could be opened or a send failed. With no server configured it still returns 0:
// the next scan fails the job at once with ERR_NO_SERVER.
int LocateP2PdForCamID_NB(const uint8_t camId[3], SOCKFD_INFO_NAME *slot, uint8_t job);
// One retry: 0, -1 a send failed, -2 after the third retry.
int ReTryLocatingCamID(SOCKFD_INFO_NAME *slot);
// 0 taken or ignored, -1 no window, -2 sender not 0x99, -3 camera ID differs, -4 not registered
// there, -5 short answer or a source that is not a configured server (dropped, nothing changed).
int ProcessLocateCamIDReply(MULTI_SOCKFD_NAME *table, int slot, uint8_t *pkt, int len, sockaddr_in *src,
                            socklen_t src_len, int *window);
// 1 the job was continued, 0 the job failed or the lookup goes on, -1 no window.
int LocateCamIDNB_TimeUp_Handler(SOCKFD_INFO_NAME *slot);

// ---- Blocking lookup (online-status thread) -----------------------------------------------------

// 0 found (out filled), -1 no server or no socket, -2 nothing could be sent, -77 no answer, -78
// answers but none for this camera, -99 registration stale. Only answers naming camId count.
int LocateP2PdForSpecificCamID(const uint8_t camId[3], CAMID_ON_P2PD_T *out, bool flag, int sock, char useNames);

// ---- LAN model query (main thread) --------------------------------------------------------------

// 0, or -1 when no socket (a failed send is only logged).
int QueryModelID(const uint8_t camId[3], SOCKFD_INFO_NAME *slot, uint8_t job, uint32_t lanIp);
// 0 success; -1 no window, -2 sender not 0x77, -3 camera ID differs, -4 refused or another opcode,
// -5 short answer or a source other than the camera asked (dropped, nothing changed).
int ProcessQueryModelIDReply(MULTI_SOCKFD_NAME *table, int slot, uint8_t *pkt, int len, sockaddr_in *src,
                             socklen_t src_len, int *window);
// 1, or -1 when the slot belongs to no window.
int QueryModelID_TimeUp_Handler(SOCKFD_INFO_NAME *slot);

// 0 moved to the next server port, -1 already on the last one, -2 a port not in the list.
int Move2NextP2PdPort(SOCKFD_INFO_NAME *slot);

// ---- Continuations owned by the job subsystems --------------------------------------------------
// A lookup made for a settings, upgrade, any-setting or push job continues into that job's
// sender. Those subsystems install their entry points here; while one is missing its job fails
// towards the viewer with the job's failure reply as if the camera could not be reached.
// The play's channel opening sits in the stage above (camera/), and so do most owners: the table
// is kept by the main loop (loop/main_loop.cpp), whose initial value holds the channel opening,
// the push and the SD-card playback entries; the settings, upgrade and any-settings continuations
// are filled by InstallJobServices (from Run's service table, before any engine thread starts).
struct LookupJobHooks {
  // A play whose camera was found opens its first channel (OpenP2PChannel, camera/channel_open.h);
  // without it the play fails as one whose channel could not open.
  int (*OpenP2PChannel)(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const char *password,
                        const uint8_t osrId[4], int window, uint8_t channel, uint32_t camLanIp, uint8_t controlFirst,
                        uint8_t noRouterMapping) = nullptr;
  // Video / mobile-stream settings (13, 16, 39, 42): window 7's saved_settings, next state.
  int (*IPCSettingsRequest)(int window, uint8_t job, uint8_t next_state) = nullptr;
  // Night-mode settings (22, 24): saved_ir.
  int (*IRSettings)(int window, uint8_t job, uint8_t next_state) = nullptr;
  // Firmware upgrade (26, 30): saved_upgrade.
  int (*UpgradeIPCam)(int window, uint8_t job) = nullptr;
  // Any-setting read or write (60, 63): saved_tlv; `reply_is_254` when any_reply_type is 254.
  int (*AnySettingsRequest)(int window, uint8_t job, uint8_t next_state, bool reply_is_254) = nullptr;
  // Push registration (169): flag 0 or -1 from job_flags bit 0.
  int (*RegisterToPnsServers)(int window, int flag) = nullptr;
  // The failure of a play lookup for an SD-card playback window is answered with the file-list
  // reply; without it, with the play reply.
  void (*SendRecordedFileListReply2OSR)(int window, uint8_t reason) = nullptr;
  // The lookup for a push registration (169) failed: its reply type, failed with the reason.
  void (*PnsLookupFailed)(int window, uint8_t reason) = nullptr;
};
void SetLookupJobHooks(const LookupJobHooks &hooks);
const LookupJobHooks &GetLookupJobHooks();

// The viewer notices the lookup and the scan send that the road's reply table does not carry. By
// default the builders of osr_reply.h (DefaultLookupReplies in rendezvous.cpp, put back by
// ResetLookupReplies); tests install recorders.
struct LookupReplyTable {
  void (*locate_result)(int type, int window, uint8_t failed, uint8_t reason, uint8_t value);
  void (*model_id)(uint8_t model_id);
  int (*upgrade_status)(SOCKFD_INFO_NAME *slot, int type, int window, const uint8_t *pkt, int len, uint8_t status,
                        uint8_t percentage);
  int (*wifi_reply)(const uint8_t *pkt, int len, uint8_t job_op);
};
LookupReplyTable &LookupReplies();
void ResetLookupReplies();

// Test seam: forget what was learnt about the servers (masks, lists, counts).
void ResetRendezvousState();
