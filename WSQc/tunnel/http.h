// HTTP tunnel client: a tunnel is two TCP connections to one relay, a POST connection on which the
// engine sends and a GET connection on which it receives. After one HTTP head each, both carry a
// stream of framed requests, one direction each.
//
// Heads (byte for byte, N = the tunnel's crap number, the GET differs only in the method):
//   "POST /index.html?crap=N HTTP/1.1\r\nHost:<host>\r\nConnection:close\r\n\r\n"
// Accepted answer on the GET connection: a head of at most 2,048 bytes ending in CR LF CR LF whose
// status line is HTTP/1.1 or HTTP/1.0 with status 200. The POST connection is never read.
//
// Request frame, identical on both streams:
//
//    0        1         2        3 ..
//  +------+---------+---------+----------------------+
//  | code | length (big-endian)| data, `length` bytes |    code & 0x40: the code alone
//  +------+---------+---------+----------------------+
//
//   1 OPEN  2 DATA  3 PADDING  4 ERROR  8 TALK  9 SIGNAL  0x45 PAD1  0x46 CLOSE  0x47 DISCONNECT
//   At most 2,048 data bytes. Reading: DATA, TALK and SIGNAL are delivered; OPEN, PADDING, PAD1
//   and empty data requests are skipped; ERROR, CLOSE, DISCONNECT and any other code end the tunnel.
//
// A tunnel is read and written by one owner thread. Creation runs as a non-blocking state machine
// (TunnelConnector) so the owner keeps serving its other tunnels while a relay is slow or dead.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Framing ------------------------------------------------------------------------------------

enum TunnelRequestCode : uint8_t {
  TUNNEL_OPEN = 1,
  TUNNEL_DATA = 2,
  TUNNEL_PADDING = 3,
  TUNNEL_ERROR = 4,
  TUNNEL_TALK = 8,
  TUNNEL_SIGNAL = 9,
  TUNNEL_SIMPLE = 0x40,  // bit of the code-only form
  TUNNEL_PAD1 = 0x45,
  TUNNEL_CLOSE = 0x46,
  TUNNEL_DISCONNECT = 0x47,
};

constexpr int kTunnelMaxData = 2048;
constexpr int kTunnelFrameHeader = 3;
constexpr int kHttpHeadMax = 2048;
constexpr int kTunnelInBufSize = 16384;  // what one receive may take from the GET connection
constexpr int kTunnelSendBuffer = 32768;
constexpr int kTunnelContentLength = 102400;
constexpr int kTunnelConnectAttemptMs = 2000;
constexpr int kTunnelResponseWaitMs = 1500;
constexpr uint16_t kTunnelServicePortDefault = 8000;
constexpr uint16_t kTunnelFallbackPort = 80;

// True for a code of the table above (the code-only forms included).
bool IsKnownTunnelRequest(uint8_t code);

// Writes one request (code, big-endian length, data; the code alone when it has bit 0x40) into
// buf. Returns the bytes written, or -1 when the data is over 2,048 bytes or buf is too small.
int tunnel_frame_write(void *buf, size_t size, uint8_t code, const void *data, size_t len);

// ---- HTTP layer ---------------------------------------------------------------------------------

enum HttpMethod : int { HTTP_GET = 0, HTTP_PUT = 1, HTTP_POST = 2, HTTP_OPTIONS = 3, HTTP_HEAD = 4, HTTP_DELETE = 5,
                        HTTP_TRACE = 6 };
// "GET", "PUT", ...; null for any other code.
const char *http_method_name(int method);

struct http_dest_t {
  std::string host_name;
  int host_port = 0;
  std::string proxy_name;  // empty: none
  int proxy_port = 0;
  std::string proxy_authorization;  // the "Basic ..." value, empty: none
  std::string user_agent;           // empty: none
};

// One request head: "<method> <target> HTTP/1.1", Host, Connection:close, then Proxy-Authorization
// and User-Agent when set, then the empty line. With a proxy the target gets "http://host:port"
// in front. Returns the length written (no NUL counted; a NUL follows when it fits), or -1 when
// the head does not fit or the method is unknown.
int http_build_request_head(char *out, size_t size, int method, const http_dest_t &dest, unsigned crap);

struct http_response_t {
  int major = 0;
  int minor = 0;
  int status = 0;
  char reason[64] = {};
};
// Parses the status line of a response head ("HTTP/" major "." minor " " status " " reason CR LF).
// 0, or -1 with a log line when it is not such a line. Header lines are not looked at.
int http_parse_response(const char *head, size_t len, http_response_t *out);
// errno value for an HTTP status (logged): 404 ENOENT, 401 and 403 EACCES, 200-206 0, others EIO.
int http_error_to_errno(int status);

