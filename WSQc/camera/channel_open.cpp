/*
 * Opens a peer-to-peer channel to a camera and handles the server's port-information answer that
 * leads to its first try packet. A channel takes a server slot and a media slot from the table,
 * filed in the window's sock_info entries; the server slot asks the server that holds the camera
 * for the camera's ports, while the media slot carries the camera traffic. When our public address
 * must first be asked for, the opening is parked in g_openings under the server slot's index and
 * the socket being asked on is held out of its slot. RunChannelOpenings, called with the current
 * time, moves each parked opening on once its query ends. When UDP cannot reach the camera, the
 * channel goes through an HTTP tunnel instead.
 */
#include "camera/channel_open.h"
#include "core/byte_order.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "base/config.h"
#include "base/log.h"
#include "traversal/nic_info.h"
#include "local/osr_reply.h"
#include "core/p2pc_utility.h"
#include "lookup/rendezvous.h"
#include "traversal/wan_port.h"
#include "core/retransmit.h"
#include "local/road_replies.h"

// -1 until a port-information response arrives with LOG_NAT logging on; then our server slot's NAT
// hint and the NAT type the camera reported.
std::atomic<int> osr_nat_type{-1};
std::atomic<int> cam_nat_type{-1};

namespace {

// The reason play_reply is given when the answer to a port-information request on a non-control
// channel carries another op.
constexpr uint8_t kReasonPortQueryRejected = 7;
// Try-packet resends for the media slot when our own NAT type is public.
constexpr int kTryResendsPublic = 6;

// Only their addresses are used, as the keys LogRateLimit limits each message by.
const char g_rate_port_info = 0, g_rate_tunnel = 0;

using wire::IpText;
using wire::PutBe16;

// Both arguments are taken as already in network order and stored unchanged, so callers pass
// htons(port), as in Endpoint(camLanIp, htons(CameraLanPort())).
sockaddr_in Endpoint(uint32_t ip_net, uint16_t port_net) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip_net;
  a.sin_port = port_net;
  return a;
}

// A sockfd of 0 or less means no socket here; setting it to 0 after closing keeps a second call
// from closing the number again.
void CloseSlotSocket(SOCKFD_INFO_NAME *slot) {
  if (slot != nullptr && slot->sockfd > 0) {
    SVCloseSockFD(slot->sockfd);
    slot->sockfd = 0;
  }
}

// Drops both slots of a channel being opened (their sockets closed).
void DropPair(SOCKFD_INFO_NAME *server, SOCKFD_INFO_NAME *media) {
  // The media slot goes first; a null media is passed over by CloseSlotSocket.
  CloseSlotSocket(media);
  FreeSockInfo(media);
  CloseSlotSocket(server);
  FreeSockInfo(server);
}

// A UDP socket bound to any local address; the bind is tried a bounded number of times.
int OpenBoundSocket(const char *label, uint16_t port, int tries) {
  // A socket that cannot be made gives up at once with -1; a failed bind closes its socket and
  // tries again, and -2 comes back once every try failed (or when tries is 0).
  for (int t = 0; t < tries; ++t) {
    int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, label);
    if (fd <= 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    if (LogOn(LOG_NAT)) print_log("\n we bind socket %d error during OpenP2PChannel p2pd_sock, error = %d\n", fd, errno);
    SVCloseSockFD(fd);
  }
  return -2;
}

// A setting of 0 means none is set, and the default port is used.
uint16_t CameraLanPort() {
  uint16_t p = CurrentSettings().port("camera_lan_port");
  return p != 0 ? p : kDefaultCameraLanPort;
}

// The flag is set before the ID is converted, so the online status goes out at most once per
// opening, even when the conversion fails.
void ReportOnline(int window, bool *told) {
  if (*told) return;
  *told = true;
  char text[10] = "";
  if (ConvertIPCID(windowInfo[window].cam_id, text, false) != 0) return;
  RoadReplies().cam_status(text, "1", windowInfo[window].cam_register_info);
}

}  // namespace

// ---- Tunnel start -------------------------------------------------------------------------------

