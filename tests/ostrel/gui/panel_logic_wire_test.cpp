// The panel's requests as the engine gets them: the real engine link sends to a socket standing
// where the engine listens, and the bytes are checked there.
#include <gtest/gtest.h>

#include <algorithm>

#include "link/result_wait.h"
#include "ostrel/gui/panel_logic_support.h"
#include "ostrel/link_harness.h"

namespace ostrel::panel::testing {
namespace {

using linktest::Bytes;

// The value of the first TLV `type` of a request datagram (marker, length, version, type, TLVs);
// nothing when absent. Walks the TLVs, so a value byte is never taken for a type.
std::optional<Bytes> Tlv(const Bytes &d, uint8_t type) {
  if (d.size() < 6 || d[0] != 0xAB || d[1] != 0xCD) return std::nullopt;
  size_t i = 6;
  while (i + 2 <= d.size()) {
    const uint8_t t = d[i], len = d[i + 1];
    if (i + 2 + len > d.size()) return std::nullopt;
    if (t == type) return Bytes(d.begin() + long(i + 2), d.begin() + long(i + 2 + len));
    if (t == 254) break;
    i += 2 + len;
  }
  return std::nullopt;
}

Bytes Text(const char *s) {
  Bytes b(s, s + strlen(s));
  b.push_back(0);
  return b;
}

struct Wire {
  linktest::Ports ports{18038, 18037, 18039};
  linktest::Capture engine{ports.engine};
  linktest::LinkHarness link{ports};
  Wire() {
    EXPECT_TRUE(engine.ok());
    EXPECT_EQ(link.start(), 0);
  }
};

TEST(PanelLogicWire, LoginCarriesNullForAnEmptyUserAndPagesTheirRequests) {
  Wire wire;
  LogicHarness h(30, 0, &settings::EngineSettingsLink::instance());
  h.dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"", ""});
  h.panel->functionTabClicked(SETTING_TAB_CAMERA_SETTING);
  Bytes d = wire.engine.next();
  ASSERT_GE(d.size(), 6u);
  EXPECT_EQ(d[5], 138);
  EXPECT_EQ(Tlv(d, 2), Text("123456789"));
  EXPECT_EQ(Tlv(d, 14), Text("null"));
  h.reply(LogicHarness::For(139));
  h.tick();

  struct Page {
    int item;
    int type;
  } pages[] = {{0, 96}, {1, 100}, {2, 104}, {3, 108}, {4, 146}, {5, 116}, {6, 120}, {7, 128}, {10, 160}};
  for (const Page &p : pages) {
    SCOPED_TRACE(p.item);
    h.clickField(h.c().cameraSettingTable2[size_t(p.item)]);
    d = wire.engine.next();
    ASSERT_GE(d.size(), 6u);
    EXPECT_EQ(d[5], p.type);
    EXPECT_EQ(Tlv(d, 2), Text("123456789"));
    EXPECT_EQ(Tlv(d, 14), Text("null"));
  }
  h.clickField(h.c().cameraSettingTable[0]);
  d = wire.engine.next();
  ASSERT_GE(d.size(), 6u);
  EXPECT_EQ(d[5], 94);
  EXPECT_TRUE(wire.engine.idle());
}

TEST(PanelLogicWire, VideoWriteOf640x480AndTheNightModeWrite) {
  Wire wire;
  LogicHarness h(13, 0, &settings::EngineSettingsLink::instance());
  h.panel->functionTabClicked(SETTING_TAB_VIDEO);
  Bytes d = wire.engine.next();
  ASSERT_GE(d.size(), 6u);
  EXPECT_EQ(d[5], 11);
  // The engine link fills the record from reply 12 and ends the read's wait.
  auto &r = link::gIPCSettings_ipad[link::kSettingsChannel];
  r.model = 13;
  r.setVideoWidth(640);
  r.setVideoHeight(480);
  r.frame_rate = 15;
  r.brightness = 5;
  r.microphone = 1;
  ASSERT_EQ(link::InternalSignalSender(12, link::kSettingsChannel, 1), 0);
  h.tick();
  ASSERT_TRUE(h.dialogs.alerts().isEmpty());

  h.dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  h.press(h.c().updateButton);
  d = wire.engine.next();
  ASSERT_GE(d.size(), 6u);
  EXPECT_EQ(d[5], 13);
  EXPECT_EQ(Tlv(d, 4), (Bytes{0x02, 0x80}));
  EXPECT_EQ(Tlv(d, 5), (Bytes{0x01, 0xE0}));
  EXPECT_EQ(Tlv(d, 14), Text("admin"));
  ASSERT_EQ(link::InternalSignalSender(14, link::kSettingsChannel, 1), 0);
  h.tick(5);
  EXPECT_EQ(h.dialogs.alerts(), QStringList{Key(settings::kUpdateSettingsSuccess)});

  // Night mode: read 39 without credentials, then the write 41 with the block.
  h.clickField(h.c().videoSettingTable[2]);
  d = wire.engine.next();
  ASSERT_GE(d.size(), 6u);
  EXPECT_EQ(d[5], 39);
  EXPECT_FALSE(Tlv(d, 14).has_value());
  h.reply(model_test::Reply(40).U8(1, 6).U8(9, 0).U8(54, 2).U8(55, 20).U8(56, 15).U8(57, 7).U8(58, 45).U8(59, 1)
              .U8(60, 1).U8(84, 1).U8(85, 1));
  h.tick();
  h.dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  h.press(h.c().updateButton);
  d = wire.engine.next();
  ASSERT_GE(d.size(), 6u);
  EXPECT_EQ(d[5], 41);
  const std::pair<uint8_t, uint8_t> expect[] = {{54, 2}, {55, 20}, {56, 15}, {57, 7}, {58, 45}, {59, 1}, {84, 1}, {85, 1}};
  for (auto [type, value] : expect) {
    SCOPED_TRACE(int(type));
    auto v = Tlv(d, type);
    ASSERT_TRUE(v.has_value());
    ASSERT_FALSE(v->empty());
    EXPECT_EQ(v->back(), value);  // one byte, or a wider field with the value last
  }
  EXPECT_FALSE(Tlv(d, 60).has_value()) << "the current state is the camera's";
}

}  // namespace
}  // namespace ostrel::panel::testing
