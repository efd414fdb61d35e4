/*
 * Starts from the built-in Timing and overrides the two intervals the settings can name, each
 * checked by MillisecondsOr.
 */
#include "ui/timing.h"

#include <charconv>
#include <string>

#include "base/config.h"
#include "link/link_state.h"

namespace ostrel::ui {

namespace {

// `key`'s value when it is a whole number of milliseconds from `least` to 60000, else `built`.
Timing::ms MillisecondsOr(const Settings &settings, const char *key, long least, Timing::ms built) {
  const std::string text = settings.text(key);
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must parse: "1500" gives 1500 ms, while "1500ms" stops at "m" and "-5" falls
  // below least, so both keep built.
  if (ec == std::errc() && end == text.data() + text.size() && value >= least && value <= 60000)
    return Timing::ms(value);
  // An empty text falls back without a log line.
  if (!text.empty())
    link::print_log1("\n %s \"%s\" is not a number of milliseconds from %ld to 60000; %lld used\n", key, text.c_str(),
                     least, static_cast<long long>(built.count()));
  return built;
}

}  // namespace

Timing Timing::fromSettings(const Settings &settings) {
  Timing t;
  t.splashToWindow = MillisecondsOr(settings, "splash_ms", 1, t.splashToWindow);
  t.replyPoll = MillisecondsOr(settings, "settings_tick_ms", 10, t.replyPoll);
  return t;
}

}  // namespace ostrel::ui
