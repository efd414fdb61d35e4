/*
 * Serves files from a map keyed by file name over HTTP, on a background thread. Start binds a TCP
 * listener on the given address at a port the system picks, reads that port back and starts Run.
 * Run polls the listener and serves each accepted connection inline, one at a time. Serve records
 * the request path, looks up the file by the text after the last slash, and answers 200 with the
 * body or 404. Put and paths share the map and the path list with that thread under mutex_.
 */
#include "fake_firmware_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace peer {
namespace {

// A request line and headers larger than this are not a catalogue fetch.
constexpr size_t kMaxRequest = 8192;
// A client that sends nothing for this long is let go, so a stuck connection never holds the
// server up.
constexpr int kReadWaitMs = 5000;

// Any other name, such as a firmware image, is sent as application/octet-stream.
std::string ContentType(const std::string &name) {
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".info")) return "text/plain";
  return "application/octet-stream";
}

}  // namespace

FakeFirmwareServer::~FakeFirmwareServer() { Stop(); }

bool FakeFirmwareServer::Start(uint32_t ip) {
  // A second Start while running keeps the existing listener and port.
  if (running_) return true;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  // Port 0 lets the system choose a free port; getsockname below reads it back into port_.
  Endpoint{ip, 0}.ToSockaddr(&at);
  socklen_t length = sizeof at;
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
    // On any failure no listener stays open and running_ stays false.
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  ip_ = ip;
  port_ = Endpoint::FromSockaddr(at).port;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeFirmwareServer::Stop() {
  // The exchange makes Stop act once, so the destructor after an explicit Stop does nothing.
  if (!running_.exchange(false)) return;
  // Waking the poll lets the join finish without waiting out the 200 ms timeout.
  waker_.Wake();
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
  listen_fd_ = -1;
}

std::string FakeFirmwareServer::base() const { return "http://" + Ipv4Text(ip_) + ":" + std::to_string(port_) + "/fw"; }

void FakeFirmwareServer::Put(const std::string &name, std::string body) {
  std::lock_guard lock(mutex_);
  files_[name] = std::move(body);
}

std::vector<std::string> FakeFirmwareServer::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

void FakeFirmwareServer::Run() {
  while (running_) {
    const int fds[1] = {listen_fd_};
    if (!PollSockets(fds, waker_, std::chrono::milliseconds(200))[0]) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // While one connection is served, others wait in the backlog, for at most kReadWaitMs per
    // silent read.
    Serve(fd);
    close(fd);
  }
}

void FakeFirmwareServer::Serve(int fd) {
  std::string request;
  // Reading stops at the blank line ending the headers, at kMaxRequest bytes, or on Stop; any
  // request body is never read.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest && running_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kReadWaitMs) <= 0) return;
    char buf[1024];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  const size_t line_end = request.find("\r\n");
  if (line_end == std::string::npos) return;
  const std::string line = request.substr(0, line_end);
  // For "GET /fw/versions.json HTTP/1.1" the path is "/fw/versions.json" and the name
  // "versions.json". With fewer than two spaces the path and the name are both empty.
  const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  const std::string path = sp1 != std::string::npos && sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : std::string();
  const std::string name = path.substr(path.rfind('/') + 1);
  std::optional<std::string> body;
  {
    std::lock_guard lock(mutex_);
    // Every request's path is recorded, including those answered 404.
    paths_.push_back(path);
    if (const auto file = files_.find(name); file != files_.end()) body = file->second;
  }
  // A method other than GET gets 404 even for a file that is held.
  if (!line.starts_with("GET ") || !body) {
    SendWholeStream(fd, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  SendWholeStream(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + ContentType(name) + "\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body->size()) + "\r\n\r\n" + *body);
}

}  // namespace peer
