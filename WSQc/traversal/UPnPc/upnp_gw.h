// The gateway side of router port mapping over UPnP: discovery and choice of the Internet gateway
// device and the SOAP actions on it, through the miniupnpc library. Called by the UPnP request
// server thread for the engine's requests and directly by the discovery of the network-watch code.
//
// Sharing: the device list and the chosen gateway live behind one mutex, held for the whole of each
// gateway operation, so a discovery on one thread never frees what an add on another is using.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// When the last discovery ran (engine seconds) and whether one is under way.
extern std::atomic<uint32_t> upnp_gw_last_check_time;
extern std::atomic<uint8_t> initializing_upnp;

// Discovers the gateway: SSDP searches for the gateway device, then the WANIPConnection and
// WANPPPConnection services; with a gateway text given, only devices whose LOCATION names that
// host are kept, and the first type that leaves one ends the search. 1 when a device was chosen
// (behind_more_than_1_router updated from its external address when my_wan_ip is known), else 0.
int upnp_gw_init(const char *gateway);
// 1 added, 0 refused or no gateway. Lease 0; the internal client is the engine's own address.
int upnp_gw_add_port_mapping(int external_port, int internal_port, const char *description, int protocol);
// 1 deleted, 0 failed or no gateway.
int upnp_gw_del_port_mapping(int external_port, int protocol);
// Writes every mapping of the gateway to the standard error stream. 0.
int upnp_gw_list_port_mapping();
// Deletes every mapping whose description equals `description`. 1, or 0 without a gateway.
int upnp_gw_clear_old_mappings(const char *description);
// Engine stop: frees the device list and the chosen gateway.
void upnp_gw_release();
// True when a gateway is chosen (tests and diagnostics).
bool upnp_gw_chosen();

// Runs a discovery unless one is under way, as the network-watch code does: sets
// initializing_upnp around it, stores the result in upnp_gw_available and the time in
// upnp_gw_last_check_time. Returns the result, or -1 when another discovery was running.
int RunUpnpDiscovery();

// True when `location` is an http URL whose host is exactly `gateway` (dotted text). Bounded: at
// most `size` bytes of location are read.
bool upnp_location_host_is(const char *location, size_t size, const char *gateway);
