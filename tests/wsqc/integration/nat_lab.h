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
//
// Further down, the road lab: a viewer and a camera each behind a router of their own kind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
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

// A `set -e` script of `;`-separated commands, each `ip ...` command run in one `ip -batch` with
// the `ip` commands next to it in the same namespace (written `ip netns exec NS ip ...` or plain
// `ip ...`). A lab is some hundred `ip` commands, and a process per command (each entering its
// namespace) took seconds of every lab's start on a busy machine; the batch stops at its first
// failing command as the script did. A `;` inside quotes does not separate.
inline std::string Batched(const std::string &script) {
  std::vector<std::string> commands;
  std::string cur;
  char quote = 0;
  for (char c : script) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      commands.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  commands.push_back(cur);
  const auto trim = [](std::string t) {
    const size_t b = t.find_first_not_of(" \t\n"), e = t.find_last_not_of(" \t\n");
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  };
  std::string out, batch_ns, batch;
  bool open = false;
  const auto flush = [&] {
    if (!open) return;
    out += "ip " + (batch_ns.empty() ? std::string() : "-n " + batch_ns + " ") + "-batch - <<'EOF'\n" + batch + "EOF\n";
    batch.clear();
    open = false;
  };
  for (const std::string &raw : commands) {
    std::string cmd = trim(raw), ns;
    if (cmd.empty()) continue;
    static const std::string kExec = "ip netns exec ";
    if (cmd.rfind(kExec, 0) == 0) {
      const size_t end = cmd.find(' ', kExec.size());
      if (end != std::string::npos && cmd.compare(end + 1, 3, "ip ") == 0) {
        ns = cmd.substr(kExec.size(), end - kExec.size());
        cmd = cmd.substr(end + 1);
      }
    }
    const bool ip = cmd.rfind("ip ", 0) == 0 && cmd.rfind("ip netns", 0) != 0 && cmd.find_first_of("|&<>'\"$`") == std::string::npos;
    if (!ip) {
      flush();
      out += (ns.empty() ? cmd : kExec + ns + " " + cmd) + "\n";
      continue;
    }
    if (open && ns != batch_ns) flush();
    batch_ns = ns;
    open = true;
    batch += cmd.substr(3) + "\n";
  }
  flush();
  return out;
}

inline bool HaveProgram(const char *path) { return access(path, X_OK) == 0; }

inline bool InsideTestNamespace() {
  const char *inside = getenv("OSTREL_NETNS_INSIDE");
  return inside != nullptr && std::string(inside) == "1";
}

// Programs a lab starts in its namespaces, each with its output in a file of the lab's folder; every
// one still running is ended when the lab goes.
class Processes {
 public:
  explicit Processes(std::string dir) : dir_(std::move(dir)) {}
  ~Processes() { StopAll(); }
  Processes(const Processes &) = delete;
  Processes &operator=(const Processes &) = delete;

  const std::string &dir() const { return dir_; }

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

  // Ends every program started here.
  void StopAll() {
    for (pid_t pid : pids_) kill(pid, SIGTERM);
    for (pid_t pid : pids_) Reap(pid);
    pids_.clear();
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

  std::string dir_;
  std::vector<pid_t> pids_;
};

// The lab's folder under the test's temporary folder.
inline std::string LabDir(const std::string &tag) {
  const char *tmp = getenv("OSTREL_TEST_TMP");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/natlab-" + tag;
}

class Lab : public Processes {
 public:
  Lab() : Processes(LabDir(std::to_string(getpid()))) {
    const std::string tag = std::to_string(getpid());
    gw_ = "ostrel-gw-" + tag;
    inet_ = "ostrel-in-" + tag;
    outer_ = "ostrel-out-" + tag;
  }
  ~Lab() { Down(); }

  const std::string &gw() const { return gw_; }
  const std::string &inet() const { return inet_; }
  const std::string &outer() const { return outer_; }
  std::string InGw(const std::string &cmd) const { return "ip netns exec " + gw_ + " " + cmd; }
  std::string InInet(const std::string &cmd) const { return "ip netns exec " + inet_ + " " + cmd; }

  // lan -- gw -- inet as drawn above. `nat` is the body of gw's postrouting rule for wan0
  // ("masquerade", "masquerade fully-random", or empty for no NAT table at all).
  bool Up(const std::string &nat) {
    std::string s = "set -e; mkdir -p " + dir() + "; ip netns add " + gw_ + "; ip netns add " + inet_ + ";";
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
    return Sh(Batched(s)) == 0;
  }

