/*
 * Finds the rendezvous server that holds a camera ID and acts on the result. The non-blocking path
 * arms a socket slot (LocateP2PdForCamID_NB) and folds each server's answer into the window's
 * cam_register_info (ProcessLocateCamIDReply). Silent servers are asked again
 * (ReTryLocatingCamID), and at a due check LocateCamIDNB_TimeUp_Handler either continues the job
 * the lookup was made for through the lookup job hooks or answers the viewer with a failure reason
 * and closes the window. The blocking path asks the servers port by port and keeps the freshest
 * registration, and a LAN model query asks the camera itself before a play channel opens. The
 * answering-server list, the dead-server mask and the reply table are shared by all of these
 * calls.
 */
#include "lookup/rendezvous.h"
#include "core/byte_order.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "traversal/wan_port.h"
#include "base/config.h"
#include "base/log.h"
#include "traversal/nic_info.h"
#include "local/osr_reply.h"
#include "core/p2pc_utility.h"
#include "lookup/pns.h"
#include "core/retransmit.h"
#include "local/road_replies.h"

// Set to the camera of a play job when its lookup continues; cleared by ResetRendezvousState.
uint8_t current_play_id[3] = {};

namespace {

// Failure reasons reported to the viewer.
constexpr uint8_t kReasonSetUnreachable = 4;
constexpr uint8_t kReasonGetUnreachable = 5;
constexpr uint8_t kReasonNotExist = 12;
constexpr uint8_t kReasonExpired = 13;
constexpr uint8_t kReasonDeactivated = 14;
constexpr uint8_t kReasonOffline = 23;
// Used at time-up when no rendezvous server is configured, or when no server answered and the
// re-asks are used up; kReasonOffline is used instead when some server answered but none holds a
// fresh registration.
constexpr uint8_t kReasonNoServer = 24;
constexpr uint8_t kReasonWrongGroup = 27;

// Reply type of the locate-result indication. It carries the held or not-held byte at time-up, or
// the dead-server mask when a dead server answers again.
constexpr unsigned kMsgLocateResultInd = 252;
constexpr uint8_t kLocateHeld = 89;
constexpr uint8_t kLocateNotHeld = 88;
// Window whose requester receives the locate indications and the settings failure replies,
// whichever window the lookup itself ran on.
constexpr int kJobWindow = 7;

constexpr uint64_t kLocateFirstCheckMs = 250;
constexpr int kLocateResends = 4;
// ReTryLocatingCamID returns -2 on its fourth call, after three resend rounds.
constexpr int kLocateMaxRetries = 3;
constexpr uint64_t kReaskSpreadMs = 1500;
// Resend budget the model query slot starts with.
constexpr int kModelQueryResends = 3;

// Keys of the rate limits of lines driven by what the network sends.
const char g_rdv_rate_foreign = 0, g_rdv_rate_short = 0, g_rdv_rate_model = 0;

using wire::IpText;

using wire::Endpoint;

// A camera_lan_port setting that reads as 0 falls back to kDefaultCameraLanPort.
uint16_t CameraLanPort() {
  uint16_t p = CurrentSettings().port("camera_lan_port");
  return p != 0 ? p : kDefaultCameraLanPort;
}

// Index of `ip` among the first `count` entries (capped at kRendezvousServers), or -1. An ip of 0
// never matches, so an unset record address cannot hit an empty entry.
int ListIndex(const std::atomic<uint32_t> *list, int count, uint32_t ip) {
  for (int i = 0; i < count && i < kRendezvousServers; ++i)
    if (ip != 0 && list[i].load() == ip) return i;
  return -1;
}

// Folds a taken answer into a registration record by what its length carries.
void TakeAnswerFields(CAMID_ON_P2PD_T &rec, const LOCATE_REPLY_T &a) {
  // An answer too short for the function bits zeroes them together with both versions and the
  // client model, so fields of an earlier, longer answer do not survive. The versions are then
  // filled only when the answer is long enough to carry them, and function_usage is reset on every
  // take.
  if (a.has_function_bits) {
    memcpy(rec.function_bits, a.function_bits, sizeof rec.function_bits);
  } else {
    memset(rec.function_bits, 0, sizeof rec.function_bits);
    rec.fw_version = 0;
    rec.config_version = 0;
    memset(rec.client_model_id, 0, sizeof rec.client_model_id);
  }
  if (a.has_versions) {
    rec.fw_version = a.fw_version;
    rec.config_version = a.config_version;
    memcpy(rec.client_model_id, a.client_model_id, sizeof rec.client_model_id);
  }
  rec.nat_type = a.nat_type;
  rec.model_id = a.model_id;
  rec.upnp = a.upnp;
  rec.function_version = a.function_version;
  rec.function_usage = 0;
  rec.register_group = a.register_group;
}

// Play jobs include 255. Write jobs are the settings jobs for which JobReason reports reason 4 by
// default.
bool IsPlayJob(uint8_t job) { return job == 110 || job == 113 || job == 115 || job == 255; }
bool IsWriteJob(uint8_t job) { return job == 13 || job == 24 || job == 39 || job == 60; }

// Settings failure replies by job: reply type (0 = the window's any_reply_type).
struct JobFailRow {
  uint8_t job;
  unsigned reply_type;
};
// For example, job 16 fails with reply type 12 and job 24 with 42. Jobs 60 and 63 use the failing
// window's any_reply_type.
constexpr JobFailRow kSettingsFailRows[] = {
    {13, 14}, {16, 12}, {22, 40}, {24, 42}, {39, 46}, {42, 44}, {60, 0}, {63, 0},
};

// Jobs 110 and 113 answer with the recorded-file-list reply when the window's mode has bit 0 or 1
// set and that hook is installed; job 115 and the other play cases use the play reply. Jobs 30 and
// 255 get no reply, job 169 goes to the push code through its hook, and an unknown job is only
// logged.
void SendJobFailure(int w, uint8_t job, uint8_t reason) {
  INTERNAL_SOCK_T &win = windowInfo[w];
  if (job == 110 || job == 113 || job == 115) {
    if ((win.win_mode & 0x03) != 0 && job != 115 && GetLookupJobHooks().SendRecordedFileListReply2OSR != nullptr)
      GetLookupJobHooks().SendRecordedFileListReply2OSR(w, reason);
    else
      RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, reason, win.cam_id);
    return;
  }
  for (const JobFailRow &row : kSettingsFailRows) {
    if (row.job != job) continue;
    INTERNAL_SOCK_T &jw = windowInfo[kJobWindow];
    unsigned type = row.reply_type != 0 ? row.reply_type : win.any_reply_type;
    // The reply goes to window 7's requester address and window number, not to window w's.
    RoadReplies().normal_reply(nullptr, &jw.req_addr, type, jw.window_no, 1, reason);
    return;
  }
  if (job == 26) {
    LookupReplies().upgrade_status(nullptr, 26, w, nullptr, 0, reason, 0);
    return;
  }
  if (job == 169) {
    if (GetLookupJobHooks().PnsLookupFailed != nullptr) GetLookupJobHooks().PnsLookupFailed(w, reason);
    return;
  }
  if (job == 30 || job == 255) return;
  if (LogOn(LOG_ERR_DETAIL)) print_log("\n [%s:%d] unknown action op = 0x%x\n", "SendJobFailure", __LINE__, job);
}

