/*
 * Holds, as atomics, the rendezvous-server state that other threads read: server addresses, listen
 * ports and their count, available ports and the count of dead servers. It also holds the current
 * play ID and the lookup job hooks. The reply readers and request writers return -1, and the
 * locate, model-query and port-move entries return fixed failure codes. The loading and reset
 * entries do nothing, so these definitions start no lookup traffic.
 */
#include "rendezvous.h"

std::atomic<uint32_t> p2pd_dn_ip[kRendezvousServers];
std::atomic<uint32_t> p2pd_ip[kRendezvousServers];
// The count starts at kRendezvousPortsMax, covering the whole array; any entries after the four
// given values start at 0.
std::atomic<uint16_t> p2pd_listen_port[kRendezvousPortsMax] = {27540, 123, 161, 53};
std::atomic<int> p2pd_listen_port_cnt{kRendezvousPortsMax};
std::atomic<uint16_t> p2pd_available_port[kAvailablePortsMax];
std::atomic<int> dead_p2pds{0};
uint8_t current_play_id[3] = {};

namespace {
// SetLookupJobHooks replaces the whole table. To change one entry, copy the table from
// GetLookupJobHooks, edit the copy and set it back.
LookupJobHooks g_job_hooks{};
}

int locate_reply_read(const void *, size_t, LOCATE_REPLY_T *) { return -1; }
int locate_request_write(void *, size_t, const uint8_t *, uint8_t) { return -1; }
int model_reply_read(const void *, size_t, MODEL_REPLY_T *) { return -1; }
int model_query_write(void *, size_t, const uint8_t *, uint8_t) { return -1; }
void LoadRendezvousPorts() {}
uint32_t RendezvousServerIp(int) { return 0; }
bool AnyRendezvousServerConfigured() { return false; }
bool IsConfiguredServer(uint32_t, uint16_t) { return false; }
int ConfiguredServerIndex(uint32_t) { return -1; }
void GetP2pdIPAddress() {}
int ConnectionBetweenP2PcAndP2PdCheck() { return -1; }
int AdjustP2pdPriority(const uint32_t *, uint32_t) { return -1; }
void check_p2pd_available_port() {}
int LocateP2PdForCamID_NB(const uint8_t *, SOCKFD_INFO_NAME *, uint8_t) { return -1; }
int ReTryLocatingCamID(SOCKFD_INFO_NAME *) { return -2; }
int ProcessLocateCamIDReply(MULTI_SOCKFD_NAME *, int, uint8_t *, int, sockaddr_in *, socklen_t, int *) { return -1; }
int LocateCamIDNB_TimeUp_Handler(SOCKFD_INFO_NAME *) { return -1; }
int LocateP2PdForSpecificCamID(const uint8_t *, CAMID_ON_P2PD_T *, bool, int, char) { return -1; }
int QueryModelID(const uint8_t *, SOCKFD_INFO_NAME *, uint8_t, uint32_t) { return -1; }
int ProcessQueryModelIDReply(MULTI_SOCKFD_NAME *, int, uint8_t *, int, sockaddr_in *, socklen_t, int *) { return -1; }
int QueryModelID_TimeUp_Handler(SOCKFD_INFO_NAME *) { return -1; }
int Move2NextP2PdPort(SOCKFD_INFO_NAME *) { return -2; }
void SetLookupJobHooks(const LookupJobHooks &hooks) { g_job_hooks = hooks; }
const LookupJobHooks &GetLookupJobHooks() { return g_job_hooks; }
void ResetRendezvousState() {}