  // lan -- gw -- outer -- inet: gw's WAN (11.78.0.1/24) faces an outer NAT router (11.78.0.2 inside,
  // 11.77.0.1 outside, masquerading) in front of inet. No NAT table in gw.
  bool UpOuter() {
    std::string s = "set -e; mkdir -p " + dir() + "; ip netns add " + gw_ + "; ip netns add " + inet_ +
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
    return Sh(Batched(s)) == 0;
  }

  void Down() {
    StopAll();
    if (!up_) return;
    up_ = false;
    Sh("ip link del lan0 2>/dev/null; ip route del default 2>/dev/null; ip netns del " + gw_ + " 2>/dev/null; ip netns del " +
       inet_ + " 2>/dev/null; ip netns del " + outer_ + " 2>/dev/null; rm -rf " + dir());
  }

 private:
  std::string gw_, inet_, outer_;
  bool up_ = false;
};


// ---- Two LANs behind two routers ---------------------------------------------------------------
//
// The road lab: a viewer behind router A and a camera behind router B, both routers on a public
// segment with the camera service. The test's own namespace is the viewer's host (the engine and
// its local-protocol client run there); every other piece has a namespace made here.
//
//   test namespace (viewer)        router A (LAN bridge    public segment "inet" (bridge br0,
//   lan0 192.168.1.2/24  <------>  lan0p in lanbr           11.0.0.0/16)
//   default via .1                 192.168.1.1)
//                                  wan0 11.0.1.1/16 <-----> va    rendezvous 11.0.0.11 .12 .13
//                                                                 relay      11.0.0.20 (TCP 8000, 80)
//   camera namespace               router B                       STUN       11.0.0.31 .. .36
//   lan0 192.168.1.64/24 <------>  lan0p in lanbr                            (alternates .41 .. .46)
//   default via .1                 wan0 11.0.2.1/16 <-----> vb
//
// Both LANs use the same private subnet, as two homes do. A public host sits on the segment itself
// (viewer 11.0.1.2, camera 11.0.2.2); a double NAT puts an inner router (wan0 11.9.x.2/24, the
// x of its side) behind an outer one (mid0p 11.9.x.1, wan0 11.0.x.1). A camera on the viewer's own
// LAN (lan1p in router A's bridge) has no router B. Nothing here has a route off the machine.

enum class RouterKind : uint8_t {
  kPublic,          // no router: the host has a public address
  kCone,            // masquerade (the mapping keeps the port, one mapping for every destination) that
                    // lets in whatever comes to a mapping: endpoint-independent filtering
  kPortRestricted,  // plain masquerade: the same mapping, but only the address and port a mapping
                    // was used towards may answer (the kernel's own connection tracking)
  kSymmetric,       // masquerade fully-random: a new random port for every destination
  kUpnp,            // port-restricted, with a UPnP IGD (miniupnpd)
  kNatPmp,          // port-restricted, with NAT-PMP (miniupnpd)
  kDouble,          // a home router with UPnP and NAT-PMP behind a port-restricted one
  kUdpBlocked,      // port-restricted, and only TCP to ports 80 and 8000 goes out
  kSameLan,         // (camera only) no router of its own: on the viewer's LAN, behind router A
};

inline constexpr RouterKind kRouterKinds[] = {RouterKind::kPublic,     RouterKind::kCone,   RouterKind::kPortRestricted,
                                              RouterKind::kSymmetric,  RouterKind::kUpnp,   RouterKind::kNatPmp,
                                              RouterKind::kDouble,     RouterKind::kUdpBlocked};

inline const char *KindName(RouterKind k) {
  switch (k) {
    case RouterKind::kPublic: return "public";
    case RouterKind::kCone: return "cone";
    case RouterKind::kPortRestricted: return "port-restricted";
    case RouterKind::kSymmetric: return "symmetric";
    case RouterKind::kUpnp: return "upnp";
    case RouterKind::kNatPmp: return "nat-pmp";
    case RouterKind::kDouble: return "double";
    case RouterKind::kUdpBlocked: return "udp-blocked";
    case RouterKind::kSameLan: return "same-lan";
  }
  return "?";
}

inline std::optional<RouterKind> KindNamed(const std::string &name) {
  for (RouterKind k : kRouterKinds)
    if (name == KindName(k)) return k;
  if (name == KindName(RouterKind::kSameLan)) return RouterKind::kSameLan;
  return std::nullopt;
}

// Addresses of the road lab.
namespace road {
inline constexpr const char *kServers[3] = {"11.0.0.11", "11.0.0.12", "11.0.0.13"};
inline constexpr const char *kRelay = "11.0.0.20";
inline constexpr int kStunServers = 6;
inline std::string StunServer(int i) { return "11.0.0." + std::to_string(31 + i); }
inline std::string StunAlternate(int i) { return "11.0.0." + std::to_string(41 + i); }
inline constexpr const char *kViewerLan = "192.168.1.2";
inline constexpr const char *kCameraLan = "192.168.1.64";
inline constexpr const char *kRouterLan = "192.168.1.1";
}  // namespace road

// Runs `fn` on a thread that has entered network namespace `ns` and waits for it. Sockets made
// there stay in that namespace, and so do the threads it starts.
inline bool RunInNamespace(const std::string &ns, const std::function<void()> &fn) {
  bool entered = false;
  std::thread t([&] {
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered) fn();
  });
  t.join();
  return entered;
}

