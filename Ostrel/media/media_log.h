// How the media pipeline reports. Lines go through the engine logger: errors under LOG_ERR,
// progress under LOG_PLAYBACK. Lines caused by what a camera or a file sends pass a rate limit
// keyed by their call site, so a hostile stream cannot flood the log.
#pragma once

#include "base/log.h"

#define MEDIA_ERR(...)                      \
  do {                                      \
    if (LogOn(LOG_ERR)) print_log(__VA_ARGS__); \
  } while (0)

#define MEDIA_INFO(...)                          \
  do {                                           \
    if (LogOn(LOG_PLAYBACK)) print_log(__VA_ARGS__); \
  } while (0)

// For lines driven by input bytes: at most a few per second per call site.
#define MEDIA_BAD_INPUT(...)                                              \
  do {                                                                    \
    static const char media_site_key_ = 0;                                \
    if (LogOn(LOG_ERR) && LogRateLimit(&media_site_key_)) print_log(__VA_ARGS__); \
  } while (0)

// Progress lines a timer may hit on every tick (waiting for the buffer, for a key frame).
#define MEDIA_INFO_LIMITED(...)                                                     \
  do {                                                                              \
    static const char media_site_key_ = 0;                                          \
    if (LogOn(LOG_PLAYBACK) && LogRateLimit(&media_site_key_, 1)) print_log(__VA_ARGS__); \
  } while (0)
