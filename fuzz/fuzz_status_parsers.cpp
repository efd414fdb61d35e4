// The shared model's status readers on hostile datagrams: online status, LAN search, SD-card file
// list, talk-back state and the play reply's versions, and the two record texts on their own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/status_replies.h"
#include "base/log.h"

#include "link/reply_frame.h"

using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = [] {
    debugFilter = 0;
    return true;
  }();
  (void)quiet;
  size_t found = 0;
  if (auto r = ParseOnlineStatusReply(data, size)) found += r->records.size();
  if (auto r = ParseAutoSearchReply(data, size)) found += r->records.size();
  if (auto r = ParseFileListReply(data, size)) found += r->entries.size();
  if (auto r = ParseAudioCommandReply(data, size)) found += r->states.size();
  if (auto r = ParsePlayReplyVersions(data, size)) found += r->camId.size();
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (auto r = ParseStatusRecord(text)) found += r->camId.size();
  if (auto r = ParseSearchRecord(text)) found += r->ip.size();
  // Nothing read can outnumber the bytes it was read from.
  if (found > 2 * size) __builtin_trap();
  return 0;
}
