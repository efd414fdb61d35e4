// The wall-state store against a viewer killed while it saves at quit: a real process runs the
// save under strace, which kills it (SIGKILL) at the Nth call of one system call on the store,
// its journal or their folder, for every system call the save makes there and every N. After each
// kill the store is loaded as the next start loads it: it holds the newest wall or the one before,
// never an empty one, and nobody is told of a damaged file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>

#include "link/kept_file.h"
#include "view/channel_data_store.h"

using namespace ostrel::view;

namespace {

constexpr const char *kChildVar = "OSTREL_TEST_WALL_SAVE_CHILD";

WallRecords Previous() {
  WallRecords r;
  r[0] = {QString("porch"), QString("123456789"), QString("old-pw"), true, false};
  r[3] = {QString("garage"), QString("234567891"), QString("pw3"), false, false};
  return r;
}

WallRecords Newest() {
  WallRecords r;
  r[0] = {QString("porch"), QString("123456789"), QString("new-pw"), true, true};
  r[1] = {QString("yard"), QString("345678912"), QString("pw1"), true, false};
  r[5] = {QString("attic"), QString("456789123"), QString("pw5"), false, true};
  return r;
}

// This binary doubles as the viewer at quit: asked through the environment, it saves the newest
// wall into the store named there and ends before any test runs.
const bool kIsChild = [] {
  const char *path = std::getenv(kChildVar);
  if (path == nullptr) return false;
  const bool ok = ChannelDataStore(QString::fromLocal8Bit(path)).save(Newest());
  std::_Exit(ok ? 0 : 3);
  return true;
}();

QString SelfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? QString::fromLocal8Bit(buf, static_cast<qsizetype>(n)) : QString();
}

struct SaveRun {
  bool killed = false;
  int exitCode = 0;
  QString trace;
};

