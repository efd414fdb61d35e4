// Kept files: set aside under names of their own and never removed, left in place when they
// cannot be moved, each told to the user once; folders made private.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

#include "link/kept_file.h"
#include "base/log.h"

using namespace ostrel::link;

namespace {

std::string &Logged() {
  static std::string text;
  return text;
}

class KeptFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    KeptFileNotices::instance()->take();
    Logged().clear();
    SetLogSink([](const char *line, size_t n) { Logged().append(line, n); });
  }
  void TearDown() override { SetLogSink(nullptr); }
  static void Write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  static QByteArray Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
  }
  static unsigned Mode(const QString &path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  }
  QTemporaryDir dir_;
};

// Three bad files in a row, and names already taken by someone else: every copy gets a name of
// its own, nothing that stood anywhere is replaced, and each is one notice with its new name.
TEST_F(KeptFile, EveryCopyGetsANameOfItsOwnAndNothingIsReplaced) {
  const QString path = dir_.filePath("cameraList.data");
  // Whatever the viewer would pick first in the next seconds is taken already.
  const QString stamp = QDateTime::currentDateTime().toString("yyyyMMddHHmmss");
  Write(path + ".corrupt-" + stamp, "someone else's");
  QStringList asides;
  for (int i = 0; i < 3; ++i) {
    Write(path, QByteArray("bad ") + QByteArray::number(i));
    const QString aside = SetKeptFileAside(path, "not a camera list");
    ASSERT_FALSE(aside.isEmpty());
    EXPECT_TRUE(aside.startsWith(path + ".corrupt-")) << aside.toStdString();
    EXPECT_FALSE(asides.contains(aside));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(Read(aside), QByteArray("bad ") + QByteArray::number(i));
    asides << aside;
  }
  EXPECT_EQ(Read(path + ".corrupt-" + stamp), "someone else's");
  const QList<KeptFileNotices::Notice> told = KeptFileNotices::instance()->take();
  ASSERT_EQ(told.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(told[i].file, path);
    EXPECT_EQ(told[i].aside, asides[i]);
    EXPECT_EQ(told[i].why, "not a camera list");
  }
  EXPECT_TRUE(KeptFileNotices::instance()->take().isEmpty()) << "told once";
  EXPECT_NE(Logged().find("set aside as"), std::string::npos) << Logged();
}

// However the path was written (a doubled separator, a "." part), the file is set aside, logged
// and told by its one clean path, with what took its name; a second text of the same file left in
// place is the same file, told once.
TEST_F(KeptFile, APathIsToldInItsCleanFormWithWhatTookItsName) {
  ASSERT_TRUE(QDir().mkpath(dir_.filePath("Recording/L@porch-123045256")));
  const QString clean = dir_.filePath("Recording/L@porch-123045256/temp-ch0.sdb");
  ASSERT_TRUE(QDir().mkpath(clean));
  const QString aside = SetKeptFileAside(dir_.path() + "/Recording//L@porch-123045256/./temp-ch0.sdb",
                                         "not a frame store", KeptFileNext::kMadeWhenNeeded);
  EXPECT_TRUE(aside.startsWith(clean + ".corrupt-")) << aside.toStdString();
  EXPECT_TRUE(QFileInfo(aside).isDir());
  Write(clean, "bad");
  EXPECT_FALSE(SetKeptFileAside(clean, "not a frame store").isEmpty());
  const QList<KeptFileNotices::Notice> told = KeptFileNotices::instance()->take();
  ASSERT_EQ(told.size(), 2);
  EXPECT_EQ(told[0].file, clean);
  EXPECT_EQ(told[0].aside, aside);
  EXPECT_EQ(told[0].next, KeptFileNext::kMadeWhenNeeded);
  EXPECT_EQ(told[1].next, KeptFileNext::kStartedAfresh) << "a fresh one at once, unless the caller says otherwise";
  EXPECT_EQ(Logged().find("//"), std::string::npos) << Logged();

  const QString longName = dir_.filePath(QString(245, 'k'));
  Write(longName, "the user's");
  EXPECT_TRUE(SetKeptFileAside(dir_.path() + "//" + QString(245, 'k'), "unreadable").isEmpty());
  EXPECT_TRUE(SetKeptFileAside(longName, "unreadable").isEmpty());
  const QList<KeptFileNotices::Notice> left = KeptFileNotices::instance()->take();
  ASSERT_EQ(left.size(), 1) << "one file, told once whichever text named it";
  EXPECT_EQ(left[0].file, longName);
}

// Where no name beside it fits the file system, the file stays where it was, as it was; the user
// is told once however often it is found again, and the log never says it was set aside.
TEST_F(KeptFile, AFileThatCannotBeMovedStaysAndIsToldOnce) {
  const QString path = dir_.filePath(QString(245, 'k'));
  Write(path, "the user's");
  EXPECT_TRUE(SetKeptFileAside(path, "unreadable").isEmpty());
  EXPECT_TRUE(SetKeptFileAside(path, "unreadable").isEmpty());
  EXPECT_EQ(Read(path), "the user's");
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
  const QList<KeptFileNotices::Notice> told = KeptFileNotices::instance()->take();
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].aside.isEmpty());
  EXPECT_EQ(Logged().find("set aside as"), std::string::npos) << Logged();
  EXPECT_NE(Logged().find("left in place"), std::string::npos) << Logged();
}

// Folders the viewer makes are 0700 at every level it makes, whatever the umask; folders that
// were there keep their mode unless they are made private, which is logged.
TEST_F(KeptFile, FoldersArePrivateAndAModeChangeIsLogged) {
  const mode_t old_mask = umask(0);
  const QString outer = dir_.filePath("outer");
  ASSERT_TRUE(QDir().mkpath(outer));
  ASSERT_EQ(chmod(QFile::encodeName(outer).constData(), 0755), 0);
  ASSERT_TRUE(MakeFolders(outer + "/a/b/c"));
  umask(old_mask);
  EXPECT_EQ(Mode(outer), 0755u) << "a folder that was there is left alone";
  for (const char *f : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(Mode(outer + f), 0700u) << f;

  ASSERT_EQ(chmod(QFile::encodeName(outer).constData(), 0500), 0);
  ASSERT_TRUE(MakePrivateFolder(outer));
  EXPECT_EQ(Mode(outer), 0700u);
  EXPECT_NE(Logged().find("was read-only (mode 500): made writable again"), std::string::npos) << Logged();
  Logged().clear();
  ASSERT_TRUE(MakePrivateFolder(outer));
  EXPECT_TRUE(Logged().empty()) << "nothing to say about a folder that is already private: " << Logged();

  Write(dir_.filePath("pw"), "secret");
  ASSERT_EQ(chmod(QFile::encodeName(dir_.filePath("pw")).constData(), 0664), 0);
  EXPECT_TRUE(MakePrivateFile(dir_.filePath("pw")));
  EXPECT_EQ(Mode(dir_.filePath("pw")), 0600u);
}

}  // namespace
