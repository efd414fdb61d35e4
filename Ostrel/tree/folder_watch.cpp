/*
 * Keeps one inotify descriptor and one watch on a folder; drain creates both lazily, reads every
 * queued event without blocking, hands entry names to the callback and bumps generation_ whenever
 * events may have been lost. A failed setup or a vanished folder leaves the descriptor or watch at
 * -1, so the next drain tries again.
 */
#include "tree/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::tree {

namespace {

// Events by which an entry appears, disappears, or changes its contents or attributes.
constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// IN_IGNORED arrives once the kernel has dropped the watch itself, which also follows a delete or
// unmount.
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

FolderWatch::FolderWatch(QByteArray folder) : folder_(std::move(folder)) {}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::drain(const std::function<void(std::string_view name)> &changed) {
  if (fd_ < 0) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
  }
  if (wd_ < 0) {
    wd_ = ::inotify_add_watch(fd_, folder_.constData(), kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd_ < 0) return false;
    // Whatever happened before the watch existed was never reported.
    ++generation_;
  }
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing more queued
    size_t at = 0;
    // Events are read one header at a time; one whose name would run past the bytes read stops
    // parsing of this read.
    while (at + sizeof(inotify_event) <= static_cast<size_t>(n)) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const size_t next = at + sizeof(inotify_event) + ev.len;
      if (next > static_cast<size_t>(n)) break;
      if (ev.mask & IN_Q_OVERFLOW) {
        ++generation_;
      } else if (ev.wd == wd_ && (ev.mask & kFolderGone)) {
        // A moved folder keeps its watch, but our path no longer names it.
        if (!(ev.mask & IN_IGNORED)) ::inotify_rm_watch(fd_, wd_);
        // With the watch gone, the next drain adds it again and bumps the generation once more.
        wd_ = -1;
        ++generation_;
      } else if (ev.wd == wd_ && ev.len > 0) {
        const char *name = buf + at + sizeof(inotify_event);
        // The name is NUL-padded to len bytes, so strnlen finds its real end.
        changed(std::string_view(name, ::strnlen(name, ev.len)));
      }
      at = next;
    }
  }
  // Names reported before the folder went away in this same call were still handed out, yet the
  // result is false.
  return wd_ >= 0;
}

}  // namespace ostrel::tree
