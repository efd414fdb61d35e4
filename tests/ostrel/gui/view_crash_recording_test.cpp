// A viewer killed (SIGKILL) while a tile records: a real child process plays a camera from the fake
// engine on a tile, records (after a recording already finished the same day, or as the first),
// and is killed mid-recording. At the next start the recording is in its day folder, holds the
// rows committed before the kill (whole groups of pictures, byte for byte the camera's), plays as
// a local recording and exports to AVI; the recording finished before it is untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "browse/avi_export.h"
#include "link/kept_file.h"
#include "link/link_state.h"
#include "link/path.h"
#include "media/channel_state.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/stream_engine.h"
#include "ostrel/gui/viewer_roads.h"
#include "ostrel/gui/xvfb_support.h"
#include "view/right_view.h"
#include "view/tile_recording.h"

using namespace ostrel::view;
namespace lk = ostrel::link;

namespace {

using gui_test::WaitFor;

constexpr const char *kRoleVar = "OSTREL_TEST_CRASH_RECORDING";  // "first" or "second"
constexpr const char *kStreamVar = "OSTREL_TEST_CRASH_STREAM";
constexpr int kPicturesBeforeKill = 75;  // 5 s at 15 pictures a second
constexpr int kGroup = 15;               // pictures in a group (a key frame every second)

QString SelfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? QString::fromLocal8Bit(buf, static_cast<qsizetype>(n)) : QString();
}

