/*
 * Registers a camera with the push servers for the viewer, in two stages. StartPushRegistration
 * copies the request into window 7, checks that the datagram can be built, and starts a
 * non-blocking lookup of the rendezvous server holding the camera, whose outcome reaches
 * RegisterToPnsServers or PnsLookupFailed through the lookup job hooks set here.
 * RegisterToPnsServers scrambles one datagram, sends it from one slot to every configured push
 * server, and records a snapshot in g_reg. ProcessPNSReply marks which servers answered and
 * ReTryRegisterToPnsServers resends to the rest. At time-up, Decide replies to the viewer only if
 * the holder's partner server answered, and servers still awaited become dead_pns, a mask carried
 * in every reply.
 */
#include "lookup/pns.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/P2Pc.h"
#include "core/camera_datagram.h"
#include "base/config.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "local/osr_reply.h"
#include "lookup/rendezvous.h"
#include "core/retransmit.h"
#include "base/wsq_codes.h"
#include "local/wsq_msg.h"

// The registration form, set from the request type by StartPushRegistration: 1 for 164, 2 for 166,
// 3 for 167, 0 for any other type; it picks the datagram layout and the reply type.
uint8_t is_zwave_push = 0;
// Bit i set: push server i was still awaited at the last decision; the bit is cleared when that
// server answers a later registration, and the mask rides in every reply to the viewer.
uint8_t dead_pns = 0;

namespace {

constexpr const char *kSlotLabel = "Update PNS trigger source";
constexpr const char *kLookupLabel = "locate CamID for update pns trigger source";
constexpr size_t kReplyBufSize = 500;
constexpr uint8_t kSceneMarker = 0x99;
// Tested in host order on the trigger source, which the window stores in network order.
constexpr uint16_t kSceneTriggerBit = 0x80;
// Marks a specific request in the window's job_flags.
constexpr uint8_t kJobFlagSpecific = 0x01;

// One registration, from its sends to its decision. What the decision and the reply use is taken
// when the registration goes out: a later request that reuses window 7 changes none of it.
struct Registration {
  SOCKFD_INFO_NAME *slot = nullptr;  // null: none under way
  unsigned reply_type = 0;
  uint8_t cam_id[3] = {};
  int req_fd = 0;
  sockaddr_in req_addr{};
  uint32_t holder_ip = 0;  // the rendezvous server that holds the camera, network order
  int holder_index = -1;   // its partner push server, -1 when it is no configured server
  uint32_t server_ip[kPnsServers] = {};
  uint16_t server_port[kPnsServers] = {};  // host order
  uint8_t configured = 0;                  // bit i: push server i exists
  bool holder_answered = false;
};
Registration g_reg;

// Only their addresses are used, as separate LogRateLimit keys for answers from strangers, refused
// limits and failed resends.
const char g_pns_rate_stranger = 0, g_pns_rate_limits = 0, g_pns_rate_send = 0;

using wire::Endpoint;
using wire::IpText;

// Copies a window text into a datagram field, leaving at least one NUL in the field.
void PutText(uint8_t *field, size_t field_len, const char *text, size_t text_max) {
  // Copies at most field_len - 1 bytes, or text_max when smaller, and writes no NUL itself; the
  // terminator is the zero the caller's memset left, e.g. a 32-byte username into the 20-byte
  // field keeps 19 bytes.
  const size_t n = strnlen(text, text_max < field_len ? text_max : field_len - 1);
  memcpy(field, text, n);
}

bool SceneApplies(const INTERNAL_SOCK_T &w, uint8_t form) {
  return (form == 1 || form == 2) && (ntohs(w.pns_trigger_source) & kSceneTriggerBit) != 0 && w.pns_code_217 == 1;
}

int SendRaw(int fd, const uint8_t *data, int len, const sockaddr_in &to) {
  // Rejects fd 0 and below and empty data; otherwise returns sendto's count (-1 on error), with
  // MSG_NOSIGNAL so a send never raises SIGPIPE.
  if (fd <= 0 || len <= 0) return -1;
  return static_cast<int>(
      sendto(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to));
}

// The viewer hears that a registration could not go out.
void FailRegistration(int window, uint8_t reason) {
  // Reads the window as it is now, not g_reg: the reply goes to the current request's sender, with
  // the type its current form and specific flag give; a zero reason becomes kReasonConnectFailed.
  const INTERNAL_SOCK_T &w = windowInfo[kPnsJobWindow];
  (void)window;
  SendPNSReply2OSR(nullptr, w.req_sockfd, &w.req_addr, PnsReplyType(is_zwave_push, (w.job_flags & kJobFlagSpecific) != 0),
                   kPnsJobWindow, 1, reason != 0 ? reason : kReasonConnectFailed, dead_pns, w.cam_id);
}

// The decision of a registration: the reply goes out only when the holding server's partner
// answered; the registration ends either way.
void Decide(SOCKFD_INFO_NAME *slot) {
  // Only configured servers count; when all of them answered, dead_pns keeps its earlier value
  // apart from the bits ProcessPNSReply already cleared.
  const uint8_t awaits = static_cast<uint8_t>(slot->awaits_pns_resp & g_reg.configured);
  if (awaits != 0) {
    dead_pns = awaits;
    print_log("\n set awaits_pns_resp = 0x%x \n", awaits);
  }
  print_log("\n set pns_reply_recvd = 0x%x \n", slot->pns_reply_recvd);
  print_log("\n set camera register server is %s to int is %d\n", IpText(g_reg.holder_ip).c_str(),
            static_cast<int>(g_reg.holder_ip));
  print_log("\n dead_pns %d", dead_pns);
  bool answered = false;
  // A holder that is a configured server is matched by its bit, any other by the addresses
  // recorded from answers; e.g. configured 0b011, holder index 1, only server 1 answered: dead_pns
  // becomes 0b001 and the viewer gets a success reply carrying that mask.
  if (g_reg.holder_index >= 0) {
    answered = (slot->pns_reply_recvd & (1u << g_reg.holder_index)) != 0;
  } else {
    for (int i = 0; i < kPnsServers; ++i)
      if (g_reg.holder_ip != 0 && slot->pns_reply_recvd_ip[i] == g_reg.holder_ip) answered = true;
  }
  g_reg.holder_answered = answered;
  // When the holder's partner did not answer, nothing is sent and the viewer gets no reply for
  // this registration.
  if (answered) {
    print_log("\n Recv the camera register p2p and get the reply, ready send to OSR");
    SendPNSReply2OSR(nullptr, g_reg.req_fd, &g_reg.req_addr, g_reg.reply_type, kPnsJobWindow, 0, 0, dead_pns,
                     g_reg.cam_id);
  }
  // After this IsCurrent is false for the slot: later answers and time-ups are ignored and resends
  // send nothing. The slot itself is not freed here.
  g_reg.slot = nullptr;
}

bool IsCurrent(const SOCKFD_INFO_NAME *slot) {
  // A slot reused for another job keeps its address, so its state must match too.
  return slot != nullptr && slot == g_reg.slot && slot->state == STATE_UPDATE_PNS_TRIGGER_SOURCE;
}

}  // namespace