// The reason a job fails with when nothing more specific is known.
uint8_t JobReason(uint8_t job, uint8_t mapped, uint8_t fallback) {
  // A reason mapped from the server's not-allowed field wins. Otherwise write jobs report 4 and
  // the upgrade job 26 reports a connection failure, whatever the fallback. For example, job 13
  // with fallback 23 gives 4, while job 16 with fallback 23 gives 23.
  if (mapped != 0) return mapped;
  if (IsWriteJob(job)) return kReasonSetUnreachable;
  if (job == 26) return kReasonConnectFailed;
  return fallback;
}

// Ends a lookup's job with its failure reply; frees the slot and closes the window.
void FailJob(SOCKFD_INFO_NAME *slot, int w, uint8_t job, uint8_t reason) {
  // The reply is sent first because SendJobFailure reads the window that is closed after it.
  SendJobFailure(w, job, reason);
  FreeSockInfo(slot);
  CloseWindowInfo(static_cast<int8_t>(w));
  if (LogOn(LOG_LOOKUP)) print_log("\n locate CamID, offline!\n");
}

// Tells the viewer the camera's status is "0" under its ID text. Nothing is sent when the ID does
// not convert.
void ReportOffline(int w) {
  char text[10] = "";
  if (ConvertIPCID(windowInfo[w].cam_id, text, false) != 0) {
    print_log("\n Err - LocateCamIDNB_TimeUp_Handler(), ConvertIPCID() failed!\n");
    return;
  }
  RoadReplies().cam_status(text, "0", null_camid_on);
}

// Opens channel 1 of a located camera; -10/-11 fail the play.
void OpenPlayChannel(int w, uint32_t lan_ip, const char *log_fmt, const char *fail_fmt) {
  INTERNAL_SOCK_T &win = windowInfo[w];
  // Without an OpenP2PChannel hook the result is taken as -10, so the play is failed with a
  // connection reason and the window is closed. Other non-zero results are only logged and leave
  // the window open.
  const auto open = GetLookupJobHooks().OpenP2PChannel;
  const int rv = open != nullptr
                     ? open(&Msockfd, win.cam_id, win.cam_password, win.osr_ids[0], w, CHANNEL_VIDEO, lan_ip, 1, 0)
                     : -10;
  if (LogOn(LOG_ERR))
    print_log(log_fmt, w, rv, ntohl(win.cam_register_info.p2pd_ip), ntohs(win.cam_register_info.p2pd_port));
  if (rv == 0) return;
  print_log(fail_fmt, rv);
  if (rv == -10 || rv == -11) {
    RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonConnectFailed, win.cam_id);
    CloseWindowInfo(static_cast<int8_t>(w));
  }
}

// Continues the job the lookup was made for. Returns false when the job ended in failure
// (already answered and the window closed).
bool ContinueJob(int w, uint8_t job) {
  INTERNAL_SOCK_T &win = windowInfo[w];
  // Play jobs report the model to the viewer, record the camera in current_play_id and open
  // channel 1 with no LAN address. This path returns true even when the channel failed and the
  // window was closed.
  if (IsPlayJob(job)) {
    LookupReplies().model_id(win.cam_register_info.model_id);
    memcpy(current_play_id, win.cam_id, 3);
    OpenPlayChannel(w, 0, "\t\t[%d]OpenP2PChannel rv = %d, ip = 0x%x:%d\n",
                    "\n FGH, OpenP2PChannel rv = %d. No...don't come here!\n");
    return true;
  }
  // -1000 marks a missing hook, kept apart from any result a hook returns.
  int rv = -1000;  // no continuation installed
  switch (job) {
    case 13:
    case 16:
      if (GetLookupJobHooks().IPCSettingsRequest)
        rv = GetLookupJobHooks().IPCSettingsRequest(w, job, job == 13 ? STATE_SET_SETTINGS : STATE_GET_SETTINGS);
      break;
    case 39:
    case 42:
      if (GetLookupJobHooks().IPCSettingsRequest)
        rv = GetLookupJobHooks().IPCSettingsRequest(w, job, job == 39 ? STATE_SET_3GPP_SETTINGS : STATE_GET_3GPP_SETTINGS);
      break;
    case 22:
    case 24:
      if (GetLookupJobHooks().IRSettings)
        rv = GetLookupJobHooks().IRSettings(w, job, job == 22 ? STATE_GET_IR_SETTINGS : STATE_SET_IR_SETTINGS);
      break;
    case 26:
    case 30:
      if (GetLookupJobHooks().UpgradeIPCam) rv = GetLookupJobHooks().UpgradeIPCam(w, job);
      break;
    case 60:
    case 63:
      if (GetLookupJobHooks().AnySettingsRequest)
        rv = GetLookupJobHooks().AnySettingsRequest(w, job, job == 60 ? STATE_SET_ANY_SETTINGS : STATE_GET_ANY_SETTINGS,
                                            win.any_reply_type == 254);
      // The saved TLV of jobs 60 and 63 is freed after the hook, whether or not a hook ran.
      delete[] win.saved_tlv;
      win.saved_tlv = nullptr;
      win.saved_tlv_len = 0;
      break;
    case 169:
      // Bit 0 of job_flags selects the specific form, which is passed as -1.
      if (GetLookupJobHooks().RegisterToPnsServers) rv = GetLookupJobHooks().RegisterToPnsServers(w, (win.job_flags & 1) ? -1 : 0);
      break;
    default:
      // An unknown job is logged and treated as continued; its window stays open.
      if (LogOn(LOG_ERR_DETAIL))
        print_log("\n [%s:%d] unknown action op = 0x%x\n", "LocateCamIDNB_TimeUp_Handler", __LINE__, job);
      return true;
  }
  // A job with no continuation fails and its window is closed. Write jobs fail with 4, job 26 with
  // a connection failure, and the rest with 5.
  if (rv == -1000) {
    print_log("\n LocateCamIDNB_TimeUp_Handler, no continuation for action op = 0x%x\n", job);
    SendJobFailure(w, job, JobReason(job, 0, kReasonGetUnreachable));
    CloseWindowInfo(static_cast<int8_t>(w));
    return false;
  }
  // A settings job whose continuation returns -10 is taken as the camera being offline. Its status
  // is reported, then the job fails with 23, or with 4 for the write jobs 13, 39 and 60.
  bool settings = job == 13 || job == 16 || job == 39 || job == 42 || job == 60 || job == 63;
  if (settings && rv == -10) {
    ReportOffline(w);
    SendJobFailure(w, job, JobReason(job, 0, kReasonOffline));
    CloseWindowInfo(static_cast<int8_t>(w));
    return false;
  }
  return true;
}