// Standard Base64 with '=' padding. Returns the text length and a new NUL-terminated text in *out
// (free with delete[]), or -1 (nothing allocated) for a null argument.
int encode_base64(const void *data, size_t len, char **out);
std::string Base64(const void *data, size_t len);

// ---- The tunnel record --------------------------------------------------------------------------

struct tunnel {
  tunnel *next = nullptr;  // link of the tunnel list (tunnel.h)

  int get_sock = -1;   // receiving connection
  int post_sock = -1;  // sending connection; the tunnel counts as connected while it is open

  // Reader: 1 waiting for a request code, 2 for the length, 3 for data.
  uint8_t last_req = 0;
  int read_state = 1;
  int wait_len = 0;
  uint8_t len_bytes[2] = {};
  int len_got = 0;
  uint8_t rx_buf[kTunnelMaxData] = {};
  int rx_ptr = 0;  // offset into rx_buf where the next data bytes go
  int rx_len = 0;
  // Bytes taken from the GET connection (the first ones arrive with the response head) and not
  // yet given to the reader.
  uint8_t in_buf[kTunnelInBufSize] = {};
  int in_off = 0;
  int in_len = 0;

  // Writer: the request being written; what a partial send left.
  uint8_t tx_buf[kTunnelFrameHeader + kTunnelMaxData] = {};
  int tx_pending_off = 0;
  int tx_pending_len = 0;
  long bytes_out = 0;  // request bytes sent on the POST connection

  http_dest_t dest;
  sockaddr_in relay_addr{};  // both connections go here (the proxy when one is named)
  unsigned crap = 0;         // the target's number, one per tunnel

  // Options by name.
  int strict_content_length = 0;
  int keep_alive = 0;
  int max_connection_age = 0;
  long content_length = 0;

  // ---- the tunnel thread's fields (tunnel.h) ----
  int ch1_fd = 0;
  sockaddr_in ch1_addr{};
  uint8_t last_op_ch1 = 0;
  uint8_t last_op_ch2 = 0;
  int ch2_fd = 0;
  sockaddr_in ch2_addr{};
  uint8_t ch_type = 0;
  uint32_t tunnel_id = 0;
  uint8_t cam_id[3] = {};
  uint8_t osr_id[4] = {};
  uint8_t media_osr_id[4] = {};
  uint8_t srv_magic = 0;
  bool private_use = false;
  std::atomic<bool> released{false};
  bool fc = false;
};

// Results of the writers.
enum TunnelWriteResult : int {
  TUNNEL_WRITE_FAILED = -1,   // not connected, or the send failed
  TUNNEL_WRITE_REFUSED = 0,   // an earlier request is still partly unsent; nothing taken
  TUNNEL_WRITE_WHOLE = 1,     // written whole
  TUNNEL_WRITE_PENDING = 2,   // taken; `*sent` bytes went out, the rest goes first on the next write
};

// A new record: sockets closed, dest filled, relay_addr resolved (dotted text, else getaddrinfo).
// Null (logged) when the name does not resolve.
tunnel *tunnel_new_client(const char *host, int port, const char *proxy, int proxy_port,
                          const char *proxy_authorization, const char *user_agent);

// Creates, connects (blocking, at most about 2 s per connect and 1.5 s for the answer) and lists a
// tunnel. Null when any step fails. The engine passes a dotted relay address and no proxy.
tunnel *tunnel_connect_to_server(const char *host, int port, const char *proxy, int proxy_port,
                                 const char *proxy_authorization, const char *user_agent);
// The same for a tunnel another thread drives itself: marked private and never put on the list, so
// the tunnel thread never sees it. Its owner ends it with tunnel_destroy.
tunnel *tunnel_connect_private(const char *host, int port);

// Both connections, blocking (the steps of TunnelConnector). 0 or -1; errno EINVAL when already
// connected.
int tunnel_connect(tunnel *t);
bool tunnel_is_connected(const tunnel *t);

