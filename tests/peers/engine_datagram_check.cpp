/*
 * Judges engine datagrams captured by the test peers. A table maps each request opcode, read from
 * byte 3 of the plain datagram, to the inclusive byte ranges that may be nonzero, and the first
 * other nonzero byte is reported as text. Robust acknowledgements skip the table and use one fixed
 * 32-byte layout. FirstUnnamedByteProblem walks a log and picks a check for each entry by its
 * robust marker, while CountOp counts plain datagrams by opcode.
 */
#include "engine_datagram_check.h"

#include <algorithm>
#include <array>

#include "peer_wire.h"

namespace peer {
namespace {

struct Range {
  uint8_t first;
  uint8_t last;
};

// Named byte ranges of each engine request (inclusive). Up to five ranges a row; unused ranges are
// {0, 0}, which the header range always covers anyway.
struct Row {
  uint8_t op;
  std::array<Range, 5> named;
};

constexpr Range kHeader32{0, 12};
constexpr Range kHeader56{0, 16};

constexpr Row kRows[] = {
    {kPortInfoReq, {{{0, 20}, {27, 33}, {38, 38}}}},
    {kWanInfoReq, {{{0, 5}}}},
    {kGetSettings, {{{0, 8}}}},  // the model query carries no OSR ID
    {kTry, {{kHeader32}}},
    {kUse, {{kHeader32}}},
    {kLoginReq, {{kHeader32}}},
    {kLoginDigest, {{{0, 28}}}},
    {kControlReq, {{kHeader56}}},  // a second OSR ID is tolerated where the long form would put it
    {kPlayReq, {{{0, 29}}}},
    {kPlayMobileReq, {{{0, 29}}}},
    {kStop, {{kHeader56}}},
    {kPause, {{kHeader56}}},
    {kResume, {{kHeader56}}},
    {kClose, {{kHeader56}}},
    {kKeepAlive, {{kHeader56}}},
    {kGetCamTime, {{kHeader56}}},
    {kMotorControl, {{kHeader56, {20, 21}}}},
    {kPatrolControl, {{kHeader56, {20, 22}}}},
    {kGetPatrolSettings, {{kHeader56, {21, 21}}}},
    {kCamStatusAck, {{kHeader56, {20, 51}}}},
    {kLocateReq, {{{0, 8}, {32, 32}}}},
};

// Linear search over kRows that returns the first row with this opcode, or null so that callers
// skip opcodes the table does not cover.
const Row *FindRow(uint8_t op) {
  for (const Row &row : kRows) {
    if (row.op == op) return &row;
  }
  return nullptr;
}

// A byte is named when any of the row's five ranges holds its index; the {0, 0} padding ranges
// only ever admit index 0.
bool Named(const Row &row, size_t at) {
  for (const Range &r : row.named) {
    if (at >= r.first && at <= r.last) return true;
  }
  return false;
}

// Always two uppercase digits, so 10 gives "0x0A" and 255 gives "0xFF".
std::string Hex(uint8_t v) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[v >> 4] + digits[v & 15];
}

}  // namespace

bool UnnamedBytesKnown(uint8_t op) { return FindRow(op) != nullptr; }

std::optional<std::string> UnnamedByteProblem(std::span<const uint8_t> plain) {
  // Shorter datagrams have no opcode byte at index 3, so they are not judged.
  if (plain.size() < 4) return std::nullopt;
  const Row *row = FindRow(plain[3]);
  if (row == nullptr) return std::nullopt;
  // The bound stops two bytes before the end, so a 10-byte datagram checks indices 0 through 7
  // only.
  for (size_t i = 0; i + 2 < plain.size(); ++i) {
    if (plain[i] != 0 && !Named(*row, i)) {
      return "opcode " + std::to_string(plain[3]) + ", " + std::to_string(plain.size()) + " bytes: byte " +
             std::to_string(i) + " is " + Hex(plain[i]);
    }
  }
  return std::nullopt;
}

std::optional<std::string> RobustUnnamedByteProblem(std::span<const uint8_t> raw) {
  // Marker, ack, nack, the request's count and the flags byte; nothing else.
  constexpr std::array<Range, 4> kNamed{{{0, 3}, {8, 15}, {22, 22}, {28, 28}}};
  // Any other length is itself reported before any byte is checked.
  if (raw.size() != 32) return "robust acknowledgement of " + std::to_string(raw.size()) + " bytes";
  // Unlike the plain check, this loop covers every byte, including the last two.
  for (size_t i = 0; i < raw.size(); ++i) {
    bool named = false;
    for (const Range &r : kNamed) named = named || (i >= r.first && i <= r.last);
    if (raw[i] != 0 && !named) return "robust acknowledgement: byte " + std::to_string(i) + " is " + Hex(raw[i]);
  }
  return std::nullopt;
}

std::optional<std::string> FirstUnnamedByteProblem(std::span<const Received> log) {
  for (size_t i = 0; i < log.size(); ++i) {
    const Received &r = log[i];
    std::optional<std::string> problem;
    // The robust marker is tested first, so an entry that has it gets the robust check even when
    // plain is filled; entries with neither are skipped.
    if (StartsWith(r.raw, kRobustMarker)) {
      problem = RobustUnnamedByteProblem(r.raw);
    } else if (!r.plain.empty()) {
      problem = UnnamedByteProblem(r.plain);
    }
    if (problem) return "datagram " + std::to_string(i) + " from " + r.from.Text() + ": " + *problem;
  }
  return std::nullopt;
}

size_t CountOp(std::span<const Received> log, uint8_t op) {
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [op](const Received &r) {
    // Robust entries are excluded even when their plain bytes would match the opcode.
    return r.plain.size() > 3 && r.plain[3] == op && !StartsWith(r.raw, kRobustMarker);
  }));
}

}  // namespace peer
