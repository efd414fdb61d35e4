/*
 * Defines the engine globals declared in core/P2Pc.h, each with its starting value. The viewer and
 * engine listen ports take their default ports. The server-port count, the P2Pd UDP state, both
 * NAT types and the gateway state start at -1. Every other counter, flag, address and ID starts at
 * zero.
 */
#include "core/P2Pc.h"

std::atomic<uint16_t> OSR_listenPort{kDefaultViewerPort};
std::atomic<uint16_t> p2pc_internal_listen_port{kDefaultEnginePort};
std::atomic<int> local_sockfd_for_ostrel{0};
std::atomic<int> sockfd2ap{0};
sockaddr_in apSockAddr{};
uint8_t local_seq_no = 0;
uint8_t unique_as_osr_id[4] = {};
uint16_t local_control_port = 0;
uint16_t local_media_port = 0;
// All three P2Pd addresses start at zero.
uint32_t p2pd_static_ip[3] = {};
std::atomic<uint8_t> goDie{0};

std::atomic<uint8_t> all_WSQ_servers_available{0};
std::atomic<uint8_t> toldOstrelEnv_status{0};
std::atomic<uint8_t> need2updateP2PdIP{0};
std::atomic<uint8_t> p2pd_ip_count{0};
std::atomic<uint8_t> same_prev_nat_type_cnt{0};
std::atomic<uint32_t> my_wan_ip{0};
std::atomic<int> p2pd_dn_ip_cnt{0};
std::atomic<int> upnp_call_fail_conut{0};
std::atomic<uint16_t> my_wan_portM{0};
std::atomic<uint16_t> my_wan_portC{0};
std::atomic<int> p2pd_available_port_cnt{-1};
std::atomic<int> udpConnection2P2PdOk{-1};
std::atomic<int> g_nat_type{-1};
std::atomic<int> prev_nat_type{-1};
std::atomic<int> upnp_gw_available{-1};
// Value-initialized: every member is zero.
CAMID_ON_P2PD_T null_camid_on{};
