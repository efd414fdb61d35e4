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
#include "camera/camera_datagram.h"
#include "base/config.h"
#include "base/log.h"
#include "traversal/nic_info.h"
#include "local/osr_reply.h"
#include "core/p2pc_utility.h"
#include "lookup/rendezvous.h"
#include "core/retransmit.h"
#include "local/road_replies.h"

std::atomic<int> nat_pmp_available{-1};
std::atomic<uint8_t> behind_more_than_1_router{0};
std::atomic<int> osr_nat_type{-1};
std::atomic<int> cam_nat_type{-1};

namespace {

constexpr uint8_t kReasonConnectFailed = 3;
constexpr uint8_t kReasonPortQueryRejected = 7;
constexpr int kWanWaitMs = 500;
constexpr int kWanOwnSocketWaits = 3;
constexpr int kNatTestSockets = 7;
constexpr int kMaxStunServers = 10;
constexpr uint16_t kStunPort = 3478;
constexpr int kTryResendsPublic = 6;

ChannelOpenHooks g_hooks{};
const char g_rate_port_info = 0, g_rate_wan = 0, g_rate_tunnel = 0;

// The test sockets' local ports of the last classification.
uint16_t port_tst[kMaxStunServers] = {};
std::atomic<bool> g_nat_type_running{false};

using wire::IpText;
using wire::PutBe16;
constexpr auto GetBe16 = wire::Be16;

sockaddr_in Endpoint(uint32_t ip_net, uint16_t port_net) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip_net;
  a.sin_port = port_net;
  return a;
}

void CloseSlotSocket(SOCKFD_INFO_NAME *slot) {
  if (slot != nullptr && slot->sockfd > 0) {
    SVCloseSockFD(slot->sockfd);
    slot->sockfd = 0;
  }
}

// Drops both slots of a channel being opened (their sockets closed).
void DropPair(SOCKFD_INFO_NAME *server, SOCKFD_INFO_NAME *media) {
  CloseSlotSocket(media);
  FreeSockInfo(media);
  CloseSlotSocket(server);
  FreeSockInfo(server);
}

// A UDP socket bound to any local address; the bind is tried a bounded number of times.
int OpenBoundSocket(const char *label, uint16_t port, int tries) {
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

uint16_t CameraLanPort() {
  uint16_t p = CurrentSettings().port("camera_lan_port");
  return p != 0 ? p : kDefaultCameraLanPort;
}

void ReportOnline(int window, bool *told) {
  if (*told) return;
  *told = true;
  char text[10] = "";
  if (ConvertIPCID(windowInfo[window].cam_id, text, false) != 0) return;
  RoadReplies().cam_status(text, "1", windowInfo[window].cam_register_info);
}

}  // namespace

// ---- Wire forms ---------------------------------------------------------------------------------

int port_info_read(const void *data, size_t size, P2P_PORT_INFO_FORMAT_T *out) {
  if (data == nullptr || out == nullptr || size < static_cast<size_t>(kPortInfoRefusalMinLen)) return -1;
  const auto *p = static_cast<const uint8_t *>(data);
  if (p[3] == PORT_INFO_RESP_OP && size < static_cast<size_t>(kPortInfoAnswerMinLen)) return -2;
  P2P_PORT_INFO_FORMAT_T r{};
  r.key = p[0];
  r.len = p[1];
  r.seq = p[2];
  r.op = p[3];
  r.version = p[4];
  r.sender = p[5];
  memcpy(r.cam_id, p + 6, 3);
  memcpy(&r.lan_ip, p + 9, 4);
  r.lan_port = GetBe16(p + 13);
  memcpy(&r.wan_ip, p + 15, 4);
  r.wan_port = GetBe16(p + 19);
  r.nat_type = p[27];
  r.port_step = GetBe16(p + 28);
  memcpy(r.osr_id, p + 30, 4);
  if (size >= static_cast<size_t>(kPortInfoAnswerMinLen)) r.function_version = p[38];
  *out = r;
  return 0;
}

int port_info_write(void *buf, size_t size, const P2P_PORT_INFO_FORMAT_T *in) {
  if (buf == nullptr || in == nullptr || size < static_cast<size_t>(kPortInfoLen)) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  memset(p, 0, kPortInfoLen);
  p[0] = in->key;
  p[1] = kPortInfoLen;
  p[2] = in->seq;
  p[3] = in->op;
  p[4] = in->version;
  p[5] = in->sender;
  memcpy(p + 6, in->cam_id, 3);
  memcpy(p + 9, &in->lan_ip, 4);
  PutBe16(p + 13, in->lan_port);
  memcpy(p + 15, &in->wan_ip, 4);
  PutBe16(p + 19, in->wan_port);
  p[27] = in->nat_type;
  PutBe16(p + 28, in->port_step);
  memcpy(p + 30, in->osr_id, 4);
  p[38] = in->function_version;
  return kPortInfoLen;
}

