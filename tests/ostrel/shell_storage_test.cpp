// Storage folders: defaults on first start, stored paths with awkward names, the legacy move that
// never overwrites nor follows links, and the clean-up that removes only empty folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <unistd.h>

#include "ui/settings_file.h"
#include "ui/storage_folders.h"
#include "link/path.h"
#include "model_test_support.h"

namespace {

using ostrel::ui::SettingsFile;
using ostrel::ui::StorageFolders;

// Folders on the way to the file are made first, so a single call can plant a file deep in a tree.
// A failed ASSERT here returns from this helper only, so the calling test goes on and its later
// checks fail on the absent file.
void Touch(const QString &path, const QByteArray &content = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(content);
}

// A file that cannot be opened reads as the marker "<missing>", so an EXPECT_EQ against the
// expected bytes fails with a readable value.
QByteArray Content(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return f.readAll();
}

// Looks at the entry itself rather than its target, so a link planted in a tree can be told apart
// from the folder or file it points to.
bool IsLink(const QString &path) { return QFileInfo(path).isSymLink(); }

// Each test gets its own temporary folder and a settings file path inside it. The "support" folder
// in that path is not made in SetUp.
class ShellStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    model_test::EnsureQtApp();
    // With Qt's test mode on, QStandardPaths hands out test locations, so the default folders
    // built by StorageFolders do not land in the user's real ones. TearDown turns it off again.
    QStandardPaths::setTestModeEnabled(true);
    ASSERT_TRUE(tmp_.isValid());
    settings_path_ = tmp_.path() + QStringLiteral("/support/ostrel_Info.plist");
  }
  void TearDown() override { QStandardPaths::setTestModeEnabled(false); }
  // Returns a new SettingsFile on the same path at each call, so checks read the stored keys
  // through an object other than the one the StorageFolders under test holds.
  SettingsFile File() { return SettingsFile(settings_path_); }
  QTemporaryDir tmp_;
  QString settings_path_;
};

// On a first start with no stored keys, initOpenPanels makes both default folders on disk and
// stores them. The two defaults end in the same "/Ostrel/" but must still be different folders.
TEST_F(ShellStorage, FirstStartMakesAndStoresBothDefaults) {
  StorageFolders folders(File());
  folders.initOpenPanels();
  const QString rec = StorageFolders::defaultRecordingBase();
  const QString snap = StorageFolders::defaultSnapshotBase();
  EXPECT_TRUE(rec.endsWith(QStringLiteral("/Ostrel/")));
  EXPECT_TRUE(snap.endsWith(QStringLiteral("/Ostrel/")));
  EXPECT_NE(rec, snap);
  EXPECT_EQ(folders.recordingBase(), rec);
  EXPECT_EQ(folders.snapshotBase(), snap);
  EXPECT_TRUE(QFileInfo(rec).isDir());
  EXPECT_TRUE(QFileInfo(snap).isDir());
  // The stored value is the folder's path as UTF-8 bytes, trailing slash included, and storedBase
  // reads the same key back as that path.
  EXPECT_EQ(File().dataValue("recordingbookmark"), rec.toUtf8());
  EXPECT_EQ(File().dataValue("snapshotbookmark"), snap.toUtf8());
  // The path builders read the same keys.
  EXPECT_EQ(folders.storedBase("recordingbookmark"), rec);
}

TEST_F(ShellStorage, AFolderWithASpaceAndPercentIsUsedAsNamed) {
  // A space, a literal "%20" and a trailing "100%" in the name must come through as typed, neither
  // percent-decoded nor encoded.
  const QString chosen = tmp_.path() + QStringLiteral("/My Videos %20 100%");
  ASSERT_TRUE(QDir().mkpath(chosen));
  StorageFolders folders(File());
  ASSERT_TRUE(folders.storeBase("recordingbookmark", chosen));
  // storeBase adds the trailing slash, so the stored bytes are the chosen path plus '/'.
  EXPECT_EQ(File().dataValue("recordingbookmark"), (chosen + QLatin1Char('/')).toUtf8());
  folders.initOpenPanels();
  EXPECT_EQ(folders.recordingBase(), chosen + QLatin1Char('/'));
  // A stored folder that is gone is replaced by the default.
  ASSERT_TRUE(QDir(chosen).removeRecursively());
  StorageFolders again(File());
  again.initOpenPanels();
  EXPECT_EQ(again.recordingBase(), StorageFolders::defaultRecordingBase());
}

