#include "loop/main_loop.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "base/config.h"
#include "core/frame_buffer.h"
#include "base/log.h"
#include "streams/media_channel.h"
#include "traversal/nat_pmp.h"
#include "traversal/net_watch.h"
#include "traversal/nic_info.h"
#include "jobs/osr_request.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "camera/play_steps.h"
#include "lookup/pns.h"
#include "streams/remote_playback.h"
#include "streams/rs485_ctrl.h"
#include "jobs/viewer_jobs.h"
#include "lookup/rendezvous.h"
#include "loop/retransmit_scan.h"
#include "lookup/lan_search.h"
#include "lookup/online_status.h"
#include "jobs/settings_jobs.h"
#include "tunnel/tunnel_handling.h"
#include "traversal/upnp_call.h"

// The robust buffer's forward hook starts as the SD-card playback's.
PlaybackForwardFn RobustPlaybackForwardHook = PlaybackForward;

// The camera handler's answer owners (camera/p2p_msg.h) start as the RS-485 and SD-card
// playback's; the service table's installs fill the rest.
P2PMsgOwners &P2PMsgOwnerHooks() {
  static P2PMsgOwners owners = [] {
    P2PMsgOwners o{};
    o.patrol_reply = PatrolReplyOwner;
    o.rs485_settings_wanted = Rs485SettingsWanted;
    o.rs485_data = ProcessRS485Data;
    o.is_rs485_model = IsRs485Supported;
    o.is_motor_patrol_msg = IsMotorPatrolMsg;
    o.rs485_control = Rs485ControlOwner;
    o.playback_start = StartPlaybackExchange;
    o.playback_refused = PlaybackRefused;
    return o;
  }();
  return owners;
}

// The lookup's continuations (lookup/rendezvous.h) start with the play's channel opening, the push
// registration and the SD-card playback's failure reply; InstallJobServices adds the settings jobs.
namespace {
LookupJobHooks &LookupJobHookTable() {
  static LookupJobHooks hooks = [] {
    LookupJobHooks h{};
    h.OpenP2PChannel = OpenP2PChannel;
    h.RegisterToPnsServers = RegisterToPnsServers;
    h.PnsLookupFailed = PnsLookupFailed;
    h.SendRecordedFileListReply2OSR = PlaybackLookupFailed;
    return h;
  }();
  return hooks;
}
}  // namespace
void SetLookupJobHooks(const LookupJobHooks &hooks) { LookupJobHookTable() = hooks; }
const LookupJobHooks &GetLookupJobHooks() { return LookupJobHookTable(); }

void InstallNetworkServicesWithEntries() {
  InstallNetworkServices();
  CameraCalls().CloseAllUpnpPort = CloseAllUpnpPort;
  P2PMsgOwnerHooks().delete_port_mapping = DeleteRouterMapping;
}

