// Tunnel starts and the callbacks a tunnel-link slot runs when its tunnel reports.
#include "tunnel/tunnel_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/P2Pc.h"
#include "camera/auth_digest.h"
#include "core/byte_order.h"
#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "camera/control_ops.h"
#include "jobs/job_answers.h"
#include "base/log.h"
#include "streams/media_channel.h"
#include "lookup/online_status.h"
#include "local/osr_reply.h"
#include "camera/p2p_msg.h"
#include "core/p2pc_utility.h"
#include "streams/remote_playback.h"
#include "lookup/rendezvous.h"
#include "core/retransmit.h"
#include "local/road_replies.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_internal.h"

using namespace tunnel_detail;

// ---- Callbacks and openers --------------------------------------------------------------------------

TunnelCb TunnelCallbackOfKind(int kind) {
  // An unknown kind maps to null, and SetSlotTunnelCallback turns null into a cleared slot
  // callback, so a slot opened by kind with an unlisted kind runs no callback when its tunnel
  // reports.
  switch (kind) {
    case TUNNEL_CB_REQUEST: return HttpTunnelRequestCallBack;
    case TUNNEL_CB_IPC_SETTINGS: return HttpTunnelEstablishedCallBack_IPCsettings;
    case TUNNEL_CB_ANY_SETTINGS: return HttpTunnelEstablishedCallBack_AnySettings;
    case TUNNEL_CB_CONNECT_TUNNEL: return HttpTunnelEstablishedCallBack_ConnectTunnel;
    case TUNNEL_CB_PORT_QUERY: return HttpTunnelEstablishedCallBack_PortQuery;
    case TUNNEL_CB_NULL: return HttpTunnelNullCallBack;
    default: return nullptr;
  }
}

// The function pointer is kept in the slot in its stored form (Stored) and read back through
// Loaded; a null slot is ignored, and a null callback empties the field rather than storing a
// converted null.
void SetSlotTunnelCallback(SOCKFD_INFO_NAME *slot, TunnelCb cb) {
  if (slot != nullptr) slot->tunnel_cb = cb != nullptr ? Stored(cb) : nullptr;
}

// Null for a null slot or an empty field, so callers such as OnRelayAssignment use the result
// directly to tell a slot carried by a tunnel from one that talks UDP.
TunnelCb SlotTunnelCallback(const SOCKFD_INFO_NAME *slot) {
  return (slot == nullptr || slot->tunnel_cb == nullptr) ? nullptr : Loaded(slot->tunnel_cb);
}

// Hands out the single shared owner table, so what a caller writes through the reference is what
// every later tunnel step reads.
TunnelOwners &TunnelOwnerHooks() { return g_owners; }

SOCKFD_INFO_NAME *OpenHttpTunnelChannleByKind(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3],
                                              const uint8_t *osrId, const char *password, int window, uint8_t ch,
                                              uint32_t tunnelId, uint8_t txOp, uint8_t nextState, int callback_kind,
                                              uint32_t serverIp, uint16_t port, uint8_t srvMagic,
                                              uint8_t relayRequestFirst) {
  // Only converts the kind; every check and side effect is OpenHttpTunnelChannle's.
  return OpenHttpTunnelChannle(table, camId3, osrId, password, window, ch, tunnelId, txOp, nextState,
                               TunnelCallbackOfKind(callback_kind), serverIp, port, srvMagic, relayRequestFirst);
}

