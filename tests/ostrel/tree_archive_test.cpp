// The camera list file: written as a keyed archive another reader (python3's plistlib) can walk,
// read back whole, archives of another writer's forms loaded, and hostile or broken files set
// aside for a new tree.
#include <gtest/gtest.h>
#include <functional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "tree/camera_list_file.h"
#include "tree/camera_tree.h"
#include "tree/tree_archive.h"

namespace {

using namespace ostrel::tree;

// The helper script is found beside this source file through __FILE__, so its path does not depend
// on the folder the tests run from.
const QString kTool = QString::fromStdString(
    (std::filesystem::path(__FILE__).parent_path() / "tree_archive_tool.py").string());

// Returns the permission bits, with the setuid, setgid and sticky bits, as in 0600 or 0700, or -1
// when stat fails. stat follows links.
int FileMode(const QString &path) {
  struct stat st {};
  if (stat(path.toLocal8Bit().constData(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Runs the script under python3 and waits up to 60 s. Trimmed stdout is joined with trimmed
// stderr, so any error text from the script shows in the compared string, and a run meant to be
// silent compares equal to an empty QString.
QString RunTool(const QStringList &args, int *exitCode = nullptr) {
  QProcess p;
  p.start(QStringLiteral("python3"), QStringList{kTool} + args);
  EXPECT_TRUE(p.waitForFinished(60000));
  if (exitCode != nullptr) *exitCode = p.exitCode();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed() + QString::fromUtf8(p.readAllStandardError()).trimmed();
}

// Builds a leaf with container set to false. The default password is a null QString, which the
// round trip keeps apart from an empty one.
SimpleNodeData Camera(const QString &name, const QString &id, const QString &password = QString(), int model = 0,
                      int features = 0) {
  SimpleNodeData d = SimpleNodeData::nodeDataWithName(name);
  d.container = false;
  d.camID = id;
  d.password = password;
  d.camModel = model;
  d.supported_features = features;
  return d;
}

// path_ names a file inside a "support" folder that is not made here, so the first load must
// create that folder itself.
class TreeArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.path() + QStringLiteral("/support/cameraList.data");
  }
  QTemporaryDir dir_;
  QString path_;
};

// Loading with no file present gives a fresh tree: the root "Name" and the two fixed,
// non-removable folders. That tree is written at once, the file with mode 0600 and its folder with
// mode 0700.
TEST_F(TreeArchive, FirstStartWritesTheTwoEmptyFoldersPrivately) {
  CameraListFile file(path_);
  CameraListFile::Loaded l = file.load(QStringLiteral("camera list"), QStringLiteral("auto search list"));
  ASSERT_TRUE(l.tree);
  EXPECT_TRUE(l.fresh);
  EXPECT_EQ(l.tree->root()->data.name, QStringLiteral("Name"));
  ASSERT_EQ(l.tree->root()->childCount(), 2);
  EXPECT_FALSE(l.tree->cameraList()->data.removable);
  EXPECT_FALSE(l.tree->autoSearchList()->data.removable);
  EXPECT_EQ(RunTool({QStringLiteral("check"), path_}), QStringLiteral("D(Name;D(camera list);D(auto search list))"));
  EXPECT_EQ(FileMode(path_), 0600);
  EXPECT_EQ(FileMode(QFileInfo(path_).absolutePath()), 0700);
}

// The tree has a nested empty folder, a name with a comma, a null, a set and an empty password, an
// online flag and a search result, so each can be traced through save and load.
TEST_F(TreeArchive, RoundTripKeepsFoldersCamerasAndDropsSearchResultsAndOnlineFlags) {
  CameraTree t(QStringLiteral("camera list"), QStringLiteral("auto search list"));
  TreeNode *home = t.insert({t.cameraList(), 0}, SimpleNodeData::nodeDataWithName(QStringLiteral("Home")));
  TreeNode *empty = t.insert({home, 0}, SimpleNodeData::nodeDataWithName(QStringLiteral("Empty")));
  ASSERT_NE(empty, nullptr);
  // supported_features 0x15 is 21, which is how the script prints it in the check string below.
  TreeNode *porch = t.insert({home, 1}, Camera(QStringLiteral("Porch, left"), QStringLiteral("001234567"),
                                               QString(), 23, 0x15));
  porch->data.isOnline = true;
  t.insert({t.cameraList(), 1}, Camera(QStringLiteral("Yard"), QStringLiteral("123456789"), QStringLiteral("pw"), 201));
  t.insert({t.cameraList(), 2}, Camera(QStringLiteral(".."), QStringLiteral("999999999"), QStringLiteral("")));
  SimpleNodeData lan = Camera(QStringLiteral("555555555"), QStringLiteral("555555555"));
  lan.removable = false;
  lan.camIP = QStringLiteral("192.168.1.20");
  t.insert({t.autoSearchList(), 0}, lan);

  CameraListFile file(path_);
  ASSERT_TRUE(file.save(t));
  // In the script's view, the null password prints as "-" and the empty one prints as nothing. The
  // search folder is written with no children, and isOnline does not appear.
  EXPECT_EQ(RunTool({QStringLiteral("check"), path_}),
            QStringLiteral("D(Name;D(camera list;D(Home;D(Empty);C(Porch, left,001234567,-,23,21));"
                           "C(Yard,123456789,pw,201,0);C(..,999999999,,0,0));D(auto search list))"));

  // The names passed to load replace the names stored for the two fixed folders, so a change of
  // language renames them on the next start.
  CameraListFile::Loaded l = file.load(QStringLiteral("Kameraliste"), QStringLiteral("Suche"));
  ASSERT_TRUE(l.tree);
  EXPECT_FALSE(l.fresh);
  // The fixed folders take the current language's names.
  EXPECT_EQ(l.tree->cameraList()->data.name, QStringLiteral("Kameraliste"));
  EXPECT_EQ(l.tree->autoSearchList()->data.name, QStringLiteral("Suche"));
  EXPECT_EQ(l.tree->autoSearchList()->childCount(), 0);
  QList<TreeNode *> leaves = l.tree->cameraLeaves();
  ASSERT_EQ(leaves.size(), 3);
  EXPECT_EQ(leaves[0]->data.name, QStringLiteral("Porch, left"));
  EXPECT_EQ(leaves[0]->data.camID, QStringLiteral("001234567"));
  // The null password comes back null and the empty one comes back empty but not null. The online
  // flag is not restored.
  EXPECT_TRUE(leaves[0]->data.password.isNull());
  EXPECT_FALSE(leaves[0]->data.isOnline);
  EXPECT_EQ(leaves[0]->data.camModel, 23);
  EXPECT_EQ(leaves[0]->data.supported_features, 0x15);
  EXPECT_EQ(leaves[1]->data.password, QStringLiteral("pw"));
  EXPECT_FALSE(leaves[2]->data.password.isNull());
  EXPECT_TRUE(leaves[2]->data.password.isEmpty());
  TreeNode *homeBack = l.tree->cameraList()->child(0);
  ASSERT_TRUE(homeBack->data.container);
  ASSERT_TRUE(homeBack->child(0)->data.container);
  EXPECT_EQ(homeBack->child(0)->childCount(), 0);
  // The expected archive is the saved tree's own archive with its two fixed folders renamed. The
  // size check keeps the lambda from indexing a short children list: if that check fails, an empty
  // ArchivedNode is expected instead, which does not match.
  EXPECT_EQ(l.tree->toArchive(), t.toArchive().children.size() == 2 ? [&] {
    ArchivedNode a = t.toArchive();
    a.children[0].name = "Kameraliste";
    a.children[1].name = "Suche";
    return a;
  }() : ArchivedNode());
}

TEST_F(TreeArchive, ReadsAnotherArchiversForms) {
  // The script writes every fixture file into dir_, printing nothing on success.
  ASSERT_EQ(RunTool({QStringLiteral("fixtures"), dir_.path()}), QString());
  size_t skipped = 0;
  QFile f(dir_.path() + QStringLiteral("/foreign_forms.data"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray b = f.readAll();
  ArchiveDecodeError err;
  std::optional<ArchivedNode> root =
      DecodeCameraArchive(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size()), &err, &skipped);
  ASSERT_TRUE(root) << err.what;
  EXPECT_EQ(skipped, 1u);
  const ArchivedNode &cl = root->children[0];
  ASSERT_EQ(cl.children.size(), 2u);
  EXPECT_EQ(cl.children[0].name, "Porch");
  EXPECT_EQ(cl.children[0].camID, std::optional<std::string>("001234567"));
  EXPECT_FALSE(cl.children[0].password.has_value());
  EXPECT_EQ(cl.children[0].modelID, 23);
  EXPECT_EQ(cl.children[0].supportedFeatures, 5);
  EXPECT_EQ(cl.children[1].password, std::optional<std::string>("pw"));
  // The decoded values are those in the script's fixture, compared as plain numbers.
  EXPECT_EQ(cl.children[1].supportedFeatures, 0x810);
}

TEST_F(TreeArchive, BrokenFilesAreSetAsideForANewTree) {
  ASSERT_EQ(RunTool({QStringLiteral("fixtures"), dir_.path()}), QString());
  // A good archive cut short.
  {
    CameraTree t(QStringLiteral("camera list"), QStringLiteral("auto search list"));
    t.insert({t.cameraList(), 0}, Camera(QStringLiteral("A"), QStringLiteral("111111111")));
    std::optional<std::vector<uint8_t>> bytes = EncodeCameraArchive(t.toArchive());
    ASSERT_TRUE(bytes);
    QFile f(dir_.path() + QStringLiteral("/truncated.data"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The last 10 bytes of a valid archive are cut off, giving a fixture made without the script.
    f.write(reinterpret_cast<const char *>(bytes->data()), qint64(bytes->size() - 10));
  }
  for (const char *name : {"truncated.data", "uid_out_of_range.data", "cycle.data", "deep.data",
                           "children_text.data", "one_folder.data"}) {
    SCOPED_TRACE(name);
    // support is made here because it does not exist until the first load runs. The old file is
    // removed before the copy, since QFile::copy will not replace an existing file.
    QDir(dir_.path()).mkpath(QStringLiteral("support"));
    QFile::remove(path_);
    ASSERT_TRUE(QFile::copy(dir_.path() + QLatin1Char('/') + QLatin1String(name), path_));
    CameraListFile::Loaded l =
        CameraListFile(path_).load(QStringLiteral("camera list"), QStringLiteral("auto search list"));
    ASSERT_TRUE(l.tree);
    EXPECT_TRUE(l.fresh);
    EXPECT_EQ(l.tree->root()->childCount(), 2);
    EXPECT_EQ(l.tree->cameraList()->childCount(), 0);
    ASSERT_FALSE(l.movedAsideTo.isEmpty());
    // The broken file keeps its bytes under a name made of path_ plus ".corrupt-" and a suffix.
    // The check below shows a fresh list then written at path_.
    EXPECT_TRUE(l.movedAsideTo.startsWith(path_ + QStringLiteral(".corrupt-")));
    EXPECT_TRUE(QFileInfo::exists(l.movedAsideTo));
    // The new tree is written in its place.
    EXPECT_EQ(RunTool({QStringLiteral("check"), path_}),
              QStringLiteral("D(Name;D(camera list);D(auto search list))"));
    // The set-aside copy is removed, so each case starts with an empty support folder.
    QFile::remove(l.movedAsideTo);
  }
}

TEST_F(TreeArchive, AnUnreadableFileThatCannotBeSetAsideIsNeverSavedOver) {
  // A name so long that no set-aside name fits the file system beside it.
  path_ = dir_.path() + QStringLiteral("/support/") + QString(240, QLatin1Char('c')) + QStringLiteral(".data");
  QDir(dir_.path()).mkpath(QStringLiteral("support"));
  // Starts like a binary property list but is not a valid archive, so load reads it as broken.
  const QByteArray junk("bplist00 not a camera list");
  {
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(junk);
  }
  CameraListFile file(path_);
  CameraListFile::Loaded l = file.load(QStringLiteral("camera list"), QStringLiteral("auto search list"));
  ASSERT_TRUE(l.tree);
  EXPECT_TRUE(l.fresh);
  // Since the file could not be set aside, keptInPlace is true, movedAsideTo stays empty, and the
  // later save refuses to write over it.
  EXPECT_TRUE(l.keptInPlace);
  EXPECT_TRUE(l.movedAsideTo.isEmpty());
  l.tree->insert({l.tree->cameraList(), 0}, Camera(QStringLiteral("A"), QStringLiteral("111111111")));
  EXPECT_FALSE(file.save(*l.tree));
  QFile f(path_);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), junk) << "the user's file is as it was";
  // Exactly one entry is left in support, the untouched file, so the refused save left no
  // temporary or partial file behind.
  EXPECT_EQ(QDir(dir_.path() + QStringLiteral("/support")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

// Whatever stands at the name instead of a camera list is moved aside as it is, and a new list
// starts: nothing blocks, nothing is read past the limit, and earlier copies are never replaced.
TEST_F(TreeArchive, AnythingButAListIsSetAsideAsItIs) {
  QDir(dir_.path()).mkpath(QStringLiteral("support"));
  const std::string p = QFile::encodeName(path_).toStdString();
  struct Case {
    const char *name;
    std::function<void()> plant;
    std::function<void(const QString &aside)> check;
  };
  // lstat reports the set-aside entry itself, so a moved link shows as a link and a FIFO as a
  // FIFO.
  auto mode = [](const QString &aside) {
    struct stat st {};
    lstat(QFile::encodeName(aside).constData(), &st);
    return st.st_mode;
  };
  // Each case plants a different non-list at path_: a FIFO that would block a plain open or read,
  // a link to an endless device, a folder, and a sparse file of 17 << 20 = 17,825,792 bytes, made
  // by resize without writing any data.
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       [&](const QString &a) { EXPECT_TRUE(S_ISFIFO(mode(a))); }},
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       [&](const QString &a) { EXPECT_EQ(QFileInfo(a).symLinkTarget(), QStringLiteral("/dev/zero")); }},
      {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path_ + QStringLiteral("/x"))); },
       [&](const QString &a) { EXPECT_TRUE(QFileInfo(a + QStringLiteral("/x")).isDir()); }},
      {"17 MiB", [&] {
         QFile f(path_);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         ASSERT_TRUE(f.resize(17 << 20));
       },
       [&](const QString &a) { EXPECT_EQ(QFileInfo(a).size(), 17 << 20); }},
  };
  QStringList seen;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    CameraListFile::Loaded l = CameraListFile(path_).load(QStringLiteral("camera list"), QStringLiteral("auto search list"));
    ASSERT_TRUE(l.tree);
    EXPECT_TRUE(l.fresh);
    ASSERT_FALSE(l.movedAsideTo.isEmpty());
    // seen grows across cases, so no two set-aside copies may share a name.
    EXPECT_FALSE(seen.contains(l.movedAsideTo)) << "a name of its own for every copy";
    seen << l.movedAsideTo;
    c.check(l.movedAsideTo);
    EXPECT_EQ(RunTool({QStringLiteral("check"), path_}), QStringLiteral("D(Name;D(camera list);D(auto search list))"));
    // The fresh list is removed so the next case can plant at path_. mkfifo and symlink would fail
    // on an existing name.
    QFile::remove(path_);
  }
  // exists() follows links, so isSymLink() also counts a set-aside link as kept.
  for (const QString &a : seen) EXPECT_TRUE(QFileInfo(a).exists() || QFileInfo(a).isSymLink()) << a.toStdString();
}

// toArchive marks the search folder not to write children and gives it none, while user folders,
// at any depth, are marked to write theirs.
TEST(TreeArchiveWriter, SearchFolderChildrenAreNeverWrittenButUserFoldersAre) {
  CameraTree t(QStringLiteral("camera list"), QStringLiteral("auto search list"));
  TreeNode *f = t.insert({t.cameraList(), 0}, SimpleNodeData::nodeDataWithName(QStringLiteral("F")));
  t.insert({f, 0}, Camera(QStringLiteral("A"), QStringLiteral("111111111")));
  t.insert({t.autoSearchList(), 0}, Camera(QStringLiteral("222222222"), QStringLiteral("222222222")));
  ArchivedNode a = t.toArchive();
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_TRUE(a.children[0].writeChildren);
  EXPECT_TRUE(a.children[0].children[0].writeChildren);
  EXPECT_FALSE(a.children[1].writeChildren);
  EXPECT_TRUE(a.children[1].children.empty());
}

}  // namespace
