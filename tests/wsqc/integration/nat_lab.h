// A small routed network for the router-mapping tests, built inside the test's own namespace:
//
//   test namespace "lan"            namespace gw                         namespace inet
//   lan0 10.77.0.2/24  <-veth->  lan0p 10.77.0.1/24
//   default via 10.77.0.1          wan0 11.77.0.1/24     <-veth->     wan0p 11.77.0.3 .. .10/24
//                                  forwarding, nftables NAT out of wan0
//
// The 11.77.0.0/24 addresses exist only inside these namespaces, which have no interface or route
// off the machine. Servers run in gw or inet through `ip netns exec`; every process started here is
// ended and both namespaces are removed when the lab goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace natlab {

// Runs a shell command; its exit status, -1 when it could not run.
inline int Sh(const std::string &cmd) {
  const int rc = std::system(cmd.c_str());
  return rc == -1 ? -1 : WEXITSTATUS(rc);
}

// The command's standard output (first 64 KiB).
inline std::string Out(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while (out.size() < 65536 && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool HaveProgram(const char *path) { return access(path, X_OK) == 0; }

inline bool InsideTestNamespace() {
  const char *inside = getenv("OSTREL_NETNS_INSIDE");
  return inside != nullptr && std::string(inside) == "1";
}

class Lab {
 public:
  Lab() {
    const std::string tag = std::to_string(getpid());
    gw_ = "ostrel-gw-" + tag;
    inet_ = "ostrel-in-" + tag;
    outer_ = "ostrel-out-" + tag;
    const char *tmp = getenv("OSTREL_TEST_TMP");
    dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/natlab-" + tag;
  }
  ~Lab() { Down(); }

  const std::string &gw() const { return gw_; }
  const std::string &inet() const { return inet_; }
  const std::string &outer() const { return outer_; }
  const std::string &dir() const { return dir_; }
  std::string InGw(const std::string &cmd) const { return "ip netns exec " + gw_ + " " + cmd; }
  std::string InInet(const std::string &cmd) const { return "ip netns exec " + inet_ + " " + cmd; }

  // lan -- gw -- inet as drawn above. `nat` is the body of gw's postrouting rule for wan0
  // ("masquerade", "masquerade fully-random", or empty for no NAT table at all).
  bool Up(const std::string &nat) {
    std::string s = "set -e; mkdir -p " + dir_ + "; ip netns add " + gw_ + "; ip netns add " + inet_ + ";";
    s += InGw("ip link set lo up") + ";" + InInet("ip link set lo up") + ";";
    s += "ip link add lan0 type veth peer name lan0p; ip link set lan0p netns " + gw_ + ";";
    s += "ip addr add 10.77.0.2/24 dev lan0; ip link set lan0 up; ip link set lan0 multicast on;";
    s += "ip route replace default via 10.77.0.1;";
    s += InGw("ip addr add 10.77.0.1/24 dev lan0p") + ";" + InGw("ip link set lan0p up") + ";";
    s += InGw("ip link add wan0 type veth peer name wan0p") + ";" + InGw("ip link set wan0p netns " + inet_) + ";";
    s += InGw("ip addr add 11.77.0.1/24 dev wan0") + ";" + InGw("ip link set wan0 up") + ";";
    for (int a = 3; a <= 10; ++a) s += InInet("ip addr add 11.77.0." + std::to_string(a) + "/24 dev wan0p") + ";";
    s += InInet("ip link set wan0p up") + ";";
    s += InGw("sysctl -qw net.ipv4.ip_forward=1") + ";";
    if (!nat.empty()) {
      s += "printf 'table ip ostnat { chain post { type nat hook postrouting priority 100; oifname \"wan0\" " + nat +
           "; }; }\\n' | " + InGw("nft -f -") + ";";
    }
    up_ = true;
    return Sh(s) == 0;
  }

  // lan -- gw -- outer -- inet: gw's WAN (11.78.0.1/24) faces an outer NAT router (11.78.0.2 inside,
  // 11.77.0.1 outside, masquerading) in front of inet. No NAT table in gw.
  bool UpOuter() {
    std::string s = "set -e; mkdir -p " + dir_ + "; ip netns add " + gw_ + "; ip netns add " + inet_ +
                    "; ip netns add " + outer_ + ";";
    const std::string in_outer = "ip netns exec " + outer_ + " ";
    s += InGw("ip link set lo up") + ";" + InInet("ip link set lo up") + ";" + in_outer + "ip link set lo up;";
    s += "ip link add lan0 type veth peer name lan0p; ip link set lan0p netns " + gw_ + ";";
    s += "ip addr add 10.77.0.2/24 dev lan0; ip link set lan0 up; ip link set lan0 multicast on;";
    s += "ip route replace default via 10.77.0.1;";
    s += InGw("ip addr add 10.77.0.1/24 dev lan0p") + ";" + InGw("ip link set lan0p up") + ";";
    s += InGw("ip link add wan0 type veth peer name wan0p") + ";" + InGw("ip link set wan0p netns " + outer_) + ";";
    s += InGw("ip addr add 11.78.0.1/24 dev wan0") + ";" + InGw("ip link set wan0 up") + ";";
    s += InGw("ip route replace default via 11.78.0.2") + ";" + InGw("sysctl -qw net.ipv4.ip_forward=1") + ";";
    s += in_outer + "ip addr add 11.78.0.2/24 dev wan0p;" + in_outer + "ip link set wan0p up;";
    s += in_outer + "ip link add out0 type veth peer name out0p;" + in_outer + "ip link set out0p netns " + inet_ + ";";
    s += in_outer + "ip addr add 11.77.0.1/24 dev out0;" + in_outer + "ip link set out0 up;";
    s += in_outer + "sysctl -qw net.ipv4.ip_forward=1;";
    s += "printf 'table ip ostnat { chain post { type nat hook postrouting priority 100; oifname \"out0\" masquerade; "
         "}; }\\n' | " + in_outer + "nft -f -;";
    for (int a = 3; a <= 10; ++a) s += InInet("ip addr add 11.77.0." + std::to_string(a) + "/24 dev out0p") + ";";
    s += InInet("ip link set out0p up") + ";";
    up_ = true;
    return Sh(s) == 0;
  }

  // Starts a long-running program in a namespace ("" for the test's own); returns its pid or -1.
  pid_t Start(const std::string &ns, const std::vector<std::string> &argv, const std::string &log_name) {
    std::vector<std::string> full;
    if (!ns.empty()) full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    const std::string log = dir_ + "/" + log_name;
    // Everything the child needs is made before the fork: between fork and exec a child of a
    // threaded process may only make async-signal-safe calls.
    std::vector<char *> args;
    for (std::string &a : full) args.push_back(a.data());
    args.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid < 0) {
      if (out >= 0) close(out);
      return -1;
    }
    if (pid == 0) {
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execvp(args[0], args.data());
      _exit(127);
    }
    if (out >= 0) close(out);
    pids_.push_back(pid);
    return pid;
  }

  // Ends one program started here.
  void Stop(pid_t pid) {
    for (size_t i = 0; i < pids_.size(); ++i) {
      if (pids_[i] != pid) continue;
      kill(pid, SIGTERM);
      Reap(pid);
      pids_.erase(pids_.begin() + static_cast<long>(i));
      return;
    }
  }

  std::string Log(const std::string &log_name) const {
    std::ifstream f(dir_ + "/" + log_name);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Waits until `cmd` exits 0, at most `tries` × 50 ms.
  static bool WaitFor(const std::string &cmd, int tries = 100) {
    for (int i = 0; i < tries; ++i) {
      if (Sh(cmd + " >/dev/null 2>&1") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void Down() {
    for (pid_t pid : pids_) kill(pid, SIGTERM);
    for (pid_t pid : pids_) Reap(pid);
    pids_.clear();
    if (!up_) return;
    up_ = false;
    Sh("ip link del lan0 2>/dev/null; ip route del default 2>/dev/null; ip netns del " + gw_ + " 2>/dev/null; ip netns del " +
       inet_ + " 2>/dev/null; ip netns del " + outer_ + " 2>/dev/null; rm -rf " + dir_);
  }

 private:
  // Waits for a program to end; one that ignores SIGTERM for 2 s is killed.
  static void Reap(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  std::string gw_, inet_, outer_, dir_;
  std::vector<pid_t> pids_;
  bool up_ = false;
};

}  // namespace natlab