SOCKFD_INFO_NAME *OpenHttpTunnelChannle(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const uint8_t *osrId,
                                        const char *password, int window, uint8_t ch, uint32_t tunnelId, uint8_t txOp,
                                        uint8_t nextState, TunnelCb callback, uint32_t serverIp, uint16_t port,
                                        uint8_t srvMagic, uint8_t relayRequestFirst) {
  // The refusals up to the tunnel-thread port check change nothing except the relay-started bit
  // and tunnel_port, and no slot is taken before all of them have passed.
  if (table == nullptr || window < 0 || window >= kMaxWindows || camId3 == nullptr) return nullptr;
  INTERNAL_SOCK_T &win = windowInfo[window];
  // A window in pre-setup or carrying the no-frame-stop bit gets no tunnel at all, and nothing is
  // logged.
  if (win.win_flags & (kWinFlagPreSetup | kWinFlagNoFrameStop)) return nullptr;
  if (win.win_mode & kWinModeUdp) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n [%s:%d] [%d] Tunnel is no longer needed due to p2p_connected already. don't create it!\n",
                "OpenHttpTunnelChannle", __LINE__, window);
    return nullptr;
  }
  // A tunnel already under way for the window is not doubled: the caller gets the window's
  // sock_info[4] as it is, which may be null.
  if (win.win_mode & kWinModeTunnel) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n [%s:%d] it's already in the process of connecting to tunnel or connected. ignore this request!\n",
                "OpenHttpTunnelChannle", __LINE__);
    return win.sock_info[4];
  }
  // The first relay start on a video channel sets the relay-started bit; a later one is turned
  // back with sock_info[4] unless both the retrying and third-try bits are set, the only case in
  // which a second relay start goes through.
  if (srvMagic == HTTP_RELAY_SERVER_MAGIC_ID && ch == CHANNEL_VIDEO) {
    if (win.win_mode & kWinModeRelayStarted) {
      if ((win.win_flags & (kWinFlagRetrying | kWinFlagThirdTry)) != (kWinFlagRetrying | kWinFlagThirdTry)) {
        if (LogOn(LOG_TUNNEL))
          print_log("\n [%s:%d] it's already in the process of connecting to tunnel or connected. ignore this request!\n",
                    "OpenHttpTunnelChannle", __LINE__);
        return win.sock_info[4];
      }
    } else {
      win.win_mode |= kWinModeRelayStarted;
    }
  }
  // Recorded before the UDP diversion, so a relay later assigned over UDP is asked for on this
  // same port (ProcessP2PdHttpRelaySrvAssignment reads it back).
  win.tunnel_port = port;
  // With a live UDP link to the rendezvous servers and relayRequestFirst set, a rendezvous-server
  // start asks for the relay straight over UDP; ch, tunnelId, txOp, nextState and callback are
  // then not used.
  if (srvMagic == P2PD_SERVER_MAGIC_ID && udpConnection2P2PdOk.load() > 0 && relayRequestFirst)
    return RequestHttpRelayServer(table, camId3, osrId, password, window, serverIp);
  // Only the creation (0xD0) and the port query (4) are built below; any other opcode is refused
  // before a slot is taken.
  if (txOp != HTTP_TUNNEL_CREATE_REQ_OP && txOp != PORT_INFO_REQ_OP) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n Err - currently not support this txOP 0x%x\n", txOp);
    return nullptr;
  }
  // A link is aimed at the port the tunnel thread holds; while it holds none (not started, ended,
  // or no port could be bound) the start is refused before it takes a slot or lets the window's
  // previous tunnel go.
  if (TunnelThreadAddress().sin_port == 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n Err - OpenHttpTunnelChannle - no tunnel thread holds a port, window %d\n", window);
    return nullptr;
  }
  if (LogOn(LOG_NAT))
    print_log("\n \t\tin OpenHttpTunnelChannle for window %d, ch type = %d, callBack = %p, time = %s\n", window, ch,
              reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(callback)), TimeText().c_str());

  // Everything the caller handed in by pointer is copied first: freeing the window's previous
  // tunnel slot below may clear the very slot those pointers point into.
  uint8_t cam[3], osr[4];
  memcpy(cam, camId3, 3);
  if (osrId != nullptr)
    memcpy(osr, osrId, 4);
  else
    DrawOsrId(osr);
  char pw[kSlotPasswordSize] = {};
  CopyTextBounded(pw, kWindowPasswordSize + 1, password);
  // A creation names a tunnel ID no live tunnel has (a port query reuses its channel's on purpose).
  if (txOp == HTTP_TUNNEL_CREATE_REQ_OP && (tunnelId == 0 || TunnelAlive(tunnelId))) tunnelId = NewTunnelId();

  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(table, "TCP - Open Http Tunnel to P2Pd");
  if (slot == nullptr) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - OpenHttpTunnelChannle - get sockinfo failed!!\n");
    return nullptr;
  }
  // Bound on loopback because the link's only peer is the tunnel thread on this host; a result of
  // -10 gets the extra creation-failure line, and any negative result gives the slot back.
  const int fd = BindLinkSocket(htonl(INADDR_LOOPBACK), "Open http tunnel channel",
                                "\n we bind local %d error during OpenHttpTunnelChannle sockinfo, error = %d, errno = %d\n",
                                "\n Err - OpenHttpTunnelChannle - we tried 20 different ports to bind, but still failed!");
  if (fd < 0) {
    if (fd == -10 && LogOn(LOG_ERR_DETAIL)) print_log("\n Err - OpenHttpTunnelChannle - create sockinfo failed\n");
    FreeSlot(slot);
    return nullptr;
  }
  MarkTunnelLinkSocket(fd);
  slot->sockfd = fd;
  slot->peer_addr = TunnelThreadAddress();
  // Only the tunnel thread answers a tunnel link.
  connect(fd, reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr);
  // alt_ip and alt_port mirror the tunnel thread's address, so they hold the loopback address; the
  // server named by serverIp travels only inside the creation record.
  slot->alt_ip = slot->peer_addr.sin_addr.s_addr;
  slot->alt_port = slot->peer_addr.sin_port;
  // The window's fast-connect bit becomes the fc byte of this link's header, so a window that
  // learned fast connect from a relay answer passes it to each later tunnel link.
  slot->fast_connect = (win.win_flags & kWinFlagFastConnect) ? 1 : 0;
  slot->direction = DIRECTION_TUNNEL;
  slot->reTx_cnt = 0;
  slot->tunnel_id = tunnelId;
  CopyTextBounded(slot->cam_password, kWindowPasswordSize + 1, pw);
  memcpy(slot->osr_id, osr, 4);
  slot->sockfd_type = SOCKFD_TYPE_TUNNEL;
  if (LogOn(LOG_CHANNEL | LOG_TUNNEL))
    print_log("\n Created osr_id = 0x%x 0x%x 0x%x 0x%x, sockfd_type = %d\n", osr[0], osr[1], osr[2], osr[3],
              slot->sockfd_type);
  slot->ch_type = ch;
  // A control channel takes sock_info[5] and OSR entry 1; every other channel takes sock_info[4]
  // and OSR entry 2 and lets the previous occupant go.
  if (ch == CHANNEL_CONTROL) {
    win.sock_info[5] = slot;
    memcpy(win.osr_ids[1], osr, 4);
  } else {
    // The entry is emptied before the old slot is freed and filled afterwards, and `old != slot`
    // keeps a slot that GetFreeSockInfo handed out again from being freed under its new use.
    SOCKFD_INFO_NAME *old = win.sock_info[4];
    win.sock_info[4] = nullptr;
    if (old != nullptr && old != slot) FreeSlot(old);
    win.sock_info[4] = slot;
    memcpy(win.osr_ids[2], osr, 4);
  }
  slot->state = nextState;
  slot->magic_id = srvMagic;

  // Zeroed whole so every byte the packet layout leaves unnamed goes out as 0.
  memset(slot->txMsg, 0, sizeof slot->txMsg);
  uint8_t *m = slot->txMsg + kTunnelHdrLen;
  // The 8-bit sequence number wraps from 255 to 0.
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  const uint64_t now = gettime_ms();
  // Creation: the relay record follows the header (50 bytes in all), one resend is armed after
  // 5000 ms, and the tunnel ID is registered with the OSR ID before the send.
  if (txOp == HTTP_TUNNEL_CREATE_REQ_OP) {
    HTTP_RELAY_FORMAT_T rec{};
    rec.key = static_cast<uint8_t>(p2pc_rand());
    rec.len = kHttpRelayFormatLen;
    rec.seq = slot->seq_no;
    rec.op = HTTP_TUNNEL_CREATE_REQ_OP;
    rec.ver = 1;
    rec.sender = SENDER_ENGINE;
    memcpy(rec.cam_id, cam, 3);
    memcpy(rec.osr_id, osr, 4);
    // serverIp is already in network order and copied unchanged; the port is handed over as given,
    // and http_relay_write decides its byte order.
    rec.relay_ip = serverIp;
    rec.relay_port = port;
    http_relay_write(m, kHttpRelayFormatLen, &rec);
    slot->txMsg_len = kTunnelCreateDatagramLen;
    slot->reTx_cnt = 1;
    slot->next_tx_ms = now + kCreateResendMs;
    RegisterTunnelRequest(tunnelId, osr);
  } else {
    // Port query: 44 bytes behind the header (54 in all) with ten resends a second apart; the
    // camera ID sits at 6..8 here, one byte earlier than in the relay requests.
    m[0] = static_cast<uint8_t>(p2pc_rand());
    m[1] = kPortQueryLen;
    m[2] = slot->seq_no;
    m[3] = PORT_INFO_REQ_OP;
    m[4] = 1;
    m[5] = SENDER_ENGINE;
    memcpy(m + 6, cam, 3);
    m[27] = kPortQueryNatCode;
    memcpy(m + 30, osr, 4);
    m[38] = kRequestVersionByte;
    slot->txMsg_len = kTunnelHdrLen + kPortQueryLen;
    slot->reTx_cnt = 10;
    slot->next_tx_ms = now + kResendMs;
  }
  // fc is the slot's fast-connect value, 0 or 1, whereas the relay steps further down always send
  // fc 1.
  WriteHeader(slot->txMsg, slot, txOp, ch, slot->fast_connect);
  SetSlotTunnelCallback(slot, callback);
  // A short send frees the slot and returns null; the window bits and tunnel_port set above stay
  // as they are.
  if (SendToThread(slot, slot->txMsg, slot->txMsg_len) != slot->txMsg_len) {
    if (LogOn(LOG_ERR)) print_log("\n Err - OpenHttpTunnelChannle send failed! errno = %d\n", errno);
    FreeSlot(slot);
    return nullptr;
  }
  return slot;
}

