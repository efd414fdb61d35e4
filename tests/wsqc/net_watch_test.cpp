// The interface refresh, the watch's timing on a manual clock, the Internet check and the STUN-list
// fetcher's walk over servers and ports.
#include "traversal/net_watch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <mutex>
#include <thread>

#include "core/P2Pc.h"
#include "base/config.h"
#include "fake_stun.h"
#include "net_test_support.h"
#include "peer_net.h"
#include "lookup/rendezvous.h"
#include "core/sock_table.h"
#include "traversal/stun.h"
#include "wsqc/engine_state.h"

namespace {

using nettest::Ip;

// ---- Interface refresh ----

struct FakeHost {
  // This is the interface list that the installed address source hands back on each refresh.
  std::vector<NicAddressRecord> addresses;
  std::vector<NicRouteRecord> routes;
  // Each address listing counts here, so a test can tell whether a refresh actually listed the
  // interfaces.
  int listings = 0;
};
FakeHost g_host;

// The lambdas read g_host at call time, so editing g_host between refreshes changes what the next
// refresh sees. The outgoing-address probe reports 0, which means it learned nothing.
void InstallHost() {
  NicSources s;
  s.list_addresses = [](std::vector<NicAddressRecord> &out) {
    ++g_host.listings;
    out = g_host.addresses;
    return true;
  };
  s.list_routes = [](std::vector<NicRouteRecord> &out) {
    out = g_host.routes;
    return true;
  };
  s.outgoing_address = [] { return 0u; };
  SetNicSources(s);
}

NicAddressRecord Nic(const std::string &name, const char *ip) {
  NicAddressRecord r;
  r.name = name;
  r.flags = IFF_UP | IFF_BROADCAST;
  r.addr = Ip(ip);
  r.netmask = Ip("255.255.255.0");
  r.broadcast = (r.addr & r.netmask) | ~r.netmask;
  return r;
}

class InterfaceRefresh : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    SetNicChangeHooks({});
    g_host = {};
    InstallHost();
    ResetLocalAddress();
    ResetNicTable();
    InitMsockfd(&Msockfd);
    // A set checking_nic makes CheckNewNIC refuse with -1, so each test starts with it clear.
    checking_nic = 0;
  }
  void TearDown() override {
    ResetNicTable();
    ResetNicSources();
    ResetLocalAddress();
    my_last_local_ip = 0;
    g_nat_type = -1;
    InitMsockfd(&Msockfd);
  }
  // The host lists these interfaces; each entry of the table gets a LAN-search slot.
  void Host(const std::vector<std::string> &ips) {
    // Names are given by position (eth0, eth1, …), so the same address can carry a different name
    // in the next listing.
    g_host.addresses.clear();
    int i = 0;
    for (const std::string &ip : ips) g_host.addresses.push_back(Nic("eth" + std::to_string(i++), ip.c_str()));
  }
  // Under the table's mutex, each entry without a LAN-search slot takes a free one from Msockfd.
  // The refresh test then checks which slots stay in use.
  void GiveSlots() {
    std::lock_guard<std::mutex> lock(NicTableMutex());
    for (int i = 0; i < nic_count.load(); ++i)
      if (nic_info[i].search_slot == nullptr) nic_info[i].search_slot = GetFreeSockInfo(&Msockfd, "LAN search");
  }
  // Copies the table and turns each address into dotted text, so tables compare as string vectors.
  std::vector<std::string> Table() {
    NIC_INFO_T copy[kMaxNicCount];
    const int n = CopyNicTable(copy, kMaxNicCount);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      char t[16];
      FormatIpv4(copy[i].ip_addr, t, sizeof t);
      out.push_back(t);
    }
    return out;
  }
};

