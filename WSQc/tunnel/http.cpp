/*
 * Implements the client side of an HTTP tunnel to a relay over two TCP connections: a POST
 * connection that carries this host's requests out and a GET connection that carries the relay's
 * stream in. TunnelConnector opens them without blocking, in the fixed order POST connect, GET
 * connect, then wait for the GET answer. tunnel_connect drives it to the end with poll. Once
 * connected, traffic is framed as requests: a code byte, then, for codes without the TUNNEL_SIMPLE
 * bit, a two-byte big-endian length and up to kTunnelMaxData bytes. Reads go through TakeInput and
 * the resumable parser in tunnel_read_request; writes go through WriteRequest, which keeps at most
 * one partly sent request in tx_buf until tunnel_flush empties it.
 */
#include "tunnel/http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "base/log.h"
#include "core/p2pc_utility.h"
#include "tunnel/tunnel.h"

namespace {

// Keys of the rate limits of lines driven by what a relay sends.
const char g_http_rate_read = 0, g_http_rate_len = 0, g_http_rate_proto = 0, g_http_rate_send = 0;

// A relay that streams skippable requests without end must not keep the reader to itself.
constexpr int kMaxSkippedPerRead = 4096;

// Closes the descriptor if it is open and sets it to -1, so a second call, or a later check for >=
// 0, sees it as closed.
void CloseFd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Ends the output side and resets its send and receive positions, so a partly sent request left in
// tx_buf is dropped with the connection. The input side and in_buf are left as they are.
void ClosePostSide(tunnel *t) {
  if (t->post_sock >= 0) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n\t\tXXX tunnel_out_disconnect: output disconnected XXX. tunnel = %p\n", static_cast<void *>(t));
    CloseFd(&t->post_sock);
  }
  t->rx_ptr = 0;
  t->rx_len = 0;
  t->tx_pending_off = 0;
  t->tx_pending_len = 0;
}

// Closes only the input connection; bytes already in in_buf stay until tunnel_close clears them.
void CloseGetSide(tunnel *t) {
  if (t->get_sock >= 0) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n\t\tXXX tunnel_in_disconnect: input disconnected XXX, tunnel = %p\n", static_cast<void *>(t));
    CloseFd(&t->get_sock);
  }
}

// The reader's byte source: what is buffered first, else one receive of as much as there is.
// >0 bytes copied, 0 nothing now, -1 the connection closed or failed.
int TakeInput(tunnel *t, uint8_t *dst, int n) {
  // Receives only when in_buf is empty, so bytes left from an earlier receive or from the connect
  // answer are always served first. Example: with 5 bytes buffered and n = 2, two bytes are
  // copied, in_off becomes 2 and in_len 3, and there is no recv.
  if (t->in_len == 0) {
    if (t->get_sock < 0) return -1;
    ssize_t r = recv(t->get_sock, t->in_buf, sizeof t->in_buf, MSG_DONTWAIT);
    // A zero-byte receive is the relay's orderly close; it is reported as -1, the same as an
    // error, so the caller ends the tunnel.
    if (r == 0) return -1;
    if (r < 0) {
      // When no data is there yet, or the call was interrupted, it returns "nothing now" rather
      // than failing.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
      if (LogRateLimit(&g_http_rate_read)) print_log("\n read result = -1, errno = %d\n", errno);
      return -1;
    }
    t->in_off = 0;
    t->in_len = static_cast<int>(r);
  }
  const int k = std::min(n, t->in_len);
  memcpy(dst, t->in_buf + t->in_off, static_cast<size_t>(k));
  t->in_off += k;
  t->in_len -= k;
  return k;
}

// Sends without blocking and without SIGPIPE: a relay that closed its side gives -1 (EPIPE).
ssize_t SendSome(int fd, const void *data, size_t n) {
  // Retries only an interrupted send. EAGAIN and short counts go back to the caller, which keeps
  // the rest pending.
  for (;;) {
    ssize_t r = send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool IsWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Refuses any control byte (below 0x20, or DEL), not just CR and LF.
bool SafeHeaderText(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Fills out even on failure, with the family and port set and the address zero. A dotted-quad name
// is taken by inet_aton with no lookup; otherwise the first IPv4 result of getaddrinfo is used.
bool ResolveIpv4(const char *name, uint16_t port, sockaddr_in *out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (name == nullptr || name[0] == '\0') return false;
  if (inet_aton(name, &out->sin_addr) != 0) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) {
    printf("\n tunnel_new_client: cannot resolve \"%s\"\n", name);
    return false;
  }
  out->sin_addr = reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

// s_addr is in network order, so its bytes in memory order print the address as it is usually
// written.
void LogAddrError(const char *fmt, const sockaddr_in &a, int err) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&a.sin_addr.s_addr);
  print_log(fmt, b[0], b[1], b[2], b[3], err);
}

}  // namespace

// ---- Framing ------------------------------------------------------------------------------------

bool IsKnownTunnelRequest(uint8_t code) {
  // These are the codes whose length and payload tunnel_read_request reads. For any other code,
  // parsing stops after the code byte.
  switch (code) {
    case TUNNEL_OPEN:
    case TUNNEL_DATA:
    case TUNNEL_PADDING:
    case TUNNEL_ERROR:
    case TUNNEL_TALK:
    case TUNNEL_SIGNAL:
    case TUNNEL_PAD1:
    case TUNNEL_CLOSE:
    case TUNNEL_DISCONNECT:
      return true;
    default:
      return false;
  }
}