class RoadLab : public Processes {
 public:
  RoadLab() : RoadLab(NextTag()) {}
  ~RoadLab() { Down(); }

  const std::string &inet() const { return inet_; }
  const std::string &camera_ns() const { return cam_; }
  RouterKind viewer_kind() const { return viewer_; }
  RouterKind camera_kind() const { return camera_; }
  // The camera's address on its own network, and its router's (0 for a public camera).
  std::string camera_ip() const { return camera_ == RouterKind::kPublic ? "11.0.2.2" : road::kCameraLan; }
  std::string camera_gateway() const { return camera_ == RouterKind::kPublic ? "" : road::kRouterLan; }

  // Builds both sides and the public segment with its STUN servers and the routers' gateways
  // (miniupnpd where the kind has one). On failure `why` says what did not come up. A camera on the
  // viewer's LAN needs a router on the viewer's side.
  bool Up(RouterKind viewer, RouterKind camera, std::string *why) {
    Down();
    if (viewer == RouterKind::kSameLan || (camera == RouterKind::kSameLan && viewer == RouterKind::kPublic))
      return Fail(why, "no LAN to share without a router on the viewer's side");
    viewer_ = viewer;
    camera_ = camera;
    up_ = true;
    // The routers' rulesets are written into the folder while the script is put together.
    if (Sh("mkdir -p " + dir()) != 0) return Fail(why, "no lab folder " + dir());
    std::string s = "set -e; ip netns add " + inet_ + "; ip netns add " + cam_ + ";";
    s += In(inet_, "ip link set lo up") + In(cam_, "ip link set lo up");
    s += In(inet_, "ip link add br0 type bridge") + In(inet_, "ip link set br0 up");
    for (const char *a : road::kServers) s += In(inet_, std::string("ip addr add ") + a + "/16 dev br0");
    s += In(inet_, std::string("ip addr add ") + road::kRelay + "/16 dev br0");
    for (int i = 0; i < road::kStunServers; ++i) {
      s += In(inet_, "ip addr add " + road::StunServer(i) + "/16 dev br0");
      s += In(inet_, "ip addr add " + road::StunAlternate(i) + "/16 dev br0");
    }
    s += Side(viewer, "", 1) + (camera == RouterKind::kSameLan ? OnViewerLan() : Side(camera, cam_, 2));
    if (Sh(Batched(s)) != 0) return Fail(why, "the namespaces, links or rulesets could not be made");
    for (int i = 0; i < road::kStunServers; ++i)
      if (Start(inet_, {"stund", "-h", road::StunServer(i), "-a", road::StunAlternate(i)},
                "stund" + std::to_string(i) + ".log") < 0)
        return Fail(why, "stund did not start");
    if (!StartGateway(viewer, 1) || !StartGateway(camera, 2)) return Fail(why, "miniupnpd did not come up");
    for (int i = 0; i < road::kStunServers; ++i)
      if (!WaitFor(In(inet_, "ss -Hlun src " + road::StunServer(i) + ":3479 | grep -q .", "")))
        return Fail(why, "stund on " + road::StunServer(i) + " never listened");
    return true;
  }

  void Down() {
    StopAll();
    if (!up_) return;
    up_ = false;
    std::string s = "ip link del lan0 2>/dev/null; ip link del up0 2>/dev/null; ip route del default 2>/dev/null;";
    for (const std::string &ns : {inet_, cam_, Router(1, false), Router(1, true), Router(2, false), Router(2, true)})
      s += " ip netns del " + ns + " 2>/dev/null;";
    Sh(s + " rm -rf " + dir());
  }

