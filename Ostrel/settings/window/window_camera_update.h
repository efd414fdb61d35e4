// The camera page's "update": what it writes, decided before anything goes out, and the chain
// that sends those writes one at a time.
//
// Every field is checked first; the first refusal is shown and nothing is sent. Only what changed
// is written: the address form when the interface it addresses was loaded and its segment or an
// address differs from what was loaded; PPPoE when its box is on (the form is never read); the
// schedule table when it was loaded complete and changed; the time zone when the user picked
// another row of a loaded zone. The time zone goes last, because its write restarts the camera.
//
// The chain stops at the first write that fails and reports that one; success is reported only
// after every write was answered with success.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/core/settings_exchange.h"
#include "settings/pages/network_applies.h"
#include "settings/pages/network_loaders.h"

namespace ostrel::settings::xnv {

// The interface the camera page's address form shows: nothing loaded yet, the wired one (the
// network tab's read) or the Wi-Fi one (the Wi-Fi sheet's read).
enum class AddressForm : uint8_t { None, Wired, Wifi };

struct CameraUpdateInput {
  // The admin tab's time zone.
  bool zoneLoaded = false;
  int loadedZoneRow = -1;  // -1: the camera's zone lay outside the table
  int selectedZoneRow = -1;
  bool daylightSaving = false;         // as loaded
  std::array<uint8_t, 6> dstRange{};   // as loaded, sent back unchanged
  // The address form.
  AddressForm form = AddressForm::None;
  pages::AddressState loaded;          // what the form showed when its interface was read
  int segment = -1;                    // 0 DHCP, 1 static, -1 none chosen
  std::array<QString, 5> texts;        // ip, netmask, gateway, dns 1, dns 2 as typed
  bool wifiOn = false;                 // the Wi-Fi switch as loaded or as the user set it
  // PPPoE.
  bool pppoeOn = false;
  QString pppoeUser, pppoePassword, pppoeConfirm;
  // The schedule table may go (loaded complete and changed).
  bool scheduleWritable = false;
};

// Whether the user picked another zone than the loaded one (the restart question comes first).
bool zoneChanges(const CameraUpdateInput &in);
// Whether the address form's segment or addresses differ from what its interface loaded.
bool addressFormChanged(const CameraUpdateInput &in);

struct CameraUpdatePlan {
  // A refusal: the looked-up key, after the looked-up label when there is one ("%@ %@").
  QString refusalKey;
  QString refusalLabel;
  std::optional<pages::IpApply> network;   // wired sub-page 1 or Wi-Fi address sub-page 5
  std::optional<pages::PageApply> pppoe;   // network sub-page 3
  bool schedule = false;                   // schedule sub-page 2
  std::optional<pages::PageApply> zone;    // admin sub-page 2, always last

  bool refused() const { return !refusalKey.isEmpty(); }
  bool empty() const { return !network && !pppoe && !schedule && !zone; }
  QString refusalText(const std::function<QString(std::string_view)> &lookup) const;
};

// `zoneConfirmed`: the restart question was answered "ok" (a changed zone is written only then).
CameraUpdatePlan planCameraUpdate(const CameraUpdateInput &in, bool zoneConfirmed);

// A write of the chain was answered with success.
bool writeSucceeded(const ExchangeOutcome &out);

// One write of the chain: starts it and calls `done` once with its outcome.
using ChainStep = std::function<void(std::function<void(const ExchangeOutcome &)> done)>;
// Runs the steps one after another, each after the previous one succeeded. `finished` runs once:
// with the first failed outcome, or with nothing when every step succeeded (at once when there
// are no steps).
void runWriteChain(std::vector<ChainStep> steps, std::function<void(const std::optional<ExchangeOutcome> &failure)> finished);

}  // namespace ostrel::settings::xnv
