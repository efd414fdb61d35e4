#include "camera/play_steps.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "camera/control_ops.h"
#include "core/frame_buffer.h"
#include "base/log.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "local/road_replies.h"

namespace {

constexpr int kBindTries = 11;
constexpr uint32_t kReplyPortBase = 40000;
constexpr uint32_t kReplyPortSpan = 20000;

int OpenViewerSocket() {
  // Media leaves from the engine's request port, the only engine port the viewer takes it from.
  int fd = OpenViewerSendSocket("create binding with ostrel(UDP)");
  return fd < 1 ? 0 : fd;
}

// A port from 40000..59999 that nothing on 127.0.0.1 holds right now; 0 after 11 taken ones.
uint16_t PickFreeReplyPort() {
  for (int i = 0; i < kBindTries; ++i) {
    const uint16_t port = static_cast<uint16_t>(p2pc_rand() % kReplyPortSpan + kReplyPortBase);
    int probe = OpenLoopbackUdpSocket(port, "create binding with ostrel(UDP)");
    if (probe > 0) {
      SVCloseSockFD(probe);
      return port;
    }
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n Err - CreateBindingWithOSR - bind failed, rv = %d\n", probe);
  }
  return 0;
}

// Window bits used here.
constexpr uint8_t kWinFlagRobust = 0x02;
constexpr uint8_t kWinFlagNoFrameStop = 0x20;
constexpr uint8_t kWinModeTunnel = 0x40;

int WindowOf(const SOCKFD_INFO_NAME *slot, const char *what) {
  const int window = FindWindowNo(slot, nullptr);
  if (window < 0 && LogOn(LOG_ERR_DETAIL)) print_log("\n [%s:%d] Err - %s\n", "StartP2Pc", __LINE__, what);
  return window;
}

// The router mapping made for the camera socket now belongs to the window.
void MoveMappingToWindow(INTERNAL_SOCK_T &w, SOCKFD_INFO_NAME *slot) {
  if (slot->port_mapped) {
    w.upnp_port = slot->mapped_port;
    slot->port_mapped = 0;
  } else {
    w.upnp_port = 0;
  }
}

// A tunnelled window whose direct path has now come up keeps the viewer socket of its tunnel
// slot and drops the tunnel. Nothing new is said to the viewer.
void SwitchTunnelToDirect(int window, SOCKFD_INFO_NAME *slot) {
  INTERNAL_SOCK_T &w = windowInfo[window];
  SOCKFD_INFO_NAME *tunnel = w.sock_info[4];
  slot->vlc_sockfd = tunnel->vlc_sockfd;
  slot->vlc_addr = tunnel->vlc_addr;
  // The media slot owns the socket from now on and closes it when it is freed; the window keeps
  // only where it points, or the window's tear-down would close the descriptor a second time.
  w.vlc_sock_copy.sockfd = 0;
  w.vlc_sock_copy.addr = tunnel->vlc_addr;
  ClearSockInfoWithoutCloseSocket(tunnel, slot);
  w.sock_info[4] = nullptr;
  slot->state = STATE_MEDIA;
  w.win_flags &= static_cast<uint8_t>(~kWinFlagNoFrameStop);
  if (w.robust_on) {
    std::lock_guard<std::mutex> lock(WindowRobustMutex(window));
    if (LogOn(LOG_CHANNEL)) print_log("\n *** 1Free p_buffer = %p\n", static_cast<void *>(w.robust_ctx.p_buffer));
    delete[] w.robust_ctx.p_buffer;
    w.robust_ctx = ROBUST_CONTEXT_T{};
    w.frame_ctx = FRAME_CONTEXT_T{};
  }
  if (LogOn(LOG_NAT)) print_log("\n    YES! Switching from tunnel to P2P ok! window = %d\n", window);
}

// Binds the viewer media socket and tells the viewer where the stream will arrive. False when no
// socket could be made (no reply, no state change).
bool StartForwarding(int window, SOCKFD_INFO_NAME *slot, const uint8_t *pkt, int len) {
  INTERNAL_SOCK_T &w = windowInfo[window];
  const uint16_t port = CreateBindingWithOSR(slot);
  if (port == 0) {
    print_log("\n ERR - STATE_PLAY, failed to create binding for Ostrel\n");
    return false;
  }
  if (LogOn(LOG_CHANNEL)) print_log("\n    YES! Media is playing on port %d for window %d\n", ntohs(port), window);
  RoadReplies().play_reply(port, pkt, len, 0, nullptr, window, 0, nullptr);
  MoveMappingToWindow(w, slot);
  slot->state = STATE_MEDIA;
  w.win_flags &= static_cast<uint8_t>(~kWinFlagNoFrameStop);
  return true;
}

}  // namespace

void OpenSecondChannel(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int window, bool control_first,
                       int log_tag) {
  if (window < 0 || window >= kMaxWindows) return;
  INTERNAL_SOCK_T &w = windowInfo[window];
  if (w.req_sockfd == 0) return;
  char password[kSlotPasswordSize];
  CopyTextBounded(password, sizeof password, slot != nullptr ? slot->cam_password : w.cam_password);
  if (LogOn(LOG_CHANNEL)) print_log("\n\n Trying to establish the Control channel for window %d\n", window);
  DrawOsrId(w.osr_ids[1]);
  char id_text[10] = {};
  if (ConvertIPCID(w.cam_id, id_text, false) != 0 && LogOn(LOG_ERR_DETAIL))
    print_log("\n StartP2Pc - ConvertIPCID 1 failed!\n");

  const int r = OpenP2PChannel(table, w.cam_id, password, w.osr_ids[1], window, CHANNEL_CONTROL, w.cam_lan_ip,
                               control_first ? 1 : 0, 0);
  if (r == -10 || r == -11) {
    RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, window, road_reason::kConnectFailed, w.cam_id);
    if (r == -10) {
      if (LogOn(LOG_STATUS)) print_log("\n %d id %s --> RED\n", log_tag, id_text);
      RoadReplies().cam_status(id_text, "0", null_camid_on);
    }
    CloseWindowInfo(static_cast<int8_t>(window));
    return;
  }
  RoadReplies().cam_status(id_text, "1", null_camid_on);
}

