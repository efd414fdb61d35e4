/*
 * Wraps a ticker so that starting always stops the previous poll first, and stopping hides the
 * spinner only when a poll was running.
 */
#include "settings/panel/panel_poll.h"

namespace ostrel::panel {

PanelPoll::PanelPoll(std::unique_ptr<Ticker> ticker, std::function<void()> hideSpinner)
    : ticker_(std::move(ticker)), hideSpinner_(std::move(hideSpinner)) {}

void PanelPoll::start(std::function<void()> tick) {
  ticker_->stop();
  ticker_->start(std::move(tick));
}

void PanelPoll::stop() {
  if (!ticker_->active()) return;
  if (hideSpinner_) hideSpinner_();
  ticker_->stop();
}

}  // namespace ostrel::panel
