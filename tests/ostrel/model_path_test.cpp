// Storage paths with private data folders and a fixed clock (3 March 2015, 09:05:07).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "link/path.h"
#include "link/plist_file.h"
#include "model_test_support.h"

using ostrel::link::Path;
namespace plist = ostrel::plist;

namespace {

// Bookmarks writes ostrel_Info.plist through Path::pathForFile, so the Path functions find it in
// the same support folder they use.
class Paths : public model_test::DataFolders {
 protected:
  // Stores the bookmarks in the settings file the application shell keeps.
  void Bookmarks(std::optional<plist::Value> recording, std::optional<plist::Value> snapshot = std::nullopt) {
    plist::Value info = plist::Value::dict();
    // Keys are stored only when given; MissingOrDeadBookmarkFallsBack relies on snapshotbookmark
    // being absent.
    if (recording) info.set("recordingbookmark", *recording);
    if (snapshot) info.set("snapshotbookmark", *snapshot);
    ASSERT_TRUE(plist::writeFileAtomic(Path::pathForFile(QStringLiteral("ostrel_Info.plist")), info));
  }
  // The folder path as UTF-8 bytes in a data value, one of the bookmark forms folderFromBookmark
  // accepts.
  static plist::Value AsData(const QString &text) {
    const QByteArray b = text.toUtf8();
    return plist::Value(plist::Data(b.begin(), b.end()));
  }
  QString Folder(const QString &name) {
    // The trailing slash lets expected paths join "Recording/..." directly.
    const QString f = root() + QLatin1Char('/') + name + QLatin1Char('/');
    QDir().mkpath(f);
    return f;
  }
};

// The paths are the base, then Recording or Snapshots, then L@<name>-<id>, then the day folder,
// then the time as the file name. Day and time come from the fixed clock as yyyyMMdd and HHmmss.
TEST_F(Paths, RecordingSnapshotAndTemplatePaths) {
  const QString base = Folder(QStringLiteral("rec"));
  const QString shots = Folder(QStringLiteral("shots"));
  Bookmarks(AsData(base), AsData(shots));
  const QString id = QStringLiteral("123456789"), name = QStringLiteral("Door");
  EXPECT_EQ(Path::RecordPathForCamID(id, name, false),
            base + QStringLiteral("Recording/L@Door-123456789/20150303/090507.sdb"));
  EXPECT_EQ(Path::SnapshotPathForCamID(id, name, false),
            shots + QStringLiteral("Snapshots/L@Door-123456789/20150303/090507.jpg"));
  // Two separators after "Recording", as the frame-store copies have always had them.
  EXPECT_EQ(Path::TemplateFolderPath(QStringLiteral("x.sdb"), id, name, false),
            base + QStringLiteral("Recording//L@Door-123456789/20150303/x.sdb"));
  // With the create flag false no folder is made.
  EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("Recording")));
  // With it true the folders up to the day folder are made, but never the file itself.
  const QString created = Path::RecordPathForCamID(id, name, true);
  EXPECT_TRUE(QFileInfo(QFileInfo(created).absolutePath()).isDir());
  EXPECT_FALSE(QFileInfo::exists(created));
  // Every folder made for pictures from the cameras is its owner's alone; the chosen base folder
  // keeps the mode it had.
  Path::SnapshotPathForCamID(id, name, true);
  auto mode = [](const QString &p) {
    struct stat st {};
    return stat(QFile::encodeName(p).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  const int owner_only = 0700;
  for (const QString &made : {base + "Recording", base + "Recording/L@Door-123456789",
                              base + "Recording/L@Door-123456789/20150303", shots + "Snapshots",
                              shots + "Snapshots/L@Door-123456789/20150303"})
    EXPECT_EQ(mode(made), owner_only) << made.toStdString();
  // Only folders the Path functions create get 0700; the base folder made by the test keeps its
  // umask mode.
  EXPECT_NE(mode(base), owner_only) << "made by the test with the usual umask";
}

// The ID must be exactly nine digits. Eight, ten, a letter, empty text and a traversal string all
// give a null path from every one of the four functions, even with creation requested.
TEST_F(Paths, NotNineDigitsGivesNoPath) {
  Bookmarks(AsData(Folder(QStringLiteral("rec"))));
  for (const char *id : {"12345678", "1234567890", "12345678a", "", "../../../"}) {
    const QString camID = QString::fromLatin1(id);
    EXPECT_TRUE(Path::RecordPathForCamID(camID, QStringLiteral("Door"), true).isNull()) << id;
    EXPECT_TRUE(Path::SnapshotPathForCamID(camID, QStringLiteral("Door"), true).isNull()) << id;
    EXPECT_TRUE(Path::TemplateFolderPath(QStringLiteral("x"), camID, QStringLiteral("Door"), true).isNull()) << id;
    EXPECT_TRUE(Path::CameraImagePathForCamID(camID, true).isNull()) << id;
  }
}

// Slashes become underscores, and a name that is only "." or ".." becomes "_". For example
// "../../etc" turns into ".._.._etc", which cleanPath cannot climb out of. Spaces are kept.
TEST_F(Paths, CameraNamesStayOneComponent) {
  const QString base = Folder(QStringLiteral("rec"));
  Bookmarks(AsData(base));
  struct Row {
    const char *name;
    const char *component;
  };
  for (const Row &row : {Row{"a/b", "L@a_b-123456789"}, Row{"..", "L@_-123456789"}, Row{".", "L@_-123456789"},
                         Row{"../../etc", "L@.._.._etc-123456789"}, Row{"Front door", "L@Front door-123456789"}}) {
    const QString p = Path::RecordPathForCamID(QStringLiteral("123456789"), QString::fromUtf8(row.name), true);
    EXPECT_EQ(
        p, base + QStringLiteral("Recording/") + QLatin1String(row.component) + QStringLiteral("/20150303/090507.sdb"))
        << row.name;
    EXPECT_TRUE(QDir::cleanPath(p).startsWith(base + QStringLiteral("Recording/"))) << row.name;
  }
  // An embedded NUL is replaced with an underscore like a slash.
  EXPECT_EQ(Path::safeComponent(QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y")), QStringLiteral("x_y"));
}

// The name part is cut to kMaxNameComponentBytes of UTF-8 at a character boundary. Folder creation
// still works after the cut.
TEST_F(Paths, LongCameraNamesStillMakeAFolder) {
  const QString base = Folder(QStringLiteral("rec"));
  Bookmarks(AsData(base));
  const QString bird = QString::fromUtf8("\xF0\x9F\x90\xA6");  // 4 bytes, a surrogate pair
  struct Row {
    const char *what;
    QString name;
    QString component;
  } rows[] = {
      {"1,000 letters", QString(1000, QLatin1Char('a')), QString(Path::kMaxNameComponentBytes, QLatin1Char('a'))},
      {"exactly at the limit, unchanged", QString(Path::kMaxNameComponentBytes, QLatin1Char('b')),
       QString(Path::kMaxNameComponentBytes, QLatin1Char('b'))},
      // 240 bytes of letters, then a 4-byte character that would cross the limit.
      {"no half character", QString(240, QLatin1Char('c')) + bird + QStringLiteral("dd"),
       QString(240, QLatin1Char('c'))},
      {"two-byte letters", QString(200, QChar(0xE9)), QString(Path::kMaxNameComponentBytes / 2, QChar(0xE9))},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Path::safeComponent(row.name), row.component);
    const QString p = Path::RecordPathForCamID(QStringLiteral("123456789"), row.name, true);
    const QDir day = QFileInfo(p).dir();
    EXPECT_TRUE(day.exists()) << "the day folder was made";
    // The camera folder, the day folder's parent, carries the cut name between "L@" and "-<id>".
    EXPECT_EQ(QFileInfo(day.path()).dir().dirName(), QStringLiteral("L@") + row.component + QStringLiteral("-123456789"));
  }
}

// Data or string paths, file URLs with %20 escapes or a query, the localhost form and a path
// without its trailing slash all name the same folder, returned with a trailing slash. Relative
// paths, numbers, remote hosts, http URLs and dictionaries give nothing.
TEST_F(Paths, OneFolderWhateverTheBookmarkForm) {
  const QString folder = Folder(QStringLiteral("My Videos"));
  QString without_slash = folder;
  without_slash.chop(1);
  const plist::Value forms[] = {
      AsData(folder),
      plist::Value(folder.toStdString()),
      plist::Value(
          ("file://" + QString(folder).replace(QStringLiteral(" "), QStringLiteral("%20")) + "?x=1").toStdString()),
      AsData(QStringLiteral("file://localhost") + QString(folder).replace(QStringLiteral(" "), QStringLiteral("%20"))),
      AsData(without_slash),
  };
  for (const plist::Value &form : forms) {
    std::optional<QString> f = Path::folderFromBookmark(form);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, folder);
  }
  for (const plist::Value &bad : {plist::Value("relative/path"), plist::Value(7), plist::Value("file://remote.host/x/"),
                                  plist::Value("http://x/y/"), plist::Value::dict()}) {
    EXPECT_FALSE(Path::folderFromBookmark(bad));
  }
  Bookmarks(
      plist::Value(("file://" + QString(folder).replace(QStringLiteral(" "), QStringLiteral("%20"))).toStdString()));
  EXPECT_EQ(Path::recordingBase(), folder);
}

// Without a settings file, or when the bookmarked folder does not exist, the bases fall back to
// Ostrel/ inside the Movies and Pictures locations. The final check shows those locations lie
// inside the test root.
TEST_F(Paths, MissingOrDeadBookmarkFallsBack) {
  model_test::LogCatcher log(LOG_ERR);
  const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Ostrel/");
  const QString pictures =
      QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Ostrel/");
  EXPECT_EQ(Path::recordingBase(), movies);  // no settings file at all
  EXPECT_EQ(Path::snapshotBase(), pictures);
  Bookmarks(AsData(root() + QStringLiteral("/gone/")));
  EXPECT_EQ(Path::recordingBase(), movies);
  EXPECT_TRUE(log.Has("recordingbookmark names no folder")) << log.All();
  EXPECT_TRUE(log.Has("snapshotbookmark missing")) << log.All();
  EXPECT_TRUE(movies.startsWith(root())) << movies.toStdString();
}

// A plain file where Recording belongs makes folder creation fail. The path is still returned and
// the failure is logged.
TEST_F(Paths, FolderCreationFailureIsLogged) {
  const QString base = Folder(QStringLiteral("rec"));
  Bookmarks(AsData(base));
  ASSERT_TRUE(WriteBytes(base + QStringLiteral("Recording"), "a file where the folder belongs"));
  model_test::LogCatcher log(LOG_ERR);
  const QString p = Path::RecordPathForCamID(QStringLiteral("123456789"), QStringLiteral("Door"), true);
  EXPECT_FALSE(p.isEmpty());
  EXPECT_TRUE(log.Has("cannot create folder")) << log.All();
}

// The support folder does not exist until pathForFile is first called. pathForFile then creates
// it, along with any sub-folder chain it is given.
TEST_F(Paths, SupportAndDocumentFolders) {
  EXPECT_EQ(support(), root() + QStringLiteral("/data/Ostrel"));
  EXPECT_FALSE(QFileInfo::exists(support()));
  EXPECT_EQ(Path::pathForFile(QStringLiteral("a.plist")), support() + QStringLiteral("/a.plist"));
  EXPECT_TRUE(QFileInfo(support()).isDir());
  EXPECT_EQ(Path::pathForFile(QStringLiteral("b"), QStringLiteral("sub/deeper")),
            support() + QStringLiteral("/sub/deeper/b"));
  EXPECT_TRUE(QFileInfo(support() + QStringLiteral("/sub/deeper")).isDir());
  EXPECT_EQ(Path::DocumentsFolderPath(), support() + QStringLiteral("/documents"));
  EXPECT_EQ(Path::RecordFolderPath(QStringLiteral("x")), support() + QStringLiteral("/documents/record/x"));
  EXPECT_EQ(Path::AVIFolderPath(), support() + QStringLiteral("/documents/avi"));
  EXPECT_EQ(Path::MapFolderPath(QStringLiteral("m.plist")), support() + QStringLiteral("/documents/map/m.plist"));
  EXPECT_EQ(Path::CameraImagePathForCamID(QStringLiteral("123456789"), true),
            support() + QStringLiteral("/CameraList_Images/123456789.jpg"));
  EXPECT_TRUE(QFileInfo(support() + QStringLiteral("/CameraList_Images")).isDir());
}

// The AVI total sums only .avi files in the avi folder: 100 + 50 = 150, leaving out c.txt and
// documents/d.avi. The per-extension total counts only d.avi directly in documents (9), not the
// avi folder's 150. The failure counter is compared with its starting value n because it may not
// start at zero.
TEST_F(Paths, SizesAndCounter) {
  ASSERT_TRUE(WriteBytes(Path::AVIFolderPath(QStringLiteral("a.avi")), QByteArray(100, 'a')));
  ASSERT_TRUE(WriteBytes(Path::AVIFolderPath(QStringLiteral("b.avi")), QByteArray(50, 'b')));
  ASSERT_TRUE(WriteBytes(Path::AVIFolderPath(QStringLiteral("c.txt")), QByteArray(7, 'c')));
  ASSERT_TRUE(WriteBytes(Path::RecordFolderPath(QStringLiteral("r.sqlite3")), QByteArray(30, 'r')));
  ASSERT_TRUE(WriteBytes(Path::DocumentsFolderPath(QStringLiteral("d.avi")), QByteArray(9, 'd')));
  EXPECT_EQ(Path::getAllAVIFileSize(), 150.0);
  EXPECT_EQ(Path::getAllSqlite3FileSize(), 30.0);
  EXPECT_EQ(Path::getAllFileSizeInDocumentFolder(QStringLiteral("avi")), 9.0);
  EXPECT_EQ(Path::getFileSize(root() + QStringLiteral("/none")), 0.0);
  EXPECT_GT(Path::DiskCapacityInByte(), 0.0);
  const int n = Path::GetFailedCount();
  EXPECT_EQ(Path::IncreaseFailedCount(), n + 1);
  EXPECT_EQ(Path::GetFailedCount(), n + 1);
}

}  // namespace