int StartTunnelThroughServers(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const char *password, int window,
                              uint8_t ch) {
  // The range check comes before windowInfo is indexed.
  if (window < 0 || window >= kMaxWindows) return -1;
  if (GetChannelOpenHooks().OpenHttpTunnelChannle == nullptr) {
    if (LogRateLimit(&g_rate_tunnel)) print_log("\n HTTP tunnel not available: no tunnel service in this engine\n");
    return -1;
  }
  // One tunnel id serves every server tried in this call.
  const uint32_t tunnel_id = p2pc_rand();
  INTERNAL_SOCK_T &win = windowInfo[window];
  // The resolved-name list is used only while no server address is known directly.
  const bool use_dn = p2pd_ip_count.load() == 0;
  const int count = use_dn ? p2pd_dn_ip_cnt.load() : p2pd_ip_count.load();
  // p2pd_index lives in the window, so a later call resumes after the servers already tried; on
  // success it stays at the server that took the tunnel. Example: count 3, index 1 tries servers 1
  // and 2 and, if neither takes it, returns -1 with the index at 3.
  for (; win.p2pd_index < count && win.p2pd_index < kRendezvousServers; ++win.p2pd_index) {
    const uint32_t ip = use_dn ? p2pd_dn_ip[win.p2pd_index].load() : p2pd_ip[win.p2pd_index].load();
    if (ip == 0) continue;
    if (GetChannelOpenHooks().OpenHttpTunnelChannle(table, camId3, nullptr, password, window, ch, tunnel_id,
                                      HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL, TUNNEL_CB_REQUEST, ip,
                                      kTunnelServicePort, SENDER_SERVER, 1) != nullptr)
      return 0;
  }
  return -1;
}

// ---- Channel opening ----------------------------------------------------------------------------

namespace {

// An opening that waits for a server's answer about our public address. The socket being asked
// on is held here, out of its slot, so the main loop neither polls it nor takes the answer for a
// camera datagram; the slots keep no timer meanwhile.
enum class OpeningStage : uint8_t { kNone, kServerSocket, kMediaSocket };

// One opening's inputs and progress: stage kNone means nothing is parked; held_fd is the socket
// taken from a slot while a query runs on it; server and media point into the caller's table.
struct ChannelOpening {
  OpeningStage stage = OpeningStage::kNone;
  MULTI_SOCKFD_NAME *table = nullptr;
  uint8_t cam_id[3] = {};
  char password[kSlotPasswordSize] = {};
  uint8_t osr_id[4] = {};
  int window = -1;
  uint8_t channel = 0;
  uint32_t cam_lan_ip = 0;
  uint8_t control_first = 0;
  uint8_t no_router_mapping = 0;
  SOCKFD_INFO_NAME *server = nullptr;
  SOCKFD_INFO_NAME *media = nullptr;
  int held_fd = -1;
  uint16_t media_port = 0;
  int nat = NAT_TYPE_UNKNOWN;  // the NAT type the request is built for
  bool told_online = false;
  WAN_INFO_T wan{};  // the answer on the server socket
  P2P_PORT_INFO_FORMAT_T req{};
  WanQuery query;
};
// By the server slot's index: a slot opens one channel at a time.
ChannelOpening g_openings[kMaxSockSlots];

// Control channels use sock_info entries 2 and 3; every other channel uses 0 and 1.
int ServerEntry(uint8_t channel) { return channel == CHANNEL_CONTROL ? 2 : 0; }
int MediaEntry(uint8_t channel) { return channel == CHANNEL_CONTROL ? 3 : 1; }

// While parked the slot's sockfd is 0, so this is the only place the held socket is closed; it
// leaves the opening idle and may be called again.
void DropOpening(ChannelOpening &o) {
  if (o.stage != OpeningStage::kNone && o.held_fd > 0) SVCloseSockFD(o.held_fd);
  o.stage = OpeningStage::kNone;
  o.held_fd = -1;
}

// Parks the opening until its query ends; `holder` hands its socket over meanwhile.
void Park(ChannelOpening &o, OpeningStage stage, SOCKFD_INFO_NAME *holder) {
  // Zeroing the slot's sockfd keeps the main loop from polling it and CloseSlotSocket from closing
  // it; RunChannelOpenings gives it back when the query ends.
  o.stage = stage;
  o.held_fd = holder->sockfd;
  holder->sockfd = 0;
}

// A slot freed and handed to another channel meanwhile fails here on the in-use flag, its window
// entry or the osr_id.
bool SlotStillOpening(const ChannelOpening &o, const SOCKFD_INFO_NAME *slot, int entry) {
  return slot != nullptr && (slot->sock_flags & SOCK_FLAG_IN_USE) != 0 &&
         windowInfo[o.window].sock_info[entry] == slot && memcmp(slot->osr_id, o.osr_id, 4) == 0;
}

// The window still waits for this opening: it was neither closed nor given other slots meanwhile.
bool StillWanted(const ChannelOpening &o) {
  // The media slot only exists, and is only checked, in the media stage.
  if (!SlotStillOpening(o, o.server, ServerEntry(o.channel))) return false;
  if (o.stage == OpeningStage::kMediaSocket) return SlotStillOpening(o, o.media, MediaEntry(o.channel));
  return true;
}

// What OpenP2PChannel's callers do with -10 and -11, for an opening that failed after its wait.
void FailOpening(const ChannelOpening &o, int rv) {
  if (LogOn(LOG_ERR) || LogOn(LOG_NAT))
    print_log("\n [%d] OpenP2PChannel rv = %d after the public-address query\n", o.window, rv);
  INTERNAL_SOCK_T &win = windowInfo[o.window];
  // Every failure is reported as a failed connection; a control channel that failed with -10 also
  // reports the camera as offline ("0") before the window is closed.
  RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, o.window, kReasonConnectFailed, win.cam_id);
  if (o.channel == CHANNEL_CONTROL && rv == -10) {
    char text[10] = "";
    if (ConvertIPCID(win.cam_id, text, false) == 0) RoadReplies().cam_status(text, "0", null_camid_on);
  }
  CloseWindowInfo(static_cast<int8_t>(o.window));
}

