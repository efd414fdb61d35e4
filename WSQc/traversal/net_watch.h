// Keeping the engine's view of its network current: the interface watch (re-reads the host's
// interfaces every 30 s and lets the local-address choice run again), the Internet check asked by
// the viewer, and the STUN-list thread (rendezvous servers and UPnP at start, then the STUN server
// list from a rendezvous server every ten minutes). Also where the router-mapping, STUN and
// network-watch services hook themselves into the engine when it starts.
#pragma once

#include <atomic>
#include <cstdint>

#include "traversal/nic_info.h"

// ---- Service plumbing ---------------------------------------------------------------------------

// Engine start: resets the state of STUN, UPnP, NAT-PMP and the watch, and installs their entry
// points into the channel opening, the interface choice and the slot table's window close. The
// entries in the stages above (the job path's window close, the camera-close mapping delete) are
// handed over by the main loop's service table (loop/main_loop.cpp).
void InstallNetworkServices();
// Engine stop (goDie already set): wakes every service thread at once and joins the Internet check.
void StopNetworkServices();
// Sleeps up to ms; returns false at once when the engine is stopping.
bool WatchSleep(int ms);
// Becomes readable when the engine is stopping; service threads poll it beside their sockets.
int WatchWakeFd();

// ---- Interface refresh --------------------------------------------------------------------------

// Set while a refresh runs; a second one is refused.
extern std::atomic<uint8_t> checking_nic;

// One refresh: lists the interfaces and gateways, drops the gone ones (freeing their LAN-search
// slots), appends the new ones while there is room, lets FindBestIP choose again, and probes the
// rendezvous servers when none is known to answer. The number of interfaces listed; -1 when a
// refresh is already running or the listing failed (the table is then emptied).
int CheckNewNIC();
// Drops from nic_info every entry whose address is not in fresh[0..count) (its LAN-search slot is
// freed), lets a kept entry without gateway take the fresh one's, and packs the kept entries at the
// front in their order. Returns how many remain.
int CleanOldInterface(const NIC_INFO_T *fresh, int count);
// One step of the watch at the engine clock: refreshes when due. Returns the sleep before the next
// step (1,000 ms, or 5,000 ms after a refresh that found nothing). *next_ms is the next refresh.
int InterfaceWatchStep(uint64_t *next_ms);
// The watch thread, until goDie.
void CheckNewNICThread();

// ---- Internet check -----------------------------------------------------------------------------

// The viewer's port of the last check (host order).
extern std::atomic<uint16_t> CheckInternetPort;
// The request's handling on the main thread, which never waits: port 0 prints a line and does
// nothing; during a running check the port is kept and a check for it runs right after.
void RequestInternetCheck(uint16_t port);
// Sends the one-byte answer "1" from the engine's reply socket to 127.0.0.1:CheckInternetPort.
// 0, or -1 when the send failed.
int notifyInternetAvailable();
// True while a check (or one waiting behind it) runs.
bool InternetCheckRunning();
// How a check asks the servers (tests replace it): 0 when this host's public address was learned.
using InternetProbe = int (*)(uint16_t local_port);
void SetInternetProbe(InternetProbe probe);

// ---- STUN-list thread ---------------------------------------------------------------------------

// Fetches the STUN server list from the rendezvous servers, walking servers and ports as they fail.
// Driven by steps so the long pauses run on the engine clock.
class StunListFetcher {
 public:
  StunListFetcher();
  ~StunListFetcher();
  StunListFetcher(const StunListFetcher &) = delete;
  StunListFetcher &operator=(const StunListFetcher &) = delete;

  // Opens the fetch socket; false (logged) when it cannot be bound, to be tried again later.
  bool Open();
  // One step at the engine clock. Waits at most `wait_ms` for an answer (0: looks only). Returns
  // the time in ms the fetcher wants to be left alone (0: step again at once).
  int Step(int wait_ms);

  int server() const { return server_; }
  int port_index() const { return port_; }
  uint64_t next_fetch_ms() const { return next_fetch_ms_; }
  uint64_t resume_ms() const { return resume_ms_; }
  bool waiting() const { return waiting_; }
  int local_port() const;
  // Whether a successful fetch runs a UPnP discovery when no gateway is known (tests turn it off).
  void set_discover_upnp(bool on) { discover_upnp_ = on; }

 private:
  bool ChooseDestination(uint32_t *ip, uint16_t *port);
  void Advance(uint64_t now);
  int OnAnswer(const uint8_t *plain, int len, uint64_t now);

  int fd_ = -1;
  uint8_t seq_ = 0;
  int server_ = 0;
  int port_ = 0;
  int timeouts_ = 0;
  bool waiting_ = false;
  bool discover_upnp_ = true;
  uint64_t deadline_ms_ = 0;
  uint64_t resume_ms_ = 0;
  uint64_t next_fetch_ms_ = 0;
  uint32_t asked_ip_ = 0;
  uint16_t asked_port_ = 0;
};

// The STUN-list thread: resolves and probes the rendezvous servers, runs a UPnP discovery, then
// steps a fetcher until goDie.
void GetStunSrvIpAddrThread();

// ---- Relearning after an address or gateway change ----------------------------------------------

// The NAT type, the UPnP gateway (at most once a minute while one is known) and NAT-PMP, learned
// again for the published address and gateway.
void RelearnSurroundings();
