// A port-information answer (or refusal) on a channel's server slot, from the server or camera
// asked, a configured server or a stranger: the handler checks it, picks the path and arms the
// probe without reading past the datagram or leaving a socket behind.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/P2Pc.h"
#include "camera/channel_open.h"
#include "traversal/wan_port.h"
#include "base/log.h"
#include "lookup/rendezvous.h"
#include "local/road_replies.h"
#include "core/sock_table.h"

namespace {

// The OSR ID shared by window 0, both slots and the server slot, so their IDs agree whenever the
// handler compares them.
constexpr uint8_t kOsr[4] = {0x11, 0x22, 0x33, 0x44};

// Closes every positive descriptor and zeroes each slot and window 0, so no socket the handler
// opened outlives a run and every run starts from the same blank tables.
void Release() {
  for (auto &s : Msockfd.sock) {
    if (s.sockfd > 0) close(s.sockfd);
    s = SOCKFD_INFO_NAME{};
  }
  windowInfo[0] = INTERNAL_SOCK_T{};
}

// Each bit of flags sets one condition: bit 0 a prior try, bit 1 0x80 in win_flags, bit 2 the
// camera's LAN addresses, bit 3 the control channel, bit 4 media in use, bit 5 NAT hint 4 instead
// of 3, bit 6 a public NAT, bit 7 a known WAN address.
void Setup(uint8_t flags) {
  Release();
  INTERNAL_SOCK_T &w = windowInfo[0];
  const uint8_t id[3] = {122, 44, 255};
  memcpy(w.cam_id, id, 3);
  memcpy(w.osr_ids[0], kOsr, 4);
  w.prev_media_state = (flags & 1) ? STATE_TRY : 0;
  w.win_flags = (flags & 2) ? 0x81 : 0x01;
  if (flags & 4) {
    w.cam_lan_ip = inet_addr("127.0.0.2");
    w.cam_lan_ip2 = inet_addr("127.0.0.5");
  }
  // Slot 1 is the server slot that ProcessPortInfo_Resp is called on below, and slot 2 is the
  // window's media slot.
  SOCKFD_INFO_NAME *server = &Msockfd.sock[1];
  SOCKFD_INFO_NAME *media = &Msockfd.sock[2];
  for (SOCKFD_INFO_NAME *s : {server, media}) {
    s->sock_flags = SOCK_FLAG_IN_USE;
    memcpy(s->osr_id, kOsr, 4);
    s->direction = DIRECTION_PEER;
  }
  server->state = STATE_PORT_INFO_REQ;
  server->sockfd_type = SOCKFD_TYPE_SERVER;
  server->ch_type = (flags & 8) ? CHANNEL_CONTROL : CHANNEL_VIDEO;
  server->seq_no = 1;
  server->reTx_cnt = 3;
  server->peer_addr.sin_family = AF_INET;
  server->peer_addr.sin_addr.s_addr = inet_addr("127.0.0.2");
  server->peer_addr.sin_port = htons(11110);
  media->state = (flags & 16) ? STATE_USE : STATE_TRY;
  media->sockfd_type = SOCKFD_TYPE_CAMERA;
  media->nat_type_hint = (flags & 32) ? 4 : 3;
  media->cam_port_info.fallback_cnt = -1;
  w.sock_info[0] = server;
  w.sock_info[1] = media;
  g_nat_type = (flags & 64) ? NAT_TYPE_PUBLIC : NAT_TYPE_CONE;
  my_wan_ip = (flags & 128) ? inet_addr("127.0.0.3") : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    p2pd_static_ip[0] = inet_addr("127.0.0.11");
    RoadReplyTable &t = RoadReplies();
    t.play_reply = [](uint16_t, const uint8_t *, int, uint8_t, SOCKFD_INFO_NAME *, int, uint8_t, const uint8_t *) {
      return 0;
    };
    t.window_closed = [](int, bool) {};
    t.cam_status = [](const char *, const char *, const CAMID_ON_P2PD_T &) { return 0; };
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  Setup(data[1]);
  const char *const sources[4] = {"127.0.0.2", "127.0.0.11", "127.0.0.99", "127.0.0.2"};
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr(sources[data[0] & 3]);
  from.sin_port = htons((data[0] & 3) == 1 ? 27540 : ((data[0] & 3) == 3 ? 11111 : 11110));
  std::vector<uint8_t> pkt(data + 2, data + size);
  int window = -1;
  const int rv =
      ProcessPortInfo_Resp(&Msockfd, 1, pkt.data(), static_cast<int>(pkt.size()), &from, sizeof from, &window);
  // Only zero or a negative code no lower than -13 is allowed as a result.
  if (rv > 0 || rv < -13) __builtin_trap();
  P2P_PORT_INFO_FORMAT_T r{};
  // The reader runs alone on the same exact-length bytes, whatever the handler decided.
  port_info_read(pkt.data(), pkt.size(), &r);
  Release();
  return 0;
}
