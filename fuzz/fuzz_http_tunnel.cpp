// The tunnel client's readers of what a relay sends: the answer head's status line, then the
// request stream. Input: everything up to the first CR LF CR LF is the head; the rest is the GET
// stream, written in pieces whose sizes the first byte of each piece picks, with the reader drained
// after each piece. Whatever the bytes, nothing is read or written past a buffer and the reader
// ends or waits, never loops.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tunnel/http.h"
#include "base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    debugFilter.store(0);
    debugLevel.store(0);
    return true;
  }();
  (void)ready;
  const uint8_t *end = static_cast<const uint8_t *>(memmem(data, size, "\r\n\r\n", 4));
  const size_t head_len = end != nullptr ? static_cast<size_t>(end - data) + 4 : size;
  http_response_t resp;
  if (http_parse_response(reinterpret_cast<const char *>(data), head_len, &resp) == 0)
    (void)http_error_to_errno(resp.status);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) return 0;
  tunnel *t = new tunnel;
  t->get_sock = sv[0];
  size_t off = head_len;
  bool ended = false;
  while (off < size && !ended) {
    const size_t piece = std::min<size_t>(1 + data[off] % 64, size - off);
    if (write(sv[1], data + off, piece) != static_cast<ssize_t>(piece)) break;
    off += piece;
    for (int guard = 0; guard < 10000; ++guard) {
      const int r = tunnel_read(t);
      if (r > kTunnelMaxData) __builtin_trap();
      if (r > 0) continue;
      ended = r < 0;
      break;
    }
  }
  close(sv[1]);
  if (!ended)
    for (int guard = 0; guard < 10000 && tunnel_read(t) > 0; ++guard) {
    }
  tunnel_destroy(t);
  return 0;
}
