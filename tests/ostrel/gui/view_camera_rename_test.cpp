// A camera renamed in the camera list while the wall plays it: the list's edit (the camera list
// controller) over the real wall, its tiles playing from the fake engine. The camera's recordings
// and snapshots folders follow the name; a tile whose store lies in the folder carries it over
// first, a recording in progress cut into the renamed folder and going on there.
//
//   idle             nothing plays: the files move, a stopped tile showing the camera takes the name
//   recording        tile 0 records: the part so far is a recording in the renamed folder, the tile
//                    plays on and records on into it; snapshots before and after end up there too
//   two tiles        tile 0 records and tile 6 plays the camera's SD card: both stores move
//   target exists    the renamed folder is there already with files of the same names: both kept
//   cannot be made   a file stands at the renamed folder's name: the camera keeps its name and its
//                    files, the recording goes on where it was, and an alert says why
//   left behind      an entry the renamed folder holds as another kind stays, with an alert; the
//                    rest moves
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTreeView>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.h"
#include "link/path.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/stream_engine.h"
#include "tree/camera_list_controller.h"
#include "tree/tree_ports.h"
#include "ui/strings.h"
#include "view/eagl_view.h"
#include "view/player_view.h"
#include "view/right_view.h"

namespace {

namespace lk = ostrel::link;
using gui_test::WaitFor;
using ostrel::tree::CameraListController;
using ostrel::tree::TreeNode;
using ostrel::view::PlayerView;
using ostrel::view::RightView;

constexpr char kId[] = "123456789";

std::mutex gLogMutex;
std::string gLog;

void KeepLine(const char *line, size_t len) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLog.append(line, len);
}

