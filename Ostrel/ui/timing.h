// Every interval of the application shell in one place, so tests run the same code with the
// clock scaled down instead of waiting for it.
#pragma once

#include <chrono>

class Settings;

namespace ostrel::ui {

struct Timing {
  using ms = std::chrono::milliseconds;

  // Launch: the splash stays this long after the event loop has started.
  ms splashToWindow{2500};
  // The model-ID query and the supported-types chain start this long after start-up.
  ms firstQueries{500};
  // The wall restarts its restored tiles this long after it has read them back.
  ms wallRecover{4000};
  // LAN-search check.
  ms autoSearchCheck{10000};
  // Settings-reply polls of the panel and the windows: the beat of every settings exchange.
  ms replyPoll{1000};

  // Firmware catalogues: first fetch, the next after a failed one, the next after a good one,
  // and how long one fetch may take in all.
  ms catalogueFirstFetch{1000};
  ms catalogueRetry{60000};
  ms catalogueRefresh{86400000};
  ms catalogueTimeout{30000};
  // How long an invalid JSON catalogue keeps its dictionary empty.
  ms catalogueInvalidHold{86400000};
  // Skipped upgrades are offered again after this.
  ms skipFwUpgrade{86400000};

  // Empty recording and snapshot folders are removed at start and then this often.
  ms storageCleanup{86400000};

  // The intervals as built, with those the settings name taken from them: "splash_ms" for
  // splashToWindow and "settings_tick_ms" for replyPoll. A value that is not a whole number of
  // milliseconds in its range (1 to 60000; 10 to 60000 for the tick) is logged and the built-in
  // one kept.
  static Timing fromSettings(const Settings &settings);

  // The same intervals divided by `divisor` (at least 1 ms each), for tests.
  constexpr Timing scaledDown(long divisor) const {
    Timing t = *this;
    for (ms Timing::*m : kAll) {
      long long v = (this->*m).count() / (divisor > 0 ? divisor : 1);
      t.*m = ms(v > 0 ? v : 1);
    }
    return t;
  }

 private:
  static constexpr ms Timing::*kAll[] = {
      &Timing::splashToWindow,      &Timing::firstQueries,    &Timing::wallRecover,
      &Timing::autoSearchCheck,     &Timing::replyPoll,       &Timing::catalogueFirstFetch,
      &Timing::catalogueRetry,      &Timing::catalogueRefresh, &Timing::catalogueTimeout,
      &Timing::catalogueInvalidHold, &Timing::skipFwUpgrade,   &Timing::storageCleanup,
  };
};

}  // namespace ostrel::ui
