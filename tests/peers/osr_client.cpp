#include "osr_client.h"

#include <sys/socket.h>

#include <random>

namespace peer {
namespace {

constexpr const char *kLoopback = "127.0.0.1";
// The viewer's media sockets take 2 MiB, forced past the system's cap where the process may: the
// engine hands over at once every frame a late retransmission completes, and a socket of the
// system's default size (about 90 datagrams) drops the end of such a burst whenever this thread
// is slow to read, which the viewer's socket never would.
constexpr int kViewerMediaBuffer = 2 * 1024 * 1024;

}  // namespace

// Seeding from random_device keeps separate clients from trying the same media ports.
OsrClient::OsrClient(OsrClientOptions options) : options_(options), rng_state_(std::random_device{}()) {}

OsrClient::~OsrClient() { stop(); }

bool OsrClient::start() {
  // Calling start twice is harmless.
  if (running_) return true;
  if (!viewer_.Bind(Endpoint::Of(kLoopback, options_.viewer_port))) return false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void OsrClient::stop() {
  // The exchange makes stop idempotent, so the destructor's call after an explicit stop does
  // nothing.
  if (!running_.exchange(false)) return;
  // Waking the poll lets the thread see running_ false at once instead of after up to 50 ms.
  waker_.Wake();
  if (thread_.joinable()) thread_.join();
  // The socket is closed only after the join, once the thread can no longer read it.
  viewer_.Close();
  std::lock_guard lock(mutex_);
  media_.clear();
}

bool OsrClient::SendRaw(std::span<const uint8_t> datagram) {
  return viewer_.SendTo(datagram, Endpoint::Of(kLoopback, options_.engine_port));
}

// Callers hold mutex_: SendPlay does, and Run does around OnMessage. Replacing media_[window]
// discards the old socket and everything it recorded.
bool OsrClient::BindMedia(uint8_t window, uint16_t port) {
  auto media = std::make_unique<Media>();
  if (!media->socket.Bind(Endpoint::Of(kLoopback, port))) return false;
  int size = kViewerMediaBuffer;
  // SO_RCVBUFFORCE may exceed the system cap but needs privilege. On failure, SO_RCVBUF asks for
  // the same size within the cap.
  if (setsockopt(media->socket.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(media->socket.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  media_[window] = std::move(media);
  waker_.Wake();  // the thread watches the new socket from its next poll on
  return true;
}

bool OsrClient::SendPlay(uint8_t window, const std::string &cam_id, const std::string &password) {
  uint16_t port = 0;
  {
    std::lock_guard lock(mutex_);
    // Each call seeds a fresh generator with the next state value.
    std::mt19937 rng(rng_state_++);
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
      // rng() % 20000 yields ports from 40000 to 59999.
      const auto candidate = static_cast<uint16_t>(40000 + rng() % 20000);
      if (BindMedia(window, candidate)) port = candidate;
    }
    // The requested port is kept even if the reply later names another.
    if (port != 0) requested_[window] = port;
  }
  if (port == 0) return false;
  // The request is sent outside the lock.
  return SendRaw(PlayRequest(window, cam_id, password, port));
}

bool OsrClient::SendStop(uint8_t window, const std::string &reason) { return SendRaw(StopRequest(window, reason)); }

bool OsrClient::SendClose() { return SendRaw(CloseRequest()); }

void OsrClient::OnMessage(const LocalMessage &m) {
  // A successful play reply names the port the engine forwards to; listen there before anyone
  // waiting on the reply hears of it.
  if (m.type == kMsgPlayRep && !m.failed()) {
    const auto window = m.window();
    const auto port = m.Be16(kVarMediaPort);
    if (window && port && *port != 0) {
      auto it = media_.find(*window);
      // A different port replaces the window's media entry, and with it the data received so far.
      if (it == media_.end() || it->second->socket.Local().port != *port) BindMedia(*window, *port);
    }
  }
  messages_.push_back(m);
}

void OsrClient::Run() {
  while (running_) {
    // The fd list is rebuilt every round, so sockets bound since the last poll are watched;
    // windows[i-1] pairs with fds[i].
    std::vector<int> fds{viewer_.fd()};
    std::vector<uint8_t> windows;
    {
      std::lock_guard lock(mutex_);
      for (auto &[window, media] : media_) {
        fds.push_back(media->socket.fd());
        windows.push_back(window);
      }
    }
    const std::vector<bool> ready = PollSockets(fds, waker_, std::chrono::milliseconds(50));
    if (!running_) break;
    {
      std::lock_guard lock(mutex_);
      // At most 64 datagrams per round, so the media sockets still get read during a flood.
      for (int n = 0; n < 64 && ready[0]; ++n) {
        auto d = viewer_.Receive();
        if (!d) break;
        // The source is recorded before the loopback filter, so skipped datagrams appear here too.
        viewer_sources_.push_back(d->from);
        // Replies come only from this host's engine.
        if (d->from.ip != Ipv4(kLoopback)) continue;
        if (auto m = ParseLocalMessage(d->bytes)) {
          OnMessage(*m);
        } else {
          ++unreadable_;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!ready[i]) continue;
        auto it = media_.find(windows[i - 1]);
        // The entry may have been replaced while the lock was released for the poll.
        if (it == media_.end() || it->second->socket.fd() != fds[i]) continue;  // rebound meanwhile
        Media &media = *it->second;
        for (int n = 0; n < 256; ++n) {
          auto d = media.socket.Receive();
          if (!d) break;
          if (!media.first) media.first = Clock::now();
          media.bytes.insert(media.bytes.end(), d->bytes.begin(), d->bytes.end());
          media.sizes.push_back(d->bytes.size());
          media.sources.push_back(d->from);
        }
      }
    }
    // Waiters are woken each round, at least every 50 ms, even when nothing arrived.
    changed_.notify_all();
  }
}

std::optional<LocalMessage> OsrClient::WaitMessage(uint8_t type, std::optional<uint8_t> window,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<LocalMessage> found;
  // messages_ is never cleared, so a match received earlier returns at once, and the earliest
  // match wins.
  changed_.wait_for(lock, timeout, [&] {
    for (const LocalMessage &m : messages_) {
      if (m.type == type && (!window || m.window() == window)) {
        found = m;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<LocalMessage> OsrClient::WaitPlayReply(uint8_t window, std::chrono::milliseconds timeout) {
  // OnMessage binds the media port before adding the reply under the same lock, so that port is
  // bound by the time the reply is found here.
  return WaitMessage(kMsgPlayRep, window, timeout);
}

std::vector<LocalMessage> OsrClient::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

size_t OsrClient::unreadable() const {
  std::lock_guard lock(mutex_);
  return unreadable_;
}

std::vector<Endpoint> OsrClient::viewer_sources() const {
  std::lock_guard lock(mutex_);
  return viewer_sources_;
}

std::vector<Endpoint> OsrClient::media_sources(uint8_t window) const {
  std::lock_guard lock(mutex_);
  auto it = media_.find(window);
  return it == media_.end() ? std::vector<Endpoint>{} : it->second->sources;
}

uint16_t OsrClient::requested_media_port(uint8_t window) const {
  std::lock_guard lock(mutex_);
  auto it = requested_.find(window);
  return it == requested_.end() ? 0 : it->second;
}

uint16_t OsrClient::media_port(uint8_t window) const {
  std::lock_guard lock(mutex_);
  auto it = media_.find(window);
  return it == media_.end() ? 0 : it->second->socket.Local().port;
}

Bytes OsrClient::media_bytes(uint8_t window) const {
  std::lock_guard lock(mutex_);
  auto it = media_.find(window);
  return it == media_.end() ? Bytes{} : it->second->bytes;
}

std::vector<size_t> OsrClient::media_datagram_sizes(uint8_t window) const {
  std::lock_guard lock(mutex_);
  auto it = media_.find(window);
  return it == media_.end() ? std::vector<size_t>{} : it->second->sizes;
}

std::optional<Clock::time_point> OsrClient::first_media_time(uint8_t window) const {
  std::lock_guard lock(mutex_);
  auto it = media_.find(window);
  return it == media_.end() ? std::nullopt : it->second->first;
}

bool OsrClient::WaitMediaBytes(uint8_t window, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's final value, which is false on timeout.
  return changed_.wait_for(lock, timeout, [&] {
    auto it = media_.find(window);
    return it != media_.end() && it->second->bytes.size() >= n;
  });
}

}  // namespace peer