namespace {

constexpr const char *kEngineBanner = "WSQc v3.2.3-20150710";
// Datagrams one socket may hand over in one loop pass.
constexpr int kMaxReadsPerSlot = 16;

// How the main loop routes each slot state. States absent here have no handler.
constexpr StateRow kStateRows[] = {
    {STATE_IDLE, StateRoute::Ignore, {}, false},
    {STATE_LOCATE_CAMID, StateRoute::LocateReply, {}, false},
    {STATE_PORT_INFO_REQ, StateRoute::PortInfo, {}, false},
    {STATE_TRY, StateRoute::TryGate, {TRY_OP}, false},
    {STATE_USE, StateRoute::P2PMsg, {CONF_OP, FAIL_OP}, false},
    {STATE_LOGIN, StateRoute::P2PMsg, {LOGIN_CHALLENGE_OP}, false},
    {STATE_DIGEST, StateRoute::P2PMsg, {LOGIN_OK_OP, LOGIN_FAIL_OP}, false},
    {STATE_CONTROL, StateRoute::P2PMsg, {CONF_OP}, false},
    {STATE_PLAY, StateRoute::P2PMsg, {CONF_OP, LOGIN_FAIL_OP}, false},
    {STATE_STOP, StateRoute::P2PMsg, {CONTROL_CONF_OP}, false},
    {STATE_PAUSE, StateRoute::P2PMsg, {CONTROL_CONF_OP}, false},
    {STATE_RESUME, StateRoute::P2PMsg, {CONTROL_CONF_OP}, false},
    {STATE_CLOSE, StateRoute::P2PMsg, {CONTROL_CONF_OP}, false},
    {STATE_KEEP_ALIVE, StateRoute::P2PMsg, {KEEP_ALIVE_RESP_OP, MD_RECORDING_STOP_IND_OP, RS485_SETTINGS_WANTED_OP}, false},
    {STATE_SET_SETTINGS, StateRoute::P2PMsg, {SET_SETTINGS_RESP_OP, SET_SETTINGS_FAIL_OP}, false},
    {STATE_GET_SETTINGS, StateRoute::P2PMsg, {GET_SETTINGS_RESP_OP, GET_SETTINGS_FAIL_OP}, false},
    {STATE_QUERY, StateRoute::P2PMsg, {QUERY_RESP_OP, QUERY_FAIL_OP}, false},
    {STATE_GET_CAM_TIME, StateRoute::P2PMsg, {GET_CAM_TIME_RESP_OP}, false},
    {STATE_LOGGED_IN, StateRoute::Ignore, {}, false},
    {STATE_SET_MD_RECORDING, StateRoute::P2PMsg, {MD_RECORDING_IND_OP}, false},
    {STATE_MEDIA, StateRoute::CameraData, {}, true},
    {STATE_MOTOR_PATROL_CONTROL, StateRoute::P2PMsg, {MOTOR_PATROL_CONTROL_RESP_OP}, false},
    {STATE_GET_PATROL_SETTINGS, StateRoute::P2PMsg, {GET_PATROL_SETTINGS_RESP_OP}, false},
    {STATE_GET_IR_SETTINGS, StateRoute::P2PMsg, {GET_IR_SETTINGS_RESP_OP}, false},
    {STATE_SET_IR_SETTINGS, StateRoute::P2PMsg, {SET_IR_SETTINGS_RESP_OP, SET_SETTINGS_FAIL_OP}, false},
    {STATE_UPGRADE_IPCAM, StateRoute::P2PMsg, {UPGRADE_RESP}, false},
    {STATE_UPGRADE_STATUS, StateRoute::P2PMsg, {UPGRADE_STATUS_RESP_OP}, false},
    {STATE_SET_3GPP_SETTINGS, StateRoute::P2PMsg, {SET_3GPP_SETTINGS_RESP_OP, SET_3GPP_SETTINGS_FAIL_OP}, false},
    {STATE_GET_3GPP_SETTINGS, StateRoute::P2PMsg, {GET_3GPP_SETTINGS_RESP_OP, GET_3GPP_SETTINGS_FAIL_OP}, false},
    {STATE_QUERY_MODEL_ID, StateRoute::QueryModel, {}, false},
    {STATE_WAIT_46, StateRoute::P2PMsg, {WIFI_SETTINGS_RESP_OP}, false},
    {STATE_WAIT_48, StateRoute::P2PMsg, {WIFI_SETUP_RESP_OP, WIFI_SETUP_FAIL_OP}, false},
    {STATE_PLAY_STORAGE, StateRoute::PlayStorage, {CONF_OP, LOGIN_FAIL_OP, FAIL_OP}, false},
    {STATE_GET_REMOTE_STORAGE_FILE_NAMES, StateRoute::FileNames, {}, true},
    {STATE_RECV_FILE, StateRoute::RecvFile, {}, true},
    {STATE_PLAYBACK_43, StateRoute::Playback, {}, true},
    {STATE_PLAY_REMOTE_STORAGE_FILE, StateRoute::Playback, {PLAY_RESP_OP}, true},
    {STATE_PLAYBACK_45, StateRoute::Playback, {PLAY_RESP_OP}, true},
    {STATE_PLAYBACK_46, StateRoute::Playback, {}, true},
    {STATE_GET_ANY_SETTINGS, StateRoute::P2PMsg, {GET_ANY_SETTING_RESP_OP, GET_ANY_SETTING_ACK_OP, GET_ANY_SETTING_FAIL_OP}, false},
    {STATE_SET_ANY_SETTINGS, StateRoute::P2PMsg,
     {SET_ANY_SETTING_RESP_OP, SET_ANY_SETTING_ACK_OP, SET_ANY_SETTING_FAIL_OP, SET_ANY_SETTING_OPERATION_FAIL_OP}, false},
    {STATE_UPDATE_PNS_TRIGGER_SOURCE, StateRoute::PNS, {}, false},
    {STATE_DEL_SDCARD_FILE, StateRoute::Playback, {DEL_SDCARD_FILE_RESP_OP}, true},
    {STATE_PRE_SETUP, StateRoute::PreSetup, {CONF_OP, LOGIN_FAIL_OP, FAIL_OP}, false},
    {STATE_PLAYBACK_53, StateRoute::Playback, {}, true},
    {STATE_GET_ANY_SETTINGS2, StateRoute::P2PMsg, {GET_ANY_SETTING_RESP_OP, GET_ANY_SETTING_FAIL_OP}, false},
    {STATE_SET_ANY_SETTINGS2, StateRoute::P2PMsg,
     {SET_ANY_SETTING_RESP_OP, SET_ANY_SETTING_FAIL_OP, SET_ANY_SETTING_OPERATION_FAIL_OP}, false},
    {STATE_GET_REMOTE_STORAGE_FILE_NAMES2, StateRoute::FileNames, {}, true},
    {STATE_CREATE_HTTP_TUNNEL, StateRoute::Tunnel, {HTTP_TUNNEL_CREATE_OK_OP, HTTP_TUNNEL_CREATE_FAIL_OP}, false},
    {STATE_HTTP_TUNNEL_REQ, StateRoute::P2PMsg, {HTTP_TUNNEL_REP_OP}, false},
    {STATE_HT_WAIT_38, StateRoute::Tunnel, {CONNECT_TUNNEL_REP_OP}, false},
    {STATE_HT_PORT_INFO_REQ, StateRoute::Tunnel, {PORT_INFO_RESP_OP, PORT_QUERY_REJECT_OP}, false},
    {STATE_HT_TRY, StateRoute::Tunnel, {TRY_OP}, false},
    {STATE_HT_USE, StateRoute::Tunnel, {CONF_OP, FAIL_OP}, false},
    {STATE_HT_LOGIN, StateRoute::Tunnel, {LOGIN_CHALLENGE_OP}, false},
    {STATE_HT_DIGEST, StateRoute::Tunnel, {LOGIN_OK_OP, LOGIN_FAIL_OP}, false},
    {STATE_HT_CONTROL, StateRoute::Tunnel, {CONF_OP, FAIL_OP}, false},
    {STATE_HT_PLAY, StateRoute::Tunnel, {CONF_OP, FAIL_OP, LOGIN_FAIL_OP}, false},
    {STATE_HT_STOP, StateRoute::Tunnel, {CONTROL_CONF_OP}, false},
    {STATE_HT_PAUSE, StateRoute::Tunnel, {CONTROL_CONF_OP}, false},
    {STATE_HT_RESUME, StateRoute::Tunnel, {CONTROL_CONF_OP}, false},
    {STATE_HT_CLOSE, StateRoute::Tunnel, {CONTROL_CONF_OP}, false},
    {STATE_HT_KEEP_ALIVE, StateRoute::Tunnel, {KEEP_ALIVE_RESP_OP, MD_RECORDING_STOP_IND_OP, RS485_SETTINGS_WANTED_OP}, false},
    {STATE_HT_SET_SETTINGS, StateRoute::Tunnel, {SET_SETTINGS_RESP_OP, SET_SETTINGS_FAIL_OP}, false},
    {STATE_HT_GET_SETTINGS, StateRoute::Tunnel, {GET_SETTINGS_RESP_OP, GET_SETTINGS_FAIL_OP}, false},
    {STATE_HT_QUERY_STATUS, StateRoute::Tunnel, {SET_SETTINGS_FAIL_OP, QUERY_FAIL_OP}, false},
    {STATE_HT_WAIT_129, StateRoute::Tunnel, {GET_CAM_TIME_RESP_OP}, false},
    {STATE_HT_MEDIA, StateRoute::CameraData, {}, false},
    {STATE_HT_WAIT_132, StateRoute::Tunnel, {MD_RECORDING_IND_OP}, false},
    {STATE_HT_WAIT_136, StateRoute::Tunnel, {MOTOR_PATROL_CONTROL_RESP_OP}, false},
    {STATE_HT_WAIT_138, StateRoute::Tunnel, {GET_PATROL_SETTINGS_RESP_OP}, false},
    {STATE_HT_GET_IR_SETTINGS, StateRoute::Tunnel, {GET_IR_SETTINGS_RESP_OP}, false},
    {STATE_HT_SET_IR_SETTINGS, StateRoute::Tunnel, {SET_IR_SETTINGS_RESP_OP, SET_SETTINGS_FAIL_OP}, false},
    {STATE_HT_UPGRADE_IPCAM, StateRoute::Tunnel, {UPGRADE_RESP}, false},
    {STATE_HT_UPGRADE_STATUS, StateRoute::Tunnel, {UPGRADE_STATUS_RESP_OP}, false},
    {STATE_HT_SET_3GPP_SETTINGS, StateRoute::Tunnel, {SET_3GPP_SETTINGS_RESP_OP, SET_3GPP_SETTINGS_FAIL_OP}, false},
    {STATE_HT_GET_3GPP_SETTINGS, StateRoute::Tunnel, {GET_3GPP_SETTINGS_RESP_OP, GET_3GPP_SETTINGS_FAIL_OP}, false},
    {STATE_HT_PLAY_STORAGE, StateRoute::Tunnel, {CONF_OP, FAIL_OP, LOGIN_FAIL_OP}, false},
    {STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES, StateRoute::FileNames, {}, false},
    {STATE_HT_GET_ANY_SETTINGS, StateRoute::Tunnel, {GET_ANY_SETTING_RESP_OP, GET_ANY_SETTING_ACK_OP, GET_ANY_SETTING_FAIL_OP}, false},
    // 62 is deliberately not offered here, unlike the UDP state.
    {STATE_HT_SET_ANY_SETTINGS, StateRoute::Tunnel,
     {SET_ANY_SETTING_RESP_OP, SET_ANY_SETTING_ACK_OP, SET_ANY_SETTING_OPERATION_FAIL_OP}, false},
    {STATE_HT_AUDIO_COMMAND, StateRoute::Tunnel, {AUDIO_ON_IND_OP, AUDIO_OFF_IND_OP}, false},
    {STATE_HT_DEL_SDCARD_FILE, StateRoute::Tunnel, {DEL_SDCARD_FILE_RESP_OP}, false},
    {STATE_HT_GET_ANY_SETTINGS2, StateRoute::Tunnel, {GET_ANY_SETTING_RESP_OP, GET_ANY_SETTING_FAIL_OP}, false},
    {STATE_HT_SET_ANY_SETTINGS2, StateRoute::Tunnel,
     {SET_ANY_SETTING_RESP_OP, SET_ANY_SETTING_FAIL_OP, SET_ANY_SETTING_OPERATION_FAIL_OP}, false},
    {STATE_HT_GET_REMOTE_STORAGE_FILE_NAMES2, StateRoute::FileNames, {}, false},
    {STATE_IGNORE_195, StateRoute::Ignore, {}, false},
};

constexpr std::array<StateRow, 256> BuildStateIndex() {
  std::array<StateRow, 256> index{};
  for (int s = 0; s < 256; ++s) index[s] = StateRow{static_cast<uint8_t>(s), StateRoute::None, {}, false};
  for (const StateRow &row : kStateRows) index[row.state] = row;
  return index;
}
constexpr std::array<StateRow, 256> kStateIndex = BuildStateIndex();

EngineHandlers g_default_handlers = [] {
  EngineHandlers h{};
  h.ProcessViewerRequest = ProcessViewerRequest;
  h.ProcessP2PMsg = ProcessP2PMsg;
  h.HandleCameraData = HandleCameraDataFromLoop;
  h.OnDigestResult = OnDigestResult;
  h.OnPlayResult = OnPlayResult;
  h.OnStopResult = OnStopResult;
  h.RunDeferredWork = RunDeferredWork;
  h.ProcessLocateCamIDReply = ProcessLocateCamIDReply;
  h.ProcessPortInfo_Resp = ProcessPortInfo_Resp;
  h.ProcessQueryModelIDReply = ProcessQueryModelIDReply;
  h.RetransmitCheck = RetransmitCheck;
  h.PlayOutGeneric = PlayOutGeneric;
  h.RobustAskResendCheckGeneric = RobustAskResendCheckGeneric;
  h.HandlePlaybackPkt = HandlePlaybackPktFromLoop;
  h.HandleGetRemoteStroageFileNamesReply = HandleFileNamesFromLoop;
  h.RecvFileOverMediaChannel = RecvFileFromLoop;
  h.ProcessPNSReply = ProcessPNSReply;
  h.ProcessAutoSearchResponse = ProcessAutoSearchResponse;
  h.ProcessIPCamStartupNotify = HandleIPCamStartupNotify;
  h.ProcessTunnelThreadPkt = ProcessTunnelThreadPkt;
  return h;
}();
EngineHandlers g_handlers = g_default_handlers;

// The services Run installs and starts, in this order.
constexpr EngineService kEngineServices[] = {
    {"router mapping and network watch", InstallNetworkServicesWithEntries, nullptr, StopNetworkServices},
    {"NAT-PMP announcements", nullptr, AppleNatPMPThread, nullptr},
    {"UPnP requests", nullptr, UpnpcThread, nullptr},
    {"STUN server list", nullptr, GetStunSrvIpAddrThread, nullptr},
    {"HTTP tunnels", InstallTunnelService, RunTunnelService, StopTunnelService},
    {"settings jobs, LAN search and online check", InstallJobServices, nullptr, StopOnlineStatusCheck},
    {"interface watch", nullptr, CheckNewNICThread, nullptr},
};

struct EngineThreads {
  std::mutex mutex;
  std::vector<std::thread> threads;  // the services'
  std::thread main;                  // the main loop's
  bool running = false;
};
EngineThreads &engine_threads() {
  static EngineThreads t;
  return t;
}

uint8_t g_rx_buffer[kRxBufferSize];
// Keys of the rate limits of input-driven log lines.
const char g_rate_recv_error = 0, g_rate_foreign_request = 0;
int g_loop_window = -1;  // the loop's window variable, kept across datagrams

// The engine serves one viewer: its requests come from the viewer's own socket, bound at the port
// replies go to. Any other local process can send from 127.0.0.1, none from that port while the
// viewer holds it.
bool FromViewerSocket(const sockaddr_in &src) {
  return src.sin_family == AF_INET && src.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
         ntohs(src.sin_port) == OSR_listenPort.load();
}

void LogUnhandled(const char *what, uint8_t state) {
  if (LogRateLimit(what) && LogOn(LOG_ERR_DETAIL))
    print_log("\n [%s:%d] Err - no handler for %s, state = %d\n", "StartP2Pc", __LINE__, what, state);
}

// Offers a datagram to the camera (or tunnel) message handler with each expected opcode in turn
// while the handler answers P2PMSG_OTHER_OP (the tunnel handler's TUNNEL_PKT_OTHER_OP is the same
// value). Returns the last result and the opcode taken.
int OfferExpected(const StateRow &row, int slot_index, uint8_t *pkt, int len, sockaddr_in *src, socklen_t src_len,
                  int *taken_op) {
  auto handler = row.route == StateRoute::Tunnel ? g_handlers.ProcessTunnelThreadPkt : g_handlers.ProcessP2PMsg;
  *taken_op = 0;
  if (handler == nullptr) {
    LogUnhandled(row.route == StateRoute::Tunnel ? "tunnel packet" : "camera packet", row.state);
    return P2PMSG_OTHER_OP;
  }
  int result = P2PMSG_OTHER_OP;
  for (uint8_t op : row.expected) {
    if (op == 0) break;
    result = handler(&Msockfd, slot_index, pkt, len, src, src_len, op);
    if (result != P2PMSG_OTHER_OP) {
      *taken_op = op;
      break;
    }
  }
  return result;
}

void PrintStorageOutcome(const char *state_name, int taken_op, int result) {
  const char *what = "UNEXPECTED_OP";
  if (result > 0) {
    if (taken_op == CONF_OP) what = "CONF_OP";
    if (taken_op == LOGIN_FAIL_OP) what = "LOGIN_FAIL_OP";
    if (taken_op == FAIL_OP) what = "FAIL_OP";
  }
  printf("\n %s %s\n", state_name, what);
}

void DispatchByState(SOCKFD_INFO_NAME *slot, int slot_index, uint8_t *pkt, int len, sockaddr_in *src,
                     socklen_t src_len) {
  const uint8_t state = slot->state;
  const StateRow &row = kStateIndex[state];
  int taken = 0;
  switch (row.route) {
    case StateRoute::None:
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n [%s:%d] Err - Unknown sock state = %d\n", "StartP2Pc", __LINE__, state);
      return;
    case StateRoute::Ignore:
      return;
    case StateRoute::LocateReply:
      if (g_handlers.ProcessLocateCamIDReply)
        g_handlers.ProcessLocateCamIDReply(&Msockfd, slot_index, pkt, len, src, src_len, &g_loop_window);
      else
        LogUnhandled("lookup answer", state);
      return;
    case StateRoute::PortInfo: {
      int w = FindWindowNo(slot, nullptr);
      if (w >= 0) windowInfo[w].gotNewFunctionValue = 1;
      if (g_handlers.ProcessPortInfo_Resp)
        g_handlers.ProcessPortInfo_Resp(&Msockfd, slot_index, pkt, len, src, src_len, &g_loop_window);
      else
        LogUnhandled("port information", state);
      return;
    }
    case StateRoute::TryGate: {
      // A TRY answer counts only after this window's port information has arrived: an earlier
      // one belongs to a probe of a previous request.
      int w = FindWindowNo(slot, nullptr);
      if (w < 0 || windowInfo[w].gotNewFunctionValue == 0) {
        print_log("\n===========Toofast================\n");
        return;
      }
      OfferExpected(row, slot_index, pkt, len, src, src_len, &taken);
      return;
    }
    case StateRoute::QueryModel:
      if (g_handlers.ProcessQueryModelIDReply)
        g_handlers.ProcessQueryModelIDReply(&Msockfd, slot_index, pkt, len, src, src_len, &g_loop_window);
      else
        LogUnhandled("model query answer", state);
      return;
    case StateRoute::PNS:
      if (len < 6 || pkt[5] != SENDER_PUSH) return;
      if (g_handlers.ProcessPNSReply)
        g_handlers.ProcessPNSReply(&Msockfd, slot_index, pkt, len, src, src_len, &g_loop_window);
      else
        LogUnhandled("push server answer", state);
      return;
    case StateRoute::CameraData:
      if (g_handlers.HandleCameraData)
        g_handlers.HandleCameraData(slot, pkt, len, src);
      else
        LogUnhandled("media", state);
      return;
    case StateRoute::FileNames:
      if (g_handlers.HandleGetRemoteStroageFileNamesReply)
        g_handlers.HandleGetRemoteStroageFileNamesReply(slot, pkt, len, src, src_len);
      else
        LogUnhandled("SD-card file list", state);
      return;
    case StateRoute::RecvFile:
      if (g_handlers.RecvFileOverMediaChannel)
        g_handlers.RecvFileOverMediaChannel(slot, pkt, len, src, src_len);
      else
        LogUnhandled("SD-card file data", state);
      return;
    case StateRoute::Playback:
      if (g_handlers.HandlePlaybackPkt)
        g_handlers.HandlePlaybackPkt(slot, pkt, len, src, row.expected[0]);
      else
        LogUnhandled("SD-card playback", state);
      return;
    case StateRoute::PlayStorage:
    case StateRoute::PreSetup: {
      int result = OfferExpected(row, slot_index, pkt, len, src, src_len, &taken);
      PrintStorageOutcome(row.route == StateRoute::PlayStorage ? "STATE_PLAY_STORAGE" : "STATE_PRE_SETUP", taken,
                          result);
      return;
    }
    case StateRoute::P2PMsg:
    case StateRoute::Tunnel: {
      int result = OfferExpected(row, slot_index, pkt, len, src, src_len, &taken);
      if (state == STATE_DIGEST && g_handlers.OnDigestResult) g_handlers.OnDigestResult(&Msockfd, slot, result);
      if (state == STATE_PLAY && g_handlers.OnPlayResult) g_handlers.OnPlayResult(&Msockfd, slot, pkt, len, result);
      if (state == STATE_STOP && g_handlers.OnStopResult) g_handlers.OnStopResult(&Msockfd, slot, result);
      return;
    }
  }
}

// Camera and server datagrams arrive scrambled; media, SD-card data and tunnel-thread packets do
// not. In STATE_PLAY a camera may answer the play request with media straight away: raw TS or a
// robust datagram is then taken as the play confirmation.
bool PreDispatch(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len) {
  if (slot->sockfd_type == SOCKFD_TYPE_TUNNEL || kStateIndex[slot->state].no_descramble) return true;
  if (DecryptPkt(pkt, static_cast<size_t>(len)) == 0) return true;
  if (slot->state != STATE_PLAY || len < 4) return false;
  static constexpr uint8_t kRobustMarkerBytes[4] = {0x21, 0x43, 0x65, 0x87};
  const bool robust = memcmp(pkt, kRobustMarkerBytes, 4) == 0;
  if (pkt[0] != 0x47 && !robust) return false;
  // The buffer is kRxBufferSize bytes and zeroed before each receive, so these writes stay inside
  // it even for a datagram shorter than the header.
  if (robust) pkt[29] = 0x99;
  pkt[5] = SENDER_RAW_MEDIA;
  pkt[3] = RAW_MEDIA_CONF_OP;
  return true;
}

// Takes one datagram from the slot's socket, if one is waiting, and hands it on. False when the
// socket had nothing (or an error) to give.
bool ReceiveFromSlot(SOCKFD_INFO_NAME *slot, int slot_index) {
  memset(g_rx_buffer, 0, sizeof g_rx_buffer);
  sockaddr_in src{};
  socklen_t src_len = sizeof src;
  ssize_t n = recvfrom(slot->sockfd, g_rx_buffer, sizeof g_rx_buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src),
                       &src_len);
  if (n <= 0) {
    int err = errno;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return false;
    if (LogOn(LOG_NAT) && LogRateLimit(&g_rate_recv_error, 1))
      print_log("\n \t\t[%d] recvfrom error %d in startp2pc, i = %d, sockfd = %d\n",
                FindWindowNo(slot, slot->osr_id), err, slot_index, slot->sockfd);
    return n == 0;  // an empty datagram is taken; an error ends this socket's turn
  }
  const int len = static_cast<int>(n);