bool PushServerAddress(int i, uint32_t *ip_net, uint16_t *port_host) {
  if (i < 0 || i >= kPnsServers) return false;
  // A non-empty push_servers setting replaces the rendezvous fallback entirely, so an index beyond
  // its items is no server.
  const std::vector<std::string> items = CurrentSettings().list("push_servers");
  uint32_t ip = 0;
  uint16_t port = PNS_SERVER_PORT;
  if (!items.empty()) {
    if (static_cast<size_t>(i) >= items.size()) return false;
    std::string host = items[static_cast<size_t>(i)];
    const size_t colon = host.find(':');
    // An item may end in ':port'; the port must be all digits and 1-65535, so ':0', ':70000',
    // ':80x' and a bare ':' are refused.
    if (colon != std::string::npos) {
      const std::string p = host.substr(colon + 1);
      char *end = nullptr;
      const unsigned long v = strtoul(p.c_str(), &end, 10);
      if (p.empty() || end == nullptr || *end != '\0' || v == 0 || v > 65535) return false;
      port = static_cast<uint16_t>(v);
      host.resize(colon);
    }
    in_addr a{};
    // Only dotted IPv4 text is accepted; a host name fails here.
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    ip = a.s_addr;
  } else {
    // Without the setting, server i is rendezvous server i, or its domain-name address when that
    // is 0, on PNS_SERVER_PORT.
    ip = RendezvousServerIp(i);
    if (ip == 0) ip = p2pd_dn_ip[i].load();
  }
  if (ip == 0) return false;
  if (ip_net != nullptr) *ip_net = ip;
  if (port_host != nullptr) *port_host = port;
  return true;
}

void SetBitIn32Bytes(uint8_t *map, uint8_t value) {
  // A 256-bit map in 32 bytes: value v sets bit v & 7 of byte v >> 3; e.g. 77 sets bit 5 of byte
  // 9.
  const int index = (value >> 3) & 31;
  const int bit = value & 7;
  map[index] = static_cast<uint8_t>(map[index] | (1u << bit));
  if (LogOn(LOG_INFO))
    print_log("\n [%s] Set bit %d of p[%d] to 1, p[%d] = %d, value = %d\n", "SetBitIn32Bytes", bit, index, index,
              map[index], value);
}

