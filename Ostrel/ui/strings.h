// The application's string table: every text a user sees is looked up here by its key. A key
// without a row shows as itself, so a missing row is visible but never empty.
#pragma once

#include <QString>
#include <cstddef>
#include <string_view>

namespace ostrel::ui {

struct StringRow {
  const char *key;
  const char *text;  // English, UTF-8
};

extern const StringRow kStringTable[];
extern const size_t kStringTableSize;

// The English text of `key`, or the key itself when the table has no row for it.
QString localized(std::string_view key);

// "%@ %@" of a localised key and the application's name, the form of the about and quit items.
QString localizedWithAppName(std::string_view key, const QString &appName);

}  // namespace ostrel::ui
