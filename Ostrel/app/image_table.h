// Pictures carried in the binary as tables of named PNG bytes (written by the artwork scripts under
// images/), and the lookup and decoded-picture cache that the shell's and the settings panel's tables share.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>
#include <cstddef>
#include <functional>
#include <string_view>

namespace ostrel::app {

struct ImageRow {
  const char *name;
  const unsigned char *data;
  size_t size;
};

// The first of the `count` rows at `rows` named exactly `name`; null when none is.
const ImageRow *findImageRow(const ImageRow *rows, size_t count, std::string_view name);

// The picture in `row`, decoded as `format` (null: the bytes decide); a null pixmap when `row` is null
// or its bytes do not decode.
QPixmap decodeImageRow(const ImageRow *row, const char *format = nullptr);

// Pictures by name, each worked out once: the first ask for a name runs `make`, and what it gives, a
// null pixmap too, answers every later ask, so a missing picture is not searched for on every paint.
class PixmapCache {
 public:
  QPixmap get(std::string_view name, const std::function<QPixmap(std::string_view)> &make);

 private:
  QHash<QString, QPixmap> pixmaps_;
};

}  // namespace ostrel::app
