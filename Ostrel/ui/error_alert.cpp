#include "ui/error_alert.h"

#include <QPushButton>
#include <QRegularExpression>
#include <deque>

#include "ui/strings.h"

namespace ostrel::ui {

namespace {

// The alert on screen and those waiting behind it, oldest first. An alert whose window went away
// while it waited is gone from here too (its box was a child of that window).
QPointer<ErrorAlert> g_shown;
std::deque<QPointer<ErrorAlert>> g_waiting;

// The keys of the texts that report a success (or that all is well, as the firmware check's).
constexpr const char *kSuccessKeys[] = {"delete file success",
                                        "export done",
                                        "addSuccess",
                                        "update settings success",
                                        "set night mode settings success",
                                        "you are using the latest firmware version",
                                        "mountsuccess",
                                        "loginsuccess"};

// The next waiting alert that still exists comes up; show() skips one already answered.
void ShowNext() {
  while (!g_shown && !g_waiting.empty()) {
    QPointer<ErrorAlert> next = g_waiting.front();
    g_waiting.pop_front();
    if (next) next->show();
  }
}

}  // namespace

bool ErrorAlert::IsSuccessText(const QString &message) {
  // A success may come with advice after it, a paragraph of its own ("please reboot the camera"):
  // the first paragraph says what happened.
  const QString text = message.section(QStringLiteral("\n\n"), 0, 0);
  for (const char *key : kSuccessKeys) {
    const QString shown = localized(key);
    if (shown == text) return true;
    // A text with a place for a name ("%1", "%@") matches with anything in that place.
    static const QRegularExpression place(QStringLiteral("%1|%@"));
    if (!shown.contains(place)) continue;
    QStringList parts = shown.split(place);
    for (QString &p : parts) p = QRegularExpression::escape(p);
    if (QRegularExpression(QStringLiteral("\\A") + parts.join(QStringLiteral(".*")) + QStringLiteral("\\z"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(text)
            .hasMatch())
      return true;
  }
  return false;
}

QMessageBox::Icon ErrorAlert::IconFor(const QString &text) {
  return IsSuccessText(text) ? QMessageBox::Information : QMessageBox::Warning;
}

ErrorAlert::ErrorAlert(const QString &message, QWidget *window, bool closeWindow)
    : window_(window), close_window_(closeWindow) {
  auto *box = new QMessageBox(window);
  box->setIcon(IconFor(message));
  // Messages quote camera names and file names; none of it may be read as rich text.
  box->setTextFormat(Qt::PlainText);
  box->setText(message);
  box->addButton(localized("ok"), QMessageBox::AcceptRole);
  box->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = box;
  // The alert is owned by its box, so it lives exactly as long as the sheet is up.
  setParent(dialog_);
  connect(dialog_, &QDialog::finished, this, &ErrorAlert::alertDidEnd);
}

ErrorAlert::ErrorAlert(QDialog *dialog) : window_(dialog->parentWidget()), dialog_(dialog) {
  dialog_->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
  dialog_->setAttribute(Qt::WA_DeleteOnClose);
  setParent(dialog_);
  // Queued: the line moves on only once whoever asked has handled the answer, so a next step it
  // puts first in line (Turn::kNext) comes before the alerts already waiting.
  connect(dialog_, &QDialog::finished, this, &ErrorAlert::alertDidEnd, Qt::QueuedConnection);
}

ErrorAlert *ErrorAlert::ShowErrorSheet(const QString &message, QWidget *window) {
  auto *alert = new ErrorAlert(message, window, false);
  alert->present();
  return alert;
}

ErrorAlert *ErrorAlert::ShowErrorSheetForWindowClose(const QString &message, QWidget *window) {
  auto *alert = new ErrorAlert(message, window, true);
  alert->present();
  return alert;
}

ErrorAlert *ErrorAlert::ForDialog(QDialog *dialog) { return new ErrorAlert(dialog); }

void ErrorAlert::present(Turn turn) {
  if (g_shown) {
    if (turn == Turn::kNext)
      g_waiting.push_front(this);
    else
      g_waiting.push_back(this);
    return;
  }
  show();
}

void ErrorAlert::show() {
  if (ended_) return;
  g_shown = this;
  // An alert taken down with its window, never dismissed, lets the next one up all the same.
  connect(this, &QObject::destroyed, [] { ShowNext(); });
  // open() makes a dialog window-modal, and a window-modal alert without a window blocks
  // nothing: one without a window is shown application-modal instead, still without an event
  // loop of its own.
  if (window_)
    dialog_->open();
  else
    dialog_->show();
  emit shown();
}

void ErrorAlert::alertDidEnd() {
  ended_ = true;
  if (close_window_ && window_) window_->close();
  window_.clear();
  emit finished();
  if (g_shown == this) {
    g_shown.clear();
    ShowNext();
  }
}

}  // namespace ostrel::ui
