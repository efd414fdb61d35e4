// The application shell's small shared pieces: bottom-left frames, the camera-ID filter, the
// string table and the scaled intervals.
#include <gtest/gtest.h>

#include <QString>
#include <set>
#include <string>

#include "base/config.h"
#include "ui/cam_id_validator.h"
#include "ui/geometry.h"
#include "ui/strings.h"
#include "ui/timing.h"

namespace {

using ostrel::ui::CamIdValidator;
using ostrel::ui::fromSpecRect;

struct RectCase {
  qreal parentHeight, x, y, w, h;
  qreal topY;
};

TEST(ShellGeometry, BottomLeftFramesBecomeTopLeft) {
  const RectCase cases[] = {
      {664, 2, -130, 226, 140, 654},  // a panel hidden below the bottom edge ends up below it
      {664, 2, 140, 226, 524, 0},     // a list that reaches the top edge starts at 0
      {664, 2, 10, 226, 654, 0},
      {110, 7, 30.5, 38, 72, 7.5},  // half pixels are kept
      {0, 0, 0, 0, 0, 0},
  };
  for (const RectCase &c : cases) {
    const QRectF r = fromSpecRect(c.parentHeight, c.x, c.y, c.w, c.h);
    EXPECT_DOUBLE_EQ(r.y(), c.topY) << "y " << c.y << " in " << c.parentHeight;
    EXPECT_DOUBLE_EQ(r.x(), c.x);
    EXPECT_DOUBLE_EQ(r.width(), c.w);
    EXPECT_DOUBLE_EQ(r.height(), c.h);
    // Turning it back gives the frame we started from.
    EXPECT_DOUBLE_EQ(c.parentHeight - r.bottom(), c.y);
  }
  static_assert(fromSpecRect(100, 0, 0, 10, 10).y() == 90);
}

TEST(ShellCamIdValidator, DigitsOnlyAtMostNine) {
  const struct {
    const char *text;
    bool allowed;
  } cases[] = {
      {"", true},          {"1", true},         {"123456789", true}, {"001234567", true}, {"000000000", true},
      {"1234567890", false}, {"12a", false},    {"abc", false},      {"-1", false},       {"1e8", false},
      {"+1", false},       {" 12", false},      {"12 ", false},      {"1.5", false},      {"１２", false},
  };
  CamIdValidator validator;
  for (const auto &c : cases) {
    QString text = QString::fromUtf8(c.text);
    int pos = static_cast<int>(text.size());
    EXPECT_EQ(validator.validate(text, pos), c.allowed ? QValidator::Acceptable : QValidator::Invalid) << c.text;
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << "the validator never rewrites the text";
  }
}

TEST(ShellStrings, KnownKeysGiveEnglishUnknownGiveTheKey) {
  EXPECT_EQ(ostrel::ui::localized("ok"), QStringLiteral("OK"));
  EXPECT_EQ(ostrel::ui::localized("preference2"), QStringLiteral("Save Location…"));
  EXPECT_EQ(ostrel::ui::localized("no such key here"), QStringLiteral("no such key here"));
  EXPECT_EQ(ostrel::ui::localized(""), QString());
  EXPECT_EQ(ostrel::ui::localizedWithAppName("quit", QStringLiteral("Ostrel")), QStringLiteral("Quit Ostrel"));
}

TEST(ShellStrings, EveryKeyHasOneRowAndAText) {
  std::set<std::string> seen;
  for (size_t i = 0; i < ostrel::ui::kStringTableSize; ++i) {
    const auto &row = ostrel::ui::kStringTable[i];
    EXPECT_TRUE(seen.insert(row.key).second) << "duplicate key " << row.key;
    EXPECT_NE(std::string(row.text), "") << row.key;
  }
}

TEST(ShellTiming, ScaledDownDividesEveryIntervalAndNeverReachesZero) {
  const ostrel::ui::Timing normal;
  EXPECT_EQ(normal.splashToWindow.count(), 2500);
  EXPECT_EQ(normal.catalogueFirstFetch.count(), 1000);
  EXPECT_EQ(normal.catalogueRetry.count(), 60000);
  EXPECT_EQ(normal.catalogueTimeout.count(), 30000);
  EXPECT_EQ(normal.catalogueRefresh.count(), 86400000);
  const ostrel::ui::Timing fast = normal.scaledDown(1000);
  EXPECT_EQ(fast.splashToWindow.count(), 2);
  EXPECT_EQ(fast.firstQueries.count(), 1);  // 0.5 ms rounds up to the smallest interval
  EXPECT_EQ(fast.catalogueRetry.count(), 60);
  EXPECT_EQ(fast.catalogueRefresh.count(), 86400);
  EXPECT_EQ(fast.storageCleanup.count(), 86400);
  EXPECT_EQ(normal.scaledDown(0).catalogueTimeout, normal.catalogueTimeout);
}

// The splash and the settings beat come from the settings ("splash_ms", "settings_tick_ms"): a
// whole number of milliseconds up to 60000 (the beat at least 10), anything else keeps the
// built-in interval; the intervals no setting names stay as built.
TEST(ShellTiming, TheSplashAndTheSettingsBeatComeFromTheSettings) {
  const struct {
    const char *key, *value;
    long long splash, tick;
  } cases[] = {
      {nullptr, nullptr, 2500, 1000},
      {"splash_ms", "5", 5, 1000},
      {"splash_ms", "1", 1, 1000},
      {"splash_ms", "0", 2500, 1000},
      {"splash_ms", "60000", 60000, 1000},
      {"splash_ms", "60001", 2500, 1000},
      {"settings_tick_ms", "100", 2500, 100},
      {"settings_tick_ms", "10", 2500, 10},
      {"settings_tick_ms", "9", 2500, 1000},
      {"settings_tick_ms", "-5", 2500, 1000},
      {"settings_tick_ms", "1s", 2500, 1000},
      {"settings_tick_ms", "2.5", 2500, 1000},
      {"settings_tick_ms", "99999999999999999999", 2500, 1000},
      {"settings_tick_ms", "", 2500, 1000},
  };
  const ostrel::ui::Timing built;
  for (const auto &c : cases) {
    Settings s;
    if (c.key != nullptr) {
      ASSERT_TRUE(s.set(c.key, c.value)) << c.key << " = " << c.value;
    }
    const ostrel::ui::Timing t = ostrel::ui::Timing::fromSettings(s);
    const std::string what = c.key ? std::string(c.key) + " = \"" + c.value + "\"" : "defaults";
    EXPECT_EQ(t.splashToWindow.count(), c.splash) << what;
    EXPECT_EQ(t.replyPoll.count(), c.tick) << what;
    EXPECT_EQ(t.wallRecover, built.wallRecover) << what;
    EXPECT_EQ(t.catalogueRetry, built.catalogueRetry) << what;
  }
}

}  // namespace
