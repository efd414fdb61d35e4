// Reading the small files the system keeps or is configured by. Only a regular file is read: a
// FIFO, a device, a socket or a folder standing at the name is refused before it is opened, and
// the open itself never blocks (so a FIFO swapped in at the last moment cannot hang a start). No
// read takes more than its limit, whatever the size the file claims or grows to while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class FileReadStatus : uint8_t {
  Ok,
  Missing,     // nothing at the name (or a folder on the way is missing)
  NotRegular,  // a folder, FIFO, device or socket; `why` names which
  TooLarge,    // over the limit (or grew over it while read)
  Unreadable,  // there, but it cannot be opened or read; `why` holds the system's reason
};

struct FileReadResult {
  FileReadStatus status = FileReadStatus::Missing;
  // Ok: the whole file. TooLarge: its first `limit` bytes when the caller asked for them.
  std::string bytes;
  // Not Ok: why, in words fit for a log line ("a folder", "larger than 1048576 bytes", ...).
  std::string why;
};

// Reads the file at `path` when it is a regular file of at most `limit` bytes. With
// `keep_prefix`, an oversize file still yields its first `limit` bytes (status TooLarge).
FileReadResult ReadRegularFile(const std::string &path, size_t limit, bool keep_prefix = false);

// What stands at `path` without reading anything of it: Ok for a regular file of at most `limit`
// bytes that this process can open for reading (opened without blocking and closed again).
FileReadResult CheckRegularFile(const std::string &path, size_t limit);
