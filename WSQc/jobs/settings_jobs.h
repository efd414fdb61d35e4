// One-shot camera jobs: a settings page's read or write (video, night mode, mobile stream, any
// settings carried as camera TLVs), a firmware upgrade and a Wi-Fi exchange. Each job takes one
// socket slot, sends one request (built by settings_payloads), waits for one answer that becomes one
// reply to the viewer, and ends with its window closed. Video, night-mode, mobile-stream,
// any-settings and Wi-Fi jobs run in window 7; an upgrade in the request's window + 9.
//
// The job path (StartSettingsJob) prepares the window, builds the job record from the request and
// either starts the job at once (a known LAN address, or UDP to the rendezvous servers not known
// to work) or saves the record in the window and looks the camera up first; the lookup's answer
// continues into the Continue* entries below.
//
// Route of a started job: the camera's LAN address on the camera port (11110), else the
// rendezvous server that holds the camera (it relays the exchange), else an HTTP tunnel through
// the servers' tunnel service. Answers count only from the peer the request went to.
//
// A job that cannot start (no free slot; socket, bind or send failure; a record the camera cannot
// take) answers the viewer itself before its starter returns: the job's reply type, failed,
// ERR_CONNECT_FAILED (video and mobile-stream jobs also report the camera offline), or for an
// upgrade 26 with status 5. The callers send nothing more.
//
// Runs on the engine main thread only.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "local/settings_payloads.h"
#include "core/sock_table.h"

struct INTERNAL_MSG_CONTAINER_T;

// The 10-byte engine-to-tunnel header shares the slot's 1,504-byte buffer with the request.
constexpr size_t kTunnelHeaderLen = 10;
constexpr size_t kAnySettingsMaxListTunnel = kAnySettingsMaxList - kTunnelHeaderLen;
// Bind retries each job gets before it gives up.
constexpr int kJobBindRetries = 20;
constexpr int kJobResends = 10;
constexpr int kUpgradeResends = 3;
constexpr int kWiFiResends = 3;
constexpr uint64_t kJobFirstResendMs = 1000;
// The Wi-Fi settings of the any-settings family take longer on the camera side.
constexpr unsigned kAnyReplyWiFiRead = 101;
constexpr unsigned kAnyReplyWiFiWrite = 103;
constexpr int kWiFiReadResends = 5;
constexpr uint64_t kWiFiReadFirstResendMs = 3000;
constexpr int kWiFiWriteResends = 30;
constexpr uint64_t kWiFiWriteFirstResendMs = 5000;
// After the camera acknowledged an any-settings job its final answer must come within this.
constexpr uint64_t kAnySettingsResultWaitMs = 42000;
constexpr uint64_t kUpgradePollMs = 3000;
// Upgrade status the viewer reads as "failed".
constexpr uint8_t kUpgradeStatusFailed = 5;

// Viewer messages of the direct Wi-Fi exchange.
constexpr unsigned WSQ_MSG_WIFI_SETTINGS_REQ = 72;
constexpr unsigned WSQ_MSG_WIFI_SETUP_REQ = 74;

// ---- Records from a request ---------------------------------------------------------------------

// The video (11, 13) or mobile-stream (43, 45) record, settings type 1 and the admin account; a
// write also takes its fields and the bandwidth of the viewer's index. False for a bandwidth index
// outside its table (10 video entries, 11 mobile-stream entries).
bool SettingsRecordFromRequest(const INTERNAL_MSG_CONTAINER_T &msg, IPC_SETTINGS_INFO_T *out);
// Night mode (39, 41): the admin account, and for a write the schedule and the lamp byte (bit 7
// set when the count is settable, then bits 0-6 the count).
void IRRecordFromRequest(const INTERNAL_MSG_CONTAINER_T &msg, IR_SETTINGS_INFO_T *out);
// Upgrade (25): the admin account and either the download address (upgrade type non-zero) or the
// FTP fields; no_restart 0xFF when the request asks for it.
void UpgradeRecordFromRequest(const INTERNAL_MSG_CONTAINER_T &msg, UPGRADE_FW_INFO_T *out);
// The camera opcode of an upgrade request: 30 for a download address, 26 for FTP.
uint8_t UpgradeOpcodeOf(const INTERNAL_MSG_CONTAINER_T &msg);

// Generic settings requests: the reply type and whether the request writes.
struct AnySettingsRow {
  uint8_t request;
  unsigned reply;
  int8_t write;  // 1 yes, 0 no, -1 the request's variable 248 says
};
// The row of a request type, nullptr when it is not a generic settings request.
const AnySettingsRow *AnySettingsRowOf(unsigned type);
bool IsAnySettingsWrite(const INTERNAL_MSG_CONTAINER_T &msg);

