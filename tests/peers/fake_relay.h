// A fake HTTP tunnel relay, written from the wire format alone (its own framing, its own head
// parser, the peers' camera codec).
//
// A tunnel is two TCP connections to the relay: POST (engine -> relay) and GET (relay -> engine),
// each opened with "<method> /index.html?crap=N HTTP/1.1\r\nHost:H\r\nConnection:close\r\n\r\n" and
// paired by N. After the heads both carry frames: code, a big-endian length and data, or the code
// alone when it has bit 0x40.
//
// Layer A (TunnelListener): TCP listeners; a test accepts one tunnel at a time, checks its heads,
// answers the GET with a head of its choice (and, in the same write, the first frames), writes the
// GET stream at chosen split points and reads the POST stream frame by frame.
//
// Layer B (FakeRelay): a thread serving every tunnel by role.
//   rendezvous service (0x99): relay request 35 -> answer 36 (relay named, none, camera not held);
//                              other requests go to `job_answer`, answered like a camera
//   relay (0xAA):              connect request 37 (TALK) -> 38; then every payload goes to the
//                              camera over UDP from one socket per channel (DATA: channel 1,
//                              SIGNAL: channel 2; port queries to the camera's query socket, the
//                              rest to its media socket) and what the camera sends back returns on
//                              the GET stream (channel 2 only after channel 2's port query)
//   relay with camera links:   a camera behind a router keeps a tunnel of its own to the relay and
//                              says who it is in a first TALK frame (a camera datagram with
//                              opcode kCameraHelloOp). An engine tunnel's 37 names the camera; its
//                              payloads then go down that camera's link and back, each behind the
//                              engine tunnel's crap number (4 bytes, big-endian), with the frame's
//                              own code (DATA channel 1, SIGNAL channel 2)
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "peer_net.h"

namespace peer {

enum TunnelCode : uint8_t {
  kTunOpen = 1,
  kTunData = 2,
  kTunPadding = 3,
  kTunError = 4,
  kTunTalk = 8,
  kTunSignal = 9,
  kTunPad1 = 0x45,
  kTunClose = 0x46,
  kTunDisconnect = 0x47,
};

inline constexpr char kOkHead[] = "HTTP/1.1 200 OK\r\n\r\n";

// Sends all of `bytes` on a (non-blocking) TCP socket, waiting for room at most `bound`; false when
// the connection failed or the time ran out.
bool SendAll(int fd, std::span<const uint8_t> bytes, std::chrono::milliseconds bound = std::chrono::milliseconds(2000));

// One request on the wire: the code alone when it has bit 0x40, else code, length, data.
Bytes TunnelFrame(uint8_t code, std::span<const uint8_t> data = {});

struct Frame {
  uint8_t code = 0;
  Bytes data;
};

// Takes a byte stream in any pieces and gives its frames once complete.
class FrameReader {
 public:
  void Feed(std::span<const uint8_t> bytes);
  std::optional<Frame> Next();
  size_t buffered() const { return buf_.size(); }

 private:
  Bytes buf_;
};

// The head the engine must send, byte for byte.
std::string ExpectedTunnelHead(const std::string &method, unsigned crap, const std::string &host);

struct TunnelHead {
  std::string method;
  unsigned crap = 0;
  std::string host;
  bool exact = false;  // equal to ExpectedTunnelHead of its own method, number and host
};
// Reads a head (everything up to and including the empty line).
std::optional<TunnelHead> ParseTunnelHead(const std::string &head);

// ---- Layer A ----------------------------------------------------------------------------------

class AcceptedTunnel {
 public:
  ~AcceptedTunnel();
  AcceptedTunnel(const AcceptedTunnel &) = delete;
  AcceptedTunnel &operator=(const AcceptedTunnel &) = delete;

  unsigned crap() const { return crap_; }
  Endpoint at() const { return at_; }
  const TunnelHead &post_head() const { return post_head_; }
  const TunnelHead &get_head() const { return get_head_; }
  int post_fd() const { return post_fd_; }
  int get_fd() const { return get_fd_; }

  // Writes the GET stream, one send per piece between the split points (offsets into bytes), with
  // a short pause between pieces so they arrive as separate segments. False when a send failed.
  bool Write(std::span<const uint8_t> bytes, const std::vector<size_t> &split_points = {});
  // The next frame of the POST stream, or nullopt when none completed in time.
  std::optional<Frame> ReadFrame(std::chrono::milliseconds timeout);
  // Closes the POST connection only, or both.
  void ClosePost();
  void Close();

 private:
  friend class TunnelListener;
  AcceptedTunnel() = default;
  int post_fd_ = -1;
  int get_fd_ = -1;
  unsigned crap_ = 0;
  Endpoint at_;
  TunnelHead post_head_, get_head_;
  FrameReader post_;
};

class TunnelListener {
 public:
  TunnelListener() = default;
  ~TunnelListener();
  TunnelListener(const TunnelListener &) = delete;
  TunnelListener &operator=(const TunnelListener &) = delete;