int wan_info_read(const void *data, size_t size, uint8_t seq, WAN_INFO_T *out) {
  if (data == nullptr || out == nullptr || size < static_cast<size_t>(kWanInfoAnswerMinLen)) return -1;
  const auto *p = static_cast<const uint8_t *>(data);
  if (p[2] != seq || p[5] != SENDER_SERVER || p[3] != WAN_INFO_RESP_OP) return -2;
  WAN_INFO_T w{};
  memcpy(&w.ip, p + 6, 4);
  memcpy(&w.port, p + 10, 2);
  *out = w;
  return 0;
}

int wan_info_request_write(void *buf, size_t size, uint8_t seq) {
  if (buf == nullptr || size < static_cast<size_t>(kWanInfoReqLen)) return -1;
  auto *p = static_cast<uint8_t *>(buf);
  memset(p, 0, kWanInfoReqLen);
  p[0] = static_cast<uint8_t>(p2pc_rand());
  p[1] = kWanInfoReqLen;
  p[2] = seq;
  p[3] = WAN_INFO_REQ_OP;
  p[4] = 1;
  p[5] = SENDER_ENGINE;
  return kWanInfoReqLen;
}

// ---- Tunnel start -------------------------------------------------------------------------------

int StartTunnelThroughServers(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const char *password, int window,
                              uint8_t ch) {
  if (window < 0 || window >= kMaxWindows) return -1;
  if (g_hooks.OpenHttpTunnelChannle == nullptr) {
    if (LogRateLimit(&g_rate_tunnel)) print_log("\n HTTP tunnel not available: no tunnel service in this engine\n");
    return -1;
  }
  const uint32_t tunnel_id = p2pc_rand();
  INTERNAL_SOCK_T &win = windowInfo[window];
  const bool use_dn = p2pd_ip_count.load() == 0;
  const int count = use_dn ? p2pd_dn_ip_cnt.load() : p2pd_ip_count.load();
  for (; win.p2pd_index < count && win.p2pd_index < kRendezvousServers; ++win.p2pd_index) {
    const uint32_t ip = use_dn ? p2pd_dn_ip[win.p2pd_index].load() : p2pd_ip[win.p2pd_index].load();
    if (ip == 0) continue;
    if (g_hooks.OpenHttpTunnelChannle(table, camId3, nullptr, password, window, ch, tunnel_id,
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

int ServerEntry(uint8_t channel) { return channel == CHANNEL_CONTROL ? 2 : 0; }
int MediaEntry(uint8_t channel) { return channel == CHANNEL_CONTROL ? 3 : 1; }

void DropOpening(ChannelOpening &o) {
  if (o.stage != OpeningStage::kNone && o.held_fd > 0) SVCloseSockFD(o.held_fd);
  o.stage = OpeningStage::kNone;
  o.held_fd = -1;
}

// Parks the opening until its query ends; `holder` hands its socket over meanwhile.
void Park(ChannelOpening &o, OpeningStage stage, SOCKFD_INFO_NAME *holder) {
  o.stage = stage;
  o.held_fd = holder->sockfd;
  holder->sockfd = 0;
}

bool SlotStillOpening(const ChannelOpening &o, const SOCKFD_INFO_NAME *slot, int entry) {
  return slot != nullptr && (slot->sock_flags & SOCK_FLAG_IN_USE) != 0 &&
         windowInfo[o.window].sock_info[entry] == slot && memcmp(slot->osr_id, o.osr_id, 4) == 0;
}

// The window still waits for this opening: it was neither closed nor given other slots meanwhile.
bool StillWanted(const ChannelOpening &o) {
  if (!SlotStillOpening(o, o.server, ServerEntry(o.channel))) return false;
  if (o.stage == OpeningStage::kMediaSocket) return SlotStillOpening(o, o.media, MediaEntry(o.channel));
  return true;
}

// What OpenP2PChannel's callers do with -10 and -11, for an opening that failed after its wait.
void FailOpening(const ChannelOpening &o, int rv) {
  if (LogOn(LOG_ERR) || LogOn(LOG_NAT))
    print_log("\n [%d] OpenP2PChannel rv = %d after the public-address query\n", o.window, rv);
  INTERNAL_SOCK_T &win = windowInfo[o.window];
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
  if (o.cam_lan_ip != 0) lan = LookUpSameSubnetLocalIP(o.cam_lan_ip);
  if (lan == 0) lan = my_local_ip.load();
  req.lan_ip = lan;
  req.lan_port = o.media_port;
  if (o.cam_lan_ip != 0 || o.nat == NAT_TYPE_PUBLIC) {
    req.wan_ip = req.lan_ip;
    req.wan_port = req.lan_port;
    req.port_step = 0;
  }
  req.key = static_cast<uint8_t>(p2pc_rand());
  server->seq_no = static_cast<uint8_t>(server->seq_no + 1);
  req.seq = server->seq_no;
  req.op = PORT_INFO_REQ_OP;
  req.version = 1;
  req.sender = SENDER_ENGINE;
  req.function_version = kOwnFunctionVersion;
  server->nat_type_hint = media->nat_type_hint;
  if (req.wan_ip == 0) {
    if (o.wan.ip != 0)
      req.wan_ip = o.wan.ip;
    else if (my_wan_ip.load() != 0)
      req.wan_ip = my_wan_ip.load();
    else if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - OpenP2PChannel, wan ip = 0\n");
  }
  memset(server->txMsg, 0, sizeof server->txMsg);
  port_info_write(server->txMsg, sizeof server->txMsg, &req);
  server->txMsg_len = kPortInfoLen;
  EncryptPkt(server->txMsg, kPortInfoLen);
  server->next_tx_ms = gettime_ms() + kResendIntervalMs;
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
  o.nat = g_nat_type.load();
  if (o.cam_lan_ip != 0 || o.nat == NAT_TYPE_PUBLIC || win.cam_register_info.nat_type == NAT_TYPE_PUBLIC) {
    req.nat_type = static_cast<uint8_t>(o.nat);
    server->nat_type_hint = req.nat_type;
    media->nat_type_hint = req.nat_type;
    return SendPortInfo(o);
  }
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
    printf("\n yellow Cam 1\n");
    if (upnp_gw_available.load() != 1) {
      printf("\n 9, ip cam nat_type = %d\n", rec.nat_type);
      tunnel = true;
    }
  }
  if (tunnel) {
    if (g_nat_type.load() == NAT_TYPE_PUBLIC)
      print_log("\n WWWWW~ we are using public IP, but we have to go with tunnel! something MUST wrong!!!\n");
    const int rv = StartTunnelThroughServers(o.table, o.cam_id, o.password, o.window, o.channel);
    CloseSlotSocket(server);
    FreeSockInfo(server);
    return rv == 0 ? 0 : -10;
  }
  server->peer_addr = Endpoint(rec.p2pd_ip, rec.p2pd_port);
  server->alt_ip = rec.p2pd_ip;
  server->alt_port = rec.p2pd_port;
  ReportOnline(o.window, &o.told_online);
  return OpenMediaHalf(o);
}

int AfterMediaQuery(ChannelOpening &o, int rv, const WAN_INFO_T &w) {
  if (FinishWanPortPrediction(&o.req, o.media_port, o.nat, rv, w) != 0) {
    if (LogOn(LOG_ERR_RESOURCE)) print_log("\n predict_wan_port_for_known_nat_type failed!!! r_val = %d\n", -1);
    DropPair(o.server, o.media);
    return -11;
  }
  o.media->nat_type_hint = o.req.nat_type;
  return SendPortInfo(o);
}

}  // namespace

int OpenP2PChannel(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const char *password, const uint8_t osrId[4],
                   int window, uint8_t channel, uint32_t camLanIp, uint8_t controlFirst, uint8_t noRouterMapping) {
  if (table == nullptr || camId3 == nullptr || osrId == nullptr || window < 0 || window >= kMaxWindows) return -10;
  if (password == nullptr) password = "";
  if (behind_more_than_1_router.load()) noRouterMapping = 1;
  if (camLanIp == 0) controlFirst = 1;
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
    o.stage = OpeningStage::kNone;
    int r;
    if (stage == OpeningStage::kServerSocket) {
      o.wan = w;
      r = AfterServerQuery(o);
    } else {
      r = AfterMediaQuery(o, rv, w);
    }
    if (r == -10 || r == -11) FailOpening(o, r);
  }
}

void AbandonChannelOpenings() {
  for (ChannelOpening &o : g_openings) DropOpening(o);
}

int ProcessPortInfo_Resp(MULTI_SOCKFD_NAME *table, int serverSlot, uint8_t *pkt, int len, sockaddr_in *from,
                         socklen_t, int *windowOut) {
  if (table == nullptr || serverSlot < 0 || serverSlot >= kMaxSockSlots || pkt == nullptr || from == nullptr)
    return -3;
  SOCKFD_INFO_NAME *server = &table->sock[serverSlot];
  if (LogOn(LOG_STATE)) print_log("\n ===ProcessPortInfo_Resp===\n");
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
  if ((a.sender != SENDER_SERVER && a.sender != SENDER_CAMERA) || a.seq != server->seq_no) {
    if (LogOn(LOG_STATE)) print_log("\n ProcessPortInfo_Resp - 1 This reply is not the one we are looking for!\n");
    return -1;
  }
  if (memcmp(a.osr_id, server->osr_id, 4) != 0) {
    if (LogOn(LOG_STATE)) print_log("\n ProcessPortInfo_Resp - 2 This reply is not the one we are looking for!\n");
    return -2;
  }
  const int w = FindWindowNo(server, server->osr_id);
  if (windowOut != nullptr) *windowOut = w;
  if (w < 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n ProcessPortInfo_Resp - Failed to find window number!\n");
    return -3;
  }
  INTERNAL_SOCK_T &win = windowInfo[w];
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

  SOCKFD_INFO_NAME *media = FindSockInfo(table, a.osr_id, SOCKFD_TYPE_CAMERA);
  if (media == nullptr) media = FindSockInfo(table, a.osr_id, SOCKFD_TYPE_TUNNEL);
  if (media == nullptr) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err - ProcessPortInfo_Resp - find P2P sock info failed, osr_id = 0x%x 0x%x 0x%x 0x%x\n",
                a.osr_id[0], a.osr_id[1], a.osr_id[2], a.osr_id[3]);
    return -10;
  }

  const bool same_lan = a.wan_ip == my_wan_ip.load();
  if (!same_lan && a.nat_type == NAT_TYPE_SCATTERED && media->nat_type_hint == NAT_TYPE_SCATTERED) {
    if (LogOn(LOG_TUNNEL)) print_log("\n trying to make use of HTTP TUNNEL RELAY SERVER A\n");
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
  if (media->state >= STATE_USE) {
    if (LogOn(LOG_STATE))
      print_log("\n Media Channel is alreayd established before we process this Port Info response\n");
    return -11;
  }
  if (same_lan)
    media->peer_addr = Endpoint(a.lan_ip, htons(a.lan_port));
  else if (win.cam_lan_ip != 0 && win.cam_lan_ip2 != 0)
    media->peer_addr = Endpoint(win.cam_lan_ip, htons(a.wan_port));
  else
    media->peer_addr = Endpoint(a.wan_ip, htons(a.wan_port));

  media->state = STATE_TRY;
  MakeNormalP2PPkt(media, TRY_OP, a.cam_id, nullptr);
  const uint8_t fv = a.function_version;
  if (!IsValidNibbles(fv) || fv < 0x44)
    PlayMobileSupported = 0;
  else
    PlayMobileSupported = fv >= 0xAA ? 2 : 1;
  media->fast_connect = (fv != kOwnFunctionVersion && IsFastConnectSupported(fv)) ? 1 : 0;
  media->cam_port_info.fallback_cnt = 0;
  media->cam_port_info.lan_ip = ntohl(a.lan_ip);
  media->cam_port_info.wan_ip = ntohl(a.wan_ip);
  media->cam_port_info.wan_port = a.wan_port;
  media->cam_port_info.nat_type = a.nat_type;
  media->cam_port_info.port_step = a.port_step;
  EncryptPkt(media->txMsg, media->txMsg_len);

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
  media->next_tx_ms = gettime_ms() + kResendIntervalMs;
  SlotSend(media, media->txMsg, media->txMsg_len);
  if (SlotSend(media, media->txMsg, media->txMsg_len) <= 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessPortInfo_Resp send failed!\n");
    CloseSlotSocket(media);
    return -12;
  }
  return 0;
}

