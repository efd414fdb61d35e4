/*
 * Sends the codec library's log messages of error severity or worse into the media log, formatted
 * one line at a time.
 */
#include "codec_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "media_log.h"

namespace ostrel::media {

namespace {

void CodecLine(void *avcl, int level, const char *fmt, va_list args) {
  // A higher level is less severe, so warnings and informational lines are dropped.
  if (level > AV_LOG_ERROR) return;
  char line[256];
  int prefix = 1;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
  MEDIA_BAD_INPUT("%s", line);
}

}  // namespace

void RouteCodecLog() {
  static std::once_flag once;
  // Repeated calls install the callback only once.
  std::call_once(once, [] { av_log_set_callback(CodecLine); });
}

}  // namespace ostrel::media
