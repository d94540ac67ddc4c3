#include "core/time/zone.h"

#include <time.h>

#include <algorithm>

namespace core::time {

namespace {

// localtime_r works on years that fit an int; far instants take the rule of
// the nearest instant it can answer for (the zone's rule there is as good as
// any).
constexpr int64_t kLocalLimit = int64_t{1} << 50;  // about 35 million years

bool LocalTm(int64_t unix_sec, struct tm* out) {
  auto t = static_cast<time_t>(std::clamp(unix_sec, -kLocalLimit, kLocalLimit));
  return localtime_r(&t, out) != nullptr;
}

}  // namespace

int Zone::OffsetAt(int64_t unix_sec) const {
  if (kind_ != Kind::kLocal) return offset_;
  struct tm tm {};
  if (!LocalTm(unix_sec, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

std::string Zone::AbbrevAt(int64_t unix_sec) const {
  if (kind_ != Kind::kLocal) return name_;
  struct tm tm {};
  if (!LocalTm(unix_sec, &tm) || tm.tm_zone == nullptr) return "UTC";
  return tm.tm_zone;
}

Zone ExchangeZone() { return Zone::Fixed(8 * 3600, "Asia/Shanghai"); }

}  // namespace core::time