int predict_wan_port_for_known_nat_type(SOCKFD_INFO_NAME *mediaSlot, P2P_PORT_INFO_FORMAT_T *request, int mediaSock,
                                        uint16_t localMediaPort, uint8_t noRouterMapping, WanQuery *ask) {
  if (request == nullptr || ask == nullptr) return -1;
  const int window = FindWindowNo(mediaSlot, nullptr);
  if ((upnp_gw_available.load() > 0 || nat_pmp_available.load() > 0) && noRouterMapping == 0) {
    uint16_t external = 0;
    if (nat_pmp_available.load() > 0) {
      if (g_hooks.natPmpPortmapping != nullptr) external = g_hooks.natPmpPortmapping(1, localMediaPort);
      if (external != 0)
        print_log("\n [%d] [NAT-PMP] OK! predicted wan_port = %d, local_media_port = %d\n", window, external,
                  localMediaPort);
    } else if (g_hooks.upnpc_gw_add_port_mapping != nullptr) {
      char desc[32];
      char text[10] = "";
      ConvertIPCID(request->cam_id, text, false);
      snprintf(desc, sizeof desc, "%s at %s", text, MyLocalIpStr().c_str());
      const int rv = g_hooks.upnpc_gw_add_port_mapping(localMediaPort, &external, desc, 1);
      if (rv > 0) {
        upnp_call_fail_conut = 0;
        if (LogOn(LOG_NAT) || LogOn(LOG_UPNP))
          print_log("\n [%d] UPnP OK! predicted wan_port = %d, local_media_port = %d\n", window, external,
                    localMediaPort);
      } else {
        external = 0;
        if (rv < 0) {
          const int fails = ++upnp_call_fail_conut;
          if (LogOn(LOG_ERR_DETAIL))
            print_log("\n UPnP add port mapping failed! ret = %d, fail_count = %d\n", rv, fails);
          if (fails > 3) upnp_gw_available = 0;
        }
      }
    }
    if (external != 0) {
      if (mediaSlot != nullptr) {
        mediaSlot->port_mapped = 1;
        mediaSlot->mapped_port = external;
      }
      request->port_step = 0;
      request->wan_port = external;
      request->nat_type = NAT_TYPE_PUBLIC;
      request->wan_ip = my_wan_ip.load();
      return 0;
    }
  }
  const int nat = g_nat_type.load();
  int rv = 0;
  WAN_INFO_T w{};
  if (nat != NAT_TYPE_PORT_PRESERVING) {
    rv = WanQueryStart(ask, 0, mediaSock, 0, gettime_ms());
    if (rv == 0) {
      if (WanQueryRunning(*ask)) return 1;
      rv = WanQueryFinish(ask, &w);
    }
  }
  return FinishWanPortPrediction(request, localMediaPort, nat, rv, w);
}

