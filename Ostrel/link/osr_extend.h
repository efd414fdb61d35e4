// The link's second set of socket operations, offered for a reopen of every socket and not
// called by the viewer yet. Each change runs on the receive thread, like every other change of
// the link's sockets, and binds 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <future>

namespace ostrel::link {

// Legacy ports of the reopen: the single media socket that feeds channel 0, and the first of
// the seven per-channel media ports.
inline constexpr uint16_t kLegacyMediaPort = 1234;
inline constexpr uint16_t kFixedMediaPortBase = 11235;

// As open_udp_server_socket, with its failures on the console.
int open_udp_server_socket1(uint16_t port);

// Closes the viewer socket, the legacy media socket and the media sockets of channels 0-3.
// False when the link does not run.
bool closeWSQcSockets();

// Closes the link's sockets and opens them again: the viewer socket on the viewer port, the
// legacy media socket on 1234, channels 0-6 on 11235-11241. The result, once the receive thread
// has done it: 0; -1 when the viewer socket, -2 when the legacy socket cannot be opened; -3 when
// the link does not run.
std::future<int> reInitAP2SvWSQc_fd();

// The copy of data to a collector over TCP is not built (an unauthenticated channel out of the
// machine); this has nothing to close.
void CloseSendOutData();

// Only logs the pair.
void AddModelIDForCamID2List(const char *camID, int modelID);

// Seconds since 1970 of a local date and time taken without daylight saving; -1 for a year
// below 1070.
int64_t maketime_s(int year, int month, int day, int hour, int minute, int second);

}  // namespace ostrel::link
