// What the engine keeps for the whole process, as a test sees it: the hook and reply tables its
// stages are joined by, the settings it runs with, the globals its stages read while no engine
// runs, the environment, and the interfaces of the test's network namespace.
//
// A suite runs its tests in one process, shuffled, so a test that leaves any of this changed
// decides how a later one behaves. Two things keep that from happening:
//  - a fixture that changes it holds an engine_state::Kept, which puts the tables, settings,
//    globals and environment back as they were before the test (after the fixture's TearDown,
//    which has stopped the engine), and resets the test seams that have no reader to their
//    process-start values;
//  - every program that includes this header compares, after each test, the state with the one the
//    test began with, and fails that test, naming what it left changed, instead of a later test
//    failing for it.
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "base/config.h"
#include "base/log.h"
#include "camera/channel_open.h"
#include "camera/p2p_msg.h"
#include "core/P2Pc.h"
#include "core/frame_buffer.h"
#include "core/retransmit.h"
#include "core/sock_table.h"
#include "jobs/settings_jobs.h"
#include "jobs/viewer_jobs.h"
#include "local/osr_reply.h"
#include "local/road_replies.h"
#include "lookup/lan_search.h"
#include "lookup/online_status.h"
#include "lookup/rendezvous.h"
#include "traversal/UPnPc/upnp_gw.h"
#include "traversal/net_watch.h"
#include "traversal/nic_info.h"
#include "traversal/rendezvous_servers.h"
#include "traversal/upnp_call.h"
#include "traversal/wan_port.h"
#include "tunnel/tunnel.h"
#include "tunnel/tunnel_handling.h"

extern char **environ;

namespace engine_state {

// One piece of the state: its name, its bytes when taken (for the comparison) and how to put that
// value back (empty for what can only be compared).
struct Piece {
  const char *name;
  std::string bytes;
  std::function<void()> put;
};

class Snapshot {
 public:
  static Snapshot Take() {
    Snapshot s;
    // The tables, each put back through its own setter.
    s.Table("the camera handler's answer owners", P2PMsgOwnerHooks(), [](const P2PMsgOwners &v) { P2PMsgOwnerHooks() = v; });
    s.Table("the lookup's continuations", GetLookupJobHooks(), SetLookupJobHooks);
    s.Table("the channel opening's hooks", GetChannelOpenHooks(), SetChannelOpenHooks);
    s.Table("the resend scan's hooks", GetRetransmitHooks(), SetRetransmitHooks);
    s.Table("the socket table's hooks", GetSockTableHooks(), SetSockTableHooks);
    s.Table("the tunnel's owners", TunnelOwnerHooks(), [](const TunnelOwners &v) { TunnelOwnerHooks() = v; });
    s.Table("the main loop's handlers", Handlers(), [](const EngineHandlers &v) { Handlers() = v; });
    s.Table("the job path's camera calls", CameraCalls(), [](const CameraCallTable &v) { CameraCalls() = v; });
    s.Table("the play road's replies", RoadReplies(), [](const RoadReplyTable &v) { RoadReplies() = v; });
    s.Table("the lookup's replies", LookupReplies(), [](const LookupReplyTable &v) { LookupReplies() = v; });
    s.Table("the online check's tunnel", GetOnlineTunnelOps(), SetOnlineTunnelOps);
    s.Table("the settings jobs' seams", SettingsJobTestSeams(), [](const SettingsJobSeams &v) { SettingsJobTestSeams() = v; });
    s.Table("the online check's seams", OnlineCheckTestSeams(), [](const OnlineCheckSeams &v) { OnlineCheckTestSeams() = v; });
    s.Table("the robust buffer's send hook", RobustSendHook, [](RobustSendFn v) { RobustSendHook = v; });
    s.Table("the robust buffer's playback hook", RobustPlaybackForwardHook,
            [](PlaybackForwardFn v) { RobustPlaybackForwardHook = v; });
    s.TakeSettings();
    // The globals read outside a running engine (Run sets them all again when it starts).
    s.Atomic("debugLevel", debugLevel);
    s.Atomic("debugFilter", debugFilter);
    s.Atomic("goDie", goDie);
    s.Atomic("my_wan_ip", my_wan_ip);
    s.Atomic("my_wan_portM", my_wan_portM);
    s.Atomic("my_wan_portC", my_wan_portC);
    s.Atomic("my_local_ip", my_local_ip);
    s.Atomic("my_last_local_ip", my_last_local_ip);
    s.Atomic("my_broadcast_ip", my_broadcast_ip);
    s.Atomic("nic_count", nic_count);
    s.Atomic("g_nat_type", g_nat_type);
    s.Atomic("prev_nat_type", prev_nat_type);
    s.Atomic("osr_nat_type", osr_nat_type);
    s.Atomic("cam_nat_type", cam_nat_type);
    s.Atomic("behind_more_than_1_router", behind_more_than_1_router);
    s.Atomic("nat_pmp_available", nat_pmp_available);
    s.Atomic("upnp_gw_available", upnp_gw_available);
    s.Atomic("upnp_call_fail_conut", upnp_call_fail_conut);
    s.Atomic("initializing_upnp", initializing_upnp);
    s.Atomic("checking_nic", checking_nic);
    s.Atomic("auto_searching", auto_searching);
    s.Atomic("LocateCamIDThread_busy", LocateCamIDThread_busy);
    s.Atomic("g_playbackmode", g_playbackmode);
    s.Atomic("g_pause_robust_buffering", g_pause_robust_buffering);
    s.Atomic("udpConnection2P2PdOk", udpConnection2P2PdOk);
    s.Atomic("dead_p2pds", dead_p2pds);
    s.Atomic("TUNNEL_THREAD_LISTEN_PORT", TUNNEL_THREAD_LISTEN_PORT);
    s.Table("UsingPlayMobileOp", UsingPlayMobileOp, [](uint8_t v) { UsingPlayMobileOp = v; });
    s.Table("PlayMobileSupported", PlayMobileSupported, [](uint8_t v) { PlayMobileSupported = v; });
    s.TakeNicTable();
    s.TakeEnvironment();
    s.TakeInterfaces();
    return s;
  }

