// The beat of every settings poll: one tick a second while an exchange waits. It is a seam so the
// same exchange runs on a QTimer in the application and on ticks a test hands out one by one.
//
// Ticks arrive on the thread that started the ticker (the GUI thread). A tick may stop or restart
// its own ticker.
#pragma once

#include <functional>
#include <memory>

class QTimer;
class Settings;

namespace ostrel::settings {

class Ticker {
 public:
  virtual ~Ticker() = default;
  // Starts (or restarts, from a full interval) the repeating tick; replaces any earlier function.
  virtual void start(std::function<void()> tick) = 0;
  // No further tick until the next start.
  virtual void stop() = 0;
  virtual bool active() const = 0;
};

// The beat of the settings polls in milliseconds: ui::Timing's replyPoll as the settings give it
// ("settings_tick_ms", one second unless they say otherwise).
int SettingsTickMs();
int SettingsTickMs(const Settings &settings);

// A repeating QTimer on the GUI thread.
class TimerTicker : public Ticker {
 public:
  explicit TimerTicker(int intervalMs);
  // One tick each SettingsTickMs(), read when it is made.
  static std::unique_ptr<TimerTicker> settingsPoll();
  ~TimerTicker() override;
  void start(std::function<void()> tick) override;
  void stop() override;
  bool active() const override;
  int intervalMs() const;

 private:
  std::unique_ptr<QTimer> timer_;
  std::function<void()> tick_;
};

// Ticks when the test says so.
class ManualTicker : public Ticker {
 public:
  void start(std::function<void()> tick) override {
    tick_ = std::move(tick);
    active_ = true;
    ++starts_;
  }
  void stop() override {
    active_ = false;
    tick_ = nullptr;
  }
  bool active() const override { return active_; }
  // One tick, if the ticker runs.
  void tick() {
    if (active_ && tick_) {
      auto t = tick_;  // the tick may stop or restart the ticker
      t();
    }
  }
  // Up to `n` ticks; stops early once the ticker has stopped. Returns the ticks delivered.
  int tick(int n) {
    int done = 0;
    for (; done < n && active_; ++done) tick();
    return done;
  }
  // How often start() was called (a restart counts).
  int starts() const { return starts_; }

 private:
  std::function<void()> tick_;
  bool active_ = false;
  int starts_ = 0;
};

}  // namespace ostrel::settings
