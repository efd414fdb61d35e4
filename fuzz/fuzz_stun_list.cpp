// STUN-list answers from a rendezvous server: the count is clamped to what the datagram holds and
// nothing is written past the 12 addresses of the list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "traversal/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  debugLevel = 0;
  std::vector<uint8_t> buf(data, data + size);
  std::vector<uint8_t> addrs(4 * kMaxStunSrv);
  int count = -1;
  if (stun_list_answer_read(buf.data(), buf.size(), addrs.data(), kMaxStunSrv, &count) == 0) {
    if (count < 0 || count > kMaxStunSrv || 7 + 4 * static_cast<size_t>(count) > size) __builtin_trap();
    if (count > 0) SetStunSrvIp(static_cast<uint8_t>(count), addrs.data());
  }
  return 0;
}