// The reply senders this file uses unless a test swaps entries through LookupReplies;
// ResetLookupReplies restores them.
LookupReplyTable DefaultLookupReplies() {
  LookupReplyTable t{};
  t.locate_result = SendLocateResult2OSR;
  t.model_id = SendModelID2Osr;
  t.upgrade_status = SendUpgradeStatusOSR;
  t.wifi_reply = SendWiFiReply2OSR;
  return t;
}
LookupReplyTable g_lookup_replies = DefaultLookupReplies();

}  // namespace

LookupReplyTable &LookupReplies() { return g_lookup_replies; }
void ResetLookupReplies() { g_lookup_replies = DefaultLookupReplies(); }

// ---- Wire forms ---------------------------------------------------------------------------------

int locate_reply_read(const void *data, size_t size, LOCATE_REPLY_T *out) {
  // Fields sit at fixed offsets. The function bits (33..39) and the versions and client model
  // (44..55) are read only when the datagram reaches their form lengths, and the has_ flags record
  // which were present. Byte 26 packs UPnP in bit 0 and the not-allowed reason in bits 1..4: 0x09
  // gives UPnP 1 and reason 4. Returns -1 below kLocateReplyMinLen.
  if (data == nullptr || out == nullptr || size < static_cast<size_t>(kLocateReplyMinLen)) return -1;
  const auto *p = static_cast<const uint8_t *>(data);
  LOCATE_REPLY_T r{};
  r.length = size;
  r.sender = p[5];
  memcpy(r.cam_id, p + 6, 3);
  memcpy(&r.cam_ip, p + 9, 4);
  r.updated_time = wire::Le32(p + 16);
  r.nat_type = p[24];
  r.model_id = p[25];
  r.upnp = p[26] & 1;
  r.not_allowed_reason = static_cast<uint8_t>((p[26] >> 1) & 0x0F);
  r.function_version = p[27];
  memcpy(&r.cam_wan_ip, p + 28, 4);
  r.register_group = p[32];
  if (size >= static_cast<size_t>(P2P_LOCATE_CAMID_T2_WITH_FUNCTION_BITS_SIZE)) {
    r.has_function_bits = true;
    memcpy(r.function_bits, p + 33, 7);
  }
  if (size >= static_cast<size_t>(P2P_LOCATE_CAMID_T2_SIZE)) {
    r.has_versions = true;
    r.fw_version = wire::Le32(p + 44);
    r.config_version = wire::Le32(p + 48);
    memcpy(r.client_model_id, p + 52, 4);
    // The four model characters are terminated so the field can be used as text.
    r.client_model_id[4] = '\0';
  }
  *out = r;
  return 0;
}

int locate_request_write(void *buf, size_t size, const uint8_t camId[3], uint8_t seq) {
  // Builds the request in the clear: random key byte, length, sequence, opcode, version 3, the
  // engine as sender, the camera ID at 6..8 and the own register group at 32. Every other byte is
  // 0, and callers encrypt the result.
  if (buf == nullptr || camId == nullptr || size < static_cast<size_t>(P2P_LOCATE_CAMID_T2_SIZE)) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  memset(p, 0, P2P_LOCATE_CAMID_T2_SIZE);
  p[0] = static_cast<uint8_t>(p2pc_rand());
  p[1] = P2P_LOCATE_CAMID_T2_SIZE;
  p[2] = seq;
  p[3] = LOCATE_CAMID_REQ_OP;
  p[4] = 3;
  p[5] = SENDER_ENGINE;
  memcpy(p + 6, camId, 3);
  p[32] = kOwnRegisterGroup;
  return P2P_LOCATE_CAMID_T2_SIZE;
}

int model_reply_read(const void *data, size_t size, MODEL_REPLY_T *out) {
  // The model byte is optional. has_model stays false when the datagram ends before
  // kModelReplyFullMinLen, and ProcessQueryModelIDReply drops a success answer without it.
  if (data == nullptr || out == nullptr || size < static_cast<size_t>(kModelReplyHeaderMinLen)) return -1;
  const auto *p = static_cast<const uint8_t *>(data);
  MODEL_REPLY_T r{};
  r.op = p[3];
  r.sender = p[5];
  memcpy(r.cam_id, p + 6, 3);
  if (size >= static_cast<size_t>(kModelReplyFullMinLen)) {
    r.has_model = true;
    r.model_id = p[kModelReplyModelPos];
  }
  *out = r;
  return 0;
}

int model_query_write(void *buf, size_t size, const uint8_t camId[3], uint8_t seq) {
  // Same header as the locate request, but with opcode GET_SETTINGS_OP, version 1 and no register
  // group.
  if (buf == nullptr || camId == nullptr || size < static_cast<size_t>(kModelQueryLen)) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  memset(p, 0, kModelQueryLen);
  p[0] = static_cast<uint8_t>(p2pc_rand());
  p[1] = kModelQueryLen;
  p[2] = seq;
  p[3] = GET_SETTINGS_OP;
  p[4] = 1;
  p[5] = SENDER_ENGINE;
  memcpy(p + 6, camId, 3);
  return kModelQueryLen;
}

