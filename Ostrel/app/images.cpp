#include "app/images.h"

#include <QHash>
#include <QString>

namespace ostrel::app {

namespace {

const ImageRow *Find(std::string_view name) {
  for (size_t i = 0; i < kImageTableSize; ++i)
    if (name == kImageTable[i].name) return &kImageTable[i];
  return nullptr;
}

}  // namespace

QPixmap image(std::string_view name) {
  static QHash<QString, QPixmap> cache;
  const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  const ImageRow *row = Find(name);
  if (row == nullptr && !key.endsWith(QLatin1String(".png"))) row = Find(std::string(name) + ".png");
  QPixmap pixmap;
  // The content decides the format, so a picture named ".jpg" may hold a PNG.
  if (row != nullptr) pixmap.loadFromData(row->data, static_cast<uint>(row->size));
  cache.insert(key, pixmap);
  return pixmap;
}

}  // namespace ostrel::app