  if (slot->direction == DIRECTION_OSR_LISTENER) {
    if (!FromViewerSocket(src)) {
      LoopbackDropCounts().requests.fetch_add(1, std::memory_order_relaxed);
      if (LogRateLimit(&g_rate_foreign_request))
        print_log("\n Err - request from %s:%u dropped: only the viewer's socket (127.0.0.1:%u) drives the engine\n",
                  inet_ntoa(src.sin_addr), ntohs(src.sin_port), OSR_listenPort.load());
      return true;
    }
    if (g_handlers.ProcessViewerRequest)
      g_handlers.ProcessViewerRequest(&Msockfd, slot, g_rx_buffer, len, &src);
    else
      LogUnhandled("viewer request", slot->state);
    return true;
  }

  if (!PreDispatch(slot, g_rx_buffer, len)) return true;

  if (slot->sockfd_type == SOCKFD_TYPE_AUTO_SEARCH) {
    if (LogOn(LOG_INFO)) print_log("\n Recvd Auto Search response\n");
    if (g_handlers.ProcessAutoSearchResponse)
      g_handlers.ProcessAutoSearchResponse(g_rx_buffer, static_cast<uint16_t>(len), &src);
    else
      LogUnhandled("LAN search answer", slot->state);
    return true;
  }
  if (slot->sockfd_type == SOCKFD_TYPE_STARTUP_NOTIFY) {
    if (g_handlers.ProcessIPCamStartupNotify)
      g_handlers.ProcessIPCamStartupNotify(g_rx_buffer, static_cast<uint16_t>(len), &src);
    else
      LogUnhandled("camera start-up notice", slot->state);
    return true;
  }
  if (LogOn(LOG_STATE)) {
    char now[16];
    FormatTime2String(0, now, sizeof now);
    print_log("\n StartP2Pc - sock = %p, state = 0x%x, time = %s\n", static_cast<void *>(slot), slot->state, now);
  }
  DispatchByState(slot, slot_index, g_rx_buffer, len, &src, src_len);
  return true;
}

