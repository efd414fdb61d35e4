// A rendezvous server's answer to a camera lookup, from a configured server or from a stranger,
// folded into a window's registration record: whatever the bytes and whatever the lookup's
// bookkeeping, nothing is read past the datagram and the server list never holds a stranger.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/P2Pc.h"
#include "base/log.h"
#include "lookup/rendezvous.h"
#include "core/sock_table.h"

namespace {

const char *const kSources[4] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.99"};

void Setup(uint8_t flags) {
  for (auto &s : Msockfd.sock) s = SOCKFD_INFO_NAME{};
  windowInfo[0] = INTERNAL_SOCK_T{};
  const uint8_t id[3] = {122, 44, 255};
  memcpy(windowInfo[0].cam_id, id, 3);
  SOCKFD_INFO_NAME *slot = &Msockfd.sock[1];
  slot->sock_flags = SOCK_FLAG_IN_USE;
  slot->state = STATE_LOCATE_CAMID;
  slot->locate_sent_mask = flags & 0x07;
  slot->locate_reply_mask = (flags >> 3) & 0x07;
  windowInfo[0].sock_info[0] = slot;
  windowInfo[0].cam_register_info.updated_time = (flags & 0x40) ? 20 : 0;
  windowInfo[0].cam_register_info.p2pd_ip = (flags & 0x40) ? inet_addr("127.0.0.12") : 0;
  ResetRendezvousState();
  if (flags & 0x80) {
    const uint32_t listed[3] = {p2pd_static_ip[0], p2pd_static_ip[1], p2pd_static_ip[2]};
    AdjustP2pdPriority(listed, 3);
  }
  dead_p2pds = (flags >> 4) & 0x03;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    for (int i = 0; i < 3; ++i) p2pd_static_ip[i] = inet_addr(kSources[i]);
    LookupReplies().locate_result = [](int, int, uint8_t, uint8_t, uint8_t) {};
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  Setup(data[1]);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  src.sin_addr.s_addr = inet_addr(kSources[data[0] & 3]);
  const uint16_t ports[4] = {27540, 123, 161, 53};
  src.sin_port = htons((data[0] & 0x10) ? 9999 : ports[(data[0] >> 2) & 3]);
  // Exactly the received length on the heap, so the sanitizer sees any step past its end.
  std::vector<uint8_t> pkt(data + 2, data + size);
  int window = -1;
  const int rv = ProcessLocateCamIDReply(&Msockfd, 1, pkt.data(), static_cast<int>(pkt.size()), &src, sizeof src,
                                         &window);
  if (rv < -5 || rv > 0) __builtin_trap();
  // A stranger never joins the list, and the list never holds more than the three servers.
  const int n = p2pd_ip_count.load();
  if (n > 3) __builtin_trap();
  for (int i = 0; i < n; ++i)
    if (ConfiguredServerIndex(p2pd_ip[i].load()) < 0) __builtin_trap();
  if (windowInfo[0].cam_register_info.p2pd_ip != 0 &&
      ConfiguredServerIndex(windowInfo[0].cam_register_info.p2pd_ip) < 0)
    __builtin_trap();
  LOCATE_REPLY_T r{};
  locate_reply_read(pkt.data(), pkt.size(), &r);
  if (r.client_model_id[4] != '\0') __builtin_trap();
  return 0;
}
