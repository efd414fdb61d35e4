#include "settings/window/window_credentials.h"

#include <QObject>
#include <QPointer>
#include <optional>
#include <utility>

#include "ui/strings.h"

namespace ostrel::settings::window {

Credentials TypedCredentials(const Credentials &c) {
  return Credentials{c.user == QLatin1String("null") ? QString() : c.user, c.password};
}

void AskCredentialsThenWrite(Dialogs &dialogs, QObject *window,
                             std::function<void(const QString &user, const QString &password)> write) {
  QPointer<QObject> alive(window);
  // The prompt says what it asks for, as the settings window's and the panel's do.
  dialogs.credentials(ui::localized("please enter your administrator username and password"), [alive, write = std::move(write)](std::optional<Credentials> c) {
    if (!alive || !c) return;
    const Credentials typed = TypedCredentials(*c);
    write(typed.user, typed.password);
  });
}

}  // namespace ostrel::settings::window