void RunTimeDrivenWork() {
  if (g_handlers.RetransmitCheck) g_handlers.RetransmitCheck(&Msockfd);
  if (g_handlers.PlayOutGeneric) g_handlers.PlayOutGeneric(&Msockfd);
  if (g_handlers.RobustAskResendCheckGeneric) g_handlers.RobustAskResendCheckGeneric(&Msockfd);
  if (g_handlers.RunDeferredWork) g_handlers.RunDeferredWork(&Msockfd);
}

// Binds the request listener on 127.0.0.1, moving the port by 100 after each failure.
// Returns 0 with the slot filled, or -10 after the 11th failure.
int BindRequestListener(SOCKFD_INFO_NAME *listener) {
  for (int failures = 0;;) {
    const uint16_t port = p2pc_internal_listen_port.load();
    int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "listen on 6037 for ostrel (never close)");
    if (fd <= 0) {
      if (LogOn(LOG_ERR_RESOURCE)) print_log("\n Err - create socket local2Ostrel failed!\n");
      return -10;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      listener->sockfd = fd;
      local_sockfd_for_ostrel.store(fd);
      print_log("\n bind local port %d ok!!!! fd = %d\n", port, fd);
      if (port != kDefaultEnginePort) printf("\n oh p2pc_internal_listen_port %d is not 6037\n", port);
      return 0;
    }
    const int err = errno;
    print_log("\n NNNNNNNNNNNN bind local port %d failed!!!! fd = %d, errno = %d\n", port, fd, err);
    if (LogOn(LOG_NAT))
      print_log("\n [%s:%d] Err - Bind %d failed(%d). Try %d\n", "StartP2Pc", __LINE__, port, err, port + kEngineBindStep);
    close(fd);
    if (++failures >= kEngineBindTries) {
      if (LogOn(LOG_ERR))
        print_log("\n Err - STOP P2PC!!! StartP2Pc - tried to Bind internal 10 different ports, but still failed %d\n",
                  err);
      return -10;
    }
    // The next port past 65535 would wrap to a low one (or to 0, any port, which nobody could
    // then be told): the start fails here instead.
    if (port + kEngineBindStep > 65535) {
      if (LogOn(LOG_ERR))
        print_log("\n Err - STOP P2PC!!! StartP2Pc - no port left above %d to bind, failed %d\n", port, err);
      return -10;
    }
    p2pc_internal_listen_port.store(static_cast<uint16_t>(port + kEngineBindStep));
  }
}

