// The bottom row that the video settings and night-mode windows share: a spinner on the left,
// "cancel" and "update" on the right. While a write is pending both buttons are disabled and the
// spinner turns; the write's answer ends the pending state and goes on a one-button sheet that
// closes the window when dismissed.
#pragma once

#include <QString>
#include <QWidget>

class QProgressBar;
class QPushButton;

namespace ostrel::settings::window {

class WriteButtons : public QWidget {
  Q_OBJECT

 public:
  // `window` is the window the row stands in: the result sheet goes on it and closes it.
  explicit WriteButtons(QWidget *window);

  QPushButton *updateButton() const { return update_; }
  QPushButton *cancelButton() const { return cancel_; }
  QProgressBar *progressIndicator() const { return progress_; }

  bool pending() const { return pending_; }
  void setPending(bool pending);
  // Ends the pending state and shows `text` on a sheet over the window, closing the window once
  // the user has dismissed it.
  void showResult(const QString &text);

 signals:
  void updateClicked();
  void cancelClicked();

 private:
  QWidget *window_;
  QPushButton *update_ = nullptr;
  QPushButton *cancel_ = nullptr;
  QProgressBar *progress_ = nullptr;
  bool pending_ = false;
};

// Shows `window` application-modal without an event loop of its own, raised and active.
void ShowApplicationModal(QWidget *window);

}  // namespace ostrel::settings::window
