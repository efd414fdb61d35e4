// Requests another local process could send to the engine's port: the viewer's own requests in
// the forms its link writes them, then mutated (another type, a window of their own, bytes
// turned, TLVs added, dropped, repeated, cut short or given a wrong length), drawn from a seeded
// generator so that a run repeats exactly. The types a caller must not see sent (those that end
// a play by design) are never drawn, and a mutation that lands on one is drawn again.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "peer_net.h"

namespace peer {

struct ForgeryKnobs {
  uint32_t seed = 1;
  std::string cam_id = "123045256";
  std::string password = "1234";
  uint8_t window = 0;          // the window most requests name
  std::set<uint8_t> never;     // types never sent
};

class RequestForger {
 public:
  explicit RequestForger(ForgeryKnobs knobs);
  // The next request datagram.
  Bytes Next();

 private:
  struct Tlv {
    uint8_t var;
    uint8_t len;  // the length byte as sent; the value may be longer or shorter
    Bytes value;
  };
  struct Draft {
    uint8_t type;
    std::vector<Tlv> tlvs;
  };

  Draft Real();
  void Mutate(Draft &d);
  uint8_t AllowedType();
  Bytes Write(const Draft &d);
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }

  ForgeryKnobs k_;
  std::mt19937 rng_;
};

}  // namespace peer