void CloseEngineSockets() {
  AbandonChannelOpenings();
  for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
  SOCKFD_INFO_NAME *listener = FindSockInfo(&Msockfd, nullptr, SOCKFD_TYPE_OSR_LISTENER);
  if (listener != nullptr) {
    printf("\n close local2Ostrel port %d\n", SocketLocalPort(listener->sockfd));
    FreeSockInfo(listener);
  }
  local_sockfd_for_ostrel.store(0);
  for (auto &slot : Msockfd.sock)
    if (slot.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&slot);
  int fd = sockfd2ap.exchange(0);
  if (fd > 0) SVCloseSockFD(fd);
}

}  // namespace

EngineHandlers &Handlers() { return g_handlers; }
void ResetHandlers() { g_handlers = g_default_handlers; }
const StateRow &StateRouteOf(uint8_t state) { return kStateIndex[state]; }

void reInitGlobalVariables() {
  int fd = local_sockfd_for_ostrel.load();
  if (fd > 0) {
    print_log("\n reInitGlobalVariables, close local_sockfd_for_ostrel %d, port %d\n", fd, SocketLocalPort(fd));
    SVCloseSockFD(fd);
    local_sockfd_for_ostrel.store(0);
  }
  all_WSQ_servers_available = 0;
  toldOstrelEnv_status = 0;
  need2updateP2PdIP = 0;
  goDie = 0;
  local_seq_no = 0;
  p2pd_ip_count = 0;
  same_prev_nat_type_cnt = 0;
  my_wan_ip = 0;
  p2pd_dn_ip_cnt = 0;
  upnp_call_fail_conut = 0;
  my_wan_portM = 0;
  my_wan_portC = 0;
  p2pd_available_port_cnt = -1;
  udpConnection2P2PdOk = -1;
  g_nat_type = -1;
  prev_nat_type = -1;
  upnp_gw_available = -1;
  ResetLocalAddress();
  ResetNicTable();
}

