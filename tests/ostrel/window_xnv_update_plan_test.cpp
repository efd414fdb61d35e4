// The camera page's update decided apart from the window: which fields count as changed, which
// writes a click plans, and the chain that runs them one at a time and stops at a failure.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/window/window_camera_update.h"

namespace {

using namespace ostrel::settings;
using namespace ostrel::settings::xnv;
using ostrel::pages::AddressState;

// A wired, static form (dhcp false). Loaded() copies its texts into the input, so an unedited
// input matches what was loaded field for field.
const AddressState kStatic{false, "192.168.1.9", "255.255.255.0", "192.168.1.1", "8.8.8.8", "8.8.4.4"};

// The baseline every case edits: zone row 4 was loaded and is still selected, the wired form was
// read, and segment 1 is chosen, so neither zoneChanges nor addressFormChanged reports anything
// until a case changes one field.
CameraUpdateInput Loaded() {
  CameraUpdateInput in;
  in.zoneLoaded = true;
  in.loadedZoneRow = 4;
  in.selectedZoneRow = 4;
  in.form = AddressForm::Wired;
  in.loaded = kStatic;
  in.segment = 1;
  in.texts = kStatic.texts();
  return in;
}

// Only a zone row inside the table, picked after a zone was loaded, counts as a zone change. Row 9
// over loaded row 4 counts, and so does any valid row over a loaded row of -1. Rows -1 and 51
// never count. An address change needs a form that was read and a segment of 0 or more. Under DHCP
// kept, the greyed texts are ignored.
TEST(WindowXnvUpdatePlan, WhatCountsAsAChange) {
  struct Case {
    const char *what;
    std::function<void(CameraUpdateInput &)> edit;
    bool zone, address;
  };
  const std::vector<Case> cases = {
      {"as loaded", [](CameraUpdateInput &) {}, false, false},
      {"another zone", [](CameraUpdateInput &in) { in.selectedZoneRow = 9; }, true, false},
      {"a zone picked over one outside the table", [](CameraUpdateInput &in) { in.loadedZoneRow = -1; }, true, false},
      {"no zone row", [](CameraUpdateInput &in) { in.selectedZoneRow = -1; }, false, false},
      {"a zone past the table", [](CameraUpdateInput &in) { in.selectedZoneRow = 51; }, false, false},
      {"a zone never loaded", [](CameraUpdateInput &in) { in.zoneLoaded = false, in.selectedZoneRow = 9; }, false, false},
      {"an address", [](CameraUpdateInput &in) { in.texts[3] = "1.1.1.1"; }, false, true},
      {"DHCP chosen", [](CameraUpdateInput &in) { in.segment = 0; }, false, true},
      {"no interface read", [](CameraUpdateInput &in) { in.form = AddressForm::None, in.segment = 0; }, false, false},
      {"no segment", [](CameraUpdateInput &in) { in.segment = -1, in.texts[0] = "1.1.1.1"; }, false, false},
      {"DHCP kept, greyed text differs",
       [](CameraUpdateInput &in) { in.loaded.dhcp = true, in.segment = 0, in.texts[0] = "x"; }, false, false},
  };
  // A fresh baseline per case, so one case's edit never leaks into the next.
  for (const Case &c : cases) {
    CameraUpdateInput in = Loaded();
    c.edit(in);
    EXPECT_EQ(zoneChanges(in), c.zone) << c.what;
    EXPECT_EQ(addressFormChanged(in), c.address) << c.what;
  }
}

// An unchanged input plans no write at all. The edits then change the zone, the summer-time range
// and the Wi-Fi form with DHCP chosen, so each write is expected except PPPoE, which nothing
// touched.
TEST(WindowXnvUpdatePlan, PlansOnlyWhatChangedAndTheZoneOnlyWhenConfirmed) {
  CameraUpdateInput in = Loaded();
  EXPECT_TRUE(planCameraUpdate(in, true).empty());

  in.selectedZoneRow = 50;
  in.daylightSaving = true;
  in.dstRange = {3, 2, 0, 11, 1, 0};
  in.form = AddressForm::Wifi;
  in.segment = 0;
  in.wifiOn = true;
  in.scheduleWritable = true;
  // The second argument is the confirmation: without it no zone write is planned.
  EXPECT_FALSE(planCameraUpdate(in, false).zone) << "unconfirmed";
  const CameraUpdatePlan p = planCameraUpdate(in, true);
  ASSERT_FALSE(p.refused());
  ASSERT_TRUE(p.network && p.zone);
  // The Wi-Fi form's network write is expected on sub-page 5, and the zone write on sub-page 2.
  EXPECT_EQ(p.network->subPage, 5);
  EXPECT_EQ(p.network->network.dhcp, std::optional<uint8_t>(1));
  EXPECT_EQ(p.network->network.wifiOn, std::optional<uint8_t>(1));
  EXPECT_FALSE(p.network->network.addresses) << "DHCP sends no addresses";
  EXPECT_FALSE(p.pppoe);
  EXPECT_TRUE(p.schedule);
  // The timezone sent is the row plus one: row 50 gives 51.
  EXPECT_EQ(p.zone->admin.timeZone, std::optional<uint8_t>(51));
  EXPECT_EQ(p.zone->admin.daylightSaving, std::optional<uint8_t>(1));
  EXPECT_EQ(p.zone->admin.dstRange, (std::optional<std::array<uint8_t, 6>>{{3, 2, 0, 11, 1, 0}}));
  EXPECT_EQ(p.zone->subPage, 2);
}

// Each case breaks one field of an input that would otherwise plan writes. The expected text is
// the first failure in screen order: the IP, mask and gateway first, then the PPPoE user, the
// password match, and the password length.
TEST(WindowXnvUpdatePlan, RefusalsNameTheFirstFailingFieldInScreenOrder) {
  // Returns the key unchanged as text, so refusalText yields the message key itself and the cases
  // compare against keys.
  const auto tr = [](std::string_view k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); };
  struct Case {
    const char *what;
    std::function<void(CameraUpdateInput &)> edit;
    const char *shown;
  };
  const std::vector<Case> cases = {
      {"bad IP before bad PPPoE",
       [](CameraUpdateInput &in) { in.texts[0] = "192.168.001.010", in.pppoeUser = ""; }, "invalidIpAddress"},
      {"1234567", [](CameraUpdateInput &in) { in.texts[1] = "1234567"; }, "invalidSubnetMask"},
      {"0.0.0.0 gateway", [](CameraUpdateInput &in) { in.texts[2] = "0.0.0.0"; }, "invalidDefaultGateway"},
      {"empty user", [](CameraUpdateInput &in) { in.pppoeUser = ""; }, "username cannot be empty"},
      {"32-byte user", [](CameraUpdateInput &in) { in.pppoeUser = QString(32, 'u'); }, "username is too long."},
      {"mismatch", [](CameraUpdateInput &in) { in.pppoeConfirm = "x"; }, "password do not match"},
      {"20-byte password",
       [](CameraUpdateInput &in) { in.pppoePassword = in.pppoeConfirm = QString(20, 'p'); }, "password is too long."},
  };
  for (const Case &c : cases) {
    CameraUpdateInput in = Loaded();
    in.texts[4] = "8.8.4.5";  // the form changed, so it is checked
    in.pppoeOn = true;
    in.pppoeUser = QString(31, 'u');   // the rooms themselves pass
    in.pppoePassword = in.pppoeConfirm = QString(19, 'p');
    in.selectedZoneRow = 9;
    c.edit(in);
    // Confirmed, so without a refusal the zone write would be planned.
    const CameraUpdatePlan p = planCameraUpdate(in, true);
    EXPECT_TRUE(p.refused()) << c.what;
    EXPECT_EQ(p.refusalText(tr), c.shown) << c.what;
    EXPECT_FALSE(p.network || p.pppoe || p.zone) << c.what << ": a refusal plans nothing";
  }
}

