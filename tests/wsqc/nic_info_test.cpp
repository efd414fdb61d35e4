// The interface table and the choice of the local address, over injected interface lists, route
// tables and outgoing-interface probes.
#include "traversal/nic_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/P2Pc.h"
#include "wsqc/ip_text.h"
#include "wsqc/engine_state.h"

namespace {

using nettest::Ip;

std::string Text(uint32_t ip) {
  char buf[kIpTextSize];
  FormatIpv4(ip, buf, sizeof buf);
  return buf;
}

// A table entry as the listing and the route reading would leave it.
NIC_INFO_T Nic(const char *ip, const char *mask, bool broadcast, const char *gw = nullptr) {
  NIC_INFO_T e{};
  e.ip_addr = Ip(ip);
  e.netmask = Ip(mask);
  e.subnet = e.ip_addr & e.netmask;
  if (broadcast) e.broadcast_addr = e.subnet | ~e.netmask;
  if (gw != nullptr) {
    e.gateway = Ip(gw);
    // snprintf always NUL-terminates, cutting the text if gateway_str is too small.
    snprintf(e.gateway_str, sizeof e.gateway_str, "%s", gw);
  }
  return e;
}

NicAddressRecord Addr(const char *name, const char *ip, const char *mask, unsigned flags = IFF_UP | IFF_BROADCAST) {
  NicAddressRecord r;
  r.name = name;
  r.flags = flags;
  r.addr = Ip(ip);
  r.netmask = Ip(mask);
  // A broadcast address is set only when IFF_BROADCAST is among the flags, as for a point-to-point
  // link.
  if (flags & IFF_BROADCAST) r.broadcast = (r.addr & r.netmask) | ~r.netmask;
  return r;
}

// The default flags mark a route as up and via a gateway, which a default route needs in order to
// count.
NicRouteRecord Route(const char *dest, const char *gw, const char *mask, unsigned flags = RTF_UP | RTF_GATEWAY) {
  NicRouteRecord r;
  r.destination = Ip(dest);
  r.gateway = Ip(gw);
  r.mask = Ip(mask);
  r.flags = flags;
  return r;
}

// ---- Address classes --------------------------------------------------------------------------

struct ClassRow {
  const char *ip;
  NicAddressClass cls;
};

TEST(NicAddressClassTest, ClassesByPrefix) {
  const ClassRow rows[] = {
      {"10.0.0.1", NicAddressClass::Private},        {"10.255.255.254", NicAddressClass::Private},
      {"172.16.0.1", NicAddressClass::Private},      {"172.31.255.254", NicAddressClass::Private},
      {"172.15.255.254", NicAddressClass::Public},   {"172.32.0.1", NicAddressClass::Public},
      {"172.49.0.1", NicAddressClass::Public},       {"11.0.0.1", NicAddressClass::Public},
      {"192.168.1.5", NicAddressClass::Private},     {"192.169.0.1", NicAddressClass::Public},
      {"192.167.255.1", NicAddressClass::Public},    {"169.254.3.4", NicAddressClass::LinkLocal},
      {"169.255.0.1", NicAddressClass::Public},      {"169.253.0.1", NicAddressClass::Public},
      {"223.255.255.254", NicAddressClass::Public},  {"224.0.0.1", NicAddressClass::Ignored},
      {"239.255.255.250", NicAddressClass::Ignored}, {"255.255.255.255", NicAddressClass::Ignored},
      {"240.0.0.1", NicAddressClass::Ignored},       {"127.0.0.2", NicAddressClass::Ignored},
      {"0.1.2.3", NicAddressClass::Ignored},         {"1.0.0.1", NicAddressClass::Public},
  };
  for (const ClassRow &row : rows)
    EXPECT_EQ(ClassifyNicAddress(Ip(row.ip)), row.cls) << row.ip;
}

// ---- The choice over a table ------------------------------------------------------------------

struct ChoiceRow {
  const char *name;
  std::vector<NIC_INFO_T> table;
  // A zero outgoing address means no outgoing address. A nonzero one that matches a table entry
  // decides the choice.
  const char *outgoing;  // nullptr: the probe learned nothing
  // The result is 1 for public, 2 for private, 3 for link-local, 0 when the outgoing address
  // matched, and -1 when nothing qualifies. `index` is the chosen entry, or -1.
  int result;
  int index;
};

// A public address beats a private one, which beats a link-local one. Private and public need a
// broadcast address, but link-local does not. Within a class an entry with a gateway wins, and
// otherwise the first one wins.
TEST(ChooseBestNicTest, ChoiceTable) {
  const ChoiceRow rows[] = {
      {"public alone", {Nic("11.0.0.1", "255.0.0.0", true)}, nullptr, 1, 0},
      {"private alone", {Nic("192.168.1.5", "255.255.255.0", true)}, nullptr, 2, 0},
      {"link-local alone", {Nic("169.254.7.8", "255.255.0.0", true)}, nullptr, 3, 0},
      {"link-local needs no broadcast", {Nic("169.254.7.8", "255.255.0.0", false)}, nullptr, 3, 0},
      {"private without broadcast does not count", {Nic("10.0.0.5", "255.0.0.0", false)}, nullptr, -1, -1},
      {"public without broadcast does not count",
       {Nic("11.0.0.1", "255.0.0.0", false), Nic("10.0.0.5", "255.0.0.0", true)}, nullptr, 2, 1},
      {"multicast ignored", {Nic("224.0.0.1", "255.255.255.0", true)}, nullptr, -1, -1},
      {"multicast ignored beside link-local",
       {Nic("224.0.0.1", "255.255.255.0", true), Nic("169.254.1.1", "255.255.0.0", false)}, nullptr, 3, 1},
      {"loopback never chosen", {Nic("127.0.0.2", "255.0.0.0", true)}, nullptr, -1, -1},
      {"gateway preferred among private",
       {Nic("10.0.0.5", "255.0.0.0", true), Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1")}, nullptr, 2, 1},
      {"first with gateway kept",
       {Nic("10.0.0.5", "255.0.0.0", true, "10.0.0.1"), Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1")},
       nullptr, 2, 0},
      {"first kept when neither has a gateway",
       {Nic("10.0.0.5", "255.0.0.0", true), Nic("192.168.1.5", "255.255.255.0", true)}, nullptr, 2, 0},
      {"gateway preferred among public",
       {Nic("11.0.0.1", "255.0.0.0", true), Nic("172.49.0.1", "255.255.0.0", true, "172.49.0.254")}, nullptr, 1, 1},
      {"public wins over private with gateway",
       {Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1"), Nic("11.0.0.1", "255.0.0.0", true)}, nullptr, 1, 1},
      {"172.49 is public",
       {Nic("10.0.0.5", "255.0.0.0", true), Nic("172.49.0.1", "255.255.0.0", true)}, nullptr, 1, 1},
      {"private wins over link-local",
       {Nic("169.254.1.1", "255.255.0.0", true), Nic("172.20.0.1", "255.255.0.0", true)}, nullptr, 2, 1},
      {"outgoing interface wins outright",
       {Nic("11.0.0.1", "255.0.0.0", true), Nic("10.0.0.5", "255.0.0.0", false)}, "10.0.0.5", 0, 1},
      {"outgoing address not listed: by class",
       {Nic("10.0.0.5", "255.0.0.0", true), Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1")}, "10.9.9.9", 2,
       1},
      {"empty entry ends the table",
       {Nic("10.0.0.5", "255.0.0.0", true), NIC_INFO_T{}, Nic("11.0.0.1", "255.0.0.0", true)}, "11.0.0.1", 2, 0},
      {"empty table", {}, nullptr, -1, -1},
  };
  for (const ChoiceRow &row : rows) {
    NIC_INFO_T table[kMaxNicCount] = {};
    std::copy(row.table.begin(), row.table.end(), table);
    int index = -1;
    // Rows without an outgoing address pass 0.
    int result = ChooseBestNic(table, kMaxNicCount, row.outgoing ? Ip(row.outgoing) : 0, &index);
    EXPECT_EQ(result, row.result) << row.name;
    EXPECT_EQ(index, row.index) << row.name;
  }
}

// The choice looks at no more than kMaxNicCount entries, even when the caller passes a larger
// count. Here ten multicast entries yield -1 although entry ten is public and is the outgoing
// address.
TEST(ChooseBestNicTest, NeverReadsPastTenEntries) {
  // An eleventh entry behind a full table (a caller's larger array) is not part of the table.
  NIC_INFO_T table[kMaxNicCount + 1] = {};
  for (int i = 0; i < kMaxNicCount; ++i) table[i] = Nic("224.0.0.1", "255.255.255.0", true);
  table[kMaxNicCount] = Nic("11.0.0.1", "255.0.0.0", true);
  int index = -1;
  EXPECT_EQ(ChooseBestNic(table, kMaxNicCount + 1, Ip("11.0.0.1"), &index), -1);
}

// ---- The listing ------------------------------------------------------------------------------

TEST(BuildNicTableTest, OneEntryPerUpInterface) {
  std::vector<NicAddressRecord> list = {
      Addr("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK),
      Addr("lo", "127.0.0.2", "255.0.0.0", IFF_UP | IFF_LOOPBACK),  // lo is represented by 127.0.0.1
      Addr("eth0", "192.168.1.5", "255.255.255.0"),
      Addr("eth0", "192.168.1.6", "255.255.255.0"),                 // second address: not listed
      Addr("eth0:1", "10.1.0.1", "255.255.0.0"),                    // alias label of eth0
      Addr("eth1", "10.2.0.1", "255.255.0.0", IFF_BROADCAST),       // down
      Addr("eth2", "127.0.0.5", "255.0.0.0"),                       // 127.x elsewhere is listed
      Addr("tun0", "10.8.0.2", "255.255.255.255", IFF_UP | IFF_POINTOPOINT),
  };
  NIC_INFO_T table[kMaxNicCount] = {};
  // Three entries result, in listing order: eth0's first address, eth2 and tun0.
  ASSERT_EQ(BuildNicTable(list, table), 3);

  EXPECT_EQ(table[0].ip_addr, Ip("192.168.1.5"));
  EXPECT_EQ(table[0].netmask, Ip("255.255.255.0"));
  EXPECT_EQ(table[0].subnet, Ip("192.168.1.0"));
  EXPECT_EQ(table[0].broadcast_addr, Ip("192.168.1.255"));
  EXPECT_EQ(table[1].ip_addr, Ip("127.0.0.5"));
  EXPECT_EQ(table[2].ip_addr, Ip("10.8.0.2"));
  EXPECT_EQ(table[2].broadcast_addr, 0u);
  // The slot after the last entry stays zero, and an all-zero entry ends the table for
  // ChooseBestNic.
  EXPECT_EQ(table[3].ip_addr, 0u);
  // Listing sets no gateway, since routes are applied in a separate step.
  for (const NIC_INFO_T &e : table) {
    EXPECT_EQ(e.gateway, 0u);
    EXPECT_STREQ(e.gateway_str, "");
  }
}

TEST(BuildNicTableTest, EleventhInterfaceSkipped) {
  std::vector<NicAddressRecord> list;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    char ip[32];
    snprintf(ip, sizeof ip, "10.9.%d.1", i);
    list.push_back(Addr(("veth" + std::to_string(i)).c_str(), ip, "255.255.255.0"));
  }
  NIC_INFO_T table[kMaxNicCount + 1] = {};
  // This value sits right behind a ten-entry table. It must survive, which proves the listing
  // stops at ten; the tenth entry is 10.9.9.1.
  table[kMaxNicCount].ip_addr = 0xDEADBEEF;  // canary right behind the table
  ASSERT_EQ(BuildNicTable(list, table), kMaxNicCount);
  EXPECT_EQ(table[kMaxNicCount - 1].ip_addr, Ip("10.9.9.1"));
  EXPECT_EQ(table[kMaxNicCount].ip_addr, 0xDEADBEEFu);
}

TEST(BuildNicTableTest, FullTableStillSkipsDuplicates) {
  // With ten interfaces listed, a second address of a listed one is a duplicate, not an eleventh.
  std::vector<NicAddressRecord> list;
  for (int i = 0; i < kMaxNicCount; ++i) {
    char ip[32];
    snprintf(ip, sizeof ip, "10.9.%d.1", i);
    list.push_back(Addr(("veth" + std::to_string(i)).c_str(), ip, "255.255.255.0"));
  }
  // A second address of veth0 after ten entries still counts as a duplicate, so the count stays
  // ten and entry 0 keeps 10.9.0.1.
  list.push_back(Addr("veth0", "10.9.0.2", "255.255.255.0"));
  NIC_INFO_T table[kMaxNicCount] = {};
  EXPECT_EQ(BuildNicTable(list, table), kMaxNicCount);
  EXPECT_EQ(table[0].ip_addr, Ip("10.9.0.1"));
}

// ---- Default routes ---------------------------------------------------------------------------

TEST(ApplyDefaultRoutesTest, GatewayGoesToEverySubnetHoldingIt) {
  NIC_INFO_T table[kMaxNicCount] = {Nic("10.9.1.1", "255.255.255.0", true), Nic("10.9.0.1", "255.255.0.0", true),
                                    Nic("10.9.2.1", "255.255.255.0", true)};
  // Only a route with destination 0, mask 0 and the gateway flag counts as default. A /8 mask or a
  // missing RTF_GATEWAY disqualifies it.
  std::vector<NicRouteRecord> routes = {
      Route("10.9.1.0", "0.0.0.0", "255.255.255.0", RTF_UP),            // connected
      Route("10.20.0.0", "10.9.2.254", "255.255.0.0"),                  // not a default route
      Route("0.0.0.0", "10.9.2.253", "255.0.0.0"),                      // 0.0.0.0/8 is not default
      Route("0.0.0.0", "10.9.2.252", "0.0.0.0", RTF_UP),                // no gateway flag
      Route("0.0.0.0", "10.9.1.254", "0.0.0.0"),
  };
  uint32_t gw = 0;
  EXPECT_EQ(ApplyDefaultRoutes(routes, table, 3, &gw), 0);
  EXPECT_EQ(gw, Ip("10.9.1.254"));
  EXPECT_EQ(table[0].gateway, Ip("10.9.1.254"));
  EXPECT_STREQ(table[0].gateway_str, "10.9.1.254");
  EXPECT_EQ(table[1].gateway, Ip("10.9.1.254"));
  EXPECT_STREQ(table[1].gateway_str, "10.9.1.254");
  EXPECT_EQ(table[2].gateway, 0u);
  EXPECT_STREQ(table[2].gateway_str, "");
}

TEST(ApplyDefaultRoutesTest, SeveralDefaultRoutesAndCountLimit) {
  NIC_INFO_T table[kMaxNicCount] = {Nic("10.9.1.1", "255.255.255.0", true), Nic("10.9.2.1", "255.255.255.0", true)};
  std::vector<NicRouteRecord> routes = {Route("0.0.0.0", "10.9.1.254", "0.0.0.0"),
                                        Route("0.0.0.0", "10.9.2.254", "0.0.0.0")};
  uint32_t gw = 0;
  // Only the first entry is in play: the second keeps no gateway, but *gw is the last route's.
  EXPECT_EQ(ApplyDefaultRoutes(routes, table, 1, &gw), 0);
  EXPECT_EQ(gw, Ip("10.9.2.254"));
  EXPECT_EQ(table[0].gateway, Ip("10.9.1.254"));
  EXPECT_EQ(table[1].gateway, 0u);
}

TEST(ApplyDefaultRoutesTest, NoDefaultRoute) {
  NIC_INFO_T table[kMaxNicCount] = {Nic("10.9.1.1", "255.255.255.0", true)};
  uint32_t gw = 0x01020304;
  // With no default route the result is -1, and neither *gw (still 0x01020304) nor the table is
  // written.
  EXPECT_EQ(ApplyDefaultRoutes({Route("10.9.1.0", "0.0.0.0", "255.255.255.0", RTF_UP)}, table, 1, &gw), -1);
  EXPECT_EQ(gw, 0x01020304u);
  EXPECT_EQ(table[0].gateway, 0u);
  EXPECT_EQ(ApplyDefaultRoutes({}, table, 1, &gw), -1);
}

TEST(ParseProcNetRouteTest, KernelTextAndJunk) {
  const char text[] =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "eth1\tZZZZZZZZ\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"  // not hexadecimal
      "eth1\t00000000\t0101A8C0\n"                                           // cut short
      "eth2\t123456789\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"       // too many digits
      "\n";
  std::vector<NicRouteRecord> routes;
  ASSERT_TRUE(ParseProcNetRoute(text, routes));
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].destination, 0u);
  EXPECT_EQ(routes[0].gateway, Ip("192.168.1.1"));
  EXPECT_EQ(routes[0].flags, unsigned(RTF_UP | RTF_GATEWAY));
  EXPECT_EQ(routes[0].mask, 0u);
  EXPECT_EQ(routes[1].destination, Ip("192.168.1.0"));
  EXPECT_EQ(routes[1].mask, Ip("255.255.255.0"));

  // Empty text and a lone data line are refused. Header-only text succeeds with no routes, and it
  // empties `routes` that held two entries, so the output is replaced, not appended to.
  EXPECT_FALSE(ParseProcNetRoute("", routes));
  EXPECT_FALSE(ParseProcNetRoute("eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n", routes));
  EXPECT_TRUE(ParseProcNetRoute("Iface\tDestination\tGateway", routes));
  EXPECT_TRUE(routes.empty());
}

// ---- The engine operations over injected sources ----------------------------------------------

// Each test starts from a fresh engine: no choice made, NAT type unknown, empty table, the sources
// and hooks a test installs removed afterwards.
class NicEngineTest : public ::testing::Test {
 protected:
  engine_state::Kept kept_;
  void SetUp() override {
    ResetNicSources();
    SetNicChangeHooks({});
    ResetLocalAddress();
    ResetNicTable();
    my_last_local_ip = 0;
    g_nat_type = -1;
    probes = relearns = 0;
    outgoing = 0;
  }
  void TearDown() override {
    ResetNicSources();
    SetNicChangeHooks({});
    ResetLocalAddress();
    ResetNicTable();
    my_last_local_ip = 0;
    g_nat_type = -1;
  }

  // The lambdas copy the vectors, so the sources stay valid after Install returns. listing_ok
  // false makes the address listing report failure.
  void Install(std::vector<NicAddressRecord> addresses, std::vector<NicRouteRecord> routes, bool listing_ok = true) {
    NicSources s;
    s.list_addresses = [addresses, listing_ok](std::vector<NicAddressRecord> &out) {
      out = addresses;
      return listing_ok;
    };
    s.list_routes = [routes](std::vector<NicRouteRecord> &out) {
      out = routes;
      return true;
    };
    s.outgoing_address = [] { return outgoing; };
    SetNicSources(s);
  }

  // The hooks only count calls: probes counts the rendezvous-server probe and relearns counts the
  // relearning.
  void CountHooks() {
    NicChangeHooks hooks;
    hooks.probe_rendezvous_servers = [] { ++probes; };
    hooks.relearn_surroundings = [] { ++relearns; };
    SetNicChangeHooks(hooks);
  }

  // These are static so that captureless lambdas can reach them. outgoing is read at each probe,
  // so a test can set it before or after Install.
  static inline int probes = 0;
  static inline int relearns = 0;
  static inline uint32_t outgoing = 0;
};

TEST_F(NicEngineTest, ListingIntoTheEngineTableSetsCountAndGateways) {
  Install({Addr("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK), Addr("eth0", "10.9.1.1", "255.255.255.0"),
           Addr("eth1", "10.9.0.1", "255.255.0.0"), Addr("eth2", "10.9.2.1", "255.255.255.0")},
          {Route("0.0.0.0", "10.9.1.254", "0.0.0.0")});
  // Listing into nic_info sets nic_count. The loopback is dropped, leaving three entries.
  ASSERT_EQ(GetDefaultGw(nic_info), 3);
  EXPECT_EQ(nic_count.load(), 3);
  uint32_t gw = 0;
  EXPECT_EQ(getDefaultGateway(&gw, nic_info, nic_count), 0);
  EXPECT_EQ(gw, Ip("10.9.1.254"));

  NIC_INFO_T copy[kMaxNicCount];
  ASSERT_EQ(CopyNicTable(copy, kMaxNicCount), 3);
  EXPECT_STREQ(copy[0].gateway_str, "10.9.1.254");
  EXPECT_STREQ(copy[1].gateway_str, "10.9.1.254");
  EXPECT_STREQ(copy[2].gateway_str, "");
  NIC_INFO_T two[2];
  EXPECT_EQ(CopyNicTable(two, 2), 2);
  EXPECT_EQ(two[1].ip_addr, Ip("10.9.0.1"));

  EXPECT_EQ(LookUpSameSubnetLocalIP(Ip("10.9.1.77")), Ip("10.9.1.1"));
  EXPECT_EQ(LookUpSameSubnetLocalIP(Ip("10.9.3.77")), Ip("10.9.0.1"));  // only the /16 holds it
  EXPECT_EQ(LookUpSameSubnetLocalIP(Ip("10.10.0.1")), 0u);
}

TEST_F(NicEngineTest, ListingIntoAnotherTableLeavesCountAlone) {
  Install({Addr("eth0", "10.9.1.1", "255.255.255.0")}, {});
  NIC_INFO_T scratch[kMaxNicCount] = {};
  // Listing into any array other than nic_info leaves nic_count alone.
  EXPECT_EQ(GetDefaultGw(scratch), 1);
  EXPECT_EQ(nic_count.load(), 0);
  uint32_t gw = 0;
  EXPECT_EQ(getDefaultGateway(&gw, scratch, 1), -1);
  EXPECT_EQ(scratch[0].gateway, 0u);
}

TEST_F(NicEngineTest, ListingFailureLeavesTableAsPrepared) {
  Install({Addr("eth0", "10.9.1.1", "255.255.255.0")}, {}, /*listing_ok=*/false);
  NIC_INFO_T scratch[kMaxNicCount] = {};
  scratch[0].ip_addr = Ip("10.9.9.9");
  // A failed listing returns -1 and leaves the table as it was. GetLocalIPAddress reports the same
  // failure as -2.
  EXPECT_EQ(GetDefaultGw(scratch), -1);
  EXPECT_EQ(scratch[0].ip_addr, Ip("10.9.9.9"));
  EXPECT_EQ(GetLocalIPAddress(scratch, "eth0", 0), -2);
}

TEST_F(NicEngineTest, FirstChoicePublishesAndRelearnsWithoutServerProbe) {
  CountHooks();
  NIC_INFO_T table[kMaxNicCount] = {Nic("10.0.0.5", "255.0.0.0", true),
                                    Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1")};
  // The first choice publishes the address, broadcast and gateway and triggers one relearning. No
  // server probe runs, because there was no earlier address, and the NAT type stays unknown.
  EXPECT_EQ(FindBestIP(table, true), 2);
  EXPECT_EQ(my_local_ip.load(), Ip("192.168.1.5"));
  EXPECT_EQ(ret_local_ip(), Ip("192.168.1.5"));
  EXPECT_EQ(my_last_local_ip.load(), Ip("192.168.1.5"));
  EXPECT_EQ(MyLocalIpStr(), "192.168.1.5");
  EXPECT_EQ(my_broadcast_ip.load(), Ip("192.168.1.255"));
  EXPECT_EQ(MyDefaultGwStr(), "192.168.1.1");
  EXPECT_EQ(g_nat_type.load(), -1);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(relearns, 1);
}

TEST_F(NicEngineTest, OutgoingInterfaceFromTheProbeWins) {
  NIC_INFO_T table[kMaxNicCount] = {Nic("11.0.0.1", "255.0.0.0", true), Nic("10.9.1.1", "255.255.255.0", true)};
  outgoing = Ip("10.9.1.1");
  Install({}, {});
  EXPECT_EQ(FindBestIP(table, true), 0);
  EXPECT_EQ(my_local_ip.load(), Ip("10.9.1.1"));
  EXPECT_EQ(my_broadcast_ip.load(), Ip("10.9.1.255"));
}

TEST_F(NicEngineTest, NothingChangedLearnsNothing) {
  CountHooks();
  NIC_INFO_T table[kMaxNicCount] = {Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1")};
  ASSERT_EQ(FindBestIP(table, true), 2);
  g_nat_type = 3;  // learned by the relearning
  relearns = 0;
  // The same address and gateway trigger no hook and keep the learned NAT type.
  EXPECT_EQ(FindBestIP(table, true), 2);
  EXPECT_EQ(g_nat_type.load(), 3);
  EXPECT_EQ(relearns, 0);
  EXPECT_EQ(probes, 0);
}

TEST_F(NicEngineTest, GatewayChangeRelearnsOnlyOnRecheck) {
  CountHooks();
  NIC_INFO_T table[kMaxNicCount] = {Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1")};
  ASSERT_EQ(FindBestIP(table, true), 2);
  g_nat_type = 3;
  relearns = 0;

  table[0] = Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.2");
  // With recheck false a new gateway is published but nothing is relearned. The next call, with
  // recheck true, relearns once.
  EXPECT_EQ(FindBestIP(table, false), 2);
  EXPECT_EQ(relearns, 0);
  EXPECT_EQ(MyDefaultGwStr(), "192.168.1.2");

  table[0] = Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.3");
  EXPECT_EQ(FindBestIP(table, true), 2);
  EXPECT_EQ(relearns, 1);
  EXPECT_EQ(g_nat_type.load(), 3);  // same address: the NAT type is not forgotten
  EXPECT_EQ(probes, 0);
}

TEST_F(NicEngineTest, AddressChangeForgetsNatTypeAndProbesServers) {
  CountHooks();
  NIC_INFO_T table[kMaxNicCount] = {Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1")};
  ASSERT_EQ(FindBestIP(table, true), 2);
  g_nat_type = 3;
  relearns = 0;

  table[0] = Nic("192.168.1.6", "255.255.255.0", true, "192.168.1.1");
  // A new local address resets the NAT type to -1 and triggers one server probe and one
  // relearning, and my_last_local_ip follows it.
  EXPECT_EQ(FindBestIP(table, true), 2);
  EXPECT_EQ(g_nat_type.load(), -1);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(relearns, 1);
  EXPECT_EQ(my_last_local_ip.load(), Ip("192.168.1.6"));
}

TEST_F(NicEngineTest, RestartOntoTheSameAddressDoesNotProbeServers) {
  CountHooks();
  NIC_INFO_T table[kMaxNicCount] = {Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1")};
  ASSERT_EQ(FindBestIP(table, true), 2);
  // ResetLocalAddress keeps my_last_local_ip. Choosing the same address again relearns but does
  // not probe servers, so relearns counts both choices.
  ResetLocalAddress();  // engine restart: the previous choice is remembered
  g_nat_type = -1;
  EXPECT_EQ(FindBestIP(table, true), 2);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(relearns, 2);
}

TEST_F(NicEngineTest, EmptyTableChangesNothing) {
  CountHooks();
  NIC_INFO_T table[kMaxNicCount] = {Nic("192.168.1.5", "255.255.255.0", true, "192.168.1.1")};
  ASSERT_EQ(FindBestIP(table, true), 2);
  g_nat_type = 3;
  relearns = 0;
  NIC_INFO_T empty[kMaxNicCount] = {};
  // A table with no usable entry returns -1 and leaves the address, the gateway, the NAT type and
  // the hooks untouched.
  EXPECT_EQ(FindBestIP(empty, true), -1);
  NIC_INFO_T only_multicast[kMaxNicCount] = {Nic("224.0.0.1", "255.255.255.0", true)};
  EXPECT_EQ(FindBestIP(only_multicast, true), -1);
  EXPECT_EQ(my_local_ip.load(), Ip("192.168.1.5"));
  EXPECT_EQ(MyDefaultGwStr(), "192.168.1.1");
  EXPECT_EQ(g_nat_type.load(), 3);
  EXPECT_EQ(relearns, 0);
}

TEST_F(NicEngineTest, ChoiceOverTheEngineTable) {
  Install({Addr("eth0", "10.0.0.5", "255.0.0.0"), Addr("eth1", "192.168.1.5", "255.255.255.0"),
           Addr("eth2", "169.254.1.1", "255.255.0.0")},
          {Route("0.0.0.0", "192.168.1.1", "0.0.0.0")});
  ASSERT_EQ(GetDefaultGw(nic_info), 3);
  uint32_t gw = 0;
  ASSERT_EQ(getDefaultGateway(&gw, nic_info, nic_count), 0);
  EXPECT_EQ(FindBestIP(nic_info, true), 2);
  EXPECT_EQ(MyLocalIpStr(), "192.168.1.5");
  EXPECT_EQ(MyDefaultGwStr(), "192.168.1.1");
}

TEST_F(NicEngineTest, SecondListingNamesTheGatewayInterface) {
  Install({Addr("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK), Addr("eth0", "10.9.1.1", "255.255.255.0"),
           Addr("eth0", "10.9.1.2", "255.255.255.0"), Addr("eth1", "10.9.2.1", "255.255.255.0", IFF_BROADCAST)},
          {});
  NIC_INFO_T table[kMaxNicCount] = {};
  // Unlike BuildNicTable, this listing keeps eth1, which is down. It puts the given gateway only
  // on the entry named eth1 and skips the duplicate address and the loopback.
  ASSERT_EQ(GetLocalIPAddress(table, "eth1", Ip("10.9.2.254")), 2);
  EXPECT_EQ(table[0].ip_addr, Ip("10.9.1.1"));
  EXPECT_EQ(table[0].gateway, 0u);
  EXPECT_EQ(table[1].ip_addr, Ip("10.9.2.1"));
  EXPECT_EQ(table[1].gateway, Ip("10.9.2.254"));
  EXPECT_STREQ(table[1].gateway_str, "10.9.2.254");
  EXPECT_EQ(nic_count.load(), 0);  // not the engine's table

  ASSERT_EQ(GetLocalIPAddress(nic_info, "eth0", Ip("10.9.1.254")), 2);
  // Writing into nic_info updates nic_count as well.
  EXPECT_EQ(nic_count.load(), 2);
}

// ---- Small lookups ----------------------------------------------------------------------------

TEST(MaxOfAllPortsTest, Table) {
  const uint16_t ports[] = {5000, 65535, 7, 40000};
  // A count of zero or below gives 0. Otherwise the result is the largest of the first `count`
  // ports, so {7, 40000} gives 40000.
  EXPECT_EQ(max_of_all_ports(0, ports), 0);
  EXPECT_EQ(max_of_all_ports(-3, ports), 0);
  EXPECT_EQ(max_of_all_ports(1, ports), 5000);
  EXPECT_EQ(max_of_all_ports(4, ports), 65535);
  EXPECT_EQ(max_of_all_ports(2, ports + 2), 40000);
}

TEST(FormatIpv4Test, TextAndTruncation) {
  EXPECT_EQ(Text(Ip("255.255.255.255")), "255.255.255.255");
  EXPECT_EQ(Text(0), "0.0.0.0");
  char small[6];
  // The text is cut to fit the buffer with its terminator, so 6 bytes hold "192.1".
  FormatIpv4(Ip("192.168.100.200"), small, sizeof small);
  EXPECT_STREQ(small, "192.1");
}

// The probe runs in the test's own namespace: only loopback is up, so loopback answers for itself
// and every other destination has no route.
TEST(ProbeOutgoingAddressTest, ConnectsWithoutSending) {
  EXPECT_EQ(ProbeOutgoingAddressTo("127.0.0.1"), Ip("127.0.0.1"));
  EXPECT_EQ(ProbeOutgoingAddressTo("127.0.0.1:53"), Ip("127.0.0.1"));
  EXPECT_EQ(ProbeOutgoingAddressTo("10.9.0.1"), 0u);
  const char *bad[] = {"", "not-an-address", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", "0.0.0.0",
                       "127.0.0.1:9x", "1.2.3"};
  for (const char *text : bad) EXPECT_EQ(ProbeOutgoingAddressTo(text), 0u) << text;
}

}  // namespace