SOCKFD_INFO_NAME *RequestHttpRelayServer(MULTI_SOCKFD_NAME *table, const uint8_t camId3[3], const uint8_t *osrId,
                                         const char *password, int window, uint32_t serverIp) {
  if (table == nullptr || window < 0 || window >= kMaxWindows) return nullptr;
  INTERNAL_SOCK_T &win = windowInfo[window];
  if (LogOn(LOG_NAT)) {
    in_addr a{serverIp};
    print_log("\n in RequestHttpRelayServer (WSQ server ip = %s) for window %d, time = %s\n", inet_ntoa(a), window,
              TimeText().c_str());
  }
  // A null camId3 counts as zero because cam starts zeroed, so the window's camera ID is used; a
  // non-zero one overwrites the window's.
  uint8_t cam[3] = {};
  if (camId3 != nullptr) memcpy(cam, camId3, 3);
  if (IsZero(cam, 3))
    memcpy(cam, win.cam_id, 3);
  else
    memcpy(win.cam_id, cam, 3);
  uint8_t osr[4];
  if (osrId != nullptr)
    memcpy(osr, osrId, 4);
  else
    DrawOsrId(osr);
  char pw[kSlotPasswordSize] = {};
  CopyTextBounded(pw, kWindowPasswordSize + 1, password);
  // A zero server address returns null after the window's camera ID may already have been changed,
  // but before any slot is taken.
  if (serverIp == 0) return nullptr;

  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(table, "Request Http Relay Server");
  if (slot == nullptr) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - RequestHttpRelayServer - get sockinfo failed!!\n");
    return nullptr;
  }
  // Bound on any address, not loopback, since this socket talks to a remote rendezvous server
  // directly.
  const int fd = BindLinkSocket(htonl(INADDR_ANY), "Request Http relay server",
                                "\n we bind local %d error during RequestHttpRelayServer sockinfo, error = %d%.0d\n",
                                "\n Err - RequestHttpRelayServer - we tried 20 different ports to bind, but still failed!");
  if (fd < 0) {
    if (fd == -10 && LogOn(LOG_ERR_DETAIL)) print_log("\n Err - RequestHttpRelayServer - create sockinfo failed\n");
    FreeSlot(slot);
    return nullptr;
  }
  // The first advertised rendezvous port, or the first default port while none is known (0).
  uint16_t server_port = p2pd_available_port[0].load();
  if (server_port == 0) server_port = kDefaultRendezvousPorts[0];
  slot->sockfd = fd;
  slot->peer_addr = sockaddr_in{};
  slot->peer_addr.sin_family = AF_INET;
  slot->peer_addr.sin_addr.s_addr = serverIp;
  slot->peer_addr.sin_port = htons(server_port);
  // The relay answer is taken only from the server that was asked.
  connect(fd, reinterpret_cast<const sockaddr *>(&slot->peer_addr), sizeof slot->peer_addr);
  slot->alt_ip = serverIp;
  slot->alt_port = slot->peer_addr.sin_port;
  slot->direction = DIRECTION_PEER;
  slot->magic_id = P2PD_SERVER_MAGIC_ID;
  CopyTextBounded(slot->cam_password, kWindowPasswordSize + 1, pw);
  memcpy(slot->osr_id, osr, 4);
  slot->sockfd_type = SOCKFD_TYPE_SERVER;
  if (LogOn(LOG_CHANNEL | LOG_TUNNEL))
    print_log("\n RequestHttpRelayServer - Created osr_id = 0x%x 0x%x 0x%x 0x%x, sockfd_type = %d\n", osr[0], osr[1],
              osr[2], osr[3], slot->sockfd_type);
  slot->ch_type = CHANNEL_VIDEO;
  // The same replacement of sock_info[4] as the tunnel start, but the OSR ID goes into entry 0 of
  // the window's list.
  SOCKFD_INFO_NAME *old = win.sock_info[4];
  win.sock_info[4] = nullptr;
  if (old != nullptr && old != slot) FreeSlot(old);
  win.sock_info[4] = slot;
  memcpy(win.osr_ids[0], osr, 4);
  slot->state = STATE_HTTP_TUNNEL_REQ;

  memset(slot->txMsg, 0, sizeof slot->txMsg);
  // No tunnel-thread header: the 40-byte request starts at byte 0 of txMsg.
  uint8_t *m = slot->txMsg;
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  m[0] = static_cast<uint8_t>(p2pc_rand());
  m[1] = kRelayRequestLen;
  m[2] = slot->seq_no;
  m[3] = HTTP_TUNNEL_REQ_OP;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  m[6] = kRequestVersionByte;
  memcpy(m + 7, cam, 3);
  memcpy(m + 10, osr, 4);
  slot->txMsg_len = kRelayRequestLen;
  slot->reTx_cnt = 6;
  // Six resends two seconds apart, slower and more than a tunnel step's.
  slot->next_tx_ms = gettime_ms() + kUdpRelayResendMs;
  // Scrambled in place, so txMsg keeps the scrambled bytes, and the bytes sent are the stored
  // ones.
  EncryptPkt(m, kRelayRequestLen);
  if (SendToThread(slot, m, kRelayRequestLen) != kRelayRequestLen) {
    if (LogOn(LOG_ERR)) print_log("\n Err - RequestHttpRelayServer send failed!\n");
    FreeSlot(slot);
    return nullptr;
  }
  return slot;
}