// ---- Non-blocking lookup ------------------------------------------------------------------------

int LocateP2PdForCamID_NB(const uint8_t camId[3], SOCKFD_INFO_NAME *slot, uint8_t job) {
  if (slot == nullptr || camId == nullptr) return -1;
  LoadRendezvousPorts();
  // An open socket is reused. A descriptor of 0 or less counts as none, and after two failed opens
  // the slot is left with 0 and -1 is returned.
  if (slot->sockfd <= 0) {
    slot->sockfd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "locate p2pd for CamID Non-blocking");
    if (slot->sockfd <= 0) slot->sockfd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "locate p2pd for CamID Non-blocking");
    if (slot->sockfd <= 0) {
      slot->sockfd = 0;
      print_log("\n Err, LocateP2PdForCamID_NB, failed to open socket!\n");
      return -1;
    }
  }
  slot->direction = DIRECTION_PEER;
  slot->state = STATE_LOCATE_CAMID;
  slot->job_op = job;
  // The request is built and encrypted once into txMsg, so every resend and re-ask sends the same
  // bytes under the same sequence number.
  slot->seq_no = static_cast<uint8_t>(p2pc_rand());
  locate_request_write(slot->txMsg, sizeof slot->txMsg, camId, slot->seq_no);
  slot->txMsg_len = P2P_LOCATE_CAMID_T2_SIZE;
  EncryptPkt(slot->txMsg, slot->txMsg_len);
  // A bit i in the sent mask means server i was asked and has not answered; a bit i in the reply
  // mask means it answered (or is dead). Both masks start empty for this lookup.
  slot->locate_sent_mask = 0;
  slot->locate_reply_mask = 0;
  slot->locate_try_cnt = 0;
  slot->reTx_cnt = kLocateResends;
  slot->next_tx_ms = gettime_ms() + kLocateFirstCheckMs;

  if (!AnyRendezvousServerConfigured()) {
    // Nothing to ask: the next scan decides at once and fails the job with ERR_NO_SERVER.
    slot->reTx_cnt = 0;
    slot->next_tx_ms = gettime_ms();
    return 0;
  }
  // The first round goes to the first available port, or to the default port when none is known.
  // The rounds in ReTryLocatingCamID cover every listen port.
  const uint16_t port =
      p2pd_available_port_cnt.load() >= 1 ? p2pd_available_port[0].load() : kDefaultRendezvousPorts[0];
  for (int i = 0; i < kRendezvousServers; ++i) {
    const uint32_t ip = RendezvousStaticIp(i);
    if (ip == 0) continue;
    // On a send failure the function returns -1 at once, leaving later servers unasked while the
    // slot stays armed with its due time.
    slot->locate_sent_mask |= static_cast<uint8_t>(1 << i);
    // peer_addr ends up as the last configured server, which the time-up handler re-asks.
    slot->peer_addr = Endpoint(ip, port);
    if (LogOn(LOG_LOOKUP)) print_log("\n locating.. send to %s:%d\n", IpText(ip).c_str(), port);
    // Each server gets two copies; only the second send's result is checked.
    SendToRendezvous(slot->sockfd, slot->txMsg, slot->txMsg_len, slot->peer_addr);
    if (SendToRendezvous(slot->sockfd, slot->txMsg, slot->txMsg_len, slot->peer_addr) <= 0) {
      print_log("\n Err - LocateP2PdForCamID_NB 1 send failed! p2pd = 0x%x:%d, errno = %d\n", ntohl(ip), port, errno);
      return -1;
    }
  }
  return 0;
}

int ReTryLocatingCamID(SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr) return -1;
  // Each call is one resend round, and the fourth call returns -2 without sending. The second
  // round sends two copies of each datagram; the others send one.
  if (++slot->locate_try_cnt > kLocateMaxRetries) return -2;
  const int copies = slot->locate_try_cnt == 2 ? 2 : 1;
  const int nports = p2pd_listen_port_cnt.load();
  // Every configured server that has not answered is asked on every listen port. Only the last
  // send to each server is checked, and a failure returns -1 in the middle of the round.
  for (int i = 0; i < kRendezvousServers; ++i) {
    const uint32_t ip = RendezvousStaticIp(i);
    if (ip == 0 || (slot->locate_reply_mask & (1 << i))) continue;
    slot->locate_sent_mask |= static_cast<uint8_t>(1 << i);
    int last = 0;
    for (int k = 0; k < nports; ++k) {
      const uint16_t port = p2pd_listen_port[k].load();
      slot->peer_addr = Endpoint(ip, port);
      if (LogOn(LOG_LOOKUP)) print_log("\n ReTryLocateCamID, send to p2pd %s:%d\n", IpText(ip).c_str(), port);
      for (int c = 0; c < copies; ++c) last = SendToRendezvous(slot->sockfd, slot->txMsg, slot->txMsg_len, slot->peer_addr);
    }
    if (last <= 0) {
      print_log("\n Err - ReTryLocatingCamID 1 send failed! p2pd = 0x%x:%d, errno = %d\n", ntohl(ip),
                ntohs(slot->peer_addr.sin_port), errno);
      return -1;
    }
  }
  // Dead servers count as answered, so later rounds skip them. While a live server (bits 0..2) has
  // been asked, the next round is due in 500 << tries ms (1000, 2000, then 4000); otherwise no
  // re-asks remain.
  slot->locate_reply_mask |= static_cast<uint8_t>(dead_p2pds.load());
  if (slot->locate_sent_mask & ~dead_p2pds.load() & 0x07)
    slot->next_tx_ms = gettime_ms() + (500ull << slot->locate_try_cnt);
  else
    slot->reTx_cnt = 0;
  return 0;
}