// A specific request always gets the specific type; otherwise form 0 gets the plain request type,
// form 3 gets 167, and forms 1 and 2 both get 164.
unsigned PnsReplyType(uint8_t form, bool specific) {
  if (specific) return WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_SPECIFIC_REQ;
  switch (form) {
    case 0: return WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_REQ;
    case 3: return 167;
    default: return 164;
  }
}

int BuildPnsRegistration(const INTERNAL_SOCK_T &w, uint8_t form, bool specific, uint8_t seq, uint8_t *buf,
                         size_t size) {
  // All limits are checked before anything is written to buf, so a refused build leaves it
  // untouched.
  if (buf == nullptr || form > 3) return -1;
  int len = PNS_DEVICE_PACKET_FORMAT_T_SIZE;
  const bool scene = SceneApplies(w, form);
  // Trigger records count only for forms 1 and 2, and camera IDs only for form 3.
  const int n = (form == 1 || form == 2) ? w.trigger_record_count : 0;
  const int m = form == 3 ? w.pns_camid_count : 0;
  uint8_t c1 = 0, c2 = 0;
  if (form == 1 || form == 2) {
    // With a scene the cap is kPnsMaxRecordsWithScene instead of kPnsMaxRecords; a count above the
    // cap, or records missing, refuses the build.
    if (n > (scene ? kPnsMaxRecordsWithScene : kPnsMaxRecords) || (n > 0 && w.trigger_records == nullptr)) {
      if (LogRateLimit(&g_pns_rate_limits))
        print_log("\n Err - push registration with %d trigger records refused (at most %d)\n", n,
                  scene ? kPnsMaxRecordsWithScene : kPnsMaxRecords);
      return -1;
    }
    if (scene) {
      if (w.scene_event == nullptr) return -1;
      // Bytes 4 and 5 of the scene event are the lengths of its two value lists, each capped at
      // kPnsSceneMaxValues.
      c1 = w.scene_event[4];
      c2 = w.scene_event[5];
      if (c1 > kPnsSceneMaxValues || c2 > kPnsSceneMaxValues) {
        if (LogRateLimit(&g_pns_rate_limits))
          print_log("\n Err - push scene event with %d and %d values refused (at most %d)\n", c1, c2,
                    kPnsSceneMaxValues);
        return -1;
      }
    }
    // The V7 size, plus the expansion when there is a scene, plus one kPnsRecordLen per record;
    // form 3 adds 3 bytes per camera ID instead.
    len = (scene ? PNS_DEVICE_PACKET_FORMAT_T_V7_SIZE + kPnsSceneExpansionLen : PNS_DEVICE_PACKET_FORMAT_T_V7_SIZE) +
          kPnsRecordLen * n;
  } else if (form == 3) {
    if (m > 0 && w.pns_camid_list == nullptr) return -1;
    len = PNS_DEVICE_PACKET_FORMAT_T_V7_SIZE + 3 * m;
  }
  // The length must fit both the caller's buffer and kTxMsgSize; every text field below relies on
  // the memset that follows for its zero padding.
  if (static_cast<size_t>(len) > size || len > kTxMsgSize) return -1;

  memset(buf, 0, static_cast<size_t>(len));
  buf[0] = static_cast<uint8_t>(p2pc_rand() & 0xFF);
  // Only the low byte of the length goes in byte 1.
  buf[1] = static_cast<uint8_t>(len & 0xFF);
  buf[2] = seq;
  // Byte 3 is 3 for a specific request, else 1 for forms 0 and 1, 7 for form 2 and 9 for form 3;
  // byte 4 is 4 for form 0 and 7 for the rest.
  buf[3] = specific ? 3 : (form <= 1 ? 1 : (form == 2 ? 7 : 9));
  buf[4] = form == 0 ? 4 : 7;
  buf[5] = SENDER_ENGINE;
  memcpy(buf + 6, w.cam_id, 3);
  buf[9] = 1;
  // The trigger source is copied as stored, in network order.
  memcpy(buf + 12, &w.pns_trigger_source, 2);
  // Form 0 puts the device ID first. Forms 1-3 put the login first, the device ID at 56, the name
  // at 376 and the form's own fields from 416.
  if (form == 0) {
    PutText(buf + 16, 200, w.pns_device_id, sizeof w.pns_device_id);
    PutText(buf + 216, 20, w.admin_username, sizeof w.admin_username);
    PutText(buf + 236, 20, w.admin_password, sizeof w.admin_password);
    PutText(buf + 256, 40, w.camera_name, sizeof w.camera_name);
  } else {
    PutText(buf + 16, 20, w.admin_username, sizeof w.admin_username);
    PutText(buf + 36, 20, w.admin_password, sizeof w.admin_password);
    PutText(buf + 56, 200, w.pns_device_id, sizeof w.pns_device_id);
    PutText(buf + 376, 40, w.camera_name, sizeof w.camera_name);
    // Byte 416 is 0x99 for forms 1 and 3 and 0 for form 2.
    buf[416] = (form == 1 || form == 3) ? 0x99 : 0;
    if (form == 3) {
      buf[420] = w.pns_code_252;
      buf[421] = static_cast<uint8_t>(m);
      if (m > 0) memcpy(buf + 422, w.pns_camid_list, static_cast<size_t>(3 * m));
    } else {
      buf[417] = static_cast<uint8_t>(n);
      buf[418] = w.pns_code_217;
      if (n > 0) memcpy(buf + 420, w.trigger_records, static_cast<size_t>(kPnsRecordLen * n));
      if (scene) {
        // The scene block begins where the last record begins, or at 420 when there are none, and
        // is written over it: four 0x99 bytes, the first list's length, then 32-byte maps at +5
        // and +37 set from the values starting at scene byte 6.
        uint8_t *p = buf + 420 + (n >= 1 ? kPnsRecordLen * (n - 1) : 0);
        memset(p, 0, kPnsSceneExpansionLen);
        memset(p, kSceneMarker, 4);
        p[4] = c1;
        for (int k = 0; k < c1; ++k) SetBitIn32Bytes(p + 5, w.scene_event[6 + k]);
        for (int k = 0; k < c2; ++k) SetBitIn32Bytes(p + 37, w.scene_event[6 + k]);
      }
      print_log("\nYoff B ~~ len = %d\n", len);
    }
  }
  // camera_name need not be terminated, so the log prints a terminated copy.
  char name[sizeof w.camera_name + 1];
  memcpy(name, w.camera_name, sizeof w.camera_name);
  name[sizeof w.camera_name] = '\0';
  print_log("\n (char *)pkt->cam_name %s \n", name);
  if (form != 0)
    print_log("\n pkt trigger sources = %d, is_zwave = %d, len = %d, num_events = %d, specific = %d\n",
              ntohs(w.pns_trigger_source), form, len, buf[417], buf[416]);
  return len;
}