namespace {

// Requests read at most from the listener after the loop has ended: what a viewer queued at
// its quit is a few stops, and a flood must not hold the stop up.
constexpr int kMaxQueuedRequests = 256;

// The viewer stops its plays and then the engine, at once: the stops are still queued on the
// request listener when the loop ends, and a stop never read leaves its camera streaming until
// its own time-out. So what is queued there is taken in before the engine ends, while every
// camera socket is still open.
void TakeQueuedRequests() {
  for (int i = 0; i < kMaxSockSlots; ++i) {
    SOCKFD_INFO_NAME *slot = &Msockfd.sock[i];
    if ((slot->sock_flags & SOCK_FLAG_IN_USE) == 0 || slot->sockfd <= 0 || slot->direction != DIRECTION_OSR_LISTENER)
      continue;
    for (int n = 0; n < kMaxQueuedRequests && ReceiveFromSlot(slot, i); ++n)
      if (g_handlers.RunDeferredWork) g_handlers.RunDeferredWork(&Msockfd);
  }
}

}  // namespace

int StartP2Pc(void *) {
  print_log("\n in StartP2Pc() now! time = %u s", wallclock_sec());
  // The LAN is searched once at start; cameras announcing their start are heard from now on.
  ListenForIpcamStartupNotification(&Msockfd);
  GoAutoSearch(&Msockfd, nullptr, nullptr);
  while ((goDie.load() & 1) == 0) P2PcLoopPass(kLoopWaitMs);
  TakeQueuedRequests();
  print_log("\n End StartP2PC now!\n");
  return 0;
}

