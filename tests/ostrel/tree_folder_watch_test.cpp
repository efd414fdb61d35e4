// The thumbnail folder's change notices: which names a drain reports, and when the watch says it
// cannot be trusted.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "tree/folder_watch.h"

namespace {

using ostrel::tree::FolderWatch;

// Gathers the names reported by one drain into a set, which drops order and repeats. When a flag
// is passed, it also receives drain's return value, which tells whether the folder is being
// watched.
std::set<std::string> Drain(FolderWatch &w, bool *watched = nullptr) {
  std::set<std::string> names;
  const bool ok = w.drain([&](std::string_view n) { names.insert(std::string(n)); });
  if (watched != nullptr) *watched = ok;
  return names;
}

// Truncate makes a rewrite replace the old bytes entirely, so "new picture" is the file's only
// content.
void Write(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

TEST(TreeFolderWatch, EachKindOfChangeNamesItsEntry) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString base = dir.path() + QStringLiteral("/");
  Write(base + "111111111.jpg", "old");
  Write(base + "222222222.jpg", "old");
  Write(base + "333333333.jpg", "old");
  FolderWatch w(QFile::encodeName(dir.path()));
  bool watched = false;
  // Files written before the watch was made produce no notice, and the first drain already reports
  // the folder as watched.
  EXPECT_TRUE(Drain(w, &watched).empty()) << "what happened before the watch is not reported";
  EXPECT_TRUE(watched);

  // Each change must be reported by exactly the named set in the next drain, and by nothing in the
  // drain after that. A rename over an existing file names both the old and the new name, and a
  // change of times alone names the file.
  struct Case {
    const char *what;
    std::function<void()> change;
    std::set<std::string> named;
  } cases[] = {
      {"nothing", [] {}, {}},
      {"rewritten", [&] { Write(base + "111111111.jpg", "new picture"); }, {"111111111.jpg"}},
      {"created", [&] { Write(base + "444444444.jpg", "x"); }, {"444444444.jpg"}},
      {"removed", [&] { QFile::remove(base + "222222222.jpg"); }, {"222222222.jpg"}},
      {"renamed over another (a save through a temporary file)",
       [&] {
         Write(base + "tmp.part", "saved");
         ASSERT_EQ(::rename(QFile::encodeName(base + "tmp.part").constData(),
                            QFile::encodeName(base + "333333333.jpg").constData()),
                   0);
       },
       {"tmp.part", "333333333.jpg"}},
      {"times changed", [&] {
         QFile f(base + "111111111.jpg");
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
       },
       {"111111111.jpg"}},
  };
  // Taken after the first drain, so every plain change in the table must leave it where it is.
  const uint64_t generation = w.generation();
  for (const Case &c : cases) {
    c.change();
    EXPECT_EQ(Drain(w, &watched), c.named) << c.what;
    EXPECT_TRUE(watched) << c.what;
    EXPECT_TRUE(Drain(w).empty()) << c.what << ": a change is reported once";
  }
  EXPECT_EQ(w.generation(), generation) << "plain changes keep the generation";
}

TEST(TreeFolderWatch, AMissingOrRemovedFolderIsNotWatchedUntilItIsBack) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + QStringLiteral("/CameraList_Images");
  // The watch is made for a path that does not exist yet. Drains report it as not watched until
  // the folder is made.
  FolderWatch w(QFile::encodeName(folder));
  bool watched = true;
  Drain(w, &watched);
  EXPECT_FALSE(watched) << "no folder yet";

  ASSERT_TRUE(QDir().mkpath(folder));
  Drain(w, &watched);
  EXPECT_TRUE(watched);
  const uint64_t first = w.generation();
  // This file is written before the folder is removed, and what this drain reports is not checked.
  Write(folder + "/123456789.jpg", "x");

  // Gone: whatever was checked before cannot be trusted any more.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  Drain(w, &watched);
  EXPECT_FALSE(watched);
  EXPECT_GT(w.generation(), first);

  // Back: watched again, in a new generation.
  ASSERT_TRUE(QDir().mkpath(folder));
  const uint64_t gone = w.generation();
  Drain(w, &watched);
  EXPECT_TRUE(watched);
  // When the folder comes back, the watch resumes under a higher generation, and new writes are
  // reported as usual.
  EXPECT_GT(w.generation(), gone);
  Write(folder + "/123456789.jpg", "y");
  EXPECT_EQ(Drain(w), std::set<std::string>{"123456789.jpg"});
}

// The watch follows the path, not the folder that stood there.
TEST(TreeFolderWatch, AMovedFolderIsNoLongerTrusted) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + QStringLiteral("/CameraList_Images");
  ASSERT_TRUE(QDir().mkpath(folder));
  FolderWatch w(QFile::encodeName(folder));
  bool watched = false;
  Drain(w, &watched);
  ASSERT_TRUE(watched);
  const uint64_t before = w.generation();
  // After the rename the path names no folder, so the next drain reports not watched and the
  // generation rises.
  ASSERT_TRUE(QDir().rename(folder, dir.path() + QStringLiteral("/elsewhere")));
  Drain(w, &watched);
  EXPECT_FALSE(watched) << "the path names no folder now";
  EXPECT_GT(w.generation(), before);
  // Changes in the moved folder are not ours.
  ASSERT_TRUE(QDir().mkpath(folder));
  Write(dir.path() + QStringLiteral("/elsewhere/123456789.jpg"), "x");
  // The new folder at the path is watched again, and the write into the moved folder does not
  // appear.
  EXPECT_TRUE(Drain(w, &watched).empty());
  EXPECT_TRUE(watched);
}

}  // namespace
