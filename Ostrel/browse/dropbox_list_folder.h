// A Dropbox list_folder answer: outside bytes, read with Qt Core's JSON reader only, so the parse
// is fuzzed without the network classes of the client.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace ostrel::browse {

struct DropboxEntry {
  QString name;
  bool folder = false;
};
struct DropboxPage {
  std::vector<DropboxEntry> entries;
  bool hasMore = false;
  QString cursor;
};
// A list_folder (or /continue) answer; nullopt with *error set for malformed JSON, a missing
// "entries" array or an unknown ".tag".
std::optional<DropboxPage> ParseListFolder(const QByteArray &body, QString *error);

}  // namespace ostrel::browse
