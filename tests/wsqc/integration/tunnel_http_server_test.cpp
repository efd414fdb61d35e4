// The tunnel client against a real web server (Python's http.server in the test's namespace): a
// served index.html answers the GET with HTTP/1.0 200, which makes a tunnel; a missing one is 404
// (ENOENT); and the page's body is then no tunnel stream at all, so the reader ends the tunnel.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tunnel/http.h"
#include "base/log.h"
#include "tunnel/tunnel.h"
#include "wsqc/engine_state.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

class WebServer {
 public:
  bool Start(const std::string &dir, const char *ip, int port) {
    std::string python = "python3";
    std::string p = std::to_string(port);
    const char *argv[] = {"python3", "-m", "http.server", p.c_str(), "--bind", ip, "--directory", dir.c_str(), nullptr};
    if (posix_spawnp(&pid_, python.c_str(), nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0) {
      pid_ = -1;
      return false;
    }
    // Ready once a connect succeeds (Python starts slowly on a busy machine).
    for (int i = 0; i < 1000; ++i) {
      tunnel *probe = tunnel_new_client(ip, port, nullptr, 0, nullptr, nullptr);
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      const bool up = connect(fd, reinterpret_cast<const sockaddr *>(&probe->relay_addr), sizeof probe->relay_addr) == 0;
      close(fd);
      tunnel_destroy(probe);
      if (up) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  ~WebServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st;
      waitpid(pid_, &st, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class TunnelOverWebServer : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    debugFilter = 0;
    dir_ = ::testing::TempDir() + "/webroot." + std::to_string(getpid());
    mkdir(dir_.c_str(), 0700);
  }
  void TearDown() override {
    DestroyAllTunnels();
    unlink((dir_ + "/index.html").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(TunnelOverWebServer, AServedPageMakesATunnelWhoseBodyThenEndsIt) {
  std::ofstream(dir_ + "/index.html") << "<html><body>not a tunnel</body></html>\n";
  WebServer web;
  ASSERT_TRUE(web.Start(dir_, "127.0.0.6", 8000)) << "python3 -m http.server did not come up";
  tunnel *t = tunnel_connect_to_server("127.0.0.6", 8000, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(t, nullptr) << "HTTP/1.0 200 is accepted";
  int r = 0;
  for (int i = 0; i < 200 && r == 0; ++i) {
    r = tunnel_read(t);
    if (r == 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(r, -1) << "'<' is no request code: the tunnel ends as a protocol error";
  ReleaseTunnel(t, "test");
}

TEST_F(TunnelOverWebServer, AMissingPageIsNotFound) {
  WebServer web;
  ASSERT_TRUE(web.Start(dir_, "127.0.0.6", 8000));
  errno = 0;
  tunnel *t = tunnel_connect_to_server("127.0.0.6", 8000, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(TunnelListSize(), 0);
}

}  // namespace