// The port-information request, once its fields are known.
int SendPortInfo(ChannelOpening &o) {
  SOCKFD_INFO_NAME *server = o.server;
  SOCKFD_INFO_NAME *media = o.media;
  P2P_PORT_INFO_FORMAT_T &req = o.req;
  uint32_t lan = 0;
  // The local address on the camera's subnet when the camera's LAN address is known, else our
  // usual local address.
  if (o.cam_lan_ip != 0) lan = LookUpSameSubnetLocalIP(o.cam_lan_ip);
  if (lan == 0) lan = my_local_ip.load();
  req.lan_ip = lan;
  req.lan_port = o.media_port;
  // A camera on the LAN, or our own public address: the public address and port are the local
  // ones, with no port step.
  if (o.cam_lan_ip != 0 || o.nat == NAT_TYPE_PUBLIC) {
    req.wan_ip = req.lan_ip;
    req.wan_port = req.lan_port;
    req.port_step = 0;
  }
  req.key = static_cast<uint8_t>(p2pc_rand());
  // The server slot's sequence number (wrapping at 256) is the one ProcessPortInfo_Resp requires
  // in the answer.
  server->seq_no = static_cast<uint8_t>(server->seq_no + 1);
  req.seq = server->seq_no;
  req.op = PORT_INFO_REQ_OP;
  req.version = 1;
  req.sender = SENDER_ENGINE;
  req.function_version = kOwnFunctionVersion;
  server->nat_type_hint = media->nat_type_hint;
  // The public address falls back from the server's answer to the global one; when both are 0 the
  // request goes with 0 and only a log line.
  if (req.wan_ip == 0) {
    if (o.wan.ip != 0)
      req.wan_ip = o.wan.ip;
    else if (my_wan_ip.load() != 0)
      req.wan_ip = my_wan_ip.load();
    else if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - OpenP2PChannel, wan ip = 0\n");
  }
  // The request is encoded into a zeroed buffer, encrypted in place, and kept in the slot with its
  // next send time.
  memset(server->txMsg, 0, sizeof server->txMsg);
  port_info_write(server->txMsg, sizeof server->txMsg, &req);
  server->txMsg_len = kPortInfoLen;
  EncryptPkt(server->txMsg, kPortInfoLen);
  server->next_tx_ms = gettime_ms() + kResendIntervalMs;
  // A failed send frees both slots and returns -10.
  if (sendto(server->sockfd, server->txMsg, kPortInfoLen, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(&server->peer_addr), sizeof server->peer_addr) <= 0) {
    if (LogOn(LOG_ERR)) print_log("\n Err - OpenP2PChannel send failed!\n");
    DropPair(server, media);
    return -10;
  }
  return 0;
}