void Say(const QString &line) {
  std::fprintf(stdout, "%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// The viewer about to be killed: plays the camera on tile 0 and records until the end comes.
void RunAsDoomedViewer(const char *role) {
  QFile f(QString::fromLocal8Bit(std::getenv(kStreamVar)));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  stream_test::Engine engine(f.readAll());
  WallHooks h;
  h.mute = [](int, int) {};
  h.restoreDelayMs = -1;
  h.channelDataPath = QDir::temp().filePath("crash-channelData.data");
  RightView wall(h);
  wall.resize(640, 480);
  wall.show();
  wall.playChannel("porch", "123456789", "pw", QString());
  PlayerView *t = wall.tile(0);
  ASSERT_TRUE(WaitFor([&] { return t->playingVideo() && t->glView() != nullptr; }, 60000));
  if (std::string(role) == "second") {
    t->recordBtnClicked();
    const QString finished = t->recordingPath();
    const uint64_t p0 = t->glView()->picturesDecoded();
    QElapsedTimer began;
    began.start();
    // The button stops a recording only 3 s after it began.
    ASSERT_TRUE(WaitFor([&] { return began.elapsed() > 3500 && t->glView()->picturesDecoded() > p0 + 30; }, 60000));
    t->recordBtnClicked();
    ASSERT_FALSE(t->isRecording());
    Say("finished " + finished);
  }
  t->recordBtnClicked();
  ASSERT_TRUE(t->isRecording());
  Say("store " + t->storePath());
  const uint64_t p0 = t->glView()->picturesDecoded();
  uint64_t told = 0;
  WaitFor(
      [&] {
        const uint64_t n = t->glView() ? t->glView()->picturesDecoded() - p0 : 0;
        if (n >= told + 5) {
          told = n;
          Say(QStringLiteral("pictures %1").arg(n));
        }
        return false;
      },
      120000);
  ADD_FAILURE() << "not killed";
  std::_Exit(2);
}

int64_t Scalar(sqlite3 *db, const std::string &sql) {
  sqlite3_stmt *st = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  else
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return v;
}

int64_t Rows(const QString &file) {
  sqlite3 *db = nullptr;
  sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  const int64_t n = Scalar(db, "select count(*) from ESFrame");
  sqlite3_close(db);
  return n;
}

class CrashRecording : public stream_test::LiveWallTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(CrashRecording, AKilledRecordingIsKeptAtTheNextStart) {
  if (const char *role = std::getenv(kRoleVar)) return RunAsDoomedViewer(role);

  const QByteArray ts = stream_test::MakeStream(dir_.path(), 40, "300k");
  ASSERT_FALSE(ts.isEmpty());
  const QString streamFile = dir_.filePath("camera.ts");
  {
    QFile f(streamFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ts);
  }
  const QString reference = dir_.filePath("reference.sdb");
  // Every row the camera's stream gives, as the demultiplexer stores them.
  ASSERT_TRUE(viewer_roads::WriteRecording(reference, ts));

  // The suite's other row recorded into this same home folder: only what this run writes counts.
  const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
  QProcess viewer;
  QProcessEnvironment env = xvfb_test::ChildTestEnvironment();
  env.insert(kRoleVar, GetParam());
  env.insert(kStreamVar, streamFile);
  viewer.setProcessEnvironment(env);
  viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const QString self = QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                       "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  viewer.start(SelfPath(), {"--gtest_filter=" + self});
  QString store, finished;
  int pictures = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        while (viewer.canReadLine()) {
          const QString line = QString::fromUtf8(viewer.readLine()).trimmed();
          if (line.startsWith("store ")) store = line.mid(6);
          if (line.startsWith("finished ")) finished = line.mid(9);
          if (line.startsWith("pictures ")) pictures = line.mid(9).toInt();
        }
        return pictures >= kPicturesBeforeKill || viewer.state() == QProcess::NotRunning;
      },
      120000));
  ASSERT_GE(pictures, kPicturesBeforeKill) << "the viewer ended before it recorded";
  ::kill(static_cast<pid_t>(viewer.processId()), SIGKILL);
  ASSERT_TRUE(viewer.waitForFinished(10000));
  ASSERT_EQ(viewer.exitStatus(), QProcess::CrashExit);

  ASSERT_TRUE(QFileInfo::exists(store)) << "the kill left the live store: " << store.toStdString();
  const QDir day = QFileInfo(store).absoluteDir();
  const int64_t finishedRows = finished.isEmpty() ? 0 : Rows(finished);
  if (std::string(GetParam()) == "second") {
    ASSERT_GT(finishedRows, 0);
  }

  // The next start.
  lk::KeptFileNotices::instance()->take();
  EXPECT_EQ(KeepLeftoverStores(), 1);
  EXPECT_TRUE(lk::KeptFileNotices::instance()->take().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(store));
  EXPECT_FALSE(QFileInfo::exists(store + "-journal"));
  QStringList made;
  for (const QFileInfo &f : day.entryInfoList({"*.sdb"}, QDir::Files, QDir::Name))
    if (f.lastModified() >= started && f.fileName() != QFileInfo(finished).fileName()) made << f.fileName();
  ASSERT_EQ(made.size(), 1) << day.entryList().join(' ').toStdString();
  const QString kept = day.filePath(made[0]);
  EXPECT_TRUE(QRegularExpression("^\\d{6}(-\\d+)?\\.sdb$").match(made[0]).hasMatch()) << made[0].toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (!finished.isEmpty()) {
    EXPECT_EQ(Rows(finished), finishedRows) << "the finished recording is untouched";
  }

  // Its rows: a recording's Info row, a key row first, no gaps, byte for byte the camera's, and
  // whole groups of pictures up to at least the ones shown before the kill.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(kept).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(Scalar(db, "select count(*) from Info"), 1);
  EXPECT_EQ(Scalar(db, "select width * 10000 + height from Info"), 320 * 10000 + 240);
  EXPECT_EQ(Scalar(db, "select isH264 * 10 + audio from Info"), 11);
  EXPECT_EQ(Scalar(db, "select IsVideo * 10 + IsKey from ESFrame order by ID limit 1"), 11);
  EXPECT_EQ(Scalar(db, "select max(ID) - min(ID) + 1 - count(*) from ESFrame"), 0);
  const int64_t video = Scalar(db, "select count(*) from ESFrame where IsVideo = 1");
  EXPECT_GE(video, pictures - kGroup) << "pictures shown before the kill: " << pictures;
  const std::string attach = "attach '" + QFile::encodeName(reference).toStdString() + "' as camera";
  ASSERT_EQ(sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(Scalar(db, "select count(*) from main.ESFrame a where not exists (select 1 from camera.ESFrame b where "
                       "b.IsVideo = a.IsVideo and b.IsKey = a.IsKey and b.ptss = a.ptss and b.ptsms = a.ptsms and "
                       "b.frame = a.frame)"),
            0)
      << "every row is one the camera sent";
  EXPECT_EQ(Scalar(db, "select coalesce((select IsKey from camera.ESFrame where IsVideo = 1 and ptss * 1000 + ptsms > "
                       "(select max(ptss * 1000 + ptsms) from main.ESFrame where IsVideo = 1) order by ID limit 1), 1)"),
            1)
      << "the kept rows end where a group of pictures ends";
  sqlite3_close(db);

  // It plays as a local recording.
  WallHooks h = Hooks();
  h.tile.sendRequests = false;
  RightView wall(h);
  wall.resize(640, 480);
  wall.show();
  wall.channelNumberChangeForView(7);
  lk::isPlaybackStatus = true;
  wall.playChannel("playback", QString(), QString(), kept);
  PlayerView *six = wall.tile(6);
  EXPECT_TRUE(WaitFor([&] { return six->glView() && six->glView()->picturesDecoded() > 10; }, 60000))
      << six->statusText().toStdString();
  wall.clearPlaybackInfo();
  lk::isPlaybackStatus = false;

  // And exports to AVI.
  const QString avi = dir_.filePath("kept.avi");
  const ostrel::browse::AviExportReport report =
      ostrel::browse::ExportRecordingToAvi(QFile::encodeName(kept).toStdString(), QFile::encodeName(avi).toStdString(),
                                           0, 0, 0);
  EXPECT_TRUE(report.ok) << report.message;
  EXPECT_EQ(report.width, 320u);
  EXPECT_GE(report.videoFrames, static_cast<uint32_t>(pictures - kGroup));
  EXPECT_GT(QFileInfo(avi).size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Recordings, CrashRecording, ::testing::Values("first", "second"));

}  // namespace