  // What went wrong in a router or server of the lab, for a failure message: the rulesets of both
  // routers and the gateways' output.
  std::string Describe() const {
    std::string out;
    for (int side : {1, 2})
      for (bool outer : {false, true}) {
        const std::string r = Router(side, outer);
        const std::string rules = Out("ip netns exec " + r + " nft list ruleset 2>/dev/null");
        if (!rules.empty()) out += "---- " + r + " ----\n" + rules;
      }
    for (int side : {1, 2}) out += Log("miniupnpd" + std::to_string(side) + ".log");
    return out;
  }

 private:
  explicit RoadLab(const std::string &tag)
          : Processes(LabDir(tag)), inet_("ostrel-in-" + tag), cam_("ostrel-cam-" + tag), tag_(tag) {}

  static std::string NextTag() {
    static std::atomic<int> n{0};
    return std::to_string(getpid()) + "-" + std::to_string(n++);
  }

  // One command inside a namespace ("" for the test's own), closed for a `set -e` script.
  static std::string In(const std::string &ns, const std::string &cmd, const char *end = ";") {
    return (ns.empty() ? "" : "ip netns exec " + ns + " ") + cmd + end;
  }

  std::string Router(int side, bool outer) const {
    return "ostrel-r" + std::to_string(side) + (outer ? "o-" : "-") + tag_;
  }

  static bool HasGateway(RouterKind k) {
    return k == RouterKind::kUpnp || k == RouterKind::kNatPmp || k == RouterKind::kDouble;
  }

  // The router's nftables: new connections from outside never reach the router itself (as on any
  // home router, and so that a probe arriving before our own datagram cannot take the mapping's
  // port), the NAT by kind, and where the kind has a gateway, the chains miniupnpd fills.
  static std::string Ruleset(RouterKind k, bool outer) {
    std::string r = "table ip ostrel {\n chain input { type filter hook input priority 0; policy accept; "
                    "iifname \"wan0\" ct state new drop; }\n";
    const bool gateway = HasGateway(k) && !outer;
    if (!gateway) {
      r += std::string(" chain post { type nat hook postrouting priority 100; policy accept; oifname \"wan0\" masquerade") +
           (k == RouterKind::kSymmetric ? " fully-random" : "") + "; }\n";
    }
    if (k == RouterKind::kCone) {
      // The port a mapping took, and whose it is, learned from every datagram leaving; whatever
      // comes to that port from anywhere goes to its owner.
      r += " map cone { type inet_service : ipv4_addr . inet_service; flags dynamic,timeout; timeout 180s; }\n"
           " chain pre { type nat hook prerouting priority -100; policy accept; iifname \"wan0\" meta l4proto udp "
           "dnat ip to udp dport map @cone; }\n"
           " chain learn { type filter hook postrouting priority 110; policy accept; oifname \"wan0\" meta l4proto udp "
           "update @cone { udp sport : ct original ip saddr . ct original proto-src }; }\n";
    }
    if (k == RouterKind::kUdpBlocked) {
      r += " chain forward { type filter hook forward priority 0; policy accept; iifname \"lanbr\" meta l4proto udp "
           "drop; iifname \"lanbr\" meta l4proto tcp tcp dport != { 80, 8000 } drop; }\n";
    }
    r += "}\n";
    if (gateway) {
      r += "table inet filter {\n"
           " chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
           " chain miniupnpd { }\n"
           " chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
           " chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; "
           "oifname \"wan0\" masquerade; }\n"
           " chain prerouting_miniupnpd { }\n chain postrouting_miniupnpd { }\n}\n";
    }
    return r;
  }