// The media slot and its socket, then the request's public port (from the router, the NAT type or
// a server, whose answer may have to be waited for).
int OpenMediaHalf(ChannelOpening &o) {
  INTERNAL_SOCK_T &win = windowInfo[o.window];
  SOCKFD_INFO_NAME *server = o.server;
  // The server slot is filled in and filed under the window before the media slot is made, so
  // every failure below has both to free.
  server->reTx_cnt = 3;
  server->direction = DIRECTION_PEER;
  server->state = STATE_PORT_INFO_REQ;
  CopyTextBounded(server->cam_password, sizeof server->cam_password, o.password);
  memcpy(server->osr_id, o.osr_id, 4);
  server->sockfd_type = SOCKFD_TYPE_SERVER;
  server->ch_type = o.channel;
  win.sock_info[ServerEntry(o.channel)] = server;
  if (LogOn(LOG_CHANNEL))
    print_log("\n Created osr_id = 0x%x 0x%x 0x%x 0x%x, sockfd_type = %d\n", o.osr_id[0], o.osr_id[1], o.osr_id[2],
              o.osr_id[3], server->sockfd_type);

  SOCKFD_INFO_NAME *media = GetFreeSockInfo(o.table, "Open P2P channel - Media");
  if (media == nullptr) {
    if (LogOn(LOG_ERR)) print_log("\n Err - OpenP2PChannel - get media_sock failed!!\n");
    DropPair(server, nullptr);
    return -10;
  }
  o.media = media;
  memcpy(media->osr_id, o.osr_id, 4);
  media->direction = DIRECTION_PEER;
  media->state = STATE_TRY;
  media->reTx_cnt = 1;
  media->cam_port_info.fallback_cnt = -1;
  media->ch_type = o.channel;
  media->fast_login = o.control_first;
  CopyTextBounded(media->cam_password, sizeof media->cam_password, o.password);
  media->sockfd_type = SOCKFD_TYPE_CAMERA;
  win.sock_info[MediaEntry(o.channel)] = media;

  uint16_t media_port = 0;
  int mfd = -1;
  // Each try asks for another local media port; a socket that cannot be made ends it with -10, and
  // a failed bind is closed and retried.
  for (int t = 0; t < kMediaBindTries; ++t) {
    media_port = GetLocalMediaPort();
    local_media_port = media_port;
    mfd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "open p2p channel - local media");
    if (mfd <= 0) {
      if (LogOn(LOG_ERR)) print_log("\n Err - OpenP2PChannel - create media_sock failed\n");
      DropPair(server, media);
      return -10;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(media_port);
    if (bind(mfd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) break;
    if (LogOn(LOG_NAT))
      print_log("\n we bind socket to port %d failed, during OpenP2PChannel(), error = %d, rebind = %d\n", media_port,
                errno, t + 1);
    SVCloseSockFD(mfd);
    mfd = -1;
  }
  // mfd is still -1 here only when every bind failed: -11.
  if (mfd <= 0) {
    if (LogOn(LOG_ERR_RESOURCE)) print_log("\n Err - OpenP2PChannel() bind all failed, error = %d\n", errno);
    DropPair(server, media);
    return -11;
  }
  media->sockfd = mfd;
  o.media_port = media_port;
  if (LogOn(LOG_CHANNEL))
    print_log("\n Created media osr_id = 0x%x 0x%x 0x%x 0x%x, sockfd_type = %d\n", o.osr_id[0], o.osr_id[1],
              o.osr_id[2], o.osr_id[3], media->sockfd_type);

  P2P_PORT_INFO_FORMAT_T &req = o.req;
  req = P2P_PORT_INFO_FORMAT_T{};
  memcpy(req.cam_id, o.cam_id, 3);
  memcpy(req.osr_id, o.osr_id, 4);
  // The NAT type is kept in the opening, so a request finished after a media-socket wait uses the
  // type it was started with.
  o.nat = g_nat_type.load();
  // A camera on the LAN, or a public address on either side: no port prediction, the request goes
  // at once.
  if (o.cam_lan_ip != 0 || o.nat == NAT_TYPE_PUBLIC || win.cam_register_info.nat_type == NAT_TYPE_PUBLIC) {
    req.nat_type = static_cast<uint8_t>(o.nat);
    server->nat_type_hint = req.nat_type;
    media->nat_type_hint = req.nat_type;
    return SendPortInfo(o);
  }
  // 1 means a public-address query now runs on the media socket: the opening is parked and 0
  // returned, and the request is sent later from AfterMediaQuery; 0 means the prediction is done;
  // anything else drops both slots.
  const int rv = predict_wan_port_for_known_nat_type(media, &req, mfd, media_port, o.no_router_mapping, &o.query);
  if (rv == 1) {
    Park(o, OpeningStage::kMediaSocket, media);
    return 0;
  }
  if (rv != 0) {
    if (LogOn(LOG_ERR_RESOURCE)) print_log("\n predict_wan_port_for_known_nat_type failed!!! r_val = %d\n", rv);
    DropPair(server, media);
    return -11;
  }
  media->nat_type_hint = req.nat_type;
  return SendPortInfo(o);
}

// With our public address asked for: the tunnel when UDP cannot reach the camera, else the server
// holding the camera is asked for its port information.
int AfterServerQuery(ChannelOpening &o) {
  INTERNAL_SOCK_T &win = windowInfo[o.window];
  SOCKFD_INFO_NAME *server = o.server;
  bool tunnel = false;
  const CAMID_ON_P2PD_T &rec = win.cam_register_info;
  // The tunnel is taken when we have neither a UDP road to the servers nor a UPnP gateway, or when
  // the camera's server is not known.
  if (udpConnection2P2PdOk.load() <= 0 && upnp_gw_available.load() <= 0) {
    tunnel = true;
  } else if (rec.p2pd_ip == 0 || rec.p2pd_port == 0) {
    print_log("\n xxx Open P2P .. Locating CamID ..UPnP enabled = %d, udpConnection2P2PdOk = %d\n",
              upnp_gw_available.load(), udpConnection2P2PdOk.load());
    tunnel = true;
  } else if (!rec.upnp && g_nat_type.load() == NAT_TYPE_SCATTERED && rec.nat_type == NAT_TYPE_SCATTERED &&
             !(rec.cam_wan_ip != 0 && rec.cam_wan_ip == my_wan_ip.load())) {
    // Two scattered NATs cannot be punched; but a camera registered from our own public address
    // sits behind our own router, and the port information's same-LAN road reaches it there.
    ReportOnline(o.window, &o.told_online);
    // In the scattered case the tunnel is taken only when the UPnP gateway value is not 1.
    printf("\n yellow Cam 1\n");
    if (upnp_gw_available.load() != 1) {
      printf("\n 9, ip cam nat_type = %d\n", rec.nat_type);
      tunnel = true;
    }
  }
  // The server slot is freed either way and no media slot exists yet; a tunnel that no server took
  // becomes -10 for the caller.
  if (tunnel) {
    if (g_nat_type.load() == NAT_TYPE_PUBLIC)
      print_log("\n WWWWW~ we are using public IP, but we have to go with tunnel! something MUST wrong!!!\n");
    const int rv = StartTunnelThroughServers(o.table, o.cam_id, o.password, o.window, o.channel);
    CloseSlotSocket(server);
    FreeSockInfo(server);
    return rv == 0 ? 0 : -10;
  }
  // The request goes to the server the camera registered with.
  server->peer_addr = Endpoint(rec.p2pd_ip, rec.p2pd_port);
  server->alt_ip = rec.p2pd_ip;
  server->alt_port = rec.p2pd_port;
  // ReportOnline may already have run in the scattered branch; its flag keeps it to one report.
  ReportOnline(o.window, &o.told_online);
  return OpenMediaHalf(o);
}

int AfterMediaQuery(ChannelOpening &o, int rv, const WAN_INFO_T &w) {
  // Finishes the prediction with the query's result and answer; the request then goes as in the
  // unparked path.
  if (FinishWanPortPrediction(&o.req, o.media_port, o.nat, rv, w) != 0) {
    if (LogOn(LOG_ERR_RESOURCE)) print_log("\n predict_wan_port_for_known_nat_type failed!!! r_val = %d\n", -1);
    DropPair(o.server, o.media);
    return -11;
  }
  o.media->nat_type_hint = o.req.nat_type;
  return SendPortInfo(o);
}

}  // namespace