// The checks run in this order: length, OSR ID, window, then whether UDP has already connected;
// only after them is the answer's content used.
int ProcessP2PdHttpRelaySrvAssignment(MULTI_SOCKFD_NAME *table, uint8_t *answer, unsigned len,
                                      SOCKFD_INFO_NAME *slot) {
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------ProcessP2PdHttpRelaySrvAssignment\n");
  if (answer == nullptr || slot == nullptr) return -2;
  // The read reaches the port at 18..19, so a shorter answer is logged and dropped with -5 and the
  // slot kept.
  if (!Holds(static_cast<int>(len), kRelayPortPos + 1)) {
    DroppedShort(static_cast<int>(len), kRelayPortPos + 1, "relay answer");
    return -5;
  }
  // The OSR ID at 10..13 must be the one this slot sent; a mismatch leaves the slot as it is.
  if (memcmp(answer + kRelayOsrPos, slot->osr_id, 4) != 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - Mismatched Ostrel ID!!\n");
    return -1;
  }
  const int w = WindowOf(slot, answer + kRelayOsrPos);
  if (w < 0) return -2;
  // The server counts as answered as soon as the OSR ID matches, even if the answer is then turned
  // down.
  MarkServerAnswered(w);
  INTERNAL_SOCK_T &win = windowInfo[w];
  // A window already connected over UDP no longer wants the relay: -3 when the slot has no live
  // tunnel, otherwise the tunnel is released and 0 returned; the slot is freed either way.
  if (win.win_mode & kWinModeUdp) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n [%s:%d] [%d] Tunnel is no longer needed due to p2p_connected already. disconnect it now!\n",
                "ProcessP2PdHttpRelaySrvAssignment", __LINE__, w);
    if (!TunnelAlive(slot->tunnel_id)) {
      FreeSlot(slot);
      return -3;
    }
    ReleaseTunnelByID(slot->tunnel_id, "TunnelCX-PortQuery, p2p_connected");
    FreeSlot(slot);
    return 0;
  }
  const uint32_t relay_ip = ReadNetIp(answer + kRelayIpPos);
  const uint16_t relay_port = wire::Be16(answer + kRelayPortPos);
  // Byte 6, the function version, decides fast connect for the slot and is mirrored into the
  // window bit, before the sender byte at 5 is checked.
  slot->fast_connect = IsFastConnectSupported(answer[6]) ? 1 : 0;
  if (slot->fast_connect)
    win.win_flags |= kWinFlagFastConnect;
  else
    win.win_flags &= static_cast<uint8_t>(~kWinFlagFastConnect);
  // Only an answer whose byte 5 is the server sender goes on; -4 leaves the slot in place.
  if (answer[5] != SENDER_SERVER) return -4;

  // Copied before any new start: OpenHttpTunnelChannle may free this slot when it replaces
  // sock_info[4], so the password and fast-connect value are read from the copy.
  const SlotCarry c = CarryOf(slot);
  // A zero camera ID means the camera is not held on this server; the next server is asked through
  // a tunnel, relay request first, with the window's camera ID.
  if (IsZero(answer + kRelayCamPos, 3)) {
    SOCKFD_INFO_NAME *s =
        NextServerTunnel(table, win.cam_id, w, c, c.ch_type, STATE_CREATE_HTTP_TUNNEL, HttpTunnelRequestCallBack,
                         P2PD_SERVER_MAGIC_ID, 1);
    if (s != slot) FreeSlot(slot);
    return 0;
  }
  // Example: a named relay address with port 9000 on a window whose tunnel_port is 8000 opens a
  // creation that names the relay's address and port 8000, relay magic, video channel and a new
  // tunnel ID.
  if (relay_ip != 0 && relay_port != 0) {
    // The window keeps the rendezvous server that answered (this slot's peer) as the camera's
    // registration server.
    win.cam_register_info.p2pd_ip = slot->alt_ip;
    uint8_t cam[3], osr[4];
    memcpy(cam, answer + kRelayCamPos, 3);
    memcpy(osr, answer + kRelayOsrPos, 4);
    // The relay's port in the answer only has to be there: the tunnel goes to the port the road
    // started with.
    SOCKFD_INFO_NAME *s = OpenHttpTunnelChannle(table, cam, osr, c.password, w, CHANNEL_VIDEO, NewTunnelId(),
                                                HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                                HttpTunnelEstablishedCallBack_ConnectTunnel, relay_ip, win.tunnel_port,
                                                HTTP_RELAY_SERVER_MAGIC_ID, 1);
    // The new slot took fast connect from the window bit; it is overwritten from the copy.
    if (s != nullptr) s->fast_connect = c.fast_connect;
    if (s != slot) FreeSlot(slot);
    return 0;
  }
  // A named camera with no relay address or port: a failed play reply with the answer's camera ID
  // is sent and the slot freed, while the window stays open, unlike in OnRelayAssignment.
  if (LogOn(LOG_TUNNEL)) print_log("\n No available HTTP TUNNEL RELAY SERVER on this P2Pd\n");
  RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonConnectFailed, answer + kRelayCamPos);
  FreeSlot(slot);
  return 0;
}

