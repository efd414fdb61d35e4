#include "settings/window/window_camera_update.h"

#include <memory>

#include "settings/core/utf8_limit_validator.h"
#include "settings/pages/network_loaders.h"

namespace ostrel::settings::xnv {

namespace {

bool tooLong(const QString &text, int room) { return Utf8LimitValidator::utf8Size(text) > room; }

}  // namespace

bool zoneChanges(const CameraUpdateInput &in) {
  if (!in.zoneLoaded) return false;  // flag and range unknown: the zone is not written blind
  if (in.selectedZoneRow < 0 || in.selectedZoneRow >= pages::timeZoneCount()) return false;
  return in.selectedZoneRow != in.loadedZoneRow;
}

bool addressFormChanged(const CameraUpdateInput &in) {
  if (in.form == AddressForm::None) return false;
  if (in.segment != 0 && in.segment != 1) return false;
  const bool dhcp = in.segment == 0;
  if (dhcp != in.loaded.dhcp) return true;
  // With DHCP the greyed addresses are the camera's, not the user's.
  return !dhcp && in.texts != in.loaded.texts();
}

QString CameraUpdatePlan::refusalText(const std::function<QString(std::string_view)> &lookup) const {
  auto tr = [&lookup](const QString &key) {
    const std::string k = key.toStdString();
    return lookup ? lookup(k) : key;
  };
  if (refusalLabel.isEmpty()) return tr(refusalKey);
  // A field named with what is wrong with it makes a sentence of its own.
  return QStringLiteral("%1 %2.").arg(tr(refusalLabel), tr(refusalKey));
}

CameraUpdatePlan planCameraUpdate(const CameraUpdateInput &in, bool zoneConfirmed) {
  CameraUpdatePlan plan;
  auto refuse = [&plan](const char *key, const char *label = nullptr) {
    CameraUpdatePlan r;
    r.refusalKey = QString::fromLatin1(key);
    if (label != nullptr) r.refusalLabel = QString::fromLatin1(label);
    return r;
  };

  // Screen order: the address form, then PPPoE. Nothing is decided to go before all passed.
  if (addressFormChanged(in)) {
    pages::IpFormInput f;
    const bool wifi = in.form == AddressForm::Wifi;
    f.replyType = wifi ? 11 : 10;
    f.wiredSettings = !wifi;
    f.dhcp = in.segment == 0;
    f.newDhcpEnabled = in.segment == 0;
    f.texts = in.texts;
    f.loadedWifiEnabled = in.wifiOn;
    pages::IpApply ip = pages::applyIpSettings(f);
    if (!ip.messageKey.isEmpty()) {
      CameraUpdatePlan r;
      r.refusalKey = ip.messageKey;
      return r;
    }
    plan.network = std::move(ip);
  }

  if (in.pppoeOn) {
    // Longer texts than the block's rooms are refused, never cut.
    if (tooLong(in.pppoeUser, pages::kPppoeUserBytes)) return refuse("is too long", "username");
    pages::PageApply p = pages::applyPppoe(true, in.pppoeUser, in.pppoePassword, in.pppoeConfirm);
    if (!p.messageKey.isEmpty()) {
      CameraUpdatePlan r;
      r.refusalKey = p.messageKey;
      return r;
    }
    if (tooLong(in.pppoePassword, pages::kPppoePasswordBytes)) return refuse("is too long", "password");
    plan.pppoe = std::move(p);
  }

  plan.schedule = in.scheduleWritable;

  if (zoneConfirmed && zoneChanges(in)) {
    pages::PageApply z;
    z.admin.timeZone = static_cast<uint8_t>(in.selectedZoneRow + 1);
    // The window has no range editor: the camera's flag and range go back as they came.
    z.admin.daylightSaving = in.daylightSaving ? 1 : 0;
    z.admin.dstRange = in.dstRange;
    z.subPage = 2;
    z.flag = 0;
    plan.zone = std::move(z);
  }
  return plan;
}

bool writeSucceeded(const ExchangeOutcome &out) {
  return out.end == ExchangeOutcome::End::Message && out.messageKey == kUpdateSettingsSuccess && !out.timedOut;
}

void runWriteChain(std::vector<ChainStep> steps,
                   std::function<void(const std::optional<ExchangeOutcome> &failure)> finished) {
  struct Chain {
    std::vector<ChainStep> steps;
    std::function<void(const std::optional<ExchangeOutcome> &)> finished;
    size_t next = 0;
    void go(const std::shared_ptr<Chain> &self) {
      if (next >= steps.size()) {
        if (auto f = std::move(finished)) f(std::nullopt);
        return;
      }
      ChainStep step = steps[next++];
      step([self](const ExchangeOutcome &out) {
        if (!writeSucceeded(out)) {
          if (auto f = std::move(self->finished)) f(out);
          return;
        }
        self->go(self);
      });
    }
  };
  auto chain = std::make_shared<Chain>();
  chain->steps = std::move(steps);
  chain->finished = std::move(finished);
  chain->go(chain);
}

}  // namespace ostrel::settings::xnv
