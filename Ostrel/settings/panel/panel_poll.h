// The panel's one poll: at most one runs at a time, started by the tab that asks the camera
// something and stopped by every tab change. The ticker is a seam: a timer in the application,
// manual ticks in tests.
#pragma once

#include <functional>
#include <memory>

#include "settings/core/ticker.h"

namespace ostrel::panel {

// The panel's poll ticks with the settings core's tickers.
using settings::ManualTicker;
using settings::Ticker;
using settings::TimerTicker;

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