int ProcessLocateCamIDReply(MULTI_SOCKFD_NAME *table, int slot_index, uint8_t *pkt, int len, sockaddr_in *src,
                            socklen_t, int *window) {
  // Results: -1 bad arguments or no window; -5 dropped (foreign sender or short datagram); -2 not
  // from a server; -3 the server does not hold this camera; -4 it gives no camera address; 0 taken
  // or a repeat.
  if (table == nullptr || slot_index < 0 || slot_index >= kMaxSockSlots || pkt == nullptr || src == nullptr) return -1;
  SOCKFD_INFO_NAME *slot = &table->sock[slot_index];
  const int w = FindWindowNo(slot, slot->osr_id);
  if (window != nullptr) *window = w;
  if (w < 0) {
    print_log("\n can't find the window no of this sockInfo %p belongs to\n", static_cast<void *>(slot));
    return -1;
  }
  const uint32_t from = src->sin_addr.s_addr;
  if (!IsConfiguredServer(from, ntohs(src->sin_port))) {
    if (LogRateLimit(&g_rdv_rate_foreign))
      print_log("\n lookup answer from %s:%d dropped: not a configured rendezvous server\n", IpText(from).c_str(),
                ntohs(src->sin_port));
    return -5;
  }
  LOCATE_REPLY_T a{};
  if (len < 0 || locate_reply_read(pkt, static_cast<size_t>(len), &a) != 0) {
    if (LogRateLimit(&g_rdv_rate_short))
      print_log("\n lookup answer of %d bytes from %s dropped: shorter than its form\n", len, IpText(from).c_str());
    return -5;
  }
  // With nothing awaited and every server known, a late answer is ignored before anything is
  // counted.
  if (slot->locate_sent_mask == 0 && all_WSQ_servers_available.load()) return 0;
  if (a.sender != SENDER_SERVER) return -2;

  INTERNAL_SOCK_T &win = windowInfo[w];
  // The count is raised before the repeat check, so a repeated answer raises replied_cnt too.
  ++win.cam_register_info.replied_cnt;
  if (LogOn(LOG_LOOKUP))
    print_log("\n p2pd_ip_count: %d, rx from %s, not_allowd: %d, group: %d, updated_time: %d, UPnP: %d, Nat Type: %d, "
              "Model: %d",
              p2pd_ip_count.load(), IpText(from).c_str(), a.not_allowed_reason, a.register_group, a.updated_time,
              a.upnp, a.nat_type, a.model_id);

  // Which servers are still awaited. A configured server that was missing from the answering list
  // rejoins it here.
  bool dead_back = false;
  // Round 0 handles a server already in the answering list. An unlisted server is appended while
  // the list has room. When the append fills the list, round 1 runs the bookkeeping for it; an
  // append that leaves room updates no mask.
  for (int round = 0; round < 2; ++round) {
    if (ListIndex(p2pd_ip, p2pd_ip_count.load(), from) >= 0) {
      const int j = RendezvousStaticIndex(from);
      if (j >= 0) {
        const uint8_t bit = static_cast<uint8_t>(1 << j);
        // A dead server that answers is revived and taken off the sent mask. The viewer learns the
        // new dead mask on window 7, also when the answer is a repeat.
        if (dead_p2pds.load() & bit) {
          dead_p2pds.fetch_and(~bit);
          slot->locate_sent_mask &= static_cast<uint8_t>(~bit);
          print_log("\n One dead p2pds is back on, index: %d, new dead_p2pds = 0x%x\n", j, dead_p2pds.load());
          dead_back = true;
        }
        if (slot->locate_reply_mask & bit) {
          if (dead_back)
            LookupReplies().locate_result(kMsgLocateResultInd, kJobWindow, 0, 0,
                                          static_cast<uint8_t>(dead_p2pds.load()));
          return 0;  // a repeat
        }
        slot->locate_reply_mask |= bit;
        slot->locate_sent_mask &= static_cast<uint8_t>(~bit);
        // All asked servers have answered: the decision comes at the next due check, with the
        // resends that are left still available for re-asking when no server holds the camera.
      }
      break;
    }
    const uint8_t count = p2pd_ip_count.load();
    if (round == 0 && !all_WSQ_servers_available.load() && count < kRendezvousServers) {
      p2pd_ip[count].store(from);
      p2pd_ip_count = static_cast<uint8_t>(count + 1);
      if (count + 1 == kRendezvousServers) {
        all_WSQ_servers_available = 1;
        continue;  // run the bookkeeping again for this answer
      }
    }
    break;
  }
  if (dead_back)
    LookupReplies().locate_result(kMsgLocateResultInd, kJobWindow, 0, 0, static_cast<uint8_t>(dead_p2pds.load()));

  // This check comes after the bookkeeping, so a server that does not hold this camera still
  // counts as having answered.
  if (memcmp(a.cam_id, win.cam_id, 3) != 0) {
    if (LogOn(LOG_LOOKUP)) {
      char text[10] = "";
      ConvertIPCID(a.cam_id, text, false);
      print_log("\n\tCamID = %s NOT registered on %s\n", text, IpText(from).c_str());
    }
    return -3;
  }
  if (a.cam_ip == 0) return -4;

  CAMID_ON_P2PD_T &rec = win.cam_register_info;
  // A record is held once a server's answer was taken; a registration of 0 seconds is the
  // freshest there is and must not be replaced by an older one.
  if (rec.p2pd_ip != 0 && rec.updated_time <= a.updated_time) {
    if (LogOn(LOG_LOOKUP))
      print_log("\n keep the registration on %s (%u s), not %s (%u s)\n", IpText(rec.p2pd_ip).c_str(),
                rec.updated_time, IpText(from).c_str(), a.updated_time);
  } else {
    // For example, a record held at 30 s is replaced by an answer of 12 s. An answer of 30 s or
    // more is only logged, so among equal ages the first answer stays.
    rec.updated_time = a.updated_time;
    rec.not_allowed_reason = a.not_allowed_reason;
    rec.cam_ip = a.cam_ip;
    rec.cam_wan_ip = a.cam_wan_ip;
    TakeAnswerFields(rec, a);
    rec.p2pd_ip = from;
    // The port is kept in network order, as the ntohs in the time-up handler shows.
    rec.p2pd_port = src->sin_port;
  }
  if (LogOn(LOG_LOOKUP)) {
    const uint8_t *c = reinterpret_cast<const uint8_t *>(&a.cam_ip);
    print_log("\n \tCamID = %03d%03d%03d on %s:%d, UPnP=%d, nat_type=%d, model=%d, updated_time = %d", a.cam_id[0] + 1,
              a.cam_id[1] + 1, a.cam_id[2] + 1, IpText(from).c_str(), ntohs(src->sin_port), a.upnp, a.nat_type,
              a.model_id, a.updated_time);
    print_log("\n camIP is %d.%d.%d.%d\n", c[0], c[1], c[2], c[3]);
  }
  // Marks that a usable rendezvous answer arrived; the time-up handler tests this flag for -1.
  udpConnection2P2PdOk = 1;
  return 0;
}

