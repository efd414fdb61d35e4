// MD5 and the login digest, against RFC 1321's test suite and digests taken with md5sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/auth_digest.h"
#include "camera/md5.h"

namespace {

std::string Hex(const uint8_t *d, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", d[i]);
    s += two;
  }
  return s;
}

std::string Md5Hex(const std::string &message) {
  md5_context ctx;
  md5_starts(&ctx);
  md5_update(&ctx, reinterpret_cast<const uint8_t *>(message.data()), message.size());
  uint8_t out[16];
  md5_finish(&ctx, out);
  return Hex(out, 16);
}

TEST(Md5, Rfc1321Suite) {
  const struct {
    const char *message;
    const char *digest;
  } rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &row : rows) EXPECT_EQ(Md5Hex(row.message), row.digest) << '"' << row.message << '"';
}

// Lengths around the padding boundary (55/56 bytes fit or spill into one more block) and a
// message long enough that its bit count needs more than 16 bits.
TEST(Md5, PaddingBoundariesAgainstMd5sum) {
  const struct {
    size_t count;
    const char *digest;
  } rows[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},      {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},      {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {120, "5f61c0ccad4cac44c75ff505e1f1e537"},     {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto &row : rows) EXPECT_EQ(Md5Hex(std::string(row.count, 'a')), row.digest) << row.count;
}

// However the input is cut into updates, the digest is the same; empty updates change nothing.
TEST(Md5, SplitUpdatesMatchOneShot) {
  std::string message;
  for (int i = 0; i < 200; ++i) message += static_cast<char>(i * 13 + 5);
  const std::string whole = Md5Hex(message);
  const auto *bytes = reinterpret_cast<const uint8_t *>(message.data());
  for (size_t cut = 0; cut <= message.size(); ++cut) {
    for (size_t second = cut; second <= message.size(); second += 61) {
      md5_context ctx;
      md5_starts(&ctx);
      md5_update(&ctx, bytes, cut);
      md5_update(&ctx, bytes + cut, 0);
      md5_update(&ctx, bytes + cut, second - cut);
      md5_update(&ctx, bytes + second, message.size() - second);
      uint8_t out[16];
      md5_finish(&ctx, out);
      ASSERT_EQ(Hex(out, 16), whole) << cut << "/" << second;
    }
  }
}

std::vector<uint8_t> Seq(uint8_t first, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

TEST(AuthDigest, AgainstMd5sum) {
  const struct {
    const char *name;
    const char *password;
    std::vector<uint8_t> challenge;
    const char *digest;
  } rows[] = {
      {"abc_zero", "abc", std::vector<uint8_t>(16, 0), "eb5143cd3258a10e6b6994d87349d233"},
      {"admin_counting", "admin", Seq(0, 16), "459e62904ff0e53d6b09c3cec5d1fc6d"},
      {"empty_password", "", std::vector<uint8_t>(16, 0), "4ae71336e44bf9bf79d2752e234818a5"},
      {"password_22_chars", "Kx7-pQ2!mZ9_wR4@tY6#vB",
       {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
       "3d56ba0b97c31dc76c4d25be52e82d09"},
      {"challenge_with_zero_bytes", "admin",
       {0xa1, 0xb2, 0xc3, 0x00, 0x00, 0xd4, 0xe5, 0xf6, 0x07, 0x18, 0x29, 0x3a, 0x00, 0x4b, 0x5c, 0x6d},
       "c3f1d500eb57838d934d85aca48581c1"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.challenge.size(), kAuthChallengeLen);
    uint8_t out[kAuthDigestLen];
    ASSERT_EQ(AuthDigest(row.challenge.data(), row.password, out), 0);
    EXPECT_EQ(Hex(out, sizeof out), row.digest);
    // No state survives a login: the same inputs give the same bytes again.
    uint8_t again[kAuthDigestLen];
    ASSERT_EQ(AuthDigest(row.challenge.data(), row.password, again), 0);
    EXPECT_EQ(0, std::memcmp(out, again, sizeof out));
  }
}

// A password filling a slot's whole 22-byte field has no terminator inside the field; with the
// field's size given, exactly those 22 characters are hashed and nothing after the field is read.
TEST(AuthDigest, PasswordFillingItsFieldIsHashedWhole) {
  struct {
    char field[22];
    char after[8];
  } stored;
  std::memcpy(stored.field, "Kx7-pQ2!mZ9_wR4@tY6#vB", 22);
  std::memcpy(stored.after, "garbage", 8);
  const std::vector<uint8_t> challenge = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                          0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  uint8_t out[16];
  ASSERT_EQ(AuthDigest(challenge.data(), stored.field, out, sizeof stored.field), 0);
  EXPECT_EQ(Hex(out, 16), "3d56ba0b97c31dc76c4d25be52e82d09");
}

TEST(AuthDigest, NulInsideFieldEndsThePassword) {
  const char field[22] = {'a', 'd', 'm', 'i', 'n', '\0', 'x', 'y', 'z'};
  const std::vector<uint8_t> challenge = Seq(0, 16);
  uint8_t out[16];
  ASSERT_EQ(AuthDigest(challenge.data(), field, out, sizeof field), 0);
  EXPECT_EQ(Hex(out, 16), "459e62904ff0e53d6b09c3cec5d1fc6d");
}

TEST(AuthDigest, MissingChallengeOrOutputWritesNothing) {
  const std::vector<uint8_t> challenge(16, 0);
  uint8_t out[16];
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(AuthDigest(nullptr, "admin", out), -1);
  for (uint8_t b : out) EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(AuthDigest(challenge.data(), "admin", nullptr), -1);
  // A missing password is the empty one.
  ASSERT_EQ(AuthDigest(challenge.data(), nullptr, out), 0);
  EXPECT_EQ(Hex(out, 16), "4ae71336e44bf9bf79d2752e234818a5");
}

}  // namespace
