// An IPv4 address in dotted text as the engine keeps it (network byte order); a text that is not
// one fails the test that wrote it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace nettest {

inline uint32_t Ip(const char *text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a.s_addr;
}

}  // namespace nettest