int LocateCamIDNB_TimeUp_Handler(SOCKFD_INFO_NAME *slot) {
  // Returns 1 when the job is continued, and 0 when a failure was answered or a re-ask was sent.
  // Returns -1 when the slot has no window; the slot is then freed.
  if (slot == nullptr) return -1;
  const int w = FindWindowNo(slot, slot->osr_id);
  if (w < 0) {
    print_log("\n LocateCamIDNB_TimeUp_Handler, Please don't show this message!!!\n");
    FreeSockInfo(slot);
    return -1;
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
  CAMID_ON_P2PD_T &rec = win.cam_register_info;
  const uint8_t job = slot->job_op;

  if (!AnyRendezvousServerConfigured()) {
    print_log("\n no rendezvous server configured\n");
    FailJob(slot, w, job, kReasonNoServer);
    return 0;
  }
  // Servers still in the sent mask never answered, and they replace the whole dead mask. An empty
  // sent mask leaves the dead mask as it was.
  if (slot->locate_sent_mask != 0) dead_p2pds = slot->locate_sent_mask;

  uint8_t mapped = 0;
  bool continue_job = false;
  uint8_t fallback = 0;
  // With the flag at -1 and no answer counted, the job continues without a decision and the flag
  // drops to 0.
  if (udpConnection2P2PdOk.load() == -1 && rec.replied_cnt == 0) {
    udpConnection2P2PdOk = 0;
    continue_job = true;
  } else {
    print_log("\n Locate CamID TIME UP! on %s:%d, not allow = %d, register_group = %d, replied_counts = %d, "
              "action = 0x%x\n",
              IpText(rec.p2pd_ip).c_str(), ntohs(rec.p2pd_port), rec.not_allowed_reason, rec.register_group,
              rec.replied_cnt, job);
    LookupReplies().locate_result(kMsgLocateResultInd, kJobWindow, 0, 0,
                                  rec.p2pd_ip != 0 ? kLocateHeld : kLocateNotHeld);
    // p2pd_index points at the holding server in the answering list, or in the domain list when no
    // server is in the answering list. It is left unchanged when neither list has the holder.
    int idx = ListIndex(p2pd_ip, p2pd_ip_count.load(), rec.p2pd_ip);
    if (p2pd_ip_count.load() == 0) idx = ListIndex(p2pd_dn_ip, p2pd_dn_ip_cnt.load(), rec.p2pd_ip);
    if (idx >= 0) win.p2pd_index = static_cast<uint8_t>(idx);
    // The server's reasons 1..4 map to viewer reasons; 0 and unknown values map to none.
    switch (rec.not_allowed_reason) {
      case 0:
        break;
      case 1:
        mapped = kReasonNotExist;
        print_log("\n LocateCamIDNB_TimeUp_Handler, NOT_EXIST\n");
        break;
      case 2:
        mapped = kReasonExpired;
        print_log("\n LocateCamIDNB_TimeUp_Handler, EXPIRED\n");
        break;
      case 3:
        mapped = kReasonDeactivated;
        print_log("\n LocateCamIDNB_TimeUp_Handler, DEACTIVATED\n");
        break;
      case 4:
        mapped = kReasonWrongGroup;
        print_log("\n LocateCamIDNB_TimeUp_Handler, WRONG_REGISTER_GROUP (%d)\n", rec.register_group);
        break;
      default:
        print_log("\n LocateCamIDNB_TimeUp_Handler, unknown camid_not_allowed_reason = %d\n", rec.not_allowed_reason);
        break;
    }
    // A port of 0 means no answer was ever taken into the record.
    if (rec.p2pd_port == 0) {
      if (slot->reTx_cnt > 0) {
        // No server holds the camera yet: ask the last server again, closer and closer together.
        SendToRendezvous(slot->sockfd, slot->txMsg, slot->txMsg_len, slot->peer_addr);
        // The spacing is 1500 ms divided by the re-asks left: with 4 left the next check is 375 ms
        // away, then 500, 750 and 1500 ms.
        slot->next_tx_ms = gettime_ms() + kReaskSpreadMs / static_cast<uint64_t>(slot->reTx_cnt);
        --slot->reTx_cnt;
        return 0;
      }
      // Some answer but no holder fails as offline, and no answer at all as no server. A held
      // registration continues the job only when its age is at most kMaxRegistrationAgeSec; an
      // older one fails as offline.
      fallback = rec.replied_cnt > 0 ? kReasonOffline : kReasonNoServer;
    } else if (rec.updated_time <= kMaxRegistrationAgeSec) {
      continue_job = true;
    } else {
      fallback = kReasonOffline;
    }
  }

  if (continue_job) {
    // The slot is detached from the window before it is freed. A reason mapped from the server
    // still fails the job below, after the slot is gone.
    if (win.sock_info[0] == slot)
      win.sock_info[0] = nullptr;
    else
      print_log("\n LocateCamIDNB_TimeUp_Handler, please don't show this either!\n");
    // The lookup slot is done; released now so a late answer finds nothing and the channel opening
    // may take its place.
    FreeSockInfo(slot);
    if (mapped != 0) {
      SendJobFailure(w, job, mapped);
      CloseWindowInfo(static_cast<int8_t>(w));
      if (LogOn(LOG_LOOKUP)) print_log("\n locate CamID, offline!\n");
      return 0;
    }
    ContinueJob(w, job);
    return 1;
  }
  // With no mapped reason the viewer first gets the camera's offline status. FailJob then frees
  // the slot and closes the window.
  if (mapped == 0) ReportOffline(w);
  FailJob(slot, w, job, JobReason(job, mapped, fallback));
  return 0;
}

// ---- Blocking lookup ----------------------------------------------------------------------------

int LocateP2PdForSpecificCamID(const uint8_t camId[3], CAMID_ON_P2PD_T *out, bool, int sock, char useNames) {
  // Returns 0 with *out and the holder's address filled, and -1 on bad arguments, no server or no
  // socket. Returns -2 when a port round starts with no server left to ask, -77 when no listed
  // server answered, and -78 when answers came but none holds the camera. Returns -99 when the
  // freshest registration is older than kMaxRegistrationAgeSec; *out then has its fields but no
  // holder address.
  if (camId == nullptr || out == nullptr) return -1;
  LoadRendezvousPorts();
  if (LogOn(LOG_LOOKUP)) print_log("\n *** Checking CamID %03d%03d%03d ***\n", camId[0] + 1, camId[1] + 1, camId[2] + 1);
  uint32_t servers[kRendezvousServers] = {};
  // The answering list is used. The domain list is used only when the answering list is empty and
  // useNames is set.
  int nservers = p2pd_ip_count.load();
  if (nservers > kRendezvousServers) nservers = kRendezvousServers;
  for (int i = 0; i < nservers; ++i) servers[i] = p2pd_ip[i].load();
  if (nservers == 0 && useNames) {
    nservers = 0;
    for (int i = 0; i < kRendezvousServers; ++i)
      if (p2pd_dn_ip[i].load() != 0) servers[nservers++] = p2pd_dn_ip[i].load();
  }
  if (nservers == 0) {
    print_log("\n Err, LocateP2PdForSpecificCamID, p2pd_using_ip_count == 0\n");
    return -1;
  }
  // A caller's socket (non-zero sock) is used and left open; otherwise one is opened here and
  // closed before returning.
  const bool own = sock == 0;
  int fd = own ? SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "locate p2pd for specific CamID - blocking") : sock;
  if (fd <= 0) return -1;

  uint8_t req[P2P_LOCATE_CAMID_T2_SIZE];
  locate_request_write(req, sizeof req, camId, static_cast<uint8_t>(p2pc_rand() + 1));
  EncryptPkt(req, sizeof req);
  *out = CAMID_ON_P2PD_T{};

  int answered_mask = 0;
  bool any_answer = false;
  bool have_best = false;
  uint32_t best_src = 0;
  uint16_t best_port = 0;
  uint32_t best_time = 0;
  int result = 0;
  const int nports = p2pd_listen_port_cnt.load();
  // Ports are tried one after another, and each round asks only the servers that have not answered
  // yet.
  for (int k = 1; k <= kRendezvousPortsMax && k <= nports; ++k) {
    const uint16_t port = p2pd_listen_port[k - 1].load();
    int awaited = 0;
    for (int i = 0; i < nservers; ++i) {
      if (servers[i] == 0 || (answered_mask & (1 << i))) continue;
      sockaddr_in to = Endpoint(servers[i], port);
      awaited |= 1 << i;
      // Two copies go to each server per round; only the second send's failure is logged.
      SendToRendezvous(fd, req, sizeof req, to);
      if (SendToRendezvous(fd, req, sizeof req, to) <= 0)
        print_log("\n Err - LocateP2PdForSpecificCamID 1 send failed! p2pd = 0x%x:%d, windows error code = %d\n",
                  ntohl(servers[i]), port, errno);
    }
    if (awaited == 0) {
      result = -2;
      break;
    }
    // The wait per round is 250 ms, then 500 ms, then 1000 and 2000 ms for the third and fourth
    // ports.
    const int wait_ms = k <= 2 ? (250 << (k - 1)) : (k - 2) * 1000;
    bool done = false;
    // An answer from a listed server restarts the wait; anything else does not, so a stream of
    // strangers' datagrams cannot hold this thread.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd pfd{fd, POLLIN, 0};
      // A poll error ends the wait like a time-out.
      if (poll(&pfd, 1, static_cast<int>(left)) <= 0) break;  // time-out
      uint8_t rx[512];
      sockaddr_in src{};
      socklen_t sl = sizeof src;
      ssize_t n = recvfrom(fd, rx, sizeof rx, 0, reinterpret_cast<sockaddr *>(&src), &sl);
      // Datagrams that do not decrypt are skipped without restarting the wait; anything longer
      // than rx is cut to 512 bytes.
      if (n <= 0 || DecryptPkt(rx, static_cast<size_t>(n)) != 0) continue;
      int idx = -1;
      for (int i = 0; i < nservers; ++i)
        if (servers[i] == src.sin_addr.s_addr) idx = i;
      if (idx < 0) {
        if (LogRateLimit(&g_rdv_rate_foreign))
          print_log("\n lookup answer from %s dropped: not a listed rendezvous server\n",
                    IpText(src.sin_addr.s_addr).c_str());
        continue;
      }
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
      udpConnection2P2PdOk = 3;
      any_answer = true;
      // A listed server counts as answered even when its datagram does not parse or names another
      // camera.
      awaited &= ~(1 << idx);
      answered_mask |= 1 << idx;
      LOCATE_REPLY_T a{};
      if (locate_reply_read(rx, static_cast<size_t>(n), &a) != 0 || a.sender != SENDER_SERVER) {
        if (LogRateLimit(&g_rdv_rate_short)) print_log("\n lookup answer of %d bytes dropped\n", static_cast<int>(n));
      } else if (memcmp(a.cam_id, camId, 3) != 0 || a.cam_ip == 0) {
        if (LogOn(LOG_LOOKUP))
          print_log("\n (U) Cam ID = %03d%03d%03d NOT registered on me %s\n", camId[0] + 1, camId[1] + 1, camId[2] + 1,
                    IpText(src.sin_addr.s_addr).c_str());
      } else if (!have_best || a.updated_time < best_time) {
        // The smallest updated_time wins; on a tie the first answer stays.
        have_best = true;
        TakeAnswerFields(*out, a);
        out->updated_time = a.updated_time;
        out->not_allowed_reason = a.not_allowed_reason;
        out->cam_ip = a.cam_ip;
        out->cam_wan_ip = a.cam_wan_ip;
        best_src = src.sin_addr.s_addr;
        best_port = src.sin_port;
        best_time = a.updated_time;
      }
      if (awaited == 0) {
        done = true;
        break;
      }
    }
    // The port loop ends once every asked server has answered or any holder is found. A later port
    // is tried only when no holder was found and some server is still silent.
    if (done || have_best) break;
  }
  if (own) close(fd);
  if (result != 0) return result;
  if (!have_best) return any_answer ? -78 : -77;
  if (best_time > kMaxRegistrationAgeSec) return -99;
  out->p2pd_ip = best_src;
  out->p2pd_port = best_port;
  out->updated_time = best_time;
  return 0;
}