TEST_F(InterfaceRefresh, GoneNewAndKeptInterfaces) {
  struct Case {
    const char *name;
    std::vector<std::string> before, after, table;
  };
  const Case cases[] = {
      {"middle one gone", {"10.1.0.2", "10.2.0.2", "10.3.0.2"}, {"10.1.0.2", "10.3.0.2"}, {"10.1.0.2", "10.3.0.2"}},
      {"first one gone", {"10.1.0.2", "10.2.0.2", "10.3.0.2"}, {"10.2.0.2", "10.3.0.2"}, {"10.2.0.2", "10.3.0.2"}},
      {"all gone", {"10.1.0.2", "10.2.0.2"}, {}, {}},
      {"one new, one gone", {"10.1.0.2", "10.2.0.2"}, {"10.3.0.2", "10.2.0.2"}, {"10.2.0.2", "10.3.0.2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetNicTable();
    InitMsockfd(&Msockfd);
    Host(c.before);
    // The first refresh on an empty table reports one entry per listed address.
    ASSERT_EQ(CheckNewNIC(), static_cast<int>(c.before.size()));
    GiveSlots();
    NIC_INFO_T before[kMaxNicCount];
    const int nb = CopyNicTable(before, kMaxNicCount);
    Host(c.after);
    EXPECT_EQ(CheckNewNIC(), c.after.empty() ? 0 : static_cast<int>(c.after.size()));
    EXPECT_EQ(Table(), c.table);
    EXPECT_EQ(nic_count.load(), static_cast<int>(c.table.size()));
    NIC_INFO_T after[kMaxNicCount];
    const int na = CopyNicTable(after, kMaxNicCount);
    // Each entry from before is matched by address against the table after the refresh.
    for (int i = 0; i < nb; ++i) {
      bool kept = false;
      for (int j = 0; j < na; ++j) {
        if (after[j].ip_addr != before[i].ip_addr) continue;
        kept = true;
        EXPECT_EQ(after[j].search_slot, before[i].search_slot) << "a kept entry keeps its LAN-search slot";
      }
      // A slot's in-use flag must be clear exactly when its entry's address left the table, and
      // set when the entry was kept.
      EXPECT_EQ((before[i].search_slot->sock_flags & SOCK_FLAG_IN_USE) != 0, kept)
          << "a gone entry's slot is freed, a kept one's is not";
    }
  }
}

TEST_F(InterfaceRefresh, AKeptEntryGainsAGateway) {
  Host({"10.1.0.2", "10.2.0.2"});
  ASSERT_EQ(CheckNewNIC(), 2);
  NicRouteRecord r;
  r.gateway = Ip("10.2.0.1");
  r.flags = RTF_UP | RTF_GATEWAY;
  g_host.routes.push_back(r);
  ASSERT_EQ(CheckNewNIC(), 2);
  NIC_INFO_T t[kMaxNicCount];
  ASSERT_EQ(CopyNicTable(t, kMaxNicCount), 2);
  EXPECT_EQ(t[1].gateway, Ip("10.2.0.1"));
  EXPECT_STREQ(t[1].gateway_str, "10.2.0.1");
  EXPECT_EQ(t[0].gateway, 0u);
  EXPECT_EQ(MyDefaultGwStr(), "10.2.0.1") << "the choice prefers the entry with a gateway";
}

TEST_F(InterfaceRefresh, TenFullPlusOneNewKeepsTenWithoutDuplicates) {
  std::vector<std::string> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back("10." + std::to_string(i) + ".0.2");
  Host(ten);
  ASSERT_EQ(CheckNewNIC(), 10);
  std::vector<std::string> eleven = ten;
  eleven.insert(eleven.begin() + 3, "10.99.0.2");
  Host(eleven);
  CheckNewNIC();
  const std::vector<std::string> t = Table();
  EXPECT_EQ(t.size(), 10u);
  EXPECT_EQ(nic_count.load(), 10);
  std::set<std::string> unique(t.begin(), t.end());
  EXPECT_EQ(unique.size(), t.size());
  // The listing itself keeps ten; none of the ten that stayed listed is lost.
  for (const std::string &ip : ten) {
    if (std::find(eleven.begin(), eleven.begin() + 10, ip) != eleven.begin() + 10) {
      EXPECT_EQ(unique.count(ip), 1u) << ip;
    }
  }
}

// A set checking_nic stands for a refresh already running. CheckNewNIC returns -1 without listing
// anything, so listings stays 0.
TEST_F(InterfaceRefresh, ASecondRefreshIsRefused) {
  checking_nic = 1;
  EXPECT_EQ(CheckNewNIC(), -1);
  EXPECT_EQ(g_host.listings, 0);
  checking_nic = 0;
}

// InterfaceWatchStep returns how many milliseconds to wait. It refreshes only when `next` is due,
// then sets `next` 30000 ms ahead. At +29999 it does not list, and at exactly +30000 it does.
TEST_F(InterfaceRefresh, TheWatchRefreshesEveryThirtySeconds) {
  SetClockSource(nettest::ManualClock);
  nettest::g_now_ms = 5000000;
  Host({"10.1.0.2"});
  uint64_t next = 0;
  EXPECT_EQ(InterfaceWatchStep(&next), 1000);
  EXPECT_EQ(g_host.listings, 1);
  EXPECT_EQ(next, 5000000u + 30000);
  nettest::g_now_ms = 5000000 + 29999;
  EXPECT_EQ(InterfaceWatchStep(&next), 1000);
  EXPECT_EQ(g_host.listings, 1);
  nettest::g_now_ms = 5000000 + 30000;
  EXPECT_EQ(InterfaceWatchStep(&next), 1000);
  EXPECT_EQ(g_host.listings, 2);
  // Nothing listed: five seconds, then again.
  Host({});
  nettest::g_now_ms = 5000000 + 60000;
  // With no interface listed, the refresh still runs but the wait drops to 5000 ms.
  EXPECT_EQ(InterfaceWatchStep(&next), 5000);
  EXPECT_EQ(g_host.listings, 3);
  SetClockSource(nullptr);
}

// ---- Internet check ----

struct ProbeGate {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  int result = 0;
  // Each probed port is appended here in call order.
  std::vector<uint16_t> ports;
};
ProbeGate g_gate;

// Records the port and wakes a test waiting for the probe to start, then blocks until the gate
// opens. A result of 0 leads to a '1' reply, and -4 leads to no reply.
int GatedProbe(uint16_t port) {
  std::unique_lock<std::mutex> lock(g_gate.m);
  g_gate.ports.push_back(port);
  g_gate.cv.notify_all();
  g_gate.cv.wait(lock, [] { return g_gate.open; });
  return g_gate.result;
}

class InternetCheck : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  // goDie is cleared before the services start so that the check's worker can run.
  void SetUp() override {
    goDie = 0;
    InstallNetworkServices();
    SetInternetProbe(GatedProbe);
    {
      std::lock_guard<std::mutex> lock(g_gate.m);
      g_gate.open = true;
      g_gate.result = 0;
      g_gate.ports.clear();
    }
    // The engine sends replies from reply_, so a reply's source address must equal reply_.Local().
    reply_.Bind(peer::Endpoint::Of("127.0.0.1", 0));
    sockfd2ap = reply_.fd();
  }
  void TearDown() override {
    {
      // The gate opens before StopNetworkServices, so a probe still held is released rather than
      // left blocking.
      std::lock_guard<std::mutex> lock(g_gate.m);
      g_gate.open = true;
    }
    g_gate.cv.notify_all();
    StopNetworkServices();
    SetInternetProbe(nullptr);
    sockfd2ap = 0;
  }
  void WaitIdle() {
    // This waits up to 400 × 5 ms = 2 s for the check to finish.
    for (int i = 0; i < 400 && InternetCheckRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(InternetCheckRunning());
  }
  peer::UdpSocket reply_;  // the engine's reply socket
};

TEST_F(InternetCheck, SuccessFailureAndPortZero) {
  peer::UdpSocket viewer;
  ASSERT_TRUE(viewer.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  RequestInternetCheck(viewer.Local().port);
  WaitIdle();
  auto d = viewer.ReceiveWithin(std::chrono::milliseconds(500));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->bytes, peer::Bytes{'1'});
  EXPECT_EQ(d->from, reply_.Local());
  // The probe is given the viewer's port plus one, not the port passed to RequestInternetCheck.
  EXPECT_EQ(g_gate.ports, std::vector<uint16_t>{static_cast<uint16_t>(viewer.Local().port + 1)});

  g_gate.result = -4;
  RequestInternetCheck(viewer.Local().port);
  WaitIdle();
  EXPECT_FALSE(viewer.Receive().has_value()) << "a failed check sends nothing";

  g_gate.ports.clear();
  // Port 0 starts no check: nothing is running and nothing is probed.
  RequestInternetCheck(0);
  EXPECT_FALSE(InternetCheckRunning());
  EXPECT_TRUE(g_gate.ports.empty());
}

// While a check is held, two more requests arrive. Only the later one is kept and runs after the
// first finishes, so the second port gets nothing and two probes happen in all.
TEST_F(InternetCheck, ARequestDuringACheckRunsAfterItWithoutWaiting) {
  peer::UdpSocket first, second, third;
  ASSERT_TRUE(first.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  ASSERT_TRUE(second.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  ASSERT_TRUE(third.Bind(peer::Endpoint::Of("127.0.0.1", 0)));
  {
    std::lock_guard<std::mutex> lock(g_gate.m);
    g_gate.open = false;
  }
  RequestInternetCheck(first.Local().port);
  {
    std::unique_lock<std::mutex> lock(g_gate.m);
    // The test waits up to 2 s for the first probe to start, which proves the check is running and
    // blocked in the gate.
    ASSERT_TRUE(g_gate.cv.wait_for(lock, std::chrono::seconds(2), [] { return !g_gate.ports.empty(); }));
  }
  // The check is held open: these calls return at once (the main loop is not blocked).
  RequestInternetCheck(second.Local().port);
  RequestInternetCheck(third.Local().port);
  EXPECT_TRUE(InternetCheckRunning());
  {
    std::lock_guard<std::mutex> lock(g_gate.m);
    g_gate.open = true;
  }
  g_gate.cv.notify_all();
  WaitIdle();
  EXPECT_TRUE(first.ReceiveWithin(std::chrono::milliseconds(500)).has_value());
  EXPECT_TRUE(third.ReceiveWithin(std::chrono::milliseconds(500)).has_value()) << "the latest port is checked";
  EXPECT_FALSE(second.Receive().has_value());
  // Two probes ran: the first request's and the last request's.
  EXPECT_EQ(g_gate.ports.size(), 2u);
}

// ---- STUN-list fetcher ----

class StunListFetch : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    SetClockSource(nettest::ManualClock);
    nettest::g_now_ms = 7000000;
    ResetStunServers();
    const char *ips[3] = {"127.0.0.51", "127.0.0.52", "127.0.0.53"};
    for (int i = 0; i < 3; ++i) p2pd_ip[i] = Ip(ips[i]);
    p2pd_ip_count = 3;
    p2pd_available_port_cnt = 1;
    p2pd_listen_port[0] = 27540;
    p2pd_listen_port[1] = 27541;
    p2pd_listen_port_cnt = 2;
    need2updateP2PdIP = 0;
    for (int p = 0; p < 2; ++p)
      for (int i = 0; i < 3; ++i) {
        peer::StunListKnobs k;
        k.at = peer::Endpoint::Of(ips[i], static_cast<uint16_t>(27540 + p));
        k.silent = true;
        servers_.push_back(std::make_unique<peer::FakeStunListServer>(k));
        ASSERT_TRUE(servers_.back()->Bind());
      }
    // UPnP discovery is turned off, so Step deals only with the list fetch.
    fetcher_.set_discover_upnp(false);
  }
  void TearDown() override {
    SetClockSource(nullptr);
    ResetStunServers();
    for (auto &a : p2pd_ip) a = 0;
    p2pd_ip_count = 0;
    p2pd_available_port_cnt = -1;
    LoadRendezvousPorts();
  }
  peer::FakeStunListServer &Server(int i, int port) { return *servers_[static_cast<size_t>(port * 3 + i)]; }
  // Which server got the request just sent (-1 none). Loopback delivers at once.
  int Asked() {
    for (size_t k = 0; k < servers_.size(); ++k)
      if (servers_[k]->Pump(std::chrono::milliseconds(0)) > 0) return static_cast<int>(k);
    return -1;
  }
  std::vector<std::unique_ptr<peer::FakeStunListServer>> servers_;
  StunListFetcher fetcher_;
};

// The fetcher tries the three servers on the first port, then on the second. Each destination gets
// three requests, each timing out after 1000 ms. The third time-out returns a 1000 ms pause, or
// 10000 ms after destination 5.
TEST_F(StunListFetch, WalksServersThenPortsWithPauses) {
  // Three time-outs per destination; a second apart after each destination, ten seconds after all.
  const int order[6] = {0, 1, 2, 3, 4, 5};
  for (int dest : order) {
    SCOPED_TRACE(dest);
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(fetcher_.Step(0), 0);
      EXPECT_EQ(Asked(), dest);
      nettest::g_now_ms += 1000;
      const int r = fetcher_.Step(0);
      EXPECT_EQ(r, attempt < 2 ? 0 : (dest == 5 ? 10000 : 1000));
    }
    // During the pause Step keeps returning the pause and sends nothing.
    EXPECT_EQ(fetcher_.Step(0), dest == 5 ? 10000 : 1000) << "nothing is sent during the pause";
    EXPECT_EQ(Asked(), -1);
    nettest::g_now_ms += dest == 5 ? 10000 : 1000;
  }
  // After destination 5 and its ten-second pause, the walk starts over at index 0.
  EXPECT_EQ(fetcher_.Step(0), 0);
  EXPECT_EQ(Asked(), 0) << "back to the first server on the first port";
}

// An announced count of 200 with three addresses stores three, and a count of 0 keeps the previous
// list of three. After an answer, Step returns 1000 and schedules the next fetch 600000 ms later.
TEST_F(StunListFetch, AnswersUpdateTheListAndScheduleTheNextFetch) {
  peer::FakeStunListServer &s = Server(0, 0);
  struct Case {
    const char *name;
    uint8_t count;
    int addresses;
    int list_after;
  };
  const Case cases[] = {
      {"count 200 with three", 200, 3, 3},
      {"count 0 keeps the list", 0, 0, 3},
      {"five", 5, 5, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s.knobs().silent = false;
    s.knobs().announced_count = c.count;
    s.knobs().addresses.clear();
    for (int i = 0; i < c.addresses; ++i)
      s.knobs().addresses.push_back(Ip(("127.0.0." + std::to_string(80 + i)).c_str()));
    ASSERT_EQ(fetcher_.Step(0), 0);
    ASSERT_EQ(s.Pump(), 1);
    // Step(500) takes the answer. It returns 1000 and sets next_fetch_ms to now + 600000.
    EXPECT_EQ(fetcher_.Step(500), 1000);
    EXPECT_EQ(fetcher_.next_fetch_ms(), nettest::g_now_ms.load() + 600000);
    EXPECT_EQ(CopyStunServers(nullptr, 0), c.list_after);
    EXPECT_TRUE(StunListFromRendezvous());
    // At 599999 ms nothing may be sent. The extra millisecond makes the next case start exactly
    // when the fetch is due.
    nettest::g_now_ms += 599999;
    EXPECT_GT(fetcher_.Step(0), 0);
    EXPECT_EQ(s.Pump(std::chrono::milliseconds(20)), 0) << "no fetch before ten minutes";
    nettest::g_now_ms += 1;
  }
}

TEST_F(StunListFetch, StrangersAndOtherOpcodesChangeNothing) {
  // A stranger answers in place of the server asked: ignored, the wait times out.
  servers_[0] = std::make_unique<peer::FakeStunListServer>([] {
    peer::StunListKnobs k;
    k.at = peer::Endpoint::Of("127.0.0.51", 27540);
    k.announced_count = 1;
    k.addresses = {Ip("127.0.0.90")};
    k.answer_from = peer::Endpoint::Of("127.0.0.59", 27540);
    return k;
  }());
  ASSERT_TRUE(servers_[0]->Bind());
  ASSERT_EQ(fetcher_.Step(0), 0);
  ASSERT_EQ(servers_[0]->Pump(), 1);
  EXPECT_EQ(fetcher_.Step(300), 0);
  EXPECT_TRUE(fetcher_.waiting());
  EXPECT_EQ(CopyStunServers(nullptr, 0), 0);

  // The server itself answers with opcode 7: a second's pause before the next request.
  servers_[0]->knobs().answer_from.reset();
  servers_[0] = std::make_unique<peer::FakeStunListServer>([] {
    peer::StunListKnobs k;
    k.at = peer::Endpoint::Of("127.0.0.51", 27540);
    k.opcode = 7;
    return k;
  }());
  // Moving the clock 1000 ms lets the first request time out. The next request to server 0 then
  // reaches the replacement fake, which answers with opcode 7.
  nettest::g_now_ms += 1000;
  EXPECT_EQ(fetcher_.Step(0), 0);  // first time-out
  ASSERT_TRUE(servers_[0]->Bind());
  ASSERT_EQ(fetcher_.Step(0), 0);
  ASSERT_EQ(servers_[0]->Pump(), 1);
  // A wrong opcode ends the wait with a 1000 ms pause. During that pause Step sends nothing, and
  // the list is left unchanged.
  EXPECT_EQ(fetcher_.Step(300), 1000);
  EXPECT_EQ(fetcher_.Step(0), 1000);
  EXPECT_EQ(servers_[0]->Pump(std::chrono::milliseconds(20)), 0);
  EXPECT_EQ(CopyStunServers(nullptr, 0), 0);
}

TEST_F(StunListFetch, NoServerAddressPausesFiveSeconds) {
  p2pd_ip[0] = 0;
  // A zero address for server 0 gives a 5000 ms pause and moves on to server 1. After the pause
  // the request goes to index 1.
  EXPECT_EQ(fetcher_.Step(0), 5000);
  EXPECT_EQ(fetcher_.server(), 1);
  nettest::g_now_ms += 5000;
  EXPECT_EQ(fetcher_.Step(0), 0);
  EXPECT_EQ(Asked(), 1);
}

}  // namespace
