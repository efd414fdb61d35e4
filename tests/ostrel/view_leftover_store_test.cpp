// Live stores left by a killed viewer, as the next start and the next play find them: a recording
// in progress becomes a recording named by when its video began, an empty store and one without a
// key frame go, a store that cannot be read (a folder at its name too) is set aside (never
// removed), and the playback tile's store is not touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "link/kept_file.h"
#include "link/path.h"
#include "media/frame_store.h"
#include "view/tile_recording.h"
#include "view/view_media.h"

using namespace ostrel::view;
using ostrel::media::FrameRecord;
using ostrel::media::FrameStore;

namespace {

// A tile recording `groups` groups of 30 rows (one key row each, 66 ms apart, from 1 s of camera
// time) with a checkpoint at every key row, killed before the last group is committed.
void KilledWhileRecording(const QString &path, int groups) {
  const pid_t child = fork();
  if (child == 0) {
    FrameStore store;
    if (!store.openLive(QFile::encodeName(path).toStdString())) _exit(3);
    std::vector<uint8_t> b(2000, 0x80);
    int64_t ms = 1000;
    for (int g = 0; g <= groups; ++g) {
      store.checkpoint();
      for (int i = 0; i < 30; ++i, ms += 66) {
        b[0] = static_cast<uint8_t>(i);
        store.insertFrame(FrameRecord{i == 0, true, ms / 1000, static_cast<int32_t>(ms % 1000), i == 0 ? 0 : 1,
                                      b.data(), b.size()});
      }
    }
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

void SetMtime(const QString &path, const QDateTime &when) {
  timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = when.toSecsSinceEpoch();
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), tv), 0);
}

int64_t RowsOf(const QString &path) {
  FrameStore s;
  return s.openRecording(QFile::encodeName(path).toStdString()) ? s.rowCount() : -1;
}

TEST(LeftoverStore, ARecordingInProgressIsNamedByWhenItsVideoBegan) {
  QTemporaryDir dir;
  const QString day = dir.filePath("Recording/L@porch-123456789/20260314");
  ASSERT_TRUE(QDir().mkpath(day));
  const QString live = day + "/temp-ch1.sdb";
  KilledWhileRecording(live, 2);
  // Its newest committed row (60 rows, 3.894 s of video after the first) was written at 12:00:30.
  SetMtime(live, QDateTime(QDate(2026, 3, 14), QTime(12, 0, 30)));
  // A recording of the same second is already there: the kept one takes the next free name.
  QFile same(day + "/120026.sdb");
  ASSERT_TRUE(same.open(QIODevice::WriteOnly));
  same.close();
  QString made;
  ASSERT_EQ(KeepLeftoverStore(live, &made), Leftover::kRecording);
  EXPECT_EQ(made, day + "/120026-1.sdb");
  EXPECT_FALSE(QFileInfo::exists(live));
  EXPECT_EQ(RowsOf(made), 60) << "the two committed groups";
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(KeepLeftoverStore(live), Leftover::kNone);
}

