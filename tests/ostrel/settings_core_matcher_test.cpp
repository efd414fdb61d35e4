// The firmware catalogue matcher: whether the HTTP catalogue's product applies to a camera and
// offers it something newer.
#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "settings/core/firmware_catalog_matcher.h"

namespace {

using ostrel::settings::FirmwareCameraFacts;
using ostrel::settings::FirmwareCatalogMatcher;
using ostrel::settings::FirmwareVerdict;

// Drives FirmwareCatalogMatcher through tables of camera facts and catalogue maps, checking the
// verdict, the chosen product and the camera IDs read from device entries. camera() builds the
// facts, catalogue() wraps one product under the key "Brand", and kBrandMapping maps model C1 to
// that key, so check() reaches the product only through that mapping. LogCapture sends log lines
// into gLogged for the one test that expects a rejected device entry to be reported. Its
// constructor and destructor must pair, so that later tests log as before.
std::string gLogged;
void Keep(const char *line, size_t len) { gLogged.append(line, len); }

struct LogCapture {
  uint32_t level;
  // The current level is saved so the destructor can restore it exactly, and the upgrade bit is
  // ORed in so that flags already on stay on. Clearing gLogged first keeps text from an earlier
  // capture out of the search.
  LogCapture() : level(debugLevel.load()) {
    gLogged.clear();
    debugLevel.store(level | LOG_UPGRADE);
    SetLogSink(Keep);
  }
  ~LogCapture() {
    // The sink is unhooked before the level is restored, so nothing logged after the test ends up
    // in gLogged.
    SetLogSink(nullptr);
    debugLevel.store(level);
  }
};

// The default firmware 30605 is what the version cases compare against: a catalogue at 30700 gives
// Offer, while 30605 or 30600 gives Latest. The camID "001002003" is the ID that the device entry
// "aa:bb:cc:00:01:02" yields in DeviceEntries.
FirmwareCameraFacts camera(uint32_t fw = 30605, uint8_t byte2 = 0) {
  FirmwareCameraFacts c;
  c.camID = "001002003";
  c.clientModelID = "C1";
  c.fwVersion = fw;
  c.functionByte2 = byte2;
  return c;
}

QVariantMap catalogue(const QVariant &devices, const QVariant &source, const QVariant &version = 30700) {
  return {{"Brand", QVariantMap{{"version", version}, {"devices", devices}, {"source", source},
                                {"url", "http://127.0.0.1/fw.bin"}}}};
}

const QMap<QString, QString> kBrandMapping{{"C1", "Brand"}};

TEST(SettingsCoreMatcher, Table) {
  const QVariantList mine{"aa:bb:cc:00:01:02"}, other{"aa:bb:cc:00:01:03"};
  // With firmware 30604, functionByte2 decides the result: even gives NoCheck and odd gives Offer.
  // The version may be a number or numeric text, while "v2" or -1 give NotApplicable. devices and
  // source each take "*" or a list. "mine" names this camera, and "other" differs from it only in
  // the last group.
  const struct {
    const char *name;
    FirmwareCameraFacts cam;
    QVariant devices, source, version;
    FirmwareVerdict want;
  } cases[] = {
      {"byte 2 even, 30604", camera(30604), "*", "*", 30700, FirmwareVerdict::NoCheck},
      {"byte 2 odd, 30604", camera(30604, 1), "*", "*", 30700, FirmwareVerdict::Offer},
      {"stars, newer", camera(), "*", "*", 30700, FirmwareVerdict::Offer},
      {"stars, same", camera(), "*", "*", 30605, FirmwareVerdict::Latest},
      {"stars, older", camera(), "*", "*", 30600, FirmwareVerdict::Latest},
      {"version as text", camera(), "*", "*", "30700", FirmwareVerdict::Offer},
      {"own device, any source", camera(), mine, QVariantList{"*"}, 30700, FirmwareVerdict::Offer},
      {"other device, any source", camera(), other, QVariantList{"*"}, 30700, FirmwareVerdict::NotApplicable},
      {"three groups", camera(), QVariantList{"aa:bb:cc"}, "*", 30700, FirmwareVerdict::NotApplicable},
      {"source lists the firmware", camera(), "*", QVariantList{"x", "30605"}, 30700, FirmwareVerdict::Offer},
      {"source lacks the firmware", camera(), "*", QVariantList{"x", "30600"}, 30700, FirmwareVerdict::NotApplicable},
      {"source of one non-star entry", camera(), mine, QVariantList{"x"}, 30700, FirmwareVerdict::NotApplicable},
      {"empty source list", camera(), "*", QVariantList{}, 30700, FirmwareVerdict::NotApplicable},
      {"missing source", camera(), "*", QVariant(), 30700, FirmwareVerdict::NotApplicable},
      {"devices a number", camera(), 5, "*", 30700, FirmwareVerdict::NotApplicable},
      {"malformed version", camera(), "*", "*", "v2", FirmwareVerdict::NotApplicable},
      {"negative version", camera(), "*", "*", -1, FirmwareVerdict::NotApplicable},
  };
  for (const auto &c : cases) {
    const auto m = FirmwareCatalogMatcher::check(c.cam, catalogue(c.devices, c.source, c.version), kBrandMapping);
    EXPECT_EQ(m.verdict, c.want) << c.name;
  }
}

TEST(SettingsCoreMatcher, NoCatalogueOrNoProduct) {
  // An empty catalogue gives NoCheck, while a present catalogue with an empty brand mapping gives
  // NotApplicable. The two outcomes are kept distinct.
  EXPECT_EQ(FirmwareCatalogMatcher::check(camera(), {}, kBrandMapping).verdict, FirmwareVerdict::NoCheck);
  EXPECT_EQ(FirmwareCatalogMatcher::check(camera(), catalogue("*", "*"), {}).verdict, FirmwareVerdict::NotApplicable);
  // On a match the result carries the catalogue version as an unsigned number and the product map
  // itself, so its url can be read back.
  const auto m = FirmwareCatalogMatcher::check(camera(), catalogue("*", "*"), kBrandMapping);
  EXPECT_EQ(m.latestVersion, 30700u);
  EXPECT_EQ(m.product.value("url").toString(), "http://127.0.0.1/fw.bin");
}

// Per this table, each group after the first three is one or two hex digits in either case and
// becomes its value plus one, written as three decimal digits: "0A" gives 011, "ff" gives 256 and
// "3" gives 004. Seven groups give twelve digits. Fewer than four groups, an empty group, a "0x"
// prefix, three digits, a space or non-hex letters give no ID.
TEST(SettingsCoreMatcher, DeviceEntries) {
  const struct {
    const char *entry;
    const char *id;  // nullptr: names no camera
  } cases[] = {
      {"aa:bb:cc:00:01:02", "001002003"},
      {"AA:BB:CC:0A:ff:3", "011256004"},
      {"aa:bb:cc:00:01:02:03", "001002003004"},
      {"aa:bb:cc", nullptr},
      {"aa:bb:cc:", nullptr},
      {"aa:bb:cc:0x1:01:02", nullptr},
      {"aa:bb:cc:100:01:02", nullptr},
      {"aa:bb:cc: 1:01:02", nullptr},
      {"aa:bb:cc:zz:01:02", nullptr},
      {"", nullptr},
  };
  for (const auto &c : cases) {
    const auto id = FirmwareCatalogMatcher::deviceEntryCamID(c.entry);
    if (c.id == nullptr) {
      EXPECT_FALSE(id.has_value()) << c.entry;
    } else {
      ASSERT_TRUE(id.has_value()) << c.entry;
      EXPECT_EQ(*id, c.id) << c.entry;
    }
  }
}

TEST(SettingsCoreMatcher, ShortDeviceEntryIsLogged) {
  LogCapture capture;
  // Besides refusing the three-group entry, devicesPass logs the entry's text under LOG_UPGRADE,
  // which LogCapture has turned on.
  EXPECT_FALSE(FirmwareCatalogMatcher::devicesPass(QVariantList{"aa:bb:cc"}, "001002003"));
  EXPECT_NE(gLogged.find("aa:bb:cc"), std::string::npos) << gLogged;
}

}  // namespace