// Sorts an answer 36 by content: a full assignment (camera and relay address both named) goes to
// the slot's callback when a tunnel carries it, else to the UDP handler; the other cases are
// settled here and return P2PMSG_DONE or P2PMSG_SENT.
int OnRelayAssignment(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len) {
  if (slot == nullptr || pkt == nullptr) return P2PMSG_DONE;
  if (DroppedShort(len, kRelayPortPos + 1, "relay answer")) return P2PMSG_DONE;
  const bool cam_named = !IsZero(pkt + kRelayCamPos, 3);
  // Only the relay address is tested, so a named address with a zero port still counts as a full
  // assignment and is left to the handlers above.
  const bool relay_named = ReadNetIp(pkt + kRelayIpPos) != 0;
  if (cam_named && relay_named) {
    if (TunnelCb cb = SlotTunnelCallback(slot)) return cb(table, pkt, static_cast<unsigned>(len), slot);
    return ProcessP2PdHttpRelaySrvAssignment(table, pkt, static_cast<unsigned>(len), slot);
  }
  const int w = WindowOf(slot, pkt + kRelayOsrPos);
  // An answer that no window claims frees the slot.
  if (w < 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessP2PMsg - HTTP_TUNNEL_REP_OP can't find window no\n");
    FreeSlot(slot);
    return P2PMSG_DONE;
  }
  MarkServerAnswered(w);
  INTERNAL_SOCK_T &win = windowInfo[w];
  // Camera held here but no relay free: the failure is reported, the slot's tunnel released when
  // the slot is a tunnel link, and the window closed.
  if (cam_named) {
    if (LogOn(LOG_TUNNEL)) print_log("\n CamID exists on this p2pd, but no available http tunnel relay server for us!\n");
    RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonConnectFailed, pkt + kRelayCamPos);
    if (slot->direction == DIRECTION_TUNNEL) {
      if (LogOn(LOG_TUNNEL))
        print_log("\n D ReleaseTunnel sock[%d] = %p, tunnel = %p, tunnelID = 0x%x\n", SlotIndex(table, slot),
                  static_cast<void *>(slot), nullptr, slot->tunnel_id);
      ReleaseTunnelByID(slot->tunnel_id, "ProcessP2PMsg, camid on this p2pd");
    }
    CloseWindowInfo(static_cast<int8_t>(w));
    return P2PMSG_DONE;
  }
  // The camera is not registered on this server: the next one is asked.
  const SlotCarry c = CarryOf(slot);
  // Over a tunnel the next server is tried only while the tunnel still lives; a dead one returns
  // with the slot untouched, so the copy taken above goes unused.
  if (SlotTunnelCallback(slot) != nullptr) {
    if (!TunnelAlive(slot->tunnel_id)) return P2PMSG_DONE;
    if (LogOn(LOG_LOOKUP))
      print_log("\n <<<<< [%d]CamID %03d%03d%03d is not registerd on p2pd 0x%x, current p2pd index %d, try 0x%x >>>>>\n",
                w, win.cam_id[0] + 1, win.cam_id[1] + 1, win.cam_id[2] + 1, ntohl(ServerAt(win.p2pd_index)),
                win.p2pd_index, ntohl(ServerAt(win.p2pd_index + 1)));
    ReleaseTunnelByID(slot->tunnel_id, "ProcessP2PMsg, tunnel_rep_op");
  }
  // A tunnel carried the request: the camera ID is the window's (the one the tunnel was made
  // for); over UDP it stays zero and the relay request takes the window's.
  uint8_t cam[3] = {};
  if (SlotTunnelCallback(slot) != nullptr) memcpy(cam, win.cam_id, 3);
  // The slot's own magic is kept and the relay request asked for first.
  SOCKFD_INFO_NAME *s = NextServerTunnel(table, cam, w, c, c.ch_type, STATE_CREATE_HTTP_TUNNEL,
                                         HttpTunnelRequestCallBack, c.magic_id, 1);
  // With no server left, NoServerLeft reports it, the slot is freed and the window closed; both
  // outcomes return P2PMSG_SENT.
  if (s == nullptr) {
    NoServerLeft(c, w, win.cam_id);
    if (s != slot) FreeSlot(slot);
    CloseWindowInfo(static_cast<int8_t>(w));
    return P2PMSG_SENT;
  }
  if (s != slot) FreeSlot(slot);
  return P2PMSG_SENT;
}

