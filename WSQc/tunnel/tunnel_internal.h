// What the four parts of the tunnel route share (this folder only): the state machine and its
// installation (tunnel_handling.cpp), the steps it runs per state (tunnel_steps.cpp), the
// callbacks and openers a tunnel start runs (tunnel_openers.cpp) and the resend scan
// (tunnel_scan.cpp). All on the engine main thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/camera_datagram.h"
#include "core/sock_table.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"

namespace tunnel_detail {

// Window bits read or written here.
constexpr uint8_t kWinFlagRetrying = 0x01;
constexpr uint8_t kWinFlagFastConnect = 0x02;
constexpr uint8_t kWinFlagMotorAllowed = 0x08;
constexpr uint8_t kWinFlagPreSetup = 0x10;
constexpr uint8_t kWinFlagNoFrameStop = 0x20;
constexpr uint8_t kWinFlagThirdTry = 0x80;
constexpr uint8_t kWinModePlaybackType0 = 0x01;
constexpr uint8_t kWinModePlayback = 0x03;
constexpr uint8_t kWinModeMobile = 0x04;
constexpr uint8_t kWinModeUdp = 0x20;
constexpr uint8_t kWinModeTunnel = 0x40;
constexpr uint8_t kWinModeRelayStarted = 0x80;
constexpr uint8_t kJobFlagPlaying = 0x02;

constexpr int kJobWindow = 7;
constexpr int kLinkBindTries = 21;
constexpr uint16_t kTunnelServicePortNo = 8000;
constexpr uint16_t kHoldingServerPort = 80;
constexpr uint8_t kRequestVersionByte = 0x11;  // byte 6 of the relay requests, byte 38 of the port query
constexpr uint8_t kPortQueryNatCode = 9;
constexpr int kStepLen = kTunnelHdrLen + kShortDatagramLen;      // 42
constexpr int kKeepAliveLen = kTunnelHdrLen + kLongDatagramLen;  // 66
constexpr int kFastKeepAliveLen = 58;
constexpr int kRelayRequestLen = 40;
constexpr int kPortQueryLen = 44;

constexpr uint64_t kStepResendMs = 2000;
constexpr uint64_t kKeepAliveMs = 10000;
constexpr uint64_t kResendMs = 1000;
constexpr uint64_t kCreateResendMs = 5000;
constexpr uint64_t kUdpRelayResendMs = 2000;
constexpr uint64_t kUpgradeStatusMs = 3000;
constexpr uint64_t kAnyResultWaitMs = 42000;
constexpr uint64_t kFileListPauseMs = 800;

// Reasons (ERR_NO_E and the extra values) sent from here.
constexpr uint8_t kReasonLoginFailed = 1;
constexpr uint8_t kReasonCameraRefused = 2;
constexpr uint8_t kReasonGetUnreachable = 5;
constexpr uint8_t kReasonPortQueryRejected = 7;
constexpr uint8_t kReasonNoServerLeft = 24;
constexpr uint8_t kReasonAdminAuth = 26;
constexpr uint8_t kReasonSettingsResultTimeout = 29;
constexpr uint8_t kUpgradeTimeoutStatus = 225;

// Positions in a descrambled camera answer.
constexpr int kCamIdPos = 6;
constexpr int kOsrPos = 9;
constexpr int kChallengePos = 13;
constexpr int kRelayCamPos = 7;   // relay answers carry their IDs one byte later
constexpr int kRelayOsrPos = 10;
constexpr int kRelayIpPos = 14;
constexpr int kRelayPortPos = 18;

// Keys of the rate limits of lines the peers' bytes can trigger.
extern const char g_rate_short, g_rate_osr, g_rate_op, g_rate_timeout, g_rate_owner;
extern TunnelOwners g_owners;

// A pause a playback start asks for before its file list: kept per slot and sent by the scan.
struct FileListWait {
  bool armed;
  uint8_t osr_id[4];
  int window;
  uint8_t command;
};
extern FileListWait g_file_list[kMaxSockSlots];

// What a slot hands on when the engine replaces it with another tunnel attempt.
struct SlotCarry {
  bool queued;
  uint8_t tx[kTxMsgSize];
  uint16_t tx_len;
  char password[kSlotPasswordSize];
  uint8_t ch_type;
  uint8_t magic_id;
  uint8_t fast_connect;
  uint8_t state;
  TunnelCallback cb;
};

// ---- Shared helpers (tunnel_handling.cpp) -------------------------------------------------------
bool RawHolds(int len, int pos);
bool DroppedShort(int len, int pos, const char *what);
bool IsZero(const uint8_t *p, int n);
uint32_t ReadNetIp(const uint8_t *p);
TunnelCallback Stored(TunnelCb cb);
TunnelCb Loaded(TunnelCallback s);
int ServerCount();
uint32_t ServerAt(int i);
int WindowOf(SOCKFD_INFO_NAME *slot, const uint8_t *osr);
sockaddr_in TunnelThreadAddress();
int SendToThread(SOCKFD_INFO_NAME *slot, const uint8_t *data, int len);
void WriteHeader(uint8_t *buf, const SOCKFD_INFO_NAME *slot, uint8_t op, uint8_t ch, uint8_t fc);
void Build(uint8_t *buf, SOCKFD_INFO_NAME *slot, uint8_t op, const uint8_t *cam, const uint8_t *osr,
           const uint8_t *media = nullptr);
int CommonSend(SOCKFD_INFO_NAME *slot, uint8_t *buf, int len, uint8_t rx_op, uint8_t ch, uint8_t fc);
int FailStep(SOCKFD_INFO_NAME *slot, int w, int reason, const uint8_t *pkt, int len, const char *label, int rv);
int JobEnd(SOCKFD_INFO_NAME *slot);
void JobReply(unsigned type, uint8_t failed, uint8_t reason);
void BackToKeepAlive(SOCKFD_INFO_NAME *slot, int resends);
SlotCarry CarryOf(const SOCKFD_INFO_NAME *slot);
void HandOver(const SlotCarry &c, SOCKFD_INFO_NAME *to);
SOCKFD_INFO_NAME *NextServerTunnel(MULTI_SOCKFD_NAME *table, const uint8_t *cam, int w, const SlotCarry &c, uint8_t ch,
                                   uint8_t state, TunnelCb cb, uint8_t magic, uint8_t relay_first);
void NoServerLeft(const SlotCarry &c, int w, const uint8_t *cam);
// A rendezvous server answered window `w` on the tunnel road (ignored for no window).
void MarkServerAnswered(int w);
// Whether no rendezvous server has answered window `w` at all: neither its lookup nor any of
// its tunnels reached one.
bool NoServerAnswered(int w);
int BindLinkSocket(uint32_t ip_net, const char *label, const char *fail_fmt, const char *give_up);
void FreeSlot(SOCKFD_INFO_NAME *slot);
bool UdpWonAlready(SOCKFD_INFO_NAME *slot, int w, const char *reason);
bool OsrMatches(const uint8_t *dgram, unsigned len, const SOCKFD_INFO_NAME *slot, const char *fmt);
int SendCloseThroughTunnel(SOCKFD_INFO_NAME *slot, int w);

// ---- Resends spent (tunnel_scan.cpp) ------------------------------------------------------------
void TunnelCloseSequence(SOCKFD_INFO_NAME *slot, int w);
void TimeoutTail(SOCKFD_INFO_NAME *slot, int w);
void KeepAliveDue(SOCKFD_INFO_NAME *slot, int w, uint64_t now);
bool NextJobServer(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot);
void ResendsSpent(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int w, uint64_t now);

// ---- Steps (tunnel_steps.cpp) -------------------------------------------------------------------
int StepPort(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len);
int StepTry(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len);
int StepLogin(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len);
int StepDigest(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len, uint8_t op);
int StepControl(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len);
int StepPlay(SOCKFD_INFO_NAME *slot, int w, uint8_t *pkt, int len);
int StepClose(SOCKFD_INFO_NAME *slot, int w);
int StepKeepAlive(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, uint8_t op);
int StepUpgrade(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len, uint8_t op);
int StepAny(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len, uint8_t op);
void LogJobStep(uint8_t state, bool ok);
int StepJob(SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len, uint8_t op);
int StepCreateFailed(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int w, const uint8_t *rec, int len);
bool ClosesWindow(int w, const uint8_t *pkt, int len, const SOCKFD_INFO_NAME *slot);
int OnClose(SOCKFD_INFO_NAME *slot, int w, const uint8_t *pkt, int len);
void ReleaseHook(uint32_t id, const char *reason);
SOCKFD_INFO_NAME *OpenTunnelHook(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const uint8_t *osrId,
                                 const char *password, int window, uint8_t ch, uint32_t tunnelId, uint8_t txOp,
                                 uint8_t nextState, int callback_kind, uint32_t serverIp, uint16_t port,
                                 uint8_t srvMagic, uint8_t relayRequestFirst);
void *OnlineOpen(uint32_t server_ip, uint16_t port);
int OnlineWrite(void *t, const uint8_t *data, size_t len);
int OnlineRead(void *t, uint8_t *buf, size_t size);
void OnlineRelease(void *t, const char *reason);

}  // namespace tunnel_detail
