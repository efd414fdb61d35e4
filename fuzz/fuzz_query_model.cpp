// A LAN camera's answer to the model query, from the camera asked or from elsewhere: the model
// byte is taken only from a datagram that reaches it, nothing is read past the datagram.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/P2Pc.h"
#include "base/log.h"
#include "lookup/rendezvous.h"
#include "core/sock_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    debugFilter.store(0);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  for (auto &s : Msockfd.sock) s = SOCKFD_INFO_NAME{};
  windowInfo[0] = INTERNAL_SOCK_T{};
  const uint8_t id[3] = {122, 44, 255};
  memcpy(windowInfo[0].cam_id, id, 3);
  windowInfo[0].cam_register_info.model_id = 0xEE;
  SOCKFD_INFO_NAME *slot = &Msockfd.sock[1];
  slot->sock_flags = SOCK_FLAG_IN_USE;
  slot->state = STATE_QUERY_MODEL_ID;
  slot->reTx_cnt = 3;
  slot->peer_addr.sin_family = AF_INET;
  slot->peer_addr.sin_addr.s_addr = inet_addr("127.0.0.2");
  slot->peer_addr.sin_port = htons(11110);
  windowInfo[0].sock_info[0] = slot;

  sockaddr_in src = slot->peer_addr;
  if (data[0] & 1) src.sin_addr.s_addr = inet_addr("127.0.0.66");
  if (data[0] & 2) src.sin_port = htons(11111);
  std::vector<uint8_t> pkt(data + 1, data + size);
  const int rv = ProcessQueryModelIDReply(&Msockfd, 1, pkt.data(), static_cast<int>(pkt.size()), &src, sizeof src,
                                          nullptr);
  const uint8_t model = windowInfo[0].cam_register_info.model_id;
  if (rv == 0 && (pkt.size() < 102 || model != pkt[99] || slot->reTx_cnt != 0)) __builtin_trap();
  if (rv == -5 && (model != 0xEE || slot->reTx_cnt != 3)) __builtin_trap();
  MODEL_REPLY_T r{};
  model_reply_read(pkt.data(), pkt.size(), &r);
  return 0;
}
