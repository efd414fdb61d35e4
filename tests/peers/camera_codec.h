// The fake camera's own codec for the camera datagram: preamble and common header, the key-driven
// scrambling with its closing checksum, and the camera ID forms. Written apart from the engine's
// codec so that each side checks the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

constexpr uint8_t kSenderEngine = 0x88;
constexpr uint8_t kSenderCamera = 0x77;

// 8-bit sum of every byte but the last.
uint8_t Checksum(std::span<const uint8_t> datagram);
bool ChecksumOk(std::span<const uint8_t> datagram);

// Scrambles in place: bytes 1..n-2 (the last two cleared first) shift right as one big-endian bit
// string by the key's shift, everything after the key is XORed with it, the last byte becomes the
// checksum. False (nothing changed) when shorter than 4 bytes.
bool Scramble(std::span<uint8_t> datagram);
// Undoes Scramble. False (nothing changed) when shorter than 4 bytes or the checksum is wrong.
// Afterwards bytes 0..n-3 are the sender's and the last two bytes are 0.
bool Unscramble(std::span<uint8_t> datagram);

// "DDDDDDDDD", each group 001..256 -> group - 1 per byte; nullopt for anything else.
std::optional<std::array<uint8_t, 3>> CameraIdToBytes(std::string_view text);
std::string CameraIdToText(const std::array<uint8_t, 3> &id);

// The common header. The long (56-byte) form, for opcodes from 120 on, carries a second OSR ID.
struct Header {
  uint8_t key = 0;
  uint8_t seq = 0;
  uint8_t op = 0;
  uint8_t version = 1;
  uint8_t sender = kSenderCamera;
  std::array<uint8_t, 3> cam_id{};
  std::array<uint8_t, 4> osr_id{};
  std::array<uint8_t, 4> second_osr_id{};
};

size_t DefaultLength(uint8_t op);
size_t PayloadOffset(uint8_t op);

// Plain datagram of `length` bytes (0: 32 or 56 by opcode): header, payload after it, zeros
// elsewhere. The payload is cut where the spill byte begins.
std::vector<uint8_t> Build(const Header &h, std::span<const uint8_t> payload = {}, size_t length = 0);
// Header of a plain datagram; nullopt when too short for its form.
std::optional<Header> ParseHeader(std::span<const uint8_t> datagram);

}  // namespace peer