namespace {

// The 40-byte relay request (35 to a rendezvous server, 37 to the relay) behind the tunnel-thread
// header, written into the slot's transmit buffer with five resends armed; `server` names the
// service the header addresses; `relay` (address and big-endian port, six bytes) only on the 35.
// The tunnel-thread send's result.
int SendRelayStep(SOCKFD_INFO_NAME *slot, uint8_t op, uint8_t server, const uint8_t *cam, const uint8_t *osr,
                  const uint8_t *relay, uint8_t next_state, TunnelCb next) {
  // Header fc is always 1, and byte 8 of the header is overwritten with `server` after WriteHeader
  // has run.
  uint8_t *p = slot->txMsg;
  memset(p, 0, sizeof slot->txMsg);
  WriteHeader(p, slot, op, slot->ch_type, 1);
  p[8] = server;
  uint8_t *m = p + kTunnelHdrLen;
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  m[0] = static_cast<uint8_t>(p2pc_rand());
  m[1] = kRelayRequestLen;
  m[2] = slot->seq_no;
  m[3] = op;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  m[6] = kRequestVersionByte;
  memcpy(m + 7, cam, 3);
  memcpy(m + 10, osr, 4);
  // Bytes 14..19 take the four address and two port bytes exactly as received.
  if (relay != nullptr) memcpy(m + 14, relay, 6);
  slot->txMsg_len = kTunnelHdrLen + kRelayRequestLen;
  // State and next callback are set before the send, so they stay set even when it comes up short;
  // the caller only compares the count.
  slot->state = next_state;
  SetSlotTunnelCallback(slot, next);
  // Five resends one second apart.
  slot->reTx_cnt = 5;
  slot->next_tx_ms = gettime_ms() + kResendMs;
  return SendToThread(slot, p, slot->txMsg_len);
}

}  // namespace

// Runs when the tunnel to a rendezvous server has been created: the report's camera ID at 7..9 and
// tunnel server address at 14..19 go into relay request 35, sent through the tunnel with the
// slot's own OSR ID; the next report goes to ConnectTunnel.
int HttpTunnelRequestCallBack(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len, SOCKFD_INFO_NAME *slot) {
  (void)table;
  if (slot == nullptr || dgram == nullptr) return -1;
  if (LogOn(LOG_TUNNEL))
    print_log("\n -------------------------------HttpTunnelRequestCallBack, sockinfo = %p, type = %d\n",
              static_cast<void *>(slot), slot->sockfd_type);
  // A short report is dropped without the logged line the UDP handler writes.
  if (!RawHolds(static_cast<int>(len), kRelayPortPos + 1)) return -1;
  const int w = WindowOf(slot, dgram + kRelayOsrPos);
  // The UDP check runs before the window test, with w possibly negative; when it reports that UDP
  // already won, 0 is returned.
  if (UdpWonAlready(slot, w, "TunnelCX-TunnelRequestCallBack, p2p_connected")) return 0;
  if (w < 0) {
    print_log("\n Err - HttpTunnelRequestCallBack - window no < 0\n");
    return -1;
  }
  // A slot that is not a tunnel link is freed and 0 returned.
  if (slot->sockfd_type != SOCKFD_TYPE_TUNNEL) {
    print_log("\n come here???????????????\n");
    FreeSlot(slot);
    return 0;
  }
  const int r = SendRelayStep(slot, HTTP_TUNNEL_REQ_OP, P2PD_SERVER_MAGIC_ID, dgram + kRelayCamPos, slot->osr_id,
                              dgram + kRelayIpPos, STATE_HTTP_TUNNEL_REQ, HttpTunnelEstablishedCallBack_ConnectTunnel);
  if (r != slot->txMsg_len) {
    print_log("\n Err - HttpTunnelRequestCallBack, tlen (%d) != txMsg_len (%d)\n", r, slot->txMsg_len);
    return -1;
  }
  return 0;
}