// A code with the TUNNEL_SIMPLE bit is written as one byte, and data and len are ignored.
// Otherwise the frame is the code, the length high byte first, then the payload. Example: for len
// 300 the length bytes are 0x01 and 0x2C. Returns -1 when len exceeds kTunnelMaxData, the buffer
// is too small, or data is null with a nonzero length.
int tunnel_frame_write(void *buf, size_t size, uint8_t code, const void *data, size_t len) {
  if (buf == nullptr) return -1;
  uint8_t *p = static_cast<uint8_t *>(buf);
  if (code & TUNNEL_SIMPLE) {
    if (size < 1) return -1;
    p[0] = code;
    return 1;
  }
  if (len > static_cast<size_t>(kTunnelMaxData) || size < kTunnelFrameHeader + len || (len > 0 && data == nullptr))
    return -1;
  p[0] = code;
  p[1] = static_cast<uint8_t>(len >> 8);
  p[2] = static_cast<uint8_t>(len);
  if (len > 0) memcpy(p + kTunnelFrameHeader, data, len);
  return static_cast<int>(kTunnelFrameHeader + len);
}

// ---- HTTP layer ---------------------------------------------------------------------------------

const char *http_method_name(int method) {
  // The table is indexed by the method code, so its order must match the HTTP_ codes, with
  // HTTP_TRACE as the last.
  static const char *const kNames[] = {"GET", "PUT", "POST", "OPTIONS", "HEAD", "DELETE", "TRACE"};
  if (method < 0 || method > HTTP_TRACE) return nullptr;
  return kNames[method];
}

// Through a proxy, the request target is an absolute URL naming the relay host and port; a direct
// connection gets only the path. Example without a proxy, POST, crap 7: "POST /index.html?crap=7
// HTTP/1.1", then Host, Connection:close, the optional Proxy-Authorization and User-Agent lines,
// and a blank line. Returns the head length, or -1 for an unknown method or a value holding a
// control byte.
int http_build_request_head(char *out, size_t size, int method, const http_dest_t &dest, unsigned crap) {
  const char *name = http_method_name(method);
  if (out == nullptr || name == nullptr) return -1;
  // A line break inside a value would let it smuggle header lines of its own.
  if (!SafeHeaderText(dest.host_name) || !SafeHeaderText(dest.proxy_name) ||
      !SafeHeaderText(dest.proxy_authorization) || !SafeHeaderText(dest.user_agent))
    return -1;
  std::string head;
  head.reserve(128);
  // snprintf cuts a very long host name to fit the 320 bytes instead of writing past them.
  char target[320];
  if (!dest.proxy_name.empty())
    snprintf(target, sizeof target, "http://%s:%d/index.html?crap=%u", dest.host_name.c_str(), dest.host_port, crap);
  else
    snprintf(target, sizeof target, "/index.html?crap=%u", crap);
  head += name;
  head += ' ';
  head += target;
  head += " HTTP/1.1\r\n";
  head += "Host:" + dest.host_name + "\r\n";
  head += "Connection:close\r\n";
  if (!dest.proxy_authorization.empty()) head += "Proxy-Authorization:" + dest.proxy_authorization + "\r\n";
  if (!dest.user_agent.empty()) head += "User-Agent:" + dest.user_agent + "\r\n";
  head += "\r\n";
  // A head that fills out exactly is copied without a terminator; a NUL is added only when room
  // remains, so callers must use the returned length.
  if (head.size() > size) return -1;
  memcpy(out, head.data(), head.size());
  if (head.size() < size) out[head.size()] = '\0';
  return static_cast<int>(head.size());
}

// Parses only the status line: "HTTP/", major.minor, a space, the status, an optional space and
// reason, then CRLF. Example: "HTTP/1.1 200 OK\r\n" gives 1, 1, 200 and reason "OK". Each number
// takes at most three digits, so a fourth digit sits where '.', ' ' or CR is expected, and parsing
// fails.
int http_parse_response(const char *head, size_t len, http_response_t *out) {
  if (head == nullptr || out == nullptr) return -1;
  *out = http_response_t{};
  if (len < 5 || memcmp(head, "HTTP/", 5) != 0) {
    char got[5] = {};
    // Only printable bytes reach the log; any others show as '?'.
    for (size_t i = 0; i < 4 && i < len; ++i) got[i] = (head[i] >= 0x20 && head[i] < 0x7F) ? head[i] : '?';
    if (LogRateLimit(&g_http_rate_proto))
      print_log("http_parse_response: expected \"HTTP\", but got %c%c%c%c\n", got[0] ? got[0] : ' ',
                got[1] ? got[1] : ' ', got[2] ? got[2] : ' ', got[3] ? got[3] : ' ');
    return -1;
  }
  size_t i = 5;
  auto number = [&](int *v, int max_digits) {
    int digits = 0;
    int value = 0;
    while (i < len && head[i] >= '0' && head[i] <= '9' && digits < max_digits) {
      value = value * 10 + (head[i] - '0');
      ++i;
      ++digits;
    }
    *v = value;
    return digits > 0;
  };
  if (!number(&out->major, 3) || i >= len || head[i] != '.') return -1;
  ++i;
  if (!number(&out->minor, 3) || i >= len || head[i] != ' ') return -1;
  ++i;
  if (!number(&out->status, 3) || i >= len) return -1;
  size_t r = 0;
  if (head[i] == ' ') {
    ++i;
    while (i < len && head[i] != '\r' && head[i] != '\n') {
      // The reason is cut to fit out->reason with room for its terminator, and the rest of the
      // line is still skipped.
      if (r + 1 < sizeof out->reason) out->reason[r++] = head[i];
      ++i;
    }
  }
  out->reason[r] = '\0';
  if (i + 1 >= len || head[i] != '\r' || head[i + 1] != '\n') {
    if (LogRateLimit(&g_http_rate_proto)) print_log("http_parse_request: invalid line ending\n");
    return -1;
  }
  return 0;
}