// The settings job types and what each starts: the camera opcode, the job slot's state, the reply
// type and the lookup label.
struct SettingsJobRow {
  uint8_t request;
  uint8_t opcode;
  uint8_t state;
  unsigned reply;
  const char *lookup_label;
};
const SettingsJobRow *SettingsJobRowOf(unsigned type);

// ---- The job path -------------------------------------------------------------------------------

// Requests 11, 13, 39, 41, 43, 45, 25 and the generic settings types. `datagram` is the request as
// it arrived (its TLV area becomes the camera TLV list). 0, or -1 when the camera ID does not
// convert: the request is then answered failed with ERR_CAMID_INVALID on its job window, and
// nothing is sent for it.
int StartSettingsJob(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listenSlot, INTERNAL_MSG_CONTAINER_T *msg,
                     const uint8_t *datagram, int length, const sockaddr_in &from);

// ---- Starters -----------------------------------------------------------------------------------
// Common arguments: the table, the camera ID (3 bytes), the window's camera password, its OSR ID,
// the job window, the job slot's state, the camera's LAN address (0: none) and the camera opcode.

// 0 sent (or queued on a tunnel); -1 no free slot; -10 failed.
int IPCSettingsRequest(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password, const uint8_t osrId[4],
                       int window, uint8_t state, uint32_t lanIp, const IPC_SETTINGS_INFO_T *info, uint8_t opcode);
// 0; -3 no free slot; -10 failed.
int IRSettings(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password, const uint8_t osrId[4],
               int window, uint8_t state, uint32_t lanIp, const IR_SETTINGS_INFO_T *info, uint8_t opcode);
// 0; -3 no free slot; -10 failed.
int IPC3GPPSettingsRequest(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password,
                           const uint8_t osrId[4], int window, uint8_t state, uint32_t lanIp,
                           const IPC_SETTINGS_INFO_T *info, uint8_t opcode);
// 0; -3 no free slot; -10 failed. Sent once, 3 resends.
int UpgradeIPCam(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password, const uint8_t osrId[4],
                 int window, uint8_t state, uint32_t lanIp, const UPGRADE_FW_INFO_T *info, uint8_t opcode);
// 0; -1 no free slot; -10 failed. A list over 1,428 bytes (1,418 on a tunnel) is not sent: the job
// is answered failed, ERR_SETTINGS_SET_UNREACHABLE for a write, ERR_SETTINGS_GET_UNREACHABLE for
// a read. `raw` is not used.
int AnySettingsRequest(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password, const uint8_t osrId[4],
                       int window, uint8_t state, uint32_t lanIp, const uint8_t *list, uint32_t list_len,
                       uint8_t opcode, uint8_t raw);
// The direct Wi-Fi exchange with window 7's camera at its LAN address: message 72 reads (opcode 45,
// state 37), 74 writes (opcode 47, state 38). 0; -1 no free slot; -2 another message type; -10
// failed (answered with the Wi-Fi time-out reply).
int SendWiFiReq2IPC(MULTI_SOCKFD_NAME *table, const INTERNAL_MSG_CONTAINER_T *msg);

// ---- Continuations after a lookup (the lookup's job hooks) --------------------------------------
// Each starts the job saved in the window with LAN address 0 (the window's registration names the
// holding server). 0 started; -11 the job failed and was already answered.
int ContinueSettingsJob(int window, uint8_t job, uint8_t next_state);
int ContinueIRJob(int window, uint8_t job, uint8_t next_state);
int ContinueUpgradeJob(int window, uint8_t job);
int ContinueAnySettingsJob(int window, uint8_t job, uint8_t next_state, bool reply_is_254);

// ---- Answers ------------------------------------------------------------------------------------

// The camera message handler's owner of job answers (opcodes 14, 15, 17, 18, 23, 25, 27, 29, 40,
// 41, 43, 44, 46, 48, 49, 61-68). An answer too short for what is read from it is dropped with a
// log line and the job keeps waiting. Returns the handler result (-3 done, 0 the upgrade went on).
int SettingsJobAnswer(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, uint8_t *pkt, int len);

// ---- Engine start -------------------------------------------------------------------------------
// Installs the job answers, the lookup continuations and the LAN search's scan entries into the
// engine's hook tables (each table's other entries are kept). Run calls it before any engine
// thread starts.
void InstallJobServices();

// ---- Test seams ---------------------------------------------------------------------------------
struct SettingsJobSeams {
  // Binds a job socket; ::bind by default.
  int (*bind_socket)(int fd, const sockaddr *addr, socklen_t len) = nullptr;
};
SettingsJobSeams &SettingsJobTestSeams();
