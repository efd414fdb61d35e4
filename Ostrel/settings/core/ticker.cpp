/*
 * Runs the settings ticks on a QTimer whose interval comes from the replyPoll duration in the
 * settings, read once when the ticker is made.
 */
#include "settings/core/ticker.h"

#include <QTimer>

#include "base/config.h"
#include "ui/timing.h"

namespace ostrel::settings {

int SettingsTickMs(const Settings &settings) {
  return static_cast<int>(ui::Timing::fromSettings(settings).replyPoll.count());
}

int SettingsTickMs() { return SettingsTickMs(CurrentSettings()); }

std::unique_ptr<TimerTicker> TimerTicker::settingsPoll() { return std::make_unique<TimerTicker>(SettingsTickMs()); }

TimerTicker::TimerTicker(int intervalMs) : timer_(std::make_unique<QTimer>()) {
  timer_->setInterval(intervalMs);
  // The lambda captures `this`, and the timer it is connected to is owned by the ticker, so the
  // connection ends with the ticker.
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    // A copy: the tick may stop the ticker and so drop the function it runs in.
    if (auto t = tick_) t();
  });
}

TimerTicker::~TimerTicker() = default;

void TimerTicker::start(std::function<void()> tick) {
  tick_ = std::move(tick);
  timer_->start();
}

// Dropping the function after stopping keeps a stopped ticker from holding what the function
// captured.
void TimerTicker::stop() {
  timer_->stop();
  tick_ = nullptr;
}

bool TimerTicker::active() const { return timer_->isActive(); }

int TimerTicker::intervalMs() const { return timer_->interval(); }

}  // namespace ostrel::settings
