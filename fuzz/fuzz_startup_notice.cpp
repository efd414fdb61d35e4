// Camera start-up notices, any bytes from any sender: a notice is passed on or dropped, never read
// past its end, and a notice carrying a password never joins the LAN list.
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
    nic_info[0].ip_addr = inet_addr("10.9.0.1");
    nic_info[0].netmask = inet_addr("255.255.255.0");
    nic_info[0].subnet = inet_addr("10.9.0.0");
    nic_count.store(1);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  CleanAutoSearchList();
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = (data[0] & 1) ? inet_addr("10.9.1.2") : inet_addr("10.9.0.2");
  from.sin_port = htons(11109);
  std::vector<uint8_t> notice(data + 1, data + size);
  const uint16_t len = static_cast<uint16_t>(notice.size() > 65535 ? 65535 : notice.size());
  const int rv = ProcessIPCamStartupNotify(notice.empty() ? nullptr : notice.data(), len, &from);
  if (rv > 0 || rv < -4) __builtin_trap();
  AUTO_SEARCH_FORMAT_T a{};
  if (auto_search_answer_read(notice.data(), len, &a) == 0) {
    if (a.model_name[sizeof a.model_name - 1] != '\0') __builtin_trap();
    if (a.op == kAutoSearchOpPasswordNotice && AutoSearchListSize() != 0) __builtin_trap();
  }
  return 0;
}