int RegisterToPnsServers(int window, int specific) {
  (void)window;  // the registration always runs in window 7
  INTERNAL_SOCK_T &w = windowInfo[kPnsJobWindow];
  const uint8_t form = is_zwave_push;

  // A registration still under way in window 7 ends now, with what it has heard.
  SOCKFD_INFO_NAME *previous = w.sock_info[2];
  // Deciding first lets that registration's viewer still get its reply if the holder's partner
  // answered; its slot is then freed, since slot 2 is about to be replaced.
  if (previous != nullptr && IsCurrent(previous)) {
    Decide(previous);
    FreeSockInfo(previous);
  }

  Registration reg;
  for (int i = 0; i < kPnsServers; ++i) {
    if (PushServerAddress(i, &reg.server_ip[i], &reg.server_port[i])) reg.configured |= static_cast<uint8_t>(1u << i);
  }
  // -11 when there is no push server at all; the viewer hears of a connect failure.
  if (reg.configured == 0) {
    print_log("\n Err - RegisterToPnsServers, no push server is configured (setting push_servers or the rendezvous "
              "servers)\n");
    FailRegistration(kPnsJobWindow, kReasonConnectFailed);
    return -11;
  }
  uint8_t pkt[kTxMsgSize];
  // Built with sequence 0; the real sequence goes into byte 2 once the slot exists.
  const int len = BuildPnsRegistration(w, form, specific != 0, 0, pkt, sizeof pkt);
  if (len < 0) {
    FailRegistration(kPnsJobWindow, kReasonConnectFailed);
    return -12;
  }

  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, kSlotLabel);
  if (slot == nullptr) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - IRSettings - get sockInfo failed!!\n");
    FailRegistration(kPnsJobWindow, kReasonConnectFailed);
    return -3;
  }
  // The holder is the rendezvous server recorded for the camera in window 7; the slot's default
  // peer and alternate address point at it on the push port.
  const uint32_t holder = w.cam_register_info.p2pd_ip;
  slot->peer_addr = Endpoint(holder, PNS_SERVER_PORT);
  slot->alt_ip = holder;
  slot->alt_port = htons(PNS_SERVER_PORT);
  slot->state = STATE_UPDATE_PNS_TRIGGER_SOURCE;
  slot->direction = DIRECTION_PEER;
  slot->sockfd_type = SOCKFD_TYPE_SERVER;
  slot->reTx_cnt = kPnsRegisterResends;
  memset(slot->osr_id, 0, sizeof slot->osr_id);

  int rebind_cnt = 0;
  for (;;) {
    // Each try opens a new socket bound to any address and port 0, so the kernel picks the port;
    // after more than kPnsMaxRebinds failed binds the registration fails with -10.
    const int fd = SVOpenSockH(AF_INET, SOCK_DGRAM, 0, kSlotLabel);
    if (fd <= 0) {
      if (LogOn(LOG_ERR_DETAIL)) print_log("\n [%s:%d] Err - create sockInfo failed\n", "RegisterToPnsServers", 123);
      FreeSockInfo(slot);
      FailRegistration(kPnsJobWindow, kReasonConnectFailed);
      return -10;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    const int rv = bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any);
    if (rv == 0) {
      slot->sockfd = fd;
      break;
    }
    if (LogOn(LOG_NAT)) print_log("\n we bind socket %d error during IRSettings sockInfo, error = %d\n", 0, rv);
    SVCloseSockFD(fd);
    if (++rebind_cnt > kPnsMaxRebinds) {
      if (LogOn(LOG_ERR))
        print_log("\n [%s:%d] Err - we tried 20 different ports to bind, but still failed!", "RegisterToPnsServers",
                  146);
      FreeSockInfo(slot);
      FailRegistration(kPnsJobWindow, kReasonConnectFailed);
      return -10;
    }
  }

  slot->seq_no = static_cast<uint8_t>(slot->seq_no + 1);
  // The sequence must be in place before EncryptPkt scrambles txMsg; that scrambled copy is what
  // every resend sends.
  pkt[2] = slot->seq_no;
  memcpy(slot->txMsg, pkt, static_cast<size_t>(len));
  slot->txMsg_len = static_cast<uint16_t>(len);
  // Window 7 refers to this slot from here on, even if all the sends below fail.
  w.sock_info[2] = slot;
  EncryptPkt(slot->txMsg, slot->txMsg_len);

  int taken = 0;
  for (int i = 0; i < kPnsServers; ++i) {
    if ((reg.configured & (1u << i)) == 0) continue;
    // Each configured server is marked awaited before its send, so one whose send failed is still
    // awaited and gets the resends.
    slot->awaits_pns_resp = static_cast<uint8_t>(slot->awaits_pns_resp | (1u << i));
    slot->peer_addr = Endpoint(reg.server_ip[i], reg.server_port[i]);
    const int sent = SendRaw(slot->sockfd, slot->txMsg, slot->txMsg_len, slot->peer_addr);
    if (sent == len) {
      ++taken;
    } else if (LogOn(LOG_ERR)) {
      print_log("\n Err - RegisterToPnsServers send failed! p2pd = 0x%x, errno = %d\n", ntohl(reg.server_ip[i]), errno);
    }
  }
  // peer_addr, pointed at each server in turn, is set back to the holder once sending ends.
  slot->peer_addr = Endpoint(holder, PNS_SERVER_PORT);
  slot->next_tx_ms = gettime_ms() + kPnsFirstCheckMs;
  // One send taken whole is enough; e.g. 3 configured servers with only 1 send taken still returns
  // 0.
  if (taken == 0) {
    if (LogOn(LOG_ERR)) print_log("\n [%s:%d] Err - send failed!\n", "RegisterToPnsServers", 461);
    FreeSockInfo(slot);
    FailRegistration(kPnsJobWindow, kReasonConnectFailed);
    return -10;
  }

  // g_reg is replaced only after success, in one assignment, with the reply type, camera ID and
  // requester copied from window 7 now; a later request reusing the window cannot change whom this
  // reply goes to.
  reg.slot = slot;
  reg.reply_type = PnsReplyType(form, specific != 0);
  memcpy(reg.cam_id, w.cam_id, 3);
  reg.req_fd = w.req_sockfd;
  reg.req_addr = w.req_addr;
  reg.holder_ip = holder;
  // -1 when the holder is not a configured push server, which makes Decide match it by address
  // instead.
  reg.holder_index = ConfiguredServerIndex(holder);
  g_reg = reg;
  if (LogOn(LOG_ERR))
    print_log("\n [%s:%d] Yoff - send Success ! slen = %d\n", "RegisterToPnsServers", 468, len);
  return 0;
}

