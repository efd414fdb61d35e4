// ostrel_Info.plist: created empty, every write re-reads and keeps the other writers' keys, an
// unreadable file is set aside, wrong-typed keys read as absent, and the file stays private.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "ui/settings_file.h"
#include "link/plist_file.h"

namespace {

using ostrel::ui::SettingsFile;
namespace plist = ostrel::plist;

// Returns the permission bits, including the setuid, setgid and sticky bits, or -1 when stat
// fails.
int Mode(const QString &path) {
  struct stat st {};
  if (stat(path.toLocal8Bit().constData(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

class ShellSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The "support" directory does not exist yet, so the first write must create it.
    path_ = dir_.path() + QStringLiteral("/support/ostrel_Info.plist");
  }
  // The file as another reader (python3's plistlib) sees it, as "key=repr" lines in key order.
  QString PythonView() {
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import plistlib,sys\n"
                            "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                            "print(';'.join('%s=%r'%(k,d[k]) for k in sorted(d)))"),
             path_});
    // Waits at most 20 seconds; a non-zero exit shows python's stderr in the failure.
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  QTemporaryDir dir_;
  QString path_;
};

TEST_F(ShellSettingsFile, FirstStartWritesAnEmptyPrivateFileThenOneKey) {
  SettingsFile file(path_);
  // Constructing a SettingsFile creates nothing on disk.
  EXPECT_FALSE(QFileInfo::exists(path_));
  ASSERT_TRUE(file.ensureExists());
  ASSERT_TRUE(QFileInfo::exists(path_));
  // Empty output means the file holds an empty dictionary that plistlib can still load.
  EXPECT_EQ(PythonView(), QString());
  EXPECT_FALSE(file.boolValue("MuteValue").has_value());

  ASSERT_TRUE(file.setBool("MuteValue", false));
  EXPECT_EQ(PythonView(), QStringLiteral("MuteValue=False"));
  EXPECT_EQ(file.boolValue("MuteValue"), false);

  // The file must be owner read/write only, and the directory created for it owner-only.
  EXPECT_EQ(Mode(path_), 0600);
  EXPECT_EQ(Mode(QFileInfo(path_).absolutePath()), 0700);
}

TEST_F(ShellSettingsFile, TwoWritersKeepEachOthersKeys) {
  SettingsFile window(path_);
  SettingsFile wall(path_);
  // Both objects exist before any write. Each key set through one object survives the other's
  // writes, because a write re-reads the file first.
  ASSERT_TRUE(window.ensureExists());
  // Both have read the file before either writes.
  EXPECT_FALSE(window.integerValue("ChannelValue"));
  EXPECT_FALSE(wall.boolValue("MuteValue"));
  ASSERT_TRUE(window.setBool("MuteValue", true));
  ASSERT_TRUE(wall.setInteger("ChannelValue", 6));
  ASSERT_TRUE(window.setInteger("VolumeValue", 35));
  ASSERT_TRUE(window.setData("recordingbookmark", QByteArray("/tmp/My Videos/")));
  EXPECT_EQ(PythonView(),
            QStringLiteral("ChannelValue=6;MuteValue=True;VolumeValue=35;recordingbookmark=b'/tmp/My Videos/'"));
  // `wall` sees values written through `window` after it was created, so reads come from the file
  // and not from a copy taken at construction.
  EXPECT_EQ(wall.integerValue("VolumeValue"), 35);
  EXPECT_EQ(wall.dataValue("recordingbookmark"), QByteArray("/tmp/My Videos/"));
}

TEST_F(ShellSettingsFile, UnreadableFileIsMovedAsideAndWritesGoOn) {
  const struct {
    const char *name;
    QByteArray bytes;
  } cases[] = {
      {"garbage", QByteArray("this is not a property list\n")},
      {"truncated xml", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>MuteValue</key>")},
      {"array", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is missing on the first pass; QFile::remove clears the previous case's freshly
    // written file.
    QDir(dir_.path()).mkpath(QStringLiteral("support"));
    QFile::remove(path_);
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    f.close();

    SettingsFile file(path_);
    EXPECT_FALSE(file.boolValue("MuteValue").has_value());
    ASSERT_FALSE(file.lastSetAside().isEmpty());
    // The set-aside copy sits beside the original under the original name plus ".corrupt-" and a
    // suffix.
    EXPECT_TRUE(QFileInfo(file.lastSetAside()).fileName().startsWith(QStringLiteral("ostrel_Info.plist.corrupt-")));
    QFile aside(file.lastSetAside());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), c.bytes) << "the unreadable file is kept as it was";
    aside.close();
    // Removing the copy keeps each case's set-aside file separate from the next.
    aside.remove();

    // After the set-aside, a write starts a new dictionary that holds only the new key.
    ASSERT_TRUE(file.setBool("MuteValue", true));
    EXPECT_EQ(file.boolValue("MuteValue"), true);
    EXPECT_EQ(PythonView(), QStringLiteral("MuteValue=True"));
  }
}

TEST_F(ShellSettingsFile, AKeyOfTheWrongTypeReadsAsAbsent) {
  SettingsFile file(path_);
  // setValue stores raw plist values whose types differ from what the typed getters below expect.
  ASSERT_TRUE(file.setValue("MuteValue", plist::Value("yes")));
  ASSERT_TRUE(file.setValue("VolumeValue", plist::Value(true)));
  ASSERT_TRUE(file.setValue("recordingbookmark", plist::Value(int64_t{7})));
  EXPECT_FALSE(file.boolValue("MuteValue").has_value());
  EXPECT_FALSE(file.integerValue("VolumeValue").has_value());
  EXPECT_FALSE(file.dataValue("recordingbookmark").has_value());
  EXPECT_TRUE(file.lastSetAside().isEmpty()) << "a wrong type is no reason to set the file aside";
}

}  // namespace