  // Puts every piece back.
  void Put() const {
    for (const Piece &p : pieces_)
      if (p.put) p.put();
  }

  // The names of the pieces that differ from `earlier`'s.
  std::vector<std::string> ChangedSince(const Snapshot &earlier) const {
    std::vector<std::string> changed;
    for (size_t i = 0; i < pieces_.size() && i < earlier.pieces_.size(); ++i)
      if (pieces_[i].bytes != earlier.pieces_[i].bytes) changed.push_back(pieces_[i].name);
    return changed;
  }

 private:
  template <typename T, typename PutFn>
  void Table(const char *name, const T &value, PutFn put) {
    static_assert(std::is_trivially_copyable_v<T>, "compared byte for byte");
    pieces_.push_back({name, std::string(reinterpret_cast<const char *>(&value), sizeof value), [value, put] { put(value); }});
  }
  template <typename T>
  void Atomic(const char *name, std::atomic<T> &a) {
    const T value = a.load();
    pieces_.push_back({name, std::string(reinterpret_cast<const char *>(&value), sizeof value), [&a, value] { a.store(value); }});
  }
  void TakeSettings() {
    const Settings settings = CurrentSettings();
    std::string bytes;
    for (size_t i = 0; i < kSettingDefCount; ++i)
      bytes += std::string(kSettingDefs[i].key) + "=" + settings.text(kSettingDefs[i].key) + "\n";
    pieces_.push_back({"the settings", bytes, [settings] { SetCurrentSettings(settings); }});
  }
  // Field by field: a table entry copied whole may carry other padding bytes.
  void TakeNicTable() {
    NIC_INFO_T table[kMaxNicCount];
    std::memcpy(table, nic_info, sizeof table);
    std::string bytes;
    for (const NIC_INFO_T &n : table) {
      for (uint32_t v : {n.ip_addr, n.broadcast_addr, n.netmask, n.subnet, n.gateway})
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
      bytes.append(n.gateway_str, strnlen(n.gateway_str, sizeof n.gateway_str)).push_back('\0');
      bytes.append(reinterpret_cast<const char *>(&n.search_slot), sizeof n.search_slot);
    }
    std::vector<NIC_INFO_T> kept(table, table + kMaxNicCount);
    pieces_.push_back({"the interface table (nic_info)", bytes, [kept] {
                         std::lock_guard<std::mutex> lock(NicTableMutex());
                         std::memcpy(nic_info, kept.data(), sizeof nic_info);
                       }});
  }
  static std::vector<std::string> EnvironmentVariables() {
    std::vector<std::string> vars;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) vars.emplace_back(*e);
    std::sort(vars.begin(), vars.end());
    return vars;
  }
  static std::string EnvironmentText() {
    std::string bytes;
    for (const std::string &v : EnvironmentVariables()) bytes += v + '\n';
    return bytes;
  }
  // Put back only when changed: a setenv invalidates what getenv handed out before.
  void TakeEnvironment() {
    const std::vector<std::string> vars = EnvironmentVariables();
    const std::string bytes = EnvironmentText();
    pieces_.push_back({"the environment", bytes, [vars, bytes] {
                         if (EnvironmentText() == bytes) return;
                         std::vector<std::string> names;
                         for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
                           const std::string v = *e;
                           names.push_back(v.substr(0, v.find('=')));
                         }
                         for (const std::string &n : names) unsetenv(n.c_str());
                         for (const std::string &v : vars) {
                           const size_t eq = v.find('=');
                           setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
                         }
                       }});
  }
  // Compared only: a test removes the interfaces it made (deleting a veth's far namespace removes
  // the pair only later, from a kernel worker).
  void TakeInterfaces() {
    std::vector<std::string> names;
    if (struct if_nameindex *list = if_nameindex()) {
      for (struct if_nameindex *i = list; i->if_index != 0; ++i) names.emplace_back(i->if_name);
      if_freenameindex(list);
    }
    std::sort(names.begin(), names.end());
    std::string bytes;
    for (const std::string &n : names) bytes += n + '\n';
    pieces_.push_back({"the namespace's network interfaces", bytes, {}});
  }

  std::vector<Piece> pieces_;
};

// Held by a fixture that changes the engine's process-wide state (declare it first, so it is made
// before SetUp and put back after TearDown).
class Kept {
 public:
  Kept() : saved_(Snapshot::Take()) {}
  ~Kept() {
    saved_.Put();
    // Seams only tests set, which nothing can read back: their process-start values.
    SetClockSource(nullptr);
    SetLogSink(nullptr);
    SetInternetProbe(nullptr);
    ResetNicSources();
    SetUpnpGatewayOps({});
  }
  Kept(const Kept &) = delete;
  Kept &operator=(const Kept &) = delete;

 private:
  Snapshot saved_;
};

// Fails a test that ends with the engine's process-wide state other than it began.
class LeftoverCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { before_ = Snapshot::Take(); }
  void OnTestEnd(const ::testing::TestInfo &) override {
    for (const std::string &what : Snapshot::Take().ChangedSince(before_))
      ADD_FAILURE() << "the test left " << what << " changed; its fixture must put it back (engine_state::Kept)";
  }
  Snapshot before_;
};

inline bool WatchEveryTest() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverCheck);
  return true;
}
// Once per program that includes this header.
inline const bool kWatched = WatchEveryTest();

}  // namespace engine_state
