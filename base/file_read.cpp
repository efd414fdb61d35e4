#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char *KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

FileReadResult Refused(FileReadStatus status, std::string why) {
  FileReadResult r;
  r.status = status;
  r.why = std::move(why);
  return r;
}

FileReadResult FromErrno(int err) {
  if (err == ENOENT || err == ENOTDIR) return Refused(FileReadStatus::Missing, strerror(err));
  return Refused(FileReadStatus::Unreadable, strerror(err));
}

std::string OverLimit(size_t limit) {
  if (limit >= (1u << 20) && limit % (1u << 20) == 0) return "larger than " + std::to_string(limit >> 20) + " MiB";
  if (limit >= 1024 && limit % 1024 == 0) return "larger than " + std::to_string(limit >> 10) + " KiB";
  return "larger than " + std::to_string(limit) + " bytes";
}

// Opens a regular file of at most `limit` bytes for reading, or says why not. stat() first, so a
// FIFO or a device is never opened at all; O_NONBLOCK and the fstat() after it cover whatever is
// swapped in between the two calls.
int OpenRegular(const std::string &path, size_t limit, FileReadResult *r) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *r = FromErrno(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *r = Refused(FileReadStatus::NotRegular, KindOf(st.st_mode));
    return -1;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    *r = Refused(FileReadStatus::TooLarge, OverLimit(limit));
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *r = FromErrno(errno);
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *r = Refused(FileReadStatus::NotRegular, KindOf(st.st_mode));
    close(fd);
    return -1;
  }
  r->status = FileReadStatus::Ok;
  return fd;
}

}  // namespace

FileReadResult ReadRegularFile(const std::string &path, size_t limit, bool keep_prefix) {
  FileReadResult r;
  int fd = -1;
  if (keep_prefix) {
    // The oversize case still reads: open it as OpenRegular would, without the size check.
    fd = OpenRegular(path, SIZE_MAX, &r);
  } else {
    fd = OpenRegular(path, limit, &r);
  }
  if (fd < 0) return r;
  // One byte more than allowed tells a file that is (or grew) over the limit.
  const size_t want = limit < SIZE_MAX ? limit + 1 : limit;
  std::string bytes;
  bytes.resize(want < 65536 ? want : 65536);
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() >= want) break;
      bytes.resize(bytes.size() * 2 < want ? bytes.size() * 2 : want);
    }
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return Refused(FileReadStatus::Unreadable, strerror(err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got > limit) {
    r = Refused(FileReadStatus::TooLarge, OverLimit(limit));
    if (keep_prefix) {
      bytes.resize(limit);
      r.bytes = std::move(bytes);
    }
    return r;
  }
  bytes.resize(got);
  r.status = FileReadStatus::Ok;
  r.bytes = std::move(bytes);
  return r;
}

FileReadResult CheckRegularFile(const std::string &path, size_t limit) {
  FileReadResult r;
  const int fd = OpenRegular(path, limit, &r);
  if (fd >= 0) close(fd);
  return r;
}