// Maps a status to an errno: 200 to 206 give 0, 404 gives ENOENT, 401 and 403 give EACCES, and
// every other status gives EIO. The long list below only chooses which log line is printed.
int http_error_to_errno(int status) {
  switch (status) {
    case 413: print_log("http_error_to_errno: 413 request entity too large\n"); return EIO;
    case 411: print_log("http_error_to_errno: 411 length required\n"); return EIO;
    case 400: print_log("http_error_to_errno: 400 bad request\n"); return EIO;
    case 404: print_log("http_error_to_errno: 404 not found\n"); return ENOENT;
    case 403: print_log("http_error_to_errno: 403 forbidden\n"); return EACCES;
    case 401: print_log("http_error_to_errno: 401 unauthorized\n"); return EACCES;
    default: break;
  }
  if (status >= 200 && status <= 206) return 0;
  const bool listed = status == 100 || status == 101 || (status >= 300 && status <= 305) || status == 402 ||
                      (status >= 405 && status <= 410) || status == 412 || status == 414 || status == 415 ||
                      (status >= 500 && status <= 505);
  if (listed)
    print_log("http_error_to_errno: HTTP error %d\n", status);
  else
    print_log("http_error_to_errno: unknown error %d\n", status);
  return EIO;
}

// Standard base64 with '=' padding. Each full 3-byte group gives 4 characters; a 1-byte tail gives
// two characters and "=="; a 2-byte tail gives three and "=". Example: "Ma" is 0x4D 0x61, v =
// 0x4D6100, which gives "TWE=".
std::string Base64(const void *data, size_t len) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const uint8_t *p = static_cast<const uint8_t *>(data);
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < len; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < len) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < len) v |= uint32_t{p[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += (i + 1 < len) ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The text is allocated with new[] and passes to the caller, who frees it with delete[]. The
// return value is its length without the terminator.
int encode_base64(const void *data, size_t len, char **out) {
  if (out == nullptr || (data == nullptr && len > 0)) return -1;
  const std::string s = Base64(data, len);
  char *text = new char[s.size() + 1];
  memcpy(text, s.c_str(), s.size() + 1);
  *out = text;
  return static_cast<int>(s.size());
}

// ---- The record ---------------------------------------------------------------------------------

tunnel *tunnel_new_client(const char *host, int port, const char *proxy, int proxy_port,
                          const char *proxy_authorization, const char *user_agent) {
  // Builds a record without connecting. The connect address, resolved now, is the proxy when one
  // is given, else the host; the host and port also go into the HTTP head. Proxy credentials
  // become a Basic header holding the base64 of the given text. Returns null for a bad port or a
  // failed resolution.
  if (LogOn(LOG_TUNNEL))
    print_log("\n tunnel_new_client (\"%s\", %d, \"%s\", %d, %d)", host ? host : "(null)", port,
              proxy ? proxy : "(null)", proxy_port, 0);
  if (host == nullptr || port <= 0 || port > 65535) {
    printf("couldn't create tunnel\n");
    return nullptr;
  }
  tunnel *t = new tunnel;
  t->dest.host_name = host;
  t->dest.host_port = port;
  if (proxy != nullptr && proxy[0] != '\0') {
    t->dest.proxy_name = proxy;
    t->dest.proxy_port = proxy_port;
  }
  t->content_length = kTunnelContentLength;
  // State 1 makes the reader wait for a code byte.
  t->read_state = 1;
  const bool via_proxy = !t->dest.proxy_name.empty();
  const char *target = via_proxy ? t->dest.proxy_name.c_str() : host;
  const int target_port = via_proxy ? proxy_port : port;
  if (target_port <= 0 || target_port > 65535 ||
      !ResolveIpv4(target, static_cast<uint16_t>(target_port), &t->relay_addr)) {
    delete t;
    printf("couldn't create tunnel\n");
    return nullptr;
  }
  // These are defaults; tunnel_setopt can change keep_alive, max_connection_age and
  // strict_content_length later.
  t->keep_alive = 5;
  t->max_connection_age = 300;
  t->strict_content_length = 0;
  if (proxy_authorization != nullptr && proxy_authorization[0] != '\0')
    t->dest.proxy_authorization = "Basic " + Base64(proxy_authorization, strlen(proxy_authorization));
  if (user_agent != nullptr && user_agent[0] != '\0') t->dest.user_agent = user_agent;
  return t;
}

bool tunnel_is_connected(const tunnel *t) { return t != nullptr && t->post_sock >= 0; }

// Runs a TunnelConnector to its end on this thread, polling its current socket for what the phase
// waits on. Release must run before the connector goes out of scope, because its destructor
// deletes a record it still holds. On failure the record stays, without sockets, and errno is set
// to the connector's error.
int tunnel_connect(tunnel *t) {
  if (t == nullptr) return -1;
  if (tunnel_is_connected(t)) {
    printf("\n tunnel_connect: already connected\n");
    errno = EINVAL;
    return -1;
  }
  TunnelConnector c(t);
  c.Start(gettime_ms());
  while (c.phase() != TunnelConnector::Phase::kDone && c.phase() != TunnelConnector::Phase::kFailed) {
    pollfd p{c.fd(), c.events(), 0};
    const uint64_t now = gettime_ms();
    // Short waits, so a clock the tests move by hand is seen soon.
    const int wait = c.deadline_ms() > now ? static_cast<int>(std::min<uint64_t>(c.deadline_ms() - now, 100)) : 0;
    int r = poll(&p, 1, wait);
    // Step gets no events when poll timed out or failed, so in that case only the deadline can
    // move it on.
    c.Step(r > 0 ? p.revents : 0, gettime_ms());
  }
  const bool ok = c.phase() == TunnelConnector::Phase::kDone;
  const int err = c.error();
  c.Release();
  if (!ok) {
    printf("\n tunnel_in_connect failed \n");
    errno = err;
    return -1;
  }
  return 0;
}

namespace {

// Returns a connected record, or null with the record destroyed. errno is saved around
// tunnel_destroy and restored afterwards.
tunnel *ConnectBlocking(const char *host, int port, const char *proxy, int proxy_port, const char *auth,
                        const char *ua) {
  tunnel *t = tunnel_new_client(host, port, proxy, proxy_port, auth, ua);
  if (t == nullptr) return nullptr;
  if (tunnel_connect(t) != 0) {
    const int err = errno;  // the cause stays readable for the caller (ENOENT, EACCES, ...)
    printf(" couldn't open tunnel\n");
    tunnel_destroy(t);
    errno = err;
    return nullptr;
  }
  if (LogOn(LOG_TUNNEL)) {
    if (!t->dest.proxy_name.empty())
      print_log("\n connected to %s:%d via %s:%d, tunnel = %p", host, port, t->dest.proxy_name.c_str(), proxy_port,
                static_cast<void *>(t));
    else
      print_log("\n connected to %s:%d, tunnel = %p", host, port, static_cast<void *>(t));
  }
  return t;
}

}  // namespace

tunnel *tunnel_connect_to_server(const char *host, int port, const char *proxy, int proxy_port,
                                 const char *proxy_authorization, const char *user_agent) {
  tunnel *t = ConnectBlocking(host, port, proxy, proxy_port, proxy_authorization, user_agent);
  // Only the push is serialised: the connects above never hold the list.
  if (t != nullptr) TunnelListPush(t);
  return t;
}

// Connects directly, with no proxy or extra headers, and is not put on the tunnel list;
// private_use marks such records.
tunnel *tunnel_connect_private(const char *host, int port) {
  tunnel *t = ConnectBlocking(host, port, nullptr, 0, nullptr, nullptr);
  if (t != nullptr) t->private_use = true;
  return t;
}

// ---- Reading ------------------------------------------------------------------------------------

int tunnel_read_request(tunnel *t) {
  // A resumable parser over TakeInput. read_state 1 waits for the code, 2 for the two length
  // bytes, 3 for the payload into rx_buf. Returns 1 when a request is complete (last_req and
  // rx_len set), 0 when input ran out mid-request with the state kept for the next call, and -1 on
  // a closed connection or an oversized length.
  if (t == nullptr) return -1;
  for (;;) {
    switch (t->read_state) {
      case 1: {
        uint8_t code = 0;
        int r = TakeInput(t, &code, 1);
        if (r <= 0) return r;
        t->last_req = code;
        t->rx_len = 0;
        // A code-only request is complete at once; so is an unknown one, which the caller then
        // rejects before anything behind it is read.
        if ((code & TUNNEL_SIMPLE) || !IsKnownTunnelRequest(code)) return 1;
        t->wait_len = 2;
        t->len_got = 0;
        t->read_state = 2;
        break;
      }
      case 2: {
        // The length bytes may arrive one at a time; len_got counts how many are already in
        // len_bytes.
        int r = TakeInput(t, t->len_bytes + t->len_got, 2 - t->len_got);
        if (r <= 0) return r;
        t->len_got += r;
        if (t->len_got < 2) {
          t->wait_len = 1;
          if (LogOn(LOG_TUNNEL)) print_log("\n n(%d) != tunnel->wait_len(%d)\n", r, 2);
          return 0;
        }
        const int length = wire::Be16(t->len_bytes);
        // A length above kTunnelMaxData would not fit rx_buf, so no payload is copied; the parser
        // goes back to state 1 and reports -1.
        if (length > kTunnelMaxData) {
          if (LogRateLimit(&g_http_rate_len)) {
            print_log("!!!! Tunnel buffer size %d error !!!! req = %d~\n", kTunnelMaxData, t->last_req);
            uint8_t tail[20];
            int n = TakeInput(t, tail, sizeof tail);
            if (n > 0) HexDumpLimited(tail, n);
          }
          t->read_state = 1;
          return -1;
        }
        t->wait_len = length;
        t->rx_ptr = 0;
        t->rx_len = 0;
        // A zero length completes the request here, with rx_len 0.
        if (length == 0) {
          t->read_state = 1;
          return 1;
        }
        t->read_state = 3;
        break;
      }
      case 3: {
        // Asks for everything still missing; TakeInput may give less, and rx_ptr advances so the
        // next call appends. Example: a 300-byte payload arriving as 200 then 100 returns 0 after
        // the first part, then 1 when wait_len reaches 0.
        int r = TakeInput(t, t->rx_buf + t->rx_ptr, t->wait_len);
        if (r <= 0) return r;
        t->rx_ptr += r;
        t->rx_len += r;
        t->wait_len -= r;
        if (t->wait_len == 0) {
          t->read_state = 1;
          return 1;
        }
        break;
      }
      // An unknown state is reset to 1 and reported as nothing read.
      default:
        print_log("\n Err - tunnel_read_request(), unknown state = %d\n", t->read_state);
        t->read_state = 1;
        return 0;
    }
  }
}

// Reads requests until one delivers payload. Open and padding requests are skipped, and so are
// empty data, talk or signal requests. Error, close, disconnect and unknown codes give -1. Returns
// rx_len with the payload in rx_buf; returns 0 when input ran out, or after kMaxSkippedPerRead
// skipped requests.
int tunnel_read(tunnel *t) {
  for (int skipped = 0; skipped < kMaxSkippedPerRead; ++skipped) {
    int r = tunnel_read_request(t);
    if (r <= 0) return r;
    switch (t->last_req) {
      case TUNNEL_OPEN:
      case TUNNEL_PADDING:
      case TUNNEL_PAD1:
        continue;
      case TUNNEL_DATA:
      case TUNNEL_TALK:
      case TUNNEL_SIGNAL:
        if (t->rx_len == 0) continue;  // an empty request carries nothing to deliver
        return t->rx_len;
      case TUNNEL_ERROR:
      case TUNNEL_CLOSE:
      case TUNNEL_DISCONNECT:
        if (LogOn(LOG_TUNNEL)) print_log("\n return -1, req = 0x%x\n", t->last_req);
        return -1;
      default:
        if (LogRateLimit(&g_http_rate_proto))
          fprintf(stderr, "tunnel_read: protocol error: unknown request 0x%02x\n", t->last_req);
        return -1;
    }
  }
  return 0;
}

bool tunnel_has_buffered_input(const tunnel *t) { return t != nullptr && t->in_len > 0; }

// ---- Writing ------------------------------------------------------------------------------------

int tunnel_flush(tunnel *t) {
  // Sends what is left of the pending request. Returns 0 once nothing is pending, 1 while some
  // remains (also when the socket would block), and -1 on another error or when there is no output
  // socket. bytes_out counts what the socket accepted.
  if (t == nullptr || t->post_sock < 0) return -1;
  if (t->tx_pending_len == 0) return 0;
  ssize_t r = SendSome(t->post_sock, t->tx_buf + t->tx_pending_off, static_cast<size_t>(t->tx_pending_len));
  if (r < 0) return IsWouldBlock(errno) ? 1 : -1;
  t->tx_pending_off += static_cast<int>(r);
  t->tx_pending_len -= static_cast<int>(r);
  t->bytes_out += r;
  return t->tx_pending_len > 0 ? 1 : 0;
}

int tunnel_send_buf_remaining(const tunnel *t) { return t == nullptr ? 0 : t->tx_pending_len; }

namespace {

// Only one request may be pending at a time: while an earlier one is not fully out, a new one is
// refused rather than queued, and none of it is written. The frame is built in tx_buf, so after a
// partial send the rest stays there for tunnel_flush.
int WriteRequest(tunnel *t, uint8_t code, const void *data, size_t len, int *sent, bool log_partial) {
  if (sent != nullptr) *sent = 0;
  if (!tunnel_is_connected(t)) return TUNNEL_WRITE_FAILED;
  const int f = tunnel_flush(t);
  if (f < 0) return TUNNEL_WRITE_FAILED;
  // Refused: the previous request still has bytes pending, and nothing of this one was written.
  if (f > 0) return TUNNEL_WRITE_REFUSED;

  const int n = tunnel_frame_write(t->tx_buf, sizeof t->tx_buf, code, data, len);
  if (n < 0) return TUNNEL_WRITE_FAILED;
  ssize_t r = SendSome(t->post_sock, t->tx_buf, static_cast<size_t>(n));
  if (r < 0) {
    const int err = errno;
    if (IsWouldBlock(err)) {
      // Nothing went out: the whole request waits, so the stream never loses or splits one.
      t->tx_pending_off = 0;
      t->tx_pending_len = n;
      return TUNNEL_WRITE_PENDING;
    }
    // A reset or closed peer ends the output side at once and is reported to the caller as EIO.
    if (err == EPIPE || err == ECONNRESET) {
      ClosePostSide(t);
      if (LogOn(LOG_TUNNEL))
        print_log("\n yyy tunnel_write_request: couldn't write request: output is disconnected");
      errno = EIO;
    }
    return TUNNEL_WRITE_FAILED;
  }
  t->bytes_out += r;
  if (r == n) return TUNNEL_WRITE_WHOLE;
  // The rest of the frame stays pending. sent counts the frame bytes that went out, header
  // included. Example: a 303-byte frame with 200 sent leaves off 200 and len 103.
  t->tx_pending_off = static_cast<int>(r);
  t->tx_pending_len = n - static_cast<int>(r);
  if (sent != nullptr) *sent = static_cast<int>(r);
  if (log_partial && LogRateLimit(&g_http_rate_send)) print_log("\n send failed , errno = %d\n", errno);
  return TUNNEL_WRITE_PENDING;
}

// Turns a write result into the return value of the plain calls: 1 for a whole framed request, 0
// for a whole code-only request or a refusal, the bytes sent for a partial send, and -1 on
// failure. A pending write with nothing sent also gives 0.
int SpecForm(int result, int sent, uint8_t code) {
  switch (result) {
    case TUNNEL_WRITE_WHOLE: return (code & TUNNEL_SIMPLE) ? 0 : 1;
    case TUNNEL_WRITE_REFUSED: return 0;
    case TUNNEL_WRITE_PENDING: return sent;
    default: return -1;
  }
}

}  // namespace

// Passes the caller the raw TUNNEL_WRITE_ result instead of the folded form.
int tunnel_write_request_ex(tunnel *t, uint8_t code, const void *data, size_t len, int *sent) {
  return WriteRequest(t, code, data, len, sent, true);
}

int tunnel_write_request(tunnel *t, uint8_t code, const void *data, size_t len) {
  int sent = 0;
  const int r = WriteRequest(t, code, data, len, &sent, true);
  return SpecForm(r, sent, code);
}

int tunnel_write(tunnel *t, const void *data, size_t len) { return tunnel_write_request(t, TUNNEL_DATA, data, len); }
int tunnel_signal(tunnel *t, const void *data, size_t len) {
  return tunnel_write_request(t, TUNNEL_SIGNAL, data, len);
}
int tunnel_talk(tunnel *t, const void *data, size_t len) { return tunnel_write_request(t, TUNNEL_TALK, data, len); }

// Up to three bytes of padding are sent as single TUNNEL_PAD1 requests, stopping at the first
// failure; a larger count is sent as one TUNNEL_PADDING request of zeros, capped at
// kTunnelMaxData. Example: count 2 sends two PAD1 requests and returns the second result.
int tunnel_padding(tunnel *t, int count) {
  if (t == nullptr || count <= 0) return 0;
  if (count > 3) {
    static const uint8_t kZeros[kTunnelMaxData] = {};
    return tunnel_write_request(t, TUNNEL_PADDING, kZeros, static_cast<size_t>(std::min(count, kTunnelMaxData)));
  }
  int r = 0;
  for (int i = 0; i < count && r >= 0; ++i) r = tunnel_write_request(t, TUNNEL_PAD1, nullptr, 0);
  return r;
}

// With strict_content_length set, first pads the output toward content_length, at most
// kTunnelMaxData bytes in this call, then sends a close request while still connected. The results
// of these writes are not checked; the sockets close either way. The record stays allocated, with
// both sockets at -1 and its identifiers and buffered input cleared.
int tunnel_close(tunnel *t) {
  if (t == nullptr) return 0;
  if (t->strict_content_length && tunnel_is_connected(t) && t->bytes_out < t->content_length) {
    const int pad = static_cast<int>(std::min<long>(t->content_length - t->bytes_out, kTunnelMaxData));
    if (LogOn(LOG_TUNNEL)) print_log("tunnel_close: write padding (%d bytes)\n", pad);
    tunnel_padding(t, pad);
  }
  if (tunnel_is_connected(t)) tunnel_write_request(t, TUNNEL_CLOSE, nullptr, 0);
  if (LogOn(LOG_TUNNEL)) print_log("\n yyy tunnel %p close\n", static_cast<void *>(t));
  ClosePostSide(t);
  CloseGetSide(t);
  t->in_len = 0;
  t->in_off = 0;
  t->tunnel_id = 0;
  memset(t->cam_id, 0, sizeof t->cam_id);
  memset(t->osr_id, 0, sizeof t->osr_id);
  memset(t->media_osr_id, 0, sizeof t->media_osr_id);
  return 0;
}

// Closes only when a socket is open, so a record that was never connected sends nothing. Returns 1
// when a record was freed.
int tunnel_destroy(tunnel *t) {
  if (t == nullptr) return 0;
  if (t->post_sock >= 0 || t->get_sock >= 0) tunnel_close(t);
  delete t;
  return 1;
}

// value points at the option's value: an int for the three numeric options, a const char* for the
// two strings, where null is stored as empty. Unknown names and null arguments set EINVAL.
int tunnel_setopt(tunnel *t, const char *name, const void *value) {
  if (t == nullptr || name == nullptr || value == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (strcmp(name, "strict_content_length") == 0) {
    t->strict_content_length = *static_cast<const int *>(value);
  } else if (strcmp(name, "keep_alive") == 0) {
    t->keep_alive = *static_cast<const int *>(value);
  } else if (strcmp(name, "max_connection_age") == 0) {
    t->max_connection_age = *static_cast<const int *>(value);
  } else if (strcmp(name, "proxy_authorization") == 0) {
    const char *s = *static_cast<const char *const *>(value);
    t->dest.proxy_authorization = s ? s : "";
  } else if (strcmp(name, "user_agent") == 0) {
    const char *s = *static_cast<const char *const *>(value);
    t->dest.user_agent = s ? s : "";
  } else {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// The string options come back as pointers into the record; they last only until that string
// changes or the record is destroyed.
int tunnel_getopt(const tunnel *t, const char *name, void *value) {
  if (t == nullptr || name == nullptr || value == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (strcmp(name, "strict_content_length") == 0) {
    *static_cast<int *>(value) = t->strict_content_length;
  } else if (strcmp(name, "keep_alive") == 0) {
    *static_cast<int *>(value) = t->keep_alive;
  } else if (strcmp(name, "max_connection_age") == 0) {
    *static_cast<int *>(value) = t->max_connection_age;
  } else if (strcmp(name, "proxy_authorization") == 0) {
    *static_cast<const char **>(value) = t->dest.proxy_authorization.c_str();
  } else if (strcmp(name, "user_agent") == 0) {
    *static_cast<const char **>(value) = t->dest.user_agent.c_str();
  } else {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// These variants work on the same record state; only the write path differs, in not logging a
// partial send.
int tunnel_read_for_seperate(tunnel *t) { return tunnel_read(t); }
int tunnel_read_request_for_seperate(tunnel *t) { return tunnel_read_request(t); }
int tunnel_write_for_seperate(tunnel *t, const void *data, size_t len) {
  return tunnel_write_request_for_seperate(t, TUNNEL_DATA, data, len);
}
int tunnel_write_request_for_seperate(tunnel *t, uint8_t code, const void *data, size_t len) {
  int sent = 0;
  const int r = WriteRequest(t, code, data, len, &sent, false);
  return SpecForm(r, sent, code);
}
int tunnel_send_buf_remaining_for_seperate(const tunnel *t) { return tunnel_send_buf_remaining(t); }

// ---- Creation -----------------------------------------------------------------------------------

TunnelConnector::TunnelConnector(tunnel *t) : t_(t) {}

// Closes the in-progress socket unless it already belongs to the record, then closes the record's
// sockets and deletes the record. A connector that still holds its record owns it, so callers keep
// the record only through Release.
TunnelConnector::~TunnelConnector() {
  if (fd_ >= 0 && (t_ == nullptr || (fd_ != t_->get_sock && fd_ != t_->post_sock))) close(fd_);
  if (t_ != nullptr) {
    // A record that never got connected is only closed: there is no stream to end.
    CloseFd(&t_->post_sock);
    CloseFd(&t_->get_sock);
    delete t_;
  }
}

// Gives up ownership of the record. A finished connection is returned whole; in any other phase,
// the in-progress socket and both record sockets are closed before the record is returned.
tunnel *TunnelConnector::Release() {
  tunnel *t = t_;
  t_ = nullptr;
  if (phase_ != Phase::kDone && fd_ >= 0 && (t == nullptr || (fd_ != t->get_sock && fd_ != t->post_sock))) close(fd_);
  fd_ = -1;
  if (phase_ == Phase::kDone || t == nullptr) return t;
  // Failed or unfinished: the caller keeps the record, without connections.
  CloseFd(&t->post_sock);
  CloseFd(&t->get_sock);
  return t;
}

// Returns -1 once the opening has finished either way, so there is nothing left to poll.
int TunnelConnector::fd() const {
  return (phase_ == Phase::kDone || phase_ == Phase::kFailed) ? -1 : fd_;
}

// Writability shows that a non-blocking connect has completed; the answer phase waits for readable
// bytes instead.
short TunnelConnector::events() const { return phase_ == Phase::kAnswer ? POLLIN : POLLOUT; }

// Closes what this attempt opened and both record sockets, keeps err for error(), and moves to
// kFailed, after which Step does nothing.
void TunnelConnector::Fail(int err) {
  if (fd_ >= 0 && t_ != nullptr && fd_ != t_->get_sock && fd_ != t_->post_sock) close(fd_);
  fd_ = -1;
  if (t_ != nullptr) {
    CloseFd(&t_->post_sock);
    CloseFd(&t_->get_sock);
  }
  error_ = err;
  phase_ = Phase::kFailed;
}

// An open output side on its own is dropped and the opening starts over; an open input side makes
// Start fail with EINVAL. The POST connection is always made before the GET one.
void TunnelConnector::Start(uint64_t now_ms) {
  if (t_ == nullptr) {
    Fail(EINVAL);
    return;
  }
  if (tunnel_is_connected(t_)) {
    if (LogOn(LOG_TUNNEL))
      print_log("\n\t yyy tunnel_out_connect, tunnel is connected already, so disconect it first\n");
    ClosePostSide(t_);
  }
  if (t_->get_sock >= 0) {
    if (LogOn(LOG_ERR_DETAIL | LOG_TUNNEL)) print_log("\n tunnel_in_connect: already connected");
    Fail(EINVAL);
    return;
  }
  phase_ = Phase::kPostConnect;
  BeginConnect(now_ms);
}

// Opens a non-blocking socket and starts connecting to relay_addr, with a new deadline of
// kTunnelConnectAttemptMs. An immediate result, success or error, is handled at once; EINPROGRESS
// leaves it to Step. Returns false only when no socket could be made.
bool TunnelConnector::BeginConnect(uint64_t now_ms) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    Fail(errno);
    return false;
  }
  deadline_ = now_ms + kTunnelConnectAttemptMs;
  if (connect(fd_, reinterpret_cast<const sockaddr *>(&t_->relay_addr), sizeof t_->relay_addr) == 0) {
    ConnectFinished(0, now_ms);
  } else if (errno != EINPROGRESS) {
    ConnectFinished(errno, now_ms);
  }
  return true;
}

// Handles the end of a connect in either connect phase. A failure on the default service port
// retries the same phase on kTunnelFallbackPort; relay_addr keeps the changed port, so the GET
// connection that follows also uses it. A failure on any other port ends the opening.
void TunnelConnector::ConnectFinished(int err, uint64_t now_ms) {
  const bool post = phase_ == Phase::kPostConnect;
  if (err != 0) {
    LogAddrError(post ? " tunnel_out_connect: do_connect(%d.%d.%d.%d) error: %d"
                      : " tunnel_in_connect: do_connect(%d.%d.%d.%d) error: %d!",
                 t_->relay_addr, err);
    close(fd_);
    fd_ = -1;
    // The tunnel service listens on 8000 where it can, on 80 where only web ports get through.
    if (ntohs(t_->relay_addr.sin_port) == kTunnelServicePortDefault) {
      t_->relay_addr.sin_port = htons(kTunnelFallbackPort);
      BeginConnect(now_ms);
      return;
    }
    Fail(err);
    return;
  }
  reached_ = true;
  char head[512];
  // Only the output side gets the larger send buffer, keep-alive and a new crap value; the GET
  // head reuses t_->crap, so both heads carry the same value.
  if (post) {
    int sndbuf = kTunnelSendBuffer, on = 1;
    if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0)
      print_log("tunnel_out_setsockopts: non-fatal SO_SNDBUF error: %s\n", strerror(errno));
    if (setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
      print_log("tunnel_out_setsockopts: non-fatal SO_KEEPALIVE error: %s\n", strerror(errno));
    t_->crap = p2pc_rand();
  }
  const int n = http_build_request_head(head, sizeof head, post ? HTTP_POST : HTTP_GET, t_->dest, t_->crap);
  // A fresh connection's send buffer takes a head of a few dozen bytes whole.
  if (n < 0 || SendSome(fd_, head, static_cast<size_t>(n)) != n) {
    if (!post) printf("\n http_write_header write_all failed!!!\n");
    Fail(n < 0 ? EINVAL : EIO);
    return;
  }
  // The output socket moves into the record, the send state and byte count are reset, and the GET
  // connection starts at once.
  if (post) {
    t_->post_sock = fd_;
    fd_ = -1;
    t_->tx_pending_off = t_->tx_pending_len = 0;
    t_->rx_ptr = t_->rx_len = 0;
    t_->bytes_out = 0;
    if (LogOn(LOG_TUNNEL)) print_log("\n tunnel_out_connect: output connected, tunnel = %p", static_cast<void *>(t_));
    phase_ = Phase::kGetConnect;
    BeginConnect(now_ms);
    return;
  }
  // The input socket is stored before any answer arrives; the opening is done only once ReadAnswer
  // accepts a 200.
  t_->get_sock = fd_;
  head_len_ = 0;
  phase_ = Phase::kAnswer;
  deadline_ = now_ms + kTunnelResponseWaitMs;
}

// Collects the GET answer in head_ until a blank line (CRLF CRLF) ends the head. A head that fills
// head_ without one fails with EIO. Only HTTP 1.0 or 1.1 with status 200 is accepted; other
// statuses fail with the errno from http_error_to_errno, or EIO where that gives 0.
void TunnelConnector::ReadAnswer(uint64_t now_ms) {
  (void)now_ms;
  ssize_t r = recv(fd_, head_ + head_len_, sizeof head_ - static_cast<size_t>(head_len_), MSG_DONTWAIT);
  if (r == 0) {
    print_log("\n tunnel_in_connect: no response; peer closed connection");
    Fail(ECONNRESET);
    return;
  }
  if (r < 0) {
    if (IsWouldBlock(errno) || errno == EINTR) return;
    Fail(errno);
    return;
  }
  head_len_ += static_cast<int>(r);
  const char *end = nullptr;
  for (int i = 0; i + 3 < head_len_; ++i) {
    if (head_[i] == '\r' && head_[i + 1] == '\n' && head_[i + 2] == '\r' && head_[i + 3] == '\n') {
      end = head_ + i + 4;
      break;
    }
  }
  if (end == nullptr) {
    if (head_len_ >= static_cast<int>(sizeof head_)) {
      print_log("\n tunnel_in_connect: no response; n = %d", head_len_);
      Fail(EIO);
    }
    return;
  }
  http_response_t resp;
  if (http_parse_response(head_, static_cast<size_t>(end - head_), &resp) != 0) {
    Fail(EIO);
    return;
  }
  if (resp.major != 1 || (resp.minor != 0 && resp.minor != 1)) {
    print_log("\n tunnel_in_connect: unknown HTTP version: %d.%d", resp.major, resp.minor);
    Fail(EIO);
    return;
  }
  if (resp.status != 200) {
    print_log("\n tunnel_in_connect: HTTP error %d", resp.status);
    const int e = http_error_to_errno(resp.status);
    Fail(e != 0 ? e : EIO);
    return;
  }
  // The relay may start its stream in the same segment as the head: those bytes are the first
  // requests and go to the reader.
  const int extra = head_len_ - static_cast<int>(end - head_);
  memcpy(t_->in_buf, end, static_cast<size_t>(extra));
  t_->in_off = 0;
  t_->in_len = extra;
  // The reader starts again at a code byte, and fd_ is cleared because the socket now belongs to
  // the record and must not be closed by the connector.
  t_->read_state = 1;
  fd_ = -1;
  phase_ = Phase::kDone;
  if (LogOn(LOG_TUNNEL)) print_log("\n tunnel_in_connect: input connected, tunnel = %p", static_cast<void *>(t_));
}

// Takes the poll result for fd() and the current time. In a connect phase, writability or an error
// ends the connect with the socket's pending error; otherwise the deadline gives ETIMEDOUT. In the
// answer phase the deadline is checked even after a read, so bytes that keep trickling in cannot
// hold it past kTunnelResponseWaitMs.
void TunnelConnector::Step(short revents, uint64_t now_ms) {
  switch (phase_) {
    case Phase::kPostConnect:
    case Phase::kGetConnect:
      if (revents & (POLLOUT | POLLERR | POLLHUP)) {
        int err = 0;
        socklen_t n = sizeof err;
        // SO_ERROR is 0 after a successful connect, so a writable socket with err 0 counts as
        // connected.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &n) != 0) err = errno;
        ConnectFinished(err, now_ms);
      } else if (now_ms >= deadline_) {
        ConnectFinished(ETIMEDOUT, now_ms);
      }
      return;
    case Phase::kAnswer:
      if (revents & (POLLIN | POLLERR | POLLHUP)) {
        ReadAnswer(now_ms);
        if (phase_ == Phase::kAnswer && now_ms >= deadline_) {
          print_log("\n tunnel_in_connect: no response; n = %d", head_len_);
          Fail(ETIMEDOUT);
        }
      } else if (now_ms >= deadline_) {
        print_log("\n tunnel_in_connect: no response; n = %d", head_len_);
        Fail(ETIMEDOUT);
      }
      return;
    default:
      return;
  }
}
