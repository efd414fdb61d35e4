// What the settings panel and windows ask of the user: one-button alerts, ok/cancel questions, the
// administrator credentials prompt, the Wi-Fi key prompt and the upgrade progress window. Every
// call returns at once; the answer arrives through the callback, on the GUI thread, once the user
// has answered (no nested event loop anywhere). Texts passed in are already looked up in the
// string table; texts that came from a camera or the user are shown as plain text.
//
// Credentials typed here live in memory only: they are never written to a file or a log line
// (logs show "***"), and password fields are masked.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace ostrel::settings {

// Administrator credentials as the requests carry them.
struct Credentials {
  QString user;
  QString password;

  // The prompt's fields as the camera must get them: an empty user name travels as the text
  // "null"; the password goes as typed, empty or not.
  static Credentials fromFields(const QString &userField, const QString &passwordField) {
    return Credentials{userField.isEmpty() ? QStringLiteral("null") : userField, passwordField};
  }
  // What a log line shows of them.
  static constexpr const char *kLogText = "***";
};

// A question with two buttons. An empty `cancelLabel` leaves one button.
struct Question {
  QString message;
  QString informative;
  QString okLabel;      // the default button
  QString cancelLabel;  // the alternate button
};

// The running upgrade progress window: a message, an informative text and a 0-100 bar.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void setMessage(const QString &text) = 0;
  virtual void setInformativeText(const QString &text) = 0;
  // 0-100 makes the bar determinate; a negative value makes it busy (indeterminate).
  virtual void setPercentage(int percent) = 0;
  virtual void hideBar() = 0;
  // Closes the window without calling its dismiss callback.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // One "ok" button. `done` (may be empty) runs after the user dismissed it.
  virtual void alert(const QString &text, std::function<void()> done = {}) = 0;
  // done(true) for the ok button, done(false) for cancel or a closed window.
  virtual void confirm(const Question &question, std::function<void(bool ok)> done) = 0;
  // The administrator credentials prompt (`message` above a user-name field and a masked
  // password field, "ok" and "cancel"). nullopt when the user cancelled; otherwise the fields
  // after Credentials::fromFields.
  virtual void credentials(const QString &message, std::function<void(std::optional<Credentials>)> done) = 0;
  // A masked key field under `message`, "ok" and "cancel". nullopt when cancelled; the key as
  // typed (possibly empty) otherwise.
  virtual void keyPrompt(const QString &message, std::function<void(std::optional<QString> key)> done) = 0;
  // Opens a progress window with `message`, one button `buttonLabel` and a busy bar. `dismissed`
  // runs when the user presses the button (the window then closes).
  virtual std::shared_ptr<ProgressWindow> progress(const QString &message, const QString &buttonLabel,
                                                   std::function<void()> dismissed) = 0;
};

// The application's dialogs: application-modal message boxes and dialogs over `parent` (may be
// null), shown without a nested event loop, deleted when closed. Button texts "ok" and "cancel"
// are looked up in the string table.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget *parent = nullptr);
  ~QtDialogs() override;

  void alert(const QString &text, std::function<void()> done = {}) override;
  void confirm(const Question &question, std::function<void(bool ok)> done) override;
  void credentials(const QString &message, std::function<void(std::optional<Credentials>)> done) override;
  void keyPrompt(const QString &message, std::function<void(std::optional<QString> key)> done) override;
  std::shared_ptr<ProgressWindow> progress(const QString &message, const QString &buttonLabel,
                                           std::function<void()> dismissed) override;

  // The dialog opened last while it is still open (tests answer it), else null.
  QWidget *currentDialog() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace ostrel::settings
