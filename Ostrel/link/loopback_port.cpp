/*
 * Builds the port list a loopback socket tries: the probe's candidates, then 0 for the kernel's
 * choice.
 */
#include "link/loopback_port.h"

#include "link/engine_starter.h"

namespace ostrel::link {

std::vector<uint16_t> LoopbackPortCandidates(uint16_t first) {
  std::vector<uint16_t> ports;
  if (first != 0) ports = ProbeCandidates(first);
  ports.push_back(0);
  return ports;
}

}  // namespace ostrel::link