int P2PcLoopPass(int wait_ms) {
  RunTimeDrivenWork();

  // poll, not a fixed-size select set: a busy process may hand the engine descriptors far above
  // 127, and every one of them must still be watched.
  pollfd fds[kMaxSockSlots];
  int slot_of[kMaxSockSlots];
  int nfds = 0;
  for (int i = 0; i < kMaxSockSlots; ++i) {
    const SOCKFD_INFO_NAME &slot = Msockfd.sock[i];
    if ((slot.sock_flags & SOCK_FLAG_IN_USE) && slot.sockfd > 0) {
      fds[nfds] = pollfd{slot.sockfd, POLLIN, 0};
      slot_of[nfds] = i;
      ++nfds;
    }
  }
  int ready = poll(fds, static_cast<nfds_t>(nfds), wait_ms);
  if (ready < 0) {
    if (errno != EINTR && LogOn(LOG_ERR_DETAIL)) print_log("\n Err - select() failed, errno = %d\n", errno);
    return 0;
  }
  // Up to kMaxReadsPerSlot datagrams per ready socket, taken in rounds: one from each socket that
  // still has one, then the next. A stream arriving in bursts costs one poll per run instead of
  // one per datagram, and a busy camera cannot starve the other sockets (or the viewer's requests).
  bool more[kMaxSockSlots];
  for (int k = 0; k < nfds; ++k) more[k] = ready > 0 && (fds[k].revents & (POLLIN | POLLERR)) != 0;
  int handled = 0;
  for (int round = 0; round < kMaxReadsPerSlot; ++round) {
    bool took = false;
    for (int k = 0; k < nfds; ++k) {
      if (!more[k]) continue;
      SOCKFD_INFO_NAME *slot = &Msockfd.sock[slot_of[k]];
      // An earlier handler in this pass may have released or reused the slot.
      if ((slot->sock_flags & SOCK_FLAG_IN_USE) == 0 || slot->sockfd != fds[k].fd ||
          !ReceiveFromSlot(slot, slot_of[k])) {
        more[k] = false;
        continue;
      }
      took = true;
      ++handled;
      if (g_handlers.RunDeferredWork) g_handlers.RunDeferredWork(&Msockfd);
      // A stop asked for by a request ends the pass here.
      if (goDie.load() & 1) return handled;
    }
    if (!took) break;
  }
  return handled;
}

