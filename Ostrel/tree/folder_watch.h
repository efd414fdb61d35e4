// Tells which entries of one folder changed since it was last asked, through one inotify
// descriptor: the camera list repaints every visible row's thumbnail many times a second, and one
// non-blocking read per repaint replaces a stat() per row.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <string_view>

namespace ostrel::tree {

class FolderWatch {
 public:
  explicit FolderWatch(QByteArray folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch &) = delete;
  FolderWatch &operator=(const FolderWatch &) = delete;

  // Hands every entry name changed since the last call to `changed` (created, written, closed
  // after writing, attributes changed, deleted, renamed in or out). Returns true when the folder
  // is watched: then an entry not named has not changed since the watch's generation began.
  // Returns false when it is not (folder missing, moved or deleted, inotify unavailable); the next
  // call tries to watch it again.
  bool drain(const std::function<void(std::string_view name)> &changed);

  // Moves on whenever a change may have gone unreported: the watch was (re)made, the kernel's
  // queue overflowed, or the folder went away. What was checked in an older generation must be
  // checked again.
  uint64_t generation() const { return generation_; }

 private:
  QByteArray folder_;
  int fd_ = -1;
  int wd_ = -1;
  uint64_t generation_ = 0;
};

}  // namespace ostrel::tree