int64_t Count(const QString &file, const char *sql) {
  sqlite3 *db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

bool Write(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray Read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below `folder`, relative to it, sorted.
QStringList FilesBelow(const QString &folder) {
  QStringList out;
  QDir dir(folder);
  for (const QFileInfo &e : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    if (e.isDir() && !e.isSymLink()) {
      for (const QString &f : FilesBelow(e.filePath())) out << e.fileName() + "/" + f;
    } else {
      out << e.fileName();
    }
  }
  return out;
}

// A kept recording: a key row first, its Info row, and no gap in its row IDs.
void ExpectWholeRecording(const QString &file) {
  SCOPED_TRACE(file.toStdString());
  EXPECT_GT(Count(file, "select count(*) from ESFrame where IsVideo = 1"), 0);
  EXPECT_EQ(Count(file, "select count(*) from Info"), 1);
  EXPECT_EQ(Count(file, "select IsVideo * 10 + IsKey from ESFrame order by ID limit 1"), 11);
  EXPECT_EQ(Count(file, "select max(ID) - min(ID) + 1 - count(*) from ESFrame"), 0);
}

struct Row;

class CameraRename : public stream_test::LiveWallTest, public ::testing::WithParamInterface<const Row *> {
 protected:
  void SetUp() override {
    LiveWallTest::SetUp();
    // A user of the test's own: the camera folders live in its Videos and Pictures.
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char *was = getenv(name);
      saved_.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
    }
    const QString home = dir_.filePath("home");
    QDir().mkpath(home);
    setenv("HOME", QFile::encodeName(home).constData(), 1);
    setenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share").constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config").constData(), 1);
    savedLevel_ = debugLevel.load();
    savedFilter_ = debugFilter.load();
    debugLevel = savedLevel_ | LOG_ERR;
    debugFilter = 1;
    {
      std::lock_guard<std::mutex> lock(gLogMutex);
      gLog.clear();
    }
    SetLogSink(&KeepLine);

    ts_ = stream_test::MakeStream(dir_.path(), 30, "300k");
    ASSERT_GT(ts_.size(), 10000) << "ffmpeg made no stream";
    engine_ = std::make_unique<stream_test::Engine>(ts_);
    wall_ = std::make_unique<RightView>(Hooks());
    wall_->resize(640, 480);
    wall_->show();
    treeWall_ = std::make_unique<ostrel::tree::WallInterfaceTreeWall>(wall_.get());
    CameraListController::Ports p;
    p.wall = treeWall_.get();
    p.archivePath = dir_.filePath("cameraList.data");
    list_ = std::make_unique<CameraListController>(p);
    list_->initCameraList();
    camera_ = list_->addLeafWithName("porch", kId, "pw", false);
    ASSERT_NE(camera_, nullptr);
    recordings_ = lk::Path::recordingBase() + "Recording";
    snapshots_ = lk::Path::snapshotBase() + "Snapshots";
    day_ = QDate::currentDate().toString("yyyyMMdd");
  }

  void TearDown() override {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *box = qobject_cast<QMessageBox *>(w)) box->close();
    if (wall_) wall_->stopEveryChannel();
    list_.reset();
    treeWall_.reset();
    wall_.reset();
    engine_.reset();
    SetLogSink(nullptr);
    debugLevel = savedLevel_;
    debugFilter = savedFilter_;
    for (const auto &[name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 public:
  QString OldRecordings() const { return recordings_ + "/L@porch-" + kId; }
  QString NewRecordings() const { return recordings_ + "/L@garage-" + kId; }
  QString OldSnapshots() const { return snapshots_ + "/L@porch-" + kId; }
  QString NewSnapshots() const { return snapshots_ + "/L@garage-" + kId; }
  PlayerView *tile(int i) const { return wall_->tile(i); }

  // Tile 0 plays the camera and records until its recording holds a few groups of pictures.
  void PlayAndRecord() {
    wall_->setSelection(0);
    wall_->playChannel("porch", kId, "pw", QString());
    PlayerView *t = tile(0);
    ASSERT_TRUE(WaitFor([&] { return t->playingVideo() && t->glView() != nullptr; }, 30000))
        << "tile 0 says " << t->statusText().toStdString();
    t->recordBtnClicked();
    ASSERT_TRUE(t->isRecording());
    ASSERT_TRUE(PicturesGoOn(t, 30));
  }
  // `n` more pictures shown on the tile.
  static bool PicturesGoOn(PlayerView *t, uint64_t n) {
    const uint64_t before = t->glView() != nullptr ? t->glView()->picturesDecoded() : 0;
    return WaitFor([&] { return t->glView() != nullptr && t->glView()->picturesDecoded() >= before + n; }, 30000);
  }
  // A snapshot of the tile, written.
  static QString Snapshot(PlayerView *t) {
    t->snapshotBtnClicked();
    if (!WaitFor([&] { return t->glView() != nullptr && !t->glView()->snapshotState(); }, 10000)) return {};
    return t->glView()->lastSnapshotOk() ? QStringLiteral("written") : QString();
  }

  void Rename(const QString &name) { list_->editLeafWithName(name, kId, "pw", camera_); }

  static QStringList Alerts() {
    QStringList texts;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *box = qobject_cast<QMessageBox *>(w); box != nullptr && box->isVisible()) texts << box->text();
    return texts;
  }
  static std::string Log() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    return gLog;
  }
  void ExpectNoStoreFault() const {
    const std::string log = Log();
    for (const char *fault : {"disk I/O error", "Cannot move", "recording cut failed", "Insert video fail"})
      EXPECT_EQ(log.find(fault), std::string::npos) << "the log says " << fault;
  }

  QByteArray ts_;
  std::unique_ptr<stream_test::Engine> engine_;
  std::unique_ptr<RightView> wall_;
  std::unique_ptr<ostrel::tree::WallInterfaceTreeWall> treeWall_;
  std::unique_ptr<CameraListController> list_;
  TreeNode *camera_ = nullptr;
  QString recordings_, snapshots_, day_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  uint32_t savedLevel_ = 0, savedFilter_ = 0;
};

