// The status replies the reply listener takes, read into plain values: camera status records
// (type 20), the LAN search list (16), the SD-card file list (79), the talk-back state (143) and the
// version fields of the play reply (4). Plain C++ (no Qt): the GUI thread applies the results to
// ShareData, and the fuzz target runs these readers on their own.
//
// Every reader either returns the whole reply or nothing: a TLV that crosses the datagram's end
// drops the datagram. Records that do not fit their rules are skipped one by one, with a log line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reply_frame.h"

namespace ostrel::link {

using FunctionBits = std::array<uint8_t, 7>;

// A record text of this many bytes or more (its TLV's length byte) is not read.
inline constexpr size_t kRecordTextMax = 100;

// One camera of an online-status reply: "ID-1-model-fversion-fusage-bits[-firmware-n-client]".
struct StatusRecord {
  std::string camId;
  int online = 0;
  uint32_t modelId = 0;
  int32_t functionVersion = 0;
  int32_t functionUsage = 0;
  FunctionBits functionBits{};
  uint32_t fwVersion = 0;
  std::string clientModelId;  // empty when the record has no ninth field
};

// One camera of a LAN search: "ID-address-model name-port-mode-model-fversion-fusage-bits".
struct SearchRecord {
  std::string camId;
  std::string ip;
  uint32_t modelId = 0;
  int32_t functionVersion = 0;
  int32_t functionUsage = 0;
  FunctionBits functionBits{};
};

// Record texts; nothing (and `why` filled) when the record is skipped.
std::optional<StatusRecord> ParseStatusRecord(std::string_view text, std::string *why = nullptr);
std::optional<SearchRecord> ParseSearchRecord(std::string_view text, std::string *why = nullptr);

// The value of one hexadecimal digit as the engine writes them (lower case); 0 for anything else,
// the space before a single digit included.
uint8_t HexDigitValue(char c);

struct OnlineStatusReply {
  std::vector<StatusRecord> records;
  size_t skipped = 0;
};
struct AutoSearchReply {
  std::vector<SearchRecord> records;
  size_t skipped = 0;
};
struct FileListReply {
  int window = -1;        // -1: no TLV 1
  int responseCode = -1;  // -1: no TLV 9
  int failedReason = -1;  // -1: no TLV 10
  bool failed = true;
  std::vector<uint32_t> entries;  // non-zero entries, in order
  bool end = false;               // the end flag was 1
};
struct AudioCommandReply {
  int window = -1;
  std::vector<uint8_t> states;  // one per TLV 177, in order
};
struct PlayReplyVersions {
  int window = -1;  // -1: no TLV 1
  std::string camId;
  int result = 0;
  std::optional<std::array<uint8_t, 4>> lanAddress;  // as sent: network order
  uint32_t fwVersion = 0;
  uint32_t configVersion = 0;
  std::optional<std::string> clientModelId;
  std::optional<FunctionBits> functionBits;
};

// Each takes one whole datagram; nothing when its frame or TLV list is malformed.
std::optional<OnlineStatusReply> ParseOnlineStatusReply(const uint8_t *data, size_t size);
std::optional<AutoSearchReply> ParseAutoSearchReply(const uint8_t *data, size_t size);
std::optional<FileListReply> ParseFileListReply(const uint8_t *data, size_t size);
std::optional<AudioCommandReply> ParseAudioCommandReply(const uint8_t *data, size_t size);
std::optional<PlayReplyVersions> ParsePlayReplyVersions(const uint8_t *data, size_t size);

// Dotted text of an IPv4 address held in network order in four bytes.
std::string DottedAddress(const uint8_t *four);

}  // namespace ostrel::link
