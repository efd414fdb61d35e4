// What every stage of the engine shares about the running engine: its ports and globals, and the
// table of handlers the main loop (loop/main_loop.h) hands datagrams to. The loop defines the
// table and fills it with every stage's handler; a stage sees only this declaration.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "core/sock_table.h"

constexpr uint16_t kDefaultViewerPort = 6038;
constexpr uint16_t kDefaultEnginePort = 6037;
constexpr int kEngineBindTries = 11;        // 6037, 6137, ..., 7037
constexpr int kEngineBindStep = 100;
constexpr int kRxBufferSize = 8192;

// Engine globals read by several threads.
extern std::atomic<uint16_t> OSR_listenPort;
extern std::atomic<uint16_t> p2pc_internal_listen_port;
extern std::atomic<int> local_sockfd_for_ostrel;
extern std::atomic<int> sockfd2ap;
extern sockaddr_in apSockAddr;
extern uint8_t local_seq_no;
extern uint8_t unique_as_osr_id[4];
extern uint16_t local_control_port;
extern uint16_t local_media_port;
extern uint32_t p2pd_static_ip[3];
extern std::atomic<uint8_t> goDie;

// Engine-wide state owned by the lookup, NAT and router-mapping code; reset by Run.
extern std::atomic<uint8_t> all_WSQ_servers_available;
extern std::atomic<uint8_t> toldOstrelEnv_status;
extern std::atomic<uint8_t> need2updateP2PdIP;
extern std::atomic<uint8_t> p2pd_ip_count;
extern std::atomic<uint8_t> same_prev_nat_type_cnt;
extern std::atomic<uint32_t> my_wan_ip;
extern std::atomic<int> p2pd_dn_ip_cnt;
extern std::atomic<int> upnp_call_fail_conut;
extern std::atomic<uint16_t> my_wan_portM;
extern std::atomic<uint16_t> my_wan_portC;
extern std::atomic<int> p2pd_available_port_cnt;
extern std::atomic<int> udpConnection2P2PdOk;
extern std::atomic<int> g_nat_type;
extern std::atomic<int> prev_nat_type;
extern std::atomic<int> upnp_gw_available;
extern CAMID_ON_P2PD_T null_camid_on;

// The handlers the main loop hands datagrams to. Every entry is filled in loop/main_loop.cpp
// (g_default_handlers) with this build's handler; ResetHandlers puts them back. Nothing changes
// them at run time (InstallPnsHooks and InstallRemotePlaybackHooks write the same handlers back,
// for tests). Tests swap in recorders through Handlers(); an entry a test left null makes the loop
// log the datagram as unhandled and drop it.
struct EngineHandlers {
  // Camera message handler and its tunnel twin: a result of P2PMSG_OTHER_OP (the tunnel's
  // TUNNEL_PKT_OTHER_OP, the same value) means "not the opcode offered": the loop offers the
  // state's next expected opcode.
  int (*ProcessP2PMsg)(MULTI_SOCKFD_NAME *table, int slot, uint8_t *pkt, int len, sockaddr_in *src,
                       socklen_t src_len, int expected_op);
  int (*ProcessTunnelThreadPkt)(MULTI_SOCKFD_NAME *table, int slot, uint8_t *pkt, int len, sockaddr_in *src,
                                socklen_t src_len, int expected_op);
  int (*ProcessLocateCamIDReply)(MULTI_SOCKFD_NAME *table, int slot, uint8_t *pkt, int len, sockaddr_in *src,
                                 socklen_t src_len, int *window);
  int (*ProcessPortInfo_Resp)(MULTI_SOCKFD_NAME *table, int slot, uint8_t *pkt, int len, sockaddr_in *src,
                              socklen_t src_len, int *window);
  int (*ProcessQueryModelIDReply)(MULTI_SOCKFD_NAME *table, int slot, uint8_t *pkt, int len, sockaddr_in *src,
                                  socklen_t src_len, int *window);
  int (*ProcessPNSReply)(MULTI_SOCKFD_NAME *table, int slot, uint8_t *pkt, int len, sockaddr_in *src,
                         socklen_t src_len, int *window);
  void (*HandleCameraData)(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src);
  void (*HandlePlaybackPkt)(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src, int expected_op);
  void (*HandleGetRemoteStroageFileNamesReply)(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src,
                                               socklen_t src_len);
  void (*RecvFileOverMediaChannel)(SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, sockaddr_in *src,
                                   socklen_t src_len);
  void (*ProcessAutoSearchResponse)(uint8_t *pkt, uint16_t len, sockaddr_in *src);
  void (*ProcessIPCamStartupNotify)(uint8_t *pkt, uint16_t len, sockaddr_in *src);
  // A viewer request from 127.0.0.1: decoded and routed by the local-protocol code.
  void (*ProcessViewerRequest)(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listener, const uint8_t *pkt, int len,
                               const sockaddr_in *src);
  // Time-driven work run at the start of every pass, in this order.
  void (*RetransmitCheck)(MULTI_SOCKFD_NAME *table);
  void (*PlayOutGeneric)(MULTI_SOCKFD_NAME *table);
  void (*RobustAskResendCheckGeneric)(MULTI_SOCKFD_NAME *table);
  // What the loop does itself with a handler's result in these states.
  void (*OnDigestResult)(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int result);
  void (*OnPlayResult)(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, uint8_t *pkt, int len, int result);
  void (*OnStopResult)(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *slot, int result);
  // Work deferred until the current handler or scan has returned (windows marked for closing).
  void (*RunDeferredWork)(MULTI_SOCKFD_NAME *table);
};
// The table in force (defined by the main loop).
EngineHandlers &Handlers();