// Non-blocking. rx_len (> 0) when a DATA, TALK or SIGNAL request is complete (data in rx_buf, code
// in last_req); 0 when nothing complete is there yet; -1 when the tunnel ended. Complete requests
// already buffered are returned without touching the socket, so an owner drains every complete
// request (until 0) before waiting on the socket again.
int tunnel_read(tunnel *t);
// One step of the request state machine: 1 a request is complete, 0 not yet, -1 ended.
int tunnel_read_request(tunnel *t);
// True while complete or partial input is buffered beyond what the socket reports.
bool tunnel_has_buffered_input(const tunnel *t);

// One request. See TunnelWriteResult; `sent` (may be null) receives the bytes of this request that
// went out. Empty DATA/TALK/SIGNAL requests keep their length field.
int tunnel_write_request_ex(tunnel *t, uint8_t code, const void *data, size_t len, int *sent);
// The forms of the protocol: 1 whole; 0 nothing taken (an earlier request still pending); the
// count sent when only part went out (or 0 when none of it did; the request stays pending either
// way); -1 not connected or failed. Code-only requests give 0 on success.
int tunnel_write_request(tunnel *t, uint8_t code, const void *data, size_t len);
int tunnel_write(tunnel *t, const void *data, size_t len);
int tunnel_signal(tunnel *t, const void *data, size_t len);
int tunnel_talk(tunnel *t, const void *data, size_t len);
// Sends what a partial send left. 0 nothing left, 1 some still left, -1 failed.
int tunnel_flush(tunnel *t);
int tunnel_send_buf_remaining(const tunnel *t);
// `count` bytes of padding: one PADDING request of `count` zero bytes when count is above 3, else
// count PAD1 requests.
int tunnel_padding(tunnel *t, int count);

// Writes CLOSE, closes both connections and clears the identity fields. 0.
int tunnel_close(tunnel *t);
// Closes a tunnel with a connection open, then frees the record. 1, or 0 for null.
int tunnel_destroy(tunnel *t);

// Options: "strict_content_length", "keep_alive", "max_connection_age" (int) and
// "proxy_authorization", "user_agent" (text). Values are int* or const char** / char** by name.
// 0, or -1 with errno EINVAL for an unknown name.
int tunnel_setopt(tunnel *t, const char *name, const void *value);
int tunnel_getopt(const tunnel *t, const char *name, void *value);

// The forms for a tunnel driven outside the tunnel thread (the online-status check).
int tunnel_read_for_seperate(tunnel *t);
int tunnel_read_request_for_seperate(tunnel *t);
int tunnel_write_for_seperate(tunnel *t, const void *data, size_t len);
int tunnel_write_request_for_seperate(tunnel *t, uint8_t code, const void *data, size_t len);
int tunnel_send_buf_remaining_for_seperate(const tunnel *t);

// ---- Creation as a state machine --------------------------------------------------------------
//
//   POST connect (2 s; 8000 failing falls back to 80) -> POST head -> GET connect -> GET head
//   -> answer head (1.5 s) -> done
class TunnelConnector {
 public:
  enum class Phase { kPostConnect, kGetConnect, kAnswer, kDone, kFailed };

  // Takes ownership of `t` (a record from tunnel_new_client).
  explicit TunnelConnector(tunnel *t);
  ~TunnelConnector();
  TunnelConnector(const TunnelConnector &) = delete;
  TunnelConnector &operator=(const TunnelConnector &) = delete;

  // Starts the POST connect.
  void Start(uint64_t now_ms);
  // The socket to wait on and how (POLLOUT while connecting, POLLIN for the answer); -1 when done.
  int fd() const;
  short events() const;
  uint64_t deadline_ms() const { return deadline_; }
  // Advances on readiness (`revents` from poll, 0 on a time-out check).
  void Step(short revents, uint64_t now_ms);
  Phase phase() const { return phase_; }
  // errno-style cause of a failure (ETIMEDOUT, ECONNREFUSED, ENOENT for 404, ...).
  int error() const { return error_; }
  // Whether the server took a connection: a failure after that is the server's answer, one
  // before it means nothing answered at its address.
  bool reached() const { return reached_; }
  // Hands the connected tunnel over (both sockets non-blocking); null unless kDone.
  tunnel *Release();
  tunnel *record() const { return t_; }

 private:
  void Fail(int err);
  bool BeginConnect(uint64_t now_ms);
  void ConnectFinished(int err, uint64_t now_ms);
  void ReadAnswer(uint64_t now_ms);

  tunnel *t_;
  Phase phase_ = Phase::kPostConnect;
  int fd_ = -1;
  uint64_t deadline_ = 0;
  int error_ = 0;
  bool reached_ = false;
  char head_[kHttpHeadMax] = {};
  int head_len_ = 0;
};
