// Checks that every byte of an engine datagram that the protocol does not name is 0, so no stale
// buffer contents reach a camera or a server. The table below is the peers' own reading of which
// bytes each engine request carries.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "peer_net.h"

namespace peer {

// A plain (unscrambled) camera datagram from the engine. nullopt when every unnamed byte is 0;
// otherwise a description of the first one that is not. Opcodes without a row are not judged
// (nullopt), and the last two bytes, which belong to the scrambler, are never judged.
std::optional<std::string> UnnamedByteProblem(std::span<const uint8_t> plain);

// The same for a robust ACK or NACK (32 bytes behind the marker, as they came).
std::optional<std::string> RobustUnnamedByteProblem(std::span<const uint8_t> raw);

// Whether UnnamedByteProblem has a row for the opcode.
bool UnnamedBytesKnown(uint8_t op);

// Checks a whole log: each camera datagram (plain filled) and each robust acknowledgement. Returns
// the first problem, prefixed with the datagram's index and source.
std::optional<std::string> FirstUnnamedByteProblem(std::span<const Received> log);

// How many camera datagrams (plain filled) in the log carry the opcode.
size_t CountOp(std::span<const Received> log, uint8_t op);

}  // namespace peer
