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

// The next waiting alert that still exists comes up.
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
  box_ = new QMessageBox(window);
  box_->setIcon(IconFor(message));
  // Messages quote camera names and file names; none of it may be read as rich text.
  box_->setTextFormat(Qt::PlainText);
  box_->setText(message);
  box_->addButton(localized("ok"), QMessageBox::AcceptRole);
  box_->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  box_->setAttribute(Qt::WA_DeleteOnClose);
  // The alert is owned by its box, so it lives exactly as long as the sheet is up.
  setParent(box_);
  connect(box_, &QMessageBox::finished, this, &ErrorAlert::alertDidEnd);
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

void ErrorAlert::present() {
  if (g_shown) {
    g_waiting.push_back(this);
    return;
  }
  show();
}

void ErrorAlert::show() {
  g_shown = this;
  // An alert taken down with its window, never dismissed, lets the next one up all the same.
  connect(this, &QObject::destroyed, [] { ShowNext(); });
  // open() makes a dialog window-modal, and a window-modal alert without a window blocks
  // nothing: one without a window is shown application-modal instead, still without an event
  // loop of its own.
  if (window_)
    box_->open();
  else
    box_->show();
}

void ErrorAlert::alertDidEnd() {
  if (close_window_ && window_) window_->close();
  window_.clear();
  emit finished();
  if (g_shown == this) {
    g_shown.clear();
    ShowNext();
  }
}

}  // namespace ostrel::ui