// Returns 0 when the request was sent, parked or handed to a tunnel, -3 when no slot is free, and
// -10 or -11 on the failures the callers turn into a closed window.
int OpenP2PChannel(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const char *password, const uint8_t osrId[4],
                   int window, uint8_t channel, uint32_t camLanIp, uint8_t controlFirst, uint8_t noRouterMapping) {
  if (table == nullptr || camId3 == nullptr || osrId == nullptr || window < 0 || window >= kMaxWindows) return -10;
  if (password == nullptr) password = "";
  // Several routers mean no router port mapping; without the camera's LAN address the control
  // channel goes first.
  if (behind_more_than_1_router.load()) noRouterMapping = 1;
  if (camLanIp == 0) controlFirst = 1;
  // Our public and local addresses being equal marks us as public and as reaching the servers over
  // UDP, for every later channel too.
  if (my_wan_ip.load() != 0 && my_wan_ip.load() == my_local_ip.load()) {
    g_nat_type = NAT_TYPE_PUBLIC;
    udpConnection2P2PdOk = 3;
  }

  SOCKFD_INFO_NAME *server = GetFreeSockInfo(table, "Open P2P channel, p2pd_sock");
  if (server == nullptr) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - OpenP2PChannel - get p2pd_sock failed!!\n");
    return -3;
  }
  // Any free port; a bind that keeps failing is given up after a bounded number of tries.
  int sfd = OpenBoundSocket("Open p2p channel - local", 0, kServerBindTries);
  if (sfd <= 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - OpenP2PChannel - create p2pd_sock failed\n");
    FreeSockInfo(server);
    return -10;
  }
  server->sockfd = sfd;
  // The server slot's index keys the opening, so a slot reused for a new channel replaces the
  // opening it had.
  const int index = SlotIndex(table, server);
  if (index < 0) {
    CloseSlotSocket(server);
    FreeSockInfo(server);
    return -10;
  }

  // A slot opens one channel at a time: whatever waited on this one before was given up with it.
  ChannelOpening &o = g_openings[index];
  DropOpening(o);
  o = ChannelOpening{};
  o.table = table;
  memcpy(o.cam_id, camId3, 3);
  CopyTextBounded(o.password, sizeof o.password, password);
  memcpy(o.osr_id, osrId, 4);
  o.window = window;
  o.channel = channel;
  o.cam_lan_ip = camLanIp;
  o.control_first = controlFirst;
  o.no_router_mapping = noRouterMapping;
  o.server = server;

  // With the camera's LAN address the server slot talks to the camera's LAN port itself, and no
  // public-address query is made.
  if (camLanIp != 0) {
    server->peer_addr = Endpoint(camLanIp, htons(CameraLanPort()));
    return OpenMediaHalf(o);
  }
  if (g_nat_type.load() != NAT_TYPE_PUBLIC) {
    // The servers may be slow or silent: the loop forwards every other window's media while the
    // answer is awaited, and the opening goes on when it came or its waits are over.
    int rv = WanQueryStart(&o.query, 0, sfd, 0, gettime_ms());
    if (rv == 0 && WanQueryRunning(o.query)) {
      memcpy(server->osr_id, osrId, 4);
      server->ch_type = channel;
      server->direction = DIRECTION_PEER;
      windowInfo[window].sock_info[ServerEntry(channel)] = server;
      Park(o, OpeningStage::kServerSocket, server);
      return 0;
    }
    if (rv == 0) WanQueryFinish(&o.query, &o.wan);
  }
  return AfterServerQuery(o);
}

