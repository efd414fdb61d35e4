/*
 * Keeps accepted credentials in one function-local static hash keyed by camera ID. find and
 * remember ignore an empty ID, and forget zeroes the stored password's characters before erasing
 * the entry.
 */
#include "settings/core/admin_session.h"

#include <QHash>

namespace ostrel::settings {

namespace {

QHash<QString, Credentials> &held() {
  static QHash<QString, Credentials> map;
  return map;
}

}  // namespace

std::optional<Credentials> AdminSession::find(const QString &camID) {
  const auto it = held().constFind(camID);
  if (camID.isEmpty() || it == held().constEnd()) return std::nullopt;
  return *it;
}

void AdminSession::remember(const QString &camID, const Credentials &credentials) {
  if (!camID.isEmpty()) held().insert(camID, credentials);
}

void AdminSession::forget(const QString &camID) {
  auto it = held().find(camID);
  if (it == held().end()) return;
  it->password.fill(QChar(0));
  held().erase(it);
}

}  // namespace ostrel::settings
