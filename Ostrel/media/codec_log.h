// FFmpeg's own complaints about damaged frames go through the media log's rate limit instead of
// straight to standard error, so a hostile stream cannot flood the console through the codecs.
#pragma once

namespace ostrel::media {

void RouteCodecLog();

}  // namespace ostrel::media
