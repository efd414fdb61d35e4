// A local-protocol client standing in for the viewer: it binds the viewer's port on 127.0.0.1,
// sends play, stop and close requests to the engine's port from there, records every reply and
// notice, and for each window binds the media port the play reply names and keeps what arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_message.h"
#include "peer_net.h"

namespace peer {

struct OsrClientOptions {
  uint16_t viewer_port = 6038;
  uint16_t engine_port = 6037;
};

class OsrClient {
 public:
  explicit OsrClient(OsrClientOptions options = {});
  ~OsrClient();
  OsrClient(const OsrClient &) = delete;
  OsrClient &operator=(const OsrClient &) = delete;

  // Binds 127.0.0.1:<viewer port> and starts the receiving thread. False when the bind fails.
  bool start();
  void stop();

  // Opens a media socket on a free port from 40,000 to 59,999 and sends the play request naming it.
  bool SendPlay(uint8_t window, const std::string &cam_id, const std::string &password);
  bool SendStop(uint8_t window, const std::string &reason = {});
  bool SendClose();
  bool SendRaw(std::span<const uint8_t> datagram);

  // The play reply (4) for the window, passing over notices (224, 20, 252) and anything else;
  // nullopt when none came in time. A successful reply's media port is bound before this returns.
  std::optional<LocalMessage> WaitPlayReply(uint8_t window, std::chrono::milliseconds timeout);
  // The first message of the type (and window, when given) received so far or within the time.
  std::optional<LocalMessage> WaitMessage(uint8_t type, std::optional<uint8_t> window,
                                          std::chrono::milliseconds timeout);
  // Every reply and notice, in arrival order; unreadable datagrams are counted apart.
  std::vector<LocalMessage> messages() const;
  size_t unreadable() const;
  // Where each datagram the viewer's port received came from, in arrival order: those it read and
  // those it passed over (unreadable, or not from 127.0.0.1).
  std::vector<Endpoint> viewer_sources() const;

  // The media port the window's last play request named (0: none).
  uint16_t requested_media_port(uint8_t window) const;
  // The media port the window listens on (0: none), what arrived there, and the datagram sizes.
  uint16_t media_port(uint8_t window) const;
  Bytes media_bytes(uint8_t window) const;
  std::vector<size_t> media_datagram_sizes(uint8_t window) const;
  // Where each media datagram of the window came from, in arrival order.
  std::vector<Endpoint> media_sources(uint8_t window) const;
  // When the window's first media datagram arrived (on the port it listens on now); nullopt: none yet.
  std::optional<Clock::time_point> first_media_time(uint8_t window) const;
  // Waits (bounded) until at least n media bytes arrived for the window.
  bool WaitMediaBytes(uint8_t window, size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Media {
    UdpSocket socket;
    Bytes bytes;
    std::vector<size_t> sizes;
    std::vector<Endpoint> sources;
    std::optional<Clock::time_point> first;
  };

  void Run();
  void OnMessage(const LocalMessage &m);
  bool BindMedia(uint8_t window, uint16_t port);

  OsrClientOptions options_;
  UdpSocket viewer_;
  Waker waker_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LocalMessage> messages_;
  std::vector<Endpoint> viewer_sources_;
  size_t unreadable_ = 0;
  std::map<uint8_t, std::unique_ptr<Media>> media_;
  std::map<uint8_t, uint16_t> requested_;
  uint32_t rng_state_ = 0;
};

}  // namespace peer
