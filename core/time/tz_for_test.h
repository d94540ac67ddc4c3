// Test helper: runs a scope under another TZ and restores the old one.
// Changes process-wide state; use from one thread only.
#ifndef CORE_TIME_TZ_FOR_TEST_H_
#define CORE_TIME_TZ_FOR_TEST_H_

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace core::time {

class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace core::time

#endif  // CORE_TIME_TZ_FOR_TEST_H_
