// A lookup answer read from a tunnel, any bytes: it is taken, skipped or refused with the results
// the reader names, never read past its end, and an answer about another camera never fills the
// record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "lookup/online_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    return true;
  }();
  (void)ready;
  if (size < 3) return 0;
  const uint8_t asked[3] = {data[0], data[1], data[2]};
  std::vector<uint8_t> wire(data + 3, data + size);
  CAMID_ON_P2PD_T out{};
  memset(&out, 0xEE, sizeof out);
  const CAMID_ON_P2PD_T before = out;
  const int rv = tunnel_lookup_answer_read(wire.empty() ? nullptr : wire.data(), wire.size(), asked, &out);
  if (rv != 0 && rv != -99 && rv != -78 && rv != 1 && rv != -1) __builtin_trap();
  if ((rv == 1 || rv == -1 || rv == -78) && memcmp(&out, &before, sizeof out) != 0) __builtin_trap();
  if ((rv == 0 || rv == -99) && out.function_usage != 0) __builtin_trap();
  return 0;
}