int FinishWanPortPrediction(P2P_PORT_INFO_FORMAT_T *request, uint16_t localMediaPort, int nat, int rv,
                            const WAN_INFO_T &w) {
  if (request == nullptr) return -1;
  uint16_t port = localMediaPort;
  if (nat == NAT_TYPE_PORT_PRESERVING) {
    port = localMediaPort;
  } else if (nat == NAT_TYPE_RISING) {
    if (rv != 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err 1 - predict_wan_port_for_known_nat_type, GetWanInfo failed!\n");
      return -1;
    }
    port = static_cast<uint16_t>(ntohs(w.port) + 1);
    request->port_step = 1;
  } else if (rv != 0) {
    if (LogOn(LOG_ERR_DETAIL))
      print_log("\n Err 2 - predict_wan_port_for_known_nat_type, GetWanInfo failed! use port %d, ret = %d\n",
                localMediaPort, rv);
  } else {
    port = ntohs(w.port);
    request->port_step = 0;
  }
  if (LogOn(LOG_NAT))
    print_log("\n SSSSS predicted wan_port = %d, local_media_port = %d, g_nat_type = %d\n", port, localMediaPort, nat);
  request->wan_port = port;
  request->nat_type = static_cast<uint8_t>(nat);
  request->wan_ip = my_wan_ip.load();
  return 0;
}