struct Row {
  const char *name;
  std::function<void(CameraRename &)> run;
};

void PrintTo(const Row *row, std::ostream *os) { *os << row->name; }

// ---- The rows ----

void Idle(CameraRename &t) {
  const QString day = t.OldRecordings() + "/20240101";
  ASSERT_TRUE(Write(day + "/120000.sdb", "recording"));
  ASSERT_TRUE(Write(t.OldSnapshots() + "/20240101/120500.jpg", "snapshot"));
  // Tile 1 showed the camera and was stopped: its name bar still names it.
  t.tile(1)->setCamID(kId);
  t.tile(1)->setCamName("porch");
  t.tile(1)->labelCameraName()->setText("porch");
  t.Rename("garage");
  EXPECT_EQ(t.camera_->data.name, "garage");
  EXPECT_FALSE(QFileInfo::exists(t.OldRecordings()));
  EXPECT_FALSE(QFileInfo::exists(t.OldSnapshots()));
  EXPECT_EQ(Read(t.NewRecordings() + "/20240101/120000.sdb"), "recording");
  EXPECT_EQ(Read(t.NewSnapshots() + "/20240101/120500.jpg"), "snapshot");
  EXPECT_EQ(t.tile(1)->camName(), "garage");
  EXPECT_EQ(t.tile(1)->nameText(), "garage");
  EXPECT_TRUE(t.Alerts().isEmpty()) << t.Alerts().join('|').toStdString();
}

void Recording(CameraRename &t) {
  t.PlayAndRecord();
  if (::testing::Test::HasFatalFailure()) return;
  PlayerView *tile = t.tile(0);
  ASSERT_EQ(t.Snapshot(tile), "written");
  const QString storeBefore = tile->storePath();
  t.Rename("garage");

  EXPECT_EQ(t.camera_->data.name, "garage");
  EXPECT_EQ(tile->nameText(), "garage");
  EXPECT_FALSE(QFileInfo::exists(t.OldRecordings())) << FilesBelow(t.OldRecordings()).join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(storeBefore));
  EXPECT_TRUE(tile->storePath().startsWith(t.NewRecordings() + "/")) << tile->storePath().toStdString();
  EXPECT_TRUE(QFileInfo(tile->storePath()).isFile());
  // The part so far, cut into the renamed folder: a whole recording of its own.
  const QString dayFolder = t.NewRecordings() + "/" + t.day_;
  QStringList kept = QDir(dayFolder).entryList({"*.sdb"}, QDir::Files);
  kept.removeAll(QFileInfo(tile->storePath()).fileName());
  ASSERT_EQ(kept.size(), 1) << FilesBelow(t.NewRecordings()).join(' ').toStdString();
  const QString first = dayFolder + "/" + kept[0];
  ExpectWholeRecording(first);
  const int64_t firstRows = Count(first, "select count(*) from ESFrame");
  // The tile plays on and records on, into the renamed folder.
  EXPECT_TRUE(tile->isRecording());
  EXPECT_TRUE(tile->recordingPath().startsWith(dayFolder + "/")) << tile->recordingPath().toStdString();
  ASSERT_TRUE(t.PicturesGoOn(tile, 30)) << "tile 0 says " << tile->statusText().toStdString();
  EXPECT_TRUE(tile->playingVideo());
  ASSERT_EQ(t.Snapshot(tile), "written");
  const QString second = tile->recordingPath();
  tile->stopChannel();
  EXPECT_TRUE(tile->lastRecordingError().isEmpty()) << tile->lastRecordingError().toStdString();
  ExpectWholeRecording(second);
  EXPECT_GT(Count(second, "select count(*) from ESFrame"), 0);
  EXPECT_EQ(Count(first, "select count(*) from ESFrame"), firstRows) << "the first recording is done with";
  EXPECT_EQ(QDir(dayFolder).entryList({"*.sdb"}, QDir::Files).size(), 2) << FilesBelow(dayFolder).join(' ').toStdString();
  // The snapshot before the rename moved with its folder; the one after went there.
  EXPECT_FALSE(QFileInfo::exists(t.OldSnapshots()));
  EXPECT_EQ(QDir(t.NewSnapshots() + "/" + t.day_).entryList({"*.jpg"}, QDir::Files).size(), 2)
      << FilesBelow(t.snapshots_).join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(t.OldRecordings()));
  EXPECT_TRUE(t.Alerts().isEmpty()) << t.Alerts().join('|').toStdString();
  t.ExpectNoStoreFault();
}

