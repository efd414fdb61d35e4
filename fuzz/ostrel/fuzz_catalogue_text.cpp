// The text firmware catalogue from any bytes: every key comes from a line of more than two
// characters, and no line yields more fields than it has bars.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArrayView>
#include <QStringList>

#include "app/catalogue_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > static_cast<size_t>(ostrel::app::kCatalogueMaxBytes)) return 0;
  const QByteArrayView body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  QString why;
  std::optional<QVariantMap> entries = ostrel::app::ParseTextCatalogue(body, &why);
  if (!entries) {
    if (why.isEmpty() || ostrel::app::IsUtf8Text(body)) abort();
    return 0;
  }
  const qsizetype bars = body.count('|');
  for (auto it = entries->cbegin(); it != entries->cend(); ++it) {
    // Comment lines and lines of two characters or fewer never make an entry.
    if (it.key().startsWith(QLatin1Char('#'))) abort();
    if (it.value().toStringList().isEmpty() && it.key().size() <= 2) abort();
    if (it.value().toStringList().size() > bars) abort();
  }
  return 0;
}