// ---- The public-address query --------------------------------------------------------------------

namespace {

uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The next request: the current server's second try, else the next server's first. The query
// ends (waiting cleared) when none is left or one cannot go out.
void WanQuerySendNext(WanQuery *q, uint64_t now_ms) {
  q->waiting = false;
  while (!q->found && q->result == 0 && q->next_server < q->server_count) {
    if (q->next_attempt >= 2) {
      ++q->next_server;
      q->next_attempt = 0;
      continue;
    }
    const uint32_t ip = q->servers[q->next_server];
    if (ip == 0 || q->port == 0) {
      if (LogOn(LOG_ERR_DETAIL))
        print_log("\n Err - GetWanInfo - p2pd_ip[%d] = 0x%x, p2pd_using_port[%d] = %d\n", q->next_server, ntohl(ip), 0,
                  q->port);
      q->result = -3;
      return;
    }
    if (q->own && q->waits >= kWanOwnSocketWaits) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - GetWanInfo(), no response. time out!\n");
      q->result = -4;
      return;
    }
    const sockaddr_in to = Endpoint(ip, htons(q->port));
    if (sendto(q->fd, q->request, sizeof q->request, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to),
               sizeof to) <= 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - GetWanInfo(), failed to send request!\n");
      q->result = -42;
      return;
    }
    ++q->waits;
    ++q->next_attempt;
    // One bounded wait: datagrams that are not the answer do not extend it.
    q->wait_until_ms = now_ms + kWanWaitMs;
    q->waiting = true;
    return;
  }
}

