/*
 * step() turns one status snapshot into orders for the window. Waiting and the end reason come
 * from ReadUpgradeProgress, the bar changes only when the state or percentage changes, and state 4
 * marks the finish. The dialog's open() resets that reading, opens the window and starts the
 * ticker. Each tick copies the status block and applies one step, and polling stops on an end
 * reason, on finish or on dismissal.
 */
#include "settings/pages/upgrade_progress.h"

#include "ui/strings.h"
#include "settings/core/firmware_check.h"
#include "base/log.h"
#include "settings/core/value_tables.h"

namespace ostrel::pages {

namespace lk = ostrel::link;

UpgradeStep UpgradeProgress::step(const lk::UPGRADE_STATUS_T &status) {
  UpgradeStep s;
  // The tile's reading of the block decides when the upgrade ends and why.
  const settings::UpgradeProgressReading r =
      settings::ReadUpgradeProgress(status.failed != 0, status.status, status.percentage);
  // While waiting, nothing else is read and keepPolling stays true.
  if (r.waiting) {
    s.waiting = true;
    return s;
  }
  // Repeating identical snapshots do not redraw; a failed flag or negative percentage shows
  // nothing.
  if (status.failed == 0 && status.percentage >= 0 &&
      (status.status != lastState_ || status.percentage != lastPercentage_)) {
    lastState_ = status.status;
    lastPercentage_ = status.percentage;
    s.show = true;
    // Only the shown value is clamped, and the stored last percentage keeps the raw one.
    s.percentage = status.percentage > 100 ? 100 : status.percentage;
    s.progressKey = settings::upgradeProgressKey(status.status);
  }
  // An end reason stops polling before the finish check, yet the same step may still carry a bar
  // update.
  if (!r.endKey.isEmpty()) {
    s.endKey = r.endKey;
    s.keepPolling = false;
    return s;
  }
  if (status.status == 4) {
    // Finished: the window keeps its message and last percentage until the user dismisses it.
    s.finished = true;
    s.keepPolling = false;
  }
  return s;
}

UpgradeProgressDialog::UpgradeProgressDialog(settings::Dialogs &dialogs, Deps deps, QObject *parent)
    : QObject(parent), dialogs_(dialogs), deps_(std::move(deps)) {
  // The default snapshot copies the global status block.
  if (!deps_.snapshot) deps_.snapshot = [] { return lk::UPGRADE_STATUS_T(lk::gUpgradeStatus); };
  if (!deps_.ticker) deps_.ticker = std::make_unique<settings::TimerTicker>(kPollMs);
}

UpgradeProgressDialog::UpgradeProgressDialog(settings::Dialogs &dialogs, QObject *parent)
    : UpgradeProgressDialog(dialogs, Deps{}, parent) {}

UpgradeProgressDialog::~UpgradeProgressDialog() {
  // Stopping first keeps ticks from running on a destroyed object.
  deps_.ticker->stop();
  // The window's button must never reach a dialog that is gone.
  if (window_) window_->close();
}

QString UpgradeProgressDialog::tr_(std::string_view key) const {
  return deps_.lookup ? deps_.lookup(key) : ui::localized(key);
}

void UpgradeProgressDialog::open() {
  // Any earlier window is closed. The reset makes the first snapshot of the new upgrade always
  // count as a change.
  if (window_) window_->close();
  progress_.reset();
  dismissed_ = false;
  last_ = UpgradeStep{};
  last_.waiting = true;
  window_ = dialogs_.progress(tr_("trying..."), tr_("dismiss"), [this] {
    if (LogOn(LOG_UPGRADE)) print_log("Dismissed !\n");
    dismissed_ = true;
    deps_.ticker->stop();
    emit dismissedByUser();
  });
  // -1 keeps the bar busy until a percentage arrives.
  if (window_) window_->setPercentage(-1);
  deps_.ticker->start([this] { tick(); });
}

bool UpgradeProgressDialog::polling() const { return deps_.ticker->active(); }

void UpgradeProgressDialog::tick() {
  // Covers a tick already due after the dismiss button.
  if (dismissed_) {
    deps_.ticker->stop();
    return;
  }
  last_ = progress_.step(deps_.snapshot());
  if (window_ && last_.show) {
    window_->setPercentage(last_.percentage);
    if (!last_.progressKey.isEmpty())
      window_->setMessage(QStringLiteral("%1 (%2%)").arg(tr_(last_.progressKey.toStdString())).arg(last_.percentage));
  }
  // An end replaces any progress message of the same step with "failed", its reason and no bar.
  if (!last_.endKey.isEmpty() && window_) {
    window_->setMessage(tr_("failed"));
    window_->setInformativeText(tr_(last_.endKey.toStdString()));
    window_->hideBar();
  }
  // End or finish stops polling; the window stays until dismissed.
  if (!last_.keepPolling) deps_.ticker->stop();
}

}  // namespace ostrel::pages
