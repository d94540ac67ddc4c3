// Zones: the rule that maps an instant to a UTC offset and an abbreviation.
//
//   Zone::UTC()            offset 0, named "UTC"
//   Zone::Local()          the machine's zone as the C library sees it (TZ is
//                          honoured; call tzset() after changing TZ); the
//                          offset differs per instant (daylight saving)
//   Zone::Fixed(off, name) a constant offset east of UTC in seconds
//   ExchangeZone()         UTC+8 named "Asia/Shanghai", for exchange-local
//                          calendar arithmetic on any machine
//
// A Zone is a small value; copies are independent and safe to use from any
// thread (Local lookups go through localtime_r).
#ifndef CORE_TIME_ZONE_H_
#define CORE_TIME_ZONE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace core::time {

class Zone {
 public:
  Zone() = default;  // UTC

  static Zone UTC() { return Zone(); }
  static Zone Local() { return Zone(Kind::kLocal, 0, "Local"); }
  static Zone Fixed(int offset_seconds, std::string name) {
    return Zone(Kind::kFixed, offset_seconds, std::move(name));
  }

  // "UTC", "Local" or the fixed zone's name.
  const std::string& name() const { return name_; }
  bool is_utc() const { return kind_ == Kind::kUTC; }
  bool is_local() const { return kind_ == Kind::kLocal; }

  // Seconds east of UTC in effect at the instant.
  int OffsetAt(int64_t unix_sec) const;
  // The abbreviation in effect at the instant ("UTC", "CST", "EDT"; a fixed
  // zone's name, which may be empty).
  std::string AbbrevAt(int64_t unix_sec) const;

  // Same rule (kind, offset and name).
  friend bool operator==(const Zone& a, const Zone& b) {
    return a.kind_ == b.kind_ && a.offset_ == b.offset_ && a.name_ == b.name_;
  }

 private:
  enum class Kind : uint8_t { kUTC, kLocal, kFixed };
  Zone(Kind kind, int offset, std::string name)
      : kind_(kind), offset_(offset), name_(std::move(name)) {}

  Kind kind_ = Kind::kUTC;
  int offset_ = 0;
  std::string name_ = "UTC";
};

// Fixed UTC+8 named "Asia/Shanghai" (no daylight saving since 1991).
Zone ExchangeZone();

}  // namespace core::time

#endif  // CORE_TIME_ZONE_H_