int ReTryRegisterToPnsServers(SOCKFD_INFO_NAME *slot) {
  if (slot == nullptr) return 0;
  // Only a current slot resends: each configured server that has not answered is marked awaited
  // again and sent two copies of the stored datagram, and failed sends are logged at a limited
  // rate.
  if (IsCurrent(slot)) {
    for (int i = 0; i < kPnsServers; ++i) {
      if ((g_reg.configured & (1u << i)) == 0 || (slot->pns_reply_recvd & (1u << i)) != 0) continue;
      slot->awaits_pns_resp = static_cast<uint8_t>(slot->awaits_pns_resp | (1u << i));
      slot->peer_addr = Endpoint(g_reg.server_ip[i], g_reg.server_port[i]);
      for (int copy = 0; copy < 2; ++copy) {
        print_log("\n ReTryRegisterToPnsServers, send to p2pd %s:%d\n", IpText(g_reg.server_ip[i]).c_str(),
                  slot->peer_addr.sin_port);
        if (SendRaw(slot->sockfd, slot->txMsg, slot->txMsg_len, slot->peer_addr) != slot->txMsg_len &&
            LogRateLimit(&g_pns_rate_send) && LogOn(LOG_ERR))
          print_log("\n Err - RegisterToPnsServers send failed! p2pd = 0x%x, errno = %d\n",
                    ntohl(g_reg.server_ip[i]), errno);
      }
    }
  }
  // The next resend time moves on even for a slot that is no longer current.
  slot->next_tx_ms = gettime_ms() + kPnsResendMs;
  return 0;
}