void TwoTiles(CameraRename &t) {
  t.PlayAndRecord();
  if (::testing::Test::HasFatalFailure()) return;
  // Tile 6 plays a file of the camera's SD card meanwhile: its store lies in the same folder.
  t.wall_->playChannel("porch", kId, "pw", "20240101/080000.crf");
  PlayerView *six = t.tile(6);
  ASSERT_TRUE(six->isPlaying());
  ASSERT_TRUE(QFileInfo(six->storePath()).isFile());
  ASSERT_TRUE(six->storePath().contains("/L@porch-")) << six->storePath().toStdString();
  t.Rename("garage");
  for (PlayerView *tile : {t.tile(0), six}) {
    SCOPED_TRACE(tile->channelNumber());
    EXPECT_EQ(tile->camName(), "garage");
    EXPECT_TRUE(tile->isPlaying());
    EXPECT_TRUE(QDir::cleanPath(tile->storePath()).startsWith(t.NewRecordings() + "/")) << tile->storePath().toStdString();
    EXPECT_TRUE(QFileInfo(tile->storePath()).isFile());
  }
  EXPECT_FALSE(QFileInfo::exists(t.OldRecordings())) << FilesBelow(t.OldRecordings()).join(' ').toStdString();
  ASSERT_TRUE(t.PicturesGoOn(t.tile(0), 15));
  const QString second = t.tile(0)->recordingPath();
  six->stopChannel();
  t.tile(0)->stopChannel();
  // Each stop takes its own store away; the two recordings stay.
  const QString dayFolder = t.NewRecordings() + "/" + t.day_;
  EXPECT_EQ(QDir(dayFolder).entryList(QDir::Files).size(), 2) << FilesBelow(t.NewRecordings()).join(' ').toStdString();
  ExpectWholeRecording(second);
  EXPECT_FALSE(QFileInfo::exists(t.OldRecordings()));
  EXPECT_TRUE(t.Alerts().isEmpty()) << t.Alerts().join('|').toStdString();
  t.ExpectNoStoreFault();
}

void TargetExists(CameraRename &t) {
  // A camera once called "garage" with this ID left recordings and snapshots of the same names.
  ASSERT_TRUE(Write(t.OldRecordings() + "/20240101/120000.sdb", "porch's"));
  ASSERT_TRUE(Write(t.NewRecordings() + "/20240101/120000.sdb", "garage's"));
  ASSERT_TRUE(Write(t.OldSnapshots() + "/20240101/120000.jpg", "porch's"));
  ASSERT_TRUE(Write(t.NewSnapshots() + "/20240101/120000.jpg", "garage's"));
  t.PlayAndRecord();
  if (::testing::Test::HasFatalFailure()) return;
  t.Rename("garage");
  EXPECT_EQ(Read(t.NewRecordings() + "/20240101/120000.sdb"), "garage's");
  EXPECT_EQ(Read(t.NewRecordings() + "/20240101/120000-1.sdb"), "porch's");
  EXPECT_EQ(Read(t.NewSnapshots() + "/20240101/120000.jpg"), "garage's");
  EXPECT_EQ(Read(t.NewSnapshots() + "/20240101/120000-1.jpg"), "porch's");
  EXPECT_FALSE(QFileInfo::exists(t.OldRecordings())) << FilesBelow(t.OldRecordings()).join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(t.OldSnapshots()));
  PlayerView *tile = t.tile(0);
  EXPECT_TRUE(tile->storePath().startsWith(t.NewRecordings() + "/"));
  ASSERT_TRUE(t.PicturesGoOn(tile, 15));
  EXPECT_TRUE(tile->isRecording());
  EXPECT_TRUE(t.Alerts().isEmpty()) << t.Alerts().join('|').toStdString();
  t.ExpectNoStoreFault();
}

