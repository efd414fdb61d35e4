// How the wall, its tiles and their video views report: through the engine logger, errors under
// LOG_ERR and progress under LOG_PLAYBACK, like the rest of the media road.
#pragma once

#include "base/log.h"

#define VIEW_ERR(...)                           \
  do {                                          \
    if (LogOn(LOG_ERR)) print_log(__VA_ARGS__); \
  } while (0)

#define VIEW_INFO(...)                               \
  do {                                               \
    if (LogOn(LOG_PLAYBACK)) print_log(__VA_ARGS__); \
  } while (0)