// Runs for each parked opening: drops the ones their window no longer waits for, steps the query,
// and once it ends gives the socket back to its slot before going on.
void RunChannelOpenings(uint64_t now_ms) {
  for (ChannelOpening &o : g_openings) {
    if (o.stage == OpeningStage::kNone) continue;
    if (!StillWanted(o)) {
      DropOpening(o);
      continue;
    }
    WanQueryStep(&o.query, now_ms);
    if (WanQueryRunning(o.query)) continue;
    WAN_INFO_T w{};
    const int rv = WanQueryFinish(&o.query, &w);
    const OpeningStage stage = o.stage;
    SOCKFD_INFO_NAME *holder = stage == OpeningStage::kServerSocket ? o.server : o.media;
    holder->sockfd = o.held_fd;
    o.held_fd = -1;
    // The stage is cleared before going on, because AfterServerQuery may park the same opening
    // again in its media stage.
    o.stage = OpeningStage::kNone;
    int r;
    if (stage == OpeningStage::kServerSocket) {
      o.wan = w;
      r = AfterServerQuery(o);
    } else {
      r = AfterMediaQuery(o, rv, w);
    }
    // 0 also comes back when the opening parked again or went to a tunnel; only -10 and -11 close
    // the window.
    if (r == -10 || r == -11) FailOpening(o, r);
  }
}

// Closes the held sockets; the slots themselves are left as they are.
void AbandonChannelOpenings() {
  for (ChannelOpening &o : g_openings) DropOpening(o);
}

