/*
 * Turns one viewer request into a camera job running in a window. StartViewerJob converts the
 * camera ID, picks the window with JobWindowOf and lets a playback request reuse an open
 * connection. Otherwise PrepareJobWindow resets the window: it closes an earlier occupant, drops
 * the robust buffers, records the requester, draws a fresh OSR ID and takes a known LAN address.
 * StartPlay then either queries the camera's model at that address, opens the channels directly,
 * or starts a lookup on the rendezvous servers. Every camera-side call goes through
 * g_camera_calls. A start that fails goes through FailPlay, which answers the viewer and closes
 * the window.
 */
#include "jobs/viewer_jobs.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "camera/control_ops.h"
#include "base/log.h"
#include "local/osr_reply.h"
#include "core/p2pc_utility.h"
#include "streams/remote_playback.h"
#include "lookup/rendezvous.h"
#include "base/wsq_codes.h"
#include "local/wsq_msg.h"

// Written at the very start of every StartViewerJob call, before the camera ID is checked, so a
// request that is then refused still changes it.
uint8_t UsingPlayMobileOp = 0;

namespace {

// ---- Camera side ----
constexpr CameraCallTable kCameraCalls{
    ControlMsg2IPCGeneric, ControlMsg2IPCOverMediaCH, LocateP2PdForCamID_NB, QueryModelID, OpenP2PChannel, nullptr,
};
// The live table. CameraCalls hands out a reference so single entries can be swapped, and
// ResetCameraCalls copies kCameraCalls back. kCameraCalls leaves CloseAllUpnpPort null.
CameraCallTable g_camera_calls = kCameraCalls;

// With no CloseAllUpnpPort entry set, window preparation goes on without touching router mappings.
void CloseUpnp(int window) {
  if (g_camera_calls.CloseAllUpnpPort != nullptr) g_camera_calls.CloseAllUpnpPort(window);
}

// Job operations a lookup or a LAN model query is made for.
constexpr uint8_t kJobPlay = PLAY_REQ_OP;               // 110
constexpr uint8_t kJobPlayMobile = PLAY_MOBILE_REQ_OP;  // 113
constexpr uint8_t kJobPlayStorage = PLAY_STORAGE_REQ_OP;  // 115

// A play that cannot start: the viewer hears ERR_CONNECT_FAILED, an unknown camera is shown
// offline, and the window is torn down.
void FailPlay(int window, int rv, const char *tag) {
  // The reply goes out before the window is closed, because SendPlayReply2OSR reads the window's
  // requester address and registration record. Only rv -10 marks the camera offline; -1 and -3 (no
  // slot, or no query entry) end the play without a status line.
  INTERNAL_SOCK_T &w = windowInfo[window];
  SendPlayReply2OSR(0, nullptr, 0, 1, nullptr, window, ERR_CONNECT_FAILED, w.cam_id);
  if (rv == -10) {
    char id_text[10] = {};
    ConvertIPCID(w.cam_id, id_text, false);
    if (LogOn(LOG_STATUS)) print_log("\n %s id %s --> RED\n", tag, id_text);
    SendOneCamIDStatus2OSR(id_text, "0", null_camid_on);
  }
  CloseWindowInfo(static_cast<int8_t>(window));
}

// Claims the window's lookup / model-query slot, releasing one a previous job left behind.
SOCKFD_INFO_NAME *ClaimSlot0(MULTI_SOCKFD_NAME *table, INTERNAL_SOCK_T &w, const char *label) {
  // A lookup or model query left over from an earlier job in this window is released first, so
  // each window holds at most one such slot. On a full table the field is left null and the caller
  // fails the play.
  if (w.sock_info[0] != nullptr) {
    FreeSockInfo(w.sock_info[0]);
    w.sock_info[0] = nullptr;
  }
  w.sock_info[0] = GetFreeSockInfo(table, label);
  return w.sock_info[0];
}

// Step 3: the play of a prepared window.
void StartPlay(MULTI_SOCKFD_NAME *table, const INTERNAL_MSG_CONTAINER_T &msg, int window, uint32_t known_ip) {
  // The mobile bit is set or cleared on every start, because a reused window keeps the bit from
  // its previous play.
  INTERNAL_SOCK_T &w = windowInfo[window];
  CopyTextBounded(w.cam_password, sizeof w.cam_password, msg.ipc_passwd);
  if (msg.flags & WSQ_FLAG_PLAY_MOBILE)
    w.win_mode |= WIN_MODE_MOBILE;
  else
    w.win_mode &= static_cast<uint8_t>(~WIN_MODE_MOBILE);
  w.win_flags &= static_cast<uint8_t>(~WIN_FLAG_PLAY_STARTED);
  const bool pre_setup = msg.msg_type == WSQ_MSG_PRE_SETUP_PLAY_REQ;
  const uint8_t play_job = (w.win_mode & WIN_MODE_MOBILE) ? kJobPlayMobile : kJobPlay;

  // Example: the search list gave no address but the request carried one. known_ip then equals
  // msg.ipc_lan_ip, lan_query is true and the model query runs with the play job. If the search
  // list gave a different address, only a pre-setup request queries; that query runs as a storage
  // job with WIN_FLAG_PRE_SETUP set, and any other request opens the channels.
  if (known_ip != 0 || udpConnection2P2PdOk.load() == 0) {
    // A LAN camera is asked for its model first; so is the camera of a pre-setup connection.
    // Without an address the query has nowhere to go: the channels are opened instead.
    const bool lan_query = known_ip != 0 && known_ip == msg.ipc_lan_ip;
    if (lan_query || (pre_setup && known_ip != 0)) {
      w.win_flags &= static_cast<uint8_t>(~WIN_FLAG_CHANNEL_TRY);
      uint8_t job = play_job;
      if (!lan_query) {
        w.win_flags |= WIN_FLAG_PRE_SETUP;
        job = kJobPlayStorage;
      }
      SOCKFD_INFO_NAME *slot = ClaimSlot0(table, w, "For find out model ID");
      // A missing slot or a missing QueryModelID entry both give -1, which FailPlay answers
      // without showing the camera offline.
      const int rv = (slot != nullptr && g_camera_calls.QueryModelID != nullptr)
                         ? g_camera_calls.QueryModelID(w.cam_id, slot, job, known_ip)
                         : -1;
      if (rv < 0) FailPlay(window, rv, "3");
      return;
    }
    if (LogOn(LOG_WINDOW)) print_log("\n RECVD Play request on window %d\n", window);
    w.win_flags &= static_cast<uint8_t>(~WIN_FLAG_CHANNEL_TRY);
    // A missing OpenP2PChannel entry counts as -10, so the camera is then also shown offline.
    const int rv = g_camera_calls.OpenP2PChannel != nullptr
                       ? g_camera_calls.OpenP2PChannel(table, w.cam_id, msg.ipc_passwd, w.osr_ids[0], window,
                                                       CHANNEL_VIDEO, known_ip, msg.channel_option, 0)
                       : -10;
    if (LogOn(LOG_WINDOW))
      print_log("\t\t[%d]OpenP2PChannel rv = %d, ip = 0x%x:%d\n", window, rv, ntohl(known_ip), 0);
    // Only -10 and -11 end the play here; any other result leaves the window to the channel code.
    if (rv == -10 || rv == -11) FailPlay(window, rv, "3");
    return;
  }

  // The camera's address comes from the rendezvous servers first.
  w.win_flags &= static_cast<uint8_t>(~WIN_FLAG_CHANNEL_TRY);
  // The lookup's answer counter starts from zero, and the pre-setup flag is cleared and set again
  // only for a pre-setup request. This keeps flags from an earlier job out of this lookup.
  SOCKFD_INFO_NAME *slot = ClaimSlot0(table, w, "For locate CamID");
  w.cam_register_info.replied_cnt = 0;
  w.win_flags &= static_cast<uint8_t>(~WIN_FLAG_PRE_SETUP);
  uint8_t job = play_job;
  if (pre_setup) {
    w.win_flags |= WIN_FLAG_PRE_SETUP;
    job = kJobPlayStorage;
  }
  // A playback start also looks the camera up as a storage job, but without the pre-setup flag.
  if (msg.msg_type == WSQ_MSG_PLAYBACK_START_REQ) job = kJobPlayStorage;
  // -3 for a full table, -10 for a missing lookup entry; only the latter makes FailPlay show the
  // camera offline.
  const int rv = (slot != nullptr && g_camera_calls.LocateP2PdForCamID_NB != nullptr)
                     ? g_camera_calls.LocateP2PdForCamID_NB(w.cam_id, slot, job)
                     : (slot == nullptr ? -3 : -10);
  if (rv < 0) FailPlay(window, rv, "3...");
}

}  // namespace