// The save in a child process under strace, limited to the calls on the store, its journal and
// their folder; `inject` (e.g. "pwrite64:signal=SIGKILL:when=3") kills it at one of them.
SaveRun SaveUnderStrace(const QString &dir, const QString &store, const QString &inject) {
  QTemporaryDir out;
  const QString traceFile = out.filePath("trace");
  QStringList args{"-f", "-qq", "-o", traceFile, "-P", store, "-P", store + "-journal", "-P", dir};
  if (!inject.isEmpty()) args << "-e" << "inject=" + inject;
  args << "--" << SelfPath();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildVar, store);
  p.setProcessEnvironment(env);
  p.start("strace", args);
  EXPECT_TRUE(p.waitForFinished(60'000)) << inject.toStdString();
  SaveRun r;
  r.killed = p.exitStatus() == QProcess::CrashExit;
  r.exitCode = p.exitCode();
  QFile f(traceFile);
  if (f.open(QIODevice::ReadOnly)) r.trace = QString::fromUtf8(f.readAll());
  return r;
}

// The store as it stands after the previous quit.
void PlantPrevious(const QString &store) {
  WallRecords none;
  ASSERT_EQ(ChannelDataStore(store).load(none), ChannelDataStore::LoadResult::kCreated);
  ASSERT_TRUE(ChannelDataStore(store).save(Previous()));
}

TEST(WallSaveCrash, AKillAtAnyCallOfTheSaveLeavesTheNewestOrThePreviousWall) {
  ASSERT_FALSE(kIsChild);
  ASSERT_FALSE(SelfPath().isEmpty());
  ostrel::link::KeptFileNotices::instance()->take();

  // Which calls the save makes on its files, and how many of each.
  QMap<QString, int> calls;
  {
    QTemporaryDir dir;
    const QString store = dir.filePath(kChannelDataFile);
    PlantPrevious(store);
    const SaveRun clean = SaveUnderStrace(dir.path(), store, QString());
    ASSERT_FALSE(clean.killed);
    ASSERT_EQ(clean.exitCode, 0) << clean.trace.toStdString();
    static const QRegularExpression call(QStringLiteral("^\\d+\\s+([a-z0-9_]+)\\("),
                                         QRegularExpression::MultilineOption);
    for (auto m = call.globalMatch(clean.trace); m.hasNext();) ++calls[m.next().captured(1)];
    WallRecords back;
    ASSERT_EQ(ChannelDataStore(store).load(back), ChannelDataStore::LoadResult::kRestored);
    ASSERT_EQ(back, Newest());
  }
  // The steps where a kill hurts are there: the journal is written and synced, the store written,
  // the journal removed.
  ASSERT_GT(calls.value("pwrite64") + calls.value("write"), 1) << QStringList(calls.keys()).join(' ').toStdString();
  ASSERT_GT(calls.value("fsync") + calls.value("fdatasync"), 0) << QStringList(calls.keys()).join(' ').toStdString();
  ASSERT_GT(calls.value("unlink") + calls.value("unlinkat"), 0) << QStringList(calls.keys()).join(' ').toStdString();

  int kills = 0, newest = 0, previous = 0;
  for (auto it = calls.cbegin(); it != calls.cend(); ++it) {
    for (int n = 1; n <= it.value(); ++n) {
      const QString inject = QStringLiteral("%1:signal=SIGKILL:when=%2").arg(it.key()).arg(n);
      SCOPED_TRACE(inject.toStdString());
      QTemporaryDir dir;
      const QString store = dir.filePath(kChannelDataFile);
      PlantPrevious(store);
      const SaveRun run = SaveUnderStrace(dir.path(), store, inject);
      ASSERT_TRUE(run.killed) << "the save ran past its " << n << "th " << it.key().toStdString();
      ++kills;
      const bool hotJournal = QFileInfo::exists(store + "-journal");

      // The next start.
      WallRecords back;
      EXPECT_EQ(ChannelDataStore(store).load(back), ChannelDataStore::LoadResult::kRestored)
          << (hotJournal ? "with a journal left" : "");
      EXPECT_TRUE(back == Newest() || back == Previous()) << "tile 0: " << back[0].password.value_or("-").toStdString();
      newest += back == Newest();
      previous += back == Previous();
      const auto notices = ostrel::link::KeptFileNotices::instance()->take();
      EXPECT_TRUE(notices.isEmpty()) << notices.value(0).why.toStdString();
      EXPECT_EQ(QDir(dir.path()).entryList({"*.corrupt-*"}, QDir::Files | QDir::System).size(), 0);
      // No hot journal is left: any reader, even one that may not write, reads the store.
      sqlite3 *ro = nullptr;
      sqlite3_stmt *st = nullptr;
      ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(store).constData(), &ro, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_prepare_v2(ro, "select count(*) from ChannelData", -1, &st, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_step(st), SQLITE_ROW) << sqlite3_errmsg(ro);
      EXPECT_EQ(sqlite3_column_int(st, 0), 7);
      sqlite3_finalize(st);
      sqlite3_close(ro);

      // And the quit after it saves as usual.
      ASSERT_TRUE(ChannelDataStore(store).save(Newest()));
      ASSERT_EQ(ChannelDataStore(store).load(back), ChannelDataStore::LoadResult::kRestored);
      EXPECT_EQ(back, Newest());
    }
  }
  // Kills before the journal was removed give the wall before; the journal's removal is the save.
  EXPECT_GT(previous, 0);
  EXPECT_GT(newest, 0);
  EXPECT_EQ(kills, newest + previous);
}

// A store set aside unopened (here: far too large to be one) takes its journal with it: the
// journal is never rolled into the fresh store made in its place, and stays beside the copy.
TEST(WallSaveCrash, AJournalGoesAsideWithItsStore) {
  ASSERT_FALSE(kIsChild);
  QTemporaryDir dir;
  const QString store = dir.filePath(kChannelDataFile);
  {
    QFile f(store);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(kMaxStoreBytes + 4096, 'x'));
    QFile j(store + "-journal");
    ASSERT_TRUE(j.open(QIODevice::WriteOnly));
    j.write(QByteArray(512, 'j'));
  }
  ostrel::link::KeptFileNotices::instance()->take();
  WallRecords back;
  ASSERT_EQ(ChannelDataStore(store).load(back), ChannelDataStore::LoadResult::kCreated);
  const auto notices = ostrel::link::KeptFileNotices::instance()->take();
  ASSERT_EQ(notices.size(), 1);
  EXPECT_FALSE(QFileInfo::exists(store + "-journal"));
  QFile moved(notices[0].aside + "-journal");
  ASSERT_TRUE(moved.open(QIODevice::ReadOnly)) << notices[0].aside.toStdString();
  EXPECT_EQ(moved.readAll(), QByteArray(512, 'j'));
  ASSERT_TRUE(ChannelDataStore(store).save(Newest()));
  ASSERT_EQ(ChannelDataStore(store).load(back), ChannelDataStore::LoadResult::kRestored);
  EXPECT_EQ(back, Newest());
}

}  // namespace