int ProcessPNSReply(MULTI_SOCKFD_NAME *table, int slot_index, uint8_t *data, int len, sockaddr_in *from,
                    socklen_t fromLen, int *window) {
  (void)data;
  (void)len;
  (void)fromLen;
  (void)window;
  // The slot index is bounded before use; an answer on a slot that is not the current registration
  // returns -1.
  if (table == nullptr || slot_index < 0 || slot_index >= kMaxSockSlots || from == nullptr) return -1;
  SOCKFD_INFO_NAME *slot = &table->sock[slot_index];
  if (!IsCurrent(slot)) return -1;
  // The datagram's contents are not read: any datagram from a configured server's exact address
  // and port counts as its answer.
  const uint32_t s = from->sin_addr.s_addr;
  const uint16_t port = ntohs(from->sin_port);
  bool found = false;
  for (int i = 0; i < kPnsServers; ++i) {
    if ((g_reg.configured & (1u << i)) == 0 || g_reg.server_ip[i] != s || g_reg.server_port[i] != port) continue;
    found = true;
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    // A dead server that answers leaves the dead mask at once, before the repeat check.
    if (dead_pns & bit) {
      dead_pns = static_cast<uint8_t>(dead_pns & ~bit);
      slot->awaits_pns_resp = static_cast<uint8_t>(slot->awaits_pns_resp & ~bit);
      print_log("\n One dead PNS is back on, index: %d, new dead_p2pds = 0x%x\n", i, dead_pns);
    }
    // A repeat answer from the same server changes nothing more.
    if (slot->pns_reply_recvd & bit) return 0;
    slot->pns_reply_recvd = static_cast<uint8_t>(slot->pns_reply_recvd | bit);
    slot->awaits_pns_resp = static_cast<uint8_t>(slot->awaits_pns_resp & ~bit);
    slot->pns_reply_recvd_ip[i] = s;
    print_log("\n in for loop ip_of_replied_pns %d, %d \n", i, static_cast<int>(s));
    print_log("\n sockInfo->awaits_pns_resp = 0x%x, sockInfo->pns_reply_recvd = 0x%x, and the reply from %s\n",
              slot->awaits_pns_resp, slot->pns_reply_recvd, IpText(s).c_str());
  }
  // -2 when the sender matches no configured server's address and port; this is logged at a
  // limited rate.
  if (!found) {
    if (LogRateLimit(&g_pns_rate_stranger))
      print_log("\n Err - push answer from %s:%u dropped: no configured push server\n", IpText(s).c_str(), port);
    return -2;
  }
  // Once no configured server is awaited, the slot's resend count drops to 0.
  if (slot->awaits_pns_resp == 0) slot->reTx_cnt = 0;
  return 0;
}

int LocatePNS_TimeUp_Handler(SOCKFD_INFO_NAME *slot) {
  // Time-up decides a current registration; the slot is not freed here.
  if (!IsCurrent(slot)) return 0;
  Decide(slot);
  return 0;
}