  // Adds a TCP listener; `rcvbuf` above 0 makes the accepted connections' receive buffers that
  // small (a relay that falls behind). False when the bind fails.
  bool Listen(Endpoint at, int rcvbuf = 0);
  void Close();
  // Waits for a POST and the GET with the same number and answers the GET with `head` followed by
  // `first` in one write. Null on time-out (connections that came are kept for the next call).
  std::unique_ptr<AcceptedTunnel> Accept(std::chrono::milliseconds timeout, const std::string &head = kOkHead,
                                         const Bytes &first = {});
  // Connections accepted so far on each listener, in Listen order.
  std::vector<int> accepted_per_listener() const { return accepted_; }

 private:
  struct Pending {
    int fd = -1;
    size_t listener = 0;
    std::string head;
    Bytes rest;
    std::optional<TunnelHead> parsed;
  };
  std::vector<int> listeners_;
  std::vector<Endpoint> ats_;
  std::vector<int> accepted_;
  std::vector<Pending> pending_;
};

// ---- Layer B ------------------------------------------------------------------------------------

// The relay answer 36 to a plain relay request 35: sequence, camera ID (zeros when not held) and
// OSR ID echoed (bytes 7-9, 10-13), sender 0x99, function version at 6, relay at 14-17 and 18-19.
Bytes RelayAnswer(std::span<const uint8_t> request, bool held, uint32_t relay_ip, uint16_t relay_port,
                  uint8_t function_version);

struct RelayKnobs {
  std::vector<Endpoint> listen;
  bool rendezvous_service = false;
  std::string response_head = kOkHead;
  // The first `refuse_tunnels` tunnels are answered "HTTP/1.1 403 Forbidden" and closed.
  int refuse_tunnels = 0;

  // Rendezvous service: the answer to 35.
  bool camera_held = true;
  uint32_t relay_ip = 0;
  uint16_t relay_port = 0;
  uint8_t function_version = 0x11;
  // Other requests through the service (jobs): the plain answer, or nothing.
  std::function<std::optional<Bytes>(const Bytes &plain)> job_answer;

  // Relay: the camera behind it, and the address of the relay's own UDP side.
  Endpoint camera_query;
  Endpoint camera_media;
  uint32_t udp_ip = Ipv4("127.0.0.3");
  // After this many media frames towards the engine the tunnel is cut (both connections closed).
  int cut_after_media = -1;
  // Cameras reach the relay over links of their own (see above) rather than the relay reaching
  // them over UDP; each hello is told here with the address the link came from.
  bool camera_links = false;
  std::function<void(const Bytes &hello, Endpoint seen)> on_camera_hello;
};

// The first frame of a camera's link: TALK carrying a camera datagram with this opcode and the
// camera's ID at bytes 6-8 (the rest is the camera's business with whoever reads the hello).
inline constexpr uint8_t kCameraHelloOp = 203;

// A camera link's frame for the engine tunnel numbered `crap`: the number, then the payload.
Bytes CameraLinkData(unsigned crap, std::span<const uint8_t> payload);

// What passed a tunnel, in order.
struct RelayEvent {
  unsigned crap = 0;
  Endpoint at;         // the listener the tunnel came to
  bool to_engine = false;
  uint8_t code = 0;
  Bytes data;          // the frame's data as it passed
  Bytes plain;         // the camera datagram inside, unscrambled (behind a control marker too); empty when none
  bool closed = false; // the tunnel ended here (either side closed it); no frame
};

class FakeRelay {
 public:
  explicit FakeRelay(RelayKnobs knobs);
  ~FakeRelay();
  FakeRelay(const FakeRelay &) = delete;
  FakeRelay &operator=(const FakeRelay &) = delete;

  bool start();
  void stop();
  RelayKnobs knobs() const;
  void set_knobs(RelayKnobs knobs);

  std::vector<RelayEvent> events() const;
  bool WaitUntil(const std::function<bool(const std::vector<RelayEvent> &)> &pred,
                 std::chrono::milliseconds timeout) const;
  int tunnels() const { return tunnels_.load(); }
  int refused() const { return refused_.load(); }
  // Every head seen so far was exactly as expected, and every GET had a POST with its number.
  bool heads_exact() const { return heads_exact_.load(); }
  // Head texts seen (POST and GET), for failure messages.
  std::vector<std::string> heads() const;

 private:
  struct Impl;
  void Run();
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int> tunnels_{0};
  std::atomic<int> refused_{0};
  std::atomic<bool> heads_exact_{true};
};

// Counts frames with a camera opcode (plain byte 3) in one direction.
size_t CountRelayOp(const std::vector<RelayEvent> &events, uint8_t op, bool to_engine);

}  // namespace peer
