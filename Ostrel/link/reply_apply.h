// The GUI thread's half of the receive path: a reply the receive thread handed over is applied
// here to the per-channel connection status, the settings records, the upgrade status and the
// failure reason, and ends the wait that asked for it. Plain functions over the link's state,
// without sockets, so every reply can be tried on its own.
#pragma once

#include <cstdint>
#include <span>

namespace ostrel::link {

// Applies one datagram from the engine. False when it was dropped (frame check, a TLV crossing
// its end) or is not of a type the link applies (play, playback, settings, upgrade, motor and
// RS-485 notices, the connection notices).
bool ApplyReply(std::span<const uint8_t> datagram);

}  // namespace ostrel::link