void OnDigestResult(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int result) {
  if (result != P2PMSG_OPEN_SECOND_CHANNEL) return;
  const int window = WindowOf(slot, "FindWindowNo STATE_DIGEST failed!!");
  if (window < 0) return;
  OpenSecondChannel(table, slot, window, true, 6);
}

void OnPlayResult(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, int result) {
  if (result == P2PMSG_OTHER_OP) {
    const int window = WindowOf(slot, "FindWindowNo STATE_PLAY failed!!");
    if (window < 0) return;
    const uint8_t *cam_id = (pkt != nullptr && len >= 9) ? pkt + 6 : windowInfo[window].cam_id;
    RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, window, road_reason::kPortQueryRejected, cam_id);
    CloseWindowInfo(static_cast<int8_t>(window));
    return;
  }
  if (result <= 0) return;

  const int window = WindowOf(slot, "0 > window no! ");
  if (window < 0) return;
  INTERNAL_SOCK_T &w = windowInfo[window];
  w.win_flags &= static_cast<uint8_t>(~WIN_FLAG_RETRYING);
  const uint8_t fast_login = w.sock_info[1] != nullptr ? w.sock_info[1]->fast_login : 0;

  if (slot->fast_connect || w.robust_on) {
    w.robust_on = 1;
    w.win_flags |= kWinFlagRobust;
    slot->robust_media = 1;
    w.win_mode |= WIN_MODE_UDP;
    if ((w.win_mode & kWinModeTunnel) && w.sock_info[4] != nullptr) {
      SwitchTunnelToDirect(window, slot);
      return;
    }
    if (!StartForwarding(window, slot, pkt, len)) return;
    if (slot->fast_connect) {
      const P2PMsgOwners &owners = P2PMsgOwnerHooks();
      if (owners.is_rs485_model && owners.rs485_settings_wanted &&
          owners.is_rs485_model(w.cam_register_info.model_id))
        owners.rs485_settings_wanted(slot, window);
      return;
    }
  } else {
    // A plain stream is forwarded by the engine like a robust one: the viewer's socket on
    // 127.0.0.1 could never receive a LAN camera's datagrams directly.
    w.win_mode |= WIN_MODE_UDP;
    if (!StartForwarding(window, slot, pkt, len)) return;
  }
  // The control channel of a full handshake opens now, unless a fast login has opened it already.
  if (!fast_login) OpenSecondChannel(table, slot, window, false, 7);
}

void OnStopResult(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int result) {
  if (result != P2PMSG_CONFIRMED) return;
  const int window = WindowOf(slot, "FindWindowNo STATE_STOP failed!!");
  if (window < 0) return;
  SOCKFD_INFO_NAME *media = windowInfo[window].sock_info[1];
  if (media != nullptr && media->fast_connect)
    ControlMsg2IPCOverMediaCH(media, window, CLOSE_OP, STATE_CLOSE, nullptr);
  else
    ControlMsg2IPC(table, window, CLOSE_OP, CHANNEL_CONTROL, STATE_CLOSE, nullptr);
  CloseWindowInfo(static_cast<int8_t>(window));
}

void RunDeferredWork(MULTI_SOCKFD_NAME *table) {
  (void)table;
  // Windows whose forward to the viewer failed hard: closed here, with no robust lock held.
  RunPendingWindowCloses();
}

uint16_t CreateBindingWithOSR(SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr) return 0;
  if (slot->vlc_sockfd != 0) {
    SVCloseSockFD(slot->vlc_sockfd);
    slot->vlc_sockfd = 0;
  }
  int fd = OpenViewerSocket();
  if (fd == 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n Err - CreateBindingWithOSR - sockInfo->vlc_sockfd (%d) < 0", fd);
    return 0;
  }
  uint16_t port = 0;
  // A play goes to the port its request named, where the viewer listens already: the stream's
  // first datagrams cannot arrive before anyone reads them, and the viewer keeps its socket.
  const bool named = slot->state == STATE_PLAY || slot->state == STATE_PLAY_REMOTE_STORAGE_FILE ||
                     slot->state == STATE_HT_PLAY || slot->state == STATE_MEDIA;
  if (named) {
    const int window = FindWindowNo(slot, slot->osr_id);
    if (window >= 0) port = windowInfo[window].media_port;
  }
  if (!named || (port == 0 && slot->state == STATE_PLAY)) port = PickFreeReplyPort();
  if (port == 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n Err - CreateBindingWithOSR - no port for the viewer\n");
    SVCloseSockFD(fd);
    return 0;
  }
  slot->vlc_sockfd = fd;
  slot->vlc_addr = sockaddr_in{};
  slot->vlc_addr.sin_family = AF_INET;
  slot->vlc_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  slot->vlc_addr.sin_port = htons(port);
  return htons(port);
}
