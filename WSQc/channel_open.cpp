/*
 * Holds the NAT and router-state globals, which start at -1 or 0, and the channel-open hook table.
 * SetChannelOpenHooks replaces the table as a whole, and GetChannelOpenHooks returns a reference
 * to that same object, so a reference taken earlier sees later replacements. Each port-info,
 * WAN-info, channel-open, port-prediction and server-tunnel entry point here returns a fixed
 * result and reads none of its arguments.
 */
#include "channel_open.h"

std::atomic<int> nat_pmp_available{-1};
std::atomic<uint8_t> behind_more_than_1_router{0};
std::atomic<int> osr_nat_type{-1};
std::atomic<int> cam_nat_type{-1};

namespace {
ChannelOpenHooks g_hooks{};
}

int port_info_read(const void *, size_t, P2P_PORT_INFO_FORMAT_T *) { return -1; }
int port_info_write(void *, size_t, const P2P_PORT_INFO_FORMAT_T *) { return -1; }
int wan_info_read(const void *, size_t, uint8_t, WAN_INFO_T *) { return -1; }
int wan_info_request_write(void *, size_t, uint8_t) { return -1; }
int OpenP2PChannel(MULTI_SOCKFD_NAME *, const uint8_t *, const char *, const uint8_t *, int, uint8_t, uint32_t, uint8_t,
                   uint8_t) {
  // Every call gets -10, whatever the camera, address or flags passed.
  return -10;
}
int ProcessPortInfo_Resp(MULTI_SOCKFD_NAME *, int, uint8_t *, int, sockaddr_in *, socklen_t, int *) { return -3; }
int predict_wan_port_for_known_nat_type(SOCKFD_INFO_NAME *, P2P_PORT_INFO_FORMAT_T *, int, uint16_t, uint8_t) {
  return -1;
}
int GetWanInfo(WAN_INFO_T *, uint16_t, int, int8_t) { return -5; }
int GetNATType() { return 0; }
int predict_the_cam_wan_port(P2P_PORT_INFO_FORMAT_T *, int, uint16_t, const uint16_t *, uint16_t, const uint16_t *) {
  return 0;
}
// The whole table is copied in one assignment. Hooks are not merged with the ones already
// installed.
void SetChannelOpenHooks(const ChannelOpenHooks &hooks) { g_hooks = hooks; }
const ChannelOpenHooks &GetChannelOpenHooks() { return g_hooks; }
int StartTunnelThroughServers(MULTI_SOCKFD_NAME *, const uint8_t *, const char *, int, uint8_t) { return -1; }
