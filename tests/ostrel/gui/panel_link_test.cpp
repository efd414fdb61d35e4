// The temperature tab against the real engine link: one history request leaves for the engine,
// naming the camera and carrying no credentials.
#include <gtest/gtest.h>

#include "link/settings_requests.h"
#include "ostrel/gui/panel_support.h"
#include "ostrel/link_harness.h"

namespace ostrel::panel::testing {
namespace {

TEST(PanelLink, TemperatureTabSendsOneHistoryRequest) {
  linktest::LinkHarness link;
  linktest::Capture engine(link.config.engine_port);
  ASSERT_TRUE(engine.ok());
  ASSERT_EQ(link.start(), 0);
  PanelHarness h(true, QColor(10, 20, 200), [](PanelEnv &env) {
    env.getTemperatureRecord = [](const QString &camID) { return link::GetTemperatureRecord(camID.toStdString()); };
  });
  h.camera("123456789");
  h.panel->functionTabClicked(SETTING_TAB_TEMPERATURE_CHART);
  const linktest::Bytes got = engine.next();
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got[0], 0xAB);
  EXPECT_EQ(got[1], 0xCD);
  EXPECT_EQ(got[5], 158);
  // TLVs from byte 6: the camera ID in TLV 2, TLV 228 present, no user name (14) or password (15).
  bool id = false, t228 = false, creds = false;
  for (size_t i = 6; i + 1 < got.size();) {
    const uint8_t type = got[i], len = got[i + 1];
    ASSERT_LE(i + 2 + len, got.size());
    if (type == 2) id = std::string(got.begin() + long(i) + 2, got.begin() + long(i) + 2 + len) == std::string("123456789", 10);
    if (type == 228) t228 = true;
    if (type == 14 || type == 15 || type == 3) creds = true;
    if (type == 254) break;
    i += 2 + len;
  }
  EXPECT_TRUE(id);
  EXPECT_TRUE(t228);
  EXPECT_FALSE(creds);
  EXPECT_TRUE(engine.idle()) << "exactly one request";
  // Switching tabs sends nothing more.
  h.panel->functionTabClicked(SETTING_TAB_ID_PASSWORD);
  EXPECT_TRUE(engine.idle());
}

}  // namespace
}  // namespace ostrel::panel::testing