int RunWithOptions(uint16_t viewerPort, uint16_t enginePort, const EngineRunOptions &options, uint16_t *bound_port) {
  EngineThreads &et = engine_threads();
  std::lock_guard<std::mutex> lock(et.mutex);
  if (et.running) return -1;

  const Settings settings = CurrentSettings();
  null_camid_on = CAMID_ON_P2PD_T{};
  reInitGlobalVariables();

  for (int i = 0; i < 3; ++i) {
    std::string ip = settings.text("rendezvous_" + std::to_string(i + 1) + "_ip");
    in_addr a{};
    p2pd_static_ip[i] = (!ip.empty() && inet_aton(ip.c_str(), &a)) ? a.s_addr : 0;
    print_log("\n p2pd_static_ip[%d] = 0x%x", i, ntohl(p2pd_static_ip[i]));
  }

  if (!EnableLogFilesCheck()) {
    debugLevel = kDefaultDebugLevel;
    debugFilter = kDefaultDebugFilter;
  }

  char now[16];
  FormatTime2String(0, now, sizeof now);
  print_log("\n %s, %d ch, TS over %s, Customer: %d, Group: %d, Forced: %d, PreSetup: %d, %s\n", kEngineBanner, 7,
            "UDP", 4, 3, 0, 5, now);
  for (int i = 0; i < 3; ++i) {
    std::string n = std::to_string(i + 1);
    print_log("\n P2Pd[%d] = %s, %s", i, settings.text("rendezvous_" + n + "_host").c_str(),
              settings.text("rendezvous_" + n + "_ip").c_str());
  }

  if (my_local_ip.load() == 0 && my_broadcast_ip.load() == 0) {
    if (GetDefaultGw(nic_info) < 1) print_log("\n Get local IP failed\n");
  }

  if (viewerPort != 0 && enginePort != 0) {
    OSR_listenPort = viewerPort;
    p2pc_internal_listen_port = enginePort;
    printf("\n OSR = %d, P2Pc = %d\n", viewerPort, enginePort);
  } else {
    OSR_listenPort = kDefaultViewerPort;
    p2pc_internal_listen_port = kDefaultEnginePort;
  }

  // What the main thread sets up before its loop, done here on the caller's thread so that the
  // listener is bound (and its port known) when Run returns.
  local_seq_no = static_cast<uint8_t>(p2pc_rand());
  my_wan_portM = 0;
  InitWindowInfo();
  DrawOsrId(unique_as_osr_id);
  InitMsockfd(&Msockfd);
  local_control_port = static_cast<uint16_t>(p2pc_rand() % 8000 + 3250);
  local_media_port = GetLocalMediaPort();

  apSockAddr = sockaddr_in{};
  apSockAddr.sin_family = AF_INET;
  apSockAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  apSockAddr.sin_port = htons(OSR_listenPort.load());

  SOCKFD_INFO_NAME *listener = GetFreeSockInfo(&Msockfd, "listen for Ostrel");
  if (listener == nullptr) {
    if (LogOn(LOG_ERR)) print_log("\n Err - failed to get free sock info, local2Ostrel\n");
    CloseEngineSockets();
    return -3;
  }
  listener->direction = DIRECTION_OSR_LISTENER;
  listener->state = STATE_IDLE;
  listener->sockfd_type = SOCKFD_TYPE_OSR_LISTENER;
  if (BindRequestListener(listener) != 0) {
    CloseEngineSockets();
    return -10;
  }
  // Replies and notices leave from the request port itself, which the viewer knows and no other
  // process can send from.
  const int reply_fd = OpenViewerSendSocket("sockfd to Ostrel (never close)");
  if (reply_fd <= 0) print_log("\n Err - create socket for sockfd2ap failed!\n");
  sockfd2ap = reply_fd > 0 ? reply_fd : 0;
  if (bound_port != nullptr) *bound_port = p2pc_internal_listen_port.load();
  if (LogOn(LOG_INFO)) print_log("\n My local IP = 0x%x\n", ntohl(my_local_ip.load()));

  g_loop_window = -1;
  et.running = true;
  for (const EngineService &service : kEngineServices)
    if (service.install != nullptr) service.install();
  if (options.start_service_threads) {
    for (const EngineService &service : kEngineServices)
      if (service.thread != nullptr) et.threads.emplace_back(service.thread);
  }
  if (options.start_main_thread) et.main = std::thread([] { StartP2Pc(nullptr); });
  return 0;
}

int Run(uint16_t viewerPort, uint16_t enginePort, uint16_t *bound_port) {
  return RunWithOptions(viewerPort, enginePort, EngineRunOptions{}, bound_port);
}

void Stop() {
  EngineThreads &et = engine_threads();
  std::lock_guard<std::mutex> lock(et.mutex);
  if (!et.running) return;
  goDie.fetch_or(1);
  // The main loop first: it takes in the requests still queued (the viewer's last stops) before
  // any engine socket closes.
  if (et.main.joinable()) et.main.join();
  for (const EngineService &service : kEngineServices)
    if (service.stop != nullptr) service.stop();
  for (auto &t : et.threads)
    if (t.joinable()) t.join();
  et.threads.clear();
  CloseEngineSockets();
  et.running = false;
}

bool EngineRunning() {
  EngineThreads &et = engine_threads();
  std::lock_guard<std::mutex> lock(et.mutex);
  return et.running;
}
