// The test peers' own message digest (RFC 1321), written from the RFC and nothing else, so that a
// fake camera checks the engine's login digest with code the engine does not share.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace peer {

using Digest16 = std::array<uint8_t, 16>;

Digest16 Md5(std::span<const uint8_t> message);

// What a camera expects in a login: the digest of the password's characters followed by the
// 16-byte challenge it handed out.
Digest16 LoginDigest(std::string_view password, const std::array<uint8_t, 16> &challenge);

}  // namespace peer
