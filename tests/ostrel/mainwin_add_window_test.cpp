// The add window's checks and variant differences, as tables.
#include <gtest/gtest.h>

#include "ui/strings.h"
#include "app/add_window.h"

namespace ostrel::app {
namespace {

using V = AddWindowVariant;

// Each row pairs an input with the message checkNewCamera returns, and an empty key means the
// input passes. The rows fix the order of the checks: an empty name is reported before a bad ID,
// and a bad ID before an empty password (123045257 without a password reports the ID).
TEST(MainwinAddWindow, NewCameraChecksInOrder) {
  struct {
    const char *name, *id, *pw, *key;
  } rows[] = {
      {"", "12345678a", "", "camera Name cannot be empty"},
      {"door", "12345678a", "pw", "camID must be 9 digits"},
      {"door", "1234567890", "pw", "camID must be 9 digits"},
      {"door", "12345678", "pw", "camID must be 9 digits"},
      {"door", "", "pw", "camID must be 9 digits"},
      // Nine digits, but a group the engine cannot put on the wire.
      {"door", "999888777", "pw", "camera ID not valid"},
      {"door", "000045256", "pw", "camera ID not valid"},
      {"door", "123045257", "", "camera ID not valid"},
      {"door", "123045256", "", "password cannot be empty"},
      {"door", "001256001", "pw", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(checkNewCamera(QString::fromUtf8(r.name), QString::fromUtf8(r.id), QString::fromUtf8(r.pw)),
              QString::fromUtf8(r.key));
  }
}

// The 30-character name passes everywhere. The 31-character name fails on both pages of the
// subfolder variant, but only on the new-folder page of the top-level variant. An empty name fails
// on every row.
TEST(MainwinAddWindow, FolderNameLimitPerTwinAndPage) {
  const QString n30(30, QLatin1Char('f')), n31(31, QLatin1Char('f'));
  struct {
    V variant;
    int page;
    bool limited31;
  } rows[] = {
      {V::XNVAddWindow, kNewFolderPage, true},
      {V::XNVAddWindow, kRenamePage, false},
      {V::XNVSubFolderAddWindow, kNewFolderPage, true},
      {V::XNVSubFolderAddWindow, kRenamePage, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.page);
    EXPECT_EQ(checkFolderName(r.variant, r.page, n30), QString());
    EXPECT_EQ(checkFolderName(r.variant, r.page, n31), r.limited31 ? QStringLiteral("folder name limit") : QString());
    EXPECT_EQ(checkFolderName(r.variant, r.page, QString()), QStringLiteral("folder name cannot be empty"));
  }
}

// The top-level window posts nothing after creating a folder. When renaming, it keeps the title it
// was given, while the subfolder window shows the localized rename title. New-camera and
// new-folder titles match in both variants.
TEST(MainwinAddWindow, VariantDifferences) {
  EXPECT_FALSE(postsShowSettingAfter(V::XNVAddWindow, kNewFolderPage));
  EXPECT_TRUE(postsShowSettingAfter(V::XNVSubFolderAddWindow, kNewFolderPage));
  EXPECT_TRUE(postsShowSettingAfter(V::XNVAddWindow, kRenamePage));
  EXPECT_TRUE(postsShowSettingAfter(V::XNVSubFolderAddWindow, kRenamePage));
  EXPECT_EQ(addWindowTitle(V::XNVAddWindow, kRenamePage, QStringLiteral("as was")), QStringLiteral("as was"));
  EXPECT_EQ(addWindowTitle(V::XNVSubFolderAddWindow, kRenamePage, QStringLiteral("as was")),
            ostrel::ui::localized("rename folder"));
  for (V v : {V::XNVAddWindow, V::XNVSubFolderAddWindow}) {
    EXPECT_EQ(addWindowTitle(v, kNewCameraPage, QString()), ostrel::ui::localized("new camera"));
    EXPECT_EQ(addWindowTitle(v, kNewFolderPage, QString()), ostrel::ui::localized("new folder"));
  }
  // All nine pairs of the three tags are tried. A toolbar item is enabled exactly when it is not
  // the current page: with cur 1, tag 1 is disabled and tags 0 and 2 are enabled.
  for (int cur = 0; cur < 3; ++cur)
    for (int tag = 0; tag < 3; ++tag) EXPECT_EQ(toolbarItemEnabled(tag, cur), tag != cur);
}

}  // namespace
}  // namespace ostrel::app
