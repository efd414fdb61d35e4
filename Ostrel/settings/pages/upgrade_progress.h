// The firmware upgrade's progress window, shared by the panel, the settings window and the tile:
// a pure reading of one upgrade-status snapshot (step) and the window it drives, polled every 2 s
// by a ticker on the GUI thread. Nothing here starts a thread: the engine link's receive thread
// writes the status block, and each tick copies it before reading.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "link/settings_blocks.h"
#include "settings/core/dialogs.h"
#include "settings/core/ticker.h"
#include "settings/pages/network_loaders.h"

namespace ostrel::pages {

// What one look at the status block asks of the window.
struct UpgradeStep {
  bool waiting = false;     // nothing reported yet: the window keeps "trying..."
  bool show = false;        // state or percentage changed: set the bar (and the message for 1..4)
  int percentage = -1;      // the bar's value when `show`; negative keeps the bar busy
  QString progressKey;      // "downloading", "erasing Flash", "writing Flash", "finished": "%@ (%d%%)"
  bool finished = false;    // state 4: the window stays with its message until dismissed
  QString endKey;           // the reason that ends the upgrade: message "failed", this as its text
  bool keepPolling = true;
};

class UpgradeProgress {
 public:
  // One snapshot of the status block.
  UpgradeStep step(const link::UPGRADE_STATUS_T &status);
  // Back to "nothing shown yet", for the next upgrade.
  void reset() { lastState_ = lastPercentage_ = -1; }

 private:
  int32_t lastState_ = -1;
  int32_t lastPercentage_ = -1;
};

// The progress window of one running upgrade.
class UpgradeProgressDialog : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPollMs = 2000;

  struct Deps {
    std::function<link::UPGRADE_STATUS_T()> snapshot;  // a copy of the status block by default
    std::unique_ptr<settings::Ticker> ticker;          // a 2 s timer by default
    Lookup lookup;                                     // the string table by default
  };

  UpgradeProgressDialog(settings::Dialogs &dialogs, Deps deps, QObject *parent = nullptr);
  explicit UpgradeProgressDialog(settings::Dialogs &dialogs, QObject *parent = nullptr);
  ~UpgradeProgressDialog() override;

  // Opens the window ("trying...", "dismiss", a busy bar) and starts polling.
  void open();
  // One poll (the ticker calls it).
  void tick();

  bool polling() const;
  bool dismissed() const { return dismissed_; }
  const UpgradeStep &lastStep() const { return last_; }
  settings::ProgressWindow *window() const { return window_.get(); }

 signals:
  void dismissedByUser();

 private:
  QString tr_(std::string_view key) const;

  settings::Dialogs &dialogs_;
  Deps deps_;
  UpgradeProgress progress_;
  UpgradeStep last_;
  std::shared_ptr<settings::ProgressWindow> window_;
  bool dismissed_ = false;
};

}  // namespace ostrel::pages