// The answers waiting on the socket; the first valid one from a configured server ends the query.
void WanQueryTake(WanQuery *q) {
  for (int n = 0; n < 64; ++n) {
    uint8_t rx[512];
    sockaddr_in src{};
    socklen_t sl = sizeof src;
    const ssize_t got = recvfrom(q->fd, rx, sizeof rx, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src), &sl);
    if (got < 0) return;
    if (got == 0 || DecryptPkt(rx, static_cast<size_t>(got)) != 0) continue;
    if (!IsConfiguredServer(src.sin_addr.s_addr, ntohs(src.sin_port))) {
      if (LogRateLimit(&g_rate_wan))
        print_log("\n WAN information from %s dropped: not a configured rendezvous server\n",
                  IpText(src.sin_addr.s_addr).c_str());
      continue;
    }
    WAN_INFO_T w{};
    if (wan_info_read(rx, static_cast<size_t>(got), q->seq, &w) != 0) continue;
    q->answer = w;
    q->found = true;
    q->waiting = false;
    return;
  }
}

}  // namespace

int WanQueryStart(WanQuery *q, uint16_t localPort, int sock, int8_t force, uint64_t now_ms) {
  if (q == nullptr) return -5;
  *q = WanQuery{};
  LoadRendezvousPorts();
  const int avail = p2pd_available_port_cnt.load();
  if (!force) {
    if (avail == 0) {
      print_log("\n Err - GetWanInfo(), p2pd_available_port_cnt = %d! don't waste time getting WAN info\n", avail);
      return -1;
    }
    if (avail < 0) print_log("\n p2pd_available_port_cnt not updated yet.");
  }
  // The list searched and its count go together: the count of the list chosen, never the other's.
  const bool use_dn = force && p2pd_ip[0].load() == 0;
  q->server_count = std::min(use_dn ? p2pd_dn_ip_cnt.load() : static_cast<int>(p2pd_ip_count.load()),
                             kRendezvousServers);
  for (int i = 0; i < q->server_count; ++i) q->servers[i] = use_dn ? p2pd_dn_ip[i].load() : p2pd_ip[i].load();

  q->own = sock == 0;
  q->fd = sock;
  if (q->own) {
    q->fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "GetWanInfo");
    if (q->fd <= 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - GetWanInfo - create QuerySock failed!\n");
      q->fd = -1;
      return -2;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(localPort);
    if (bind(q->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n we bind socket error during GetWanInfo, port = %d\n", localPort);
      SVCloseSockFD(q->fd);
      q->fd = -1;
      return -41;
    }
  }
  // Each query has a sequence of its own, so two callers on different threads never take each
  // other's answer.
  q->seq = static_cast<uint8_t>(p2pc_rand() | 1);
  wan_info_request_write(q->request, sizeof q->request, q->seq);
  EncryptPkt(q->request, sizeof q->request);
  q->port = avail > 0 ? p2pd_available_port[0].load() : p2pd_listen_port[0].load();
  WanQuerySendNext(q, now_ms);
  return 0;
}

void WanQueryStep(WanQuery *q, uint64_t now_ms) {
  if (q == nullptr || !q->waiting) return;
  WanQueryTake(q);
  if (q->found || now_ms < q->wait_until_ms) return;
  WanQuerySendNext(q, now_ms);
}

int WanQueryFinish(WanQuery *q, WAN_INFO_T *out) {
  if (q == nullptr) return -5;
  if (q->own && q->fd > 0) SVCloseSockFD(q->fd);
  q->fd = -1;
  q->waiting = false;
  if (q->result != 0) return q->result;
  if (!q->found && LogOn(LOG_NAT)) print_log("\n GetWanInfo - Found NO response from any port of any P2Pd\n");
  const WAN_INFO_T w = q->answer;
  if (out != nullptr) *out = w;
  if (w.ip != 0 && w.port != 0) {
    if (w.ip != my_wan_ip.load()) {
      print_log("\n [WANINFO] WAN IP changed from %s ", IpText(my_wan_ip.load()).c_str());
      print_log("to %s\n", IpText(w.ip).c_str());
      my_wan_ip = w.ip;
      if (w.ip == my_local_ip.load()) g_nat_type = NAT_TYPE_PUBLIC;
    }
    udpConnection2P2PdOk = 3;
    return 0;
  }
  return -5;
}

int GetWanInfo(WAN_INFO_T *out, uint16_t localPort, int sock, int8_t force) {
  if (out == nullptr) return -5;
  WanQuery q;
  const int rv = WanQueryStart(&q, localPort, sock, force, SteadyMs());
  if (rv != 0) {
    if (rv != -1) *out = WAN_INFO_T{};
    return rv;
  }
  *out = WAN_INFO_T{};
  while (WanQueryRunning(q)) {
    const uint64_t now = SteadyMs();
    if (now < q.wait_until_ms) {
      pollfd pfd{q.fd, POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(q.wait_until_ms - now));
    }
    WanQueryStep(&q, SteadyMs());
  }
  return WanQueryFinish(&q, out);
}

int GetNATType() {
  if (g_nat_type_running.exchange(true)) return -1;
  if (my_wan_ip.load() != 0 && my_wan_ip.load() == my_local_ip.load()) {
    g_nat_type_running = false;
    return NAT_TYPE_PUBLIC;
  }
  int main_fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, "get NAT type");
  if (main_fd <= 0) {
    g_nat_type_running = false;
    return -2;
  }
  int result = NAT_TYPE_UNDETERMINED;
  if (g_hooks.stun_get_all_wan_ports != nullptr) {
    int test_fd[kNatTestSockets];
    int opened = 0;
    memset(port_tst, 0, sizeof port_tst);
    for (int k = 0; k < kNatTestSockets; ++k) {
      unsigned short p = 0;
      test_fd[k] = open_an_udp_port(&p);
      if (test_fd[k] < 0) break;
      port_tst[k] = p;
      ++opened;
    }
    uint16_t samples[3 * kMaxStunServers] = {};
    int answers = 0;
    int n = g_hooks.stun_get_all_wan_ports(main_fd, test_fd, opened, samples, kMaxStunServers, &answers);
    for (int k = 0; k < opened; ++k) close(test_fd[k]);
    if (n > kMaxStunServers) n = kMaxStunServers;
    if (my_wan_ip.load() != 0 && my_wan_ip.load() == my_local_ip.load()) {
      result = NAT_TYPE_PUBLIC;
    } else if (n > 0 && answers >= 3) {
      if (LogOn(LOG_CHANNEL)) {
        std::string line;
        for (int j = 0; j < n; ++j)
          line += std::to_string(samples[j]) + "/" + std::to_string(samples[kMaxStunServers + j]) + "/" +
                  std::to_string(samples[2 * kMaxStunServers + j]) + " ";
        print_log("\n TEST wan_ports(%d) : %s", n, line.c_str());
      }
      // Rows of n for the classifier.
      uint16_t rows[3 * kMaxStunServers] = {};
      for (int r = 0; r < 3; ++r)
        for (int j = 0; j < n; ++j) rows[r * n + j] = samples[r * kMaxStunServers + j];
      P2P_PORT_INFO_FORMAT_T local{};
      result = predict_the_cam_wan_port(&local, n, kStunPort, rows, local_media_port, port_tst);
      if (LogOn(LOG_CHANNEL))
        print_log("\n predict result = %d, portM = 0x%x, step = 0x%x\n", result, local.wan_port, local.port_step);
    }
  }
  close(main_fd);
  g_nat_type_running = false;
  return result;
}

