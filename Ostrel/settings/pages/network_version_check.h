// "check now for update" on the upgrade page: the camera's firmware against the HTTP catalogue,
// the new-firmware question, the credential probe, and then the upgrade from the catalogue's
// download address with its progress window, as the live tile does it.
//
// Every answer arrives through a callback on the GUI thread; nothing waits.
#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/core/dialogs.h"
#include "settings/core/firmware_catalog_matcher.h"
#include "settings/pages/network_loaders.h"

namespace ostrel::pages {

// What the check decided, before any window opens.
struct VersionCheckDecision {
  enum class Show { Nothing, Latest, Question };
  Show show = Show::Nothing;
  uint32_t latestVersion = 0;
  QVariantMap product;
  QString why;  // the log line of a silent end
};
// `camera`: nothing when the camera has no record.
VersionCheckDecision decideVersionCheck(const std::optional<settings::FirmwareCameraFacts> &camera,
                                        const QVariantMap &jsonCatalogue,
                                        const QMap<QString, QString> &clientModelMapping);

// The question's informative text: "%@ %@ v%d %@".
QString newFirmwareText(const QString &camID, uint32_t version, const Lookup &lookup);

// The product's download address when the upgrade may send it: an http or https address whose
// UTF-8 form fits the admin block's room (95 bytes and the terminating zero). Nothing otherwise.
inline constexpr int kFirmwareUrlBytes = 95;
std::optional<std::string> firmwareUrlOf(const QVariantMap &product);

class VersionCheckFlow {
 public:
  struct Deps {
    settings::Dialogs *dialogs = nullptr;  // required
    Lookup lookup;                          // the string table by default
    std::function<std::optional<settings::FirmwareCameraFacts>()> camera;
    std::function<QVariantMap()> jsonCatalogue;
    std::function<QMap<QString, QString>()> clientModelMapping;
    // Sends the credential probe (the push-alarm read, 138/139) and calls `accepted` with its
    // reply when the camera answered with code 0; a refusal or time-out shows its own message.
    std::function<void(std::function<void(const QVariantMap &reply)> accepted)> probe;
    // Sends the upgrade request from the admin block (request 25, download-address variant).
    std::function<int()> sendAddressUpgrade;
    // Opens the progress window of the upgrade just sent.
    std::function<void()> openProgress;
  };

  explicit VersionCheckFlow(Deps deps);

  // The check button.
  void check();
  // The question's answer (public for the tests' scripted dialogs).
  void answered(bool yes);
  // The probe's accepted reply.
  void probeAccepted(const QVariantMap &reply);

  const VersionCheckDecision &decision() const { return decision_; }

 private:
  QString tr_(std::string_view key) const;

  Deps deps_;
  VersionCheckDecision decision_;
};

}  // namespace ostrel::pages
