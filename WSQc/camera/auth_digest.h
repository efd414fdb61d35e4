// The login digest: proof towards a camera that the engine knows its password, without sending it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kAuthChallengeLen = 16;
constexpr size_t kAuthDigestLen = 16;

// out := MD5(password text, challenge[16]). The text ends at its NUL or after password_max
// characters, whichever comes first, so a password filling its whole fixed-size field is hashed
// whole without reading past the field. A null password hashes as empty. -1 (nothing written)
// when the challenge or the output is missing, else 0.
int AuthDigest(const uint8_t *challenge, const char *password, uint8_t *out, size_t password_max = SIZE_MAX);
