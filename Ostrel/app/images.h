// The application's pictures, looked up by the names the windows use ("pelma_logo.png", ...).
// A name without a picture gives a null pixmap: the control then shows without one.
#pragma once

#include <QPixmap>
#include <cstddef>
#include <string_view>

#include "app/image_table.h"

namespace ostrel::app {

extern const ImageRow kImageTable[];
extern const size_t kImageTableSize;

// The picture of `name`; a name given without ".png" also finds "<name>.png". Cached.
QPixmap image(std::string_view name);

}  // namespace ostrel::app
