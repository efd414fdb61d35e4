// LAN search answers from the local subnet, any bytes: each is folded into the list by the update
// rules, the list never grows past its cap, and every record of the report is built whole within
// the report's bound.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lookup/lan_search.h"
#include "base/log.h"
#include "traversal/nic_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    std::lock_guard<std::mutex> lock(NicTableMutex());
    nic_info[0].ip_addr = inet_addr("192.168.7.10");
    nic_info[0].netmask = inet_addr("255.255.255.0");
    nic_info[0].subnet = inet_addr("192.168.7.0");
    nic_count.store(1);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  // The first byte picks the sender (its last octet; a few lie off the subnet) and, now and then,
  // empties the list; the rest is one or more answers split at every 0xA5 0x5A pair.
  const uint8_t ctl = data[0];
  if (ctl == 0xFF) CleanAutoSearchList();
  const uint32_t from = (ctl & 0x80) ? inet_addr("192.168.8.1") : htonl(0xC0A80700u | (ctl & 0x7F));
  size_t start = 1;
  for (size_t i = 1; i <= size; ++i) {
    if (i == size || (i + 1 < size && data[i] == 0xA5 && data[i + 1] == 0x5A)) {
      // Exactly the answer's bytes on the heap, so the sanitizer sees any step past its end.
      std::vector<uint8_t> answer(data + start, data + i);
      TakeAutoSearchAnswer(answer.empty() ? nullptr : answer.data(), answer.size(), from);
      start = i + 2;
      ++i;
    }
  }
  if (AutoSearchListSize() > kAutoSearchListMax) __builtin_trap();
  uint8_t buf[3000];
  const int n = BuildAutoSearchReply(buf, sizeof buf);
  if (n < 0 || static_cast<size_t>(n) > kAutoSearchReportLimit) __builtin_trap();
  for (const AUTO_SEARCH_ENTRY_T &e : AutoSearchListSnapshot()) {
    if (memchr(e.model_name, 0, sizeof e.model_name) == nullptr) __builtin_trap();
    char text[128];
    if (FormatAutoSearchRecord(e, text, sizeof text) < 0) __builtin_trap();
  }
  return 0;
}
