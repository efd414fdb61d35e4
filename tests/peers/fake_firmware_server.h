// The brand's firmware server on loopback, as the viewer's firmware_catalogue_url names it: plain
// HTTP/1.1 on a thread of its own, one request per connection. Every GET of a path that ends in a
// file it holds is answered with that file (the text catalogue "pelmafw.info", the JSON catalogue
// "versions.json", a firmware image); anything else is "404 Not Found".
//
//   viewer                                    server (ip, port)
//   GET /fw/pelmafw.info  ------------------> 200 text/plain, the text catalogue
//   GET /fw/versions.json ------------------> 200 application/json, the JSON catalogue
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_net.h"

namespace peer {

class FakeFirmwareServer {
 public:
  FakeFirmwareServer() = default;
  ~FakeFirmwareServer();
  FakeFirmwareServer(const FakeFirmwareServer &) = delete;
  FakeFirmwareServer &operator=(const FakeFirmwareServer &) = delete;

  // Listens on `ip` at a port of the system's choice. False when it cannot.
  bool Start(uint32_t ip = Ipv4("127.0.0.1"));
  void Stop();
  uint16_t port() const { return port_; }
  // Serves `body` for every path that ends in `name` from now on.
  void Put(const std::string &name, std::string body);
  // The catalogue address for the viewer's settings: "http://<ip>:<port>/fw".
  std::string base() const;
  // The path of each request, in order of arrival.
  std::vector<std::string> paths() const;

 private:
  void Run();
  void Serve(int fd);

  int listen_fd_ = -1;
  uint32_t ip_ = 0;
  uint16_t port_ = 0;
  Waker waker_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;  // by the last part of a path
  std::vector<std::string> paths_;
};

}  // namespace peer
