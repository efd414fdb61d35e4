// The settings-reply reader on hostile datagrams, and its value parsers on hostile texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/settings_reply.h"
#include "base/log.h"

#include "link/reply_frame.h"
#include "link/status_replies.h"

using namespace ostrel::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = [] {
    debugFilter = 0;
    return true;
  }();
  (void)quiet;
  if (auto r = ParseSettingsReply(data, size)) {
    // Every reply holds its type; a temperature block is whole or empty.
    if (r->values.count(kKeyMsgType) != 1) __builtin_trap();
    auto t = r->values.find("Temperaturerecords_d");
    if (t != r->values.end()) {
      const size_t n = std::get<std::vector<uint8_t>>(t->second).size();
      if (n != 0 && n != kTemperatureRecordsLen) __builtin_trap();
    }
  }
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (ScanDashIntegers(text, 6).size() > 6) __builtin_trap();
  ParseScheduleText(text);
  ParseWifiText(text);
  FormatCameraClock(text);
  return 0;
}
