// A test's process time zone, restored when it ends.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace tz_test {

// Runs with the process time zone set to `tz`, restoring the old one afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char *tz) {
    if (const char *old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_.empty()) unsetenv("TZ");
    else setenv("TZ", old_.c_str(), 1);
    tzset();
  }
  ScopedTz(const ScopedTz &) = delete;
  ScopedTz &operator=(const ScopedTz &) = delete;

 private:
  std::string old_;
};

}  // namespace tz_test
