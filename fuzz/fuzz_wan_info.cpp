// The public-address answer of a rendezvous server as the WAN-info reader takes it: only an answer
// to our own sequence from a server is accepted, nothing is read past the datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/camera_datagram.h"
#include "camera/channel_open.h"
#include "traversal/wan_port.h"
#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    debugFilter.store(0);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const uint8_t seq = data[0];
  // As it comes from the socket (scrambled), and as it reads once unscrambled.
  std::vector<uint8_t> pkt(data + 1, data + size);
  WAN_INFO_T w{};
  const int plain = wan_info_read(pkt.data(), pkt.size(), seq, &w);
  if (plain == 0 && (pkt.size() < 14 || pkt[2] != seq || pkt[3] != 7 || pkt[5] != 0x99)) __builtin_trap();
  if (plain != 0 && (w.ip != 0 || w.port != 0)) __builtin_trap();
  if (DecryptPkt(pkt.data(), pkt.size()) == 0) {
    WAN_INFO_T v{};
    wan_info_read(pkt.data(), pkt.size(), seq, &v);
  }
  return 0;
}
