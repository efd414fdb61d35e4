// A camera on the local network as the LAN search sees it: it listens for the engine's search
// broadcast (84 bytes, opcode 1, to port 11111) and answers it from any local address it is told,
// and it announces its start with a notice to the engine's notice port (11109). No thread: the
// test drives it step by step.
//
//   answer / notice (unscrambled, 51 to 84 bytes)
//    3 op (2 answer or notice, 3 notice with password)   6 model ID   7 mode (0x77 / 0x88)
//    8..27 model name (op 3: the password)   28..30 camera ID   31..32 web port, big-endian
//    44 QR-code ID (op 3)   48 function version   49 second function version   50 function usage
//    60..66 function bits (from 72 bytes)   70..73 firmware, 74..77 configuration version (LE),
//    78..81 client model ID (84 bytes)
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "peer_net.h"
#include "peer_wire.h"

namespace peer {

struct LanAnswer {
  uint8_t op = 2;
  std::array<uint8_t, 3> cam_id{122, 44, 255};  // "123045256"
  uint8_t model_id = 5;
  uint8_t mode = 0x77;
  std::string name = "N";  // at most 20 characters
  uint16_t web_port = 80;
  uint8_t qrcode_id = 0;
  uint8_t function_version = 0x35;
  uint8_t function_version2 = 0;
  uint8_t usage = 0;
  std::array<uint8_t, 7> bits{1, 2, 0, 0, 0, 0, 0};
  uint32_t fw_version = 0;
  uint32_t config_version = 0;
  std::array<char, 4> client_model_id{};
  size_t length = 84;
};

// The plain answer or notice (not scrambled).
Bytes LanAnswerBytes(const LanAnswer &a);

class LanCamera {
 public:
  // Binds the search port on `listen` (0.0.0.0 takes broadcasts).
  bool Open(Endpoint listen = Endpoint::Of("0.0.0.0", 11111));
  // The searches that arrived within `wait` (plain, with where they came from).
  std::vector<Received> TakeSearches(std::chrono::milliseconds wait);
  // Answers a search's sender from `from_ip` (any port), scrambled.
  bool AnswerFrom(uint32_t from_ip, Endpoint to, const LanAnswer &a);
  // A start-up notice from `from_ip` to `to`.
  bool NoticeFrom(uint32_t from_ip, Endpoint to, const LanAnswer &a);

 private:
  UdpSocket listen_;
};

}  // namespace peer