// Two stages told apart by the slot's magic: on a rendezvous-server tunnel the report is relay
// answer 36; on a relay tunnel it is the creation report, answered with connect tunnel 37.
int HttpTunnelEstablishedCallBack_ConnectTunnel(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len,
                                                SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr || dgram == nullptr) return -1;
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelEstablishedCallBack_ConnectTunnel\n");
  if (!RawHolds(static_cast<int>(len), kRelayPortPos + 1)) return -1;
  const int w = WindowOf(slot, dgram + kRelayOsrPos);
  if (UdpWonAlready(slot, w, "TunnelCX-ConnectTunnel, p2p_connected")) return 0;
  if (!OsrMatches(dgram, len, slot, "\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - Mismatched Ostrel ID!!\n"))
    return -1;
  uint32_t relay_ip = 0;
  uint16_t relay_port = 0;
  // Address and port are read only from an answer 36; any other opcode leaves them zero, so with a
  // named camera the rendezvous branch ends in the no-relay case.
  if (dgram[3] == HTTP_TUNNEL_REP_OP) {
    relay_ip = ReadNetIp(dgram + kRelayIpPos);
    relay_port = wire::Be16(dgram + kRelayPortPos);
    slot->fast_connect = IsFastConnectSupported(dgram[6]) ? 1 : 0;
  }
  // Every rendezvous branch ends by freeing this slot unless the relay start handed back this very
  // slot.
  if (slot->magic_id == P2PD_SERVER_MAGIC_ID) {
    const SlotCarry c = CarryOf(slot);
    if (w < 0) {
      print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - window_no < 0\n");
    } else if (!TunnelAlive(slot->tunnel_id)) {
      print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - tunnel = NULL\n");
    } else if (IsZero(dgram + kRelayCamPos, 3)) {
      ReleaseTunnelByID(slot->tunnel_id, "TunnelCB-ConnectTunnel, camid = null");
      SOCKFD_INFO_NAME *s = NextServerTunnel(table, windowInfo[w].cam_id, w, c, c.ch_type, STATE_CREATE_HTTP_TUNNEL,
                                             HttpTunnelRequestCallBack, P2PD_SERVER_MAGIC_ID, 1);
      if (s != nullptr) s->fast_connect = c.fast_connect;
    } else if (relay_ip != 0 && relay_port != 0) {
      if (LogOn(LOG_TUNNEL))
        print_log("\n A ReleaseTunnel sock[%d] = %p, tunnel = %p, tunnelID = 0x%x\n", SlotIndex(table, slot),
                  static_cast<void *>(slot), nullptr, slot->tunnel_id);
      ReleaseTunnelByID(slot->tunnel_id, "TunnelCB-ConnectTunnel, ok");
      uint8_t cam[3], osr[4];
      memcpy(cam, dgram + kRelayCamPos, 3);
      memcpy(osr, dgram + kRelayOsrPos, 4);
      SOCKFD_INFO_NAME *s = OpenHttpTunnelChannle(table, cam, osr, c.password, w, CHANNEL_VIDEO, NewTunnelId(),
                                                  HTTP_TUNNEL_CREATE_REQ_OP, STATE_CREATE_HTTP_TUNNEL,
                                                  HttpTunnelEstablishedCallBack_ConnectTunnel, relay_ip, relay_port,
                                                  HTTP_RELAY_SERVER_MAGIC_ID, 1);
      if (s != nullptr) s->fast_connect = c.fast_connect;
      // The new start reused this slot's storage, so it must not be freed.
      if (s == slot) return 0;
    } else {
      if (LogOn(LOG_TUNNEL)) print_log("\n No available HTTP TUNNEL RELAY SERVER on this P2Pd\n");
      RoadReplies().play_reply(0, nullptr, 0, 1, nullptr, w, kReasonConnectFailed, dgram + kRelayCamPos);
      ReleaseTunnelByID(slot->tunnel_id, "TunnelCB-ConnectTunnel, htserver = 0");
    }
    FreeSlot(slot);
    return 0;
  }
  // On a relay tunnel the camera and OSR IDs are copied from the report into connect tunnel 37,
  // with the relay magic in header byte 8; state 38-wait hands the answer to PortQuery.
  if (slot->magic_id == HTTP_RELAY_SERVER_MAGIC_ID) {
    const int r = SendRelayStep(slot, CONNECT_TUNNEL_REQ_OP, slot->magic_id, dgram + kRelayCamPos,
                                dgram + kRelayOsrPos, nullptr, STATE_HT_WAIT_38, HttpTunnelEstablishedCallBack_PortQuery);
    if (r != slot->txMsg_len) {
      print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel - sent %d bytes only (%d)!\n", r, slot->txMsg_len);
      return -2;
    }
    return 0;
  }
  print_log("\n Err - HttpTunnelEstablishedCallBack_ConnectTunnel, Unknown tunnelSrvMagicID = 0x%x\n", slot->magic_id);
  return -1;
}

int HttpTunnelEstablishedCallBack_PortQuery(MULTI_SOCKFD_NAME *table, uint8_t *dgram, unsigned len,
                                            SOCKFD_INFO_NAME *slot) {
  (void)table;
  if (slot == nullptr || dgram == nullptr) return -1;
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelEstablishedCallBack_PortQuery\n");
  // The check covers the OSR ID at 10..13, the last bytes read from the answer.
  if (!Holds(static_cast<int>(len), kRelayOsrPos + 3)) {
    DroppedShort(static_cast<int>(len), kRelayOsrPos + 3, "connect-tunnel answer");
    return -1;
  }
  const int w = WindowOf(slot, dgram + kRelayOsrPos);
  if (UdpWonAlready(slot, w, "TunnelCX-PortQuery, p2p_connected")) return 0;
  if (!OsrMatches(dgram, len, slot, "\n Err - HttpTunnelEstablishedCallBack_PortQuery - Mismatched Ostrel ID!!\n"))
    return -1;
  // Only a relay tunnel goes on to the port query; any other magic returns -1 with the slot
  // untouched.
  if (slot->magic_id != HTTP_RELAY_SERVER_MAGIC_ID) {
    print_log("\n Err - HttpTunnelEstablishedCallBack_PortQuery, Unknown tunnelSrvMagicID = 0x%x\n", slot->magic_id);
    return -1;
  }
  if (LogOn(LOG_TUNNEL))
    print_log("\n HttpTunnelEstablishedCallBack_PortQuery, tunnelSrvMagicID = HTTP_RELAY_SERVER_MAGIC_ID\n");
  uint8_t *p = slot->txMsg;
  memset(p, 0, sizeof slot->txMsg);
  WriteHeader(p, slot, PORT_INFO_REQ_OP, slot->ch_type, 1);
  uint8_t *m = p + kTunnelHdrLen;
  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  m[0] = static_cast<uint8_t>(p2pc_rand());
  m[1] = kPortQueryLen;
  m[2] = slot->seq_no;
  m[3] = PORT_INFO_REQ_OP;
  m[4] = 1;
  m[5] = SENDER_ENGINE;
  memcpy(m + 6, dgram + kRelayCamPos, 3);
  m[27] = kPortQueryNatCode;
  memcpy(m + 30, dgram + kRelayOsrPos, 4);
  m[38] = kRequestVersionByte;
  slot->txMsg_len = kTunnelHdrLen + kPortQueryLen;
  // Thirty resends two seconds apart, against the ten one-second resends of a port query opened by
  // OpenHttpTunnelChannle; the slot's callback stays as it was.
  slot->reTx_cnt = 30;
  slot->next_tx_ms = gettime_ms() + kStepResendMs;
  slot->state = STATE_HT_PORT_INFO_REQ;
  const int r = SendToThread(slot, p, slot->txMsg_len);
  if (r != slot->txMsg_len) {
    print_log("\n Err - HttpTunnelEstablishedCallBack_PortQuery - sent %d bytes only (%d)!\n", r, slot->txMsg_len);
    return -2;
  }
  return 0;
}