// Returns -13 for a reply from an unknown sender or one too short, -1 and -2 for another request's
// reply, -3 for bad arguments or no window, -10 when the window is closed or no media slot is
// found, -11 when the media is already in use, -12 when the send failed, else 0.
int ProcessPortInfo_Resp(MULTI_SOCKFD_NAME *table, int serverSlot, uint8_t *pkt, int len, sockaddr_in *from,
                         socklen_t, int *windowOut) {
  if (table == nullptr || serverSlot < 0 || serverSlot >= kMaxSockSlots || pkt == nullptr || from == nullptr)
    return -3;
  SOCKFD_INFO_NAME *server = &table->sock[serverSlot];
  if (LogOn(LOG_STATE)) print_log("\n ===ProcessPortInfo_Resp===\n");
  // Address and port are compared in network order, as stored.
  const bool from_peer = from->sin_addr.s_addr == server->peer_addr.sin_addr.s_addr &&
                         from->sin_port == server->peer_addr.sin_port;
  if (!from_peer && !IsConfiguredServer(from->sin_addr.s_addr, ntohs(from->sin_port))) {
    if (LogRateLimit(&g_rate_port_info))
      print_log("\n port information from %s:%d dropped: neither the server asked nor a configured one\n",
                IpText(from->sin_addr.s_addr).c_str(), ntohs(from->sin_port));
    return -13;
  }
  P2P_PORT_INFO_FORMAT_T a{};
  if (len < 0 || port_info_read(pkt, static_cast<size_t>(len), &a) != 0) {
    if (LogRateLimit(&g_rate_port_info))
      print_log("\n port information of %d bytes dropped: shorter than its form\n", len);
    return -13;
  }
  // Only a reply to the latest request counts: its seq must equal the server slot's seq_no.
  if ((a.sender != SENDER_SERVER && a.sender != SENDER_CAMERA) || a.seq != server->seq_no) {
    if (LogOn(LOG_STATE)) print_log("\n ProcessPortInfo_Resp - 1 This reply is not the one we are looking for!\n");
    return -1;
  }
  if (memcmp(a.osr_id, server->osr_id, 4) != 0) {
    if (LogOn(LOG_STATE)) print_log("\n ProcessPortInfo_Resp - 2 This reply is not the one we are looking for!\n");
    return -2;
  }
  const int w = FindWindowNo(server, server->osr_id);
  // The window number is handed out even when it is negative.
  if (windowOut != nullptr) *windowOut = w;
  if (w < 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n ProcessPortInfo_Resp - Failed to find window number!\n");
    return -3;
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
  // Any other op is a refusal: a control channel reports the window closed, other channels a
  // rejected port query, and the window is closed.
  if (a.op != PORT_INFO_RESP_OP) {
    if (server->ch_type == CHANNEL_CONTROL)
      RoadReplies().window_closed(w, false);
    else
      RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonPortQueryRejected, a.cam_id);
    CloseWindowInfo(static_cast<int8_t>(w));
    return -10;
  }
  if (LogOn(LOG_NAT)) {
    print_log("\n [%d] my nat type is %d (WAN:%s), ip cam nat type is %d (rx port info response), ", w,
              g_nat_type.load(), IpText(my_wan_ip.load()).c_str(), a.nat_type);
    print_log("IP Cam WAN IP = %s:%d", IpText(a.wan_ip).c_str(), a.wan_port);
    print_log(" (LAN IP = %s:%d)\n", IpText(a.lan_ip).c_str(), a.lan_port);
    osr_nat_type = server->nat_type_hint;
    cam_nat_type = a.nat_type;
  }
  ipc_lan_ip = a.lan_ip;
  server->reTx_cnt = 0;
  server->state = STATE_IDLE;

  // The media slot is looked up by osr_id, a camera slot first, then a tunnel one.
  SOCKFD_INFO_NAME *media = FindSockInfo(table, a.osr_id, SOCKFD_TYPE_CAMERA);
  if (media == nullptr) media = FindSockInfo(table, a.osr_id, SOCKFD_TYPE_TUNNEL);
  if (media == nullptr) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - ProcessPortInfo_Resp - find P2P sock info failed, osr_id = 0x%x 0x%x 0x%x 0x%x\n",
                a.osr_id[0], a.osr_id[1], a.osr_id[2], a.osr_id[3]);
    return -10;
  }

  // The camera shares our public address, so it sits behind our own router.
  const bool same_lan = a.wan_ip == my_wan_ip.load();
  if (!same_lan && a.nat_type == NAT_TYPE_SCATTERED && media->nat_type_hint == NAT_TYPE_SCATTERED) {
    if (LogOn(LOG_TUNNEL)) print_log("\n trying to make use of HTTP TUNNEL RELAY SERVER A\n");
    // The password is copied out before the media slot holding it is freed.
    char password[kSlotPasswordSize];
    CopyTextBounded(password, sizeof password, media->cam_password);
    const uint8_t ch = server->ch_type;
    const int rv = StartTunnelThroughServers(table, win.cam_id, password, w, ch);
    CloseSlotSocket(media);
    FreeSockInfo(media);
    FreeSockInfo(server);
    if (rv == 0) return 0;
    // No relay took the channel: the window would wait for ever with no slot left to time out.
    if (ch == CHANNEL_CONTROL)
      RoadReplies().window_closed(w, false);
    else
      RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonConnectFailed, a.cam_id);
    CloseWindowInfo(static_cast<int8_t>(w));
    return -10;
  }
  // A media slot already in use keeps its road; this reply changes nothing.
  if (media->state >= STATE_USE) {
    if (LogOn(LOG_STATE))
      print_log("\n Media Channel is alreayd established before we process this Port Info response\n");
    return -11;
  }
  // The camera is tried at its LAN address when it shares our public address, at the window's LAN
  // address with its public port when the window has both LAN addresses, else at its public
  // address.
  if (same_lan)
    media->peer_addr = Endpoint(a.lan_ip, htons(a.lan_port));
  else if (win.cam_lan_ip != 0 && win.cam_lan_ip2 != 0)
    media->peer_addr = Endpoint(win.cam_lan_ip, htons(a.wan_port));
  else
    media->peer_addr = Endpoint(a.wan_ip, htons(a.wan_port));

  media->state = STATE_TRY;
  MakeNormalP2PPkt(media, TRY_OP, a.cam_id, nullptr);
  const uint8_t fv = a.function_version;
  // Example: 0x50 with valid nibbles gives 1, 0xB0 gives 2, and 0x30 or invalid nibbles give 0.
  if (!IsValidNibbles(fv) || fv < 0x44)
    PlayMobileSupported = 0;
  else
    PlayMobileSupported = fv >= 0xAA ? 2 : 1;
  // Fast connect only towards a camera whose function version differs from ours and supports it.
  media->fast_connect = (fv != kOwnFunctionVersion && IsFastConnectSupported(fv)) ? 1 : 0;
  media->cam_port_info.fallback_cnt = 0;
  // The addresses are kept in host order; the port as the reply gave it.
  media->cam_port_info.lan_ip = ntohl(a.lan_ip);
  media->cam_port_info.wan_ip = ntohl(a.wan_ip);
  media->cam_port_info.wan_port = a.wan_port;
  media->cam_port_info.nat_type = a.nat_type;
  media->cam_port_info.port_step = a.port_step;
  EncryptPkt(media->txMsg, media->txMsg_len);

  // Example: a UPnP gateway, a non-public own NAT, a previous media state of STATE_TRY, flag 0x80
  // set and a non-public camera give 200 + 500 = 700 ms.
  uint64_t pause = 0;
  const int nat = g_nat_type.load();
  if (upnp_gw_available.load() > 0 || nat == NAT_TYPE_PUBLIC) pause += 200;
  if (nat == NAT_TYPE_PUBLIC) media->reTx_cnt = kTryResendsPublic;
  if (win.prev_media_state == STATE_TRY) {
    const bool third = (win.win_flags & 0x80) != 0;
    if (a.nat_type == NAT_TYPE_PUBLIC)
      pause += third ? 1500 : 1000;
    else
      pause += third ? 500 : 200;
  }

  // The camera's local and public endpoints being equal marks a public camera; a socket that
  // cannot be made leaves sockfd 0.
  if (a.lan_ip == a.wan_ip && a.lan_port == a.wan_port) {
    // A camera with a public address: a fresh socket, so the camera sees a source it has not yet
    // seen from us.
    CloseSlotSocket(media);
    media->sockfd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "use new Socket for Media - local");
    if (media->sockfd <= 0) media->sockfd = 0;
  }

  if (pause > 0) {
    // The camera must see the pause; the main thread must not sleep through it.
    DeferSlotSend(media, pause, 2);
    return 0;
  }
  // Without a pause the try packet is sent twice; only the second send's result decides, and a
  // failure closes the media socket and returns -12.
  media->next_tx_ms = gettime_ms() + kResendIntervalMs;
  SlotSend(media, media->txMsg, media->txMsg_len);
  if (SlotSend(media, media->txMsg, media->txMsg_len) <= 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessPortInfo_Resp send failed!\n");
    CloseSlotSocket(media);
    return -12;
  }
  return 0;
}

