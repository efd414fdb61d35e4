// Engine datagrams as the viewer's link takes them: the frame check the receive thread applies
// to every datagram, then the GUI thread's apply with a wait registered for each reply type that
// ends one. Whatever arrives, the link's records keep their texts terminated, statuses stay
// within their bytes and every wait ends at most once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/engine_reply.h"
#include "link/link_state.h"
#include "link/reply_apply.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"
#include "base/log.h"

namespace {
const bool kQuiet = [] {
  debugFilter = 0;
  debugLevel = 0;
  return freopen("/dev/null", "w", stdout) != nullptr;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace ostrel::link;
  (void)kQuiet;
  ResetLinkState();
  ResetSettingsBlocks();
  ResetWaits();
  for (int ch = 0; ch < kLiveChannels; ++ch) gConnectionStatus_ipad[ch] = kStatusConnecting;
  std::span<const uint8_t> datagram(data, size);

  EngineReply reply;
  ReplyDrop why = CheckReply(datagram, &reply);
  if (why == ReplyDrop::kNone) {
    if (reply.frame.size() > size || reply.frame.size() < 6) abort();
    EngineTlvWalk walk(reply);
    EngineTlv tlv;
    size_t walked = 0;
    while (walk.next(&tlv)) {
      if (tlv.value.data() < data || tlv.value.data() + tlv.value.size() > data + size) abort();
      walked += 2 + tlv.value.size();
    }
    if (walked > size) abort();
  }

  int ended[kLiveChannels] = {};
  for (int ch = 0; ch < kLiveChannels; ++ch) {
    InternalSignalReceiver({4, 12, 14, 44, 46, 81}, ch, [&ended, ch](int value) {
      if (value < -(10 + 255) || value > 1) abort();
      ++ended[ch];
    });
  }
  bool applied = ApplyReply(datagram);
  if (applied && why != ReplyDrop::kNone) abort();  // a dropped datagram is never applied
  for (int ch = 0; ch < kLiveChannels; ++ch) {
    if (ended[ch] > 1) abort();
  }
  for (const IPC_CHANNEL_SETTINGS_T &rec : gIPCSettings_ipad) {
    if (strnlen(rec.var39, sizeof rec.var39) >= sizeof rec.var39) abort();
  }
  if (!applied) {
    for (int ch = 0; ch < kLiveChannels; ++ch) {
      if (gConnectionStatus_ipad[ch] != kStatusConnecting || ended[ch] != 0) abort();
    }
  }
  ResetWaits();
  return 0;
}