namespace {

// A job's request already waits in txMsg behind its header; once the tunnel reports, the header is
// stamped with the tunnel ID (bytes 0..3, host byte order) and the channel type (byte 6), the job
// opcode is read from byte 5, the state set to match, and the stored request sent with three
// resends a second apart.
int JobCallback(SOCKFD_INFO_NAME *slot, uint8_t *dgram, unsigned len, bool any, const char *mismatch,
                const char *short_fmt) {
  if (slot == nullptr || dgram == nullptr) return -1;
  if (!OsrMatches(dgram, len, slot, mismatch)) return -1;
  // A buffer holding no more than the header has no request to send: -1 with a rate-limited log
  // line.
  if (slot->txMsg_len <= kTunnelHdrLen) {
    if (LogRateLimit(&g_rate_op)) print_log("\n Err - tunnel job slot %p has no request waiting\n", static_cast<void *>(slot));
    return -1;
  }
  uint8_t *p = slot->txMsg;
  memcpy(p, &slot->tunnel_id, 4);
  p[6] = slot->ch_type;
  const uint8_t job = p[5];
  struct Row {
    uint8_t op;
    uint8_t state;
  };
  // Example: a job byte of GET_IR_SETTINGS_OP sets STATE_HT_GET_IR_SETTINGS; an opcode missing
  // from the table leaves the state as it was and is only logged.
  static constexpr Row kRows[] = {{SET_SETTINGS_OP, STATE_HT_SET_SETTINGS},     {GET_SETTINGS_OP, STATE_HT_GET_SETTINGS},
                                  {GET_IR_SETTINGS_OP, STATE_HT_GET_IR_SETTINGS}, {SET_IR_SETTINGS_OP, STATE_HT_SET_IR_SETTINGS},
                                  {UPGRADE_IPCAM_OP, STATE_HT_UPGRADE_IPCAM},   {UPGRADE_STATUS_OP, STATE_HT_UPGRADE_STATUS},
                                  {SET_3GPP_SETTINGS_OP, STATE_HT_SET_3GPP_SETTINGS},
                                  {GET_3GPP_SETTINGS_OP, STATE_HT_GET_3GPP_SETTINGS}};
  if (any) {
    // The any-setting kind bypasses the table: GET_ANY_SETTING_OP picks the get state, every other
    // opcode the set state.
    slot->state = job == GET_ANY_SETTING_OP ? STATE_HT_GET_ANY_SETTINGS : STATE_HT_SET_ANY_SETTINGS;
  } else {
    bool found = false;
    for (const Row &r : kRows) {
      if (r.op == job) {
        slot->state = r.state;
        found = true;
      }
    }
    if (!found && LogOn(LOG_ERR_DETAIL | LOG_TUNNEL))
      print_log("\n HttpTunnelEstablishedCallBack_IPCsettings - Unknown opcode = 0x%x\n", job);
  }
  slot->reTx_cnt = 3;
  slot->next_tx_ms = gettime_ms() + kResendMs;
  const int r = SendToThread(slot, p, slot->txMsg_len);
  if (r != slot->txMsg_len) {
    print_log(short_fmt, r, slot->txMsg_len);
    return -2;
  }
  return 0;
}

}  // namespace

int HttpTunnelEstablishedCallBack_IPCsettings(MULTI_SOCKFD_NAME *, uint8_t *dgram, unsigned len,
                                              SOCKFD_INFO_NAME *slot) {
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelEstablishedCallBack_IPCsettings\n");
  // The fixed-table form: the job opcode must be one of the table's to move the state.
  return JobCallback(slot, dgram, len, false, "\n Err - HttpTunnelEstablishedCallBack_IPCsettings - Mismatched Ostrel ID!!\n",
                     "\n Err - HttpTunnelEstablishedCallBack_IPCsettings - sent %d bytes only (%d)!\n");
}

int HttpTunnelEstablishedCallBack_AnySettings(MULTI_SOCKFD_NAME *, uint8_t *dgram, unsigned len,
                                              SOCKFD_INFO_NAME *slot) {
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelEstablishedCallBack_AnySettings\n");
  // The any-setting form: only the get-or-set split decides the state.
  return JobCallback(slot, dgram, len, true, "\n Err - HttpTunnelEstablishedCallBack_AnySettings - Mismatched Ostrel ID!!\n",
                     "\n Err - HttpTunnelEstablishedCallBack_AnySettings - sent %d bytes only (%d)!\n");
}

// Logs and returns 0 without touching the slot, for a tunnel whose report needs no follow-up step.
int HttpTunnelNullCallBack(MULTI_SOCKFD_NAME *, uint8_t *, unsigned, SOCKFD_INFO_NAME *) {
  if (LogOn(LOG_TUNNEL)) print_log("\n -------------------------------HttpTunnelNullCallBack\n");
  return 0;
}
