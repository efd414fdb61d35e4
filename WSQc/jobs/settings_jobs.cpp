/*
 * Starts the engine's one-shot camera jobs (video, night-mode, mobile-network and generic TLV
 * settings, firmware upgrade and Wi-Fi) and handles the camera's answers to them. A viewer request
 * enters at StartSettingsJob. It picks the job window and turns the request into a record. It then
 * either starts the job at once through StartJob, which sends by LAN address, by rendezvous server
 * address or through an HTTP tunnel, or saves the record in the window and starts a camera lookup
 * that later resumes through the Continue* functions. Answers arrive at SettingsJobAnswer, which
 * replies to the window's req_addr and closes the window. A job that cannot start is answered
 * failed through AnswerJobFailed, which also closes the window.
 */
#include "jobs/settings_jobs.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "jobs/job_answers.h"
#include "base/config.h"
#include "base/log.h"
#include "local/osr_reply.h"
#include "jobs/osr_request.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "lookup/lan_search.h"
#include "lookup/rendezvous.h"
#include "core/retransmit.h"
#include "local/road_replies.h"
#include "local/tlv.h"
#include "jobs/viewer_jobs.h"
#include "base/wsq_codes.h"
#include "local/wsq_msg.h"

namespace {

// The window the Wi-Fi jobs use and close; the other settings jobs take their window from
// JobWindowOf.
constexpr int kJobWindow = 7;
// UpgradeAnswer takes answers only for windows in this inclusive range and drops the rest without
// touching the slot.
constexpr int kFirstUpgradeWindow = 7;
constexpr int kLastUpgradeWindow = 14;
// The win_flags bit that StartLookup clears before each lookup starts.
constexpr uint8_t kWinFlagChannelTry = 0x20;
// The upgrade request type: StartSettingsJob leaves settings_req at 0 for it and asks JobWindowOf
// with its second argument false.
constexpr uint8_t kRequestUpgrade = 25;
// The generic settings type whose TLV list arrives ready-made in msg.tlv_blob, rather than being
// built from the request's variables.
constexpr uint8_t kAnySettingsRaw = 253;
// Written into byte 6 of the tunnel header and passed when the tunnel channel opens.
constexpr uint8_t kTunnelChannel = CHANNEL_CONTROL;
// The tunnel service's callback kind for any-settings jobs (the others use TUNNEL_CB_IPC_SETTINGS).
constexpr int kTunnelCbAnySettings = 3;

// BindSocket calls bind_socket in place of bind() when it is set; SettingsJobTestSeams hands out
// this record.
SettingsJobSeams g_settings_seams{};

// Keys of the rate limits of lines the camera's bytes can trigger.
const char g_job_rate_short = 0, g_job_rate_window = 0, g_job_rate_long = 0;

// clang-format off
constexpr SettingsJobRow kJobRows[] = {
  // request opcode                     state                    reply  lookup label
  {11, GET_SETTINGS_OP,      STATE_GET_SETTINGS,      12, "To locate CamID-VS"},
  {13, SET_SETTINGS_OP,      STATE_SET_SETTINGS,      14, "To locate CamID-VS"},
  {39, GET_IR_SETTINGS_OP,   STATE_GET_IR_SETTINGS,   40, "To locate CamID-Get Night mode settings"},
  {41, SET_IR_SETTINGS_OP,   STATE_SET_IR_SETTINGS,   42, "To locate CamID-Set Night mode settings"},
  {43, GET_3GPP_SETTINGS_OP, STATE_GET_3GPP_SETTINGS, 44, "To locate CamID-Get 3GPP settings"},
  {45, SET_3GPP_SETTINGS_OP, STATE_SET_3GPP_SETTINGS, 46, "To locate CamID-Set 3GPP settings"},
  {25, UPGRADE_IPCAM_OP,     STATE_UPGRADE_IPCAM,     26, "To locate CamID-Upgrade firmware"},
};

// Rows of request type, reply type and direction: 1 writes, 0 reads, and -1 (type 253 only) takes
// the direction from WSQ_FLAG_ANY_SETTINGS_WRITE in the request's flags, as IsAnySettingsWrite
// reads it.
constexpr AnySettingsRow kAnyRows[] = {
  {88, 89, 0},   {90, 91, 0},   {92, 93, 1},   {94, 95, 0},   {96, 97, 0},   {98, 99, 1},
  {100, 101, 0}, {102, 103, 1}, {104, 105, 0}, {106, 107, 1}, {108, 109, 0}, {110, 111, 1},
  {112, 113, 0}, {114, 115, 1}, {116, 117, 0}, {118, 119, 1}, {120, 121, 0}, {122, 123, 1},
  {124, 125, 0}, {126, 127, 1}, {128, 129, 0}, {130, 131, 1}, {132, 133, 1}, {138, 139, 0},
  {140, 141, 1}, {146, 147, 0}, {148, 149, 1}, {150, 151, 0}, {152, 153, 1}, {158, 159, 0},
  {160, 161, 0}, {162, 163, 1}, {245, 246, 0}, {247, 248, 1}, {253, 254, -1},
};

// Jobs that are answered failed when they cannot start or are refused locally, by camera opcode:
// the reply type is the job answer table's, or window 7's any_reply_type for the any-settings jobs.
struct JobFailRow {
  uint8_t opcode;
  const char *offline_tag;  // the camera is also reported offline
};
// AnswerJobFailed sends a failed normal reply only for these opcodes; any other opcode that is not
// an upgrade just has its window closed, with no reply.
constexpr JobFailRow kFailRows[] = {
  {GET_SETTINGS_OP, "4"},        {SET_SETTINGS_OP, "5"},
  {GET_IR_SETTINGS_OP, nullptr}, {SET_IR_SETTINGS_OP, nullptr},
  {GET_3GPP_SETTINGS_OP, "4"},   {SET_3GPP_SETTINGS_OP, "5"},
  {GET_ANY_SETTING_OP, nullptr}, {SET_ANY_SETTING_OP, nullptr},
};
// clang-format on

bool IsUpgradeOp(uint8_t op) { return op == UPGRADE_IPCAM_OP || op == UPGRADE_IPCAM_URL_OP; }

// The result is in host order, and callers apply htons. A configured port of 0 counts as unset and
// gives kDefaultCameraLanPort.
uint16_t CameraPort() {
  const uint16_t p = CurrentSettings().port("camera_lan_port");
  return p != 0 ? p : kDefaultCameraLanPort;
}

// Reports the camera offline ("0") through the road replies, logging under the given tag. An ID
// that ConvertIPCID cannot turn into text gives no report.
void ReportOffline(const uint8_t camId[3], const char *tag) {
  char id_text[10] = "";
  if (ConvertIPCID(camId, id_text, false) != 0) return;
  if (LogOn(LOG_STATUS)) print_log("\n %s id %s --> RED\n", tag, id_text);
  RoadReplies().cam_status(id_text, "0", null_camid_on);
}

// A job that ends before it reached the camera: the viewer hears it failed, and the window goes.
void AnswerJobFailed(int window, uint8_t opcode, uint8_t reason) {
  // An out-of-range window gets neither a reply nor a close, because windowInfo cannot be indexed
  // with it.
  if (window < 0 || window >= kMaxWindows) return;
  INTERNAL_SOCK_T &w = windowInfo[window];
  // Upgrade jobs are reported failed through upgrade_status with kUpgradeStatusFailed, whatever
  // reason was passed.
  if (IsUpgradeOp(opcode)) {
    LookupReplies().upgrade_status(nullptr, WSQ_MSG_UPGRADE_IPCAM_REP, window, nullptr, 0, kUpgradeStatusFailed, 0);
    CloseWindowInfo(static_cast<int8_t>(window));
    return;
  }
  for (const JobFailRow &row : kFailRows) {
    if (row.opcode != opcode) continue;
    const JobAnswerRow *answers = JobAnswerRowOfRequest(opcode);
    // The job answer table's reply type for the opcode. The generic settings opcodes have no row
    // there and use the any_reply_type that StartSettingsJob stored in the window.
    const unsigned type = answers != nullptr ? answers->reply : w.any_reply_type;
    RoadReplies().normal_reply(nullptr, &w.req_addr, type, w.window_no, 1, reason);
    // The camera ID is copied out first, so the offline report made after the window closes does
    // not read the closed record.
    uint8_t cam_id[3];
    memcpy(cam_id, w.cam_id, 3);
    CloseWindowInfo(static_cast<int8_t>(window));
    // Only a connection failure marks the camera offline, and only for the rows that carry a tag
    // (the get/set video and 3GPP jobs).
    if (row.offline_tag != nullptr && reason == ERR_CONNECT_FAILED) ReportOffline(cam_id, row.offline_tag);
    return;
  }
  // For an opcode outside kFailRows, the window goes without any reply to the viewer.
  CloseWindowInfo(static_cast<int8_t>(window));
}

// Lets a test replace bind(); otherwise it is the plain system call, with its 0 or -1 result.
int BindSocket(int fd, const sockaddr *addr, socklen_t len) {
  if (g_settings_seams.bind_socket != nullptr) return g_settings_seams.bind_socket(fd, addr, len);
  return bind(fd, addr, len);
}

// Opens the job socket and binds it to any address; a bind that fails is retried with a new
// socket up to kJobBindRetries times for this job. The socket, or -1.
int OpenJobSocket(const char *label) {
  // Counts only bind failures. A socket that cannot be opened ends the attempt at once, without a
  // retry.
  int failures = 0;
  for (;;) {
    const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, label);
    if (fd <= 0) {
      if (LogOn(LOG_ERR_RESOURCE)) print_log("\n Err - %s: no socket\n", label);
      return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // The address is value-initialised, so sin_port is 0 and the system picks a free port for each
    // new socket.
    if (BindSocket(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0) return fd;
    SVCloseSockFD(fd);
    // With kJobBindRetries at N, failures climbs 1, 2, … N+1, so the loop makes N+1 bind attempts
    // before it gives up with -1.
    if (++failures > kJobBindRetries) {
      print_log("\n we tried 20 different ports to bind, but still failed!\n");
      return -1;
    }
  }
}

// The request header in a job buffer: key, length, sequence, opcode, version 1, sender, camera ID,
// OSR ID. The payload encoders write the rest.
void WriteJobHeader(uint8_t *p, size_t len, uint8_t seq, uint8_t op, const uint8_t camId[3],
                    const uint8_t osrId[4]) {
  // Byte 0 gets a fresh random value on every request built.
  p[0] = static_cast<uint8_t>(p2pc_rand());
  // Only the low 8 bits survive: a 300-byte request carries 300 & 0xFF = 44 here.
  p[1] = static_cast<uint8_t>(len);  // the wire has one byte for it
  p[2] = seq;
  p[3] = op;
  p[4] = 1;
  p[5] = SENDER_ENGINE;
  memcpy(p + 6, camId, 3);
  // Bytes 6-8 hold the camera ID and 9-12 the OSR ID, so the header is 13 bytes; SettingsJobAnswer
  // drops anything shorter.
  memcpy(p + 9, osrId, 4);
}

// Builds the job's request at `out` (size bytes). The datagram's length or -1.
struct JobPayload {
  // The opcode picks which pointer EncodePayload reads; the pointers the opcode does not use stay
  // null.
  uint8_t opcode;
  const IPC_SETTINGS_INFO_T *settings = nullptr;
  const IR_SETTINGS_INFO_T *ir = nullptr;
  const UPGRADE_FW_INFO_T *upgrade = nullptr;
  const uint8_t *list = nullptr;
  size_t list_len = 0;
  const char *admin_user = nullptr;
  const char *admin_password = nullptr;
};
// Dispatches on the opcode to the matching encoder. Any other opcode gives -1, which every caller
// turns into a failed job. WriteJobHeader runs afterwards and overwrites the first 13 bytes of
// what the encoder wrote.
int EncodePayload(uint8_t *out, size_t size, const JobPayload &p) {
  switch (p.opcode) {
    case GET_SETTINGS_OP:
    case SET_SETTINGS_OP:
      return EncodeVideoSettingsRequest(out, size, p.opcode, p.settings);
    case GET_3GPP_SETTINGS_OP:
    case SET_3GPP_SETTINGS_OP:
      return Encode3gppSettingsRequest(out, size, p.opcode, p.settings);
    case GET_IR_SETTINGS_OP:
    case SET_IR_SETTINGS_OP:
      return EncodeIRSettingsRequest(out, size, p.opcode, p.ir);
    case UPGRADE_IPCAM_OP:
    case UPGRADE_IPCAM_URL_OP:
      return EncodeUpgradeRequest(out, size, p.opcode, p.upgrade);
    case GET_ANY_SETTING_OP:
    case SET_ANY_SETTING_OP:
      return EncodeAnySettingsRequest(out, size, p.opcode, p.admin_user, p.admin_password, p.list, p.list_len);
    default:
      return -1;
  }
}

// Per-starter choices: the slot and socket log labels, the value returned when no free slot exists
// (-1 or -3), the resend count, and how many copies of the first datagram go out (2 for settings
// jobs, 1 for an upgrade).
struct StarterSpec {
  const char *slot_label;
  const char *socket_label;
  int no_slot_result;
  int resends;
  int sends;  // copies of the first send
};

// Frees the job's slot and ends the job as failed towards the viewer. Result -10.
int FailStarted(SOCKFD_INFO_NAME *slot, int window, uint8_t opcode, uint8_t reason) {
  // The job slot is freed before AnswerJobFailed closes the window, so the slot is not left held
  // by the table.
  if (slot != nullptr) FreeSockInfo(slot);
  AnswerJobFailed(window, opcode, reason);
  return -10;
}

// The tunnel route: the request queued behind the engine-to-tunnel header on a tunnel slot
// opened through the rendezvous servers' tunnel service, starting at the window's server index.
int StartThroughTunnel(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *job, const uint8_t camId[3], const char *password,
                       const uint8_t osrId[4], int window, const JobPayload &payload) {
  const ChannelOpenHooks &hooks = GetChannelOpenHooks();
  INTERNAL_SOCK_T &w = windowInfo[window];
  const bool any = payload.opcode == GET_ANY_SETTING_OP || payload.opcode == SET_ANY_SETTING_OP;
  SOCKFD_INFO_NAME *tunnel = nullptr;
  if (hooks.OpenHttpTunnelChannle != nullptr) {
    // One tunnel ID serves every server tried for this job.
    const uint32_t tunnel_id = p2pc_rand();
    // When no rendezvous addresses are known by IP, the list resolved from domain names is walked
    // instead.
    const bool use_dn = p2pd_ip_count.load() <= 0;
    const int count = use_dn ? p2pd_dn_ip_cnt.load() : p2pd_ip_count.load();
    // p2pd_index lives in the window, so a later job on the same window resumes at the server
    // where this one stopped. It advances past each server whose tunnel does not open, bounded by
    // both the list count and kRendezvousServers.
    for (; w.p2pd_index < count && w.p2pd_index < kRendezvousServers; ++w.p2pd_index) {
      const uint32_t ip = use_dn ? p2pd_dn_ip[w.p2pd_index].load() : p2pd_ip[w.p2pd_index].load();
      tunnel = hooks.OpenHttpTunnelChannle(table, camId, osrId, password, window, kTunnelChannel, tunnel_id,
                                           HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                           any ? kTunnelCbAnySettings : TUNNEL_CB_IPC_SETTINGS, ip,
                                           kTunnelServicePort, SENDER_SERVER, 0);
      // Breaking out here leaves p2pd_index on the server whose tunnel opened.
      if (tunnel != nullptr) break;
    }
  }
  // Reached when no server opened a tunnel, or when the hook is absent; the job slot is freed and
  // the job fails as a connection failure.
  if (tunnel == nullptr) {
    print_log("\n Open Tunnel, sockinfo == NULL !!\n");
    return FailStarted(job, window, payload.opcode, ERR_CONNECT_FAILED);
  }
  // The camera request goes behind the engine-to-tunnel header, and its room excludes that header.
  uint8_t *req = tunnel->txMsg + kTunnelHeaderLen;
  const size_t room = sizeof tunnel->txMsg - kTunnelHeaderLen;
  // The buffer is zeroed first, which leaves header bytes 0-3 (the tunnel ID) and byte 7 at zero.
  memset(tunnel->txMsg, 0, sizeof tunnel->txMsg);
  const int n = EncodePayload(req, room, payload);
  if (n < 0) return FailStarted(job, window, payload.opcode, ERR_CONNECT_FAILED);
  // Unlike the direct route, the tunnel slot's sequence number is used as it stands, without being
  // incremented first.
  WriteJobHeader(req, static_cast<size_t>(n), tunnel->seq_no, payload.opcode, camId, osrId);
  // Tunnel ID 0: the tunnel's callback stamps it once the tunnel is up.
  tunnel->txMsg[4] = SENDER_TUNNEL;
  tunnel->txMsg[5] = payload.opcode;
  tunnel->txMsg[6] = kTunnelChannel;
  tunnel->txMsg[8] = SENDER_SERVER;
  tunnel->magic_id = SENDER_SERVER;
  tunnel->sock_flags |= SOCK_FLAG_TUNNEL;
  // The queued length counts the header as well: a 60-byte request becomes 60 + kTunnelHeaderLen.
  tunnel->txMsg_len = static_cast<uint16_t>(n + kTunnelHeaderLen);
  // The tunnel slot carries the request from here, so the job slot is released and the start
  // counts as successful.
  FreeSockInfo(job);
  return 0;
}

// Steps common to the five starters of the family.
int StartJob(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password, const uint8_t osrId[4],
             int window, uint8_t state, uint32_t lanIp, const JobPayload &payload, const StarterSpec &spec) {
  // These guards return -10 without answering the viewer or closing the window.
  if (window < 0 || window >= kMaxWindows || camId == nullptr || osrId == nullptr) return -10;
  INTERNAL_SOCK_T &w = windowInfo[window];
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(table, spec.slot_label);
  // No free slot: the viewer is told, the window closes, and the starter's own no_slot_result is
  // returned.
  if (slot == nullptr) {
    print_log("\n get p2pd_sock failed!!\n");
    AnswerJobFailed(window, payload.opcode, ERR_CONNECT_FAILED);
    return spec.no_slot_result;
  }
  const bool any = payload.opcode == GET_ANY_SETTING_OP || payload.opcode == SET_ANY_SETTING_OP;
  // A known LAN address wins. Without one, a registered rendezvous address and port (both nonzero)
  // route through the server, and with neither the job goes through a tunnel.
  const bool lan = lanIp != 0;
  const bool via_server = !lan && w.cam_register_info.p2pd_ip != 0 && w.cam_register_info.p2pd_port != 0;
  // The camera never acknowledges an empty write as done, so a list that cannot travel whole is
  // not sent at all.
  const size_t list_limit = (lan || via_server) ? kAnySettingsMaxList : kAnySettingsMaxListTunnel;
  // The list limit depends on the route: kAnySettingsMaxList for LAN and server, and
  // kAnySettingsMaxListTunnel for a tunnel. An oversized read fails with
  // ERR_SETTINGS_GET_UNREACHABLE, an oversized write with ERR_SETTINGS_SET_UNREACHABLE.
  if (any && payload.list_len > list_limit) {
    if (LogRateLimit(&g_job_rate_long))
      print_log("\n Err - AnySettings - list of %zu bytes exceeds %zu, not sent\n", payload.list_len, list_limit);
    return FailStarted(slot, window, payload.opcode,
                       payload.opcode == SET_ANY_SETTING_OP ? ERR_SETTINGS_SET_UNREACHABLE
                                                            : ERR_SETTINGS_GET_UNREACHABLE);
  }
  // Only a video-info record is accepted. SettingsRecordFromRequest always sets that type, so this
  // check matters only for a record built elsewhere.
  if (payload.settings != nullptr && payload.settings->settings_type != SETTINGS_TYPE_VIDEO_INFO) {
    if (!lan && !via_server)
      print_log("\n settings type not SETTINGS_TYPE_VIDEO_INFO (%d)\n", payload.settings->settings_type);
    return FailStarted(slot, window, payload.opcode, ERR_CONNECT_FAILED);
  }
  // The tunnel route takes over the job slot and frees it itself, so nothing below runs.
  if (!lan && !via_server) return StartThroughTunnel(table, slot, camId, password, osrId, window, payload);

  slot->peer_addr = sockaddr_in{};
  slot->peer_addr.sin_family = AF_INET;
  if (lan) {
    slot->peer_addr.sin_addr.s_addr = lanIp;
    // LAN route: the camera's configured port in network order.
    slot->peer_addr.sin_port = htons(CameraPort());
  } else {
    slot->peer_addr.sin_addr.s_addr = w.cam_register_info.p2pd_ip;
    // The registered port is used as stored, without htons, unlike the LAN port above.
    slot->peer_addr.sin_port = w.cam_register_info.p2pd_port;
    // The server address is also kept in alt_ip and alt_port.
    slot->alt_ip = w.cam_register_info.p2pd_ip;
    slot->alt_port = w.cam_register_info.p2pd_port;
  }
  slot->state = state;
  slot->direction = DIRECTION_PEER;
  slot->sockfd_type = SOCKFD_TYPE_SERVER;
  // The default resend count; the generic Wi-Fi read/write replies replace it below.
  slot->reTx_cnt = spec.resends;
  memcpy(slot->osr_id, osrId, 4);
  // Without a password the slot's cam_password is left as it is.
  if (password != nullptr) CopyTextBounded(slot->cam_password, sizeof slot->cam_password, password);

  // The socket opens only after the slot is filled in. On failure sockfd is reset to 0, so the
  // slot does not keep a negative descriptor.
  slot->sockfd = OpenJobSocket(spec.socket_label);
  if (slot->sockfd <= 0) {
    slot->sockfd = 0;
    return FailStarted(slot, window, payload.opcode, ERR_CONNECT_FAILED);
  }
  memset(slot->txMsg, 0, sizeof slot->txMsg);
  const int n = EncodePayload(slot->txMsg, sizeof slot->txMsg, payload);
  if (n < 0) {
    print_log("\n Err - %s: the request could not be built, not sent\n", spec.socket_label);
    return FailStarted(slot, window, payload.opcode, ERR_CONNECT_FAILED);
  }
  // Incremented before each new request and wrapping from 255 to 0.
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  WriteJobHeader(slot->txMsg, static_cast<size_t>(n), slot->seq_no, payload.opcode, camId, osrId);
  slot->txMsg_len = static_cast<uint16_t>(n);
  // Slot 2 of the window is where the job's slot is kept while the camera answers.
  w.sock_info[2] = slot;
  // Encryption happens in place, after the header is written and before the first send. txMsg
  // keeps the encrypted bytes, so later resends send it as it is.
  EncryptPkt(slot->txMsg, slot->txMsg_len);
  // First resend due kJobFirstResendMs from now.
  slot->next_tx_ms = gettime_ms() + kJobFirstResendMs;
  // Generic jobs whose reply type is the Wi-Fi read or write get their own resend count and first
  // wait.
  if (any && w.any_reply_type == kAnyReplyWiFiRead) {
    slot->reTx_cnt = kWiFiReadResends;
    slot->next_tx_ms = gettime_ms() + kWiFiReadFirstResendMs;
  } else if (any && w.any_reply_type == kAnyReplyWiFiWrite) {
    slot->reTx_cnt = kWiFiWriteResends;
    slot->next_tx_ms = gettime_ms() + kWiFiWriteFirstResendMs;
  }
  ssize_t sent = 0;
  // Each copy goes to the same address; only the last copy's result is kept. With sends = 2, a
  // failed first copy followed by a full second one counts as sent.
  for (int c = 0; c < spec.sends; ++c)
    sent = sendto(slot->sockfd, slot->txMsg, slot->txMsg_len, MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr);
  // Anything other than the full length, a short send or -1, frees the slot and fails the job.
  if (sent != static_cast<ssize_t>(slot->txMsg_len)) {
    print_log("\n send failed!\n");
    return FailStarted(slot, window, payload.opcode, ERR_CONNECT_FAILED);
  }
  return 0;
}

// Bounded copies into the 20-byte admin fields.
void CopyAdmin(char (&user)[20], char (&pass)[20], const INTERNAL_MSG_CONTAINER_T &msg) {
  CopyTextBounded(user, sizeof user, msg.admin_username);
  CopyTextBounded(pass, sizeof pass, msg.admin_password);
}

// The camera TLV list of a generic settings request: the raw list of a 253, else the request's
// variables that have a camera code.
std::optional<std::vector<uint8_t>> AnySettingsList(const INTERNAL_MSG_CONTAINER_T &msg, const uint8_t *datagram,
                                                    int length) {
  // A 253 with no blob, or an empty one, gives nullopt, and StartSettingsJob then fails the job.
  if (msg.msg_type == kAnySettingsRaw) {
    if (msg.tlv_blob == nullptr || msg.tlv_blob_len == 0) return std::nullopt;
    return std::vector<uint8_t>(msg.tlv_blob, msg.tlv_blob + msg.tlv_blob_len);
  }
  const uint8_t *tlvs = nullptr;
  size_t n = 0;
  // Only version-1 datagrams longer than the header are read. Bytes 2-3 give the big-endian length
  // after the first 4 bytes: 00 30 gives total 52, and a 40-byte datagram caps end at 40.
  if (datagram != nullptr && length > static_cast<int>(kWsqHeaderLenV1) && datagram[4] == kWsqVersion1) {
    const size_t total = (static_cast<size_t>(datagram[2]) << 8 | datagram[3]) + 4;
    const size_t end = total < static_cast<size_t>(length) ? total : static_cast<size_t>(length);
    if (end > kWsqHeaderLenV1) {
      tlvs = datagram + kWsqHeaderLenV1;
      n = end - kWsqHeaderLenV1;
    }
  }
  // Any other datagram reaches the parser with no TLVs. The last argument is true for a read
  // request.
  return ParseWsqTlvIntoP2pTlv(tlvs, n, msg.msg_type, !IsAnySettingsWrite(msg));
}

// Allocates with nothrow new[], so an allocation failure gives nullptr. A zero size still gets one
// byte, so the result is non-null. The owner frees it with delete[].
uint8_t *SaveCopy(const void *data, size_t n) {
  auto *p = new (std::nothrow) uint8_t[n > 0 ? n : 1];
  if (p != nullptr && n > 0) memcpy(p, data, n);
  return p;
}

// The camera is looked up first; the lookup's answer continues into the saved job.
void StartLookup(MULTI_SOCKFD_NAME *table, int window, const char *label, uint8_t job, bool clear_replied) {
  // Any earlier lookup slot in sock_info[0] is freed and replaced by a new one. The saved job's
  // opcode travels with the lookup, so the matching Continue* function can resume it.
  INTERNAL_SOCK_T &w = windowInfo[window];
  w.win_flags &= static_cast<uint8_t>(~kWinFlagChannelTry);
  // Settings, night-mode and upgrade lookups reset replied_cnt; the generic settings lookup keeps
  // it.
  if (clear_replied) w.cam_register_info.replied_cnt = 0;
  if (w.sock_info[0] != nullptr) {
    FreeSockInfo(w.sock_info[0]);
    w.sock_info[0] = nullptr;
  }
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(table, label);
  w.sock_info[0] = slot;
  auto locate = CameraCalls().LocateP2PdForCamID_NB;
  // With no free slot or no locate service, rv is -1. That also fails the job, and sock_info[0]
  // may then hold nullptr.
  const int rv = (slot != nullptr && locate != nullptr) ? locate(w.cam_id, slot, job) : -1;
  if (rv < 0) AnswerJobFailed(window, job, ERR_CONNECT_FAILED);
}

// A rate the viewer names in kbit/s is the camera's own (one off the table, read back unchanged);
// else the index names a row of the table.
bool BandwidthOfRequest(const INTERNAL_MSG_CONTAINER_T &msg, const uint16_t *table, size_t count, uint16_t *kbps) {
  // A nonzero kbps value passes through unchanged. Otherwise the index is looked up in the table,
  // and an index outside it makes this return false.
  if (msg.bandwidth_kbps != 0) {
    *kbps = msg.bandwidth_kbps;
    return true;
  }
  return BandwidthFromIndex(msg.bandwidth, table, count, kbps);
}

// Folds the starters' negative results into the -11 the lookup hooks expect, and anything else
// into 0.
int Started(int rv) { return rv < 0 ? -11 : 0; }

bool JobWindowValid(int window) { return window >= 0 && window < kMaxWindows; }

}  // namespace

// ---- Records --------------------------------------------------------------------------------------

bool SettingsRecordFromRequest(const INTERNAL_MSG_CONTAINER_T &msg, IPC_SETTINGS_INFO_T *out) {
  // For a get request only the type and admin fields are filled. For a set request false means the
  // bandwidth could not be resolved, and the caller fails the job.
  if (out == nullptr) return false;
  *out = IPC_SETTINGS_INFO_T{};
  out->settings_type = SETTINGS_TYPE_VIDEO_INFO;
  CopyAdmin(out->admin_username, out->admin_password, msg);
  if (msg.msg_type == WSQ_MSG_SET_SETTINGS_REQ) {
    // Video settings index the 10-entry bandwidth table.
    if (!BandwidthOfRequest(msg, bandwidth_index, 10, &out->bandwidth)) return false;
    out->frame_rate = msg.frame_rate;
    out->width = msg.resolution_x;
    out->height = msg.resolution_y;
    out->microphone = msg.microphone;
    out->auto_mode = msg.auto_mode;
    out->place = msg.place;
    out->frequency = msg.frequency;
    out->led_mode = msg.led_mode;
    out->brightness = msg.brightness;
    out->motion = msg.motion;
    out->osd_enable = msg.osd_enable;
    out->remote_motor_control = msg.remote_motor_control;
    out->preference_enable = msg.preference_enable;
    out->preference = msg.preference;
    out->flip_enable = msg.video_flip_enable;
    out->flip = msg.video_flip;
    out->low_light_enable = msg.low_light_enable;
    out->low_light = msg.low_light;
    out->color = msg.color;
    out->sharpness = msg.sharpness;
    out->sharpness_enable = msg.sharpness_enable;
  } else if (msg.msg_type == WSQ_MSG_SET_3GPP_SETTINGS_REQ) {
    // 3GPP settings index the 11-entry 3GPP bandwidth table and copy fewer fields.
    if (!BandwidthOfRequest(msg, bandwidth_3gpp_index, 11, &out->bandwidth)) return false;
    out->frame_rate = msg.frame_rate;
    out->width = msg.resolution_x;
    out->height = msg.resolution_y;
    out->microphone = msg.microphone;
    out->auto_mode = msg.auto_mode;
    out->code_66 = msg.code_66;
  }
  return true;
}

// A get request carries only the admin fields; only a set request copies the schedule and lamp
// fields.
void IRRecordFromRequest(const INTERNAL_MSG_CONTAINER_T &msg, IR_SETTINGS_INFO_T *out) {
  if (out == nullptr) return;
  *out = IR_SETTINGS_INFO_T{};
  CopyAdmin(out->admin_username, out->admin_password, msg);
  if (msg.msg_type != WSQ_MSG_SET_IR_SETTINGS_REQ) return;
  out->ir_mode = msg.ir_mode;
  out->start_hour = msg.ir_start_hour;
  out->start_min = msg.ir_start_min;
  out->stop_hour = msg.ir_stop_hour;
  out->stop_min = msg.ir_stop_min;
  out->manual_on = msg.ir_manual_on;
  // The top bit marks that a lamp count is given, and the low 7 bits hold it: ir_numbers 3 gives
  // 0x83, and 200 gives 0x80 | 0x48 = 0xC8.
  if (msg.ir_numbers_supported) out->lamp = static_cast<uint8_t>(0x80 | (msg.ir_numbers & 0x7F));
}

// A nonzero upgrade_type fills in only the firmware URL; otherwise only the FTP fields are filled.
void UpgradeRecordFromRequest(const INTERNAL_MSG_CONTAINER_T &msg, UPGRADE_FW_INFO_T *out) {
  if (out == nullptr) return;
  *out = UPGRADE_FW_INFO_T{};
  CopyAdmin(out->admin_username, out->admin_password, msg);
  if (msg.upgrade_type != 0) {
    CopyTextBounded(out->firmware_url, sizeof out->firmware_url, msg.firmware_url);
  } else {
    CopyTextBounded(out->ftp_server, sizeof out->ftp_server, msg.ftp_server);
    CopyTextBounded(out->ftp_username, sizeof out->ftp_username, msg.ftp_username);
    CopyTextBounded(out->ftp_password, sizeof out->ftp_password, msg.ftp_password);
    CopyTextBounded(out->firmware_name, sizeof out->firmware_name, msg.firmware_name);
  }
  // The flag travels as 0xFF when set and 0 when not.
  out->no_restart = (msg.flags & WSQ_FLAG_DO_NOT_RESTART_AFTER_UPGRADE) ? 0xFF : 0;
  printf("\n do_not_restart_after_upgrade = 0x%x\n", out->no_restart);
}

// The same test as UpgradeRecordFromRequest, so the opcode and the filled fields always agree.
uint8_t UpgradeOpcodeOf(const INTERNAL_MSG_CONTAINER_T &msg) {
  return msg.upgrade_type != 0 ? UPGRADE_IPCAM_URL_OP : UPGRADE_IPCAM_OP;
}

// Linear search over kAnyRows; nullptr for a type that is not a generic settings request.
const AnySettingsRow *AnySettingsRowOf(unsigned type) {
  for (const AnySettingsRow &row : kAnyRows)
    if (row.request == type) return &row;
  return nullptr;
}

// False for any type not in kAnyRows.
bool IsAnySettingsWrite(const INTERNAL_MSG_CONTAINER_T &msg) {
  const AnySettingsRow *row = AnySettingsRowOf(msg.msg_type);
  if (row == nullptr) return false;
  // Row 253 alone has write -1, so only a raw request reads the direction from its flags.
  if (row->write < 0) return (msg.flags & WSQ_FLAG_ANY_SETTINGS_WRITE) != 0;
  return row->write != 0;
}

// Linear search over kJobRows; nullptr for other types.
const SettingsJobRow *SettingsJobRowOf(unsigned type) {
  for (const SettingsJobRow &row : kJobRows)
    if (row.request == type) return &row;
  return nullptr;
}

// ---- Starters -------------------------------------------------------------------------------------

int IPCSettingsRequest(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password, const uint8_t osrId[4],
                       int window, uint8_t state, uint32_t lanIp, const IPC_SETTINGS_INFO_T *info, uint8_t opcode) {
  // A missing record returns -10 without a reply and without closing the window.
  if (info == nullptr) return -10;
  // Aggregate initialisation fills the opcode and leaves every pointer null.
  JobPayload p{opcode};
  p.settings = info;
  return StartJob(table, camId, password, osrId, window, state, lanIp, p,
                  {"IPCSettings - p2pd_sock", "IP cam settings", -1, kJobResends, 2});
}

int IRSettings(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password, const uint8_t osrId[4],
               int window, uint8_t state, uint32_t lanIp, const IR_SETTINGS_INFO_T *info, uint8_t opcode) {
  if (info == nullptr) return -10;
  JobPayload p{opcode};
  p.ir = info;
  // Here the no-slot result is -3 rather than the -1 of the video and generic starters.
  return StartJob(table, camId, password, osrId, window, state, lanIp, p,
                  {"IRSettings - p2pd_sock", "IR settings", -3, kJobResends, 2});
}

int IPC3GPPSettingsRequest(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password,
                           const uint8_t osrId[4], int window, uint8_t state, uint32_t lanIp,
                           const IPC_SETTINGS_INFO_T *info, uint8_t opcode) {
  if (info == nullptr) return -10;
  JobPayload p{opcode};
  p.settings = info;
  return StartJob(table, camId, password, osrId, window, state, lanIp, p,
                  {"IPC3GPPSettings - p2pd_sock", "3GPP settings", -3, kJobResends, 2});
}

int UpgradeIPCam(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password, const uint8_t osrId[4],
                 int window, uint8_t state, uint32_t lanIp, const UPGRADE_FW_INFO_T *info, uint8_t opcode) {
  (void)state;  // an upgrade always starts waiting for its acceptance
  if (info == nullptr) return -10;
  JobPayload p{opcode};
  p.upgrade = info;
  // The state argument is ignored. The job always starts in STATE_UPGRADE_IPCAM, with one copy and
  // kUpgradeResends resends.
  return StartJob(table, camId, password, osrId, window, STATE_UPGRADE_IPCAM, lanIp, p,
                  {"UpgradeIPCam - p2pd_sock", "upgrade ip cam", -3, kUpgradeResends, 1});
}

int AnySettingsRequest(MULTI_SOCKFD_NAME *table, const uint8_t camId[3], const char *password, const uint8_t osrId[4],
                       int window, uint8_t state, uint32_t lanIp, const uint8_t *list, uint32_t list_len,
                       uint8_t opcode, uint8_t raw) {
  (void)raw;
  // Checked here because the window is read before StartJob checks it.
  if (!JobWindowValid(window)) return -10;
  const INTERNAL_SOCK_T &w = windowInfo[window];
  JobPayload p{opcode};
  p.list = list;
  p.list_len = list_len;
  // The admin account comes from the window, where StartSettingsJob copied it, so lookup
  // continuations send the same account.
  p.admin_user = w.admin_username;
  p.admin_password = w.admin_password;
  return StartJob(table, camId, password, osrId, window, state, lanIp, p,
                  {"AnySettings - p2pd_sock", "IP cam settings", -1, kJobResends, 2});
}

// LAN-only Wi-Fi job on window 7, sent to its cam_lan_ip. Every failure after the argument check
// reports through wifi_reply with the opcode.
int SendWiFiReq2IPC(MULTI_SOCKFD_NAME *table, const INTERNAL_MSG_CONTAINER_T *msg) {
  // -2 for missing arguments or a request type that is neither Wi-Fi request.
  if (table == nullptr || msg == nullptr) return -2;
  uint8_t opcode;
  uint8_t state;
  if (msg->msg_type == WSQ_MSG_WIFI_SETTINGS_REQ) {
    opcode = WIFI_SETTINGS_OP;
    state = STATE_WAIT_46;
  } else if (msg->msg_type == WSQ_MSG_WIFI_SETUP_REQ) {
    opcode = WIFI_SETUP_OP;
    state = STATE_WAIT_48;
  } else {
    print_log("\n UNSUPPORTED MSG TYPE 0x%x for WiFi\n", msg->msg_type);
    return -2;
  }
  INTERNAL_SOCK_T &w = windowInfo[kJobWindow];
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(table, "SendWiFiReq2IPC - ipcam_sock");
  if (slot == nullptr) {
    print_log("\n get p2pd_sock failed!!\n");
    LookupReplies().wifi_reply(nullptr, 0, opcode);
    return -1;
  }
  slot->peer_addr = sockaddr_in{};
  slot->peer_addr.sin_family = AF_INET;
  slot->peer_addr.sin_addr.s_addr = w.cam_lan_ip;
  slot->peer_addr.sin_port = htons(CameraPort());
  slot->direction = DIRECTION_PEER;
  slot->sockfd_type = SOCKFD_TYPE_CAMERA;
  slot->reTx_cnt = kWiFiResends;
  slot->state = state;
  // The window's first OSR ID is used.
  memcpy(slot->osr_id, w.osr_ids[0], 4);
  slot->sockfd = OpenJobSocket("Wireless request");
  // Frees the slot, tells the viewer and gives -10. Each failure after the slot is taken goes
  // through it.
  auto fail = [&]() {
    FreeSockInfo(slot);
    LookupReplies().wifi_reply(nullptr, 0, opcode);
    return -10;
  };
  if (slot->sockfd <= 0) {
    slot->sockfd = 0;
    return fail();
  }
  WIFI_SETTINGS_INFO_T info{};
  WiFiInfoFromRequest(msg, &info);
  memset(slot->txMsg, 0, sizeof slot->txMsg);
  const int n = EncodeWiFiRequest(slot->txMsg, sizeof slot->txMsg, opcode, &info);
  // The Wi-Fi record is wiped once it has been encoded, so its contents do not stay on the stack.
  memset(&info, 0, sizeof info);
  if (n < 0) return fail();
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  WriteJobHeader(slot->txMsg, static_cast<size_t>(n), slot->seq_no, opcode, w.cam_id, w.osr_ids[0]);
  slot->txMsg_len = static_cast<uint16_t>(n);
  // The window's slots 0-2 are released only after the request was built, so a failed build leaves
  // them in place; slot 2 then becomes the Wi-Fi slot.
  for (int k : {0, 1, 2}) {
    if (w.sock_info[k] != nullptr && w.sock_info[k] != slot) FreeSockInfo(w.sock_info[k]);
    w.sock_info[k] = nullptr;
  }
  w.sock_info[2] = slot;
  EncryptPkt(slot->txMsg, slot->txMsg_len);
  slot->next_tx_ms = gettime_ms() + kJobFirstResendMs;
  if (sendto(slot->sockfd, slot->txMsg, slot->txMsg_len, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr) <= 0) {
    print_log("\n SendWiFiReq2IPC send failed!\n");
    // Slot 2 is cleared before fail() frees the slot, so the window does not name a freed slot.
    w.sock_info[2] = nullptr;
    return fail();
  }
  return 0;
}

// ---- The job path ---------------------------------------------------------------------------------

int StartSettingsJob(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listenSlot, INTERNAL_MSG_CONTAINER_T *msg,
                     const uint8_t *datagram, int length, const sockaddr_in &from) {
  // Only a missing container gives -1 at this point.
  if (msg == nullptr) return -1;
  UsingPlayMobileOp = 0;
  const unsigned type = msg->msg_type;
  const bool upgrade = type == kRequestUpgrade;
  uint8_t cam_id[3];
  // An ID that does not convert is refused at once with ERR_CAMID_INVALID, on the window the job
  // would have used, when one exists.
  if (ConvertIPCID(msg->cam_id_str, cam_id, true) != 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessRxInternalMsg - Convert IP Cam ID failed!\n");
    // No camera datagram or lookup can name such an ID: the window that asked hears why at once,
    // on the job window every other answer of the job names, instead of timing out.
    const int window = JobWindowOf(*msg, !upgrade);
    if (window >= 0) SendRefusedReply2OSR(listenSlot, &from, type, static_cast<uint8_t>(window), ERR_CAMID_INVALID);
    return -1;
  }
  const SettingsJobRow *job_row = SettingsJobRowOf(type);
  const AnySettingsRow *any_row = AnySettingsRowOf(type);
  // The router also sends other types here; those that neither table knows are dropped with 0.
  if (job_row == nullptr && any_row == nullptr) {
    print_log("\n Err - ProcessRxInternalMsg, 11 unknown msg type = %d\n", type);
    return 0;
  }
  // Set for every settings job except the upgrade.
  settings_req = upgrade ? 0 : 1;
  const int window = JobWindowOf(*msg, !upgrade);
  // No window available: nothing is sent.
  if (window < 0) return 0;
  windowInfo[window].gotNewFunctionValue = 0;
  // Returns the camera's known LAN address, or 0 when none is known.
  const uint32_t known_ip = PrepareJobWindow(listenSlot, *msg, from, cam_id, window);
  INTERNAL_SOCK_T &w = windowInfo[window];
  CopyTextBounded(w.cam_password, sizeof w.cam_password, msg->ipc_passwd);
  // The job starts at once when a LAN address is known or the UDP connection to the rendezvous
  // servers is not up. StartJob then picks LAN, server or tunnel; otherwise the camera is looked
  // up first.
  const bool direct = known_ip != 0 || udpConnection2P2PdOk.load() <= 0;

  if (any_row != nullptr) {
    const bool write = IsAnySettingsWrite(*msg);
    const uint8_t op = write ? SET_ANY_SETTING_OP : GET_ANY_SETTING_OP;
    const uint8_t state = write ? STATE_SET_ANY_SETTINGS : STATE_GET_ANY_SETTINGS;
    // Stored before anything can fail, because AnswerJobFailed takes the reply type of a generic
    // job from here.
    w.any_reply_type = any_row->reply;
    CopyAdmin(w.admin_username, w.admin_password, *msg);
    std::optional<std::vector<uint8_t>> list = AnySettingsList(*msg, datagram, length);
    if (!list) {
      print_log("\n Error, p2p_tlv_data = NULL\n");
      AnswerJobFailed(window, op, ERR_CONNECT_FAILED);
      return 0;
    }
    // This checks the larger limit; StartJob checks again against the limit of the route it takes.
    if (list->size() > kAnySettingsMaxList) {
      if (LogRateLimit(&g_job_rate_long))
        print_log("\n Err - AnySettings - list of %zu bytes exceeds %zu, not sent\n", list->size(), kAnySettingsMaxList);
      AnswerJobFailed(window, op, write ? ERR_SETTINGS_SET_UNREACHABLE : ERR_SETTINGS_GET_UNREACHABLE);
      return 0;
    }
    if (direct) {
      print_log("\n admin username = %s, password = %s", w.admin_username, "***");
      // The result is not needed: a failed start has already answered the viewer.
      AnySettingsRequest(table, cam_id, msg->ipc_passwd, w.osr_ids[0], window, state, known_ip, list->data(),
                         static_cast<uint32_t>(list->size()), op, type == kAnySettingsRaw);
      return 0;
    }
    // Any list saved by an earlier job on this window is freed before it is replaced.
    delete[] w.saved_tlv;
    w.saved_tlv = SaveCopy(list->data(), list->size());
    // The length stays 0 when the copy could not be allocated.
    w.saved_tlv_len = w.saved_tlv != nullptr ? static_cast<uint32_t>(list->size()) : 0;
    if (w.saved_tlv == nullptr) {
      AnswerJobFailed(window, op, ERR_CONNECT_FAILED);
      return 0;
    }
    // This lookup keeps replied_cnt, unlike the other settings lookups.
    StartLookup(table, window, "To locate CamID-VS", op, false);
    return 0;
  }

  switch (type) {
    case WSQ_MSG_GET_SETTINGS_REQ:
    case WSQ_MSG_SET_SETTINGS_REQ:
    case WSQ_MSG_GET_3GPP_SETTINGS_REQ:
    case WSQ_MSG_SET_3GPP_SETTINGS_REQ: {
      IPC_SETTINGS_INFO_T rec{};
      // Fails only when a set request names a bandwidth index outside its table.
      if (!SettingsRecordFromRequest(*msg, &rec)) {
        print_log("\n Err - settings request names bandwidth index %u, outside its table\n", msg->bandwidth);
        // job_row is non-null here, because every type in this case group has a row in kJobRows.
        AnswerJobFailed(window, job_row->opcode, ERR_SETTINGS_SET_UNREACHABLE);
        return 0;
      }
      const bool mobile = type == WSQ_MSG_GET_3GPP_SETTINGS_REQ || type == WSQ_MSG_SET_3GPP_SETTINGS_REQ;
      if (direct) {
        if (mobile)
          IPC3GPPSettingsRequest(table, cam_id, msg->ipc_passwd, w.osr_ids[0], window, job_row->state, known_ip, &rec,
                                 job_row->opcode);
        else
          IPCSettingsRequest(table, cam_id, msg->ipc_passwd, w.osr_ids[0], window, job_row->state, known_ip, &rec,
                             job_row->opcode);
        return 0;
      }
      // The record is saved as raw bytes; ContinueSettingsJob copies it back out with memcpy.
      delete[] w.saved_settings;
      w.saved_settings = SaveCopy(&rec, sizeof rec);
      if (w.saved_settings == nullptr) {
        AnswerJobFailed(window, job_row->opcode, ERR_CONNECT_FAILED);
        return 0;
      }
      StartLookup(table, window, job_row->lookup_label, job_row->opcode, true);
      return 0;
    }
    case WSQ_MSG_GET_IR_SETTINGS_REQ:
    case WSQ_MSG_SET_IR_SETTINGS_REQ: {
      IR_SETTINGS_INFO_T rec{};
      IRRecordFromRequest(*msg, &rec);
      if (direct) {
        IRSettings(table, cam_id, msg->ipc_passwd, w.osr_ids[0], window, job_row->state, known_ip, &rec,
                   job_row->opcode);
        return 0;
      }
      // Same save-then-lookup pattern, for the night-mode record.
      delete[] w.saved_ir;
      w.saved_ir = SaveCopy(&rec, sizeof rec);
      if (w.saved_ir == nullptr) {
        AnswerJobFailed(window, job_row->opcode, ERR_CONNECT_FAILED);
        return 0;
      }
      StartLookup(table, window, job_row->lookup_label, job_row->opcode, true);
      return 0;
    }
    case WSQ_MSG_UPGRADE_IPCAM_REQ: {
      UPGRADE_FW_INFO_T rec{};
      UpgradeRecordFromRequest(*msg, &rec);
      const uint8_t op = UpgradeOpcodeOf(*msg);
      // Texts the request form cannot hold are refused before anything is asked of a server.
      uint8_t scratch[kTxMsgSize];
      // A trial build into scratch space, so texts that do not fit are refused before a server or
      // socket is involved.
      if (EncodeUpgradeRequest(scratch, sizeof scratch, op, &rec) < 0) {
        print_log("\n Err - upgrade request texts do not fit the camera's form, not sent\n");
        // AnswerJobFailed reports any upgrade opcode as failed, through upgrade_status, and closes
        // the window.
        AnswerJobFailed(window, op, kUpgradeStatusFailed);
        return 0;
      }
      if (direct) {
        UpgradeIPCam(table, cam_id, msg->ipc_passwd, w.osr_ids[0], window, STATE_UPGRADE_IPCAM, known_ip, &rec, op);
        return 0;
      }
      delete[] w.saved_upgrade;
      w.saved_upgrade = SaveCopy(&rec, sizeof rec);
      if (w.saved_upgrade == nullptr) {
        AnswerJobFailed(window, op, ERR_CONNECT_FAILED);
        return 0;
      }
      // The lookup carries op, so the URL or FTP form of the upgrade resumes.
      StartLookup(table, window, job_row->lookup_label, op, true);
      return 0;
    }
    default:
      return 0;
  }
}

// ---- Continuations --------------------------------------------------------------------------------

int ContinueSettingsJob(int window, uint8_t job, uint8_t next_state) {
  // Called from the lookup with the saved job's opcode. lanIp is 0, so StartJob routes by the
  // registration the lookup found, or through a tunnel.
  if (!JobWindowValid(window)) return -11;
  INTERNAL_SOCK_T &w = windowInfo[window];
  // No saved record: the job fails, and -11 goes back to the lookup.
  if (w.saved_settings == nullptr) {
    AnswerJobFailed(window, job, ERR_CONNECT_FAILED);
    return -11;
  }
  IPC_SETTINGS_INFO_T rec{};
  // The saved copy stays in the window; only a local copy is passed on.
  memcpy(&rec, w.saved_settings, sizeof rec);
  const bool mobile = job == GET_3GPP_SETTINGS_OP || job == SET_3GPP_SETTINGS_OP;
  if (mobile)
    return Started(IPC3GPPSettingsRequest(&Msockfd, w.cam_id, w.cam_password, w.osr_ids[0], window, next_state, 0,
                                          &rec, job));
  return Started(
      IPCSettingsRequest(&Msockfd, w.cam_id, w.cam_password, w.osr_ids[0], window, next_state, 0, &rec, job));
}

// The night-mode counterpart of ContinueSettingsJob.
int ContinueIRJob(int window, uint8_t job, uint8_t next_state) {
  if (!JobWindowValid(window)) return -11;
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (w.saved_ir == nullptr) {
    AnswerJobFailed(window, job, ERR_CONNECT_FAILED);
    return -11;
  }
  IR_SETTINGS_INFO_T rec{};
  memcpy(&rec, w.saved_ir, sizeof rec);
  return Started(IRSettings(&Msockfd, w.cam_id, w.cam_password, w.osr_ids[0], window, next_state, 0, &rec, job));
}

// Resumes with the saved opcode, URL or FTP form, always in STATE_UPGRADE_IPCAM.
int ContinueUpgradeJob(int window, uint8_t job) {
  if (!JobWindowValid(window)) return -11;
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (w.saved_upgrade == nullptr) {
    AnswerJobFailed(window, job, kUpgradeStatusFailed);
    return -11;
  }
  UPGRADE_FW_INFO_T rec{};
  memcpy(&rec, w.saved_upgrade, sizeof rec);
  return Started(UpgradeIPCam(&Msockfd, w.cam_id, w.cam_password, w.osr_ids[0], window, STATE_UPGRADE_IPCAM, 0, &rec,
                              job));
}

// Rebuilds the saved TLV list from the window and restarts the generic job through
// AnySettingsRequest.
int ContinueAnySettingsJob(int window, uint8_t job, uint8_t next_state, bool reply_is_254) {
  if (!JobWindowValid(window)) return -11;
  INTERNAL_SOCK_T &w = windowInfo[window];
  // The list is the window's until the job has been built from it (it is freed with the window).
  std::vector<uint8_t> list(w.saved_tlv, w.saved_tlv + (w.saved_tlv != nullptr ? w.saved_tlv_len : 0));
  return Started(AnySettingsRequest(&Msockfd, w.cam_id, w.cam_password, w.osr_ids[0], window, next_state, 0,
                                    list.data(), static_cast<uint32_t>(list.size()), job, reply_is_254 ? 1 : 0));
}

// ---- Answers --------------------------------------------------------------------------------------

namespace {

// True when the answer is short, negative lengths included: len 20 with need 24 gives true. The
// log line is rate-limited.
bool DroppedShort(int len, size_t need, const char *what) {
  if (len >= 0 && static_cast<size_t>(len) >= need) return false;
  if (LogRateLimit(&g_job_rate_short) && LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - %s answer of %d bytes, %zu needed, dropped\n", what, len, need);
  return true;
}

// Answers the window's requester, under the window number the viewer used.
void Reply(SOCKFD_INFO_NAME *slot, int window, unsigned type, uint8_t failed, uint8_t reason) {
  INTERNAL_SOCK_T &w = windowInfo[window];
  RoadReplies().normal_reply(slot, &w.req_addr, type, w.window_no, failed, reason);
}

void CloseJob(int window) { CloseWindowInfo(static_cast<int8_t>(window)); }

// UPGRADE_RESP is the camera's acceptance; any other opcode reaching here is read as a progress
// report.
int UpgradeAnswer(SOCKFD_INFO_NAME *slot, int window, const uint8_t *pkt, int len) {
  if (window < kFirstUpgradeWindow || window > kLastUpgradeWindow) {
    if (LogRateLimit(&g_job_rate_window) && LogOn(LOG_UPGRADE))
      print_log("\n upgrade answer for window %d dropped: not an upgrade window\n", window);
    return 0;
  }
  if (pkt[3] == UPGRADE_RESP) {
    UPGRADE_ANSWER_T a{};
    // An undecodable acceptance is dropped; the slot and window stay as they are.
    if (DecodeUpgradeAnswer(pkt, static_cast<size_t>(len), &a) != 0) {
      DroppedShort(len, kUpgradeAnswerMin, "upgrade");
      return P2PMSG_DONE;
    }
    if (LogOn(LOG_UPGRADE))
      print_log("\n [%d] %p upgrade status UPGRADE_RESP, status = %d, camID = %03d%03d%03d\n", window,
                static_cast<void *>(slot), a.outcome, a.cam_id[0] + 1, a.cam_id[1] + 1, a.cam_id[2] + 1);
    // The viewer hears the outcome before the job decides whether to go on.
    LookupReplies().upgrade_status(slot, WSQ_MSG_UPGRADE_IPCAM_REP, window, pkt, len, a.outcome, 0);
    // A nonzero outcome ends the job.
    if (a.outcome != 0) {
      FreeSockInfo(slot);
      CloseJob(window);
      return 0;
    }
    // On success the slot now waits for progress. Failure ends the job, and status 225 goes to the
    // viewer as it stands.
    if (GetUpgradeStatus(slot, pkt, len) != 0) {
      // No progress can be asked for: the viewer hears the upgrade went silent.
      FreeSockInfo(slot);
      LookupReplies().upgrade_status(nullptr, WSQ_MSG_UPGRADE_STATUS_IND, window, nullptr, 0, 225, 0);
      CloseJob(window);
    }
    return 0;
  }
  UPGRADE_PROGRESS_T a{};
  if (DecodeUpgradeProgress(pkt, static_cast<size_t>(len), &a) != 0) {
    DroppedShort(len, kUpgradeProgressMin, "upgrade progress");
    return P2PMSG_DONE;
  }
  if (LogOn(LOG_UPGRADE))
    print_log("\n [%d] %p upgrade status 2, status = %d, percentage = %d\n", window, static_cast<void *>(slot),
              a.status, a.percentage);
  LookupReplies().upgrade_status(slot, WSQ_MSG_UPGRADE_STATUS_IND, window, pkt, len, a.status, a.percentage);
  // Status 4 or more ends the job. Statuses 1-3 re-arm polling after kUpgradePollMs with fresh
  // resends, and 0 leaves the slot's timers untouched.
  if (a.status >= 4) {
    FreeSockInfo(slot);
    CloseJob(window);
  } else if (a.status >= 1) {
    slot->reTx_cnt = kJobResends;
    slot->next_tx_ms = gettime_ms() + kUpgradePollMs;
  }
  return 0;
}

// Handles the generic settings answers: acknowledgements, results carrying a TLV list, and
// authentication failures.
int AnyAnswer(SOCKFD_INFO_NAME *slot, int window, uint8_t *pkt, int len) {
  INTERNAL_SOCK_T &w = windowInfo[window];
  const uint8_t op = pkt[3];
  // An acknowledgement keeps the window open. The slot moves to the second-stage state and waits
  // kAnySettingsResultWaitMs with resends set to 0.
  if (op == GET_ANY_SETTING_ACK_OP || op == SET_ANY_SETTING_ACK_OP) {
    printf(op == GET_ANY_SETTING_ACK_OP ? "\n GET_ANY_SETTING_ACK_OP\n" : "\n SET_ANY_SETTING_ACK_OP\n");
    slot->state = op == GET_ANY_SETTING_ACK_OP ? STATE_GET_ANY_SETTINGS2 : STATE_SET_ANY_SETTINGS2;
    slot->next_tx_ms = gettime_ms() + kAnySettingsResultWaitMs;
    slot->reTx_cnt = 0;
    return P2PMSG_DONE;
  }
  // Answers that carry a list are decoded only to check them; one that fails to decode is dropped
  // without closing the job.
  const bool carries_list = op == GET_ANY_SETTING_RESP_OP || op == SET_ANY_SETTING_RESP_OP ||
                            op == SET_ANY_SETTING_OPERATION_FAIL_OP;
  const bool write_result =
      op == SET_ANY_SETTING_RESP_OP || op == SET_ANY_SETTING_FAIL_OP || op == SET_ANY_SETTING_OPERATION_FAIL_OP;
  if (carries_list) {
    ANY_SETTINGS_ANSWER_T a{};
    if (DecodeAnySettingsAnswer(pkt, static_cast<size_t>(len), &a) != 0) {
      DroppedShort(len, kAnySettingsAnswerMin, "any-settings");
      return P2PMSG_DONE;
    }
  }
  // The answer goes back to the camera whole as its acknowledgement; one that cannot fit the
  // slot's buffer is not taken at all.
  if (write_result && len > static_cast<int>(sizeof slot->txMsg)) {
    if (LogRateLimit(&g_job_rate_long))
      print_log("\n Err - any-settings answer of %d bytes exceeds %zu, dropped\n", len, sizeof slot->txMsg);
    return P2PMSG_DONE;
  }
  // Results that carry a list are passed to the viewer whole; authentication failures become a
  // failed reply with ERR_ADMIN_AUTH_FAILED.
  switch (op) {
    case GET_ANY_SETTING_RESP_OP:
      printf("\n GET_ANY_SETTING_RESP_OP\n");
      SendGetAnySettingsReply2OSR(slot, &w.req_addr, static_cast<int>(w.any_reply_type), w.window_no, pkt, len);
      break;
    case GET_ANY_SETTING_FAIL_OP:
      printf("\n GET_ANY_SETTING_FAIL_OP, admin account failed!\n");
      Reply(slot, window, w.any_reply_type, 1, ERR_ADMIN_AUTH_FAILED);
      break;
    case SET_ANY_SETTING_RESP_OP:
      printf("\n SET_ANY_SETTING_RESP_OP\n");
      SendGetAnySettingsReply2OSR(slot, &w.req_addr, static_cast<int>(w.any_reply_type), w.window_no, pkt, len);
      break;
    case SET_ANY_SETTING_FAIL_OP:
      printf("\n SET_ANY_SETTING_FAIL_OP, admin account failed!\n");
      Reply(slot, window, w.any_reply_type, 1, ERR_ADMIN_AUTH_FAILED);
      break;
    case SET_ANY_SETTING_OPERATION_FAIL_OP:
      printf("\n SET_ANY_SETTING_OPERATION_FAIL_OP\n");
      print_log("\n SET_ANY_SETTING_OPERATION_FAIL_OP\n");
      SendGetAnySettingsReply2OSR(slot, &w.req_addr, static_cast<int>(w.any_reply_type), w.window_no, pkt, len);
      break;
    default:
      return P2PMSG_DONE;
  }
  // Each write result is acknowledged by echoing it back to the camera, encrypted like a request.
  if (write_result) {
    const int n = EncodeAnySettingResultAck(slot->txMsg, sizeof slot->txMsg, pkt, static_cast<size_t>(len));
    if (n > 0) {
      slot->txMsg_len = static_cast<uint16_t>(n);
      EncryptPkt(slot->txMsg, slot->txMsg_len);
      if (slot->sockfd <= 0 ||
          sendto(slot->sockfd, slot->txMsg, slot->txMsg_len, MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr) <= 0) {
        print_log("\n Err - ProcessP2PMsg send failed!\n");
        // After a failed send the socket is closed and the slot no longer names it.
        if (slot->sockfd > 0) SVCloseSockFD(slot->sockfd);
        slot->sockfd = 0;
      }
    }
  }
  // Every final answer closes the window, even when its acknowledgement could not be sent.
  CloseJob(window);
  return P2PMSG_DONE;
}

}  // namespace

// Entry point for a camera answer to a job slot. The opcode at byte 3 picks the upgrade, Wi-Fi or
// generic handler; every other opcode is matched against the job answer table by the slot's state.
int SettingsJobAnswer(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, uint8_t *pkt, int len) {
  (void)table;
  // 13 bytes is the request header WriteJobHeader builds, so shorter datagrams are dropped.
  if (slot == nullptr || pkt == nullptr || len < 13 || !JobWindowValid(window)) return P2PMSG_DONE;
  INTERNAL_SOCK_T &w = windowInfo[window];
  const uint8_t op = pkt[3];
  switch (op) {
    case UPGRADE_RESP:
    case UPGRADE_STATUS_RESP_OP:
      return UpgradeAnswer(slot, window, pkt, len);
    case WIFI_SETTINGS_RESP_OP:
    case WIFI_SETUP_RESP_OP:
    case WIFI_SETUP_FAIL_OP: {
      if (op == WIFI_SETTINGS_RESP_OP && DroppedShort(len, kWiFiSettingsAnswerMin, "Wi-Fi settings"))
        return P2PMSG_DONE;
      if (op == WIFI_SETUP_RESP_OP && DroppedShort(len, kWiFiSetupAnswerMin, "Wi-Fi setup")) return P2PMSG_DONE;
      LookupReplies().wifi_reply(pkt, len, 0);
      // Window 7 closes only when the slot was in one of the Wi-Fi wait states this file sets, or
      // in state 39.
      if (slot->state == STATE_WAIT_46 || slot->state == STATE_WAIT_48 || slot->state == 39) CloseJob(kJobWindow);
      return P2PMSG_DONE;
    }
    case SET_ANY_SETTING_RESP_OP:
    case SET_ANY_SETTING_FAIL_OP:
    case GET_ANY_SETTING_RESP_OP:
    case GET_ANY_SETTING_FAIL_OP:
    case SET_ANY_SETTING_ACK_OP:
    case GET_ANY_SETTING_ACK_OP:
    case SET_ANY_SETTING_OPERATION_FAIL_OP:
      return AnyAnswer(slot, window, pkt, len);
    default:
      break;
  }
  // The answer table matches on the slot's state, the opcode and the length together.
  const JobAnswer answer = JobAnswerOf(slot->state, op, len);
  switch (answer.outcome) {
    case JobOutcome::kNotAJob:
      return P2PMSG_DONE;
    case JobOutcome::kShort:
      // A short answer leaves the job running, so a resend or later answer can still complete it.
      DroppedShort(len, answer.row->settings_min, answer.row->what);
      return P2PMSG_DONE;
    case JobOutcome::kFailed:
      Reply(slot, window, answer.row->reply, 1, answer.row->refused);
      break;
    case JobOutcome::kOk:
      // Jobs with settings to report send the decoded values; the others get a plain success
      // reply.
      if (answer.row->settings != JobSettings::kNone)
        SendJobSettings(*answer.row, slot, &w.req_addr, w.window_no, pkt, len);
      else
        Reply(slot, window, answer.row->reply, 0, 0);
      break;
  }
  // Reached only after a failed or successful answer, and both end the job.
  CloseJob(window);
  return P2PMSG_DONE;
}

// Gives tests the seam record, whose bind_socket replaces bind().
SettingsJobSeams &SettingsJobTestSeams() { return g_settings_seams; }

// Installs the job answers (P2PMsgOwners::job_answer), the lookup continuations (LookupJobHooks) and
// the LAN search's scan entries (RetransmitHooks). Run calls it from its service table.
void InstallJobServices() {
  // Camera answers for job slots reach SettingsJobAnswer through this hook.
  P2PMsgOwnerHooks().job_answer = SettingsJobAnswer;

  LookupJobHooks lookup = GetLookupJobHooks();
  // Each lookup continuation resumes the job saved in its window.
  lookup.IPCSettingsRequest = ContinueSettingsJob;
  lookup.IRSettings = ContinueIRJob;
  lookup.UpgradeIPCam = ContinueUpgradeJob;
  lookup.AnySettingsRequest = ContinueAnySettingsJob;
  SetLookupJobHooks(lookup);

  RetransmitHooks scan = GetRetransmitHooks();
  // The LAN search's scan entries go through the retransmit hooks; the reply sender is wrapped
  // because it takes no arguments.
  scan.GoAutoSearch = AutoSearchFromScan;
  scan.AutoSearchRunning = AutoSearchRunning;
  scan.SendAutoSearchReply2OSR = [] { SendAutoSearchReply2OSR(); };
  SetRetransmitHooks(scan);
}