int predict_the_cam_wan_port(P2P_PORT_INFO_FORMAT_T *out, int n, uint16_t, const uint16_t *samples,
                             uint16_t localMediaPort, const uint16_t *testPorts) {
  if (out == nullptr || samples == nullptr || n <= 0) {
    if (out != nullptr) out->nat_type = NAT_TYPE_UNDETERMINED;
    return NAT_TYPE_UNDETERMINED;
  }
  if (n > kMaxStunServers) n = kMaxStunServers;
  const uint16_t *row0 = samples;
  const uint16_t *row1 = samples + n;
  const uint16_t *row2 = samples + 2 * n;
  const uint16_t *tports = testPorts != nullptr ? testPorts : port_tst;
  const bool nat_log = LogOn(LOG_NAT);
  auto done = [&](int type, uint16_t port, uint16_t step, bool set_port) {
    out->nat_type = static_cast<uint8_t>(type);
    if (set_port) out->wan_port = port;
    out->port_step = step;
    return type;
  };

  // 1. One mapping per destination port.
  int d = -1, c = -1;
  bool row0_equal = true, row1_equal = true;
  for (int k = 0; k < n; ++k) {
    if (row0[k] != 0) {
      if (d < 0) d = row0[k];
      if (row0[k] != d) row0_equal = false;
    }
    if (row1[k] != 0) {
      if (c < 0) c = row1[k];
      if (row1[k] != c) row1_equal = false;
    }
  }
  if (d >= 0 && row0_equal && row1_equal) {
    if (c < 0 || c == d) {
      if (nat_log) print_log("\n predict 1 wan port = %d, port step = 0\n", d);
      return done(NAT_TYPE_CONE, static_cast<uint16_t>(d), 0, true);
    }
    const uint16_t port = static_cast<uint16_t>(localMediaPort + 1024);
    if (nat_log) print_log("\n predict 1 wan port = %d, port step = 0\n", port);
    return done(NAT_TYPE_PORT_DEPENDENT, port, 0, true);
  }

  // 2 and 4. A scan of row 0 for a steady direction; `loose` lets equal neighbours pass.
  struct Scan {
    bool reached_end = false;
    int h = -1, e = 0, g = -1, p = 0, dir = 0;
  };
  auto scan = [&](bool loose) {
    Scan s;
    for (int k = 0; k < n; ++k) {
      const int v = row0[k];
      if (v == 0) continue;
      if (s.h < 0) {
        s.h = s.g = k;
        s.e = s.p = v;
        continue;
      }
      int step_dir = v > s.p ? 1 : (v < s.p ? 2 : 0);
      if (step_dir == 0) {
        if (!loose) return s;
      } else if (s.dir == 0) {
        s.dir = step_dir;
      } else if (step_dir != s.dir) {
        return s;
      }
      s.g = k;
      s.p = v;
    }
    s.reached_end = true;
    return s;
  };
  Scan strict = scan(false);
  if (strict.reached_end && strict.g > strict.h && strict.dir != 0) {
    int step, predicted;
    int type;
    if (strict.dir == 1) {
      type = NAT_TYPE_RISING;
      step = std::max(1, (strict.p - strict.e) / (strict.g - strict.h));
      predicted = strict.p + step * (n - strict.g);
      bool taken = false;
      int largest = 0;
      for (int k = 0; k < 3 * n; ++k) {
        taken |= samples[k] == predicted;
        largest = std::max<int>(largest, samples[k]);
      }
      if (taken) predicted = largest + 1;
    } else {
      type = NAT_TYPE_FALLING;
      step = std::max(1, (strict.e - strict.p) / (strict.g - strict.h));
      predicted = strict.p - step * (n - strict.g);
    }
    if (nat_log) print_log("\n predict 2 wan port = %d, port step = %d\n", predicted, step);
    return done(type, static_cast<uint16_t>(predicted), static_cast<uint16_t>(step), true);
  }

  // 3. Every test socket kept its own local port.
  bool preserving = true;
  for (int k = 0; k < n; ++k) {
    const uint16_t own = k < kMaxStunServers ? tports[k] : 0;
    if (row2[k] != 0 && row2[k] != own) preserving = false;
  }
  if (preserving) {
    if (nat_log) print_log("\n predict 3 wan port = ???, port step = 0\n");
    return done(NAT_TYPE_PORT_PRESERVING, 0, 0, false);
  }

  Scan loose = scan(true);
  if (loose.reached_end && loose.g > loose.h && loose.dir != 0) {
    if (nat_log) print_log("\n predict 4 wan port = %d, port step = 1\n", loose.p);
    return done(loose.dir == 1 ? NAT_TYPE_RISING : NAT_TYPE_FALLING, static_cast<uint16_t>(loose.p), 1, true);
  }

  // 5. Scattered, or nothing to go by.
  int lo = -1, hi = -1, last = 0;
  for (int k = 0; k < n; ++k) {
    if (row0[k] == 0) continue;
    if (lo < 0 || row0[k] < lo) lo = row0[k];
    if (hi < 0 || row0[k] > hi) hi = row0[k];
    last = row0[k];
  }
  if (lo >= 0 && hi - lo > 50) {
    int sum_lo = 0, cnt_lo = 0, sum_hi = 0, cnt_hi = 0;
    for (int k = 0; k < n; ++k) {
      const int v = row0[k];
      if (v == 0) continue;
      if (v - lo < hi - v) {
        sum_lo += v - lo;
        ++cnt_lo;
      } else {
        sum_hi += hi - v;
        ++cnt_hi;
      }
    }
    if (cnt_lo > 0) lo += sum_lo / cnt_lo;
    if (cnt_hi > 0) hi -= sum_hi / cnt_hi;
    const int port = std::min(lo, hi);
    const int step = std::abs(hi - lo);
    if (nat_log) print_log("\n predict 5 wan port = %d, port step = %d\n", port, step);
    return done(NAT_TYPE_SCATTERED, static_cast<uint16_t>(port), static_cast<uint16_t>(step), true);
  }
  if (nat_log) print_log("\n predict 6 wan port = %d, port step = 1\n", last);
  return done(NAT_TYPE_UNDETERMINED, static_cast<uint16_t>(last), 1, true);
}

void SetChannelOpenHooks(const ChannelOpenHooks &hooks) { g_hooks = hooks; }
const ChannelOpenHooks &GetChannelOpenHooks() { return g_hooks; }
