/*
 * Turns the camera's record and the firmware catalogues into one of three outcomes: nothing (only
 * logged), a "latest firmware" alert, or a yes/cancel question. A yes runs the probe. An accepted
 * probe writes the product's download address into the admin block, sends the address upgrade and
 * opens the progress window. `check` must run first, because `answered` and `probeAccepted` read
 * the `decision_` it stores.
 */
#include "settings/pages/network_version_check.h"

#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "base/log.h"
#include "settings/pages/network_applies.h"

namespace ostrel::pages {

namespace st = ostrel::settings;

VersionCheckDecision decideVersionCheck(const std::optional<st::FirmwareCameraFacts> &camera,
                                        const QVariantMap &jsonCatalogue,
                                        const QMap<QString, QString> &clientModelMapping) {
  VersionCheckDecision d;
  // Without a camera record, `show` keeps its default and only the reason is set.
  if (!camera) {
    d.why = QStringLiteral("no record of the camera");
    return d;
  }
  const st::FirmwareMatch m = st::FirmwareCatalogMatcher::check(*camera, jsonCatalogue, clientModelMapping);
  d.latestVersion = m.latestVersion;
  d.product = m.product;
  switch (m.verdict) {
    case st::FirmwareVerdict::NoCheck:
      // The matcher's own reason wins, and this generic one is used only when it gives none.
      d.why = m.why.isEmpty() ? QStringLiteral("no catalogue or no download support") : m.why;
      break;
    case st::FirmwareVerdict::Offer: d.show = VersionCheckDecision::Show::Question; break;
    // Applicable but not newer says so too: the user pressed a button and gets an answer.
    case st::FirmwareVerdict::Latest:
    case st::FirmwareVerdict::NotApplicable: d.show = VersionCheckDecision::Show::Latest; break;
  }
  return d;
}

// With camID "C1" and version 42, this gives "C1 <new-firmware text> v42 <upgrade question>"; the
// first `arg` fills both %1 and %2.
QString newFirmwareText(const QString &camID, uint32_t version, const Lookup &lookup) {
  return QStringLiteral("%1 %2 v%3 %4")
      .arg(camID, lookupOrKey(lookup, "camera has new firmware"))
      .arg(version)
      .arg(lookupOrKey(lookup, "available.Upgrade it now?"));
}

std::optional<std::string> firmwareUrlOf(const QVariantMap &product) {
  const QVariant v = product.value(QStringLiteral("url"));
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  const QString url = v.toString();
  if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    return std::nullopt;
  std::string bytes = url.toStdString();
  if (bytes.size() > size_t(kFirmwareUrlBytes) || bytes.find('\0') != std::string::npos) return std::nullopt;
  return bytes;
}

VersionCheckFlow::VersionCheckFlow(Deps deps) : deps_(std::move(deps)) {}

QString VersionCheckFlow::tr_(std::string_view key) const {
  // Without an injected lookup, the application's localized strings are used.
  return deps_.lookup ? deps_.lookup(key) : ui::localized(key);
}

void VersionCheckFlow::check() {
  // A missing dependency acts as no camera, an empty catalogue or an empty mapping.
  std::optional<st::FirmwareCameraFacts> cam = deps_.camera ? deps_.camera() : std::nullopt;
  decision_ = decideVersionCheck(cam, deps_.jsonCatalogue ? deps_.jsonCatalogue() : QVariantMap(),
                                 deps_.clientModelMapping ? deps_.clientModelMapping() : QMap<QString, QString>());
  switch (decision_.show) {
    case VersionCheckDecision::Show::Nothing:
      if (LogOn(LOG_UPGRADE)) print_log("\n firmware check: %s\n", decision_.why.toUtf8().constData());
      return;
    case VersionCheckDecision::Show::Latest:
      deps_.dialogs->alert(tr_("you are using the latest firmware version"));
      return;
    case VersionCheckDecision::Show::Question: {
      st::Question q;
      q.message = tr_("new firmware available");
      q.informative = newFirmwareText(cam ? cam->camID : QString(), decision_.latestVersion,
                                      [this](std::string_view k) { return tr_(k); });
      q.okLabel = tr_("yes");
      q.cancelLabel = tr_("cancel");
      // The callback captures `this`, so the flow must outlive the open question.
      deps_.dialogs->confirm(q, [this](bool yes) { answered(yes); });
      return;
    }
  }
}

void VersionCheckFlow::answered(bool yes) {
  // Cancel, or having no probe, ends the flow with no message.
  if (!yes || !deps_.probe) return;
  deps_.probe([this](const QVariantMap &reply) { probeAccepted(reply); });
}

void VersionCheckFlow::probeAccepted(const QVariantMap &reply) {
  // A non-zero response code also ends the flow silently.
  if (replyInt(reply, "responseCode_i") != 0) return;
  std::optional<std::string> url = firmwareUrlOf(decision_.product);
  if (!url) {
    if (LogOn(LOG_UPGRADE)) print_log("\n firmware check: the catalogue's address cannot be sent\n");
    deps_.dialogs->alert(tr_("failed"));
    return;
  }
  AdminPatch patch;
  patch.firmwareUrl = *url;
  // The address goes into the shared admin block before the send, since the address upgrade sends
  // from that block.
  patch.applyTo(link::gOtherSettings_admin);
  if (deps_.sendAddressUpgrade) deps_.sendAddressUpgrade();
  if (deps_.openProgress) deps_.openProgress();
}

}  // namespace ostrel::pages
