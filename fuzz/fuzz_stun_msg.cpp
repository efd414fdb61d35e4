// STUN answers: the reader walks attributes of any length and type without reading past the datagram.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/log.h"
#include "traversal/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  debugLevel = 0;
  // An exact-size copy, so any read past the end is caught.
  std::vector<uint8_t> buf(data, data + size);
  STUN_MSG_T msg;
  const int rc = parse_stun_msg(buf.data(), static_cast<int>(buf.size()), &msg);
  if (rc == 1 && msg.mapped_address.present && msg.mapped_address.family != 1) __builtin_trap();
  return 0;
}
