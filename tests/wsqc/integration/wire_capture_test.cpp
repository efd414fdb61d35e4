// The search and the jobs as the wire sees them, captured with dumpcap and read back with tshark:
// a real broadcast between two network namespaces joined by a veth pair (engine 10.9.0.1/24,
// camera 10.9.0.2/24 in a namespace of its own), and the jobs' datagram sizes and double sends on
// loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>

#include "jobs_fixture.h"
#include "lan_camera.h"

namespace jobs_test {
namespace {

int Shell(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string Output(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

struct Frame {
  std::string src, dst;
  int sport = 0, dport = 0, payload = 0;
};

// dumpcap on one interface while the test acts; tshark reads the frames back.
class Capture {
 public:
  explicit Capture(std::string iface) : iface_(std::move(iface)) {}
  ~Capture() {
    Stop();
    if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
  }

  bool Start() {
    char dir[] = "/tmp/jobs_captureXXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    dir_ = dir;
    const std::string file = dir_ + "/wire.pcapng", log = dir_ + "/dumpcap.log";
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      dup2(fd, 1);
      execlp("dumpcap", "dumpcap", "-i", iface_.c_str(), "-f", "udp", "-w", file.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // dumpcap says so once it captures.
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find("Capturing on") != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits until the frames written so far are `enough` (dumpcap writes them out as it goes, and on
  // a busy machine it may be seconds behind the wire; stopped sooner, it loses what it has not
  // written), then a little longer for any frame too many, and stops the capture.
  std::vector<Frame> Finish(const std::function<bool(const std::vector<Frame> &)> &enough) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!enough(Read()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Stop();
    return Read();
  }

 private:
  std::vector<Frame> Read() {
    std::vector<Frame> frames;
    std::istringstream lines(Output("tshark -r '" + dir_ +
                                    "/wire.pcapng' -n -T fields -E separator=, -e ip.src -e ip.dst -e udp.srcport "
                                    "-e udp.dstport -e udp.length 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      Frame f;
      std::istringstream cells(line);
      std::string cell[5];
      for (std::string &c : cell) std::getline(cells, c, ',');
      if (cell[4].empty()) continue;
      f.src = cell[0];
      f.dst = cell[1];
      f.sport = atoi(cell[2].c_str());
      f.dport = atoi(cell[3].c_str());
      f.payload = atoi(cell[4].c_str()) - 8;
      frames.push_back(f);
    }
    return frames;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  std::string iface_;
  std::string dir_;
  pid_t pid_ = -1;
};

bool ToolsThere() { return Shell("command -v dumpcap") == 0 && Shell("command -v tshark") == 0; }

class WireCapture : public JobsTest {
 protected:
  void TearDown() override {
    JobsTest::TearDown();
    // The pair goes with its end here at once; with its far end's namespace only later, from a
    // kernel worker, when the next test may already want the name and the address.
    if (!far_.empty()) {
      Shell("ip link del vjob");
      Shell("ip netns del " + far_);
    }
  }
  std::string far_;
};

TEST_F(WireCapture, TheSearchIsBroadcastOnTheVethToBothAddresses) {
  ASSERT_TRUE(ToolsThere()) << "dumpcap and tshark are needed (scripts/install-deps installs them)";
  far_ = "jobsfar" + std::to_string(getpid());
  ASSERT_EQ(Shell("ip netns add " + far_), 0);
  ASSERT_EQ(Shell("ip link add vjob type veth peer name vjobp"), 0);
  ASSERT_EQ(Shell("ip link set vjobp netns " + far_), 0);
  ASSERT_EQ(Shell("ip addr add 10.9.0.1/24 brd + dev vjob && ip link set vjob up"), 0);
  ASSERT_EQ(Shell("ip netns exec " + far_ + " sh -c 'ip addr add 10.9.0.2/24 brd + dev vjobp && ip link set vjobp up "
                  "&& ip link set lo up'"),
            0);
  // The engine lists its interfaces again, as its interface watch would after a change.
  ASSERT_EQ(GetDefaultGw(nic_info), 1);

  // The camera lives in the far namespace: a thread of its own moves there before it opens its socket.
  std::atomic<bool> camera_ready{false};
  std::atomic<int> searches_seen{0};
  std::thread camera([&] {
    const int ns = open(("/run/netns/" + far_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
    close(ns);
    peer::LanCamera cam;
    if (!cam.Open()) return;
    camera_ready = true;
    std::vector<peer::Received> got = cam.TakeSearches(std::chrono::milliseconds(3000));
    searches_seen = static_cast<int>(got.size());
    if (!got.empty()) cam.AnswerFrom(peer::Ipv4("10.9.0.2"), got[0].from, peer::LanAnswer{});
  });
  for (int i = 0; i < 100 && !camera_ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(camera_ready);

  Capture capture("vjob");
  ASSERT_TRUE(capture.Start());
  SendRequest(Request(15).Finish());
  ASSERT_TRUE(PumpUntil([] { return AutoSearchListSize() == 1; }, 150));
  camera.join();
  EXPECT_EQ(searches_seen.load(), 2);
  Advance(1500);
  auto report = Message();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Text(12).value_or("").substr(0, 20), "123045256-10.9.0.2-N");

  auto searches = [](const Frame &f) { return f.src == "10.9.0.1" && f.dport == 11111; };
  int to_subnet = 0, to_all = 0;
  for (const Frame &f : capture.Finish([&](const std::vector<Frame> &frames) {
         return std::count_if(frames.begin(), frames.end(), searches) >= 2;
       })) {
    if (!searches(f)) continue;
    EXPECT_EQ(f.sport, 12756);
    EXPECT_EQ(f.payload, 84);
    if (f.dst == "10.9.0.255") ++to_subnet;
    if (f.dst == "255.255.255.255") ++to_all;
  }
  EXPECT_EQ(to_subnet, 1);
  EXPECT_EQ(to_all, 1);
}

TEST_F(WireCapture, JobDatagramSizesAndDoubleSendsOnLoopback) {
  ASSERT_TRUE(ToolsThere()) << "dumpcap and tshark are needed (scripts/install-deps installs them)";
  const int cam = BoundSocket("127.0.0.2", 11110);
  ASSERT_GT(cam, 0);
  Capture capture("lo");
  ASSERT_TRUE(capture.Start());
  auto job = [&](uint8_t type, uint8_t window, std::initializer_list<std::pair<uint8_t, uint8_t>> bytes) {
    peer::LocalMessageWriter w = Request(type, window);
    in_addr a{};
    inet_pton(AF_INET, "127.0.0.2", &a);
    w.Add(11, 4, a.s_addr);
    w.AddText(14, "admin");
    w.AddText(15, "adminpw");
    for (const auto &[var, value] : bytes) w.Add(var, 1, value);
    SendRequest(w.Finish());
    return DrainSocket(cam);
  };
  EXPECT_EQ(job(11, 0, {}).size(), 2u);
  EXPECT_EQ(job(39, 0, {}).size(), 2u);
  EXPECT_EQ(job(45, 0, {{6, 3}}).size(), 2u);
  std::vector<Got> upgrade = job(25, 0, {});
  ASSERT_EQ(upgrade.size(), 1u);
  // The camera takes the upgrade on: the first progress query follows.
  peer::Bytes req = Plain(upgrade[0].bytes);
  peer::Bytes accepted(164, 0);
  std::copy_n(req.begin(), 13, accepted.begin());
  accepted[3] = 27;
  accepted[5] = 0x77;
  peer::Bytes wire = peer::Scrambled(accepted);
  sendto(cam, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr *>(&upgrade[0].from),
         sizeof upgrade[0].from);
  Pass(100);
  EXPECT_EQ(DrainSocket(cam).size(), 1u);
  close(cam);

  auto toCamera = [](const Frame &f) { return f.dst == "127.0.0.2" && f.dport == 11110; };
  std::map<int, int> sizes;
  for (const Frame &f : capture.Finish([&](const std::vector<Frame> &frames) {
         return std::count_if(frames.begin(), frames.end(), toCamera) >= 8;
       }))
    if (toCamera(f)) ++sizes[f.payload];
  EXPECT_EQ(sizes, (std::map<int, int>{{112, 2}, {73, 2}, {82, 2}, {164, 1}, {72, 1}}));
}

}  // namespace
}  // namespace jobs_test
