#include "settings_panel/PanelImages.h"

#include <QHash>
#include <QString>

namespace ostrel::panel {

QPixmap panelImage(std::string_view name) {
  static QHash<QString, QPixmap> cache;
  const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  QPixmap pixmap;
  bool found = false;
  for (size_t i = 0; i < kPanelImageTableSize && !found; ++i) {
    if (name != kPanelImageTable[i].name) continue;
    found = pixmap.loadFromData(kPanelImageTable[i].data, static_cast<uint>(kPanelImageTable[i].size), "PNG");
  }
  if (!found) pixmap = app::image(name);
  cache.insert(key, pixmap);
  return pixmap;
}

}  // namespace ostrel::panel
