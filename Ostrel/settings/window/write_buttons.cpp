#include "settings/window/write_buttons.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>

#include "ui/error_alert.h"
#include "ui/strings.h"

namespace ostrel::settings::window {

using ostrel::ui::localized;

WriteButtons::WriteButtons(QWidget *window) : QWidget(window), window_(window) {
  update_ = new QPushButton(localized("update"), this);
  cancel_ = new QPushButton(localized("cancel"), this);
  connect(update_, &QPushButton::clicked, this, &WriteButtons::updateClicked);
  connect(cancel_, &QPushButton::clicked, this, &WriteButtons::cancelClicked);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 0);
  progress_->setFixedSize(32, 32);
  progress_->setTextVisible(false);
  // Shown or not, the spinner keeps its room: it stands taller than the buttons, and a row that
  // grew with it would push the window's controls about when a write starts and ends.
  QSizePolicy kept = progress_->sizePolicy();
  kept.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(kept);
  progress_->hide();

  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(progress_);
  row->addStretch();
  row->addWidget(cancel_);
  row->addWidget(update_);
}

void WriteButtons::setPending(bool pending) {
  pending_ = pending;
  update_->setEnabled(!pending);
  cancel_->setEnabled(!pending);
  progress_->setVisible(pending);
}

void WriteButtons::showResult(const QString &text) {
  setPending(false);
  ostrel::ui::ErrorAlert::ShowErrorSheetForWindowClose(text, window_);
}

void ShowApplicationModal(QWidget *window) {
  window->setWindowModality(Qt::ApplicationModal);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace ostrel::settings::window
