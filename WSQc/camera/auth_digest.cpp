#include "camera/auth_digest.h"

#include <cstring>

#include "camera/md5.h"

int AuthDigest(const uint8_t *challenge, const char *password, uint8_t *out, size_t password_max) {
  if (challenge == nullptr || out == nullptr) return -1;
  md5_context ctx;
  md5_starts(&ctx);
  if (password != nullptr) {
    md5_update(&ctx, reinterpret_cast<const uint8_t *>(password), strnlen(password, password_max));
  }
  md5_update(&ctx, challenge, kAuthChallengeLen);
  md5_finish(&ctx, out);
  // The digest stands in for the password on the wire: leave no copy of the state behind.
  volatile uint8_t *wipe = reinterpret_cast<volatile uint8_t *>(&ctx);
  for (size_t i = 0; i < sizeof ctx; ++i) wipe[i] = 0;
  return 0;
}
