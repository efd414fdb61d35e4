/*
 * Gives the process one notice object, made on its first request.
 */
#include "view/tile_notices.h"

namespace ostrel::view {

TileNotices &TileNotices::instance() {
  static TileNotices notices;
  return notices;
}

}  // namespace ostrel::view