// ---- LAN model query ----------------------------------------------------------------------------

int QueryModelID(const uint8_t camId[3], SOCKFD_INFO_NAME *slot, uint8_t job, uint32_t lanIp) {
  if (slot == nullptr || camId == nullptr) return -1;
  // The camera at lanIp is asked directly on the camera LAN port. A failed send is only logged,
  // and the slot is still armed with kModelQueryResends resends.
  if (slot->sockfd <= 0) {
    slot->sockfd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "QueryModelID for certain IP address");
    if (slot->sockfd <= 0) {
      slot->sockfd = 0;
      return -1;
    }
  }
  slot->direction = DIRECTION_PEER;
  slot->state = STATE_QUERY_MODEL_ID;
  slot->job_op = job;
  slot->seq_no = static_cast<uint8_t>(p2pc_rand());
  model_query_write(slot->txMsg, sizeof slot->txMsg, camId, slot->seq_no);
  slot->txMsg_len = kModelQueryLen;
  EncryptPkt(slot->txMsg, slot->txMsg_len);
  slot->peer_addr = Endpoint(lanIp, CameraLanPort());
  if (SendToRendezvous(slot->sockfd, slot->txMsg, slot->txMsg_len, slot->peer_addr) <= 0)
    print_log("\n Err - QueryModelID send failed! fixed IP = 0x%x, error code = %d\n", ntohl(lanIp), errno);
  slot->reTx_cnt = kModelQueryResends;
  slot->next_tx_ms = gettime_ms() + kModelQueryIntervalMs;
  return 0;
}

