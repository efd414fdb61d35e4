// The settings panel's own pictures: the three backgrounds, the tab images and the row arrows,
// drawn by images/make_panel_artwork.py and carried in the binary (PanelImageData.cpp).
#pragma once

#include <QPixmap>
#include <cstddef>
#include <string_view>

#include "app/images.h"

namespace ostrel::panel {

extern const app::ImageRow kPanelImageTable[];
extern const size_t kPanelImageTableSize;

// The panel's picture of `name`, else the application's picture of that name; a name with neither
// gives a null pixmap. Cached.
QPixmap panelImage(std::string_view name);

}  // namespace ostrel::panel
