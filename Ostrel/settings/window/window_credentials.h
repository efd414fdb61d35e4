// The write button's first step in the video settings and night-mode windows: the administrator
// credentials prompt, whose answer starts the window's write once the user has typed them.
#pragma once

#include <QString>
#include <functional>

#include "settings/core/dialogs.h"

class QObject;

namespace ostrel::settings::window {

// The credentials prompt's answer as these two windows send it: the core's prompt hands an empty
// user name over as "null"; these windows send it empty.
Credentials TypedCredentials(const Credentials &fromPrompt);

// Opens the credentials prompt on `dialogs` and, when the user answers and `window` is still
// open, hands the typed credentials to `write`. A cancelled prompt or a closed window writes
// nothing; `write` itself refuses when a write is already under way.
void AskCredentialsThenWrite(Dialogs &dialogs, QObject *window,
                             std::function<void(const QString &user, const QString &password)> write);

}  // namespace ostrel::settings::window
