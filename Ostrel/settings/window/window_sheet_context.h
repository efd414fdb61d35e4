// What a sheet of the camera settings window needs from the window: the window's one exchange
// (reads cancel a running read, anything asked during a write waits for it), the dialogs, the
// string table and the camera's request with the credentials the camera page logged in with.
// The sheets never own an exchange of their own, so a sheet's read and the page's writes can
// never overlap.
#pragma once

#include <QString>
#include <functional>
#include <string_view>

#include "settings/core/dialogs.h"
#include "settings/core/settings_exchange.h"
#include "settings/core/settings_link.h"

namespace ostrel::settings::xnv {

struct SheetContext {
  using Done = std::function<void(const ExchangeOutcome &)>;
  // Runs one exchange on the window's exchange; `isWrite` makes later requests wait for it.
  std::function<void(const ExchangeSpec &spec, bool isWrite, Done done)> run;
  Dialogs *dialogs = nullptr;
  std::function<QString(std::string_view key)> lookup;
  // A request of `builder` for this camera with the logged-in credentials.
  std::function<SettingsRequest(Builder builder, int subPage)> request;

  QString tr(std::string_view key) const { return lookup ? lookup(key) : QString::fromUtf8(key.data(), key.size()); }
  void alert(const QString &text) const {
    if (dialogs) dialogs->alert(text);
  }
};

}  // namespace ostrel::settings::xnv
