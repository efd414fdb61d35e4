/*
 * Implements the ticker seam with a QTimer, and keeps to a single poll: start always stops the
 * current ticker before starting again. stop hides the spinner only when a poll was actually
 * active.
 */
#include "settings_panel/PanelPoll.h"

#include <QTimer>

namespace ostrel::panel {

TimerTicker::TimerTicker(int intervalMs) : timer_(std::make_unique<QTimer>()) {
  timer_->setInterval(intervalMs);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    // Copies the callback before calling it, so a tick that stops the poll and clears tick_ still
    // finishes its own call.
    if (auto t = tick_) t();
  });
}
TimerTicker::~TimerTicker() = default;

void TimerTicker::start(std::function<void()> tick) {
  tick_ = std::move(tick);
  timer_->start();
}
void TimerTicker::stop() {
  timer_->stop();
  tick_ = nullptr;
}
bool TimerTicker::active() const { return timer_->isActive(); }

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