TEST(LeftoverStore, TheStartKeepsRemovesSetsAsideAndLeavesPlaybackAlone) {
  QTemporaryDir dir;
  const QString home = dir.filePath("home");
  qputenv("HOME", QFile::encodeName(home));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
  const QString base = ostrel::link::Path::recordingBase() + "Recording";
  const QString porch = base + "/L@porch-123456789/20260314", yard = base + "/L@yard-234567891/20260315";
  ASSERT_TRUE(QDir().mkpath(porch) && QDir().mkpath(yard));
  KilledWhileRecording(porch + "/temp-ch0.sdb", 1);
  KilledWhileRecording(yard + "/temp-ch3.sdb", 0);  // live, never recorded: nothing committed
  {
    QFile bad(yard + "/temp-ch4.sdb");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(4096, 'z'));
  }
  KilledWhileRecording(porch + "/temp-ch6.sdb", 1);  // a playback copy of a file kept elsewhere
  {
    // Committed rows without a key frame: no picture of them can be shown.
    FrameStore keyless;
    ASSERT_TRUE(keyless.openLive(QFile::encodeName(porch + "/temp-ch2.sdb").toStdString()));
    std::vector<uint8_t> b(500, 0x41);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(keyless.insertFrame(FrameRecord{false, true, 1, i * 66, 1, b.data(), b.size()}));
    keyless.close();
  }
  // A folder where a store belongs, with something of the user's in it.
  ASSERT_TRUE(QDir().mkpath(yard + "/temp-ch5.sdb/inside"));
  {
    QFile note(yard + "/temp-ch5.sdb/inside/note.txt");
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("mine");
  }
  ostrel::link::KeptFileNotices::instance()->take();

  EXPECT_EQ(KeepLeftoverStores(), 1);
  const QStringList kept = QDir(porch).entryList({"??????.sdb"}, QDir::Files);
  ASSERT_EQ(kept.size(), 1) << QDir(porch).entryList().join(' ').toStdString();
  EXPECT_EQ(RowsOf(porch + "/" + kept[0]), 30);
  EXPECT_FALSE(QFileInfo::exists(porch + "/temp-ch0.sdb"));
  EXPECT_FALSE(QFileInfo::exists(yard + "/temp-ch3.sdb")) << "an empty store holds nothing";
  EXPECT_FALSE(QFileInfo::exists(porch + "/temp-ch2.sdb")) << "a store without a key frame holds no picture";
  EXPECT_TRUE(QFileInfo::exists(porch + "/temp-ch6.sdb"));
  const QStringList aside = QDir(yard).entryList({"temp-ch4.sdb.corrupt-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1) << QDir(yard).entryList().join(' ').toStdString();
  QFile f(yard + "/" + aside[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray(4096, 'z'));
  const QStringList folderAside = QDir(yard).entryList({"temp-ch5.sdb.corrupt-*"}, QDir::Dirs);
  ASSERT_EQ(folderAside.size(), 1) << QDir(yard).entryList().join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(yard + "/temp-ch5.sdb")) << "the store's name is free for the next play";
  QFile note(yard + "/" + folderAside[0] + "/inside/note.txt");
  ASSERT_TRUE(note.open(QIODevice::ReadOnly)) << "the folder went aside whole";
  EXPECT_EQ(note.readAll(), QByteArray("mine"));
  auto notices = ostrel::link::KeptFileNotices::instance()->take();
  std::sort(notices.begin(), notices.end(), [](const auto &a, const auto &b) { return a.file < b.file; });
  ASSERT_EQ(notices.size(), 2);
  EXPECT_EQ(notices[0].file, yard + "/temp-ch4.sdb");
  EXPECT_EQ(notices[1].file, yard + "/temp-ch5.sdb");
  EXPECT_EQ(notices[1].why, QStringLiteral("a folder"));
  for (const auto &n : notices)
    EXPECT_EQ(n.next, ostrel::link::KeptFileNext::kMadeWhenNeeded) << "at the start no tile has a new store yet";
}

// The next play of the channel finds the store the kill left at its own name (the start could not
// keep it, or the viewer ran on past midnight into the day of a crash): it is kept before the play
// starts afresh.
TEST(LeftoverStore, TheNextPlayOfTheChannelKeepsItFirst) {
  QTemporaryDir dir;
  const QString live = dir.filePath("temp-ch2.sdb");
  KilledWhileRecording(live, 2);
  ASSERT_TRUE(OpenChannelStore(2, live));
  const QStringList kept = QDir(dir.path()).entryList({"??????.sdb"}, QDir::Files);
  ASSERT_EQ(kept.size(), 1) << QDir(dir.path()).entryList().join(' ').toStdString();
  EXPECT_EQ(RowsOf(dir.filePath(kept[0])), 60);
  EXPECT_EQ(ChannelStore(2).rowCount(), 0) << "the play starts with an empty store";
  CloseChannelStore(2);
}

}  // namespace