// An exchange result with only the message key and time-out flag set; everything else keeps its
// default.
ExchangeOutcome Outcome(std::string key, bool timedOut = false) {
  ExchangeOutcome o;
  o.messageKey = std::move(key);
  o.timedOut = timedOut;
  return o;
}

// A failure stops the chain: a failure at step 3 of 4 starts only 3 steps and reports that step's
// key. A time-out fails even with the success key, and that key is what gets reported. With no
// steps, nothing starts and the report carries no failure.
TEST(WindowXnvUpdatePlan, TheChainStopsAtTheFirstFailure) {
  struct Case {
    std::vector<ExchangeOutcome> outcomes;
    int started;                       // steps that ran
    std::optional<std::string> failure;  // the reported key
  };
  // Copies of the keys as std::string, to compare with messageKey and to build outcomes.
  const std::string ok(kUpdateSettingsSuccess), failed(kUpdateSettingsFailed), admin(kAdminInvalid);
  const std::vector<Case> cases = {
      {{}, 0, std::nullopt},
      {{Outcome(ok), Outcome(ok), Outcome(ok), Outcome(ok)}, 4, std::nullopt},
      {{Outcome(ok), Outcome(ok), Outcome(admin), Outcome(ok)}, 3, admin},
      {{Outcome(failed), Outcome(ok)}, 1, failed},
      {{Outcome(ok, true), Outcome(ok)}, 1, ok},  // a time-out is never a success
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    int started = 0;
    std::vector<ChainStep> steps;
    // Each step answers later, as the exchange does: the test answers them one by one.
    std::vector<std::function<void(const ExchangeOutcome &)>> pending;
    // Each step counts its start and keeps its completion callback instead of answering. This lets
    // the test decide when each write finishes.
    for (size_t s = 0; s < c.outcomes.size(); ++s)
      steps.push_back([&started, &pending](auto done) {
        ++started;
        pending.push_back(std::move(done));
      });
    int reports = 0;
    std::optional<ExchangeOutcome> reported;
    // The final report must come exactly once: nullopt when every step succeeded, else the failing
    // outcome. With no steps, it has to come from runWriteChain itself, because the loop below
    // never runs.
    runWriteChain(std::move(steps), [&](const std::optional<ExchangeOutcome> &f) {
      ++reports;
      reported = f;
    });
    // pending grows only when an answer starts the next step. After a failure the loop ends early,
    // and the count of started steps shows the chain stopped.
    for (size_t s = 0; s < pending.size(); ++s) {
      // Before step s is answered, exactly s + 1 steps have started, so no write starts before the
      // one ahead of it has answered.
      EXPECT_EQ(started, int(s) + 1) << "case " << i << ": one write at a time";
      auto answer = pending[s];  // the answer may start the next step, which appends
      answer(c.outcomes[s]);
    }
    EXPECT_EQ(started, c.started) << "case " << i;
    EXPECT_EQ(reports, 1) << "case " << i;
    EXPECT_EQ(reported.has_value(), c.failure.has_value()) << "case " << i;
    if (reported && c.failure) {
      EXPECT_EQ(reported->messageKey, *c.failure) << "case " << i;
    }
  }
}

}  // namespace
