/*
 * Finds a named row in a byte table by a linear scan, decodes a row into a pixmap, and keeps each
 * name's result in PixmapCache's hash.
 */
#include "app/image_table.h"

namespace ostrel::app {

const ImageRow *findImageRow(const ImageRow *rows, size_t count, std::string_view name) {
  // A linear scan, so the first of duplicate names wins and each miss costs count comparisons.
  for (size_t i = 0; i < count; ++i)
    if (name == rows[i].name) return &rows[i];
  return nullptr;
}

QPixmap decodeImageRow(const ImageRow *row, const char *format) {
  QPixmap pixmap;
  if (row == nullptr || !pixmap.loadFromData(row->data, static_cast<uint>(row->size), format)) return QPixmap();
  return pixmap;
}

QPixmap PixmapCache::get(std::string_view name, const std::function<QPixmap(std::string_view)> &make) {
  const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  auto it = pixmaps_.constFind(key);
  if (it != pixmaps_.constEnd()) return *it;
  QPixmap pixmap = make(name);
  pixmaps_.insert(key, pixmap);
  return pixmap;
}

}  // namespace ostrel::app
