// Property-list files: a bounded read of either form and an atomic XML write with a chosen mode.
#pragma once

#include <QFileDevice>
#include <QString>
#include <optional>

#include "link/plist_value.h"

namespace ostrel::plist {

enum class ReadStatus : uint8_t {
  Ok,
  Missing,     // no such file: the caller starts empty
  Unreadable,  // there, but not a list (or not a regular file, over 16 MiB, or not readable at all)
};

struct ReadResult {
  ReadStatus status = ReadStatus::Missing;
  std::optional<Value> value;
  QString error;       // why it is unreadable
  size_t skipped = 0;  // nodes of kinds the viewer does not keep, dropped while reading
};

// Reads the whole file: only a regular file, opened without blocking, of at most kMaxFileBytes.
ReadResult readFile(const QString &path);

// Writes `value` as XML through a temporary file renamed over `path`, so a reader sees the old
// list or the new one, never half of either. The file gets `mode` (owner bits by default).
// False, with the old file untouched, when anything fails.
bool writeFileAtomic(const QString &path, const Value &value,
                     QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner,
                     QString *error = nullptr);

}  // namespace ostrel::plist