// The first pass removes four folders: day 20240101 of L@a (empty), day 20240102 of L@a (it holds
// only .DS_Store), the only day of L@b, and the empty L@c. L@b becomes empty only after that pass,
// so the second pass removes it, and a third pass finds nothing.
TEST_F(ShellStorage, CleanUpRemovesOnlyEmptyFolders) {
  const QString base = tmp_.path() + QStringLiteral("/rec/");
  // The cleanup is pointed at base, while the camera folders are built under its "Recording/"
  // subfolder.
  const QString cams = base + QStringLiteral("Recording/");
  QDir().mkpath(cams + QStringLiteral("L@a-000000001/20240101"));  // empty day
  Touch(cams + QStringLiteral("L@a-000000001/20240102/.DS_Store"));    // only .DS_Store
  Touch(cams + QStringLiteral("L@a-000000001/20240103/.DS_Store"));    // .DS_Store and a recording
  Touch(cams + QStringLiteral("L@a-000000001/20240103/101010.sdb"));
  QDir().mkpath(cams + QStringLiteral("L@b-000000002/20240101"));     // its only day is empty
  QDir().mkpath(cams + QStringLiteral("L@c-000000003"));              // empty camera folder
  Touch(cams + QStringLiteral("notes.txt"));                          // plain file where a camera goes
  Touch(cams + QStringLiteral("L@a-000000001/stray.txt"));            // plain file where a day goes
  // A link to a folder outside: never entered, never removed, its target untouched.
  const QString outside = tmp_.path() + QStringLiteral("/outside");
  QDir().mkpath(outside + QStringLiteral("/empty"));
  // symlink returns 0 on success. This link stands where a camera folder goes and points at a
  // folder outside the base that holds an empty subfolder.
  ASSERT_EQ(symlink(outside.toUtf8().constData(), (cams + QStringLiteral("L@d-000000004")).toUtf8().constData()), 0);
  // A link in a day's place whose target is an empty folder. Following it would make the target
  // look removable, so its survival shows that links are not followed.
  ASSERT_EQ(symlink((outside + QStringLiteral("/empty")).toUtf8().constData(),
                    (cams + QStringLiteral("L@a-000000001/20240104")).toUtf8().constData()),
            0);

  StorageFolders folders(File());
  ASSERT_TRUE(folders.storeBase("recordingbookmark", base));
  EXPECT_EQ(folders.deleteNullFileFolder(), 4);
  EXPECT_FALSE(QFileInfo::exists(cams + QStringLiteral("L@a-000000001/20240101")));
  EXPECT_FALSE(QFileInfo::exists(cams + QStringLiteral("L@a-000000001/20240102")));
  // Day 20240103 stays because of its recording, and its .DS_Store stays with it. The .DS_Store is
  // only passed over when it is alone.
  EXPECT_EQ(Content(cams + QStringLiteral("L@a-000000001/20240103/101010.sdb")), QByteArray("x"));
  EXPECT_TRUE(QFileInfo::exists(cams + QStringLiteral("L@a-000000001/20240103/.DS_Store")));
  EXPECT_FALSE(QFileInfo::exists(cams + QStringLiteral("L@b-000000002/20240101")));
  EXPECT_TRUE(QFileInfo(cams + QStringLiteral("L@b-000000002")).isDir()) << "emptied now, removed next pass";
  EXPECT_FALSE(QFileInfo::exists(cams + QStringLiteral("L@c-000000003")));
  // Plain files standing where a camera or a day is expected are left untouched.
  EXPECT_EQ(Content(cams + QStringLiteral("notes.txt")), QByteArray("x"));
  EXPECT_EQ(Content(cams + QStringLiteral("L@a-000000001/stray.txt")), QByteArray("x"));
  EXPECT_TRUE(IsLink(cams + QStringLiteral("L@d-000000004")));
  EXPECT_TRUE(IsLink(cams + QStringLiteral("L@a-000000001/20240104")));
  EXPECT_TRUE(QFileInfo(outside + QStringLiteral("/empty")).isDir());

  // L@b, emptied by the first pass, is the single removal here.
  EXPECT_EQ(folders.deleteNullFileFolder(), 1);
  EXPECT_FALSE(QFileInfo::exists(cams + QStringLiteral("L@b-000000002")));
  EXPECT_EQ(folders.deleteNullFileFolder(), 0);
}

