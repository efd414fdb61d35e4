// The panel's one poll: at most one runs at a time, started by the tab that asks the camera
// something and stopped by every tab change. The ticker is a seam: a timer in the application,
// manual ticks in tests.
#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace ostrel::panel {

class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual void start(std::function<void()> tick) = 0;
  virtual void stop() = 0;
  virtual bool active() const = 0;
};

// Ticks from a repeating timer on the GUI thread.
class TimerTicker : public Ticker {
 public:
  explicit TimerTicker(int intervalMs);
  ~TimerTicker() override;
  void start(std::function<void()> tick) override;
  void stop() override;
  bool active() const override;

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
  }
  void stop() override {
    active_ = false;
    tick_ = nullptr;
  }
  bool active() const override { return active_; }
  // One tick, if a poll runs.
  void tick() {
    if (active_ && tick_) {
      auto t = tick_;  // the tick may stop or restart the poll
      t();
    }
  }

 private:
  std::function<void()> tick_;
  bool active_ = false;
};

class PanelPoll {
 public:
  // `hideSpinner` runs when a poll that is still active is stopped.
  PanelPoll(std::unique_ptr<Ticker> ticker, std::function<void()> hideSpinner);
  // Replaces any running poll.
  void start(std::function<void()> tick);
  // Ends the running poll and hides the spinner; with no poll running it changes nothing.
  void stop();
  bool active() const { return ticker_->active(); }
  Ticker &ticker() { return *ticker_; }

 private:
  std::unique_ptr<Ticker> ticker_;
  std::function<void()> hideSpinner_;
};

}  // namespace ostrel::panel
