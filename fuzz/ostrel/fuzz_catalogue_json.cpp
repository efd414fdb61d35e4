// The JSON firmware catalogue from any bytes: a valid catalogue holds only products with their
// own model text, an invalid one holds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArrayView>

#include "app/catalogue_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > static_cast<size_t>(ostrel::app::kCatalogueMaxBytes)) return 0;
  const QByteArrayView body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const ostrel::app::JsonCatalogue c = ostrel::app::ParseJsonCatalogue(body);
  if (!c.valid && (!c.products.isEmpty() || c.why.isEmpty())) abort();
  for (auto it = c.products.cbegin(); it != c.products.cend(); ++it)
    if (it.value().toMap().value(QStringLiteral("model")).toString() != it.key()) abort();
  return 0;
}
