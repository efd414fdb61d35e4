// A Dropbox list_folder answer as the server (or anyone between) sends it: any JSON shape, any
// names, a cursor or none.
#include <cstddef>
#include <cstdint>

#include "browse/dropbox_list_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QString error;
  const auto page =
      ostrel::browse::ParseListFolder(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)), &error);
  if (page && page->hasMore && page->cursor.isEmpty()) __builtin_trap();
  if (!page && error.isEmpty()) __builtin_trap();
  return 0;
}