int SendPNSReply2OSR(SOCKFD_INFO_NAME *slot, int fromFd, const sockaddr_in *to, unsigned type, uint8_t window,
                     uint8_t failed, uint8_t reason, uint8_t deadMask, const uint8_t camId[3]) {
  uint8_t buf[kReplyBufSize];
  // The reply holds the window, the response code and the dead-server mask, the reason only on
  // failure, and the camera ID as text when it converts; a reply that does not fit kReplyBufSize
  // is not sent.
  WsqWriter out(buf, sizeof buf, type);
  out.U8(WSQ_VAR_WINDOW_NO, window);
  out.U8(WSQ_VAR_RESPONSE_CODE, failed);
  out.U8(WSQ_VAR_DEAD_PNS_MASK, deadMask);
  if (failed != 0) out.U8(WSQ_VAR_FAILED_REASON, reason);
  char id_text[10];
  if (camId != nullptr && ConvertIPCID(camId, id_text, false) == 0) out.Text(WSQ_VAR_CAMID, id_text);
  const int n = out.Finish();
  if (n < 0) return -1;
  // A push server's slot faces the server: the viewer hears only the engine's request port.
  (void)slot;
  // With no requester address the reply goes to apSockAddr from sockfd2ap; with one, it goes from
  // the requester's socket when that is above 0, else from sockfd2ap. Returns the bytes sent, or
  // -1.
  const sockaddr_in dest = to != nullptr ? *to : apSockAddr;
  const int fd = to != nullptr && fromFd > 0 ? fromFd : sockfd2ap.load();
  const int sent = SendRaw(fd, buf, n, dest);
  if (sent == n) {
    if (LogOn(LOG_INFO)) print_log("\n Send Normal Reply to OSR type = %d\n", type);
    return n;
  }
  if (LogOn(LOG_ERR_DETAIL))
    print_log("\n Err - SendPNSReply2OSR - Failed to send back reply, slen = %d, errno = %d\n", sent, errno);
  return -1;
}

// The lookup job's failure hook: the current request's sender gets a failure reply with the given
// reason.
void PnsLookupFailed(int window, uint8_t reason) { FailRegistration(window, reason); }

