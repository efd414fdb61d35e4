#include "app/images.h"

#include <string>

namespace ostrel::app {

QPixmap image(std::string_view name) {
  static PixmapCache cache;
  return cache.get(name, [](std::string_view wanted) {
    const ImageRow *row = findImageRow(kImageTable, kImageTableSize, wanted);
    if (row == nullptr && !wanted.ends_with(".png"))
      row = findImageRow(kImageTable, kImageTableSize, std::string(wanted) + ".png");
    // The content decides the format, so a picture named ".jpg" may hold a PNG.
    return decodeImageRow(row);
  });
}

}  // namespace ostrel::app
