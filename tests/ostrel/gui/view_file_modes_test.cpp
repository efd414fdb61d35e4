// Every file the viewer writes is its user's alone (0600) and every folder it makes 0700, under a
// umask of 000 as under 022: a tile plays a camera from the fake engine, takes a snapshot, records,
// stops (leaving the camera's thumbnail), the recording is exported to AVI, and the wall, the
// settings file and the single-instance lock are saved as at a quit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/single_instance.h"
#include "browse/avi_export.h"
#include "link/path.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/stream_engine.h"
#include "ui/settings_file.h"
#include "view/right_view.h"

using namespace ostrel::view;
namespace lk = ostrel::link;

namespace {

using gui_test::WaitFor;

mode_t ModeOf(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

class FileModes : public stream_test::LiveWallTest, public ::testing::WithParamInterface<mode_t> {
 protected:
  void TearDown() override { ::umask(old_); }
  mode_t old_ = ::umask(GetParam());
};

TEST_P(FileModes, EveryFileTheViewerWritesIsTheOwnersAloneAndEveryFolderItMakes) {
  const QByteArray ts = stream_test::MakeStream(dir_.path(), 12, "300k");
  ASSERT_FALSE(ts.isEmpty());
  // Everything below one fresh home, so every folder on the way is the viewer's own.
  const QString home = dir_.filePath("home");
  ASSERT_TRUE(QDir().mkpath(home));
  qputenv("HOME", QFile::encodeName(home));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home + "/run"));
  ASSERT_TRUE(lk::Path::supportFolder().startsWith(home)) << lk::Path::supportFolder().toStdString();

  QStringList files;
  stream_test::Engine engine(ts);
  {
    WallHooks h = Hooks();
    h.channelDataPath = lk::Path::pathForFile("channelData.data");
    RightView wall(h);
    wall.resize(640, 480);
    wall.show();
    wall.initChannelData();
    wall.playChannel("porch", "123456789", "pw", QString());
    PlayerView *t = wall.tile(0);
    ASSERT_TRUE(WaitFor([&] { return t->playingVideo() && t->glView() != nullptr; }, 60000));
    EXPECT_EQ(ModeOf(t->storePath()), 0600u) << "the live store";

    t->snapshotBtnClicked();
    const QDir shots = QFileInfo(lk::Path::SnapshotPathForCamID("123456789", "porch", false)).absoluteDir();
    ASSERT_TRUE(WaitFor([&] { return !shots.entryList({"*.jpg"}, QDir::Files).isEmpty(); })) << shots.path().toStdString();
    files << shots.filePath(shots.entryList({"*.jpg"}, QDir::Files).value(0));

    t->recordBtnClicked();
    const QString recording = t->recordingPath();
    const uint64_t p0 = t->glView()->picturesDecoded();
    QElapsedTimer began;
    began.start();
    // The button stops a recording only 3 s after it began.
    ASSERT_TRUE(WaitFor([&] { return began.elapsed() > 3500 && t->glView()->picturesDecoded() > p0 + 30; }, 60000));
    t->recordBtnClicked();
    ASSERT_TRUE(QFileInfo::exists(recording));
    files << recording;

    t->stopChannel();
    files << lk::Path::CameraImagePathForCamID("123456789", false);
    wall.saveChannelData();
    files << h.channelDataPath;

    const QString avi = home + "/films/porch.avi";
    ASSERT_TRUE(QDir().mkpath(home + "/films"));
    const ostrel::browse::AviExportReport report = ostrel::browse::ExportRecordingToAvi(
        QFile::encodeName(recording).toStdString(), QFile::encodeName(avi).toStdString(), 0, 0, 0);
    ASSERT_TRUE(report.ok) << report.message;
    files << avi;
  }
  ostrel::ui::SettingsFile settings;
  ASSERT_TRUE(settings.ensureExists());
  files << settings.path();
  ostrel::app::SingleInstance instance;
  ASSERT_TRUE(instance.tryLock());
  files << instance.lockPath();

  for (const QString &f : files) {
    SCOPED_TRACE(f.toStdString());
    ASSERT_TRUE(QFileInfo(f).isFile());
    EXPECT_EQ(ModeOf(f), 0600u) << std::oct << ModeOf(f);
  }
  // And whatever else the viewer left below the home, in the folders it made.
  int folders = 0;
  for (QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString p = it.next();
    if (p.startsWith(home + "/films")) continue;  // the test's own
    if (it.fileInfo().isDir()) {
      ++folders;
      EXPECT_EQ(ModeOf(p), 0700u) << p.toStdString();
    } else if (it.fileInfo().isFile()) {
      EXPECT_EQ(ModeOf(p), 0600u) << p.toStdString();
    }
  }
  EXPECT_GE(folders, 8) << "recordings, snapshots, thumbnails and the support folder";
}

INSTANTIATE_TEST_SUITE_P(Umasks, FileModes, ::testing::Values(mode_t{0000}, mode_t{0022}),
                         [](const ::testing::TestParamInfo<mode_t> &i) { return i.param == 0 ? "umask000" : "umask022"; });

}  // namespace