int StartPushRegistration(MULTI_SOCKFD_NAME *table, SOCKFD_INFO_NAME *listenSlot, INTERNAL_MSG_CONTAINER_T *msg,
                          const sockaddr_in &from) {
  if (msg == nullptr) return -1;
  uint8_t cam_id[3];
  // The ID text is converted before window 7 is touched.
  if (ConvertIPCID(msg->cam_id_str, cam_id, true) != 0) {
    if (LogOn(LOG_ERR_DETAIL)) print_log("\n Err - ProcessRxInternalMsg - Convert IP Cam ID failed!\n");
    // Nothing can be registered for an ID that has no bytes: the sender hears so at once, on the
    // registration's window, and the window of a registration under way is left as it is.
    SendRefusedReply2OSR(listenSlot, &from, msg->msg_type, kPnsJobWindow, ERR_CAMID_INVALID);
    return -1;
  }
  INTERNAL_SOCK_T &w = windowInfo[kPnsJobWindow];
  // The requester socket is 0 when there is no listening slot, which makes replies go out from
  // sockfd2ap.
  w.req_sockfd = listenSlot != nullptr ? listenSlot->sockfd : 0;
  w.req_addr = from;
  w.window_no = kPnsJobWindow;
  DrawOsrId(w.osr_ids[0]);
  memcpy(w.cam_id, cam_id, 3);
  w.cam_register_info = CAMID_ON_P2PD_T{};
  // A lookup slot left from an earlier request is freed before a new one is taken below.
  if (w.sock_info[0] != nullptr) FreeSockInfo(w.sock_info[0]);
  CopyTextBounded(w.admin_username, sizeof w.admin_username, msg->admin_username);
  CopyTextBounded(w.admin_password, sizeof w.admin_password, msg->admin_password);
  CopyTextBounded(w.camera_name, sizeof w.camera_name, msg->camera_name);
  CopyTextBounded(w.pns_device_id, sizeof w.pns_device_id, msg->pns_device_id);
  w.pns_trigger_source = msg->push_trigger_source;
  if (msg->msg_type == WSQ_MSG_UPDATE_PNS_TRIGGER_SOURCE_SPECIFIC_REQ)
    w.job_flags |= kJobFlagSpecific;
  else
    w.job_flags &= static_cast<uint8_t>(~kJobFlagSpecific);

  // The window is reused, not torn down: the blocks of an earlier registration go now.
  const bool scene_is_own = w.scene_event != nullptr &&
                            !(w.trigger_records != nullptr && w.scene_event >= w.trigger_records &&
                              w.scene_event < w.trigger_records + kPnsRecordLen * static_cast<size_t>(w.trigger_record_count));
  // scene_event may point at the last trigger record instead of owning a block; it is deleted only
  // when it lies outside the records, so no block is deleted twice.
  if (scene_is_own) delete[] w.scene_event;
  w.scene_event = nullptr;
  delete[] w.trigger_records;
  w.trigger_records = nullptr;
  w.trigger_record_count = 0;
  delete[] w.pns_camid_list;
  w.pns_camid_list = nullptr;
  w.pns_camid_count = 0;
  w.pns_code_217 = 0;
  w.pns_code_252 = 0;

  bool refused = false;
  switch (msg->msg_type) {
    case 164:
    case 166: {
      // 164 selects form 1 and 166 form 2; both carry trigger records.
      is_zwave_push = msg->msg_type == 164 ? 1 : 2;
      const size_t count = msg->trigger_record_count;
      const size_t bytes = count * kPnsRecordLen;
      if (count > 0) {
        // A count above kPnsMaxRecords, missing records, or fewer bytes than count × kPnsRecordLen
        // refuses the request.
        if (msg->trigger_records == nullptr || msg->trigger_records_len < bytes || count > kPnsMaxRecords) {
          if (LogRateLimit(&g_pns_rate_limits))
            print_log("\n Err - push request with %zu trigger records in %u bytes refused\n", count,
                      msg->trigger_records_len);
          refused = true;
          break;
        }
        w.trigger_records = new uint8_t[bytes]();
        memcpy(w.trigger_records, msg->trigger_records, bytes);
        w.trigger_record_count = static_cast<uint8_t>(count);
        print_log("\nYoff ~~A zwave_scene_event triger source = %d\n", ntohs(w.pns_trigger_source));
      }
      w.pns_code_217 = msg->code_217;
      if (SceneApplies(w, is_zwave_push)) {
        // With records, the scene event is the last record itself and the message's scene event
        // overwrites it; without records, it gets its own zeroed block of kPnsSceneEventLen.
        w.scene_event = count > 0 ? w.trigger_records + kPnsRecordLen * (count - 1) : new uint8_t[kPnsSceneEventLen]();
        print_log("\nYoff ~~A zwave_scene_event memcpy\n");
        if (msg->scene_event != nullptr) memcpy(w.scene_event, msg->scene_event, kPnsSceneEventLen);
      }
      break;
    }
    case 167: {
      // 167 selects form 3, which carries a list of 3-byte camera IDs instead of records.
      is_zwave_push = 3;
      w.pns_code_252 = msg->code_252;
      const size_t m = msg->camid_count;
      if (m > 0) {
        if (msg->camid_list == nullptr) {
          refused = true;
          break;
        }
        w.pns_camid_list = new uint8_t[m * 3];
        memcpy(w.pns_camid_list, msg->camid_list, m * 3);
        w.pns_camid_count = static_cast<uint8_t>(m);
      }
      break;
    }
    default:
      // Any other type is the plain form 0.
      is_zwave_push = 0;
      break;
  }
  // What the registration will carry is checked now: a request it cannot carry is answered at
  // once, before anything is looked up or sent.
  uint8_t probe[kTxMsgSize];
  if (refused || BuildPnsRegistration(w, is_zwave_push, (w.job_flags & kJobFlagSpecific) != 0, 0, probe,
                                      sizeof probe) < 0) {
    FailRegistration(kPnsJobWindow, kReasonConnectFailed);
    // A refused request returns 0, as an accepted one does; only an ID that does not convert
    // returns -1.
    return 0;
  }

  // The non-blocking lookup of the camera's rendezvous server runs in slot 0 with PNS_REGISTER_OP;
  // if it cannot start, the viewer hears of a connect failure at once.
  w.sock_info[0] = GetFreeSockInfo(table != nullptr ? table : &Msockfd, kLookupLabel);
  const int rv = w.sock_info[0] != nullptr ? LocateP2PdForCamID_NB(w.cam_id, w.sock_info[0], PNS_REGISTER_OP) : -1;
  if (rv < 0) {
    print_log("\n Err - push registration: the camera lookup could not start (%d)\n", rv);
    if (w.sock_info[0] != nullptr) FreeSockInfo(w.sock_info[0]);
    FailRegistration(kPnsJobWindow, kReasonConnectFailed);
  }
  return 0;
}

void ResetPnsState() {
  // Clears the snapshot, the dead mask and the form without freeing any slot.
  g_reg = Registration{};
  dead_pns = 0;
  is_zwave_push = 0;
}

// Writes the push registration's entries (RetransmitHooks, EngineHandlers, LookupJobHooks) back
// to what those tables start with; tests call it after swapping them. Run needs no call.
void InstallPnsHooks() {
  RetransmitHooks h = GetRetransmitHooks();
  h.ReTryRegisterToPnsServers = ReTryRegisterToPnsServers;
  h.LocatePNS_TimeUp_Handler = LocatePNS_TimeUp_Handler;
  SetRetransmitHooks(h);
  Handlers().ProcessPNSReply = ProcessPNSReply;
  LookupJobHooks j = GetLookupJobHooks();
  j.RegisterToPnsServers = RegisterToPnsServers;
  j.PnsLookupFailed = PnsLookupFailed;
  SetLookupJobHooks(j);
}
