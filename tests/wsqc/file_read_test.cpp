// Reading kept and configuration files: only regular files, never blocking, never past the limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_read.h"

namespace {

class FileRead : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "ostrel-read-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    path_ = dir_ + "/kept";
  }
  void TearDown() override { (void)system(("rm -rf '" + dir_ + "'").c_str()); }
  void Write(const std::string &bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string dir_, path_;
};

TEST_F(FileRead, WhatStandsAtTheNameDecides) {
  struct Case {
    const char *name;
    std::function<void()> plant;
    FileReadStatus want;
    const char *why;
  };
  const Case cases[] = {
      {"nothing", [] {}, FileReadStatus::Missing, ""},
      {"a regular file", [&] { Write("abc"); }, FileReadStatus::Ok, ""},
      {"an empty file", [&] { Write(""); }, FileReadStatus::Ok, ""},
      {"exactly the limit", [&] { Write(std::string(64, 'x')); }, FileReadStatus::Ok, ""},
      {"one byte over", [&] { Write(std::string(65, 'x')); }, FileReadStatus::TooLarge, "larger than 64 bytes"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); }, FileReadStatus::NotRegular, "a FIFO"},
      {"a folder", [&] { ASSERT_EQ(mkdir(path_.c_str(), 0700), 0); }, FileReadStatus::NotRegular, "a folder"},
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path_.c_str()), 0); }, FileReadStatus::NotRegular,
       "a device"},
      {"a link to a regular file",
       [&] {
         std::ofstream(dir_ + "/target") << "via link";
         ASSERT_EQ(symlink((dir_ + "/target").c_str(), path_.c_str()), 0);
       },
       FileReadStatus::Ok, ""},
      {"a dangling link", [&] { ASSERT_EQ(symlink("/nonexistent/x", path_.c_str()), 0); }, FileReadStatus::Missing,
       ""},
      {"below a file",
       [&] {
         std::ofstream(dir_ + "/target") << "a file, not a folder";
         path_ = dir_ + "/target/kept";
       },
       FileReadStatus::Missing, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.plant();
    const FileReadResult r = ReadRegularFile(path_, 64);
    EXPECT_EQ(r.status, c.want) << r.why;
    EXPECT_EQ(CheckRegularFile(path_, 64).status, c.want);
    if (c.want != FileReadStatus::Ok && c.want != FileReadStatus::Missing) {
      EXPECT_EQ(r.why, c.why);
    }
    if (c.want != FileReadStatus::Ok) {
      EXPECT_TRUE(r.bytes.empty());
    }
  }
  TearDown();
  SetUp();
  Write("abc");
  EXPECT_EQ(ReadRegularFile(path_, 64).bytes, "abc");
}

// The oversize head for callers that read as far as they may.
TEST_F(FileRead, APrefixWhenAskedFor) {
  Write(std::string(10, 'a') + std::string(10, 'b'));
  FileReadResult r = ReadRegularFile(path_, 12, /*keep_prefix=*/true);
  EXPECT_EQ(r.status, FileReadStatus::TooLarge);
  EXPECT_EQ(r.bytes, std::string(10, 'a') + "bb");
  r = ReadRegularFile(path_, 20, true);
  EXPECT_EQ(r.status, FileReadStatus::Ok);
  EXPECT_EQ(r.bytes.size(), 20u);
}

// A file that grows while it is read stops at the limit: the size looked at first does not count.
TEST_F(FileRead, AFileGrowingWhileReadStopsAtTheLimit) {
  Write("");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = open(path_.c_str(), O_WRONLY | O_APPEND);
    const std::string block(1 << 16, 'g');
    while (!stop.load()) (void)!write(fd, block.data(), block.size());
    close(fd);
  });
  while (true) {
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && st.st_size > 0) break;
  }
  // A limit no growing file stays under for long; whatever the timing, never more than it.
  FileReadResult r;
  for (int i = 0; i < 200 && r.status != FileReadStatus::TooLarge; ++i) {
    r = ReadRegularFile(path_, 1 << 20);
    ASSERT_LE(r.bytes.size(), size_t{1} << 20);
  }
  stop = true;
  writer.join();
  EXPECT_EQ(r.status, FileReadStatus::TooLarge);
}

// A file its reader may not open is unreadable, with the system's reason. Run as a user who is
// really kept out: root is not, so a child process drops to nobody first.
TEST_F(FileRead, AFileItsReaderMayNotOpenIsUnreadable) {
  Write("secret");
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0) {
      const passwd *pw = getpwnam("nobody");
      if (pw == nullptr || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(2);
    }
    const FileReadResult r = ReadRegularFile(path_, 64);
    const FileReadResult c = CheckRegularFile(path_, 64);
    const bool ok = r.status == FileReadStatus::Unreadable && r.why == "Permission denied" && r.bytes.empty() &&
                    c.status == FileReadStatus::Unreadable;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop to nobody";
}

}  // namespace