TEST_F(ShellStorage, CleanUpSkipsAMissingOrDeadBase) {
  // With no base stored, and then with a stored base that names no folder, the cleanup removes
  // nothing and returns 0.
  StorageFolders folders(File());
  EXPECT_EQ(folders.deleteNullFileFolder(), 0);
  File().setData("snapshotbookmark", QByteArray("/no/such/folder/"));
  EXPECT_EQ(folders.deleteNullFileFolder(), 0);
}

// Only 101010.sdb exists at both ends. The destination keeps its own copy ("new") and the source
// keeps its copy ("old"), so nothing is overwritten.
TEST_F(ShellStorage, MoveKeepsCollisionsAndMovesLinksAsLinks) {
  const QString src = tmp_.path() + QStringLiteral("/old/Recording/");
  const QString dst = tmp_.path() + QStringLiteral("/new/Recording/");
  Touch(src + QStringLiteral("L@a-000000001/20240101/101010.sdb"), "old");
  Touch(src + QStringLiteral("L@a-000000001/20240101/111111.sdb"), "moves");
  Touch(dst + QStringLiteral("L@a-000000001/20240101/101010.sdb"), "new");
  const QString target = tmp_.path() + QStringLiteral("/elsewhere.sdb");
  Touch(target, "target");
  ASSERT_EQ(symlink(target.toUtf8().constData(), (src + QStringLiteral("L@a-000000001/link.sdb")).toUtf8().constData()),
            0);

  // The count of 2 is 111111.sdb plus link.sdb; the colliding 101010.sdb is not counted.
  EXPECT_EQ(StorageFolders::moveFolderPath(src, dst), 2);
  EXPECT_EQ(Content(dst + QStringLiteral("L@a-000000001/20240101/101010.sdb")), QByteArray("new"));
  EXPECT_EQ(Content(src + QStringLiteral("L@a-000000001/20240101/101010.sdb")), QByteArray("old"));
  EXPECT_EQ(Content(dst + QStringLiteral("L@a-000000001/20240101/111111.sdb")), QByteArray("moves"));
  EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("L@a-000000001/20240101/111111.sdb")));
  // The link arrives as a link with the same target, and the target file keeps its content, so the
  // link's target was not copied or moved.
  EXPECT_TRUE(IsLink(dst + QStringLiteral("L@a-000000001/link.sdb")));
  EXPECT_EQ(QFileInfo(dst + QStringLiteral("L@a-000000001/link.sdb")).symLinkTarget(), target);
  EXPECT_EQ(Content(target), QByteArray("target"));
  // Only entries move; the source folder tree is left standing even when it has been emptied.
  EXPECT_TRUE(QFileInfo(src + QStringLiteral("L@a-000000001")).isDir()) << "source folders stay";
}

TEST_F(ShellStorage, LegacyRecordingsMoveIntoTheRecordingBase) {
  // The legacy folder is the Recording folder under Path::supportFolder(), not under tmp_.
  const QString legacy = ostrel::link::Path::supportFolder() + QStringLiteral("/Recording/");
  Touch(legacy + QStringLiteral("L@a-000000001/20240101/101010.sdb"), "legacy");
  const QString base = tmp_.path() + QStringLiteral("/videos/");
  QDir().mkpath(base);
  StorageFolders folders(File());
  ASSERT_TRUE(folders.storeBase("recordingbookmark", base));
  // initOpenPanels carries what is in the legacy Recording folder into the stored base's own
  // Recording subfolder.
  folders.initOpenPanels();
  EXPECT_EQ(Content(base + QStringLiteral("Recording/L@a-000000001/20240101/101010.sdb")), QByteArray("legacy"));
  // The legacy folder lies outside tmp_, so removing tmp_ would not clear it; it is removed here
  // by hand.
  QDir(legacy).removeRecursively();
}

}  // namespace