  // One side's script: `home` is the host's namespace ("" for the test's own), `side` 1 (viewer,
  // link va) or 2 (camera, link vb).
  std::string Side(RouterKind k, const std::string &home, int side) {
    const std::string x = std::to_string(side);
    const std::string up = side == 1 ? "va" : "vb";
    const std::string host_lan = side == 1 ? road::kViewerLan : road::kCameraLan;
    const std::string wan = "11.0." + x + ".1/16";
    std::string s;
    if (k == RouterKind::kPublic) {
      s += In(home, "ip link add up0 type veth peer name " + up) + In(home, "ip link set " + up + " netns " + inet_);
      s += In(home, "ip addr add 11.0." + x + ".2/16 dev up0") + In(home, "ip link set up0 up");
      s += In(home, "ip route replace default dev up0");
      s += In(inet_, "ip link set " + up + " master br0") + In(inet_, "ip link set " + up + " up");
      return s;
    }
    const std::string r = Router(side, false);
    s += "ip netns add " + r + ";" + In(r, "ip link set lo up") + In(r, "sysctl -qw net.ipv4.ip_forward=1");
    s += In(home, "ip link add lan0 type veth peer name lan0p") + In(home, "ip link set lan0p netns " + r);
    s += In(home, "ip addr add " + host_lan + "/24 dev lan0") + In(home, "ip link set lan0 up");
    s += In(home, "ip link set lan0 multicast on") + In(home, std::string("ip route replace default via ") + road::kRouterLan);
    // The router's LAN side is a bridge, so that a second host (a camera at home) can join it;
    // multicast goes everywhere on it (SSDP to the gateway), with no snooping in the way.
    s += In(r, "ip link add lanbr type bridge mcast_snooping 0") + In(r, "ip link set lan0p master lanbr");
    s += In(r, std::string("ip addr add ") + road::kRouterLan + "/24 dev lanbr") + In(r, "ip link set lanbr up");
    s += In(r, "ip link set lan0p up");
    std::string edge = r;  // the router whose wan0 is on the public segment
    if (k == RouterKind::kDouble) {
      const std::string o = Router(side, true);
      s += "ip netns add " + o + ";" + In(o, "ip link set lo up") + In(o, "sysctl -qw net.ipv4.ip_forward=1");
      s += In(r, "ip link add wan0 type veth peer name mid0p") + In(r, "ip link set mid0p netns " + o);
      s += In(r, "ip addr add 11.9." + x + ".2/24 dev wan0") + In(r, "ip link set wan0 up");
      s += In(r, "ip route replace default via 11.9." + x + ".1");
      s += In(o, "ip addr add 11.9." + x + ".1/24 dev mid0p") + In(o, "ip link set mid0p up");
      s += Rules(o, Ruleset(RouterKind::kPortRestricted, true), "outer" + x);
      edge = o;
    }
    s += In(edge, "ip link add wan0 type veth peer name " + up) + In(edge, "ip link set " + up + " netns " + inet_);
    s += In(edge, "ip addr add " + wan + " dev wan0") + In(edge, "ip link set wan0 up");
    s += In(edge, "ip route replace default dev wan0");
    s += In(inet_, "ip link set " + up + " master br0") + In(inet_, "ip link set " + up + " up");
    s += Rules(r, Ruleset(k, false), "router" + x);
    return s;
  }

  // The camera's host joins router A's LAN bridge.
  std::string OnViewerLan() {
    const std::string r = Router(1, false);
    std::string s = In(cam_, "ip link add lan0 type veth peer name lan1p") + In(cam_, "ip link set lan1p netns " + r);
    s += In(cam_, std::string("ip addr add ") + road::kCameraLan + "/24 dev lan0") + In(cam_, "ip link set lan0 up");
    s += In(cam_, "ip link set lan0 multicast on") + In(cam_, std::string("ip route replace default via ") + road::kRouterLan);
    s += In(r, "ip link set lan1p master lanbr") + In(r, "ip link set lan1p up");
    return s;
  }

  std::string Rules(const std::string &ns, const std::string &ruleset, const std::string &name) {
    const std::string file = dir() + "/" + name + ".nft";
    std::ofstream(file) << ruleset;
    return In(ns, "nft -f " + file);
  }

  bool StartGateway(RouterKind k, int side) {
    if (!HasGateway(k)) return true;
    const std::string x = std::to_string(side);
    const bool upnp = k != RouterKind::kNatPmp, natpmp = k != RouterKind::kUpnp;
    const std::string conf = dir() + "/miniupnpd" + x + ".conf";
    std::ofstream(conf) << "ext_ifname=wan0\nlistening_ip=lanbr\nport=0\nenable_natpmp=" << (natpmp ? "yes" : "no")
                        << "\nenable_upnp=" << (upnp ? "yes" : "no")
                        << "\nsecure_mode=yes\nsystem_uptime=yes\nuuid=3b0e2c8a-7a1b-4c1e-9d6f-0a0b0c0d0e0" << x
                        << "\nlease_file=" << dir() << "/leases" << x
                        << "\nallow 1024-65535 192.168.1.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    const std::string log = "miniupnpd" + x + ".log";
    if (Start(Router(side, false), {"miniupnpd", "-f", conf, "-d", "-P", dir() + "/miniupnpd" + x + ".pid"}, log) < 0)
      return false;
    const std::string ready = natpmp ? "Listening for NAT-PMP" : "HTTP listening";
    return WaitFor("grep -q '" + ready + "' " + dir() + "/" + log);
  }

  static bool Fail(std::string *why, const std::string &what) {
    if (why != nullptr) *why = what;
    return false;
  }

  std::string inet_, cam_, tag_;
  RouterKind viewer_ = RouterKind::kPublic, camera_ = RouterKind::kPublic;
  bool up_ = false;
};

}  // namespace natlab