int ProcessQueryModelIDReply(MULTI_SOCKFD_NAME *table, int slot_index, uint8_t *pkt, int len, sockaddr_in *src,
                             socklen_t, int *window) {
  if (table == nullptr || slot_index < 0 || slot_index >= kMaxSockSlots || pkt == nullptr || src == nullptr) return -1;
  SOCKFD_INFO_NAME *slot = &table->sock[slot_index];
  const int w = FindWindowNo(slot, nullptr);
  if (window != nullptr) *window = w;
  if (w < 0) return -1;
  // Only an answer from the exact address and port that was asked is taken.
  if (src->sin_addr.s_addr != slot->peer_addr.sin_addr.s_addr || src->sin_port != slot->peer_addr.sin_port) {
    if (LogRateLimit(&g_rdv_rate_model))
      print_log("\n model answer from %s:%d dropped: not the camera asked\n", IpText(src->sin_addr.s_addr).c_str(),
                ntohs(src->sin_port));
    return -5;
  }
  MODEL_REPLY_T r{};
  if (len < 0 || model_reply_read(pkt, static_cast<size_t>(len), &r) != 0) {
    if (LogRateLimit(&g_rdv_rate_model)) print_log("\n model answer of %d bytes dropped: shorter than its form\n", len);
    return -5;
  }
  // Results: -5 dropped; -2 not from a camera; -3 another camera; -4 a failure or unknown opcode,
  // with the model set to 0; 0 model stored.
  if (r.sender != SENDER_CAMERA) return -2;
  INTERNAL_SOCK_T &win = windowInfo[w];
  if (memcmp(r.cam_id, win.cam_id, 3) != 0) return -3;
  if (r.op == GET_SETTINGS_RESP_OP) {
    if (!r.has_model) {
      if (LogRateLimit(&g_rdv_rate_model))
        print_log("\n model answer of %d bytes dropped: it ends before the model byte\n", len);
      return -5;
    }
    win.cam_register_info.model_id = r.model_id;
    // On success the window's first slot is left with no resends.
    if (win.sock_info[0] != nullptr) win.sock_info[0]->reTx_cnt = 0;
    return 0;
  }
  // Any opcode other than success, the failure opcode included, clears the model.
  if (r.op != GET_SETTINGS_FAIL_OP) print_log("\n ProcessQueryModelIDReply, unknown opcode = 0x%x\n", r.op);
  win.cam_register_info.model_id = 0;
  return -4;
}

int QueryModelID_TimeUp_Handler(SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr) return -1;
  const int w = FindWindowNo(slot, nullptr);
  if (w < 0) {
    print_log("\n Please don't show this message!!!\n");
    FreeSockInfo(slot);
    return -1;
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
  if (win.sock_info[0] == slot)
    win.sock_info[0] = nullptr;
  else
    print_log("\n please don't show this either!\n");
  // For play jobs the channel opens toward the camera's LAN address. Other jobs end here with the
  // window left as it is.
  const uint8_t job = slot->job_op;
  FreeSockInfo(slot);
  if (job == 110 || job == 113 || job == 115)
    OpenPlayChannel(w, win.cam_lan_ip, "\t\t[%d] QueryModelID_TimeUp_Handler, OpenP2PChannel rv = %d, ip = 0x%x:%d\n",
                    "\n oops, rv = %d. No...don't come here!\n");
  return 1;
}

int Move2NextP2PdPort(SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr) return -2;
  // Finds the slot's current destination port in the listen list and moves to the next one,
  // storing it in network order. Returns -1 when the port is already the last one, and -2 when it
  // is not listed or there is no slot.
  const uint16_t port = ntohs(slot->peer_addr.sin_port);
  const int n = p2pd_listen_port_cnt.load();
  for (int k = 0; k < n && k < kRendezvousPortsMax; ++k) {
    if (p2pd_listen_port[k].load() != port) continue;
    if (k + 1 >= n) return -1;
    const uint16_t next = p2pd_listen_port[k + 1].load();
    print_log("\n Move2NextP2PdPort - Change port from %d to %d\n", port, next);
    slot->peer_addr.sin_port = htons(next);
    return 0;
  }
  print_log("\n Move2NextP2PdPort - Unknown destination port %d\n", port);
  return -2;
}

void ResetRendezvousState() {
  // Clears both server lists, the available ports, the dead mask and current_play_id, sets the
  // available-port count to -1, then reloads the ports.
  for (int i = 0; i < kRendezvousServers; ++i) {
    p2pd_dn_ip[i].store(0);
    p2pd_ip[i].store(0);
  }
  for (auto &p : p2pd_available_port) p.store(0);
  dead_p2pds = 0;
  p2pd_ip_count = 0;
  p2pd_dn_ip_cnt = 0;
  p2pd_available_port_cnt = -1;
  all_WSQ_servers_available = 0;
  memset(current_play_id, 0, sizeof current_play_id);
  LoadRendezvousPorts();
}
