/*
 * Looks a name up first in the panel's embedded PNG table, and falls back to the application's
 * picture of that name, through one shared cache.
 */
#include "settings_panel/PanelImages.h"

namespace ostrel::panel {

QPixmap panelImage(std::string_view name) {
  static app::PixmapCache cache;
  return cache.get(name, [](std::string_view wanted) {
    const QPixmap own =
        app::decodeImageRow(app::findImageRow(kPanelImageTable, kPanelImageTableSize, wanted), "PNG");
    return own.isNull() ? app::image(wanted) : own;
  });
}

}  // namespace ostrel::panel