CameraCallTable &CameraCalls() { return g_camera_calls; }
void ResetCameraCalls() { g_camera_calls = kCameraCalls; }

// The settings case wins over the upgrade case: a settings job always runs in window 7. An upgrade
// from window 3 runs in window 12. A result at or beyond kMaxWindows gives -1.
int JobWindowOf(const INTERNAL_MSG_CONTAINER_T &msg, bool settings_job) {
  int window = msg.window_no;
  if (settings_job) {
    window = 7;
  } else if (msg.msg_type == WSQ_MSG_UPGRADE_IPCAM_REQ) {
    window = msg.window_no + 9;
    if (LogOn(LOG_UPGRADE))
      print_log("\n MSG_UPGRADE_IPCAM, container window = %d, final window = %d\n", msg.window_no, window);
  }
  return window < kMaxWindows ? window : -1;
}

// A non-zero req_sockfd marks the window as in use. The window is then closed before anything is
// reset, so the old job's slots and state go with it.
uint32_t PrepareJobWindow(SOCKFD_INFO_NAME *listenSlot, const INTERNAL_MSG_CONTAINER_T &msg, const sockaddr_in &from,
                          const uint8_t camId[3], int window) {
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (w.req_sockfd != 0) {
    if (LogOn(LOG_CHANNEL)) print_log("\n update new windowInfo[%d]\n", window);
    CloseWindowInfo(static_cast<int8_t>(window));
  }
  CloseUpnp(window);
  w.media_port = PlayMediaPort(msg);
  // The robust context is freed and cleared while the window's robust mutex is held, so other
  // holders of that mutex see either the old context or the cleared one.
  if (w.robust_on) {
    std::lock_guard<std::mutex> lock(WindowRobustMutex(window));
    if (w.robust_ctx.p_buffer != nullptr && LogOn(LOG_CHANNEL))
      print_log("\n *** Free p_buffer = %p\n", static_cast<void *>(w.robust_ctx.p_buffer));
    delete[] w.robust_ctx.p_buffer;
    w.robust_ctx = ROBUST_CONTEXT_T{};
    w.frame_ctx = FRAME_CONTEXT_T{};
    w.robust_on = 0;
  }
  // Without a listen slot req_sockfd stays 0, and the window reads as free to the next
  // preparation.
  w.req_sockfd = listenSlot != nullptr ? listenSlot->sockfd : 0;
  w.req_addr = from;
  w.window_no = static_cast<uint8_t>(window);
  if (LogOn(LOG_STATE))
    print_log("\n internal ip = 0x%x, port = %d\n", ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
  // Camera datagrams are matched to this window by this OSR ID (FindWindowNo on bytes 9-12), so
  // each job's answers reach only its own window.
  DrawOsrId(w.osr_ids[0]);
  memcpy(w.cam_id, camId, 3);
  if (LogOn(LOG_INFO)) print_log("\n ipc_passwd = %s\n", WsqLogText(WSQ_VAR_VIDEO_PLAY_PASSWORD, msg.ipc_passwd));

  // The search list also fills the registration record. The server fields are then zeroed so that
  // a previous lookup's holding server is not used again. cam_lan_ip2 is set only when the address
  // came from the request rather than from the list.
  const uint32_t found = GetIPFromAutoSearchList(camId, &w.cam_register_info);
  print_log("\n dst_ip = 0x%x\n", ntohl(found));
  w.cam_register_info.p2pd_ip = 0;
  w.cam_register_info.p2pd_port = 0;
  w.cam_register_info.updated_time = 0;
  w.p2pd_index = 0;
  w.cam_lan_ip = found;
  w.win_mode &= static_cast<uint8_t>(~(WIN_MODE_PB_TYPE0 | WIN_MODE_PB_TYPE1));
  w.cam_lan_ip2 = 0;
  if (found == 0 && msg.ipc_lan_ip != 0) {
    w.cam_lan_ip2 = msg.ipc_lan_ip;
    w.cam_lan_ip = msg.ipc_lan_ip;
  }
  return w.cam_lan_ip;
}

// Returns 0 for every request whose camera ID converts, including unknown types. Those still have
// their window prepared before the default case logs them.
int StartViewerJob(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listenSlot, INTERNAL_MSG_CONTAINER_T *msg,
                   const sockaddr_in &from, bool settings_job) {
  if (msg == nullptr) return -1;
  UsingPlayMobileOp = msg->msg_type == WSQ_MSG_PLAY_MOBILE_REQ ? 1 : 0;
  uint8_t cam_id[3];
  if (ConvertIPCID(msg->cam_id_str, cam_id, true) != 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessRxInternalMsg - Convert IP Cam ID failed!\n");
    // No lookup or camera datagram can name such an ID: the play ends here, and the viewer hears
    // why at once rather than waiting on a lookup that was never sent.
    SendRefusedReply2OSR(listenSlot, &from, msg->msg_type, msg->window_no, ERR_CAMID_INVALID);
    return -1;
  }
  const int window = JobWindowOf(*msg, settings_job);
  if (window < 0) return 0;  // the dispatcher checked the window already; nothing to prepare
  windowInfo[window].gotNewFunctionValue = 0;
  const bool playback_job = msg->msg_type == WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REQ ||
                            msg->msg_type == WSQ_MSG_GET_RECORDED_FILE_LIST_REQ ||
                            msg->msg_type == WSQ_MSG_PLAYBACK_START_REQ ||
                            msg->msg_type == WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REQ;
  // A reused playback connection returns before PrepareJobWindow, so the window keeps its open
  // connection and requester.
  if (playback_job && ReuseOpenPlaybackConnection(*msg, cam_id, window)) return 0;
  const uint32_t known_ip = PrepareJobWindow(listenSlot, *msg, from, cam_id, window);

  switch (msg->msg_type) {
    case WSQ_MSG_PLAY_REQ:
    case WSQ_MSG_PLAY_MOBILE_REQ:
    case WSQ_MSG_PRE_SETUP_PLAY_REQ:
      StartPlay(table, *msg, window, known_ip);
      return 0;
    case WSQ_MSG_PLAY_REMOTE_STORAGE_FILE_REQ:
    case WSQ_MSG_GET_RECORDED_FILE_LIST_REQ:
    case WSQ_MSG_PLAYBACK_START_REQ:
    case WSQ_MSG_DELETE_REMOTE_STORAGE_FILE_REQ:
      PreparePlaybackJob(*msg, window);
      StartPlay(table, *msg, window, known_ip);
      return 0;
    default:
      print_log("\n Err - ProcessRxInternalMsg, 11 unknown msg type = %d\n", msg->msg_type);
      return 0;
  }
}