void CannotBeMade(CameraRename &t) {
  ASSERT_TRUE(Write(t.OldSnapshots() + "/20240101/120000.jpg", "porch's"));
  // Something that is no folder stands where the renamed recordings folder would go.
  ASSERT_TRUE(Write(t.NewRecordings(), "in the way"));
  t.PlayAndRecord();
  if (::testing::Test::HasFatalFailure()) return;
  PlayerView *tile = t.tile(0);
  const QString store = tile->storePath();
  const QString recording = tile->recordingPath();
  t.Rename("garage");
  ASSERT_TRUE(WaitFor([&] { return !t.Alerts().isEmpty(); }, 5000)) << "no alert";
  EXPECT_EQ(t.Alerts(), QStringList{ostrel::ui::localized("camera keeps its name").arg(t.NewRecordings())});
  EXPECT_EQ(t.camera_->data.name, "porch");
  EXPECT_EQ(tile->camName(), "porch");
  EXPECT_EQ(tile->storePath(), store);
  EXPECT_EQ(tile->recordingPath(), recording);
  EXPECT_EQ(Read(t.OldSnapshots() + "/20240101/120000.jpg"), "porch's");
  EXPECT_FALSE(QFileInfo::exists(t.NewSnapshots()));
  EXPECT_EQ(Read(t.NewRecordings()), "in the way");
  ASSERT_TRUE(t.PicturesGoOn(tile, 15));
  tile->stopChannel();
  ExpectWholeRecording(recording);
  t.ExpectNoStoreFault();
}

void LeftBehind(CameraRename &t) {
  ASSERT_TRUE(Write(t.OldRecordings() + "/20240101/120000.sdb", "porch's"));
  ASSERT_TRUE(Write(t.OldRecordings() + "/20240101/notes/today.txt", "a folder"));
  ASSERT_TRUE(Write(t.NewRecordings() + "/20240101/notes", "a file"));
  t.Rename("garage");
  ASSERT_TRUE(WaitFor([&] { return !t.Alerts().isEmpty(); }, 5000)) << "no alert";
  EXPECT_EQ(t.Alerts(), QStringList{ostrel::ui::localized("camera files left behind")
                                        .arg(QDir::toNativeSeparators(t.NewRecordings()),
                                             QDir::toNativeSeparators(t.OldRecordings()))});
  EXPECT_EQ(t.camera_->data.name, "garage");
  EXPECT_EQ(Read(t.NewRecordings() + "/20240101/120000.sdb"), "porch's");
  EXPECT_EQ(Read(t.NewRecordings() + "/20240101/notes"), "a file");
  EXPECT_EQ(FilesBelow(t.OldRecordings()), QStringList{"20240101/notes/today.txt"});
}

const Row kRows[] = {
    {"Idle", Idle},
    {"Recording", Recording},
    {"TwoTilesOfTheCamera", TwoTiles},
    {"TargetFolderExists", TargetExists},
    {"TargetCannotBeMade", CannotBeMade},
    {"AnEntryCannotMove", LeftBehind},
};

TEST_P(CameraRename, TheCamerasFoldersFollowItsNameAndNothingIsLost) { GetParam()->run(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, CameraRename, ::testing::ValuesIn([] {
                           std::vector<const Row *> rows;
                           for (const Row &r : kRows) rows.push_back(&r);
                           return rows;
                         }()),
                         [](const ::testing::TestParamInfo<const Row *> &info) { return std::string(info.param->name); });

}  // namespace
