// Reading and writing integers of the wire formats, and the dotted text of an address for logs.
// Camera, server and local-protocol integers are big-endian unless a format says otherwise; every
// reader takes a pointer its caller has already checked against the datagram's length.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace wire {

inline uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void PutBe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void PutLe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Dotted text of an IPv4 address in network order.
inline std::string IpText(uint32_t ip_net) {
  char buf[INET_ADDRSTRLEN] = "";
  in_addr a{};
  a.s_addr = ip_net;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// An IPv4 endpoint from an address in network order and a port in host order.
inline sockaddr_in Endpoint(uint32_t ip_net, uint16_t port_host) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip_net;
  a.sin_port = htons(port_host);
  return a;
}

}  // namespace wire
